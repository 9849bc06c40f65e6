// The replay's camera operations, texts and overlay blocks on a playback
// machine with forged records and ROM tables.
#include "game/vr/replay_cameras.h"

#include "game/vr/render_hooks.h"
#include "tests/support/vr_machine.h"

#include <gtest/gtest.h>

#include <string>

using namespace game::vr;
using namespace test_support;

namespace {

constexpr uint32_t course_table = 0xFD6000;
constexpr uint32_t texts = 0xFD7000;
constexpr uint32_t colour_image = 0xFD8000;

// ROM: course 0's trackside table with two places, a caption for each
// (k = 0 "  NORTH BEND  ", k = 1 "SOUTH"), a 2 x 1 colour image for every
// colour and place.
vr_rom camera_rom() {
    vr_rom rom;
    rom.put32(0xFD59AD, course_table);
    // The count byte is followed by 16-byte places, so place k starts at course_table + 1 + 16 *
    // k.
    rom.put8(course_table, 2);
    // Each caption is exactly 13 characters, padded with spaces. The spaces at both ends are there
    // to be trimmed when the caption is read.
    const char* words[2] = {"  NORTH BEND ", "SOUTH        "};
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t at = texts + 16 * k;
        for (uint32_t i = 0; i < 13; ++i) rom.put8(at + i, uint8_t(words[k][i]));
        // The pointers run backwards: k = 0 goes to 0xFD5AF4 and k = 1 to 0xFD5AF0, which leaves
        // index 0 for the fixed camera.
        rom.put32(0xFD5AEC + 4 * (2 - k), at);  // 7c + n - k with c = 0, n = 2
    }
    rom.put32(0xFD5AEC, 0);  // the fixed broadcast camera has none
    // 0x9000 is added to each cell byte, so the cells 1 and 2 further down come out as tiles
    // 0x9001 and 0x9002, the values StandingsPlaces expects.
    rom.put16(colour_image, 0x9000);
    rom.put16(colour_image + 2, 0);
    rom.put32(colour_image + 4, 1);
    rom.put32(colour_image + 8, 2);
    rom.put8(colour_image + 12, 1);
    rom.put8(colour_image + 13, 2);
    // Every colour and every place 0 to 8 shares the one image, so a test needn't care which of
    // them is looked up.
    for (uint32_t c = 0; c < 8; ++c) rom.put32(0xFD49A1 + 4 * c, colour_image);
    for (uint32_t p = 0; p <= 8; ++p) rom.put32(0xFD42B1 + 4 * p, colour_image);
    return rom;
}

struct camera_board {
    std::unique_ptr<model1> m = make_vr_machine({.program_data = camera_rom().program, .playback = true});
    camera_board() {
        // The records are cleared first so that only cars a test adds count as present; the player
        // pointer then names record 0.
        clear_vr_records(*m);
        poke32(*m, vr_player_pointer, vr_car_record(0));
    }
    int view() { return m->replay_camera_override ? m->replay_camera_override->view : -1; }
    // Car k in the race: slot k, rank, colour.
    void car(int k, uint32_t rank, uint32_t colour = 2) {
        const uint32_t r = vr_car_record(k);
        poke32(*m, r, 0x80000000u);
        poke8(*m, r + 4, uint8_t(k));
        poke8(*m, r + 432, uint8_t(rank));
        poke8(*m, r + 182, uint8_t(colour));
        // The bit is added to the mask already in RAM, so repeated calls build it up: cars 0, 1
        // and 2 give 7.
        poke8(*m, 0x40D833, uint8_t(m->backup_ram[0xD833] | 1 << k));
    }
};

TEST(VrReplayCamera, CyclesTheViewsAndKeepsTheCockpitForThePlayer) {
    camera_board b;
    ASSERT_TRUE(initialize_replay_camera(*b.m));
    std::vector<int> seen{b.view()};
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(cycle_replay_camera(*b.m));
        seen.push_back(b.view());
    }
    // The cycle is 0, 3, 4, 5, 2, 1 and back to 0, not numeric order; the cockpit, view 1, comes
    // last.
    EXPECT_EQ(seen, (std::vector<int>{0, 3, 4, 5, 2, 1, 0}));
    // Following a rival drawn the arcade's way: no cockpit.
    b.m->set_replay_camera(model1::replay_camera{{}, 2, false, vr_car_record(3), true});
    ASSERT_TRUE(cycle_replay_camera(*b.m));
    EXPECT_EQ(b.view(), 0) << "view 1 of a rival without the player's model";
    // With rivals drawn by the player's models the cockpit is allowed, so the same step from view
    // 2 now stops at 1.
    set_player_model_rivals(*b.m, true);
    b.m->set_replay_camera(model1::replay_camera{{}, 2, false, vr_car_record(3), true});
    ASSERT_TRUE(cycle_replay_camera(*b.m));
    EXPECT_EQ(b.view(), 1);
    EXPECT_TRUE(b.m->replay_camera_override->follow);

    // The live machine draws rivals the arcade's way again: the rival's
    // cockpit is left for another view.
    auto live = make_vr_machine();
    // The new live machine has the switch off. Copying that setting also has to move a camera that
    // sits in the rival's cockpit, because that view is no longer allowed.
    EXPECT_TRUE(b.m->callbacks.sync_render_settings(*live));
    EXPECT_EQ(b.view(), 0) << "the next view after the cockpit";
    EXPECT_FALSE(b.m->callbacks.sync_render_settings(*live)) << "nothing more to change";

    // Toggling remembers each side.
    b.m->set_replay_camera(model1::replay_camera{{}, 2, false, 0, true});
    // One side starts at view 2 and the other comes up at 5. Cycling the second moves it to 4, and
    // further toggles return to 2 and then 4, so neither side's step disturbs the other.
    ASSERT_TRUE(toggle_replay_live_camera(*b.m));
    EXPECT_EQ(b.view(), 5);
    ASSERT_TRUE(cycle_replay_vr_view(*b.m));
    EXPECT_EQ(b.view(), 4);
    ASSERT_TRUE(toggle_replay_live_camera(*b.m));
    EXPECT_EQ(b.view(), 2);
    ASSERT_TRUE(toggle_replay_live_camera(*b.m));
    EXPECT_EQ(b.view(), 4);
}

TEST(VrReplayCamera, TargetSelection) {
    camera_board b;
    ASSERT_TRUE(initialize_replay_camera(*b.m));
    object_slot player;
    player.record = int32_t(vr_car_record(0));
    player.marker_2 = true;
    // The cars that can be chosen come from the captured frame's slots. With only the player
    // there, no other car can be picked.
    b.m->current_frame.slots = {player};
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(cycle_replay_target(*b.m, 1));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "VR replay camera: no other captured car is available\n");
    ::testing::internal::CaptureStderr();
    // Only the player is captured here too, yet the message is about the direction: it is checked
    // before the cars are searched.
    EXPECT_FALSE(cycle_replay_target(*b.m, 2));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "VR replay camera: invalid car selection direction 2\n");
    object_slot rival;
    rival.record = int32_t(vr_car_record(4));
    rival.marker_2 = true;
    b.m->current_frame.slots.push_back(rival);
    ASSERT_TRUE(cycle_replay_target(*b.m, 1));
    EXPECT_EQ(b.m->replay_camera_override->target, vr_car_record(4));
    // The label counts cars from 1, so record 4 is Car 5.
    EXPECT_EQ(replay_target_label(*b.m), "Car 5 unavailable") << "not found in a picture yet";
    ASSERT_TRUE(cycle_replay_target(*b.m, -1));
    // The player's car is stored as 0 and not as its record address, so code that compares targets
    // must accept that form.
    EXPECT_EQ(b.m->replay_camera_override->target, 0u) << "the player's own car is target 0";
}

TEST(VrReplayOverlay, StandingsPlaces) {
    struct Case {
        int cars;
        int qualifying;
        int heading_y;  // -1: empty
        int leader_y;
    };
    // The block is anchored at the bottom with three rows a car: the heading is at 43 - 3n, 19 for
    // eight cars and 37 for two, and the last car is at row 43 in both. In the third case three
    // cars are counted but only two qualify, and nothing is drawn rather than a partial list.
    for (const Case c : {Case{8, 8, 19, 22}, Case{2, 2, 37, 40}, Case{3, 2, -1, 0}}) {
        camera_board b;
        set_vr_game_state(*b.m, 20);
        poke8(*b.m, 0x40D826, uint8_t(c.cars));
        // Ranks run against the record order: with eight cars record 0 is last and record 7 leads.
        for (int k = 0; k < c.qualifying; ++k) b.car(k, uint32_t(c.qualifying - 1 - k));
        const std::vector<game::replay_tiles> tiles = replay_standings_tiles(*b.m);
        if (c.heading_y < 0) {
            EXPECT_TRUE(tiles.empty()) << c.cars;
            continue;
        }
        // One heading, then a place number and a colour image for each car: 17 blocks for eight
        // cars.
        ASSERT_EQ(tiles.size(), 1u + 2u * unsigned(c.cars)) << c.cars;
        EXPECT_EQ(tiles[0].row, c.heading_y);
        EXPECT_EQ(tiles[0].entries.front(), 0x8F00);
        EXPECT_EQ(tiles[1].row, c.leader_y);
        EXPECT_EQ(tiles[1].column, 1);
        EXPECT_EQ(tiles[1].entries, (std::vector<uint16_t>{0x86E6, 0x86E7, 0x86E8, 0x86E9, 0x86EA, 0x86EB}));
        EXPECT_EQ(tiles[2].entries, (std::vector<uint16_t>{0x9001, 0x9002})) << "the colour image";
    }
}

TEST(VrReplayOverlay, CarPanelLapAndSpeed) {
    camera_board b;
    const uint32_t r = vr_car_record(0);
    b.car(0, 0);
    poke8(*b.m, 0x5011A4, 3);
    // The car's lap count has already reached the race's 3. Showing it plus one would give 4, so
    // the panel limits it to the total.
    poke8(*b.m, r + 112, 3);
    poke16(*b.m, r + 20, 7);
    const std::vector<game::replay_tiles> tiles = replay_car_panel_tiles(*b.m, r);
    ASSERT_GE(tiles.size(), 5u);
    // A digit is six tiles, two wide and three high, starting at 0x8460 + 6d. This returns the top
    // pair: 0x8472 and 0x8473 for a 3.
    auto digit = [](uint16_t d) { return std::vector<uint16_t>{uint16_t(0x8460 + 6 * d), uint16_t(0x8461 + 6 * d)}; };
    const game::replay_tiles& lap = tiles[1];
    EXPECT_EQ(std::vector<uint16_t>(lap.entries.begin(), lap.entries.begin() + 4),
              (std::vector<uint16_t>{0x8400, 0x8400, digit(3)[0], digit(3)[1]}))
        << "lap 3 of 3, not 4";
    const game::replay_tiles& speed = tiles[3];
    // The speed block is six tiles wide for three digits. With speed 7 the first two digits,
    // columns 0 to 3, stay blank in all three rows.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) EXPECT_EQ(speed.entries[size_t(row * 6 + col)], 0x8400) << row << col;
    EXPECT_EQ(speed.entries[4], 0x8460 + 6 * 7);
    // Entry 17 is row 2, column 5, the last tile of the last digit; entry 4 above is its first.
    EXPECT_EQ(speed.entries[17], 0x8465 + 6 * 7);
    EXPECT_TRUE(replay_car_panel_tiles(*b.m, r + 2).empty()) << "not a car record";
}

TEST(VrReplayOverlay, CaptionsOnlyAtTheirPlaces) {
    camera_board b;
    EXPECT_EQ(broadcast_caption(*b.m, course_table + 1), "NORTH BEND");
    EXPECT_EQ(broadcast_caption(*b.m, course_table + 17), "SOUTH");
    // None of these is the start of a place: two lie inside the first entry, 33 is where a third
    // would begin though the count is 2, and then come the count byte itself and an address
    // outside the table.
    for (uint32_t p : {course_table + 2, course_table + 16, course_table + 33, course_table, 5u})
        EXPECT_EQ(broadcast_caption(*b.m, p), "") << std::hex << p;
    EXPECT_EQ(broadcast_caption(*b.m, 0), "") << "a zero caption pointer";
}

} // namespace
