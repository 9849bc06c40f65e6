// The loop's answers to the player outside the game: closing the menu resets
// the machine as the game host asks, F5 cycles the scale, Shift+F3 outside a
// race refuses a quick restart, and the extra full-screen keys.
#include "game/vr/controls.h"
#include "game/vr/game_host.h"
#include "game/vr/scripted_runs.h"
#include "host/audio_out.h"
#include "host/game_worker.h"
#include "host/loop_switches.h"
#include "host/presentation.h"
#include "host/program.h"
#include "host/single_cabinet.h"
#include "menu/game_menu.h"
#include "startup/settings.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/end_to_end_game.h"
#include "tests/support/null_game_host.h"
#include "tests/support/scripted_replay.h"
#include "tests/support/video_board.h"
#include "tests/support/build_paths.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

class loop_host final : public test_support::null_game_host {
public:
    const ::romset::definition& romset() const override { std::abort(); }
    const control_profile& controls() const override { return game::vr::CONTROLS; }
    int apply_machine_settings() override { return answer; }
    bool can_restart_race() override { return true; }
    bool racing() override { return race; }
    bool in_attract_mode() override { return attract; }
    bool restart_race() override {
        ++restarts_asked;
        return false;
    }
    void on_frame() override {
        ++frames;
        if (on_frame_hook) on_frame_hook(frames);
    }
    replay_support* replay() override { return replays; }
    replay_support* replays = nullptr;
    int answer = 0;
    bool race = false, attract = false;
    int restarts_asked = 0;
    int frames = 0;
    std::function<void(int)> on_frame_hook;
};

test_support::video_game controls_game{"m1ctrl"};

void push_key(SDL_Scancode code, SDL_Keymod mod) {
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.scancode = code;
    e.key.key = SDL_GetKeyFromScancode(code, mod, false);
    e.key.mod = mod;
    e.key.down = true;
    SDL_PushEvent(&e);
}

void push_quit() {
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&quit);
}

// One run of the loop on the test game without a picture, the menu open at
// the start when `menu_open`; `quit_at` frames end it.
struct loop_run {
    loop_host host;
    app_settings settings;
    loop_switches switches;
    bool changed = false;
    bool menu_open = false;
    bool menu_open_at_end = false;
    std::string fps_text_at_end;
    int reboots = 0;
    bool forced = false;
    cabinet_context cabinet;
    cabinet_controls controls;
    game::auto_play* driver = nullptr;
    std::function<void(loop_switches&)> go_with;  // switches over the run's own
    bool idle_program = false;  // the V60 idles instead of running the test game
    bool with_screen = false;   // pictures, notices and the replay's bar on the (software) renderer
    int guard_seconds = 120;    // a run still going then is ended
    std::string log;

    cabinet_run go() {
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        EXPECT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        startup_test::temp_tree t;
        SDL_Window* window = SDL_CreateWindow("loop controls", 640, 480, SDL_WINDOW_HIDDEN);
        SDL_Renderer* renderer = SDL_CreateRenderer(window, SDL_SOFTWARE_RENDERER);
        auto menu = std::make_unique<game_menu>();
        EXPECT_TRUE(menu->init(window, renderer, test_support::source_path("assets")));
        if (menu_open) {
            menu_page page;
            page.items.emplace_back().label = "Resume";
            menu->open(page, true);
        }
        const test_support::end_to_end_game game = test_support::build_end_to_end_game();
        // A run that only counts frames can have a program that idles.
        auto board = idle_program ? controls_game.make_board() : controls_game.make_board(game.polygons, false, game.program);
        switches.hidden = true;
        switches.step_hz = 60;
        if (go_with) go_with(switches);
        audio_output audio;
        game_worker worker;
        worker_create(worker);
        std::atomic<bool> done{false};
        // Ends a run that never quits; a loaded or sanitized machine may take
        // tens of seconds over a run that quits at its own frame.
        std::thread guard([&] {
            for (int i = 0; i < guard_seconds * 10 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!done) push_quit();
        });
        presentation screen;
        screen.window = window;
        screen.renderer = renderer;
        if (with_screen) {
            EXPECT_TRUE(make_screen_textures(screen, *board, settings)) << SDL_GetError();
        }
        cabinet_loop loop{*board, host, renderer, audio, worker, switches, with_screen ? &screen : nullptr, &settings,
                          nullptr, t.path(), menu.get(), &changed, &cabinet, &controls, 0, {}};
        loop.driver = driver;
        loop.reboot = [&](bool force) {
            ++reboots;
            forced = force;
            board->reset();
        };
        testing::internal::CaptureStderr();
        const cabinet_run run = run_single_cabinet(loop);
        log = testing::internal::GetCapturedStderr();
        done = true;
        guard.join();
        worker_stop(worker);
        menu_open_at_end = menu->is_open;
        fps_text_at_end = menu->fps_text;
        menu.reset();
        release_presentation(screen);
        SDL_DestroyRenderer(renderer);
        SDL_DestroyWindow(window);
        return run;
    }
};

// The game host's answer as the menu closes: 0 nothing, 1 a reset, 2 a reset
// with the program built again.
TEST(LoopControls, MenuCloseResetsAsTheGameAsks) {
    struct Case {
        int answer;
        int reboots;
        bool forced;
    };
    for (const Case& c : {Case{0, 0, false}, Case{1, 1, false}, Case{2, 1, true}}) {
        loop_run r;
        r.menu_open = true;
        r.changed = true;
        r.host.answer = c.answer;
        r.switches.events_at = {{3, "esc"}};
        r.host.on_frame_hook = [](int frame) {
            if (frame == 3) push_quit();
        };
        r.go();
        EXPECT_FALSE(r.menu_open_at_end) << c.answer;
        EXPECT_EQ(r.reboots, c.reboots) << c.answer;
        EXPECT_EQ(r.forced, c.forced) << c.answer;
    }
}

// F5 from scale 6 goes round to 1; Shift+F3 outside a race asks the game for
// a quick restart and shows its refusal; plain F3 resets the machine.
TEST(LoopControls, ScaleAndRestartKeys) {
    loop_run r;
    r.settings.scale = 6;
    r.host.on_frame_hook = [](int frame) {
        if (frame == 2) push_key(SDL_SCANCODE_F5, SDL_KMOD_NONE);
        if (frame == 4) push_key(SDL_SCANCODE_F3, SDL_KMOD_LSHIFT);
        if (frame == 6) push_key(SDL_SCANCODE_F3, SDL_KMOD_NONE);
        if (frame == 8) push_quit();
    };
    r.go();
    EXPECT_EQ(r.settings.scale, 1);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.host.restarts_asked, 1);
    EXPECT_NE(r.log.find("Quick restart is available during the solo race countdown or race.\n"), std::string::npos)
        << r.log;
    EXPECT_EQ(r.reboots, 1) << "F3 alone resets";
}

// The pause menu for what the game is doing when Escape comes.
TEST(LoopControls, EscapeOpensThePageForTheMoment) {
    struct Case {
        const char* name;
        bool attract, race, replays;
        const char* line;
    };
    const Case cases[] = {
        {"attract mode", true, false, false, "menu: MENU: Close menu, Display, Sound, Game, Controls, Quit\n"},
        {"a race with replays", false, true, true, "menu: PAUSED: Resume race, Display, Sound, Controls, Quit\n"},
        {"a race", false, true, false, "menu: PAUSED: Resume, Display, Sound, Controls, Quit\n"},
    };
    for (const Case& c : cases) {
        loop_run r;
        r.host.attract = c.attract;
        r.host.race = c.race;
        r.cabinet.replay_allowed = c.replays;
        r.switches.events_at = {{2, "esc"}};
        r.switches.quit_after = 6;
        r.go();
        EXPECT_NE(r.log.find(c.line), std::string::npos) << c.name << "\n" << r.log;
    }
}

// The frame-rate text in the corner, twice a second while Show FPS is on.
TEST(LoopControls, FrameRateTextFollowsShowFps) {
    for (const bool on : {true, false}) {
        loop_run r;
        r.settings.show_fps = on;
        r.switches.quit_after = 90;  // three quarters of a second at least
        r.go();
        if (on) {
            ASSERT_GT(r.fps_text_at_end.size(), 4u);
            EXPECT_EQ(r.fps_text_at_end.substr(r.fps_text_at_end.size() - 4), " FPS");
            EXPECT_GT(std::stoi(r.fps_text_at_end), 0) << r.fps_text_at_end;
        } else {
            EXPECT_EQ(r.fps_text_at_end, "");
        }
    }
}

// A race replay opened with P after the race, on a scripted session showing
// a board of the live picture's size.
struct replay_run : loop_run {
    replay_run() {
        support.next.shown = playback.get();
        host.replays = &support;
        cabinet.replay_allowed = true;
    }
    std::unique_ptr<model1> playback = controls_game.make_board();
    test_support::scripted_support support;
};

// The menu opened over a replay: the replay's clock restarts in every pass
// while it is open, and once more in the pass it closes, so that the time
// spent in the menu is not played through afterwards.
TEST(LoopControls, TheReplayClockRestartsWhileTheMenuIsOpen) {
    replay_run r;
    r.switches.events_at = {{3, "p"}, {8, "esc"}, {14, "esc"}};
    r.switches.quit_after = 20;
    // The session ends with the run.
    const std::shared_ptr<std::vector<bool>> advanced = r.support.next.resets;
    r.go();
    EXPECT_NE(r.log.find("replay: opened"), std::string::npos) << r.log;
    const std::vector<bool>& resets = *advanced;
    std::string shown;  // a pass's reset as 1, for the failures
    for (const bool reset : resets) shown += reset ? '1' : '0';
    SCOPED_TRACE(shown + "\n" + r.log);
    const auto first = std::find(resets.begin(), resets.end(), true);
    ASSERT_NE(first, resets.end()) << r.log;
    const auto after = std::find(first, resets.end(), false);
    EXPECT_EQ(first - resets.begin(), 5) << "the passes before the menu opened, the one that opened the replay first";
    EXPECT_EQ(after - first, 7) << "the pass that opened the menu, the five it stayed open, the one that closed it";
    EXPECT_EQ(std::find(after, resets.end(), true), resets.end()) << "none after";
    EXPECT_GE(resets.end() - after, 4);
    EXPECT_FALSE(r.menu_open_at_end);
}

// The replay's bar on the overlay each pass: an empty recording shows its
// start, a place the bar refuses ends the run as a picture that can't be
// drawn does (the program's exit code 1).
TEST(LoopControls, ARefusedReplayBarEndsTheRun) {
    const struct {
        const char* what;
        size_t frames;
        double pending;
        bool drawn;
    } cases[] = {{"nothing recorded", 0, 0.0, true}, {"a place the bar can't show", 100, std::nan(""), false}};
    for (const auto& c : cases) {
        replay_run r;
        r.with_screen = true;
        r.settings.scale = 1;
        auto recording = std::make_shared<race_replay::race_recording>();
        recording->frames.resize(c.frames);
        r.support.next.place.recording = recording;
        r.support.next.t.pending = c.pending;
        r.switches.events_at = {{3, "p"}};
        r.switches.quit_after = 8;
        const cabinet_run run = r.go();
        EXPECT_NE(r.log.find("replay: opened"), std::string::npos) << c.what << "\n" << r.log;
        EXPECT_EQ(run.drawn, c.drawn) << c.what << "\n" << r.log;
        EXPECT_EQ(r.log.find("replay: session status notice unavailable\n") != std::string::npos, !c.drawn)
            << c.what << "\n" << r.log;
        EXPECT_EQ(run.passes, c.drawn ? 8u : 3u) << c.what << ": the run ends in the pass the bar is refused";
    }
}

// The end of the arcade's test menu starts the game over in PC play style;
// an arcade cabinet carries on as the game itself does.
TEST(LoopControls, TheTestMenuEndResetsInPcStyle) {
    for (bool pc : {true, false}) {
        pc_play_style = pc;
        loop_run r;
        r.host.on_frame_hook = [&r](int frame) {
            if (frame == 3) r.controls.service.ended = true;
            if (frame == 8) push_quit();
        };
        r.go();
        EXPECT_EQ(r.reboots, pc ? 1 : 0) << "pc " << pc;
        EXPECT_FALSE(r.controls.service.ended);
    }
    pc_play_style = true;
}

TEST(LoopControls, FullScreenShortcuts) {
    app_settings bound;
    bound.players[1].keys[3] = SDL_SCANCODE_F;
    struct Case {
        const char* name;
        SDL_Scancode key;
        SDL_Keymod mod;
        const app_settings* settings;
        bool toggles;
    };
    const app_settings plain;
    const Case cases[] = {
        {"F", SDL_SCANCODE_F, SDL_KMOD_NONE, &plain, true},
        {"F with Shift", SDL_SCANCODE_F, SDL_KMOD_LSHIFT, &plain, true},
        {"Ctrl+F", SDL_SCANCODE_F, SDL_KMOD_LCTRL, &plain, false},
        {"F bound to player 2", SDL_SCANCODE_F, SDL_KMOD_NONE, &bound, false},
        {"Alt+Return", SDL_SCANCODE_RETURN, SDL_KMOD_RALT, &bound, true},
        {"Return", SDL_SCANCODE_RETURN, SDL_KMOD_NONE, &plain, false},
    };
    for (const Case& c : cases) {
        SDL_KeyboardEvent key{};
        key.scancode = c.key;
        key.mod = c.mod;
        EXPECT_EQ(fullscreen_shortcut(key, c.settings), c.toggles) << c.name;
    }
}

} // namespace

namespace {

// Virtua Racing's plain scripted run, its inputs as the machine's latches
// carried them frame by frame (the latches are active-low).
struct latch_recorder final : game::auto_play {
    std::unique_ptr<game::auto_play> inner = game::vr::make_auto_play("", 0, false);
    std::vector<std::array<uint8_t, 3>> latches;  // [n - 1]: machine frame n's
    std::vector<int> asked;
    input_frame frame_inputs(int frame) override { return inner->frame_inputs(frame); }
    input_frame machine_inputs(int frame, model1& m) override {
        // The latches as the previous frame ran with them.
        if (frame > 1) latches.push_back({m.input_bytes[0], m.input_bytes[1], m.input_bytes[2]});
        asked.push_back(frame);
        return inner->machine_inputs(frame, m);
    }
    std::string check_frame(int, model1&) override { return {}; }
    std::string verdict() override { return {}; }
    int frame_budget() override { return 0; }
};

// A scripted run drives every machine frame, and the loop ends itself at
// the benchmark's second boundary after logging both.
TEST(LoopDriver, AScriptedRunDrivesTheFramesAndEndsAtItsBoundaries) {
    latch_recorder recorder;
    loop_run r;
    r.driver = &recorder;
    r.idle_program = true;
    r.guard_seconds = 250;  // thousands of frames: a loaded, sanitized machine takes its time
    r.switches.quit_after = 100000;
    r.go_with = [](loop_switches& s) {
        s.step_hz = 5.75;  // ten frames a pass
        s.hidden_hz = 100000;
    };
    const cabinet_run run = r.go();
    ASSERT_GE(recorder.latches.size(), 4849u);
    for (size_t i = 0; i < recorder.asked.size(); ++i) ASSERT_EQ(recorder.asked[i], static_cast<int>(i) + 1) << i;
    for (int n = 2995; n <= 3130; ++n) {
        const auto& l = recorder.latches[static_cast<size_t>(n - 1)];
        EXPECT_EQ((l[0] & 0x01) == 0, (n >= 3000 && n <= 3005) || (n >= 3060 && n <= 3065)) << "Coin 1, frame " << n;
        EXPECT_EQ((l[0] & 0x10) == 0, n >= 3120 && n <= 3125) << "Start, frame " << n;
    }
    EXPECT_NE(r.log.find("Mac VR benchmark boundary: frame 385"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Mac VR benchmark boundary: frame 485"), std::string::npos) << r.log;
    EXPECT_GE(run.frames, 4850u);
    EXPECT_LT(run.frames, 4860u) << "the run ends at its second boundary";
}

} // namespace
