#pragma once
// The document layer drawn through an SDL renderer, colours premultiplied.
#include "lib/rml/render_interface.h"

#include <SDL3/SDL.h>

namespace Rml {

class RenderInterface_SDL : public RenderInterface {
public:
    explicit RenderInterface_SDL(SDL_Renderer* renderer);

    // A frame of its own: the whole output as viewport, cleared to black.
    void BeginFrame();
    // Over a picture already drawn: the whole output as viewport and the
    // premultiplied blend mode, nothing cleared.
    void BeginOverlayPass();
    void EndFrame() {}

    void RenderGeometry(const Vertex* vertices, int vertex_count, const int* indices, int index_count,
                        TextureHandle texture) override;
    TextureHandle GenerateTexture(const uint8_t* rgba, Vector2i size) override;
    void ReleaseTexture(TextureHandle texture) override;
    void EnableScissorRegion(bool enable) override;
    void SetScissorRegion(Rectanglei region) override;

private:
    SDL_Renderer* m_renderer;
    // SDL's software renderer scales a vertex colour by its alpha once more
    // under premultiplied blending (the GPU renderers don't): it gets the
    // colour with straight alpha instead.
    bool m_straight_colours = false;
    SDL_Rect m_scissor{};
    bool m_scissor_on = false;
};

} // namespace Rml
