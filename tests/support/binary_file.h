#pragma once
// Reading a file the build made for the tests (an assembled program), and
// writing one a test makes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// The whole file; throws std::runtime_error naming it when it cannot be read,
// so a missing build step fails the test that needs it.
std::vector<uint8_t> read_binary(const std::filesystem::path& path);

// Writes `bytes` as the whole file; throws std::runtime_error naming it when
// it cannot be written.
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace test_support
