// The 3D of a picture drawn by the GPU back end against the CPU fill, each
// iteration drawing the same 5,000-polygon batch at render scale 2 both ways
// ("times_faster" is the CPU's time over the GPU's: recording the records,
// uploading, the kernels and the read-back together). "record_share" is the
// part of the GPU time spent recording on the CPU. Medians of five runs.
//
// On the build root's Vulkan (lavapipe) the kernels run on the CPU as well:
// the figure is a report, not a target.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "board/model1.h"
#include "render3d/gpu3d.h"
#include "tests/support/polygon_batch.h"
#include "tests/support/video_board.h"

namespace {

using clock_type = std::chrono::steady_clock;
test_support::video_game bench_game{"m1gpu3db"};

void gpu_against_cpu(benchmark::State& state) {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    SDL_Init(SDL_INIT_VIDEO);
    std::unique_ptr<gpu3d> g = gpu3d_create_sdlgpu(nullptr);
    if (!g) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    auto m = bench_game.make_board();
    m->set_render_scale(2);
    const int w = m->frame_picture.width, h = m->frame_picture.height;
    m->view->clip_left = 0, m->view->clip_top = 0;
    m->view->clip_right = w - 1, m->view->clip_bottom = h - 1;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> x(-20.0f, float(w) + 20.0f), y(-20.0f, float(h) + 20.0f);
    std::uniform_real_distribution<float> size(4.0f, 120.0f);
    for (int i = 0; i < 5000; ++i) {
        const float cx = x(rng), cy = y(rng), s = size(rng);
        test_support::add_quad(*m, {{{cx, cy}, {cx + s, cy + s / 3}, {cx + s / 2, cy + s}, {cx - s / 3, cy + s / 2}}},
                               static_cast<uint32_t>(rng()) & (i % 5 ? 0xFFFFFF : 0x1FFFFFF));
    }
    m->unsort_quads();
    bitmap_rgb32 cpu(w, h, 0xFF000000u), gpu(w, h, 0xFF000000u);
    const rectangle clip{0, w - 1, 0, h - 1};
    double reference = 0.0, measured = 0.0, recording = 0.0;
    for (auto _ : state) {
        const auto start = clock_type::now();
        m->gpu3d_recording = false;
        m->draw_quads(cpu, clip);
        const auto cpu_done = clock_type::now();
        test_support::start_recording(*m, w, h);
        m->draw_quads(gpu, clip);
        m->gpu3d_recording = false;
        const bool drawn = g->render(m->gpu_polys.data(), m->gpu_polys.size(), m->gpu_spans.data(),
                                     m->gpu_spans.size(), size_t(2 * m->gpu_span_rows), gpu.pixels.data(),
                                     gpu.pixels.size() * 4, w, h, m->gpu_rows_top, m->gpu_rows_bottom, nullptr);
        const auto gpu_done = clock_type::now();
        if (!drawn) {
            state.SkipWithError("the GPU drawing failed");
            break;
        }
        benchmark::DoNotOptimize(cpu.pixels.data());
        benchmark::DoNotOptimize(gpu.pixels.data());
        reference += std::chrono::duration<double>(cpu_done - start).count();
        measured += std::chrono::duration<double>(gpu_done - cpu_done).count();
        recording += m->gpu_record_ms / 1000.0;
    }
    state.counters["times_faster"] = reference / measured;
    state.counters["record_share"] = recording / measured;
    g.reset();
    SDL_Quit();
}
BENCHMARK(gpu_against_cpu)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
