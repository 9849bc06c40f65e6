// Blending a race-sized picture by records: 300 slots (cars with their own
// records, some followed, scenery fixed in the world, HUD objects) under a
// camera that turns and moves, with the older frame in use for the path
// bend. The reference, timed in the same iteration, is blend_slots' own
// list-order blend of the same slots for a game without records;
// "times_list_order" is the record blend's time over that.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "board/model1.h"
#include "tests/support/video_board.h"

namespace {

using clock_type = std::chrono::steady_clock;

test_support::video_game list_order_game{"m1benchlist", [] {
    game::video_profile v;
    v.blend_frames = true;
    return v;
}()};
test_support::video_game record_game{"m1benchrecord", [] {
    game::video_profile v;
    v.blend_frames = true;
    v.record_blending = true;
    v.cut_distance = 8.0f;
    return v;
}()};

std::array<float, 12> camera_at(float yaw, float z) {
    const float c = std::cos(yaw), n = std::sin(yaw);
    return {c, 0, -n, 0, 1, 0, n, 0, c, 0, 0, z};
}

// 300 slots: every fourth a car of its own record (every eighth followed),
// every twentieth a HUD object, the rest scenery fixed in the world.
logic_frame race_frame(int number, float step) {
    logic_frame f;
    f.frame = number;
    f.camera = camera_at(0.02f * step, -step);
    f.camera_valid = true;
    f.list.assign(16, 0);
    f.turn_state = 2;
    for (int i = 0; i < 300; ++i) {
        object_slot s;
        const float x = float(i % 20) * 4.0f - 40.0f, z = 10.0f + float(i / 20) * 6.0f;
        s.models = {0x1000 + uint32_t(i % 40)};
        if (i % 20 == 19) {
            s.hud = true;
            s.matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1, x, 0, 5};
        } else if (i % 4 == 0) {
            s.record = 0x8000 + 0x100 * i;
            s.tracked = i % 8 == 0;
            s.matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1, x + step * 0.5f, 0, z};
        } else {
            // Fixed in the world: seen through the frame's camera.
            const std::array<float, 12>& c = f.camera;
            s.record = 1;
            s.matrix = c;
            for (int r = 0; r < 3; ++r) s.matrix[9 + r] = c[r] * x + c[6 + r] * z + c[9 + r];
        }
        f.slots.push_back(s);
    }
    return f;
}

void record_blend_300_slots(benchmark::State& state) {
    auto records = record_game.make_board(), plain = list_order_game.make_board();
    records->older_frame = race_frame(8, 0.0f);
    records->previous_frame = race_frame(10, 1.0f);
    records->current_frame = race_frame(12, 2.0f);
    const logic_frame& p = records->previous_frame;
    const logic_frame& c = records->current_frame;
    double record_time = 0.0, plain_time = 0.0;
    for (auto _ : state) {
        const auto start = clock_type::now();
        records->blend_slots(p, c, 0.5);
        const auto middle = clock_type::now();
        plain->blend_slots(p, c, 0.5);
        const auto end = clock_type::now();
        benchmark::DoNotOptimize(records->blend_matrices.data());
        benchmark::DoNotOptimize(plain->blend_matrices.data());
        record_time += std::chrono::duration<double>(middle - start).count();
        plain_time += std::chrono::duration<double>(end - middle).count();
    }
    if (records->blend_cut) state.SkipWithError("the step was judged a cut");
    state.counters["record_blend_us"] = record_time / double(state.iterations()) * 1e6;
    state.counters["times_list_order"] = plain_time > 0.0 ? record_time / plain_time : 0.0;
    state.counters["blended"] = double(std::count(records->blend_valid.begin(), records->blend_valid.end(), 1));
}
BENCHMARK(record_blend_300_slots)->Unit(benchmark::kMicrosecond);

} // namespace
