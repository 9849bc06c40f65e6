// What two-cabinet play adds to a pass and a frame.
//
// "mix_four": one machine frame's sound of four cabinets (1670 samples
// each) mixed at the default volume (and with three turned down), against
// "copy_four", memcpy of the same samples into one buffer.
//
// "session_null_pass": a pass of the session with one cabinet whose machine
// frame costs nothing (its slot is empty): the watchdog's check, the pacing
// step, and for every frame due its bookkeeping, mix and queue, against
// "single_null_pass", the single-cabinet loop's null pass (its pacing step,
// watchdog check and an inline frame that does nothing), both at 2 ms a
// pass with three frames of sound queued.
#include <benchmark/benchmark.h>

#include "bench/support/ratio_main.h"
#include "bench/support/single_null_pass.h"
#include "host/audio_out.h"
#include "host/pacing.h"
#include "host/session_audio.h"
#include "host/session_pacing.h"

#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t frame_samples = 1670;

std::array<std::vector<int16_t>, 4> four_tones() {
    std::array<std::vector<int16_t>, 4> tones;
    for (std::size_t c = 0; c < tones.size(); ++c) {
        tones[c].resize(frame_samples);
        for (std::size_t i = 0; i < frame_samples; ++i)
            tones[c][i] = static_cast<int16_t>((i * (c + 3) * 97) % 60000 - 30000);
    }
    return tones;
}

// The volumes of the four cabinets: the setting's default, or other ones.
void mix_four(benchmark::State& state, std::array<int, 4> volumes) {
    const auto tones = four_tones();
    const std::array<mix_source, 4> sources{
        {{&tones[0], volumes[0]}, {&tones[1], volumes[1]}, {&tones[2], volumes[2]}, {&tones[3], volumes[3]}}};
    std::vector<int16_t> out;
    for (auto _ : state) {
        mix_cabinet_samples(sources, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void BM_MixFour(benchmark::State& state) { mix_four(state, {100, 100, 100, 100}); }
void BM_MixFourTurnedDown(benchmark::State& state) { mix_four(state, {100, 80, 50, 100}); }

void BM_CopyFour(benchmark::State& state) {
    const auto tones = four_tones();
    std::vector<int16_t> out(4 * frame_samples);
    for (auto _ : state) {
        for (std::size_t c = 0; c < tones.size(); ++c)
            std::memcpy(out.data() + c * frame_samples, tones[c].data(), frame_samples * sizeof(int16_t));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

constexpr int queued_bytes = 3 * 3337;

void BM_SessionNullPass(benchmark::State& state) {
    session_state s;
    uint64_t now = 1'000'000'000;
    s.pace.clock_ns = now;
    for (auto _ : state) {
        now += 2'000'000;
        benchmark::DoNotOptimize(
            audio_watchdog_reason(s.sound.watchdog, true, queued_bytes, true, now / 1'000'000, false));
        pacing_inputs in;
        in.now_ns = now;
        in.queued_bytes = queued_bytes;
        session_pacing_step(s, in);
        if (!run_session_frames(s)) state.SkipWithError("a frame failed");
    }
    state.counters["frames"] = s.frames;
}

void BM_SingleNullPass(benchmark::State& state) {
    bench_support::single_null_pass pass;
    pass.now_ns = 1'000'000'000;
    uint64_t frames = 0;
    for (auto _ : state) {
        const int planned = pass.begin();
        for (int i = 0; i < planned; ++i) benchmark::DoNotOptimize(++frames);
        pass.end(planned);
    }
    state.counters["frames"] = static_cast<double>(frames);
}

BENCHMARK(BM_MixFour);
BENCHMARK(BM_MixFourTurnedDown);
BENCHMARK(BM_CopyFour);
BENCHMARK(BM_SessionNullPass);
BENCHMARK(BM_SingleNullPass);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv,
                                          {{"mix of four cabinets against memcpy", "BM_MixFour", "BM_CopyFour"},
                                           {"mix of four cabinets, three turned down, against memcpy",
                                            "BM_MixFourTurnedDown", "BM_CopyFour"},
                                           {"one-null-cabinet session pass against the single-cabinet null pass",
                                            "BM_SessionNullPass", "BM_SingleNullPass"}});
}
