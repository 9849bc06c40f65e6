// Render-scene capture, as a recorded race pays it every machine frame.
// - unchanged_vs_first: a capture of an unchanged board against the first
//   capture of the same board (target: at most 0.05).
// - unchanged_vs_compress: a capture of an unchanged board (its 16 MiB of
//   polygon RAM included) against zlib compress2 level 1 of those 16 MiB
//   (target: at most 0.1).
// - race_3600: 3,600 captures of a changing synthetic race; "MiB" is the
//   memory the captures report adding (budget 64 MiB).
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstring>
#include <random>
#include <zlib.h>

#include "blend/render_scene.h"
#include "tests/support/video_board.h"

namespace {

using scene_ptr = std::shared_ptr<const model1::render_scene>;
test_support::video_game bench_game{"m1benchscene"};

// The calling thread's processor time: the ratios stay put on a machine
// that other work keeps busy.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One object of the synthetic list: a matrix command and an object command.
void put_object(model1& m, int i, float x, float z) {
    uint16_t* w = m.display_lists[0].data() + 32 * i;
    const float matrix[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, x, 0.0f, z};
    w[0] = 0x000B;
    std::memcpy(w + 2, matrix, sizeof matrix);
    w[26] = 0x0001;
    w[27] = static_cast<uint16_t>(0x1000 + i);
}

// A board whose memories look like a race's: varied polygon and texture
// data, a list of 300 objects, logic frames of 300 slots.
void fill_race(model1& m, std::mt19937& rng) {
    for (auto& w : m.render_memories.polygon_ram) w = rng() & 0x00FF00FF;
    for (std::size_t i = 0; i < m.render_memories.texture_ram.size(); ++i)
        m.render_memories.texture_ram[i] = static_cast<uint16_t>(i * 31 >> 5);
    for (std::size_t i = 0; i < m.work_ram.size(); ++i) m.work_ram[i] = static_cast<uint8_t>(i >> 6);
    for (int i = 0; i < 300; ++i) put_object(m, i, float(i % 20) * 4.0f, float(i / 20) * 4.0f);
    logic_frame f;
    f.list = m.display_lists[0];
    f.slots.resize(300);
    for (std::size_t i = 0; i < f.slots.size(); ++i) {
        f.slots[i].models = {0x1000 + static_cast<uint32_t>(i)};
        f.slots[i].matrix[9] = static_cast<float>(i);
    }
    m.current_frame = m.previous_frame = m.older_frame = f;
}

// One machine frame of the race: eight cars move in the list and in the
// game's RAM, and every other frame a new logic frame arrives.
void race_step(model1& m, std::mt19937& rng) {
    ++m.frame_number;
    for (int car = 0; car < 8; ++car) {
        const float t = static_cast<float>(m.frame_number) * 0.1f + static_cast<float>(car);
        put_object(m, car * 37, t * 2.0f, t * 3.0f);
        for (int b = 0; b < 16; ++b) m.work_ram[0x1000 + car * 0x100 + b] = static_cast<uint8_t>(rng());
    }
    if (m.frame_number % 2 == 0) {
        m.older_frame = std::move(m.previous_frame);
        m.previous_frame = m.current_frame;
        m.current_frame.list = m.display_lists[0];
        for (int car = 0; car < 8; ++car) m.current_frame.slots[car * 37].matrix[10] += 0.25f;
        m.current_frame.frame = static_cast<int32_t>(m.frame_number);
    }
}

void unchanged_vs_first(benchmark::State& state) {
    std::mt19937 rng(1);
    auto m = bench_game.make_board();
    fill_race(*m, rng);
    double first = 0, unchanged = 0;
    for (auto _ : state) {
        scene_ptr scene;
        std::size_t bytes = 0;
        double start = thread_seconds();
        m->capture_render_scene(scene, bytes);
        first += thread_seconds() - start;
        start = thread_seconds();
        m->capture_render_scene(scene, bytes);
        unchanged += thread_seconds() - start;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["unchanged_over_first"] = unchanged / first;
}
BENCHMARK(unchanged_vs_first)->Unit(benchmark::kMillisecond)->Iterations(20);

void unchanged_vs_compress(benchmark::State& state) {
    std::mt19937 rng(2);
    auto m = bench_game.make_board();
    fill_race(*m, rng);
    scene_ptr scene;
    std::size_t bytes = 0;
    m->capture_render_scene(scene, bytes);
    const auto& polygons = m->render_memories.polygon_ram;
    std::vector<uint8_t> packed(compressBound(static_cast<uLong>(polygons.size() * 4)));
    double capture = 0, compress = 0;
    for (auto _ : state) {
        double start = thread_seconds();
        m->capture_render_scene(scene, bytes);
        capture += thread_seconds() - start;
        start = thread_seconds();
        uLongf size = static_cast<uLongf>(packed.size());
        compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(polygons.data()),
                  static_cast<uLong>(polygons.size() * 4), 1);
        compress += thread_seconds() - start;
        benchmark::DoNotOptimize(size);
    }
    state.counters["capture_over_compress2"] = capture / compress;
}
BENCHMARK(unchanged_vs_compress)->Unit(benchmark::kMillisecond)->Iterations(3);

void race_3600(benchmark::State& state) {
    for (auto _ : state) {
        std::mt19937 rng(3);
        auto m = bench_game.make_board();
        fill_race(*m, rng);
        std::vector<scene_ptr> recording;
        recording.reserve(3600);
        scene_ptr scene;
        uint64_t total = 0;
        for (int frame = 0; frame < 3600; ++frame) {
            race_step(*m, rng);
            std::size_t bytes = 0;
            if (!m->capture_render_scene(scene, bytes).empty()) state.SkipWithError("capture failed");
            total += bytes;
            recording.push_back(scene);
        }
        state.counters["MiB"] = static_cast<double>(total) / (1 << 20);
    }
}
BENCHMARK(race_3600)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
