/*
 * Checks the 32-bit picture helpers and the platform clock. A pixel keeps three colour channels in
 * its low 24 bits and transparency, not opacity, in its top byte, so 0x00 is opaque and 0xFF000000
 * stands for nothing drawn. Blending is held first to fixed pairs and then to floating-point
 * results, and row scanning relies on the same nothing-drawn value. The platform tests share no
 * state with the picture ones.
 */
#include "common/picture.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

TEST(Picture, RowsArePitchedByWidth) {
    bitmap_rgb32 b(3, 2, 0xFF000000u);
    b.at(2, 1) = 0x12345678u;
    EXPECT_EQ(b.pixels[1 * 3 + 2], 0x12345678u);
    EXPECT_EQ(b.pixels[0], 0xFF000000u);
    // The right and bottom edges are inclusive: a width of 3 gives right = 2, and width() adds the
    // 1 back.
    const rectangle r = rectangle::of(b);
    EXPECT_EQ(r.right, 2);
    EXPECT_EQ(r.bottom, 1);
    EXPECT_EQ(r.width(), 3);
    EXPECT_FALSE(r.empty());
    EXPECT_TRUE(rectangle{}.empty());
}

TEST(Picture, BlendOverLaysPartlyTransparentPixels) {
    struct Case {
        uint32_t top, below, result;
    };
    // Second row worked out: the top covers 127/255 and the lower pixel half of what remains,
    // about 190.75/255 together, so the new top byte is 255 - 191 = 0x40.
    const Case cases[] = {
        {0x80FF0000, 0x000000FF, 0x007F0080}, {0x80FF0000, 0x800000FF, 0x40AA0055},
        {0x80FF0000, 0xFF000000, 0x80FF0000},  // over nothing drawn: the top pixel, alpha and all
        {0x00123456, 0x00ABCDEF, 0x00123456},  // opaque top
        {0xFF123456, 0x40ABCDEF, 0x40ABCDEF},  // invisible top
    };
    for (const Case& c : cases) EXPECT_EQ(blend_over(c.top, c.below), c.result) << std::hex << c.top << " " << c.below;

    // Every other pair of alphas against "over" worked out in real numbers:
    // each channel and the coverage within half a step.
    std::mt19937 rng(7);
    // Skipping 0 and 255 for the top pixel keeps cover above zero, so the division below is
    // defined.
    for (uint32_t at = 1; at < 255; at += 2) {
        for (uint32_t ab = 0; ab < 256; ab += 3) {
            const uint32_t top = at << 24 | (rng() & 0xFFFFFF);
            const uint32_t below = ab << 24 | (rng() & 0xFFFFFF);
            if (below == 0xFF000000u) continue;
            const uint32_t out = blend_over(top, below);
            const double ot = (255.0 - at) / 255.0, ob = (255.0 - ab) / 255.0;
            const double cover = ot + ob * (1.0 - ot);
            for (int shift = 0; shift < 24; shift += 8) {
                const double t = (top >> shift) & 0xFF, b = (below >> shift) & 0xFF;
                const double exact = (t * ot + b * ob * (1.0 - ot)) / cover;
                ASSERT_LE(std::fabs(((out >> shift) & 0xFF) - exact), 0.5 + 1e-9)
                    << std::hex << top << " over " << below << " channel " << shift;
            }
            ASSERT_LE(std::fabs((255.0 - (out >> 24)) - 255.0 * cover), 0.5 + 1e-9) << std::hex << top << " " << below;
        }
    }
}

// The span is half-open: columns 2 and 5 give {2, 6}, gap included, and an undrawn row gives {0,
// 0}.
TEST(Picture, RowSpanFindsTheDrawnColumns) {
    bitmap_rgb32 b(8, 3, 0xFF000000u);
    b.at(2, 1) = 0;
    b.at(5, 1) = 0x80FFFFFFu;
    b.at(7, 2) = 1;
    EXPECT_EQ(row_span(b, 0), (std::pair<int, int>{0, 0}));
    EXPECT_EQ(row_span(b, 1), (std::pair<int, int>{2, 6}));
    EXPECT_EQ(row_span(b, 2), (std::pair<int, int>{7, 8}));
}

TEST(Platform, ContinuousClockAdvances) {
    const uint64_t a = platform::continuous_clock_ns();
    const uint64_t b = platform::continuous_clock_ns();
    EXPECT_GT(a, 0u);
    EXPECT_GE(b, a);
    EXPECT_FALSE(platform::bundle_resources_folder("/usr/bin").has_value());
}

// With a period of 125/3 ns a 64-bit product wraps past about 1.5e17 ticks
// (a count that starts high); the nanoseconds themselves still fit.
TEST(Platform, ClockTicksScaleWithoutWrapping) {
    struct Case {
        uint64_t ticks;
        uint32_t numer, denom;
        uint64_t ns;
    };
    // Fractions are cut off: 2^58 * 125 / 3 ends in 666.67 and must yield 666.
    const Case cases[] = {
        {0, 125, 3, 0},
        {3, 125, 3, 125},
        {1'000'000'000, 1, 1, 1'000'000'000},
        {uint64_t{1} << 58, 125, 3, 12'009'599'006'321'322'666ull},
        {~uint64_t{0}, 1, 1, ~uint64_t{0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::clock_ticks_to_ns(c.ticks, c.numer, c.denom), c.ns) << c.ticks << " x " << c.numer << "/" << c.denom;
}

} // namespace
