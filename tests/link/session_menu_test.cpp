// The menu of two-cabinet play on cabinets that are built but not booted,
// a hidden window with the real menu documents, and game hosts and replays
// whose answers each test chooses: the pause page in each situation, the
// controller shortcuts, the Display, Sound, Controls, binding and Game pages,
// the replay operations and the cabinets' menu callbacks.
#include "game/vr/race_recorder.h"
#include "game/vr/replay_session.h"
#include "host/player_input.h"
#include "link/cabinet_controls.h"
#include "link/cabinet_displays.h"
#include "link/lan/lan_internal.h"
#include "link/session_display.h"
#include "link/session_menu.h"
#include "link/session_pages.h"
#include "link/session_replay.h"
#include "tests/link/session_fixture.h"
#include "tests/support/build_paths.h"
#include "tests/support/menu_rows.h"
#include "tests/support/virtual_pad.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using startup_test::temp_tree;
using test_support::labels;
using strings = std::vector<std::string>;

namespace {

// A replay whose answers and failures the test sets; it counts what it is asked.
class scripted_replay : public replay_session {
public:
    // Text set here makes start() fail with it and toggle_play() answer "no scene"; empty text
    // means both succeed. It can also be changed on a replay that is already open, which breaks
    // toggling without closing anything.
    std::string start_text;
    bool interrupted = false;
    bool is_paused = false;
    int toggles = 0, steps = 0, stops = 0, camera_changes = 0;
    std::vector<int> directions;
    race_replay::replay_playback play;
    replay_transport moves;

    // An empty answer is success, any other text is the error message. A failed start returns
    // before it touches is_paused and interrupted, so after a failure they still hold what an
    // earlier start, or the test, put there.
    std::string start(bool paused, bool during_race, uint64_t, bool, bool) override {
        if (!start_text.empty()) return start_text;
        is_paused = paused;
        interrupted = during_race;
        return {};
    }
    void stop() override { ++stops; }
    model1* machine() override { return nullptr; }
    // Hands out the address of `play`, so a test moves the replay by writing play.target_position
    // and play.recording; nothing in this class advances it by itself.
    race_replay::replay_playback* playback() override { return &play; }
    const replay_transport& transport() const override { return moves; }
    bool paused() const override { return is_paused; }
    bool interrupted_race() const override { return interrupted; }
    void pause(uint64_t) override { is_paused = true; }
    std::string toggle_play(uint64_t) override {
        // Counted before the answer is chosen, so a toggle that fails is still seen as having been
        // asked for.
        ++toggles;
        return start_text.empty() ? "" : "no scene";
    }
    int step_speed(int, uint64_t) override { return 2; }
    std::string set_direction(int direction, uint64_t) override {
        directions.push_back(direction);
        return {};
    }
    std::string restart(uint64_t) override { return {}; }
    std::string step_forward(uint64_t) override {
        ++steps;
        return {};
    }
    std::string change_camera(int) override {
        ++camera_changes;
        return {};
    }
    std::string cycle_target(int) override { return {}; }
    std::string advance(uint64_t, bool, bool, double) override { return {}; }
};

// Stands in for the game's recorder. It makes the scripted replays and keeps a pointer to the
// newest one, so a test can look inside a replay that the session owns.
class scripted_replays : public replay_support {
public:
    bool is_racing = false, available = false, allowed = true;
    // Given out only when a complete recording is asked for; recording(false) answers null
    // whatever is set here. While it is null there is no finished race to watch.
    std::shared_ptr<race_replay::race_recording> completed;
    std::string start_text;  // what the next replay session's start answers
    // Not owned: the session's cabinet holds the replay. The pointer dangles once that cabinet's
    // `replay` is reset, and is good again after the next make_replay_session.
    scripted_replay* made = nullptr;

    bool replay_available() override { return available; }
    bool racing() override { return is_racing; }
    bool replay_allowed() override { return allowed; }
    void capture_frame() override {}
    std::shared_ptr<const race_replay::race_recording> recording(bool complete) override {
        return complete ? completed : nullptr;
    }
    void suspend_recording() override {}
    void resume_recording() override {}
    bool restore_start_checkpoint(model1&) override { return false; }
    const std::string& last_message() override { return start_text; }
    std::unique_ptr<replay_session> make_replay_session(model1&) override {
        auto r = std::make_unique<scripted_replay>();
        // The text is copied when the replay is made. Changing scripted_replays::start_text later
        // doesn't reach a replay that exists already, only the next one made.
        r->start_text = start_text;
        made = r.get();
        return r;
    }
};

// A Virtua Racing host whose situation (racing, attract, replays, rows) the test sets.
class menu_host : public session_test::fake_host {
public:
    menu_host() : fake_host(&unused) {}
    bool racing() override { return is_racing; }
    bool in_attract_mode() override { return attract; }
    replay_support* replay() override { return with_replays ? &replays : nullptr; }
    bool has_play_style() override { return true; }
    bool supports_lan() override { return true; }
    bool set_picture_aspect(float) override { return false; }
    void reset_steering() override { ++steering_resets; }
    void after_settings_change() override { ++after_changes; }
    std::vector<menu_item> extra_game_items() override { return extra; }
    std::vector<menu_item> game_menu_items() override { return rows({"Language", "Difficulty"}); }
    std::vector<menu_item> shared_menu_items() override { return rows({"Course"}); }
    std::vector<menu_item> player_menu_items() override { return rows({"Car colour"}); }
    // The row's functions hold `this`, so the host has to outlive any open page with this row.
    // They read and write draw_distance directly, and settings_pairs() writes the same number as
    // text: one step up from 3 gives the pair "draw_distance", "4".
    std::vector<menu_item> display_quality_menu_items() override {
        menu_item r = rows({"Draw distance"})[0];
        r.value = [this] { return std::to_string(draw_distance); };
        r.change = [this](int step) { draw_distance += step; };
        return {r};
    }
    std::map<std::string, std::string> settings_pairs() const override {
        return {{"draw_distance", std::to_string(draw_distance)}};
    }
    // The pairs are kept and not applied, so draw_distance stays at 3 on a host that was handed
    // another's settings. That lets a test tell a row's own change from one carried over.
    void load_settings(const std::map<std::string, std::string>& pairs) override { loaded = pairs; }
    static std::vector<menu_item> rows(const strings& names) {
        std::vector<menu_item> out;
        for (const std::string& n : names) out.push_back(test_support::labelled(n));
        return out;
    }

    script unused;
    bool is_racing = false, attract = false, with_replays = true;
    int after_changes = 0, draw_distance = 3, steering_resets = 0;
    std::vector<menu_item> extra;
    std::map<std::string, std::string> loaded;
    scripted_replays replays;
};

class SessionMenu : public testing::Test {
public:  // the cases' set-up lambdas reach the fixture
    void SetUp() override {
        // Hints come before SDL_Init, because SDL picks its video driver there. The offscreen
        // driver lets the tests run on a machine with no display.
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
        // The hidden window never has the focus: controller input counts all the same.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
        window = SDL_CreateWindow("session menu", 1280, 480, SDL_WINDOW_HIDDEN);
        // With no window the renderer stays null too, so the one check below covers both failures.
        renderer = window ? SDL_CreateRenderer(window, SDL_SOFTWARE_RENDERER) : nullptr;
        ASSERT_TRUE(renderer) << SDL_GetError();
        // The order matters from here on: the menu is given the window and renderer made above,
        // and cabinets(1) comes last because it copies s.regions from the started session.
        session_test::start_session(s, t.path("data"));
        s.menu = std::make_unique<game_menu>();
        ASSERT_TRUE(s.menu->init(window, renderer, test_support::source_path("assets")));
        s.running = true;
        cabinets(1);
    }
    void TearDown() override {
        // The menu goes first, since it was set up on the renderer and its rows can hold functions
        // that point into the hosts. The renderer goes before its window, and SDL itself last.
        s.menu.reset();
        for (auto& p : s.players)
            if (p.gamepad) SDL_CloseGamepad(p.gamepad);
        // The session is a fixture member and outlives SDL_Quit, so the closed handles are cleared
        // and nothing later can use them.
        for (auto& p : s.players) p.gamepad = nullptr;
        // The virtual controllers go after the gamepads opened on them are closed and while SDL is
        // still running.
        pads.clear();
        for (auto& c : s.cabinets) c.reset();
        SDL_DestroyRenderer(renderer);
        SDL_DestroyWindow(window);
        SDL_Quit();
    }
    // `players` player cabinets (and the Live Monitor), each with its own folder.
    void cabinets(int players, bool monitor = false) {
        s.player_count = players;
        for (int slot = 0; slot < session_slots; ++slot) {
            // Can be called again within a test to change the number of players. cabinets(4)
            // followed by cabinets(2) drops slots 2 and 3 and leaves slots 0 and 1 as they were;
            // without `monitor` a Live Monitor from an earlier call is dropped as well.
            const bool wanted = slot < players || (monitor && slot == live_monitor_slot);
            if (!wanted) {
                s.cabinets[static_cast<size_t>(slot)].reset();
                hosts[static_cast<size_t>(slot)] = nullptr;
                continue;
            }
            // A cabinet that is already there keeps its settings, its host and any replay. A test
            // that wants fresh ones must reset the slot first, as the pause page test does.
            if (s.cabinets[static_cast<size_t>(slot)]) continue;
            auto c = std::make_unique<session_cabinet>(copy_rom_set(s.regions));
            auto host = std::make_unique<menu_host>();
            // The plain pointer is taken before the host moves into the cabinet. From then on the
            // cabinet owns it, and `hosts` is just the way to reach it as a menu_host.
            hosts[static_cast<size_t>(slot)] = host.get();
            c->host = std::move(host);
            c->save_folder = t.folder("cabinet" + std::to_string(slot));
            s.cabinets[static_cast<size_t>(slot)] = std::move(c);
        }
    }
    session_cabinet& cab(int slot) { return *s.cabinets[static_cast<size_t>(slot)]; }
    menu_host& host(int slot) { return *hosts[static_cast<size_t>(slot)]; }

    // The row of the top page (or of `page`) with that label.
    menu_item& row(const std::string& label) { return row_of(s.menu->pages.back(), label); }
    static menu_item& row_of(menu_page& page, const std::string& label) {
        // The first match counts. With no match the test is marked as failed but goes on, and the
        // shared empty row gives callers a valid reference to return to; its functions are empty,
        // which is why step() checks before calling.
        for (menu_item& r : page.items)
            if (r.label == label) return r;
        ADD_FAILURE() << "no row " << label;
        static menu_item none;
        return none;
    }
    // Opens the menu on `page` and activates rows down the path; the top page then.
    menu_page& open_at(menu_page page, const strings& path = {}) {
        s.menu->open(std::move(page), true);
        for (const std::string& label : path) {
            // Copied out of the row first: activating can push or pop pages, which may move or
            // destroy the row while its function is still running.
            const auto activate = row(label).activate;
            if (activate) activate();
        }
        return s.menu->pages.back();
    }
    std::string value(const std::string& label) { return row(label).value(); }
    void step(const std::string& label, int d) {
        // Copied for the same reason as in open_at; the Play style row, for one, closes the menu.
        // The ASSERT leaves this helper only, so the test itself runs on after a missing function.
        const auto change = row(label).change;
        ASSERT_TRUE(change) << label;
        change(d);
    }
    // Just the type, the scancode and the pressed state are filled in. Key name, modifiers and
    // window stay zero, so the captures are tested on the physical key.
    static SDL_Event key(SDL_Scancode code) {
        SDL_Event e{};
        e.type = SDL_EVENT_KEY_DOWN;
        e.key.scancode = code;
        e.key.down = true;
        return e;
    }
    static SDL_Event button(SDL_GamepadButton b) {
        SDL_Event e{};
        e.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
        e.gbutton.button = static_cast<Uint8>(b);
        e.gbutton.down = true;
        return e;
    }
    // The value has to fit SDL's signed 16 bits, -32768 to 32767; the cast would silently change
    // anything outside that.
    static SDL_Event axis(SDL_GamepadAxis a, int value) {
        SDL_Event e{};
        e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
        e.gaxis.axis = static_cast<Uint8>(a);
        e.gaxis.value = static_cast<Sint16>(value);
        return e;
    }
    // The frames are default ones; what the tests use is how many there are, as the end of the
    // replay or as proof that a recording exists.
    static std::shared_ptr<race_replay::race_recording> recording(size_t frames) {
        auto r = std::make_shared<race_replay::race_recording>();
        r->frames.resize(frames);
        return r;
    }

    // Declared before the session, so it is destroyed after it: the cabinets' save folders lie in
    // this tree.
    temp_tree t;
    session_state s;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    // Null for a slot with no cabinet. cabinets() keeps this in step, but a test that resets
    // s.cabinets itself leaves old pointers here until it calls cabinets() again.
    std::array<menu_host*, session_slots> hosts{};
    std::vector<std::unique_ptr<test_support::virtual_pad>> pads;  // released before SDL
};

// ---- The pause page ----

TEST_F(SessionMenu, PausePageRowsFollowTheSession) {
    const strings settings = {"Display", "Sound", "Controls"};
    const struct Case {
        const char* name;
        int players;
        std::function<void(SessionMenu&)> setup;
        strings rows;
        bool over_attract;
    } cases[] = {
        {"replay that can resume its race", 1,
         [](SessionMenu& m) {
             // The race is still on and the replay broke into it, which together give "Resume
             // race". The next case has neither, and gets "Exit replay" and no Sound row.
             m.host(0).is_racing = true;
             auto r = std::make_unique<scripted_replay>();
             r->interrupted = true;
             m.cab(0).replay = std::move(r);
             m.cab(0).replay_open = true;
         },
         {"Resume race", "Back to replay", "Display", "Sound", "Controls", "Quit"}, false},
        {"replay of a completed race", 1,
         [](SessionMenu& m) {
             m.cab(0).replay = std::make_unique<scripted_replay>();
             m.cab(0).replay_open = true;
         },
         {"Back to replay", "Exit replay", "Display", "Controls", "Quit"}, false},
        {"every cabinet in attract mode", 2,
         [](SessionMenu& m) { m.host(0).attract = m.host(1).attract = true; },
         {"Close menu", "Display", "Sound", "Controls", "Game", "Remove Player 2", "Quit"}, true},
        {"one cabinet in attract mode", 2, [](SessionMenu& m) { m.host(0).attract = true; },
         {"Resume", "Display", "Sound", "Controls", "Game", "Remove Player 2", "Quit"}, false},
        {"race, one player", 1,
         [](SessionMenu& m) { m.host(0).is_racing = m.host(0).replays.is_racing = m.host(0).replays.available = true; },
         {"Resume race", "Replay", "Display", "Sound", "Controls", "Quit"}, false},
        {"race, one player, free camera on", 1,
         [](SessionMenu& m) {
             // The same three flags as in the case before, so the missing "Replay" row can come
             // only from the free camera.
             m.host(0).is_racing = m.host(0).replays.is_racing = m.host(0).replays.available = true;
             m.cab(0).free_cam = true;
         },
         {"Resume race", "Display", "Sound", "Controls", "Quit"}, false},
        {"race, two players", 2, [](SessionMenu& m) { m.host(1).is_racing = true; },
         {"Resume", "Display", "Sound", "Controls", "Quit"}, false},
        {"between races, one player, with a recording", 1,
         [](SessionMenu& m) { m.host(0).replays.completed = recording(5); },
         {"Resume", "Watch replay", "Display", "Sound", "Controls", "Game", "LAN", "Quit"}, false},
        {"between races, one player, no recording", 1, {},
         {"Resume", "Display", "Sound", "Controls", "Game", "LAN", "Quit"}, false},
        {"three players, one with extra rows, not on demand", 3,
         [](SessionMenu& m) {
             // With on_demand off the page has no "Remove Player" row, which the two-player cases
             // above do show. The extra row belongs to slot 1, so its page is named after player
             // 2, counting from one.
             m.s.on_demand = false;
             m.host(1).extra = {test_support::labelled("Seat")};
         },
         {"Resume", "Display", "Sound", "Controls", "Game", "Player 2 options", "Quit"}, false},
    };
    for (const Case& c : cases) {
        // Closed before the cabinets go, so no open row is left with functions that refer to a
        // destroyed host.
        s.menu->close();
        // Without this, cabinets() would keep the old ones, and flags set by one case, such as
        // is_racing, would leak into the next.
        for (auto& cabinet : s.cabinets) cabinet.reset();
        cabinets(c.players);
        // These two belong to the session and not to a cabinet, so rebuilding the cabinets doesn't
        // put them back.
        s.paused = false;
        s.on_demand = true;
        if (c.setup) c.setup(*this);
        open_session_menu(s);
        ASSERT_TRUE(s.menu->is_open) << c.name;
        EXPECT_EQ(labels(s.menu->pages.back()), c.rows) << c.name;
        // Not reset between cases on purpose of the check: the case with both cabinets in attract
        // mode leaves it true, and the next one, with a single cabinet there, shows that opening
        // the menu also turns it off.
        EXPECT_EQ(s.menu_over_attract, c.over_attract) << c.name;
        EXPECT_TRUE(s.menu->pages.back().items.back().separated) << c.name;
    }
}

TEST_F(SessionMenu, PauseRowsLeaveTheirRequests) {
    // No race is running and there is a recording, the situation in which the page has a "Watch
    // replay" row.
    host(0).replays.completed = recording(5);
    open_session_menu(s);
    row("Watch replay").activate();
    // The row leaves a flag and closes the menu; the replay isn't opened inside the row's own
    // call.
    EXPECT_TRUE(s.replay_watch_requested);
    EXPECT_FALSE(s.menu->is_open);

    open_session_menu(s);
    row("Resume").activate();
    EXPECT_TRUE(s.replay_close_requested) << "Virtua Racing with one player asks to leave any replay";
    s.replay_close_requested = false;

    open_session_menu(s);
    row("Quit").activate();
    EXPECT_FALSE(s.running);
    EXPECT_TRUE(s.menu->is_open) << "the session ends after the pass, with the menu as it was";
}

// ---- Controller shortcuts ----

TEST_F(SessionMenu, ControllerShortcutsActOnEveryCabinet) {
    cabinets(2, true);
    // The shortcut goes round: from 6 the next scale is 1. The Render scale row of the Quality
    // page differs, and stays at 6x when stepped up from there.
    cab(0).settings.scale = cab(1).settings.scale = 6;
    EXPECT_EQ(run_cabinet_shortcut(s, 1, static_cast<int>(control_action::step_render_scale)), 2);
    EXPECT_EQ(cab(0).settings.scale, 1);
    EXPECT_EQ(cab(1).settings.scale, 1);

    // The press comes from cabinet 2, yet the step starts from cabinet 1's shape: 5 goes round to
    // 0, and that result is given to the others, the Live Monitor included.
    cab(0).settings.picture_shape = 5;
    run_cabinet_shortcut(s, 1, static_cast<int>(control_action::step_picture_shape));
    for (int slot : {0, 1, live_monitor_slot}) EXPECT_EQ(cab(slot).settings.picture_shape, 0) << slot;

    // The input step has already switched cabinet 2's camera: every view follows.
    cab(1).set_free_cam(true);
    // The shortcut copies cabinet 2's state and doesn't flip each cabinet. A flip here would turn
    // cabinet 2 off again while the others went on.
    run_cabinet_shortcut(s, 1, static_cast<int>(control_action::toggle_free_camera));
    for (int slot : {0, 1, live_monitor_slot}) EXPECT_TRUE(cab(slot).free_cam) << slot;

    testing::internal::CaptureStderr();
    // Slots count from 0 and the log from 1, so slot 1 is reported as cabinet 2.
    EXPECT_EQ(run_cabinet_shortcut(s, 1, static_cast<int>(control_action::open_menu)), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("two cabinets: opened settings from cabinet 2\n"),
              std::string::npos);
    EXPECT_TRUE(s.menu->is_open);
    EXPECT_TRUE(s.paused);

    // Restarting is left as a request, too; no race is restarted during the call.
    EXPECT_EQ(run_cabinet_shortcut(s, 0, static_cast<int>(control_action::restart_race)), 5);
    EXPECT_TRUE(s.restart_race_requested);
}

TEST_F(SessionMenu, LinkedCabinetsReadTestAndServiceReleased) {
    s.lan_link.own_cabinet = 1;
    // A clear bit is a pressed input, so 0 means everything is held. After the call the two bits
    // in 0x0C must be set again, which a linked game reads as released.
    cab(0).input_bytes[0] = 0;
    apply_cabinet_controls(s, 0);
    EXPECT_EQ(cab(0).input_bytes[0] & 0x0C, 0x0C);
}

// Inputs left unread (the menu over attract mode; a linked game's menu)
// leave the machine at rest and the steering filter forgotten, so a key
// held before doesn't carry on from where it was.
TEST_F(SessionMenu, SkippedInputsForgetTheSteering) {
    s.menu_over_attract = true;
    // Starts with every input held, so the 0xFF below can only come from the call having written
    // it.
    cab(0).input_bytes[0] = 0;
    EXPECT_EQ(apply_cabinet_controls(s, 0), 0);
    EXPECT_EQ(host(0).steering_resets, 1);
    EXPECT_EQ(cab(0).input_bytes[0], 0xFF) << "every input released";
    s.menu_over_attract = false;
    s.lan_link.own_cabinet = 1;
    // Set directly, with no page opened: the open flag together with the link is enough for the
    // inputs to be skipped. The count going from 1 to 2 shows the second skip resets the steering
    // as well.
    s.menu->is_open = true;
    apply_cabinet_controls(s, 0);
    EXPECT_EQ(host(0).steering_resets, 2);
}

// ---- Display ----

TEST_F(SessionMenu, DisplayStepsWrapFromCabinetOne) {
    cabinets(2);
    // Two kinds of row are covered. Antialiasing, picture shape and frame rate go round at their
    // ends: 120 FPS stepped up reads 30. Render scale, brightness and gamma stop there: 150%
    // stepped up stays 150%.
    const struct Case {
        const char* page;
        const char* row;
        std::function<void(app_settings&)> from;
        int d;
        const char* reads;
    } cases[] = {
        {"Quality", "Antialiasing", [](app_settings& a) { a.antialiasing = 3; }, +1, "Off"},
        {"Quality", "Antialiasing", [](app_settings& a) { a.antialiasing = 1; }, -1, "3x"},
        {"Quality", "Render scale", [](app_settings& a) { a.scale = 6; }, +1, "6x"},
        {"Quality", "Render scale", [](app_settings& a) { a.scale = 1; }, -1, "1x"},
        {"Picture", "Picture shape", [](app_settings& a) { a.picture_shape = 0; }, -1, "32:9"},
        {"Picture", "Picture shape", [](app_settings& a) { a.picture_shape = 5; }, +1, "Fit window"},
        {"Picture", "Frame rate", [](app_settings& a) { a.fps = 120; }, +1, "30 FPS"},
        {"Picture", "Frame rate", [](app_settings& a) { a.fps = 30; }, -1, "120 FPS"},
        {"Screen filter and colours", "Brightness", [](app_settings& a) { a.brightness = 150; }, +1, "150%"},
        {"Screen filter and colours", "Gamma", [](app_settings& a) { a.gamma = 50; }, -1, "50%"},
    };
    for (const Case& c : cases) {
        // Only cabinet 1 is given the starting value, so whatever the second cabinet ends up with
        // was carried over by the step.
        c.from(cab(0).settings);
        open_at(build_session_settings_page(s), {c.page});
        step(c.row, c.d);
        // (No display here: a changed colour setting carries the renderer note.)
        EXPECT_EQ(value(c.row).rfind(c.reads, 0), 0u) << c.page << " / " << c.row << ": " << value(c.row);
    }
    // The last Frame rate case stepped down from 30 to 120, and no later case touches it.
    EXPECT_EQ(cab(1).settings.fps, 120) << "the second cabinet follows";
}

TEST_F(SessionMenu, DisplayChangesReachTheirCabinets) {
    cabinets(2, true);
    const struct Case {
        const char* page;
        const char* row;
        std::function<int(const app_settings&)> field;
        bool monitor;  // the Live Monitor's own setting changes too
    } cases[] = {
        {"Screen filter and colours", "Screen filter", [](const app_settings& a) { return a.screen_filter; }, true},
        {"Screen filter and colours", "CRT colours", [](const app_settings& a) { return a.crt_colours; }, true},
        {"Screen filter and colours", "Brightness", [](const app_settings& a) { return a.brightness; }, true},
        {"Picture", "Show FPS", [](const app_settings& a) { return int(a.show_fps); }, false},
    };
    for (const Case& c : cases) {
        // A Live Monitor setting of its own shows whether the change reached it.
        const int before = c.field(cab(live_monitor_slot).settings);
        open_at(build_session_settings_page(s), {c.page});
        step(c.row, +1);
        EXPECT_EQ(c.field(cab(1).settings), c.field(cab(0).settings)) << c.row;
        EXPECT_NE(c.field(cab(0).settings), before) << c.row;
        EXPECT_EQ(c.field(cab(live_monitor_slot).settings) != before, c.monitor) << c.row;
    }
    // Render scale and frame rate reach the players; the monitor copies them through apply.
    cab(live_monitor_slot).settings.scale = 5;
    open_at(build_session_settings_page(s), {"Quality"});
    step("Render scale", +1);
    EXPECT_EQ(cab(1).settings.scale, cab(0).settings.scale);
    EXPECT_EQ(cab(live_monitor_slot).settings.scale, cab(0).settings.scale);
}

TEST_F(SessionMenu, RendererNoteOnlyForColourSettingsThatAreOn) {
    open_at(build_session_settings_page(s), {"Screen filter and colours"});
    EXPECT_EQ(value("Brightness"), "100%") << "the defaults need no colour render state";
    // Gamma is stepped but the Brightness row gains the note, still at 100%: one colour setting
    // away from its default marks the others as well. The page isn't rebuilt, because the rows
    // work out their text when asked.
    step("Gamma", +1);
    EXPECT_EQ(value("Brightness"), "100% (not with this renderer)");
    EXPECT_EQ(value("CRT colours"), "Off (not with this renderer)");
}

TEST_F(SessionMenu, DisplayRendererRetriesAfterACrashMarker) {
    cabinets(2);
    for (int slot : {0, 1}) {
        // A crash is known in two places, this flag and the marker file in the cabinet's folder.
        // The retry has to deal with both, on each player cabinet.
        cab(slot).gpu_start_crashed = true;
        cab(slot).settings.renderer_3d = 2;
        std::ofstream(cab(slot).save_folder + "/" + gpu_marker_name) << "crashed";
    }
    open_at(build_session_settings_page(s), {"Quality"});
    EXPECT_EQ(value("3D renderer"), "CPU (GPU crashed: choose to retry)");
    // With a crash pending, the step clears the markers in place of moving to the next renderer:
    // the setting is 2 before and after, and only its text changes.
    step("3D renderer", +1);
    EXPECT_EQ(value("3D renderer"), "Auto (next launch)");
    for (int slot : {0, 1}) {
        EXPECT_FALSE(std::filesystem::exists(cab(slot).save_folder + "/" + gpu_marker_name)) << slot;
        EXPECT_EQ(cab(slot).settings.renderer_3d, 2) << "the setting stays";
    }
    EXPECT_FALSE(s.fatal);

    // A marker that can't be removed ends the session.
    cab(1).gpu_start_crashed = true;
    // A folder with something in it stands where the marker file would be. Removing a single path
    // fails on a folder that isn't empty, which forces the error on any platform.
    std::filesystem::create_directories(cab(1).save_folder + "/" + gpu_marker_name + "/inside");
    testing::internal::CaptureStderr();
    step("3D renderer", +1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("two cabinets: clear GPU marker: "), std::string::npos);
    EXPECT_TRUE(s.fatal);
}

TEST_F(SessionMenu, LiveMonitorRowOnlyBetweenRacesAndBelowFourPlayers) {
    cabinets(4);
    open_at(build_session_settings_page(s), {"Picture"});
    EXPECT_EQ(value("Live Monitor"), "Unavailable with 4 players");
    // The row refuses the step itself, so neither the setting nor the request changes with four
    // players.
    step("Live Monitor", +1);
    EXPECT_EQ(cab(0).settings.live_monitor, 0);
    EXPECT_FALSE(s.monitor_change_requested);

    cabinets(2);
    lan_context room;
    room.state = lan_searching;
    // The context lives in this test's body while the session outlives it, so the pointer is
    // cleared again below before `room` is gone.
    s.lan.context = &room;
    open_at(build_session_settings_page(s), {"Picture"});
    step("Live Monitor", +1);
    EXPECT_FALSE(s.monitor_change_requested) << "refused while the LAN isn't idle";
    s.lan.context = nullptr;
    // The refused step left the setting at 0, so this step down starts from there. It succeeds
    // with the LAN context gone, which shows that the LAN state was what held it back.
    step("Live Monitor", -1);
    EXPECT_EQ(value("Live Monitor"), "Spectator window");
    EXPECT_TRUE(s.monitor_change_requested);

    // The race is on cabinet 2 alone; one racing cabinet is enough to take the Live Monitor row
    // away from the shared page.
    host(1).is_racing = true;
    open_at(build_session_settings_page(s), {"Picture"});
    EXPECT_EQ(labels(s.menu->pages.back()),
              (strings{"Picture shape", "Frame rate", "Show FPS", "Fullscreen", "Free camera", "Back"}));
    // The race is ended first, so the rows missing below are due to the replay and nothing else.
    host(1).is_racing = false;
    cab(0).replay = std::make_unique<scripted_replay>();
    cab(0).replay_open = true;
    open_at(build_session_settings_page(s), {"Picture"});
    EXPECT_EQ(labels(s.menu->pages.back()), (strings{"Picture shape", "Frame rate", "Show FPS", "Fullscreen", "Back"}))
        << "no free camera while a replay shows";
}

TEST_F(SessionMenu, GameDisplayRowsCarryCabinetOnesSettingsOnward) {
    cabinets(2, true);
    open_at(build_session_settings_page(s), {"Quality"});
    // Cleared so that finding it set afterwards proves this step did it.
    cab(1).settings_changed = false;
    step("Draw distance", +1);
    EXPECT_EQ(host(0).draw_distance, 4);
    for (int slot : {1, live_monitor_slot}) {
        EXPECT_EQ(host(slot).loaded, (std::map<std::string, std::string>{{"draw_distance", "4"}})) << slot;
        EXPECT_TRUE(cab(slot).settings_changed) << slot;
    }
    // Cabinet 1 is the source: its row has changed the value already, and nothing is loaded back
    // into it.
    EXPECT_TRUE(host(0).loaded.empty());
}

// ---- Sound ----

TEST_F(SessionMenu, SoundStepsEveryPlayerCabinetFromCabinetOne) {
    cabinets(2, true);
    // Three different volumes show where the result comes from. Cabinet 2 ends at cabinet 1's 100,
    // not one step above its own 40, and the Live Monitor keeps its 70.
    cab(0).settings.volume = 95;
    cab(1).settings.volume = 40;
    cab(live_monitor_slot).settings.volume = 70;
    open_at(build_session_sound_page(s));
    EXPECT_EQ(labels(s.menu->pages.back()), (strings{"Volume", "Music", "Effects and voices", "Back"}));
    EXPECT_EQ(value("Volume"), "95%");
    step("Volume", +1);
    EXPECT_EQ(cab(0).settings.volume, 100);
    EXPECT_EQ(cab(1).settings.volume, 100);
    EXPECT_EQ(cab(live_monitor_slot).settings.volume, 70);
    step("Music", -1);
    EXPECT_EQ(cab(1).settings.music_volume, 90);
}

// ---- Controls ----

TEST_F(SessionMenu, ControlsListEveryPossiblePlayer) {
    open_at(build_session_controls_page(s));
    EXPECT_EQ(labels(s.menu->pages.back()),
              (strings{"Player 1", "Player 2", "Player 3", "Player 4", "Swap controllers", "Back"}));
    row("Player 3").activate();
    EXPECT_EQ(labels(s.menu->pages.back()),
              (strings{"Controller", "Keyboard", "Pad buttons", "Analog axes", "Reset to defaults", "Back"}));

    // No controller: "auto" steps back to "none"; player 3, who doesn't play,
    // keeps it in their own record only.
    const std::string before = cab(0).settings.players[0].pad;
    step("Controller", -1);
    EXPECT_EQ(s.players[2].controls.pad, "none");
    EXPECT_EQ(value("Controller"), "None");
    EXPECT_EQ(cab(0).settings.players[0].pad, before);
    step("Controller", +1);
    EXPECT_EQ(s.players[2].controls.pad, "auto");
}

TEST_F(SessionMenu, AControllerServesOnePlayer) {
    pads.push_back(std::make_unique<test_support::virtual_pad>(1, false));
    // A controller is remembered by this text and not by its SDL id, so the expected setting is
    // read from the virtual one.
    const std::string guid = gamepad_guid(pads.back()->id);
    cabinets(2);
    s.players[0].controls.pad = guid;
    // Opened for slot 1, player 2. One step up from "auto" reaches the only controller there is,
    // which player 1 had chosen by name; player 1 falls back to "auto" rather than share it.
    open_at(build_session_player_controls_page(s, 1));
    step("Controller", +1);
    EXPECT_EQ(s.players[1].controls.pad, guid);
    EXPECT_EQ(s.players[0].controls.pad, "auto");
    EXPECT_EQ(cab(1).settings.players[0].pad, guid) << "a playing player's cabinet follows";
    EXPECT_EQ(value("Controller"), "test pad");
}

TEST_F(SessionMenu, ResetToDefaultsTakesKeysOnlyForPlayersWithDefaults) {
    const control_profile& profile = host(0).controls();
    // Every key is cleared first, so the keys set below are the only ones that can clash.
    for (auto& p : s.players) p.controls.keys.fill(0);
    s.players[0].controls.keys[0] = profile.default_keys[0][0];
    s.players[3].controls.keys[5] = profile.default_keys[0][1];
    s.players[3].controls.keys[6] = SDL_SCANCODE_K;
    // Player 3 has no default keys, so the reset leaves an empty set. Player 4 holds one of player
    // 1's defaults at this point, and must keep it.
    reset_session_player_controls(s, 2);
    EXPECT_EQ(s.players[2].controls.keys, (std::array<int32_t, input_action_count>{}));
    EXPECT_EQ(s.players[3].controls.keys[5], profile.default_keys[0][1]) << "nothing taken from others";

    // Now the defaults are real keys. The one player 4 holds in action 5 moves to player 1, while
    // K, which isn't among them, stays with player 4 in action 6.
    reset_session_player_controls(s, 0);
    EXPECT_EQ(s.players[0].controls.keys, profile.default_keys[0]);
    EXPECT_EQ(s.players[3].controls.keys[5], 0) << "player 1's default key leaves player 4";
    EXPECT_EQ(s.players[3].controls.keys[6], SDL_SCANCODE_K);
    EXPECT_EQ(cab(0).settings.players[0].keys, profile.default_keys[0]);
}

// ---- Bindings ----

TEST_F(SessionMenu, KeyCapturesKeepAKeyWithOneActionOfOnePlayer) {
    for (auto& p : s.players) p.controls.keys.fill(0);
    s.players[3].controls.keys[2] = SDL_SCANCODE_J;
    // True means the capture is finished, false that it goes on waiting. J is taken from player
    // 4's action 2, so one key never drives two players, and the new binding reaches cabinet 1's
    // settings at once.
    EXPECT_TRUE(session_take_key(s, 0, 4, key(SDL_SCANCODE_J)));
    EXPECT_EQ(s.players[0].controls.keys[4], SDL_SCANCODE_J);
    EXPECT_EQ(s.players[3].controls.keys[2], 0);
    EXPECT_EQ(cab(0).settings.players[0].keys[4], SDL_SCANCODE_J);
    // The session's own keys wait for another.
    for (SDL_Scancode refused : {SDL_SCANCODE_P, SDL_SCANCODE_TAB, SDL_SCANCODE_SPACE, SDL_SCANCODE_F12,
                                 SDL_SCANCODE_F4, SDL_SCANCODE_F7})
        EXPECT_FALSE(session_take_key(s, 0, 4, key(refused))) << SDL_GetScancodeName(refused);
    EXPECT_EQ(s.players[0].controls.keys[4], SDL_SCANCODE_J);
    // Delete ends the capture too, but by leaving the action with no key, stored as 0.
    EXPECT_TRUE(session_take_key(s, 0, 4, key(SDL_SCANCODE_DELETE)));
    EXPECT_EQ(s.players[0].controls.keys[4], 0);
}

TEST_F(SessionMenu, PadAndAxisCaptures) {
    player_controls& p = s.players[0].controls;
    constexpr int shift_up = 0;
    p.pads[shift_up] = SDL_GAMEPAD_BUTTON_NORTH;
    // View backs out of Shift Up and binds Coin.
    EXPECT_TRUE(session_take_pad_button(s, 0, shift_up, button(SDL_GAMEPAD_BUTTON_BACK)));
    EXPECT_EQ(p.pads[shift_up], SDL_GAMEPAD_BUTTON_NORTH);
    EXPECT_TRUE(session_take_pad_button(s, 0, coin_action, button(SDL_GAMEPAD_BUTTON_BACK)));
    // 4 is SDL's number for the Back button, so it is stored like any other button when the action
    // is Coin.
    EXPECT_EQ(p.pads[coin_action], 4);
    // A button moves between this player's actions only.
    s.players[1].controls.pads[shift_up] = SDL_GAMEPAD_BUTTON_SOUTH;
    p.pads[1] = SDL_GAMEPAD_BUTTON_SOUTH;
    EXPECT_TRUE(session_take_pad_button(s, 0, shift_up, button(SDL_GAMEPAD_BUTTON_SOUTH)));
    // An action with no button holds -1, because 0 is a real button: SDL numbers the south one 0.
    EXPECT_EQ(p.pads[1], -1);
    EXPECT_EQ(s.players[1].controls.pads[shift_up], SDL_GAMEPAD_BUTTON_SOUTH);
    // A trigger at 16000: enough for an axis, not for a button.
    EXPECT_FALSE(session_take_pad_button(s, 0, 1, axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 16000)));
    // For a button the trigger must pass 16000, so 16001 is the first value that counts. An axis
    // capture takes 16000 itself.
    EXPECT_TRUE(session_take_pad_button(s, 0, 1, axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 16001)));
    // A trigger used as a button shares the array with the real buttons under a number of its own.
    EXPECT_EQ(p.pads[1], 101);
    EXPECT_TRUE(session_take_axis(s, 0, 1, axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 16000)));
    EXPECT_EQ(p.analog[1], SDL_GAMEPAD_AXIS_RIGHT_TRIGGER);
    // A stick at -32768 is full travel; the axis leaves the channel that had it.
    p.analog[2] = SDL_GAMEPAD_AXIS_LEFTX;
    // The distance from the centre counts, whichever way the stick goes: 15999 falls one short. At
    // the other end, -32768 has no positive partner in 16 bits, so the full-left case below guards
    // the way that distance is worked out.
    EXPECT_FALSE(session_take_axis(s, 0, 0, axis(SDL_GAMEPAD_AXIS_LEFTX, -15999)));
    EXPECT_TRUE(session_take_axis(s, 0, 0, axis(SDL_GAMEPAD_AXIS_LEFTX, -32768)));
    EXPECT_EQ(p.analog[0], SDL_GAMEPAD_AXIS_LEFTX);
    EXPECT_EQ(p.analog[2], -1);
    // An unassigned axis reads "-".
    open_at(build_session_analog_axes_page(s, 0));
    EXPECT_EQ(labels(s.menu->pages.back()), (strings{"Steering curve", "Wheel", "Accelerator", "Brake", "Back"}));
    // Brake is channel 2, which lost the left stick to channel 0 just above and now holds -1.
    EXPECT_EQ(value("Brake"), "-");
}

// ---- Game ----

TEST_F(SessionMenu, GamePageByPlayersAndLanState) {
    lan_context lan;
    s.lan.context = &lan;
    // In these two states the page is reduced to its help text and Back. Joining, tried next,
    // doesn't count as being in the room yet, so the full page is still there.
    for (int state : {lan_in_room, lan_playing}) {
        lan.state = state;
        open_at(build_session_game_page(s));
        EXPECT_EQ(labels(s.menu->pages.back()), (strings{"Back"})) << state;
        EXPECT_EQ(s.menu->pages.back().help, "Leave the LAN room before changing game or service settings.");
    }
    lan.state = lan_joining;
    open_at(build_session_game_page(s));
    EXPECT_EQ(labels(s.menu->pages.back()), (strings{"Play style", "Language", "Difficulty", "Reset game", "Back"}));
    s.lan.context = nullptr;

    // With two players the game's own rows give way to a page for each player, and the rows they
    // share, here Course, stay on the common page.
    cabinets(2);
    open_at(build_session_game_page(s));
    EXPECT_EQ(labels(s.menu->pages.back()),
              (strings{"Play style", "Player 1", "Player 2", "Course", "Reset game", "Back"}));
    row("Player 2").activate();
    EXPECT_EQ(s.menu->pages.back().title, "Player 2 game");
    EXPECT_EQ(labels(s.menu->pages.back()), (strings{"Car colour", "Back"}));
    s.menu->pages.back().items.back().activate();
    EXPECT_EQ(s.menu->pages.back().title, "Game") << "Back pops one page";

    // Started from the PC style so that the step has something to change. The new style is written
    // to each cabinet's arcade_mode, and the reset it needs is left as a request for later.
    s.pc_play_style = true;
    step("Play style", -1);
    EXPECT_FALSE(s.menu->is_open);
    EXPECT_FALSE(s.pc_play_style);
    EXPECT_TRUE(s.reset_requested && s.play_style_changed);
    for (int slot : {0, 1}) {
        EXPECT_TRUE(cab(slot).settings.arcade_mode) << slot;
        EXPECT_EQ(host(slot).after_changes, 1) << slot;
    }
}

// ---- Replays ----

TEST_F(SessionMenu, ReplaysOpenAndCloseOnEveryCabinet) {
    cabinets(2);
    for (int slot : {0, 1}) host(slot).replays.is_racing = true;
    // Set on cabinet 1 alone, so the checks after closing can tell putting back the earlier state
    // from switching composing on everywhere.
    cab(0).composes = true;  // cabinet 1's live pictures compose on the GPU
    open_race_replay(s, true, false);
    EXPECT_FALSE(cab(0).composes) << "a replay's pictures are its machine's own";
    for (int slot : {0, 1}) {
        EXPECT_TRUE(cab(slot).replay_open) << slot;
        EXPECT_TRUE(host(slot).replays.made->is_paused) << slot;
        EXPECT_FALSE(host(slot).replays.made->interrupted) << "two players never interrupt the race";
    }
    EXPECT_TRUE(s.replay_mode && s.paused);

    // The completed race while replays are open closes them.
    open_race_replay(s, false, true);
    EXPECT_FALSE(cab(0).replay_open || cab(1).replay_open);
    // Still valid after closing: the cabinet keeps its replay object, and only replay_open turns
    // false.
    EXPECT_EQ(host(0).replays.made->stops, 1);
    EXPECT_TRUE(cab(0).composes) << "the live pictures compose again";
    EXPECT_FALSE(cab(1).composes);
    EXPECT_FALSE(s.replay_mode);
    EXPECT_FALSE(s.paused) << "back to the pause state from before";

    // A start that fails on cabinet 2 closes cabinet 1's as well.
    s.paused = true;
    host(1).replays.start_text = "no recording";
    // The kept replay was made before the error text was set and would start well. Dropping it
    // forces a new one, which copies the text and fails.
    cab(1).replay.reset();
    testing::internal::CaptureStderr();
    // Runs the failure with no menu at all, so that path must not depend on s.menu; the message
    // still reaches the log.
    s.menu.reset();
    open_race_replay(s, false, true);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("two cabinets: no recording\n"), std::string::npos);
    EXPECT_FALSE(cab(0).replay_open || cab(1).replay_open);
    EXPECT_TRUE(s.paused);
    EXPECT_FALSE(s.replay_mode);
}

TEST_F(SessionMenu, ReplayTransportActsOnEveryOpenReplay) {
    cabinets(2);
    open_race_replay(s, true, false);
    scripted_replay& one = *host(0).replays.made;
    scripted_replay& two = *host(1).replays.made;
    // Both replays share one recording of ten frames, so position 4 is inside it and position 10
    // is its end.
    one.play.recording = two.play.recording = recording(10);
    // Paused before the end: one frame on every paused replay.
    one.play.target_position = 4;
    replay_step_forward(s, 0);
    EXPECT_EQ(one.steps, 1);
    EXPECT_EQ(two.steps, 1);
    // At the end it plays forwards instead.
    one.play.target_position = 10;
    replay_step_forward(s, 0);
    EXPECT_EQ(one.steps, 1);
    EXPECT_EQ(one.directions, (std::vector<int>{1}));
    EXPECT_EQ(two.directions, (std::vector<int>{1}));
    // A failure on one replay doesn't keep the other from toggling.
    one.start_text = "broken";
    replay_toggle_play(s);
    EXPECT_EQ(one.toggles, 1);
    EXPECT_EQ(two.toggles, 1);
}

TEST_F(SessionMenu, TriggerHeldAtOpenActsOnlyOnANewPress) {
    pads.push_back(std::make_unique<test_support::virtual_pad>());
    test_support::virtual_pad& pad = *pads.back();
    ASSERT_TRUE(pad.pad) << SDL_GetError();
    s.players[0].gamepad = SDL_OpenGamepad(pad.id);
    // A trigger's whole travel is the axis's: -32768 is released.
    pad.axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);
    open_race_replay(s, true, false);
    scripted_replay& r = *host(0).replays.made;
    session_replay_pass(s, false, 0.0);
    EXPECT_EQ(r.camera_changes, 0) << "held since the replay opened";
    pad.axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);
    // This pass is needed to see the trigger released. Without it the two positions would look
    // like one long hold and the next pull wouldn't count.
    session_replay_pass(s, false, 0.0);
    pad.axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);
    session_replay_pass(s, false, 0.0);
    EXPECT_EQ(r.camera_changes, 1);
    pad.axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);
    // The same release and pull as before, this time with the menu open, so the count has to stay
    // at 1.
    session_replay_pass(s, true, 0.0);
    pad.axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);
    session_replay_pass(s, true, 0.0);
    EXPECT_EQ(r.camera_changes, 1) << "nothing while the menu is open";
}

// ---- The cabinets' menu callbacks ----

TEST_F(SessionMenu, ServiceRequestGoesToItsCabinet) {
    cabinets(3);
    // These cabinets aren't booted, so the context is made by hand. It must exist before
    // attach_cabinet_callbacks, which puts the session's functions into it.
    cab(2).context = std::make_unique<cabinet_context>();
    attach_cabinet_callbacks(s, 2);
    open_session_menu(s);
    // Makes two pages, so that Back has one to remove and one to leave open.
    s.menu->push(build_session_sound_page(s));
    cab(2).context->back_item().activate();
    EXPECT_EQ(s.menu->pages.size(), 1u) << "Back pops one page";
    // Choosing the service menu notes the cabinet and closes the menu. The button press follows in
    // serve_service_request, which gives it to that cabinet alone and sets the note back to -1, no
    // request.
    cab(2).context->open_service_menu();
    EXPECT_EQ(s.service_menu_cabinet, 2);
    EXPECT_FALSE(s.menu->is_open);
    serve_service_request(s);
    EXPECT_TRUE(cab(2).input_state.service.pending);
    EXPECT_FALSE(cab(0).input_state.service.pending);
    EXPECT_EQ(s.service_menu_cabinet, -1);
}

} // namespace
