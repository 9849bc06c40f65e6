/*
 * Turns scripted test words into actions and SDL events, so that a session can be driven without a
 * person. Two timelines are parsed into one session_timeline, and one call per pass collects the
 * words that are due, the millisecond clock waiting for the pass timeline to run out. A second
 * step maps a word to a timeline_action, which the caller carries out through the functions
 * further down. Those work in two ways: the test pad functions drive virtual controllers through
 * SDL's joystick layer and share the slots of test_controllers, while the inject functions put a
 * finished event straight into SDL's queue and leave device state alone.
 */
#include "host/session_timeline.h"

#include "host/virtual_gamepad.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

// Both texts are parsed before either result is checked, so a bad millisecond timeline ends in the
// same message and the same empty result as a bad pass timeline.
std::optional<session_timeline> read_session_timeline(const char* at, const char* ms, uint64_t now_ms) {
    auto by_pass = parse_timeline(at);
    auto by_ms = parse_timeline(ms);
    if (!by_pass || !by_ms) {
        std::fprintf(stderr, "two cabinets: invalid M1_EVENTS_AT timeline\n");
        return std::nullopt;
    }
    session_timeline t;
    t.at = std::move(*by_pass);
    t.ms = std::move(*by_ms);
    // The fired flags run parallel to the entries by index, so the entry lists must not be
    // reordered or resized after this.
    t.at_fired.assign(t.at.size(), false);
    t.ms_fired.assign(t.ms.size(), false);
    // An entry for a pass before the first can never fire, so it can't hold
    // the millisecond clock back either.
    const bool waits = std::any_of(t.at.begin(), t.at.end(), [](const timed_event& e) { return e.pass >= 0; });
    if (!waits) {
        t.ms_started = true;
        t.ms_start = now_ms;
    }
    return t;
}

// Call this exactly once per pass, with a clock that never runs backwards. With entry a at pass 3
// and millisecond entries b at 0 and c at 50, the call for pass 3 returns a and b, and c comes in
// the first pass at least 50 ms later.
std::vector<std::string> take_timeline_words(session_timeline& t, uint64_t now_ms) {
    std::vector<std::string> words;
    long last = -1;
    for (std::size_t i = 0; i < t.at.size(); ++i) {
        // The maximum is taken over fired entries too and before the skip below, so the entries
        // may stand in any order: passes 5 and 2 still give 5.
        last = std::max(last, t.at[i].pass);
        if (t.at_fired[i] || t.at[i].pass != t.pass) continue;
        t.at_fired[i] = true;
        words.push_back(t.at[i].word);
    }
    // Checked after the whole scan, when `last` is final. Starting the clock here, before the
    // millisecond loop, lets entries at 0 ms fire in this same pass.
    if (!t.ms_started && t.pass >= last) {
        t.ms_started = true;
        t.ms_start = now_ms;
    }
    if (t.ms_started) {
        const uint64_t elapsed = now_ms - t.ms_start;
        for (std::size_t i = 0; i < t.ms.size(); ++i) {
            // For millisecond entries the `pass` field holds milliseconds. The test for a positive
            // value comes before the cast, since a negative one would turn into a huge unsigned
            // number and never fire. Entries due in the same pass come out in list order, not by
            // time.
            if (t.ms_fired[i] || (t.ms[i].pass > 0 && elapsed < static_cast<uint64_t>(t.ms[i].pass))) continue;
            t.ms_fired[i] = true;
            words.push_back(t.ms[i].word);
        }
    }
    // Counted after the comparisons, so the first call handles pass 0.
    ++t.pass;
    return words;
}

namespace {

// A row uses either the button or the axis; the other one holds SDL's invalid value.
struct pad_word {
    const char* word;
    timeline_kind kind;
    SDL_GamepadButton button;
    SDL_GamepadAxis axis;
    bool down;
};

// Words are matched whole, so a release exists just where it has a row of its own: "up-share" has
// none and ends up in the key case of read_timeline_word.
constexpr pad_word pad_words[] = {
    {"replaylive", timeline_kind::trigger, SDL_GAMEPAD_BUTTON_INVALID, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, true},
    {"up-replaylive", timeline_kind::trigger, SDL_GAMEPAD_BUTTON_INVALID, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, false},
    {"replayview", timeline_kind::trigger, SDL_GAMEPAD_BUTTON_INVALID, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, true},
    {"up-replayview", timeline_kind::trigger, SDL_GAMEPAD_BUTTON_INVALID, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, false},
    {"share", timeline_kind::pad_button, SDL_GAMEPAD_BUTTON_MISC1, SDL_GAMEPAD_AXIS_INVALID, true},
    {"replayx", timeline_kind::pad_button, SDL_GAMEPAD_BUTTON_WEST, SDL_GAMEPAD_AXIS_INVALID, true},
    {"replayrestart", timeline_kind::pad_button, SDL_GAMEPAD_BUTTON_NORTH, SDL_GAMEPAD_AXIS_INVALID, true},
    {"replaypause", timeline_kind::pad_button, SDL_GAMEPAD_BUTTON_SOUTH, SDL_GAMEPAD_AXIS_INVALID, true},
    {"replayend", timeline_kind::pad_button, SDL_GAMEPAD_BUTTON_EAST, SDL_GAMEPAD_AXIS_INVALID, true},
    {"replayslower", timeline_kind::pad_button, SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, SDL_GAMEPAD_AXIS_INVALID, true},
    {"replayfaster", timeline_kind::pad_button, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, SDL_GAMEPAD_AXIS_INVALID, true},
    {"dpadleft", timeline_kind::pad_button, SDL_GAMEPAD_BUTTON_DPAD_LEFT, SDL_GAMEPAD_AXIS_INVALID, true},
    {"dpadright", timeline_kind::pad_button, SDL_GAMEPAD_BUTTON_DPAD_RIGHT, SDL_GAMEPAD_AXIS_INVALID, true},
    {"dpadup", timeline_kind::pad_button, SDL_GAMEPAD_BUTTON_DPAD_UP, SDL_GAMEPAD_AXIS_INVALID, true},
    {"dpaddown", timeline_kind::pad_button, SDL_GAMEPAD_BUTTON_DPAD_DOWN, SDL_GAMEPAD_AXIS_INVALID, true},
    {"holdmenu1", timeline_kind::menu_hold, SDL_GAMEPAD_BUTTON_BACK, SDL_GAMEPAD_AXIS_INVALID, true},
    {"upmenu1", timeline_kind::menu_hold, SDL_GAMEPAD_BUTTON_BACK, SDL_GAMEPAD_AXIS_INVALID, false},
};

// Words that need nothing beyond their kind. "disconnect2" is matched as a whole word here, its
// digit isn't read as a pad number.
constexpr struct {
    const char* word;
    timeline_kind kind;
} plain_words[] = {
    {"status", timeline_kind::status},       {"sleep", timeline_kind::sleep},
    {"save", timeline_kind::save},           {"autosave", timeline_kind::autosave},
    {"close", timeline_kind::close},         {"close-monitor", timeline_kind::close_monitor},
    {"fourpads", timeline_kind::four_pads},  {"disconnect2", timeline_kind::disconnect},
    {"resize", timeline_kind::resize},       {"resize-monitor", timeline_kind::resize_monitor},
    {"alt-return", timeline_kind::alt_return},
};

// "<stem><n>" with n from 1 to `most`: n, else 0.
int numbered(const std::string& word, const char* stem, int least, int most) {
    const std::size_t length = std::strlen(stem);
    // Exactly one character may follow the stem, so "pad" and "pad10" both give 0.
    if (word.size() != length + 1 || word.compare(0, length, stem) != 0) return 0;
    // A character that isn't a digit falls outside the range by itself: 'x' - '0' is 72. As
    // callers pass a `least` of 1 or more, 0 can stand for no match.
    const int n = word[length] - '0';
    return n >= least && n <= most ? n : 0;
}

} // namespace

// Tries whole words first, then numbered words, then prefixes; what is left is taken as a key
// name, so an unknown word isn't rejected here. A malformed click is the one case that returns
// nothing.
std::optional<timeline_action> read_timeline_word(const std::string& word) {
    timeline_action a;
    for (const auto& w : plain_words)
        if (word == w.word) {
            a.kind = w.kind;
            return a;
        }
    for (const pad_word& w : pad_words)
        if (word == w.word) {
            a.kind = w.kind;
            a.button = w.button;
            a.axis = w.axis;
            a.down = w.down;
            return a;
        }
    // Starts at 2, so "pad1" doesn't join anyone and falls through to the key case.
    if (const int n = numbered(word, "pad", 2, 4)) {
        a.kind = timeline_kind::join;
        a.pad = n;
        return a;
    }
    if (const int n = numbered(word, "unplug", 1, 4)) {
        a.kind = timeline_kind::unplug;
        a.pad = n;
        return a;
    }
    const int tap = numbered(word, "tap", 1, 4);
    // "tap3" taps Start on pad 3, while both menu words tap Back on pad 1.
    if (tap || word == "menu1" || word == "menucombo1") {
        a.kind = timeline_kind::tap;
        a.pad = tap ? tap : 1;
        const SDL_GamepadButton b = tap ? SDL_GAMEPAD_BUTTON_START : SDL_GAMEPAD_BUTTON_BACK;
        // The order is the point of the combination: the left shoulder goes down and up while Back
        // is still held.
        if (word == "menucombo1")
            a.taps = {{b, true},
                      {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, true},
                      {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, false},
                      {b, false}};
        else
            a.taps = {{b, true}, {b, false}};
        return a;
    }
    if (word == "testpads" || word == "tappads" || word == "latepads") {
        a.kind = timeline_kind::two_pads;
        a.two_pads = word == "testpads" ? 0 : word == "tappads" ? 1 : 2;
        return a;
    }
    if (word.rfind("click-", 0) == 0) {
        int used = 0;
        // %n isn't counted in sscanf's result, so 2 means both numbers were read. `used` is then
        // where reading stopped: 13 for "click-320-240", the terminating null, whereas
        // "click-320-240x" leaves an x there and is refused.
        if (std::sscanf(word.c_str(), "click-%d-%d%n", &a.x, &a.y, &used) != 2 || word[static_cast<size_t>(used)]) {
            std::fprintf(stderr, "two cabinets: invalid mouse click timeline\n");
            return std::nullopt;
        }
        a.kind = timeline_kind::click;
        return a;
    }
    if (word.rfind("text-", 0) == 0) {
        a.kind = timeline_kind::text;
        a.text = word.substr(5);
        return a;
    }
    a.kind = timeline_kind::key;
    // "up-" is tested first and rules out Shift, so "up-shift-a" looks up a key called "shift-a".
    // The cuts of 3 and 6 characters below are the lengths of the two prefixes.
    const bool up = word.rfind("up-", 0) == 0;
    a.shift = !up && word.rfind("shift-", 0) == 0;
    a.down = !up;
    a.scancode = menu_key_scancode(up ? word.substr(3) : a.shift ? word.substr(6) : word);
    return a;
}

// ---- Test controllers ----

namespace {

// Clearing the pointers makes a second call harmless. The id stays, because the callers still need
// it to detach the controller.
void close_test_pad(test_controllers& pads, std::size_t i) {
    if (pads.gamepads[i]) SDL_CloseGamepad(pads.gamepads[i]);
    if (pads.joysticks[i]) SDL_CloseJoystick(pads.joysticks[i]);
    pads.gamepads[i] = nullptr;
    pads.joysticks[i] = nullptr;
}

} // namespace

// Stops the build if SDL's enums grow or shrink, so that the button and axis counts given for the
// test controllers get looked at again.
static_assert(SDL_GAMEPAD_BUTTON_COUNT == 26 && SDL_GAMEPAD_AXIS_COUNT == 6, "a test controller's buttons and axes");

// Handles are closed before their controller is detached. Since every slot ends up empty, calling
// this early leaves the destructor nothing to hand to SDL.
void release_test_controllers(test_controllers& pads) {
    for (std::size_t i = 0; i < pads.ids.size(); ++i) {
        close_test_pad(pads, i);
        if (pads.ids[i] && !SDL_DetachVirtualJoystick(pads.ids[i]))
            std::fprintf(stderr, "two cabinets: detach test controller: %s\n", SDL_GetError());
        // Cleared even after a failed detach, so it isn't tried again.
        pads.ids[i] = 0;
    }
}

bool attach_test_controllers(test_controllers& pads, int count) {
    for (std::size_t i = 0; i < pads.ids.size() && static_cast<int>(i) < count; ++i) {
        // Filled slots count towards `count`: with pad 1 detached and pad 2 still there, a count
        // of 2 attaches pad 1 again. A count above 4 fills the four slots and succeeds. After a
        // failure the pads attached so far stay.
        if (pads.ids[i]) continue;
        pads.ids[i] = attach_virtual_gamepad(test_controller_name);
        if (!pads.ids[i]) {
            std::fprintf(stderr, "two cabinets: attach test controller: %s\n", SDL_GetError());
            return false;
        }
    }
    return true;
}

bool open_test_pad(test_controllers& pads, int n, bool as_gamepad) {
    // For n = 0 this wraps to a huge index, which does no harm as the range check below stops
    // before `ids` is read.
    const auto i = static_cast<std::size_t>(n - 1);
    if (n < 1 || n > 4 || !pads.ids[i]) {
        SDL_SetError("no test pad %d", n);
        std::fprintf(stderr, "two cabinets: open test gamepad: %s\n", SDL_GetError());
        return false;
    }
    // Handles already open are reused, so repeated calls don't pile up opens. A joystick that
    // opened stays open even if the gamepad then fails; release_test_controllers closes it.
    if (!pads.joysticks[i]) pads.joysticks[i] = SDL_OpenJoystick(pads.ids[i]);
    if (as_gamepad && !pads.gamepads[i]) pads.gamepads[i] = SDL_OpenGamepad(pads.ids[i]);
    if (!pads.joysticks[i] || (as_gamepad && !pads.gamepads[i])) {
        std::fprintf(stderr, "two cabinets: open test gamepad: %s\n", SDL_GetError());
        return false;
    }
    return true;
}

bool detach_test_pad(test_controllers& pads, int n) {
    const auto i = static_cast<std::size_t>(n - 1);
    if (n < 1 || n > 4 || !pads.ids[i]) {
        SDL_SetError("no test pad %d", n);
        std::fprintf(stderr, "two cabinets: disconnect test controller: %s\n", SDL_GetError());
        return false;
    }
    close_test_pad(pads, i);
    const bool detached = SDL_DetachVirtualJoystick(pads.ids[i]);
    // The slot is freed whether or not SDL agreed, so attach_test_controllers can fill it again.
    pads.ids[i] = 0;
    if (!detached) std::fprintf(stderr, "two cabinets: disconnect test controller: %s\n", SDL_GetError());
    return detached;
}

bool set_pad_buttons(SDL_Joystick* joystick, const std::vector<tap_step>& steps) {
    for (const tap_step& s : steps) {
        if (!SDL_SetJoystickVirtualButton(joystick, s.button, s.down)) return false;
        SDL_UpdateJoysticks();
    }
    return true;
}

bool tap_test_pad(test_controllers& pads, int n, const std::vector<tap_step>& steps) {
    const auto i = static_cast<std::size_t>(n - 1);
    if (n < 1 || n > 4 || !pads.ids[i]) {
        SDL_SetError("no test pad %d", n);
        std::fprintf(stderr, "two cabinets: open test pad for tap: %s\n", SDL_GetError());
        return false;
    }
    // The tap's own handles: a pad that was open stays open afterwards.
    SDL_Gamepad* gamepad = SDL_OpenGamepad(pads.ids[i]);
    if (!gamepad) {
        std::fprintf(stderr, "two cabinets: open test pad for tap: %s\n", SDL_GetError());
        return false;
    }
    // The joystick belongs to the gamepad handle: it isn't closed by itself and mustn't be used
    // after SDL_CloseGamepad. The error is printed before that close, which could replace it.
    const bool tapped = set_pad_buttons(SDL_GetGamepadJoystick(gamepad), steps);
    if (!tapped) std::fprintf(stderr, "two cabinets: test pad tap: %s\n", SDL_GetError());
    SDL_CloseGamepad(gamepad);
    return tapped;
}

// ---- Injected events ----

namespace {

bool push(SDL_Event& event, const char* what) {
    // SDL_PushEvent answers false also for an event a filter dropped, with
    // no error set; only a real refusal ends the run.
    SDL_ClearError();
    // The error was cleared just above, so an empty text here means a dropped event; an old error
    // left standing would be taken for a refusal.
    if (SDL_PushEvent(&event) || !*SDL_GetError()) return true;
    std::fprintf(stderr, "two cabinets: %s: %s\n", what, SDL_GetError());
    return false;
}

} // namespace

bool inject_key(int scancode, bool down, SDL_Keymod mod) {
    SDL_Event event{};
    event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    event.key.scancode = static_cast<SDL_Scancode>(scancode);
    // The key code comes from the current layout with `mod` applied, so key and modifiers in the
    // event agree.
    event.key.key = SDL_GetKeyFromScancode(event.key.scancode, mod, false);
    event.key.mod = mod;
    event.key.down = down;
    return push(event, "inject event");
}

bool inject_text(const std::string& text) {
    // A text event points at its text, which must outlive the event's stay
    // in the queue: the last few injected texts are kept.
    static std::deque<std::string> kept;
    kept.push_back(text);
    // A deque keeps its other strings in place when one is added or dropped at the ends, so queued
    // pointers stay valid. The 17th text drops the first, whose event must have been handled by
    // then.
    if (kept.size() > 16) kept.pop_front();
    SDL_Event event{};
    event.type = SDL_EVENT_TEXT_INPUT;
    event.text.text = kept.back().c_str();
    return push(event, "inject event");
}

bool inject_click(SDL_WindowID window, int x, int y) {
    // Press and release are two events; if the press is refused, no release is sent.
    for (bool down : {true, false}) {
        SDL_Event event{};
        event.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
        event.button.windowID = window;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.down = down;
        event.button.clicks = 1;
        event.button.x = static_cast<float>(x);
        event.button.y = static_cast<float>(y);
        if (!push(event, "inject mouse click")) return false;
    }
    return true;
}

// Sends the press alone, with no release and no change to the pad's state, unlike tap_test_pad.
bool inject_pad_button(SDL_JoystickID pad, SDL_GamepadButton button) {
    SDL_Event event{};
    event.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    event.gbutton.which = pad;
    event.gbutton.button = static_cast<Uint8>(button);
    event.gbutton.down = true;
    return push(event, "inject event");
}

// Just announces the removal: the controller stays attached, whereas detach_test_pad really takes
// it away.
bool inject_pad_removed(SDL_JoystickID pad) {
    SDL_Event event{};
    event.type = SDL_EVENT_GAMEPAD_REMOVED;
    event.gdevice.which = pad;
    return push(event, "inject event");
}

// A request like that of a window's close button; the window stays until the event's handler acts
// on it.
bool inject_window_close(SDL_WindowID window) {
    SDL_Event event{};
    event.type = SDL_EVENT_WINDOW_CLOSE_REQUESTED;
    event.window.windowID = window;
    return push(event, "inject event");
}
