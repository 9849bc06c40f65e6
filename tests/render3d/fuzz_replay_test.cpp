// The fuzz input run over a bounded set of random display lists, so that
// every build (and the sanitizer pass) walks them; the libFuzzer target
// (fuzz/fuzz_render3d.cpp) runs the same function for as long as one likes.
#include <gtest/gtest.h>

#include "board/model1.h"
#include "tests/render3d/fuzz_input.h"

namespace {

TEST(render3d_fuzz, random_lists_finish_inside_the_memories) {
    model1& m = render3d_fuzz::shared_board();
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        const std::vector<uint8_t> input = render3d_fuzz::random_input(seed);
        render3d_fuzz::run_input(m, input.data(), input.size());
        // Whatever the list did, the walk's bookkeeping is back at rest.
        ASSERT_EQ(m.point_end, m.point_batch) << "seed " << seed;
        ASSERT_EQ(m.quad_end, m.quad_batch) << "seed " << seed;
        ASSERT_FALSE(m.rt_gather) << "seed " << seed;
    }
    // Inputs too short to hold anything, and one that is all list.
    const uint8_t nothing[3] = {1, 2, 3};
    render3d_fuzz::run_input(m, nothing, sizeof nothing);
    std::vector<uint8_t> zeros(70000, 0);
    render3d_fuzz::run_input(m, zeros.data(), zeros.size());
    EXPECT_EQ(m.list_objects(), 0);
}

} // namespace
