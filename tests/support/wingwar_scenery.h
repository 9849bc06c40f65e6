#pragma once
// A forged Wing War scenery grid in a synthetic machine's program image: 256
// cells of 8 records each, every record of its own position and type, the
// type, model and object-descriptor tables they lead to, and the registers
// the game's scenery writers hold. Shared by the module's tests and its
// benchmark.
//
// Header-only, like synthetic_machine.h.
#include "board/model1.h"
#include "tests/support/synthetic_machine.h"

#include <bit>
#include <cstdint>

namespace test_support {

struct wingwar_scenery_grid {
    static constexpr int cells = 256;
    static constexpr int per_cell = 8;
    static constexpr uint32_t tables = 0x500000;        // R25
    static constexpr uint32_t pointers = 0x210200;      // cell pointers from pointers - 0x200
    static constexpr uint32_t counts = 0x211080;        // cell counts from counts - 0x80
    static constexpr uint32_t records = 0x220000;       // 28 bytes a record, cell after cell
    static constexpr uint32_t types = 0x240000;         // 16 bytes a type
    static constexpr uint32_t models = 0x250000;        // 4 bytes a model
    static constexpr uint32_t descriptors = 0x271484;   // 16 bytes an object index
    static constexpr uint32_t node = 0x40C200;          // R21: the record pointer at node - 6
    static constexpr uint32_t record_size = 28;

    static constexpr uint32_t record(int cell, int j) {
        return records + record_size * uint32_t(per_cell * cell + j);
    }
    // Every record a position of its own; its type cycles through 0-255.
    static float x_of(int cell, int j) { return float(100 * cell + j); }
    static float y_of(int, int j) { return float(-j); }
    static float z_of(int cell, int) { return float(7 * cell) + 0.5f; }
    static uint32_t type_of(int cell, int j) { return uint32_t(per_cell * cell + j) % 256; }
    // The type's object index, and the descriptor's three words for it.
    static uint32_t object_of(uint32_t type) { return 3 * type + 1; }
    static uint32_t texture_of(uint32_t object) { return 0x40000 + object; }
    static uint32_t polygon_of(uint32_t object) { return 0x100 * object; }
    static uint32_t size_of(uint32_t object) { return object & 7; }

    static void rom32(model1& m, uint32_t address, uint32_t value) {
        std::vector<uint8_t>& image = m.rom_regions[model1::regions::maincpu];
        for (int i = 0; i < 4; ++i) image[address + uint32_t(i)] = uint8_t(value >> (8 * i));
    }
    static void rom16(model1& m, uint32_t address, uint16_t value) {
        std::vector<uint8_t>& image = m.rom_regions[model1::regions::maincpu];
        image[address] = uint8_t(value);
        image[address + 1] = uint8_t(value >> 8);
    }
    static void rom_float(model1& m, uint32_t address, float value) { rom32(m, address, std::bit_cast<uint32_t>(value)); }

    // Writes the grid and points R25 at its tables.
    static void build(synthetic_machine& s) {
        model1& m = s.machine();
        s.poke32(tables + 0x734C, pointers);
        s.poke32(tables + 0x7350, counts);
        s.poke32(tables + 0x7354, types);
        for (int cell = 0; cell < cells; ++cell) {
            m.rom_regions[model1::regions::maincpu][counts - 0x80 + uint32_t(cell)] = per_cell;
            rom32(m, pointers - 0x200 + 4 * uint32_t(cell), record(cell, 0));
            for (int j = 0; j < per_cell; ++j) {
                const uint32_t r = record(cell, j);
                rom_float(m, r, x_of(cell, j));
                rom_float(m, r + 4, y_of(cell, j));
                rom_float(m, r + 8, z_of(cell, j));
                rom32(m, r + 16, type_of(cell, j));
            }
        }
        for (uint32_t type = 0; type < 256; ++type) {
            const uint32_t model = models + 4 * type;
            rom32(m, types + 16 * type + 4, model);
            const uint32_t object = object_of(type);
            rom16(m, model + 2, uint16_t(object));
            const uint32_t d = descriptors + 16 * object;
            rom32(m, d, texture_of(object));
            rom32(m, d + 4, polygon_of(object));
            rom32(m, d + 8, size_of(object));
        }
        s.set_register(25, tables);
    }

    // The game drawing a record of list `list` at `pc` (0x2FF79 or 0x2FE99),
    // through the hook, at list position `position`; returns the hook's result.
    static std::vector<game::render_object> draw(synthetic_machine& s, uint32_t pc, uint32_t record_address,
                                                 uint32_t position, int list = 0) {
        s.poke32(node - 6, record_address);
        s.set_register(21, node);
        s.set_register(14, list ? 0x610000 : 0x600000);
        s.set_pc(pc);
        return s->callbacks.extra_objects(position);
    }
    // The end of the pass: the hook's objects; `position` as the hook leaves it.
    static std::vector<game::render_object> end(synthetic_machine& s, uint32_t& position, int list = 0) {
        s.set_register(14, list ? 0x610000 : 0x600000);
        s.set_pc(0x2FDF4);
        return s->callbacks.extra_objects(position);
    }
};

} // namespace test_support
