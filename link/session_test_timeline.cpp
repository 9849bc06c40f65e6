/*
 * Carries out the words of a scripted test run against the live session, by injected SDL events,
 * virtual controllers or direct calls. Each due word is read into an action and run before the
 * next is read, and the first non-zero answer ends the pass. Order matters between words: those
 * that press a trigger or button act on the gamepad player one holds, so an earlier step must have
 * assigned one. The gamepad rescan at the end serves the four-pad word and is also open to other
 * callers.
 */
#include "link/session_test_timeline.h"

#include "host/gamepads.h"
#include "link/lan/lan.h"
#include "link/session_players.h"
#include "link/session_status.h"

#include <cstdio>

namespace {

// Zero has to remain the go-on value, because run_session_timeline stops at whatever code is
// non-zero.
constexpr int go_on = 0, failed = 1, refused = 2;

SDL_Window* last_player_window(const session_state& s) {
    // The search runs down from the highest running slot: with two players it tries slot 1, then
    // slot 0. The minimum keeps the monitor's slot out.
    for (int slot = std::min(s.player_count, live_monitor_slot) - 1; slot >= 0; --slot) {
        const auto& c = s.cabinets[static_cast<size_t>(slot)];
        if (c && c->display && c->display->window) return c->display->window;
    }
    return nullptr;
}

// The Live Monitor's window when it has one of its own.
SDL_Window* monitor_window(const session_state& s) {
    const auto& m = s.cabinets[live_monitor_slot];
    if (!m || !m->display || !m->display->window) return nullptr;
    // A monitor drawn into the first cabinet's display has no window to itself. Null here stops
    // the monitor words from closing or resizing the players' window.
    if (s.cabinets[0] && s.cabinets[0]->display == m->display) return nullptr;
    return m->display->window;
}

SDL_Gamepad* test_controller(const session_state& s) { return s.players[0].gamepad; }

// "tappads", "latepads", "testpads": two test pads attached and opened, the
// controller-added events they cause dropped.
int two_test_pads(test_controllers& pads, int taps) {
    if (!attach_test_controllers(pads, 2)) return failed;
    for (int n = 1; n <= 2; ++n) {
        if (!open_test_pad(pads, n, taps != 0)) return failed;
        SDL_Joystick* j = pads.joysticks[static_cast<size_t>(n - 1)];
        // With 0 taps the pads are only opened. With 1 Start is pressed and released, and with
        // other values it is left held down.
        if (taps == 0) continue;
        if (!set_pad_buttons(j, {{SDL_GAMEPAD_BUTTON_START, true}})) {
            std::fprintf(stderr, "two cabinets: test controller Start: %s\n", SDL_GetError());
            return failed;
        }
        if (taps == 1 && !set_pad_buttons(j, {{SDL_GAMEPAD_BUTTON_START, false}})) {
            std::fprintf(stderr, "two cabinets: release test controller Start: %s\n", SDL_GetError());
            return failed;
        }
    }
    // Pumping first puts the added events in the queue, where the flush can find them. Flushed
    // without it, they could turn up later and be handled as newly plugged pads.
    SDL_PumpEvents();
    for (SDL_EventType added : {SDL_EVENT_JOYSTICK_ADDED, SDL_EVENT_GAMEPAD_ADDED}) SDL_FlushEvent(added);
    return go_on;
}

} // namespace

int run_timeline_action(session_state& s, test_controllers& pads, const timeline_action& a, uint64_t& sleep_clock_ns) {
    using k = timeline_kind;
    switch (a.kind) {
    case k::status:
        print_session_status(s);
        return go_on;
    case k::sleep:
        // Moving the last reading back by 60 seconds makes the next one look a minute later than
        // it is: a reading of 100 s becomes 40 s.
        sleep_clock_ns -= 60'000'000'000ull;
        return go_on;
    case k::save:
        return save_cabinet_files(s) ? go_on : failed;
    case k::autosave:
        queue_cabinet_saves(s);
        return go_on;
    case k::close: {
        SDL_Window* w = last_player_window(s);
        // A session without a player window counts as done here, whereas the monitor's close word
        // refuses when its window is missing.
        return !w || inject_window_close(SDL_GetWindowID(w)) ? go_on : failed;
    }
    case k::close_monitor: {
        SDL_Window* w = monitor_window(s);
        if (!w) {
            std::fprintf(stderr, "Live Monitor: no spectator window to close\n");
            return refused;
        }
        return inject_window_close(SDL_GetWindowID(w)) ? go_on : failed;
    }
    case k::resize:
    case k::resize_monitor: {
        SDL_Window* w = a.kind == k::resize ? last_player_window(s) : monitor_window(s);
        if (!w) {
            if (a.kind == k::resize) return go_on;
            std::fprintf(stderr, "Live Monitor: no spectator window to resize\n");
            return refused;
        }
        if (!SDL_SetWindowSize(w, 800, 450)) {
            std::fprintf(stderr, "two cabinets: resize: %s\n", SDL_GetError());
            return failed;
        }
        return go_on;
    }
    case k::join:
        // The next free player joins, whichever of the words asked.
        request_player_join(s, static_cast<int>(timeline_pad_id));
        return go_on;
    case k::trigger: {
        SDL_Gamepad* g = test_controller(s);
        if (!g) {
            std::fprintf(stderr, "two cabinets: no test controller for replay trigger\n");
            return refused;
        }
        // A virtual trigger is a full-range joystick axis, so released is the minimum. The middle
        // value 0 would read as half pressed.
        if (!SDL_SetJoystickVirtualAxis(SDL_GetGamepadJoystick(g), a.axis,
                                        a.down ? SDL_JOYSTICK_AXIS_MAX : SDL_JOYSTICK_AXIS_MIN)) {
            std::fprintf(stderr, "two cabinets: test replay trigger: %s\n", SDL_GetError());
            return failed;
        }
        // The value set on the virtual axis takes effect at a joystick update. Forcing one here
        // lets the session see it without waiting for the next event pump.
        SDL_UpdateJoysticks();
        return go_on;
    }
    case k::pad_button:
    case k::menu_hold: {
        SDL_Gamepad* g = test_controller(s);
        if (!g) {
            std::fprintf(stderr, "two cabinets: no test controller for d-pad input\n");
            return refused;
        }
        // The button word carries no up or down state. The hold word sets the button on the
        // virtual pad itself, where it stays until another word changes it.
        if (a.kind == k::pad_button) return inject_pad_button(SDL_GetGamepadID(g), a.button) ? go_on : failed;
        if (!set_pad_buttons(SDL_GetGamepadJoystick(g), {{a.button, a.down}})) {
            std::fprintf(stderr, "two cabinets: test menu hold: %s\n", SDL_GetError());
            return failed;
        }
        return go_on;
    }
    case k::tap:
        return tap_test_pad(pads, a.pad, a.taps) ? go_on : failed;
    case k::four_pads:
        if (!attach_test_controllers(pads, 4)) return failed;
        // The answer is ignored on purpose: it tells whether the assignment changed, and no change
        // is not a failure.
        rescan_session_gamepads(s);
        return go_on;
    case k::two_pads:
        return two_test_pads(pads, a.two_pads);
    case k::unplug:
        return detach_test_pad(pads, a.pad) ? go_on : failed;
    case k::disconnect:
        return inject_pad_removed(timeline_pad_id) ? go_on : failed;
    case k::click: {
        // Without a window the click is sent with id 0, which in SDL means no window.
        SDL_Window* w = s.cabinets[0] && s.cabinets[0]->display ? s.cabinets[0]->display->window : nullptr;
        return inject_click(w ? SDL_GetWindowID(w) : 0, a.x, a.y) ? go_on : failed;
    }
    case k::text:
        return inject_text(a.text) ? go_on : failed;
    case k::alt_return:
        return inject_key(SDL_SCANCODE_RETURN, true, SDL_KMOD_LALT) ? go_on : failed;
    case k::key:
        return inject_key(a.scancode, a.down, a.shift ? SDL_KMOD_LSHIFT : SDL_KMOD_NONE) ? go_on : failed;
    }
    return go_on;
}

int run_session_timeline(session_state& s, session_test_timeline& t, uint64_t now_ms, uint64_t& sleep_clock_ns) {
    for (const std::string& word : take_timeline_words(t.entries, now_ms)) {
        const auto action = read_timeline_word(word);
        // Words are read one at a time, so those before an unreadable word have already acted, and
        // those after it in this pass are not run.
        if (!action) return refused;
        if (const int code = run_timeline_action(s, t.pads, *action, sleep_clock_ns)) return code;
    }
    return go_on;
}

bool rescan_session_gamepads(session_state& s) {
    std::array<SDL_Gamepad*, gamepad_players> handles{};
    std::array<const player_controls*, gamepad_players> players{};
    std::array<SDL_JoystickID, gamepad_players> pinned{};
    // Without a profile only one player is allowed for.
    const int most = s.profile ? std::min(s.profile->most_players, gamepad_players) : 1;
    for (int p = 0; p < gamepad_players; ++p) {
        const auto i = static_cast<size_t>(p);
        handles[i] = s.players[i].gamepad;
        // Players beyond the game's most keep a null entry. With a most of 2 and room for 4,
        // entries 0 and 1 point at controls and 2 and 3 stay null; player one gets an entry even
        // if the most is 0.
        if (p < std::max(most, 1)) players[i] = &s.players[i].controls;
        pinned[i] = static_cast<SDL_JoystickID>(s.players[i].joined_pad);
    }
    const bool changed = open_gamepads(handles, players, false, pinned);
    // The handles go back to the players before the changed test, so both ways out leave the
    // session holding the current ones.
    for (std::size_t i = 0; i < handles.size(); ++i) s.players[i].gamepad = handles[i];
    if (!changed) return false;
    for (int slot = 0; slot < s.player_count && slot < live_monitor_slot; ++slot)
        if (auto& c = s.cabinets[static_cast<size_t>(slot)]) c->input_state = {};
    if (s.menu && s.menu->is_open) s.menu->refresh();
    return true;
}
