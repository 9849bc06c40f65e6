// Blending by records on the board: both routes (camera space and world
// space under the blended camera), cuts, the bent path of objects already
// moving, the turn correction of followed objects and the extra objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "blend/matrix_blend.h"
#include "tests/blend/record_fixture.h"

namespace {

using blend_test::matrix12;
using blend_test::translation;
using blend_test::yaw_camera;
using record_test::frame;
using record_test::part;
using record_test::place;
using record_test::slot;

using record_test::rec_a;
using record_test::rec_b;
constexpr double degree = 3.14159265358979 / 180.0;

game::video_profile record_profile(bool continuation) {
    game::video_profile v;
    v.blend_frames = true;
    v.record_blending = true;
    v.cut_distance = 5.0f;
    v.turn_continuation = continuation;
    v.foreground_objects = {9};
    return v;
}
// The log switch is read once, at its first use: it is on for this whole
// program, before any blend runs.
const bool log_switch = setenv("M1_LOG_SMOOTH", "1", 1) == 0;

test_support::video_game record_game{"m1recblend", record_profile(false)};
test_support::video_game continuing_game{"m1recturn", record_profile(true)};

object_slot tracked(object_slot s) {
    s.tracked = true;
    return s;
}

// The board's three logic frames, blended as presentation blends them.
void blend_frames(model1& m, logic_frame older, logic_frame previous, logic_frame current, double t) {
    m.older_frame = std::move(older);
    m.previous_frame = std::move(previous);
    m.current_frame = std::move(current);
    m.ease_frames = t >= 1.0;  // carried past the later frame
    m.blend_slots(m.previous_frame, m.current_frame, t);
}

void expect_place(const std::array<float, 3>& p, double x, double y, double z, const std::string& name,
                  double tolerance = 1e-4) {
    EXPECT_NEAR(p[0], x, tolerance) << name;
    EXPECT_NEAR(p[1], y, tolerance) << name;
    EXPECT_NEAR(p[2], z, tolerance) << name;
}

TEST(RecordBlend, MovesByTheFactorUnclampedOnBothRoutes) {
    for (const bool follow : {false, true})
        for (const double t : {0.5, 1.3, -0.25}) {
            const std::string name = std::string(follow ? "camera space" : "world space") + " t " + std::to_string(t);
            auto m = record_game.make_board();
            // Any camera, the same in both frames.
            const matrix12 camera = yaw_camera(30, 1, 2, 3);
            object_slot a = slot(1, rec_a, 0), b = slot(1, rec_a, 1);
            a.light = {0, 1, 0};
            a.has_light = true;
            if (follow) a = tracked(a), b = tracked(b);
            blend_frames(*m, {}, frame({a}, camera), frame({b}, camera), t);
            ASSERT_FALSE(m->blend_cut) << name;
            ASSERT_EQ(m->blend_valid, (std::vector<uint8_t>{1})) << name;
            expect_place(place(m->blend_matrices[0]), t, 0, 10, name);
            expect_place(place(m->blend_from[0]), 0, 0, 10, name);
            EXPECT_EQ(m->blend_to[0], b.matrix) << name;
            EXPECT_EQ(m->blend_lights[0].weight, 1.0f) << name << ": the partner's light";
            EXPECT_TRUE(m->blend_camera_valid) << name;
            for (int i = 0; i < 9; ++i) EXPECT_NEAR(m->blend_camera_rotation[i], camera[i], 1e-6) << name;
            EXPECT_EQ(m->blend_blended, 1) << name;
        }
}

// The camera turns 20 degrees about its own place while each object keeps
// its place on screen. Blended in camera space it stays there; blended in
// the world it cuts the chord of the arc and, seen by the half-turned
// camera, comes nearer: depth 10 cos 10°.
TEST(RecordBlend, EachKindOfSlotTakesItsRoute) {
    object_slot hud = slot(1, rec_a, 0);
    hud.hud = true;
    struct Case {
        const char* name;
        object_slot earlier, later;
        bool world;
    } cases[] = {
        {"an untracked record object", slot(1, rec_a, 0), slot(1, rec_a, 0), true},
        {"a tracked record object", tracked(slot(1, rec_a, 0)), tracked(slot(1, rec_a, 0)), false},
        {"a HUD object", hud, hud, false},
        {"a foreground object", slot(9, rec_a, 0), slot(9, rec_a, 0), false},
        {"an object without a record", slot(1, 0, 0), slot(1, 0, 0), false},
        {"a fixed object that moved with the camera keeps its partner", slot(1, 1, 0), slot(1, 1, 0), false},
        {"a fixed object without a partner stays in the world", slot(2, 1, 0), slot(1, 1, 0), true},
    };
    for (const Case& c : cases) {
        auto m = record_game.make_board();
        blend_frames(*m, {}, frame({c.earlier}), frame({c.later}, yaw_camera(20)), 0.5);
        ASSERT_EQ(m->blend_valid, (std::vector<uint8_t>{1})) << c.name;
        EXPECT_NEAR(m->blend_matrices[0][11], c.world ? 10 * std::cos(10 * degree) : 10.0, 1e-4) << c.name;
    }
}

TEST(RecordBlend, CutsBlendNothingUnlessTheTurnContinues) {
    struct Case {
        const char* name;
        bool continuation;
        matrix12 camera;
        int32_t turn_state;
        bool adjacent;
        bool cut;
    } cases[] = {
        {"a turn of 20 degrees", false, yaw_camera(20), 0, true, false},
        {"a turn of 30 degrees", false, yaw_camera(30), 0, true, true},
        {"a camera 6 away", false, translation(6, 0, 0), 0, true, true},
        {"a camera 5 away", false, translation(5, 0, 0), 0, true, false},
        {"a continuing turn", true, yaw_camera(30), 2, true, false},
        {"a continuing turn without a known turn", true, yaw_camera(30), 1, true, true},
        {"a continuing turn between frames that are not neighbours", true, yaw_camera(30), 2, false, true},
        {"a turn of 30 degrees without continuation", false, yaw_camera(30), 2, true, true},
    };
    for (const Case& c : cases) {
        auto m = (c.continuation ? continuing_game : record_game).make_board();
        logic_frame later = frame({slot(1, rec_a, 0), slot(2, 1, 3), slot(3, 0, 1)}, c.camera);
        later.turn_state = c.turn_state;
        const logic_frame earlier = frame({slot(1, rec_a, 0), slot(2, 1, 3), slot(3, 0, 1)});
        if (c.adjacent) {
            blend_frames(*m, {}, earlier, later, 0.5);
        } else {
            m->previous_frame = earlier;
            m->current_frame = later;
            const logic_frame a = earlier, b = later;
            m->blend_slots(a, b, 0.5);
        }
        EXPECT_EQ(m->blend_cut, c.cut) << c.name;
        EXPECT_EQ(m->blend_camera_valid, !c.cut) << c.name;
        EXPECT_EQ(m->blend_valid, std::vector<uint8_t>(3, c.cut ? 0 : 1)) << c.name;
        EXPECT_EQ(m->blend_blended, c.cut ? 0 : 3) << c.name;
        EXPECT_EQ(m->blend_unmatched, c.cut ? 3 : 0) << c.name;
    }
}

TEST(RecordBlend, ObjectsAlreadyMovingKeepTheirSpeedThroughTheEarlierFrame) {
    struct Case {
        const char* name;
        bool world;                    // untracked (world space) or tracked (camera space)
        int32_t older_number;          // the previous and current frames are 10 and 12
        float older_x, x0, x1;
        double t, x;
    } cases[] = {
        {"bent at a quarter", false, 8, 0, 1, 3, 0.25, 1.359375},
        {"bent half way", false, 8, 0, 1, 3, 0.5, 1.875},
        {"bent at three quarters", false, 8, 0, 1, 3, 0.75, 2.453125},
        {"too different a speed moves linearly", false, 8, 0, 1, 3.1f, 0.5, 2.05},
        {"bent in the world", true, 8, 0, 1, 3, 0.5, 1.875},
        {"an older frame one frame back doubles its speed", false, 9, 0.25f, 1, 2, 0.5, 1.5625},
        {"four frames back halves it", false, 6, -2, 1, 2, 0.5, 1.5625},
        {"five frames back is too far", false, 5, -2, 1, 2, 0.5, 1.5},
        {"beyond the later frame the older one is not used", false, 8, 0.5f, 1, 2, 1.2, 2.2},
    };
    for (const Case& c : cases) {
        auto m = record_game.make_board();
        // On the world route the camera backs away along z from an object at
        // world depth 10: the depth, which moved only with the camera, is not
        // bent.
        const float back = c.world ? 1.0f : 0.0f;
        auto object = [&](float x, float camera_z) {
            const object_slot s = slot(1, rec_a, x, 0, 10 + back * camera_z);
            return c.world ? s : tracked(s);
        };
        blend_frames(*m, frame({object(c.older_x, 0)}, translation(0, 0, 0), c.older_number),
                     frame({object(c.x0, 1)}, translation(0, 0, back), 10),
                     frame({object(c.x1, 3)}, translation(0, 0, 3 * back), 12), c.t);
        ASSERT_EQ(m->blend_valid, (std::vector<uint8_t>{1})) << c.name;
        EXPECT_NEAR(m->blend_matrices[0][9], c.x, 1e-5) << c.name;
        if (c.world) {
            EXPECT_NEAR(m->blend_matrices[0][11], 10 + 1 + 2 * c.t, 1e-5) << c.name;
        }
    }
}

TEST(RecordBlend, AnObjectFixedInTheWorldStaysThereForAnyFactor) {
    // F0's camera at the origin; F1's turned 20 degrees and moved.
    const matrix12 cam1 = yaw_camera(20, 1, 0, 2);
    const matrix4 c1 = camera_matrix4(cam1);
    const std::array<float, 3> world{3, 0, 15};
    object_slot seen1 = slot(7, 1, 0);
    for (int i = 0; i < 9; ++i) seen1.matrix[i] = cam1[i];  // the object's whole pose is fixed
    for (int r = 0; r < 3; ++r)
        seen1.matrix[9 + r] = c1[r] * world[0] + c1[4 + r] * world[1] + c1[8 + r] * world[2] + c1[12 + r];
    const std::array<double, 3> p1 = camera_position(c1);
    for (const bool partnered : {true, false})
        for (const double t : {-0.25, 0.0, 0.3, 0.5, 1.0, 1.4}) {
            const std::string name = std::string(partnered ? "paired" : "unpaired") + " t " + std::to_string(t);
            auto m = record_game.make_board();
            blend_frames(*m, {}, frame({slot(partnered ? 7 : 8, 1, world[0], world[1], world[2])}),
                         frame({seen1}, cam1), t);
            ASSERT_EQ(m->blend_valid, (std::vector<uint8_t>{1})) << name;
            // Where the blended camera sees the world point: R (p - c).
            const std::array<float, 9>& r = m->blend_camera_rotation;
            const double c[3] = {p1[0] * t, p1[1] * t, p1[2] * t};
            const double d[3] = {world[0] - c[0], world[1] - c[1], world[2] - c[2]};
            std::array<float, 3> expected{};
            for (int i = 0; i < 3; ++i) expected[i] = float(r[i] * d[0] + r[3 + i] * d[1] + r[6 + i] * d[2]);
            expect_place(place(m->blend_matrices[0]), expected[0], expected[1], expected[2], name);
            if (t == 0.5) {
                for (int i = 0; i < 9; ++i) EXPECT_NEAR(r[i], yaw_camera(10)[i], 1e-5) << name;
            }
        }
}

TEST(RecordBlend, TurnedWorldObjectsBlendTheirRotation) {
    for (const float turn : {10.0f, 60.0f}) {
        auto m = record_game.make_board();
        object_slot a = slot(1, rec_a, 0), b = slot(1, rec_a, 0);
        b.matrix = yaw_camera(turn, 0, 0, 10);
        blend_frames(*m, {}, frame({a}), frame({b}), 0.5);
        ASSERT_EQ(m->blend_valid, (std::vector<uint8_t>{1}));
        const float* x_axis = m->blend_matrices[0].data();
        if (turn > 25) {
            // Turned past 25 degrees: half the turn, still of unit length.
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(x_axis[i], yaw_camera(30)[i], 1e-5);
        } else {
            // A small turn is lerped, entry by entry.
            for (int i = 0; i < 9; ++i) EXPECT_NEAR(m->blend_matrices[0][i], (a.matrix[i] + b.matrix[i]) / 2, 1e-6);
        }
    }
}

// The smoothed camera turns 10 degrees about the vertical between the two
// frames while the camera itself does not: the correction K turns followed
// objects by the smoothed turn, less by their followers' confidence.
TEST(RecordBlend, FollowedObjectsTurnWithTheSmoothedCamera) {
    struct Case {
        const char* name;
        float confidence0, confidence1;  // 0 when negative: no motion record
        double t;
        int32_t hold0, hold1, state1;
        bool earlier_has_it;
        double w;  // the weight of the plain blend; -1: no correction at all
    } cases[] = {
        {"no motion records: turned fully", -1, -1, 0.5, 0, 0, 2, true, 0.0},
        {"full confidence: the plain blend", 1, 1, 0.5, 0, 0, 2, true, 1.0},
        {"half confidence", 0.5f, 0.5f, 0.5, 0, 0, 2, true, 0.5},
        {"weights by the clamped factor", 0.2f, 0.6f, 0.25, 0, 0, 2, true, 0.2 * 0.75 + 0.6 * 0.25},
        {"past the later frame: the weight of t = 1", 1, 0.5f, 1.5, 0, 0, 2, true, 0.5},
        {"one hold still running", -1, -1, 0.5, 3, 0, 2, true, 0.0},
        {"both holds running", -1, -1, 0.5, 3, 1, 2, true, -1},
        {"the later turn not known", -1, -1, 0.5, 0, 0, 1, true, -1},
        {"no partner: its own matrix, turned", -1, -1, 0.5, 0, 0, 2, false, 0.0},
    };
    for (const Case& c : cases) {
        auto m = record_game.make_board();
        logic_frame f0 = frame({c.earlier_has_it ? tracked(slot(1, rec_a, 0)) : tracked(slot(1, rec_b, 0)),
                                slot(2, 0x3000, 2)});
        logic_frame f1 = frame({tracked(slot(1, rec_a, 1)), slot(2, 0x3000, 2)});
        f0.turn_state = 1;
        f1.turn_state = c.state1;
        f0.turn_hold = c.hold0;
        f1.turn_hold = c.hold1;
        f0.turn_orientation = {1, 0, 0, 0};
        f1.turn_orientation = {float(std::cos(5 * degree)), 0, float(std::sin(5 * degree)), 0};
        if (c.confidence0 >= 0) f0.motion.push_back({.id = rec_a, .confidence = c.confidence0});
        if (c.confidence1 >= 0) f1.motion.push_back({.id = rec_a, .confidence = c.confidence1});
        blend_frames(*m, {}, f0, f1, c.t);
        ASSERT_EQ(m->blend_valid, (std::vector<uint8_t>{1, 1})) << c.name;
        const double x = c.earlier_has_it ? c.t : 1.0, z = 10;  // the plain blend
        const double w = c.w < 0 ? 1.0 : c.w;
        const double angle = 10 * degree * std::clamp(c.t, 0.0, 1.0);
        const double turned_x = std::cos(angle) * x + std::sin(angle) * z, turned_z = -std::sin(angle) * x + std::cos(angle) * z;
        expect_place(place(m->blend_matrices[0]), (1 - w) * turned_x + w * x, 0, (1 - w) * turned_z + w * z, c.name);
        // Objects that are not followed are left alone.
        expect_place(place(m->blend_matrices[1]), 2, 0, 10, c.name);
    }
}

// A record-1 carrier whose parts F0 drew as standalone objects: the part
// that finds its standalone self (same record and model, within 20 world
// units) blends from there; a part of the same record without its own match
// follows it rigidly.
TEST(RecordBlend, PartsOfFixedObjectsFindWhereTheyWere) {
    struct Case {
        const char* name;
        std::vector<object_slot> standalone;
        bool carrier_had_parts;
        bool entries;
    } cases[] = {
        {"one standalone match", {slot(0x99, rec_a, 1)}, false, true},
        {"too far away", {slot(0x99, rec_a, 22)}, false, false},
        {"two standalone matches: both parts wait", {slot(0x99, rec_a, 1), slot(0x99, rec_a, 2)}, false, false},
        {"paired by identity instead", {slot(0x99, rec_a, 1)}, true, false},
    };
    for (const Case& c : cases) {
        auto m = record_game.make_board();
        object_slot before = slot(0x10, 1, 0);
        if (c.carrier_had_parts) before.extras = {part(0x99, rec_a, 1.2f, 0, 0, 7)};
        std::vector<object_slot> s0{before};
        s0.insert(s0.end(), c.standalone.begin(), c.standalone.end());
        object_slot after = slot(0x10, 1, 0);
        after.extras = {part(0x99, rec_a, 1.5f, 0, 0, 7), part(0xAA, rec_a, 1.5f, 1, 0, 8)};
        blend_frames(*m, {}, frame(s0), frame({after}), 0.5);
        ASSERT_EQ(m->blend_valid, (std::vector<uint8_t>{1})) << c.name;
        EXPECT_EQ(m->blend_extra_from.size(), c.entries ? 2u : 0u) << c.name;
        if (c.entries) {
            // Relative to the carrier's earlier matrix, which is its own here.
            expect_place(place(m->blend_extra_from.at(0)), 1, 0, 0, c.name);
            expect_place(place(m->blend_extra_from.at(1)), 1, 1, 0, c.name);
        }
        if (c.carrier_had_parts) {
            EXPECT_EQ(m->extra_pairs[0], (std::vector<int32_t>{0, -1})) << c.name;
        }
    }
}

TEST(RecordBlend, ACutIsLoggedUnlessRedrawing) {
    ASSERT_TRUE(log_switch);
    struct Case {
        const char* name;
        matrix12 camera;
        bool redrawing;
        const char* line;
    } cases[] = {
        {"a cut", yaw_camera(30, 0, 0, 4), false, "M cut frame 12 turn 30.0 move 4.00\n"},
        {"a cut while redrawing", yaw_camera(30), true, ""},
        {"no cut", yaw_camera(20), false, ""},
    };
    for (const Case& c : cases) {
        auto m = record_game.make_board();
        m->redrawing = c.redrawing;
        testing::internal::CaptureStderr();
        blend_frames(*m, {}, frame({slot(1, rec_a, 0)}), frame({slot(1, rec_a, 0)}, c.camera, 12), 0.5);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.name;
    }
}

TEST(RecordBlend, ASingularCameraBlendsNothing) {
    auto m = record_game.make_board();
    matrix12 flat = translation(0, 0, 0);
    flat[8] = 0;  // the z axis collapsed
    blend_frames(*m, {}, frame({slot(1, rec_a, 0)}), frame({slot(1, rec_a, 1)}, flat), 0.5);
    EXPECT_TRUE(m->blend_cut);
    EXPECT_EQ(m->blend_valid, (std::vector<uint8_t>{0}));
    EXPECT_EQ(m->blend_unmatched, 1);
}

} // namespace
