// The loop's own cost and its use of the game worker.
//
// Pass overhead with a null machine: one pass's pacing step, watchdog check
// and a machine frame that does nothing, handed to the game worker and
// waited for, against the same pass with the frame run inline (the
// reference); reports "ms_per_pass" and "times_reference".
//
// Early share: the program on the end-to-end test game, blended and
// composed, at a fixed pass time; the share of its machine frames that
// started on the game worker ("early_share", from the pass trace). Needs a
// display: run under xvfb-run.
#include <benchmark/benchmark.h>

#include "host/audio_out.h"
#include "host/game_worker.h"
#include "host/pacing.h"
#include "tests/host/pass_trace_file.h"
#include "tests/startup/probe_run.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/end_to_end_game.h"

#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace {

double reference_ms = 0.0;

void null_pass(benchmark::State& state, game_worker* worker) {
    pacing_state pacing;
    audio_watchdog watchdog;
    int64_t now = 0;
    uint64_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        now += 2'000'000;
        pass_clock clock;
        clock.now_ns = now;
        clock.queued = audio_target;
        const pass_plan plan = pacing.step(clock);
        benchmark::DoNotOptimize(audio_watchdog_reason(watchdog, true, audio_target, true, now / 1'000'000, false));
        auto frame = [&frames] { benchmark::DoNotOptimize(++frames); };
        if (worker) {
            worker_post(*worker, frame);
            worker_wait_done(*worker);
        } else {
            frame();
        }
        pacing.frames_done += static_cast<uint64_t>(plan.frames);
        pacing.carry_fraction();
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                      static_cast<double>(state.iterations());
    state.counters["ms_per_pass"] = ms;
    if (!worker) reference_ms = ms;
    else if (reference_ms > 0) state.counters["times_reference"] = ms / reference_ms;
}

void BM_NullPassInline(benchmark::State& state) { null_pass(state, nullptr); }

void BM_NullPassOnWorker(benchmark::State& state) {
    game_worker worker;
    worker_create(worker);
    null_pass(state, &worker);
    worker_stop(worker);
}

void BM_EarlyShareOfTestGame(benchmark::State& state) {
    startup_test::temp_tree t;
    const std::string images = t.folder("images");
    test_support::build_end_to_end_game().write_images(images);
    t.file("images/settings.ini", "scale = 2\nfps = 120\nrenderer_3d = 0\n");
    const std::string trace = t.path("trace.txt");
    double share = 0;
    for (auto _ : state) {
        const auto r = startup_test::run_probe(
            {images, "--interp"},
            {"SDL_VIDEO_DRIVER=x11", "SDL_AUDIO_DRIVER=dummy", "M1_HIDDEN=1", "M1_STEP_HZ=240", "M1_HZ=100000",
             "M1_QUIT_AFTER=1200", "M1_TRACE=" + trace},
            t.path());
        if (r.exit_code != 0) {
            state.SkipWithError(("the run failed: " + r.err).c_str());
            return;
        }
        const host_test::trace_file file = host_test::read_trace(trace);
        unsigned long long early = 0;
        for (const auto& p : file.passes) early += p.early != 0;
        share = file.passes.empty() ? 0 : static_cast<double>(early) / static_cast<double>(file.passes.back().frame);
    }
    state.counters["early_share"] = share;
}

BENCHMARK(BM_NullPassInline);
BENCHMARK(BM_NullPassOnWorker);
BENCHMARK(BM_EarlyShareOfTestGame)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
