// What a sky scaling job costs the picture thread: a widened picture at
// render scale 2 made with no job running, against the same picture made
// while the job scales a loaded sky picture on threads of its own (a new
// job starts as soon as the last one ends, so one is always in flight).
// Printed as a ratio: the picture's time with the job / without. Pictures
// follow each other at once, or (paced) with a 5 ms gap as in a running game,
// in which the job scales: the picture then starts with whatever the job
// left in the caches, and perhaps a row of the job still under way.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "bench/support/ratio_main.h"
#include "board/model1.h"
#include "tests/support/video_kit.h"
#include "tests/video/sky_fixture.h"

namespace {

using namespace sky_fixture;

video_game bench_game{"m1skybench", sky_profile({{"dawn", map_address, 0}})};

std::unique_ptr<model1> picture_board() {
    auto m = sky_board(bench_game, {{.entry = repeating16}});
    test_support::fill_random(m->tile_memory, {.seed = 9, .blank_pens = 85, .masks = true}, &m->palette_colours);
    m->set_render_scale(2);
    std::vector<uint32_t> picture(size_t(3000) * 400);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
    m->load_sky("dawn", std::move(picture), 3000, 400);
    return m;
}

void pictures(benchmark::State& state, bool job_in_flight, bool paced) {
    auto m = picture_board();
    uint64_t jobs = 0;
    for (auto _ : state) {
        if (job_in_flight &&
            (!m->sky_job.valid() || m->sky_job.wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
            state.PauseTiming();
            // A changed filter asks for another scaling: the finished job is dropped, a new one starts.
            m->set_sky_filter(!m->sky_filter);
            m->sky_ready(m->skies[0]);
            ++jobs;
            state.ResumeTiming();
        }
        ++m->frame_number;
        m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
        benchmark::DoNotOptimize(m->frame_picture.pixels.data());
        if (paced) {
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            state.ResumeTiming();
        }
    }
    state.counters["jobs_per_picture"] = double(jobs) / double(state.iterations());
}

void picture_alone(benchmark::State& state) { pictures(state, false, false); }
void picture_with_sky_job(benchmark::State& state) { pictures(state, true, false); }
void paced_picture_alone(benchmark::State& state) { pictures(state, false, true); }
void paced_picture_with_sky_job(benchmark::State& state) { pictures(state, true, true); }

BENCHMARK(picture_alone)->Unit(benchmark::kMillisecond);
BENCHMARK(picture_with_sky_job)->Unit(benchmark::kMillisecond);
BENCHMARK(paced_picture_alone)->Unit(benchmark::kMillisecond);
BENCHMARK(paced_picture_with_sky_job)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(
        argc, argv,
        {{"picture with a sky job in flight", "picture_with_sky_job", "picture_alone"},
         {"paced picture with a sky job in flight", "paced_picture_with_sky_job", "paced_picture_alone"}});
}
