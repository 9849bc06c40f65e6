#pragma once
// Race replays in two-cabinet play: every player cabinet plays its own
// recording of the race on a second machine, all opened, driven and closed
// together. Commands that fail on one cabinet still run on the others; their
// messages are toasted (or printed without a menu).
#include "link/session.h"

#include <cstdint>

// Opens the replays: of the race so far (`so_far`) or of the completed race.
// With replays already open, the race so far pauses them and the completed
// race closes them.
void open_race_replay(session_state& s, bool so_far, bool completed);
void close_replays(session_state& s);

void replay_toggle_play(session_state& s);
void replay_change_speed(session_state& s, int delta);
void replay_set_direction(session_state& s, int direction);
void replay_jump(session_state& s);
// One frame forwards on paused replays; at the end of the recording (or
// while playing) the replays play forwards instead.
void replay_step_forward(session_state& s, int slot);
// The followed car (`direction` -1 or +1) and the camera (kind 0 next
// replay camera, 1 live camera, 2 next game view) of one cabinet's replay.
void replay_command(session_state& s, int slot, int direction);
void replay_set_option(session_state& s, int slot, int kind);

// Whether the open replay may hand back to the race it interrupted.
bool replay_can_resume_race(const session_state& s);

// Each pass before the pictures, for every open replay: the live render
// settings copied over, the camera inputs (menu closed, each on a new
// press), the playback advanced and the look-back switch. A replay that
// can't go on closes them all.
void session_replay_pass(session_state& s, bool menu_open, double refresh_hz);

// Window 1's refresh rate `refresh_hz` as a replay's pace may use it: 0
// (the clock alone) without vsync on that window, while it is minimised or
// out of sight, in a hidden session or with M1_NO_EVEN_PACE.
double session_replay_refresh_hz(const session_state& s, double refresh_hz);

// The open replay's picture of the cabinet drawn for this pass; null while
// no replay is open on it.
const bitmap_rgb32* session_replay_picture(session_cabinet& c);

// The replay bar from the first open replay; false when the overlay refused it.
bool show_session_replay_progress(session_state& s);
