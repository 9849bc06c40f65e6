// Rolling: what each of Akira's two records holds, decided anew when the
// feature is switched and whenever the select screen comes up. The game's
// stock bytes go back into every record first; fighters still in play
// survive as snapshots, so a player who keeps the same choice keeps the very
// same fighter.
#include "game/vf/vf_random.h"

#include <algorithm>

namespace game::vf {

namespace {

// Decides afresh what Akira's two records, and the CPU's records when those are random too, hold
// in the program image. A roll first takes snapshots of fighters that must survive, then restores
// the stock bytes and clears the per-record maps, and only then puts snapshots back or makes new
// fighters. Each of Akira's records is filled by the kind of choice in force, which slot_in_force
// remembers for later comparison. The CPU's fighters are made in the same roll, or left pending
// when it happens at the select screen. The strands and specials steps follow once the records are
// filled.
bool somebody_plays(const model1& m) {
    return m.backup_ram.size() >= 0x7601 && (ram_bit(m, player_flags[0], 0x08) || ram_bit(m, player_flags[1], 0x08));
}

// On a miss `out` keeps its value, so a field of kept_fighter stays at its default and the result
// can serve as its has_ flag.
template <class Map, class Value>
bool take(const Map& map, uint32_t record, Value& out) {
    const auto it = map.find(record);
    if (it == map.end()) return false;
    out = it->second;
    return true;
}

} // namespace

// Copies the record's present bytes from the image, not the stock ones, with its entries in the
// per-record maps. It must run before a roll restores and clears them. The caller fills in kind
// and value.
kept_fighter gameplay_state::keep_fighter(uint32_t record) const {
    kept_fighter k;
    k.record = record;
    std::copy_n(program_image(machine).begin() + record, record_size, k.bytes.begin());
    take(random_names, record, k.name);
    k.has_hair_shade = take(hair_shade, record, k.hair_shade);
    k.has_outfit = take(outfit_value, record, k.outfit_value);
    // The theme has no flag of its own; put_back writes it together with the outfit value.
    take(outfit_theme, record, k.outfit_theme);
    k.has_move_owner = take(made_move_owner, record, k.made_move_owner);
    k.has_character_table = take(made_character_tables, record, k.made_character_table);
    if (const auto id = made_character_id.find(record); id != made_character_id.end()) k.made_character_id = id->second;
    k.has_move_ids = take(made_move_ids, record, k.made_move_ids);
    return k;
}

// Writes back only what the snapshot had and erases nothing, so an entry the record has gained
// since then stays. It doesn't touch slot_in_force or secret_names, which a roll sets itself for
// Akira's records.
void gameplay_state::put_back(const kept_fighter& k) {
    std::copy(k.bytes.begin(), k.bytes.end(), program_image(machine).begin() + k.record);
    const uint32_t r = k.record;
    if (!k.name.empty()) random_names[r] = k.name;
    if (k.has_hair_shade) hair_shade[r] = k.hair_shade;
    if (k.has_outfit) outfit_value[r] = k.outfit_value, outfit_theme[r] = k.outfit_theme;
    if (k.has_move_owner) made_move_owner[r] = k.made_move_owner;
    if (k.has_character_table) made_character_tables[r] = k.made_character_table;
    // A negative id means the record had none.
    if (k.made_character_id >= 0) made_character_id[r] = uint8_t(k.made_character_id);
    if (k.has_move_ids) made_move_ids[r] = k.made_move_ids;
}

void gameplay_state::random_fighter_roll() {
    random_fighter_cast();
    std::vector<uint8_t>& image = program_image(machine);
    std::vector<kept_fighter> kept;
    const auto is_kept = [&](uint32_t r) {
        return std::any_of(kept.begin(), kept.end(), [&](const kept_fighter& k) { return k.record == r; });
    };

    // The players' fighters that came from Akira's slot under the choice they still have.
    if (image_holds_random && random_on)
        for (int p = 0; p < 2; ++p) {
            const uint32_t r = akira_record_of(p);
            const auto held = slot_in_force.find(r);
            // Positions 0 and 9 are Akira's in the two cursor tables, so 9 % 9 = 0 passes and 13 %
            // 9 = 4 doesn't. A player on another character has no fighter here to keep.
            if (!r || !ram_at(machine, player_flags[p]) || !picked_now(p) ||
                ram_byte(machine, select_position[p]) % 9 != 0 || held == slot_in_force.end())
                continue;
            const int32_t kind = slot_kind[std::size_t(p)];
            // For kinds below 2 slot_in_force holds the value 0, so the player's is taken as 0
            // too. Kind 1 with a leftover slot value of 77 still counts as the same choice.
            if (held->second.kind != kind || held->second.value != (kind >= 2 ? slot_value[std::size_t(p)] : 0)) continue;
            kept.push_back(keep_fighter(r));
            kept.back().kind = held->second.kind;
            kept.back().value = held->second.value;
        }
    // The named fighters the CPU met in the fight under way.
    if (image_holds_random && random_on && random_cpu && fight_on) {
        for (const uint32_t r : fight_records) {
            if (is_akira_record(r) || !stock_records.count(r) || !random_names.count(r) || is_kept(r)) continue;
            kept.push_back(keep_fighter(r));
            if (const auto held = slot_in_force.find(r); held != slot_in_force.end())
                kept.back().kind = held->second.kind, kept.back().value = held->second.value;
        }
        // The CPU's fighters in Akira's records go to cpu_kept instead, for random_fighter_cpu to
        // put back. An existing snapshot isn't replaced, so the first one holds through repeated
        // rolls.
        for (const uint32_t r : akira_records)
            if (fight_records.count(r) && random_names.count(r) && !cpu_kept.count(r)) cpu_kept[r] = keep_fighter(r);
    }

    if (image_holds_random)
        for (const auto& [r, bytes] : stock_records) std::copy(bytes.begin(), bytes.end(), image.begin() + r);
    // The snapshots are complete by now; clearing any earlier would lose the names and tables they
    // copy.
    image_holds_random = 0;
    random_names.clear();
    secret_names.clear();
    made_move_owner.clear();
    made_character_id.clear();
    made_move_ids.clear();
    made_character_tables.clear();
    pending_image_writes.clear();
    slot_in_force.clear();

    if (random_on) {
        image_holds_random = 1;
        for (const kept_fighter& k : kept)
            if (!is_akira_record(k.record)) put_back(k);
        // Worked out again for both players, since a record may be wanted by one of them without
        // having been kept.
        const uint32_t users[2] = {akira_record_of(0), akira_record_of(1)};
        for (const uint32_t r : akira_records) {
            const auto k = std::find_if(kept.begin(), kept.end(), [&](const kept_fighter& f) { return f.record == r; });
            if (k != kept.end()) {
                put_back(*k);
                slot_in_force[r] = {k->kind, k->value};
                // The secret's name isn't in the snapshot and secret_names was just cleared, so
                // the copy is done again to set it.
                if (k->kind == 3) secret_akira_record(r, int(k->value));
                continue;
            }
            const int user = r == users[1] ? 1 : r == users[0] ? 0 : -1;
            int32_t kind = 0;
            uint32_t value = 0;
            // With somebody playing, a record that neither player uses stays at kind 0, stock
            // Akira, unless the CPU's making fills it afterwards.
            if (somebody_plays(machine) || user >= 0) {
                if (user >= 0) kind = slot_kind[std::size_t(user)], value = slot_value[std::size_t(user)];
            } else {
                // Attract mode: each record shows its own player's choice.
                const std::size_t p = r == akira_records[0] ? 0 : 1;
                if (slot_kind[p]) kind = slot_kind[p], value = slot_value[p];
            }
            random_akira_record(r, kind, value);
        }
        // Set before the call below, because random_fighter_cpu clears it. At the select screen it
        // stays set and marks the work as still to do.
        cpu_pending = random_cpu;
        // At the select screen the CPU's fighters wait for the screen to end:
        // only then is it known whom the players fight.
        if (random_cpu && !rolling_at_select) random_fighter_cpu();
        random_fighter_strands();
        random_fighter_specials();
        random_fighter_hold_moves();
    } else {
        random_fighter_strands();
        random_fighter_specials();
    }
    if (akira_slot > 0) akira_slot_heads(slot_records[0]);
}

// Fills one of Akira's records by kind: 0 is stock Akira, 1 a named fighter from the catalogue, 3
// the secret character numbered by `value`, and other kinds, such as 2, a fighter made from
// `value` as its seed. The choice is noted in slot_in_force, with the value as 0 below kind 2.
void gameplay_state::random_akira_record(uint32_t record, int32_t kind, uint32_t value) {
    const auto stock = stock_records.find(record);
    if (stock == stock_records.end()) return;
    slot_in_force[record] = {kind, kind >= 2 ? value : 0};
    secret_names.erase(record);
    // A secret character starts from a cleared record too, or the name and colours of an earlier
    // made fighter would stay with it. If its number is outside 1 to 7, stock Akira remains.
    if (kind == 0 || kind == 3) {
        std::copy(stock->second.begin(), stock->second.end(), program_image(machine).begin() + record);
        random_names.erase(record);
        hair_shade.erase(record);
        outfit_value.erase(record);
        outfit_theme.erase(record);
        outfit_histograms.erase(record);
        skin_samples.erase(record);
        made_move_owner.erase(record);
        made_character_id.erase(record);
        made_move_ids.erase(record);
        made_character_tables.erase(record);
        if (kind == 3) secret_akira_record(record, int(value));
    } else if (kind == 1) {
        random_fighter_make_named(record);
    } else {
        // The seed gives the parts and the name; the colours come from the
        // running sequence, and the running sequence is left as it was.
        const uint32_t saved = random_state;
        // A seed of 0 isn't repeatable: random_next takes that state as unseeded and fetches
        // another.
        random_state = value;
        random_fighter_make(record);
        // Restored before the colours are drawn, so the same seed gives the same parts while its
        // colours can differ each time.
        random_state = saved;
        random_fighter_colour(record);
    }
}

// Copies a secret character's stock bytes over one of Akira's records, choosing the source by
// which record it is: number 2 comes from 0xFD3C7B for the first and 0xFD4CA5 for the second. An
// unknown number or a missing record changes nothing.
void gameplay_state::secret_akira_record(uint32_t record, int number) {
    if (number < 1 || number > 7) return;
    const uint32_t s = secret_records[number - 1][record == akira_records[0] ? 0 : 1];
    const auto source = stock_records.find(s);
    if (source == stock_records.end() || !stock_records.count(record)) return;
    std::vector<uint8_t>& image = program_image(machine);
    const record_bytes& bytes = source->second;
    std::copy(bytes.begin(), bytes.end(), image.begin() + record);
    secret_names[record] = std::string(record_name(s));
    made_move_owner[record] = stock_u32(bytes, move_table_at);
    // The table has twelve pointers, so an id of 12 or more uses entry 9: id 15 reads the word at
    // 0xFDB820 + 36.
    const uint32_t c = bytes[character_id_at] < 12 ? bytes[character_id_at] : 9;
    made_character_tables[record] = image_word(image, character_table_pointers + 4 * c);
    // Siba's select portrait needs the same byte that Akira's slot sets for him.
    if (number == 1 && in_image(image, 0xFC7ACC, 2) && image[0xFC7ACD] == 1 && image[0xFC7ACC] == 3) image[0xFC7ACC] = 125;
    if (stock_u32(bytes, head_pointer_at) == 0) akira_portrait_of_head(record, stock_u32(bytes, head_part_at));
}

// Gives the CPU's records new named fighters, passing over those cpu_keeps names and those the
// players use. It clears cpu_pending, so a delayed making runs once.
void gameplay_state::random_fighter_cpu() {
    cpu_pending = 0;
    random_fighter_cast();
    const std::vector<uint8_t>& image = program_image(machine);
    for (int p = 0; p < 2; ++p) {
        uint32_t record = 0;
        if (machine.backup_ram.size() >= 0x7601 && picked_now(p)) {
            // The position indexes both cursor tables as one run of 18 bytes, the second starting
            // at +9. The byte found is a select slot, and slot 4 reads the record pointer at
            // 0xFD2E8F + 16. The select table lies below the cursor tables, so the one image check
            // covers both.
            const uint32_t s = ram_byte(machine, select_position[p]);
            if (s <= 17 && in_image(image, 0, cursor_tables[0] + 18) && image[cursor_tables[0] + s] <= 25)
                record = image_u32(image, select_table + 4 * image[cursor_tables[0] + s]);
        }
        // Stored before the loops below, as cpu_keeps compares against it; 0 means the player has
        // picked nothing.
        cpu_records[std::size_t(p)] = record;
    }
    for (const uint32_t r : cast_records)
        if (!is_akira_record(r) && !cpu_keeps(r)) random_fighter_make_named(r);
    // In attract mode Akira's records keep the players' choices that the roll put there.
    if (somebody_plays(machine))
        for (const uint32_t r : akira_records) {
            if (cpu_keeps(r) || (random_on && (r == akira_record_of(0) || r == akira_record_of(1)))) continue;
            // During a fight the CPU's fighter in Akira's record comes back from its snapshot, so
            // a roll doesn't swap the opponent; otherwise a new one is drawn.
            if (const auto k = cpu_kept.find(r); k != cpu_kept.end() && fight_on)
                put_back(k->second);
            else
                random_fighter_make_named(r);
        }
    random_fighter_strands();
    random_fighter_specials();
}

} // namespace game::vf
