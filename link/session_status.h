#pragma once
// What a session says about itself: the status lines (the timeline's
// "status"), the attract-mode and controller-input traces, and the frame
// timings in the windows' titles and the "two cabinets perf:" line.
#include "link/session.h"

#include <SDL3/SDL.h>

#include <string>

// The lines of the "status" word: the session, its sound, each player and
// the Live Monitor, on the error stream.
void print_session_status(const session_state& s);

// After a session frame (M1_ATTRACT_TRACE): a line for each view whose phase
// or boot word changed since its last line.
void trace_attract(session_state& s);

// The "input: ..." line of a gamepad button press or release (M1_INPUT_TRACE).
std::string input_trace_line(const session_state& s, const SDL_GamepadButtonEvent& button, uint64_t now_ms);

// Past 119 frames of timings: the timing title on every running cabinet's
// window, the perf line, the statistics restarted. False after "two
// cabinets: timing title: %s" when a title can't be set.
bool report_frame_stats(session_state& s, uint64_t now_ns);
// Each running cabinet's window back to its plain title (F9 switched the
// timings off); false after "two cabinets: window title: %s".
bool restore_window_titles(session_state& s);
