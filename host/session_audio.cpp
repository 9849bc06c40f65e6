#include "host/session_audio.h"

#include <SDL3/SDL_audio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

namespace {

inline int16_t to_16_bits(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// `players` sources of at least `count` samples each, in one pass: the
// products, their sum, the average, the clamp. Constant divisors (the
// player count, and 100 unless every volume is 100) let the compiler
// vectorise the divisions; always inlined, so that each caller's
// instruction set is used.
template <int players, bool scaled>
[[gnu::always_inline]] inline void mix_run(const int16_t* const* src, const int* volume, int16_t* out,
                                           std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) {
        int32_t sum = 0;
        for (int k = 0; k < players; ++k) sum += scaled ? src[k][j] * volume[k] / 100 : src[k][j];
        out[j] = to_16_bits(sum / players);
    }
}

template <bool scaled>
[[gnu::always_inline]] inline void mix_run_of(int players, const int16_t* const* src, const int* volume,
                                              int16_t* out, std::size_t count) {
    switch (players) {
    case 1: mix_run<1, scaled>(src, volume, out, count); break;
    case 2: mix_run<2, scaled>(src, volume, out, count); break;
    case 3: mix_run<3, scaled>(src, volume, out, count); break;
    default: mix_run<4, scaled>(src, volume, out, count); break;
    }
}

#define M1_MIX_BODY                                                  \
    if (scaled) mix_run_of<true>(players, src, volume, out, count);   \
    else mix_run_of<false>(players, src, volume, out, count);

void mix_common_plain(int players, const int16_t* const* src, const int* volume, bool scaled, int16_t* out,
                      std::size_t count) {
    M1_MIX_BODY
}

// Where the processor has AVX2 the mix takes it: twice the samples a step.
// Chosen by a check of the processor at the first call, not by the loader
// (whose resolvers run before a sanitizer's runtime is ready).
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] void mix_common_avx2(int players, const int16_t* const* src, const int* volume, bool scaled,
                                             int16_t* out, std::size_t count) {
    M1_MIX_BODY
}

void mix_common_part(int players, const int16_t* const* src, const int* volume, bool scaled, int16_t* out,
                     std::size_t count) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    (avx2 ? mix_common_avx2 : mix_common_plain)(players, src, volume, scaled, out, count);
}
#else
void mix_common_part(int players, const int16_t* const* src, const int* volume, bool scaled, int16_t* out,
                     std::size_t count) {
    mix_common_plain(players, src, volume, scaled, out, count);
}
#endif
#undef M1_MIX_BODY

} // namespace

void mix_cabinet_samples(std::span<const mix_source> sources, std::vector<int16_t>& out) {
    const int players = std::clamp(static_cast<int>(sources.size()), 1, 4);
    std::size_t length = 0, common = SIZE_MAX;
    std::array<const int16_t*, 4> src{};
    std::array<int, 4> volume{};
    bool scaled = false;
    for (std::size_t k = 0; k < sources.size() && k < 4; ++k) {
        const std::vector<int16_t>& samples = *sources[k].samples;
        length = std::max(length, samples.size());
        common = std::min(common, samples.size());
        src[k] = samples.data();
        volume[k] = sources[k].volume;
        scaled = scaled || volume[k] != 100;
    }
    if (sources.empty()) common = 0;
    out.resize(length);
    // Where every source has samples (each frame's usual case), in one pass.
    mix_common_part(static_cast<int>(std::min<std::size_t>(sources.size(), 4)), src.data(), volume.data(), scaled,
                    out.data(), common);
    // Beyond a shorter source it adds silence.
    for (std::size_t j = common; j < length; ++j) {
        int32_t sum = 0;
        for (std::size_t k = 0; k < sources.size() && k < 4; ++k)
            if (j < sources[k].samples->size()) sum += src[k][j] * volume[k] / 100;
        out[j] = to_16_bits(sum / players);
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
    // The device ran dry before this frame came: it played silence.
    if (SDL_GetAudioStreamQueued(s.audio) == 0) ++s.sound.dropouts;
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

bool session_audio_watchdog(session_state& s, uint64_t wake_ns, uint64_t now_ms, bool force) {
    const bool slept = s.wake_clock_ns != 0 && wake_ns > s.wake_clock_ns + session_gap_ns;
    s.wake_clock_ns = wake_ns;
    if (slept) std::fprintf(stderr, "clock: sleep-inclusive clock detected a gap; restarting playback\n");
    s.sound.stream = s.audio;
    s.sound.gain = s.hidden ? 0.0f : 1.0f;
    const bool playing = !s.paused && !s.fast_forward && !s.menu_over_attract;
    const bool reopened =
        open_audio_stream(s.sound, playing, now_ms, slept || force, s.paused || s.menu_over_attract);
    s.audio = s.sound.stream;
    return reopened;
}

void close_session_audio(session_state& s) {
    s.sound.stream = s.audio;
    close_audio_output(s.sound);
    s.audio = nullptr;
}
