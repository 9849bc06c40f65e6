// A forged Star Wars Arcade cockpit on a synthetic machine, widened to 16:9
// and shown in a window, for a person to look at the side strips the module
// draws. W switches the wide cockpit off and on, F12 saves what the window
// shows as a PNG in the folder named on the command line (default "."),
// Escape quits. No game data is involved.
#include "game/swa/swa_game.h"
#include "tests/support/machine_window.h"
#include "tests/support/swa_cockpit.h"
#include "tests/support/synthetic_machine.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    test_support::synthetic_machine m("swa");
    m->set_render_scale(1);
    m->set_aspect(16.0f / 9.0f);
    test_support::put_swa_cockpit(m.machine());

    if (!SDL_Init(SDL_INIT_VIDEO)) {
        std::fprintf(stderr, "no video: %s\n", SDL_GetError());
        return 1;
    }
    const int width = m->frame_picture.width, height = m->frame_picture.height;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    if (!SDL_CreateWindowAndRenderer("Star Wars Arcade cockpit", 2 * width, 2 * height, 0, &window, &renderer)) {
        std::fprintf(stderr, "no window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Texture* texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    SDL_SetTextureScaleMode(texture, SDL_SCALEMODE_NEAREST);
    std::printf("%dx%d picture, %d columns a side, wide cockpit on\n", width, height, m->extra_columns);
    std::fflush(stdout);
    bool on = true;
    int shots = 0;
    test_support::show_machine_picture(renderer, texture, m.machine());
    for (bool running = true; running;) {
        SDL_Event e;
        if (!SDL_WaitEventTimeout(&e, 100)) {
            test_support::show_machine_picture(renderer, texture, m.machine());
            continue;
        }
        if (e.type == SDL_EVENT_QUIT) running = false;
        if (e.type != SDL_EVENT_KEY_DOWN) continue;
        if (e.key.key == SDLK_ESCAPE) running = false;
        if (e.key.key == SDLK_W) {
            on = !on;
            game::swa::set_wide_cockpit(m.machine(), on);
            std::printf("wide cockpit %s\n", on ? "on" : "off");
        }
        if (e.key.key == SDLK_F12) {
            const std::string path = folder + "/swa_cockpit_" + std::to_string(++shots) + ".png";
            test_support::show_machine_picture(renderer, texture, m.machine());
            std::printf("%s %s\n", test_support::save_window_png(renderer, path) ? "saved" : "could not save", path.c_str());
        }
        std::fflush(stdout);
        test_support::show_machine_picture(renderer, texture, m.machine());
    }
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
