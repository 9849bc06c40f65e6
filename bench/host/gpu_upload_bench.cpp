// What GPU composition uploads a picture: a board at render scale 2 whose
// tile layers stand still while its 3D quads move a pixel a picture. Only the
// 3D layer's changed rectangles should go up, so the uploaded pixels a
// picture ("uploaded_kpx") should stay within a few per cent of the changed
// area of slot 7 ("changed_kpx"); "upload_ratio" is the first over the
// second (1.00 = nothing beyond the changes). Needs a display with a Vulkan
// device for SDL's GPU renderer (xvfb-run and lavapipe will do).
#include <benchmark/benchmark.h>

#include "board/model1.h"
#include "host/gpu_compositor.h"
#include "tests/support/parts_board.h"
#include "tests/support/test_display.h"

#include <SDL3/SDL.h>

namespace {

test_support::video_game upload_game{"m1gpuupl"};

double changed_area(const gpu_parts& parts) {
    const part_image& frame = parts.images[gpu_parts::frame];
    if (parts.whole_update) return double(frame.width) * double(frame.height);
    double area = 0.0;
    for (const part_rect& r : parts.updates)
        area += double(std::max(0, std::min(r.x1, frame.width) - std::max(r.x0, 0))) *
                double(std::max(0, std::min(r.y1, frame.height) - std::max(r.y0, 0)));
    return area;
}

void BM_UploadedPixelsAgainstTheChangedArea(benchmark::State& state) {
    if (!test_support::has_display() || !test_support::start_video().empty()) {
        state.SkipWithError("no display");
        return;
    }
    SDL_Window* window = SDL_CreateWindow("uploads", 64, 32, SDL_WINDOW_HIDDEN);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, "gpu") : nullptr;
    gpu_compositor c;
    if (!renderer || !renderer_can_compose(c, renderer)) {
        state.SkipWithError("no GPU renderer");
        return;
    }
    auto m = test_support::board_in_parts(upload_game, 2);
    gpu_parts parts;
    const int w = m->frame_picture.width, h = m->frame_picture.height;
    // The first picture uploads everything: measured from the second on.
    m->render_parts(0.0, parts, true);
    compose_parts_on_gpu(c, parts, w, h, true);
    double changed = 0.0, uploaded = 0.0;
    int pictures = 0;
    float shift = 0.0f;
    for (auto _ : state) {
        test_support::place_quads(*m, shift += 1.0f);
        if (m->render_parts(0.0, parts, true) != 1) {
            state.SkipWithError("the board drew a whole picture");
            break;
        }
        const uint64_t before = c.pixels_uploaded;
        if (!compose_parts_on_gpu(c, parts, w, h, true)) {
            state.SkipWithError(SDL_GetError());
            break;
        }
        uploaded += double(c.pixels_uploaded - before);
        changed += changed_area(parts);
        ++pictures;
    }
    if (pictures > 0) {
        state.counters["uploaded_kpx"] = uploaded / 1000.0 / pictures;
        state.counters["changed_kpx"] = changed / 1000.0 / pictures;
        state.counters["upload_ratio"] = changed > 0.0 ? uploaded / changed : 0.0;
    }
    release_gpu_composition(c);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
}
BENCHMARK(BM_UploadedPixelsAgainstTheChangedArea)->Iterations(120)->Unit(benchmark::kMillisecond);

} // namespace
