// Virtua Racing's replay hooks on forged records: the look-back slots, the
// trackside camera's zoom and raise, the broadcast view without a place,
// and the target test's descriptor check.
#include "game/vr/replay_hooks.h"

#include "tests/support/vr_machine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace test_support;

namespace {

constexpr uint32_t lens_address = 0xFF9E26;
constexpr uint32_t trackside_tables = 0xFD59AD;
constexpr uint32_t table = 0xFD6000;  // course 0's trackside table
constexpr float lens = 1.5f;

struct rig_board {
    vr_rom rom;
    std::unique_ptr<model1> m;
    // A player's car at (10, 0, 20) on segment 5, and a trackside camera
    // level with it `distance` units away along x, for segments 0-9.
    explicit rig_board(float distance, uint8_t entries = 1, uint8_t narrow = 0) {
        rom.put_float(lens_address, lens);
        rom.put32(trackside_tables, table);
        // With 0 entries the table holds no place, although the data below is still written; the
        // broadcast fallback test relies on that.
        rom.put8(table, entries);
        rom.put_float(table + 1, 10.0f + distance);
        rom.put_float(table + 5, 0.0f);
        rom.put_float(table + 9, 20.0f);
        // A place ends with its first and last segment. The car's segment, 5, is inside 0 to 9.
        rom.put16(table + 13, 0);
        rom.put16(table + 15, 9);
        for (int i = 0; i < 4; ++i) {
            // Four pairs of in-car offsets, 12 bytes apart: view 2 gets 1.0 and 3.0. All pairs
            // differ, so a view reading another's pair gives a different translation.
            rom.put_float(0xFF15C6 + 12 * i, 0.5f * i);
            rom.put_float(0xFF15CA + 12 * i, 1.0f + i);
        }
        // The ROM has to be complete before this point, since the machine is built from it.
        m = make_vr_machine({.program_data = rom.program});
        clear_vr_records(*m);
        const uint32_t r = vr_car_record(0);
        poke32(*m, r, 0x80000000u);
        poke32(*m, vr_player_pointer, r);
        poke_float(*m, r + 0x1E, 10.0f);
        poke_float(*m, r + 0x22, 0.0f);
        poke_float(*m, r + 0x26, 20.0f);
        poke16(*m, r + 0x2C, 0x1234);
        poke16(*m, r + 0x4E, 0x0800);
        poke16(*m, r + 0x2A, 0x0100);
        poke16(*m, r + 0xA6, 5);
        poke8(*m, 0x40DC8B, narrow);
    }
    game::replay_camera_rig rig() {
        const auto rigs = game::vr::vr_replay_camera_rigs(*m);
        // Only record 0 is in use, so one rig is expected. If there is none, the default value
        // keeps the test from reading past an empty list.
        EXPECT_EQ(rigs.size(), 1u);
        return rigs.empty() ? game::replay_camera_rig{} : rigs[0];
    }
};

TEST(VrReplayRigs, LookBackSlots) {
    rig_board b(50.0f);
    const game::replay_camera_rig rig = b.rig();
    EXPECT_FALSE(rig.has_car_matrix) << "the player's car";
    EXPECT_EQ(rig.model, 0u);
    for (int i = 0; i < 4; ++i) {
        const auto& r = rig.view_rotations[i];
        const auto& back = rig.view_rotations[i + 6];
        for (int k = 0; k < 9; ++k) {
            // A half turn about the vertical axis negates rows 0 and 2 of the rotation and keeps
            // row 1. Slot i + 6 is the look-back twin of slot i.
            const float want = (k / 3 == 1) ? r[k] : -r[k];
            EXPECT_FLOAT_EQ(back[k], want) << "view " << i << " rotation element " << k;
        }
        // The sky scroll has 2048 steps to a full turn, so looking back moves it by 1024. Adding
        // 2048 first brings a difference of -1024 to the same result.
        EXPECT_FLOAT_EQ(std::fmod(rig.sky_shifts[i + 6][0] - rig.sky_shifts[i][0] + 2048.0f, 2048.0f), 1024.0f)
            << "view " << i;
        // The in-car view is left out because its translation does change when looking back; what
        // stays the same there is the eye point checked below.
        if (i == 1) continue;
        for (int k = 9; k < 12; ++k)
            EXPECT_FLOAT_EQ(rig.view_cameras[i + 6][k], rig.view_cameras[i][k]) << "view " << i << " translation";
    }
    // The in-car eye: R^T t, the eye point in the car's frame, is the same
    // looking back (double precision from the stored floats).
    auto eye = [&](int slot) {
        const auto& r = rig.view_rotations[slot];
        const auto& c = rig.view_cameras[slot];
        std::array<double, 3> e{};
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) e[j] += double(r[3 * j + k]) * double(c[9 + k]);
        return e;
    };
    const auto front = eye(1), behind = eye(7);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(front[j], behind[j], 1e-4) << j;
}

TEST(VrReplayRigs, TracksideZoomAndRaise) {
    struct Case {
        float distance;
        float zoom;
        float raise;
    };
    // Zoom is 0.09 times the distance, held between 0.1 and 20, and the raise is distance / 30, at
    // most 5. At 150 that gives 13.5 and exactly 5; at 300 the 27 is cut to 20; 222.3 gives
    // 20.007, just over the limit; at 1 the 0.09 is lifted to 0.1.
    for (const Case c : {Case{5.0f, 0.45f, 5.0f / 30.0f}, Case{150.0f, 13.5f, 5.0f}, Case{300.0f, 20.0f, 5.0f},
                         Case{222.3f, 20.0f, 5.0f}, Case{1.0f, 0.1f, 1.0f / 30.0f}}) {
        rig_board b(c.distance);
        const game::replay_camera_rig rig = b.rig();
        EXPECT_NEAR(rig.zooms[5][0], lens * c.zoom, 1e-4) << c.distance;
        EXPECT_NEAR(rig.zooms[5][1], lens * c.zoom, 1e-4) << c.distance;
        // The identity is the address of the place's entry, just after the count byte, and it is
        // the same for the look-back slot.
        EXPECT_EQ(rig.view_identities[5], int32_t(table + 1)) << c.distance;
        EXPECT_EQ(rig.view_identities[11], int32_t(table + 1)) << c.distance;
        // Row 1 of Ry(w) Rx(p) is (0, cos p, -sin p); p from the raise, in
        // whole game units as the hook truncates them.
        const double p = std::trunc(std::atan2(double(c.raise), double(c.distance)) * 65536.0 / (2 * M_PI));
        EXPECT_NEAR(-rig.view_rotations[5][5], std::sin(p * 2 * M_PI / 65536.0), 2e-4) << c.distance;
    }
}

TEST(VrReplayRigs, NoTracksidePlaceIsTheBroadcastView) {
    for (uint8_t narrow : {uint8_t{0}, uint8_t{1}}) {
        rig_board b(50.0f, 0, narrow);
        const game::replay_camera_rig rig = b.rig();
        for (int slot : {5, 11}) {
            // Without a place, slots 5 and 11 repeat the broadcast slots 4 and 10, and the
            // identity 0 says no place is used.
            EXPECT_EQ(rig.view_cameras[slot], rig.view_cameras[slot - 1]) << slot;
            EXPECT_EQ(rig.view_identities[slot], 0);
            // The flag narrows only the horizontal lens: 0.75 * 1.5 = 1.125, while the vertical
            // stays 1.5.
            EXPECT_FLOAT_EQ(rig.zooms[slot][0], narrow ? 0.75f * lens : lens);
            EXPECT_FLOAT_EQ(rig.zooms[slot][1], lens);
        }
    }
}

TEST(VrReplayRigs, TargetTestChecksDescriptors) {
    rig_board b(50.0f);
    const uint32_t r = vr_car_record(0);
    poke32(*b.m, r + 0x18, 0x123);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(game::vr::vr_replay_camera_target(*b.m, r, 0));
    // The search is for part of the output, so further text after the descriptor is allowed.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("VR replay camera: invalid car model descriptor 00000123"),
              std::string::npos);
    // An address inside a record is refused even though the record itself is in use.
    EXPECT_FALSE(game::vr::vr_replay_camera_target(*b.m, r + 4, 0)) << "not a record start";
}

} // namespace

namespace {

// ---- The twelve slots of a car against a double-precision reference ----

using mat = std::array<double, 9>;
struct vec {
    double x = 0, y = 0, z = 0;
};
// The cast wraps an angle to 16 bits, so sums of angles may overflow a full turn: 0x8000 becomes
// -180 degrees, and 0x10000 is 0 again.
double angle(int32_t units) { return static_cast<int16_t>(units) * 2.0 * M_PI / 65536.0; }
mat rx(int32_t a) {
    const double s = std::sin(angle(a)), c = std::cos(angle(a));
    return {1, 0, 0, 0, c, -s, 0, s, c};
}
mat ry(int32_t a) {
    const double s = std::sin(angle(a)), c = std::cos(angle(a));
    return {c, 0, s, 0, 1, 0, -s, 0, c};
}
mat rz(int32_t a) {
    const double s = std::sin(angle(a)), c = std::cos(angle(a));
    return {c, -s, 0, s, c, 0, 0, 0, 1};
}
mat mul(const mat& a, const mat& b) {
    mat r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[3 * i + j] += a[3 * i + k] * b[3 * k + j];
    return r;
}
// For a rotation the transpose is the inverse, so this undoes what mulv does with the same matrix.
vec tmul(const mat& m, vec v) {  // M^T v
    return {m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
            m[2] * v.x + m[5] * v.y + m[8] * v.z};
}
vec mulv(const mat& m, vec v) {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
            m[6] * v.x + m[7] * v.y + m[8] * v.z};
}
// The inverse of angle, truncated toward zero as the hook does. Rounding instead could put a
// reference angle one unit off.
int32_t units(double radians) { return static_cast<int32_t>(std::trunc(radians * 65536.0 / (2.0 * M_PI))); }

// Fields with a number in their name carry the record offset in hex, such as t4c at 0x4C; `put`
// below shows where the others go.
struct car_fields {
    float x, y, z, f40, lift;
    int32_t a, b, e, t4c, t4e, t50, t6e, t1b8;
    uint8_t b56, spin;
    int16_t segment;
};

// What the reference expects of one slot. `cut` is compared with the slot's view identity and
// `scroll` with its horizontal sky shift.
struct reference_slot {
    mat camera, rotation;
    vec translation;
    double scroll, height, lens_x, lens_y;
    uint32_t cut;
};

TEST(VrReplayRigs, TwelveSlotsAgainstADoublePrecisionReference) {
    constexpr float f_lens = 1.25f;
    const std::array<float, 4> xs{0.2f, -0.4f, 1.1f, 0.7f}, ys{2.0f, -1.5f, 3.25f, 0.5f};
    constexpr uint32_t entry = 0x2B0000;
    vr_rom rom;
    rom.put_float(0xFF9E26, f_lens);
    for (int i = 0; i < 4; ++i) {
        rom.put_float(0xFF15C6 + 12 * i, xs[i]);
        rom.put_float(0xFF15CA + 12 * i, ys[i]);
    }
    rom.put32(0xFD59AD, table);
    rom.put8(table, 2);
    // Two places with adjoining segment ranges, -5 to 9 and 10 to 20, so each car falls to a
    // different one. The negative bound also checks that segments are read as signed.
    const vec e0{40.0, 3.0, -25.0}, e1{-60.0, 8.0, 90.0};
    for (int k = 0; k < 2; ++k) {
        const vec e = k ? e1 : e0;
        rom.put_float(table + 1 + 16 * k, float(e.x));
        rom.put_float(table + 5 + 16 * k, float(e.y));
        rom.put_float(table + 9 + 16 * k, float(e.z));
        rom.put16(table + 13 + 16 * k, uint16_t(k ? 10 : -5));
        rom.put16(table + 15 + 16 * k, uint16_t(k ? 20 : 9));
    }
    // Ties a descriptor address to a model and a texture number. The rival's rig must give both
    // numbers back from the address in its record.
    rom.model_entry(0x123456, 0x40077, entry);
    auto m = make_vr_machine({.program_data = rom.program});
    clear_vr_records(*m);
    // A rotation about the vertical axis in the first nine values, then the translation (5, -2,
    // 30).
    const std::array<float, 12> view{0.8f, 0.0f, -0.6f, 0.0f, 1.0f, 0.0f, 0.6f, 0.0f, 0.8f, 5.0f, -2.0f, 30.0f};
    for (int i = 0; i < 12; ++i) poke_float(*m, 0x501B00 + 4 * i, view[i]);
    poke8(*m, 0x40DC8B, 1);
    // The two cars take opposite branches: the player has `spin` set and `b56` clear, the rival
    // the reverse, and their segments 4 and 15 lie in different places.
    const car_fields player{12.0f, 1.5f, 7.0f, 0.01f, 0.3f, 900, 0x2200, -700, 300, 0x1800, 150, 0x0C00, 0x0400, 0, 1, 4};
    const car_fields rival{-20.0f, 2.5f, 15.0f, -0.02f, 0.45f, -1200, 0x7000, 450, -250, 0x3000, -90, 0x0500, -0x0300, 1, 0, 15};
    auto put = [&](uint32_t r, const car_fields& c) {
        poke32(*m, r, 0x80000000u);
        poke_float(*m, r + 0x1E, c.x), poke_float(*m, r + 0x22, c.y), poke_float(*m, r + 0x26, c.z);
        poke16(*m, r + 0x2A, uint16_t(c.a)), poke16(*m, r + 0x2C, uint16_t(c.b)), poke16(*m, r + 0x2E, uint16_t(c.e));
        poke_float(*m, r + 0x40, c.f40);
        poke16(*m, r + 0x4C, uint16_t(c.t4c)), poke16(*m, r + 0x4E, uint16_t(c.t4e)), poke16(*m, r + 0x50, uint16_t(c.t50));
        poke_float(*m, r + 0x52, c.lift);
        poke8(*m, r + 0x56, c.b56), poke8(*m, r + 0x6C, c.spin);
        poke16(*m, r + 0x6E, uint16_t(c.t6e)), poke16(*m, r + 0xA6, uint16_t(c.segment)), poke16(*m, r + 0x1B8, uint16_t(c.t1b8));
        poke32(*m, r + 0xA8, entry);
    };
    put(vr_car_record(0), player);
    // Record 1 stays empty, so the rigs must skip it and still carry the right record address as
    // their id.
    put(vr_car_record(2), rival);
    poke32(*m, vr_player_pointer, vr_car_record(0));
    poke16(*m, 0x50140A, 0x3F0);  // the sky height: 0x3F0 - 0x400

    const std::vector<game::replay_camera_rig> rigs = game::vr::vr_replay_camera_rigs(*m);
    ASSERT_EQ(rigs.size(), 2u);
    for (int which = 0; which < 2; ++which) {
        const car_fields& c = which ? rival : player;
        const bool is_player = which == 0;
        const game::replay_camera_rig& rig = rigs[which];
        ASSERT_EQ(rig.id, vr_car_record(which ? 2 : 0));

        // The rival's yaw always includes t6e, 0x3000 - 0x0300 = 0x2D00. The player's adds it only
        // while `spin` is set.
        const int32_t t0 = c.t4e + (is_player ? 0 : c.t6e);
        int32_t yaw = t0;
        vec o{};
        if (is_player && c.spin) {
            yaw = t0 + c.t6e;
            // The origin moves along a circle of radius 0.7 as the yaw goes from t0 to its new
            // value, here 0x1800 to 0x2400. With t6e at 0 both parts vanish.
            o = {0.7 * (std::sin(angle(yaw)) - std::sin(angle(t0))), 0.0, 0.7 * (std::cos(angle(t0)) - std::cos(angle(yaw)))};
        }
        const mat q = mul(mul(rz(c.t50), rx(c.t4c)), ry(yaw));
        const vec raise{o.x, o.y + c.lift, o.z};
        const vec pc{c.x, c.y, c.z};
        std::array<reference_slot, 12> ref{};
        // The player takes the height from RAM, 0x3F0 - 0x400 = -16. The rival's comes from its
        // pitch, and since b56 is set it uses `a`: -384 * sin(-1200 units) is about 44.
        const double height = is_player ? double(0x3F0 - 0x400) : -384.0 * std::sin(angle(c.b56 ? c.a : c.t4c));
        for (int i = 0; i < 4; ++i) {
            // The in-car view follows t4e + t6e and the other three b + t1b8. For the player that
            // is 0x2400 and 0x2600, or sky scrolls of 288 and 304 after the division by 32.
            const int32_t a_i = (i == 1 ? c.t4e + c.t6e : c.b + c.t1b8) & 0xFFFF;
            // Truncated toward zero: 0.01 gives 163 and -0.02 gives -327.
            const int32_t n = static_cast<int32_t>(c.f40 * 16384.0);
            const mat r = mul(mul(ry(-a_i), rz(-c.e)), rx(2048 - c.a - n));
            const vec t = tmul(r, raise);
            const vec ti{t.x, t.y + xs[i] - 0.6 - c.lift, t.z + ys[i] + 4.4};
            ref[i] = {mul(q, r), r, ti, a_i / 32.0, height, 0, 0, 0};
            const mat back{-r[0], -r[1], -r[2], r[3], r[4], r[5], -r[6], -r[7], -r[8]};
            // Only the in-car view gets a new translation. It takes the eye point through the
            // front rotation and back through the reversed one, so the eye stays put while the
            // view turns.
            const vec tb = i == 1 ? tmul(back, mulv(r, ti)) : ti;
            ref[i + 6] = {mul(q, back), back, tb, ((a_i ^ 0x8000) & 0xFFFF) / 32.0, height, 0, 0, 0};
        }
        // The trackside place: the first entry whose segments hold the car's.
        const bool first = c.segment >= -5 && c.segment <= 9, second = c.segment >= 10 && c.segment <= 20;
        // The player's segment 4 gives the first place and the rival's 15 the second; 0 would mean
        // none.
        const uint32_t place = first ? table + 1 : second ? table + 17 : 0;
        for (int v = 4; v <= 5; ++v) {
            const bool placed = v == 5 && place != 0;
            double zoom = 1.0;
            // Without a place the camera hangs 32 units straight above the car.
            vec k{pc.x, pc.y + 32.0, pc.z};
            if (placed) {
                const vec e = place == table + 1 ? e0 : e1;
                const double d = std::sqrt((pc.x - e.x) * (pc.x - e.x) + (pc.y - e.y) * (pc.y - e.y) + (pc.z - e.z) * (pc.z - e.z));
                // The player is about 42.5 units from its place, so the zoom is about 3.83 and the
                // raise about 1.42, neither at a limit.
                zoom = std::clamp(0.09 * d, 0.1, 20.0);
                k = {e.x, e.y + std::min(d / 30.0, 5.0), e.z};
            }
            for (int back = 0; back < 2; ++back) {
                // Looking back mirrors the camera through the car in x and z and keeps its height:
                // the player's trackside camera goes from (40, -25) to (-16, 39).
                const vec kk = back ? vec{2 * pc.x - k.x, k.y, 2 * pc.z - k.z} : k;
                const double h = std::hypot(pc.x - kk.x, pc.z - kk.z);
                // Straight above the car both differences are 0 and atan2 gives no direction, so
                // the heading is set by hand to 0 or a half turn.
                const int32_t w = placed ? units(std::atan2(pc.x - kk.x, pc.z - kk.z)) : (back ? 32768 : 0);
                // From straight above, the horizontal distance is 0 and the pitch is a quarter
                // turn, 16384 units.
                const int32_t p = static_cast<int16_t>(units(std::atan2(kk.y - pc.y, h)));
                mat r;
                vec t;
                if (placed) {
                    r = mul(ry(w), rx(p));
                    t = tmul(r, {pc.x + raise.x - kk.x, pc.y + raise.y - kk.y, pc.z + raise.z - kk.z});
                } else {
                    // The overhead camera turns with the car, so the car's own angles are undone
                    // first; the trackside rotation above stands in the world and uses only the
                    // aim.
                    r = mul(mul(mul(mul(ry(-c.b), rz(-c.e)), rx(-c.a)), ry(w)), rx(p));
                    const vec tr = tmul(r, raise);
                    t = {tr.x, tr.y - 32.0 * std::cos(angle(p)), tr.z + 32.0 * std::sin(angle(p))};
                }
                const int32_t u = placed ? -w : c.b + 32768 * back;
                // The horizontal lens carries the factor 0.75 because the narrow flag was set to 1
                // above. The index puts the look-back versions at 10 and 11.
                ref[v + 6 * back] = {mul(q, r), r, t, (u & 0xFFFF) / 32.0, -256.0 * std::sin(angle(2048 - p)),
                                     0.75 * f_lens * zoom, f_lens * zoom, placed ? place : 0};
            }
        }
        for (int s = 0; s < 12; ++s) {
            const std::string name = std::string(is_player ? "player" : "rival") + " slot " + std::to_string(s);
            for (int j = 0; j < 9; ++j) {
                EXPECT_NEAR(rig.view_cameras[s][j], ref[s].camera[j], 2e-3) << name << " camera " << j;
                EXPECT_NEAR(rig.view_rotations[s][j], ref[s].rotation[j], 2e-3) << name << " rotation " << j;
            }
            EXPECT_NEAR(rig.view_cameras[s][9], ref[s].translation.x, 2e-2) << name;
            EXPECT_NEAR(rig.view_cameras[s][10], ref[s].translation.y, 2e-2) << name;
            EXPECT_NEAR(rig.view_cameras[s][11], ref[s].translation.z, 2e-2) << name;
            // The scroll wraps at 2048, so values just either side of 0 must compare as close. The
            // extra 0.5 moves a perfect match away from the wrap: a difference of -0.05 gives 0.45
            // instead of 2047.95.
            EXPECT_NEAR(std::fmod(rig.sky_shifts[s][0] - ref[s].scroll + 2048.5, 2048.0), 0.5, 0.1) << name << " scroll";
            EXPECT_NEAR(rig.sky_shifts[s][1], ref[s].height, 0.5) << name << " sky height";
            EXPECT_NEAR(rig.zooms[s][0], ref[s].lens_x, 1e-3) << name;
            EXPECT_NEAR(rig.zooms[s][1], ref[s].lens_y, 1e-3) << name;
            EXPECT_EQ(uint32_t(rig.view_identities[s]), ref[s].cut) << name;
        }
        if (is_player) {
            // The player's rig carries no matrix or model, so the remaining checks apply to the
            // rival alone.
            EXPECT_FALSE(rig.has_car_matrix);
            EXPECT_EQ(rig.car_matrix, (std::array<float, 12>{}));
            EXPECT_EQ(rig.model, 0u);
            continue;
        }
        ASSERT_TRUE(rig.has_car_matrix);
        // The car matrix is the car's pose followed by the view poked at 0x501B00, which the slots
        // themselves don't use.
        const mat pose = mul(mul(rz(c.t50), rx(c.t4c)), ry(t0));
        const vec pt{c.x, c.y + c.lift, c.z};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double want = 0;
                for (int k = 0; k < 3; ++k) want += pose[3 * i + k] * view[3 * k + j];
                EXPECT_NEAR(rig.car_matrix[3 * i + j], want, 1e-4) << i << j;
            }
        for (int j = 0; j < 3; ++j) {
            // The position is a row vector multiplied by the view's rotation, plus its
            // translation; the lift is already part of the height.
            const double want = pt.x * view[j] + pt.y * view[3 + j] + pt.z * view[6 + j] + view[9 + j];
            EXPECT_NEAR(rig.car_matrix[9 + j], want, 1e-3) << j;
        }
        EXPECT_EQ(rig.model, 0x123456u);
        EXPECT_EQ(rig.texture, 0x40077u);
    }
}

} // namespace

namespace {

// ---- Which objects a replay camera hides or swaps ----

TEST(VrReplayModelChoice, CockpitAndOutsideModels) {
    constexpr uint32_t cockpit = 0x2C0000, outside = 0x2C0010, hidden_list = 0xFD4A19, rival_list = 0xFF13B9;
    vr_rom rom;
    rom.model_entry(0x1000, 0x41000, cockpit);   // pa: the cockpit body
    rom.model_entry(0x2000, 0x42000, outside);   // pb: the outside body
    rom.model_entry(0x3000, 0x43000, 0x2E06A0);  // the shadow
    for (uint32_t j = 0; j < 8; ++j) {
        // Each list has eight models, and 0x4000 + j and 0x5000 + j don't overlap, so a part can
        // be told to be on one list and not the other.
        rom.put32(hidden_list + 4 * j, rom.model_entry(0x4000 + j));
        rom.put32(rival_list + 4 * j, rom.model_entry(0x5000 + j));
    }
    for (uint32_t i = 0; i < 4; ++i) rom.model_entry(0x6000 + i, 0x40000, 0x2E05C0 + 0x10 * i);
    auto m = make_vr_machine({.program_data = rom.program, .playback = true});
    clear_vr_records(*m);
    const uint32_t player = vr_car_record(0), rival = vr_car_record(1);
    poke32(*m, vr_player_pointer, player);
    // The player's record names both bodies by descriptor, the cockpit at 0xA2 and the outside at
    // 0x18. The choice swaps one for the other depending on the view.
    poke32(*m, player + 0xA2, cockpit);
    poke32(*m, player + 0x18, outside);
    game::vr::gameplay_state& s = *game::vr::state_of(*m);

    struct Case {
        const char* name;
        int view;            // -1: no override
        // Target 0 and the player's own record address both mean the player, and the in-car rows
        // use both forms.
        uint32_t target;
        uint32_t record;
        uint32_t polygon;
        bool drawn;
        uint32_t polygon_after;
    };
    const Case cases[] = {
        {"no override", -1, 0, player, 0x3000, true, 0x3000},
        {"in-car: shadow", 1, 0, player, 0x3000, false, 0x3000},
        {"in-car: a hidden part", 1, player, player, 0x4005, false, 0x4005},
        {"in-car: the outside body becomes the cockpit", 1, 0, player, 0x2000, true, 0x1000},
        {"in-car on a rival: the player's car as it is", 1, rival, player, 0x3000, true, 0x3000},
        {"outside: the cockpit becomes the outside body", 0, 0, player, 0x1000, true, 0x2000},
        {"outside: other parts stay", 4, 0, player, 0x4005, true, 0x4005},
        {"a rival's part without the player's models", 1, rival, rival, 0x5003, true, 0x5003},
        {"beyond the car records", 1, 0, 0x403284, 0x3000, true, 0x3000},
    };
    for (const Case& c : cases) {
        if (c.view < 0)
            m->set_replay_camera(std::nullopt);
        else
            ASSERT_TRUE(m->set_replay_camera(model1::replay_camera{{}, c.view, c.view == 1, c.target, true})) << c.name;
        // The size starts at 5 so that a swap, which must reset it to 0, can be told from a call
        // that leaves it alone.
        uint32_t texture = 0x40000, polygon = c.polygon, size = 5;
        EXPECT_EQ(game::vr::vr_car_model_choice(*m, s, c.record, texture, polygon, size), c.drawn) << c.name;
        EXPECT_EQ(polygon, c.polygon_after) << c.name;
        if (polygon != c.polygon) {
            EXPECT_EQ(texture, polygon == 0x1000 ? 0x41000u : 0x42000u) << c.name;
            EXPECT_EQ(size, 0u) << c.name;
        }
    }
    // Game mode 2 outside the cockpit: only the four listed models besides the bodies.
    poke32(*m, 0x501A28, 2);
    ASSERT_TRUE(m->set_replay_camera(model1::replay_camera{{}, 0, false, 0, true}));
    // In this mode 0x4001 is hidden from outside, though the table above kept 0x4005 in an outside
    // view. The body 0x2000 and the listed 0x6002 are still drawn.
    for (const auto& [polygon, drawn] : {std::pair{0x6002u, true}, std::pair{0x4001u, false}, std::pair{0x2000u, true}}) {
        uint32_t texture = 0, p = polygon, size = 0;
        EXPECT_EQ(game::vr::vr_car_model_choice(*m, s, player, texture, p, size), drawn) << std::hex << polygon;
    }
    // A followed rival drawn with the player's models hides the listed parts
    // once the board found it.
    s.player_model_rivals = true;
    ASSERT_TRUE(m->set_replay_camera(model1::replay_camera{{}, 1, true, rival, true}));
    // The switch and the camera alone are not enough; this flag is what says the followed car was
    // found.
    m->replay_view_active = true;
    uint32_t texture = 0, polygon = 0x5003, size = 0;
    EXPECT_FALSE(game::vr::vr_car_model_choice(*m, s, rival, texture, polygon, size));
    polygon = 0x2000;
    // Only the listed parts disappear. A body model on the same rival is still drawn.
    EXPECT_TRUE(game::vr::vr_car_model_choice(*m, s, rival, texture, polygon, size));
    // Unusable player descriptors: reported, drawn as they are.
    poke32(*m, player + 0x18, 0x10);
    polygon = 0x3000;
    ::testing::internal::CaptureStderr();
    // When the bodies can't be identified nothing is hidden, so the shadow is drawn and the
    // message goes to stderr.
    EXPECT_TRUE(game::vr::vr_car_model_choice(*m, s, player, texture, polygon, size));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "VR replay camera: invalid player model descriptors\n");
}

} // namespace
