#pragma once
// For the programs that show a synthetic machine's picture to a person: the
// frame picture into a window, and what the window shows saved as a PNG.
//
// Header-only: the support library doesn't link SDL; the programs do.
#include "common/picture.h"
#include "tests/support/png_file.h"

#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace test_support {

// The picture stretched over the window through a streaming texture of its size.
inline void present_picture(SDL_Renderer* renderer, SDL_Texture* texture, const bitmap_rgb32& picture) {
    SDL_UpdateTexture(texture, nullptr, picture.pixels.data(), picture.width * 4);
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
