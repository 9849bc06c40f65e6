/*
 * Finds a row's drawn columns by scanning inwards from each end, the early return keeping the
 * second scan in bounds.
 */
#include "common/picture.h"

std::pair<int, int> row_span(const bitmap_rgb32& picture, int y) {
    const uint32_t* row = picture.row(y);
    int first = 0;
    while (first < picture.width && row[first] == 0xFF000000u) ++first;
    if (first == picture.width) return {0, 0};
    int end = picture.width;
    while (row[end - 1] == 0xFF000000u) --end;
    return {first, end};
}
