/*
 * Each class changes the file system or the process when constructed and undoes it when destroyed,
 * so nested objects are put back in reverse order. Environment and working folder belong to the
 * whole process, not to one thread.
 */
#pragma once
// A temporary folder tree for one test, removed again at the end, and a
// scoped environment variable.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace startup_test {

class temp_tree {
public:
    temp_tree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "m1-startup-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place. On failure the root stays empty,
        // and the destructor then removes nothing.
        m_root = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~temp_tree() {
        std::error_code ec;
        if (!m_root.empty()) std::filesystem::remove_all(m_root, ec);
    }
    // A copy would delete the same tree a second time, possibly while the other is still in use.
    temp_tree(const temp_tree&) = delete;
    temp_tree& operator=(const temp_tree&) = delete;

    // Path below the root (no trailing separator unless `relative` has one).
    std::string path(const std::string& relative = "") const {
        return relative.empty() ? m_root : m_root + "/" + relative;
    }
    std::string folder(const std::string& relative) const {
        std::filesystem::create_directories(path(relative));
        return path(relative);
    }
    std::string file(const std::string& relative, const std::string& content = "x") const {
        // Parent folders are made first, since opening a stream does not create them.
        std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
        std::ofstream(path(relative), std::ios::binary) << content;
        return path(relative);
    }

private:
    std::string m_root;
};

class scoped_env {
public:
    // A null value removes the variable for the scope.
    scoped_env(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~scoped_env() {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    // Empty means the variable did not exist, which is different from existing with an empty
    // value.
    std::optional<std::string> m_old;
};

// The working folder for one scope, put back at its end.
class scoped_working_folder {
public:
    // The old folder is recorded before the body changes it.
    explicit scoped_working_folder(const std::string& folder) : m_back(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~scoped_working_folder() {
        std::error_code ec;
        std::filesystem::current_path(m_back, ec);
    }
    scoped_working_folder(const scoped_working_folder&) = delete;
    scoped_working_folder& operator=(const scoped_working_folder&) = delete;

private:
    std::filesystem::path m_back;
};

// A file that can't be opened reads as an empty string, the same as an empty file.
inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace startup_test
