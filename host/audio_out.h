#pragma once
// The sound's way out: every machine frame's samples go onto one SDL audio
// stream on the default playback device, whose queue is also the loop's
// measure of time. A watchdog reopens a stalled or lost device; after a
// system sleep or a long stall the stream is emptied so that stale sound is
// never played.
#include <SDL3/SDL_audio.h>

#include <cstdint>
#include <vector>

struct pacing_state;

// The clock that keeps counting while the system sleeps, in nanoseconds.
namespace audio_wake_clock {
uint64_t ticks();
}

inline constexpr SDL_AudioSpec playback_spec{SDL_AUDIO_S16LE, 2, 48000};
// Without draining for this long a playing device counts as stalled; no
// reopen comes sooner than this after the last.
inline constexpr uint64_t audio_stall_ms = 2000;

struct audio_watchdog {
    int last_queued = 0;         // the queue at the last check plus every byte queued since
    uint64_t last_progress = 0;  // ms: last seen draining, or with nothing to do
    uint64_t retry_at = 0;       // ms: no reopen before this
};

// The watchdog's decision for one check, with the queue `queued` read from
// the stream (ignored without one): the reason to reopen the device, or
// null. Updates last queued and last progress.
const char* audio_watchdog_reason(audio_watchdog& w, bool has_stream, int queued, bool playing, uint64_t now_ms,
                                  bool force);

struct audio_output {
    SDL_AudioStream* stream = nullptr;  // null: no sound (the watchdog retries)
    audio_watchdog watchdog;
    float gain = 1.0f;                  // volume / 100; 0 in a hidden run
    int dropouts = 0;                   // frames queued onto an empty stream
    // Reopenings by the watchdog, and openings that failed (the first one
    // included): the first of each reaches the terminal, the rest only a log
    // file (a missing device would otherwise fill the terminal every two
    // seconds).
    int reopened = 0;
    int open_failures = 0;
};

// A stream on the default playback device in `playback_spec` at `gain`,
// its device resumed when asked; null (SDL's error set) when it can't open.
SDL_AudioStream* open_playback_stream(float gain, bool resume);
// The stream on the default playback device at start-up: the gain set and
// the device resumed; "no audio: ..." and no stream when it can't open.
void open_audio_output(audio_output& out, float gain);
// The watchdog, once a pass; true when it reopened the device (whether or
// not the new stream works).
bool open_audio_stream(audio_output& out, bool playing, uint64_t now_ms, bool force, bool menu_open);
// Reopens (when asked) and empties the stream after a gap; the pacing part
// of the restart is the caller's (pacing_state::restart_with_audio).
void restart_audio_device(audio_output& out, bool reopen, bool menu_open, uint64_t now_ms);
// Both: pacing and audio start again.
void restart_audio_after_gap(audio_output& out, pacing_state& pacing, bool reopen, bool menu_open, int64_t now_ns);
// One machine frame's samples onto the stream (counts a dropout when it ran dry).
void queue_frame_audio(audio_output& out, const std::vector<int16_t>& samples);
int queued_audio_bytes(const audio_output& out);
void close_audio_output(audio_output& out);
