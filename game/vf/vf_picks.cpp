// Around the making of random fighters: following the players' picks on the
// select screen, the catalogued (named) fighters and their colours, the
// character ids the game sees, which records the CPU's fighters keep, and the
// light mode of Dural's metal.
#include "game/vf/vf_random.h"

#include <cstdio>
#include <iterator>

namespace game::vf {

namespace {

// Keeps Akira's two records in step with the players' picks, and fills records with fighters drawn
// from a catalogue of names. The catalogue is built by making a fighter from each seed and undoing
// the work; a later draw takes a name, makes the fighter from its seed and colours it from the
// running number sequence. The shared state is the stock records, the program image, the
// per-record maps and random_state, which is swapped out and put back around a making. Other
// methods here write character ids and a stage byte, say which records the CPU's making skips, and
// find Dural's light mode.
constexpr uint32_t stage_bytes = 0xFD04F8;  // 4 bytes per character id
constexpr uint32_t catalogue_seeds = 32768;
constexpr uint8_t playing = 0x08, picked_bit = 0x10, cursor_held = 0x80;
// The twelve offsets of part_offsets in rising order, plus 14 and 22, the latter being
// head_part_at.
constexpr std::array<uint32_t, 14> dural_part_offsets{14, 18, 22, 26, 30, 38, 42, 50, 54, 58, 62, 66, 70, 74};

// A draw modulo 26 to an outfit theme 0 to 7.
constexpr std::array<uint8_t, 26> outfit_themes{0, 0, 0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 4,
                                                4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7, 7};

// All of `bits` must be set, unlike ram_bit, where one is enough: for picked_bit | cursor_held a
// flag byte of 0x98 passes and 0x18 does not.
bool flags_hold(const model1& m, int p, uint8_t bits) { return (ram_byte(m, player_flags[p]) & bits) == bits; }

} // namespace

// Compares the record akira_record_of gives each player with slot_in_force and remakes a record
// only where they differ, so repeated calls leave a fighter alone until the choice changes. The
// records are settled first, then the cursors of players who have picked are moved to fit them.
void gameplay_state::random_fighter_picks() {
    if (machine.backup_ram.size() < 0x7600) return;
    const uint32_t want[2] = {akira_record_of(0), akira_record_of(1)};
    bool changed = false;
    for (const uint32_t a : akira_records) {
        const int p = want[1] == a ? 1 : want[0] == a ? 0 : -1;
        const int32_t kind = p >= 0 ? slot_kind[std::size_t(p)] : 0;
        const uint32_t value = p >= 0 && kind >= 2 ? slot_value[std::size_t(p)] : 0;
        const auto held = slot_in_force.find(a);
        if (held != slot_in_force.end() && held->second.kind == kind && (kind < 2 || held->second.value == value)) continue;
        if (p >= 0) {
            random_akira_record(a, kind, value);
            changed = true;
        } else if (held != slot_in_force.end() && !(a == picked[0] && flags_hold(machine, 0, picked_bit)) &&
                   !(a == picked[1] && flags_hold(machine, 1, picked_bit))) {
            // Nobody wants this record and no player has picked in it, so it returns to stock.
            // That leaves kind 0 in slot_in_force, which matches on the next call and keeps the
            // restore from running again.
            random_akira_record(a, 0, 0);
            changed = true;
        }
    }
    if (changed) {
        random_fighter_strands();
        random_fighter_specials();
    }
    const bool log = env_set("VF_RANDLOG");
    for (int p = 0; p < 2; ++p) {
        if (!want[p] || !flags_hold(machine, p, picked_bit | cursor_held)) continue;
        // While the player's picked bit stays set, akira_record_of returns this record first, so
        // the other player joining or leaving no longer shifts it.
        picked[std::size_t(p)] = want[p];
        const uint8_t target = want[p] == akira_records[0] ? 0 : 9;
        uint8_t* cursor = ram_at(machine, select_position[p]);
        // Only a cursor on Akira is moved, at 0 in the first player's table or 9 in the second's.
        // One on another character, such as 4 or 13, stays.
        if (!cursor || (*cursor != 0 && *cursor != 9) || *cursor == target) continue;
        if (log) std::fprintf(stderr, "PICK pl%d character %d -> %d\n", p, *cursor, target);
        *cursor = target;
    }
    // A player on Akira's own record moves off the record the other's fighter is in.
    const int q = want[1] ? 0 : 1, o = 1 - q;
    if (slot_kind[std::size_t(q)] == 0 && want[o] && flags_hold(machine, q, playing | picked_bit | cursor_held)) {
        uint8_t* cursor = ram_at(machine, select_position[q]);
        // 9 - *cursor swaps Akira's two positions: 0 becomes 9 and 9 becomes 0.
        if (cursor && ((*cursor == 0 && want[o] == akira_records[0]) || (*cursor == 9 && want[o] == akira_records[1]))) {
            if (log) std::fprintf(stderr, "PICK pl%d (normal) character %d -> %d\n", q, *cursor, 9 - *cursor);
            *cursor = uint8_t(9 - *cursor);
        }
    }
}

// Makes a fighter from a catalogue entry in the record. Without a catalogue it makes one straight
// from the running sequence; a record without stock bytes is left alone.
void gameplay_state::random_fighter_make_named(uint32_t record) {
    if (!stock_records.count(record)) return;
    const std::map<std::string, uint32_t>& names = random_fighter_names();
    if (names.empty()) {
        random_fighter_make(record);
        return;
    }
    // With bound 0 random_next returns 0, so the draw is read from random_state. With 500 names
    // and v = 1234, entry 234 in name order is taken.
    const uint32_t v = (random_next(0), random_state);
    const auto entry = std::next(names.begin(), std::ptrdiff_t(v % names.size()));
    // The seed makes the catalogued fighter; the colours go on from the
    // running sequence.
    random_state = entry->second;
    random_fighter_make(record);
    // Going back to v keeps later draws independent of how many the making used.
    random_state = v;
    random_fighter_colour(record);
    if (env_set("VF_RANDLOG")) {
        const auto made = random_names.find(record);
        const std::string made_name = made != random_names.end() ? made->second : "";
        if (made_name != entry->first)
            std::fprintf(stderr, "NAMED %06x seed %u: %s, made %s\n", record, entry->second, entry->first.c_str(),
                         made_name.c_str());
    }
}

// Call it after random_fighter_make: a hair shade is drawn only for a record that already has one,
// so a call uses two or three draws. A draw ending in 456 gives 0.456, and the values stay below
// 1.
void gameplay_state::random_fighter_colour(uint32_t record) {
    const auto draw = [&] { return (random_next(0), random_state); };
    if (hair_shade.count(record)) hair_shade[record] = float(draw() % 1000) / 1000.0f;
    outfit_value[record] = float(draw() % 1000) / 1000.0f;
    outfit_theme[record] = outfit_themes[draw() % 26];
    outfit_histograms.erase(record);
    skin_samples.erase(record);
}

// Sets the character id of each made fighter in the image, then picks the stage byte for the
// fighter of a side nobody plays.
void gameplay_state::random_fighter_ids() {
    const auto akira = stock_records.find(akira_records[0]);
    if (akira == stock_records.end() || machine.backup_ram.size() < 0x7504) return;
    std::vector<uint8_t>& image = program_image(machine);
    const bool anyone = ram_bit(machine, player_flags[0], playing) || ram_bit(machine, player_flags[1], playing);
    // In play a made fighter is Akira to the game; in attract mode it shows
    // the character it was made in.
    for (const auto& [r, bytes] : stock_records) {
        if (!random_names.count(r) || !in_image(image, r, character_id_at + 1)) continue;
        const record_bytes& own = anyone ? stock_records.at(r == akira_records[1] ? r : akira_records[0]) : bytes;
        image[r + character_id_at] = own[character_id_at];
    }
    if (!in_image(image, 0, 0xFD054C)) return;
    // Saved once, while negative, so later calls start from the game's own byte and not from one
    // written here.
    if (saved_stage_byte < 0) saved_stage_byte = image[stage_byte];
    uint8_t b = uint8_t(saved_stage_byte);
    if (anyone)
        for (int p = 0; p < 2; ++p) {
            const uint32_t r = ram_u32(machine, record_word[p]);
            const auto stock = stock_records.find(r);
            if (ram_bit(machine, player_flags[p], playing) || stock == stock_records.end() || !random_names.count(r))
                continue;
            const uint32_t c = stock->second[character_id_at];
            // Id 11 is left out because its entry, 0xFD04F8 + 44, is stage_byte itself, which this
            // method overwrites. The limit of 21 matches the image check above: 0xFD04F8 + 84 is
            // 0xFD054C.
            if (c != 11 && c < 21) b = image[stage_bytes + 4 * c];
        }
    image[stage_byte] = b;
}

// random_fighter_cpu makes no new fighter in a record for which this is true. It reads
// cpu_records, so those must be set first.
bool gameplay_state::cpu_keeps(uint32_t record) const {
    if (record == slot_records[0] || record == slot_records[1] || record == cpu_records[0] || record == cpu_records[1])
        return true;
    // Akira's records are left out here; random_fighter_cpu brings their fighters back from
    // cpu_kept during a fight.
    if (fight_on && fight_records.count(record) && !is_akira_record(record)) return true;
    if (random_on)
        for (int p = 0; p < 2; ++p) {
            const int32_t n = int32_t(slot_value[std::size_t(p)]);
            if (slot_kind[std::size_t(p)] == 3 && n >= 1 && n <= 7 &&
                (record == secret_records[n - 1][0] || record == secret_records[n - 1][1]))
                return true;
        }
    return false;
}

// Finds the commonest light mode among the polygons of Dural's parts. -2 means not yet worked out
// and -1 none found; both a mode and -1 are remembered, so the stock records must be there before
// the first call.
int32_t gameplay_state::dural_lightmode() {
    if (dural_light_mode != -2) return dural_light_mode;
    dural_light_mode = -1;
    const auto dural = stock_records.find(dural_record);
    if (dural == stock_records.end()) return -1;
    const std::vector<uint8_t>& image = program_image(machine);
    const std::vector<uint8_t>& polygons = machine.rom_regions[model1::regions::polygons];
    std::map<int32_t, int> counts;
    for (const uint32_t o : dural_part_offsets) {
        const uint32_t p = stock_u32(dural->second, o);
        if (!is_part_pointer(p) || !in_image(image, p, 12)) continue;
        const uint64_t a = image_u32(image, p + 8) & 0x7FFFFF;
        for (uint64_t k = 0; k < 4096; ++k) {
            // A polygon is ten 32-bit words, and word 6 holds its flags; zero in the two low bits
            // ends the part.
            const uint64_t at = 4 * (a + 6 + 10 * k);
            if (!fits(polygons.size(), at, 4)) break;
            const uint32_t w = image_u32(polygons, uint32_t(at));
            if (!(w & 3)) break;
            // Bits 17 to 20 become the low four bits and bit 22 becomes bit 7: 0x00460001 gives 3
            // and 128, so mode 131.
            ++counts[int32_t((w >> 17 & 0xF) | (w >> 22 & 1) << 7)];
        }
    }
    int most = 0;
    // The map runs in rising order and only a greater count replaces the leader, so the lowest
    // mode wins a tie.
    for (const auto& [mode, count] : counts)
        if (count > most) most = count, dural_light_mode = mode;
    return dural_light_mode;
}

// Returns the catalogue from name to seed, building it on the first call that finds Akira's stock
// record. Until then it returns an empty map, which random_fighter_make_named allows for.
const std::map<std::string, uint32_t>& gameplay_state::random_fighter_names() {
    if (!random_names_catalogue.empty()) return random_names_catalogue;
    random_fighter_cast();
    if (!stock_records.count(akira_records[0])) return random_names_catalogue;
    // Every seed's fighter is made in Akira's record and then undone: the
    // machine is as it was, only the catalogue is new.
    std::vector<uint8_t>& image = program_image(machine);
    const std::vector<uint8_t> record_before(image.begin() + akira_records[0],
                                             image.begin() + akira_records[0] + record_size);
    const std::vector<uint8_t> block_before(image.begin() + random_block, image.begin() + random_block_end);
    const auto names = random_names;
    const auto tables = made_character_tables;
    const auto owners = made_move_owner;
    const auto ids = made_character_id;
    const auto move_ids = made_move_ids;
    const auto shades = hair_shade;
    const uint32_t state_before = random_state;
    const uint8_t moves_before = random_moves;
    // Held at 1 for every seed, so the catalogue doesn't follow the current setting.
    random_moves = 1;
    static const bool any_look = env_set("VF_ANY_LOOK");
    // Seeds start at 1 because random_next takes a state of 0 as unseeded and would fetch a seed
    // from VF_SEED or the clock.
    for (uint32_t seed = 1; seed <= catalogue_seeds; ++seed) {
        random_state = seed;
        random_fighter_make(akira_records[0]);
        // These two values are read straight after the making, as the next seed's making may
        // change them. A rejected seed adds no name; for a name made by several seeds, try_emplace
        // keeps the lowest.
        if (!any_look && (head_matches_torso || look_share > 0.6f)) continue;
        if (auto it = random_names.find(akira_records[0]); it != random_names.end())
            random_names_catalogue.try_emplace(it->second, seed);
    }
    std::copy(record_before.begin(), record_before.end(), image.begin() + akira_records[0]);
    std::copy(block_before.begin(), block_before.end(), image.begin() + random_block);
    random_names = names;
    made_character_tables = tables;
    made_move_owner = owners;
    made_character_id = ids;
    made_move_ids = move_ids;
    hair_shade = shades;
    random_state = state_before;
    random_moves = moves_before;
    return random_names_catalogue;
}

} // namespace game::vf
