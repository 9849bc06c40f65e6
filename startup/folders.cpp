/*
 * Settles where a run reads and writes before the game starts: environment switches, a portable
 * marker and the per-user folder are weighed into one startup_folders record. settle_folders fills
 * that record from the base path outward, and the later steps read it: the log moves into the data
 * folder, the first lines describe the result, and the ROM folder is looked up in the settings
 * file there. The data folder therefore has to be final before redirect_log and choose_rom_folder
 * run. Most failures come back as a return value or a fallback path, so the caller decides whether
 * to stop.
 */
#include "startup/folders.h"

#include "common/log.h"
#include "link/build_identity.h"
#include "startup/settings.h"

#include <SDL3/SDL_cpuinfo.h>
#include <SDL3/SDL_platform.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// One marker file name with the two labels reported for it. The labels are string literals, so the
// pointer kept in startup_folders::portable stays valid for the whole run.
struct marker_row {
    const char* file;
    const char* beside;
    const char* above;
};

// Table order is search order: with both "portable.txt" and "portable" in one folder, the first is
// the one reported.
constexpr marker_row portable_markers[] = {
    {"portable.txt", "portable.txt beside the program", "portable.txt in the folder above"},
    {"portable", "portable beside the program", "portable in the folder above"},
    {"portable.txt.txt", "portable.txt.txt beside the program", "portable.txt.txt in the folder above"},
};

// Starts at ".app", so cutting it off leaves the path of the bundle without its extension.
constexpr std::string_view bundle_tail = ".app/Contents/Resources/";

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Opens the file instead of asking for its status, so a file that exists but may not be read
// counts as absent.
bool can_read(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

const char* env_value(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

} // namespace

startup_switches startup_switches::from_environment() {
    startup_switches s;
    // An empty M1_DATA would put the log and the saves at the file system's
    // root; it counts as unset.
    if (const char* v = env_value("M1_DATA")) s.data = v;
    // Uses getenv directly because an empty M1_KEEP has a meaning of its own: it replaces the
    // per-user folder with "", which is no keep folder.
    if (const char* v = std::getenv("M1_KEEP")) s.keep = v;
    if (const char* v = env_value("M1_ROMS")) s.roms = v;
    // Presence alone counts, so M1_HIDDEN=0 also hides the run.
    s.hidden = std::getenv("M1_HIDDEN") != nullptr;
    return s;
}

// "/Applications/Game.app/Contents/Resources/" is cut to "/Applications/Game", then back to its
// last slash, giving "/Applications/". The trailing slash is kept because callers append file
// names directly.
std::string app_folder(const std::string& base) {
    if (base.size() > bundle_tail.size() && base.ends_with(bundle_tail)) {
        std::string folder = base.substr(0, base.size() - bundle_tail.size());
        const std::size_t slash = folder.rfind('/');
        if (slash == std::string::npos) return "";
        folder.resize(slash + 1);
        return folder;
    }
    return base;
}

// The parent is found in the text alone: "/opt/game/" loses its trailing separator, then its last
// part, giving "/opt/". For "/" or a single relative folder nothing remains, and the search above
// is skipped.
const char* find_portable_marker(const std::string& app, system_folders& sys) {
    if (app.empty()) return nullptr;
    std::string above = app;
    while (!above.empty() && is_separator(above.back())) above.pop_back();
    const std::size_t cut = above.find_last_of("/\\");
    above = cut == std::string::npos ? "" : above.substr(0, cut + 1);

    // All names are tried beside the program before any is tried above, so a nearer marker wins
    // whatever its name.
    for (const marker_row& row : portable_markers)
        if (sys.is_regular_file(app + row.file)) return row.beside;
    if (!above.empty())
        for (const marker_row& row : portable_markers)
            if (sys.is_regular_file(above + row.file)) return row.above;
    return nullptr;
}

std::string pref_folder_name(std::string_view title) { return std::string(title) + " Mirvex"; }

// The order matters: blanks go first, or a blank after the closing quote would hide it, and quotes
// go before "~" is looked for at the front.
std::string expand_rom_folder(std::string folder, const std::string& base) {
    while (!folder.empty() && (folder.back() == ' ' || folder.back() == '\t')) folder.pop_back();
    // The length check keeps a lone quote from matching itself as both ends.
    if (folder.size() >= 2 && (folder.front() == '"' || folder.front() == '\'') && folder.back() == folder.front())
        folder = folder.substr(1, folder.size() - 2);
    if (folder.empty()) return folder;

    // "~" and "~/roms" are expanded, "~name/roms" is not. Without a home variable the "~" stays
    // and is treated as an ordinary relative folder name.
    if (folder == "~" || (folder.size() >= 2 && folder[0] == '~' && is_separator(folder[1]))) {
        const char* home = env_value("HOME");
        if (!home) home = env_value("USERPROFILE");
        if (home) folder = home + folder.substr(1);
    }
    fs::path path(folder);
    if (!path.has_root_directory()) {
        if (!base.empty()) {
            path = fs::path(base) / path;
        } else {
            std::error_code ec;
            fs::path absolute = fs::absolute(path, ec);
            if (!ec) path = absolute;
        }
    }
    path = path.lexically_normal();
    // Normalizing "/a/b/" keeps the last slash, which leaves an empty file name; the parent is
    // then "/a/b". A bare root is left alone.
    if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
    return path.string();
}

std::string assets_folder(const std::string& base) {
    // Beside the program (a package), then the clone of a build in build/ or
    // in build/<name>/ (scripts/play's build/play), then the working folder.
    for (const std::string& candidate :
         {base + "assets", base + "../../assets", base + "../../../assets", std::string("assets")})
        if (can_read(candidate + "/ui/menu.rml")) return candidate;
    return "assets";
}

// "/srv/data//" becomes "/srv/data", while "/" and "C:\" stay whole, since without the separator
// they would name something else.
std::string trim_data_folder(std::string data) {
    while (data.size() >= 2 && is_separator(data.back()) && data[data.size() - 2] != ':') data.pop_back();
    return data;
}

std::string default_extracted_folder(const std::string& base, std::string_view game_id) {
    if (!base.empty() && can_read(base + "data" + "/maincpu.bin")) return base + "data";
    return "build/" + std::string(game_id);
}

// `extracted` keeps its earlier value when the argument is refused.
int take_bare_argument(const std::string& argument, std::string& extracted) {
    std::error_code ec;
    if (!fs::is_directory(argument, ec)) {
        std::fprintf(stderr, "%s: no such folder (options start with --)\n", argument.c_str());
        return 2;
    }
    extracted = argument;
    return 0;
}

startup_folders settle_folders(system_folders& sys, const startup_switches& sw, std::string_view title) {
    startup_folders f;
    f.base = sys.base_path();
    f.app = app_folder(f.base);
    f.portable = find_portable_marker(f.app, sys);
    f.pref_name = pref_folder_name(title);
    // In a portable run the per-user folder isn't asked for, and `pref` stays empty.
    if (!f.portable) f.pref = sys.pref_path(f.pref_name);

    // Later lines override earlier ones: the per-user folder, then none when M1_DATA is set, then
    // M1_KEEP even beside M1_DATA. A portable run ignores M1_KEEP.
    f.keep = f.pref;
    if (sw.data) f.keep.clear();
    if (!f.portable && sw.keep) f.keep = *sw.keep;

    std::error_code ec;
    // First match wins: M1_DATA even over a portable marker, the application folder, a base folder
    // that already has "roms", the per-user folder, and last the current folder.
    if (sw.data)
        f.data = *sw.data;
    else if (f.portable)
        f.data = f.app;
    else if (!f.base.empty() && fs::is_directory(f.base + "roms", ec))
        f.data = f.base;
    else if (!f.pref.empty())
        f.data = f.pref;
    else
        f.data = ".";

    while (!f.keep.empty() && f.keep.back() == '/') f.keep.pop_back();
    f.data = trim_data_folder(f.data);
    return f;
}

bool redirect_log(const std::string& data, int link_player) {
    if (isatty(STDERR_FILENO)) return false;
    std::error_code ec;
    fs::create_directories(data, ec);  // a failure shows up as the open failing
    const std::string name = link_player ? "/link-" + std::to_string(link_player) + ".log" : "/log.txt";
    // Opened beside standard error and swapped in only once it exists, so a
    // folder that can't be written keeps the log where it was.
    const int fd = ::open((data + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // Text still buffered belongs to the old destination and must leave before the descriptor is
    // swapped.
    std::fflush(stderr);
    // The old standard error is kept for what the player must see anyway.
    const int terminal = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const bool moved = ::dup2(fd, STDERR_FILENO) >= 0;
    ::close(fd);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // On success the descriptor is handed on and stays open; if the swap failed it is closed
    // below.
    if (moved && terminal >= 0)
        m1::log_moved(terminal, fs::absolute(data + name, ec).lexically_normal().c_str());
    else if (terminal >= 0)
        ::close(terminal);
    return moved;
}

void log_first_lines(const startup_folders& f) {
    m1::log_line("%s %s (%s) on %s, %d logical processors, %d MB of memory\n", f.pref_name.c_str(), build::version(),
                 build::date(), SDL_GetPlatform(), SDL_GetNumLogicalCPUCores(), SDL_GetSystemRAM());
    if (f.portable)
        m1::log_line("portable (%s): everything in %s\n", f.portable, f.data.c_str());
    else if (f.app.find("/AppTranslocation/") != std::string::npos)
        m1::log_line("run from macOS's hidden copy of the app (App Translocation): a portable.txt beside it isn't "
                     "seen until the app is moved with the Finder\n");
}

// A relative path from the command line or environment is taken from the current folder, one from
// the settings file from the data folder. The first source that is set decides: a --roms of just
// two quotes expands to nothing and ends at the default folder, without M1_ROMS being consulted.
void choose_rom_folder(startup_folders& f, const std::string& roms_option, const startup_switches& sw,
                       const control_profile& controls) {
    const char* source = nullptr;
    std::string folder;
    if (!roms_option.empty()) {
        folder = expand_rom_folder(roms_option, "");
        source = "--roms";
    } else if (!sw.roms.empty()) {
        folder = expand_rom_folder(sw.roms, "");
        source = "M1_ROMS";
    } else {
        app_settings scratch;
        read_settings_file(scratch, f.data + "/settings.ini", controls, nullptr);
        if (!scratch.roms_folder.empty()) {
            folder = expand_rom_folder(scratch.roms_folder, f.data);
            source = "settings.ini";
        }
    }
    if (!folder.empty()) {
        f.roms = folder;
        m1::log_line("ROM folder (%s): %s\n", source, f.roms.c_str());
    } else {
        f.roms.clear();
        m1::log_line("ROM folder: %s\n", (fs::path(f.data) / "roms").string().c_str());
    }
}

// `data` changes only on success: "/srv/m1" with player 2 becomes "/srv/m1/link-2". A folder that
// already exists is no error.
bool enter_link_data_folder(std::string& data, int link_player) {
    const std::string folder = data + "/link-" + std::to_string(link_player);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        m1::log_line("VR link: cannot create cabinet data folder %s: %s\n", folder.c_str(), ec.message().c_str());
        return false;
    }
    data = folder;
    return true;
}
