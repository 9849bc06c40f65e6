// The cast: the game's character records as the image holds them before
// anything is rewritten, taken once. Rolling puts records back from it,
// making draws its donors from it, and the head and code tables follow it.
#include "game/vf/vf_random.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

namespace game::vf {

namespace {

constexpr uint32_t select_table_end = select_table + 4 * select_slots;  // 0xFD2EF7
constexpr uint32_t later_records[3] = {0xFD510F, 0xFD5285, 0xFD53FB};   // REKKA, SCORE, AEON

// VF_LEAN: "record[:degrees]" items between commas.
std::vector<std::pair<uint32_t, float>> lean_items(const char* text) {
    // "FD3811:-4,FD3987" gives -4 degrees to the first record and 0 to the second. A malformed
    // item ends the parse, and the items read before it are kept.
    std::vector<std::pair<uint32_t, float>> items;
    if (!text) return items;
    const char* p = text;
    for (;;) {
        while (*p == ',') ++p;
        char* end = nullptr;
        const unsigned long record = std::strtoul(p, &end, 16);
        // strtoul would skip a leading space and accept a sign, so those are turned away by hand;
        // -1 would otherwise become a huge record number.
        if (end == p || *p == '-' || *p == '+' || *p == ' ') break;
        p = end;
        float degrees = 0.0f;
        if (*p == ':') {
            degrees = std::strtof(p + 1, &end);
            if (end == p + 1) break;
            p = end;
        }
        items.emplace_back(uint32_t(record), degrees);
        if (*p != ',') break;
    }
    return items;
}

} // namespace

// The environment list is parsed once per run and searched before the built-in table, so an item
// without degrees sets that record's lean to 0.
float gameplay_state::head_lean(uint32_t record) const {
    static const std::vector<std::pair<uint32_t, float>> items = lean_items(std::getenv("VF_LEAN"));
    for (const auto& [r, degrees] : items)
        if (r == record) return degrees;
    switch (record) {
    case 0xFD3811: case 0xFD43D9: return -6.0f;   // SARAH
    case 0xFD3987: case 0xFD40E5: return -8.0f;   // PAI
    case 0xFD3B05: case 0xFD4263: return -10.0f;  // JEFFRY
    default: return 0.0f;
    }
}

// The order of the steps matters: names, move-slot runs, leans and codes all walk the record or
// move-table lists that the first loop builds.
void gameplay_state::random_fighter_cast() {
    if (cast_built) return;
    // Marked first: a short image gives an empty cast that stays empty.
    cast_built = 1;
    const std::vector<uint8_t>& image = program_image(machine);
    if (image.size() < select_table_end) return;

    // The order here becomes the order of cast_records, and a record's place there sets its code:
    // place 5 gives bit 0 set and (5 & 0x3E) << 2 = 16.
    std::vector<uint32_t> offered{akira_records[0], akira_records[1]};
    for (uint32_t slot = 0; slot < select_slots; ++slot) offered.push_back(image_u32(image, select_table + 4 * slot));
    offered.insert(offered.end(), std::begin(later_records), std::end(later_records));
    for (const uint32_t r : offered) {
        // A record offered twice is kept once, at its first place. The bounds test must pass
        // before the pointers inside the record are read.
        if (r >> 16 != 0xFD || !in_image(image, r, record_size) || stock_records.count(r)) continue;
        if (!is_part_pointer(image_u32(image, r + 18)) || !is_part_pointer(image_u32(image, r + 26)) ||
            !is_part_pointer(image_u32(image, r + 54)))
            continue;
        record_bytes& bytes = stock_records[r];
        std::copy_n(image.begin() + r, record_size, bytes.begin());
        cast_records.push_back(r);
        if (stock_u32(bytes, head_pointer_at) >> 16 == 0x00FD) head_records.push_back(r);
        const uint32_t m = stock_u32(bytes, move_table_at);
        if (is_move_table(image, m) && std::find(move_tables.begin(), move_tables.end(), m) == move_tables.end())
            move_tables.push_back(m);
    }
    for (const uint32_t r : cast_records) cast_names[std::string(record_name(r))].push_back(r);

    static const bool cast_log = std::getenv("VF_CASTLOG") != nullptr;
    static const bool part_log = std::getenv("VF_PARTLOG") != nullptr;
    if (cast_log)
        for (const uint32_t r : cast_records)
            std::fprintf(stderr, "CAST %06x %s head %06x moves %06x\n", r, std::string(record_name(r)).c_str(),
                         stock_u32(stock_records[r], head_pointer_at), stock_u32(stock_records[r], move_table_at));
    for (const uint32_t r : cast_records) {
        const record_bytes& bytes = stock_records[r];
        if (part_log) {
            std::string line(32 + 12 * 12, '\0');
            // snprintf's count leaves out the final null, so each piece starts over the last one's
            // null and the resize at the end trims the rest.
            int n = std::snprintf(line.data(), line.size(), "REC %06x %-7s", r, std::string(record_name(r)).c_str());
            for (const uint32_t o : part_offsets)
                n += std::snprintf(line.data() + n, line.size() - std::size_t(n), " %02x:%d", o,
                                   part_polygon_count(machine, stock_u32(bytes, o)));
            line.resize(std::size_t(n));
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }

    // Runs of move slots: a slot no table uses ends a run.
    uint32_t g = 0;
    // Runs are half open, and the extra step at i == move_entries counts as free to close a run
    // that reaches the end. With slots 0 to 2 and 4 in use out of 5, the runs are (0, 3) and (4,
    // 5).
    for (uint32_t i = 0; i <= move_entries; ++i) {
        bool free = true;
        if (i < move_entries)
            for (const uint32_t m : move_tables)
                if (image_u32(image, m + 4 * i)) free = false;
        if (!free) continue;
        if (i > g) move_slot_runs.emplace_back(g, i);
        g = i + 1;
    }

    // A move's lean is its users' lean while they agree, NaN once they don't.
    const auto note_lean = [&](uint16_t id, float lean) {
        const auto [it, added] = move_leans.try_emplace(id, lean);
        // NaN equals nothing, so once two users differ, as with -6 and 0, no later user can bring
        // a number back.
        if (!added && !(it->second == lean)) it->second = std::numeric_limits<float>::quiet_NaN();
    };
    for (const uint32_t r : cast_records) {
        const record_bytes& bytes = stock_records[r];
        const float lean = head_lean(r);
        const uint32_t m = stock_u32(bytes, move_table_at);
        // Only the low 16 bits of a slot make the move's id, and an id of zero is skipped.
        if (is_move_table(image, m))
            for (uint32_t j = 0; j < move_entries; ++j)
                if (const uint16_t id = uint16_t(image_u32(image, m + 4 * j))) note_lean(id, lean);
        const uint32_t c = bytes[character_id_at];
        if (c > 11 || !in_image(image, character_table_pointers + 4 * c, 4)) continue;
        // Held in 64 bits so that adding an entry's offset can't wrap past 32 bits before the
        // bounds test.
        const uint64_t table = image_u32(image, character_table_pointers + 4 * c);
        for (uint32_t e = 0; e < character_entries && in_image(image, table + character_entry_size * e, 4); ++e) {
            const uint32_t first = image_u32(image, uint32_t(table + character_entry_size * e));
            // An all-ones entry is skipped, not taken as the end of the table: the loop stops at
            // character_entries or where the image ends.
            if (uint16_t(first) && first != 0xFFFFFFFFu) note_lean(uint16_t(first), lean);
        }
    }

    // Codes: the pair's bit 0, the pair's own bits 3 to 7, the game's bits 1 and 2.
    for (std::size_t j = 0; j < cast_records.size() && j < 64; ++j)
        record_codes[cast_records[j]] =
            uint8_t((j & 1) | ((j & 0x3E) << 2) | (stock_records[cast_records[j]][code_at] & 0x06));
}

} // namespace game::vf
