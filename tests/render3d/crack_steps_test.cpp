// Crack-closing steps: the open edges of small hand-built models, the step
// records two blended instances leave, and the pairing and drawing of step
// polygons (the keyed lookup checked against comparing every record with
// every other on random floors of tiles).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "board/model1.h"
#include "game/video_profile.h"
#include "render3d/crack_steps.h"
#include "tests/support/step_floor.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

namespace {

using namespace test_support;
using render3d::edge_t;
using render3d::quad_t;
using render3d::step_pair;
using render3d::step_t;
using render3d::vec3;

// Models at this word index of the polygon ROM get crack-closing steps.
constexpr uint32_t step_model_at = 0x100;
game::video_profile steps_profile() {
    game::video_profile profile;
    profile.step_ranges = {step_model_at, step_model_at + 1, 0, 0};
    return profile;
}
video_game steps_game{"m1steps", steps_profile()};

// Quads with back faces drawn, depth mode 1, link 3 (A keeps, B = N3).
constexpr uint32_t quad_header = 1 | 3 << 8 | 1 << 10 | 0x4000;

// A level square of side `side` at height y, corners drawn A = (x0, y, z0),
// B = (x0 + side, y, z0), N2, N3 round the square. Its first polygon takes
// V1 as A and V0 as B.
struct square {
    float x0 = 0.0f, z0 = 0.0f, side = 10.0f, y = 0.0f;
    model_polygon polygon(uint32_t header = quad_header) const {
        return {header, {0, -1, 0}, {x0 + side, y, z0 + side}, {x0, y, z0 + side}};
    }
    std::array<float, 3> v0() const { return {x0 + side, y, z0}; }
    std::array<float, 3> v1() const { return {x0, y, z0}; }
};

std::vector<uint32_t> square_model(const square& s) { return encode_model(s.v0(), s.v1(), {s.polygon()}); }

std::vector<edge_t> edges_of(const std::vector<uint32_t>& words, unsigned size = 0xFFFFFFFF) {
    return render3d::find_open_edges(reinterpret_cast<const float*>(words.data()), 0, words.size(), size);
}

float length(const vec3& a, const vec3& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

std::string describe(const std::vector<edge_t>& edges) {
    std::string out;
    for (const edge_t& e : edges) {
        char line[160];
        std::snprintf(line, sizeof line, "[%d (%g %g %g)-(%g %g %g)] ", e.polygon, e.start[0], e.start[1], e.start[2],
                      e.end[0], e.end[1], e.end[2]);
        out += line;
    }
    return out;
}

TEST(open_edges, level_polygons_coverage_and_limits) {
    const square unit{};
    // A second square sharing the first's side x = 10: after a link-1
    // polygon A = N2 = (10, 0, 10) and B stays (10, 0, 0).
    const std::vector<model_polygon> two_squares{unit.polygon(1 | 1 << 8 | 1 << 10 | 0x4000),
                                                 {quad_header, {0, -1, 0}, {20, 0, 0}, {20, 0, 10}}};
    const std::vector<uint32_t> whole = square_model(unit);
    const std::vector<uint32_t> short_model(whole.begin(), whole.begin() + 15);
    const model_polygon steep{quad_header, {0, -0.9f, 0.5f}, {10, 0, 10}, {0, 0, 10}};
    // An upright wall on the first side (z = 0) from x0 to x1: a record of
    // link 0 (never drawn, but it moves the corners: A = N3, B = N2) puts
    // its foot in place.
    auto wall_from = [&](float x0, float x1) {
        return std::vector<model_polygon>{unit.polygon(),
                                          {1 | 1 << 10, {0, 0, -1}, {x1, 0, 0}, {x0, 0, 0}},
                                          {quad_header, {0, 0, -1}, {x1, -5, 0}, {x0, -5, 0}}};
    };

    struct Case {
        const char* name;
        std::vector<uint32_t> model;
        unsigned size;
        // Expected open pieces as (polygon, length); ends are checked to lie on the square's sides.
        std::vector<std::pair<int32_t, float>> pieces;
    };
    const Case cases[] = {
        {"one square: its four sides, not its diagonals", square_model(unit), 0xFFFFFFFF,
         {{0, 10}, {0, 10}, {0, 10}, {0, 10}}},
        {"sides of exactly 2 are never open", square_model({0, 0, 2.0f, 0}), 0xFFFFFFFF, {}},
        {"sides of 2.5 are", square_model({0, 0, 2.5f, 0}), 0xFFFFFFFF, {{0, 2.5f}, {0, 2.5f}, {0, 2.5f}, {0, 2.5f}}},
        {"steep polygons have no open edges", encode_model({10, 0, 0}, {0, 0, 0}, {steep}), 0xFFFFFFFF, {}},
        {"size 0 gives nothing", square_model(unit), 0, {}},
        {"a model shorter than 16 words gives nothing", short_model, 0xFFFFFFFF, {}},
        {"the shared side of two squares is closed", encode_model(unit.v0(), unit.v1(), two_squares), 0xFFFFFFFF,
         {{0, 10}, {0, 10}, {0, 10}, {1, 10}, {1, 10}, {1, 10}}},
        {"size 1 walks the first square only", encode_model(unit.v0(), unit.v1(), two_squares), 1,
         {{0, 10}, {0, 10}, {0, 10}, {0, 10}}},
    };
    for (const Case& c : cases) {
        const std::vector<edge_t> edges = edges_of(c.model, c.size);
        ASSERT_EQ(edges.size(), c.pieces.size()) << c.name << ": " << describe(edges);
        for (size_t i = 0; i < edges.size(); ++i) {
            EXPECT_EQ(edges[i].polygon, c.pieces[i].first) << c.name << " piece " << i;
            EXPECT_NEAR(length(edges[i].start, edges[i].end), c.pieces[i].second, 1e-4f) << c.name << " piece " << i;
            // Every piece runs along x or along z: a diagonal would run along both.
            const bool along_x = edges[i].start[2] == edges[i].end[2], along_z = edges[i].start[0] == edges[i].end[0];
            EXPECT_TRUE(along_x != along_z) << c.name << ": " << describe(edges);
            EXPECT_EQ(edges[i].normal, (vec3{0, -1, 0})) << c.name;
        }
    }

    // An upright wall standing on the first side covers the part it spans;
    // gaps of 2 or less beside it are not emitted.
    struct Cover {
        float x0, x1;
        std::vector<std::pair<float, float>> first_side;  // open pieces along x at z = 0
    };
    const Cover covers[] = {
        {3, 6, {{0, 3}, {6, 10}}},
        {2, 6, {{6, 10}}},        // a gap of exactly 2 before it
        {2.5f, 8.5f, {{0, 2.5f}}},  // and a gap of 1.5 after
        {-5, 15, {}},
    };
    for (const Cover& c : covers) {
        const std::vector<model_polygon> polygons = wall_from(c.x0, c.x1);
        const std::vector<edge_t> edges = edges_of(encode_model(unit.v0(), unit.v1(), polygons));
        std::vector<std::pair<float, float>> first_side;
        for (const edge_t& e : edges)
            if (e.start[2] == 0.0f && e.end[2] == 0.0f)
                first_side.emplace_back(std::min(e.start[0], e.end[0]), std::max(e.start[0], e.end[0]));
        std::sort(first_side.begin(), first_side.end());
        EXPECT_EQ(first_side, c.first_side) << "wall " << c.x0 << "-" << c.x1 << ": " << describe(edges);
        EXPECT_EQ(edges.size(), 3 + c.first_side.size()) << "the other three sides stay open";
    }

    // Link-0 records are never drawn, so they close nothing, but they count.
    const std::vector<model_polygon> hidden_first{unit.polygon(1 | 1 << 10),
                                                  {quad_header, {0, -1, 0}, {10, 0, 20}, {0, 0, 20}}};
    const std::vector<edge_t> after_hidden = edges_of(encode_model(unit.v0(), unit.v1(), hidden_first));
    EXPECT_EQ(after_hidden.size(), 4u) << describe(after_hidden);
    for (const edge_t& e : after_hidden) EXPECT_EQ(e.polygon, 1);
}

TEST(open_edges, first_request_is_kept) {
    auto m = steps_game.make_board();
    const std::vector<uint32_t> model = square_model({});
    const float* memory = reinterpret_cast<const float*>(model.data());
    const std::vector<edge_t>* first = m->open_edges(memory, 0, model.size(), 0, 0x1234);
    EXPECT_TRUE(first->empty());
    // Another size, index or memory: the first answer stands for the address.
    EXPECT_EQ(m->open_edges(memory, 0, model.size(), 5, 0x1234), first);
    EXPECT_TRUE(first->empty());
    const std::vector<edge_t>* other = m->open_edges(memory, 0, model.size(), 5, 0x1238);
    EXPECT_EQ(other->size(), 4u);
    EXPECT_EQ(m->open_edges(memory, 3, 0, 0, 0x1238), other);
    EXPECT_EQ(other->size(), 4u);
}

// ---- Pairing on hand-made records ----

// A record along x from x0 to x1 at height y (down = +y) and depth z.
step_t along_x(float x0, float x1, float y, float z, uint32_t group, int32_t polygon = 0, float tolerance = 0.5f) {
    step_t s;
    s.start = {x0, y, z};
    s.end = {x1, y, z};
    s.centre = {(x0 + x1) / 2, y, z + 5};
    s.down = {0, 1, 0};
    s.tolerance = tolerance;
    s.colour = 0x102030;
    s.group = group;
    s.polygon = polygon;
    return s;
}

TEST(close_steps, which_records_pair) {
    struct Case {
        const char* name;
        std::vector<step_t> records;
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
    };
    step_t along_down = along_x(0, 10, 0, 20, 1);
    along_down.end = {0.1f, 10, 20};
    step_t tilted = along_x(0, 10, 3, 20, 2);
    tilted.down = {0, std::cos(0.05f), std::sin(0.05f)};  // more than 0.999 apart
    step_t huge = along_x(0, 1e30f, 3, 20, 2);
    const Case cases[] = {
        {"two instances", {along_x(0, 10, 0, 20, 1), along_x(0, 10, 3, 20, 2)}, {{0, 1}}},
        {"two polygons of one instance", {along_x(0, 10, 0, 20, 1, 0), along_x(0, 10, 3, 20, 1, 1)}, {{0, 1}}},
        {"one polygon of one instance", {along_x(0, 10, 0, 20, 1, 4), along_x(0, 10, 3, 20, 1, 4)}, {}},
        {"the same polygon of two instances", {along_x(0, 10, 0, 20, 1, 4), along_x(0, 10, 3, 20, 2, 4)}, {{0, 1}}},
        {"separation within the tolerance", {along_x(0, 10, 0, 20, 1), along_x(0, 10, 0.5f, 20, 2)}, {}},
        {"overlap not longer than the tolerance", {along_x(0, 10, 0, 20, 1), along_x(9.5f, 20, 3, 20, 2)}, {}},
        {"overlap a little longer", {along_x(0, 10, 0, 20, 1), along_x(9.4f, 20, 3, 20, 2)}, {{0, 1}}},
        {"off the line by the tolerance", {along_x(0, 10, 0, 20, 1), along_x(0, 10, 3, 20.5f, 2)}, {}},
        {"an edge along down takes no part", {along_down, along_x(0, 10, 3, 20, 2)}, {}},
        {"an edge no longer than its tolerance", {along_x(0, 10, 0, 20, 1), along_x(4, 4.5f, 3, 20, 2)}, {}},
        {"downs more than 0.999 apart", {along_x(0, 10, 0, 20, 1), tilted}, {}},
        {"corrupt coordinates take no part", {along_x(0, 10, 0, 20, 1), huge}, {}},
        {"zero tolerance takes no part", {along_x(0, 10, 0, 20, 1, 0, 0.0f), along_x(0, 10, 3, 20, 2, 0, 0.0f)}, {}},
        {"three behind one another: the nearest",
         {along_x(0, 10, 0, 20, 1), along_x(0, 10, 3, 20, 2), along_x(0, 10, 5, 20, 3), along_x(0, 10, 7, 20, 4)},
         {{0, 1}, {1, 2}, {2, 3}}},
        {"the farther one where the nearer does not overlap",
         {along_x(0, 10, 0, 20, 1), along_x(0, 4, 3, 20, 2), along_x(6, 10, 5, 20, 3)},
         {{0, 1}, {0, 2}}},
        {"either side of u: each nearest",
         {along_x(0, 10, 0, 20, 1), along_x(0, 10, 3, 20, 2), along_x(0, 10, -3, 20, 3), along_x(0, 10, -6, 20, 4)},
         {{0, 1}, {0, 2}, {2, 3}}},
    };
    for (const Case& c : cases) {
        const std::vector<step_pair> keyed = render3d::pair_steps(c.records);
        std::vector<std::pair<uint32_t, uint32_t>> found;
        for (const step_pair& p : keyed) found.emplace_back(p.u, p.v);
        EXPECT_EQ(found, c.pairs) << c.name;
        EXPECT_EQ(keyed, render3d::pair_steps_everywhere(c.records)) << c.name;
    }
    // The pair's geometry: v 3 below u, overlapping from 4 to 10 of u's edge.
    const std::vector<step_pair> one = render3d::pair_steps({along_x(0, 10, 0, 20, 1), along_x(14, 4, 3, 20, 2)});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_FLOAT_EQ(one[0].sep, 3.0f);
    EXPECT_FLOAT_EQ(one[0].t0, 4.0f);
    EXPECT_FLOAT_EQ(one[0].t1, 10.0f);
}

TEST(close_steps, keyed_pairing_equals_comparing_everything) {
    // Turns stay small enough that a joint both ways finds stays within one
    // key of the other record's; headings cover every direction, and the
    // last floor's tiles are longer than a position cell.
    const step_floor cases[] = {
        {.seed = 1, .rows = 12, .columns = 12, .tile = 10, .turn = 0.002f, .tolerance = 0.5f, .heading = 0.3f},
        {.seed = 2, .rows = 8, .columns = 20, .tile = 40, .turn = 0.004f, .tolerance = 2, .heading = 1.5702f},
        {.seed = 3, .rows = 30, .columns = 4, .tile = 3, .turn = 0, .tolerance = 0.2f, .heading = -2.4f},
        {.seed = 4, .rows = 10, .columns = 10, .tile = 700, .turn = 0, .tolerance = 1, .heading = 3.1f},
    };
    for (const step_floor& c : cases) {
        const std::vector<step_t> records = floor_steps(c);
        const std::vector<step_pair> keyed = render3d::pair_steps(records);
        EXPECT_GT(keyed.size(), records.size() / 8) << "seed " << c.seed << ": a floor has joints to bridge";
        EXPECT_EQ(keyed, render3d::pair_steps_everywhere(records)) << "seed " << c.seed;
    }
}

// ---- Drawing ----


std::unique_ptr<model1> step_board(std::vector<uint8_t> rom = {}) {
    auto m = steps_game.make_board(std::move(rom));
    m->view->set_zoom(400.0f, 400.0f);
    m->view->set_viewport(248.0f, 211.0f, 0.0f, 495.0f, 0.0f, 383.0f);
    m->view->init_translation_matrix();
    m->next_batch();
    return m;
}

// Two records of a joint along z at x, u 2 above v (down is +y), their
// polygons' centres 5 along x (negative: on the joint's -x side).
std::vector<step_t> joint(float x, float z, float u_side, float v_side, int64_t u_colour, int64_t v_colour) {
    std::vector<step_t> records;
    for (int i = 0; i < 2; ++i) {
        step_t s;
        s.start = {x, i == 0 ? 5.0f : 7.0f, z};
        s.end = {x, i == 0 ? 5.0f : 7.0f, z + 10};
        s.centre = {x + (i == 0 ? u_side : v_side), s.start[1], z + 5};
        s.down = {0, 1, 0};
        s.tolerance = 0.5f;
        s.colour = i == 0 ? u_colour : v_colour;
        s.group = static_cast<uint32_t>(i);
        s.foreground = i == 0;
        records.push_back(s);
    }
    return records;
}

TEST(close_steps, step_polygons_colours_eye_side_and_frustum) {
    struct Case {
        const char* name;
        float joint_x;         // the eye is at x = 0
        float u_side, v_side;  // where the records' polygons lie
        int64_t u_colour, v_colour;
        float z;               // depth of the joint's near end
        int64_t colour;        // of the one step drawn; -1 none
    };
    const Case cases[] = {
        {"front on the eye's side", -3, 5, -5, 0x112233, 0x445566, 20, 0x112233},
        {"front on the far side", -3, -5, 5, 0x112233, 0x445566, 20, -1},
        {"front without colour takes the back's", -3, 5, -5, -1, 0x445566, 20, 0x445566},
        {"neither coloured", -3, 5, -5, -1, -1, 20, -1},
        {"behind the eye", -3, 5, -5, 0x112233, 0x445566, -40, -1},
        {"beyond the left edge", -60, 5, -5, 0x112233, 0x445566, 20, -1},
    };
    for (const Case& c : cases) {
        auto m = step_board();
        m->steps = joint(c.joint_x, c.z, c.u_side, c.v_side, c.u_colour, c.v_colour);
        const float joint_x = c.joint_x;
        const auto points_before = m->point_end;
        m->close_steps();
        EXPECT_TRUE(m->steps.empty()) << c.name;
        const std::vector<quad_t> quads(m->quad_batch, m->quad_end);
        if (c.colour < 0) {
            EXPECT_TRUE(quads.empty()) << c.name;
            EXPECT_EQ(m->point_end, points_before) << c.name << ": points given back";
            continue;
        }
        ASSERT_EQ(quads.size(), 1u) << c.name;
        const quad_t& q = quads[0];
        EXPECT_EQ(q.depth, FLT_MAX) << c.name;
        EXPECT_EQ(q.colour, static_cast<uint32_t>(c.colour)) << c.name;
        EXPECT_EQ(q.foreground, 1) << c.name << ": the front record's class";
        EXPECT_EQ(q.object, 0u);
        const float ys[4] = {5, 5, 7, 7}, zs[4] = {c.z, c.z + 10, c.z + 10, c.z};
        for (int k = 0; k < 4; ++k) {
            EXPECT_FLOAT_EQ(q.p[k]->x, joint_x) << c.name << " corner " << k;
            EXPECT_FLOAT_EQ(q.p[k]->y, ys[k]) << c.name << " corner " << k;
            EXPECT_FLOAT_EQ(q.p[k]->z, zs[k]) << c.name << " corner " << k;
            EXPECT_NE(q.p[k]->ix, 0) << c.name << ": projected";
        }
    }
}

TEST(close_steps, capacity_is_checked_before_the_corners) {
    EXPECT_EXIT(
        {
            auto m = step_board();
            m->steps = joint(-3, 20, 5, -5, 0x112233, 0x445566);
            m->point_end = m->points.get() + model1::point_capacity - 3;
            m->close_steps();
        },
        testing::ExitedWithCode(1), "Model 1 renderer: geometry capacity exceeded");
    auto m = step_board();
    m->steps = joint(-3, 20, 5, -5, 0x112233, 0x445566);
    m->point_end = m->points.get() + model1::point_capacity - 4;
    m->close_steps();
    EXPECT_EQ(m->point_end - m->points.get(), model1::point_capacity) << "the last four points still fit";
    EXPECT_EQ(m->quad_end - m->quad_batch, 1);
}

// Two blended instances of one level square in the step ranges, side by
// side with a height error: push_object leaves their records, and the flush
// bridges the joint with one step polygon behind everything.
TEST(close_steps, two_instances_of_a_square) {
    constexpr uint32_t at = step_model_at;
    std::vector<uint8_t> rom;
    place_words(rom, at, square_model({}));

    struct Case {
        const char* name;
        float higher_x, lower_x;  // translations; the square spans x to x + 10
        bool blending = true;
        float far = 40.0f;
        size_t records = 8, steps = 1;
        double weight = 0.5;  // of the later logic frame
    };
    const Case cases[] = {
        {"the higher square nearer the eye's side", -5, -15},
        {"the higher square on the far side", -15, -5, true, 40.0f, 8, 0},
        {"not blending", -5, -15, false, 40.0f, 0, 0},
        {"the later frame at full weight", -5, -15, true, 40.0f, 0, 0, 1.0},
        {"beyond 16000 times its scale", -5, -15, true, 20000.0f, 4, 0},
    };
    for (const Case& c : cases) {
        auto m = steps_game.make_board(rom);
        m->view->set_zoom(400.0f, 400.0f);
        m->view->set_viewport(248.0f, 211.0f, 0.0f, 495.0f, 0.0f, 383.0f);
        m->view->set_light_direction(0.0f, 0.0f, -1.0f);
        m->view->set_lightparam(0, 0.5f, 0.25f, 0.0f, 0);
        poke_plain_colour_table(*m);
        m->palette_ram[4096 + 9] = 3 | 5 << 5 | 7 << 10;
        m->render_memories.texture_ram[0] = 9;
        m->drawing_blend = c.blending;
        m->blend_alpha = c.weight;
        m->next_batch();
        const uint32_t group_before = m->next_step_group;
        float depth = 0.0f;
        const float higher[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, c.higher_x, 5, 40};
        const float lower[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, c.lower_x, 8, c.far};
        m->view->set_translation_matrix(higher);
        m->push_object(0x40000, at, 0, depth, 0, nullptr, false, true);
        m->view->set_translation_matrix(lower);
        m->push_object(0x40000, at, 0, depth, 0, nullptr, false, true);
        EXPECT_EQ(m->steps.size(), c.records) << c.name;
        EXPECT_EQ(m->next_step_group - group_before, c.blending && c.weight < 1.0 ? 2u : 0u) << c.name;
        const std::vector<quad_t> squares(m->quad_batch, m->quad_end);
        ASSERT_EQ(squares.size(), 2u) << c.name;
        for (const step_t& s : m->steps) {
            EXPECT_EQ(s.colour, int64_t{squares[0].colour}) << c.name;
            EXPECT_FLOAT_EQ(s.tolerance, 2.0f) << c.name;
            EXPECT_EQ(s.down, (vec3{0, 1, 0})) << c.name;
        }
        m->close_steps();
        const std::vector<quad_t> after(m->quad_batch + 2, m->quad_end);
        ASSERT_EQ(after.size(), c.steps) << c.name;
        for (const quad_t& q : after) {
            EXPECT_EQ(q.depth, FLT_MAX) << c.name;
            EXPECT_EQ(q.colour, squares[0].colour) << c.name;
            for (const auto* p : q.p) EXPECT_FLOAT_EQ(p->x, std::max(c.higher_x, c.lower_x)) << c.name;
        }
    }
}

// Under the replay camera the step records go through the camera steps the
// object's own corners go through: the replay camera's move shifts them
// with the square.
TEST(close_steps, step_records_follow_the_replay_camera) {
    constexpr uint32_t at = step_model_at;
    std::vector<uint8_t> rom;
    place_words(rom, at, square_model({}));
    std::vector<std::vector<step_t>> records;
    for (const bool replay : {false, true}) {
        auto m = steps_game.make_board(rom);
        m->view->set_zoom(400.0f, 400.0f);
        m->view->set_viewport(248.0f, 211.0f, 0.0f, 495.0f, 0.0f, 383.0f);
        poke_plain_colour_table(*m);
        m->drawing_blend = true;
        m->blend_alpha = 0.5;
        m->replay_view_active = replay;
        m->replay_view.rows = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
        m->replay_view.position = {3.0f, 0.0f, 5.0f};
        m->next_batch();
        float depth = 0.0f;
        const float placed[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -5, 5, 40};
        m->view->set_translation_matrix(placed);
        m->push_object(0x40000, at, 0, depth, 0, nullptr, false, true);
        ASSERT_FALSE(m->steps.empty()) << replay;
        records.push_back(m->steps);
    }
    ASSERT_EQ(records[0].size(), records[1].size());
    for (size_t i = 0; i < records[0].size(); ++i) {
        EXPECT_FLOAT_EQ(records[1][i].start[0], records[0][i].start[0] + 3.0f) << i;
        EXPECT_FLOAT_EQ(records[1][i].start[2], records[0][i].start[2] + 5.0f) << i;
        EXPECT_FLOAT_EQ(records[1][i].end[2], records[0][i].end[2] + 5.0f) << i;
    }
}

} // namespace
