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
        rom.put8(table, entries);
        rom.put_float(table + 1, 10.0f + distance);
        rom.put_float(table + 5, 0.0f);
        rom.put_float(table + 9, 20.0f);
        rom.put16(table + 13, 0);
        rom.put16(table + 15, 9);
        for (int i = 0; i < 4; ++i) {
            rom.put_float(0xFF15C6 + 12 * i, 0.5f * i);
            rom.put_float(0xFF15CA + 12 * i, 1.0f + i);
        }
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
            const float want = (k / 3 == 1) ? r[k] : -r[k];
            EXPECT_FLOAT_EQ(back[k], want) << "view " << i << " rotation element " << k;
        }
        EXPECT_FLOAT_EQ(std::fmod(rig.sky_shifts[i + 6][0] - rig.sky_shifts[i][0] + 2048.0f, 2048.0f), 1024.0f)
            << "view " << i;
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
    for (const Case c : {Case{5.0f, 0.45f, 5.0f / 30.0f}, Case{150.0f, 13.5f, 5.0f}, Case{300.0f, 20.0f, 5.0f},
                         Case{222.3f, 20.0f, 5.0f}, Case{1.0f, 0.1f, 1.0f / 30.0f}}) {
        rig_board b(c.distance);
        const game::replay_camera_rig rig = b.rig();
        EXPECT_NEAR(rig.zooms[5][0], lens * c.zoom, 1e-4) << c.distance;
        EXPECT_NEAR(rig.zooms[5][1], lens * c.zoom, 1e-4) << c.distance;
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
            EXPECT_EQ(rig.view_cameras[slot], rig.view_cameras[slot - 1]) << slot;
            EXPECT_EQ(rig.view_identities[slot], 0);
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
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("VR replay camera: invalid car model descriptor 00000123"),
              std::string::npos);
    EXPECT_FALSE(game::vr::vr_replay_camera_target(*b.m, r + 4, 0)) << "not a record start";
}

} // namespace
