#pragma once
// Synthetic Virtua Racing machines for the game module's tests: a program
// image with the layouts the module reads (the coinage table, the coloured-
// model table's extent), an optional low-level I/O board, and the game's
// EEPROM settings written in either of the two image forms.
//
// Header-only: linking it must not pull the game module into other tests.
#include "board/model1.h"
#include "board/model1io.h"
#include "game/vr/eeprom.h"
#include "game/vr/vr_game.h"
#include "tests/support/v60_boot_image.h"

#include <algorithm>
#include <array>
#include <memory>

namespace test_support {

struct vr_machine_options {
    bool io_board = false;              // a low-level I/O board holds the EEPROM
    std::size_t program_size = 0x1000000;  // the V60 image (idles at reset)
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
    r.images[model1::regions::maincpu] = std::move(program);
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
inline std::array<uint8_t, 128> vr_eeprom_bytes(model1& m) {
    std::array<uint8_t, 128> b{};
    if (m.io_board) {
        for (int k = 0; k < 64; ++k) {
            b[2 * k] = uint8_t(m.io_board->inputs.eeprom[k] >> 8);
            b[2 * k + 1] = uint8_t(m.io_board->inputs.eeprom[k]);
        }
    } else {
        std::copy_n(m.io_window_ram + 0x100, 128, b.begin());
    }
    return b;
}

inline void set_vr_eeprom_bytes(model1& m, const std::array<uint8_t, 128>& b) {
    if (m.io_board) {
        for (int k = 0; k < 64; ++k) m.io_board->inputs.eeprom[k] = uint16_t(b[2 * k] << 8 | b[2 * k + 1]);
    } else {
        std::copy(b.begin(), b.end(), m.io_window_ram + 0x100);
    }
}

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

} // namespace test_support
