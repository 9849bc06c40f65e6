#pragma once
// The session loop's own steps between the test timeline and the frames:
// each SDL event (the keys, the controllers, the windows, the renderer),
// the menu opening and closing, and the free camera.
#include "link/session.h"
#include "link/session_pictures.h"

#include <SDL3/SDL.h>

#include <cstdint>

// What an event or the menu's change leaves to the pass.
struct pass_requests {
    int exit_code = 0;         // non-zero: the session ends with it
    bool foreground = false;   // the application came back: the sound reopens
    bool reset_pace = false;   // the pacing starts over
};

// One event of the pass. `input_trace` prints the gamepad buttons'
// "input: ..." lines; `now_ms` is SDL's millisecond clock.
void handle_session_event(session_state& s, session_picture_state& p, const SDL_Event& event, bool input_trace,
                          uint64_t now_ms, pass_requests& out);

// After the events: when the menu opened or closed since the last pass
// (`menu_was_open`), the pause, the sound, and on closing the settings the
// menu changed carried out (saved, applied, a reset when they need one).
void session_menu_change(session_state& s, bool& menu_was_open, pass_requests& out);

// The free camera flown from the keyboard while cabinet 1 has it on and the
// menu is closed: W/S, A/D, E/Q move, the arrows turn and tilt, Shift four
// times as fast, over `seconds` (at most 0.1) since the previous pass.
// `keys` is SDL's keyboard state.
void session_free_camera(session_state& s, const bool* keys, double seconds);
