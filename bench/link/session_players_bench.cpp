// What players joining cost a session of the race test game, recompiled.
//
// "four_cabinet_frame" is one session frame of four linked player cabinets
// (run_session_frame through the game's local link) against
// "one_cabinet_frame", one session frame of a single cabinet: four machines
// should cost about four times one, plus the link's exchanges.
//
// "join_pause" is the whole pause a join makes a player wait through
// (prepare_linked_session: the saves, the new cabinet built, compiled and
// booted on its own, then both cabinets booted together in lockstep), on a
// hidden window with SDL's software renderer, against "boot_cabinet", the
// new cabinet's own build and boot alone. The session goes back to one
// player between joins, and the lone boot's cabinet is destroyed, outside
// the timing.
#include <benchmark/benchmark.h>

#include "bench/support/ratio_main.h"
#include "bench/support/scratch_folder.h"
#include "link/cabinet_displays.h"
#include "link/session_players.h"
#include "tests/support/session_lab.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace {

bench_support::scratch_folder& folder() {
    static bench_support::scratch_folder f("m1-players-bench");
    return f;
}

// Runs `step` with the error stream sent to /dev/null: the boots' lines
// would drown the table. False when the step failed.
template <class F>
bool quietly(F&& step) {
    std::fflush(stderr);
    const int kept = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(null);
    const bool ok = step();
    std::fflush(stderr);
    ::dup2(kept, 2);
    ::close(kept);
    return ok;
}

void start(session_state& s, const char* name) {
    test_support::start_race_session(s, folder().path + "/" + name, false);
    s.hints = test_support::race_session_map(folder().path);
    s.quit_after = 1000000;  // no saves: the writes would measure the disk
}

void frames(benchmark::State& state, int players) {
    session_state s;
    start(s, players == 1 ? "one" : "four");
    if (!quietly([&] {
            for (int slot = 0; slot < players; ++slot) {
                s.player_count = slot + 1;
                if (!boot_cabinet(s, slot)) return false;
            }
            if (players > 1) {
                model1* machines[4] = {};
                for (int slot = 0; slot < players; ++slot) machines[slot] = s.cabinets[slot].get();
                s.local_link = s.cabinets[0]->host->make_group_link(machines, static_cast<size_t>(players), nullptr);
                s.linked_count = players;
                set_link_roles(s);
            }
            return (players == 1 || s.local_link) && check_cabinet_boot(s);
        }))
        std::abort();
    for (auto _ : state) run_session_frame(s);
}

void four_cabinet_frame(benchmark::State& state) { frames(state, 4); }
void one_cabinet_frame(benchmark::State& state) { frames(state, 1); }

// One player on a hidden window, ready for joins.
struct joining_session {
    session_state s;
    bool ready = false;
    joining_session() {
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
        if (!SDL_Init(SDL_INIT_VIDEO)) return;
        start(s, "join");
        ready = quietly([&] {
            if (!boot_cabinet(s, 0)) return false;
            s.cabinets[0]->settings.renderer_3d = 0;
            auto display = std::make_shared<local_display>();
            display->window = SDL_CreateWindow("players", 1280, 480, SDL_WINDOW_HIDDEN);
            display->renderer = display->window ? SDL_CreateRenderer(display->window, "software") : nullptr;
            if (!display->renderer) return false;
            s.cabinets[0]->display = display;
            return check_cabinet_boot(s) && setup_cabinet_link(s);
        });
    }
    ~joining_session() {
        s.local_link.reset();
        s.retired_cabinets.clear();
        for (auto& c : s.cabinets) c.reset();
        SDL_Quit();
    }
};

void join_pause(benchmark::State& state) {
    joining_session j;
    if (!j.ready) std::abort();
    for (auto _ : state) {
        if (!quietly([&] {
                request_player_join(j.s, 0);
                return prepare_linked_session(j.s);
            }))
            std::abort();
        state.PauseTiming();
        if (!quietly([&] { return reset_session(j.s, true); })) std::abort();
        state.ResumeTiming();
    }
}

void boot_cabinet_alone(benchmark::State& state) {
    session_state s;
    start(s, "boot");
    if (!quietly([&] { return boot_cabinet(s, 0); })) std::abort();
    s.player_count = 2;
    for (auto _ : state) {
        if (!quietly([&] { return boot_cabinet(s, 1); })) std::abort();
        // As in the join, the cabinet goes outside the timing.
        state.PauseTiming();
        destroy_cabinet(s.cabinets[1]);
        state.ResumeTiming();
    }
}

BENCHMARK(four_cabinet_frame)->Unit(benchmark::kMillisecond);
BENCHMARK(one_cabinet_frame)->Unit(benchmark::kMillisecond);
BENCHMARK(join_pause)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(boot_cabinet_alone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(
        argc, argv,
        {{"a session frame of four linked cabinets vs one cabinet", "four_cabinet_frame", "one_cabinet_frame"},
         {"the pause of a join (saves, boot, linked boot) vs boot_cabinet alone", "join_pause",
          "boot_cabinet_alone"}});
}
