// Shrinking an antialiased picture to the display size: 3x antialiasing at
// scale 6 (a 2976 x 2304 picture to 992 x 768) on the worker pool against the
// same work on the calling thread alone. The pool's run follows the
// reference and reports "times_faster" and "per_worker" (times_faster over
// the pool's threads, the caller included).
#include <benchmark/benchmark.h>

#include "host/screen_filter.h"
#include "host/screen_picture.h"
#include "video/row_pool.h"

#include <chrono>
#include <random>

namespace {

double reference_seconds = 0.0;

bitmap_rgb32 big_picture() {
    bitmap_rgb32 p(496 * 6, 384 * 6);
    std::mt19937 rng(1);
    for (uint32_t& v : p.pixels) v = rng();
    return p;
}

void run(benchmark::State& state, row_pool& pool, bool reference) {
    static const bitmap_rgb32 source = big_picture();
    std::vector<uint32_t> out;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(antialias_downsample(source, 3, out, pool));
    const double per = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                       static_cast<double>(state.iterations());
    if (reference) {
        reference_seconds = per;
    } else if (reference_seconds > 0.0) {
        state.counters["times_faster"] = reference_seconds / per;
        state.counters["per_worker"] = reference_seconds / per / (pool.worker_count() + 1);
    }
}

void BM_Downsample3xScale6OneThread(benchmark::State& state) {
    row_pool alone(0);
    run(state, alone, true);
}

void BM_Downsample3xScale6Pool(benchmark::State& state) { run(state, row_pool::get(), false); }

BENCHMARK(BM_Downsample3xScale6OneThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Downsample3xScale6Pool)->Unit(benchmark::kMillisecond);

} // namespace

// The CRT screen filter's texture for a 3840 x 2160 window, cut into row
// bands on the pool against one thread: what a split-screen session pays
// when its window changes size.
namespace {

double filter_reference_seconds = 0.0;

void filter_rows(benchmark::State& state, row_pool& pool, bool reference) {
    const int width = 3840, height = 2160;
    std::vector<uint32_t> texels(static_cast<size_t>(width) * height);
    const screen_filter_job job = make_screen_filter_job(texels.data(), width, height, 2, true);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        pool.run(height, [&job](int32_t begin, int32_t end) { session_filter_rows(job, begin, end); }, 4, false,
                 "filter bench rows");
        benchmark::DoNotOptimize(texels.data());
    }
    const double per = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                       static_cast<double>(state.iterations());
    if (reference) {
        filter_reference_seconds = per;
    } else if (filter_reference_seconds > 0.0) {
        state.counters["times_faster"] = filter_reference_seconds / per;
        state.counters["per_worker"] = filter_reference_seconds / per / (pool.worker_count() + 1);
    }
}

void BM_SessionFilterRows4kOneThread(benchmark::State& state) {
    row_pool alone(0);
    filter_rows(state, alone, true);
}

void BM_SessionFilterRows4kPool(benchmark::State& state) { filter_rows(state, row_pool::get(), false); }

BENCHMARK(BM_SessionFilterRows4kOneThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionFilterRows4kPool)->Unit(benchmark::kMillisecond);

} // namespace
