/*
 * Answers the folder and file queries either through SDL or through std::filesystem under a root
 * the caller gives. Both ways report a failed query as an empty string or false.
 */
#include "startup/system_folders.h"

#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_stdinc.h>

#include <filesystem>

namespace {

class sdl_system_folders final : public system_folders {
public:
    std::string base_path() override {
        const char* base = SDL_GetBasePath();  // owned by SDL
        // Null must be caught here, since building a std::string from it is undefined.
        return base ? base : "";
    }
    std::string pref_path(const std::string& app) override {
        char* pref = SDL_GetPrefPath(nullptr, app.c_str());
        if (!pref) return "";
        // The caller owns SDL's string, so it is copied before being freed.
        std::string result = pref;
        SDL_free(pref);
        return result;
    }
    bool is_regular_file(const std::string& path) override {
        SDL_PathInfo info;
        return SDL_GetPathInfo(path.c_str(), &info) && info.type == SDL_PATHTYPE_FILE;
    }
};

} // namespace

std::unique_ptr<system_folders> make_sdl_system_folders() { return std::make_unique<sdl_system_folders>(); }

std::string posix_system_folders::pref_path(const std::string& app) {
    if (m_pref_root.empty()) return "";
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(m_pref_root) / app;
    std::filesystem::create_directories(folder, ec);
    // The create error is ignored on purpose: what counts is whether the folder exists now.
    if (!std::filesystem::is_directory(folder, ec)) return "";
    return folder.string() + "/";
}

bool posix_system_folders::is_regular_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}
