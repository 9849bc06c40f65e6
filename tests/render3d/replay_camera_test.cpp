// The replay camera of a playback machine: where it puts the eye relative to
// the followed car, the car matrices it refuses, the rig blend's sky wrap,
// the cars it offers, and the culled body it draws from a rig.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include <glm/geometric.hpp>

#include "board/model1.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

namespace {

using namespace test_support;

// Checks the replay camera on boards built afresh for each case, so camera_game is the one thing
// the tests share. A test plants a car, either as a matrix command in the live list or as slots
// and rigs of a frame. It then stores a request with set_replay_camera, and update_replay_camera
// turns that into a view, a zoom, a sky shift and, for a car that isn't in the list, a body to
// draw. car_point and seen_at carry a point from the car through the world to the eye. The drawing
// tests run tgp_render instead and watch a hook to see which objects are pushed.
video_game camera_game{"m1rcam"};

using matrix12 = std::array<float, 12>;

// The second argument makes the board a playback machine. A board made without it is a live one,
// which keeps its replay camera off even when a request is present.
std::unique_ptr<model1> playback_board() {
    // A polygon ROM long enough that an object request reaches its hooks.
    return camera_game.make_board(std::vector<uint8_t>(4096), true);
}

// A car matrix: rotation about y by `turn`, scaled by `scale`, then moved.
matrix12 car_matrix(float turn, float scale, std::array<float, 3> at) {
    // Each group of three is where one car axis goes, not a row: x goes to (c, 0, -s), so a
    // quarter turn sends +x to -z. The scale is in c, s and the y entry alike, which keeps it
    // uniform, and the position in the last three values is left unscaled.
    const float c = std::cos(turn) * scale, s = std::sin(turn) * scale;
    return {c, 0, -s, 0, scale, 0, s, 0, c, at[0], at[1], at[2]};
}

// Takes a point from the car's frame to the world. Axis r gathers elements r, 3 + r and 6 + r
// because the car's axes are stored one after another. With car_matrix(0, 2.5, {7, -3, 40}) the
// point (0, 2, -5) lands at (7, 2, 27.5).
std::array<float, 3> car_point(const matrix12& m, std::array<float, 3> p) {
    std::array<float, 3> w{};
    for (int r = 0; r < 3; ++r) w[r] = m[r] * p[0] + m[3 + r] * p[1] + m[6 + r] * p[2] + m[9 + r];
    return w;
}

// Takes a world point to the camera's frame, where the eye is (0, 0, 0). Unlike a car matrix,
// replay_view is read by rows and its position is added after the turn, so position is where the
// world's origin is seen and not where the camera stands.
std::array<float, 3> seen_at(const model1& m, std::array<float, 3> w) {
    const auto& v = m.replay_view;
    std::array<float, 3> out{};
    for (int r = 0; r < 3; ++r) out[r] = v.rows[r][0] * w[0] + v.rows[r][1] * w[1] + v.rows[r][2] * w[2] + v.position[r];
    return out;
}

// The live list 0 ready, with its default car (object marker 2) at a
// matrix command at `position` holding `car` for record `record`.
void default_car(model1& m, uint32_t position, const matrix12& car, uint32_t record) {
    // Status 0x1F makes the list ready; with 0x0F the scene would not count as ready.
    m.model1_listctl_w(1, 0x1F, 0xFFFF);
    auto& book = m.list_records.lists[0];
    book.marker_set = 2;
    book.marker_2 = position;
    // Clearing every entry leaves `position` as the only recorded matrix, so a second call moves
    // the car and doesn't add another.
    book.records.assign(32768, 0);
    book.records[position] = record;
    for (int k = 0; k < 12; ++k) {
        // The list holds 16-bit words, so a float takes two, low half first, starting two words
        // past the command. For position 100, element 0 fills words 102 and 103 and element 11
        // fills 124 and 125; 1.0f (0x3F800000) goes in as 0x0000, then 0x3F80. The 25 words after
        // `position` must lie inside the list.
        const uint32_t bits = std::bit_cast<uint32_t>(car[k]);
        m.list_data[0][position + 2 + 2 * k] = static_cast<uint16_t>(bits);
        m.list_data[0][position + 3 + 2 * k] = static_cast<uint16_t>(bits >> 16);
    }
}

// The tolerance is absolute, 0.002 on each axis however large the coordinates are. A failing axis
// doesn't stop the others from being reported.
void expect_near(std::array<float, 3> got, std::array<float, 3> want, const char* what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 2e-3f) << what << " axis " << i;
}

// Sends two points of the car's frame through car_point and seen_at. The pose itself must land on
// the eye, which fixes the place; a point one unit further along the car's z fixes the direction,
// since the first check would pass with any turn about the eye.
TEST(replay_camera, puts_the_eye_at_its_offset_from_the_car) {
    struct Case {
        const char* name;
        matrix12 car;
        std::array<float, 5> pose;  // x, y, z, yaw, pitch
        bool rear;
    };
    const Case cases[] = {
        {"car straight ahead, camera behind and above", car_matrix(0.0f, 1.0f, {0, 0, 50}), {0, 3, -8, 0, 0.2f}, false},
        {"turned car, turned camera", car_matrix(0.7f, 1.0f, {-20, 4, 120}), {2, 1, -6, 0.5f, -0.1f}, false},
        {"scaled car", car_matrix(-1.2f, 2.5f, {7, -3, 40}), {0, 2, -5, 0, 0}, false},
        {"rear view turns the camera and mirrors the pose", car_matrix(0.3f, 1.0f, {0, 0, 30}), {1, 2, -4, 0, 0}, true},
    };
    for (const Case& c : cases) {
        auto m = playback_board();
        default_car(*m, 100, c.car, 42);
        m->look_back = c.rear;
        // After the pose come the index of the rig camera to take, a flag that stays false in
        // these tests, the record of the car to follow (0 for the default car), and a flag that is
        // true in the tests that take their camera from a rig.
        ASSERT_TRUE(m->set_replay_camera(model1::replay_camera{c.pose, 0, false, 0, false})) << c.name;
        m->update_replay_camera();
        ASSERT_TRUE(m->replay_view_active) << c.name;
        EXPECT_TRUE(m->replay_camera_running.view_in_force) << c.name;
        // The camera stands at the pose in the car's own frame: that point
        // is seen at the eye. The rear view mirrors x and z of the pose.
        const std::array<float, 3> eye = c.rear ? std::array<float, 3>{-c.pose[0], c.pose[1], -c.pose[2]}
                                                : std::array<float, 3>{c.pose[0], c.pose[1], c.pose[2]};
        expect_near(seen_at(*m, car_point(c.car, eye)), {0, 0, 0}, c.name);
        // One unit along the car's axes from there lies one unit from the
        // eye (the car's scale is taken out), along the camera's columns.
        const float yaw = c.pose[3] + (c.rear ? 3.14159265f : 0.0f), pitch = c.pose[4];
        // With yaw and pitch 0 the point is straight ahead at (0, 0, 1). A pitch of 0.2 takes it
        // to (0, -0.199, 0.980), and the rear view's half turn puts it behind the eye at (0, 0,
        // -1). For the car scaled by 2.5 the step is 2.5 world units and must still be seen as 1.
        expect_near(seen_at(*m, car_point(c.car, {eye[0], eye[1], eye[2] + 1})),
                    {-std::sin(yaw), -std::cos(yaw) * std::sin(pitch), std::cos(yaw) * std::cos(pitch)}, c.name);
    }
}

// The rig whose id is the car's record takes the place of the pose, and index 2 of the request
// picks entry 2 of its cameras, zooms and sky shifts. The camera's rotation is the identity, so
// the car's origin must be seen exactly at the camera's last three values.
TEST(replay_camera, follows_a_rig_camera_and_lens) {
    auto m = playback_board();
    const matrix12 car = car_matrix(0.4f, 1.0f, {10, 0, 60});
    default_car(*m, 200, car, 7);
    game::replay_camera_rig rig;
    rig.id = 7;
    rig.view_cameras[2] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5f, -1.5f, 9.0f};
    rig.zooms[2] = {1.5f, 1.25f};
    m->list_records.gathered[0].rigs = {rig};
    // The anchor is searched in the logic frame: the marked slot of the car.
    object_slot slot;
    // Record, marker and matrix match the car planted in the list, so the slot and the list
    // describe one and the same car.
    slot.record = 7;
    slot.marker_2 = true;
    slot.matrix = car;
    m->current_frame.slots = {slot};
    ASSERT_TRUE(m->set_replay_camera(model1::replay_camera{{}, 2, false, 0, true}));
    m->update_replay_camera();
    ASSERT_TRUE(m->replay_view_active);
    expect_near(seen_at(*m, car_point(car, {0, 0, 0})), {0.5f, -1.5f, 9.0f}, "the car's origin at the rig's offset");
    ASSERT_TRUE(m->replay_zoom);
    EXPECT_EQ(*m->replay_zoom, (std::array<float, 2>{1.5f, 1.25f}));
    EXPECT_FALSE(m->replay_object) << "the car is in the list: no body is added";
    ASSERT_TRUE(m->replay_sky_shift);
    EXPECT_EQ((*m->replay_sky_shift)[0], 0.0f) << "frame 0: the rig's own shift";

    // With the game's sky scroll of the machine frame before, the list's own
    // car keeps the backdrop where the game put it, moved by the rig's shift
    // the short way round the 512-pixel plane.
    m->frame_number = 5;
    // The stamp has to name frame 4, the one before frame_number 5.
    m->sky_ring[4].frame = 4;
    // The upper bits are set too and must not reach the result: the word 0xFFF0 counts as 496.
    // That is 486 past the rig's shift of 10, or 26 short of a full turn, so the short way gives
    // 10 - 26 = -16.
    m->tile_memory.tile_ram[0x5002] = 0xFE00 | 0x1F0;  // 496 in the low 9 bits
    // 0x123 is 291, more than half of 512, yet it is expected back as 291 and not as 291 - 512 =
    // -221. The vertical shift doesn't take the horizontal one's short way round 512.
    m->tile_memory.tile_ram[0x5006] = 0xFC00 | 0x123;
    // The rig was copied into the gathered records above, so the change has to be made there;
    // changing `rig` would do nothing.
    m->list_records.gathered[0].rigs[0].sky_shifts[2] = {10.0f, 0.0f};
    m->update_replay_camera();
    ASSERT_TRUE(m->replay_sky_shift);
    EXPECT_FLOAT_EQ((*m->replay_sky_shift)[0], -16.0f) << "10 + (486 - 512)";
    EXPECT_FLOAT_EQ((*m->replay_sky_shift)[1], float(0x123));
}

TEST(replay_camera, a_scene_is_ready_with_a_default_car_and_rigs) {
    struct Case {
        const char* name;
        uint16_t status, control;
        int list;  // the list given the marker and the rigs
        bool ready;
    };
    const Case cases[] = {
        {"list 0 ready", 0x1F, 0x0000, 0, true},
        {"not ready", 0x0F, 0x0000, 0, false},
        {"bit 3 selects list 1", 0x1F, 0x0008, 0, false},
        {"bit 2: bit 6 selects list 1", 0x1F, 0x0044, 1, true},
        {"bit 2 with bit 6 clear takes list 0", 0x1F, 0x000C, 1, false},
    };
    // Marker and rig go to one list only, so the scene is ready just when the status allows it and
    // the control word selects that list. 0x0008 selects list 1 and misses the rig in list 0. In
    // 0x000C bit 2 is set, so bit 3 no longer counts, and the clear bit 6 selects list 0, which is
    // bare.
    for (const Case& c : cases) {
        auto m = playback_board();
        m->model1_listctl_w(1, c.status, 0xFFFF);
        m->model1_listctl_w(0, c.control, 0xFFFF);
        m->list_records.lists[c.list].marker_set = 2;
        m->list_records.gathered[c.list].rigs.resize(1);
        EXPECT_EQ(m->replay_scene_ready(), c.ready) << c.name;
        // The marker stays while the rigs go, so a default car alone must not make the scene
        // ready.
        m->list_records.gathered[c.list].rigs.clear();
        EXPECT_FALSE(m->replay_scene_ready()) << c.name << ": no rigs";
    }
}

TEST(replay_camera, refuses_a_singular_car_matrix) {
    struct Case {
        const char* name;
        matrix12 car;
    };
    // In the first matrix the x and y axes both lie along x, as (1, 0, 0) and (2, 0, 0), so it has
    // no inverse. The second has determinant 1 and is bad only by the NaN in its position, which a
    // determinant test alone would let through.
    const Case cases[] = {
        {"determinant 0", {1, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 10}},
        {"not finite", {1, 0, 0, 0, 1, 0, 0, 0, 1, NAN, 0, 10}},
    };
    for (const Case& c : cases) {
        auto m = playback_board();
        default_car(*m, 100, c.car, 42);
        // The request is accepted all the same; the car's matrix is refused later, in the update.
        ASSERT_TRUE(m->set_replay_camera(model1::replay_camera{{0, 2, -5, 0, 0}, 0, false, 0, false}));
        testing::internal::CaptureStderr();
        m->update_replay_camera();
        // The whole output is compared, so one update may print the message only once.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Replay camera: invalid car matrix\n") << c.name;
        EXPECT_FALSE(m->replay_view_active) << c.name;
    }
}

TEST(replay_camera, stays_off_without_a_default_car_or_a_playback_machine) {
    auto m = playback_board();
    m->model1_listctl_w(1, 0x1F, 0xFFFF);
    ASSERT_TRUE(m->set_replay_camera(model1::replay_camera{{0, 2, -5, 0, 0}, 0, false, 0, false}));
    // A missing car is an ordinary state and must leave no message, unlike a car with a bad
    // matrix.
    testing::internal::CaptureStderr();
    m->update_replay_camera();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(m->replay_view_active) << "target 0 and no default camera position";

    auto live = camera_game.make_board();
    default_car(*live, 100, car_matrix(0, 1, {0, 0, 10}), 42);
    // Written straight into the field, past set_replay_camera, so it is the update itself that has
    // to turn a live board down although list, car and request are all in place.
    live->replay_camera_override = model1::replay_camera{};
    live->update_replay_camera();
    EXPECT_FALSE(live->replay_view_active) << "not a playback machine";
}

// Car 5 stands in no slot, so its matrix and camera come from the rigs of the two frames, mixed by
// the factor 0.5. From 2040 to 8 the short way is 16 forward, so halfway is 2040 + 8 = 2048; a
// plain mean would give 1024, half a turn off. The result is not brought back to 0.
TEST(replay_camera, blends_the_rig_sky_the_short_way_round) {
    auto m = playback_board();
    game::replay_camera_rig before, after;
    before.id = after.id = 5;
    before.has_car_matrix = after.has_car_matrix = true;
    before.car_matrix = car_matrix(0, 1, {0, 0, 10});
    after.car_matrix = car_matrix(0, 1, {0, 0, 20});
    before.view_cameras[0] = after.view_cameras[0] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    before.sky_shifts[0] = {2040.0f, 10.0f};
    after.sky_shifts[0] = {8.0f, 30.0f};
    m->previous_frame.rigs = {before};
    m->current_frame.rigs = {after};
    m->current_frame.list.assign(32768, 0);
    m->drawing_blend = true;
    m->blend_factor = 0.5f;
    ASSERT_TRUE(m->set_replay_camera(model1::replay_camera{{}, 0, false, 5, true}));
    m->update_replay_camera();
    ASSERT_TRUE(m->replay_view_active);
    ASSERT_TRUE(m->replay_sky_shift);
    EXPECT_FLOAT_EQ((*m->replay_sky_shift)[0], 2048.0f) << "not 1024: the shift wraps at 2048 a turn";
    EXPECT_FLOAT_EQ((*m->replay_sky_shift)[1], 20.0f);
    ASSERT_TRUE(m->replay_object) << "the car is in no slot: its body comes from the rig";
    EXPECT_FLOAT_EQ(m->replay_object->matrix[11], 15.0f) << "the body's matrix blends too";

    // Rotations given as such are blended along the arc: half a quarter
    // turn about y is an eighth (a linear blend would give 0.5, not 0.707).
    m->previous_frame.rigs[0].has_rotations = m->current_frame.rigs[0].has_rotations = true;
    m->previous_frame.rigs[0].view_rotations[0] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    m->current_frame.rigs[0].view_rotations[0] = {0, 0, -1, 0, 1, 0, 1, 0, 0};
    m->update_replay_camera();
    ASSERT_TRUE(m->replay_view_active);
    // Halfway between the identity and a quarter turn is 45 degrees, whose cosine is 0.7071. The
    // sine entry is compared by size only, so this check doesn't fix the sense of the turn.
    const float c = std::cos(3.14159265f / 4);
    EXPECT_NEAR(m->replay_view.rows[0][0], c, 1e-5f);
    EXPECT_NEAR(std::fabs(m->replay_view.rows[0][2]), c, 1e-5f);
    EXPECT_NEAR(m->replay_view.rows[1][1], 1.0f, 1e-5f);
}

TEST(replay_camera, targets_are_unique_and_ascending) {
    auto m = playback_board();
    // The module's answer depends on the order of its two arguments: a car
    // record r is drawn with model r + 1000.
    std::vector<std::pair<uint32_t, uint32_t>> asked;
    m->callbacks.is_replay_target = [&](uint32_t record, uint32_t model) {
        asked.emplace_back(record, model);
        return model == record + 1000;
    };
    auto slot = [](int32_t record, std::vector<uint32_t> models) {
        object_slot s;
        s.record = record;
        s.models = std::move(models);
        return s;
    };
    object_slot marked = slot(10, {});
    marked.marker_2 = true;
    object_slot with_extra = slot(60, {1});
    game::render_object car_extra;
    car_extra.record = 20;
    car_extra.polygon = 1020;
    car_extra.has_matrix = true;
    with_extra.extras = {car_extra};
    object_slot hud = slot(99, {1099});
    hud.hud = true;
    m->current_frame.slots = {slot(30, {5, 1030}), marked, with_extra, hud, slot(30, {1030}), slot(40, {1041})};
    game::replay_camera_rig rig;
    rig.has_car_matrix = true;
    rig.id = 30;
    rig.model = 1030;
    game::replay_camera_rig culled = rig;
    culled.id = 5;
    culled.model = 1005;
    game::replay_camera_rig no_matrix = culled;
    no_matrix.id = 6;
    no_matrix.model = 1006;
    no_matrix.has_car_matrix = false;
    m->current_frame.rigs = {rig, culled, no_matrix};
    // 30 comes from two slots and a rig but is listed once, 10 has only its marker, 20 is an extra
    // object of another slot and 5 is known from a rig alone. 99 and 6 would satisfy the hook but
    // are left out, one as a hud slot and the other for want of a car matrix; 40 fails because its
    // model is 1041, not 1040.
    EXPECT_EQ(m->replay_camera_targets(), (std::vector<uint32_t>{5, 10, 20, 30}));
    EXPECT_NE(std::find(asked.begin(), asked.end(), std::pair<uint32_t, uint32_t>{20, 1020}), asked.end());

    m->callbacks.is_replay_target = nullptr;
    EXPECT_EQ(m->replay_camera_targets(), (std::vector<uint32_t>{10})) << "without the hook only marked slots count";
    // Looking up a rig by id doesn't need the hook: rig 5 is still found although it is no longer
    // offered as a target.
    ASSERT_NE(m->replay_camera_rig(5), nullptr);
    EXPECT_EQ(m->replay_camera_rig(5)->model, 1005u);
    EXPECT_EQ(m->replay_camera_rig(8), nullptr);
}

// The slot carries no marker, so it can be found only through the hook, and its matrix must come
// back unchanged.
TEST(replay_camera, anchor_search_asks_the_module_record_first) {
    auto m = playback_board();
    m->callbacks.is_replay_target = [](uint32_t record, uint32_t model) { return model == record + 1000; };
    object_slot s;
    s.record = 30;
    s.models = {1030};
    s.matrix = car_matrix(0, 1, {1, 2, 3});
    m->current_frame.slots = {s};
    std::array<float, 12> found{};
    EXPECT_TRUE(m->replay_camera_anchor(30, found, true));
    EXPECT_EQ(found, s.matrix);
    EXPECT_FALSE(m->replay_camera_anchor(1030, found, true)) << "a model id is no record";
}

TEST(replay_camera, draws_a_culled_body_once_from_the_rig) {
    auto m = playback_board();
    constexpr uint32_t body = 0x30;
    int body_pushes = 0, pushes = 0;
    // Serves as a probe: it is called for each object pushed, and the default effects it returns
    // ask for nothing special.
    m->callbacks.effects_for_object = [&](uint32_t, uint32_t, uint32_t polygon, uint32_t, const float*) {
        ++pushes;
        if (polygon == body) ++body_pushes;
        return game::object_effects{};
    };
    display_list list;
    list.viewport(248, 211, 0, 0, 495, 383).matrix(car_matrix(0, 1, {0, 0, 40}));
    list.object(0x40000, 0x10, 1).object(0x40000, 0x20, 1).object(0x40000, 0x10, 1).end();
    poke_display_list(*m, 0, list);
    m->model1_listctl_w(1, 0x1F, 0xFFFF);
    game::replay_camera_rig rig;
    rig.id = 9;
    rig.has_car_matrix = true;
    rig.car_matrix = car_matrix(0.2f, 1, {3, 0, 30});
    rig.texture = 0x40000;
    rig.model = body;
    rig.view_cameras[0] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    m->list_records.gathered[0].rigs = {rig};
    ASSERT_TRUE(m->set_replay_camera(model1::replay_camera{{}, 0, false, 9, true}));
    // The counts restart for each picture, so a body left over from the first would show up as a
    // second push in the next one. tgp_render brings the camera up to date by itself, which is why
    // update_replay_camera isn't called here.
    for (int picture = 0; picture < 2; ++picture) {
        body_pushes = pushes = 0;
        bitmap_rgb32 frame(496, 384, 0xFF000000u);
        m->tgp_render(frame, rectangle::of(frame), 0);
        EXPECT_TRUE(m->replay_view_active) << "picture " << picture;
        EXPECT_EQ(body_pushes, 1) << "picture " << picture;
        EXPECT_EQ(pushes, 4) << "picture " << picture << ": the list's three objects and the body";
    }
    ASSERT_TRUE(m->replay_object);
    EXPECT_EQ(m->replay_object->matrix, rig.car_matrix);
}

TEST(replay_camera, turns_points_and_the_light_of_the_main_scene) {
    auto m = playback_board();
    model1::view_t& v = *m->view;
    // A quarter turn about y (x goes to -z), then moved 5 along z.
    m->replay_view.rows = {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}};
    // A point is turned and then moved: (1, 2, 0) turns to (0, 2, -1), and 5 along z makes it (0,
    // 2, 4). The light is a direction, so the move plays no part: towards it is (-1, 0, 0), which
    // turns to (0, 0, 1).
    m->replay_view.position = {0, 0, 5};
    v.light[0] = 1.0f, v.light[1] = 0.0f, v.light[2] = 0.0f;  // travelling along +x
    struct Case {
        const char* name;
        bool active, main, rear;
        std::array<float, 3> point_want;
        glm::vec3 light_want;
    };
    const Case cases[] = {
        {"through the replay camera", true, true, false, {0, 2, 4}, {0, 0, 1}},
        {"it wins over the rear view", true, true, true, {0, 2, 4}, {0, 0, 1}},
        {"not for a request outside the main scene", true, false, false, {1, 2, 0}, {0, 0, 1}},
        {"inactive: the point stays", false, true, false, {1, 2, 0}, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        m->replay_view_active = c.active;
        m->look_back = c.rear;
        m->rear_axis[0] = 1.0f, m->rear_axis[1] = 0.0f, m->rear_axis[2] = 0.0f;  // a rear view would move the point
        render3d::point_t p{};
        p.x = 1, p.y = 2, p.z = 0;
        m->free_cam_point(&p, c.rear, c.main);
        expect_near({p.x, p.y, p.z}, c.point_want, c.name);
        // The light is read with the rear view off, so light_want follows `active` alone. rt_light
        // isn't told about the main scene, hence the turned light in the third case, where the
        // point stays.
        m->look_back = false;
        EXPECT_NEAR(glm::distance(m->rt_light(&v), c.light_want), 0.0f, 1e-6f) << c.name;
    }

    // Drawing a blend, the light turns from the shown frame's camera into
    // the blended camera (here a quarter turn about y), unless the older
    // pair is eased without a drawn stop.
    m->replay_view_active = false;
    m->drawing_blend = m->blend_camera_valid = true;
    m->current_frame.camera = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    // Laid out by axes like a car matrix: x goes to -z, so the direction (-1, 0, 0) towards the
    // light becomes (0, 0, 1).
    m->blend_camera_rotation = {0, 0, -1, 0, 1, 0, 1, 0, 0};
    EXPECT_NEAR(glm::distance(m->rt_light(&v), glm::vec3(0, 0, 1)), 0.0f, 1e-6f) << "blended camera";
    m->ease_frames = true;
    EXPECT_NEAR(glm::distance(m->rt_light(&v), glm::vec3(-1, 0, 0)), 0.0f, 1e-6f) << "eased pair";
}

TEST(replay_camera, lets_the_module_attach_and_substitute_objects_only_while_it_is_active) {
    for (const bool active : {false, true}) {
        auto m = playback_board();
        std::vector<uint32_t> pushed;
        m->callbacks.effects_for_object = [&](uint32_t, uint32_t, uint32_t polygon, uint32_t, const float*) {
            pushed.push_back(polygon);
            return game::object_effects{};
        };
        // The wheel (0x40) comes with every body 0x10; the object 0x20 is dropped.
        m->callbacks.attached_objects = [](uint32_t, uint32_t polygon) {
            game::render_object wheel;
            wheel.texture = 0x40000;
            wheel.polygon = 0x40;
            wheel.size = 1;
            wheel.has_matrix = true;
            wheel.matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0};
            return polygon == 0x10 ? std::vector<game::render_object>{wheel} : std::vector<game::render_object>{};
        };
        // Returning false drops the object. The wheel 0x40 passes this test, so it is drawn
        // wherever it is attached.
        m->callbacks.substitute_object = [](uint32_t, uint32_t&, uint32_t& polygon, uint32_t&) { return polygon != 0x20; };
        display_list list;
        list.viewport(248, 211, 0, 0, 495, 383).matrix(car_matrix(0, 1, {0, 0, 40}));
        list.object(0x40000, 0x10, 1).object(0x40000, 0x20, 1).end();
        poke_display_list(*m, 0, list);
        // Done in both rounds and with the same matrix the list already holds, so the camera
        // request is the only difference between them.
        default_car(*m, 16, car_matrix(0, 1, {0, 0, 40}), 42);  // the list's own matrix command
        if (active) {
            ASSERT_TRUE(m->set_replay_camera(model1::replay_camera{{0, 2, -5, 0, 0}, 0, false, 0, false}));
        }
        bitmap_rgb32 frame(496, 384, 0xFF000000u);
        m->tgp_render(frame, rectangle::of(frame), 0);
        EXPECT_EQ(m->replay_view_active, active);
        // The order is compared too: the attached wheel is pushed before its body. Without the
        // camera neither hook has an effect, so no 0x40 appears and 0x20 is still drawn.
        const std::vector<uint32_t> want = active ? std::vector<uint32_t>{0x40, 0x10} : std::vector<uint32_t>{0x10, 0x20};
        EXPECT_EQ(pushed, want) << (active ? "active" : "inactive");
    }
}

} // namespace
