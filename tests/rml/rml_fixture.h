#pragma once
// A document-layer session for tests: the layer started with an SDL software
// renderer drawing into a surface (no display needed), fonts loaded.
#include "lib/rml/context.h"
#include "lib/rml/render_sdl.h"
#include "tests/rml/counting_render.h"
#include "tests/support/png_file.h"
#include "tests/support/build_paths.h"

#include <SDL3/SDL.h>

#include <memory>
#include <string>

namespace rml_test {

inline const std::string assets = test_support::source_path("assets");

class session {
public:
    // faces: "barlow" for the shipped faces, else the test font.
    session(int width, int height, bool barlow = true);
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    Rml::Context* context = nullptr;
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::unique_ptr<Rml::RenderInterface_SDL> render;

    void fill(uint8_t r, uint8_t g, uint8_t b);
    // Lays out at the surface's size with dp = height / 720 and draws over the surface.
    void draw();
    test_support::rgba_picture picture();
};

} // namespace rml_test
