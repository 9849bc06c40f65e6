// Machine frames of the synthetic interrupt-counting program on the V60
// interpreter: what a player's machine costs per frame, board included. The
// Time column is the host time per machine frame.
#include <benchmark/benchmark.h>

#include "board/model1.h"
#include "tests/board/board_fixture.h"
#include "tests/board/counting_program.h"

namespace {

void machine_frames(benchmark::State& state) {
    model1 m(board_test::regions_for(board_test::test_game, board_test::counting_program()));
    m.enable_sound();
    m.reset();
    for (auto _ : state) {
        m.run_frame();
        m.samples.clear();
    }
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(machine_frames)->Unit(benchmark::kMillisecond);

} // namespace
