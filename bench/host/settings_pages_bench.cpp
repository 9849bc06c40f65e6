// A render-scale step from the menu (or F5) against the screen texture made
// alone at the new size: the step also resizes the machine's picture,
// chooses the 3D renderer and retitles the window, and should cost little
// more. A handler that waited on the GPU would show here. Both sides step
// between scales 2 and 3 on the test game's machine, in one window.
#include "bench/support/ratio_main.h"
#include "board/model1.h"
#include "game/vr/controls.h"
#include "game/vr/vr_game.h"
#include "host/gpu_start.h"
#include "host/presentation.h"
#include "host/settings_pages.h"
#include "menu/game_menu.h"
#include "startup/settings.h"
#include "tests/support/end_to_end_board.h"
#include "tests/support/null_game_host.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

class bench_game final : public test_support::null_game_host {
public:
    const ::romset::definition& romset() const override { std::abort(); }
    const control_profile& controls() const override { return game::vr::CONTROLS; }
};

struct rig {
    presentation screen;
    // Under the Virtua Racing id (its module linked in through its profile).
    std::unique_ptr<model1> machine = test_support::make_end_to_end_board(game::vr::PROFILE.id);
    app_settings settings;
    bool changed = false;
    bench_game game;
    game_menu menu;
    renderer_3d_context r3d;
    settings_pages_host host;

    rig() {
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
        if (!SDL_Init(SDL_INIT_VIDEO)) std::abort();
        screen.window = SDL_CreateWindow("Virtua Racing Tarnwick", 1024, 768, SDL_WINDOW_HIDDEN);
        screen.renderer = SDL_CreateRenderer(screen.window, nullptr);
        if (!screen.window || !screen.renderer) std::abort();
        settings.scale = 2;
        settings.fps = 60;
        machine->set_smooth(true);
        make_screen_textures(screen, *machine, settings);
        host.settings = &settings;
        host.settings_changed = &changed;
        host.machine = machine.get();
        host.game = &game;
        host.menu = &menu;
        host.screen = &screen;
        host.r3d = &r3d;
        host.window_title = "Virtua Racing Tarnwick";
    }
};

rig& the_rig() {
    static rig r;
    return r;
}

void BM_ScreenTexturesAlone(benchmark::State& state) {
    rig& r = the_rig();
    for (auto _ : state) {
        r.settings.scale = r.settings.scale == 2 ? 3 : 2;
        benchmark::DoNotOptimize(make_screen_textures(r.screen, *r.machine, r.settings));
    }
}

void BM_ApplyVideoSettings(benchmark::State& state) {
    rig& r = the_rig();
    for (auto _ : state) apply_video_settings(r.host, r.settings.scale == 2 ? 3 : 2);
}

BENCHMARK(BM_ScreenTexturesAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyVideoSettings)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    the_rig();
    // The step's log lines (the 3D renderer's choice, the render state) would
    // measure the terminal.
    if (!std::freopen("/dev/null", "w", stderr)) return 1;
    return bench_support::run_with_ratios(
        argc, argv, {{"a render-scale step against the screen texture alone", "BM_ApplyVideoSettings",
                      "BM_ScreenTexturesAlone"}});
}
