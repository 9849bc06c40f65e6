#pragma once
// Synthetic Virtua Racing machines for the game module's tests: a program
// image with the layouts the module reads (the coinage table, the coloured-
// model table's extent), an optional low-level I/O board, and the game's
// EEPROM settings written in either of the two image forms.
//
// Header-only: linking it must not pull the game module into other tests.
#include "board/model1.h"
#include "board/model1io.h"
#include "game/eeprom_words.h"
#include "game/vr/eeprom.h"
#include "game/vr/vr_game.h"
#include "tests/support/v60_boot_image.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace test_support {

struct vr_machine_options {
    bool io_board = false;              // a low-level I/O board holds the EEPROM
    std::size_t program_size = 0x1000000;  // the V60 image (idles at reset)
    std::vector<uint8_t> program_data{};  // when not empty: laid over the image from 0
    std::vector<uint8_t> polygons{};    // the polygon ROM
    bool playback = false;              // a replay's playback machine
};

// Coinage entry c of the synthetic table: four distinct bytes per entry.
inline std::array<uint8_t, 4> vr_coinage_entry(int c) {
    return {uint8_t(0x10 + c), uint8_t(0x40 + c), uint8_t(0x80 + c), uint8_t(0xC0 + c)};
}

inline std::unique_ptr<model1> make_vr_machine(vr_machine_options options = {}) {
    model1::regions r;
    std::vector<uint8_t> program = v60asm::boot_image();
    for (int c = 0; c <= game::vr::free_play_coins; ++c) {
        const auto entry = vr_coinage_entry(c);
        std::copy(entry.begin(), entry.end(), program.begin() + game::vr::coinage_table + 4 * c);
    }
    program.resize(options.program_size, 0xFF);
    for (std::size_t i = 0; i < std::min(options.program_data.size(), program.size()); ++i)
        if (options.program_data[i] != 0xFF) program[i] = options.program_data[i];
    r.images[model1::regions::maincpu] = std::move(program);
    r.images[model1::regions::polygons] = std::move(options.polygons);
    r.playback_machine = options.playback;
    if (options.io_board) r.images[model1::regions::ioboard] = {0x18, 0xFE};  // JR $: the Z80 idles
    // Read from the module's profile: links its registration into programs
    // that name nothing else of the module.
    r.game_id = game::vr::PROFILE.id;
    auto m = std::make_unique<model1>(std::move(r));
    m->reset();
    return m;
}

// The EEPROM's 128 bytes as the game numbers them (byte 2k is word k's high
// byte), read or written in whichever form the machine keeps.
inline std::array<uint8_t, 128> vr_eeprom_bytes(model1& m) { return game::read_eeprom_bytes(m); }
inline void set_vr_eeprom_bytes(model1& m, const std::array<uint8_t, 128>& b) { game::write_eeprom_bytes(m, b); }

// The settings a freshly initialised game would store: magic words, the
// given coin setting, country, link mode, monitor and machine settings, and
// a checksum (correct unless `bad_checksum`).
struct vr_eeprom_fields {
    int monitor = 0, link = 0, coins = 0, country = 1;
    std::array<int, 4> settings{0, 0, 0, 1};  // car color, race type, course select, difficulty
    bool bad_checksum = false;
};

inline void write_vr_eeprom(model1& m, const vr_eeprom_fields& f) {
    std::array<uint8_t, 128> b{};
    b[0] = 'S';
    b[1] = 'E';
    b[2] = 'G';
    b[3] = 'A';
    b[11] = uint8_t(f.monitor);
    b[12] = uint8_t(f.link);
    b[16] = uint8_t(f.coins);
    b[27] = uint8_t(f.country);
    b[34] = uint8_t(f.settings[0]);
    b[35] = uint8_t(f.settings[1]);
    b[33] = uint8_t(f.settings[2]);
    b[32] = uint8_t(f.settings[3]);
    const uint16_t crc = game::vr::eeprom_crc(b.data() + 10, 118) ^ (f.bad_checksum ? 0x1234 : 0);
    b[8] = uint8_t(crc);
    b[9] = uint8_t(crc >> 8);
    set_vr_eeprom_bytes(m, b);
}

// The game's state byte and the boot word (non-zero once booted).
inline void set_vr_game_state(model1& m, uint8_t state) { m.work_ram[game::vr::game_state_address - 0x500000] = state; }
inline void set_vr_booted(model1& m, uint32_t boot_word = 1) {
    for (int i = 0; i < 4; ++i) m.work_ram[0x17F0 + i] = uint8_t(boot_word >> (8 * i));
}

// The game's backdrop on tile layer 4, as it leaves it in tile RAM: the four
// tile rows whose first eight words draw the 64 x 32 side pattern, and the
// backdrop's scroll at 0.
inline void put_vr_backdrop_pattern(model1& m) {
    static constexpr uint16_t rows[4][8] = {
        {0x3781, 0x3782, 0x3783, 0x3784, 0x3785, 0x3784, 0x3785, 0x3780},
        {0x3787, 0x3787, 0x3788, 0x3785, 0x3784, 0x3785, 0x3784, 0x3786},
        {0x3785, 0x3784, 0x3785, 0x3789, 0x378A, 0x378B, 0x378C, 0x3784},
        {0x3784, 0x3785, 0x3784, 0x378D, 0x378E, 0x378E, 0x378F, 0x3785},
    };
    std::vector<uint16_t>& ram = m.tile_memory.tile_ram;
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 8; ++i) ram[0x4C00 / 2 + 0x40 * r + i] = rows[r][i];
    ram[0xA004 / 2] = ram[0xA00C / 2] = 0;
}

// ---- The game's course, records and ROM tables, forged ----
//
// A course for the draw-distance, prop and effects hooks: ROM data written
// into a program image (`vr_rom`), records written into the machine's RAM
// (the `poke` helpers and the record writers below). Addresses are V60
// addresses; the image maps them one to one (no ROM bank in use).

inline void poke8(model1& m, uint32_t a, uint8_t v) {
    if (a >= 0x500000) m.work_ram[a - 0x500000] = v;
    else m.backup_ram[a - 0x400000] = v;
}
inline void poke16(model1& m, uint32_t a, uint16_t v) {
    poke8(m, a, uint8_t(v));
    poke8(m, a + 1, uint8_t(v >> 8));
}
inline void poke32(model1& m, uint32_t a, uint32_t v) {
    poke16(m, a, uint16_t(v));
    poke16(m, a + 2, uint16_t(v >> 16));
}
inline void poke_float(model1& m, uint32_t a, float v) { poke32(m, a, std::bit_cast<uint32_t>(v)); }

// Fresh battery-backed RAM reads all ones: every record "in use".
inline void clear_vr_records(model1& m) { std::fill(m.backup_ram.begin() + 0xD00, m.backup_ram.end(), uint8_t{0}); }

// A stack in work RAM for the V60's return addresses the hooks read.
inline constexpr uint32_t vr_stack = 0x53F000;

inline constexpr uint32_t vr_cell_table = 0x2A0000;
inline constexpr uint32_t vr_car_record(int k) { return 0x400D00 + uint32_t(k) * 0x280; }
inline constexpr uint32_t vr_trackside_record(int i) { return 0x407900 + uint32_t(i) * 0x80; }
inline constexpr uint32_t vr_player_pointer = 0x501320;
inline constexpr uint32_t vr_colour_rows = 0xFCD195;  // the coloured-model table, rows of 32 bytes

struct vr_scenery_entry {
    uint32_t polygon, texture, cost;
};

// ROM data of a forged course: a 16 MB program image and a polygon ROM of
// `polygon_words` words (every model a one-quad square unless placed).
struct vr_rom {
    std::vector<uint8_t> program = std::vector<uint8_t>(0x1000000, 0xFF);
    std::vector<uint8_t> polygons;
    uint32_t next_list = vr_cell_table + 0x400;
    uint32_t next_entry = 0x2B0000;

    explicit vr_rom(uint32_t polygon_words = 0x40000) : polygons(size_t(polygon_words) * 4, 0) {
        // The cell table: no cell has scenery until one is given.
        for (uint32_t c = 0; c < 256; ++c) put32(vr_cell_table + 4 * c, 0);
    }
    void put8(uint32_t a, uint8_t v) { program[a] = v; }
    void put16(uint32_t a, uint16_t v) { put8(a, uint8_t(v)), put8(a + 1, uint8_t(v >> 8)); }
    void put32(uint32_t a, uint32_t v) { put16(a, uint16_t(v)), put16(a + 2, uint16_t(v >> 16)); }
    void put_float(uint32_t a, float v) { put32(a, std::bit_cast<uint32_t>(v)); }
    void polygon_word(uint32_t index, uint32_t v) { std::memcpy(&polygons[4 * size_t(index)], &v, 4); }

    // A model entry (polygon address, texture word) at a fresh ROM address,
    // or at `at`; returns its address.
    uint32_t model_entry(uint32_t polygon, uint32_t texture = 0x40000, uint32_t at = 0) {
        if (!at) at = next_entry, next_entry += 8;
        put32(at, polygon);
        put32(at + 4, texture);
        return at;
    }
    // The scenery list of a cell (ended by a 0 polygon address).
    void cell_scenery(uint32_t cell, const std::vector<vr_scenery_entry>& entries) {
        put32(vr_cell_table + 4 * cell, next_list);
        for (const vr_scenery_entry& e : entries) {
            put32(next_list, e.polygon), put32(next_list + 4, e.texture), put32(next_list + 8, e.cost);
            next_list += 12;
        }
        put32(next_list, 0);
        next_list += 16;
    }
    // Word `field` (0, 4, 8, 12, 16) of coloured-model row `row`.
    void colour_row(uint32_t row, uint32_t field, uint32_t entry) { put32(vr_colour_rows + 32 * row + field, entry); }

    // A machine on this ROM whose car and trackside records are all free.
    std::unique_ptr<model1> machine() const {
        vr_machine_options o;
        o.program_data = program;
        o.polygons = polygons;
        auto m = make_vr_machine(o);
        clear_vr_records(*m);
        return m;
    }
};

// The course state the hooks read: the cell table's address, no trackside
// records, the polygon cost and budget.
inline void set_vr_course(model1& m, uint32_t cost = 0, uint32_t budget = 100) {
    poke32(m, 0x501948, vr_cell_table);
    poke32(m, 0x5011A0, cost);
    poke32(m, 0x5011B0, budget);
}

// Cells the game's own bitmap at 0x501AC0 marks as drawn by the game.
inline void set_vr_game_cell(model1& m, uint32_t cell, bool on = true) {
    const uint32_t a = 0x501AC0 + ((cell >> 3) & 0x1C);
    uint32_t w = game::vr::work_word(m, a);
    w = on ? w | (1u << (cell & 31)) : w & ~(1u << (cell & 31));
    poke32(m, a, w);
}

struct vr_car {
    uint32_t cell = 0;
    float x = 0, y = 0, z = 0, lift = 0;
    int16_t heading = 0, pitch = 0, roll = 0;  // +0x4E (with +0x6E 0), +0x4C, +0x50
    uint32_t lod_entry = 0, body_entry = 0;     // +0xA8, +0xAC
    uint16_t part_bits = 0;                     // +0xB4
};
inline void put_vr_car(model1& m, int k, const vr_car& c) {
    const uint32_t r = vr_car_record(k);
    poke32(m, r, 0x80000000u);
    poke_float(m, r + 0x1E, c.x), poke_float(m, r + 0x22, c.y), poke_float(m, r + 0x26, c.z);
    poke16(m, r + 0x34, uint16_t(c.cell));
    poke16(m, r + 0x4C, uint16_t(c.pitch));
    poke16(m, r + 0x4E, uint16_t(c.heading));
    poke16(m, r + 0x6E, 0);
    poke16(m, r + 0x50, uint16_t(c.roll));
    poke_float(m, r + 0x52, c.lift);
    poke32(m, r + 0xA8, c.lod_entry);
    poke32(m, r + 0xAC, c.body_entry);
    poke16(m, r + 0xB4, c.part_bits);
}

// A trackside record in use: its type (handler address), cell and place.
inline uint32_t put_vr_trackside(model1& m, int i, uint32_t type, uint32_t cell, float x = 0, float y = 0, float z = 0) {
    const uint32_t h = vr_trackside_record(i);
    poke32(m, h, 0x80000000u);
    poke32(m, h + 0x0A, type);
    poke16(m, h + 0x34, uint16_t(cell));
    poke_float(m, h + 0x1E, x), poke_float(m, h + 0x22, y), poke_float(m, h + 0x26, z);
    const uint32_t end = h + 0x80;
    if (game::vr::work_word(m, 0x501368) < end) poke32(m, 0x501368, end);
    return h;
}

} // namespace test_support
