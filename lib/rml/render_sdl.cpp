/*
 * Passes the document layer's triangles, textures and scissor rectangle on to an SDL renderer.
 * BeginFrame or BeginOverlayPass comes before the geometry, since they set the viewport and blend
 * mode it is drawn with. A texture handle is the SDL_Texture pointer itself, cast, and 0 stands
 * for no texture. The scissor rectangle is remembered apart from its on/off switch, so the two may
 * be set in either order.
 */
#include "lib/rml/render_sdl.h"

#include <vector>

namespace Rml {

RenderInterface_SDL::RenderInterface_SDL(SDL_Renderer* renderer) : m_renderer(renderer) {
    const char* name = renderer ? SDL_GetRendererName(renderer) : nullptr;
    m_straight_colours = name && SDL_strcmp(name, SDL_SOFTWARE_RENDERER) == 0;
}

void RenderInterface_SDL::BeginFrame() {
    SDL_SetRenderViewport(m_renderer, nullptr);
    SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
    SDL_RenderClear(m_renderer);
    // Applies to triangles without a texture; textured ones blend by the mode GenerateTexture gave
    // their texture.
    SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_BLEND_PREMULTIPLIED);
}

void RenderInterface_SDL::BeginOverlayPass() {
    SDL_SetRenderViewport(m_renderer, nullptr);
    SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_BLEND_PREMULTIPLIED);
}

void RenderInterface_SDL::RenderGeometry(const Vertex* vertices, int vertex_count, const int* indices, int index_count,
                                         TextureHandle texture) {
    std::vector<SDL_Vertex> converted(static_cast<size_t>(vertex_count));
    for (int k = 0; k < vertex_count; ++k) {
        const Vertex& v = vertices[k];
        const float a = v.colour.alpha / 255.0f;
        // Dividing by alpha gives the straight colour: red 64 at alpha 128 becomes 0.5, against
        // 0.25 when left premultiplied. Alpha 0 takes the plain 1/255 scale, which avoids a
        // division by zero.
        const float scale = m_straight_colours && v.colour.alpha ? 1.0f / v.colour.alpha : 1.0f / 255.0f;
        converted[static_cast<size_t>(k)] = {{v.position.x, v.position.y},
                                             {v.colour.red * scale, v.colour.green * scale, v.colour.blue * scale, a},
                                             {v.tex_coord.x, v.tex_coord.y}};
    }
    SDL_RenderGeometry(m_renderer, reinterpret_cast<SDL_Texture*>(texture), converted.data(), vertex_count, indices,
                       index_count);
}

TextureHandle RenderInterface_SDL::GenerateTexture(const uint8_t* rgba, Vector2i size) {
    SDL_Texture* texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, size.x, size.y);
    if (!texture) return 0;
    // Rows are tightly packed, so the pitch is the width times four bytes.
    SDL_UpdateTexture(texture, nullptr, rgba, size.x * 4);
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND_PREMULTIPLIED);
    // Glyphs sit on whole pixels at their own size.
    SDL_SetTextureScaleMode(texture, SDL_SCALEMODE_NEAREST);
    return reinterpret_cast<TextureHandle>(texture);
}

void RenderInterface_SDL::ReleaseTexture(TextureHandle texture) {
    SDL_DestroyTexture(reinterpret_cast<SDL_Texture*>(texture));
}

void RenderInterface_SDL::EnableScissorRegion(bool enable) {
    m_scissor_on = enable;
    SDL_SetRenderClipRect(m_renderer, enable ? &m_scissor : nullptr);
}

void RenderInterface_SDL::SetScissorRegion(Rectanglei region) {
    // Kept even while scissoring is off, for EnableScissorRegion to apply later.
    m_scissor = {region.x, region.y, region.width, region.height};
    if (m_scissor_on) SDL_SetRenderClipRect(m_renderer, &m_scissor);
}

} // namespace Rml
