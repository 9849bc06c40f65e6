// The qualifying run's driver: its picture of the road from a synthetic TGP
// data ROM, how it steers and paces itself on it, its gears, and the reasons
// it stops.
#include "game/vr/scripted_runs.h"
#include "tests/support/vr_machine.h"
#include "tests/support/vr_road.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using game::vr::beginner_road_rows;

using test_support::rom_base;
using test_support::synthetic_road;

// Straight, then turns of 0.71, 0.36 and 0.1 radians at bands 20, 40 and 60.
std::vector<double> bends() {
    std::vector<double> d;
    for (int k = 0; k < 100; ++k) d.push_back(k < 20 ? 0 : k < 40 ? 0.71 : k < 60 ? 1.07 : 1.17);
    return d;
}

TEST(VrQualifying, RoadRowsJoinIntoBandsThatFollowEachOther) {
    const synthetic_road road(bends());
    game::vr::road_model model;
    ASSERT_EQ(game::vr::build_road_model(road.words, model), "");
    for (int k = 0; k < 100; ++k) {
        const int band = model.band_of[static_cast<size_t>(2 * k)];
        EXPECT_EQ(model.band_of[static_cast<size_t>(2 * k + 1)], band) << "the two lanes of band " << k;
        const game::vr::road_band& b = model.bands[static_cast<size_t>(band)];
        EXPECT_EQ(b.rows, 2) << k;
        EXPECT_NEAR(b.front_x, road.points[static_cast<size_t>(k + 1)][0], 1e-3) << k;
        EXPECT_NEAR(b.front_z, road.points[static_cast<size_t>(k + 1)][1], 1e-3) << k;
        EXPECT_NEAR(b.back_z, road.points[static_cast<size_t>(k)][1], 1e-3) << k;
        const int next = k < 99 ? model.band_of[static_cast<size_t>(2 * k + 2)] : -1;
        EXPECT_EQ(b.next, next) << "after band " << k;
    }
    for (int row = 200; row < beginner_road_rows; row += 97) {
        EXPECT_EQ(model.band_of[static_cast<size_t>(row)], row);
        EXPECT_EQ(model.bands[static_cast<size_t>(row)].rows, 1);
        EXPECT_EQ(model.bands[static_cast<size_t>(row)].next, -1);
    }
}

// The speed kept to by the sharpest turn within 60 units, braking only
// well over it; on a straight the aim is 3 units to the side of the band
// 40 units ahead.
TEST(VrQualifying, TheRoadAheadSetsTheSpeedAndTheAim) {
    const synthetic_road road(bends());
    game::vr::road_model model;
    ASSERT_EQ(game::vr::build_road_model(road.words, model), "");
    const struct {
        int band;
        double deviation;
        int limit;
    } cases[] = {{5, 0, 325}, {16, 0.71, 245}, {36, 0.36, 305}, {56, 0.1, 325}, {80, 0, 325}};
    for (const auto& c : cases) {
        for (const int over : {0, 5, 11}) {
            const game::vr::road_steer s = game::vr::steer_on_road(model, road.player_on(c.band, c.limit + over));
            EXPECT_NEAR(s.deviation, c.deviation, 1e-4) << "band " << c.band;
            EXPECT_EQ(s.limit, c.limit) << "band " << c.band;
            EXPECT_EQ(s.lift, over > 0) << "band " << c.band << " over " << over;
            EXPECT_EQ(s.brake, over > 10) << "band " << c.band << " over " << over;
        }
    }
    // Band 5 (z 50-60): band 9's front, 45 away, moved 3 to the left.
    const game::vr::road_steer s = game::vr::steer_on_road(model, road.player_on(5));
    EXPECT_NEAR(s.target_x, -3, 1e-3);
    EXPECT_NEAR(s.target_z, 100, 1e-3);
    EXPECT_EQ(s.wheel, 112) << "trunc((atan2(-3, 45)) x 240 + 128)";
    // In a bend the aim stays on the road's centre.
    const game::vr::road_steer bend = game::vr::steer_on_road(model, road.player_on(16));
    EXPECT_NEAR(bend.target_x, road.points[21][0], 1e-3);
}

TEST(VrQualifying, TheWheelStaysWithinItsTravel) {
    const synthetic_road road(bends());
    game::vr::road_model model;
    ASSERT_EQ(game::vr::build_road_model(road.words, model), "");
    const struct {
        int heading;
        int wheel;
    } cases[] = {{0, 112}, {16384, 224}, {-16384, 32}, {32767, 224}, {-32768, 224}, {600, 112 + 13}};
    for (const auto& c : cases) {
        game::vr::road_player p = road.player_on(5);
        p.heading = c.heading;
        EXPECT_EQ(game::vr::steer_on_road(model, p).wheel, c.wheel) << c.heading;
    }
}

// A Virtua Racing machine in a race with the player on the synthetic road.
struct race_machine {
    std::unique_ptr<model1> m = test_support::make_vr_machine();
    explicit race_machine(const synthetic_road& road) {
        m->tgp_data.words = road.words;
        test_support::set_vr_game_state(*m, 20);
    }
    void put(uint32_t address, uint32_t value, int bytes) {
        uint8_t* ram = address >= 0x500000 ? m->work_ram.data() + (address - 0x500000) : m->backup_ram.data() + (address - 0x400000);
        for (int i = 0; i < bytes; ++i) ram[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    void place(const game::vr::road_player& p) {
        put(0x400D30, static_cast<uint32_t>(p.row), 2);
        put(0x400D1E, std::bit_cast<uint32_t>(p.x), 4);
        put(0x400D26, std::bit_cast<uint32_t>(p.z), 4);
        put(0x400D14, static_cast<uint32_t>(p.speed), 2);
        put(0x400D36, static_cast<uint32_t>(p.heading), 2);
    }
};

constexpr uint8_t upshift_bit = 0x20;  // Shift Up, button byte 1

// Up to three upshifts, on frames divisible by 60, each at 45 more than
// the last.
TEST(VrQualifying, UpshiftsAtNinetyAndEvery45More) {
    const synthetic_road road(bends());
    race_machine race(road);
    auto driver = game::vr::make_auto_play("qualifying", 0, false);
    const struct {
        int frame, speed;
        bool shift;
    } steps[] = {{6150, 200, false}, {6180, 90, false}, {6240, 91, true},  {6241, 200, false}, {6300, 135, false},
                 {6360, 136, true},  {6420, 181, true}, {6480, 400, false}};
    for (const auto& s : steps) {
        race.place(road.player_on(5, s.speed));
        const input_frame in = driver->machine_inputs(s.frame, *race.m);
        EXPECT_EQ((in.buttons[1] & upshift_bit) != 0, s.shift) << "frame " << s.frame << " speed " << s.speed;
        EXPECT_EQ(in.analog[0], 112) << "steering, frame " << s.frame;
    }
    // Before frame 6130 or outside a race: the script's own inputs.
    race.place(road.player_on(5, 400));
    EXPECT_EQ(driver->machine_inputs(6120, *race.m).analog[0], -1);
    test_support::set_vr_game_state(*race.m, 18);
    EXPECT_EQ(driver->machine_inputs(6180, *race.m).analog[0], 128);
}

// Each reason the driver can't go on: logged once, and the run's answer
// from then on.
TEST(VrQualifying, DriverFailuresStopTheRun) {
    const synthetic_road road(bends());
    struct Case {
        const char* reason;
        std::function<void(race_machine&)> spoil;
    };
    const Case cases[] = {
        {"track data outside coprocessor ROM", [](race_machine& r) { r.m->tgp_data.words.resize(34); }},
        {"track data outside coprocessor ROM", [](race_machine& r) { r.m->tgp_data.words[34] = 0xFFFFFFF0u; }},
        {"track data outside coprocessor ROM",
         [](race_machine& r) { r.m->tgp_data.words.resize(rom_base + 16 * (beginner_road_rows - 1) + 10); }},
        {"invalid road coordinates",
         [](race_machine& r) { r.m->tgp_data.words[rom_base + 16 * 7 + 2] = std::bit_cast<uint32_t>(NAN); }},
        {"invalid road coordinates",
         [](race_machine& r) { r.m->tgp_data.words[rom_base + 16 * 900 + 9] = std::bit_cast<uint32_t>(100000.0f); }},
        {"zero-length road row",
         [](race_machine& r) {
             for (int k : {2, 3}) {  // the back corners onto the front ones
                 r.m->tgp_data.words[rom_base + 16 * 500 + 3 * k] = r.m->tgp_data.words[rom_base + 16 * 500 + 3 * (3 - k)];
                 r.m->tgp_data.words[rom_base + 16 * 500 + 3 * k + 2] =
                     r.m->tgp_data.words[rom_base + 16 * 500 + 3 * (3 - k) + 2];
             }
         }},
        {"player left the Beginner road loop", [](race_machine& r) { r.put(0x400D30, 1093, 2); }},
        {"invalid player position", [](race_machine& r) { r.put(0x400D26, std::bit_cast<uint32_t>(INFINITY), 4); }},
        {"invalid name-entry cursor",
         [](race_machine& r) {
             test_support::set_vr_game_state(*r.m, 30);
             r.put(0x5018FC, 1, 4);
             r.put(0x501910, 4, 4);
         }},
    };
    for (const Case& c : cases) {
        race_machine race(road);
        race.place(road.player_on(5, 100));
        c.spoil(race);
        auto driver = game::vr::make_auto_play("qualifying", 0, false);
        testing::internal::CaptureStderr();
        driver->machine_inputs(6200, *race.m);
        driver->machine_inputs(6201, *race.m);
        const std::string log = testing::internal::GetCapturedStderr();
        const std::string line = std::string("VR qualifying driver: ") + c.reason;
        EXPECT_EQ(log, line + "\n") << c.reason;
        EXPECT_EQ(driver->check_frame(6201, *race.m), line) << c.reason;
        EXPECT_EQ(driver->verdict(), line) << c.reason;
    }
}

// The open-loop script: the test menu's keys, one credit (no second coin
// at 6060), then full throttle with the wheel centred.
TEST(VrQualifying, TheScriptedInputs) {
    auto q = game::vr::make_auto_play("qualifying", 0, false);
    const struct {
        int frame, byte0, byte1, wheel, accelerator;
    } cases[] = {{3000, 0x04, 0, -1, -1}, {3100, 0x20, 0, -1, -1}, {3140, 0, 0x01, -1, -1}, {3205, 0x20, 0, -1, -1},
                 {3206, 0, 0, -1, -1},    {3420, 0x40, 0, -1, -1}, {4060, 0x20, 0, -1, -1}, {4066, 0, 0, -1, -1},
                 {4560, 0, 0x01, -1, -1}, {5000, 0, 0, -1, -1},    {6000, 0x01, 0, -1, -1}, {6060, 0, 0, -1, -1},
                 {6120, 0x10, 0, -1, -1}, {6130, 0, 0, 128, 255},  {9000, 0, 0, 128, 255}};
    for (const auto& c : cases) {
        const input_frame in = q->frame_inputs(c.frame);
        EXPECT_EQ(in.buttons[0], c.byte0) << c.frame;
        EXPECT_EQ(in.buttons[1], c.byte1) << c.frame;
        EXPECT_EQ(in.analog[0], c.wheel) << c.frame;
        EXPECT_EQ(in.analog[1], c.accelerator) << c.frame;
    }
    EXPECT_EQ(q->frame_budget(), 0);
    EXPECT_EQ(game::vr::make_auto_play("qualifying", 0, true)->frame_budget(), 26000);
}

// Name entry, whatever the frame: the wheel where the game reads the first
// letter, the middle of its travel for it (a centred wheel would give the
// screen's starting letter), and the accelerator tapped on name-entry frames
// 30-35 of each 60 until the third initial is in.
TEST(VrQualifying, NameEntryTurnsToTheInitialsAndConfirmsEach) {
    const synthetic_road road(bends());
    race_machine race(road);
    test_support::set_vr_game_state(*race.m, 30);
    race.put(0x5018FC, 1, 4);
    auto driver = game::vr::make_auto_play("qualifying", 0, false);
    std::vector<int> taps;
    for (int k = 0; k < 120; ++k) {
        race.put(0x501910, k < 60 ? 0 : 3, 4);
        const input_frame in = driver->machine_inputs(100 + k, *race.m);
        EXPECT_EQ(in.analog[0], 52) << k;
        EXPECT_EQ(in.analog[2], 48) << k;
        if (in.analog[1] == 255) taps.push_back(k);
        else EXPECT_EQ(in.analog[1], 48) << k;
    }
    EXPECT_EQ(taps, (std::vector<int>{30, 31, 32, 33, 34, 35})) << "none once the cursor is past the third";
}

// The settings it needs at frame 3100: NORMAL difficulty in the EEPROM.
TEST(VrQualifying, NeedsNormalDifficulty) {
    for (const int difficulty : {1, 0, 2}) {
        auto m = test_support::make_vr_machine();
        test_support::vr_eeprom_fields f;
        f.settings[3] = difficulty;
        test_support::write_vr_eeprom(*m, f);
        auto q = game::vr::make_auto_play("qualifying", 0, true);
        testing::internal::CaptureStderr();
        const std::string text = q->check_frame(3100, *m);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(text, difficulty == 1 ? "" : "VR qualifying requires fresh NORMAL difficulty settings") << difficulty;
    }
}

} // namespace
