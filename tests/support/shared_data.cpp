/*
 * Finds the shared test data by trying two environment variables in turn, then the source tree; a
 * variable set to an empty string counts as unset.
 */
#include "tests/support/shared_data.h"
#include "tests/support/build_paths.h"

#include <cstdlib>

namespace test_support {

std::filesystem::path shared_dir() {
    if (const char* env = std::getenv("M1_SHARED_DIR"); env && *env) return env;
    if (const char* proj = std::getenv("M1_PROJECT_DIR"); proj && *proj)
        return std::filesystem::path(proj) / ".." / "shared";
    return std::filesystem::path(source_path("..")) / "shared";
}

std::filesystem::path shared_path(const std::string& relative) {
    std::filesystem::path p = shared_dir() / relative;
    std::error_code ec;
    // With the error code, a failed lookup yields the empty path instead of throwing.
    return std::filesystem::exists(p, ec) ? p : std::filesystem::path();
}

} // namespace test_support
