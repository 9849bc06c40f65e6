// The session's keys, controller buttons, test timeline and status lines,
// on cabinets that are built but not booted, with SDL's gamepads and no
// window.
#include "link/session_events.h"
#include "link/session_keys.h"
#include "link/session_status.h"
#include "link/session_test_timeline.h"
#include "tests/link/session_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using startup_test::temp_tree;

namespace {

// A fake host whose answer on race restarts can be flipped in mid-test. It starts at false, so
// Shift F3 has to fall back to a plain reset until a test sets the flag.
class restarting_host : public session_test::fake_host {
public:
    using fake_host::fake_host;
    bool can_restart_race() override { return restart; }
    bool restart = false;
};

// The fixture builds both cabinets up front but leaves the session at one player. A test that
// needs two only raises player_count, and one that asks for a join still finds a solo session.
class SessionControls : public testing::Test {
protected:
    // SDL comes up first because later steps need its gamepad support. If the assertion fails,
    // googletest skips the test body but still runs TearDown, which therefore has to cope with
    // players that have no gamepad.
    void SetUp() override {
        ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
        session_test::start_session(s, t.path("data"));
        for (int slot = 0; slot < 2; ++slot) {
            s.cabinets[slot] = std::make_unique<session_cabinet>(copy_rom_set(s.regions));
            auto host = std::make_unique<restarting_host>(&script);
            // The raw pointer has to be taken before the move on the next line, which leaves the
            // local owner empty. The cabinet owns the host from then on, so hosts[slot] is good
            // only as long as the cabinet keeps it.
            hosts[slot] = host.get();
            s.cabinets[slot]->host = std::move(host);
        }
        s.player_count = 1;
        s.players[0].controls.keys[start_action] = SDL_SCANCODE_1;
        s.players[1].controls.keys[start_action] = SDL_SCANCODE_2;
        s.players[0].controls.pads[menu_action] = SDL_GAMEPAD_BUTTON_START;
    }
    // The order matters: gamepad handles are closed first, then the test controllers behind them
    // are released, and SDL quits last. The pointers are cleared because the session is a fixture
    // member and is destroyed only after this returns, when the handles are no longer valid.
    void TearDown() override {
        for (auto& p : s.players)
            if (p.gamepad) SDL_CloseGamepad(p.gamepad);
        for (auto& p : s.players) p.gamepad = nullptr;
        release_test_controllers(timeline.pads);
        SDL_Quit();
    }
    // Builds a keyboard event by hand, without going through SDL's queue. The key code is derived
    // from the scancode and modifiers, so code under test may look at either and find them in
    // agreement.
    static SDL_KeyboardEvent key(SDL_Scancode code, SDL_Keymod mod = SDL_KMOD_NONE, bool repeat = false,
                                 bool down = true) {
        SDL_KeyboardEvent k{};
        k.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
        k.scancode = code;
        k.key = SDL_GetKeyFromScancode(code, mod, false);
        k.mod = mod;
        k.repeat = repeat;
        k.down = down;
        return k;
    }
    // Empties SDL's queue and returns its events in the order they were queued. Tests also call it
    // just to throw away earlier events, so that a later count or first-event check sees only what
    // came after.
    static std::vector<SDL_Event> drain() {
        SDL_PumpEvents();
        std::vector<SDL_Event> events;
        for (SDL_Event e; SDL_PollEvent(&e);) events.push_back(e);
        return events;
    }
    // Runs one timeline word at once, outside any pass schedule. The result is the action's own
    // code: in these tests 0 is done, 1 is a controller already gone and 2 is an action that could
    // not be carried out. A word that can't be read fails the test and gives -1, which no action
    // is expected to return.
    int act(const char* word) {
        const auto a = read_timeline_word(word);
        EXPECT_TRUE(a) << word;
        return a ? run_timeline_action(s, timeline.pads, *a, sleep_clock) : -1;
    }

    // Members are destroyed in reverse order, so the folder and the script outlive the session
    // declared after them. The hosts inside the cabinets were given a pointer to the script, so
    // keep it above the session.
    temp_tree t;
    session_test::fake_host::script script;
    session_state s;
    // Not owned: these point into the hosts held by the cabinets.
    std::array<restarting_host*, 2> hosts{};
    session_test_timeline timeline;
    // In nanoseconds, so 100 s. The sleep word moves it back by 60 s, and the high start keeps
    // this unsigned value from wrapping below zero.
    uint64_t sleep_clock = 100'000'000'000ull;
};

// Checks only which action a key is read as, and for which player; nothing is carried out here.
// Each row is a key event, the state it arrives in and the expected choice.
TEST_F(SessionControls, KeyTable) {
    using k = session_key;
    const struct Case {
        const char* name;
        SDL_KeyboardEvent key;
        session_key action;
        // The player index counted from 0, so player 2's start key gives 1. Keys that belong to no
        // player give -1.
        int slot;
        std::function<void(session_state&)> setup;
    } cases[] = {
        {"Esc", key(SDL_SCANCODE_ESCAPE), k::open_menu, -1, {}},
        {"Esc with the menu open", key(SDL_SCANCODE_ESCAPE), k::none, -1,
         [](session_state& s) { s.menu->is_open = true; }},
        {"a repeat", key(SDL_SCANCODE_F7, SDL_KMOD_NONE, true), k::none, -1, {}},
        {"a release", key(SDL_SCANCODE_F7, SDL_KMOD_NONE, false, false), k::none, -1, {}},
        {"F7", key(SDL_SCANCODE_F7), k::layout, -1, {}},
        {"F4", key(SDL_SCANCODE_F4), k::free_camera, -1, {}},
        {"F4 with the menu open", key(SDL_SCANCODE_F4), k::none, -1, [](session_state& s) { s.menu->is_open = true; }},
        {"F5", key(SDL_SCANCODE_F5), k::render_scale, -1, {}},
        {"F6", key(SDL_SCANCODE_F6), k::picture_shape, -1, {}},
        {"F9", key(SDL_SCANCODE_F9), k::frame_timings, -1, {}},
        {"F12", key(SDL_SCANCODE_F12), k::screenshot, -1, {}},
        {"F11", key(SDL_SCANCODE_F11), k::fullscreen, -1, {}},
        {"P", key(SDL_SCANCODE_P), k::pause, -1, {}},
        {"Tab", key(SDL_SCANCODE_TAB), k::fast_forward, -1, {}},
        {"Tab in a linked LAN game", key(SDL_SCANCODE_TAB), k::none, -1,
         [](session_state& s) { s.lan_link.own_cabinet = 1; }},
        {"F3", key(SDL_SCANCODE_F3), k::reset, -1, {}},
        {"F3 in a linked LAN game", key(SDL_SCANCODE_F3), k::lan_reset_refused, -1,
         [](session_state& s) { s.lan_link.own_cabinet = 2; }},
        {"Shift F3 where races can't restart", key(SDL_SCANCODE_F3, SDL_KMOD_LSHIFT), k::reset, -1, {}},
        {"player 2's start key, solo", key(SDL_SCANCODE_2), k::join, 1, {}},
        {"player 2's start key, playing", key(SDL_SCANCODE_2), k::start_press, 1,
         [](session_state& s) { s.player_count = 2; }},
        {"player 1's start key", key(SDL_SCANCODE_1), k::start_press, 0, {}},
        {"Right without a replay", key(SDL_SCANCODE_RIGHT), k::none, -1, {}},
        {"Right with a replay", key(SDL_SCANCODE_RIGHT), k::replay_step_forward, -1,
         [](session_state& s) { s.cabinets[0]->replay_open = true; }},
        {"Return with a replay", key(SDL_SCANCODE_RETURN), k::replay_toggle_play, -1,
         [](session_state& s) { s.cabinets[0]->replay_open = true; }},
        {"Shift Return with a replay", key(SDL_SCANCODE_RETURN, SDL_KMOD_LSHIFT), k::none, -1,
         [](session_state& s) { s.cabinets[0]->replay_open = true; }},
        {"Up with a replay", key(SDL_SCANCODE_UP), k::replay_faster, -1,
         [](session_state& s) { s.cabinets[0]->replay_open = true; }},
        {"L with a replay", key(SDL_SCANCODE_L), k::replay_live_camera, -1,
         [](session_state& s) { s.cabinets[0]->replay_open = true; }},
        {"P with a replay", key(SDL_SCANCODE_P), k::pause, -1,
         [](session_state& s) { s.cabinets[0]->replay_open = true; }},
    };
    // Every row starts from a closed menu, one player, no LAN link and no replay. A new row whose
    // setup touches other state needs that state put back here too, or it leaks into the rows
    // below it.
    for (const Case& c : cases) {
        s.menu = std::make_unique<game_menu>();
        s.player_count = 1;
        s.lan_link.own_cabinet = 0;
        s.cabinets[0]->replay_open = false;
        if (c.setup) c.setup(s);
        const key_choice choice = session_key_action(s, c.key);
        EXPECT_EQ(choice.action, c.action) << c.name;
        EXPECT_EQ(choice.slot, c.slot) << c.name;
    }
    // The same key as the Shift F3 row, now with a host that allows restarts, so the difference in
    // action comes from the host's answer. The remaining state is what the last row left, with a
    // replay open on cabinet 0.
    hosts[0]->restart = true;
    EXPECT_EQ(session_key_action(s, key(SDL_SCANCODE_F3, SDL_KMOD_LSHIFT)).action, session_key::restart_race);
}

// Carries the actions out instead of just choosing them. The third argument is the current time,
// which the frame timings step below checks; the other keys pass 0.
TEST_F(SessionControls, TheSessionsOwnKeys) {
    s.player_count = 2;
    // Any value but zero would do: the layout change must set the deadlines to 0, and that shows
    // only if they were something else before.
    s.view_deadlines.fill(7);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_session_key(s, {session_key::layout}, 0), 0);
    EXPECT_EQ(s.layout, cabinet_layout::top_bottom);
    EXPECT_EQ(s.view_deadlines[1], 0u) << "new pictures at once";
    EXPECT_EQ(run_session_key(s, {session_key::free_camera}, 0), 0);
    EXPECT_TRUE(s.cabinets[0]->free_cam && s.cabinets[1]->free_cam);
    EXPECT_EQ(run_session_key(s, {session_key::pause}, 0), 0);
    EXPECT_TRUE(s.paused);
    // Changed between the two presses so that the log proves each line reads the frame count at
    // its own moment: 0 when pausing, 42 when resuming.
    s.frames = 42;
    EXPECT_EQ(run_session_key(s, {session_key::pause}, 0), 0);
    EXPECT_FALSE(s.paused);
    // The whole output is compared, so this also proves that the free camera prints one line for
    // both cabinets and that no key prints anything extra.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "two cabinets: layout top-bottom\n"
              "two cabinets: free camera on\n"
              "local session: paused at frame 0 (player cabinets=2, live monitor=off, retired cabinets=0)\n"
              "local session: resumed at frame 42 (player cabinets=2, live monitor=off, retired cabinets=0)\n");

    // Only cabinet 0 is put at the top scale, yet both must end on 1.
    s.cabinets[0]->settings.scale = 6;
    EXPECT_EQ(run_session_key(s, {session_key::render_scale}, 0), 0);
    EXPECT_EQ(s.cabinets[0]->settings.scale, 1) << "6 wraps to 1";
    EXPECT_EQ(s.cabinets[1]->settings.scale, 1) << "every running player follows";

    // A nonzero count, so that the reset to 0 is visible. The time passed to the key becomes the
    // new start of the statistics.
    s.stats.frames = 50;
    EXPECT_EQ(run_session_key(s, {session_key::frame_timings}, 1234), 0);
    EXPECT_TRUE(s.frame_timings && s.cabinets[1]->settings.frame_timings && s.cabinets[1]->settings_changed);
    EXPECT_EQ(s.stats.frames, 0) << "the statistics start afresh";
    EXPECT_EQ(s.stats.start_ns, 1234u);

    EXPECT_EQ(run_session_key(s, {session_key::screenshot}, 0), 0);
    EXPECT_TRUE(s.screenshot_requested);
    // SDL never gives a controller the ID 0, so a joining_pad of 0 can stand for a join that came
    // from no controller.
    EXPECT_EQ(run_session_key(s, {session_key::join}, 0), 0) << "a join from the keyboard";
    EXPECT_TRUE(s.join_requested);
    EXPECT_EQ(s.joining_pad, 0);
}

// Runs timeline words one by one, first with no test controllers, where each of these must fail
// with code 2 and say why, then with four attached.
TEST_F(SessionControls, TimelineWithTestControllers) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(act("dpadleft"), 2);
    EXPECT_EQ(act("replaylive"), 2);
    EXPECT_EQ(act("close-monitor"), 2);
    EXPECT_EQ(act("resize-monitor"), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "two cabinets: no test controller for d-pad input\n"
              "two cabinets: no test controller for replay trigger\n"
              "Live Monitor: no spectator window to close\n"
              "Live Monitor: no spectator window to resize\n");

    // Four pads attached: every player gets one of them.
    ASSERT_EQ(act("fourpads"), 0);
    // All four players get a pad although the session still counts one player, so controllers are
    // handed out regardless of player_count.
    for (int p = 0; p < 4; ++p) {
        ASSERT_NE(s.players[p].gamepad, nullptr) << "player " << p + 1;
        EXPECT_STREQ(SDL_GetGamepadName(s.players[p].gamepad), test_controller_name);
    }
    const SDL_JoystickID first = SDL_GetGamepadID(s.players[0].gamepad);
    // Drops the events of attaching the pads; otherwise events[0] below would not be the d-pad
    // press.
    drain();

    ASSERT_EQ(act("dpadleft"), 0);
    ASSERT_EQ(act("replaylive"), 0);
    ASSERT_EQ(act("holdmenu1"), 0);
    // The held state is read before the two release words run. After them the trigger must be back
    // at zero or below and the button up.
    EXPECT_EQ(SDL_GetGamepadAxis(s.players[0].gamepad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER), SDL_JOYSTICK_AXIS_MAX);
    EXPECT_TRUE(SDL_GetGamepadButton(s.players[0].gamepad, SDL_GAMEPAD_BUTTON_BACK));
    ASSERT_EQ(act("up-replaylive"), 0);
    ASSERT_EQ(act("upmenu1"), 0);
    EXPECT_LE(SDL_GetGamepadAxis(s.players[0].gamepad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER), 0);
    EXPECT_FALSE(SDL_GetGamepadButton(s.players[0].gamepad, SDL_GAMEPAD_BUTTON_BACK));
    // The queue still holds everything since the last drain, in order, so the first event belongs
    // to the first word, the d-pad press on player 1's pad.
    std::vector<SDL_Event> events = drain();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].type, SDL_EVENT_GAMEPAD_BUTTON_DOWN);
    EXPECT_EQ(events[0].gbutton.which, first);
    EXPECT_EQ(events[0].gbutton.button, SDL_GAMEPAD_BUTTON_DPAD_LEFT);

    // The Start of a tap, as the input trace prints it.
    ASSERT_EQ(act("tap1"), 0);
    // Other event types in the queue are skipped, which leaves exactly a press and a release for
    // one tap. The 77 is an arbitrary time that must come out again in the line.
    std::vector<std::string> trace;
    for (const SDL_Event& e : drain())
        if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || e.type == SDL_EVENT_GAMEPAD_BUTTON_UP)
            trace.push_back(input_trace_line(s, e.gbutton, 77));
    ASSERT_EQ(trace.size(), 2u);
    const std::string id = std::to_string(first);
    // The line names the IDs of both players' controllers, and cabinets=1 follows the player
    // count, not the two cabinets that are built.
    EXPECT_EQ(trace[0], "input: time=77 controller=" + id + " button=start down player1=" + id + " player2=" +
                            std::to_string(SDL_GetGamepadID(s.players[1].gamepad)) +
                            " start1=0 start2=0 menu=0 cabinets=1 join=0 can_join=0\n");
    EXPECT_NE(trace[1].find(" button=start up "), std::string::npos) << trace[1];

    testing::internal::CaptureStderr();
    ASSERT_EQ(act("pad3"), 0);
    EXPECT_TRUE(s.join_requested);
    // The join carries the timeline's own pad ID and not that of one of the four attached
    // controllers.
    EXPECT_EQ(s.joining_pad, static_cast<int>(timeline_pad_id));
    ASSERT_EQ(act("pad2"), 0) << "a join is pending: nothing more";
    ASSERT_EQ(act("sleep"), 0);
    // 100 s less 60 s leaves 40 s.
    EXPECT_EQ(sleep_clock, 40'000'000'000ull);
    ASSERT_EQ(act("unplug4"), 0);
    EXPECT_EQ(act("unplug4"), 1) << "gone already";
    const std::string log = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the log begins with the join line.
    EXPECT_EQ(log.rfind("two cabinets: player 2 join requested; ", 0), 0u) << log;
    // In the first line "join requested" begins at position 23, so a search from 40 finds only a
    // second one, which the pad2 word would have caused had it not been ignored.
    EXPECT_EQ(log.find("join requested", 40), std::string::npos) << "one join line: " << log;
    EXPECT_NE(log.find("two cabinets: disconnect test controller: "), std::string::npos) << log;
}

// A whole timeline: a word past its pass is never carried out, and a bad
// click ends the session with exit code 2 in its pass.
TEST_F(SessionControls, TimelinePasses) {
    auto entries = read_session_timeline("1:f7,3:click-5,4:f7", nullptr, 0);
    ASSERT_TRUE(entries);
    timeline.entries = std::move(*entries);
    drain();
    std::vector<int> codes;
    testing::internal::CaptureStderr();
    // Five passes reach past pass 4, so if the bad click in pass 3 did not end the run, the second
    // F7 would be sent and counted below.
    for (int pass = 0; pass < 5; ++pass) {
        const int code = run_session_timeline(s, timeline, 0, sleep_clock);
        codes.push_back(code);
        if (code) break;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "two cabinets: invalid mouse click timeline\n");
    EXPECT_EQ(codes, (std::vector<int>{0, 0, 0, 2}));
    int f7 = 0;
    // Only presses are counted, since a key sent by the timeline may also queue its release. The
    // comparison adds 1 or 0.
    for (const SDL_Event& e : drain()) f7 += e.type == SDL_EVENT_KEY_DOWN && e.key.scancode == SDL_SCANCODE_F7;
    EXPECT_EQ(f7, 1) << "pass 1's key only";
}

TEST_F(SessionControls, StatusLinesAndAttractTrace) {
    s.frames = 12;
    s.player_count = 2;
    // Frame number and picture shape differ only on the second cabinet, so a line that read the
    // wrong cabinet would show. The phase comes from the one script both hosts share and is the
    // same for both.
    s.cabinets[1]->frame_number = 99;
    s.cabinets[1]->settings.picture_shape = 3;
    // In order: phase, role, participants and subphase, as the expected lines print them, with
    // phase and subphase in hex.
    script.phase = {0x1c, 2, 3, 0x05};
    testing::internal::CaptureStderr();
    print_session_status(s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "two cabinets: status frame=12 cabinets=2 mode=0 phase=1c join=0 role=2 fullscreen=0 arcade=0 icon=0 "
              "free_camera=0 menu=0\n"
              "two cabinets: audio paused=-1 queued=-1\n"
              "two cabinets: player=1 phase=1c subphase=05 role=2 participants=3 machine_frame=0\n"
              "two cabinets: picture player=1 aspect=1.333333 picture_shape=0\n"
              "two cabinets: player=2 phase=1c subphase=05 role=2 participants=3 machine_frame=99\n"
              "two cabinets: picture player=2 aspect=1.333333 picture_shape=3\n");

    // A line per view when its phase or boot word changes, and only then.
    s.attract_trace = true;
    testing::internal::CaptureStderr();
    // Three calls give four lines: the first prints both views, the second finds nothing changed,
    // and the third prints both again for phase 1d. The frames are each cabinet's own, 0 and 99,
    // not the session's 12.
    trace_attract(s);
    trace_attract(s);
    script.phase.phase = 0x1d;
    trace_attract(s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "attract trace: frame=0 cabinet=1 phase=1c mode=0 camera=00000000\n"
              "attract trace: frame=99 cabinet=2 phase=1c mode=0 camera=00000000\n"
              "attract trace: frame=0 cabinet=1 phase=1d mode=0 camera=00000000\n"
              "attract trace: frame=99 cabinet=2 phase=1d mode=0 camera=00000000\n");
}

// The events of a pass as the loop hands them over, the menu opening and
// closing, and the free camera.
TEST_F(SessionControls, EventsMenuAndFreeCamera) {
    s.running = true;
    s.player_count = 2;
    session_picture_state pictures;
    // Each event gets fresh requests, so an exit code can only come from the event just handled.
    auto handle = [&](const SDL_Event& e) {
        pass_requests out;
        handle_session_event(s, pictures, e, false, 0, out);
        return out;
    };
    SDL_Event e{};
    // SDL_Event is a union whose members all begin with the type, so assigning the key member also
    // sets the type the handler switches on.
    e.key = key(SDL_SCANCODE_TAB);
    testing::internal::CaptureStderr();
    EXPECT_EQ(handle(e).exit_code, 0);
    EXPECT_TRUE(s.fast_forward);
    // The key table reads releases as no action, so the end of fast forward has to come from the
    // event handler itself. Without it the session would stay fast after one Tab.
    e.key = key(SDL_SCANCODE_TAB, SDL_KMOD_NONE, false, false);
    handle(e);
    EXPECT_FALSE(s.fast_forward) << "Tab released";
    e.key = key(SDL_SCANCODE_F7);
    handle(e);
    EXPECT_EQ(s.layout, cabinet_layout::top_bottom);
    e.key = key(SDL_SCANCODE_F7, SDL_KMOD_NONE, true);
    handle(e);
    EXPECT_EQ(s.layout, cabinet_layout::top_bottom) << "a repeat does nothing";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "two cabinets: layout top-bottom\n");

    // Player 2's controller unplugged: the game retires such players, but
    // without a link nothing can drop the cabinet; a game that keeps them
    // keeps its split screen.
    ASSERT_EQ(act("fourpads"), 0);
    // The event is made by hand while the controller stays attached, so the same removal can be
    // handled twice, once under each profile.
    SDL_Event removed{};
    removed.type = SDL_EVENT_GAMEPAD_REMOVED;
    removed.gdevice.which = SDL_GetGamepadID(s.players[1].gamepad);
    s.quit_after = 100;  // no saves
    testing::internal::CaptureStderr();
    handle(removed);
    const local_multiplayer_profile* const game_profile = s.profile;
    // A copy is edited because the session only points at its profile. The old pointer is put back
    // before this local goes out of scope, as the session outlives the test body.
    local_multiplayer_profile keeping = *s.profile;
    keeping.retire_disconnected = false;
    s.profile = &keeping;
    handle(removed);
    s.profile = game_profile;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "local multiplayer: cannot retire player 2 without interrupting the game\n"
              "two cabinets: player 2 controller disconnected; keeping split-screen session\n");
    EXPECT_EQ(s.player_count, 2);

    SDL_Event reset{};
    reset.type = SDL_EVENT_RENDER_DEVICE_RESET;
    // Gives the reset a composing cabinet to act on. The log is searched for the line instead of
    // compared whole, so other output beside it is allowed.
    s.cabinets[0]->composes = true;
    testing::internal::CaptureStderr();
    handle(reset);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "two cabinets: renderer reset; drawing whole pictures until restart\n"),
              std::string::npos);

    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    handle(quit);
    EXPECT_FALSE(s.running);

    // The menu opens: the session pauses; it closes: the pause ends, the
    // views draw anew and the pacing starts over.
    s.menu = std::make_unique<game_menu>();
    // The caller keeps the last known menu state; session_menu_change compares it with the menu
    // and updates it. It therefore acts once per opening or closing, however often it is called.
    bool was_open = false;
    pass_requests out;
    session_menu_change(s, was_open, out);
    EXPECT_FALSE(s.paused) << "no change, nothing done";
    s.menu->is_open = true;
    session_menu_change(s, was_open, out);
    EXPECT_TRUE(was_open && s.paused);
    s.menu->is_open = false;
    s.view_deadlines.fill(5);
    // Cleared so that reset_pace below can only come from the closing of the menu.
    out = {};
    session_menu_change(s, was_open, out);
    EXPECT_FALSE(s.paused);
    EXPECT_TRUE(out.reset_pace);
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(s.view_deadlines[0], 0u);
    EXPECT_TRUE(s.cabinets[0]->input_state.pads[0].start_pad_held) << "buttons held from the menu do nothing";

    // The free camera: W with Shift flies four times as fast, only while on
    // and the menu is closed.
    std::unique_ptr<bool[]> keys(new bool[SDL_SCANCODE_COUNT]());
    keys[SDL_SCANCODE_W] = true;
    // The second cabinet's pose is the one watched, which shows that the camera moves in every
    // running view and not just player 1's.
    const model1::free_cam_pose before = s.cabinets[1]->free_cam_pose_now;
    session_free_camera(s, keys.get(), 0.05);
    EXPECT_EQ(s.cabinets[1]->free_cam_pose_now.x, before.x) << "free camera off";
    set_free_camera_all(s, true);
    s.view_deadlines.fill(5);
    session_free_camera(s, keys.get(), 0.05);
    const model1::free_cam_pose slow = s.cabinets[1]->free_cam_pose_now;
    EXPECT_EQ(s.view_deadlines[1], 0u);
    keys[SDL_SCANCODE_LSHIFT] = true;
    session_free_camera(s, keys.get(), 1.0);  // counted as 0.1 s
    const model1::free_cam_pose fast = s.cabinets[1]->free_cam_pose_now;
    // Sums the movement along each axis. The camera flies in one unchanged direction, so this
    // grows in step with the distance and the ratio below holds without a square root.
    const auto moved = [](const model1::free_cam_pose& a, const model1::free_cam_pose& b) {
        return std::abs(a.x - b.x) + std::abs(a.y - b.y) + std::abs(a.z - b.z);
    };
    EXPECT_GT(moved(before, slow), 0.0f);
    // The first flight lasts 0.05 s, the second is cut from 1.0 s to 0.1 s: twice the time at four
    // times the speed is 8. Without the cut it would be 80.
    EXPECT_NEAR(moved(slow, fast), 8 * moved(before, slow), 1e-3f) << "four times as fast, twice as long";
    s.menu->is_open = true;
    session_free_camera(s, keys.get(), 0.05);
    EXPECT_EQ(moved(fast, s.cabinets[1]->free_cam_pose_now), 0.0f) << "not while the menu is open";
}

} // namespace
