// Receivers and lamps: the colour rules, the surface point's tolerance, the
// lamps picked from the scene and their light, a shadow against its analytic
// outline, and half resolution against full resolution in the rasteriser.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <glm/geometric.hpp>

#include "board/model1.h"
#include "render3d/receiver.h"
#include "tests/support/traced_scene.h"
#include "tests/support/video_board.h"
#include "video/row_pool.h"

namespace {

using model1_raytrace::bvh;
using model1_raytrace::local_light;
using model1_raytrace::receiver;
using model1_raytrace::triangle;

// A pinhole of focal length 100 pixels centred on a 320 x 240 picture (y up in view space).
const test_support::pinhole eye;
glm::vec2 project(glm::vec3 p) { return eye.project(p); }
std::array<glm::vec2, 4> projected(const std::array<glm::vec3, 4>& c) { return eye.project(c); }

// A polygon's two scene triangles, as the object fetch appends them.
void add_polygon(std::vector<triangle>& scene, const std::array<glm::vec3, 4>& c, uint32_t colour = 0) {
    test_support::add_scene_polygon(scene, c, colour);
}

// A floor 5 below the eye and a square lid 3 above it.
const std::array<glm::vec3, 4> floor_corners{glm::vec3(-15, -5, 10), glm::vec3(15, -5, 10), glm::vec3(15, -5, 40),
                                             glm::vec3(-15, -5, 40)};
const std::array<glm::vec3, 4> lid_corners{glm::vec3(-3, -2, 18), glm::vec3(3, -2, 18), glm::vec3(3, -2, 24),
                                           glm::vec3(-3, -2, 24)};
const glm::vec3 towards_light = glm::normalize(glm::vec3(0.3f, 1.0f, 0.2f));

TEST(raytrace_receiver, colour_rules) {
    struct Case {
        const char* name;
        uint32_t got, want;
    };
    const Case cases[] = {
        {"shadow halves 255, 128, 64", model1_raytrace::shadow_color(0xFF8040), 0x804020},
        {"shadow keeps the top byte", model1_raytrace::shadow_color(0x01000000), 0x01000000},
        {"lamp at 0.5", model1_raytrace::local_light_color(0x102030, 0.5f), 0x424934},
        {"lamp at 2.0 is lamp at 1.0", model1_raytrace::local_light_color(0x102030, 2.0f),
         model1_raytrace::local_light_color(0x102030, 1.0f)},
        {"lamp saturates", model1_raytrace::local_light_color(0xF0F0F0, 1.0f), 0xFFFFF8},
        {"lamp below 0 adds nothing", model1_raytrace::local_light_color(0x102030, -1.0f), 0x102030},
        {"black reflecting white at 96", model1_raytrace::reflection_color(0, 0xFFFFFF, 96), 0x606060},
        {"reflection at 64 keeps the top byte", model1_raytrace::reflection_color(0x02FFFFFF, 0, 64), 0x02BFBFBF},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(raytrace_receiver, surface_points_within_the_edge_tolerance) {
    // A triangle receiver (corner 3 repeats corner 2, so the second triangle
    // is unusable) on the plane z = 10, with screen corners (0, 0), (100, 0)
    // and (100, 100): weight a = (dx - dy) / 100, b = dy / 100.
    const std::array<glm::vec3, 4> c{glm::vec3(0, 0, 10), glm::vec3(10, 0, 10), glm::vec3(10, -10, 10),
                                     glm::vec3(10, -10, 10)};
    const std::array<glm::vec2, 4> s{glm::vec2(0, 0), glm::vec2(100, 0), glm::vec2(100, 100), glm::vec2(100, 100)};
    const receiver r(c, s, glm::vec3(0, 0, -1), 3, glm::vec3(0.0f));
    EXPECT_EQ(r.parts[1].inverse_determinant, 0.0f);
    struct Case {
        float dx, dy;
        bool found;
    };
    for (const Case& k : {Case{60.0f, 20.0f, true}, Case{49.5f, 50.0f, true}, Case{48.0f, 50.0f, false},
                          Case{50.0f, -0.5f, true}, Case{50.0f, -2.0f, false}}) {
        glm::vec3 point, normal;
        EXPECT_EQ(r.surface(k.dx, k.dy, point, normal, false), k.found) << k.dx << "," << k.dy;
        if (!k.found) continue;
        // The same plane, so the interpolation is linear in the screen.
        EXPECT_NEAR(point.x, k.dx / 10.0f, 1e-4f);
        EXPECT_NEAR(point.y, -k.dy / 10.0f, 1e-4f);
        EXPECT_NEAR(point.z, 10.0f, 1e-4f);
        EXPECT_EQ(normal, glm::vec3(0, 0, -1)) << "turned to face the eye";
    }
}

TEST(raytrace_receiver, a_triangle_turned_away_from_the_light_is_never_shadowed) {
    std::vector<triangle> scene;
    add_polygon(scene, floor_corners);
    add_polygon(scene, lid_corners);
    const bvh tree(scene);
    const glm::vec2 under_lid = project(glm::vec3(0, -5, 21));
    const receiver lit(floor_corners, projected(floor_corners), towards_light, 0, glm::vec3(0.0f));
    EXPECT_TRUE(lit.shadowed(tree, under_lid.x, under_lid.y));
    const receiver turned(floor_corners, projected(floor_corners), -towards_light, 0, glm::vec3(0.0f));
    EXPECT_FALSE(turned.parts[0].lit || turned.parts[1].lit);
    EXPECT_FALSE(turned.shadowed(tree, under_lid.x, under_lid.y));
    const receiver no_light(floor_corners, projected(floor_corners), glm::vec3(0.0f), 0, glm::vec3(0.0f));
    EXPECT_FALSE(no_light.shadowed(tree, under_lid.x, under_lid.y));
}

TEST(raytrace_receiver, gpu_form_keeps_what_the_gpu_must_look_at) {
    // A floor with its corner 3 sunk: triangle (0, 1, 2) faces straight up,
    // (0, 2, 3) leans left, away from a light low on the right.
    std::array<glm::vec3, 4> c = floor_corners;
    c[3] = glm::vec3(-15, -8, 40);
    const receiver r(c, projected(c), glm::normalize(glm::vec3(1, 0.05f, 0)), 7, glm::vec3(0, 3, 0));
    ASSERT_TRUE(r.parts[0].lit);
    ASSERT_FALSE(r.parts[1].lit);
    ASSERT_NE(r.parts[1].inverse_determinant, 0.0f);
    struct Case {
        unsigned mode;
        bool lamps;
        bool second_kept;
    };
    for (const Case& k : {Case{1, false, false}, Case{1, true, true}, Case{2, false, true}, Case{5, false, true}}) {
        const gpu3d_rt_receiver g = r.gpu_data(3, k.mode, k.lamps);
        EXPECT_EQ(g.triangles[0].inverse_determinant, r.parts[0].inverse_determinant) << k.mode;
        EXPECT_EQ(g.triangles[1].inverse_determinant, k.second_kept ? r.parts[1].inverse_determinant : 0.0f) << k.mode;
        EXPECT_EQ(g.owner, 7u);
        EXPECT_EQ(g.batch, 3u);
        EXPECT_EQ(g.mode, k.mode);
        EXPECT_EQ(g.reflect_normal[1], 1.0f) << "stored unit length";
        EXPECT_EQ(g.triangles[1].corners[6], c[3].x);
        EXPECT_EQ(g.triangles[0].screen_edge2[0], r.parts[0].edge2.x);
    }
}

TEST(raytrace_receiver, a_shadow_covers_the_analytic_region) {
    std::vector<triangle> scene;
    add_polygon(scene, floor_corners);
    add_polygon(scene, lid_corners);
    const bvh tree(scene);
    const receiver floor(floor_corners, projected(floor_corners), towards_light, 0, glm::vec3(0.0f));
    int shadowed = 0, checked = 0;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            const float px = float(x) + 0.5f, py = float(y) + 0.5f;
            const glm::vec3 ray((px - eye.centre_x) / eye.focal, -(py - eye.centre_y) / eye.focal, 1.0f);
            if (ray.y >= -1e-3f) continue;
            const glm::vec3 p = ray * (-5.0f / ray.y);
            if (std::fabs(p.x) > 14.9f || p.z < 10.1f || p.z > 39.9f) continue;
            // Up the light to the lid's plane.
            const glm::vec3 q = p + towards_light * (3.0f / towards_light.y);
            const float margin = std::min(std::min(std::fabs(q.x - 3), std::fabs(q.x + 3)),
                                          std::min(std::fabs(q.z - 18), std::fabs(q.z - 24)));
            if (margin < 0.05f) continue;
            const bool want = std::fabs(q.x) < 3 && q.z > 18 && q.z < 24;
            EXPECT_EQ(floor.shadowed(tree, px, py), want) << x << "," << y;
            shadowed += want;
            ++checked;
        }
    }
    EXPECT_GT(shadowed, 200);
    EXPECT_GT(checked, 6000);
}

TEST(raytrace_receiver, lamps_are_picked_from_pairs_and_the_nearest_64_kept) {
    std::vector<triangle> scene;
    // 70 single lamps at growing distance, added farthest first.
    for (int i = 69; i >= 0; --i) {
        const float z = 20.0f + float(i);
        add_polygon(scene, {glm::vec3(0, 0, z), glm::vec3(1, 0, z), glm::vec3(1, 1, z), glm::vec3(0, 1, z)});
        scene[scene.size() - 1].weight = scene[scene.size() - 2].weight = 0.5f;
    }
    const std::vector<local_light> lights = model1_raytrace::local_lights(scene);
    ASSERT_EQ(lights.size(), 64u);
    for (size_t k = 0; k < lights.size(); ++k) {
        // The polygon's normal (0, 0, 1) moves the lamp 0.15 off its middle.
        EXPECT_EQ(lights[k].position.x, 0.5f) << k;
        EXPECT_NEAR(lights[k].position.z, 20.15f + float(k), 1e-4f) << k;
        EXPECT_EQ(lights[k].owner, 69u - k) << k;
    }

    // A group of two pairs gives one lamp at the mean centroid with the
    // mean weight; a pair with only one weighted triangle is no lamp.
    std::vector<triangle> grouped;
    add_polygon(grouped, {glm::vec3(0, 0, 5), glm::vec3(3, 0, 5), glm::vec3(3, 3, 5), glm::vec3(0, 3, 5)});
    add_polygon(grouped, {glm::vec3(6, 0, 5), glm::vec3(9, 0, 5), glm::vec3(9, 3, 5), glm::vec3(6, 3, 5)});
    add_polygon(grouped, {glm::vec3(0, 0, 9), glm::vec3(1, 0, 9), glm::vec3(1, 1, 9), glm::vec3(0, 1, 9)});
    for (size_t i = 0; i < 4; ++i) {
        grouped[i].group = 0;
        grouped[i].weight = i < 2 ? 1.0f : 0.5f;
    }
    grouped[4].weight = 1.0f;
    const std::vector<local_light> one = model1_raytrace::local_lights(grouped);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].owner, 0u);
    EXPECT_FLOAT_EQ(one[0].weight, 0.75f);
    EXPECT_NEAR(one[0].position.x, 5.0f, 1e-5f);
    EXPECT_NEAR(one[0].position.y, 1.0f, 1e-5f);
    EXPECT_TRUE(model1_raytrace::local_lights(std::span(grouped).first(1)).empty());
}

TEST(raytrace_receiver, a_lamp_lights_by_distance_and_facing) {
    std::vector<triangle> scene;
    add_polygon(scene, floor_corners);
    const bvh tree(scene);
    const receiver floor(floor_corners, projected(floor_corners), towards_light, 0, glm::vec3(0.0f));
    const glm::vec3 spot(1, -5, 20);
    const glm::vec2 pixel = project(spot);
    glm::vec3 point, normal;
    ASSERT_TRUE(floor.surface(pixel.x, pixel.y, point, normal, false));
    const glm::vec3 offset = point + normal * std::max(glm::length(point) * 1e-4f, 0.002f);
    struct Case {
        const char* name;
        local_light lamp;
        float want;
    };
    const Case cases[] = {
        {"head-on at 8 with weight 0.5", {offset + glm::vec3(0, 8, 0), 5, 0.5f}, 0.25f},
        {"16 away", {offset + glm::vec3(0, 16, 0), 5, 0.5f}, 0.0f},
        {"below the floor", {offset - glm::vec3(0, 4, 0), 5, 0.5f}, 0.0f},
        {"the receiver's own lamp", {offset + glm::vec3(0, 8, 0), 0, 0.5f}, 0.0f},
        {"at 60 degrees", {offset + 4.0f * glm::vec3(std::sqrt(3.0f), 1.0f, 0.0f), 5, 1.0f}, 0.5f * 2.0f * 0.25f},
    };
    for (const Case& c : cases) {
        const local_light lamps[] = {c.lamp};
        EXPECT_NEAR(floor.local_illumination(tree, lamps, pixel.x, pixel.y), c.want, 1e-4f) << c.name;
    }
    // A lid between the lamp and the floor hides it.
    add_polygon(scene, lid_corners);
    const bvh covered(scene);
    const local_light above[] = {{offset + glm::vec3(0, 8, 0), 5, 0.5f}};
    EXPECT_EQ(floor.local_illumination(covered, above, pixel.x, pixel.y), 0.0f);
}

test_support::video_game receiver_game{"m1rtrcv", [] {
                                           game::video_profile v;
                                           v.ray_tracing_allowed = 1;
                                           return v;
                                       }()};

// The floor (pair 0, reflecting) and the lid (pair 1) as a batch of the
// board, with corners placed by the test's pinhole.
void floor_and_lid_batch(model1& m) {
    m.next_batch();
    test_support::add_traced_polygon(m, eye, floor_corners, 0x808080, 2);
    test_support::add_traced_polygon(m, eye, lid_corners, 0xC02020);
    m.unsort_quads();
}

// A board tracing shadows and reflections into a 320 x 240 picture, and the
// floor and lid drawn on it as one batch.
std::unique_ptr<model1> tracing_board() {
    auto m = receiver_game.make_board();
    m->rt_shadows_override = true;
    m->rt_reflections_override = true;
    m->view->clip_left = 0, m->view->clip_top = 0, m->view->clip_right = 319, m->view->clip_bottom = 239;
    return m;
}

bitmap_rgb32 draw_floor_and_lid(model1& m) {
    const float light[3] = {towards_light.x, towards_light.y, towards_light.z};
    floor_and_lid_batch(m);
    bitmap_rgb32 picture(320, 240, 0xFF000000u);
    m.raster_quads(picture, m.view.get(), static_cast<int>(m.sorted_count), light);
    return picture;
}

TEST(raytrace_receiver, half_resolution_equals_full_where_blocks_are_constant) {
    auto m = tracing_board();
    auto draw = [&](bool half) {
        m->rt_shadows_half = m->rt_reflections_half = half;
        return draw_floor_and_lid(*m);
    };
    const bitmap_rgb32 full = draw(false);
    const bitmap_rgb32 half = draw(true);
    int constant = 0, shaded = 0;
    for (int y = 0; y + 1 < 240; y += 2) {
        for (int x = 0; x + 1 < 320; x += 2) {
            const uint32_t c = full.at(x, y);
            if (full.at(x + 1, y) != c || full.at(x, y + 1) != c || full.at(x + 1, y + 1) != c) continue;
            ++constant;
            shaded += c != 0x808080u && c != 0xC02020u && c != 0xFF000000u;
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(half.at(x + (k & 1), y + k / 2), c) << "pixel " << x + (k & 1) << "," << y + k / 2;
        }
    }
    EXPECT_GT(constant, 15000);
    EXPECT_NE(half.pixels, full.pixels) << "on the shadow's edges a block shares one answer";
    EXPECT_GT(shaded, 80) << "shadowed and reflecting blocks were compared too";
    // Under the lid's shadow the floor is darkened; the lid is not a receiver of its own shadow.
    const glm::vec2 shadow = project(glm::vec3(-0.3f * 3.0f, -5, 21 - 0.2f * 3.0f));
    EXPECT_EQ(full.at(int(shadow.x), int(shadow.y)) & 0xFFFFFF,
              model1_raytrace::shadow_color(0x808080) & 0xFFFFFF);
}

TEST(raytrace_receiver, bands_draw_what_the_serial_fill_draws) {
    row_pool four(3);
    auto m = tracing_board();
    m->band_pool = &four;
    auto draw = [&](bool serial) {
        m->serial_polys = serial;
        return draw_floor_and_lid(*m);
    };
    const bitmap_rgb32 serial = draw(true);
    EXPECT_EQ(draw(false).pixels, serial.pixels);
    EXPECT_EQ(m->rt_scenes.size(), 2u) << "each call traced one batch";
}

// The picture traced at half resolution is the same whatever number of
// threads draws its bands (M1_THREADS 2 and 8), and when no bands are used:
// a 2 x 2 block asks its questions at one place, whichever of its pixels a
// thread reaches first. An odd clip top puts band starts inside blocks.
TEST(raytrace_receiver, half_resolution_is_the_same_for_any_thread_count) {
    row_pool two(1), eight(7);
    auto m = tracing_board();
    m->view->clip_top = 5;
    m->rt_shadows_half = m->rt_reflections_half = true;
    const auto draw = [&](row_pool* pool) {
        m->band_pool = pool;
        m->serial_polys = pool == nullptr;
        return draw_floor_and_lid(*m);
    };
    const bitmap_rgb32 serial = draw(nullptr);
    EXPECT_TRUE(draw(&two).pixels == serial.pixels) << "2 threads";
    EXPECT_TRUE(draw(&eight).pixels == serial.pixels) << "8 threads";
}

TEST(raytrace_receiver, an_exception_while_drawing_clears_the_receiver_state) {
    auto m = tracing_board();
    m->serial_polys = true;
    m->callbacks.quad_colour = [](uint32_t, uint32_t) -> std::optional<uint32_t> {
        EXPECT_NE(model1::s_receiver, nullptr) << "the receiver is set while the polygon is drawn";
        throw std::runtime_error("drawing failed");
    };
    EXPECT_THROW(draw_floor_and_lid(*m), std::runtime_error);
    EXPECT_EQ(model1::s_receiver, nullptr);
    EXPECT_EQ(model1::s_bvh, nullptr);
    EXPECT_EQ(model1::s_rt_mode, 0);
    EXPECT_EQ(model1::s_local_lights, nullptr);
}

TEST(raytrace_receiver, the_light_turns_with_yaw_rear_view_and_free_camera) {
    auto m = receiver_game.make_board();
    model1::view_t& v = *m->view;
    v.light[0] = 0.0f, v.light[1] = -1.0f, v.light[2] = 0.0f;
    struct Case {
        const char* name;
        float yaw;
        bool rear, free;
        glm::vec3 want;
    };
    const Case cases[] = {
        {"straight: towards the light, against its travel", 0.0f, false, false, {0, 1, 0}},
        {"rear view about the up axis keeps an up light", 0.0f, true, false, {0, 1, 0}},
        {"free camera wins over the rear view", 0.0f, true, true, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        v.yaw_cos = std::cos(c.yaw), v.yaw_sin = std::sin(c.yaw);
        m->look_back = c.rear;
        m->free_cam = c.free;
        const glm::vec3 got = m->rt_light(&v);
        EXPECT_NEAR(glm::distance(got, c.want), 0.0f, 1e-6f) << c.name;
    }
    // A light travelling forward: the rear view turns it back about the
    // rear axis (y), a yaw of a quarter turn carries it sideways, and the
    // free camera's rows turn the result.
    v.light[0] = 0.0f, v.light[1] = 0.0f, v.light[2] = 1.0f;
    m->free_cam = false;
    m->look_back = false;
    v.yaw_cos = 1.0f, v.yaw_sin = 0.0f;
    EXPECT_NEAR(glm::distance(m->rt_light(&v), glm::vec3(0, 0, -1)), 0.0f, 1e-6f);
    m->look_back = true;
    EXPECT_NEAR(glm::distance(m->rt_light(&v), glm::vec3(0, 0, 1)), 0.0f, 1e-6f) << "rear view";
    m->look_back = false;
    v.yaw_cos = 0.0f, v.yaw_sin = 1.0f;
    EXPECT_NEAR(glm::distance(m->rt_light(&v), glm::vec3(1, 0, 0)), 0.0f, 1e-6f) << "yaw";
    v.yaw_cos = 1.0f, v.yaw_sin = 0.0f;
    m->free_cam = true;
    m->free_cam_matrix = {0, 1, 0, -1, 0, 0, 0, 0, 1, 5, 5, 5};  // rows; the translation plays no part
    v.light[0] = 1.0f, v.light[2] = 0.0f;
    EXPECT_NEAR(glm::distance(m->rt_light(&v), glm::vec3(0, 1, 0)), 0.0f, 1e-6f) << "free camera";
    v.light[0] = 0.0f;
    EXPECT_EQ(m->rt_light(&v), glm::vec3(0.0f)) << "no light: no direction";
}

// The replay camera turns the light with its rows (the yaw taken off and
// put back), and a playback machine's blended picture turns it from the
// shown frame's camera into the blend's.
TEST(raytrace_receiver, the_light_turns_with_the_replay_and_the_blended_camera) {
    auto live = receiver_game.make_board();
    model1::view_t& v = *live->view;
    v.light[0] = 0.0f, v.light[1] = 0.0f, v.light[2] = 1.0f;  // travelling forward: towards it is -z
    v.yaw_cos = 0.0f, v.yaw_sin = 1.0f;                        // a quarter turn
    live->replay_view_active = true;
    live->replay_view.rows = {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}};  // a quarter turn about y
    // -P = (1, 0, 0); yaw off: (0, 0, -1); the rows: (-1, 0, 0); yaw on: (0, 0, -1).
    EXPECT_NEAR(glm::distance(live->rt_light(&v), glm::vec3(0, 0, -1)), 0.0f, 1e-6f) << "replay camera";
    live->look_back = true;
    EXPECT_NEAR(glm::distance(live->rt_light(&v), glm::vec3(0, 0, -1)), 0.0f, 1e-6f)
        << "the replay camera wins over the rear view";

    auto playback = receiver_game.make_board({}, true);
    model1::view_t& w = *playback->view;
    w.light[0] = 0.0f, w.light[1] = 0.0f, w.light[2] = 1.0f;
    playback->drawing_blend = true;
    playback->blend_camera_valid = true;
    // The shown frame's camera turned a quarter about y; the blend's is not turned.
    playback->current_frame.camera = {0, 0, -1, 0, 1, 0, 1, 0, 0, 0, 0, 0};
    playback->blend_camera_rotation = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // A^-1 (0, 0, 1) = (-1, 0, 0): towards the light, (1, 0, 0).
    EXPECT_NEAR(glm::distance(playback->rt_light(&w), glm::vec3(1, 0, 0)), 0.0f, 1e-6f) << "blended camera";
    playback->ease_frames = true;  // an ease that isn't a drawn stop: the light stays
    EXPECT_NEAR(glm::distance(playback->rt_light(&w), glm::vec3(0, 0, -1)), 0.0f, 1e-6f) << "ease";
    playback->ease_frames = false;
    playback->drawing_blend = false;
}

} // namespace
