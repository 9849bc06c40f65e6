#include "common/picture.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

namespace {

TEST(Picture, RowsArePitchedByWidth) {
    bitmap_rgb32 b(3, 2, 0xFF000000u);
    b.at(2, 1) = 0x12345678u;
    EXPECT_EQ(b.pixels[1 * 3 + 2], 0x12345678u);
    EXPECT_EQ(b.pixels[0], 0xFF000000u);
    const rectangle r = rectangle::of(b);
    EXPECT_EQ(r.right, 2);
    EXPECT_EQ(r.bottom, 1);
    EXPECT_EQ(r.width(), 3);
    EXPECT_FALSE(r.empty());
    EXPECT_TRUE(rectangle{}.empty());
}

TEST(Platform, ContinuousClockAdvances) {
    const uint64_t a = platform::continuous_clock_ns();
    const uint64_t b = platform::continuous_clock_ns();
    EXPECT_GT(a, 0u);
    EXPECT_GE(b, a);
    EXPECT_FALSE(platform::bundle_resources_folder("/usr/bin").has_value());
}

} // namespace
