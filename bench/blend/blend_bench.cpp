// Frame blending's cost at every frame end: recording a list the game wrote
// again unchanged (the common case while a logic frame lasts several machine
// frames) against recording one that changed. Both run in the same
// iteration; "times_cheaper" is the changed time over the unchanged time.
#include <benchmark/benchmark.h>

#include <chrono>

#include "board/model1.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

namespace {

using clock_type = std::chrono::steady_clock;
test_support::video_game bench_game{"m1benchblend", [] {
    game::video_profile v;
    v.blend_frames = true;
    v.cut_distance = 8.0f;
    return v;
}()};

// A race-sized list: 300 matrices with an object each, the first one moved by `step`.
test_support::display_list race_list(float step) {
    test_support::display_list l;
    l.viewport(248, 211, 0, 0, 495, 383).zoom(2.0f, 2.0f);
    for (int i = 0; i < 300; ++i) {
        const float x = float(i % 20) * 4.0f + (i == 0 ? step : 0.0f);
        l.matrix({1, 0, 0, 0, 1, 0, 0, 0, 1, x, 0.0f, 10.0f + float(i / 20) * 4.0f}).object(0x40000, 0x1000 + i, 0);
    }
    return l.end();
}

void record_unchanged_against_changed(benchmark::State& state) {
    auto m = bench_game.make_board();
    m->set_smooth(true);
    m->model1_listctl_w(1, 0x1F, 0xFFFF);
    const test_support::display_list lists[2] = {race_list(0.0f), race_list(0.5f)};
    uint64_t frame = 100;
    int which = 0;
    double unchanged = 0.0, changed = 0.0;
    auto write = [&](int k) {
        // Straight into list memory: the bus's own cost is not the frame end's.
        std::copy(lists[k].words.begin(), lists[k].words.end(), m->list_data[0]);
        m->list_write_frame[0] = frame;
    };
    write(which);
    m->frame_number = frame;
    m->record_frame(false);
    for (auto _ : state) {
        m->frame_number = ++frame;
        write(which);
        const auto start = clock_type::now();
        m->record_frame(false);
        const auto middle = clock_type::now();
        which ^= 1;
        m->frame_number = ++frame;
        write(which);
        const auto restart = clock_type::now();
        m->record_frame(false);
        const auto end = clock_type::now();
        benchmark::DoNotOptimize(m->current_frame.hash);
        unchanged += std::chrono::duration<double>(middle - start).count();
        changed += std::chrono::duration<double>(end - restart).count();
    }
    if (m->current_frame.frame != static_cast<int32_t>(frame)) state.SkipWithError("the changed list was not kept");
    state.counters["unchanged_us"] = unchanged / double(state.iterations()) * 1e6;
    state.counters["changed_us"] = changed / double(state.iterations()) * 1e6;
    state.counters["times_cheaper"] = unchanged > 0.0 ? changed / unchanged : 0.0;
}
BENCHMARK(record_unchanged_against_changed)->Unit(benchmark::kMicrosecond);

} // namespace
