// The tile video's per-frame costs: bringing the planes up to date after one
// changed name-table entry against a full decode, the span-cut layer draw
// against a per-pixel draw of the same layer, a picture of an unchanged
// screen against one whose layer caches were all dropped, and the layer
// worker's hand-off against a thread started per job. Each measured benchmark
// runs after its reference and reports "times_faster" against it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "board/model1.h"
#include "common/one_job_worker.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"
#include "video/tile_memory.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Host time per iteration of each finished reference run.
std::map<std::string, double>& reference_times() {
    static std::map<std::string, double> times;
    return times;
}

template <typename Body>
void timed(benchmark::State& state, const std::string& reference, const std::string& own, Body body) {
    const auto start = clock_type::now();
    for (auto _ : state) body();
    const double per = std::chrono::duration<double>(clock_type::now() - start).count() / double(state.iterations());
    if (!own.empty()) reference_times()[own] = per;
    if (!reference.empty() && reference_times().count(reference))
        state.counters["times_faster"] = reference_times()[reference] / per;
}

struct scene {
    tile_memory tiles;
    std::vector<uint32_t> palette;
    explicit scene(bool line_scroll) {
        test_support::fill_random(tiles, {.seed = 3, .line_scroll = line_scroll, .masks = true}, &palette);
    }
};

void full_refresh(benchmark::State& state) {
    scene s(false);
    timed(state, "", "full_refresh", [&] {
        s.tiles.redraw_everything = true;
        s.tiles.refresh_planes(s.palette.data());
        benchmark::ClobberMemory();
    });
}

void one_entry_refresh(benchmark::State& state) {
    scene s(false);
    uint16_t value = 0;
    timed(state, "full_refresh", "", [&] {
        s.tiles.write_tile(0x1234, ++value, 0xFFFF);
        s.tiles.refresh_planes(s.palette.data());
        benchmark::ClobberMemory();
    });
}

// Every pixel on its own, the rules applied in full each time: plane off,
// window mode, scroll word or per-line table, mask group, tag.
void naive_draw(const tile_memory& t, bitmap_rgb32& picture, int layer, int32_t flags) {
    const int p = layer / 2;
    for (int y = 0; y < 384; ++y)
        for (int x = 0; x < 496; ++x) {
            const uint16_t vword = t.tile_ram[0x5004 + p], hword = t.tile_ram[0x5000 + p];
            if ((vword & 0x8000) || (t.tile_ram[0x5004 + (p & 2)] & 0x6000)) continue;
            const uint16_t mask = t.tile_ram[0x6000 + 0x800 * (layer / 4) + 4 * y + x / 128];
            if (((mask >> (15 - (x / 8) % 16)) & 1) != (p & 1)) continue;
            const int h = ((hword & 0x8000) ? t.tile_ram[0x4000 + 512 * p + y] : hword) & 0x1FF;
            const int row = ((vword & 0x1FF) + y) % 512, column = ((x - h) % 512 + 512) % 512;
            const size_t at = static_cast<size_t>(row) * 512 + static_cast<size_t>(column);
            if (!(flags & LAYER_OPAQUE) && t.plane_tag[p][at] != 0x10 + (layer & 1)) continue;
            picture.at(x + t.extra_in_use, y) = t.colours[t.plane_colour[p][at] & 0x1FFF];
        }
}

void naive_layer_draw(benchmark::State& state) {
    scene s(state.range(0));
    bitmap_rgb32 picture(496, 384, 0xFF000000u);  // drawn over and over: same pixels each time
    timed(state, "", "naive_" + std::to_string(state.range(0)), [&] {
        naive_draw(s.tiles, picture, 0, 0);
        benchmark::DoNotOptimize(picture.pixels.data());
    });
}

void span_layer_draw(benchmark::State& state) {
    scene s(state.range(0));
    bitmap_rgb32 picture(496, 384, 0xFF000000u);  // drawn over and over: same pixels each time
    timed(state, "naive_" + std::to_string(state.range(0)), "", [&] {
        s.tiles.draw_layer_plain(picture, rectangle::of(picture), 0, 0);
        benchmark::DoNotOptimize(picture.pixels.data());
    });
}

test_support::video_game bench_game{"m1bench"};

// Scale 2 at 16:9, the picture of a screen that shows all eight layers.
std::unique_ptr<model1> picture_board() {
    auto m = bench_game.make_board();
    // Mostly empty layers, as on a game screen: the back layers and a sparse HUD.
    test_support::fill_random(m->tile_memory, {.seed = 9, .blank_pens = 85, .masks = true}, &m->palette_colours);
    m->set_render_scale(2);
    m->set_aspect(16.0f / 9.0f);
    return m;
}

void picture_caches_dropped(benchmark::State& state) {
    auto m = picture_board();
    timed(state, "", "caches_dropped", [&] {
        m->layer_revisions.fill(~uint64_t{0});
        m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
        benchmark::DoNotOptimize(m->frame_picture.pixels.data());
    });
}

void picture_unchanged(benchmark::State& state) {
    auto m = picture_board();
    m->callbacks.layer_cache_policy = [](int, bool) { return game::tile_cache_policy::on_revision; };
    timed(state, "caches_dropped", "", [&] {
        m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
        benchmark::DoNotOptimize(m->frame_picture.pixels.data());
    });
}

// Post and wait round trips: the median of single hand-offs.
double median_ns(std::vector<double>& samples) {
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

void thread_per_job(benchmark::State& state) {
    std::vector<double> samples;
    uint64_t counter = 0;
    timed(state, "", "thread_per_job", [&] {
        const auto start = clock_type::now();
        std::thread t([&counter] { ++counter; });
        t.join();
        samples.push_back(std::chrono::duration<double, std::nano>(clock_type::now() - start).count());
    });
    state.counters["median_us"] = median_ns(samples) / 1000.0;
}

void worker_round_trip(benchmark::State& state) {
    one_job_worker worker;
    std::vector<double> samples;
    uint64_t counter = 0;
    worker_start_job(worker, empty_job);
    worker_wait(worker, "bench");
    timed(state, "thread_per_job", "", [&] {
        const auto start = clock_type::now();
        worker_start_job(worker, [&counter] { ++counter; });
        worker_wait(worker, "bench");
        samples.push_back(std::chrono::duration<double, std::nano>(clock_type::now() - start).count());
    });
    state.counters["median_us"] = median_ns(samples) / 1000.0;
}

BENCHMARK(full_refresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(one_entry_refresh)->Unit(benchmark::kMicrosecond);
// Argument: 0 one scroll for the layer, 1 a scroll per line.
BENCHMARK(naive_layer_draw)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(span_layer_draw)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(picture_caches_dropped)->Unit(benchmark::kMicrosecond);
BENCHMARK(picture_unchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(thread_per_job)->Unit(benchmark::kMicrosecond);
BENCHMARK(worker_round_trip)->Unit(benchmark::kMicrosecond);

} // namespace
