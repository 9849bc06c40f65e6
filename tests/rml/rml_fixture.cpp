/*
 * Runs the document layer on an SDL software renderer whose target is a plain RGBA surface, so
 * that tests can read the pixels back. The constructor builds surface, renderer, render interface,
 * layer, fonts and context, each resting on the ones before. A test can then fill a background,
 * show documents, draw over it and take the picture.
 */
#include "tests/rml/rml_fixture.h"

#include <gtest/gtest.h>

namespace rml_test {

session::session(int width, int height, bool barlow) {
    surface = SDL_CreateSurface(width, height, SDL_PIXELFORMAT_RGBA32);
    renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    EXPECT_NE(renderer, nullptr) << SDL_GetError();
    render = std::make_unique<Rml::RenderInterface_SDL>(renderer);
    Rml::SetRenderInterface(render.get());
    Rml::Initialise();
    if (barlow) {
        for (const char* face : {"BarlowCondensed-Medium.ttf", "BarlowCondensed-SemiBold.ttf", "BarlowCondensed-BoldItalic.ttf"})
            EXPECT_TRUE(Rml::LoadFontFace(assets + "/fonts/" + face)) << face;
    } else {
        EXPECT_TRUE(Rml::LoadFontFace(M1_TEST_FONT));
    }
    context = Rml::CreateContext("test", {width, height});
    context->SetDensityIndependentPixelRatio(static_cast<float>(height) / 720.0f);
}

// The order matters: the layer lets go of the render interface before that is freed, and the
// interface goes before the SDL renderer and surface it draws with.
session::~session() {
    Rml::RemoveContext("test");
    Rml::Shutdown();
    Rml::SetRenderInterface(nullptr);
    render.reset();
    if (renderer) SDL_DestroyRenderer(renderer);
    if (surface) SDL_DestroySurface(surface);
}

void session::fill(uint8_t r, uint8_t g, uint8_t b) {
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(renderer, r, g, b, 255);
    SDL_RenderClear(renderer);
}

void session::draw() {
    context->Update();
    render->BeginOverlayPass();
    context->Render();
    render->EndFrame();
    SDL_FlushRenderer(renderer);
}

test_support::rgba_picture session::picture() {
    // SDL queues drawing commands; the flush makes sure they have reached the surface before its
    // bytes are read.
    SDL_FlushRenderer(renderer);
    test_support::rgba_picture p;
    p.width = surface->w;
    p.height = surface->h;
    p.bytes.resize(static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4);
    // Copied row by row, as the surface's pitch may be larger than width * 4.
    for (int y = 0; y < p.height; ++y)
        SDL_memcpy(p.bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(p.width) * 4,
                   static_cast<const uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(y) * surface->pitch,
                   static_cast<size_t>(p.width) * 4);
    return p;
}

} // namespace rml_test
