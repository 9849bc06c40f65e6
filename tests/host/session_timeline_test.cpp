// The test timeline of two-cabinet play: reading it, when its words fire,
// what each word does, and the virtual test controllers and injected events
// it acts through.
#include "host/session_timeline.h"

#include <SDL3/SDL.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each text goes in as the pass timeline, with no millisecond timeline and a clock of 0. A text
// that can't be read gives no timeline at all, even where its first entries are good, and an empty
// text gives a timeline without entries.
TEST(SessionTimeline, ReadingEntries) {
    // The two lengths on either side of the limit: 31 characters are still a word, 32 refuse the
    // whole text.
    const std::string longest(31, 'k'), too_long(32, 'k');
    const struct Case {
        const char* name;
        std::string text;
        bool valid;
        std::vector<std::pair<long, std::string>> entries;
    } cases[] = {
        {"two entries", "10:esc,20:up-tab", true, {{10, "esc"}, {20, "up-tab"}}},
        {"empty", "", true, {}},
        {"a 31-character word", "3:" + longest, true, {{3, longest}}},
        {"no number", "x:esc", false, {}},
        {"no word", "10:", false, {}},
        {"no colon", "10esc", false, {}},
        {"an empty entry after a comma", "10:esc,", false, {}},
        {"a bad second entry", "10:esc,20", false, {}},
        // A cut would leave "k" as a stray next entry.
        {"a 32-character word", "3:" + too_long + ",4:p", false, {}},
    };
    for (const Case& c : cases) {
        // The capture ends before the first ASSERT. A failed ASSERT leaves the test at once, and a
        // capture still open then would break the next one.
        testing::internal::CaptureStderr();
        const auto t = read_session_timeline(c.text.c_str(), nullptr, 0);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(t.has_value(), c.valid) << c.name;
        if (!c.valid) {
            // The whole log is compared, so a refused text reports itself exactly once.
            EXPECT_EQ(log, "two cabinets: invalid M1_EVENTS_AT timeline\n") << c.name;
            continue;
        }
        // The size has to match before the loop indexes both lists by the same i.
        ASSERT_EQ(t->at.size(), c.entries.size()) << c.name;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(t->at[i].pass, c.entries[i].first) << c.name;
            EXPECT_EQ(t->at[i].word, c.entries[i].second) << c.name;
        }
    }
    testing::internal::CaptureStderr();
    // The pass timeline is good here, so the refusal can only come from the second text. The line
    // names M1_EVENTS_AT for either timeline.
    EXPECT_FALSE(read_session_timeline("1:a", "x:b", 0)) << "the millisecond timeline is read as strictly";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "two cabinets: invalid M1_EVENTS_AT timeline\n");
}

// Words fire in the pass of their number and never again; a pass that has
// gone never comes back. The millisecond timeline counts from the pass that
// fired the pass timeline's last entry.
TEST(SessionTimeline, PassesAndMilliseconds) {
    // The entries are out of order on purpose. Pass 2 comes last in the text and still fires
    // first, its two words in the order written. -1 reads as a number but is before pass 0, so its
    // word never fires.
    auto t = read_session_timeline("10:esc,20:up-tab,-1:never,2:p,2:status", "0:first,100:later", 5000);
    ASSERT_TRUE(t);
    std::vector<std::pair<long, std::string>> fired;
    uint64_t now = 5000;
    // The timeline counts the passes itself: it is given only the clock, once a pass. The clock
    // moves on before each call, so pass n runs at 5000 + 16 x (n + 1) ms.
    for (long pass = 0; pass < 30; ++pass) {
        now += 16;
        for (const std::string& w : take_timeline_words(*t, now)) fired.emplace_back(pass, w);
        // The last entry is the one with the highest pass, 20, and not the last in the text,
        // 2:status. The entry at -1 doesn't hold the clock back. The clock has to start before the
        // millisecond entries are looked at, or "first", due at 0 ms, would miss this pass.
        if (pass == 20) {
            EXPECT_TRUE(t->ms_started);
            EXPECT_EQ(t->ms_start, now) << "the clock starts in the pass of the last entry";
        }
        // Until then the millisecond entries wait, however much time has gone: at pass 10 the
        // clock is already 176 ms past 5000, and "later" still hasn't fired.
        if (pass < 20) {
            EXPECT_FALSE(t->ms_started) << pass;
        }
    }
    // Pass 20 at 5336 ms: "first" at once; "later" once 100 ms have gone,
    // in pass 27 (5448 ms).
    const std::vector<std::pair<long, std::string>> expected = {
        {2, "p"}, {2, "status"}, {10, "esc"}, {20, "up-tab"}, {20, "first"}, {27, "later"}};
    // Pass 26 is at 5432 ms, only 96 ms after the start, so "later" has to wait for pass 27 at 112
    // ms. The comparison also shows that nothing fired twice up to pass 29.
    EXPECT_EQ(fired, expected);

    // Without a pass timeline the milliseconds count from the start.
    auto ms_only = read_session_timeline(nullptr, "50:a", 1000);
    ASSERT_TRUE(ms_only);
    // The start is 1000, so 1049 is 49 ms in, one short. The entry is due at exactly 50 ms.
    EXPECT_TRUE(take_timeline_words(*ms_only, 1049).empty());
    EXPECT_EQ(take_timeline_words(*ms_only, 1050), std::vector<std::string>{"a"});
    EXPECT_TRUE(take_timeline_words(*ms_only, 2000).empty()) << "fired once";
}

// A word becomes one action whose fields depend on its kind. The tables check the plain words
// first, then those that carry more: steps, scancodes, text and a position.
TEST(SessionTimeline, Words) {
    using k = timeline_kind;
    const struct Case {
        const char* word;
        timeline_kind kind;
        // The controller's number from 1 to 4, or 0 where the action holds none. disconnect2 reads
        // as 0 too, its number being part of the word, while unplug2 keeps its 2.
        int pad;
        SDL_GamepadButton button;
        SDL_GamepadAxis axis;
        // False for a release, which is written with "up-" or, for upmenu1, with "up" alone.
        bool down;
    } cases[] = {
        {"status", k::status, 0, SDL_GAMEPAD_BUTTON_INVALID, SDL_GAMEPAD_AXIS_INVALID, true},
        {"close-monitor", k::close_monitor, 0, SDL_GAMEPAD_BUTTON_INVALID, SDL_GAMEPAD_AXIS_INVALID, true},
        {"pad3", k::join, 3, SDL_GAMEPAD_BUTTON_INVALID, SDL_GAMEPAD_AXIS_INVALID, true},
        {"up-replaylive", k::trigger, 0, SDL_GAMEPAD_BUTTON_INVALID, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, false},
        {"replayview", k::trigger, 0, SDL_GAMEPAD_BUTTON_INVALID, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, true},
        {"share", k::pad_button, 0, SDL_GAMEPAD_BUTTON_MISC1, SDL_GAMEPAD_AXIS_INVALID, true},
        {"replayslower", k::pad_button, 0, SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, SDL_GAMEPAD_AXIS_INVALID, true},
        {"dpaddown", k::pad_button, 0, SDL_GAMEPAD_BUTTON_DPAD_DOWN, SDL_GAMEPAD_AXIS_INVALID, true},
        {"upmenu1", k::menu_hold, 0, SDL_GAMEPAD_BUTTON_BACK, SDL_GAMEPAD_AXIS_INVALID, false},
        {"tap4", k::tap, 4, SDL_GAMEPAD_BUTTON_INVALID, SDL_GAMEPAD_AXIS_INVALID, true},
        {"unplug2", k::unplug, 2, SDL_GAMEPAD_BUTTON_INVALID, SDL_GAMEPAD_AXIS_INVALID, true},
        {"fourpads", k::four_pads, 0, SDL_GAMEPAD_BUTTON_INVALID, SDL_GAMEPAD_AXIS_INVALID, true},
        {"disconnect2", k::disconnect, 0, SDL_GAMEPAD_BUTTON_INVALID, SDL_GAMEPAD_AXIS_INVALID, true},
        {"alt-return", k::alt_return, 0, SDL_GAMEPAD_BUTTON_INVALID, SDL_GAMEPAD_AXIS_INVALID, true},
        // Numbers out of range are key names (that name no key).
        {"pad5", k::key, 0, SDL_GAMEPAD_BUTTON_INVALID, SDL_GAMEPAD_AXIS_INVALID, true},
        {"tap0", k::key, 0, SDL_GAMEPAD_BUTTON_INVALID, SDL_GAMEPAD_AXIS_INVALID, true},
    };
    // Every field is compared, also those a kind doesn't use, so a word that sets one by mistake
    // fails here. tap4 has no button of its own: its presses are in the steps checked below.
    for (const Case& c : cases) {
        const auto a = read_timeline_word(c.word);
        ASSERT_TRUE(a) << c.word;
        EXPECT_EQ(a->kind, c.kind) << c.word;
        EXPECT_EQ(a->pad, c.pad) << c.word;
        EXPECT_EQ(a->button, c.button) << c.word;
        EXPECT_EQ(a->axis, c.axis) << c.word;
        EXPECT_EQ(a->down, c.down) << c.word;
    }

    // Words that press and release by themselves. Their steps are kept in the order they are to be
    // played.
    const struct Tap {
        const char* word;
        int pad;
        // Each step is a button and whether it goes down. In menucombo1 Back is held around the
        // whole press of the left shoulder, so the order of the releases matters as much as that
        // of the presses.
        std::vector<std::pair<SDL_GamepadButton, bool>> steps;
    } taps[] = {
        {"tap2", 2, {{SDL_GAMEPAD_BUTTON_START, true}, {SDL_GAMEPAD_BUTTON_START, false}}},
        {"menu1", 1, {{SDL_GAMEPAD_BUTTON_BACK, true}, {SDL_GAMEPAD_BUTTON_BACK, false}}},
        {"menucombo1",
         1,
         {{SDL_GAMEPAD_BUTTON_BACK, true},
          {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, true},
          {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, false},
          {SDL_GAMEPAD_BUTTON_BACK, false}}},
    };
    for (const Tap& t : taps) {
        const auto a = read_timeline_word(t.word);
        ASSERT_TRUE(a && a->kind == timeline_kind::tap) << t.word;
        EXPECT_EQ(a->pad, t.pad) << t.word;
        ASSERT_EQ(a->taps.size(), t.steps.size()) << t.word;
        for (std::size_t i = 0; i < t.steps.size(); ++i) {
            EXPECT_EQ(a->taps[i].button, t.steps[i].first) << t.word << " step " << i;
            EXPECT_EQ(a->taps[i].down, t.steps[i].second) << t.word << " step " << i;
        }
    }
    // The first element spells out std::pair so that the list has a type; the bare braces after it
    // are converted to that. The three words share one kind and differ only in the number two_pads
    // holds.
    for (const auto& [word, taps_kind] : {std::pair{"testpads", 0}, {"tappads", 1}, {"latepads", 2}}) {
        const auto a = read_timeline_word(word);
        ASSERT_TRUE(a && a->kind == timeline_kind::two_pads) << word;
        EXPECT_EQ(a->two_pads, taps_kind) << word;
    }

    // "up" alone is the arrow key and no prefix. Only "up-" before another name makes a release,
    // so "up-up" lets the arrow go.
    const struct Key {
        const char* word;
        SDL_Scancode scancode;
        bool down;
    } keys[] = {{"esc", SDL_SCANCODE_ESCAPE, true}, {"up-tab", SDL_SCANCODE_TAB, false},
                {"f7", SDL_SCANCODE_F7, true},      {"p", SDL_SCANCODE_P, true},
                {"up", SDL_SCANCODE_UP, true},      {"up-up", SDL_SCANCODE_UP, false}};
    for (const Key& key : keys) {
        const auto a = read_timeline_word(key.word);
        ASSERT_TRUE(a && a->kind == timeline_kind::key) << key.word;
        EXPECT_EQ(a->scancode, key.scancode) << key.word;
        EXPECT_EQ(a->down, key.down) << key.word;
    }
    // All that follows "text-" is kept as it is, capitals and spaces included.
    const auto text = read_timeline_word("text-Hello 2");
    ASSERT_TRUE(text && text->kind == timeline_kind::text);
    EXPECT_EQ(text->text, "Hello 2");

    // The hyphen after 640 separates the numbers and the next one is the sign of y, which gives
    // 640 and -3.
    const auto click = read_timeline_word("click-640--3");
    ASSERT_TRUE(click && click->kind == timeline_kind::click);
    EXPECT_EQ(click->x, 640);
    EXPECT_EQ(click->y, -3);
    // In turn: no y, an empty y, an x that is no number, a third number, and nothing at all.
    // Unlike pad5 or tap0, a bad click doesn't fall back to a key name; it gives no action and a
    // line in the log.
    for (const char* bad : {"click-5", "click-5-", "click-x-5", "click-5-6-7", "click-"}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(read_timeline_word(bad)) << bad;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "two cabinets: invalid mouse click timeline\n") << bad;
    }
}

// SDL's joysticks and events, without a window.
class TestControllers : public testing::Test {
protected:
    // The gamepad subsystem brings SDL's joysticks and events with it, so nothing else needs
    // starting.
    void SetUp() override { ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError(); }
    // Quitting also drops the devices and the queued events, so that a test starts without those
    // of the one before.
    void TearDown() override { SDL_Quit(); }

    // Takes all waiting events off the queue in their order. The tests use the result, or call it
    // just to throw away what earlier steps queued.
    static std::vector<SDL_Event> drain() {
        SDL_PumpEvents();
        std::vector<SDL_Event> events;
        for (SDL_Event e; SDL_PollEvent(&e);) events.push_back(e);
        return events;
    }
};

TEST_F(TestControllers, AttachedTappedAndDetached) {
    test_controllers pads;
    ASSERT_TRUE(attach_test_controllers(pads, 2));
    // The number is the total wanted and not how many to add: 2 and then 4 make four controllers.
    ASSERT_TRUE(attach_test_controllers(pads, 4)) << "two more, the first two kept";
    int count = 0;
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(count, 4);
    // SDL hands the list over to the caller, who has to free it.
    SDL_free(ids);
    for (int n = 1; n <= 4; ++n) {
        // Controllers are numbered from 1, as in the timeline's words, but the arrays from 0:
        // controller n is at n - 1.
        const SDL_JoystickID id = pads.ids[static_cast<std::size_t>(n - 1)];
        EXPECT_STREQ(SDL_GetJoystickNameForID(id), test_controller_name);
        ASSERT_TRUE(open_test_pad(pads, n, true));
        SDL_Joystick* j = pads.joysticks[static_cast<std::size_t>(n - 1)];
        EXPECT_EQ(SDL_GetNumJoystickButtons(j), 26);
        // Six axes give the indexes 0 to 5. The right trigger, set below through its gamepad axis
        // number, is the last of them.
        EXPECT_EQ(SDL_GetNumJoystickAxes(j), 6);
    }
    // Attaching and opening queue events of their own, which must not mix with those of the tap.
    drain();

    // A tap is seen in order, press before release, on the pad tapped.
    const auto combo = read_timeline_word("menucombo1");
    ASSERT_TRUE(combo);
    // SDL compares a virtual joystick's state at each update. A press and release set between two
    // updates would cancel out, so all four events appear only if each step gets an update of its
    // own.
    ASSERT_TRUE(tap_test_pad(pads, 3, combo->taps));
    std::vector<std::pair<int, bool>> seen;
    for (const SDL_Event& e : drain())
        if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || e.type == SDL_EVENT_GAMEPAD_BUTTON_UP) {
            // Controller 3 is at index 2. The other three are open as well and must stay silent.
            EXPECT_EQ(e.gbutton.which, pads.ids[2]);
            seen.emplace_back(e.gbutton.button, e.gbutton.down);
        }
    const std::vector<std::pair<int, bool>> expected = {{SDL_GAMEPAD_BUTTON_BACK, true},
                                                        {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, true},
                                                        {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, false},
                                                        {SDL_GAMEPAD_BUTTON_BACK, false}};
    EXPECT_EQ(seen, expected);
    EXPECT_NE(pads.gamepads[2], nullptr) << "the pad's own handle stays open after a tap";

    // A trigger held through the virtual axis reads fully pressed.
    SDL_Gamepad* g = pads.gamepads[0];
    ASSERT_TRUE(SDL_SetJoystickVirtualAxis(pads.joysticks[0], SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, SDL_JOYSTICK_AXIS_MAX));
    // The virtual axis only stores the value; the gamepad reads it after an update.
    SDL_UpdateJoysticks();
    EXPECT_EQ(SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER), SDL_JOYSTICK_AXIS_MAX);

    ASSERT_TRUE(detach_test_pad(pads, 2));
    // SDL gives no joystick the ID 0, so it marks the place as empty.
    EXPECT_EQ(pads.ids[1], 0u);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(detach_test_pad(pads, 2)) << "already unplugged";
    // Only the start of the line is compared; what follows the colon is left open.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("two cabinets: disconnect test controller: "),
              std::string::npos);
    testing::internal::CaptureStderr();
    // A tap needs a controller that is plugged in. It fails with a line of its own and doesn't
    // attach a new one.
    EXPECT_FALSE(tap_test_pad(pads, 2, combo->taps));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("two cabinets: open test pad for tap: "), std::string::npos);

    // Controllers 1, 3 and 4 are still attached; the empty place of 2 must not stop the release
    // before the last two.
    release_test_controllers(pads);
    ids = SDL_GetGamepads(&count);
    SDL_free(ids);
    EXPECT_EQ(count, 0) << "every test controller detached at the end";
}

// The window and controller IDs here belong to nothing that exists: an injected event goes
// straight to the queue and carries the ID it was given.
TEST_F(TestControllers, InjectedEvents) {
    drain();
    ASSERT_TRUE(inject_key(SDL_SCANCODE_F7, true));
    ASSERT_TRUE(inject_key(SDL_SCANCODE_RETURN, true, SDL_KMOD_LALT));
    ASSERT_TRUE(inject_key(SDL_SCANCODE_TAB, false));
    ASSERT_TRUE(inject_text("abc"));
    ASSERT_TRUE(inject_click(7, 100, 200));
    ASSERT_TRUE(inject_pad_button(42, SDL_GAMEPAD_BUTTON_DPAD_LEFT));
    ASSERT_TRUE(inject_pad_removed(0x7ffffffe));
    ASSERT_TRUE(inject_window_close(7));
    const std::vector<SDL_Event> events = drain();
    // Eight calls make nine events, because a click is a press and a release. The indexes below
    // rest on this count and on the order of the calls.
    ASSERT_EQ(events.size(), 9u);
    EXPECT_EQ(events[0].type, SDL_EVENT_KEY_DOWN);
    EXPECT_EQ(events[0].key.scancode, SDL_SCANCODE_F7);
    // Only the scancode was given; the key code is filled in to match, for code that reads either.
    EXPECT_EQ(events[0].key.key, SDLK_F7);
    EXPECT_TRUE(events[0].key.down);
    EXPECT_EQ(events[1].key.scancode, SDL_SCANCODE_RETURN);
    // The left Alt was injected, and SDL_KMOD_ALT covers both sides.
    EXPECT_TRUE(events[1].key.mod & SDL_KMOD_ALT);
    EXPECT_EQ(events[2].type, SDL_EVENT_KEY_UP);
    EXPECT_FALSE(events[2].key.down);
    EXPECT_EQ(events[3].type, SDL_EVENT_TEXT_INPUT);
    // SDL's text event holds a pointer and not the letters, so the text has to outlive the call
    // that injected it.
    EXPECT_STREQ(events[3].text.text, "abc");
    EXPECT_EQ(events[4].type, SDL_EVENT_MOUSE_BUTTON_DOWN);
    EXPECT_EQ(events[5].type, SDL_EVENT_MOUSE_BUTTON_UP);
    // Both halves of the click need the same window, button and place.
    for (int i : {4, 5}) {
        EXPECT_EQ(events[static_cast<size_t>(i)].button.windowID, 7u);
        EXPECT_EQ(events[static_cast<size_t>(i)].button.button, SDL_BUTTON_LEFT);
        EXPECT_FLOAT_EQ(events[static_cast<size_t>(i)].button.x, 100.0f);
        EXPECT_FLOAT_EQ(events[static_cast<size_t>(i)].button.y, 200.0f);
    }
    EXPECT_EQ(events[6].type, SDL_EVENT_GAMEPAD_BUTTON_DOWN);
    EXPECT_EQ(events[6].gbutton.which, 42u);
    EXPECT_EQ(events[6].gbutton.button, SDL_GAMEPAD_BUTTON_DPAD_LEFT);
    EXPECT_EQ(events[7].type, SDL_EVENT_GAMEPAD_REMOVED);
    // A removal is a device event, so its ID is read from gdevice and not from gbutton as above.
    EXPECT_EQ(events[7].gdevice.which, 0x7ffffffeu);
    EXPECT_EQ(events[8].type, SDL_EVENT_WINDOW_CLOSE_REQUESTED);
    EXPECT_EQ(events[8].window.windowID, 7u);
}

} // namespace
