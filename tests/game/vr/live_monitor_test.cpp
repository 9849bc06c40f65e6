// The Live Monitor's copy of the master's computer cars and the standalone
// livery, through the hooks the module puts on a machine.
#include "board/model1.h"
#include "game/vr/live_monitor.h"
#include "game/vr/vr_game.h"
#include "tests/support/vr_machine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace test_support;
using game::vr::backup_word;

// A master and a monitor in a race, linked: each record's AI byte (R + 4)
// the same on both, the master's records marked with their number.
struct monitored_race {
    std::unique_ptr<model1> master = make_vr_machine(), monitor = make_vr_machine();
    monitored_race() { set_up(); }
    // Everything a case may have changed, set again; the lines already
    // printed are forgotten.
    void set_up() {
        state().reported.clear();
        state().monitor_racer_count = 0;
        for (model1* m : {master.get(), monitor.get()}) {
            clear_vr_records(*m);
            set_vr_game_state(*m, 20);
            poke8(*m, 0x501934, 7);
            set_link_hook(*m, {}, true);
            m->link->enable = 1;
            m->link->memory[1] = 2;
        }
        master->link->memory[2] = 1;
        master->link->memory[3] = 4;
        for (int k = 0; k < 16; ++k) {
            const uint32_t r = vr_car_record(k);
            poke32(*master, r, 0x80000000u | uint32_t(k));
            for (uint32_t at = 0x14; at < 0x1C6; ++at) poke8(*master, r + at, uint8_t(0x40 + k));
            poke16(*master, r + 0x34, uint16_t(0x1100 + k));
            poke8(*master, r + 4, uint8_t(k));
            poke8(*monitor, r + 4, uint8_t(k));
        }
    }
    void sync() { monitor->callbacks.link_sync(master.get()); }
    game::vr::gameplay_state& state() { return *game::vr::state_of(*monitor); }
    // The monitor's game reading record k's cell word at its car-update point.
    uint16_t read_cell_word(int k) {
        monitor->cpu.reg[25] = vr_car_record(k);
        return game::vr::vr_live_monitor_read16(*monitor, state(), vr_car_record(k) + 0x34, 0xBEEF);
    }
};

// Four racers: records 4-15 come from the master when the monitor's game
// reads them; 0-3 (the players) pass as read. Taking the link apart drops
// the copy, and the read hook with it.
TEST(VrLiveMonitor, TheMastersComputerCarsOnTheMonitor) {
    monitored_race race;
    race.sync();
    ASSERT_EQ(race.state().monitor_racer_count, 4u);
    ASSERT_TRUE(race.monitor->callbacks.on_read16) << "the hook is set while a copy is held";
    for (int k : {0, 3}) {
        EXPECT_EQ(race.read_cell_word(k), 0xBEEF) << "player record " << k;
        EXPECT_EQ(race.monitor->backup_ram[vr_car_record(k) + 0x20 - 0x400000], 0) << "record " << k << " untouched";
    }
    for (int k : {4, 15}) {
        EXPECT_EQ(race.read_cell_word(k), 0x1100 + k) << "record " << k;
        EXPECT_EQ(backup_word(*race.monitor, vr_car_record(k)), 0x80000000u | uint32_t(k)) << "record " << k;
        EXPECT_EQ(race.monitor->backup_ram[vr_car_record(k) + 0x1C5 - 0x400000], 0x40 + k) << "record " << k;
        EXPECT_EQ(race.monitor->backup_ram[vr_car_record(k) + 0x1C6 - 0x400000], 0) << "record " << k << "'s end";
    }
    // Any other address read at that point passes.
    race.monitor->cpu.reg[25] = vr_car_record(5);
    EXPECT_EQ(game::vr::vr_live_monitor_read16(*race.monitor, race.state(), vr_car_record(5) + 0x36, 0xBEEF), 0xBEEF);

    race.monitor->callbacks.link_sync(nullptr);
    EXPECT_EQ(race.state().monitor_racer_count, 0u);
    EXPECT_FALSE(race.monitor->callbacks.on_read16) << "the board's direct reads come back";
    poke16(*race.monitor, vr_car_record(6) + 0x34, 0);
    EXPECT_EQ(race.read_cell_word(6), 0xBEEF) << "no copy: the read passes";
}

// No copy and no line for the states a link passes through; a line, once
// a run, for the states a correct program never makes.
TEST(VrLiveMonitor, WhenNothingIsCopied) {
    struct Case {
        const char* what;
        std::function<void(monitored_race&)> change;
        const char* line;  // "" none
    };
    const Case cases[] = {
        {"the agreed byte differs", [](monitored_race& r) { poke8(*r.monitor, 0x501934, 8); }, ""},
        {"the master isn't racing", [](monitored_race& r) { set_vr_game_state(*r.master, 18); }, ""},
        {"the monitor's link not yet in play", [](monitored_race& r) { r.monitor->link->memory[1] = 3; }, ""},
        {"the master's link failed", [](monitored_race& r) { r.master->link->failed = 1; }, ""},
        {"the monitor is a racer", [](monitored_race& r) { r.monitor->link->memory[2] = 2; }, ""},
        {"a master without a board", [](monitored_race& r) { r.master->link.reset(); },
         "VR Live Monitor: race source must be the linked master\n"},
        {"a slave as the source", [](monitored_race& r) { r.master->link->memory[2] = 2; },
         "VR Live Monitor: race source must be the linked master\n"},
        {"five racers", [](monitored_race& r) { r.master->link->memory[3] = 5; },
         "VR Live Monitor: invalid racer count 5\n"},
        {"another computer car", [](monitored_race& r) { poke8(*r.monitor, vr_car_record(9) + 4, 0x77); },
         "VR Live Monitor: master/observer AI identity mismatch at 402380\n"},
    };
    monitored_race race;
    for (const Case& c : cases) {
        race.set_up();
        c.change(race);
        testing::internal::CaptureStderr();
        for (int frame = 0; frame < 3; ++frame) race.sync();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.what;
        EXPECT_EQ(race.state().monitor_racer_count, 0u) << c.what;
        EXPECT_EQ(race.read_cell_word(9), 0xBEEF) << c.what;
    }
}

// At each frame end of a race alone, with standalone colour on, the
// player's car takes its colour's row of the coloured-model table.
TEST(VrStandaloneLivery, ThePlayersCarTakesItsColourRow) {
    vr_rom rom;
    for (uint32_t field = 0; field < 20; field += 4) rom.colour_row(3, field, 0xC0DE0000u | field);
    auto m = rom.machine();
    ASSERT_TRUE(game::vr::enable_standalone_car_color(*m));
    const uint32_t player = vr_car_record(0);
    auto fields = [&] {
        std::vector<uint32_t> v;
        for (uint32_t at : {0x18u, 0xACu, 0xA2u, 0xA8u, 0xB0u}) v.push_back(backup_word(*m, player + at));
        return v;
    };
    const std::vector<uint32_t> painted = {0xC0DE0004, 0xC0DE0000, 0xC0DE0008, 0xC0DE000C, 0xC0DE0010};
    const std::vector<uint32_t> untouched(5, 0);
    struct Case {
        const char* what;
        uint8_t state, role, colour;
        uint32_t record;
        const std::vector<uint32_t>& expected;
        const char* line;
    };
    const Case cases[] = {
        {"racing alone", 20, 0, 3, player, painted, ""},
        {"at the race start", 18, 0, 3, player, painted, ""},
        {"colour 0", 20, 0, 0, player, untouched, ""},
        {"a linked cabinet", 20, 1, 3, player, untouched, ""},
        {"course selection", 16, 0, 3, player, untouched, ""},
        {"colour 8", 20, 0, 8, player, untouched, "VR: invalid standalone livery color 8 or player record 400d00\n"},
        {"no car record", 20, 0, 3, 0x400D01, untouched,
         "VR: invalid standalone livery color 3 or player record 400d01\n"},
    };
    for (const Case& c : cases) {
        clear_vr_records(*m);
        set_vr_game_state(*m, c.state);
        poke8(*m, 0x40DC8C, c.role);
        poke8(*m, 0x40DCA2, c.colour);
        poke32(*m, vr_player_pointer, c.record);
        testing::internal::CaptureStderr();
        m->callbacks.frame_end();
        m->callbacks.frame_end();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.what;
        EXPECT_EQ(fields(), c.expected) << c.what;
    }
}

// The first frame end after a reset sets 0x400E23 to 15, only over a 0.
TEST(VrStandaloneLivery, TheFirstFrameEndAfterAReset) {
    auto m = make_vr_machine();
    for (const auto& [before, after] : {std::pair<uint8_t, uint8_t>{0, 15}, {4, 4}}) {
        m->reset();
        poke8(*m, 0x400E23, before);
        m->callbacks.frame_end();
        EXPECT_EQ(m->backup_ram[0xE23], after) << "over " << int(before);
        poke8(*m, 0x400E23, 0);
        m->callbacks.frame_end();
        EXPECT_EQ(m->backup_ram[0xE23], 0) << "only the first frame end";
    }
}

} // namespace
