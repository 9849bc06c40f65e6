/*
 * Loads font faces through FreeType, rasterizes glyphs on first use into shared coverage pages and
 * turns text into textured quads. find_font picks a face and returns an index into the list of
 * sized fonts; measuring and building geometry both go through get_glyph, so either one can add
 * bitmaps to the atlas. Everything lives in one process-wide state without a lock, so calls must
 * not overlap between threads. A caller builds the geometry first and then asks atlas_texture for
 * its pages, because new glyphs mark a page for another upload.
 */
#include "lib/rml/font.h"

#include "lib/rml/markup.h"
#include "lib/rml/render_interface.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <unordered_map>

namespace Rml {

namespace {

constexpr int page_size = 512;

struct face_entry {
    FT_Face face = nullptr;
    std::vector<unsigned char> data;  // FreeType reads the file from memory that must outlive the face
    std::string family;               // lower case
    int weight = 400;
    bool italic = false;
    bool fallback = false;
};

struct glyph {
    int page = -1;  // -1: nothing to draw (a space)
    int x = 0, y = 0, width = 0, height = 0;
    int left = 0, top = 0;  // bitmap offset from the pen position, FreeType's sign
    float advance = 0;
};

// One face at one pixel size. Glyphs are cached per sized font, so the same letter at 16 and at 20
// pixels takes two places in the atlas. The map keeps references to its entries valid while it
// grows, which the callers of get_glyph rely on.
struct sized_font {
    int face = 0;
    int pixel_size = 0;
    font_metrics metrics;
    std::unordered_map<char32_t, glyph> glyphs;
};

// Bitmaps are packed left to right on shelves, each as high as its tallest bitmap so far. The
// first row and column stay empty, as does a pixel between neighbours, so sampling at a glyph's
// edge does not pick up another glyph.
struct atlas_page {
    std::vector<uint8_t> coverage = std::vector<uint8_t>(static_cast<size_t>(page_size) * page_size);
    int shelf_x = 1, shelf_y = 1, shelf_height = 0;
    bool changed = true;
    TextureHandle texture = 0;
};

struct font_state {
    FT_Library library = nullptr;
    std::vector<face_entry> faces;
    std::vector<sized_font> fonts;
    std::vector<atlas_page> pages;

    ~font_state() { clear(); }
    void clear() {
        // Faces go before the buffers they read from and before the library that owns them;
        // another order would leave FreeType with dangling pointers. Texture handles are only
        // forgotten here, as there is no render interface to release them with, so
        // release_font_textures has to come first while textures are live.
        for (auto& f : faces) FT_Done_Face(f.face);
        faces.clear();
        fonts.clear();
        pages.clear();
        if (library) FT_Done_FreeType(library);
        library = nullptr;
    }
};

font_state& state() {
    static font_state s;
    return s;
}

// A place for a w x h bitmap with a pixel of gap; a new page when full.
bool place(int w, int h, int& page, int& x, int& y) {
    auto& pages = state().pages;
    if (w + 2 > page_size || h + 2 > page_size) return false;
    if (pages.empty()) pages.emplace_back();
    atlas_page* p = &pages.back();
    // The bitmap does not fit on the rest of the shelf, so a new shelf starts below: at shelf_x
    // 480 a bitmap 40 wide would need 521 of the 512 pixels.
    if (p->shelf_x + w + 1 > page_size) {
        p->shelf_y += p->shelf_height + 1;
        p->shelf_x = 1;
        p->shelf_height = 0;
    }
    // Only the last page is filled; space left over on earlier pages is not used again.
    if (p->shelf_y + h + 1 > page_size) {
        pages.emplace_back();
        p = &pages.back();
    }
    page = static_cast<int>(pages.size()) - 1;
    x = p->shelf_x;
    y = p->shelf_y;
    p->shelf_x += w + 1;
    p->shelf_height = std::max(p->shelf_height, h);
    return true;
}

// The face that can draw c: the font's own, else a fallback face; the
// glyph index 0 when none has it.
FT_Face face_for(const sized_font& font, char32_t c, FT_UInt& index) {
    auto& s = state();
    FT_Face own = s.faces[static_cast<size_t>(font.face)].face;
    index = FT_Get_Char_Index(own, c);
    if (index) return own;
    // Fallback faces are tried in the order they were loaded.
    for (const auto& f : s.faces) {
        if (!f.fallback) continue;
        index = FT_Get_Char_Index(f.face, c);
        if (index) return f.face;
    }
    return own;
}

// Takes the glyph from the font's cache, or rasterizes it and caches the result, failures
// included, so a character is tried once per font. The substitutions recurse at most down to '?',
// which is drawn with glyph index 0 when no face has it.
const glyph& get_glyph(sized_font& font, char32_t c) {
    if (auto it = font.glyphs.find(c); it != font.glyphs.end()) return it->second;
    glyph g;
    FT_UInt index = 0;
    FT_Face face = face_for(font, c, index);
    if (!index && c == 0xA0) {
        // A face without a no-break space draws a plain one.
        g = get_glyph(font, ' ');
        return font.glyphs.emplace(c, g).first->second;
    }
    if (!index && c != '?') {
        // Drawn as the replacement character (or "?" when the face has none), cached under c.
        const char32_t stand_in = c != 0xFFFD && FT_Get_Char_Index(face, 0xFFFD) ? 0xFFFD : '?';
        g = get_glyph(font, stand_in);
        return font.glyphs.emplace(c, g).first->second;
    }
    // The face is shared by all sized fonts made from it and holds whatever size was set last, so
    // the size must be set before each load.
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(font.pixel_size));
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) == 0) {
        const FT_GlyphSlot slot = face->glyph;
        g.advance = static_cast<float>(slot->advance.x) / 64.0f;
        const FT_Bitmap& bm = slot->bitmap;
        const int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
        // A blank bitmap, or one too large for a page, leaves page at -1 but keeps the advance, so
        // the text after it still moves on.
        if (w > 0 && h > 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY && place(w, h, g.page, g.x, g.y)) {
            g.width = w;
            g.height = h;
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            atlas_page& page = state().pages[static_cast<size_t>(g.page)];
            // Rows are copied one by one because the bitmap's pitch can differ from its width.
            for (int row = 0; row < h; ++row)
                std::copy_n(bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch, w,
                            page.coverage.begin() + static_cast<ptrdiff_t>(g.y + row) * page_size + g.x);
            page.changed = true;
        }
    }
    return font.glyphs.emplace(c, g).first->second;
}

} // namespace

// Any failure returns false and leaves the list of faces as it was.
bool load_font_face(const std::string& path, bool fallback, int weight) {
    auto& s = state();
    if (!s.library && FT_Init_FreeType(&s.library) != 0) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    face_entry entry;
    entry.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // FreeType keeps the pointer into entry.data. Moving the entry into the list, or the list
    // growing later, hands over the vector's buffer without moving its bytes, so the pointer stays
    // good.
    if (FT_New_Memory_Face(s.library, entry.data.data(), static_cast<FT_Long>(entry.data.size()), 0, &entry.face) != 0)
        return false;
    entry.family = lower(entry.face->family_name ? entry.face->family_name : "");
    entry.italic = (entry.face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    entry.weight = weight;
    if (weight == automatic_weight) {
        // The weight in the OS/2 table is preferred; without one the bold flag decides between 700
        // and 400.
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(entry.face, FT_SFNT_OS2));
        entry.weight = os2 && os2->usWeightClass ? os2->usWeightClass
                     : (entry.face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
    }
    entry.fallback = fallback;
    s.faces.push_back(std::move(entry));
    return true;
}

// The returned index stays valid until reset_fonts, because fonts are only appended. With an
// unknown family all faces compete on style and weight, and fallback faces compete like the
// others.
int find_font(std::string_view family, int weight, bool italic, float size) {
    auto& s = state();
    if (s.faces.empty()) return -1;
    const std::string name = lower(family);
    const bool known = std::any_of(s.faces.begin(), s.faces.end(), [&](const face_entry& f) { return f.family == name; });
    int best = -1;
    int best_score = 0;
    for (size_t k = 0; k < s.faces.size(); ++k) {
        const auto& f = s.faces[k];
        if (known && f.family != name) continue;
        // Style first, then the nearest weight; the earlier face wins a tie.
        const int score = (f.italic != italic ? 10000 : 0) + std::abs(f.weight - weight);
        // For weight 600, upright faces of 400 and 700 score 200 and 100, so the 700 one is taken.
        if (best < 0 || score < best_score) {
            best = static_cast<int>(k);
            best_score = score;
        }
    }
    const int pixels = std::clamp(static_cast<int>(std::lround(size)), 1, 512);
    for (size_t k = 0; k < s.fonts.size(); ++k)
        if (s.fonts[k].face == best && s.fonts[k].pixel_size == pixels) return static_cast<int>(k);
    sized_font font;
    font.face = best;
    font.pixel_size = pixels;
    FT_Face face = s.faces[static_cast<size_t>(best)].face;
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels));
    font.metrics.ascent = static_cast<float>(face->size->metrics.ascender) / 64.0f;
    // FreeType's descender is negative below the baseline and in 1/64 pixel: -256 becomes a
    // descent of 4.
    font.metrics.descent = -static_cast<float>(face->size->metrics.descender) / 64.0f;
    s.fonts.push_back(std::move(font));
    return static_cast<int>(s.fonts.size()) - 1;
}

font_metrics get_font_metrics(int font) {
    auto& s = state();
    if (font < 0 || static_cast<size_t>(font) >= s.fonts.size()) return {};
    return s.fonts[static_cast<size_t>(font)].metrics;
}

float measure_text(int font, std::string_view text) {
    auto& s = state();
    if (font < 0 || static_cast<size_t>(font) >= s.fonts.size()) return 0;
    sized_font& f = s.fonts[static_cast<size_t>(font)];
    float width = 0;
    for (size_t i = 0; i < text.size();) width += get_glyph(f, next_code_point(text, i)).advance;
    return width;
}

void add_text_geometry(int font, std::string_view text, float x, float y, Colourb colour,
                       std::vector<text_geometry>& out) {
    auto& s = state();
    if (font < 0 || static_cast<size_t>(font) >= s.fonts.size()) return;
    sized_font& f = s.fonts[static_cast<size_t>(font)];
    float pen = std::round(x);
    const float baseline = std::round(y);
    for (size_t i = 0; i < text.size();) {
        const glyph& g = get_glyph(f, next_code_point(text, i));
        if (g.page >= 0) {
            auto batch = std::find_if(out.begin(), out.end(), [&](const text_geometry& t) { return t.page == g.page; });
            if (batch == out.end()) {
                out.push_back({g.page, {}, {}});
                batch = out.end() - 1;
            }
            // The pen keeps its fractions while each quad snaps to a whole pixel, so rounding
            // errors do not add up along the text. The glyph's top is measured upwards from the
            // baseline and y grows downwards, hence the subtraction.
            const float x0 = std::round(pen) + static_cast<float>(g.left);
            const float y0 = baseline - static_cast<float>(g.top);
            const float x1 = x0 + static_cast<float>(g.width), y1 = y0 + static_cast<float>(g.height);
            constexpr float scale = 1.0f / page_size;
            const float u0 = static_cast<float>(g.x) * scale, v0 = static_cast<float>(g.y) * scale;
            const float u1 = static_cast<float>(g.x + g.width) * scale, v1 = static_cast<float>(g.y + g.height) * scale;
            // Indices count within the batch: the second glyph on a page has base 4 and the
            // triangles 4, 5, 6 and 4, 6, 7.
            const int base = static_cast<int>(batch->vertices.size());
            batch->vertices.push_back({{x0, y0}, colour, {u0, v0}});
            batch->vertices.push_back({{x1, y0}, colour, {u1, v0}});
            batch->vertices.push_back({{x1, y1}, colour, {u1, v1}});
            batch->vertices.push_back({{x0, y1}, colour, {u0, v1}});
            for (int k : {0, 1, 2, 0, 2, 3}) batch->indices.push_back(base + k);
        }
        pen += g.advance;
    }
}

TextureHandle atlas_texture(int page, RenderInterface& render) {
    auto& pages = state().pages;
    if (page < 0 || static_cast<size_t>(page) >= pages.size()) return 0;
    atlas_page& p = pages[static_cast<size_t>(page)];
    // A handle of 0 counts as not uploaded and is tried again on the next call. A changed page
    // gives up its old texture, so a handle must not be kept across calls that add glyphs.
    if (p.changed || !p.texture) {
        if (p.texture) render.ReleaseTexture(p.texture);
        // White with the coverage as alpha, premultiplied: every channel is the coverage.
        std::vector<uint8_t> rgba(p.coverage.size() * 4);
        for (size_t k = 0; k < p.coverage.size(); ++k)
            std::fill_n(rgba.begin() + static_cast<ptrdiff_t>(k * 4), 4, p.coverage[k]);
        p.texture = render.GenerateTexture(rgba.data(), {page_size, page_size});
        p.changed = false;
    }
    return p.texture;
}

// The coverage stays in memory and the pages are marked changed, so the next atlas_texture call
// uploads them without rasterizing again.
void release_font_textures(RenderInterface& render) {
    for (auto& p : state().pages) {
        if (p.texture) render.ReleaseTexture(p.texture);
        p.texture = 0;
        p.changed = true;
    }
}

void reset_fonts() { state().clear(); }

} // namespace Rml
