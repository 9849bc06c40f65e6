#include "common/picture.h"

uint32_t blend_over(uint32_t top, uint32_t below) {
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

std::pair<int, int> row_span(const bitmap_rgb32& picture, int y) {
    const uint32_t* row = picture.row(y);
    int first = 0;
    while (first < picture.width && row[first] == 0xFF000000u) ++first;
    if (first == picture.width) return {0, 0};
    int end = picture.width;
    while (row[end - 1] == 0xFF000000u) --end;
    return {first, end};
}
