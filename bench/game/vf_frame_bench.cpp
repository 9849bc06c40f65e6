// Virtua Fighter's frame-end work with every option off (the ranking table
// compared, nothing drawn) against one idle machine frame of the synthetic
// machine, which runs the same work once inside it.
#include <benchmark/benchmark.h>

#include "bench/support/ratio_main.h"
#include "board/model1.h"
#include "game/vf/vf_game.h"
#include "tests/support/synthetic_machine.h"

namespace {

using test_support::synthetic_machine;

// A ranking table the game has filled, so that the comparison reads all of it.
void fill_ranking(synthetic_machine& m) {
    for (uint32_t b = 0; b < 180; ++b) m.poke8(0x40F800 + b, uint8_t(b * 7 + 1));
}

void frame_end_defaults(benchmark::State& state) {
    synthetic_machine m("vf");
    fill_ranking(m);
    game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
    for (auto _ : state) {
        s.frame_end();
        benchmark::ClobberMemory();
    }
}

void idle_frame(benchmark::State& state) {
    synthetic_machine m("vf");
    fill_ranking(m);
    for (auto _ : state) {
        m->run_frame();
        benchmark::ClobberMemory();
    }
}

BENCHMARK(frame_end_defaults);
BENCHMARK(idle_frame);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv,
                                          {{"frame end with the defaults / idle machine frame", "frame_end_defaults",
                                            "idle_frame"}});
}
