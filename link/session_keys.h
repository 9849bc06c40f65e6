#pragma once
// The session's keys and controller buttons: which action a key press or a
// gamepad button asks for in the session's state (the tables), and the
// actions the session carries out itself.
#include "link/session.h"

#include <SDL3/SDL.h>

enum class session_key {
    none,
    // Replay keys, ahead of every other key while a replay is open.
    replay_camera, replay_jump, replay_toggle_play, replay_live_camera, replay_speed_reset, replay_step_forward,
    replay_backwards, replay_faster, replay_slower,
    // The general keys.
    open_menu, free_camera, join, start_press, restart_race, reset, lan_reset_refused, fast_forward, render_scale,
    picture_shape, frame_timings, screenshot, layout, fullscreen, pause,
};

struct key_choice {
    session_key action = session_key::none;
    int slot = -1;  // the player cabinet a camera binding or start key belongs to
};

// The action of a key press (repeats do nothing), by the key table in its
// order.
key_choice session_key_action(const session_state& s, const SDL_KeyboardEvent& key);

// What a gamepad button press asks for, in the order of the button rules.
enum class session_button {
    none,
    replay_toggle_play, replay_speed_reset,  // buttons 21 and 24 while any replay is open
    replay_action,       // by the replay button map, on the presser's open replay
    open_menu,
    view_held,           // View on a running player's gamepad: the hold starts
    hold_consumed,       // a combination button while View is held
    rescan,              // a gamepad that is no player 1's or 2's
    claim,               // a player slot's start button: that slot claims its player
};

struct button_choice {
    session_button action = session_button::none;
    int slot = -1;  // the pressing player (running, or the claiming slot)
};

// `now_ms` is what a started View hold remembers. The action's own state
// (View held, the hold consumed) is set here; what remains is the
// caller's.
button_choice session_button_action(session_state& s, const SDL_GamepadButtonEvent& button, uint64_t now_ms);

// The replay button map: what a button does on an open replay; the
// transport's words (`replay_toggle_play`, `replay_jump`, ... or none).
enum class replay_button {
    none, toggle_play, jump, close, slower, faster, previous_car, next_car, backwards, step_forward,
};
replay_button replay_button_action(SDL_Gamepad* gamepad, SDL_GamepadButton button, bool view_held);

// True while any player cabinet has a replay open.
bool any_replay_open(const session_state& s);

// The session's own keys: F4, F5, F6, F7, F9, F12, Tab and P (the pause and
// its line), the full-screen keys, Esc. 0 to go on, else the exit code.
int run_session_key(session_state& s, key_choice choice, uint64_t now_ns);

// Every view's free camera on or off together.
void set_free_camera_all(session_state& s, bool on);
