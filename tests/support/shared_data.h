#pragma once
// Where the shared test data lives: $M1_SHARED_DIR, else ../shared beside the
// project. Tests that need it skip (with the reason) when it isn't there.
#include <filesystem>
#include <string>

namespace test_support {

std::filesystem::path shared_dir();

// The folder shared_dir()/relative when it exists, else an empty path.
std::filesystem::path shared_path(const std::string& relative);

} // namespace test_support

// Inside a test: skips the test when the shared folder is missing.
#define M1_REQUIRE_SHARED(var, relative)                                              \
    const std::filesystem::path var = ::test_support::shared_path(relative);          \
    if (var.empty()) GTEST_SKIP() << "shared test data not found: " << (relative)
