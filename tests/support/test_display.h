#pragma once
// SDL's video subsystem for window and GPU tests. The display a test script
// provides may be briefly unreachable (an X server that is starting, or one
// that resets itself when its last client leaves), so the start is retried for
// a bounded time; a display that never answers fails the test with the reason.
// Header only: the tests that use it link SDL themselves.
#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace test_support {

// True when a window can be asked for: an X or Wayland display is named.
inline bool has_display() { return SDL_getenv("DISPLAY") || SDL_getenv("WAYLAND_DISPLAY"); }

// Starts SDL's video subsystem, trying again until `budget` has passed.
// Returns an empty string on success, else why the display was not reached.
// A start that needed more than one try says so on standard output, so a
// display that keeps going away shows in the test log instead of passing
// unnoticed.
inline std::string start_video(std::chrono::milliseconds budget = std::chrono::seconds(10)) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    for (int tries = 1;; ++tries) {
        if (SDL_Init(SDL_INIT_VIDEO)) {
            if (tries > 1)
                std::printf("video started on try %d after %lld ms\n", tries,
                            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       clock::now() - start)
                                                       .count()));
            return {};
        }
        const std::string error = SDL_GetError();
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start);
        if (waited >= budget) {
            const char* display = SDL_getenv("DISPLAY");
            return "no video after " + std::to_string(tries) + " tries in " + std::to_string(waited.count()) +
                   " ms (DISPLAY=" + (display ? display : "unset") + "): " + error;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace test_support
