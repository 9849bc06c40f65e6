#pragma once
// A document-layer session for tests: the layer started with an SDL software
// renderer drawing into a surface (no display needed), fonts loaded.
#include "lib/rml/context.h"
#include "lib/rml/render_sdl.h"
#include "tests/support/png_file.h"

#include <SDL3/SDL.h>

#include <memory>
#include <string>

namespace rml_test {

inline const std::string assets = M1_ASSETS_DIR;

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

// Counts what the layer asks of a renderer and draws nothing.
struct counting_render : Rml::RenderInterface {
    int calls = 0;
    void RenderGeometry(const Rml::Vertex*, int, const int*, int, Rml::TextureHandle) override { ++calls; }
    Rml::TextureHandle GenerateTexture(const uint8_t*, Rml::Vector2i) override { return static_cast<Rml::TextureHandle>(++calls); }
    void ReleaseTexture(Rml::TextureHandle) override { ++calls; }
    void EnableScissorRegion(bool) override { ++calls; }
    void SetScissorRegion(Rml::Rectanglei) override { ++calls; }
};

} // namespace rml_test
