// The smoothed camera turn and the followed objects.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "blend/camera.h"
#include "tests/blend/blend_fixture.h"

namespace {

using namespace blend_test;

// Feeds made-up cameras to the board's smooth_turn and checks the smoothed orientation, the turn
// state and the hold counter it leaves in a logic frame. Matrices come from camera_of and mostly
// pass through turning::next, which hands the last result back in as history, so the order of
// calls decides the outcome. lag then gives the angle still left between orientation and camera.
// The last test runs smooth_turn and follow_records by hand, since the directions of followed
// objects need the turn worked out first.
constexpr double degree = 3.14159265358979 / 180.0;

test_support::video_game turn_game{"m1turn", [] {
    game::video_profile v;
    v.blend_frames = true;
    v.cut_distance = 8.0f;
    return v;
}()};

// A camera from yaw, pitch and roll (radians) at a place.
matrix12 camera_of(double yaw, double pitch, double roll, float x = 0, float z = 0) {
    const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    const double cr = std::cos(roll), sr = std::sin(roll);
    // R = Ry(yaw) * Rx(pitch) * Rz(roll), row-major.
    const double r[9] = {cy * cr + sy * sp * sr, -cy * sr + sy * sp * cr, sy * cp,
                         cp * sr,                cp * cr,                 -sp,
                         -sy * cr + cy * sp * sr, sy * sr + cy * sp * cr, cy * cp};
    // Stored column by column: row 0, column 2 of r is r[2] and lands in m[6]. The translation
    // takes elements 9 to 11, and its y stays 0 from the initialisation.
    matrix12 m{};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) m[3 * col + row] = float(r[3 * row + col]);
    m[9] = x;
    m[11] = z;
    return m;
}

// The angle between the orientation and the camera's rotation, measured by
// the sine as well as the cosine so that small angles come out exactly.
double lag(const std::array<float, 4>& q, const matrix12& camera) {
    // The quaternion has w first. The expansion below is a rotation only for unit length, so an
    // orientation that lost its length would also show up as lag.
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double o[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                         2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    double r[9];  // O * C^T, C's element (row i, column j) being camera[3j + i]
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
            r[3 * i + k] = 0.0;
            for (int j = 0; j < 3; ++j) r[3 * i + k] += o[3 * i + j] * double(camera[3 * j + k]);
        }
    // For a rotation by angle a these three differences form a vector of length 2 sin a, and the
    // trace minus 1 is 2 cos a. The common factor 2 cancels in atan2.
    const double sx = r[7] - r[5], sy = r[2] - r[6], sz = r[3] - r[1];
    return std::atan2(std::sqrt(sx * sx + sy * sy + sz * sz), r[0] + r[4] + r[8] - 1.0);
}

// Turns a board's camera frame by frame, each new frame smoothed against the last.
// The turn needs only the board's video profile: one board serves every case.
struct turning {
    model1* m;
    // A copy for each instance, so a test can set turn_continuation without changing the profile
    // of turn_game.
    game::video_profile profile = turn_game.video();
    logic_frame last;
    // Points the shared board at this instance's profile. The newest turning is therefore the one
    // in force, and it has to outlive the calls made on the board.
    turning() : m(board()) { m->video = &profile; }
    static model1* board() {
        static const std::unique_ptr<model1> shared = turn_game.make_board();
        return shared.get();
    }
    // The reference is to last, which the next call overwrites, so a caller reads what it needs
    // before turning again.
    const logic_frame& next(const matrix12& camera) {
        logic_frame f;
        f.camera = camera;
        f.camera_valid = true;
        // Must run before last is replaced, because last is still the previous frame here.
        m->smooth_turn(f, last);
        last = std::move(f);
        return last;
    }
};

TEST(camera_turn, never_trails_the_camera_by_more_than_a_degree) {
    double largest_lag = 0.0;
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> noise(-1.0, 1.0);
        turning t;
        double yaw = 0, pitch = 0, roll = 0;
        double yaw_rate = noise(random) * 6 * degree, pitch_rate = noise(random) * 2 * degree;
        for (int frame = 0; frame < 200; ++frame) {
            // Steady turns that change now and then, jittered, with reversals.
            if (frame % 23 == 0) yaw_rate = noise(random) * 8 * degree;
            if (frame % 37 == 0) pitch_rate = noise(random) * 3 * degree;
            // One step turns at most 9.5 degrees of yaw, 3.5 of pitch and 4 of roll, 17 together.
            // That stays below the 24 degrees which the next test shows is no cut, so the lag
            // really comes from smoothing.
            yaw += yaw_rate + noise(random) * 1.5 * degree;
            pitch += pitch_rate + noise(random) * 0.5 * degree;
            roll = noise(random) * 2 * degree;
            const logic_frame& f = t.next(camera_of(yaw, pitch, roll));
            const double behind = lag(f.turn_orientation, f.camera);
            // The extra 1e-5 radians leaves room for float rounding in the matrix and the
            // quaternion.
            ASSERT_LE(behind, 1.0 * degree + 1e-5) << "seed " << seed << " frame " << frame;
            largest_lag = std::max(largest_lag, behind);
            ASSERT_GT(f.turn_state, 0);
        }
    }
    EXPECT_GT(largest_lag, 0.5 * degree) << "the orientation is smoothed, not copied";
}

TEST(camera_turn, cuts_and_continued_turns) {
    struct Case {
        const char* name;
        bool continuation;
        double first_turn, second_turn;  // degrees of yaw
        float second_move;               // how far the camera moves in the second step
        // 1 is a known camera without a turn, as after a cut; 2 is a camera whose turn from the
        // last frame was measured.
        int state;
    };
    // The continuation limit follows from the first turn: double 20 is 40, so 26 goes on as a turn
    // and 41 is a cut. Direction and distance are tested apart from it, with -26 degrees and a
    // move of 9 against the cut distance of 8.
    const Case cases[] = {
        {"a 26 degree turn is a cut", false, 20, 26, 0, 1},
        {"continued within double the last turn", true, 20, 26, 0, 2},
        {"more than double the last turn", true, 20, 41, 0, 1},
        {"a turn the other way", true, 20, -26, 0, 1},
        {"continued but moved beyond the cut distance", true, 20, 26, 9, 1},
        {"a 24 degree turn", false, 20, 24, 0, 2},
        {"moved 9 without turning", false, 1, 0, 9, 1},
    };
    for (const Case& c : cases) {
        turning t;
        t.profile.turn_continuation = c.continuation;
        t.next(camera_of(0, 0, 0));
        EXPECT_EQ(t.next(camera_of(c.first_turn * degree, 0, 0)).turn_state, 2) << c.name;
        // camera_of takes absolute angles, so the turns add up: 20 and then 26 puts the camera at
        // 46 degrees.
        const matrix12 camera = camera_of((c.first_turn + c.second_turn) * degree, 0, 0, c.second_move);
        const logic_frame& f = t.next(camera);
        EXPECT_EQ(f.turn_state, c.state) << c.name;
        // A cut drops the turn and its smoothed form and puts the orientation straight on the new
        // camera, so nothing from before the cut carries over.
        if (c.state == 1) {
            EXPECT_EQ(f.turn, (std::array<float, 3>{})) << c.name;
            EXPECT_EQ(f.turn_smoothed, (std::array<float, 3>{})) << c.name;
            EXPECT_LT(lag(f.turn_orientation, camera), 1e-5) << c.name;
        } else {
            // turn[1] is the yaw step in radians: 26 degrees is about 0.4538.
            EXPECT_NEAR(f.turn[1], c.second_turn * degree, 1e-5) << c.name;
        }
    }
}

TEST(camera_turn, a_reversal_holds_for_eight_frames) {
    turning t;
    double yaw = 0;
    t.next(camera_of(yaw, 0, 0));
    yaw -= 0.5 * degree;
    t.next(camera_of(yaw, 0, 0));
    // The first +2 degrees after -0.5 starts the hold at 8, and it falls by one a frame. The two
    // zeros at the end show that turning on in the same direction doesn't start it again.
    const int want[] = {8, 7, 6, 5, 4, 3, 2, 1, 0, 0};
    for (int k = 0; k < 10; ++k) {
        yaw += 2 * degree;
        const logic_frame& f = t.next(camera_of(yaw, 0, 0));
        EXPECT_EQ(f.turn_hold, want[k]) << "frame " << k;
        if (want[k] > 0) EXPECT_LT(lag(f.turn_orientation, f.camera), 1e-5) << "held frames follow the camera, frame " << k;
    }

    // Turns too small to count as a reversal.
    for (auto [before, after] : {std::pair{-0.2, 2.0}, std::pair{-0.5, 0.9}}) {
        turning u;
        u.next(camera_of(0, 0, 0));
        u.next(camera_of(before * degree, 0, 0));
        EXPECT_EQ(u.next(camera_of((before + after) * degree, 0, 0)).turn_hold, 0) << before << " then " << after;
    }
}

TEST(camera_turn, no_camera_no_turn) {
    turning t;
    logic_frame f;
    // Stale values go in, so the zeros below prove that smooth_turn wrote them.
    f.turn_state = 2;
    f.turn_hold = 3;
    // Called directly and not through next, so t.last still has no camera when the first one
    // arrives below.
    t.m->smooth_turn(f, t.last);
    EXPECT_EQ(f.turn_state, 0);
    EXPECT_EQ(f.turn_hold, 0);
    // The first camera is known, with no turn yet.
    EXPECT_EQ(t.next(camera_of(0.3, 0, 0)).turn_state, 1);
    EXPECT_EQ(t.last.turn_smoothed, (std::array<float, 3>{}));
}

TEST(follow_records, directions_and_their_errors) {
    turning t;
    auto followed = [](int32_t record, float x, float z) {
        object_slot s = slot_at(0x100, x, 0, z);
        s.record = record;
        s.tracked = true;
        return s;
    };
    object_slot hud = followed(0x509300, 0, 5);
    hud.hud = true;
    object_slot untracked = followed(0x509400, 0, 5);
    untracked.tracked = false;
    object_slot no_model = followed(0x509500, 0, 5);
    no_model.models.clear();

    std::vector<motion_record> seen;
    // The steps grow, 1, 2 and 3, so the direction doesn't change evenly and the error measured in
    // the last frame isn't zero.
    const float xs[] = {0.0f, 1.0f, 3.0f, 6.0f};
    for (int k = 0; k < 4; ++k) {
        logic_frame f;
        f.camera = camera_of(k * 2 * degree, 0, 0);
        f.camera_valid = true;
        // Two records are expected from these nine slots. The second 0x509000 loses to the first,
        // record 1 and the object behind the camera at z -5 are passed over, and hud, untracked
        // and no_model each break one condition.
        f.slots = {object_slot{}, followed(0x509000, xs[k], 10), followed(0x509000, 5, 10), followed(1, 0, 5),
                   followed(0x509100, 0, -5), hud, untracked, no_model, followed(0x509200, 3, 4)};
        t.m->smooth_turn(f, t.last);
        t.m->follow_records(f, t.last);
        if (k == 0) {
            EXPECT_TRUE(f.motion.empty()) << "no turn is known yet";
        } else {
            ASSERT_EQ(f.motion.size(), 2u) << "frame " << k;
            const motion_record& r = f.motion[0];
            EXPECT_EQ(r.id, 0x509000);
            EXPECT_EQ(r.seen, k == 1 ? 1 : 2);
            const float length = std::hypot(xs[k], 10.0f);
            EXPECT_FLOAT_EQ(r.direction[0], xs[k] / length);
            EXPECT_EQ(f.motion[1].id, 0x509200);
            EXPECT_FLOAT_EQ(f.motion[1].direction[2], 0.8f);
            if (k <= 2) {
                EXPECT_EQ(r.errors, (std::array<float, 2>{})) << "measured from the third frame on";
                EXPECT_EQ(r.confidence, 0.0f);
            } else {
                // seen[0] is this record one frame ago and carries the direction from two frames
                // ago, which is enough for a second difference.
                const motion_record& p = seen[0];
                double a = 0.0;
                for (int i = 0; i < 3; ++i) {
                    const double d = r.direction[i] - 2.0 * p.direction[i] + p.previous_direction[i];
                    a += d * d;
                }
                // A quarter of the second difference's length. With x at 1, 3 and 6 and z at 10
                // the length is about 0.0744, so the error is about 0.0186.
                EXPECT_NEAR(r.errors[0], 0.25 * std::sqrt(a), 1e-5);
                EXPECT_GT(r.errors[1], 0.0f);
                EXPECT_EQ(r.confidence, r.errors[1] >= r.errors[0] ? 0.25f : 0.0f);
            }
            if (k >= 2) {
                EXPECT_EQ(r.previous_direction, seen[0].direction);
                EXPECT_EQ(r.previous_steady, seen[0].steady_direction);
            }
            // Copied before f is moved into t.last, which takes the motion records with it.
            seen = f.motion;
        }
        t.last = std::move(f);
    }
}

} // namespace
