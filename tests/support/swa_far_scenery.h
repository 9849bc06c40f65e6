#pragma once
// Synthetic Star Wars Arcade data for the far-scenery hooks on a synthetic
// machine: words put straight into the program ROM (ring tables per heading
// and class, the coarse and fine cell tables, the trench rows, the type,
// surface and ship tables), a bounded cell map and the camera records in
// RAM, TGP results read through the bus and display-list words written
// through it, as the game's own code does.
#include "board/model1.h"
#include "game/swa/swa_game.h"
#include "tests/support/synthetic_machine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace test_support::swa {

// The machine's module state (the machine is Star Wars Arcade's).
inline game::swa::gameplay_state& state(synthetic_machine& m) { return *game::swa::state_of(m.machine()); }

// ---- The program ROM (V60 addresses below 0x100000 and 0x200000-0x2FFFFF) ----
inline void rom8(synthetic_machine& m, uint32_t a, uint8_t v) { m->rom_regions[model1::regions::maincpu].at(a) = v; }
inline void rom16(synthetic_machine& m, uint32_t a, uint16_t v) {
    rom8(m, a, uint8_t(v));
    rom8(m, a + 1, uint8_t(v >> 8));
}
inline void rom32(synthetic_machine& m, uint32_t a, uint32_t v) {
    rom16(m, a, uint16_t(v));
    rom16(m, a + 2, uint16_t(v >> 16));
}
inline void rom_float(synthetic_machine& m, uint32_t a, float v) { rom32(m, a, std::bit_cast<uint32_t>(v)); }

// Words of tables that may lie in ROM or in the 64 KB RAM.
inline bool in_ram(uint32_t a) { return a >= 0x400000 && a < 0x410000; }
inline void put16(synthetic_machine& m, uint32_t a, uint16_t v) { in_ram(a) ? m.poke16(a, v) : rom16(m, a, v); }
inline void put32(synthetic_machine& m, uint32_t a, uint32_t v) { in_ram(a) ? m.poke32(a, v) : rom32(m, a, v); }

// What the V60 receives when it takes `word` from the TGP's output FIFO.
inline uint32_t tgp_result(synthetic_machine& m, uint32_t word) {
    m->fifo_out.words.push_back(word);
    return m->read32(0xD80000);
}
inline float tgp_result(synthetic_machine& m, float value) {
    return std::bit_cast<float>(tgp_result(m, std::bit_cast<uint32_t>(value)));
}

// ---- Cells ----
using ring = std::vector<std::pair<int, int>>;
using class_rings = std::vector<ring>;
using heading_tables = std::array<class_rings, 4>;

// A ring table: a count of rings, then per ring a count and (dx, dy) bytes.
// Returns the address after it.
inline uint32_t put_rings(synthetic_machine& m, uint32_t at, const class_rings& rings) {
    rom8(m, at++, uint8_t(rings.size()));
    for (const ring& r : rings) {
        rom8(m, at++, uint8_t(r.size()));
        for (auto [x, y] : r) {
            rom8(m, at++, uint8_t(int8_t(x)));
            rom8(m, at++, uint8_t(int8_t(y)));
        }
    }
    return at;
}

// Ring tables of every heading: heading `own` draws `current`, every other
// heading `other`. `pointer(c, g)` is where the table address of class c,
// heading g goes. Tables are written from `tables` on.
template <class Pointer>
void put_headings(synthetic_machine& m, uint32_t tables, int own, const heading_tables& current,
                  const heading_tables& other, Pointer pointer) {
    std::array<uint32_t, 4> mine{}, theirs{};
    for (int c = 0; c < 4; ++c) {
        mine[c] = tables;
        tables = put_rings(m, tables, current[c]);
        theirs[c] = tables;
        tables = put_rings(m, tables, other[c]);
    }
    for (int c = 0; c < 4; ++c)
        for (int g = 0; g < 32; ++g) rom32(m, pointer(c, g), g == own ? mine[c] : theirs[c]);
}

// A cell record: type 0 (words), 3 (angle, words) or another type (no object).
struct cell_record {
    uint16_t type = 0;
    uint16_t angle = 0;
    uint32_t texture = 0, polygon = 0;
};
inline uint32_t put_record(synthetic_machine& m, uint32_t at, const cell_record& r) {
    put16(m, at, r.type);
    if (r.type == 3) put16(m, at + 2, r.angle);
    const uint32_t words = at + (r.type == 3 ? 4 : 2);
    put32(m, words, r.texture);
    put32(m, words + 4, r.polygon);
    return at + 12;
}

inline constexpr uint32_t coarse_table = 0xB40AE;  // 16 x 16
inline constexpr uint32_t fine_table = 0xB0962;    // 32 x 32

// A cell table of 16-bit offsets from each entry to its record, the records
// (twelve bytes each) from `pool` on.
template <class Record>
void put_cell_table(synthetic_machine& m, uint32_t table, int entries, uint32_t pool, Record record) {
    for (int i = 0; i < entries; ++i) {
        const uint32_t entry = table + 2 * uint32_t(i);
        const uint32_t at = pool + 12 * uint32_t(i);
        put16(m, entry, uint16_t(at - entry));
        put_record(m, at, record(i));
    }
}
inline void put_coarse_cells(synthetic_machine& m, const auto& record) {
    put_cell_table(m, coarse_table, 256, 0xB6000, record);
}
inline void put_fine_cells(synthetic_machine& m, const auto& record) {
    put_cell_table(m, fine_table, 1024, 0xB8000, record);
}

// The wrapping surface's cell map in RAM (the game's R10, mask R4 = 3,
// row shift R7 = 2): 4 x 4 entries, their records after them.
inline constexpr uint32_t wrapping_map = 0x406000;
inline void put_wrapping_map(synthetic_machine& m, const auto& record) {
    put_cell_table(m, wrapping_map, 16, wrapping_map + 0x100, [&](int i) { return record(i & 3, i >> 2); });
    m.set_register(10, wrapping_map);
    m.set_register(4, 3);
    m.set_register(7, 2);
}

// A wrapping surface as the first surface routine (PC 0xEADAE) draws it:
// heading 0 draws the coarse cells (0, 0), (1, 0) and (2, 0), the other
// headings (0, 0), (1, 1) and (2, 1); every coarse cell a type-3 record
// turned a quarter, every fine cell a type-0 record, every map cell an
// object. The drawn cell is the camera's, (5, 6) in cells of 4096 units.
inline constexpr uint32_t ring_pointers = 0xC1000;  // B: class c, heading g at B + 4 g + 128 c
inline const heading_tables wrapping_own_rings{{{}, {}, {}, {{{0, 0}, {1, 0}}, {{2, 0}}}}};
inline const heading_tables wrapping_other_rings{{{}, {}, {}, {{{0, 0}, {1, 1}}, {{2, 1}}}}};
inline void put_wrapping_surface(synthetic_machine& m) {
    put_headings(m, 0xC2000, 0, wrapping_own_rings, wrapping_other_rings,
                 [](int c, int g) { return ring_pointers + 4 * uint32_t(g) + 128 * uint32_t(c); });
    // R18 - 4 holds B + 128 L in layer L.
    for (uint32_t l = 0; l < 4; ++l) rom32(m, 0xC0000 + 4 * l, ring_pointers + 128 * l);
    put_coarse_cells(m, [](int i) { return cell_record{3, 0x4000, 0x40000u + uint32_t(i), uint32_t(i)}; });
    put_fine_cells(m, [](int i) { return cell_record{0, 0, 0x50000u + uint32_t(i), uint32_t(0x400 + i)}; });
    put_wrapping_map(m, [](int x, int y) { return cell_record{0, 0, 0x60000u + uint32_t(x + 4 * y), 7}; });
    m.poke16(0x404000 + 26, 0);  // heading 0
}
// The registers the routine holds (a reset clears the V60's), by number.
inline std::map<int, uint32_t> wrapping_registers() {
    return {{0, 5 << 12}, {1, 6 << 12}, {4, 3},           {6, 12},        {7, 2},
            {10, wrapping_map}, {13, 5}, {14, 6}, {20, 0x404000}, {25, 0x400000}};
}
// The routine at layer L with those registers.
inline void at_wrapping_layer(synthetic_machine& m, int layer, const std::map<int, uint32_t>& registers) {
    for (auto [n, v] : registers) m.set_register(n, v);
    m.set_pc(0xEADAE);
    m.set_register(28, 0x99BE0 + 64 * uint32_t(layer));
    m.set_register(18, 0xC0004 + 4 * uint32_t(layer));
}

// Writes display-list word `index` of list `list` as the game does; the extra
// objects the board then holds for that list, by word.
inline std::map<uint32_t, std::vector<game::render_object>> write_list_word(synthetic_machine& m, uint32_t index,
                                                                             int list = 0) {
    m.list_word(list, index, 0);
    return m->list_extras[list ? 1 : 0].entries();
}

// ---- RAM ----
inline constexpr uint32_t records = 0x400000;  // R25: the game's records

// The 64 KB RAM starts erased (0xFF); the game clears what it uses.
inline void clear_ram(synthetic_machine& m) { std::fill(m->backup_ram.begin(), m->backup_ram.end(), uint8_t{0}); }

// The camera: rotation in the display list's layout (m0..m8), position, and
// the lattice's integer x and z.
inline void put_camera(synthetic_machine& m, const std::array<float, 9>& rotation, std::array<float, 3> position) {
    for (uint32_t i = 0; i < 9; ++i) m.poke_float(records + 0x7570 + 4 * i, rotation[i]);
    for (uint32_t i = 0; i < 3; ++i) m.poke_float(records + 0x7700 + 4 * i, position[i]);
    m.poke32(records + 0x7724, uint32_t(int32_t(position[0])));
    m.poke32(records + 0x7728, uint32_t(int32_t(position[2])));
}
inline constexpr std::array<float, 9> identity_rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};

// A polygon model in polygon ROM: two vertices, then one polygon record.
inline std::vector<uint8_t> model_rom(const std::vector<std::array<float, 3>>& vertices) {
    std::vector<uint8_t> rom(0x10000, 0);
    auto put = [&](std::size_t word, uint32_t v) {
        for (int b = 0; b < 4; ++b) rom[4 * word + b] = uint8_t(v >> (8 * b));
    };
    std::size_t w = 0;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        if (i == 2 || (i > 2 && i % 2 == 0)) {
            put(w, 1);  // a polygon record's flags
            w += 4;
        }
        for (float x : vertices[i]) put(w++, std::bit_cast<uint32_t>(x));
    }
    return rom;
}

} // namespace test_support::swa
