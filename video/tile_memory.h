#pragma once
// The board's tile RAM and character RAM with the change bookkeeping the tile
// layer caches compare against. The board's memory map writes through
// write_tile() and write_character() so that every change is noted.
#include <array>
#include <cstdint>
#include <vector>

#include "board/lanes.h"

struct tile_memory {
    static constexpr uint32_t character_words = 0x40000;
    static constexpr uint32_t tile_words = 0x8000;
    static constexpr uint32_t map_words = 0x4000;       // tile-map words with a dirty byte each
    static constexpr uint32_t character_tiles = 0x4000; // 32-byte character tiles

    std::vector<uint16_t> character_ram = std::vector<uint16_t>(character_words);
    std::vector<uint16_t> tile_ram = std::vector<uint16_t>(tile_words);
    uint64_t character_changes = 0;
    uint64_t tile_changes = 0;
    // Set to the new tile_changes value whenever a word of their range changes.
    std::array<uint64_t, 4> scroll_block_revision{};   // words 0x4000-0x47FF, 512 each
    std::array<uint64_t, 8> register_revision{};       // words 0x5000-0x5007
    std::array<uint64_t, 2> window_block_revision{};   // words 0x6000-0x6FFF, 2048 each
    std::array<uint64_t, 4> spare_revision{};
    std::vector<uint64_t> plane_revision = std::vector<uint64_t>(8193);
    std::vector<uint8_t> map_word_dirty = std::vector<uint8_t>(map_words);
    bool map_words_dirty = false;
    std::vector<uint8_t> character_tile_dirty = std::vector<uint8_t>(character_tiles);
    bool characters_dirty = false;
    bool redraw_everything = true;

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
        if (i < map_words) {
            map_word_dirty[i] = 1;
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
    }
};
