/*
 * Feeds short settings texts to the reader and compares the changed record and the log with exact
 * expectations. Most tests go through one helper, which starts from a prepared record, writes the
 * text to a temporary file and returns the record together with what was printed to standard
 * error, so a test sees what a line changed and what it left alone. A recording host takes the
 * game's place where the key map handed on matters. The integer parser and the default frame rate
 * are called directly.
 */
#include "startup/settings.h"
#include "game/video_profile.h"

#include "game/vr/controls.h"
#include "game/vr/game_host.h"
#include "game/vr/romset.h"
#include "link/build_identity.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/null_game_host.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_scancode.h>
#include <gtest/gtest.h>

using startup_test::temp_tree;

namespace {

const control_profile& vr = game::vr::CONTROLS;

app_settings vr_defaults() {
    app_settings s;
    s.fps = 60;
    // Eight analog slots, of which three have an axis; -1 is a slot without one, the value that
    // "none" reads as.
    s.players[0] = default_player_controls(vr, 0, {0, 5, 4, -1, -1, -1, -1, -1});
    s.players[1] = default_player_controls(vr, 1, {0, 5, 4, -1, -1, -1, -1, -1});
    return s;
}

class recording_host final : public test_support::null_game_host {
public:
    const ::romset::definition& romset() const override { return game::vr::ROMSET; }
    const control_profile& controls() const override { return vr; }
    void load_settings(const settings_map& settings) override {
        ++calls;
        // The map comes by reference, so it is copied to be looked at after the read. A later call
        // replaces the copy whole instead of adding to it.
        seen = settings;
    }
    void write_settings(std::FILE*) const override {}
    // Tells a host that was never asked from one that was given an empty map.
    int calls = 0;
    settings_map seen;
};

struct read_result {
    app_settings settings;
    std::string log;
};

// Reads `text` as "settings.ini" over `start`; the log lines are returned.
read_result read(const std::string& text, app_settings start = vr_defaults(), const control_profile& profile = vr,
                 game_host* host = nullptr) {
    temp_tree t;
    const std::string path = t.file("settings.ini", text);
    // Capture begins once the file exists, so the reader's own lines are what it collects.
    // GoogleTest allows one capture of standard error at a time, so this helper can't be called
    // while another is active.
    testing::internal::CaptureStderr();
    // The record changed here is the helper's own copy; the caller's stays as it was and can start
    // several reads.
    read_settings_file(start, path, profile, host);
    return {start, testing::internal::GetCapturedStderr()};
}

// A value is parsed first and clamped second. "high" parses as 0 and becomes brightness 50, the
// lower limit, while an empty value is no setting at all and leaves scale at its default 2.
// 4294967346 is 2^32 + 50; it saturates in parsing and then clamps to 150.
TEST(SettingsRead, IntegerKeysClampAndLastLineWins) {
    struct Case {
        const char* text;
        // A pointer to member lets one table cover many fields. Each case starts from fresh
        // defaults, so an ignored line shows up as the default.
        int32_t app_settings::*field;
        int32_t expected;
    } cases[] = {
        {"scale = 9\n", &app_settings::scale, 6},
        {"scale = 0\n", &app_settings::scale, 1},
        {"scale=3\n", &app_settings::scale, 3},
        {"Scale = 3\n", &app_settings::scale, 2},          // capitals: not a key
        {"  scale\t=\t4   \n", &app_settings::scale, 4},
        {"scale = 5x\n", &app_settings::scale, 5},          // digits up to the first other character
        {"picture_shape = 6\n", &app_settings::picture_shape, 5},
        {"volume = 50\nvolume = 50\nvolume = 70\n", &app_settings::volume, 70},
        {"volume = -99999999999999999999\n", &app_settings::volume, 0},
        {"music_volume = 101\n", &app_settings::music_volume, 100},
        {"effects_volume = -1\n", &app_settings::effects_volume, 0},
        {"antialiasing = 4\n", &app_settings::antialiasing, 3},
        {"screen_filter = 3\n", &app_settings::screen_filter, 2},
        {"crt_colours = 6\n", &app_settings::crt_colours, 5},
        {"brightness = high\n", &app_settings::brightness, 50},  // no number reads as 0
        {"brightness = 4294967346\n", &app_settings::brightness, 150},  // would wrap to 50 as a 32-bit value
        {"gamma = 99999999999999999999\n", &app_settings::gamma, 200},
        {"gamma = 49\n", &app_settings::gamma, 50},
        {"renderer_3d = -5\n", &app_settings::renderer_3d, 0},
        {"graphics = 2\n", &app_settings::graphics, 1},
        {"live_monitor = 3\n", &app_settings::live_monitor, 2},
        {"# scale = 5\n", &app_settings::scale, 2},
        {"scale = \n", &app_settings::scale, 2},
    };
    for (const Case& c : cases) {
        const read_result r = read(c.text);
        EXPECT_EQ(r.settings.*c.field, c.expected) << c.text;
        // Clamping is silent, as is text that is no number.
        EXPECT_EQ(r.log, "") << c.text;
    }
}

TEST(SettingsRead, Switches) {
    app_settings on = vr_defaults();
    // Both start on, so that "0" and "x" can be seen turning them off. A switch is read as a
    // number: 1 and 7 turn it on, while 0, -3 and text without a number turn it off.
    on.fullscreen = on.show_fps = true;
    const read_result r = read("fullscreen = 0\nframe_timings = 7\narcade_mode = 1\nbackground_filter = -3\n"
                               "show_fps = x\n",
                               on);
    EXPECT_FALSE(r.settings.fullscreen);
    EXPECT_TRUE(r.settings.frame_timings);
    EXPECT_TRUE(r.settings.arcade_mode);
    EXPECT_FALSE(r.settings.background_filter);
    EXPECT_FALSE(r.settings.show_fps);
}

TEST(SettingsRead, FrameRate) {
    // The rate is compared as text, not as a number, so "060", "60.0" and even "30 " with a blank
    // at the end are refused, and the rate from the starting record stays.
    struct Case {
        const char* text;
        int32_t fps;
        const char* log;
    } cases[] = {
        {"fps = 30\n", 30, ""},
        {"fps = 120\n", 120, ""},
        {"fps = 60.0\n", 60, "Invalid fps '60.0'; expected 30, 60 or 120 (keeping 60)\n"},
        {"fps = 060\n", 60, "Invalid fps '060'; expected 30, 60 or 120 (keeping 60)\n"},
        {"fps = 30 \n", 60, "Invalid fps '30 '; expected 30, 60 or 120 (keeping 60)\n"},
    };
    for (const Case& c : cases) {
        const read_result r = read(c.text);
        EXPECT_EQ(r.settings.fps, c.fps) << c.text;
        EXPECT_EQ(r.log, c.log) << c.text;
    }
}

TEST(SettingsRead, DefaultFrameRateIsTheGames) {
    // The profile's rate is used only if it is 30, 60 or 120; others, such as 0 and 75, give 120.
    struct Case {
        uint32_t profile_fps;
        int32_t fps;
    } cases[] = {{30, 30}, {60, 60}, {120, 120}, {0, 120}, {75, 120}};
    for (const Case& c : cases) {
        game::video_profile video;
        video.default_fps = c.profile_fps;
        EXPECT_EQ(default_fps(video), c.fps) << c.profile_fps;
    }
}

TEST(SettingsRead, TextKeys) {
    app_settings start = vr_defaults();
    start.roms_folder = "/kept";
    start.lan_name = "OLD";
    // An empty value doesn't clear a folder that is already set.
    EXPECT_EQ(read("roms_folder =\n", start).settings.roms_folder, "/kept");
    // The line ending goes, carriage return included, but blanks before it stay, since they may
    // belong to the folder's name. The "~" isn't expanded at this stage.
    EXPECT_EQ(read("roms_folder = ~/my roms  \r\n", start).settings.roms_folder, "~/my roms  ");

    const char* rejected = "settings: invalid LAN name; a new name will be generated\n";
    struct Case {
        const char* name;
        // "OLD" is the starting name, so it means the line was refused. Ten characters pass and
        // eleven don't; a blank may stand inside a name but not at its end, and small letters and
        // underscores are refused.
        const char* result;
        const char* log;
    } lan[] = {
        {"ROOM 1", "ROOM 1", ""},       {"A-1.B", "A-1.B", ""},        {"ABCDEFGHIJ", "ABCDEFGHIJ", ""},
        {"room1", "OLD", rejected},     {"ROOM1 ", "OLD", rejected},   {"ABCDEFGHIJK", "OLD", rejected},
        {"ROOM_1", "OLD", rejected},
    };
    for (const Case& c : lan) {
        const read_result r = read(std::string("lan_name = ") + c.name + "\n", start);
        EXPECT_EQ(r.settings.lan_name, c.result) << c.name;
        EXPECT_EQ(r.log, c.log) << c.name;
    }
    // Leading blanks belong to the line's layout, not to the name.
    EXPECT_EQ(read("lan_name =   X\n", start).settings.lan_name, "X");
}

TEST(SettingsRead, AutoRendererFindingsBelongToOneBuild) {
    const std::string identity(build::identity());
    // Pins the length of the identity, which is then compared in full: one extra "x" below makes
    // it another build's.
    ASSERT_EQ(identity.size(), 26u);
    read_result r = read("auto_3d = gpu ok\nauto_3d_build = " + identity + "\n");
    EXPECT_EQ(r.settings.auto_3d, "gpu ok");
    EXPECT_EQ(r.log, "");

    // Findings without an auto_3d_build line count as an older build's and are dropped with a log
    // line.
    r = read("auto_3d = gpu ok\n");
    EXPECT_EQ(r.settings.auto_3d, "");
    EXPECT_EQ(r.log, "settings: Auto's findings (gpu ok) by an older build forgotten: this build looks again\n");

    r = read("auto_3d = cpu\nauto_3d_build = " + identity + "x\n");
    EXPECT_EQ(r.settings.auto_3d, "");
    EXPECT_EQ(r.log, "settings: Auto's findings (cpu) by " + identity + "x forgotten: this build looks again\n");

    // Findings already in the record are checked against the file as well.
    app_settings start = vr_defaults();
    // This file has neither of the two keys, so nothing in it vouches for the "gpu" already in the
    // record, and the finding is cleared.
    start.auto_3d = "gpu";
    EXPECT_EQ(read("scale = 2\n", start).settings.auto_3d, "");
}

TEST(SettingsRead, LongLines) {
    // The tail of an over-long line is not a line of its own.
    // (A 1099-character piece ends exactly where "scale" begins.)
    for (const std::string& head : {"# " + std::string(1097, 'x'), "lan_name = " + std::string(1088, 'A')}) {
        // Both heads are 1099 characters long: 2 + 1097 and 11 + 1088. If the rest were taken as a
        // new line, "scale = 5" would replace the default 2.
        const read_result r = read(head + "scale = 5\nvolume = 7\n");
        EXPECT_EQ(r.settings.scale, 2);
        EXPECT_EQ(r.settings.volume, 7);  // the next line is still read
    }
    // A NUL byte early in a long line must not make the line look short.
    const read_result nul = read("# x" + std::string(1, '\0') + std::string(1095, 'x') + "fullscreen = 1\n");
    EXPECT_FALSE(nul.settings.fullscreen);
    // A line that fits is read whole; its value is cut at 1023 characters.
    recording_host host;
    // 14 + 1050 characters stay below the 1099 of a full piece, so the limit on the value is what
    // shows here, not the one on the line.
    read("roms_folder = " + std::string(1050, 'r') + "\n", vr_defaults(), vr, &host);
    EXPECT_EQ(host.seen.at("roms_folder").size(), 1023u);
    // A key longer than 63 characters is no key.
    const std::string long_key(64, 'k');
    // The two keys differ by one character, on either side of the limit, so the test fails if the
    // limit moves.
    read(long_key + " = 1\n" + std::string(63, 'k') + " = 2\n", vr_defaults(), vr, &host);
    EXPECT_EQ(host.seen.count(long_key), 0u);
    EXPECT_EQ(host.seen.at(std::string(63, 'k')), "2");
}

TEST(SettingsRead, GameHostGetsTheWholeMap) {
    recording_host host;
    const read_result r = read("draw_distance = 3\nnobody_reads_this = 1\nscale = 4\n", vr_defaults(), vr, &host);
    EXPECT_EQ(host.calls, 1);
    // The host gets the values as unparsed text, with keys that nobody knows and also "scale",
    // which the common settings have read themselves.
    EXPECT_EQ(host.seen, (settings_map{{"draw_distance", "3"}, {"nobody_reads_this", "1"}, {"scale", "4"}}));
    EXPECT_EQ(r.settings.scale, 4);
    EXPECT_EQ(r.log, "");

    // No file: nothing changes and the host isn't asked.
    recording_host idle;
    // Scale is moved off its default of 2, so a reader that reset the record for a missing file
    // would be noticed.
    app_settings s = vr_defaults();
    s.scale = 5;
    read_settings_file(s, "/nonexistent/settings.ini", vr, &idle);
    EXPECT_EQ(idle.calls, 0);
    EXPECT_EQ(s.scale, 5);
}

TEST(PlayerControls, KeysPadsAndAxes) {
    // Unknown key, button and axis names act like "none" and log nothing. The result doesn't
    // depend on line order where an older and a current name meet: p1_key_down comes after
    // p1_key_shift_down and still loses.
    const read_result r = read(
        "p1_key_up = Up\n"            // older name, older default: becomes X
        "p2_key_down = Q\n"           // older name, another key: kept
        "p1_key_shift_down = J\np1_key_down = Down\n"  // the current name wins
        "p1_key_left = none\n"
        "p1_key_right = NoSuchKey\n"
        "p1_key_accelerator = space\n"
        "p1_key_button_1 = A\n"       // Virtua Racing has no action 8
        "p1_pad_accelerator = lefttrigger\np1_pad_brake = righttrigger\n"
        "p1_pad_start = start\np1_pad_coin = nosuchbutton\np1_pad_camera = none\n"
        "p1_analog_0 = none\np1_analog_1 = right_x\np1_analog_7 = left_trigger\np2_analog_2 = bogus\n"
        "p2_pad = 030000005e0400008e02000014010000\n");
    const player_controls& p1 = r.settings.players[0];
    const player_controls& p2 = r.settings.players[1];
    EXPECT_EQ(p1.keys[0], SDL_SCANCODE_X);
    EXPECT_EQ(p2.keys[1], SDL_SCANCODE_Q);
    EXPECT_EQ(p1.keys[1], SDL_SCANCODE_J);
    // 0 is an unbound key, SDL's unknown scancode. Pads and axes use -1 instead, because 0 is a
    // real button and a real axis there.
    EXPECT_EQ(p1.keys[2], 0);
    EXPECT_EQ(p1.keys[3], 0);
    EXPECT_EQ(p1.keys[4], SDL_SCANCODE_SPACE);
    EXPECT_EQ(p1.keys[8], 0);
    EXPECT_EQ(p2.keys[0], SDL_SCANCODE_I);  // untouched default
    // Triggers are axes in SDL, not buttons, so a pad binding to one uses a value of its own
    // beside the SDL button numbers.
    EXPECT_EQ(p1.pads[4], pad_left_trigger);
    EXPECT_EQ(p1.pads[5], pad_right_trigger);
    EXPECT_EQ(p1.pads[13], SDL_GAMEPAD_BUTTON_START);
    EXPECT_EQ(p1.pads[14], -1);
    EXPECT_EQ(p1.pads[6], -1);
    EXPECT_EQ(p1.analog[0], -1);
    EXPECT_EQ(p1.analog[1], 2);
    EXPECT_EQ(p1.analog[7], 4);
    EXPECT_EQ(p2.analog[2], -1);
    EXPECT_EQ(p2.analog[1], 5);  // untouched default
    EXPECT_EQ(p1.pad, "auto");
    // The device text is stored exactly as written; player 1 has no such line and stays on "auto".
    EXPECT_EQ(p2.pad, "030000005e0400008e02000014010000");
    EXPECT_EQ(r.log, "");
}

TEST(PlayerControls, SteeringCurve) {
    struct Case {
        const char* value;
        // The older words linear and exponential still work, though the message names only arcade
        // and standard. "curved" is tried from both starting states to show that a bad value keeps
        // the current one instead of setting a default.
        bool start, result;
        const char* log;
    } cases[] = {
        {"arcade", true, false, ""},
        {"linear", true, false, ""},
        {"standard", false, true, ""},
        {"exponential", false, true, ""},
        {"curved", true, true, "controls: invalid p1_steering_curve 'curved'; expected arcade or standard\n"},
        {"curved", false, false, "controls: invalid p1_steering_curve 'curved'; expected arcade or standard\n"},
    };
    for (const Case& c : cases) {
        app_settings s = vr_defaults();
        s.players[0].steering_curve = c.start;
        const read_result r = read(std::string("p1_steering_curve = ") + c.value + "\n", s);
        EXPECT_EQ(r.settings.players[0].steering_curve, c.result) << c.value;
        EXPECT_EQ(r.log, c.log) << c.value;
    }
    // A game without the choice doesn't read the key at all.
    control_profile flat = vr;
    flat.steering_curve = 0;
    app_settings s = vr_defaults();
    // Starts as true because "arcade" would turn it false if the key were read; "curved" would
    // leave a log line.
    s.players[0].steering_curve = true;
    for (const char* value : {"arcade", "curved"}) {
        const read_result r = read(std::string("p1_steering_curve = ") + value + "\n", s, flat);
        EXPECT_TRUE(r.settings.players[0].steering_curve) << value;
        EXPECT_EQ(r.log, "") << value;
    }
}

TEST(PlayerControls, ArcadeModeMovesBackToCoin) {
    // Both coins are unbound first, since Back moves only to a coin that has no button; by default
    // the coin is on the D-pad.
    const std::string unbound_coins = "arcade_mode = 1\np1_pad_coin = none\np2_pad_coin = none\n";
    read_result r = read(unbound_coins);
    for (const player_controls& p : r.settings.players) {
        EXPECT_EQ(p.pads[coin_action], SDL_GAMEPAD_BUTTON_BACK);
        EXPECT_EQ(p.pads[menu_action], -1);
    }
    // Player 1's explicit menu button decides for both players.
    r = read(unbound_coins + "p1_pad_menu = back\n");
    for (const player_controls& p : r.settings.players) {
        EXPECT_EQ(p.pads[coin_action], -1);
        EXPECT_EQ(p.pads[menu_action], SDL_GAMEPAD_BUTTON_BACK);
    }
    // A coin that already has a button, or PC play style, keeps the defaults.
    r = read("arcade_mode = 1\n");
    EXPECT_EQ(r.settings.players[0].pads[coin_action], SDL_GAMEPAD_BUTTON_DPAD_UP);
    EXPECT_EQ(r.settings.players[0].pads[menu_action], SDL_GAMEPAD_BUTTON_BACK);
    // Without arcade_mode an unbound coin stays unbound, and Back remains the menu button.
    r = read("p1_pad_coin = none\n");
    EXPECT_EQ(r.settings.players[0].pads[menu_action], SDL_GAMEPAD_BUTTON_BACK);
}

TEST(SettingsParse, IntegerTextLikeAtoiButSaturating) {
    // Leading blanks and one sign are accepted, but digits have to follow the sign at once, so "-
    // 5" gives 0. Values one past either limit stop at that limit. The lowest value is written as
    // -2147483647 - 1 because 2147483648 doesn't fit an int literal.
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"42", 42},       {"  -7", -7},   {"+8", 8},           {"12ab", 12},
        {"abc", 0},       {"", 0},        {"- 5", 0},          {"2147483647", 2147483647},
        {"2147483648", 2147483647},       {"-2147483648", -2147483647 - 1},
        {"-2147483649", -2147483647 - 1}, {"999999999999999999999999", 2147483647},
    };
    for (const Case& c : cases) EXPECT_EQ(settings_parse_int(c.text), c.value) << c.text;
}

} // namespace
