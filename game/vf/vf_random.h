#pragma once
// What the random-fighter generator's files share: the places it reads in the
// character records and the game's tables, and the part-pointer tests.
// Private to the module.
#include "board/model1.h"
#include "game/vf/vf_game.h"
#include "game/vf/vf_ram.h"

#include <array>
#include <cstdint>
#include <vector>

namespace game::vf {

// Offsets within a character record.
inline constexpr uint32_t move_table_at = 4, character_id_at = 12, code_at = 13, head_part_at = 22,
                          extra_lists_at[2] = {94, 98}, head_pointer_at = 114;
// The part pointers in the order the logs list them.
inline constexpr std::array<uint32_t, 12> part_offsets{18, 50, 26, 38, 30, 42, 54, 66, 58, 70, 62, 74};

// The select table (a record pointer per slot) and the two cursor tables
// (the slot under each of a player's nine cursor positions; 0 is Akira's).
inline constexpr uint32_t select_table = 0xFD2E8F, select_slots = 26;
inline constexpr uint32_t cursor_tables[2] = {0xFD2F1B, 0xFD2F24};
// Where each player's fighter came from: 0 to 8 through the first player's
// cursor table, 9 to 17 through the second's.
inline constexpr uint32_t select_position[2] = {0x4006B5, 0x401EB5};

// The record each secret character is copied from, into the first Akira
// record and into the second; numbers 1 to 7.
inline constexpr uint32_t secret_records[7][2] = {
    {0xFD33AF, 0xFD4843},  // SIBA
    {0xFD3C7B, 0xFD4CA5},  // JEFF
    {0xFD3DF9, 0xFD4E23},  // TAKERU
    {0xFD510F, 0xFD510F},  // REKKA
    {0xFD5285, 0xFD5285},  // SCORE
    {0xFD53FB, 0xFD53FB},  // AEON
    {0xFD369B, 0xFD369B},  // DURAL
};

inline bool is_akira_record(uint32_t r) { return r == akira_records[0] || r == akira_records[1]; }

inline constexpr uint32_t move_entries = 187, move_table_bytes = 4 * move_entries;
inline constexpr uint32_t character_table_pointers = 0xFDB820;  // 12 pointers, by character id
inline constexpr uint32_t character_entries = 50, character_entry_size = 7;
inline constexpr uint32_t character_table_bytes = character_entries * character_entry_size;

inline std::vector<uint8_t>& program_image(model1& m) { return m.rom_regions[model1::regions::maincpu]; }
inline const std::vector<uint8_t>& program_image(const model1& m) { return m.rom_regions[model1::regions::maincpu]; }

inline bool is_part_pointer(uint32_t word) { return word >> 16 == 0x002D; }
inline bool is_move_table(const std::vector<uint8_t>& image, uint32_t m) {
    return m >> 16 == 0x00FC && in_image(image, m, move_table_bytes);
}
// A 32-bit word of a record's stock bytes.
inline uint32_t stock_u32(const record_bytes& bytes, uint32_t offset) {
    return bytes[offset] | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}
// The 32-bit word at `at` in the image, 0 beyond it.
inline uint32_t image_word(const std::vector<uint8_t>& image, uint64_t at) {
    return in_image(image, at, 4) ? image_u32(image, uint32_t(at)) : 0;
}

// How many polygons a part pointer's part has, -1 for a word that isn't a
// part pointer or whose descriptor lies beyond the image: the polygons run
// while byte 24 of each has bit 0 or 1 set, at most 4096 of them.
// `polygon_count_at` counts them from a polygon address.
inline int polygon_count_at(const model1& m, uint32_t polygon) {
    const std::vector<uint8_t>& polygons = m.rom_regions[model1::regions::polygons];
    const uint64_t first = 4 * uint64_t(polygon & 0x7FFFFF);
    int count = 0;
    for (uint64_t at = first; count < 4096 && at + 40 <= polygons.size() && (polygons[at + 24] & 3); at += 40) ++count;
    return count;
}
inline int part_polygon_count(const model1& m, uint32_t part) {
    const std::vector<uint8_t>& image = program_image(m);
    if (!is_part_pointer(part) || !in_image(image, part, 12)) return -1;
    return polygon_count_at(m, image_u32(image, part + 8));
}
// The polygon address a part pointer's descriptor names (the low 23 bits of
// its word +8); 0 for a word that isn't a part pointer or whose descriptor
// lies beyond the image.
inline uint32_t part_polygon(const std::vector<uint8_t>& image, uint32_t part) {
    if (!is_part_pointer(part) || !in_image(image, part, 12)) return 0;
    return image_u32(image, part + 8) & 0x7FFFFF;
}

} // namespace game::vf
