#pragma once
// The operating system's folders as start-up sees them: the program's base
// folder, the per-user folder and the "is this a regular file" query. SDL
// provides them in the program; tests use the plain POSIX version over a
// temporary tree.
#include <memory>
#include <string>

class system_folders {
public:
    virtual ~system_folders() = default;
    // The running program's folder with a trailing separator; empty when unknown.
    virtual std::string base_path() = 0;
    // The per-user folder for `app` (no organisation), created when missing,
    // with a trailing separator; empty when there is none.
    virtual std::string pref_path(const std::string& app) = 0;
    virtual bool is_regular_file(const std::string& path) = 0;
};

std::unique_ptr<system_folders> make_sdl_system_folders();

// Base folder and per-user root given by the caller: the per-user folder for
// `app` is pref_root/app/. An empty pref_root means there is no per-user folder.
class posix_system_folders final : public system_folders {
public:
    posix_system_folders(std::string base, std::string pref_root)
        : m_base(std::move(base)), m_pref_root(std::move(pref_root)) {}
    std::string base_path() override { return m_base; }
    std::string pref_path(const std::string& app) override;
    bool is_regular_file(const std::string& path) override;

private:
    std::string m_base;
    std::string m_pref_root;
};
