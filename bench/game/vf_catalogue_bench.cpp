// The random fighters' name catalogue (32768 seeded makings between one save
// and one restore of the machine) against the same 32768 makings in a plain
// loop: the ratio is what the catalogue adds around them.
#include <benchmark/benchmark.h>

#include "bench/support/ratio_main.h"
#include "board/model1.h"
#include "game/vf/vf_game.h"
#include "game/vf/vf_gameplay.h"
#include "tests/support/synthetic_machine.h"
#include "tests/support/vf_select_timeline.h"

namespace {

using test_support::synthetic_machine;


void catalogue(benchmark::State& state) {
    synthetic_machine m = test_support::vf_machine();
    game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
    game::vf::gameplay vf(m.machine());
    for (auto _ : state) {
        s.random_names_catalogue.clear();  // built once per machine otherwise
        benchmark::DoNotOptimize(vf.random_fighter_names().size());
    }
}

void single_makes(benchmark::State& state) {
    synthetic_machine m = test_support::vf_machine();
    game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
    s.random_moves = 1;
    for (auto _ : state) {
        for (uint32_t seed = 1; seed <= 32768; ++seed) {
            s.random_state = seed;
            s.random_fighter_make(0xFD4F99);
        }
        benchmark::DoNotOptimize(s.random_names.size());
    }
}

BENCHMARK(catalogue)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(single_makes)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv,
                                          {{"name catalogue / 32768 single makings", "catalogue", "single_makes"}});
}
