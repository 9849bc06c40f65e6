#pragma once
// What the document layer needs of a renderer: coloured or textured
// triangles (colours premultiplied), textures made from premultiplied RGBA
// bytes, and a scissor rectangle.
#include "lib/rml/types.h"

#include <cstdint>

namespace Rml {

class RenderInterface {
public:
    virtual ~RenderInterface() = default;
    virtual void RenderGeometry(const Vertex* vertices, int vertex_count, const int* indices, int index_count,
                                TextureHandle texture) = 0;
    // rgba: size.x * size.y pixels of 4 bytes, R G B A, premultiplied.
    virtual TextureHandle GenerateTexture(const uint8_t* rgba, Vector2i size) = 0;
    virtual void ReleaseTexture(TextureHandle texture) = 0;
    virtual void EnableScissorRegion(bool enable) = 0;
    virtual void SetScissorRegion(Rectanglei region) = 0;
};

} // namespace Rml
