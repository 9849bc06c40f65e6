#pragma once
// The session carries out its test timeline's words: once per pass, before
// the events, so that what they inject is handled in the same pass.
#include "host/session_timeline.h"
#include "link/session.h"

#include <cstdint>

// The identity a join from the timeline claims, and that "disconnect2" unplugs.
inline constexpr SDL_JoystickID timeline_pad_id = 0x7ffffffe;

// The timeline's state in a session: its entries and its controllers.
struct session_test_timeline {
    session_timeline entries;
    test_controllers pads;
};

// The words due in this pass, carried out in order. 0 to go on, else the
// session's exit code (1 when SDL refuses, 2 for a word that can't act).
// `sleep_clock_ns` is the loop's last reading of the sleep-inclusive clock,
// which "sleep" moves back.
int run_session_timeline(session_state& s, session_test_timeline& t, uint64_t now_ms, uint64_t& sleep_clock_ns);
// One action; the same answers.
int run_timeline_action(session_state& s, test_controllers& pads, const timeline_action& a, uint64_t& sleep_clock_ns);

// Every player slot's gamepad reassigned (players up to the game's most; a
// joined controller pinned to its player). When the assignment changed,
// the running cabinets' control states start afresh and the menu is
// rebuilt; true then.
bool rescan_session_gamepads(session_state& s);
