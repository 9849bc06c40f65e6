#pragma once
// A folder of a benchmark run's own below the system's temporary folder,
// removed with everything in it at the end.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench_support {

struct scratch_folder {
    std::string path;
    explicit scratch_folder(const char* name) {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
        path = ::mkdtemp(pattern.data()) ? pattern : std::string(".");
    }
    ~scratch_folder() {
        std::error_code ignored;
        if (path != ".") std::filesystem::remove_all(path, ignored);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
};

} // namespace bench_support
