// The ray-tracing hierarchy: its queries against a brute-force walk over
// every triangle, the shape of the tree, the parallel build, refitting and
// the machine's kept hierarchies per batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <random>
#include <vector>

#include <glm/geometric.hpp>

#include "board/model1.h"
#include "render3d/raytrace.h"
#include "render3d/render_settings.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

namespace {

using model1_raytrace::bvh;
using model1_raytrace::triangle;

triangle make_triangle(glm::vec3 a, glm::vec3 b, glm::vec3 c, uint32_t owner, uint32_t colour = 0) {
    triangle t;
    t.corners = {a, b, c};
    t.owner = owner;
    t.colour = colour;
    return t;
}

// Small triangles scattered through a box, two per owner as the fetch gives them.
std::vector<triangle> scattered(size_t count, unsigned seed, float spread = 40.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> at(-spread, spread), side(-3.0f, 3.0f);
    std::vector<triangle> out;
    for (size_t i = 0; i < count; ++i) {
        const glm::vec3 c(at(rng), at(rng), at(rng) + spread + 10.0f);
        triangle t = make_triangle(c, c + glm::vec3(side(rng), side(rng), side(rng)),
                                   c + glm::vec3(side(rng), side(rng), side(rng)), static_cast<uint32_t>(i / 2),
                                   static_cast<uint32_t>(rng()) & 0xFFFFFF);
        t.one_sided = i % 3 == 0;
        t.lifted = i % 7 == 0;
        out.push_back(t);
    }
    return out;
}

// The reference: every triangle, written out the plain way.
float brute_distance(const triangle& t, glm::vec3 o, glm::vec3 d) {
    const glm::vec3 e1 = t.corners[1] - t.corners[0], e2 = t.corners[2] - t.corners[0];
    const glm::vec3 p = glm::cross(d, e2);
    const float det = glm::dot(e1, p);
    if (!std::isfinite(det) || std::fabs(det) < 1e-8f) return -1.0f;
    const glm::vec3 s = o - t.corners[0];
    const float u = glm::dot(s, p) / det;
    const glm::vec3 q = glm::cross(s, e1);
    const float v = glm::dot(d, q) / det;
    const float dist = glm::dot(e2, q) / det;
    if (u < 0.0f || u > 1.0f || v < 0.0f || u + v > 1.0f || !(dist > 1e-4f)) return -1.0f;
    return dist;
}

TEST(raytrace_bvh, queries_equal_brute_force) {
    const std::vector<triangle> scene = scattered(600, 11);
    const bvh tree(scene);
    ASSERT_EQ(tree.triangles.size(), scene.size());
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> at(-30.0f, 30.0f), unit(-1.0f, 1.0f);
    int any_hits = 0, nearest_hits = 0, backs = 0;
    for (int ray = 0; ray < 3000; ++ray) {
        // Rays from the eye and from inside the scene, some skipping the
        // owner of a triangle on their way.
        const glm::vec3 o = ray % 2 ? glm::vec3(0.0f) : glm::vec3(at(rng), at(rng), at(rng) + 50.0f);
        // Aimed at centroids: a ray through a corner or an edge may fall
        // either way of a box's face by rounding.
        const glm::vec3 target = centroid(scene[static_cast<size_t>(rng() % scene.size())]);
        const glm::vec3 d = ray % 5 == 0 ? glm::vec3(unit(rng), unit(rng), unit(rng)) : glm::normalize(target - o);
        const unsigned skip = ray % 3 == 0 ? scene[static_cast<size_t>(rng() % scene.size())].owner : 0xFFFFFFFFu;
        const float limit = ray % 4 == 0 ? 20.0f : FLT_MAX;

        bool want_any = false;
        model1_raytrace::hit want;
        float best = FLT_MAX;
        for (const triangle& t : scene) {
            if (t.owner == skip) continue;
            const float dist = brute_distance(t, o, d);
            if (dist < 0.0f) continue;
            if (!t.lifted && dist < limit) want_any = true;
            if (dist < best) {
                best = dist;
                const bool back = t.one_sided &&
                                  glm::dot(glm::cross(t.corners[1] - t.corners[0], t.corners[2] - t.corners[0]), d) > 0;
                want = {true, dist, t.owner, back ? 0x202020u : t.colour};
            }
        }
        EXPECT_EQ(tree.occluded(o, d, skip, limit), want_any) << "ray " << ray;
        const model1_raytrace::hit got = tree.nearest(o, d, skip);
        ASSERT_EQ(got.found, want.found) << "ray " << ray;
        if (!want.found) continue;
        EXPECT_EQ(got.distance, want.distance) << "ray " << ray;
        EXPECT_EQ(got.owner, want.owner) << "ray " << ray;
        EXPECT_EQ(got.colour, want.colour) << "ray " << ray;
        any_hits += want_any;
        ++nearest_hits;
        backs += want.colour == 0x202020u;
    }
    // The rays exercised every branch.
    EXPECT_GT(any_hits, 300);
    EXPECT_GT(nearest_hits, 1000);
    EXPECT_GT(backs, 50);
}

TEST(raytrace_bvh, a_receivers_own_triangles_and_lifted_ones_cast_no_shadow) {
    // A square of two triangles with owner 4, and a lifted one in front of it.
    std::vector<triangle> scene{make_triangle({-1, -1, 10}, {1, -1, 10}, {1, 1, 10}, 4),
                                make_triangle({-1, -1, 10}, {1, 1, 10}, {-1, 1, 10}, 4),
                                make_triangle({-1, -1, 5}, {1, -1, 5}, {0, 1, 5}, 9)};
    scene[2].lifted = true;
    const bvh tree(scene);
    const glm::vec3 d(0, 0, 1);
    EXPECT_FALSE(tree.occluded(glm::vec3(0.1f, 0, 0), d, 4, FLT_MAX)) << "own owner skipped, lifted ignored";
    EXPECT_TRUE(tree.occluded(glm::vec3(0.1f, 0, 0), d, 9, FLT_MAX)) << "another owner's square";
    EXPECT_FALSE(tree.occluded(glm::vec3(0.1f, 0, 0), d, 9, 9.0f)) << "beyond the maximum distance";
    EXPECT_EQ(tree.nearest(glm::vec3(0.1f, 0, 0), d, 4).owner, 9u) << "reflections see lifted triangles";
    // Degenerate inputs report nothing.
    EXPECT_FALSE(tree.occluded(glm::vec3(NAN, 0, 0), d, 9, FLT_MAX));
    EXPECT_FALSE(tree.occluded(glm::vec3(0.1f, 0, 0), glm::vec3(0.0f), 9, FLT_MAX));
    EXPECT_FALSE(bvh(std::vector<triangle>{}).nearest(glm::vec3(0.0f), d, 0).found);
}

TEST(raytrace_bvh, any_coordinates_build_and_answer) {
    // Coordinates a singular matrix or a far corner can give: NaN and
    // infinity are dropped, huge and tiny ones are kept and traced.
    const float values[] = {0.0f, 1.0f, -3.0f, 1e-20f, 1e30f, -3e38f, NAN, INFINITY, -INFINITY};
    std::mt19937 rng(17);
    auto any = [&] { return values[rng() % std::size(values)] + float(rng() % 7); };
    std::vector<triangle> scene;
    for (uint32_t i = 0; i < 400; ++i)
        scene.push_back(make_triangle({any(), any(), any()}, {any(), any(), any()}, {any(), any(), any()}, i / 2));
    bvh tree(scene);
    for (const triangle& t : tree.triangles) EXPECT_TRUE(model1_raytrace::usable(t));
    for (int ray = 0; ray < 500; ++ray) {
        const glm::vec3 o(any(), any(), any()), d(any(), any(), any());
        const bool blocked = tree.occluded(o, d, 3, FLT_MAX);
        const model1_raytrace::hit h = tree.nearest(o, d, 3);
        EXPECT_TRUE(!h.found || (h.distance > 1e-4f && std::isfinite(h.distance))) << ray;
        EXPECT_TRUE(!blocked || std::isfinite(o.x + o.y + o.z)) << ray;
    }
    EXPECT_TRUE(tree.refit(scene));
    std::vector<gpu3d_rt_node> nodes;
    std::vector<gpu3d_rt_triangle> gpu;
    tree.append_gpu(nodes, gpu);
    EXPECT_EQ(gpu.size(), tree.triangles.size());
}

TEST(raytrace_bvh, nine_triangles_give_a_root_and_two_leaves) {
    std::vector<triangle> scene;
    for (int i = 0; i < 10; ++i) {
        const float x = float(i) * 3.0f;
        scene.push_back(make_triangle({x, 0, 10}, {x + 1, 0, 10}, {x, 1, 10}, static_cast<uint32_t>(i), 0x10203u * i));
    }
    // Triangle 4 is collinear: not usable, absent from the tree and the GPU form.
    scene[4].corners = {glm::vec3(0, 0, 10), glm::vec3(1, 1, 10), glm::vec3(2, 2, 10)};
    scene[7].one_sided = true;
    scene[8].lifted = true;
    const bvh tree(scene);
    ASSERT_EQ(tree.nodes.size(), 3u);
    EXPECT_EQ(tree.source_count, 10u);
    EXPECT_EQ(tree.nodes[0].count, 0u);
    EXPECT_EQ(tree.nodes[0].left, 1u);
    EXPECT_EQ(tree.nodes[0].right, 2u);
    EXPECT_EQ(tree.nodes[1].count, 4u);
    EXPECT_EQ(tree.nodes[2].count, 5u);
    EXPECT_EQ(tree.nodes[2].first, 4u);
    EXPECT_EQ(tree.nodes[0].min[0], 0.0f);
    EXPECT_EQ(tree.nodes[0].max[0], 28.0f);
    // Split along x: the left leaf holds the four leftmost usable triangles.
    for (uint32_t k = 0; k < 4; ++k) EXPECT_LT(tree.input_index[tree.order[k]], 5u) << k;

    std::vector<gpu3d_rt_node> nodes(1);  // the record starts after another batch's node
    std::vector<gpu3d_rt_triangle> gpu;
    tree.append_gpu(nodes, gpu);
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(std::memcmp(&nodes[1], tree.nodes.data(), 3 * sizeof(gpu3d_rt_node)), 0);
    ASSERT_EQ(gpu.size(), 9u);
    for (size_t k = 0; k < gpu.size(); ++k) {
        const triangle& t = scene[tree.input_index[tree.order[k]]];
        EXPECT_NE(t.owner, 4u) << "the collinear triangle";
        EXPECT_EQ(gpu[k].owner, t.owner);
        EXPECT_EQ(gpu[k].corners[3], t.corners[1].x);
        EXPECT_EQ(gpu[k].flags, t.colour | uint32_t{t.one_sided} << 24 | uint32_t{t.lifted} << 25) << k;
    }
}

TEST(raytrace_bvh, parallel_build_is_byte_equal_to_the_serial_one) {
    const std::vector<triangle> scene = scattered(9001, 3);
    const bvh serial(scene, bvh::build_way::serial);
    const bvh parallel(scene, bvh::build_way::parallel);
    const bvh by_size(scene);
    for (const bvh* other : {&parallel, &by_size}) {
        ASSERT_EQ(other->nodes.size(), serial.nodes.size());
        const size_t bytes = serial.nodes.size() * sizeof(gpu3d_rt_node);
        EXPECT_EQ(std::memcmp(other->nodes.data(), serial.nodes.data(), bytes), 0);
        EXPECT_EQ(other->order, serial.order);
        EXPECT_EQ(other->build_cost, serial.build_cost);
    }
    // 9001 triangles: ceil(9001 / 8) = 1126 leaves round up to 2048.
    EXPECT_EQ(serial.nodes.size(), 4095u);
    for (const gpu3d_rt_node& n : serial.nodes) EXPECT_LE(n.count, 8u);
}

TEST(raytrace_bvh, refit_keeps_the_tree_or_fails) {
    std::vector<triangle> scene = scattered(200, 8);
    bvh tree(scene);
    const std::vector<uint32_t> order = tree.order;
    const std::vector<gpu3d_rt_node> before = tree.nodes;

    // One triangle moved a little: the same tree, and the boxes on its path grow.
    scene[17].corners[1] += glm::vec3(2.0f, 0.0f, 0.0f);
    scene[17].colour = 0x123456;
    ASSERT_TRUE(tree.refit(scene));
    EXPECT_EQ(tree.order, order);
    size_t leaf = 0;
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        const gpu3d_rt_node& n = tree.nodes[i];
        for (uint32_t k = 0; k < n.count; ++k)
            if (tree.input_index[tree.order[n.first + k]] == 17) leaf = i;
    }
    std::vector<bool> on_path(tree.nodes.size());
    for (size_t i = leaf;; i = (i - 1) / 2) {
        on_path[i] = true;
        if (i == 0) break;
    }
    const glm::vec3 moved = scene[17].corners[1];
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        const gpu3d_rt_node& n = tree.nodes[i];
        if (on_path[i]) {
            EXPECT_TRUE(moved.x <= n.max[0] && moved.x >= n.min[0]) << "node " << i << " holds the moved corner";
        } else {
            EXPECT_EQ(std::memcmp(&n, &before[i], sizeof n), 0) << "node " << i << " off the path";
        }
    }
    const auto seventeen = std::find(tree.input_index.begin(), tree.input_index.end(), 17u);
    ASSERT_NE(seventeen, tree.input_index.end());
    EXPECT_EQ(tree.triangles[size_t(seventeen - tree.input_index.begin())].colour, 0x123456u)
        << "reflections see the refitted triangle's new colour";

    // One triangle more: the refit fails and update builds afresh.
    std::vector<triangle> grown = scene;
    grown.push_back(grown.front());
    EXPECT_FALSE(tree.refit(grown));
    EXPECT_FALSE(tree.update(grown));
    EXPECT_EQ(tree.source_count, grown.size());
    EXPECT_EQ(tree.triangles.size(), grown.size());

    // Every triangle moved somewhere else in the scene: the refitted leaves
    // span the whole scene, the tree would cost over twice the built one,
    // and update builds it again.
    std::vector<triangle> shuffled = scattered(grown.size(), 99);
    bvh copy = tree;
    EXPECT_FALSE(copy.refit(shuffled));
    EXPECT_GT(copy.cost(), 2.0 * copy.build_cost);
    EXPECT_FALSE(tree.update(shuffled));
    const bvh fresh(shuffled);
    EXPECT_EQ(tree.order, fresh.order);
    EXPECT_EQ(tree.build_cost, fresh.build_cost);

    // A triangle that turns unusable changes the usable count: a failure.
    std::vector<triangle> broken = scene;
    broken[5].corners[2] = broken[5].corners[0];
    bvh again(scene);
    EXPECT_FALSE(again.refit(broken));
}

test_support::video_game rt_game{"m1rtscn", [] {
                                      game::video_profile v;
                                      v.ray_tracing_allowed = 1;
                                      return v;
                                  }()};

test_support::video_game no_rt_game{"m1nortx"};

TEST(raytrace_scene, four_batches_are_kept_and_the_fifth_gets_the_scratch) {
    auto m = rt_game.make_board();
    m->scene_triangles = scattered(40, 2);
    std::optional<bvh> scratch;
    std::vector<const bvh*> first_frame;
    for (int batch = 0; batch < 5; ++batch) first_frame.push_back(m->rt_scene(scratch));
    ASSERT_EQ(m->rt_scenes.size(), 4u);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(first_frame[k], &m->rt_scenes[k]) << k;
    ASSERT_TRUE(scratch);
    EXPECT_EQ(first_frame[4], &*scratch);
    EXPECT_EQ(m->rt_scene_calls, 5u);

    // The next picture: batch 0 moved a little is refitted in place, batch 1
    // with a triangle more is built again, the scratch is built afresh.
    m->rt_scene_calls = 0;
    const std::vector<uint32_t> order0 = m->rt_scenes[0].order;
    for (triangle& t : m->scene_triangles) t.corners[0].x += 0.01f;
    EXPECT_EQ(m->rt_scene(scratch), &m->rt_scenes[0]);
    EXPECT_EQ(m->rt_scenes[0].order, order0);
    EXPECT_EQ(m->rt_scenes[0].triangles[0].corners[0], m->scene_triangles[0].corners[0]);
    m->scene_triangles.push_back(m->scene_triangles.back());
    EXPECT_EQ(m->rt_scene(scratch), &m->rt_scenes[1]);
    EXPECT_EQ(m->rt_scenes[1].source_count, 41u);
    m->rt_scene(scratch), m->rt_scene(scratch);
    EXPECT_EQ(m->rt_scene(scratch), &*scratch);
    EXPECT_EQ(scratch->source_count, 41u);
}

TEST(raytrace_scene, the_fetch_gathers_two_triangles_per_eligible_polygon) {
    // Three one-polygon models of a unit quad ten units ahead, corners
    // (A, B, N2, N3) = (V1, V0, N2, N3): one-sided, translucent, double-sided.
    std::vector<uint8_t> rom;
    const uint32_t headers[] = {1u | 3u << 8 | 1u << 10, 1u | 3u << 8 | 1u << 10 | 1u << 13,
                                1u | 3u << 8 | 1u << 10 | 1u << 14};
    for (uint32_t i = 0; i < 3; ++i)
        test_support::place_words(rom, 0x100 + 0x40 * i,
                                  test_support::encode_model({-1, -1, 10}, {1, -1, 10},
                                                             {{headers[i], {0, 0, -1}, {-1, 1, 10}, {1, 1, 10}}}));
    struct Case {
        const char* name;
        bool reflections;
    };
    for (const Case& c : {Case{"shadows and reflections", true}, Case{"shadows only", false}}) {
        auto m = rt_game.make_board(rom);
        m->view->set_zoom(400.0f, 400.0f);
        m->view->set_viewport(248.0f, 211.0f, 0.0f, 495.0f, 0.0f, 383.0f);
        m->view->init_translation_matrix();
        m->palette_ram[4096 + 9] = 3 | 5 << 5 | 7 << 10;
        m->render_memories.texture_ram[0] = 0x400 | 9;  // unlit
        for (size_t i = 0; i < 0x6000; ++i) m->colour_table_ram[i] = static_cast<uint16_t>(i & 0xFF);
        m->rt_shadows_override = true;
        m->rt_reflections_override = c.reflections;
        m->rt_gather = true;
        // The first object's polygon is lifted, glows, joins its object's
        // group and reflects weakly about an upward normal.
        m->callbacks.effects_for_object = [](uint32_t, uint32_t, uint32_t polygon, uint32_t, const float*) {
            game::object_effects e;
            if (polygon == 0x100)
                e.surface = [](uint32_t, uint32_t, float (&)[3], bool&, game::surface_effects& s) {
                    s.rt_lift = true;
                    s.rt_weight = 0.5f;
                    s.rt_group = true;
                    s.reflection = 2;
                    s.reflect_normal[1] = 2.0f;
                    s.has_reflect_normal = true;
                };
            return e;
        };
        float depth = 0.0f;
        for (uint32_t i = 0; i < 3; ++i) m->push_object(0x40000, 0x100 + 0x40 * i, 0, depth, 0, nullptr, false, true);
        ASSERT_EQ(m->quad_end - m->quad_batch, 3) << c.name;
        ASSERT_EQ(m->scene_triangles.size(), 4u) << c.name << ": the translucent polygon gives none";
        const model1::quad_t* q = m->quad_batch;
        EXPECT_EQ(q[0].rt_first, 0) << c.name;
        EXPECT_EQ(q[1].rt_first, -1) << c.name;
        EXPECT_EQ(q[2].rt_first, 1) << c.name;
        EXPECT_EQ(q[0].reflect, c.reflections ? 4 : 0) << c.name;
        EXPECT_EQ(q[0].reflect_normal[1], c.reflections ? 2.0f : 0.0f) << c.name;
        const std::vector<triangle>& t = m->scene_triangles;
        // Lifted towards the eye; (A, B, N2) and (A, N2, N3).
        EXPECT_EQ(t[0].corners[0], glm::vec3(1, -1, 10 - 0.002f)) << c.name;
        EXPECT_EQ(t[1].corners[2], glm::vec3(1, 1, 10 - 0.002f)) << c.name;
        EXPECT_EQ(t[2].corners[1], glm::vec3(-1, -1, 10)) << c.name;
        for (size_t k = 0; k < 4; ++k) {
            const bool first = k < 2;
            EXPECT_EQ(t[k].owner, first ? 0u : 1u) << c.name << " " << k;
            EXPECT_EQ(t[k].one_sided, first) << c.name << " " << k;
            EXPECT_EQ(t[k].lifted, first) << c.name << " " << k;
            EXPECT_EQ(t[k].weight, first ? 0.5f : 0.0f) << c.name << " " << k;
            EXPECT_EQ(t[k].group, first ? 0 : -1) << c.name << " " << k;
            // Reflections see the polygon's drawn colour.
            EXPECT_EQ(t[k].colour, c.reflections ? q[first ? 0 : 2].colour & 0xFFFFFF : 0u) << c.name << " " << k;
        }
        // The batch ends: its triangles go with it.
        m->next_batch();
        EXPECT_TRUE(m->scene_triangles.empty());
    }
}

TEST(raytrace_scene, switches_count_only_when_exactly_one) {
    struct Case {
        const char* value;
        bool on;
    };
    for (const Case& c : {Case{nullptr, false}, Case{"1", true}, Case{"", false}, Case{"0", false}, Case{"11", false},
                          Case{"1 ", false}, Case{"true", false}})
        EXPECT_EQ(render_settings::switch_on(c.value), c.on) << (c.value ? c.value : "(unset)");

    // The machine's own choice wins; a game that does not allow ray tracing never gets it.
    auto m = rt_game.make_board();
    m->rt_shadows_override = true;
    m->rt_reflections_override = false;
    EXPECT_TRUE(m->rt_shadows_enabled());
    EXPECT_FALSE(m->rt_reflections_enabled());
    auto plain = no_rt_game.make_board();
    plain->rt_shadows_override = true;
    EXPECT_FALSE(plain->rt_shadows_enabled());
}

} // namespace
