// The CPU rasteriser of one screen-space polygon: a native-resolution scan
// converter walking its edges in 16.16 fixed point, an exact pixel-centre
// rasteriser for render scales above 1, lines for polygons that collapse to
// two positions, outlines when the game asks for them, and the opaque and
// translucent spans everything ends in, where a ray-tracing receiver shades
// opaque spans pixel by pixel.
//
// Direct polygons reach the fill unclipped, with whatever coordinates the
// game sent: corners are clamped before they become fixed point, and the
// high-resolution rows and columns are clamped while still floats, so that
// no conversion or product leaves 32 bits.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "board/model1.h"
#include "render3d/polygon_fill_internal.h"

namespace {

using point_t = model1::point_t;
using quad_t = model1::quad_t;
using view_t = model1::view_t;

// The largest position whose 16.16 form fits 32 bits: every corner inside
// it keeps its own place (and each edge its own slope); a slope is worked
// out in 64 bits, since two such corners can lie further apart than 32 bits
// hold.
constexpr int corner_limit = 32767;
int clamp_corner(int v) { return std::clamp(v, -corner_limit, corner_limit); }

uint32_t half(uint32_t v) { return (v >> 1) & 0x7F7F7Fu; }

// Rows beyond the 32-bit range never reach a picture: saturate the 64-bit
// edge positions when they are handed back.
int saturate(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

void widen_blend_rows(int y) {
    model1::s_blend_top = std::min(model1::s_blend_top, y);
    model1::s_blend_bottom = std::max(model1::s_blend_bottom, y);
}

// A translucent pixel at a render scale above 1: half over nothing is
// marked 0xFD for the composition, half over a pixel is mixed and marked
// with bit 24, and a pixel already mixed stays.
void blend_pixel(uint32_t& p, uint32_t c) {
    if (p == 0xFF000000u)
        p = half(c) + 0xFD000000u;
    else if (!(p & 0x1000000u))
        p = half(p) + half(c) + 0x1000000u;
}

rectangle view_clip(const view_t* v) { return {v->clip_left, v->clip_right, v->clip_top, v->clip_bottom}; }

} // namespace

void model1::draw_hline(bitmap_rgb32& picture, int x1, int x2, int y, int colour) {
    if (x2 < x1) return;
    if (s_span_sink) {
        s_span_sink->push_back({s_span_owner, y, x1, x2});
        return;
    }
    uint32_t* row = picture.row(y);
    const uint32_t c = static_cast<uint32_t>(colour);
    if (!s_receiver || !s_bvh) {
        std::fill(row + x1, row + x2 + 1, c);
        return;
    }
    // A receiver: every pixel asks its own questions at its centre, or
    // shares the answer of its 2 x 2 block at half resolution. A block asks
    // at the centre of its first pixel whichever of its pixels comes first,
    // so the answer doesn't depend on where a span starts or on which rows
    // a band of another thread drew.
    const model1_raytrace::receiver& r = *s_receiver;
    const model1_raytrace::bvh& scene = *s_bvh;
    const bool lamps = s_local_lights && !s_local_lights->empty();
    const float yc = float(y) + 0.5f, block_y = float(y & ~1) + 0.5f;
    for (int x = x1; x <= x2; ++x) {
        const float xc = float(x) + 0.5f, block_x = float(x & ~1) + 0.5f;
        uint32_t g = c;
        if (s_rt_mode & 1) {
            auto query = [&] { return r.shadowed(scene, xc, yc); };
            auto block = [&] { return r.shadowed(scene, block_x, block_y); };
            if (s_shadow_cache ? s_shadow_cache->get(x, y, block) : query()) g = model1_raytrace::shadow_color(c);
        }
        if (lamps) {
            auto query = [&] { return r.local_illumination(scene, *s_local_lights, xc, yc); };
            auto block = [&] { return r.local_illumination(scene, *s_local_lights, block_x, block_y); };
            g = model1_raytrace::local_light_color(g, s_light_cache ? s_light_cache->get(x, y, block) : query());
        }
        if (s_rt_mode & 6) {
            auto query = [&] { return r.reflected(scene, xc, yc); };
            auto block = [&] { return r.reflected(scene, block_x, block_y); };
            const std::optional<uint32_t> seen = s_reflection_cache ? s_reflection_cache->get(x, y, block) : query();
            if (seen) g = model1_raytrace::reflection_color(g, *seen, (s_rt_mode & 2) ? 96 : 64);
        }
        row[x] = g;
    }
}

void model1::draw_hline_moired(bitmap_rgb32& picture, int x1, int x2, int y, int colour) const {
    if (x2 < x1) return;
    // Captured for the GPU: the whole row; the consumer applies the stipple
    // or the blend from the polygon's flags.
    if (s_span_sink) {
        s_span_sink->push_back({s_span_owner, y, x1, x2});
        return;
    }
    uint32_t* row = picture.row(y);
    const uint32_t c = static_cast<uint32_t>(colour);
    if (scaled_render) {
        widen_blend_rows(y);
        for (int x = x1; x <= x2; ++x) blend_pixel(row[x], c);
        return;
    }
    // Native resolution: a checkerboard of the colour.
    for (int x = x1 + ((x1 ^ y) & 1); x <= x2; x += 2) row[x] = c & 0xFFFFFF;
}

void model1::draw_clipped_line(bitmap_rgb32& picture, const rectangle& clip, int x0, int y0, int x1, int y1,
                               uint32_t colour, bool stipple) {
    render3d::walk_clipped_line(clip, x0, y0, x1, y1, [&](int x, int y) {
        if (x >= 0 && x < picture.width && y >= 0 && y < picture.height && y >= s_band_top && y <= s_band_bottom &&
            (!stipple || !((x ^ y) & 1)))
            picture.at(x, y) = colour;
    });
}

void model1::fill_line(bitmap_rgb32& picture, view_t* v, int colour, int y, int x1, int x2) const {
    if (y < v->clip_top || y > v->clip_bottom) return;
    const int first = std::max(x1 >> 16, v->clip_left), last = std::min(x2 >> 16, v->clip_right);
    if (last < first) return;
    if (colour & 0x1000000) draw_hline_moired(picture, first, last, y, colour);
    else draw_hline(picture, first, last, y, colour);
}

void model1::fill_slope(bitmap_rgb32& picture, view_t* v, int colour, int x1, int x2, int slope1, int slope2, int y1,
                        int y2, int* out1, int* out2) const {
    if (y1 > v->clip_bottom) return;
    int64_t p1 = x1, p2 = x2;
    // Rows that end on the clip top or above it draw nothing: the edges only
    // advance.
    if (y2 <= v->clip_top) {
        *out1 = saturate(p1 + int64_t{y2 - y1} * slope1);
        *out2 = saturate(p2 + int64_t{y2 - y1} * slope2);
        return;
    }
    if (y2 > v->clip_bottom) y2 = v->clip_bottom + 1;
    if (y1 < v->clip_top) {
        p1 += int64_t{v->clip_top - y1} * slope1;
        p2 += int64_t{v->clip_top - y1} * slope2;
        y1 = v->clip_top;
    }
    if (p1 > p2 || (p1 == p2 && slope1 > slope2)) {
        std::swap(p1, p2);
        std::swap(slope1, slope2);
        std::swap(out1, out2);
    }
    for (int y = y1; y < y2; ++y) {
        const int64_t first = std::max<int64_t>(p1 >> 16, v->clip_left);
        const int64_t last = std::min<int64_t>(p2 >> 16, v->clip_right);
        if (first <= last) {
            if (colour & 0x1000000) draw_hline_moired(picture, int(first), int(last), y, colour);
            else draw_hline(picture, int(first), int(last), y, colour);
        }
        p1 += slope1;
        p2 += slope2;
    }
    *out1 = saturate(p1);
    *out2 = saturate(p2);
}

void model1::fill_quad_hd(bitmap_rgb32& picture, view_t* v, const quad_t& quad, int colour) const {
    struct edge {
        float top_x, top_y, bottom_y, dx, dy;
    };
    edge edges[4];
    int edge_count = 0;
    float ymin = quad.p[0]->fy, ymax = quad.p[0]->fy;
    for (int i = 0; i < 4; ++i) {
        const point_t* a = quad.p[i];
        const point_t* b = quad.p[(i + 1) & 3];
        ymin = std::min(ymin, a->fy);
        ymax = std::max(ymax, a->fy);
        if (a->fy == b->fy) continue;
        const point_t* top = a->fy < b->fy ? a : b;
        const point_t* bottom = a->fy < b->fy ? b : a;
        edges[edge_count++] = {top->fx, top->fy, bottom->fy, bottom->fx - top->fx, bottom->fy - top->fy};
    }
    // Rows and columns are clamped to the clip while still floats.
    const float first_row = std::fmax(std::ceil(ymin - 0.5f), float(v->clip_top));
    const float last_row = std::fmin(std::ceil(ymax - 0.5f) - 1.0f, float(v->clip_bottom));
    if (!(first_row <= last_row)) return;
    const uint32_t c = static_cast<uint32_t>(colour);
    const bool translucent = c & 0x1000000u;
    for (int y = int(first_row); y <= int(last_row); ++y) {
        const float yc = float(y) + 0.5f;
        float crossings[4];
        int n = 0;
        for (int e = 0; e < edge_count; ++e)
            if (edges[e].top_y <= yc && edges[e].bottom_y > yc)
                crossings[n++] = (yc - edges[e].top_y) * edges[e].dx / edges[e].dy + edges[e].top_x;
        // At most four crossings: an insertion sort.
        for (int i = 1; i < n; ++i)
            for (int k = i; k > 0 && crossings[k] < crossings[k - 1]; --k) std::swap(crossings[k], crossings[k - 1]);
        for (int pair = 0; pair + 1 < n; pair += 2) {
            const float first = std::fmax(std::ceil(crossings[pair] - 0.5f), float(v->clip_left));
            const float last = std::fmin(std::ceil(crossings[pair + 1] - 0.5f) - 1.0f, float(v->clip_right));
            if (!(first <= last)) continue;
            const int x1 = int(first), x2 = int(last);
            uint32_t* row = picture.row(y);
            if (owner_active && s_cur_mshadow) {
                // A model shadow darkens only what polygons below its address
                // drew earlier in this picture.
                const uint32_t* owners = owner_ids.data() + size_t(y) * size_t(owner_width);
                bool changed = false;
                for (int x = x1; x <= x2; ++x) {
                    uint32_t& p = row[x];
                    if (p == 0xFF000000u) {
                        p = half(c) + 0xFD000000u;
                        changed = true;
                    } else if (!(p & 0x1000000u)) {
                        const int64_t drawn = int64_t{owners[x]} - owner_base - 1;
                        if (drawn < 0 || owner_receivers[size_t(drawn)]) {
                            p = half(p) + half(c) + 0x1000000u;
                            changed = true;
                        }
                    }
                }
                if (changed) widen_blend_rows(y);
                continue;
            }
            if (owner_active && !translucent) {
                uint32_t* owners = const_cast<uint32_t*>(owner_ids.data()) + size_t(y) * size_t(owner_width);
                std::fill(owners + x1, owners + x2 + 1, owner_base + uint32_t(s_cur_quad) + 1);
            }
            if (translucent) draw_hline_moired(picture, x1, x2, y, colour);
            else draw_hline(picture, x1, x2, y, colour);
        }
    }
}

void model1::fill_quad(bitmap_rgb32& picture, view_t* v, const quad_t& quad) const {
    const rectangle line_clip = s_in_band ? s_band_clip : view_clip(v);
    if (callbacks.quad_colour) {
        const std::optional<uint32_t> outline = callbacks.quad_colour(quad.object, quad.colour);
        if (!outline) return;
        for (int i = 0; i < 4; ++i) {
            const point_t* a = quad.p[i];
            const point_t* b = quad.p[(i + 1) & 3];
            if (a->ix == b->ix && a->iy == b->iy) continue;
            draw_clipped_line(picture, line_clip, a->ix, a->iy, b->ix, b->iy, *outline, false);
        }
        return;
    }
    const int c = render3d::normalised_colour(quad.colour);

    // Two distinct positions: a line from corner 0 to the other one.
    if (const point_t* other = render3d::line_end(quad)) {
        draw_clipped_line(picture, line_clip, quad.p[0]->ix, quad.p[0]->iy, other->ix, other->iy,
                          static_cast<uint32_t>(c) & 0xFEFFFFFFu, c & 0x1000000);
        return;
    }
    if (hd_raster) {
        fill_quad_hd(picture, v, quad, c);
        return;
    }

    // Native scan conversion: corners repeated so walkers never leave the array.
    struct corner {
        int x, y;  // x in 16.16
    };
    corner p[8];
    for (int i = 0; i < 4; ++i) p[i] = p[i + 4] = {clamp_corner(quad.p[i]->ix) << 16, clamp_corner(quad.p[i]->iy)};
    int top = 0, bottom = 0;
    for (int i = 1; i < 4; ++i) {
        if (p[i].y < p[top].y) top = i;
        if (p[i].y > p[bottom].y) bottom = i;
    }
    int row = p[top].y;
    int last = p[bottom].y;
    if (row == last) {
        int lo = p[0].x, hi = p[0].x;
        for (int i = 1; i < 4; ++i) {
            lo = std::min(lo, p[i].x);
            hi = std::max(hi, p[i].x);
        }
        fill_line(picture, v, c, row, lo, hi);
        return;
    }
    if (row > v->clip_bottom || last <= v->clip_top) return;
    last = std::min(last, v->clip_bottom);

    struct walker {
        int at;    // index of its current corner
        int step;  // -1 for A, +1 for B
        int x = 0, slope = 0;
        const corner& next(const corner* p) const { return p[at + step]; }
    };
    walker a{top + 4, -1}, b{top, +1};
    // A walker whose next corner would leave the array (no quadrilateral
    // gets there) ends the fill.
    auto inside = [](const walker& w) { return w.at + w.step >= 0 && w.at + w.step < 8; };
    auto start = [&](walker& w) {
        while (inside(w) && w.next(p).y == row) w.at += w.step;
        if (!inside(w)) return false;
        w.x = p[w.at].x;
        const corner& n = w.next(p);
        w.slope = saturate((int64_t{w.x} - n.x) / (row - n.y));
        return true;
    };
    if (!start(a) || !start(b)) return;
    // Each walker reaches the bottom corner within three steps; the bound only
    // guards the array against shapes no walk should see.
    for (int steps = 0; steps < 8; ++steps) {
        const int ya = a.next(p).y, yb = b.next(p).y;
        if (ya == yb) {
            fill_slope(picture, v, c, a.x, b.x, a.slope, b.slope, row, ya, &a.x, &b.x);
            row = ya;
            if (row >= last) break;
            a.at += a.step;
            b.at += b.step;
            if (!start(a) || !start(b)) return;
        } else {
            walker& w = ya < yb ? a : b;
            const int to = std::min(ya, yb);
            fill_slope(picture, v, c, a.x, b.x, a.slope, b.slope, row, to, &a.x, &b.x);
            row = to;
            if (row >= last) break;
            w.at += w.step;
            if (!start(w)) return;
        }
    }
    if (row == last) fill_line(picture, v, c, row, a.x, b.x);
}
