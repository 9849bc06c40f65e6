#pragma once
// The judgement shared by the picture check and the start-up benchmark:
// how far a GPU picture may stray from the CPU's before it is refused.
#include <cstdint>

#include "board/model1.h"

namespace gpu_check {

// M1_GPU3D_TEST_DIFF (read at every check) pretends the comparison found n
// more pixels drawn on one side only (negative: every pixel), so the
// fallback can be seen on a GPU that draws well.
void add_test_difference(model1::picture_difference& d, int64_t pixels);
// Pixels over the rounding limit may be 1% of the picture (10% loose), pixels
// drawn on one side only 5% (25% loose); neither limit below 64.
bool within_limits(const model1::picture_difference& d, int64_t pixels, bool loose);

} // namespace gpu_check
