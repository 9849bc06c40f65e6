#pragma once
// A renderer for the document layer that draws nothing and counts the calls
// it gets (tests, benchmarks and fuzz programs without a display).
#include "lib/rml/render_interface.h"

namespace rml_test {

struct counting_render : Rml::RenderInterface {
    long long calls = 0;
    void RenderGeometry(const Rml::Vertex*, int, const int*, int, Rml::TextureHandle) override { ++calls; }
    Rml::TextureHandle GenerateTexture(const uint8_t*, Rml::Vector2i) override {
        return static_cast<Rml::TextureHandle>(++calls);
    }
    void ReleaseTexture(Rml::TextureHandle) override { ++calls; }
    void EnableScissorRegion(bool) override { ++calls; }
    void SetScissorRegion(Rml::Rectanglei) override { ++calls; }
};

} // namespace rml_test
