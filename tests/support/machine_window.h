#pragma once
// For the programs that show a synthetic machine's picture in a window: the
// window itself (twice the picture's size, redrawn ten times a second and
// after every key; Escape quits, F12 saves what it shows as a PNG), the
// picture drawn into it and the screenshot. Header-only: only those programs
// link SDL.
#include "board/model1.h"
#include "tests/support/picture_window.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <functional>
#include <string>

namespace test_support {

// Runs the window until Escape or its close; `on_key` gets every other key.
// F12 saves `folder`/`shot_name`_N.png. `draw` makes the picture in the
// machine's frame picture before each showing (by default the board's own
// screen update). 1 when SDL has no window to give.
inline int run_machine_window(model1& m, const char* title, const std::string& folder, const std::string& shot_name,
                              const std::function<void(SDL_Keycode)>& on_key,
                              const std::function<void()>& draw = {}) {
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        std::fprintf(stderr, "no video: %s\n", SDL_GetError());
        return 1;
    }
    const int width = m.frame_picture.width, height = m.frame_picture.height;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    if (!SDL_CreateWindowAndRenderer(title, 2 * width, 2 * height, 0, &window, &renderer)) {
        std::fprintf(stderr, "no window: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    SDL_Texture* texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    SDL_SetTextureScaleMode(texture, SDL_SCALEMODE_NEAREST);
    auto show = [&] {
        if (draw)
            draw();
        else
            m.screen_update(m.frame_picture, rectangle::of(m.frame_picture));
        present_picture(renderer, texture, m.frame_picture);
    };
    int shots = 0;
    show();
    for (bool running = true; running;) {
        SDL_Event e;
        if (!SDL_WaitEventTimeout(&e, 100)) {
            show();
            continue;
        }
        if (e.type == SDL_EVENT_QUIT) running = false;
        if (e.type != SDL_EVENT_KEY_DOWN) continue;
        if (e.key.key == SDLK_ESCAPE) {
            running = false;
        } else if (e.key.key == SDLK_F12) {
            const std::string path = folder + "/" + shot_name + "_" + std::to_string(++shots) + ".png";
            show();
            std::printf("%s %s\n", save_window_png(renderer, path) ? "saved" : "could not save", path.c_str());
        } else {
            on_key(e.key.key);
        }
        std::fflush(stdout);
        show();
    }
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

} // namespace test_support
