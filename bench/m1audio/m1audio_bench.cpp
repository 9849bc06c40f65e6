// Host time per machine frame (424 lines of 41 microseconds) with the sound
// board running the tests' sound program, which waits on its FM timer and
// scans a table like a game's, answering a link byte every few lines: the
// sound board alone, and a whole machine (the V60 idling), each with idle-loop
// skipping on and off. The Time column is the host time per machine frame;
// "skipped" is the share of 68000 cycles skipping cut.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "board/model1.h"
#include "sound/m1audio.h"
#include "tests/board/board_fixture.h"
#include "tests/support/build_paths.h"

namespace {

std::vector<uint8_t> program() {
    std::ifstream in(test_support::build_path(M1_M68K_PROGRAM_DIR "/sound_test.bin"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Skipping is chosen when a board is built.
void choose_skipping(bool on) {
    if (on) unsetenv("M1_NO_SOUND_IDLE_SKIP");
    else setenv("M1_NO_SOUND_IDLE_SKIP", "1", 1);
}

void report(benchmark::State& state, const m1audio& board, int64_t frames) {
    state.counters["skipped"] = double(board.skipped_total) / (double(frames) * 424 * 410);
}

void sound_board_frames(benchmark::State& state) {
    choose_skipping(state.range(0) != 0);
    std::vector<uint8_t> image = program(), samples1, samples2;
    m1audio board(image, samples1, samples2);
    choose_skipping(true);
    board.reset();
    std::vector<int16_t> out;
    int line = 0;
    for (auto _ : state) {
        for (int i = 0; i < 424; ++i, ++line) {
            if (line % 29 == 3) board.to_sound.push_back(static_cast<uint8_t>(line));
            board.run(41.0, out);
        }
        board.to_main.clear();
        out.clear();
    }
    report(state, board, state.iterations());
}
BENCHMARK(sound_board_frames)->ArgName("skip")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void machine_frames(benchmark::State& state) {
    model1::regions r = board_test::regions_for();
    r.images[model1::regions::sndcpu] = program();
    model1 m(std::move(r));
    choose_skipping(state.range(0) != 0);
    m.enable_sound();
    choose_skipping(true);
    m.reset();
    for (auto _ : state) {
        for (int i = 0; i < 424; i += 29) m.sound->to_sound.push_back(static_cast<uint8_t>(i));
        m.run_frame();
        m.samples.clear();
        m.sound->to_main.clear();
    }
    report(state, *m.sound, state.iterations());
}
BENCHMARK(machine_frames)->ArgName("skip")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
