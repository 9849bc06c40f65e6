#pragma once
// What the CPU fill and the GPU records both decide about a polygon: its
// normalised colour, whether it collapses to a line, and the pixels of a
// clipped line. One definition, so both back ends light the same pixels.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "common/picture.h"
#include "render3d/view.h"

namespace render3d {

// The colour word with its sign folded away (a negative word counts inverted).
inline int normalised_colour(uint32_t word) {
    const int32_t w = static_cast<int32_t>(word);
    return w ^ (w >> 31);
}

// The other end of a polygon whose corners take exactly two integer
// positions (a line from corner 0); null for anything else.
inline const point_t* line_end(const quad_t& quad) {
    const point_t* p0 = quad.p[0];
    const point_t* other = nullptr;
    for (int i = 1; i < 4; ++i) {
        const point_t* p = quad.p[i];
        if (p->ix == p0->ix && p->iy == p0->iy) continue;
        if (!other) other = p;
        else if (p->ix != other->ix || p->iy != other->iy) return nullptr;
    }
    return other;
}

// Calls plot(x, y) for every pixel of the line from (x0, y0) to (x1, y1),
// clipped to `clip` by Liang-Barsky in doubles and stepped by Bresenham.
template <class Plot>
void walk_clipped_line(const rectangle& clip, int x0, int y0, int x1, int y1, Plot&& plot) {
    const double dx = double(x1) - x0, dy = double(y1) - y0;
    double t0 = 0.0, t1 = 1.0;
    auto edge = [&](double p, double q) {
        // p * t <= q keeps the point inside this bound.
        if (p == 0.0) return q >= 0.0;
        const double r = q / p;
        if (p < 0.0) t0 = std::max(t0, r);
        else t1 = std::min(t1, r);
        return true;
    };
    if (!edge(-dx, double(x0) - clip.left) || !edge(dx, double(clip.right) - x0) || !edge(-dy, double(y0) - clip.top) ||
        !edge(dy, double(clip.bottom) - y0) || t0 > t1)
        return;
    int ex = x1, ey = y1, sx0 = x0, sy0 = y0;
    if (t1 < 1.0) {
        ex = static_cast<int>(std::lround(x0 + t1 * dx));
        ey = static_cast<int>(std::lround(y0 + t1 * dy));
    }
    if (t0 > 0.0) {
        sx0 = static_cast<int>(std::lround(x0 + t0 * dx));
        sy0 = static_cast<int>(std::lround(y0 + t0 * dy));
    }
    const int adx = std::abs(ex - sx0), ady = std::abs(ey - sy0);
    const int step_x = sx0 < ex ? 1 : -1, step_y = sy0 < ey ? 1 : -1;
    int error = adx - ady;
    int x = sx0, y = sy0;
    for (;;) {
        plot(x, y);
        if (x == ex && y == ey) break;
        const int e2 = 2 * error;
        if (e2 > -ady) {
            error -= ady;
            x += step_x;
        }
        if (e2 < adx) {
            error += adx;
            y += step_y;
        }
    }
}

} // namespace render3d
