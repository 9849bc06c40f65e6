// A roll of the random fighters as the select screen coming up runs it (the
// name catalogue already made, both players' choices a named fighter, the
// CPU's fighters left for later) against one making of a fighter: the ratio
// is what a roll costs in makings. The roll's own count of makings is shown
// beside it ("makes").
#include <benchmark/benchmark.h>

#include "bench/support/ratio_main.h"
#include "board/model1.h"
#include "game/vf/vf_game.h"
#include "tests/support/vf_select_timeline.h"

namespace {

using test_support::vf_select_timeline;

void roll_at_select(benchmark::State& state) {
    vf_select_timeline t;
    t.s.random_names_catalogue.clear();
    t.s.random_fighter_names();  // the module's own catalogue, made before the timing
    t.s.random_state = 1;
    t.vf.set_random_fighter(true, true, true);
    t.player(0, 0x08), t.player(1, 0x08);
    std::size_t makes = 0;
    for (auto _ : state) {
        t.s.rolling_at_select = 1;
        t.s.random_fighter_roll();
        t.s.rolling_at_select = 0;
        makes = t.s.random_names.size();
    }
    state.counters["makes"] = double(makes);
}

void one_make(benchmark::State& state) {
    vf_select_timeline t;
    t.s.random_moves = 1;
    uint32_t seed = 1;
    for (auto _ : state) {
        t.s.random_state = seed++;
        t.s.random_fighter_make(0xFD4F99);
    }
}

BENCHMARK(roll_at_select)->Unit(benchmark::kMicrosecond);
BENCHMARK(one_make)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv, {{"roll at the select screen / one making", "roll_at_select", "one_make"}});
}
