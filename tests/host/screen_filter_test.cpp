// The screen filter's rows: how many window pixels a game line takes decides
// the darkening's period and depth.
#include "host/screen_filter.h"
#include "video/row_pool.h"

#include <gtest/gtest.h>

namespace {

uint32_t red(const std::vector<uint32_t>& t, int width, int x, int y) {
    return (t[static_cast<size_t>(y) * width + x] >> 16) & 0xFF;
}

TEST(ScreenFilter, RowsFollowTheGameLines) {
    row_pool pool(2);
    const struct {
        int height;
        std::vector<uint32_t> rows;  // scanline gains (red, modulate blend) of the first rows
    } cases[] = {
        {768, {204, 255, 204, 255}},        // 2 pixels a line: dark and bright rows alternate
        {1152, {179, 255, 179, 179, 255}},  // 3 pixels a line: a period of 3
        {576, {255, 255, 255, 255}},        // 1.5 pixels a line: no darkening
    };
    for (const auto& c : cases) {
        const int width = c.height * 4 / 3;
        const auto t = screen_filter_texels(width, c.height, 1, false, pool);
        for (size_t y = 0; y < c.rows.size(); ++y)
            EXPECT_EQ(red(t, width, 10, static_cast<int>(y)), c.rows[y]) << c.height << " row " << y;
        for (int y = 0; y + 6 < c.height; y += 97)
            EXPECT_EQ(t[static_cast<size_t>(y) * width], t[static_cast<size_t>(y + 6) * width])
                << c.height << ": repeats every 6 rows";
        EXPECT_EQ(t[0] >> 24, 0xFFu);
    }
}

TEST(ScreenFilter, CrtColumnsAndTheAverageBrightnessBlend) {
    row_pool pool(2);
    const int width = 1024, height = 768;
    const auto t = screen_filter_texels(width, height, 2, false, pool);
    // Middle of the picture (no vignette to speak of), a bright row: column
    // x mod 3 keeps its own channel whole, the others at 0.78.
    const int y = 385;
    for (int x = 510; x < 513; ++x) {
        const uint32_t p = t[static_cast<size_t>(y) * width + x];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(static_cast<int>((p >> (16 - 8 * c)) & 0xFF), c == x % 3 ? 255 : 199, 1) << x << " " << c;
    }
    EXPECT_LT(red(t, width, 0, 1), red(t, width, 510, 1)) << "the corners are darker";

    // For the doubling blend, 128 is "unchanged": the texture averages about
    // half, raised by 1.4 at most.
    const auto d = screen_filter_texels(width, height, 1, true, pool);
    double sum = 0;
    for (int yy = 0; yy < height; ++yy) sum += red(d, width, 100, yy);
    EXPECT_NEAR(sum / height, 127.5, 1.5);
}

} // namespace

namespace {

// A two-cabinet runner cuts the texture into its own bands: any cut gives
// the texels the single cabinet's filter makes on the pool.
TEST(ScreenFilter, BandsOfRowsGiveTheSameTexels) {
    row_pool pool(3);
    for (const int mode : {1, 2})
        for (const bool custom : {false, true}) {
            const int width = 641, height = 1101;
            const std::vector<uint32_t> whole = screen_filter_texels(width, height, mode, custom, pool);
            std::vector<uint32_t> banded(whole.size(), 0);
            const screen_filter_job job = make_screen_filter_job(banded.data(), width, height, mode, custom);
            for (int first = 0, band = 1; first < height; first += band, band = band % 97 + 13)
                session_filter_rows(job, first, std::min(first + band, height));
            EXPECT_EQ(banded, whole) << "mode " << mode << " custom " << custom;
        }
}

} // namespace
