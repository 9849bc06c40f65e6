#pragma once
// Reading the game's work RAM by the addresses a video profile names. An
// address may be given as the V60 address or as the offset in the 256 KiB
// work RAM; both land on the same byte. Values are little-endian.
#include <bit>
#include <cstdint>
#include <vector>

namespace blend {

inline uint32_t game_ram_offset(uint32_t address) { return address & 0x3FFFF; }

inline uint8_t game_ram_byte(const std::vector<uint8_t>& ram, uint32_t address) {
    return ram[game_ram_offset(address)];
}

inline uint16_t game_ram_word(const std::vector<uint8_t>& ram, uint32_t address) {
    return static_cast<uint16_t>(game_ram_byte(ram, address) | game_ram_byte(ram, address + 1) << 8);
}

inline float game_ram_float(const std::vector<uint8_t>& ram, uint32_t address) {
    const uint32_t v = game_ram_word(ram, address) | uint32_t{game_ram_word(ram, address + 2)} << 16;
    return std::bit_cast<float>(v);
}

} // namespace blend
