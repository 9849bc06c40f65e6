#pragma once
// Sky tables in a synthetic program image and a widened board whose sky
// plane shows one of them: the fixtures of the replacement-sky tests and
// benchmark.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "board/model1.h"
#include "tests/support/v60_boot_image.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

namespace sky_fixture {

using namespace test_support;

inline constexpr int sky_plane = 2;
inline constexpr int sky_row = 6;
inline constexpr uint32_t map_address = 0x200000;

using entry_of = std::function<uint16_t(int row, int column)>;

struct table {
    uint32_t address = map_address;
    std::array<int32_t, 8> rows{6, 6, 6, 6, 6, 6, 6, 6};  // per block
    uint32_t stride = 32;                                 // words per row
    entry_of entry;
};

inline void put32(std::vector<uint8_t>& image, uint64_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) image.at(at + uint64_t(i)) = static_cast<uint8_t>(value >> (8 * i));
}

// Writes a sky table: eight block pointers, each block's row count and
// stride, then its rows of 32 entries; blocks follow the pointers.
inline void write_table(std::vector<uint8_t>& image, const table& t) {
    uint64_t block = t.address + 0x40;
    for (int i = 0; i < 8; ++i) {
        put32(image, t.address + 8 + 4 * uint64_t(i), static_cast<uint32_t>(block & 0xFFFFF) | 0x5A000000u);
        put32(image, block + 4, static_cast<uint32_t>(t.rows[size_t(i)]));
        put32(image, block + 8, t.stride);
        const int rows = std::max(0, std::min(t.rows[size_t(i)], 48));
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < 32; ++c) {
                const uint16_t e = t.entry(r, 32 * i + c);
                const uint64_t at = block + 12 + 2 * uint64_t(t.stride) * uint64_t(r) + 2 * uint64_t(c);
                image.at(at) = static_cast<uint8_t>(e);
                image.at(at + 1) = static_cast<uint8_t>(e >> 8);
            }
        block += 12 + 2 * uint64_t(t.stride) * uint64_t(std::max(rows, 1)) + 0x10;
    }
}

// Columns repeat every 16 tiles and differ from each other within that:
// characters 0x100 up, colour bank 2.
inline uint16_t repeating16(int row, int column) { return static_cast<uint16_t>(0x100 + 16 * row + column % 16); }

inline game::video_profile sky_profile(std::vector<game::sky_entry> list) {
    game::video_profile v;
    v.sky_list = std::move(list);
    v.sky_plane = sky_plane;
    v.sky_row = sky_row;
    return v;
}

inline std::vector<uint8_t> program_with(const std::vector<table>& tables) {
    std::vector<uint8_t> image = v60asm::boot_image();
    for (const table& t : tables) write_table(image, t);
    return image;
}

// A 16:9 board on the wide screen with distinct pens in every sky character.
inline std::unique_ptr<model1> sky_board(const video_game& game, const std::vector<table>& tables) {
    auto m = game.make_board({}, false, program_with(tables));
    m->set_aspect(16.0f / 9.0f);
    m->wide = true;
    std::array<uint8_t, 64> pens{};
    for (uint32_t character = 0x100; character < 0x200; ++character) {
        for (int i = 0; i < 64; ++i) pens[size_t(i)] = static_cast<uint8_t>((character + uint32_t(i) / 8) % 15 + 1);
        poke_character_pens(*m, character, pens);
    }
    for (uint32_t i = 0; i < 64; ++i) poke_palette(*m, i, static_cast<uint16_t>(0x0421 * (i % 32) + 0x400 * (i / 32)));
    return m;
}

// The sky plane shows map columns from `first_column` on, scrolled by `scroll` pixels.
inline void show_sky(model1& m, const entry_of& entry, int rows, int first_column, int scroll) {
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < 64; ++i)
            poke_tile(m, name_index(sky_plane, sky_row + j, i), entry(j, (first_column + i) & 0xFF));
    poke_tile(m, horizontal_word(sky_plane), static_cast<uint16_t>(scroll & 0x1FF));
}

// One machine frame's backdrop: the planes brought up to date, the backdrop
// built, and with it the sky found.
inline void next_frame(model1& m) {
    ++m.frame_number;
    m.tile_memory.refresh_planes(m.palette_colours.data());
    m.build_backdrop(LAYER_OPAQUE);
}

} // namespace sky_fixture
