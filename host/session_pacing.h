#pragma once
// How many session frames a pass of two-cabinet play runs, and running them:
// the board's rate, steered towards three frames of queued sound, on the
// main thread inside the frame loop or, one at a time, on the session's game
// thread while the main thread draws and presents.
#include "link/session.h"

#include <cstdint>

// One machine frame of sound: 48000 stereo 16-bit samples a second over the
// board's rate.
inline constexpr double session_frame_bytes = 48000.0 * 4 / 57.52416014726185;
// More queued sound than this (0.3 s) holds the game thread back.
inline constexpr int session_worker_queue_limit = 57600;

// One pacing update: `dt` seconds passed, `queued_frames` of sound wait on
// the stream (negative: unknown).
void adjust_audio_pace(session_pace& pace, double dt, double queued_frames);

// What a pass's pacing step needs besides the session.
struct pacing_inputs {
    uint64_t now_ns = 0;      // SDL's clock
    double fixed_dt = 0;      // seconds a pass counts whatever the clock says; 0 = the clock's
    int queued_bytes = -1;    // the stream's queue; negative without a stream
};

// Steps 2 to 5 of the pacing step: dt, the pause, fast-forward, the update.
void session_pacing_step(session_state& s, const pacing_inputs& in);

// The frames the credit allows, on the main thread; false when the session
// must end with exit code 1.
bool run_session_frames(session_state& s);

// After every session frame: count it, spend its credit, mix and queue its
// sound. False when the sound couldn't be queued.
bool finish_session_frame(session_state& s, bool lan_booting, uint64_t emulation_ns);

// May the next frame run on the game thread now?
bool session_pacing_check(const session_state& s);
// The game thread's job: one session frame of cabinet 1 (and whatever the
// frame runs), its elapsed time stored in `s.frame_ns`.
void session_frame_job(session_state& s, bool early);
// Posts one frame to the game thread.
void post_game_thread_frame(session_state& s, bool early);
// Waits for the frame in flight and finishes it; false ends the session
// with exit code 1.
bool wait_session_worker(session_state& s);

// When the pass sleeps until: 8 ms ahead (1 ms after skipped pictures), and
// no later than the next frame falls due or a view's next picture.
uint64_t session_pass_deadline(const session_state& s, uint64_t now_ns, bool pictures_skipped);
