// The crack-closing steps of a blended picture: close_steps on 2,000 step
// records (a floor of 500 tiles whose heights and turns err a little, as
// blending leaves a track) against the pairing that compares every record
// with every other. "times_faster" is the reference time over close_steps'
// own, which also draws the step polygons the reference leaves out.
#include <benchmark/benchmark.h>

#include <chrono>

#include "board/model1.h"
#include "render3d/crack_steps.h"
#include "tests/support/step_floor.h"
#include "tests/support/video_board.h"

namespace {

using clock_type = std::chrono::steady_clock;
test_support::video_game steps_bench_game{"m1benchsteps"};

void close_steps_against_every_pair(benchmark::State& state) {
    auto m = steps_bench_game.make_board();
    m->view->set_zoom(400.0f, 400.0f);
    m->view->set_viewport(248.0f, 211.0f, 0.0f, 495.0f, 0.0f, 383.0f);
    const std::vector<render3d::step_t> records = test_support::floor_steps(
        {.seed = 5, .rows = 25, .columns = 20, .tile = 8, .turn = 0.002f, .tolerance = 0.5f, .heading = 0.2f});
    double reference = 0.0, measured = 0.0, pairing = 0.0;
    int64_t drawn = 0, pairs = 0;
    for (auto _ : state) {
        m->next_batch();
        m->steps = records;
        const auto start = clock_type::now();
        m->close_steps();
        const auto closed = clock_type::now();
        const std::vector<render3d::step_pair> every = render3d::pair_steps_everywhere(records);
        const auto compared = clock_type::now();
        const std::vector<render3d::step_pair> keyed = render3d::pair_steps(records);
        const auto paired = clock_type::now();
        benchmark::DoNotOptimize(every.data());
        benchmark::DoNotOptimize(keyed.data());
        pairing += std::chrono::duration<double>(paired - compared).count();
        drawn = m->quad_end - m->quad_batch;
        pairs = static_cast<int64_t>(every.size());
        measured += std::chrono::duration<double>(closed - start).count();
        reference += std::chrono::duration<double>(compared - closed).count();
    }
    const double n = double(state.iterations());
    state.counters["records"] = double(records.size());
    state.counters["pairs"] = double(pairs);
    state.counters["step_polygons"] = double(drawn);
    state.counters["close_steps_us"] = 1e6 * measured / n;
    state.counters["every_pair_us"] = 1e6 * reference / n;
    state.counters["keyed_pairing_us"] = 1e6 * pairing / n;
    state.counters["times_faster"] = reference / measured;
}
BENCHMARK(close_steps_against_every_pair)->Unit(benchmark::kMicrosecond);

} // namespace
