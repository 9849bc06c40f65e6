#pragma once
// A forged Star Wars Arcade cockpit on tile layer 3 of a synthetic machine:
// a canopy bar whose lower edge and a dashboard whose upper edge slant one
// row every three columns towards the picture's edges, drawn with characters
// of the cockpit's banks (0x2000 on) through the bus, in three colours. The
// window between them is transparent.
#include "board/model1.h"
#include "tests/support/video_kit.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>

namespace test_support {

inline constexpr int swa_cockpit_plane = 1;  // tile layer 3
// The characters' colour groups (bits 7 to 14 of their entries) start here;
// every group holds the same three pens.
inline constexpr uint32_t swa_cockpit_palette = 0x40 * 16;
inline constexpr int swa_cockpit_groups = 8;

// The pen of the cockpit at pixel (x, y) of the game's 496 x 384 picture.
inline uint8_t swa_cockpit_pen(int x, int y) {
    const int inwards = std::min(x, 495 - x) / 3;
    const int canopy_end = 96 - inwards, dashboard = 240 + inwards;
    if (y < canopy_end) return y >= canopy_end - 6 ? 3 : 1;
    if (y < dashboard) return 0;
    return y < dashboard + 10 ? 2 : 1;
}

// Writes the cockpit's characters, name table, scroll words and colours.
inline void put_swa_cockpit(model1& m) {
    for (uint32_t g = 0; g < swa_cockpit_groups; ++g) {
        poke_palette(m, swa_cockpit_palette + 16 * g + 1, palette_word(14, 15, 17));
        poke_palette(m, swa_cockpit_palette + 16 * g + 2, palette_word(5, 6, 8));
        poke_palette(m, swa_cockpit_palette + 16 * g + 3, palette_word(28, 8, 4));
    }
    // Plane 1 shows where the line masks' bits are set: on every column.
    for (int line = 0; line < 384; ++line)
        for (int word = 0; word < 4; ++word) poke_tile(m, mask_word(0, line, word), 0xFFFF);
    poke_tile(m, horizontal_word(swa_cockpit_plane), 0);
    poke_tile(m, vertical_word(swa_cockpit_plane), 0);
    std::map<std::array<uint8_t, 64>, uint32_t> characters;
    uint32_t next = 0x2000;
    for (int row = 0; row < 64; ++row)
        for (int column = 0; column < 64; ++column) {
            std::array<uint8_t, 64> pens{};
            bool any = false;
            for (int k = 0; k < 64; ++k) {
                const int x = 8 * column + k % 8, y = 8 * row + k / 8;
                pens[k] = x < 496 && y < 384 ? swa_cockpit_pen(x, y) : 0;
                any |= pens[k] != 0;
            }
            uint16_t entry = 0;
            if (any) {
                auto [at, fresh] = characters.try_emplace(pens, next);
                if (fresh) poke_character_pens(m, next++, pens);
                // The high bit puts the tile on the plane's front layer.
                entry = static_cast<uint16_t>(0x8000 | at->second);
            }
            poke_tile(m, name_index(swa_cockpit_plane, row, column), entry);
        }
}

} // namespace test_support
