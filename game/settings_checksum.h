#pragma once
// The checksum the Model 1 games guard their settings blocks with: a 32-bit
// register shifted left with 0x10210000 folded in on carry, each byte
// entering its low 8 bits, eight trailing shifts; the result is the high
// half. Each game starts the register at its own value.
//
// Header-only: the games' modules share it without a library of its own.
#include <cstddef>
#include <cstdint>

namespace game {

inline uint16_t settings_checksum(const uint8_t* data, std::size_t length, uint32_t start) {
    constexpr uint32_t polynomial = 0x10210000u;
    uint32_t r = start;
    auto shift = [&] {
        const bool carry = r & 0x80000000u;
        r <<= 1;
        if (carry) r ^= polynomial;
    };
    for (std::size_t i = 0; i < length; ++i) {
        r = (r & ~0xFFu) | data[i];
        for (int k = 0; k < 8; ++k) shift();
    }
    for (int k = 0; k < 8; ++k) shift();
    return static_cast<uint16_t>(r >> 16);
}

} // namespace game
