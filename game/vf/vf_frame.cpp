// Virtua Fighter's per-frame work: the select-screen inputs for random
// fighters, the Kage bit, the secret icon in Akira's slot, the select-screen
// cover, and the order in which the frame end runs its pieces. Every word
// goes through the board's own stores, so the tile caches see it as they see
// a V60 write, and every write is skipped when the word already holds it.
#include "game/vf/vf_game.h"
#include "game/vf/vf_random.h"

#include "board/model1.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace game::vf {

namespace {

// One more than hold_frames in vf_game.cpp: pointers are held up to frame 205 and written back
// from 206, so the two never work in the same frame.
constexpr uint64_t write_back_after = 206;  // frames after a reset
// The icon search reads up to 7 * 64 + 1 = 449 words past its start, so from here it ends at word
// 0x3FC0.
constexpr uint32_t marker_last = 0x3DFF;    // the marker searches' last tile word
constexpr uint32_t icon_characters = 0x30800;
constexpr uint32_t icon_colours = 0x610;
// 0x943 is 37 * 64 + 3: row 37, column 3 of a tile map 64 words wide.
constexpr uint32_t centre_block = 0x943;
// Inputs are active low: a cleared bit is a pressed button.
constexpr uint8_t left_bit = 0x80, kick_bit = 0x02;

bool player_in(const model1& m, int p) { return ram_bit(m, player_flags[p], 0x08); }

} // namespace

// An index past the end is dropped without a word, so callers may pass positions they have worked
// out.
void gameplay_state::put_tile(uint32_t index, uint16_t value) {
    if (index >= machine.tile_memory.tile_ram.size() || machine.tile_memory.tile_ram[index] == value) return;
    machine.tile_memory.write_tile(index, value, 0xFFFF);
}

void gameplay_state::put_character(uint32_t index, uint16_t value) {
    if (index >= machine.tile_memory.character_ram.size() || machine.tile_memory.character_ram[index] == value) return;
    machine.tile_memory.write_character(index, value, 0xFFFF);
}

void gameplay_state::put_palette(uint32_t index, uint16_t value) {
    if (index >= machine.palette_ram.size() || machine.palette_ram[index] == value) return;
    machine.model1_paletteram_w(index, value, 0xFFFF);
}

// Plays the select screen for the random slots: moves the cursor left until it is at 0, then
// presses Kick. It runs only while roll_frame is set, which random_fighter_frame does when the
// select screen appears and undoes when it goes.
void gameplay_state::frame_begin() {
    if (random_on && roll_frame >= 0) {
        const int64_t a = int64_t(machine.frame_number) - roll_frame;
        const bool in[2] = {player_in(machine, 0), player_in(machine, 1)};
        const uint8_t cursor[2] = {ram_byte(machine, select_cursor[0]), ram_byte(machine, select_cursor[1])};
        for (int p = 0; p < 2; ++p) {
            if (!slot_kind[p]) continue;
            // Releases everything first, so the player's own buttons do nothing in a random slot.
            machine.input_bytes[1 + p] = 0xFF;
            // Held for three frames in eight, which makes separate presses instead of one long
            // one.
            if (cursor[p] && a % 8 <= 2) machine.input_bytes[1 + p] &= uint8_t(~left_bit);
        }
        // Two random players wait 140 frames before Kick. The wait falls away when a single random
        // player is at the select screen, or when any player taking part chooses by hand.
        int64_t t = 140;
        if (select_was_showing && in[0] != in[1] && slot_kind[in[0] ? 0 : 1]) t = 0;
        if ((in[0] && !slot_kind[0]) || (in[1] && !slot_kind[1])) t = 0;
        if (a >= t) {
            if (slot_kind[0] && !cursor[0] && a % 40 >= 10 && a % 40 < 16) machine.input_bytes[1] &= uint8_t(~kick_bit);
            // Player 2 presses 20 frames after player 1's place in the 40-frame cycle when both
            // are random, so the presses never overlap. With both cursors at 0, the wait ends at
            // frame 140, player 2 presses from 150 and player 1 from 170.
            const int64_t c = slot_kind[0] ? 30 : 10;
            if (slot_kind[1] && !cursor[1] && a % 40 >= c && a % 40 < c + 6) machine.input_bytes[2] &= uint8_t(~kick_bit);
        }
    }
    // Set again every frame, so that a store by the game in between does not last.
    if (kage_unmasked && machine.backup_ram.size() >= 0xE00A) machine.backup_ram[kage_bytes + 2 - ram_base] |= 1;
}

void gameplay_state::frame_end() {
    if (icon_wanted) secret_icon_frame();
    // With random fighters on, the cover is drawn from inside random_fighter_frame, after the
    // picks are known; otherwise only the slot setting asks for it.
    if (random_on)
        random_fighter_frame();
    else if (akira_slot > 0)
        select_cover(select_showing());
    std::vector<uint8_t>& image = machine.rom_regions[model1::regions::maincpu];
    // Puts back the pointers that random_fighter_hold_moves took out after a reset. Each value
    // goes to bytes 4 to 7 of its record, lowest byte first, and a record that does not fit in the
    // image is passed over.
    if (!pending_image_writes.empty() && machine.frame_number - reset_frame >= write_back_after) {
        for (const auto& [offset, value] : pending_image_writes)
            if (uint64_t{offset} + 8 <= image.size())
                for (int b = 0; b < 4; ++b) image[offset + 4 + b] = uint8_t(value >> (8 * b));
        pending_image_writes.clear();
    } else if (slot_records[0]) {
        random_fighter_hud();
    }
    static const bool log_strands = std::getenv("VF_STRANDLOG") != nullptr;
    if (log_strands) strand_log();
    ranking_frame();
}

// Compares this frame's select screen with the last one to act on changes: a new roll when the
// screen appears, the pending CPU fighters when it goes. The heads, strands, display and build
// steps run in either case.
void gameplay_state::random_fighter_frame() {
    if (!random_on) return;
    const bool showing = select_showing();
    const bool ram_holds_flags = machine.backup_ram.size() >= 0x7601;
    const bool in[2] = {ram_holds_flags && player_in(machine, 0), ram_holds_flags && player_in(machine, 1)};
    if (!showing) {
        if (select_was_showing && cpu_pending) random_fighter_cpu();
        random_fighter_heads();
        random_fighter_strands_settle();
        random_fighter_hud();
        random_fighter_build(false);
        // An Akira record nobody fights with any more gets Akira back.
        if (in[0] || in[1])
            for (const uint32_t a : akira_records) {
                const auto held = slot_in_force.find(a);
                if (held == slot_in_force.end() || held->second.kind == 0) continue;
                if ((in[0] && picked[0] == a) || (in[1] && picked[1] == a)) continue;
                if (ram_u32(machine, record_word[0]) == a || ram_u32(machine, record_word[1]) == a) continue;
                if (env_set("VF_RANDLOG"))
                    std::fprintf(stderr, "GONE %06x back to Akira's own, frame %llu\n", a,
                                 static_cast<unsigned long long>(machine.frame_number));
                random_akira_record(a, 0, 0);
                if (random_cpu) random_fighter_make_named(a);
                random_fighter_strands();
                random_fighter_specials();
            }
    } else {
        if (!select_was_showing) {
            // The flag is up only during this roll, so code called from it can tell a roll at the
            // select screen from others.
            rolling_at_select = 1;
            random_fighter_roll();
            rolling_at_select = 0;
            roll_frame = int64_t(machine.frame_number);
        }
        random_fighter_picks();
        // Comes after random_fighter_picks, because the camera choice reads the picks.
        if (akira_slot == 0 && ram_holds_flags) akira_slot_camera(in);
        select_cover(true);
        random_fighter_heads();
        random_fighter_strands_settle();
        random_fighter_hud();
        random_fighter_build(true);
    }
    if (random_cpu && machine.backup_ram.size() >= 0x1EB5) fight_tracking(showing, in);
    // Stops frame_begin from pressing buttons once the select screen is gone.
    if (!showing) roll_frame = -1;
    // Must come after every test of the previous value above.
    select_was_showing = showing;
    random_fighter_ids();
}

// The camera row both players' fighters in Akira's slot agree on.
void gameplay_state::akira_slot_camera(const bool in[2]) {
    const std::vector<uint8_t>& image = program_image(machine);
    std::vector<int> candidates;
    for (int p = 0; p < 2; ++p) {
        const int o = 1 - p;
        if (slot_kind[std::size_t(p)] && in[p]) {
            // Until a pick is made, two players are given a record each and a single player the
            // first one. A pick of their own overrides this; failing that, a pick by the other
            // player leaves the remaining record.
            uint32_t record = akira_records[in[o] ? p : 0];
            if (picked[std::size_t(p)] && picked_now(p))
                record = picked[std::size_t(p)];
            else if (picked[std::size_t(o)] && picked_now(o))
                record = picked[std::size_t(o)] == akira_records[0] ? akira_records[1] : akira_records[0];
            if (const int row = akira_camera_for(record); row >= 0) candidates.push_back(row);
        } else if (in[p] && ram_byte(machine, select_cursor[p]) <= 8) {
            const uint32_t at = cursor_tables[p] + ram_byte(machine, select_cursor[p]);
            // select_slots serves as "no slot" when the table lies outside the image, and fails
            // the test on the next line.
            const uint32_t slot = in_image(image, at, 1) ? image[at] : select_slots;
            if (slot < select_slots && is_akira_record(image_word(image, select_table + 4 * slot))) candidates.push_back(0);
        }
    }
    int row = candidates.empty() ? 0 : candidates.front();
    // There is one camera row for both, so if the two want different rows neither gets its own and
    // row 0 is used.
    if (candidates.size() == 2 && candidates[0] != candidates[1]) row = 0;
    akira_camera(std::min(row, 7));
}

// Which records the fight under way meets, and the CPU's fighters made anew
// once a player has moved on from them.
void gameplay_state::fight_tracking(bool showing, const bool in[2]) {
    const uint32_t records[2] = {ram_u32(machine, record_word[0]), ram_u32(machine, record_word[1])};
    if (!in[0] && !in[1]) {
        // The counter is compared before it goes up, so the fight ends on the 121st quiet frame.
        // Frames with the select screen showing are not counted. The delay bridges short gaps in
        // which neither player is in, keeping the fight's sets.
        if (fight_on && !showing && quiet_frames++ > 119) {
            fight_on = 0;
            fight_records.clear();
            fight_built.clear();
            cpu_kept.clear();
        }
    } else {
        // Cleared at the start as well, so nothing gathered before carries into the new fight.
        if (!fight_on) {
            fight_records.clear();
            fight_built.clear();
            cpu_kept.clear();
        }
        fight_on = 1;
        quiet_frames = 0;
        // Only sides without a player are noted, and only pointers into bank 0xFD, where the
        // character records are.
        for (int p = 0; p < 2; ++p)
            if (!in[p] && !showing && records[p] >> 16 == 0xFD) fight_records.insert(records[p]);
    }
    for (int p = 0; p < 2; ++p) {
        if (records[p] == last_records[std::size_t(p)]) continue;
        const uint32_t previous = last_records[std::size_t(p)];
        // Stored before the tests below, so each change is looked at once, even when the old
        // record is then left alone.
        last_records[std::size_t(p)] = records[p];
        if (is_akira_record(previous) || !stock_records.count(previous) || cpu_keeps(previous) ||
            previous == records[1 - p] || showing || fight_on)
            continue;
        random_fighter_make_named(previous);
        random_fighter_strands();
        random_fighter_specials();
        // The remade fighter may have a new move pointer; soon after a reset this has to be held
        // back like the others.
        random_fighter_hold_moves();
    }
}

// The screen is recognised by three tile words: two side by side and one right below the first.
bool gameplay_state::select_showing() const {
    const std::vector<uint16_t>& t = machine.tile_memory.tile_ram;
    for (uint32_t i = 0; i <= marker_last; ++i)
        if (t[i] == 0xB080 && t[i + 1] == 0xB081 && t[i + 64] == 0xB087) return true;
    return false;
}

// Wants the whole first row of seven consecutive tiles, then for the seven rows below only that
// the second column lies in 0xB080 to 0xB0FF. Returns the first word of the block, or -1.
int32_t gameplay_state::find_icon_block() const {
    const std::vector<uint16_t>& t = machine.tile_memory.tile_ram;
    for (uint32_t i = 0; i <= marker_last; ++i) {
        bool found = true;
        for (uint32_t c = 0; c < 7 && found; ++c) found = t[i + c] == 0xB080 + c;
        for (uint32_t r = 1; r < 8 && found; ++r) found = (t[i + 64 * r + 1] & 0xFF80) == 0xB080;
        if (found) return int32_t(i);
    }
    return -1;
}

void gameplay_state::secret_icon_frame() {
    if (machine.palette_ram.size() < icon_colours + 16) return;
    const int32_t at = icon_wanted ? find_icon_block() : -1;
    const std::vector<uint16_t>& chars = machine.tile_memory.character_ram;
    const std::vector<uint16_t>& tiles = machine.tile_memory.tile_ram;
    const std::vector<uint16_t>& palette = machine.palette_ram;
    // Turns a place in the 7-wide block into a tile word: k = 9 is row 1, column 2, so first + 66.
    const auto block_word = [](int32_t first, std::size_t k) { return uint32_t(first) + 64 * uint32_t(k / 7) + k % 7; };
    // Runs when the block has gone or moved, and uses the old icon_tile, so it must come before
    // the new position is stored.
    if (icon_shown && at != icon_tile) {
        // Only what still shows the icon goes back: the game may have drawn there since.
        for (std::size_t k = 0; k < icon_chars.size() && k < saved_chars.size(); ++k)
            if (chars[icon_characters + k] == icon_chars[k]) put_character(icon_characters + uint32_t(k), saved_chars[k]);
        // Starts at 1: colour 0 of the palette row is never replaced, so it needs no restoring.
        for (std::size_t n = 1; n < 16 && n < icon_palette.size() && n < saved_palette.size(); ++n)
            if (palette[icon_colours + n] == icon_palette[n]) put_palette(icon_colours + uint32_t(n), saved_palette[n]);
        for (std::size_t k = 0; k < icon_tiles.size() && k < saved_tiles.size(); ++k)
            if (tiles[block_word(icon_tile, k)] == icon_tiles[k]) put_tile(block_word(icon_tile, k), saved_tiles[k]);
        icon_shown = 0;
    }
    if (at < 0) return;
    if (!icon_shown) {
        // The game's words are saved before any is overwritten; colour_override also reads
        // saved_tiles to answer with what the game drew.
        saved_chars.assign(chars.begin() + icon_characters, chars.begin() + icon_characters + icon_chars.size());
        saved_palette.assign(palette.begin() + icon_colours, palette.begin() + icon_colours + 16);
        saved_tiles.resize(56);
        for (std::size_t k = 0; k < 56; ++k) saved_tiles[k] = tiles[block_word(at, k)];
        icon_tile = at;
        icon_shown = 1;
    }
    // What differs is saved again every frame, so that a restore after the
    // game redrew the slot puts back the game's newer words.
    for (std::size_t k = 0; k < icon_chars.size(); ++k)
        if (chars[icon_characters + k] != icon_chars[k]) {
            saved_chars[k] = chars[icon_characters + k];
            put_character(icon_characters + uint32_t(k), icon_chars[k]);
        }
    for (std::size_t n = 1; n < 16 && n < icon_palette.size(); ++n)
        if (palette[icon_colours + n] != icon_palette[n]) {
            saved_palette[n] = palette[icon_colours + n];
            put_palette(icon_colours + uint32_t(n), icon_palette[n]);
        }
    for (std::size_t k = 0; k < icon_tiles.size() && k < 56; ++k) {
        const uint32_t w = block_word(icon_tile, k);
        if (tiles[w] != icon_tiles[k]) {
            saved_tiles[k] = tiles[w];
            put_tile(w, icon_tiles[k]);
        }
    }
}

void gameplay_state::select_cover(bool showing) {
    if (!showing || machine.backup_ram.size() < 0x7601) return;
    const std::vector<uint16_t>& t = machine.tile_memory.tile_ram;
    for (int p = 0; p < 2; ++p) {
        if (!player_in(machine, p)) continue;
        const bool random_case = random_on && slot_kind[p];
        // Cursor 0 is the slot with Akira, so the cover applies only while this player stands on
        // it.
        const bool slot_case = !random_case && akira_slot > 0 && ram_byte(machine, select_cursor[p]) == 0;
        if (!random_case && !slot_case) continue;
        const int o = 1 - p;
        // The centre block is shared, so it is not blanked while the other player is choosing by
        // hand from that same slot.
        if (random_case && !(player_in(machine, o) && !slot_kind[o] && ram_byte(machine, select_cursor[o]) == 0))
            for (uint32_t r = 0; r < 8; ++r)
                for (uint32_t c = 0; c < 7; ++c) put_tile(centre_block + 64 * r + c, 0x20);
        if (random_case || akira_slot >= 4) {
            const uint32_t top = p ? 6 : 7, bottom = p ? 33 : 29, left = p ? 3 : 27, right = p ? 33 : 58;
            // Fills the area only if three of its corners already hold the background tile, so a
            // screen laid out otherwise is left alone.
            if (t[top * 64 + left] == 0x9800 && t[bottom * 64 + right] == 0x9800 && t[top * 64 + right] == 0x9800)
                for (uint32_t r = top; r <= bottom; ++r)
                    for (uint32_t c = left; c <= right; ++c) put_tile(r * 64 + c, 0x9800);
        }
        if (random_case || akira_slot >= 3) {
            for (uint32_t row = 0; row < 3; ++row) {
                if (!p) {
                    // A pattern three tiles wide repeats along the row. Column 9 starts at (9 - 4)
                    // % 3 = 2, so the first row runs 0x9E02, 0x9E00, 0x9E01 and so on.
                    for (uint32_t c = 9; c <= 19; ++c)
                        put_tile((31 + row) * 64 + c, uint16_t(0x9E00 + 0x14 * row + (c - 4) % 3));
                } else {
                    for (uint32_t c = 41; c <= 52; ++c) {
                        // The base changes at column 47, where (47 - 41) % 3 is 0, so the second
                        // pattern starts on its first tile.
                        const uint16_t base = c <= 46 ? uint16_t(0x9FD6 + 0x18 * row) : uint16_t(0x9FE5 + 0x18 * row);
                        put_tile((31 + row) * 64 + c, uint16_t(base + (c - 41) % 3));
                    }
                }
            }
        }
    }
}

// The checksum is taken over the bytes about to be replaced, so a patch goes in only over the
// program it was made for. On a mismatch or a range outside the image it returns false and changes
// nothing.
bool gameplay_state::patch_program(uint32_t offset, std::size_t length, uint32_t crc, const uint8_t* bytes) {
    std::vector<uint8_t>& image = machine.rom_regions[model1::regions::maincpu];
    if (!in_image(image, offset, length)) return false;
    if (::crc32(0, image.data() + offset, static_cast<uInt>(length)) != crc) return false;
    std::copy_n(bytes, length, image.begin() + offset);
    return true;
}

} // namespace game::vf
