#pragma once
// The I/O boards' Z80 test programs (assembled at build time from programs/).
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace board_state_test {

inline std::vector<uint8_t> read_program(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing test program " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<uint8_t> io_probe() { return read_program(M1_IO_PROBE); }
inline std::vector<uint8_t> io2_probe() { return read_program(M1_IO2_PROBE); }

} // namespace board_state_test
