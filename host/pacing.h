#pragma once
// How many machine frames a pass of the loop runs, and whether it makes a
// picture: the board's own rate, steered by the queued sound so that about
// three frames of it stay queued, and the presentation rate, locked to the
// display's refresh when the passes run in step with it. Pure: the pass
// hands in its clock reading and its audio queue.
#include <cstdint>

// The board's frame rate: 16 MHz / (656 ticks x 424 lines).
inline constexpr double machine_rate = 57.52416014726185;
// Bytes of sound a machine frame brings, as the pacing counts them.
inline constexpr int audio_frame_bytes = 3336;
// No machine frame runs while this much sound (17 frames) is queued.
inline constexpr int audio_gate = 17 * audio_frame_bytes + 1;
// The queue the steering aims at: three frames.
inline constexpr int audio_target = 3 * audio_frame_bytes;
// Audio bytes a second, for messages and the trace.
inline constexpr double audio_bytes_per_second = audio_frame_bytes * machine_rate;
// Time beyond this between two passes is a sleep or a stall, not game time.
inline constexpr double gap_limit = 0.5;
inline constexpr double one_machine_frame = 0.017384;
// Machine frames a pass runs while fast-forward is held.
inline constexpr int fast_forward_frames = 8;

// The machine rate for an average audio queue: a queue above three frames
// slows the machine by up to 1%, one below speeds it up by up to 1%.
double steered_rate(double audio_average);
// Frames to run at once to refill a queue that holds less than one and a half
// frames; 0 otherwise.
int catch_up_target(int queued);

// What a pass hands the pacing.
struct pass_clock {
    int64_t now_ns = 0;        // the tick clock
    double step_hz = 0;        // a fixed pass time of 1 / step_hz seconds; 0 = real time
    int queued = -1;           // audio bytes waiting; negative without a stream
    bool fast_forward = false; // the fast-forward key is held (and no attract mode behind the menu)
    bool steer = true;         // the queue steers (no attract mode behind the menu)
    int fps = 60;              // pictures a second
    // Vsync quantising may apply (no M1_NO_EVEN_PACE, not hidden, frame
    // blending on, the window visible, vsync on); refresh_hz 0 = not known.
    bool even_pace = false;
    double refresh_hz = 0;
};

// What the pacing decided for the pass.
struct pass_plan {
    double dt = 0;             // the pass time that was run, seconds
    double gap = 0;            // a real-time gap not run as game time (seconds); 0 = none
    int frames = 0;            // machine frames to run now
    bool picture_due = false;
    bool audio_full = false;   // the queue stopped the frames
    bool report_full = false;  // ... for the first time in the run: say so once
    bool quantised = false;    // the pass time was snapped to the display's refresh
};

// The machine-frame clock and the presentation phase. All but frames_done,
// the audio average and the once-a-run report are reset together by
// restart().
struct pacing_state {
    int64_t last_pass_ns = 0;
    double frame_clock = 0;      // machine frames that should have run by now
    uint64_t frames_done = 0;
    double raw_sum = 0;          // vsync quantising: real time summed
    double quantised_sum = 0;    // ... and the quantised time handed out
    double step_average = 0;     // running average of the pass time
    double cap_average = 1.0 / 120;
    double catch_up_credit = 0;
    double phase = 1.0;          // of a picture period; a picture is due at 1
    double audio_average = audio_target;
    bool full_reported = false;

    // One pass's clock step, frames due and picture phase.
    pass_plan step(const pass_clock& clock);
    // Adds a pass of `dt` seconds and returns the frames to run; `queued`
    // is the audio queue in bytes, negative without an audio stream.
    // `audio_full` tells whether the gate stopped the frames.
    int frames_due(double dt, int queued, bool& audio_full);
    // After the frames of a pass: a fraction of a frame is carried to the
    // next pass, never a whole one.
    void carry_fraction();
    // Nothing accumulates while the game stands still (a held pass), and a
    // gap's time is never run: the clock starts again from `now_ns`.
    void restart(int64_t now_ns);
    // After a gap or a new audio device: also the audio average starts again
    // from the target.
    void restart_with_audio(int64_t now_ns);
};
