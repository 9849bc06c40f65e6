#include "host/session_audio.h"

#include <SDL3/SDL_audio.h>

#include <algorithm>
#include <cstdio>

void mix_cabinet_samples(std::span<const mix_source> sources, std::vector<int16_t>& out) {
    std::size_t length = 0;
    for (const mix_source& source : sources) length = std::max(length, source.samples->size());
    out.resize(length);
    const int n = std::max<int>(1, static_cast<int>(sources.size()));
    for (std::size_t j = 0; j < length; ++j) {
        int sum = 0;
        for (const mix_source& source : sources)
            if (j < source.samples->size()) sum += (*source.samples)[j] * source.volume / 100;
        sum /= n;
        out[j] = static_cast<int16_t>(sum > 32767 ? 32767 : sum < -32767 ? -32768 : sum);
    }
}

bool mix_session_audio(session_state& s) {
    std::array<mix_source, 4> sources;
    std::size_t count = 0;
    for (int slot = 0; slot < s.player_count && slot < 4; ++slot)
        if (const session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get())
            sources[count++] = {&c->samples, c->settings.volume};
    // Every player counts in the average, even one whose cabinet is missing.
    if (count < static_cast<std::size_t>(s.player_count)) {
        static const std::vector<int16_t> silence;
        while (count < static_cast<std::size_t>(std::min(s.player_count, 4))) sources[count++] = {&silence, 100};
    }
    mix_cabinet_samples(std::span(sources.data(), count), s.mix);
    if (!s.audio || s.fast_forward || s.menu_over_attract) return true;
    const int bytes = static_cast<int>(s.mix.size() * sizeof(int16_t)) & ~1;
    if (bytes == 0) return true;
    if (!SDL_PutAudioStreamData(s.audio, s.mix.data(), bytes)) {
        std::fprintf(stderr, "two cabinets: audio queue: %s\n", SDL_GetError());
        return false;
    }
    // A device that consumes nothing is seen as stalled.
    s.sound.watchdog.last_queued += bytes;
    return true;
}

bool open_session_audio(session_state& s) {
    s.sound = {};
    s.sound.gain = s.hidden ? 0.0f : 1.0f;
    s.audio = s.sound.stream = open_playback_stream(s.sound.gain, true);
    return s.audio != nullptr;
}

bool session_audio_watchdog(session_state& s, uint64_t wake_ns, uint64_t now_ms) {
    const bool slept = s.wake_clock_ns != 0 && wake_ns > s.wake_clock_ns + session_gap_ns;
    s.wake_clock_ns = wake_ns;
    if (slept) std::fprintf(stderr, "clock: sleep-inclusive clock detected a gap; restarting playback\n");
    s.sound.stream = s.audio;
    s.sound.gain = s.hidden ? 0.0f : 1.0f;
    const bool playing = !s.paused && !s.fast_forward && !s.menu_over_attract;
    const bool reopened = open_audio_stream(s.sound, playing, now_ms, slept, s.paused || s.menu_over_attract);
    s.audio = s.sound.stream;
    return reopened;
}

void close_session_audio(session_state& s) {
    s.sound.stream = s.audio;
    close_audio_output(s.sound);
    s.audio = nullptr;
}
