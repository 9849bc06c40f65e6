// The loop's own cost and its use of the game worker.
//
// Pass overhead with a null machine: one pass's pacing step, watchdog check
// and a machine frame that does nothing, handed to the game worker and
// waited for, against the same pass with the frame run inline (the
// reference); reports "ms_per_pass" and "times_reference".
//
// Player controls: apply_player_controls for one machine frame with two
// virtual gamepads against the null pass inline ("times_null_pass").
//
// Early share: the program on the end-to-end test game, one cabinet, blended
// and composed, at a fixed pass time; the share of its machine frames that
// started on the game worker ("early_share", from the pass trace). Needs a
// display: run under xvfb-run.
#include <benchmark/benchmark.h>

#include "bench/support/single_null_pass.h"
#include "host/game_worker.h"
#include "host/player_input.h"
#include "game/vr/controls.h"
#include "tests/support/null_game_host.h"
#include "tests/support/vr_machine.h"
#include "tests/host/pass_trace_file.h"
#include "tests/startup/probe_run.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/end_to_end_game.h"

#include <SDL3/SDL.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

double reference_ms = 0.0;

void null_pass(benchmark::State& state, game_worker* worker) {
    bench_support::single_null_pass pass;
    uint64_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const int planned = pass.begin();
        auto frame = [&frames] { benchmark::DoNotOptimize(++frames); };
        if (worker) {
            worker_post(*worker, frame);
            worker_wait_done(*worker);
        } else {
            frame();
        }
        pass.end(planned);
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
            {images, "--interp", "--arcade"},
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

class controls_host final : public test_support::null_game_host {
public:
    const ::romset::definition& romset() const override { std::abort(); }
    const control_profile& controls() const override { return game::vr::CONTROLS; }
};

SDL_JoystickID attach_pad(uint16_t product) {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.vendor_id = 0x1234;
    desc.product_id = product;
    return SDL_AttachVirtualJoystick(&desc);
}

void BM_PlayerControlsTwoPads(benchmark::State& state) {
    if (!SDL_Init(SDL_INIT_GAMEPAD)) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    const SDL_JoystickID ids[2] = {attach_pad(1), attach_pad(2)};
    std::array<SDL_Gamepad*, 2> pads = {SDL_OpenGamepad(ids[0]), SDL_OpenGamepad(ids[1])};
    auto machine = test_support::make_vr_machine({.io_board = true});
    controls_host host;
    std::array<player_controls, 2> players;
    const std::array<int8_t, 8> axes = {0, 5, 4, -1, -1, -1, -1, -1};
    for (int p = 0; p < 2; ++p) players[p] = default_player_controls(game::vr::CONTROLS, p, axes);
    std::array<pad_input_state, 2> states{};
    service_menu_driver service;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            apply_player_controls(*machine, pads, states, players, game::vr::CONTROLS, host, service, false));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                      static_cast<double>(state.iterations());
    state.counters["ms_per_frame"] = ms;
    if (reference_ms > 0) state.counters["times_null_pass"] = ms / reference_ms;
    for (SDL_Gamepad* pad : pads) SDL_CloseGamepad(pad);
    for (SDL_JoystickID id : ids) SDL_DetachVirtualJoystick(id);
}

BENCHMARK(BM_NullPassInline);
BENCHMARK(BM_PlayerControlsTwoPads);
BENCHMARK(BM_NullPassOnWorker);
BENCHMARK(BM_EarlyShareOfTestGame)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
