/*
 * Keeps one playback stream alive and feeds it the machine's samples. A check reads the queue's
 * length, lets the watchdog decide whether playback has stopped and, if so, replaces the stream.
 * The frame path adds its byte count to the same watchdog record, so both must work on one
 * audio_output. A failed open leaves the stream null, which turns queueing into a no-op until a
 * later reopening succeeds.
 */
#include "host/audio_out.h"

#include "common/log.h"
#include "host/pacing.h"
#include "platform/platform.h"

uint64_t audio_wake_clock::ticks() { return platform::continuous_clock_ns(); }

// Draining shows as a queue shorter than last_queued, which already includes the bytes added since
// the last check: 8000 left then plus 3200 queued gives 11200, so reading 9600 means 1600 were
// played.
const char* audio_watchdog_reason(audio_watchdog& w, bool has_stream, int queued, bool playing, uint64_t now_ms,
                                  bool force) {
    const int e = has_stream ? queued : 0;
    // Sound waiting and none drained since the last check, while it should
    // play: no progress.
    if (!has_stream || !(playing && e > 0 && e >= w.last_queued)) w.last_progress = now_ms;
    w.last_queued = e;
    if (force) return "resuming after suspension";
    const bool stalled = playing && now_ms - w.last_progress >= audio_stall_ms;
    // A missing stream needs no stall, only retry_at to have passed; an existing one needs both.
    if ((has_stream && !stalled) || now_ms < w.retry_at) return nullptr;
    return has_stream ? "playback stalled" : "retrying playback";
}

SDL_AudioStream* open_playback_stream(float gain, bool resume) {
    SDL_AudioStream* stream =
        SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &playback_spec, nullptr, nullptr);
    if (!stream) return nullptr;
    // SDL opens the device paused, so without the resume call queued sound would wait unplayed.
    if (!SDL_SetAudioStreamGain(stream, gain) || (resume && !SDL_ResumeAudioStreamDevice(stream))) {
        SDL_DestroyAudioStream(stream);
        return nullptr;
    }
    return stream;
}

void open_audio_output(audio_output& out, float gain) {
    out.gain = gain;
    out.watchdog = {};
    out.stream = open_playback_stream(gain, true);
    if (!out.stream) {
        ++out.open_failures;
        m1::log_line("no audio: %s\n", SDL_GetError());
    }
}

bool open_audio_stream(audio_output& out, bool playing, uint64_t now_ms, bool force, bool menu_open) {
    const int queued = out.stream ? SDL_GetAudioStreamQueued(out.stream) : 0;
    const char* reason = audio_watchdog_reason(out.watchdog, out.stream != nullptr, queued, playing, now_ms, force);
    if (!reason) return false;
    const bool first = out.reopened++ == 0;
    (first ? m1::log_line : m1::log_detail)("sound: %s; reopening the default playback device\n", reason);
    if (out.stream) SDL_DestroyAudioStream(out.stream);
    // With the menu open the device stays paused, as the menu wants. A
    // device that stays missing makes the system's sound library write its
    // own complaints to standard error at every retry: after the first
    // failure a terminal doesn't see them again.
    {
        const m1::terminal_hush hush(out.open_failures > 0);
        out.stream = open_playback_stream(out.gain, !menu_open);
    }
    if (!out.stream)
        (out.open_failures++ == 0 ? m1::log_line : m1::log_detail)(
            "sound: cannot restart playback: %s (will retry)\n", SDL_GetError());
    // Set even when the open failed: a reopening at 10000 ms allows the next unforced one from
    // 12000 ms.
    out.watchdog = {0, now_ms, now_ms + audio_stall_ms};
    return true;
}

void restart_audio_device(audio_output& out, bool reopen, bool menu_open, uint64_t now_ms) {
    // Forcing skips the retry wait and makes the playing argument irrelevant to the decision.
    if (reopen) open_audio_stream(out, !menu_open, now_ms, true, menu_open);
    if (out.stream && !SDL_ClearAudioStream(out.stream))
        m1::log_line("sound: cannot clear queued audio after resume: %s\n", SDL_GetError());
}

void restart_audio_after_gap(audio_output& out, pacing_state& pacing, bool reopen, bool menu_open, int64_t now_ns) {
    pacing.restart_with_audio(now_ns);
    restart_audio_device(out, reopen, menu_open, static_cast<uint64_t>(now_ns) / 1'000'000);
}

void queue_frame_audio(audio_output& out, const std::vector<int16_t>& samples) {
    if (!out.stream) return;
    // Read before this frame's samples go in, which would hide that the queue had run dry.
    if (SDL_GetAudioStreamQueued(out.stream) == 0) ++out.dropouts;
    const int bytes = static_cast<int>(samples.size() * sizeof(int16_t)) & ~1;
    if (bytes == 0) return;
    if (!SDL_PutAudioStreamData(out.stream, samples.data(), bytes))
        m1::log_line("sound: cannot queue audio: %s\n", SDL_GetError());
    out.watchdog.last_queued += bytes;
}

// -1 tells a missing stream from an empty queue, which gives 0.
int queued_audio_bytes(const audio_output& out) { return out.stream ? SDL_GetAudioStreamQueued(out.stream) : -1; }

void close_audio_output(audio_output& out) {
    if (out.stream) SDL_DestroyAudioStream(out.stream);
    out.stream = nullptr;
}
