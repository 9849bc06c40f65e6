#pragma once
// Polygons for ray-tracing tests: view-space quads seen through a pinhole,
// appended both to a board's polygon buffers (with their triangle pair and
// reflection) and to its scene triangles, as the object fetch does.
//
// Header only, like polygon_batch.h: the support library doesn't link the board.
#include <array>
#include <random>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "board/model1.h"

namespace test_support {

using view_quad = std::array<glm::vec3, 4>;

// A pinhole centred on the picture, y up in view space.
struct pinhole {
    float focal = 100.0f, centre_x = 160.0f, centre_y = 120.0f;
    glm::vec2 project(glm::vec3 p) const { return {centre_x + focal * p.x / p.z, centre_y - focal * p.y / p.z}; }
    std::array<glm::vec2, 4> project(const view_quad& c) const {
        return {project(c[0]), project(c[1]), project(c[2]), project(c[3])};
    }
};

// A polygon's two scene triangles; the pair's index is the polygon's rt_first.
inline int32_t add_scene_polygon(std::vector<model1_raytrace::triangle>& scene, const view_quad& c,
                                 uint32_t colour = 0, float weight = 0.0f) {
    const auto owner = static_cast<uint32_t>(scene.size() / 2);
    model1_raytrace::triangle a, b;
    a.corners = {c[0], c[1], c[2]};
    b.corners = {c[0], c[2], c[3]};
    a.owner = b.owner = owner;
    a.colour = b.colour = colour & 0xFFFFFF;
    a.weight = b.weight = weight;
    scene.push_back(a);
    scene.push_back(b);
    return static_cast<int32_t>(owner);
}

// The polygon in the board's buffers, placed by the pinhole; a translucent
// colour (bit 24) casts but receives nothing.
inline void add_traced_quad(model1& m, const pinhole& eye, const view_quad& c, uint32_t colour, int32_t rt_first,
                            int32_t reflect = 0) {
    model1::quad_t q;
    for (size_t i = 0; i < 4; ++i) {
        model1::point_t* p = m.point_end++;
        *p = model1::point_t{};
        p->x = c[i].x, p->y = c[i].y, p->z = c[i].z;
        const glm::vec2 s = eye.project(c[i]);
        p->fx = s.x, p->fy = s.y;
        p->ix = render3d::pixel_of(s.x), p->iy = render3d::pixel_of(s.y);
        q.p[i] = p;
    }
    q.colour = colour;
    q.rt_first = rt_first;
    q.reflect = reflect;
    *m.quad_end++ = q;
}

// Both at once: the common case of a polygon that is drawn and traced.
inline void add_traced_polygon(model1& m, const pinhole& eye, const view_quad& c, uint32_t colour, int32_t reflect = 0,
                               float weight = 0.0f) {
    const int32_t pair = add_scene_polygon(m.scene_triangles, c, colour, weight);
    add_traced_quad(m, eye, c, colour, pair, reflect);
}

// A room for the tracer, appended to the board's current batch in drawing
// order: a floor that reflects strongly and a back wall that reflects
// weakly, a lid and `casters` small random tilted slabs that cast shadows, two
// lamps under the ceiling, a translucent pane (casts, receives nothing) and
// `tiles` small untraced tiles on the wall. Light comes from above.
struct room_parts {
    int32_t floor, wall, lid, pane;  // triangle pairs
};
inline room_parts add_traced_room(model1& m, const pinhole& eye, uint32_t seed, int casters = 8, int tiles = 0) {
    room_parts r;
    const auto slab = [](float x0, float x1, float y, float z0, float z1) {
        return view_quad{glm::vec3(x0, y, z0), glm::vec3(x1, y, z0), glm::vec3(x1, y, z1), glm::vec3(x0, y, z1)};
    };
    const auto upright = [](float x0, float x1, float y0, float y1, float z) {
        return view_quad{glm::vec3(x0, y0, z), glm::vec3(x1, y0, z), glm::vec3(x1, y1, z), glm::vec3(x0, y1, z)};
    };
    r.floor = static_cast<int32_t>(m.scene_triangles.size() / 2);
    add_traced_polygon(m, eye, slab(-15, 15, -5, 4, 40), 0x808080, 2);
    r.wall = r.floor + 1;
    add_traced_polygon(m, eye, upright(-15, 15, 10, -5, 40), 0x406080, 4);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> ux(-10.0f, 10.0f), uy(-4.5f, -1.0f), uz(12.0f, 35.0f), size(0.5f, 2.0f);
    for (int i = 0; i < casters; ++i) {
        const float x = ux(rng), y = uy(rng), z = uz(rng), w = size(rng), d = size(rng);
        // Tilted towards the eye, so that none is seen edge-on.
        add_traced_polygon(m, eye,
                           view_quad{glm::vec3(x, y, z), glm::vec3(x + w, y, z), glm::vec3(x + w, y + d, z + d),
                                     glm::vec3(x, y + d, z + d)},
                           rng() & 0xFFFFFF);
    }
    for (int i = 0; i < tiles; ++i) {
        const float x = -14.0f + 0.9f * float(i % 30), y = 9.0f - 0.9f * float(i / 30);
        add_traced_quad(m, eye, upright(x, x + 0.6f, y - 0.6f, y, 39.5f), 0x203040 + uint32_t(i), -1);
    }
    r.lid = static_cast<int32_t>(m.scene_triangles.size() / 2);
    add_traced_polygon(m, eye, slab(-3, 3, -2, 18, 24), 0xC02020);
    // Lamps: their pairs' weights make them lights.
    add_traced_polygon(m, eye, slab(4, 5, 1, 20, 21), 0xFFFFC0, 0, 0.6f);
    add_traced_polygon(m, eye, slab(-9, -8, 0, 28, 29), 0xFFE0A0, 0, 0.8f);
    r.pane = static_cast<int32_t>(m.scene_triangles.size() / 2);
    add_traced_polygon(m, eye, upright(-8, -2, 0, -5, 15), 0x120A040);
    return r;
}

// Towards the light, as rt_light gives it.
inline glm::vec3 light_from_above() { return glm::normalize(glm::vec3(0.3f, 1.0f, 0.2f)); }

// A board tracing into a w x h picture: the light from above, the
// clip the whole picture, and the effects asked for.
inline void aim_tracer(model1& m, int w, int h, bool shadows, bool reflections) {
    m.rt_shadows_override = shadows;
    m.rt_reflections_override = reflections;
    m.view->clip_left = 0, m.view->clip_top = 0, m.view->clip_right = w - 1, m.view->clip_bottom = h - 1;
    const glm::vec3 towards = light_from_above();
    m.view->light[0] = -towards.x, m.view->light[1] = -towards.y, m.view->light[2] = -towards.z;
}

// Draws (or records) one batch of the room, as the walk does: its scene
// triangles live for the batch only.
inline void draw_traced_room(model1& m, const pinhole& eye, bitmap_rgb32& picture, uint32_t seed, int casters = 8,
                             int tiles = 0) {
    m.next_batch();
    add_traced_room(m, eye, seed, casters, tiles);
    m.unsort_quads();
    m.draw_quads(picture, {0, picture.width - 1, 0, picture.height - 1});
    m.next_batch();
}

} // namespace test_support
