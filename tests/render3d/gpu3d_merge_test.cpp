// Merging the GPU's read-back into the picture on worker threads: each kind
// of pixel, rows beyond the drawn range untouched, the same result on pools
// of one and four threads. (No GPU needed: the read-back is made here.)
#include <gtest/gtest.h>

#include <vector>

#include "render3d/gpu3d_sdlgpu_internal.h"
#include "video/row_pool.h"

namespace {

TEST(gpu3d_merge, kinds_land_as_the_cpu_fill_would_leave_them) {
    constexpr size_t w = 7;  // a partial last group of four
    constexpr int first = 1, rows = 2;
    std::vector<uint32_t> res(w * rows, 0);
    std::vector<uint32_t> kinds(2 * rows, 0);
    auto set = [&](int y, size_t x, uint32_t kind, uint32_t colour) {
        res[size_t(y) * w + x] = colour;
        kinds[size_t(y) * 2 + x / 4] |= kind << (8 * (x % 4));
    };
    set(0, 0, 1, 0x1234567);  // drawn: taken as it is
    set(0, 1, 2, 0x102030);   // translucent over nothing: marked 0xFD
    set(0, 2, 2, 0x102030);   // translucent over a pixel: mixed, bit 24
    set(0, 3, 2, 0x102030);   // translucent over a pixel marked mixed: left as it is
    set(0, 6, 1, 0xABCDEF);
    set(1, 5, 0, 0x777777);   // nothing: left alone whatever res holds

    for (int workers : {0, 3}) {
        row_pool pool(workers);
        std::vector<uint32_t> picture(w * 4, 0xFF000000u);
        for (size_t x = 0; x < w; ++x) picture[1 * w + x] = picture[2 * w + x] = 0x00808080u;
        picture[1 * w + 1] = 0xFF000000u;
        picture[1 * w + 3] = 0x01808080u;
        gpu3d_merge_rows(picture.data(), w, first, rows, res.data(), kinds.data(), pool);
        SCOPED_TRACE(workers);
        EXPECT_EQ(picture[1 * w + 0], 0x1234567u);
        EXPECT_EQ(picture[1 * w + 1], 0xFD102030u);
        EXPECT_EQ(picture[1 * w + 2], 0x1506070u);
        EXPECT_EQ(picture[1 * w + 3], 0x01808080u);
        EXPECT_EQ(picture[1 * w + 4], 0x00808080u);
        EXPECT_EQ(picture[1 * w + 6], 0xABCDEFu);
        EXPECT_EQ(picture[2 * w + 5], 0x00808080u);
        EXPECT_EQ(picture[0], 0xFF000000u) << "rows above the range";
        EXPECT_EQ(picture[3 * w], 0xFF000000u) << "rows below the range";
    }
}

TEST(gpu3d_merge, many_rows_on_four_threads_match_one_thread) {
    constexpr size_t w = 300;
    constexpr int rows = 200;
    std::vector<uint32_t> res(w * rows), kinds(75 * rows);
    uint32_t seed = 1;
    for (auto& r : res) r = (seed = seed * 1664525u + 1013904223u) & 0xFFFFFF;
    for (auto& k : kinds) k = (seed = seed * 1664525u + 1013904223u) & 0x03030303u;
    std::vector<uint32_t> want;
    for (int workers : {0, 3}) {
        row_pool pool(workers);
        std::vector<uint32_t> picture(w * (rows + 5), 0xFF000000u);
        for (size_t i = 0; i < picture.size(); i += 3) picture[i] = 0x00406080u;
        gpu3d_merge_rows(picture.data(), w, 5, rows, res.data(), kinds.data(), pool);
        if (want.empty()) want = picture;
        else EXPECT_EQ(picture, want);
    }
}

} // namespace
