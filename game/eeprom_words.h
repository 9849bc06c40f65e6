#pragma once
// The 93C46 settings EEPROM as the games number it: 128 bytes in which byte
// 2i is the high half of word i and byte 2i + 1 its low half. A machine with
// a low-level I/O board (either kind) keeps the 64 words in that board; one
// without keeps the 128 bytes unchanged, in this order, at offset 0x100 of the
// board's own I/O window RAM.
//
// Header-only: the games' modules share it without a library of its own.
#include "board/model1.h"
#include "board/model1io.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace game {

using eeprom_bytes = std::array<uint8_t, 128>;

inline constexpr std::size_t window_eeprom_offset = 0x100;

// The low-level board's words in host order, or null when there is none.
inline uint16_t* low_level_eeprom(model1& m) {
    if (m.io_board2) return m.io_board2->inputs.eeprom;
    if (m.io_board) return m.io_board->inputs.eeprom;
    return nullptr;
}

// One low-level board's 64 words as the games number the bytes, and back.
inline eeprom_bytes eeprom_bytes_of(const uint16_t* words) {
    eeprom_bytes b{};
    for (int i = 0; i < 64; ++i) {
        b[2 * i] = uint8_t(words[i] >> 8);
        b[2 * i + 1] = uint8_t(words[i]);
    }
    return b;
}

inline void store_eeprom_bytes(uint16_t* words, const eeprom_bytes& b) {
    for (int i = 0; i < 64; ++i) words[i] = uint16_t(b[2 * i] << 8 | b[2 * i + 1]);
}

inline eeprom_bytes read_eeprom_bytes(model1& m) {
    if (const uint16_t* words = low_level_eeprom(m)) return eeprom_bytes_of(words);
    eeprom_bytes b{};
    std::copy_n(m.io_window_ram + window_eeprom_offset, b.size(), b.begin());
    return b;
}

inline void write_eeprom_bytes(model1& m, const eeprom_bytes& b) {
    if (uint16_t* words = low_level_eeprom(m))
        store_eeprom_bytes(words, b);
    else
        std::copy(b.begin(), b.end(), m.io_window_ram + window_eeprom_offset);
}

} // namespace game
