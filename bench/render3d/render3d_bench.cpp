// The 3D pipeline's costs a player feels: one 2,000-polygon object fetched
// with its colours lit afresh (a miss of the object cache) against the same
// object drawn again under the same matrix (a hit). Both run in the same
// iteration; "times_faster" is the miss time over the hit time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "board/model1.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

namespace {

using clock_type = std::chrono::steady_clock;
test_support::video_game bench_game{"m1bench3d"};

// A strip of lit quads across the view, each with its own normal.
std::vector<uint32_t> strip_model(int polygons) {
    std::vector<test_support::model_polygon> strip;
    for (int i = 0; i < polygons; ++i) {
        const float x = -30.0f + 60.0f * float(i + 1) / float(polygons);
        const float bend = std::sin(float(i) * 0.05f);
        strip.push_back({1u | 2u << 8 | 1u << 10 | 1u << 14 | 1u << 12 * (i % 7 == 0),
                         {bend, 0.3f, -1.0f},
                         {x, 8.0f + bend, 50.0f},
                         {x, -8.0f - bend, 50.0f}});
    }
    return test_support::encode_model({-30, 8, 50}, {-30, -8, 50}, strip);
}

void object_cache_hit_against_miss(benchmark::State& state) {
    std::vector<uint8_t> rom;
    test_support::place_words(rom, 0x100, strip_model(2000));
    auto m = bench_game.make_board(rom);
    m->view->set_zoom(400.0f, 400.0f);
    m->view->set_viewport(248.0f, 211.0f, 0.0f, 495.0f, 0.0f, 383.0f);
    m->view->init_translation_matrix();
    m->view->set_light_direction(0.3f, -0.5f, -1.0f);
    m->view->set_lightparam(0, 0.6f, 0.2f, 0.5f, 3);
    m->view->specular_on = true;
    for (int i = 0; i < 512; ++i) m->render_memories.texture_ram[static_cast<size_t>(i)] = static_cast<uint16_t>(i);
    for (int i = 0; i < 1024; ++i) m->palette_ram[4096 + static_cast<size_t>(i)] = static_cast<uint16_t>(i * 37);
    double miss = 0.0, hit = 0.0;
    int64_t polygons = 0;
    for (auto _ : state) {
        float depth = 0.0f;
        m->object_cache.clear();
        m->next_batch();
        const auto start = clock_type::now();
        m->push_object(0x40000, 0x100, 0, depth, 0, nullptr, false, true);
        const auto missed = clock_type::now();
        polygons = m->quad_end - m->quad_batch;
        m->next_batch();
        m->push_object(0x40000, 0x100, 0, depth, 0, nullptr, false, true);
        const auto hit_end = clock_type::now();
        benchmark::DoNotOptimize(m->quad_end);
        miss += std::chrono::duration<double>(missed - start).count();
        hit += std::chrono::duration<double>(hit_end - missed).count();
    }
    const double n = double(state.iterations());
    state.counters["polygons"] = double(polygons);
    state.counters["miss_us"] = 1e6 * miss / n;
    state.counters["hit_us"] = 1e6 * hit / n;
    state.counters["times_faster"] = miss / hit;
}
BENCHMARK(object_cache_hit_against_miss)->Unit(benchmark::kMicrosecond);

} // namespace
