#pragma once
// One fuzz input for the 3D pipeline: a display list, the list-control and
// status words, the machine's camera flags and the start of polygon and
// texture memory, all taken from the bytes; then the vertical-blank scan,
// both walks and the list counters run over it. The same function serves the
// libFuzzer target (fuzz/fuzz_render3d.cpp) and the bounded replay of random
// inputs in the tests.
#include <cstddef>
#include <cstdint>
#include <vector>

class model1;

namespace render3d_fuzz {

// A board to reuse across inputs (making one per input would dominate).
model1& shared_board();
void run_input(model1& m, const uint8_t* data, size_t size);
// A random input that looks like a display list: known codes with random
// operands, now and then an unknown code or a raw word.
std::vector<uint8_t> random_input(uint32_t seed);

} // namespace render3d_fuzz
