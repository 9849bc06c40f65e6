// Polygon ordering: the radix sort against a stable sort by the order rule,
// batches with infinities and NaNs, and the object-part repairs of both phases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "board/model1.h"
#include "game/video_profile.h"
#include "tests/support/video_board.h"

namespace {

using render3d::point_t;
using render3d::quad_t;
using test_support::video_game;

video_game order_game{"m1order"};
video_game parts_game{"m1parts", [] {
                          game::video_profile v;
                          v.object_part = [](uint32_t) { return 1; };
                          return v;
                      }()};

void add(model1& m, float depth, uint8_t foreground = 0) {
    quad_t q;
    q.depth = depth;
    q.foreground = foreground;
    *m.quad_end++ = q;
}

// The order rule as a stable sort over gathering order.
std::vector<const quad_t*> by_rule(const model1& m) {
    std::vector<const quad_t*> order;
    for (const quad_t* q = m.quad_batch; q != m.quad_end; ++q) order.push_back(q);
    std::stable_sort(order.begin(), order.end(), [](const quad_t* a, const quad_t* b) {
        if (a->foreground != b->foreground) return a->foreground < b->foreground;
        return a->depth > b->depth;
    });
    return order;
}

std::vector<const quad_t*> sorted(const model1& m) {
    return std::vector<const quad_t*>(m.sorted_quads.get(), m.sorted_quads.get() + m.sorted_count);
}

TEST(polygon_order, sort_equals_a_stable_sort_by_the_order_rule) {
    auto m = order_game.make_board();
    std::mt19937 rng(9);
    const float depths[] = {0.0f, -0.0f, 1.0f, 1.0f, 2.5f, -3.0f, 1e-40f, -1e-40f, 1e30f, -1e30f, 7.0f};
    for (int n : {2, 100, 255, 256, 257, 1000, 20000}) {
        m->next_batch();
        for (int i = 0; i < n; ++i) {
            const float d = i % 3 ? depths[rng() % 11] : float(int(rng() % 2001) - 1000) / 8.0f;
            add(*m, d, rng() % 9 == 0);
        }
        m->sort_quads();
        EXPECT_TRUE(sorted(*m) == by_rule(*m)) << n << " polygons";
    }
    // All in one bucket for some digits: the skipped passes change nothing.
    m->next_batch();
    for (int i = 0; i < 300; ++i) add(*m, 1.0f + float(i % 2));
    m->sort_quads();
    EXPECT_TRUE(sorted(*m) == by_rule(*m));
}

TEST(polygon_order, infinities_and_nans_finish_in_range) {
    auto m = order_game.make_board();
    for (int i = 0; i < 300; ++i) add(*m, float(i % 17), i % 50 == 0);
    m->quad_batch[123].depth = INFINITY;
    m->sort_quads();
    EXPECT_TRUE(sorted(*m) == by_rule(*m)) << "one infinite depth: a comparison sort by the rule";

    std::mt19937 rng(4);
    for (int round = 0; round < 20; ++round) {
        m->next_batch();
        const int n = 10 + static_cast<int>(rng() % 600);
        for (int i = 0; i < n; ++i) {
            const float kinds[] = {NAN, INFINITY, -INFINITY, float(rng() % 100), -0.0f};
            add(*m, kinds[rng() % 5], rng() % 7 == 0);
        }
        m->sort_quads();
        std::vector<const quad_t*> got = sorted(*m);
        ASSERT_EQ(got.size(), size_t(n));
        for (size_t i = 1; i < got.size(); ++i) ASSERT_LE(got[i - 1]->foreground, got[i]->foreground);
        std::sort(got.begin(), got.end());
        for (int i = 0; i < n; ++i) ASSERT_EQ(got[size_t(i)], m->quad_batch + i) << "a permutation of the batch";
    }
}

// Polygons of the object-part fixtures, in view space; the screen is
// fx = 100 + 100 x / z, fy = 100 - 100 y / z.
struct part_scene {
    std::unique_ptr<model1> m = parts_game.make_board();
    quad_t* add_quad(const std::array<std::array<float, 3>, 4>& corners, float depth, uint16_t part, uint32_t object) {
        quad_t q;
        for (int i = 0; i < 4; ++i) {
            point_t* p = m->point_end++;
            *p = point_t{};
            p->x = corners[i][0], p->y = corners[i][1], p->z = corners[i][2];
            p->fx = 100.0f + 100.0f * p->x / p->z;
            p->fy = 100.0f - 100.0f * p->y / p->z;
            q.p[i] = p;
        }
        q.depth = depth;
        q.part = part;
        q.object = object;
        *m->quad_end = q;
        return m->quad_end++;
    }
    std::vector<const quad_t*> order() {
        m->sort_quads();
        return sorted(*m);
    }
};

TEST(polygon_order, object_parts_by_plane_tests) {
    const std::array<std::array<float, 3>, 4> near_square{{{-1, -1, 10}, {1, -1, 10}, {1, 1, 10}, {-1, 1, 10}}};
    const std::array<std::array<float, 3>, 4> far_square{{{-1, -1, 20}, {1, -1, 20}, {1, 1, 20}, {-1, 1, 20}}};
    {
        // The near square would be drawn first by its depth; the far one lies
        // behind its plane and overlaps it, so it goes first.
        part_scene s;
        const quad_t* near = s.add_quad(near_square, 30.0f, 1, 0x100);
        const quad_t* far = s.add_quad(far_square, 5.0f, 1, 0x200);
        EXPECT_EQ(s.order(), (std::vector<const quad_t*>{far, near}));
    }
    {
        part_scene s;
        const quad_t* near = s.add_quad(near_square, 30.0f, 1, 0x100);
        const quad_t* far = s.add_quad(far_square, 5.0f, 1, 0x100);
        EXPECT_EQ(s.order(), (std::vector<const quad_t*>{near, far})) << "one object keeps its order";
    }
    {
        // Two walls crossing like an X seen from above: each straddles the
        // other's plane, so neither constrains the other, whichever is first.
        for (bool swapped : {false, true}) {
            part_scene s;
            const quad_t* a = s.add_quad({{{-2, -1, 10}, {2, -1, 14}, {2, 1, 14}, {-2, 1, 10}}}, swapped ? 5.0f : 30.0f, 1, 0x100);
            const quad_t* b = s.add_quad({{{2, -1, 10}, {-2, -1, 14}, {-2, 1, 14}, {2, 1, 10}}}, swapped ? 30.0f : 5.0f, 1, 0x200);
            EXPECT_EQ(s.order(), swapped ? (std::vector<const quad_t*>{b, a}) : (std::vector<const quad_t*>{a, b}));
        }
    }
}

TEST(polygon_order, loose_polygons_move_before_parts_in_front_of_them) {
    // A floor at y = -1, a car part standing on it, a post reaching below the
    // floor beside the car, and a polygon far away on screen.
    const std::array<std::array<float, 3>, 4> floor{{{-5, -1, 5}, {5, -1, 5}, {5, -1, 30}, {-5, -1, 30}}};
    const std::array<std::array<float, 3>, 4> car{{{-1, -1, 10}, {0.5f, -1, 10}, {0.5f, 0, 10}, {-1, 0, 10}}};
    const std::array<std::array<float, 3>, 4> post{{{2, -2, 10}, {4, -2, 10}, {4, -0.5f, 10}, {2, -0.5f, 10}}};
    const std::array<std::array<float, 3>, 4> away{{{50, 0, 10}, {60, 0, 10}, {60, 1, 10}, {50, 1, 10}}};
    {
        part_scene s;
        const quad_t* c = s.add_quad(car, 40.0f, 1, 0x100);
        const quad_t* a = s.add_quad(away, 30.0f, 0, 0x300);
        const quad_t* f = s.add_quad(floor, 10.0f, 0, 0x400);
        EXPECT_EQ(s.order(), (std::vector<const quad_t*>{f, c, a})) << "the floor moves before the car";
    }
    {
        part_scene s;
        const quad_t* c = s.add_quad(car, 40.0f, 1, 0x100);
        const quad_t* p = s.add_quad(post, 30.0f, 0, 0x200);
        const quad_t* a = s.add_quad(away, 20.0f, 0, 0x300);
        const quad_t* f = s.add_quad(floor, 10.0f, 0, 0x400);
        EXPECT_EQ(s.order(), (std::vector<const quad_t*>{c, p, f, a})) << "but not before the post behind its plane";
    }
}

} // namespace
