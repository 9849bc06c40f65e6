#pragma once
// How many machine frames a pass of the loop runs: the board's own rate,
// steered by the queued sound so that about three frames of it stay queued.
#include <cstdint>

// The board's frame rate: 16 MHz / (656 ticks x 424 lines).
inline constexpr double machine_rate = 57.52416014726185;
// Bytes of sound a machine frame brings, as the pacing counts them.
inline constexpr int audio_frame_bytes = 3336;
// No machine frame runs while this much sound (17 frames) is queued.
inline constexpr int audio_gate = 17 * audio_frame_bytes + 1;
// The queue the steering aims at: three frames.
inline constexpr int audio_target = 3 * audio_frame_bytes;

// The machine rate for an average audio queue: a queue above three frames
// slows the machine by up to 1%, one below speeds it up by up to 1%.
double steered_rate(double audio_average);
// Frames to run at once to refill a queue that holds less than one and a half
// frames; 0 otherwise.
int catch_up_target(int queued);

// The machine-frame clock. A pass adds its real time at a rate that the audio
// queue steers by at most 1% and runs the whole frames that became due, never
// more than about a pass's worth, plus a few catch-up frames when the queue
// runs nearly dry.
struct pacing_state {
    double frame_clock = 0;      // machine frames that should have run by now
    uint64_t frames_done = 0;
    double cap_average = 1.0 / 120;
    double catch_up_credit = 0;
    double audio_average = audio_target;

    // Adds a pass of `dt` seconds and returns the frames to run; `queued`
    // is the audio queue in bytes, negative without an audio stream.
    // `audio_full` tells whether the gate stopped the frames.
    int frames_due(double dt, int queued, bool& audio_full);
    // After the frames of a pass: a fraction of a frame is carried to the
    // next pass, never a whole one.
    void carry_fraction();
    // After a gap: nothing of the lost time is run as game time, and the audio
    // average starts again from the target.
    void restart();
};
