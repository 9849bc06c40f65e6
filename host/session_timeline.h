#pragma once
// The test timeline of two-cabinet play: words fired at given passes
// (M1_EVENTS_AT) and then at given milliseconds (M1_EVENTS_MS), which the
// session turns into injected keys, clicks, text, controller input and
// window operations, so that a whole run can be driven without a person.
// Also the virtual test controllers those words attach and press.
#include "host/loop_switches.h"

#include <SDL3/SDL.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct session_timeline {
    std::vector<timed_event> at;  // by pass number, 0 the first pass
    std::vector<timed_event> ms;  // by milliseconds after the pass timeline's last entry
    std::vector<bool> at_fired, ms_fired;
    long pass = 0;                // passes counted so far
    bool ms_started = false;
    uint64_t ms_start = 0;        // SDL's millisecond clock when the millisecond timeline began
};

// Both timelines from their texts (either may be null). Nothing, after the
// line "two cabinets: invalid M1_EVENTS_AT timeline", when an entry doesn't
// parse: the session then ends with exit code 2. Without a pass timeline the
// millisecond one starts now.
std::optional<session_timeline> read_session_timeline(const char* at, const char* ms, uint64_t now_ms);

// The words due in this pass, pass timeline first, each once; counts the
// pass. An entry for a pass that has gone never fires. The millisecond clock
// starts in the pass that fires the pass timeline's last entry.
std::vector<std::string> take_timeline_words(session_timeline& t, uint64_t now_ms);

// What a timeline word does.
enum class timeline_kind {
    status, sleep, save, autosave, close, close_monitor,
    join,            // "pad2".."pad4": `pad` is the player
    trigger,         // the test controller's trigger: `axis`, `down`
    pad_button,      // a press event of the test controller: `button`
    menu_hold,       // the test controller's View held (`down`) or released
    tap,             // test pad `pad` opened, `buttons` pressed and released in order, closed
    four_pads,       // four test controllers attached, the gamepads rescanned
    two_pads,        // two test controllers attached and opened: `taps` 0 none, 1 Start tapped, 2 Start held
    unplug,          // test controller `pad` detached
    disconnect,      // a removed event for the timeline join's controller
    resize, resize_monitor,
    click,           // at `x`, `y` of window 1
    text,            // text input of `text`
    alt_return,
    key,             // `scancode` pressed (`down`) or released, with Shift when `shift`
};

// One step of a tap: a button of the test pad set down or up.
struct tap_step {
    SDL_GamepadButton button;
    bool down;
};

struct timeline_action {
    timeline_kind kind = timeline_kind::key;
    int pad = 0;
    SDL_GamepadAxis axis = SDL_GAMEPAD_AXIS_INVALID;
    SDL_GamepadButton button = SDL_GAMEPAD_BUTTON_INVALID;
    std::vector<tap_step> taps;
    int two_pads = 0;
    bool down = true;
    int x = 0, y = 0;
    std::string text;
    int scancode = 0;
    bool shift = false;  // "shift-<key>": the key pressed with Shift held
};

// The action of a word; nothing, after "two cabinets: invalid mouse click
// timeline", for a "click-" word without both numbers (exit code 2).
std::optional<timeline_action> read_timeline_word(const std::string& word);

// The name the test controllers are attached under.
inline constexpr const char* test_controller_name = "Split-screen regression pad";

struct test_controllers;
// Closes every handle and detaches every controller still attached; a
// detach that fails prints "two cabinets: detach test controller: %s" and
// the rest go on.
void release_test_controllers(test_controllers& pads);

// Virtual gamepads (26 buttons, 6 axes) the timeline attaches, and the
// handles through which it opens and presses them.
struct test_controllers {
    std::array<SDL_JoystickID, 4> ids{};  // test pads 1 to 4; 0 none
    std::array<SDL_Joystick*, 4> joysticks{};
    std::array<SDL_Gamepad*, 4> gamepads{};

    test_controllers() = default;
    test_controllers(const test_controllers&) = delete;
    test_controllers& operator=(const test_controllers&) = delete;
    ~test_controllers() { release_test_controllers(*this); }
};

// Attaches test pads until `count` are attached; false after "two cabinets:
// attach test controller: %s" (exit code 1).
bool attach_test_controllers(test_controllers& pads, int count);
// Test pad n (1 to 4) opened as a joystick (and as a gamepad with
// `as_gamepad`); false with the open line.
bool open_test_pad(test_controllers& pads, int n, bool as_gamepad);
// Test pad n detached; false after "two cabinets: disconnect test
// controller: %s".
bool detach_test_pad(test_controllers& pads, int n);
// Sets the buttons of a virtual pad in turn, SDL's joysticks updated after
// each so that every change is seen; false (SDL's error set) on the first
// refusal.
bool set_pad_buttons(SDL_Joystick* joystick, const std::vector<tap_step>& steps);
// A tap on test pad n: opened as a gamepad, the steps, closed again; false
// after "two cabinets: open test pad for tap: %s" or "two cabinets: test pad
// tap: %s".
bool tap_test_pad(test_controllers& pads, int n, const std::vector<tap_step>& steps);

// Injected events, each false after "two cabinets: inject event: %s" (the
// click's "inject mouse click") when SDL refuses.
bool inject_key(int scancode, bool down, SDL_Keymod mod = SDL_KMOD_NONE);
bool inject_text(const std::string& text);
bool inject_click(SDL_WindowID window, int x, int y);
bool inject_pad_button(SDL_JoystickID pad, SDL_GamepadButton button);
bool inject_pad_removed(SDL_JoystickID pad);
bool inject_window_close(SDL_WindowID window);
