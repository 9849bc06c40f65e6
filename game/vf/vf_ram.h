#pragma once
// The game's RAM and program-image places the Virtua Fighter module reads,
// and bounds-checked access to them. Private to the module.
#include "board/model1.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace game::vf {

// The battery-backed RAM at V60 0x400000 and the work RAM at 0x500000.
inline constexpr uint32_t ram_base = 0x400000, work_base = 0x500000;
inline constexpr uint32_t player_flags[2] = {0x407483, 0x407503};   // bit 3 in the game, bit 4 picked
inline constexpr uint32_t select_cursor[2] = {0x40749C, 0x40751C};
inline constexpr uint32_t record_word[2] = {0x4006B0, 0x401EB0};    // the record a player's fighter uses
inline constexpr uint32_t kage_bytes = 0x40E007;                    // three bytes; bit 0 of the third unmasks
inline constexpr uint32_t ranking_table = 0x40F800;                 // 18 entries of 10 bytes
inline constexpr uint32_t ranking_entries = 18, ranking_entry_size = 10;
inline constexpr uint32_t akira_records[2] = {0xFD4F99, 0xFD3F6F};
inline constexpr uint32_t dural_record = 0xFD369B;
inline constexpr uint32_t stage_byte = 0xFD0524;  // a byte of the game's per-character table the random fighters change
// Program-image space the game leaves unused, where made fighters' blocks go.
inline constexpr uint32_t random_block = 0xF80000, random_block_end = 0xFC0000;

// An environment switch that is on when set at all.
inline bool env_set(const char* name) { return std::getenv(name) != nullptr; }

// `length` bytes from `offset` lie within `size`; no sum that could wrap.
inline bool fits(std::size_t size, uint64_t offset, uint64_t length) { return length <= size && offset <= size - length; }
inline bool in_image(const std::vector<uint8_t>& image, uint64_t offset, uint64_t length) {
    return fits(image.size(), offset, length);
}

// The V60's RAM bytes from `address`, or null when any of `length` lies outside both RAMs.
inline uint8_t* ram_at(model1& m, uint32_t address, uint32_t length = 1) {
    if (address >= ram_base && address < ram_base + 0x10000 && fits(m.backup_ram.size(), address - ram_base, length))
        return m.backup_ram.data() + (address - ram_base);
    if (address >= work_base && address < work_base + 0x40000 && fits(m.work_ram.size(), address - work_base, length))
        return m.work_ram.data() + (address - work_base);
    return nullptr;
}
inline const uint8_t* ram_at(const model1& m, uint32_t address, uint32_t length = 1) {
    return ram_at(const_cast<model1&>(m), address, length);
}

inline uint8_t ram_byte(const model1& m, uint32_t address) {
    const uint8_t* p = ram_at(m, address);
    return p ? *p : 0;
}
inline bool ram_bit(const model1& m, uint32_t address, uint8_t bit) { return ram_byte(m, address) & bit; }
inline uint16_t ram_u16(const model1& m, uint32_t address) {
    const uint8_t* p = ram_at(m, address, 2);
    return p ? uint16_t(p[0] | p[1] << 8) : 0;
}
inline uint32_t ram_u32(const model1& m, uint32_t address) {
    const uint8_t* p = ram_at(m, address, 4);
    return p ? uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24) : 0;
}
inline float ram_float(const model1& m, uint32_t address) { return std::bit_cast<float>(ram_u32(m, address)); }
inline void put_ram_u16(model1& m, uint32_t address, uint16_t value) {
    if (uint8_t* p = ram_at(m, address, 2)) p[0] = uint8_t(value), p[1] = uint8_t(value >> 8);
}

inline uint32_t image_u32(const std::vector<uint8_t>& image, uint32_t at) {
    return image[at] | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 | uint32_t(image[at + 3]) << 24;
}
inline void put_image_bytes(std::vector<uint8_t>& image, uint32_t at, uint64_t value, int count) {
    for (int b = 0; b < count; ++b) image[at + b] = uint8_t(value >> (8 * b));
}

} // namespace game::vf
