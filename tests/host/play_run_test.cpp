// The program as a player drives it, in a window on the test display: the
// pause menu that Escape opens, the hotkeys and Quit, and keys typed with
// xdotool reaching the test game, which draws its inputs.
#include "tests/host/end_to_end_run.h"
#include "tests/host/pass_trace_file.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/end_to_end_game.h"
#include "tests/support/has_text.h"
#include "tests/support/own_display.h"
#include "tests/support/png_file.h"
#include "tests/support/video_kit.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>

using startup_test::read_text;

namespace {

using test_support::has;

class PlayRun : public host_test::end_to_end_run {
protected:
    const std::string code_map = t.path("test_game.map");
    // The test game that draws its inputs, at 4:3 and scale 1, for a run
    // with keys from xdotool; false when there is no xdotool or xvfb-run.
    bool prepare_windowed_run() {
        if (std::system("command -v xdotool >/dev/null && command -v xvfb-run >/dev/null") != 0) return false;
        test_support::build_end_to_end_game({}, true).write_images(images);
        EXPECT_TRUE(host_test::write_code_map_for(images, code_map)) << "no code map for the test game";
        t.file("images/settings.ini", "scale = 1\nrenderer_3d = 0\npicture_shape = 1\n");
        return true;
    }
    // The program shown on its own X server (the other tests' windows on the
    // shared test display carry the same title and would take the keys),
    // with `keys` typed by xdotool once the window has the focus, then
    // Escape, Up and Return choose Quit. The shell functions `frames N` and
    // `passes N` wait for N more machine frames or passes of the trace the
    // program writes line by line, never for wall-clock times: a loaded or
    // sanitized machine runs the game slower. `err` is the program's log.
    void play_with_keys(const std::string& keys, std::string& err) {
        const std::string script =
            "cd " + t.path("work") + " || exit 1; "
            "SDL_VIDEO_DRIVER=x11 SDL_AUDIO_DRIVER=dummy M1_WINDOW=800x600 M1_TRACE=trace.txt " +
            test_support::build_path(M1_STARTUP_PROBE) + " " +
            images +
            " --recompiler-map " + code_map + " >out.txt 2>err.txt & pid=$!; "
            "frame() { tail -n 1 trace.txt 2>/dev/null | awk '{print $4}'; }; "
            "alive() { kill -0 $pid 2>/dev/null; }; "
            "frames() { local s=$(frame); s=${s:-0}; for i in $(seq 1 1200); do alive || return 1; local f=$(frame); "
            "[ -n \"$f\" ] && [ \"$f\" -ge $((s + $1)) ] 2>/dev/null && return 0; sleep 0.1; done; return 1; }; "
            "passes() { local s=$(wc -l <trace.txt); for i in $(seq 1 1200); do alive || return 1; "
            "[ $(wc -l <trace.txt) -ge $((s + $1)) ] && return 0; sleep 0.1; done; return 1; }; "
            "for i in $(seq 1 300); do alive || break; w=$(xdotool search --onlyvisible --name 'Virtua Racing' 2>/dev/null | head -1); "
            "[ -n \"$w\" ] && break; sleep 0.2; done; "
            // Without a window manager the keyboard follows the pointer: the
            // pointer goes into the window, and the focus too once it is viewable.
            "frames 60; for i in $(seq 1 25); do xdotool mousemove --window \"$w\" 20 20 && "
            "xdotool windowfocus --sync \"$w\" 2>/dev/null && break; sleep 0.2; done; frames 10; " +
            keys +
            "xdotool key Escape; sleep 1; xdotool key Up; sleep 0.5; xdotool key Return; "
            "for i in $(seq 1 300); do kill -0 $pid 2>/dev/null || break; sleep 0.2; done; kill $pid 2>/dev/null; "
            "wait $pid";
        const int code = test_support::run_on_own_display(script, "1024x768x24");
        err = read_text(t.path("work/err.txt"));
        ASSERT_EQ(code, 0) << "the program's exit\n" << err;
    }
};

// The test game's accelerator bar (channel 1) in an F12 screenshot at 4:3
// and scale 1 (tile row r, column c at 8c, 8r of the 496 x 384 picture
// stretched to 512 wide): its lit tiles.
bool screenshot_tile_lit(const test_support::rgba_picture& png, int row, int column) {
    const size_t x = static_cast<size_t>((8 * column + 4) * 512 / 496);
    const uint8_t* p = &png.bytes[(static_cast<size_t>(8 * row + 4) * 512 + x) * 4];
    return p[0] > 200 && p[1] > 200 && p[2] < 80;
}
int screenshot_bar(const test_support::rgba_picture& png, int channel) {
    int n = 0;
    for (int k = 0; k < 32; ++k)
        n += screenshot_tile_lit(png, test_support::end_to_end_bar_row(channel), test_support::end_to_end_bar_column(k));
    return n;
}

} // namespace

namespace {

// Escape opens the pause menu over the test game (not in attract mode, so
// the game holds): its page is in the log and on the window.
TEST_F(PlayRun, EscapeOpensThePauseMenu) {
    const auto r = run({"M1_WINDOW=1024x768", "M1_EVENTS_AT=30:esc", "M1_SHOT_AT=40", "M1_QUIT_AFTER=45",
                        "M1_TRACE=trace.txt"},
                       "scale = 1\nrenderer_3d = 0\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.err, "menu: PAUSED: Resume, Display, Sound, Game, Controls, Quit\n")) << r.err;
    const auto shot = test_support::read_png(t.path("work/build/host_window_at.png"));
    ASSERT_EQ(shot.width, 1024);
    test_support::write_png(test_support::picture_path("pause_menu.png").string(), shot);
    const host_test::trace_file trace = host_test::read_trace(t.path("work/trace.txt"));
    ASSERT_GE(trace.passes.size(), 40u);
    EXPECT_NE(trace.passes[25].kind, 'X');
    EXPECT_EQ(trace.passes[35].kind, 'X') << "no machine frames behind the pause menu";
}

// The extended draw distance as a player sets it in settings.ini: the test
// game lists its course cells the way Virtua Racing does, and the scenery
// of the cell it leaves out (a magenta square) is in the window's picture
// with the default draw distance and gone with "arcade".
TEST_F(PlayRun, TheExtendedDrawDistanceFromTheSettings) {
    test_support::end_to_end_options options;
    options.vr_scenery = true;
    test_support::build_end_to_end_game_with(options).write_images(images);
    const struct Case {
        const char* setting;
        bool scenery;
    } cases[] = {{"", true}, {"draw_distance = arcade\n", false}, {"draw_distance = extended\n", true}};
    for (const Case& c : cases) {
        // A fixed pass clock: pass 40 is the same machine frame on any machine.
        const auto r = run({"M1_WINDOW=1024x768", "M1_HZ=120", "M1_STEP_HZ=120", "M1_SHOT_AT=40", "M1_QUIT_AFTER=42"},
                           std::string("scale = 1\nrenderer_3d = 0\n") + c.setting);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto shot = test_support::read_png(t.path("work/build/host_window_at.png"));
        size_t magenta = 0;
        for (size_t i = 0; i + 3 < shot.bytes.size(); i += 4)
            magenta += shot.bytes[i] > 200 && shot.bytes[i + 1] < 60 && shot.bytes[i + 2] > 200;
        // The square is 60 x 60 picture pixels, about 120 x 120 in the window.
        EXPECT_EQ(magenta > 5000, c.scenery) << "'" << c.setting << "': " << magenta << " magenta pixels";
        if (c.scenery) test_support::write_png(test_support::picture_path("vr_extended_draw_distance.png").string(), shot);
    }
}

// P pauses and resumes; F9 turns the frame timings on; Escape, Up (round to
// the last row) and Return choose Quit: the run ends well before its pass
// limit, saving the settings.
TEST_F(PlayRun, HotkeysAndQuitFromThePauseMenu) {
    const auto r = run({"M1_WINDOW=800x600", "M1_EVENTS_AT=10:p,20:p,25:F9,30:esc,40:up,50:return",
                        "M1_QUIT_AFTER=400", "M1_SAVE=1", "M1_TRACE=trace.txt"},
                       "scale = 1\nrenderer_3d = 0\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const host_test::trace_file trace = host_test::read_trace(t.path("work/trace.txt"));
    ASSERT_LT(trace.passes.size(), 100u) << "Quit ended the run";
    for (size_t pass = 12; pass < 20; ++pass) EXPECT_EQ(trace.passes[pass].kind, 'X') << pass;
    for (size_t pass = 22; pass < 30; ++pass) EXPECT_NE(trace.passes[pass].kind, 'X') << pass;
    const std::string settings = read_text(t.path("images/settings.ini"));
    EXPECT_TRUE(has(settings, "frame_timings = 1\n")) << settings;
}

// The Display pages as a player walks them: Display, Quality, Render scale
// one step right, then Escape back out of the menu. The window's title and
// settings.ini follow; the Quality page is read back from the window.
TEST_F(PlayRun, RenderScaleFromTheQualityPage) {
    const auto r = run({"M1_WINDOW=1024x768",
                        "M1_EVENTS_AT=30:esc,40:down,50:return,60:down,70:return,80:right,100:esc,110:esc,120:esc",
                        "M1_SHOT_AT=90", "M1_QUIT_AFTER=140", "M1_SAVE=1", "M1_TRACE=trace.txt"},
                       "scale = 2\nrenderer_3d = 0\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.err, "render state (the player's scale or antialiasing): 3x")) << r.err;
    EXPECT_TRUE(has(r.err, "display: the window's title: Virtua Racing Tarnwick  3x  ")) << r.err;
    const std::string settings = read_text(t.path("images/settings.ini"));
    EXPECT_TRUE(has(settings, "scale = 3\n")) << settings;
    const host_test::trace_file trace = host_test::read_trace(t.path("work/trace.txt"));
    ASSERT_GE(trace.passes.size(), 135u);
    EXPECT_EQ(trace.passes[95].kind, 'X') << "held behind the Quality page";
    EXPECT_NE(trace.passes[130].kind, 'X') << "the menu closed and the game runs";
    const auto shot = test_support::read_png(t.path("work/build/host_window_at.png"));
    ASSERT_EQ(shot.width, 1024);
    test_support::write_png(test_support::picture_path("display_quality_page.png").string(), shot);
}

// The Display root with its summaries for a person to look at; then Sound,
// Volume two steps left: 80 in settings.ini.
TEST_F(PlayRun, VolumeFromTheSoundPage) {
    const auto r = run({"M1_WINDOW=1024x768",
                        "M1_EVENTS_AT=30:esc,40:down,50:return,70:esc,80:down,90:return,100:left,110:left",
                        "M1_SHOT_AT=60", "M1_QUIT_AFTER=120", "M1_SAVE=1"},
                       "scale = 1\nrenderer_3d = 0\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string settings = read_text(t.path("images/settings.ini"));
    EXPECT_TRUE(has(settings, "volume = 80\n")) << settings;
    EXPECT_TRUE(has(settings, "music_volume = 100\n")) << settings;
    const auto root = test_support::read_png(t.path("work/build/host_window_at.png"));
    ASSERT_EQ(root.width, 1024);
    test_support::write_png(test_support::picture_path("display_root_page.png").string(), root);
    const auto sound = test_support::read_png(t.path("work/build/host_window.png"));
    test_support::write_png(test_support::picture_path("sound_page.png").string(), sound);
}

// Game, Play style one step: the machine boots again in arcade style at
// once, its boot frames shown rather than run unseen as at the start (the
// test game says it has booted from its 400th pass, some 100 machine
// frames in), and arcade_mode is kept.
TEST_F(PlayRun, PlayStyleRebootsInArcadeStyle) {
    test_support::end_to_end_boot boot;
    boot.boot_word_from = 400;
    test_support::build_end_to_end_game({}, boot).write_images(images);
    const auto r = run({"M1_WINDOW=1024x768", "M1_STEP_HZ=60",
                        "M1_EVENTS_AT=40:esc,50:down,60:down,70:down,80:return,90:right", "M1_SHOT_AT=110",
                        "M1_QUIT_AFTER=130", "M1_SAVE=1", "M1_TRACE=trace.txt"},
                       "scale = 1\nrenderer_3d = 0\npicture_shape = 1\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string settings = read_text(t.path("images/settings.ini"));
    EXPECT_TRUE(has(settings, "arcade_mode = 1\n")) << settings;
    const host_test::trace_file trace = host_test::read_trace(t.path("work/trace.txt"));
    ASSERT_GE(trace.passes.size(), 125u);
    EXPECT_GE(trace.passes.front().frame, 50u) << "PC style boots unseen";
    // The reset closed the menu: the first pass that runs again.
    size_t held_end = 0;
    for (size_t i = 45; i < trace.passes.size(); ++i)
        if (trace.passes[i].kind == 'X') held_end = i;
    ASSERT_GT(held_end, 85u);
    ASSERT_LT(held_end + 20, trace.passes.size());
    for (size_t i = held_end; i < held_end + 20; ++i)
        EXPECT_LE(trace.passes[i + 1].frame - trace.passes[i].frame, 3u) << "pass " << i + 1 << ": no hidden boot";
    const auto shot = test_support::read_png(t.path("work/build/host_window_at.png"));
    ASSERT_EQ(shot.width, 1024);
    test_support::write_png(test_support::picture_path("arcade_style_boot.png").string(), shot);
    // The game's red square below the yellow band (248, 230 of the 496 x 384 picture).
    const uint8_t* p = &shot.bytes[(static_cast<size_t>(460) * 1024 + 512) * 4];
    EXPECT_TRUE(p[0] > 200 && p[1] < 80 && p[2] < 80) << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
}

// Controls, Player 1, Pad buttons: the page read back from the window for a
// person to look at; then Delete on Shift Up's capture clears its button.
TEST_F(PlayRun, PadButtonsPageFromTheControlsPage) {
    const auto r = run({"M1_WINDOW=1024x768",
                        "M1_EVENTS_AT=30:esc,40:down,50:down,60:down,70:down,80:return,90:return,100:down,110:down,"
                        "120:return,150:return,160:delete,170:esc,180:esc,190:esc,200:esc",
                        "M1_SHOT_AT=140", "M1_QUIT_AFTER=215", "M1_SAVE=1"},
                       "scale = 1\nrenderer_3d = 0\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string settings = read_text(t.path("images/settings.ini"));
    EXPECT_TRUE(has(settings, "p1_pad_up = none\n")) << settings;
    EXPECT_TRUE(has(settings, "p1_pad_down = b\n")) << settings;
    const auto page = test_support::read_png(t.path("work/build/host_window_at.png"));
    ASSERT_EQ(page.width, 1024);
    test_support::write_png(test_support::picture_path("controls_pad_buttons_page.png").string(), page);
}

} // namespace

namespace {

// Keys a player types reach the game: the program shown on the test display
// (not hidden), the test game that draws its inputs, keys from xdotool and
// F12 screenshots at 4:3 and scale 1 (tile row r, column c at 8c, 8r).
TEST_F(PlayRun, KeysFromTheKeyboardReachTheGame) {
    if (!prepare_windowed_run()) GTEST_SKIP() << "no xdotool or xvfb-run";
    std::string err;
    ASSERT_NO_FATAL_FAILURE(play_with_keys(
        "xdotool keydown Left; frames 60; xdotool key F12; frames 10; xdotool keyup Left; frames 180; xdotool key F12; "
        "frames 10; xdotool keydown Up keydown x keydown c keydown v; frames 60; xdotool key F12; frames 10; "
        "xdotool keyup Up keyup x keyup c keyup v; frames 10; ", err));
    EXPECT_TRUE(has(err, "menu: PAUSED:")) << err;

    struct shot {
        const char* file;
        int wheel_tiles_below, wheel_tiles_at_least;  // lit tiles of channel 0's bar
        int accelerator_tiles;
        bool shift_up;
    };
    // At rest the wheel is 128 (16 tiles) and the pedals 0x30 (6).
    const shot shots[] = {
        {"vr_0001.png", 16, 0, 6, false},   // Left held: the wheel has moved left
        {"vr_0002.png", 17, 16, 6, false},  // let go: back in the centre
        {"vr_0003.png", 17, 16, 32, true},  // Up, X, C, V
    };
    for (const shot& s : shots) {
        const auto png = test_support::read_png(t.path("images/Screenshots/") + s.file);
        // The screenshot has the window's 4:3 shape: the 496 x 384 picture
        // stretched to 512 wide.
        ASSERT_EQ(png.width, 512) << s.file << "\n" << err;
        ASSERT_EQ(png.height, 384) << s.file;
        EXPECT_LT(screenshot_bar(png, 0), s.wheel_tiles_below) << s.file;
        EXPECT_GE(screenshot_bar(png, 0), s.wheel_tiles_at_least) << s.file;
        EXPECT_EQ(screenshot_bar(png, 1), s.accelerator_tiles) << s.file;
        std::string pressed;
        for (int i = 0; i < 24; ++i)
            if (screenshot_tile_lit(png, test_support::end_to_end_input_row, test_support::end_to_end_input_column(i)))
                pressed += std::to_string(i) + " ";
        // Byte 1 bit 5 is input 13; the camera and look-back bits (14, 15) never reach the game.
        EXPECT_EQ(pressed, s.shift_up ? "13 " : "") << s.file;
    }
}

} // namespace

namespace {

// A key bound on the keyboard page as a player does it, in a window with
// keys from xdotool: Controls, Player 1, Keyboard, Accelerator, then K, and
// the menu closed. settings.ini keeps K, and with K held the game's
// accelerator bar is full.
TEST_F(PlayRun, AKeyBoundOnTheKeyboardPageDrivesTheGame) {
    if (!prepare_windowed_run()) GTEST_SKIP() << "no xdotool or xvfb-run";
    std::string keys;
    // Escape, Controls (the fifth row), Player 1, Keyboard, Accelerator (the fifth row).
    for (const char* key : {"Escape", "Down", "Down", "Down", "Down", "Return", "Return", "Down", "Return", "Down",
                            "Down", "Down", "Down", "Return", "k", "Escape", "Escape", "Escape", "Escape"})
        keys += std::string("xdotool key ") + key + "; passes 6; ";
    keys += "frames 10; xdotool keydown k; frames 60; xdotool key F12; frames 10; xdotool keyup k; frames 10; ";
    std::string err;
    ASSERT_NO_FATAL_FAILURE(play_with_keys(keys, err));
    const std::string settings = read_text(t.path("images/settings.ini"));
    EXPECT_TRUE(has(settings, "p1_key_accelerator = K\n")) << settings;
    const auto png = test_support::read_png(t.path("images/Screenshots/vr_0001.png"));
    ASSERT_EQ(png.width, 512) << err;
    test_support::write_png(test_support::picture_path("accelerator_on_k.png").string(), png);
    EXPECT_EQ(screenshot_bar(png, 1), 32) << "the accelerator bar with K held";
}

} // namespace

namespace {

// Race replays as a player reaches them, on the race test game with a fixed
// pass clock and no sound device (the sound queue would pace the frames by
// the wall clock), keys at passes of its third race (with this code map it
// runs from about frame 260; the replay holds the game 36 passes, after
// which the race-end model shows at about frame 320 and the next race starts
// after frame 345): during the race P opens the menu, whose Replay row shows
// the race so far and whose Resume race returns to it; after the race P
// opens the finished race paused at its end, and the replay keys act on it.
// The log names each replay key's result.
TEST_F(PlayRun, RaceReplayFromTheKeys) {
    test_support::end_to_end_options options;
    options.vr_race = true;
    test_support::build_end_to_end_game_with(options).write_images(images);
    const auto r = run({"M1_WINDOW=1366x768", "M1_STEP_HZ=60", "SDL_AUDIO_DRIVER=none", "M1_SHOT_AT=375",
                        "M1_QUIT_AFTER=505", "M1_TRACE=trace.txt",
                        "M1_EVENTS_AT=290:p,296:down,302:return,316:p,326:return,382:p,392:space,402:up,455:right,"
                        "465:home,475:f5,485:f12,495:p"},
                       "scale = 1\nrenderer_3d = 0\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // In this order (\\1: the position equals the recording's length).
    const char* in_order[] = {
        R"(menu: PAUSED: Resume race, Replay, Display, Sound, Controls, Quit\n)",
        R"(replay: opened: frame (\d+) of \1, 1x, paused\n)",  // the race so far
        R"(menu: PAUSED: Resume race, Back to replay, Display, Sound, Controls, Quit\n)",
        R"(Replay closed; live race restored\n)",
        R"(replay: opened: frame (\d+) of \1, 1x, paused\n)",  // P after the race: its last frame
        R"(replay: Space: frame 0 of \d+, 1x, playing\n)",      // at the end, play starts over
        R"(replay: Up: frame \d+ of \d+, 2x, playing\n)",
        R"(replay: Right: frame (\d+) of \1, 2x, paused\n)",   // at the end Right stays paused
        R"(replay: Home: frame 0 of \d+, 2x, playing\n)",
        R"(Close the replay before changing display geometry\n)",
        R"(Replay closed; live race restored\n)",
    };
    auto from = r.err.cbegin();
    for (const char* line : in_order) {
        std::smatch found;
        ASSERT_TRUE(std::regex_search(from, r.err.cend(), found, std::regex(line)))
            << "after byte " << (from - r.err.cbegin()) << ": " << line << "\n" << r.err;
        from = found[0].second;
    }
    const host_test::trace_file trace = host_test::read_trace(t.path("work/trace.txt"));
    ASSERT_GE(trace.passes.size(), 500u);
    EXPECT_NE(trace.passes[340].kind, 'X') << "Resume race runs the race again";
    EXPECT_EQ(trace.passes[420].kind, 'X') << "the live game holds while the replay shows";
    EXPECT_NE(trace.passes[503].kind, 'X') << "closing the replay restores the unpaused game";

    // F12 saved the playback machine's picture: the recorded 3D without the
    // live game's tile layers, which fill the live picture's background.
    const auto shot = test_support::read_png(t.path("images/Screenshots/vr_0001.png"));
    ASSERT_GT(shot.width, 0);
    std::size_t red = 0, dark = 0;
    for (std::size_t i = 0; i + 3 < shot.bytes.size(); i += 4) {
        red += shot.bytes[i] > 200 && shot.bytes[i + 1] < 60 && shot.bytes[i + 2] < 60;
        dark += shot.bytes[i] < 16 && shot.bytes[i + 1] < 16 && shot.bytes[i + 2] < 16;
    }
    EXPECT_GT(red, 1000u) << "the recorded square";
    EXPECT_GT(dark, shot.bytes.size() / 4 / 2) << "no tile background";
    test_support::write_png(test_support::picture_path("race_replay_window.png").string(),
                            test_support::read_png(t.path("work/build/host_window_at.png")));
}

} // namespace

namespace {

// The finished race's replay with the pictures put together on the GPU and
// the 3D drawn straight into its textures: each replay pass composes its
// picture, every fourth composed picture, the replay's too, is checked
// against the machine's own drawing on the CPU (M1_GPU_CHECK=4), and the
// frame-rate text counts the replay's pictures.
TEST_F(PlayRun, RaceReplayPutTogetherOnTheGpu) {
    test_support::end_to_end_options options;
    options.vr_race = true;
    test_support::build_end_to_end_game_with(options).write_images(images);
    // Tab runs the game 8 frames a pass from the start (frame 8n + 2 after
    // pass n) and P comes between the race's end (about frame 320) and the
    // next race (345).
    const auto r = run({"M1_WINDOW=1366x768", "M1_STEP_HZ=60", "SDL_AUDIO_DRIVER=none", "M1_SHOT_AT=150",
                        "M1_QUIT_AFTER=180", "M1_TRACE=trace.txt", "M1_GPU_CHECK=4", "M1_READ_FPS=1",
                        "M1_EVENTS_AT=1:tab,42:p"},
                       "scale = 1\nantialiasing = 1\nrenderer_3d = 1\npicture_shape = 3\nshow_fps = 1\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(replay: opened: frame (\d+) of \1, 1x, paused\n)"))) << r.err;
    for (const char* line : {"pictures put together on the GPU (renderer: gpu)\n",
                             "the 3D on the GPU: on the renderer's device, straight into its textures\n",
                             " pictures put together on the GPU checked, 0 differ\n"})
        EXPECT_TRUE(has(r.err, line)) << line << "\n" << r.err;
    for (const char* line : {"replay GPU composition failed", "the notice", "come back to the CPU"})
        EXPECT_FALSE(has(r.err, line)) << line << "\n" << r.err;
    const host_test::trace_file trace = host_test::read_trace(t.path("work/trace.txt"));
    ASSERT_EQ(trace.passes.size(), 180u);
    int replay_passes = 0, composed = 0;
    for (const auto& p : trace.passes) {
        if (p.pass <= 43 || p.kind != 'X') continue;
        ++replay_passes;
        composed += p.compose_ms > 0;
    }
    EXPECT_GE(replay_passes, 130) << "the live game holds behind the replay";
    EXPECT_EQ(composed, replay_passes) << "each replay pass put its picture together";
    // The frame-rate text of a stretch of passes inside the replay.
    const std::regex read_back(R"(fps overlay: passes (\d+) to (\d+): "(\d+) FPS"\n)");
    int inside = 0;
    for (std::sregex_iterator i(r.err.begin(), r.err.end(), read_back), end; i != end; ++i) {
        if (std::stoi((*i)[1]) <= 43) continue;
        ++inside;
        EXPECT_GT(std::stoi((*i)[3]), 0) << (*i)[0];
    }
    EXPECT_GT(inside, 0) << r.err;
    test_support::write_png(test_support::picture_path("race_replay_gpu_window.png").string(),
                            test_support::read_png(t.path("work/build/host_window_at.png")));
}

} // namespace
