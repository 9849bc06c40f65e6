// The game's own tables that find a fighter's look by select slot or by
// character: heads for the special characters shown in Akira's slot, the
// slot's camera, the hair-strand tables of the fight and of the portraits,
// and the code-indexed tables the patched game reads instead of its
// per-character ones. A made fighter has no slot or character of its own, so
// these follow the rewritten records.
#include "game/vf/vf_random.h"

#include <algorithm>
#include <bit>

namespace game::vf {

namespace {

// Records that may stand in Akira's slot without a head of their own.
constexpr std::array<uint32_t, 4> special_records{0xFD369B, 0xFD510F, 0xFD5285, 0xFD53FB};  // DURAL REKKA SCORE AEON
// The block has two halves: words at 0x00 and 0x3C that make up the head, and 32 part pointers
// from 0x80 to its end.
constexpr uint32_t special_head_block = random_block;  // 256 bytes
constexpr uint32_t akira2_head_pointer = 0xFD3F6F + 114;

constexpr uint32_t camera_block = 0xFD278B, camera_block_length = 18;
// The five values fill the 18 bytes of the camera block, 4 + 4 + 4 + 4 + 2. They are written one
// by one, because the struct itself may be padded to a larger size.
struct camera_setting {
    float x, y, z;
    uint32_t word;
    uint16_t half;
};
// Rows 1 to 7; row 0 is the game's own setting.
constexpr std::array<camera_setting, 7> akira_slot_cameras{{
    {-0.028f, -0.075f, 1.0f, 0x7D0043F8, 0xA403},
    {-0.019f, -0.103f, 1.0f, 0x7D0043F8, 0xA403},
    {-0.025f, -0.1f, 0.9f, 0x7D0043F8, 0xA403},
    {-0.003f, -0.085f, 0.95f, 0x7D0043F8, 0xA403},
    {-0.003f, -0.085f, 0.95f, 0x7D0043F8, 0xA403},
    {-0.018f, -0.0995f, 0.95f, 0x7D0043F8, 0xA403},
    {-0.025f, -0.08f, 0.88f, 0x7D003C28, 0xA6F0},
}};

// An entry is one slot byte and a four-byte pointer with the low byte first; a slot byte of 0xFF
// ends the table.
constexpr uint32_t fight_strands = 0xFDA917, moved_strands = 0xF80800, strand_entry = 5, most_strand_entries = 15;
// 70 bytes are 14 entries of five; the 0xFF that ends the table is the byte after them and is not
// part of the count.
constexpr uint32_t portrait_strands = 0xFD2B33, portrait_strand_bytes = 70;
constexpr uint8_t no_strands = 25;
constexpr uint32_t portrait_entries[2] = {9, 8};  // of 0xFD4F99, of 0xFD3F6F
constexpr uint8_t portrait_slots[2] = {22, 11};
constexpr uint32_t plain_strands = 0xFDAC50, strands_of_made_head = 0xFDAEE2;

// The first two tables hold one byte for each of 256 codes. The third holds four bytes a code, so
// it runs from 0xF80C00 up to 0xF81000.
constexpr uint32_t character_of_code = 0xF80A00, move_table_of_code = 0xF80B00, table_of_code = 0xF80C00;
constexpr uint32_t special_owner_of_code = 0xF90000, special_rows = 6;
constexpr uint32_t special_move_tables = 0xFF5F6F, special_move_table_count = 10;
constexpr uint32_t default_character_table = character_table_pointers + 4 * 9;

// The upper half tells the kinds of head pointer apart: 0x00FD for the game's own heads, 0x00F8
// for built ones. 0x00FDAC50 gives 0x00FD.
uint16_t upper(uint32_t word) { return uint16_t(word >> 16); }

// The pointer of a strand table's first entry for `slot`, 0 when none.
uint32_t strand_pointer(const std::vector<uint8_t>& table, uint32_t slot) {
    // The size test matters as much as the 0xFF test: the portrait copy is kept without its end
    // byte, so there the loop stops when no whole entry remains.
    for (std::size_t at = 0; at + strand_entry <= table.size() && table[at] != 0xFF; at += strand_entry)
        if (table[at] == slot) return image_u32(table, uint32_t(at + 1));
    // An entry whose pointer is 0 gives the same answer as no entry; has_strand_entry tells the
    // two apart.
    return 0;
}
bool has_strand_entry(const std::vector<uint8_t>& table, uint32_t slot) {
    for (std::size_t at = 0; at + strand_entry <= table.size() && table[at] != 0xFF; at += strand_entry)
        if (table[at] == slot) return true;
    return false;
}
// The caller adds the closing 0xFF after its last entry.
void append_strand(std::vector<uint8_t>& table, uint32_t slot, uint32_t pointer) {
    table.push_back(uint8_t(slot));
    for (int b = 0; b < 4; ++b) table.push_back(uint8_t(pointer >> (8 * b)));
}

} // namespace

// Works out the code from the stock bytes and the record's present head, not from the code byte
// now in the image, so repeated calls do not build on their own result. A record outside the stock
// cast gives 0.
uint8_t gameplay_state::record_code(uint32_t r) const {
    const auto stock = stock_records.find(r);
    if (stock == stock_records.end()) return 0;
    const std::vector<uint8_t>& image = program_image(machine);
    const auto own = record_codes.find(r);
    // A record's own code counts only while the codes are patched; otherwise the stock code is the
    // starting point.
    uint8_t code = codes_patched && own != record_codes.end() ? own->second : stock->second[code_at];
    const bool named = random_names.count(r) > 0;
    // Bit 1 is dropped when the head differs from the stock one or the record is named: a code of
    // 0x07 becomes 0x05.
    if (image_u32(image, r + head_pointer_at) != stock_u32(stock->second, head_pointer_at) || named) code &= uint8_t(~2);
    // This comes after the clearing, so an unnamed secret record with a changed head still ends
    // with bit 1 set, provided its word at 86 is not zero.
    if (secret_names.count(r) && !named && image_u32(image, r + 86) != 0) code |= 2;
    return code;
}

// Lends the one head block to the given record if it is a special that began without a head, and
// takes it back from the others. A record that is none of these leaves the block unused.
void gameplay_state::akira_slot_heads(uint32_t record) {
    std::vector<uint8_t>& image = program_image(machine);
    if (!in_image(image, 0, 0xFD5471)) return;
    // Noted on the first call only, since the loop below writes these same head pointers. Read
    // again later, a record wearing the lent head would seem to have its own.
    if (!headless_specials_taken) {
        for (std::size_t k = 0; k < special_records.size(); ++k)
            headless_specials[k] = image_u32(image, special_records[k] + head_pointer_at) == 0;
        headless_specials_taken = 1;
    }
    // The word at 60 in the head of Akira's second record is what the built head names at its own
    // offset 0x3C, also 60. The sum is made in 64 bits so a large pointer cannot wrap.
    const uint32_t t = image_word(image, uint64_t(image_u32(image, akira2_head_pointer)) + 60);
    bool built = false;
    for (std::size_t k = 0; k < special_records.size(); ++k) {
        const uint32_t s = special_records[k];
        // Records that came with a head, and named ones, keep the pointer they have.
        if (!headless_specials[k] || random_names.count(s)) continue;
        if (s == record && upper(t) == 0x00FD) {
            // One head part, Akira's head naming it: the slot's portrait and
            // the fight draw the head the record otherwise lacks.
            put_image_bytes(image, s + head_pointer_at, special_head_block, 4);
            // An earlier call may have left the block full of 0xFF, so it is cleared before the
            // few words that matter are set.
            std::fill_n(image.begin() + special_head_block, 256, uint8_t(0));
            put_image_bytes(image, special_head_block, special_head_block + 0x80, 4);
            put_image_bytes(image, special_head_block + 0x3C, t, 4);
            const uint32_t part = image_u32(image, s + head_part_at);
            // The same part goes into each of the 32 places, the last at 0x80 + 4 * 31 = 0xFC,
            // which fills the block exactly.
            for (uint32_t e = 0; e < 32; ++e) put_image_bytes(image, special_head_block + 0x80 + 4 * e, part, 4);
            built = true;
        } else {
            // Takes away a head lent by an earlier call, so two specials never point at the block
            // together.
            put_image_bytes(image, s + head_pointer_at, 0, 4);
        }
    }
    if (!built) std::fill_n(image.begin() + special_head_block, 256, uint8_t(0xFF));
}

// Puts one of the camera rows over the game's setting, or the game's setting back for row 0.
void gameplay_state::akira_camera(int row) {
    std::vector<uint8_t>& image = program_image(machine);
    if (!in_image(image, camera_block, camera_block_length)) return;
    // The game's bytes must be saved before the first row is written, as row 0 has nothing else to
    // restore from.
    if (saved_camera_block.empty())
        saved_camera_block.assign(image.begin() + camera_block, image.begin() + camera_block + camera_block_length);
    // Rows outside the table are clamped: -3 becomes 0 and 12 becomes 7.
    const int n = row < 0 ? 0 : std::min(row, 7);
    // A row already in force is not written again, but row 0 restores the saved bytes on each
    // call.
    if (n != 0 && n == camera_row) return;
    camera_row = n;
    std::copy(saved_camera_block.begin(), saved_camera_block.end(), image.begin() + camera_block);
    if (n == 0) return;
    // The array starts at row 1, so row 7 is its element 6.
    const camera_setting& c = akira_slot_cameras[std::size_t(n - 1)];
    put_image_bytes(image, camera_block, std::bit_cast<uint32_t>(c.x), 4);
    put_image_bytes(image, camera_block + 4, std::bit_cast<uint32_t>(c.y), 4);
    put_image_bytes(image, camera_block + 8, std::bit_cast<uint32_t>(c.z), 4);
    put_image_bytes(image, camera_block + 12, c.word, 4);
    put_image_bytes(image, camera_block + 16, c.half, 2);
}

// Picks the row for akira_camera. A held slot of kind 3 decides first; after that an unnamed
// record gets the game's setting, a built head gets row 7, and a borrowed head is judged by its
// owner.
int gameplay_state::akira_camera_for(uint32_t record) const {
    if (const auto held = slot_in_force.find(record); held != slot_in_force.end() && held->second.kind == 3)
        return int(held->second.value);
    if (!random_names.count(record)) return 0;
    const uint32_t head = image_word(program_image(machine), uint64_t(record) + head_pointer_at);
    if (upper(head) == 0x00F8) return 7;
    for (const auto& [r, bytes] : stock_records) {
        // The first stock record found with this head settles the answer, even if its name has no
        // row and the result is 0.
        if (stock_u32(bytes, head_pointer_at) != head) continue;
        const std::string_view owner = record_name(r);
        return owner == "TAKERU" ? 3 : owner == "SIBA" ? 1 : owner == "JEFF" ? 2 : 0;
    }
    return 0;
}

// Builds the fight's strand table anew from the saved stock table and the heads now worn, then has
// the portrait table follow.
void gameplay_state::random_fighter_strands() {
    std::vector<uint8_t>& image = program_image(machine);
    if (!in_image(image, 0, 0xFDA967)) return;
    if (strand_table_copy.empty()) {
        for (uint32_t e = 0; e < most_strand_entries; ++e)
            if (image[fight_strands + strand_entry * e] == 0xFF) {
                // The copy includes the closing 0xFF: an end found at entry 12 gives 12 * 5 + 1 =
                // 61 bytes.
                strand_table_copy.assign(image.begin() + fight_strands, image.begin() + fight_strands + strand_entry * e + 1);
                break;
            }
        // With no end byte among the entries searched, nothing is written, and the next call tries
        // again.
        if (strand_table_copy.empty()) return;
    }
    // While the table is not moved the fight entries stay as they are, but the portrait entries
    // still need refreshing.
    if (!strands_moved) {
        random_fighter_portrait_strands();
        return;
    }
    std::vector<uint8_t> table;
    if (random_on) {
        const auto slot_record = [&](uint32_t slot) { return image_u32(image, select_table + 4 * slot); };
        const auto stock_head = [&](uint32_t r) {
            const auto stock = stock_records.find(r);
            return stock == stock_records.end() ? 0 : stock_u32(stock->second, head_pointer_at);
        };
        for (uint32_t i = 0; i < select_slots; ++i) {
            const uint32_t rec = slot_record(i);
            // A slot whose record is not in the stock cast keeps the entry it had, if any.
            if (!stock_records.count(rec)) {
                if (const uint32_t c = strand_pointer(strand_table_copy, i)) append_strand(table, i, c);
                continue;
            }
            const uint32_t b = image_u32(image, rec + head_pointer_at);
            uint32_t c = 0;
            if (upper(b) == 0x00F8) {
                c = 0;  // a head this feature built has no strands
            } else if (upper(b) == 0x00FD) {
                // The strands of the head's owner: the first slot whose fighter
                // wears it and has strands, else Akira's when the head is his.
                for (uint32_t j = 0; j < select_slots && !c; ++j)
                    if (stock_head(slot_record(j)) == b) c = strand_pointer(strand_table_copy, j);
                if (!c)
                    for (const uint32_t r : cast_records)
                        if (stock_head(r) == b) {
                            // His entries sit at slot 22 for the first record and 11 for the
                            // second. An owner other than Akira leaves c at 0, so the slot gets no
                            // entry.
                            if (is_akira_record(r))
                                c = strand_pointer(strand_table_copy, portrait_slots[r == akira_records[0] ? 0 : 1]);
                            break;
                        }
            } else {
                c = strand_pointer(strand_table_copy, i);
            }
            // A record that has lost its stock head gets no strands, while one that was headless
            // from the start may keep its slot's entry.
            if (c == 0 || (b == 0 && stock_head(rec) != 0)) continue;
            // The plain block is exchanged for the other one when the head is not the record's
            // stock head or the record is named.
            if (c == plain_strands && (b != stock_head(rec) || random_names.count(rec))) c = strands_of_made_head;
            append_strand(table, i, c);
        }
        table.push_back(0xFF);
    } else {
        table = strand_table_copy;
    }
    // The guard at the top covers this address as well, since it lies below the stock table.
    std::copy(table.begin(), table.end(), image.begin() + moved_strands);
    random_fighter_portrait_strands();
}

// Resets the two Akira entries of the portrait table to stock on each call, then repoints them if
// his record is named or secret, and lists the polygons of the strands chosen.
void gameplay_state::random_fighter_portrait_strands() {
    std::vector<uint8_t>& image = program_image(machine);
    if (!in_image(image, 0, 0xFD2B7A)) return;
    const auto slot_at = [&](uint32_t entry) { return image[portrait_strands + strand_entry * entry]; };
    if (portrait_strand_copy.empty()) {
        // The table is copied only if it ends where expected and both entries hold their usual
        // slot or 25. Otherwise it is left alone.
        if (image[portrait_strands + portrait_strand_bytes] != 0xFF ||
            (slot_at(portrait_entries[0]) != no_strands && slot_at(portrait_entries[0]) != portrait_slots[0]) ||
            (slot_at(portrait_entries[1]) != no_strands && slot_at(portrait_entries[1]) != portrait_slots[1]))
            return;
        portrait_strand_copy.assign(image.begin() + portrait_strands,
                                    image.begin() + portrait_strands + portrait_strand_bytes);
        // An entry may already hold 25 when copied, so the usual slots 22 and 11 are put into the
        // copy.
        for (int k = 0; k < 2; ++k) portrait_strand_copy[strand_entry * portrait_entries[k]] = portrait_slots[k];
    }
    const std::vector<uint8_t>& copy = portrait_strand_copy;
    // Rebuilt from nothing, so a record that no longer qualifies loses its list.
    strand_polys_of.clear();
    for (int k = 0; k < 2; ++k) {
        const uint32_t entry = portrait_entries[k], record = akira_records[k];
        const uint32_t at = portrait_strands + strand_entry * entry;
        const uint8_t own_slot = copy[strand_entry * entry];
        // A nonzero strand code takes the place of the slot here, though a record given strands
        // further down gets its own slot back.
        image[at] = slot_strand_codes[std::size_t(k)] ? slot_strand_codes[std::size_t(k)] : own_slot;
        std::copy_n(copy.begin() + strand_entry * entry + 1, 4, image.begin() + at + 1);
        if (!strands_moved || !random_on || (!random_names.count(record) && !secret_names.count(record))) continue;

        const uint32_t v = image_u32(image, record + head_pointer_at);
        uint32_t g = 0;
        if (upper(v) == 0x00FD)
            for (uint32_t i = 0; i < select_slots && !g; ++i) {
                const auto stock = stock_records.find(image_u32(image, select_table + 4 * i));
                if (stock != stock_records.end() && stock_u32(stock->second, head_pointer_at) == v &&
                    has_strand_entry(copy, i))
                    g = strand_pointer(copy, i);
            }
        if (!g)
            for (const auto& [r, bytes] : stock_records)
                if (stock_u32(bytes, head_pointer_at) == v && is_akira_record(r)) {
                    // No slot supplied strands and the head is one of Akira's, so this entry's own
                    // stock pointer serves.
                    g = strand_pointer(copy, own_slot);
                    break;
                }
        if (!g) {
            // Slot 25 marks the entry as without strands; its pointer remains the stock one.
            image[at] = no_strands;
            continue;
        }
        image[at] = own_slot;
        put_image_bytes(image, at + 1, g, 4);
        // The strand block runs to the next block the table knows.
        uint64_t end = uint64_t(g) + 512;
        // The nearest higher pointer wins: with other blocks at g + 0x300 and g + 0x180, the end
        // is g + 0x180, or 384 bytes.
        for (std::size_t e = 0; e + strand_entry <= copy.size(); e += strand_entry) {
            const uint32_t p = image_u32(copy, uint32_t(e + 1));
            if (p > g && p < end) end = p;
        }
        std::vector<uint32_t>& polys = strand_polys_of[record];
        // Steps by one byte, because part pointers may lie at any alignment.
        for (uint64_t x = g; x + 4 <= end && in_image(image, x, 4); ++x) {
            const uint32_t part = image_u32(image, uint32_t(x));
            // The 12 bytes cover the word at part + 8 that is read next.
            if (!is_part_pointer(part) || !in_image(image, part, 12)) continue;
            if (const uint32_t polygon = image_u32(image, part + 8) & 0x7FFFFF) polys.push_back(polygon);
        }
    }
}

// Writes the records' codes, then fills the tables looked up by code, each with a default first so
// that codes without a record read something defined.
void gameplay_state::random_fighter_specials() {
    std::vector<uint8_t>& image = program_image(machine);
    if (!in_image(image, 0, 0xFDB850)) return;
    // This must come first, as the tables below take their index from the code byte in the image.
    for (const auto& [r, bytes] : stock_records) image[r + code_at] = record_code(r);
    if (!codes_patched) return;
    // Records later in the cast win where two share a code.
    if (in_image(image, 0, special_move_tables + 4 * special_move_table_count)) {
        std::fill_n(image.begin() + move_table_of_code, 256, uint8_t(0));
        for (const auto& [r, bytes] : stock_records) {
            const auto owner = made_move_owner.find(r);
            // A made fighter's move table replaces the stock one in the search; what is stored is
            // its index k, from 0 to 9. Without a match the code's byte is not touched.
            const uint32_t m = owner != made_move_owner.end() ? owner->second : stock_u32(bytes, move_table_at);
            for (uint32_t k = 0; k < special_move_table_count; ++k)
                if (image_u32(image, special_move_tables + 4 * k) == m) {
                    image[move_table_of_code + image[r + code_at]] = uint8_t(k);
                    break;
                }
        }
    }
    std::fill_n(image.begin() + character_of_code, 256, uint8_t(0x0B));
    for (const auto& [r, bytes] : stock_records) {
        const auto id = made_character_id.find(r);
        // The made id is used only while the record is also named.
        image[character_of_code + image[r + code_at]] =
            id != made_character_id.end() && random_names.count(r) ? id->second : image[r + character_id_at];
    }
    if (in_image(image, 0, special_owner_of_code + 256 * special_rows)) {
        std::fill_n(image.begin() + special_owner_of_code, 256 * special_rows, uint8_t(11));
        for (const auto& [r, bytes] : stock_records) {
            const auto ids = made_move_ids.find(r);
            const bool named = random_names.count(r) > 0;
            for (uint32_t i = 0; i < special_rows; ++i) {
                uint8_t owner = image[r + character_id_at];
                // A named record takes its owner row by row, with 11 where it has no ids or the id
                // is 0xFF.
                if (named) owner = ids == made_move_ids.end() || ids->second[i] == 0xFF ? 11 : ids->second[i];
                // One row of 256 bytes for each i: row 2 and code 0x14 land at 0xF90000 + 0x200 +
                // 0x14 = 0xF90214.
                image[special_owner_of_code + 256 * i + image[r + code_at]] = owner;
            }
        }
    }
    const uint32_t fallback = image_u32(image, default_character_table);
    for (uint32_t k = 0; k < 256; ++k) put_image_bytes(image, table_of_code + 4 * k, fallback, 4);
    for (const auto& [r, bytes] : stock_records) {
        const auto made = made_character_tables.find(r);
        // The id comes from the stock bytes, not the image; 12 or more falls back to 9, the same
        // row as the default.
        const uint32_t c = bytes[character_id_at] < 12 ? bytes[character_id_at] : 9;
        put_image_bytes(image, table_of_code + 4 * image[r + code_at],
                        made != made_character_tables.end() ? made->second
                                                            : image_u32(image, character_table_pointers + 4 * c),
                        4);
    }
}

} // namespace game::vf
