#pragma once
// Small fixtures of the wide-screen tests and benchmark: a widened board in a
// HUD state with HUD characters, and layer pictures whose rows repeat a pen
// pattern (the source map points into plane 0, which holds the pens).
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "board/model1.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

namespace wide_fixture {

using namespace test_support;

inline constexpr uint32_t undrawn = 0xFF000000u;
// Characters: two HUD characters (one HUD code range), two plain ones.
inline constexpr uint32_t hud_solid = 1, hud_striped = 2, plain_tile = 3, plain_other = 4;

inline game::video_profile hud_profile() {
    game::video_profile v;
    v.hud_pinning = true;
    v.hud_bands = true;
    v.stretch_back = 1;
    v.hud_codes = {{1, 2}};
    v.hud_viewports = {{100.0f, 200.0f, -1}};
    v.hud_translations = {{30.0f, 40.0f, 1}};
    v.hud_objects = {0x100};
    v.layer_options = 0x08;  // layer 3 (plane 1)
    v.black_rows_first = 300;
    v.black_rows_end = 384;
    return v;
}

inline void refresh(model1& m) { m.tile_memory.refresh_planes(m.palette_colours.data()); }

// A 16:9 board showing a widened picture in HUD state 18, its characters
// and palette set up; its planes decoded unless `decoded` is false.
inline std::unique_ptr<model1> wide_board(const video_game& game, std::vector<uint8_t> polygons = {},
                                          bool decoded = true) {
    auto m = game.make_board(std::move(polygons));
    m->set_aspect(16.0f / 9.0f);
    m->wide = true;
    m->work_ram[0x1138] = 18;
    std::array<uint8_t, 64> pens{};
    for (uint32_t character = 1; character <= 4; ++character) {
        for (int i = 0; i < 64; ++i)
            pens[i] = character == hud_striped ? (i % 8 < 4 ? 2 : 0) : static_cast<uint8_t>(character + 4);
        poke_character_pens(*m, character, pens);
    }
    for (uint32_t i = 1; i < 16; ++i) poke_palette(*m, i, static_cast<uint16_t>(0x0421 * i));
    if (decoded) refresh(*m);
    return m;
}

inline void put_tile(model1& m, int row, int column, uint32_t character) {
    poke_tile(m, name_index(0, row, column), name_entry(character, true));
}

struct tile_at {
    int row, column;
    uint32_t character;
};

// Pens 1-15 whose smallest period is `period`: pen 15 comes once, first.
inline std::vector<uint8_t> random_pens(int period, uint32_t seed) {
    std::vector<uint8_t> pens(static_cast<size_t>(period));
    for (int i = 0; i < period; ++i) {
        seed = seed * 1664525u + 1013904223u;
        pens[static_cast<size_t>(i)] = static_cast<uint8_t>(1 + (seed >> 24) % 14);
    }
    pens[0] = 15;
    return pens;
}

// An empty widened layer picture with a source map.
inline model1::layer_cache empty_cache(model1& m) {
    model1::layer_cache c;
    c.picture = bitmap_rgb32(496 + 2 * m.extra_columns, 384, undrawn);
    c.coords.assign(c.picture.pixels.size(), 0xFFFFFFFFu);
    if (m.tile_memory.plane_colour[0].size() != 512 * 512) m.tile_memory.plane_colour[0].assign(512 * 512, 0);
    return c;
}

// Writes rows of a layer picture and remembers the pattern each shows.
class row_maker {
public:
    row_maker(model1& m, model1::layer_cache& c) : m(m), c(c), e(m.extra_columns) {}

    row_maker& at(int row) {
        y = row;
        return *this;
    }
    static uint32_t colour_of(uint8_t pen) { return 0x00030507u * pen; }
    // One colour, pen 1 everywhere.
    row_maker& solid(uint32_t colour) {
        for (int x = 0; x < 496; ++x) put(x, 1, colour);
        return *this;
    }
    // Pens repeating every `period` columns, the pattern moved by `shift`.
    row_maker& periodic(int period, int shift) {
        if (pattern.empty() || static_cast<int>(pattern.size()) != period) pattern = random_pens(period, 99);
        if (period == 1) pattern = {1};
        shifts[y] = {period, shift};
        for (int x = 0; x < 496; ++x) {
            const uint8_t pen = pen_at(y, x);
            put(x, pen, colour_of(pen));
        }
        return *this;
    }
    // Same pen, another colour: the row no longer repeats pixel for pixel.
    row_maker& blemish(int x) {
        c.picture.at(e + x, y) ^= 0x00800000u;
        return *this;
    }
    row_maker& hole(int x, int n) {
        for (int i = x; i < x + n; ++i) c.picture.at(e + i, y) = undrawn;
        return *this;
    }
    // Every side column of the row shows the row's pattern carried on.
    bool sides_continue(int row) const {
        for (int x = -e; x < 496 + e; ++x) {
            if (x == 0) x = 496;
            if (c.picture.at(e + x, row) != colour_of(pen_at(row, x))) return false;
        }
        return true;
    }

private:
    uint8_t pen_at(int row, int x) const {
        const auto [period, shift] = shifts[row];
        return pattern[static_cast<size_t>((((x + shift) % period) + period) % period)];
    }
    void put(int x, uint8_t pen, uint32_t colour) {
        c.picture.at(e + x, y) = colour;
        c.coords[static_cast<size_t>(y) * c.picture.width + e + x] = static_cast<uint32_t>(y * 512 + x);
        m.tile_memory.plane_colour[0][static_cast<size_t>(y) * 512 + x] = pen;
    }

    model1& m;
    model1::layer_cache& c;
    int e;
    int y = 0;
    std::vector<uint8_t> pattern;
    std::array<std::pair<int, int>, 384> shifts{};
};

} // namespace wide_fixture
