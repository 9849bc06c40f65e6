#pragma once
// The machine's tile video: tile RAM and character RAM with the notes the
// board's writers keep, the four 512 x 512 tile planes decoded from them, and
// the draws of a tile layer (layer = plane x 2 + priority half) into a picture.
//
// The board's memory map writes through write_tile() and write_character()
// so that every change is noted; refresh_planes() decodes what changed once
// per machine frame. Name map for readers of the tile video's description:
// char_revision = character_changes, revision_counter = tile_changes,
// line_scroll_revision = scroll_block_revision, mask_revision =
// window_block_revision, word_dirty = map_word_dirty, any_word_dirty =
// map_words_dirty, char_dirty = character_tile_dirty, any_char_dirty =
// characters_dirty, full_refresh = redraw_everything.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "board/lanes.h"
#include "board/written_pages.h"
#include "common/picture.h"

// Draw flag: every pixel of the plane whatever its tag and priority half.
inline constexpr int32_t LAYER_OPAQUE = 0x10000;

struct tile_memory {
    static constexpr uint32_t character_words = 0x40000;
    static constexpr uint32_t tile_words = 0x8000;
    static constexpr uint32_t map_words = 0x4000;       // name-table words with a dirty byte each
    static constexpr uint32_t character_tiles = 0x4000; // 32-byte characters
    static constexpr int plane_size = 512;
    static constexpr int plane_pixels = plane_size * plane_size;
    static constexpr int screen_width = 496;
    static constexpr int screen_height = 384;

    struct stamps {
        uint64_t word = 0;
        uint64_t character = 0;
    };

    std::vector<uint16_t> character_ram = std::vector<uint16_t>(character_words);
    std::vector<uint16_t> tile_ram = std::vector<uint16_t>(tile_words);
    uint64_t character_changes = 0;
    uint64_t tile_changes = 0;
    uint64_t tile_stores = 0;  // tile words a write changed, wherever they lie
    // Stamps drawn from tile_changes: a range's entry takes the new counter
    // whenever a word of it changes, a plane's when its decoded pixels do.
    std::array<uint64_t, 4> scroll_block_revision{};   // words 0x4000-0x47FF, 512 a plane
    std::array<uint64_t, 8> register_revision{};       // words 0x5000-0x5007
    std::array<uint64_t, 2> window_block_revision{};   // line masks 0x6000-0x6FFF, 2048 each
    std::array<uint64_t, 4> plane_revision{};
    // Per plane-0 name-table entry, the plane-0 stamp at which its word and
    // its character last changed (the HUD band update reads them).
    std::vector<stamps> tile_stamps = std::vector<stamps>(4096);
    uint64_t full_refresh_stamp = 0;
    // Bit 0: the entry's word changed; bit 1: its character did.
    std::vector<uint8_t> map_word_dirty = std::vector<uint8_t>(map_words);
    bool map_words_dirty = false;
    std::vector<uint8_t> character_tile_dirty = std::vector<uint8_t>(character_tiles);
    bool characters_dirty = false;
    bool redraw_everything = true;
    // Character RAM pages written since the render-scene capture stored them.
    written_pages<character_words * 2 / 4096> character_written;

    // Column offset added to every output column of the plain and window
    // draws: the picture's extra columns while a widened picture is drawn.
    int32_t extra_in_use = 0;
    // Per plane: colour x 16 + pen, and 0 for pen 0 else 0x10 + priority bit.
    std::array<std::vector<uint16_t>, 4> plane_colour;
    std::array<std::vector<uint8_t>, 4> plane_tag;
    const uint32_t* colours = nullptr;  // the machine's 8192 cached palette colours

    // While set, every pixel a draw writes also writes its source, plane x
    // 0x40000 + source row x 512 + source column, at the same index here.
    static thread_local std::vector<uint32_t>* m_coord;

    // Merges under the lane mask; false when the word keeps its value.
    static bool store(uint16_t& word, uint16_t data, uint16_t mask) {
        const uint16_t merged = merge_lanes(word, data, mask);
        if (merged == word) return false;
        word = merged;
        return true;
    }

    // Word i (low 15 bits) of tile RAM, merged under the byte-lane mask.
    void write_tile(uint32_t i, uint16_t data, uint16_t mask) {
        i &= tile_words - 1;
        if (!store(tile_ram[i], data, mask)) return;
        ++tile_stores;
        if (i < map_words) {
            map_word_dirty[i] |= 1;
            map_words_dirty = true;
        } else if (i >= 0x4000 && i < 0x4800) {
            scroll_block_revision[(i - 0x4000) >> 9] = ++tile_changes;
        } else if (i >= 0x5000 && i < 0x5008) {
            register_revision[i - 0x5000] = ++tile_changes;
        } else if (i >= 0x6000 && i < 0x7000) {
            window_block_revision[(i - 0x6000) >> 11] = ++tile_changes;
        }
    }

    // Word w (low 18 bits) of character RAM, merged under the byte-lane mask.
    void write_character(uint32_t w, uint16_t data, uint16_t mask) {
        w &= character_words - 1;
        if (!store(character_ram[w], data, mask)) return;
        character_tile_dirty[w >> 4] = 1;
        characters_dirty = true;
        ++character_changes;
        character_written.note(w * 2);
    }

    // Notes every word and character as changed, so that the planes are
    // decoded afresh and every stamp moves on: for contents put in whole.
    void mark_everything_changed() {
        redraw_everything = true;
        std::fill(map_word_dirty.begin(), map_word_dirty.end(), 0);
        std::fill(character_tile_dirty.begin(), character_tile_dirty.end(), 0);
        map_words_dirty = characters_dirty = false;
        ++character_changes;
        character_written.note_all();
        const uint64_t revision = ++tile_changes;
        scroll_block_revision.fill(revision);
        register_revision.fill(revision);
        window_block_revision.fill(revision);
        plane_revision.fill(revision);
        std::fill(tile_stamps.begin(), tile_stamps.end(), stamps{revision, revision});
        full_refresh_stamp = revision;
    }

    // Brings the four planes up to date from the notes; the first call
    // allocates and decodes everything. `palette` is kept for the draws.
    // True when every entry was decoded (the first call, or after a
    // redraw-everything note).
    bool refresh_planes(const uint32_t* palette);
    // Decodes name-table entry i (0-0x3FFF) into its plane.
    void decode_tile(uint32_t i);
    // One layer over the 496 x 384 area, each column offset by extra_in_use.
    // `clip` bounds the window modes (in picture columns and rows).
    void draw_layer_plain(bitmap_rgb32& picture, const rectangle& clip, int layer, int32_t flags) const;
    // Rows [first_row, end_row) of the plain draw, outside the window modes
    // (which draw nothing here).
    void draw_layer_rows(bitmap_rgb32& picture, int layer, int32_t flags, int first_row, int end_row) const;
    // One layer over columns -extra to 495 + extra, the plane wrapping into
    // the extra columns. In a window mode a wide count above 0 moves each
    // row's split by the widening, or by `slide_offsets` (384 rows) if given.
    void draw_layer_wide(bitmap_rgb32& picture, int layer, int32_t flags, int extra, int wide_count,
                         const float* slide_offsets) const;
};

// The name the tile video's description uses for this record.
using segas24_tile = tile_memory;
