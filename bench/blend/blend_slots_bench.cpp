// Blending a race-sized picture: blend_slots over two logic frames of 300
// slots each (runs of look-alike scenery, single cars, a few inserted and
// dropped objects), without and with camera tracking. The reference, timed
// in the same iteration, is the least any blend does: a lerp of the 300
// matrices. "times_lerp" is blend_slots' time over the lerp's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>

#include "board/model1.h"
#include "tests/support/video_board.h"

namespace {

using clock_type = std::chrono::steady_clock;

test_support::video_game plain_game{"m1benchpair", [] {
    game::video_profile v;
    v.blend_frames = true;
    return v;
}()};
test_support::video_game tracking_game{"m1benchtrack", [] {
    game::video_profile v;
    v.blend_frames = true;
    v.camera_tracking = true;
    return v;
}()};

object_slot slot(uint32_t model, float x, float z, float yaw) {
    object_slot s;
    const float c = std::cos(yaw), n = std::sin(yaw);
    s.matrix = {c, 0, -n, 0, 1, 0, n, 0, c, x, 0, z};
    s.models = {model};
    return s;
}

// 300 slots: every fourth a car of its own model, the rest scenery in runs
// of up to 6 look-alikes. `step` moves the camera; `shuffle` drops one
// object and inserts another every 50 slots.
logic_frame race_frame(float step, bool shuffle) {
    logic_frame f;
    for (int i = 0; f.slots.size() < 300; ++i) {
        if (shuffle && i % 50 == 25) continue;
        const float x = float(i % 20) * 4.0f - 40.0f, z = 10.0f + float(i / 20) * 6.0f - step;
        const uint32_t model = i % 4 == 0 ? 0x1000 + uint32_t(i) : 0x2000 + uint32_t(i / 6);
        f.slots.push_back(slot(model, x + (i % 4 == 0 ? step * 0.5f : 0.0f), z, 0.01f * step * float(i % 7)));
        if (shuffle && i % 50 == 10) f.slots.push_back(slot(0x3000 + uint32_t(i), x, z + 1.0f, 0.0f));
    }
    f.frame = shuffle ? 2 : 1;
    return f;
}

void blend_300_slots(benchmark::State& state, const test_support::video_game& game) {
    auto m = game.make_board();
    const logic_frame p = race_frame(0.0f, false), c = race_frame(0.4f, true);
    std::array<std::array<float, 12>, 300> lerped{};
    double blend_time = 0.0, lerp_time = 0.0;
    for (auto _ : state) {
        const auto start = clock_type::now();
        m->blend_slots(p, c, 0.5);
        const auto middle = clock_type::now();
        for (size_t u = 0; u < 300; ++u)
            for (int i = 0; i < 12; ++i)
                lerped[u][i] = float(p.slots[u].matrix[i] + double(c.slots[u].matrix[i] - p.slots[u].matrix[i]) * 0.5);
        benchmark::DoNotOptimize(lerped);
        const auto end = clock_type::now();
        blend_time += std::chrono::duration<double>(middle - start).count();
        lerp_time += std::chrono::duration<double>(end - middle).count();
    }
    if (m->blend_cut) state.SkipWithError("the step was judged a cut");
    state.counters["blend_us"] = blend_time / double(state.iterations()) * 1e6;
    state.counters["times_lerp"] = lerp_time > 0.0 ? blend_time / lerp_time : 0.0;
    state.counters["blended"] = double(std::count(m->blend_valid.begin(), m->blend_valid.end(), 1));
}

BENCHMARK_CAPTURE(blend_300_slots, list_order, plain_game)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(blend_300_slots, camera_tracking, tracking_game)->Unit(benchmark::kMicrosecond);

} // namespace
