#pragma once
// The picture types every drawing part shares.
#include <cstdint>
#include <utility>
#include <vector>

// A picture: pixels 0xAARRGGBB, row after row; width is also the row pitch.
// Alpha counts transparency (0 opaque, 0xFF fully transparent) and the value
// 0xFF000000 (`undrawn_pixel`) means nothing is drawn there.
inline constexpr uint32_t undrawn_pixel = 0xFF000000u;

struct bitmap_rgb32 {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    bitmap_rgb32() = default;
    bitmap_rgb32(int w, int h, uint32_t fill = 0)
        : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h), fill) {}

    // A new size and fill that keeps the pixel buffer: the pictures redrawn
    // every frame would otherwise free and fault in fresh pages each time.
    void reset(int w, int h, uint32_t fill = 0) {
        width = w;
        height = h;
        pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), fill);
    }

    uint32_t* row(int y) { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width); }
    const uint32_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width); }
    uint32_t& at(int x, int y) { return row(y)[x]; }
    uint32_t at(int x, int y) const { return row(y)[x]; }
};

// A clip rectangle, all four edges inclusive: a whole picture is
// {0, width - 1, 0, height - 1}.
struct rectangle {
    int left = 0;
    int right = -1;
    int top = 0;
    int bottom = -1;

    static rectangle of(const bitmap_rgb32& b) { return {0, b.width - 1, 0, b.height - 1}; }
    bool empty() const { return left > right || top > bottom; }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

// Lays a partly transparent pixel over another: alpha 0 on top covers, 0xFF
// on top shows what lies below, and over an undrawn pixel (0xFF000000) the
// top pixel keeps its own alpha. Otherwise the channels mix by how much of
// each pixel shows through.
inline uint32_t blend_over(uint32_t top, uint32_t below) {
    const uint32_t at = top >> 24;
    if (at == 0) return top;
    if (at == 0xFF) return below;
    if (below == 0xFF000000u) return top;
    const uint32_t ab = below >> 24;
    const uint32_t f = (255 - at) * 255;
    const uint32_t g = (255 - ab) * at;
    const uint32_t h = f + g;
    uint32_t out = (255 - (h + 127) / 255) << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t t = (top >> shift) & 0xFF;
        const uint32_t b = (below >> shift) & 0xFF;
        out |= ((t * f + b * g + h / 2) / h) << shift;
    }
    return out;
}

// First column of row y that is not 0xFF000000 and one past the last such
// column; (0, 0) for a row with nothing drawn.
std::pair<int, int> row_span(const bitmap_rgb32& picture, int y);
