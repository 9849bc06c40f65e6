#pragma once
// A 16-bit write's byte-lane merge: 0x00FF writes the low byte (an even V60
// address), 0xFF00 the high byte, 0xFFFF both.
#include <cstdint>

inline uint16_t merge_lanes(uint16_t old, uint16_t data, uint16_t mask) {
    return static_cast<uint16_t>((data & mask) | (old & ~mask));
}
