// Edge smoothing of the 3D: a pixel on a polygon border whose brightness
// differs strongly from its neighbours is pulled part of the way towards the
// neighbour that differs most. Bands of rows only collect their writes; the
// writes land after every band is done, so each smoothed value comes from
// the unsmoothed picture however the bands were scheduled.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "board/model1.h"
#include "common/picture.h"
#include "video/row_pool.h"

namespace {

constexpr int band_count = 64;

int luma(uint32_t p) { return 29 * static_cast<int>(p & 0xFF) + 150 * static_cast<int>((p >> 8) & 0xFF) + 77 * static_cast<int>((p >> 16) & 0xFF); }

// c moved weight/256 of the way towards t, channel by channel; opaque.
uint32_t pull(uint32_t c, uint32_t t, int weight) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int cc = static_cast<int>((c >> shift) & 0xFF), tc = static_cast<int>((t >> shift) & 0xFF);
        out |= static_cast<uint32_t>(cc + (((tc - cc) * weight + 128) >> 8)) << shift;
    }
    return out;
}

} // namespace

void model1::edge_smooth(bitmap_rgb32& frame, bool parts) {
    const int w = frame.width, h = frame.height;
    int first = 0, last = h - 1;
    if (parts) {
        const int lo = drawn_rows[0], hi = drawn_rows[1];
        if (hi < lo) return;
        first = lo < 2 ? 0 : lo - 1;
        last = std::min(hi + 1, h - 1);
    }
    edge_lists.resize(band_count);
    for (std::vector<uint64_t>& list : edge_lists) list.clear();
    const int band_rows = (last - first + band_count) / band_count;
    const auto is_3d = [parts](uint32_t p) { return parts ? p != undrawn_pixel : (p & 0x40000000u) == 0; };

    const auto examine_row = [&](int j, std::vector<uint8_t>& mark, std::vector<uint64_t>& list) {
        const uint32_t* up = frame.row(j - 1);
        const uint32_t* row = frame.row(j);
        const uint32_t* down = frame.row(j + 1);
        for (int k = 1; k <= w - 2; ++k)
            mark[static_cast<size_t>(k)] = row[k] != row[k - 1] || row[k] != row[k + 1] || row[k] != up[k] || row[k] != down[k];
        for (int m = 1; m <= w - 2; ++m) {
            if (!mark[static_cast<size_t>(m)]) continue;
            uint32_t c = row[m], l = row[m - 1], r = row[m + 1], u = up[m], d = down[m];
            if (!is_3d(c) && !is_3d(l) && !is_3d(r) && !is_3d(u) && !is_3d(d)) continue;
            if (parts) {
                if (c == undrawn_pixel) c = parts_below(m, j);
                if (l == undrawn_pixel) l = parts_below(m - 1, j);
                if (r == undrawn_pixel) r = parts_below(m + 1, j);
                if (u == undrawn_pixel) u = parts_below(m, j - 1);
                if (d == undrawn_pixel) d = parts_below(m, j + 1);
            }
            const int lc = luma(c), ll = luma(l), lr = luma(r), lu = luma(u), ld = luma(d);
            const int contrast = std::max({lc, ll, lr, lu, ld}) - std::min({lc, ll, lr, lu, ld});
            if (contrast < 8192) continue;
            const double x = std::min(1.0, std::fabs((lu + ld + ll + lr) * 0.25 - lc) / contrast);
            const double s = (3.0 - 2.0 * x) * x * x;
            const int weight = static_cast<int>(std::lround(s * s * 0.75 * 0.5 * 256.0));
            if (weight == 0) continue;
            const int v = lu + ld, hz = ll + lr;
            const bool across = std::abs(v - 2 * lc) < std::abs(hz - 2 * lc);
            const uint32_t a = across ? l : u, b = across ? r : d;
            const int la = across ? ll : lu, lb = across ? lr : ld;
            const uint32_t target = std::abs(la - lc) < std::abs(lb - lc) ? b : a;
            const uint32_t index = static_cast<uint32_t>(j * w + m);
            list.push_back(uint64_t{pull(c, target, weight)} << 32 | index);
        }
    };

    if (w >= 3)
        row_pool::get().run(
            band_count,
            [&](int32_t begin, int32_t end) {
                thread_local std::vector<uint8_t> mark;
                if (mark.size() < static_cast<size_t>(w) + 8) mark.resize(static_cast<size_t>(w) + 8);
                for (int i = begin; i < end; ++i) {
                    const int top = first + i * band_rows;
                    const int bottom = std::min(last + 1, first + (i + 1) * band_rows) - 1;
                    for (int j = std::max(top, 1); j <= std::min(bottom, h - 2); ++j)
                        examine_row(j, mark, edge_lists[static_cast<size_t>(i)]);
                }
            },
            1, false, "M1 edge smoothing");
    for (const std::vector<uint64_t>& list : edge_lists)
        for (uint64_t entry : list) frame.pixels[entry & 0xFFFFFFFFu] = static_cast<uint32_t>(entry >> 32);

    if (parts) {
        // Rows lo - 1 and hi + 1 may have taken smoothed pixels: they count
        // as drawn, so the next picture clears them and the host uploads them.
        drawn_rows[0] = std::min(drawn_rows[0], first);
        drawn_rows[1] = std::max(drawn_rows[1], last);
        return;
    }
    row_pool::get().run(
        h,
        [&](int32_t begin, int32_t end) {
            for (uint32_t* p = frame.row(begin); p != frame.row(begin) + size_t(end - begin) * size_t(w); ++p) *p &= 0xFFFFFF;
        },
        1, false, "M1 edge alpha");
}
