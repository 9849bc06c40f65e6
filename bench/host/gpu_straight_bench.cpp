// What a composed picture costs with its GPU 3D drawn straight into the
// compositor's texture, against the same picture whose 3D comes back to the
// CPU first (a back end on a device of its own, M1_G3_OWN_DEVICE): a board
// at render scale 2 whose 3D quads move a pixel a picture, each picture
// drawn, composed and waited for on the GPU. "straight_over_read_back" is
// the first time over the second (below 1: the straight path is faster).
// Needs a display with a Vulkan device for SDL's GPU renderer (xvfb-run and
// lavapipe will do).
#include <benchmark/benchmark.h>

#include "board/model1.h"
#include "host/gpu_compositor.h"
#include "render3d/gpu3d.h"
#include "tests/support/parts_board.h"
#include "tests/support/test_display.h"

#include <SDL3/SDL.h>

#include <chrono>
#include <memory>

namespace {

test_support::video_game straight_game{"m1gpustr"};

// Milliseconds a picture over `pictures` pictures, the 3D on `back_end`.
double ms_a_picture(SDL_Renderer* renderer, SDL_GPUDevice* device, gpu3d& back_end, bool straight, int pictures,
                    bool& failed) {
    gpu_compositor c;
    renderer_can_compose(c, renderer);
    auto m = test_support::board_in_parts(straight_game, 2);
    m->gpu3d_renderer = &back_end;
    m->gpu3d_enabled = true;
    m->gpu3d_checks_left = 0;
    m->gpu3d_target_mode = straight;
    const int w = m->frame_picture.width, h = m->frame_picture.height;
    gpu_parts parts;
    float shift = 0.0f;
    const auto picture = [&] {
        test_support::place_quads(*m, shift += 1.0f);
        if (m->gpu3d_target_mode && !make_gpu3d_textures(c, back_end, w, h)) m->gpu3d_target_mode = false;
        const bool ok = m->render_parts(0.0, parts, true) == 1 && compose_parts_on_gpu(c, parts, w, h, true);
        SDL_FlushRenderer(renderer);
        SDL_WaitForGPUIdle(device);
        return ok && m->gpu3d_target_mode == straight;
    };
    failed = !picture();  // the first picture makes every texture
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < pictures && !failed; ++i) failed = !picture();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    release_gpu_composition(c);
    destroy_gpu3d_textures(c);
    m->gpu3d_renderer = nullptr;
    return ms / pictures;
}

void BM_StraightIntoTheTextureAgainstReadBack(benchmark::State& state) {
    if (!test_support::has_display() || !test_support::start_video().empty()) {
        state.SkipWithError("no display");
        return;
    }
    SDL_Window* window = SDL_CreateWindow("straight", 64, 32, SDL_WINDOW_HIDDEN);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, "gpu") : nullptr;
    SDL_GPUDevice* device = renderer ? SDL_GetGPURendererDevice(renderer) : nullptr;
    std::unique_ptr<gpu3d> shared = device ? gpu3d_create_sdlgpu_on(device) : nullptr;
    std::unique_ptr<gpu3d> own = gpu3d_create_sdlgpu(nullptr);
    if (!shared || !own) {
        state.SkipWithError("no GPU renderer or back end");
        return;
    }
    double straight_ms = 0.0, read_back_ms = 0.0;
    int runs = 0;
    for (auto _ : state) {
        bool failed_straight = false, failed_read_back = false;
        straight_ms += ms_a_picture(renderer, device, *shared, true, 30, failed_straight);
        read_back_ms += ms_a_picture(renderer, device, *own, false, 30, failed_read_back);
        if (failed_straight || failed_read_back) {
            state.SkipWithError(failed_straight ? "the straight path fell back" : "a picture failed");
            break;
        }
        ++runs;
    }
    if (runs > 0) {
        state.counters["straight_ms"] = straight_ms / runs;
        state.counters["read_back_ms"] = read_back_ms / runs;
        state.counters["straight_over_read_back"] = read_back_ms > 0.0 ? straight_ms / read_back_ms : 0.0;
    }
    shared.reset();
    own.reset();
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
}
BENCHMARK(BM_StraightIntoTheTextureAgainstReadBack)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
