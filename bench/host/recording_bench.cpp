// What recordings cost a player.
//
// A video frame of M1_RECORD is the window read back on the drawing thread
// and handed as it is to the recorder's writer thread, which puts it in the
// encoder's order and writes it into the encoder's pipe as often as it is
// due. On a 1366 x 768 window of each renderer the program presents with
// (SDL's gpu renderer, its software renderer, its usual choice), into a
// stand-in encoder that discards what it reads, over that renderer's
// read-back alone (the reference, run just before, the same loop without
// the recorder); "faults" counts the drawing thread's page faults a frame:
// - BM_RecorderFrame "of_read_back": what a frame costs the drawing thread
//   while the encoder keeps up (a game's pass leaves the writer the rest of
//   the pass; the wait for it is left out of the time);
// - BM_RecorderBackToBack "of_read_back": frames back to back, where the
//   writer and the stand-in encoder set the pace;
// - BM_RecorderFourDue "of_read_back": a pass with four video frames due
//   (a held game after a long pass, or a rate above the display's), as the
//   drawing thread sees it.
//
// Reading an input recording: "of_bytes" is the time to read a
// 1,000,000-frame "M1INPUT" text over the time to read its bytes from the
// same stream into memory (the reference, run first).
#include <benchmark/benchmark.h>

#include "host/frame_recorder.h"
#include "host/input_recording.h"
#include "host/presentation.h"

#include <SDL3/SDL.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

double seconds_per(benchmark::State& state, std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           static_cast<double>(state.iterations());
}

// The renderers the program presents with: SDL's gpu renderer, its
// software renderer, and SDL's usual choice (the 3D drawn on the CPU).
constexpr struct {
    const char* label;
    const char* sdl_name;
} renderers[] = {{"gpu", "gpu"}, {"software", "software"}, {"usual", nullptr}};

struct bench_window {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    explicit bench_window(const char* name) {
        if (!SDL_getenv("DISPLAY") && !SDL_getenv("WAYLAND_DISPLAY")) SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
        if (!SDL_Init(SDL_INIT_VIDEO)) return;
        window = SDL_CreateWindow("recording bench", 1366, 768, SDL_WINDOW_HIDDEN);
        if (window) renderer = SDL_CreateRenderer(window, name);
    }
    ~bench_window() {
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }
    // A picture that changes every frame, as the game's does.
    void draw(int frame) {
        SDL_SetRenderDrawColor(renderer, static_cast<Uint8>(frame), 40, 90, 255);
        SDL_RenderClear(renderer);
        SDL_SetRenderDrawColor(renderer, 250, 30, 30, 255);
        const SDL_FRect square{static_cast<float>(frame % 1000), 300, 80, 80};
        SDL_RenderFillRect(renderer, &square);
    }
};

double read_back_seconds = 0.0;  // the reference of the renderer measured last

// Page faults of the calling thread so far: memory the drawing thread gets
// fresh from the system costs a fault a page.
long thread_faults() {
    rusage use{};
    getrusage(RUSAGE_THREAD, &use);
    return use.ru_minflt;
}

void read_back_alone(benchmark::State& state, const char* name) {
    bench_window w(name);
    if (!w.renderer) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    int frame = 0;
    double seconds = 0.0;
    const long faults = thread_faults();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        w.draw(frame++);
        SDL_Surface* read = read_window_pixels(w.renderer);
        benchmark::DoNotOptimize(read->pixels);
        SDL_DestroySurface(read);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    read_back_seconds = seconds / static_cast<double>(state.iterations());
    state.counters["faults"] = static_cast<double>(thread_faults() - faults) / static_cast<double>(state.iterations());
    state.SetLabel(SDL_GetRendererName(w.renderer));
}

// `due` video frames a pass. `wait_for_writer`: each pass's time ends when
// the recorder has its frames; the writer then finishes them untimed, as it
// would while a game draws its next picture.
void record_frames(benchmark::State& state, const char* name, uint64_t due, bool wait_for_writer) {
    bench_window w(name);
    if (!w.renderer) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    const std::string folder = "build/tmp/recording_bench";
    std::filesystem::create_directories(folder);
    const std::string encoder = folder + "/discard.sh";
    std::ofstream(encoder) << "#!/bin/sh\nexec cat > /dev/null\n";
    ::chmod(encoder.c_str(), 0755);
    frame_recorder r;
    r.encoder = encoder;
    int width = 0, height = 0;
    SDL_GetRenderOutputSize(w.renderer, &width, &height);
    if (!r.start(folder, width, height, 60)) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    int frame = 0;
    double seconds = 0.0;
    const long faults = thread_faults();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        w.draw(frame++);
        if (!r.add_frame(w.renderer, due)) state.SkipWithError(r.error.c_str());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (wait_for_writer) {
            state.PauseTiming();
            if (!r.flush()) state.SkipWithError(r.error.c_str());
            state.ResumeTiming();
        }
    }
    state.counters["faults"] = static_cast<double>(thread_faults() - faults) / static_cast<double>(state.iterations());
    r.finish();
    if (read_back_seconds > 0.0)
        state.counters["of_read_back"] = seconds / static_cast<double>(state.iterations()) / read_back_seconds;
}

// Each renderer's reference just before its recorder's runs.
const bool registered = [] {
    for (const auto& [label, name] : renderers) {
        const std::string suffix = std::string("/") + label;
        benchmark::RegisterBenchmark("BM_ReadBackAlone" + suffix, read_back_alone, name)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
        benchmark::RegisterBenchmark("BM_RecorderFrame" + suffix, record_frames, name, uint64_t{1}, true)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
        benchmark::RegisterBenchmark("BM_RecorderBackToBack" + suffix, record_frames, name, uint64_t{1}, false)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
        benchmark::RegisterBenchmark("BM_RecorderFourDue" + suffix, record_frames, name, uint64_t{4}, true)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
    }
    return true;
}();

const std::string& million_frames() {
    static const std::string text = [] {
        input_recording rec;
        rec.ram_hash = 0x123456789abcdefull;
        rec.frames.resize(input_recording_max_frames);
        for (std::size_t i = 0; i < rec.frames.size(); ++i) {
            rec.frames[i].buttons = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 3), 0};
            rec.frames[i].analog[0] = static_cast<int32_t>(i % 256);
            rec.frames[i].analog[1] = 255;
            rec.frames[i].analog[2] = 48;
        }
        const std::string path = "build/tmp/million.inputs";
        std::filesystem::create_directories("build/tmp");
        write_input_recording(path, "swa", rec);
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return text;
}

double bytes_seconds = 0.0;

void BM_ReadTheBytes(benchmark::State& state) {
    const std::string& text = million_frames();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::istringstream in(text);
        std::string copy;
        char block[1 << 16];
        while (in.read(block, sizeof block) || in.gcount() > 0) copy.append(block, static_cast<size_t>(in.gcount()));
        benchmark::DoNotOptimize(copy.data());
    }
    bytes_seconds = seconds_per(state, start);
    state.counters["megabytes"] = static_cast<double>(text.size()) / 1e6;
}

void BM_ReadTheRecording(benchmark::State& state) {
    const std::string& text = million_frames();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::istringstream in(text);
        input_recording rec;
        if (!read_input_replay(in, "swa", rec).empty()) state.SkipWithError("refused");
        benchmark::DoNotOptimize(rec.frames.data());
    }
    if (bytes_seconds > 0.0) state.counters["of_bytes"] = seconds_per(state, start) / bytes_seconds;
}

BENCHMARK(BM_ReadTheBytes)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReadTheRecording)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
