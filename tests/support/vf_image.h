#pragma once
// A synthetic Virtua Fighter program image (and its polygon data) for the
// module's tests: no game code, but the game's data where the module looks
// for it. Everything is forged; where the module checks a CRC-32 the bytes
// are chosen to match it.
//
// What it holds (program-image offsets, which are the V60's addresses):
//   - the 26 character records of 374 bytes from 0xFD2F45, each with its move
//     table (0xFCxxxx, 187 entries), character id and code, twelve part
//     pointers and a head part (0x2Dxxxx descriptors whose word +8 is a
//     polygon address in the polygon data), and a head pointer: a head list
//     shared by the records of one name, or 0 for DURAL, REKKA, SCORE, AEON;
//     +94 and +98 point at lists of extra part pointers inside the record;
//   - the select table (26 record pointers at 0xFD2E8F) and the two cursor
//     tables (9 slots each at 0xFD2F1B and 0xFD2F24; position 0 is Akira's);
//   - the per-character table pointers at 0xFDB820 (to tables of 50
//     seven-byte entries) and the table of move tables with specials at
//     0xFF5F6F; the move tables agree in two runs of slots (`vf_move_entry`);
//   - the fight strand table at 0xFDA917 and the portrait strand table at
//     0xFD2B33 (14 entries; entries 9 and 8 are Akira's slots 22 and 11),
//     each portrait strand block holding two strand parts, and the
//     Akira-slot camera block at 0xFD278B; the fight table's blocks
//     (`vf_strand_block`) hold one strand of one chain of three points at
//     their rest positions, and a part pointer at an odd offset;
//   - the game's per-character bytes at 0xFD04F8 (4 per character id, the
//     first 0x40 + id);
//   - every program patch site in the form the game's ROM has (the options
//     off), the two free-play texts with the CRCs the module checks.
// Later work grows it; keep what is here where it is.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace test_support {

inline constexpr uint32_t vf_record_size = 374;
inline constexpr uint32_t vf_select_table = 0xFD2E8F;
inline constexpr uint32_t vf_cursor_tables[2] = {0xFD2F1B, 0xFD2F24};
inline constexpr uint32_t vf_character_tables = 0xFDB820;
inline constexpr uint32_t vf_special_move_tables = 0xFF5F6F;
inline constexpr uint32_t vf_fight_strands = 0xFDA917;
inline constexpr uint32_t vf_portrait_strands = 0xFD2B33;
inline constexpr uint32_t vf_camera_block = 0xFD278B;
inline constexpr uint32_t vf_stage_bytes = 0xFD04F8;
inline constexpr uint32_t vf_portrait_strand_blocks = 0xFDF400, vf_strand_block_size = 0x20;
// Strand block e of the fight strand table: strand count at +4, the strand
// from +5 (its chain count at +75), its one chain at +76 with its point
// count at +13 and rest point k (x, y, z) at +26 + 24k.
inline constexpr uint32_t vf_strand_blocks = 0xFDE200, vf_strand_block_stride = 0x100;
inline constexpr uint32_t vf_strand_part_at = 0x15, vf_strand_chain_at = 76, vf_strand_points = 3;
inline constexpr uint32_t vf_strand_block(uint32_t e) { return vf_strand_blocks + vf_strand_block_stride * e; }
inline constexpr float vf_strand_rest(uint32_t e, uint32_t k, uint32_t axis) {
    const float root[3] = {0.1f * float(e % 4), 1.5f, 0.2f};
    const float step[3] = {0.05f, -0.1f, 0.03f};
    return root[axis] + step[axis] * float(k);
}
inline constexpr std::size_t vf_image_size = 0x13C01EA;  // ends with the second free-play text
inline constexpr uint32_t vf_free_play_texts[2] = {0x13C01C2, 0xFD080F};
inline constexpr uint32_t vf_free_play_crcs[2] = {0x71D41CDA, 0x9DBD988F};

// The records in image order (a few bytes lie between some of them) and the
// game's names for them; select slot i holds record i.
struct vf_record_entry {
    uint32_t record;
    std::string_view name;
};
inline constexpr std::array<vf_record_entry, 26> vf_records{{
    {0xFD2F45, "LAU"},    {0xFD30BB, "JACKY"},  {0xFD3231, "KAGE"},   {0xFD33AF, "SIBA"},   {0xFD3525, "WOLF"},
    {0xFD369B, "DURAL"},  {0xFD3811, "SARAH"},  {0xFD3987, "PAI"},    {0xFD3B05, "JEFFRY"}, {0xFD3C7B, "JEFF"},
    {0xFD3DF9, "TAKERU"}, {0xFD3F6F, "AKIRA"},  {0xFD40E5, "PAI"},    {0xFD4263, "JEFFRY"}, {0xFD43D9, "SARAH"},
    {0xFD454F, "KAGE"},   {0xFD46CD, "LAU"},    {0xFD4843, "SIBA"},   {0xFD49B9, "JACKY"},  {0xFD4B2F, "WOLF"},
    {0xFD4CA5, "JEFF"},   {0xFD4E23, "TAKERU"}, {0xFD4F99, "AKIRA"},  {0xFD510F, "REKKA"},  {0xFD5285, "SCORE"},
    {0xFD53FB, "AEON"},
}};

// Offsets within a record.
inline constexpr uint32_t vf_move_table_at = 4, vf_character_id_at = 12, vf_code_at = 13, vf_head_part_at = 22,
                          vf_head_pointer_at = 114;
inline constexpr uint32_t vf_extra_lists_at[2] = {94, 98};  // each to a list of part pointers in the record
inline constexpr std::array<uint32_t, 12> vf_part_offsets{18, 50, 26, 38, 30, 42, 54, 66, 58, 70, 62, 74};

// Entry i of the move table of name number k (the order of the fixture's
// names: LAU, JACKY, KAGE, SIBA, WOLF, DURAL, SARAH, PAI, JEFFRY, JEFF,
// TAKERU, AKIRA, REKKA, SCORE, AEON).
inline constexpr uint32_t vf_move_entry(uint32_t k, uint32_t i) {
    if (i % 16 == 15) return 0;
    if (i / 16 == 1 || i / 16 == 4) return 0xF000 | i;
    return k << 8 | i;
}
inline constexpr uint32_t vf_move_table_base = 0xFC8000, vf_move_table_stride = 0x300;

struct vf_image {
    std::vector<uint8_t> program;   // region 0, "maincpu"
    std::vector<uint8_t> polygons;  // region 3: 40-byte polygons
};

// Idle at the V60's reset address, like the synthetic machine's own image.
vf_image make_vf_image();

// Four bytes that, appended to `prefix`, give the zlib CRC-32 `crc`.
std::array<uint8_t, 4> crc32_tail(const uint8_t* prefix, std::size_t length, uint32_t crc);

// Little-endian reads of the image.
inline uint32_t vf_u32(const std::vector<uint8_t>& image, uint32_t at) {
    return image[at] | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 | uint32_t(image[at + 3]) << 24;
}

} // namespace test_support
