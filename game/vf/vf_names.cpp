// Names the module puts on screen: a made or secret fighter's name on the
// fight screen's name plate, names kept with the ranking table's entries and
// drawn beside Akira's, and the hair-strand diagnostic log.
#include "game/vf/vf_game.h"
#include "game/vf/vf_ram.h"

#include "board/model1.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace game::vf {

namespace {

// The names are views of string literals, so a view that record_name returns stays valid for the
// whole run and may be kept.
struct named_record {
    uint32_t record;
    std::string_view name;
};
// The game's 26 character records, 374 bytes apart from 0xFD2F45.
constexpr std::array<named_record, 26> record_name_table{{
    {0xFD2F45, "LAU"},    {0xFD30BB, "JACKY"},  {0xFD3231, "KAGE"},   {0xFD33AF, "SIBA"},   {0xFD3525, "WOLF"},
    {0xFD369B, "DURAL"},  {0xFD3811, "SARAH"},  {0xFD3987, "PAI"},    {0xFD3B05, "JEFFRY"}, {0xFD3C7B, "JEFF"},
    {0xFD3DF9, "TAKERU"}, {0xFD3F6F, "AKIRA"},  {0xFD40E5, "PAI"},    {0xFD4263, "JEFFRY"}, {0xFD43D9, "SARAH"},
    {0xFD454F, "KAGE"},   {0xFD46CD, "LAU"},    {0xFD4843, "SIBA"},   {0xFD49B9, "JACKY"},  {0xFD4B2F, "WOLF"},
    {0xFD4CA5, "JEFF"},   {0xFD4E23, "TAKERU"}, {0xFD4F99, "AKIRA"},  {0xFD510F, "REKKA"},  {0xFD5285, "SCORE"},
    {0xFD53FB, "AEON"},
}};

constexpr uint32_t plate_row = 6, marker_row = 7;
// Digits and letters stand 6 tile numbers apart because each glyph is a block two tiles wide and
// three high. A starts at 0x8546 and Z at 0x8546 + 150 = 0x85DC, so the last letter tile is
// 0x85E1.
constexpr uint16_t digit_tile = 0x84E0, letter_tile = 0x8546, blank = 0x20;
constexpr uint8_t akira_character = 0x0B;

// The mask drops the top bit and the low seven. The second form also needs the tile below to
// match. The plates draw_name_plate writes have that form: its left end is 0x9B03 over 0x9B13, and
// both words mask to 0x1B00, so a plate drawn earlier is found again on the next call.
bool is_plate(uint16_t w, uint16_t below) {
    return (w & 0x1F80) == 0x1A80 || ((w & 0x1F80) == 0x1B00 && (below & 0x1F80) == 0x1B00);
}

// The digit a tile word shows, or -1.
int digit_of(uint16_t w) {
    // Only the first tile of a glyph counts: 0x84EC is 12 past the base and reads as 2, while
    // 0x84ED leaves a remainder and gives -1.
    if (w < digit_tile || (w - digit_tile) % 6 || (w - digit_tile) / 6 > 9) return -1;
    return (w - digit_tile) / 6;
}
bool is_letter(uint16_t w) { return w >= letter_tile && (w - letter_tile) % 6 == 0 && (w - letter_tile) / 6 < 26; }

// A name-plate character: the font has 0x20 to 0x5F, the rest falls back.
uint16_t plate_character(char ch) {
    const uint8_t b = static_cast<uint8_t>(ch);
    // Lower-case letters lie above 0x5F and so all become character 0x5F; control codes and bytes
    // from 0x80 up become spaces.
    const uint32_t c = b >= 0x20 && b <= 0x5E ? b : (b >= 0x5F && b <= 0x7F ? 0x5F : 0x20);
    // Sixteen characters share a row of the font, and each is two tiles high, so a row of
    // characters spans 0x20 tiles. 'A' (0x41) gives 1 + 0x80 = 0x81, and its lower half is 0x10
    // further on.
    return uint16_t((c & 0xF) + 2 * (c & 0x70));
}

} // namespace

std::string_view gameplay_state::record_name(uint32_t record) const {
    for (const named_record& r : record_name_table)
        if (r.record == record) return r.name;
    // The search compares whole addresses, so an address inside a record, or zero, ends here too.
    return "???";
}

// A player's plate is redrawn only while the three marker tiles stand in that player's half of row
// 7. A made fighter's name comes before a secret one, and the record table is asked only for a
// record held in one of the two slots.
void gameplay_state::random_fighter_hud() {
    if (machine.backup_ram.size() < 0x1F00) return;
    const std::vector<uint16_t>& t = machine.tile_memory.tile_ram;
    bool marker[2] = {};
    // The scan stops at column 61 because the test reads two columns further, and 63 is the last
    // of the row.
    for (uint32_t x = 0; x <= 61; ++x) {
        const uint32_t w = marker_row * 64 + x;
        if ((t[w] & 0x7FFF) == 0x900 && (t[w + 1] & 0x7FFF) == 0x901 && (t[w + 2] & 0x7FFF) == 0x902)
            marker[x >= 32] = true;
    }
    for (int p = 0; p < 2; ++p) {
        if (!marker[p]) continue;
        const uint32_t r = ram_u32(machine, record_word[p]);
        std::string_view name;
        if (auto it = random_names.find(r); random_on && it != random_names.end())
            name = it->second;
        else if (auto s = secret_names.find(r); s != secret_names.end())
            name = s->second;
        else if (r && (r == slot_records[0] || r == slot_records[1]))
            name = record_name(r);
        // With no name found the plate the game drew is left as it is.
        if (!name.empty()) draw_name_plate(p, name);
    }
}

// A plate takes n + 2 columns: a left end at s, the letters, and a right end at s + n + 1. Player
// 0's keeps its left edge and grows right; player 1's keeps its right edge and grows left. With
// four letters and a last column of 60, s is 55, the letters take 56 to 59 and the right end is at
// 60 again.
void gameplay_state::draw_name_plate(int p, std::string_view name) {
    const std::vector<uint16_t>& t = machine.tile_memory.tile_ram;
    const auto row6 = [&](int c) { return t[plate_row * 64 + uint32_t(c)]; };
    const auto row7 = [&](int c) { return t[marker_row * 64 + uint32_t(c)]; };
    int first = -1, last = -1;
    for (int c = 32 * p; c < 32 * p + 32; ++c)
        if (is_plate(row6(c), row7(c))) {
            if (first < 0) first = c;
            last = c;
        }
    if (first < 0) return;
    const int beyond = p == 0 ? last + 1 : first - 1;
    if (beyond < 0 || beyond > 63) return;
    // The background is copied before anything is drawn, since a longer name may cover the very
    // column it is taken from.
    const uint16_t fill6 = row6(beyond), fill7 = row7(beyond);
    // If the neighbouring column is itself a plate tile there is no background to copy, and
    // clearing with it would smear the plate.
    if ((fill6 & 0x1F80) == 0x1A80 || (fill6 & 0x1F80) == 0x1B00) return;
    const int n = static_cast<int>(name.size());
    const int s = p == 0 ? first : last - n - 1;
    // The old plate is cleared and the name drawn over it; each column's
    // final words are worked out first, so that a plate already showing the
    // name is not written at all.
    for (int c = std::max(0, std::min(first, s)); c <= std::min(63, std::max(last, s + n + 1)); ++c) {
        uint16_t w6 = fill6, w7 = fill7;
        if (c == s) {
            w6 = 0x9B03, w7 = 0x9B13;
        } else if (c == s + n + 1) {
            w6 = 0x9B04, w7 = 0x9B14;
        } else if (c > s && c <= s + n) {
            const uint16_t ch = plate_character(name[std::size_t(c - s - 1)]);
            w6 = uint16_t(0x9AC0 + ch), w7 = uint16_t(0x9AD0 + ch);
        }
        put_tile(plate_row * 64 + uint32_t(c), w6);
        put_tile(marker_row * 64 + uint32_t(c), w7);
    }
}

void gameplay_state::strand_log() {
    const std::vector<uint8_t>& ram = machine.backup_ram;
    if (ram.size() < 0x10000) return;
    const std::vector<uint8_t>& image = machine.rom_regions[model1::regions::maincpu];
    const auto word = [&](uint32_t o) { return ram_u32(machine, ram_base + o); };
    const auto real = [&](uint32_t o) { return ram_float(machine, ram_base + o); };
    const auto image_byte = [&](uint64_t at) { return at < image.size() ? image[at] : uint8_t(0); };
    // Starting at 200 keeps the read 0x30 bytes before the handler inside the RAM, and the upper
    // bound leaves room for the fields read after it.
    for (uint32_t o = 200; o + 0x200 < ram.size(); o += 2) {
        const uint32_t handler = word(o);
        if (handler != 0xFFC49D && handler != 0xFFC57B && handler != 0xFFC577) continue;
        const uint32_t p = ram[o - 0x30] & 1;
        char line[512];
        int n = std::snprintf(line, sizeof line,
                              "STRAND f%lld task %05x at %06x pl%d data %06x slot %02x rec %06x blk50 %.3f len %.3f:",
                              static_cast<long long>(machine.frame_number), o + 0x4C, handler, int(p), word(o + 4),
                              ram[0x6B4 + 0x1800 * p], word(0x6B0 + 0x1800 * p), double(real(0x750 + 0x1800 * p)),
                              double(real(o + 12)));
        const uint32_t d = word(o + 4);
        if (handler == 0xFFC57B && d >= 0xFD0000 && d <= 0xFDFFFF) {
            // The largest rise of a strand point over its link's first point.
            float u = 0.0f;
            int id = -1;
            // The data has a chain count at d + 4 and the chains from d + 5. A chain has a
            // 0x47-byte header ending in its link count; a link has a 0xE-byte header ending in
            // its point count k, then 24 bytes a point. v walks the live points in RAM in step
            // with q, also 24 bytes each.
            uint64_t q = uint64_t{d} + 5;
            uint64_t v = o + 0x32;
            // The caps of 8 chains, 16 links and 32 points bound the walk when the bytes are not
            // strand data; image_byte gives 0 beyond the image, which ends it as well.
            const int chains = std::min<int>(image_byte(uint64_t{d} + 4), 8);
            for (int c = 0; c < chains; ++c) {
                const int links = std::min<int>(image_byte(q + 0x46), 16);
                q += 0x47;
                for (int l = 0; l < links; ++l) {
                    const int k = image_byte(q + 0xD);
                    q += 0xE;
                    if (k == 0 || k > 32) break;
                    if (v + 24 * uint64_t(k) > ram.size()) break;
                    const float h0 = real(uint32_t(v + 4));
                    for (int j = 1; j < k; ++j) {
                        const float rise = real(uint32_t(v + 4 + 24 * j)) - h0;
                        // The id packs chain and link: chain 2, link 3 is logged as 35. It stays
                        // -1 when no point rises above its link's first.
                        if (rise > u) u = rise, id = 16 * c + l;
                    }
                    q += 24 * uint64_t(k);
                    v += 24 * uint64_t(k);
                }
            }
            n += std::snprintf(line + n, sizeof line - std::size_t(n), " up %.3f (chain %d)", double(u), id);
        }
        // These offsets are 24 apart and begin where v does, so they are the first four points;
        // the mark "m" means one of the three words after a point's coordinates is not zero.
        for (uint32_t triple : {0x32u, 0x4Au, 0x62u, 0x7Au}) {
            const uint32_t at = o + triple;
            const bool moved = word(at + 12) || word(at + 16) || word(at + 20);
            n += std::snprintf(line + n, sizeof line - std::size_t(n), " (%.2f %.2f %.2f%s)", double(real(at)),
                               double(real(at + 4)), double(real(at + 8)), moved ? " m" : "");
        }
        std::fprintf(stderr, "%s\n", line);
    }
}

void gameplay_state::ranking_frame() {
    const uint8_t* table = ram_at(machine, ranking_table, ranking_entries * ranking_entry_size);
    if (!table) return;
    // The first table seen becomes the baseline, so entries already in it are not taken for new
    // ones.
    if (!ranking_copy_taken) {
        std::copy_n(table, ranking_copy.size(), ranking_copy.begin());
        ranking_copy_taken = 1;
    }
    if (!std::equal(ranking_copy.begin(), ranking_copy.end(), table)) {
        const std::vector<uint8_t>& image = machine.rom_regions[model1::regions::maincpu];
        std::array<std::string, ranking_entries> names;
        bool changed = false;
        for (uint32_t i = 0; i < ranking_entries; ++i) {
            const uint8_t* entry = table + ranking_entry_size * i;
            const uint8_t* old_entry = ranking_copy.data() + ranking_entry_size * i;
            bool found = false;
            for (uint32_t j = 0; j < ranking_entries && !found; ++j)
                if (std::equal(entry, entry + ranking_entry_size, ranking_copy.data() + ranking_entry_size * j)) {
                    names[i] = ranking_names[j];
                    found = true;
                }
            // An entry whose first six bytes still match the same rank's old ones was altered in
            // place and keeps its name.
            if (!found && std::equal(entry, entry + 6, old_entry)) {
                names[i] = ranking_names[i];
                found = true;
            }
            if (!found) {
                // A new entry: named after the fighter a player uses now.
                changed = true;
                for (int p = 0; p < 2 && names[i].empty(); ++p) {
                    const uint32_t r = ram_u32(machine, record_word[p]);
                    // The entry's byte 5 must equal byte 12 of the player's record, which keeps
                    // one player's name off the other's entry. If both records match, player 0 is
                    // tried first.
                    if (!in_image(image, r, record_size) || image[r + 12] != entry[5]) continue;
                    const bool akira = r == akira_records[0] || r == akira_records[1];
                    if (auto it = random_names.find(r); random_on && akira && it != random_names.end())
                        names[i] = it->second;
                    else if (auto s = secret_names.find(r); s != secret_names.end())
                        names[i] = s->second;
                    else if (r && (r == slot_records[0] || r == slot_records[1]))
                        names[i] = record_name(r);
                }
            }
            if (names[i] != ranking_names[i]) changed = true;
            // A named entry that moved or was altered raises the version even when the name at
            // this rank reads the same.
            if (!ranking_names[i].empty() && !std::equal(entry, entry + ranking_entry_size, old_entry)) changed = true;
        }
        if (changed) ++ranking_names_version;
        // The names and the copy are replaced only after the loop, because every rank is matched
        // against the old ones.
        ranking_names = std::move(names);
        std::copy_n(table, ranking_copy.size(), ranking_copy.begin());
    }
    if (std::all_of(ranking_names.begin(), ranking_names.end(), [](const std::string& s) { return s.empty(); })) return;

    const std::vector<uint16_t>& t = machine.tile_memory.tile_ram;
    // A table line is three rows high, so the last row it can start on is 61. It is recognised by
    // digits in columns 5 and 25 and a letter or blank in column 45.
    for (uint32_t r = 0; r <= 61;) {
        const uint32_t row = r * 64;
        const int units = digit_of(t[row + 5]);
        const int tens = digit_of(t[row + 3]);
        if (units < 0 || digit_of(t[row + 25]) < 0 || !(is_letter(t[row + 45]) || t[row + 45] == blank)) {
            ++r;
            continue;
        }
        for (uint32_t k = 0; k < 3; ++k)
            for (uint32_t c = 41; c <= 44; ++c) {
                const uint16_t w = t[row + 64 * k + c];
                // Letters left in columns 41 to 44 by a longer name are wiped first, even when
                // this line gets no name now.
                if (w >= letter_tile && w <= 0x85E1) put_tile(row + 64 * k + c, blank);
            }
        // A blank tens place reads as -1 and counts as zero; tens 1 and units 2 make rank 12.
        const int rank = (tens > 0 ? 10 * tens : 0) + units;
        const uint8_t* entry = rank >= 1 && rank <= int(ranking_entries) ? table + ranking_entry_size * (rank - 1) : nullptr;
        const std::string* name = entry && entry[5] == akira_character ? &ranking_names[std::size_t(rank - 1)] : nullptr;
        if (!name || name->empty()) {
            ++r;
            continue;
        }
        // Letters two tiles wide and three high, right-aligned towards column 60.
        uint32_t x = uint32_t(std::clamp(61 - 2 * int(name->size()), 41, 45));
        for (char ch : *name) {
            if (x > 59) break;
            const bool letter = ch >= 'A' && ch <= 'Z';
            const uint16_t tile = uint16_t(letter_tile + 6 * (ch - 'A'));
            for (uint32_t k = 0; k < 3; ++k)
                for (uint32_t c = 0; c < 2; ++c)
                    put_tile(row + 64 * k + x + c, letter ? uint16_t(tile + 2 * k + c) : blank);
            x += 2;
        }
        // The rest of the line is blanked so that the tail of a longer text does not show behind a
        // short name.
        for (; x <= 60; ++x)
            for (uint32_t k = 0; k < 3; ++k) put_tile(row + 64 * k + x, blank);
        r += 3;
    }
}

} // namespace game::vf
