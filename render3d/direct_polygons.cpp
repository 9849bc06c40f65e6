// Display-list command 2: polygons whose corners the list gives directly in
// screen units around the viewport centre. They are neither transformed,
// lit, culled nor clipped; groups that span the whole picture are stretched
// to the edges of a widened one.
#include <algorithm>
#include <cstdio>
#include <numeric>

#include "board/model1.h"

namespace {

// Length of the list in 16-bit words; positions are masked with ring - 1, so a command may run
// past the end and continue at word 0.
constexpr uint32_t ring = 0x8000;

// Moves a point's frame position by game columns.
void move_columns(model1::point_t* p, float offset, float scale) {
    // The offset is in game columns while fx is in scaled picture pixels, and ix must follow fx or
    // the two would disagree.
    p->fx += offset * scale;
    p->ix = render3d::pixel_of(p->fx);
}

} // namespace

// Returns the position after the command without drawing. With one type 2 record at position 100,
// the records start at 120, the end record is at 132 and the result is 134.
int model1::skip_direct(int position) const {
    // A record chain without an end record would never stop: one pass over
    // the ring is as far as a command can reach.
    uint32_t f = static_cast<uint32_t>(position) + 20;
    for (uint32_t walked = 0; walked <= ring;) {
        const uint32_t type = render_memories.current_list[f & (ring - 1)] & 3;
        if (type == 0) break;
        const uint32_t step = type == 2 ? 12 : 20;
        f += step;
        walked += step;
    }
    return static_cast<int>(f + 2);
}

int model1::push_direct(int position) {
    const uint32_t pos = static_cast<uint32_t>(position);
    // Found before drawing, so the walk resumes at the same command even when the loop below stops
    // early.
    const int end = skip_direct(position);
    if (point_end - points.get() > point_capacity - 2 || quad_end - quads.get() > quad_capacity)
        geometry_capacity_failure();
    uint32_t t = static_cast<uint32_t>(readi(static_cast<int>(pos + 2)));
    point_t* const first_point = point_end;
    quad_t* const first_quad = quad_end;
    auto corner = [this](uint32_t at) {
        point_t* p = point_end++;
        *p = point_t{};
        p->x = readf(static_cast<int>(at));
        p->y = readf(static_cast<int>(at + 2));
        p->z = readf(static_cast<int>(at + 4));
        view->project_point_direct(p);
        return p;
    };
    point_t* a = corner(pos + 6);
    point_t* b = corner(pos + 14);
    uint32_t f = pos + 20;
    for (uint32_t walked = 0; walked <= ring;) {
        const uint16_t flags = render_memories.current_list[f & (ring - 1)];
        const uint32_t type = flags & 3;
        if (type == 0) break;
        // The cursor moves before the record uses it, and also for records that draw nothing.
        if (flags & 0x1000) ++t;
        if (point_end - points.get() > point_capacity - 2 || quad_end - quads.get() > quad_capacity - 1)
            geometry_capacity_failure();
        point_t* n2 = corner(f + 6);
        point_t* n3;
        float depth;
        uint32_t step;
        // A type 2 record gives one new corner, doubled into a triangle, and takes its depth from
        // that corner's z; the longer record carries its own depth.
        if (type == 2) {
            n3 = point_end++;
            *n3 = point_t{};
            n3->x = n2->x, n3->y = n2->y, n3->z = n2->z;
            view->project_point_direct(n3);
            depth = n2->z;
            step = 12;
        } else {
            depth = readf(static_cast<int>(f + 12));
            n3 = corner(f + 14);
            step = 20;
        }
        const uint32_t link = (flags >> 8) & 3;
        // Link 0 adds no polygon, but its corners still become the edge the next record builds on.
        if (link != 0) {
            // The texture cursor must point into texture memory, as for objects.
            if (t < 0x40000 || t > 0xFFFFF) {
                std::fprintf(stderr, "Model 1 renderer: direct polygon texture address out of range (frame %llu, texture %08x)\n",
                             static_cast<unsigned long long>(frame_number), t);
                break;
            }
            const uint16_t tw = render_memories.texture_ram[t - 0x40000] & 0x3FF;
            const uint16_t p = palette_ram[4096 + tw];
            const uint16_t level_word = render_memories.current_list[(f + 3) & (ring - 1)];
            // Bit 15 forces full level, otherwise bits 9 to 14 count: 0x2A00 gives 21.
            const int level = (level_word & 0x8000) ? 63 : (level_word >> 9) & 63;
            uint32_t colour = table_colour(p & 0x1F, (p >> 5) & 0x1F, (p >> 10) & 0x1F, level);
            bool drawn = true;
            if (flags & 0x2000) {
                if (tw == 0) colour = palette_colours[0] & 0xFFFFFF;
                colour |= 0x1000000;
                // Under this flag a polygon whose four corners fall on one pixel is dropped;
                // without it such a polygon is still pushed.
                drawn = !(a->ix == b->ix && a->ix == n2->ix && a->ix == n3->ix && a->iy == b->iy &&
                          a->iy == n2->iy && a->iy == n3->iy);
            }
            if (drawn) {
                quad_t q;
                q.p[0] = a, q.p[1] = b, q.p[2] = n2, q.p[3] = n3;
                q.depth = depth;
                q.colour = colour;
                *quad_end++ = q;
            }
        }
        // Picks the edge shared with the next polygon: 1 keeps b, 3 keeps a, and the others move
        // on to the far edge.
        switch (link) {
        case 1: a = n2; break;
        case 2: a = n3; b = n2; break;
        case 3: b = n3; break;
        default: a = n3; b = n2; break;
        }
        f += step;
        walked += step;
    }
    // Has to wait for the last polygon, since a later one can join two groups.
    widen_direct(first_point, first_quad);
    return end;
}

// Union-find over the points added since first_point: polygons sharing a corner, directly or
// through others, get the same root index. Points no polygon uses stay alone.
std::vector<size_t> model1::direct_groups(const point_t* first_point, const quad_t* first_quad) const {
    const size_t count = static_cast<size_t>(point_end - first_point);
    std::vector<size_t> parent(count);
    std::iota(parent.begin(), parent.end(), size_t{0});
    auto find = [&parent](size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    for (const quad_t* q = first_quad; q != quad_end; ++q) {
        const size_t c0 = static_cast<size_t>(q->p[0] - first_point);
        for (int k = 1; k < 4; ++k) {
            const size_t r0 = find(c0), rk = find(static_cast<size_t>(q->p[k] - first_point));
            if (r0 != rk) parent[rk] = r0;
        }
    }
    // Flattens the chains so callers can compare entries directly.
    for (size_t i = 0; i < count; ++i) parent[i] = find(i);
    return parent;
}

void model1::widen_direct(point_t* first_point, quad_t* first_quad) {
    if (extra_columns == 0 || !wide || quad_end == first_quad) return;
    const std::vector<size_t> group = direct_groups(first_point, first_quad);
    const float scale = view->scale, extra = view->extra;
    // Undoes scale and margin, giving the column in the unwidened picture, 0 to 496.
    auto column = [&](const point_t& p) { return p.fx / scale - extra; };
    std::vector<float> low(group.size(), 496.0f), high(group.size(), 0.0f);
    for (size_t i = 0; i < group.size(); ++i) {
        const float c = column(first_point[i]);
        low[group[i]] = std::min(low[group[i]], c);
        high[group[i]] = std::max(high[group[i]], c);
    }
    for (size_t i = 0; i < group.size(); ++i) {
        const size_t g = group[i];
        // A group must reach both edges within half a column; one touching a single edge keeps its
        // place.
        if (!(low[g] <= 0.5f && high[g] >= 495.5f)) continue;
        // Only points at or beyond an edge move, so inner ones keep their position. With scale 2
        // and extra 50, column 0 goes from fx 100 to 0.
        const float c = column(first_point[i]);
        if (c <= 0.5f)
            move_columns(&first_point[i], -extra, scale);
        else if (c >= 495.5f)
            move_columns(&first_point[i], extra, scale);
    }
}
