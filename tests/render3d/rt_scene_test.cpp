// A whole picture with ray-traced shadows, reflections and a lamp: a
// reflecting floor, a floating box and a pillar casting shadows on it, and a
// yellow lamp beside the pillar, fetched from the polygon ROM through the
// display list and drawn by the frame composition. Written to PNG for a
// person to look at; the test checks chosen points against the same picture
// drawn without ray tracing.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include <glm/geometric.hpp>

#include "board/model1.h"
#include "game/video_profile.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

namespace {

using namespace test_support;

video_game traced_game{"m1rtpic", [] {
                           game::video_profile v;
                           v.ray_tracing_allowed = 1;
                           return v;
                       }()};

using corner = std::array<float, 3>;

// One double-sided, unlit quadrilateral with corners a, b, c, d in order.
std::vector<uint32_t> quad_model(corner a, corner b, corner c, corner d) {
    return encode_model(b, a, {{1u | 3u << 8 | 1u << 10 | 1u << 14, {0, 0, -1}, c, d}});
}

// The models, one quadrilateral each, at word 0x100 apart, and the texture
// word (palette entry 4096 + 9 + i, unlit) each one is drawn with.
struct piece {
    std::vector<uint32_t> model;
    uint16_t colour;
};

const float floor_y = -10.0f;

std::vector<piece> pieces() {
    const float b0 = -6.0f, b1 = 0.0f;  // the box's bottom and top
    return {
        // 0: the floor, reflecting.
        {quad_model({-45, floor_y, 5}, {45, floor_y, 5}, {45, floor_y, 140}, {-45, floor_y, 140}), palette_word(8, 10, 14)},
        // 1-3: a red box floating over the floor: top, front, left side.
        {quad_model({-14, b1, 35}, {-2, b1, 35}, {-2, b1, 45}, {-14, b1, 45}), palette_word(31, 6, 4)},
        {quad_model({-14, b0, 35}, {-2, b0, 35}, {-2, b1, 35}, {-14, b1, 35}), palette_word(24, 4, 2)},
        {quad_model({-14, b0, 35}, {-14, b0, 45}, {-14, b1, 45}, {-14, b1, 35}), palette_word(20, 3, 2)},
        // 4-5: a green pillar standing on the floor: front and left side.
        {quad_model({12, floor_y, 60}, {20, floor_y, 60}, {20, 14, 60}, {12, 14, 60}), palette_word(4, 24, 6)},
        {quad_model({12, floor_y, 60}, {12, floor_y, 66}, {12, 14, 66}, {12, 14, 60}), palette_word(3, 18, 4)},
        // 6: a small yellow lamp hanging low at the left; its winding faces
        // the eye, and a lamp shines to the side its winding faces.
        {quad_model({-22, -8, 30}, {-25, -8, 30}, {-25, -5, 30}, {-22, -5, 30}), palette_word(31, 31, 8)},
    };
}

// The camera looks down 18 degrees: the object matrix turns the scene about
// the x axis (columns of the 3x3 part, then the translation).
const float pitch_cos = std::cos(0.314f), pitch_sin = std::sin(0.314f);
const std::array<float, 12> camera{1, 0, 0, 0, pitch_cos, -pitch_sin, 0, pitch_sin, pitch_cos, 0, 0, 0};
glm::vec3 to_view(glm::vec3 v) {
    return {v.x, pitch_cos * v.y + pitch_sin * v.z, -pitch_sin * v.y + pitch_cos * v.z};
}
// The light falls from the upper left, a little from the front (scene space).
const glm::vec3 light_travel(0.6f, -1.0f, -0.25f);

constexpr uint32_t model_at(size_t i) { return 0x200 + 0x100 * static_cast<uint32_t>(i); }

std::unique_ptr<model1> traced_board(bool traced) {
    const std::vector<piece> all = pieces();
    std::vector<uint8_t> rom;
    for (size_t i = 0; i < all.size(); ++i) place_words(rom, model_at(i), all[i].model);
    auto m = traced_game.make_board(rom);

    std::vector<uint16_t> texture_words;
    for (size_t i = 0; i < all.size(); ++i) {
        poke_palette(*m, 4096 + 9 + static_cast<uint32_t>(i), all[i].colour);
        texture_words.push_back(static_cast<uint16_t>(0x400 | (9 + i)));
    }
    poke_plain_colour_table(*m);

    display_list l;
    l.texture_data(0x40000, texture_words)
        .viewport(248, 211, 0, 39, 495, 422)
        .zoom(50.0f, 50.0f)
        .light_direction(to_view(light_travel).x, to_view(light_travel).y, to_view(light_travel).z)
        .matrix(camera);
    for (size_t i = 0; i < all.size(); ++i) l.object(0x40000 + static_cast<uint32_t>(i), model_at(i), 0);
    l.end();
    poke_display_list(*m, 0, l);
    m->model1_listctl_w(1, 0x1F, 0xFFFF);

    m->rt_shadows_override = traced;
    m->rt_reflections_override = traced;
    // The game's surface step: the floor reflects strongly, the lamp glows.
    m->callbacks.effects_for_object = [](uint32_t, uint32_t texture, uint32_t, uint32_t, const float*) {
        game::object_effects e;
        e.surface = [texture](uint32_t, uint32_t, float (&)[3], bool&, game::surface_effects& s) {
            if (texture == 0x40000) s.reflection = 1;
            if (texture == 0x40006) s.rt_weight = 1.0f;
        };
        return e;
    };
    return m;
}

TEST(rt_scene, shadows_reflections_and_a_lamp_in_a_whole_picture) {
    auto plain = traced_board(false);
    auto traced = traced_board(true);
    for (model1* m : {plain.get(), traced.get()}) {
        m->set_render_scale(2);
        m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
    }
    const bitmap_rgb32& p = traced->frame_picture;
    const bitmap_rgb32& q = plain->frame_picture;
    write_png(p, picture_path("rt_scene_scale_2.png"));
    write_png(q, picture_path("rt_scene_plain_scale_2.png"));

    // Frame pixels of a scene point (zoom 200 at scale 1, centre 248, 211).
    auto pixel = [&](glm::vec3 scene_point) {
        const glm::vec3 v = to_view(scene_point);
        return std::array<int, 2>{int((248.0f + 200.0f * v.x / v.z) * 2.0f), int((211.0f - 200.0f * v.y / v.z) * 2.0f)};
    };
    auto traced_at = [&](glm::vec3 v) { return p.at(pixel(v)[0], pixel(v)[1]) & 0xFFFFFF; };
    auto plain_at = [&](glm::vec3 v) { return q.at(pixel(v)[0], pixel(v)[1]) & 0xFFFFFF; };
    // palette_word(8, 10, 14) through the colour table at level 63.
    const uint32_t floor_colour = plain_at({0, floor_y, 100});
    ASSERT_EQ(floor_colour, 0x425273u) << "the plain floor";

    // The box's shadow: from the box's middle (-8, -3, 40) down along the
    // light to the floor, 7 units below.
    const glm::vec3 under_box = glm::vec3(-8, -3, 40) + light_travel * 7.0f;
    EXPECT_EQ(traced_at(under_box), model1_raytrace::shadow_color(floor_colour)) << "the box's shadow";
    EXPECT_EQ(traced_at({-35, floor_y, 130}), floor_colour) << "open floor";
    // Under the lamp the floor gains red and green.
    const uint32_t lit = traced_at({-23.5f, floor_y, 28});
    EXPECT_GT(lit >> 16 & 0xFF, (floor_colour >> 16 & 0xFF) + 40) << "lamp light";
    EXPECT_GT(lit >> 8 & 0xFF, (floor_colour >> 8 & 0xFF) + 30) << "lamp light";
    // The floor in front of the pillar mirrors the pillar's front: the ray
    // from (14, -10, 50) rises to (16.8, -8, 60).
    const uint32_t pillar = plain_at({16, 0, 60});
    ASSERT_EQ(pillar, 0x21C631u) << "the pillar's front";
    EXPECT_EQ(traced_at({14, floor_y, 50}), model1_raytrace::reflection_color(floor_colour, pillar, 96))
        << "the pillar reflected";
    // Polygons that receive nothing are drawn as they were.
    EXPECT_EQ(traced_at({-8, 0, 40}), plain_at({-8, 0, 40})) << "the box's top";
}

TEST(rt_scene, pictures_keep_their_batch_hierarchies_while_ray_tracing_is_on) {
    auto m = traced_board(true);
    m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
    ASSERT_EQ(m->rt_scenes.size(), 1u) << "one batch of polygons";
    EXPECT_EQ(m->rt_scene_calls, 1u);
    EXPECT_EQ(m->rt_scenes[0].source_count, 2 * pieces().size()) << "two triangles a polygon";
    EXPECT_TRUE(m->scene_triangles.empty()) << "emptied with the batch";
    const double built = m->rt_scenes[0].build_cost;
    const std::vector<uint32_t> order = m->rt_scenes[0].order;
    m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
    ASSERT_EQ(m->rt_scenes.size(), 1u);
    EXPECT_EQ(m->rt_scenes[0].build_cost, built) << "the same batch keeps its hierarchy";
    EXPECT_EQ(m->rt_scenes[0].order, order);
    m->rt_shadows_override = false;
    m->rt_reflections_override = false;
    m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
    EXPECT_TRUE(m->rt_scenes.empty()) << "let go once ray tracing is off";
    EXPECT_TRUE(m->scene_triangles.empty());
}

} // namespace
