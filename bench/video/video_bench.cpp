// The tile video's per-frame costs: bringing the planes up to date after one
// changed name-table entry against a full decode, the span-cut layer draw
// against a per-pixel draw of the same layer, a picture of an unchanged
// screen against one whose layer caches were all dropped, the layer
// worker's hand-off against a thread started per job, and on a widened
// screen a HUD change of layer 1 redrawn band by band against a full
// redraw and curtains of an unchanged stitched pattern against stitching
// it every frame. Each measured benchmark runs after its reference and
// reports "times_faster" against it.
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
#include "tests/video/wide_fixture.h"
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

test_support::video_game wide_game{"m1widebench", wide_fixture::hud_profile()};

// A HUD digit of layer 1 changes every frame; `bands` lets the picture be
// updated band by band instead of redrawn whole.
void hud_digit_frames(benchmark::State& state, bool bands, const std::string& reference, const std::string& own) {
    using namespace wide_fixture;
    auto m = wide_board(wide_game);
    // A layer full of tiles, with a HUD group at the bottom left.
    for (int row = 0; row < 48; ++row)
        for (int column = 0; column < 64; ++column)
            if ((row * 7 + column * 3) % 5) put_tile(*m, row, column, (row + column) % 2 ? plain_tile : plain_other);
    for (int c = 2; c < 6; ++c) put_tile(*m, 45, c, hud_solid);
    refresh(*m);
    m->wide_state.plan_switch = bands;
    m->cached_layer(1, 0);
    const uint64_t band_updates = m->wide_state.band_updates;
    uint32_t digit = hud_solid;
    timed(state, reference, own, [&] {
        digit = digit == hud_solid ? hud_striped : hud_solid;
        put_tile(*m, 45, 3, digit);
        ++m->frame_number;
        refresh(*m);
        benchmark::DoNotOptimize(m->cached_layer(1, 0).picture.pixels.data());
    });
    state.counters["band_updates_per_frame"] =
        double(m->wide_state.band_updates - band_updates) / double(state.iterations());
}

void hud_full_redraw(benchmark::State& state) { hud_digit_frames(state, false, "", "hud_full"); }
void hud_band_update(benchmark::State& state) { hud_digit_frames(state, true, "hud_full", ""); }

// Curtains of a layer whose rows repeat an inexact 100-column pattern;
// `forget` empties the stitch cache every frame, as if the screen changed.
void stitched_frames(benchmark::State& state, bool forget, const std::string& reference, const std::string& own) {
    using namespace wide_fixture;
    auto m = wide_board(wide_game);
    model1::layer_cache cache = empty_cache(*m);
    row_maker rows(*m, cache);
    for (int y = 0; y < 384; ++y) rows.at(y).periodic(100, y / 4).blemish(240);
    const std::vector<uint32_t> drawn = cache.picture.pixels;
    m->find_curtains(cache, 2, 0);
    const uint64_t threads = m->wide_state.stitch_threads;
    timed(state, reference, own, [&] {
        if (forget) m->wide_state.stitches.clear();
        std::copy(drawn.begin(), drawn.end(), cache.picture.pixels.begin());
        m->find_curtains(cache, 2, 0);
        benchmark::DoNotOptimize(cache.picture.pixels.data());
    });
    state.counters["stitch_threads_per_frame"] =
        double(m->wide_state.stitch_threads - threads) / double(state.iterations());
}

void stitching_every_frame(benchmark::State& state) { stitched_frames(state, true, "", "stitch_every_frame"); }
void unchanged_stitched_screen(benchmark::State& state) { stitched_frames(state, false, "stitch_every_frame", ""); }

BENCHMARK(full_refresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(one_entry_refresh)->Unit(benchmark::kMicrosecond);
// Argument: 0 one scroll for the layer, 1 a scroll per line.
BENCHMARK(naive_layer_draw)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(span_layer_draw)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(picture_caches_dropped)->Unit(benchmark::kMicrosecond);
BENCHMARK(picture_unchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(thread_per_job)->Unit(benchmark::kMicrosecond);
BENCHMARK(worker_round_trip)->Unit(benchmark::kMicrosecond);
BENCHMARK(hud_full_redraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(hud_band_update)->Unit(benchmark::kMicrosecond);
BENCHMARK(stitching_every_frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(unchanged_stitched_screen)->Unit(benchmark::kMicrosecond);

} // namespace
