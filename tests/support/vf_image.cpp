#include "tests/support/vf_image.h"

#include "tests/support/v60_boot_image.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace test_support {

namespace {

// One move table, head list and character id per name.
constexpr std::array<std::string_view, 15> vf_names{"LAU",   "JACKY",  "KAGE",   "SIBA",  "WOLF",
                                                    "DURAL", "SARAH",  "PAI",    "JEFFRY", "JEFF",
                                                    "TAKERU", "AKIRA", "REKKA",  "SCORE", "AEON"};
constexpr uint32_t move_tables = vf_move_table_base, move_table_stride = vf_move_table_stride, move_entries = 187;
constexpr uint32_t extra_descriptors = 0x2D3000, fight_strand_descriptors = 0x2D4400;
constexpr uint32_t descriptors = 0x2D0000, head_descriptors = 0x2D2000, strand_descriptors = 0x2D4000;
constexpr uint32_t head_lists = 0xFDC000, head_list_stride = 0x240, head_parts = 8;
constexpr uint32_t heads = 0xFDF800;
constexpr uint32_t character_tables = 0xFE0000, character_table_stride = 0x160, character_entries = 50;
constexpr uint32_t strand_blocks = 0xFDF000, portrait_strand_blocks = vf_portrait_strand_blocks;
constexpr int polygons_per_part = 4;
constexpr uint32_t polygon_words = 10;
constexpr uint32_t first_polygon = 16;  // word index of the first part's first polygon

int name_index(std::string_view name) {
    return static_cast<int>(std::find(vf_names.begin(), vf_names.end(), name) - vf_names.begin());
}

bool headless(std::string_view name) { return name == "DURAL" || name == "REKKA" || name == "SCORE" || name == "AEON"; }

class writer {
public:
    explicit writer(std::vector<uint8_t>& image) : image(image) {}
    void bytes(uint32_t at, std::initializer_list<uint8_t> values) {
        check(at, values.size());
        std::copy(values.begin(), values.end(), image.begin() + at);
    }
    void u8(uint32_t at, uint8_t v) { bytes(at, {v}); }
    void u16(uint32_t at, uint16_t v) { bytes(at, {uint8_t(v), uint8_t(v >> 8)}); }
    void u32(uint32_t at, uint32_t v) { bytes(at, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
    void f32(uint32_t at, float v) { u32(at, std::bit_cast<uint32_t>(v)); }
    void text(uint32_t at, std::string_view s) {
        check(at, s.size());
        std::copy(s.begin(), s.end(), image.begin() + at);
    }

private:
    void check(uint32_t at, std::size_t n) const {
        if (at + n > image.size()) throw std::logic_error("vf image: a write past the image");
    }
    std::vector<uint8_t>& image;
};

// A part's descriptor and its polygons; `part` numbers every part of the image.
uint32_t put_part(writer& w, std::vector<uint8_t>& polygons, uint32_t descriptor, uint32_t part) {
    const uint32_t address = first_polygon + part * polygons_per_part * polygon_words;
    w.u32(descriptor + 8, address);
    const std::size_t end = std::size_t(address + polygons_per_part * polygon_words) * 4;
    if (polygons.size() < end) polygons.resize(end, 0);
    for (uint32_t k = 0; k < polygons_per_part * polygon_words; ++k) {
        uint32_t word = k % polygon_words == 0 ? part << 8 | k / polygon_words : std::bit_cast<uint32_t>(float(k));
        // Byte 24 of a polygon flags it drawn: the first three of a part are,
        // so a part counts three polygons where the logs count them.
        if (k % polygon_words == 6 && k / polygon_words < polygons_per_part - 1) word |= 1;
        for (int b = 0; b < 4; ++b) polygons[std::size_t(address + k) * 4 + b] = uint8_t(word >> (8 * b));
    }
    return 0x002D0000 | (descriptor & 0xFFFF);
}

// Text of `length` bytes at `at` whose CRC-32 is `crc`: a readable start, a forged tail.
void forged_text(std::vector<uint8_t>& image, uint32_t at, std::size_t length, std::string_view start, uint32_t crc) {
    std::fill_n(image.begin() + at, length - 4, uint8_t(' '));
    std::copy(start.begin(), start.begin() + std::min(start.size(), length - 4), image.begin() + at);
    const auto tail = crc32_tail(image.data() + at, length - 4, crc);
    std::copy(tail.begin(), tail.end(), image.begin() + at + length - 4);
}

void put_patch_sites(writer& w) {
    // No time limit.
    w.bytes(0xFE2190, {0xD2, 0xF2, 0xF5, 0xF0, 0x51, 0xFF});
    // Ring sizes and the values after them.
    w.bytes(0xFCC9F6, {75, 70, 65, 60, 0xDC, 0x00, 0xC8, 0x00, 0xB4, 0x00, 0xA0, 0x00});
    // Akira's slot: sites 2 to 5 and the pair at 0xFC7ACC (the select,
    // cursor and strand tables hold the other sites).
    w.u32(0xFD2A73, 0x001D1A80);
    w.u16(0xFD2A93, 0x0B30);
    w.u16(0xFD2AB3, 0x14F0);
    w.u16(0xFD2AD3, 0xD770);
    w.u8(0xFC7ACC, 3);
    w.u8(0xFC7ACD, 1);
    // Moved strands: the entry guard and sites A to F in their off forms.
    w.bytes(0xFFC4B6, {0x40, 0x26, 0xF2});
    w.u32(0xFFC4B9, 0xFFFDE461);
    w.bytes(0xFEAB54, {0x0D, 0x63, 0x13, 0xB0, 0x0C, 0x44, 0x63, 0xC3, 0xF3, 0x20, 0xB8, 0xFD, 0x00});
    w.bytes(0xFFC7E6, {0xB8, 0x80, 0x13, 0xB4, 0xE2});
    w.bytes(0xFCE87D, {0x09, 0x60, 0xCB, 0x6A, 0x48, 0xC6, 0x00});
    w.bytes(0xFEDDFE, {0x0D, 0x60, 0x89, 0x0D, 0x62, 0x19, 0xB0, 0x0C});
    const struct {
        uint32_t at;
        uint8_t r;
    } e_sites[] = {{0xFE9D24, 0x0B}, {0xFE9DA3, 0x02}, {0xFE9E6B, 0x02},
                   {0xFEA423, 0x02}, {0xFE9255, 0x08}, {0xFE94F3, 0x08}};
    for (const auto& e : e_sites) w.bytes(e.at, {0x09, 0x60, 0x13, 0xB0, 0x0C, 0xB8, 0x20, uint8_t(0xE0 | e.r)});
    w.bytes(0xFF60F0, {0x2D, 0x62, 0x19, 0xB0, 0x04, 0x2D, 0x21, 0xEA, 0x44, 0x60, 0xC1, 0xF1, 0x77, 0xFE, 0xBC});
}

} // namespace

std::array<uint8_t, 4> crc32_tail(const uint8_t* prefix, std::size_t length, uint32_t crc) {
    // The reflected table, and which entry has each top byte (they differ).
    std::array<uint32_t, 256> table{};
    std::array<uint8_t, 256> by_top{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
        by_top[c >> 24] = uint8_t(i);
    }
    // Walk back from the wanted register: each step's table index is fixed by
    // the register's top byte, whatever bytes came before.
    uint32_t reg = crc ^ 0xFFFFFFFFu;
    std::array<uint8_t, 4> index{};
    for (int k = 3; k >= 0; --k) {
        index[k] = by_top[reg >> 24];
        reg = (reg ^ table[index[k]]) << 8;
    }
    // Forward from the prefix's register: each byte makes the index wanted.
    reg = static_cast<uint32_t>(::crc32(0, prefix, static_cast<uInt>(length))) ^ 0xFFFFFFFFu;
    std::array<uint8_t, 4> tail{};
    for (int k = 0; k < 4; ++k) {
        tail[k] = uint8_t(reg ^ index[k]);
        reg = (reg >> 8) ^ table[index[k]];
    }
    return tail;
}

vf_image make_vf_image() {
    vf_image out;
    out.program = v60asm::boot_image();
    out.program.resize(vf_image_size, 0xFF);
    std::vector<uint8_t>& image = out.program;
    writer w(image);

    // Move tables: entry i of table k is move id k << 8 | i, but every
    // sixteenth slot is free in all of them (so the used slots come in runs
    // of 15), and the runs of slots 16 to 30 and 64 to 78 hold the same moves
    // (0xF000 | i) in every table.
    for (uint32_t k = 0; k < vf_names.size(); ++k)
        for (uint32_t i = 0; i < move_entries; ++i)
            w.u32(move_tables + move_table_stride * k + 4 * i, vf_move_entry(k, i));
    for (uint32_t k = 0; k < 10; ++k) w.u32(vf_special_move_tables + 4 * k, move_tables + move_table_stride * k);

    uint32_t part = 0;
    // Head lists, one per name, ended by a zero entry; +60 names the head.
    for (uint32_t k = 0; k < vf_names.size(); ++k) {
        const uint32_t list = head_lists + head_list_stride * k;
        for (uint32_t e = 0; e < 0x40; e += 4) w.u32(list + e, 0);
        w.u32(list + 60, heads + 0x40 * k);
        for (uint32_t e = 0; e < head_parts; ++e) {
            const uint32_t descriptor = head_descriptors + 0x10 * (head_parts * k + e);
            w.u32(list + 0x40 + 4 * e, put_part(w, out.polygons, descriptor, part++));
        }
        w.u32(list + 0x40 + 4 * head_parts, 0);
    }

    for (int i = 0; i < static_cast<int>(vf_records.size()); ++i) {
        const auto [record, name] = vf_records[i];
        const int n = name_index(name);
        std::fill_n(image.begin() + record, vf_record_size, uint8_t(0));
        w.u32(record + vf_move_table_at, move_tables + move_table_stride * uint32_t(n));
        w.u8(record + vf_character_id_at, uint8_t(n < 12 ? n : 9));
        w.u8(record + vf_code_at, uint8_t((2 * i) & 0x06));
        for (std::size_t j = 0; j < vf_part_offsets.size(); ++j)
            w.u32(record + vf_part_offsets[j], put_part(w, out.polygons, descriptors + 0x10 * (13 * i + j), part++));
        w.u32(record + vf_head_part_at, put_part(w, out.polygons, descriptors + 0x10 * (13 * i + 12), part++));
        w.u32(record + vf_head_pointer_at, headless(name) ? 0 : head_lists + head_list_stride * uint32_t(n));
        w.u32(vf_select_table + 4 * uint32_t(i), record);
    }
    // Extra parts: +94 points at a list of four part pointers inside the
    // record (+120), +98 at a list of two (+200); the lists end with 0.
    for (uint32_t i = 0; i < vf_records.size(); ++i) {
        const uint32_t record = vf_records[i].record;
        w.u32(record + vf_extra_lists_at[0], record + 120);
        w.u32(record + vf_extra_lists_at[1], record + 200);
        for (uint32_t k = 0; k < 6; ++k)
            w.u32(record + (k < 4 ? 120 + 4 * k : 200 + 4 * (k - 4)),
                  put_part(w, out.polygons, extra_descriptors + 0x10 * (6 * i + k), part++));
    }
    // Cursor positions 0 to 8: Akira's own slot first, Dural last.
    const uint8_t cursor_slots[2][9] = {{22, 12, 16, 19, 13, 15, 14, 18, 5}, {11, 7, 0, 4, 8, 2, 6, 1, 5}};
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 9; ++k) w.u8(vf_cursor_tables[p] + uint32_t(k), cursor_slots[p][k]);
    // Per-character tables of 50 entries of 7 bytes: entry x of character c
    // starts with move id 0xC000 | c << 8 | x, and is empty (all ones) when
    // x + c is a multiple of 4.
    for (uint32_t id = 0; id < 12; ++id) {
        const uint32_t table = character_tables + character_table_stride * id;
        w.u32(vf_character_tables + 4 * id, table);
        for (uint32_t x = 0; x < character_entries; ++x) {
            const uint32_t at = table + 7 * x;
            if ((x + id) % 4 == 0)
                w.bytes(at, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
            else
                w.bytes(at, {uint8_t(x), uint8_t(0xC0 | id), uint8_t(id), uint8_t(x), 0x11, 0x22, 0x33});
        }
    }

    // Strand tables: entries 8 and 9 are the two Akira slots.
    const uint8_t strand_slots[14] = {0, 1, 2, 3, 4, 6, 7, 8, 11, 22, 12, 13, 14, 25};
    for (uint32_t e = 0; e < 14; ++e) {
        w.u8(vf_fight_strands + 5 * e, strand_slots[e]);
        w.u32(vf_fight_strands + 5 * e + 1, strand_blocks + 0x20 * e);
        w.u8(vf_portrait_strands + 5 * e, strand_slots[e]);
        w.u32(vf_portrait_strands + 5 * e + 1, portrait_strand_blocks + 0x20 * e);
    }
    w.u8(vf_fight_strands + 70, 0xFF);
    w.u8(vf_portrait_strands + 70, 0xFF);
    for (uint32_t b = 0; b < 0x800; ++b) w.u8(strand_blocks + b, 0);
    // The fight's strand blocks: one strand of one chain, a part pointer at
    // an odd place in the strand's bytes, and the chain's rest points.
    for (uint32_t e = 0; e < 14; ++e) {
        const uint32_t block = vf_strand_block(e);
        for (uint32_t b = 0; b < vf_strand_block_stride; ++b) w.u8(block + b, 0);
        w.u8(block + 4, 1);
        w.u32(block + vf_strand_part_at, put_part(w, out.polygons, fight_strand_descriptors + 0x10 * e, part++));
        w.u8(block + 75, 1);
        const uint32_t chain = block + vf_strand_chain_at;
        w.u8(chain + 13, vf_strand_points);
        for (uint32_t k = 0; k < vf_strand_points; ++k)
            for (uint32_t a = 0; a < 3; ++a) w.f32(chain + 26 + 24 * k + 4 * a, vf_strand_rest(e, k, a));
        w.u32(vf_fight_strands + 5 * e + 1, block);
    }
    // Each portrait strand block holds two strand parts among other words
    // (an odd offset for the second: the block is read byte by byte).
    for (uint32_t e = 0; e < 14; ++e)
        for (uint32_t k = 0; k < 2; ++k)
            w.u32(portrait_strand_blocks + 0x20 * e + 4 + 9 * k,
                  put_part(w, out.polygons, strand_descriptors + 0x10 * (2 * e + k), part++));

    // The game's per-character bytes, 4 per character id: 0x40 + id first.
    for (uint32_t id = 0; id < 12; ++id) w.bytes(vf_stage_bytes + 4 * id, {uint8_t(0x40 + id), 0x01, 0x02, 0x03});

    // The camera of Akira's slot.
    w.f32(vf_camera_block, -0.02f);
    w.f32(vf_camera_block + 4, -0.09f);
    w.f32(vf_camera_block + 8, 1.0f);
    w.bytes(vf_camera_block + 12, {0xF8, 0x43, 0x00, 0x7D, 0x03, 0xA4});

    put_patch_sites(w);
    forged_text(image, vf_free_play_texts[0], 40, "FREE PLAY", vf_free_play_crcs[0]);
    forged_text(image, vf_free_play_texts[1], 9, "FREE", vf_free_play_crcs[1]);
    return out;
}

} // namespace test_support
