// A picture of a screen whose tile layers stand still, at render scale 4:
// composed whole into the frame picture (the reference) against drawn as
// frame parts, where the layers stay image slots the host already holds and
// only the 3D is cleared and drawn again. The parts picture reports its time
// as a share of the whole picture's ("share_of_whole", lower is better) and
// its inverse ("times_faster"); a run that takes both in turn gives the
// same figures less swayed by the machine's load. A last run composes the
// parts on the CPU, the host's fall-back, for scale.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "board/model1.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

namespace {

using namespace test_support;
using clock_type = std::chrono::steady_clock;

video_game bench_game{"m1partsb"};
double whole_seconds = 0.0;


std::unique_ptr<model1> machine() {
    auto m = bench_game.make_board();
    fill_random(m->tile_memory, {.seed = 7, .blank_pens = 60, .masks = true}, &m->palette_colours);
    poke_palette(*m, 4096 + 9, palette_word(31, 0, 0));
    poke_palette(*m, 4096 + 10, palette_word(0, 31, 0));
    poke_plain_colour_table(*m);
    display_list l;
    l.texture_data(0x40000, {0x409, 0x40A}).front_view();
    for (int i = 0; i < 8; ++i) {
        const float x = -200.0f + 50.0f * float(i), y = -120.0f + 25.0f * float(i);
        l.direct(0x40000 + uint32_t(i % 2), {x, y, 1}, {x + 40, y, 1}, {{0x0101, 0x8000, {x + 40, y + 30, 1}, 1.0f, {x, y + 30, 1}}});
    }
    poke_display_list(*m, 0, l.end());
    m->model1_listctl_w(1, 0x1F, 0xFFFF);
    m->set_render_scale(4);
    m->blending_on = true;
    return m;
}

void whole_picture_scale_4(benchmark::State& state) {
    auto m = machine();
    m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
    const auto start = clock_type::now();
    for (auto _ : state) {
        m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
        benchmark::ClobberMemory();
    }
    whole_seconds = std::chrono::duration<double>(clock_type::now() - start).count() / double(state.iterations());
}

void parts_picture_scale_4(benchmark::State& state) {
    auto m = machine();
    model1::gpu_parts parts;
    m->render_parts(0.0, parts, true);
    const auto start = clock_type::now();
    for (auto _ : state) {
        m->render_parts(0.0, parts, true);
        benchmark::ClobberMemory();
    }
    const double per = std::chrono::duration<double>(clock_type::now() - start).count() / double(state.iterations());
    if (whole_seconds > 0.0) {
        state.counters["share_of_whole"] = per / whole_seconds;
        state.counters["times_faster"] = whole_seconds / per;
    }
}

// Both pictures in turn, each on its own machine, so that a change in the
// machine's load weighs on both alike: the share is the parts pictures' time
// over the whole pictures'.
void parts_against_whole_interleaved(benchmark::State& state) {
    auto whole = machine();
    auto split = machine();
    model1::gpu_parts parts;
    whole->screen_update(whole->frame_picture, rectangle::of(whole->frame_picture));
    split->render_parts(0.0, parts, true);
    double whole_total = 0.0, parts_total = 0.0;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        whole->screen_update(whole->frame_picture, rectangle::of(whole->frame_picture));
        const auto t1 = clock_type::now();
        split->render_parts(0.0, parts, true);
        const auto t2 = clock_type::now();
        benchmark::ClobberMemory();
        whole_total += std::chrono::duration<double>(t1 - t0).count();
        parts_total += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["share_of_whole"] = parts_total / whole_total;
    state.counters["times_faster"] = whole_total / parts_total;
}

void compose_cpu_scale_4(benchmark::State& state) {
    auto m = machine();
    model1::gpu_parts parts;
    m->render_parts(0.0, parts, true);
    std::vector<uint32_t> out;
    const auto start = clock_type::now();
    for (auto _ : state) {
        model1::compose_cpu(parts, m->frame_picture.width, m->frame_picture.height, out);
        benchmark::DoNotOptimize(out.data());
    }
    const double per = std::chrono::duration<double>(clock_type::now() - start).count() / double(state.iterations());
    if (whole_seconds > 0.0) state.counters["share_of_whole"] = per / whole_seconds;
}

// The compositor against its pixel-at-a-time reference (the loop it was
// before it planned its columns and laid eight texels at once), in turn on
// the same parts: "times_faster" is the reference's time over
// compose_cpu's. Run with M1_THREADS=0 for one core's figure.
void compose_cpu_against_plain(benchmark::State& state) {
    auto m = machine();
    m->set_render_scale(static_cast<int>(state.range(0)));
    model1::gpu_parts parts;
    m->render_parts(0.0, parts, true);
    const int w = m->frame_picture.width, h = m->frame_picture.height;
    std::vector<uint32_t> fast, plain;
    double fast_total = 0.0, plain_total = 0.0;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        model1::compose_cpu_plain(parts, w, h, plain);
        const auto t1 = clock_type::now();
        model1::compose_cpu(parts, w, h, fast);
        const auto t2 = clock_type::now();
        benchmark::DoNotOptimize(fast.data());
        benchmark::DoNotOptimize(plain.data());
        plain_total += std::chrono::duration<double>(t1 - t0).count();
        fast_total += std::chrono::duration<double>(t2 - t1).count();
    }
    if (fast != plain) state.SkipWithError("compose_cpu differs from its reference");
    state.counters["times_faster"] = plain_total / fast_total;
    state.counters["placements"] = static_cast<double>(parts.placements.size());
}

BENCHMARK(whole_picture_scale_4)->Unit(benchmark::kMicrosecond);
BENCHMARK(parts_picture_scale_4)->Unit(benchmark::kMicrosecond);
BENCHMARK(parts_against_whole_interleaved)->Unit(benchmark::kMicrosecond);
BENCHMARK(compose_cpu_scale_4)->Unit(benchmark::kMicrosecond);
BENCHMARK(compose_cpu_against_plain)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

} // namespace

