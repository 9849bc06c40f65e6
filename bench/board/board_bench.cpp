// Machine frames of the synthetic interrupt-counting program on the V60
// interpreter: what a player's machine costs per frame, board included. The
// Time column is the host time per machine frame; the reference runs every
// V60 read through the bus slots instead of the direct read pages.
#include "bench/support/ratio_main.h"

#include "board/model1.h"
#include "tests/board/board_fixture.h"
#include "tests/board/counting_program.h"

namespace {

void run_frames(benchmark::State& state, bool direct_reads) {
    model1 m(board_test::regions_for(board_test::test_game, board_test::counting_program()));
    m.set_direct_reads(direct_reads);
    m.enable_sound();
    m.reset();
    for (auto _ : state) {
        m.run_frame();
        m.samples.clear();
    }
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
void machine_frames(benchmark::State& state) { run_frames(state, true); }
void machine_frames_bus_reads(benchmark::State& state) { run_frames(state, false); }
BENCHMARK(machine_frames)->Unit(benchmark::kMillisecond);
BENCHMARK(machine_frames_bus_reads)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv,
                                          {{"machine frame", "machine_frames", "machine_frames_bus_reads"}});
}
