// What saves and the boot cost a player.
//
// The hidden boot of PC play style runs machine frames with frame output off;
// "of_output_on" is its time a frame over the time of as many frames with
// output on (the reference, run first), on the end-to-end test game with its
// sound board.
//
// The autosave's check hashes the 65,536 NVRAM bytes and the 128-byte EEPROM
// image once a minute; "times_memcmp" is that hash's time over a memcmp of
// the same 65,664 bytes with a kept copy (the reference, run first), the
// other way to tell whether anything changed.
#include <benchmark/benchmark.h>

#include "board/model1.h"
#include "host/saves.h"
#include "tests/support/end_to_end_board.h"
#include "tests/support/end_to_end_game.h"
#include "tests/support/test_game.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const test_support::registered_game bench_game{{.id = "m1savebench", .title = "Save bench", .boot_word = 0x17F0}};

std::unique_ptr<model1> make_board() {
    auto m = test_support::make_end_to_end_sound_board("m1savebench", test_support::build_end_to_end_game());
    m->set_smooth(true);
    m->reset();
    return m;
}

double seconds_per(benchmark::State& state, std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           static_cast<double>(state.iterations());
}

double output_on_seconds = 0.0;

void frames(benchmark::State& state, bool output) {
    auto m = make_board();
    m->frame_output = output;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        m->run_frame();
        m->samples.clear();
    }
    const double per = seconds_per(state, start);
    if (output) output_on_seconds = per;
    else if (output_on_seconds > 0.0) state.counters["of_output_on"] = per / output_on_seconds;
}

void BM_FramesWithOutputOn(benchmark::State& state) { frames(state, true); }
void BM_HiddenBootFrames(benchmark::State& state) { frames(state, false); }

double memcmp_seconds = 0.0;

void BM_MemcmpWithACopy(benchmark::State& state) {
    auto m = make_board();
    std::vector<uint8_t> now(nvram_size + eeprom_size, 0x5A), kept = now;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(now.data());
        benchmark::DoNotOptimize(std::memcmp(now.data(), kept.data(), now.size()));
    }
    memcmp_seconds = seconds_per(state, start);
}

void BM_AutosaveHash(benchmark::State& state) {
    auto m = make_board();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(input_ram_hash(*m));
    if (memcmp_seconds > 0.0) state.counters["times_memcmp"] = seconds_per(state, start) / memcmp_seconds;
}

BENCHMARK(BM_FramesWithOutputOn)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HiddenBootFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MemcmpWithACopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AutosaveHash)->Unit(benchmark::kMicrosecond);

} // namespace
