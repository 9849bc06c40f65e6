#pragma once
// Font faces through FreeType and a glyph atlas: faces are chosen by family,
// weight and style; text is UTF-8 (a broken sequence or a character no face
// has is drawn as U+FFFD, or "?" when the faces lack that too).
#include "lib/rml/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace Rml {

class RenderInterface;

struct font_metrics {
    float ascent = 0;   // pixels above the baseline
    float descent = 0;  // pixels below it (positive)
};

// The triangles of some text on one atlas page.
struct text_geometry {
    int page = 0;
    std::vector<Vertex> vertices;
    std::vector<int> indices;
};

// Face weights read from the file when loading with automatic weight.
constexpr int automatic_weight = 0;

bool load_font_face(const std::string& path, bool fallback, int weight);
// A font of the best face for the family (case-insensitive; an unknown family
// takes the first face), weight and style at a pixel size; -1 without faces.
int find_font(std::string_view family, int weight, bool italic, float size);
font_metrics get_font_metrics(int font);
float measure_text(int font, std::string_view text);
// Appends the glyphs of text with the baseline starting at (x, y), whole pixels.
void add_text_geometry(int font, std::string_view text, float x, float y, Colourb premultiplied,
                       std::vector<text_geometry>& out);
// The texture of an atlas page, uploaded again when glyphs were added.
TextureHandle atlas_texture(int page, RenderInterface& render);
// Releases the atlas textures (the render interface is going away).
void release_font_textures(RenderInterface& render);
// Drops every face and glyph.
void reset_fonts();

} // namespace Rml
