#pragma once
// Reading a file the build made for the tests (an assembled program).
#include <cstdint>
#include <filesystem>
#include <vector>

namespace test_support {

// The whole file; throws std::runtime_error naming it when it cannot be read,
// so a missing build step fails the test that needs it.
std::vector<uint8_t> read_binary(const std::filesystem::path& path);

} // namespace test_support
