// What a session's cabinets cost the main thread.
//
// A player who joins waits for a cabinet to be built, compiled and booted on
// its own: "join_cabinet" is boot_cabinet for player 2 (the machine made from
// the session's images, its settings and saves read, its native code built
// from the race test game's map, its standalone boot run), against
// "build_native" alone on the same program image with the same map.
//
// Once a minute the session hands every cabinet's NVRAM and EEPROM to the
// save writer on the main thread: "queue_five" is queue_cabinet_saves for
// five cabinets (the writer's thread writes nothing), against copying the
// same bytes out of the five machines.
//
// A session window that changes size makes every view's screen filter again:
// "filter_four_views" fills the CRT filter's texels of four 1920 x 1080 views
// (a 3840 x 2160 window of four players) on the process's row pool, against
// "filter_four_views_one_thread" on a pool without workers. Run it on two
// cores with M1_THREADS=2 for the figure a small machine gets.
#include <benchmark/benchmark.h>

#include "bench/support/ratio_main.h"
#include "bench/support/scratch_folder.h"
#include "host/recompile.h"
#include "host/saves.h"
#include "rec/native.h"
#include "host/screen_filter.h"
#include "tests/support/session_lab.h"
#include "video/row_pool.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

bench_support::scratch_folder& folder() {
    static bench_support::scratch_folder f("m1-session-bench");
    return f;
}

// The boot's lines would drown the table.
void quiet_boot(session_state& s, int slot) {
    std::fflush(stderr);
    const int kept = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(null);
    const bool booted = boot_cabinet(s, slot);
    std::fflush(stderr);
    ::dup2(kept, 2);
    ::close(kept);
    if (!booted) std::abort();
}

void join_cabinet(benchmark::State& state) {
    session_state s;
    test_support::start_race_session(s, folder().path + "/join", false);
    s.hints = test_support::race_session_map(folder().path);
    quiet_boot(s, 0);
    for (auto _ : state) quiet_boot(s, 1);
}

void build_native(benchmark::State& state) {
    session_state s;
    test_support::start_race_session(s, folder().path + "/build", false);
    s.hints = test_support::race_session_map(folder().path);
    quiet_boot(s, 0);
    session_cabinet& c = *s.cabinets[0];
    const std::vector<uint8_t> image = game_program_image(c);
    for (auto _ : state) {
        c.recompiler.attach(c.cpu, c.game_id);
        if (!rec::build_native(image, s.hints)) std::abort();
    }
}

// Five cabinets, interpreted (the queue doesn't depend on how they run).
struct five_cabinets {
    session_state s;
    five_cabinets() {
        test_support::start_race_session(s, folder().path + "/five");
        for (int slot = 0; slot < session_slots; ++slot) quiet_boot(s, slot);
        s.saves = std::make_unique<save_writer>([](const std::string&, const uint8_t*, std::size_t) { return true; });
    }
};

void queue_five(benchmark::State& state) {
    five_cabinets f;
    for (auto _ : state) queue_cabinet_saves(f.s);
    f.s.saves->stop();
}

void copy_five(benchmark::State& state) {
    five_cabinets f;
    std::vector<std::vector<uint8_t>> copies(2 * session_slots);
    for (auto _ : state) {
        for (int slot = 0; slot < session_slots; ++slot) {
            const session_cabinet& c = *f.s.cabinets[slot];
            copies[2 * slot] = c.backup_ram;
            const auto eeprom = eeprom_image(c);
            copies[2 * slot + 1].assign(eeprom.begin(), eeprom.end());
        }
        benchmark::DoNotOptimize(copies.data());
    }
    f.s.saves->stop();
}

void filter_views(benchmark::State& state, row_pool& pool) {
    for (auto _ : state)
        for (int view = 0; view < 4; ++view) {
            const std::vector<uint32_t> texels = screen_filter_texels(1920, 1080, 2, true, pool);
            benchmark::DoNotOptimize(texels.data());
        }
    state.counters["threads"] = pool.worker_count() + 1;
}

void filter_four_views(benchmark::State& state) { filter_views(state, row_pool::get()); }

void filter_four_views_one_thread(benchmark::State& state) {
    row_pool alone(0);
    filter_views(state, alone);
}

BENCHMARK(join_cabinet)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(build_native)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(queue_five)->Unit(benchmark::kMicrosecond);
BENCHMARK(copy_five)->Unit(benchmark::kMicrosecond);
BENCHMARK(filter_four_views)->Unit(benchmark::kMillisecond);
BENCHMARK(filter_four_views_one_thread)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(
        argc, argv,
        {{"player 2's cabinet built, compiled and booted vs build_native alone", "join_cabinet", "build_native"},
         {"queue_cabinet_saves of five cabinets vs copying their NVRAM and EEPROM", "queue_five", "copy_five"},
         {"four views' CRT filter texels on the row pool vs one thread", "filter_four_views",
          "filter_four_views_one_thread"}});
}
