#pragma once
// For the programs that show a synthetic machine's picture in a window:
// draw the board's frame picture into the window, and save what the window
// shows as a PNG. Header-only: only those programs link SDL.
#include "board/model1.h"
#include "tests/support/png_file.h"

#include <SDL3/SDL.h>

#include <string>

namespace test_support {

inline void show_machine_picture(SDL_Renderer* renderer, SDL_Texture* texture, model1& m) {
    m.screen_update(m.frame_picture, rectangle::of(m.frame_picture));
    SDL_UpdateTexture(texture, nullptr, m.frame_picture.pixels.data(), m.frame_picture.width * 4);
    SDL_SetRenderDrawColor(renderer, 40, 40, 48, 255);
    SDL_RenderClear(renderer);
    SDL_RenderTexture(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
}

inline bool save_window_png(SDL_Renderer* renderer, const std::string& path) {
    SDL_Surface* shot = SDL_RenderReadPixels(renderer, nullptr);
    if (!shot) return false;
    SDL_Surface* rgba = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_ABGR8888);
    SDL_DestroySurface(shot);
    if (!rgba) return false;
    rgba_picture p{rgba->w, rgba->h, {}};
    p.bytes.resize(std::size_t(p.width) * p.height * 4);
    for (int y = 0; y < p.height; ++y)
        SDL_memcpy(p.bytes.data() + std::size_t(y) * p.width * 4, static_cast<uint8_t*>(rgba->pixels) + y * rgba->pitch,
                   std::size_t(p.width) * 4);
    SDL_DestroySurface(rgba);
    return write_png(path, p);
}

} // namespace test_support
