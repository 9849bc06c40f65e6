/*
 * These tests drive the game host the way a front end does: fill a cabinet context, optionally
 * load settings, attach to a machine, then call the reset, frame, menu and restart entry points.
 * Results are read back from the machine's EEPROM, work RAM, input bytes and module state, and
 * from counters that the context's callbacks raise. Most cases write the EEPROM or the game state
 * after attaching and before the call under test, since those bytes are what the host acts on.
 * Tables of cases build a fresh fixture for each row unless the row only changes inputs.
 */
#include "game/vr/game_host.h"

#include "game/vr/eeprom.h"
#include "tests/support/vr_machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace game::vr;
using test_support::make_vr_machine;
using test_support::set_vr_booted;
using test_support::set_vr_game_state;
using test_support::vr_eeprom_bytes;
using test_support::vr_eeprom_fields;
using test_support::write_vr_eeprom;

namespace {

// A machine, a host attached to it through a context that counts the
// front end's callbacks.
struct attached {
    // Construction fills the context but does not attach, so a test can load settings, swap the
    // machine or expect a failure first. The context holds plain pointers to the machine and to
    // pc_play_style; this object owns both, so they live as long as the context does.
    explicit attached(int link_role = 0, bool solo = false, bool pc_style = true, bool io_board = false)
        : machine(make_vr_machine({.io_board = io_board})), host(make_game_host()), pc_play_style(pc_style) {
        context.machine = machine.get();
        context.pc_play_style = &pc_play_style;
        context.link_role = link_role;
        context.solo = solo;
        // Both callbacks capture this, so a fixture has to stay where it was built: a moved one
        // would go on counting in the old object.
        context.settings_changed = [this] { ++settings_changed; };
        context.after_state_restore = [this] { ++restores; };
    }
    bool attach() { return host->attach(context); }

    // Runs the host's real writer against a memory stream, so tests compare the exact text that
    // would go into a settings file.
    std::string written_settings() const {
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* f = open_memstream(&text, &size);
        host->write_settings(f);
        // open_memstream only guarantees text and size after a flush or close, so the stream is
        // closed before the string is built. The buffer then belongs to the caller and is freed by
        // hand.
        std::fclose(f);
        std::string result(text, size);
        std::free(text);
        return result;
    }

    std::unique_ptr<model1> machine;
    std::unique_ptr<game_host> host;
    bool pc_play_style;
    cabinet_context context;
    int settings_changed = 0;
    int restores = 0;
};

// PC play forces coin setting 26 and keeps the arcade's own value aside; arcade play puts that
// value back when it finds 26. With 3 stored and PC play, 3 goes into arcade_coins, 26 into the
// EEPROM, and the front end is told once. With 26 stored, arcade play and "5" loaded, 5 is written
// back and nobody is told, because the remembered value did not change.
TEST(VrHost, OnResetCoinsAndPlayStyle) {
    struct Case {
        bool pc_style;
        const char* arcade_coins;  // settings value, or null
        int stored;                // coin setting in the EEPROM
        int expected;              // coin setting afterwards
        const char* remembered;    // "arcade_coins = N" line, or ""
        int changed_calls;
    } cases[] = {
        {true, nullptr, 3, 26, "arcade_coins = 3\n", 1},   // the arcade's setting is remembered
        {true, nullptr, 26, 26, "", 0},                     // 26 is never remembered
        {true, "5", 3, 26, "arcade_coins = 3\n", 1},
        {true, "3", 3, 26, "arcade_coins = 3\n", 0},        // already remembered
        {false, nullptr, 26, 0, "", 0},                     // arcade play without a remembered setting
        {false, nullptr, 7, 7, "", 0},
        {false, "5", 26, 5, "arcade_coins = 5\n", 0},
    };
    for (const Case& c : cases) {
        attached a(0, false, c.pc_style);
        // A null means the key is absent, which differs from a key with an empty value.
        if (c.arcade_coins) a.host->load_settings({{"arcade_coins", c.arcade_coins}});
        ASSERT_TRUE(a.attach());
        write_vr_eeprom(*a.machine, {.coins = c.stored});
        a.host->on_reset();
        const std::string label = std::string(c.pc_style ? "pc " : "arcade ") + (c.arcade_coins ? c.arcade_coins : "-") +
                                  " " + std::to_string(c.stored);
        EXPECT_EQ(coin_setting(*a.machine), c.expected) << label;
        // The coinage bytes must follow the setting: byte 17 has to equal the first byte of the
        // table entry for the new value, or the EEPROM would contradict itself.
        EXPECT_EQ(vr_eeprom_bytes(*a.machine)[17], test_support::vr_coinage_entry(c.expected)[0]) << label;
        const std::string text = a.written_settings();
        // The skipped line is 29 characters long with its newline, so what remains is the
        // arcade_coins line, or nothing when no value is remembered.
        EXPECT_EQ(text.substr(text.find("reflection_resolution = full\n") + 29), c.remembered) << label;
        EXPECT_EQ(a.settings_changed, c.changed_calls) << label;
    }
}

// on_reset returns true when it changed a setting that needs another boot. Each row starts with
// monitor 1, which is forced to 0, so each row reports true whatever happens to the link mode.
TEST(VrHost, OnResetMonitorAndLink) {
    struct Case {
        int role;
        bool solo;
        int stored_link;
        int link_after;
        bool result;
    } cases[] = {
        {0, false, 2, 2, true},  // unlinked leaves the link mode; the monitor change alone reports
        {1, false, 0, 1, true},
        {2, false, 0, 2, true},
        {3, false, 0, 3, true},
        {1, true, 2, 0, true},   // solo wins over the role
    };
    for (const Case& c : cases) {
        attached a(c.role, c.solo);
        ASSERT_TRUE(a.attach());
        // Coins are already 26 under PC play, so the coin step has nothing to do and cannot
        // account for the result.
        write_vr_eeprom(*a.machine, {.monitor = 1, .link = c.stored_link, .coins = 26});
        EXPECT_EQ(a.host->on_reset(), c.result) << c.role;
        EXPECT_EQ(monitor_type(*a.machine), 0) << "4:3 is forced";
        // Byte 12 holds the link mode: role 1 over a stored 0 gives 1, while solo with role 1 over
        // a stored 2 gives 0.
        EXPECT_EQ(vr_eeprom_bytes(*a.machine)[12], c.link_after) << c.role << " " << c.solo;
    }
    // A second reset finds everything in place: no boot again.
    attached a;
    ASSERT_TRUE(a.attach());
    // The first reset turns monitor 1 into 0 and returns true. The second finds 0 and 26 in place
    // and returns false, which is what keeps a front end that reboots on true from looping.
    write_vr_eeprom(*a.machine, {.monitor = 1, .coins = 26});
    EXPECT_TRUE(a.host->on_reset());
    EXPECT_FALSE(a.host->on_reset());
}

// A slave gets its own default car colour once, but only when there is an EEPROM to write it to.
// The first reset comes too early and must leave the colour pending without calling the front end.
TEST(VrHost, PendingSlaveCarColour) {
    attached a(2);
    ASSERT_TRUE(a.attach());  // no EEPROM yet: the colour waits
    a.host->on_reset();
    EXPECT_EQ(a.settings_changed, 0);
    // The first of the four settings is the car colour. The stored 4 becomes 1 for link role 2 at
    // the next reset.
    write_vr_eeprom(*a.machine, {.link = 2, .coins = 26, .settings = {4, 0, 0, 0}});
    EXPECT_TRUE(a.host->on_reset());
    EXPECT_EQ(machine_setting_value(*a.machine, machine_setting::car_color), 1);
    EXPECT_EQ(a.settings_changed, 1);
    // Putting 4 back stands for a later choice by the player; the following reset has to leave it
    // alone, as the pending colour is used up.
    write_vr_eeprom(*a.machine, {.link = 2, .coins = 26, .settings = {4, 0, 0, 0}});
    a.host->on_reset();  // only once
    EXPECT_EQ(machine_setting_value(*a.machine, machine_setting::car_color), 4);
}

TEST(VrHost, AttachFailsWithoutTheColouredModelTable) {
    attached a;
    // Assigning the new machine destroys the old one, so the context's pointer has to be renewed
    // before attaching.
    a.machine = make_vr_machine({.program_size = 0xFCD294});
    a.context.machine = a.machine.get();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(a.attach());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "VR: cannot enable standalone car color: missing colored-model table\n"
              "VR: standalone car-color support could not be initialized\n");
}

// Input bits are active low: 0x7F has bit 7 pressed (look back) and 0xBF has bit 6 pressed
// (camera). Look back works from either player's byte, but only in states 18 and 20 of an unlinked
// cabinet among these cases; state 19, state 16 and role 3 give false.
TEST(VrHost, OnFrameButtons) {
    attached a;
    ASSERT_TRUE(a.attach());
    model1& m = *a.machine;
    struct Case {
        uint8_t state;
        int role;
        uint8_t p1, p2;
        bool look_back;
    } cases[] = {
        {18, 0, 0x7F, 0xFF, true},  {20, 0, 0xFF, 0x7F, true}, {19, 0, 0x7F, 0xFF, false},
        {16, 0, 0x7F, 0xFF, false}, {20, 3, 0x7F, 0xFF, false}, {20, 0, 0xBF, 0xFF, false},
    };
    for (const Case& c : cases) {
        // The role changes after attaching, so these rows hold only if the host reads the live
        // context at each frame and not a copy taken earlier.
        a.context.link_role = c.role;
        set_vr_game_state(m, c.state);
        m.input_bytes[1] = c.p1;
        m.input_bytes[2] = c.p2;
        a.host->on_frame();
        EXPECT_EQ(m.look_back, c.look_back) << int(c.state) << " " << c.role;
        // Both bits must read as released after the frame in every state, even where the press had
        // no effect. The lower six bits have to pass through unchanged.
        EXPECT_EQ(m.input_bytes[1] & 0xC0, 0xC0) << "the game never sees camera or look back";
        EXPECT_EQ(m.input_bytes[2] & 0xC0, 0xC0);
        EXPECT_EQ(m.input_bytes[1] & 0x3F, c.p1 & 0x3F);
    }
}

// The game has one button per view, so a camera press is turned into a press of the next view's
// button. It lasts six frames from the press edge, however long the camera button is held.
TEST(VrHost, CameraPressGivesOneViewButtonForSixFrames) {
    attached a;
    ASSERT_TRUE(a.attach());
    model1& m = *a.machine;
    set_vr_game_state(m, 20);
    m.work_ram[0x1D02] = 1;  // current view 1: the next is VR2 (Blue), byte 0 bit 6
    std::string pressed;
    // The input bytes are set afresh each frame because on_frame edits them in place. Frames 0 to
    // 5 show the view button; frames 6 and 7 show none although camera is still held, so holding
    // does not repeat the press.
    for (int frame = 0; frame < 10; ++frame) {
        m.input_bytes[0] = 0xFF;
        m.input_bytes[1] = frame < 8 ? 0xBF : 0xFF;  // held for 8 frames
        m.input_bytes[2] = 0xFF;
        a.host->on_frame();
        pressed += (m.input_bytes[0] & 0x40) ? '.' : 'B';
    }
    EXPECT_EQ(pressed, "BBBBBB....");

    // Held through the race start: no new press edge, no button.
    attached b;
    ASSERT_TRUE(b.attach());
    set_vr_game_state(*b.machine, 16);
    std::string seen;
    for (int frame = 0; frame < 4; ++frame) {
        // Camera is down from frame 0 in state 16 and the race start comes at frame 2. The edge
        // must therefore be tracked outside races too, or frame 2 would look like a new press.
        if (frame == 2) set_vr_game_state(*b.machine, 18);
        b.machine->input_bytes[0] = 0xFF;
        b.machine->input_bytes[1] = 0xBF;
        b.host->on_frame();
        seen += b.machine->input_bytes[0] == 0xFF ? '.' : 'x';
    }
    EXPECT_EQ(seen, "....");
}

// The first frame in state 18 stores a checkpoint of the machine and the module state, and
// restart_race goes back to it. The test marks the state before the checkpoint, spoils it
// afterwards, and then checks which parts return and which parts keep the player's current choice.
TEST(VrHost, QuickRestartFromTheRaceStart) {
    attached a;
    ASSERT_TRUE(a.attach());
    model1& m = *a.machine;
    set_vr_game_state(m, 18);
    m.work_ram[0x2000] = 0x11;
    // The reference is taken once and read again after the restart, so the restore has to write
    // into this same object.
    gameplay_state& live = *state_of(m);
    live.listed_cells[17] = true;
    live.visible_cells.set(200);
    live.drawn_cars[3] = true;
    live.collected_props = {{0x404000, true}};
    live.pending_props = {{0x404280, false}};
    live.monitor_racers[15].first_word = 7;
    live.monitor_racers[15].record_bytes[433] = 0x5A;
    live.monitor_racer_count = 2;
    a.host->on_frame();  // takes the checkpoint
    set_vr_game_state(m, 20);
    m.work_ram[0x2000] = 0x22;
    live.listed_cells = {};
    live.visible_cells.reset();
    live.drawn_cars_noted = true;
    live.collected_props.clear();
    live.monitor_racers[15] = {};
    live.monitor_racer_count = 0;
    a.host->on_frame();
    // A replay step taken while racing must not cost the checkpoint; one taken in attract mode
    // does, as a later test shows.
    a.host->capture_replay_step();
    // The player switches all four switches mid-race; the restart keeps them.
    set_extended_draw_distance(m, false);
    EXPECT_TRUE(live.pending_props.empty()) << "the props gathered for the old distance are dropped";
    set_lod(m, true);
    set_player_model_rivals(m, true);
    // All four switches now differ from the values in the checkpoint. A plain restore would undo
    // them, so the restart has to carry them across.
    live.standalone_car_colour = true;
    m.look_back = true;
    m.older_frame.list.assign(4, 1);

    ASSERT_TRUE(a.host->restart_race());
    EXPECT_EQ(m.work_ram[0x2000], 0x11);
    // Work RAM starts at 0x500000, so the subtraction turns the game's address into an index.
    // State 18 instead of 20 shows the race is back at its start.
    EXPECT_EQ(m.work_ram[game_state_address - 0x500000], 18);
    EXPECT_FALSE(live.extended_draw_distance);
    EXPECT_TRUE(live.lod);
    EXPECT_TRUE(live.player_model_rivals);
    EXPECT_TRUE(live.standalone_car_colour);
    // The rest of the module state is the checkpoint's.
    EXPECT_TRUE(live.listed_cells[17]);
    EXPECT_TRUE(live.visible_cells.test(200));
    EXPECT_TRUE(live.drawn_cars[3]);
    EXPECT_FALSE(live.drawn_cars_noted);
    ASSERT_EQ(live.collected_props.size(), 1u);
    EXPECT_EQ(live.collected_props[0].record, 0x404000u);
    ASSERT_EQ(live.pending_props.size(), 1u) << "setting the draw distance emptied it; the checkpoint's comes back";
    EXPECT_EQ(live.pending_props[0].record, 0x404280u);
    EXPECT_EQ(live.monitor_racers[15].first_word, 7);
    EXPECT_EQ(live.monitor_racers[15].record_bytes[433], 0x5A);
    EXPECT_EQ(live.monitor_racer_count, 2u);
    // Look back was switched on after the checkpoint, so a restart must not begin with the camera
    // still turned.
    EXPECT_FALSE(m.look_back);
    // The callback is counted here, before the second restart below raises it again.
    EXPECT_EQ(a.restores, 1);
    EXPECT_TRUE(m.older_frame.list.empty()) << "the smooth cut drops the older frame";
    EXPECT_TRUE(a.host->restart_race()) << "the checkpoint stays";

    // A reset during the race forgets the checkpoint.
    a.host->on_reset();
    EXPECT_FALSE(a.host->restart_race());
}

TEST(VrHost, NoCheckpointOnLinkedCabinetsOrOutsideRaces) {
    // Each linked role passes through the same race start as a lone cabinet, yet no checkpoint may
    // result: one cabinet cannot go back in time without the others.
    for (int role : {1, 2, 3}) {
        attached a(role);
        ASSERT_TRUE(a.attach());
        set_vr_game_state(*a.machine, 18);
        a.host->on_frame();
        EXPECT_FALSE(a.host->restart_race()) << role;
    }
    attached a;
    ASSERT_TRUE(a.attach());
    set_vr_game_state(*a.machine, 18);
    a.host->on_frame();
    set_vr_game_state(*a.machine, 3);  // back to attract mode
    // No frame runs in state 3, so this call is what notices that the race is over and drops the
    // checkpoint.
    a.host->capture_replay_step();
    // The state returns to 20 so that the refusal comes from the lost checkpoint and not from
    // being outside a race.
    set_vr_game_state(*a.machine, 20);
    EXPECT_FALSE(a.host->restart_race());
}

// Invalid values leave the default in place and print one line each, while valid keys beside them
// still apply. Matching is exact: "On" is refused where "on" is accepted. An old raytracing key
// overrides the four newer ones: "half" turns on shadows and reflections at half resolution, and
// an invalid value leaves all four at their defaults.
TEST(VrHost, SettingsKeys) {
    struct Case {
        std::map<std::string, std::string> keys;
        const char* written;  // the lines written afterwards
        const char* log;
    } cases[] = {
        {{}, "draw_distance = extended\nlod = off\nrival_cars = arcade\nraytrace_shadows = off\n"
             "shadow_resolution = full\nraytrace_reflections = off\nreflection_resolution = full\n", ""},
        {{{"draw_distance", "arcade"}, {"lod", "on"}, {"rival_cars", "player"}},
         "draw_distance = arcade\nlod = on\nrival_cars = player\nraytrace_shadows = off\n"
         "shadow_resolution = full\nraytrace_reflections = off\nreflection_resolution = full\n", ""},
        {{{"lod", "On"}, {"draw_distance", "far"}, {"rival_cars", ""}},
         "draw_distance = extended\nlod = off\nrival_cars = arcade\nraytrace_shadows = off\n"
         "shadow_resolution = full\nraytrace_reflections = off\nreflection_resolution = full\n",
         "VR: invalid lod 'On'; expected on or off\nVR: invalid rival_cars ''; expected arcade or player\n"
         "VR: invalid draw_distance 'far'; expected arcade or extended\n"},
        {{{"raytrace_shadows", "on"}, {"shadow_resolution", "half"}, {"raytrace_reflections", "yes"},
          {"reflection_resolution", "low"}},
         "draw_distance = extended\nlod = off\nrival_cars = arcade\nraytrace_shadows = on\n"
         "shadow_resolution = half\nraytrace_reflections = off\nreflection_resolution = full\n",
         "VR: invalid raytrace_reflections 'yes'; expected on or off\n"
         "VR: invalid reflection_resolution 'low'; expected half or full\n"},
        // The older key decides alone.
        {{{"raytracing", "off"}, {"raytrace_shadows", "on"}},
         "draw_distance = extended\nlod = off\nrival_cars = arcade\nraytrace_shadows = off\n"
         "shadow_resolution = full\nraytrace_reflections = off\nreflection_resolution = full\n", ""},
        {{{"raytracing", "half"}},
         "draw_distance = extended\nlod = off\nrival_cars = arcade\nraytrace_shadows = on\n"
         "shadow_resolution = half\nraytrace_reflections = on\nreflection_resolution = half\n", ""},
        {{{"raytracing", "on"}},
         "draw_distance = extended\nlod = off\nrival_cars = arcade\nraytrace_shadows = off\n"
         "shadow_resolution = full\nraytrace_reflections = off\nreflection_resolution = full\n",
         "VR: invalid raytracing 'on'; expected off, half or full\n"},
    };
    for (const Case& c : cases) {
        attached a;
        testing::internal::CaptureStderr();
        a.host->load_settings(c.keys);
        // The log order is part of the check. It follows the host's own sequence, lod before
        // rival_cars before draw_distance, and not the sorted order of the map.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
        EXPECT_EQ(a.written_settings(), c.written);
        const auto pairs = a.host->settings_pairs();
        EXPECT_EQ(pairs.size(), 7u);
        // Nothing was remembered in these rows, so the pairs hold just the seven keys that are
        // also written.
        EXPECT_EQ(pairs.count("arcade_coins"), 0u);
    }

    const char* refused = "VR: invalid arcade_coins '%s'; expected 0 through 26\n";
    // The number is parsed strictly: 27 and -1 are out of range, "5x" has a tail, " 3" a leading
    // space, and twenty nines exceed 64 bits, so a wrapping parser would be caught. Leading zeros
    // are fine at any length. A loaded 26 is accepted, although a reset never remembers it by
    // itself.
    for (const char* value : {"26", "0", "27", "-1", "5x", "", "00000000000000000003", "99999999999999999999", " 3"}) {
        attached a;
        testing::internal::CaptureStderr();
        a.host->load_settings({{"arcade_coins", value}});
        const std::string log = testing::internal::GetCapturedStderr();
        const std::string text = a.written_settings();
        const bool accepted = std::string(value) == "26" || std::string(value) == "0" ||
                              std::string(value) == "00000000000000000003";
        if (accepted) {
            EXPECT_EQ(log, "") << value;
            EXPECT_NE(text.find("arcade_coins = "), std::string::npos) << value;
        } else {
            char expected[128];
            std::snprintf(expected, sizeof expected, refused, value);
            EXPECT_EQ(log, expected) << value;
            EXPECT_EQ(text.find("arcade_coins"), std::string::npos) << value;
        }
    }
}

// Settings work in either order: values loaded before attaching are held and pushed to the machine
// by attach, later ones reach it at once. Loading two keys later also has to act on those keys
// without a new attach.
TEST(VrHost, SettingsReachTheAttachedMachine) {
    attached a;
    a.host->load_settings({{"raytracing", "full"}, {"lod", "on"}});  // before attaching: waits
    ASSERT_TRUE(a.attach());
    EXPECT_TRUE(state_of(*a.machine)->lod);
    EXPECT_TRUE(a.machine->rt_shadows_enabled());
    a.host->load_settings({{"draw_distance", "arcade"}, {"shadow_resolution", "half"}});  // applies at once
    EXPECT_FALSE(state_of(*a.machine)->extended_draw_distance);
    EXPECT_TRUE(a.machine->rt_shadows_half);
}

// Rows act through their change functions, and value() shows the new choice before it is
// committed. apply_machine_settings then writes the changes and returns 1, or 0 when nothing is
// waiting.
TEST(VrHost, MenuRowsAndCommit) {
    attached a(0);
    ASSERT_TRUE(a.attach());
    write_vr_eeprom(*a.machine, {.country = 0, .settings = {0, 0, 0, 1}});
    auto labels = [](const std::vector<menu_item>& rows) {
        std::string text;
        for (const menu_item& r : rows) text += r.label + "|";
        return text;
    };
    EXPECT_EQ(labels(a.host->shared_menu_items()), "Language|Course select|");
    EXPECT_EQ(labels(a.host->player_menu_items()), "Car color|Difficulty|Service menu|");
    // The menu is built from the role at the time of the call: with role 1 the full list includes
    // Race type, which neither list above has for role 0.
    a.context.link_role = 1;
    auto rows = a.host->game_menu_items();
    EXPECT_EQ(labels(rows), "Language|Car color|Race type|Course select|Difficulty|Service menu|");
    rows[0].change(1);   // Japanese -> English
    // Car colours run from 0 to 7, so one step down from 0 gives 7.
    rows[1].change(-1);  // Red wraps to Orange
    EXPECT_EQ(rows[0].value(), "English");
    EXPECT_EQ(rows[1].value(), "Orange");
    EXPECT_EQ(a.host->apply_machine_settings(), 1);
    EXPECT_EQ(language_value(*a.machine), 1);
    EXPECT_EQ(machine_setting_value(*a.machine, machine_setting::car_color), 7);
    // Two row changes and one commit make two calls; the three quality changes below bring the
    // count to five, as those take effect without a commit.
    EXPECT_EQ(a.settings_changed, 2);
    EXPECT_EQ(a.host->apply_machine_settings(), 0);

    auto quality = a.host->display_quality_menu_items();
    ASSERT_EQ(quality.size(), 5u);
    EXPECT_EQ(quality[3].value(), "Off");
    quality[3].change(-1);  // Off -> Full
    EXPECT_EQ(quality[3].value(), "Full");
    quality[3].change(-1);  // Full -> Half
    EXPECT_EQ(quality[3].value(), "Half");
    EXPECT_TRUE(a.machine->rt_shadows_half);
    quality[3].change(-1);  // Half -> Off
    EXPECT_EQ(quality[3].value(), "Off");
    EXPECT_EQ(a.settings_changed, 5);
}

TEST(VrHost, SharedRaceSettings) {
    attached a;
    ASSERT_TRUE(a.attach());
    write_vr_eeprom(*a.machine, {.country = 1, .settings = {0, 1, 2, 0}});
    // The shared block is three bytes: the language, then the second and third machine settings.
    // The car colour stays out, since each cabinet has its own.
    EXPECT_EQ(a.host->shared_race_settings(), (std::vector<uint8_t>{1, 1, 2}));
    const auto before = vr_eeprom_bytes(*a.machine);
    testing::internal::CaptureStderr();
    // Course 3 is accepted further down, so 4 is the first value past the end. The all-zero array
    // holds valid values, so lengths 2 and 4 are refused for their size alone.
    const uint8_t bad_course[3] = {0, 0, 4}, four[4] = {0, 0, 0, 0};
    EXPECT_FALSE(a.host->apply_shared_race_settings(bad_course, 3));
    EXPECT_FALSE(a.host->apply_shared_race_settings(four, 2));
    EXPECT_FALSE(a.host->apply_shared_race_settings(four, 4));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "VR LAN: invalid shared race settings\n"
                                                          "VR LAN: invalid shared race settings\n"
                                                          "VR LAN: invalid shared race settings\n");
    // Validation comes before writing: a refused block must leave every EEPROM byte as it was, not
    // half applied.
    EXPECT_EQ(vr_eeprom_bytes(*a.machine), before);
    const uint8_t good[3] = {0, 0, 3};
    EXPECT_TRUE(a.host->apply_shared_race_settings(good, 3));
    EXPECT_EQ(a.host->shared_race_settings(), (std::vector<uint8_t>{0, 0, 3}));
}

TEST(VrHost, LanSettings) {
    auto host = make_game_host();
    ::lan_settings s;
    // These two start with values that the host has to overwrite, so a field it forgot to set
    // would show.
    s.loss_percent = 50;
    s.room_port = 1;
    host->lan_settings(s);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.tag), 4), "M1VR");
    uint32_t tag = 0;
    std::memcpy(&tag, s.tag, 4);
    // Read as a little-endian number, 'M' (0x4D) is the lowest byte and 'R' (0x52) the highest.
    EXPECT_EQ(tag, 0x5256'314Du);
    EXPECT_EQ(s.game, 3);
    EXPECT_EQ(s.base_port, 19794);
    EXPECT_EQ(s.input_bytes, 0);
    EXPECT_EQ(s.frames_ahead, 0);
    EXPECT_EQ(s.loss_percent, 0);
    EXPECT_EQ(s.mode, 1);
    EXPECT_EQ(s.room_port, 0) << "the probe port is then 19795";
    EXPECT_EQ(s.most_computers, 4);

    // A departed LAN cabinet stays a slave whose data counts.
    const auto retire = host->lan_retire();
    ASSERT_TRUE(retire);
    link_snapshot master{};
    // The fill makes copied bytes recognisable. The result keeps 0x5A at byte 198, while byte 1
    // turns from master (1) to slave (2), byte 4 becomes 1 and byte 199 is cleared.
    master.fill(0x5A);
    master[1] = 1;
    const link_snapshot r = retire(master);
    EXPECT_EQ(r[1], 2);
    EXPECT_EQ(r[4], 1);
    EXPECT_EQ(r[198], 0x5A);
    EXPECT_EQ(r[199], 0);
}

// The state number alone is not enough for these queries. Attract mode needs state 3, a booted
// game and a zero at 0x3002; course selection in state 16 also depends on the value given to
// set_vr_booted.
TEST(VrHost, GameStateQueries) {
    attached a;
    ASSERT_TRUE(a.attach());
    model1& m = *a.machine;
    set_vr_game_state(m, 3);
    EXPECT_FALSE(a.host->in_attract_mode()) << "not booted yet";
    set_vr_booted(m, 0x502150);
    EXPECT_TRUE(a.host->in_attract_mode());
    m.work_ram[0x3002] = 18;  // the game's own test menu
    EXPECT_FALSE(a.host->in_attract_mode());
    m.work_ram[0x3002] = 0;
    set_vr_game_state(m, 16);
    EXPECT_TRUE(in_course_selection(m));
    EXPECT_TRUE(a.host->joinable_phase());
    set_vr_booted(m, 0x502151);
    EXPECT_FALSE(in_course_selection(m));
    // State 19 counts as racing even though look back is not available in it.
    set_vr_game_state(m, 19);
    EXPECT_TRUE(a.host->racing());
}

} // namespace
