// Object fetch: models from the polygon ROM and polygon RAM, the request
// checks and their messages, corner sharing, culling, depth, lighting
// through a colour-table fixture, the object cache, the rear-view turn and
// the order in which a game module's hooks are asked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "board/model1.h"
#include "common/scope_exit.h"
#include "game/video_profile.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

namespace {

using namespace test_support;
using render3d::point_t;
using render3d::quad_t;

video_game fetch_game{"m1fetch"};

constexpr uint32_t model_at = 0x100;  // word index of the ROM models

uint32_t header(uint32_t type, uint32_t link, uint32_t depth_mode = 1, uint32_t bits = 0) {
    return type | link << 8 | depth_mode << 10 | bits;
}

// A front-facing unit quad ten units ahead: A = V1, B = V0, then N2, N3.
model_polygon facing_quad(uint32_t h, float z = 10.0f) {
    return {h, {0, 0, -1}, {-1, 1, z}, {1, 1, z}};
}
const std::array<float, 3> v0{-1, -1, 10}, v1{1, -1, 10};

// Palette entry 4096 + 9 holds red 3, green 5, blue 7; texture word 0 names
// it. Colour-table byte = component * 8 + level + 3 * table, so a colour can
// be worked out by hand from a level.
void colour_fixture(model1& m, uint16_t texture_word = 9) {
    m.palette_ram[4096 + 9] = 3 | 5 << 5 | 7 << 10;
    m.render_memories.texture_ram[0] = texture_word;
    for (int table = 0; table < 3; ++table)
        for (int c = 0; c < 32; ++c)
            for (int level = 0; level < 64; ++level)
                m.colour_table_ram[static_cast<size_t>(0x2000 * table + 256 * c + level)] =
                    static_cast<uint16_t>((c * 8 + level + 3 * table) & 0xFF);
}

void set_view(model1& m) {
    m.view->set_zoom(400.0f, 400.0f);
    m.view->set_viewport(248.0f, 211.0f, 0.0f, 495.0f, 0.0f, 383.0f);
    m.view->init_translation_matrix();
    m.view->set_light_direction(0.0f, 0.0f, -1.0f);
    m.view->set_lightparam(0, 0.5f, 0.25f, 0.0f, 0);
}

std::unique_ptr<model1> fetch_board(const std::vector<std::vector<uint32_t>>& models, bool playback = false) {
    std::vector<uint8_t> rom;
    uint32_t at = model_at;
    for (const auto& words : models) {
        place_words(rom, at, words);
        at += static_cast<uint32_t>(words.size());
    }
    auto m = fetch_game.make_board(rom, playback);
    set_view(*m);
    colour_fixture(*m);
    return m;
}

std::vector<quad_t> push(model1& m, uint32_t texture, uint32_t polygon, uint32_t size, bool not_hud = true,
                         float* depth = nullptr, bool rear = false) {
    m.next_batch();
    float last = 0.0f;
    m.push_object(texture, polygon, size, depth ? *depth : last, 0, nullptr, rear, not_hud);
    return std::vector<quad_t>(m.quad_batch, m.quad_end);
}

bool same_place(const point_t* p, const std::array<float, 3>& v) { return p->x == v[0] && p->y == v[1] && p->z == v[2]; }

TEST(object_fetch, requests_models_and_messages) {
    // Five front-facing quads one after another (link 1 keeps B, A = N2: the
    // quads overlap, which is fine here).
    std::vector<model_polygon> five(5, facing_quad(header(1, 3, 1, 0x4000)));
    const std::vector<uint32_t> long_model = encode_model(v0, v1, five);
    const std::vector<uint32_t> empty_model = encode_model(v0, v1, {});
    const std::vector<uint32_t> advancing = encode_model(v0, v1, {facing_quad(header(1, 3, 1, 0x1000))});
    const std::vector<uint32_t> plain = encode_model(v0, v1, {facing_quad(header(1, 3))});
    auto m = fetch_board({long_model, empty_model, advancing, plain});
    const uint32_t at_long = model_at, at_empty = at_long + static_cast<uint32_t>(long_model.size());
    const uint32_t at_advancing = at_empty + static_cast<uint32_t>(empty_model.size());
    const uint32_t at_plain = at_advancing + static_cast<uint32_t>(advancing.size());
    // Polygon RAM models that run into its end: one polygon and no end
    // record, and a polygon header with 6 words left.
    const std::vector<uint32_t> ram_model = encode_model(v0, v1, {facing_quad(header(1, 3))});
    const std::vector<uint32_t> unterminated(ram_model.begin(), ram_model.begin() + 16);
    const std::vector<uint32_t> cut_short(ram_model.begin(), ram_model.begin() + 12);

    auto message = [](const char* what, uint32_t texture, uint32_t polygon, uint32_t size, uint32_t cursor_texture,
                      uint32_t cursor_polygon) {
        char line[256];
        std::snprintf(line, sizeof line,
                      "Model 1 renderer: %s (frame 0, object texture %08x polygon %08x size %08x, cursor texture %08x "
                      "polygon %08x)\n",
                      what, texture, polygon, size, cursor_texture, cursor_polygon);
        return std::string(line);
    };
    struct Case {
        const char* name;
        uint32_t texture, polygon, size;
        size_t quads;
        std::string error;
        std::vector<uint32_t> ram_end = {};  // words placed at the end of polygon RAM
    };
    const Case cases[] = {
        {"first header 0", 0x40000, at_empty, 0, 0, ""},
        {"size 3 of five", 0x40000, at_long, 3, 3, ""},
        {"size 0 is no limit", 0x40000, at_long, 0, 5, ""},
        {"texture 0x3FFFF without bit 12", 0x3FFFF, at_plain, 0, 0,
         message("object texture address out of range", 0x3FFFF, at_plain, 0xFFFFFFFF, 0x3FFFF, at_plain + 6)},
        {"texture 0x3FFFF with bit 12", 0x3FFFF, at_advancing, 0, 1, ""},
        {"size 0x1000000", 0x40000, at_plain, 0x1000000, 0,
         message("invalid object request", 0x40000, at_plain, 0x1000000, 0x40000, at_plain)},
        {"texture 0x3FFFE", 0x3FFFE, at_plain, 0, 0,
         message("invalid object request", 0x3FFFE, at_plain, 0, 0x3FFFE, at_plain)},
        {"texture 0x100000", 0x100000, at_plain, 0, 0,
         message("invalid object request", 0x100000, at_plain, 0, 0x100000, at_plain)},
        {"vertices past the ROM", 0x40000, 0x7FFFF0, 0, 0,
         message("truncated object vertices", 0x40000, 0x7FFFF0, 0, 0x40000, 0x7FFFF0)},
        {"model running off polygon RAM", 0x40000, 0xBFFFF0, 0, 1,
         message("unterminated object", 0x40000, 0xBFFFF0, 0xFFFFFFFF, 0x40000, 0x400000), unterminated},
        {"last polygon cut short", 0x40000, 0xBFFFF4, 0, 0,
         message("truncated object polygon", 0x40000, 0xBFFFF4, 0xFFFFFFFF, 0x40000, 0x3FFFFA), cut_short},
    };
    for (const Case& c : cases) {
        auto& ram = m->render_memories.polygon_ram;
        std::copy(c.ram_end.begin(), c.ram_end.end(), ram.end() - static_cast<std::ptrdiff_t>(c.ram_end.size()));
        testing::internal::CaptureStderr();
        const std::vector<quad_t> quads = push(*m, c.texture, c.polygon, c.size);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error) << c.name;
        EXPECT_EQ(quads.size(), c.quads) << c.name;
    }
    push(*m, 0x40000, at_empty, 0);
    EXPECT_EQ(m->point_end - m->point_batch, 2) << "the empty model still appends V0 and V1";
}

TEST(object_fetch, corner_sharing_culling_and_depth) {
    // Double-sided, so that every link's corners are drawn whatever their winding.
    const uint32_t two_sided = 0x4000;
    struct Case {
        const char* name;
        uint32_t link;
        int a, b;  // second polygon's A and B as corners of the first: 0 A, 1 B, 2 N2, 3 N3
    };
    const Case cases[] = {{"link 1", 1, 2, 1}, {"link 2", 2, 3, 2}, {"link 3", 3, 0, 3}, {"link 0", 0, 3, 2}};
    for (const Case& c : cases) {
        const model_polygon first{header(1, c.link, 1, two_sided), {0, 0, -1}, {-1, 1, 10}, {1, 1, 11}};
        const model_polygon second{header(2, 3, 1, two_sided), {0, 0, -1}, {0, 2, 12}, {}};
        auto m = fetch_board({encode_model(v0, v1, {first, second})});
        const std::vector<quad_t> quads = push(*m, 0x40000, model_at, 0);
        const std::array<float, 3> corners[4] = {v1, v0, first.n2, first.n3};
        ASSERT_EQ(quads.size(), c.link == 0 ? 1u : 2u) << c.name << ": link 0 is not drawn";
        const quad_t& next = quads.back();
        EXPECT_TRUE(same_place(next.p[0], corners[c.a])) << c.name;
        EXPECT_TRUE(same_place(next.p[1], corners[c.b])) << c.name;
        EXPECT_TRUE(same_place(next.p[3], second.n2)) << c.name << ": a triangle's N3 is its N2";
        EXPECT_NE(next.p[2], next.p[3]) << c.name;
    }

    // Back faces: a clockwise triangle is culled unless it is double-sided.
    const model_polygon backwards{header(2, 3), {0, 0, -1}, {0, -3, 10}, {}};
    for (uint32_t bits : {0u, two_sided}) {
        model_polygon p = backwards;
        p.header |= bits;
        auto m = fetch_board({encode_model({-1, -1, 10}, {1, -1, 10}, {p})});
        EXPECT_EQ(push(*m, 0x40000, model_at, 0).size(), bits ? 1u : 0u) << "bit 14 " << bool(bits);
    }

    // Depth modes with corners at z 10 (A), 12 (B), 11 (N2) and 14 (N3).
    struct Depth {
        uint32_t mode;
        float depth, last;
    };
    const Depth depths[] = {{1, 10, 10}, {2, 14, 14}, {0, 7, 7}, {3, 0, 7}};
    for (const Depth& d : depths) {
        const model_polygon p{header(1, 3, d.mode, two_sided), {0, 0, -1}, {-1, 1, 11}, {1, 1, 14}};
        auto m = fetch_board({encode_model({-1, -1, 12}, {1, -1, 10}, {p})});
        float last = 7.0f;
        const std::vector<quad_t> quads = push(*m, 0x40000, model_at, 0, true, &last);
        ASSERT_EQ(quads.size(), 1u) << "mode " << d.mode;
        EXPECT_EQ(quads[0].depth, d.depth) << "mode " << d.mode;
        EXPECT_EQ(last, d.last) << "mode " << d.mode;
    }
}

TEST(object_fetch, colours_from_the_colour_table) {
    struct Case {
        const char* name;
        uint16_t texture_word;
        uint64_t frame;
        uint32_t bits;  // header bits
        uint32_t colour;
    };
    // Level 63 (unlit): red 3*8+63 = 0x57 -> 0x52, green 5*8+63+3 = 0x6A -> 0x6B,
    // blue 7*8+63+6 = 0x7D -> 0x7B. Lit: n . L = 1, 0.5 + 0.25 = 0.75, 191 / 4 =
    // level 47: 0x47 -> 0x42, 0x5A -> 0x5A, 0x6D -> 0x6B.
    const Case cases[] = {
        {"unlit", 0x409, 0, 0, 0x526B7B},
        {"lit", 0x009, 0, 0, 0x425A6B},
        {"unlit, even frame", 0x409, 2, 0, 0x526B7B},
        // Odd frame: red takes green (5), green blue (7), blue red (3):
        // 0x67 -> 0x63, 0x7A -> 0x7B, 0x5D -> 0x5A.
        {"unlit, odd frame rotates", 0x409, 3, 0, 0x637B5A},
        {"bits 10 and 11 never rotate", 0xC09, 3, 0, 0x526B7B},
        {"translucent", 0x409, 0, 0x2000, 0x1526B7B},
    };
    for (const Case& c : cases) {
        auto m = fetch_board({encode_model(v0, v1, {facing_quad(header(1, 3, 1, c.bits))})});
        colour_fixture(*m, c.texture_word);
        m->frame_number = c.frame;
        const std::vector<quad_t> quads = push(*m, 0x40000, model_at, 0);
        ASSERT_EQ(quads.size(), 1u) << c.name;
        EXPECT_EQ(quads[0].colour, c.colour) << c.name;
    }

    // A colour scale below 1 scales each channel; the light-parameter index
    // of bits 17-20 and 22 picks another entry.
    auto m = fetch_board({encode_model(v0, v1, {facing_quad(header(1, 3, 1, 5u << 17 | 1u << 22))})});
    colour_fixture(*m, 0x409);
    m->object_colour_scale = 0.5f;
    EXPECT_EQ(push(*m, 0x40000, model_at, 0).at(0).colour, 0x29363Eu) << "0x52 0x6B 0x7B halved, rounded";
    m->object_colour_scale = 1.0f;
    colour_fixture(*m, 0x009);
    m->view->set_lightparam(133, 0.0f, 1.0f, 0.0f, 0);
    m->object_cache.clear();
    EXPECT_EQ(push(*m, 0x40000, model_at, 0).at(0).colour, 0x526B7Bu) << "entry 133: ambient 1, level 63";
}

TEST(object_fetch, cache_hit_gives_the_polygons_of_a_miss) {
    std::vector<model_polygon> polygons;
    for (int i = 0; i < 6; ++i)
        polygons.push_back(facing_quad(header(1, 3, 1, 0x4000 | (i % 2 ? 0x1000 : 0)), 10.0f + float(i)));
    auto m = fetch_board({encode_model(v0, v1, polygons)});
    for (int i = 0; i < 4; ++i) m->render_memories.texture_ram[i] = static_cast<uint16_t>(9 | (i % 2) << 10);
    const std::vector<quad_t> miss = push(*m, 0x40000, model_at, 0);
    ASSERT_EQ(m->object_cache.size(), 1u);
    const std::vector<uint32_t>& cached = m->object_cache.begin()->second;
    ASSERT_EQ(cached.size(), polygons.size());
    // A changed palette shows that the second push takes its colours from the cache.
    std::vector<point_t> miss_points(m->point_batch, m->point_end);
    const std::vector<quad_t> hit = push(*m, 0x40000, model_at, 0);
    ASSERT_EQ(hit.size(), miss.size());
    for (size_t i = 0; i < hit.size(); ++i) {
        EXPECT_EQ(hit[i].colour, miss[i].colour) << i;
        EXPECT_EQ(hit[i].depth, miss[i].depth) << i;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(hit[i].p[k]->fx, miss_points[static_cast<size_t>(miss[i].p[k] - m->point_batch)].fx) << i;
            EXPECT_EQ(hit[i].p[k]->fy, miss_points[static_cast<size_t>(miss[i].p[k] - m->point_batch)].fy) << i;
        }
    }
    m->palette_ram[4096 + 9] = 0;
    EXPECT_EQ(push(*m, 0x40000, model_at, 0).at(0).colour, miss[0].colour) << "a hit does not light again";
    m->view->matrix[0] = 2.0f;
    EXPECT_NE(push(*m, 0x40000, model_at, 0).at(0).colour, miss[0].colour) << "another matrix is another key";
}

TEST(object_fetch, rear_view_turn_is_an_involution_fixing_its_axis) {
    auto m = fetch_game.make_board();
    m->rear_origin[0] = 3, m->rear_origin[1] = -2, m->rear_origin[2] = 40;
    const float n = std::sqrt(0.1f * 0.1f + 1.0f + 0.2f * 0.2f);
    m->rear_axis[0] = 0.1f / n, m->rear_axis[1] = 1.0f / n, m->rear_axis[2] = 0.2f / n;
    for (int i = 0; i < 50; ++i) {
        point_t p{};
        p.x = float(i * 7 % 23) - 11, p.y = float(i * 5 % 17) - 8, p.z = float(i * 3 % 29) + 1;
        point_t q = p;
        m->free_cam_point(&q, true, false);
        EXPECT_GT(std::fabs(q.x - p.x) + std::fabs(q.z - p.z), 1e-3f) << i << ": the point moves";
        m->free_cam_point(&q, true, false);
        EXPECT_NEAR(q.x, p.x, 1e-3f) << i;
        EXPECT_NEAR(q.y, p.y, 1e-3f) << i;
        EXPECT_NEAR(q.z, p.z, 1e-3f) << i;
        point_t on_axis{};
        const float s = float(i) - 25.0f;
        on_axis.x = m->rear_origin[0] + s * m->rear_axis[0];
        on_axis.y = m->rear_origin[1] + s * m->rear_axis[1];
        on_axis.z = m->rear_origin[2] + s * m->rear_axis[2];
        point_t turned = on_axis;
        m->free_cam_point(&turned, true, false);
        EXPECT_NEAR(turned.x, on_axis.x, 1e-3f) << i;
        EXPECT_NEAR(turned.z, on_axis.z, 1e-3f) << i;
    }
}

// While a blended picture is drawn, look-back turns the scene about the
// car as it stands at the picture's moment: the slot marked by marker 1 in
// the logic frame being drawn, its matrix blended when the blend has one.
TEST(object_fetch, blended_rear_view_turns_about_the_marked_slot) {
    auto m = fetch_game.make_board();
    m->look_back = true;
    m->drawing_blend = true;
    m->current_frame.slots.resize(3);
    object_slot& car = m->current_frame.slots[1];
    car.marker_1 = true;
    car.matrix = {1, 0, 0, 0, 0, 2, 0, 1, 0, 5, 6, 7};  // its own: axis (0, 0, 2), origin (5, 6, 7)
    const std::array<float, 12> blended{1, 0, 0, 0, 3, 0, 0, 0, 1, -4, 8, 30};
    m->blend_matrices.assign(3, blended);
    m->blend_from.assign(3, blended);
    m->blend_to.assign(3, blended);
    m->blend_lights.resize(3);
    const struct {
        bool blended;
        std::array<float, 3> origin, axis;
    } cases[] = {{true, {-4, 8, 30}, {0, 1, 0}}, {false, {5, 6, 7}, {0, 0, 1}}};
    for (const auto& c : cases) {
        m->blend_valid.assign(3, c.blended ? 1 : 0);
        m->blend_slot = 2;
        m->update_rear_view_origin();
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(m->rear_origin[i], c.origin[static_cast<size_t>(i)]) << c.blended << " " << i;
            EXPECT_FLOAT_EQ(m->rear_axis[i], c.axis[static_cast<size_t>(i)]) << c.blended << " " << i;
        }
        EXPECT_EQ(m->blend_context.from, nullptr) << "the context is not left for the next push";
        EXPECT_EQ(m->blend_slot, 0);
    }
    // No marked slot: the defaults.
    car.marker_1 = false;
    m->update_rear_view_origin();
    EXPECT_EQ(m->rear_origin[2], 0.0f);
    EXPECT_EQ(m->rear_axis[1], 1.0f);
}

// Matrices: identity, one turned 60 degrees about y and moved back in
// front of the eye (the quad still faces it, but its normal leaves the
// light), and the identity moved along z.
constexpr std::array<float, 12> identity{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
const float turn_cos = 0.5f, turn_sin = std::sqrt(3.0f) / 2.0f;
const std::array<float, 12> turned{turn_cos, 0, -turn_sin, 0, 1, 0, turn_sin, 0, turn_cos,
                                   -10.0f * turn_sin, 0, 10.0f - 10.0f * turn_cos};
std::array<float, 12> moved(float z) { return {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, z}; }

uint32_t mix(uint32_t a, uint32_t b, float alpha) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const float c1 = float((a >> shift) & 0xFF), c2 = float((b >> shift) & 0xFF);
        out |= uint32_t(std::lroundf(c1 + (c2 - c1) * alpha)) << shift;
    }
    return out;
}

// While a blend is drawn a lit polygon is lit as in both logic frames and
// the two colours mixed by the blend weight: a turn of the object, or a light
// of its own in the earlier frame, fades instead of stepping.
TEST(object_fetch, blended_lighting_mixes_both_frames) {
    auto m = fetch_board({encode_model(v0, v1, {facing_quad(header(1, 3))})});
    const auto colour_under = [&](const std::array<float, 12>& matrix, const float (&light)[3]) {
        m->object_cache.clear();
        m->view->matrix = matrix;
        m->view->set_light_direction(light[0], light[1], light[2]);
        return push(*m, 0x40000, model_at, 0).at(0).colour;
    };
    const float ahead[3] = {0, 0, -1}, aside[3] = {1, 0, 0};
    const struct {
        const char* name;
        std::array<float, 12> from, to;
        float own_light[3];  // the earlier frame's light record; weight 0 when all zero
    } cases[] = {
        {"the object turns", identity, turned, {0, 0, 0}},
        {"the light changes", identity, identity, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        const bool own = c.own_light[0] != 0.0f;
        const uint32_t earlier = colour_under(c.from, own ? aside : ahead);
        const uint32_t later = colour_under(c.to, ahead);
        ASSERT_NE(earlier, later) << c.name << ": the fixture lights the two frames differently";
        m->view->set_light_direction(ahead[0], ahead[1], ahead[2]);
        model1::blend_light light;
        if (own) {
            m->view->set_light_direction(aside[0], aside[1], aside[2]);
            std::copy(m->view->light, m->view->light + 3, light.direction.begin());
            light.weight = 1.0f;
            m->view->set_light_direction(ahead[0], ahead[1], ahead[2]);
        }
        for (const double alpha : {0.0, 0.5, 0.75}) {
            m->blend_alpha = alpha;
            m->blend_context = {&c.from, &c.to, &light};
            m->view->matrix = c.to;
            m->object_cache.clear();
            const uint32_t got = push(*m, 0x40000, model_at, 0).at(0).colour;
            m->blend_context = {};
            EXPECT_EQ(got, mix(earlier, later, float(alpha))) << c.name << " at " << alpha;
        }
        // The newer frame itself: no blend, one light.
        m->blend_alpha = 1.0;
        m->blend_context = {&c.from, &c.to, &light};
        m->object_cache.clear();
        EXPECT_EQ(push(*m, 0x40000, model_at, 0).at(0).colour, later) << c.name;
        m->blend_context = {};
    }
}

// With camera tracking, a small polygon that the blend carries from in
// front of the eye to behind it (its corners' path crosses the eye's plane
// near the eye) is torn and culled; the same object is drawn when it stays
// in front, when the blend isn't drawn or without camera tracking.
TEST(object_fetch, a_polygon_torn_by_the_blend_is_culled) {
    fetch_game.video().camera_tracking = true;
    const m1::scope_exit restore{[] { fetch_game.video().camera_tracking = false; }};
    auto m = fetch_board({encode_model({-1, -1, 0}, {1, -1, 0}, {facing_quad(header(1, 3), 0.0f)})});
    const struct {
        const char* name;
        float from_z, to_z;
        bool blend, tracking;
        bool drawn;
    } cases[] = {
        {"passes the eye", 10.0f, -10.0f, true, true, false},
        {"stays in front", 10.0f, 12.0f, true, true, true},
        {"no blend drawn", 10.0f, -10.0f, false, true, true},
        {"no camera tracking", 10.0f, -10.0f, true, false, true},
    };
    for (const auto& c : cases) {
        fetch_game.video().camera_tracking = c.tracking;
        const std::array<float, 12> from = moved(c.from_z), to = moved(c.to_z);
        m->view->matrix = moved(10.0f);  // the blended matrix puts it in front
        m->drawing_blend = c.blend;
        m->blend_alpha = 0.25;
        m->blend_slot = 0;
        m->blend_matrices.assign(1, m->view->matrix);
        m->blend_context = {&from, &to, nullptr};
        m->object_cache.clear();
        const size_t drawn = push(*m, 0x40000, model_at, 0).size();
        m->blend_context = {};
        EXPECT_EQ(drawn > 0, c.drawn) << c.name;
    }
    m->drawing_blend = false;
}

// The gather-only walk of a blended stop draws nothing: each blended object
// tests the line from the eye to where the eye lies for it in the newer
// frame. A polygon across that line blocks the sight; an object whose slot
// isn't blended is left out.
TEST(object_fetch, the_sight_test_of_a_gather_only_walk) {
    auto m = fetch_board({encode_model(v0, v1, {facing_quad(header(1, 3))})});
    const struct {
        const char* name;
        float own_z;  // the newer frame's own translation along z
        bool slot_blended;
        bool blocked;
    } cases[] = {
        {"the quad lies between", -20.0f, true, true},
        {"the eye's place is behind", 20.0f, true, false},
        {"the eye's place is short of the quad", -5.0f, true, false},
        {"no blended slot", -20.0f, false, false},
    };
    for (const auto& c : cases) {
        m->view->matrix = identity;
        m->blend_slot = 0;
        m->blend_matrices.assign(1, identity);
        m->blend_valid.assign(1, c.slot_blended ? 1 : 0);
        m->blend_own.assign(1, moved(c.own_z));
        m->sight_blocked = false;
        m->gather_only = true;
        const size_t drawn = push(*m, 0x40000, model_at, 0).size();
        m->gather_only = false;
        EXPECT_EQ(drawn, 0u) << c.name << ": a gather-only walk draws nothing";
        EXPECT_EQ(m->sight_blocked, c.blocked) << c.name;
    }
}

TEST(object_fetch, hooks_are_asked_in_order_and_only_when_they_apply) {
    const model_polygon two_sided = facing_quad(header(1, 3, 1, 0x4000));
    const std::vector<uint32_t> model = encode_model(v0, v1, {two_sided, two_sided});
    video_game hooked_game{"m1fetchhooks"};
    hooked_game.video().foreground_objects = {model_at + 0x1000};
    std::vector<uint8_t> rom;
    place_words(rom, model_at, model);
    place_words(rom, model_at + 0x1000, model);
    auto m = hooked_game.make_board(rom);
    set_view(*m);
    colour_fixture(*m);
    // The rear view turns the object in place about the vertical through it.
    m->rear_origin[2] = 10.0f;
    std::vector<std::string> calls;
    m->callbacks.remap_object_1 = [&](uint32_t record, uint32_t&, uint32_t& polygon, uint32_t&) {
        calls.push_back("remap 1 record " + std::to_string(record) + " polygon " + std::to_string(polygon));
    };
    m->callbacks.remap_object_2 = [&](uint32_t, uint32_t&, uint32_t& polygon, uint32_t&) {
        calls.push_back("remap 2 polygon " + std::to_string(polygon));
    };
    m->callbacks.effects_for_object = [&](uint32_t record, uint32_t texture, uint32_t word, uint32_t size,
                                          const float* data) {
        calls.push_back("effects record " + std::to_string(record) + " texture " + std::to_string(texture) + " word " +
                        std::to_string(word) + " size " + std::to_string(size));
        EXPECT_EQ(data[word + 3], 1.0f) << "the pointer is the model memory: V1's x";
        game::object_effects e;
        e.surface = [&calls](uint32_t index, uint32_t, float (&)[3], bool&, game::surface_effects& s) {
            calls.push_back("surface " + std::to_string(index));
            s.hidden = index == 1;
        };
        return e;
    };
    float depth = 0.0f;
    auto push_request = [&](uint32_t polygon, bool rear, bool not_hud) {
        m->next_batch();
        m->push_object(0x40000, polygon, 2, depth, 77, nullptr, rear, not_hud);
        return m->quad_end - m->quad_batch;
    };
    const std::string main = std::to_string(model_at), fore = std::to_string(model_at + 0x1000);

    EXPECT_EQ(push_request(model_at, true, true), 1) << "the hidden surface is not drawn";
    EXPECT_EQ(calls, (std::vector<std::string>{"remap 1 record 77 polygon " + main, "remap 2 polygon " + main,
                                               "effects record 77 texture 262144 word " + main + " size 2",
                                               "surface 0", "surface 1"}));
    calls.clear();
    push_request(model_at, false, true);
    EXPECT_EQ(calls.front(), "remap 2 polygon " + main) << "remap 1 only for rear-view requests";
    calls.clear();
    push_request(model_at + 0x1000, true, true);
    EXPECT_EQ(calls, (std::vector<std::string>{"remap 2 polygon " + fore,
                                               "effects record 77 texture 262144 word " + fore + " size 2"}))
        << "a foreground object: no rear view, no surface";
    calls.clear();
    m->gather_only = true;
    push_request(model_at, false, true);
    EXPECT_EQ(calls, (std::vector<std::string>{"remap 2 polygon " + main})) << "a gather-only walk asks no effects";
    m->gather_only = false;

    // The free camera drops foreground objects; a playback machine HUD ones.
    calls.clear();
    m->set_free_cam(true);
    EXPECT_EQ(push_request(model_at + 0x1000, false, true), 0);
    m->set_free_cam(false);
    auto playback = hooked_game.make_board(rom, true);
    set_view(*playback);
    playback->next_batch();
    playback->push_object(0x40000, model_at, 0, depth, 0, nullptr, false, false);
    EXPECT_EQ(playback->quad_end, playback->quad_batch) << "HUD object on a playback machine";
    playback->push_object(0x40000, model_at, 0, depth, 0, nullptr, false, true);
    EXPECT_NE(playback->quad_end, playback->quad_batch);
}

} // namespace
