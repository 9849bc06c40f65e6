/*
 * Averages square blocks of a larger rendered picture down to display pixels, and does the
 * arithmetic for the picture's shape and the window's title. render_scale_for picks the size to
 * draw at, and antialias_factor gets the block size back from it for the downsampling. The rows
 * are shared out over the pool, each written to its own stretch of the destination, so the workers
 * need no lock. No state is kept between calls: the results depend on the arguments alone.
 */
#include "host/screen_picture.h"

#include "video/row_pool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

int render_scale_for(int scale, int antialiasing) {
    const int s = std::max(scale, 1);
    // The division caps the product at 8: scale 3 with antialiasing 4 gives min(4, 8 / 3 = 2), so
    // the render scale is 6. Above scale 8 the quotient is 0, and the outer max keeps the factor
    // at 1.
    return s * std::max(std::min(antialiasing, 8 / s), 1);
}

int antialias_factor(int render_scale, int scale) { return std::max(render_scale / std::max(scale, 1), 1); }

namespace {

// Blocks of n x n pixels; `fixed` is n when known at compile time (the common
// factors), so the division by the pixel count becomes a multiplication, or 0
// for any other factor.
template <int fixed>
void shrink_block_row(const uint32_t* const* rows, int factor, uint32_t* out, int width) {
    const int n = fixed ? fixed : factor;
    // The largest block, 12 x 12, sums to 144 * 255 = 36720 a channel, far within 32 bits, and
    // each average stays at most 255, so the shifted channels can't overlap.
    const uint32_t area = static_cast<uint32_t>(n * n);
    for (int x = 0; x < width; ++x) {
        uint32_t red = 0, g = 0, b = 0;
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < n; ++i) {
                const uint32_t p = rows[k][x * n + i];
                red += (p >> 16) & 0xFF;
                g += (p >> 8) & 0xFF;
                b += p & 0xFF;
            }
        out[x] = (red / area) << 16 | (g / area) << 8 | (b / area);
    }
}

void shrink_row(const bitmap_rgb32& source, int factor, int y, uint32_t* out, int width) {
    // Twelve row pointers are the limit, so the factor must already be clamped to 1..12 by the
    // caller.
    const uint32_t* rows[12];
    for (int k = 0; k < factor; ++k) rows[k] = source.row(y * factor + k);
    if (factor == 2) {
        // Red and blue share one lane, green has its own: four 8-bit values
        // never carry out of their lane.
        for (int x = 0; x < width; ++x) {
            const uint32_t a = rows[0][2 * x], b = rows[0][2 * x + 1], c = rows[1][2 * x], d = rows[1][2 * x + 1];
            const uint32_t rb = (a & 0xFF00FF) + (b & 0xFF00FF) + (c & 0xFF00FF) + (d & 0xFF00FF);
            const uint32_t g = (a & 0xFF00) + (b & 0xFF00) + (c & 0xFF00) + (d & 0xFF00);
            // Four values of 255 sum to 1020, ten bits, so the shift by 2 divides each lane by 4.
            // It also pushes the low bits of red and green into the lane below, and the masks drop
            // them.
            out[x] = ((rb >> 2) & 0xFF00FF) | ((g >> 2) & 0xFF00);
        }
        return;
    }
    if (factor == 3) return shrink_block_row<3>(rows, factor, out, width);
    if (factor == 4) return shrink_block_row<4>(rows, factor, out, width);
    shrink_block_row<0>(rows, factor, out, width);
}

} // namespace

void antialias_downsample_rows(const bitmap_rgb32& source, int factor, uint32_t* destination, int pitch,
                               row_pool& pool) {
    factor = std::clamp(factor, 1, 12);
    // Columns and rows that don't fill a whole block are left out: a width of 497 at factor 2
    // gives 248 pixels.
    const int width = source.width / factor, height = source.height / factor;
    pool.run(
        height,
        [&](int32_t begin, int32_t end) {
            for (int y = begin; y < end; ++y)
                shrink_row(source, factor, y, destination + static_cast<size_t>(y) * static_cast<size_t>(pitch), width);
        },
        1, false, "antialias downsample");
}

const uint32_t* antialias_downsample(const bitmap_rgb32& source, int factor, std::vector<uint32_t>& out,
                                     row_pool& pool) {
    // The returned pointer aims into the source here and into `out` otherwise, so it holds only
    // while that buffer is neither resized nor destroyed.
    if (factor <= 1) return source.pixels.data();
    const int width = source.width / factor, height = source.height / factor;
    out.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    antialias_downsample_rows(source, factor, out.data(), width, pool);
    return out.data();
}

float picture_aspect(int shape, int window_width, int window_height) {
    if (shape >= 1 && shape <= 5) return shape_aspects[shape];
    if (window_height < 1) return 1.7777778f;
    return std::clamp(static_cast<float>(window_width) / static_cast<float>(window_height), 1.3333334f, 3.5555556f);
}

const char* shape_name(int shape, bool summary) {
    static constexpr const char* names[] = {"auto", "4:3", "16:10", "16:9", "21:9", "32:9"};
    if (shape == 0) return summary ? "fit" : "auto";
    return shape >= 1 && shape <= 5 ? names[shape] : "?";
}

int logical_width(float aspect) { return static_cast<int>(std::lroundf(aspect * 384.0f)); }

int shown_width(float aspect, int height) {
    // Starts from the rounded logical width, not the bare aspect, so the result agrees with the
    // presentation: 16:9 is 683 units wide, and 768 rows give 1366 columns.
    return static_cast<int>(std::lround(static_cast<double>(height) * logical_width(aspect) / 384.0));
}

void stretch_columns(const uint32_t* source, int width, int height, int new_width, std::vector<uint32_t>& out) {
    out.resize(static_cast<size_t>(new_width) * static_cast<size_t>(height));
    std::vector<int> column(static_cast<size_t>(new_width));
    for (int x = 0; x < new_width; ++x)
        column[static_cast<size_t>(x)] =
            static_cast<int>((2 * static_cast<int64_t>(x) + 1) * width / (2 * static_cast<int64_t>(new_width)));
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = source + static_cast<size_t>(y) * static_cast<size_t>(width);
        uint32_t* to = out.data() + static_cast<size_t>(y) * static_cast<size_t>(new_width);
        for (int x = 0; x < new_width; ++x) to[x] = row[column[static_cast<size_t>(x)]];
    }
}

std::string window_title_text(const char* game_title, int cabinet, int scale, int shape) {
    char text[96];
    if (cabinet == 1 || cabinet == 2)
        std::snprintf(text, sizeof text, "%s  Cabinet %d  %dx  %s", game_title, cabinet, scale, shape_name(shape));
    else
        std::snprintf(text, sizeof text, "%s  %dx  %s", game_title, scale, shape_name(shape));
    return text;
}
