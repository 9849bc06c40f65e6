// The picture on its way to the window, without a renderer: shrinking an
// antialiased picture, the picture shape and the window title.
#include "host/screen_picture.h"
#include "video/row_pool.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <random>

namespace {

// Each channel of each block averaged, truncating; alpha 0.
std::vector<uint32_t> naive_shrink(const bitmap_rgb32& source, int factor) {
    const int w = source.width / factor, h = source.height / factor;
    std::vector<uint32_t> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t pixel = 0;
            for (int shift : {16, 8, 0}) {
                uint32_t sum = 0;
                for (int j = 0; j < factor; ++j)
                    for (int i = 0; i < factor; ++i) sum += (source.at(x * factor + i, y * factor + j) >> shift) & 0xFF;
                pixel |= sum / (factor * factor) << shift;
            }
            out[static_cast<size_t>(y) * w + x] = pixel;
        }
    return out;
}

TEST(ScreenPicture, DownsamplingEqualsTheNaiveAverage) {
    row_pool pool(3);
    std::mt19937 rng(7);
    for (int factor : {2, 3, 4, 5}) {
        // Random pixels with random alpha bytes, and the extremes that would
        // carry out of a lane.
        bitmap_rgb32 source(37 * factor, 23 * factor);
        for (uint32_t& p : source.pixels) p = rng();
        for (int i = 0; i < factor * factor; ++i) source.at(i % factor, i / factor) = 0xFFFFFFFF;
        std::vector<uint32_t> out;
        const uint32_t* shrunk = antialias_downsample(source, factor, out, pool);
        EXPECT_EQ(std::vector<uint32_t>(shrunk, shrunk + 37 * 23), naive_shrink(source, factor)) << "factor " << factor;
        EXPECT_EQ(shrunk[0], 0x00FFFFFFu) << "factor " << factor;

        // Into a texture's rows with a wider pitch: the padding is untouched.
        std::vector<uint32_t> texture(static_cast<size_t>(40) * 23, 0xDEADBEEF);
        antialias_downsample_rows(source, factor, texture.data(), 40, pool);
        for (int y = 0; y < 23; ++y) {
            EXPECT_EQ(texture[static_cast<size_t>(y) * 40 + 5], out[static_cast<size_t>(y) * 37 + 5]);
            EXPECT_EQ(texture[static_cast<size_t>(y) * 40 + 38], 0xDEADBEEFu);
        }
    }
    bitmap_rgb32 same(4, 4, 0x123456);
    std::vector<uint32_t> unused;
    EXPECT_EQ(antialias_downsample(same, 1, unused, pool), same.pixels.data()) << "factor 1 is the picture itself";
}

TEST(ScreenPicture, RenderScaleAndAntialiasingFactor) {
    const struct {
        int scale, antialiasing, render_scale;
    } cases[] = {{1, 1, 1}, {2, 1, 2}, {1, 2, 2}, {2, 3, 6}, {3, 3, 6}, {4, 3, 8}, {6, 3, 6}, {2, 0, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(render_scale_for(c.scale, c.antialiasing), c.render_scale) << c.scale << "x, aa " << c.antialiasing;
        EXPECT_EQ(antialias_factor(c.render_scale, c.scale), c.render_scale / c.scale);
    }
}

TEST(ScreenPicture, ShapeAspectLogicalWidthAndTitle) {
    EXPECT_FLOAT_EQ(picture_aspect(0, 1000, 1000), 1.3333334f);
    EXPECT_FLOAT_EQ(picture_aspect(0, 4000, 1000), 3.5555556f);
    EXPECT_FLOAT_EQ(picture_aspect(0, 1600, 900), 1600.0f / 900.0f);
    EXPECT_FLOAT_EQ(picture_aspect(0, 100, 0), 1.7777778f);
    EXPECT_FLOAT_EQ(picture_aspect(4, 1000, 1000), 2.3703704f);
    EXPECT_EQ(logical_width(2.3703704f), 910);
    EXPECT_EQ(logical_width(1.3333334f), 512);
    EXPECT_EQ(window_title_text("Virtua Racing Tarnwick", 0, 2, 0), "Virtua Racing Tarnwick  2x  auto");
    EXPECT_EQ(window_title_text("Virtua Racing Tarnwick", 2, 3, 3), "Virtua Racing Tarnwick  Cabinet 2  3x  16:9");
    EXPECT_STREQ(shape_name(0, true), "fit");
    EXPECT_LE(window_title_text(std::string(200, 'x').c_str(), 0, 2, 1).size(), 95u);
}

// Screenshots take the window's shape: 496 native pixels span a 4:3
// picture's 512, so the machine's 992 x 768 is 1024 wide on the screen, its
// 16:9 frame of 1324 is 1366; every column comes from the source column
// under its centre, runs keep their share of the width and colours stay exact.
TEST(ScreenPicture, ScreenshotsStretchToTheShownShape) {
    EXPECT_EQ(shown_width(1.3333334f, 768), 1024);
    EXPECT_EQ(shown_width(1.7777778f, 768), 1366);
    EXPECT_EQ(shown_width(1.3333334f, 384), 512);
    const struct {
        int width, new_width;
    } cases[] = {{992, 1024}, {1324, 1366}, {496, 512}, {512, 496}, {7, 7}, {1, 3}};
    for (const auto& c : cases) {
        // A quarter red, the rest blue, a white last column.
        std::vector<uint32_t> source(static_cast<size_t>(c.width) * 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < c.width; ++x)
                source[static_cast<size_t>(y * c.width + x)] =
                    x == c.width - 1 ? 0xFFFFFF : (x < c.width / 4 ? 0xFF0000 : 0x0000FF);
        std::vector<uint32_t> out;
        stretch_columns(source.data(), c.width, 2, c.new_width, out);
        ASSERT_EQ(out.size(), static_cast<size_t>(c.new_width) * 2) << c.width;
        EXPECT_EQ(out[0], source[0]) << c.width;
        EXPECT_EQ(out[static_cast<size_t>(2 * c.new_width - 1)], 0xFFFFFFu) << c.width << " keeps its last column";
        const auto red = std::count(out.begin(), out.begin() + c.new_width, 0xFF0000u);
        EXPECT_NEAR(static_cast<double>(red), static_cast<double>(c.width / 4) * c.new_width / c.width, 1.0)
            << c.width << " -> " << c.new_width;
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.new_width, out.begin() + c.new_width)) << "rows alike";
    }
}

} // namespace
