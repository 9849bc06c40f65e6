#pragma once
// The I/O boards' Z80 test programs (assembled at build time from programs/).
#include <cstdint>
#include <vector>

#include "tests/support/binary_file.h"
#include "tests/support/build_paths.h"

namespace board_state_test {

inline std::vector<uint8_t> io_probe() { return test_support::read_binary(test_support::build_path(M1_IO_PROBE)); }
inline std::vector<uint8_t> io2_probe() { return test_support::read_binary(test_support::build_path(M1_IO2_PROBE)); }

} // namespace board_state_test
