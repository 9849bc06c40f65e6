#pragma once
// The single-cabinet loop: runs the machine's frames at the board's own rate,
// steered by the queued sound, pushes each frame's samples to the audio
// stream, and keeps the window alive until the player quits.
#include <SDL3/SDL_audio.h>
#include <SDL3/SDL_render.h>

#include <cstdint>

class model1;

// The board's frame rate: 16 MHz / (656 ticks x 424 lines).
inline constexpr double machine_rate = 57.52416014726185;
// Bytes of sound a machine frame brings, as the pacing counts them.
inline constexpr int audio_frame_bytes = 3336;
// No machine frame runs while this much sound (17 frames) is queued.
inline constexpr int audio_gate = 17 * audio_frame_bytes + 1;
// The queue the steering aims at: three frames.
inline constexpr int audio_target = 3 * audio_frame_bytes;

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

    // Frames to run in a pass of `dt` seconds; `queued` is the audio queue in
    // bytes, or negative without an audio stream. `audio_full` tells whether
    // the gate stopped the frames.
    int frames_due(double dt, int queued, bool& audio_full);
    // After a gap: nothing of the lost time is run as game time.
    void restart();
};

struct cabinet_loop {
    model1& machine;
    SDL_Renderer* renderer;
    SDL_AudioStream* audio;  // null: no sound
    bool hidden;
    long quit_after;         // passes; negative = never
};

// Runs passes until the player quits or `quit_after` passes are done.
void run_single_cabinet(const cabinet_loop& loop);
