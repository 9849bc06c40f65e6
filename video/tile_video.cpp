// Plane decoding and layer drawing of the tile video.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "common/wide_vectors.h"
#include "video/tile_memory.h"

thread_local std::vector<uint32_t>* tile_memory::m_coord = nullptr;

bool tile_memory::refresh_planes(const uint32_t* palette) {
    colours = palette;
    if (plane_colour[0].empty()) {
        for (int p = 0; p < 4; ++p) {
            plane_colour[p].assign(plane_pixels, 0);
            plane_tag[p].assign(plane_pixels, 0);
        }
        redraw_everything = true;
    }
    const bool full = redraw_everything;
    bool changed[4] = {};
    bool any_entry = false;
    if (full) {
        for (uint32_t i = 0; i < map_words; ++i) decode_tile(i);
        std::fill(std::begin(changed), std::end(changed), true);
    } else if (characters_dirty || map_words_dirty) {
        if (characters_dirty) {
            for (uint32_t i = 0; i < map_words; ++i)
                if (character_tile_dirty[tile_ram[i] & 0x3FFF]) map_word_dirty[i] |= 2;
        }
        for (uint32_t i = 0; i < map_words; ++i) {
            if (!map_word_dirty[i]) continue;
            decode_tile(i);
            changed[i >> 12] = true;
            any_entry = true;
        }
    }
    for (int p = 0; p < 4; ++p)
        if (changed[p]) plane_revision[p] = ++tile_changes;

    if (full) {
        full_refresh_stamp = plane_revision[0];
    } else if (changed[0]) {
        for (uint32_t i = 0; i < 0x1000; ++i) {
            if (map_word_dirty[i] & 1) tile_stamps[i].word = plane_revision[0];
            if (map_word_dirty[i] & 2) tile_stamps[i].character = plane_revision[0];
        }
    }
    // Entries marked through their character count as dirty words too: left
    // behind, they would be decoded again at the next change anywhere.
    if (full || any_entry) std::fill(map_word_dirty.begin(), map_word_dirty.end(), 0);
    if (full || characters_dirty) std::fill(character_tile_dirty.begin(), character_tile_dirty.end(), 0);
    map_words_dirty = characters_dirty = redraw_everything = false;
    return full;
}

void tile_memory::decode_tile(uint32_t i) {
    const uint32_t p = i >> 12;
    const uint32_t column = i & 63;
    const uint32_t row = (i >> 6) & 63;
    const uint16_t entry = tile_ram[i];
    const uint16_t base = static_cast<uint16_t>(((entry >> 7) & 0xFF) * 16);
    const uint8_t tag = static_cast<uint8_t>(0x10 + (entry >> 15));
    const uint16_t* character = &character_ram[(entry & 0x3FFFu) * 16];
    uint16_t* colour_out = plane_colour[p].data();
    uint8_t* tag_out = plane_tag[p].data();
    for (uint32_t r = 0; r < 8; ++r) {
        const uint32_t pens = uint32_t{character[2 * r]} << 16 | character[2 * r + 1];
        const size_t at = (8 * row + r) * plane_size + 8 * column;
        for (uint32_t c = 0; c < 8; ++c) {
            const uint16_t pen = (pens >> (28 - 4 * c)) & 15;
            colour_out[at + c] = static_cast<uint16_t>(base + pen);
            tag_out[at + c] = pen ? tag : 0;
        }
    }
}

namespace {

// Columns [0, n) of one span: each takes its colour from the palette, in the
// transparent draw only where the tag is the wanted one. Selecting rather
// than branching, since the tags of a busy plane follow no pattern.
// Whether any of the 8 tag bytes in `tags` is `want`.
bool has_tag(const uint8_t* tags, uint8_t want) {
    uint64_t word;
    std::memcpy(&word, tags, sizeof word);
    const uint64_t x = word ^ (0x0101010101010101ull * want);
    return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}

M1_AVX2_CLONES void draw_run(uint32_t* __restrict out, const uint16_t* __restrict colours,
                             const uint8_t* __restrict tags, const uint32_t* __restrict palette, int n, bool opaque,
                             uint8_t want) {
    if (opaque) {
        for (int k = 0; k < n; ++k) out[k] = palette[colours[k] & 0x1FFF];
        return;
    }
    // Blocks of 16 columns without a pixel of the wanted tag (the clear
    // stretches of a plane, most of many) are passed over, palette reads
    // and all.
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        if (!has_tag(tags + k, want) && !has_tag(tags + k + 8, want)) continue;
        for (int j = k; j < k + 16; ++j) {
            const uint32_t colour = palette[colours[j] & 0x1FFF];
            out[j] = tags[j] == want ? colour : out[j];
        }
    }
    for (; k < n; ++k) {
        const uint32_t colour = palette[colours[k] & 0x1FFF];
        out[k] = tags[k] == want ? colour : out[k];
    }
}

// A row's 62 mask bits, group g (columns 8g to 8g + 7) at bit 63 - g, set
// where the group is skipped.
uint64_t mask_bits(const uint16_t* mask, bool invert) {
    const uint64_t bits = uint64_t{mask[0]} << 48 | uint64_t{mask[1]} << 32 | uint64_t{mask[2]} << 16 | mask[3];
    return invert ? ~bits : bits;
}

// One row of a draw: output columns x in [x0, x1) (x + extra_in_use in the
// picture) take source column (x - h) mod 512 of plane row `source_row`.
// With a mask line, an 8-pixel group whose mask bit (inverted for the odd
// planes) is set is skipped; columns outside 0-495 use the nearest group.
struct row_draw {
    const tile_memory& t;
    uint32_t* out;    // the picture row, shifted so that out[x] is column x
    uint32_t* coord;  // the same for the source map, or null
    int32_t flags;
    uint8_t want_tag;

    void span(int plane, int source_row, int x0, int x1, int h, const uint16_t* mask, bool invert) const {
        const uint16_t* colour_row = t.plane_colour[plane].data() + source_row * tile_memory::plane_size;
        const uint8_t* tag_row = t.plane_tag[plane].data() + source_row * tile_memory::plane_size;
        const uint32_t source_base = static_cast<uint32_t>(plane * tile_memory::plane_pixels + source_row * 512);
        const bool opaque = flags & LAYER_OPAQUE;
        const uint64_t bits = mask ? mask_bits(mask, invert) : 0;
        // Neighbouring groups with the same mask bit make one run; columns
        // left of 0 go with group 0, right of 495 with group 61. The run
        // from x ends where the first later group differs, else at x1.
        const auto run_from = [&](int x, bool& state) {
            const int g = std::clamp(x, 0, tile_memory::screen_width - 1) >> 3;
            state = (bits >> (63 - g)) & 1;
            const uint64_t differ = ((state ? ~bits : bits) & ~uint64_t{3}) << (g + 1);
            return differ ? (g + 1 + std::countl_zero(differ)) * 8 : x1;
        };
        int x = x0;
        while (x < x1) {
            const int sc = (x - h) & 511;
            int end = std::min(x1, x + (512 - sc));
            if (mask) {
                bool state = false;
                end = std::min(end, run_from(x, state));
                if (state) {
                    x = end;
                    continue;
                }
            }
            const int n = end - x;
            const uint16_t* cs = colour_row + sc;
            const uint8_t* ts = tag_row + sc;
            draw_run(out + x, cs, ts, t.colours, n, opaque, want_tag);
            if (coord) {
                uint32_t* c = coord + x;
                const uint32_t first = source_base + static_cast<uint32_t>(sc);
                for (int k = 0; k < n; ++k)
                    c[k] = opaque || ts[k] == want_tag ? first + static_cast<uint32_t>(k) : c[k];
            }
            x = end;
        }
    }
};

row_draw row_of(const tile_memory& t, bitmap_rgb32& picture, int y, int layer, int32_t flags) {
    const size_t start = static_cast<size_t>(y) * static_cast<size_t>(picture.width) + t.extra_in_use;
    return {t, picture.pixels.data() + start, tile_memory::m_coord ? tile_memory::m_coord->data() + start : nullptr,
            flags, static_cast<uint8_t>(0x10 + (layer & 1))};
}

// One plane on its own, columns [xlo, xhi) of rows 0 to rows - 1, masked.
void draw_masked(const tile_memory& t, bitmap_rgb32& picture, int layer, int32_t flags, int xlo, int xhi, int ylo,
                 int rows) {
    const int p = layer / 2;
    const uint16_t hword = t.tile_ram[0x5000 + p];
    const int v = t.tile_ram[0x5004 + p] & 0x1FF;
    const uint16_t* masks = &t.tile_ram[0x6000 + 0x800 * (layer / 4)];
    for (int y = ylo; y < rows; ++y) {
        const int h = ((hword & 0x8000) ? t.tile_ram[0x4000 + 512 * p + y] : hword) & 0x1FF;
        row_of(t, picture, y, layer, flags).span(p, (v + y) & 511, xlo, xhi, h, masks + 4 * y, p & 1);
    }
}

// The window modes: planes p and p + 1 drawn together, split at a row or at
// a column. Columns [xlo, xhi), rows [ylo, yhi). A wide count above 0 moves
// each row's split by the widening (or the slide offsets) and draws only the
// 512 columns from there, all from the plane right of a column split.
void draw_window(const tile_memory& t, bitmap_rgb32& picture, int layer, int32_t flags, int xlo, int xhi, int ylo,
                 int yhi, int extra, int wide_count, const float* offsets) {
    const int p = layer / 2;
    const uint16_t vword = t.tile_ram[0x5004 + p];
    const uint16_t hword = t.tile_ram[0x5000 + p];
    const int mode = t.tile_ram[0x5004 + (p & 2)] & 0x6000;
    const int v = vword & 0x1FF;
    const int split_row = (-v) & 511;
    const int row_k = (static_cast<uint16_t>(-vword) >> 9) & 1;
    for (int y = ylo; y < yhi; ++y) {
        const uint16_t word = (hword & 0x8000) ? t.tile_ram[0x4000 + 512 * p + y] : hword;
        const int g = word & 0x1FF;
        const int source_row = (v + y) & 511;
        const row_draw d = row_of(t, picture, y, layer, flags);
        int left_plane, right_plane, split;
        if (mode == 0x2000) {
            left_plane = right_plane = y < split_row ? p + 1 - row_k : p + row_k;
            split = xlo;
        } else {
            const int k = (word >> 9) & 1;
            left_plane = p + 1 - k;
            right_plane = p + k;
            split = g;
        }
        if (wide_count > 0) {
            const int moved =
                offsets ? static_cast<int>(std::floor(offsets[y] * (static_cast<float>(extra) / wide_count + 1.0f) + 0.5f))
                        : g + (wide_count / 2 + extra * g) / wide_count;
            d.span(right_plane, source_row, std::max(xlo, moved), std::min(xhi, moved + 512), moved, nullptr, false);
        } else {
            d.span(left_plane, source_row, xlo, std::min(xhi, split), g, nullptr, false);
            d.span(right_plane, source_row, std::max(xlo, split), xhi, g, nullptr, false);
        }
    }
}

} // namespace

void tile_memory::draw_layer_plain(bitmap_rgb32& picture, const rectangle& clip, int layer, int32_t flags) const {
    const int p = layer / 2;
    const uint16_t vword = tile_ram[0x5004 + p];
    if (vword & 0x8000) return;
    const int rows = std::min(screen_height, picture.height);
    const int xmax = std::min(screen_width, picture.width - extra_in_use);
    if (tile_ram[0x5004 + (p & 2)] & 0x6000) {
        if (p & 1) return;
        draw_window(*this, picture, layer, flags, std::max(-extra_in_use, clip.left - extra_in_use),
                    std::min(xmax, clip.right + 1 - extra_in_use), std::max(0, clip.top),
                    std::min(rows, clip.bottom + 1), 0, 0, nullptr);
        return;
    }
    draw_masked(*this, picture, layer, flags, 0, xmax, 0, rows);
}

void tile_memory::draw_layer_wide(bitmap_rgb32& picture, int layer, int32_t flags, int extra, int wide_count,
                                  const float* slide_offsets) const {
    const int p = layer / 2;
    const uint16_t vword = tile_ram[0x5004 + p];
    if (vword & 0x8000) return;
    const int rows = std::min(screen_height, picture.height);
    const int xlo = std::max(-extra, -extra_in_use);
    const int xhi = std::min(screen_width + extra, picture.width - extra_in_use);
    if (tile_ram[0x5004 + (p & 2)] & 0x6000) {
        if (p & 1) return;
        draw_window(*this, picture, layer, flags, xlo, xhi, 0, rows, extra, wide_count, slide_offsets);
        return;
    }
    draw_masked(*this, picture, layer, flags, xlo, xhi, 0, rows);
}

void tile_memory::draw_layer_rows(bitmap_rgb32& picture, int layer, int32_t flags, int first_row, int end_row) const {
    const int p = layer / 2;
    if (tile_ram[0x5004 + p] & 0x8000) return;
    if (tile_ram[0x5004 + (p & 2)] & 0x6000) return;
    const int xmax = std::min(screen_width, picture.width - extra_in_use);
    draw_masked(*this, picture, layer, flags, 0, xmax, std::max(0, first_row),
                std::min({screen_height, picture.height, end_row}));
}
