// What drawing the views of a session together costs against drawing each
// on its own: "four_views" is one session's picture step for four players in
// one 1280 x 960 window, every view due; "four_single_views" is the picture
// step of four one-player sessions, each in a 640 x 480 window of its own,
// the same pixels in all. Both upload each cabinet's picture and draw it
// through SDL's software renderer, so the figure is the step's own overhead
// for more views, not a GPU's.
#include <benchmark/benchmark.h>

#include "bench/support/ratio_main.h"
#include "link/session_pictures.h"
#include "tests/support/session_lab.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// A session of `players` bare cabinets (built, not booted) drawing into one
// software-rendered surface of width x height.
struct picture_session {
    session_state s;
    session_picture_state p;
    SDL_Surface* surface = nullptr;
    uint64_t now = 1'000'000'000;

    picture_session(int players, int width, int height) {
        std::string folder = (std::filesystem::temp_directory_path() / "m1-pictures-bench-XXXXXX").string();
        if (!::mkdtemp(folder.data())) std::abort();
        test_support::start_race_session(s, folder);
        surface = SDL_CreateSurface(width, height, SDL_PIXELFORMAT_XRGB8888);
        auto display = std::make_shared<local_display>();
        display->renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
        if (!display->renderer) std::abort();
        for (int slot = 0; slot < players; ++slot) {
            s.cabinets[slot] = std::make_unique<session_cabinet>(copy_rom_set(s.regions));
            s.cabinets[slot]->display = display;
        }
        s.player_count = players;
        s.layout = cabinet_layout::side_by_side;
        step();  // the views settle their aspects and textures
        // A picture with something in it, different per cabinet.
        for (int slot = 0; slot < players; ++slot) {
            bitmap_rgb32& picture = s.cabinets[slot]->frame_picture;
            for (std::size_t i = 0; i < picture.pixels.size(); ++i)
                picture.pixels[i] = static_cast<uint32_t>(i * 2654435761u + static_cast<uint32_t>(slot));
        }
        std::filesystem::remove_all(folder);
    }
    ~picture_session() {
        for (auto& c : s.cabinets) c.reset();
        if (surface) SDL_DestroySurface(surface);
    }
    void step() {
        s.view_deadlines.fill(0);
        picture_pass pass;
        pass.now_ns = now += 16'666'667;
        if (session_pictures(s, p, pass) != 0) std::abort();
    }
};

void four_views(benchmark::State& state) {
    // Four players side by side take a 2 x 2 grid of the window.
    picture_session one(4, 1280, 960);
    for (auto _ : state) one.step();
}

void four_single_views(benchmark::State& state) {
    picture_session a(1, 640, 480), b(1, 640, 480), c(1, 640, 480), d(1, 640, 480);
    for (auto _ : state) {
        a.step();
        b.step();
        c.step();
        d.step();
    }
}

BENCHMARK(four_views)->Unit(benchmark::kMillisecond);
BENCHMARK(four_single_views)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(
        argc, argv, {{"the picture step of four views vs four single-view steps", "four_views", "four_single_views"}});
}
