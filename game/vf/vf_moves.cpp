// The mixed move table of a made fighter: run by run of move slots, one
// donor's moves, so that a combination the game plays as a whole comes from
// one fighter; and a character table mixed entry by entry.
#include "game/vf/vf_random.h"

#include <algorithm>

namespace game::vf {

namespace {

constexpr uint32_t made_move_tables = 0xF81000, made_move_stride = 0x300;
constexpr uint32_t made_character_block = 0xF88000, made_character_stride = 0x160;
// The special move slots, in the order of their bytes in `made_move_ids`.
constexpr std::array<uint32_t, 5> special_slots{0x94, 0x82, 0x9E, 0x7F, 0x81};
constexpr uint32_t character_table_of_9 = character_table_pointers + 4 * 9;
constexpr uint32_t character_table_of_5 = character_table_pointers + 4 * 5;
constexpr uint32_t mixed_entry = 34;  // the character-table entry whose donor `made_move_ids` notes

// A move the game starts with bytes 03 01 is played through 7D 01 in a made table.
uint32_t rewritten(uint32_t entry) { return (entry & 0xFFFF) == 0x0103 ? (entry & ~0xFFu) | 0x7D : entry; }

} // namespace

int gameplay_state::random_fighter_moves(uint32_t T, const std::array<std::string, 3>& donor,
                                         std::map<std::string, int>& name_weights) {
    std::vector<uint8_t>& image = program_image(machine);
    const auto at = std::find(cast_records.begin(), cast_records.end(), T);
    if (!random_moves || move_slot_runs.empty() || at == cast_records.end()) return 0;
    const uint32_t i = uint32_t(at - cast_records.begin());
    const uint64_t character_end = uint64_t(made_character_block) + made_character_stride * (i + 1);
    if (character_end > random_block_end || image.size() < character_end) return 0;
    const uint32_t n_at = made_move_tables + made_move_stride * i;
    const uint32_t e_at = made_character_block + made_character_stride * i;
    const auto entry = [&](uint32_t table, uint32_t e) { return image_u32(image, table + 4 * e); };
    const auto draw = [&] { return random_next(0), random_state; };
    const auto pick = [&](const std::string& name) {
        const std::vector<uint32_t>& r = cast_names.at(name);
        return stock_records.at(r[random_next(uint32_t(r.size()))]);
    };
    const std::size_t runs = move_slot_runs.size();

    // Runs that every fighter has alike draw their donor; the others are
    // dealt round the three donors in a shuffled order.
    std::vector<uint32_t> run_donor(runs, 0);
    std::vector<std::size_t> varying;
    for (std::size_t k = 1; k < runs; ++k) {
        const auto [first, end] = move_slot_runs[k];
        bool alike = true;
        for (const uint32_t t : move_tables)
            for (uint32_t e = first; e < end && alike; ++e) alike = entry(t, e) == entry(move_tables[0], e);
        if (alike)
            run_donor[k] = random_next(3);
        else
            varying.push_back(k);
    }
    for (std::size_t n = varying.size(); n >= 2; --n) std::swap(varying[n - 1], varying[draw() % n]);
    const uint32_t s = random_next(3);
    for (std::size_t j = 0; j < varying.size(); ++j) run_donor[varying[j]] = uint32_t((s + j) % 3);

    std::array<uint32_t, 3> m{};
    std::array<uint8_t, 3> id{};
    for (int d = 0; d < 3; ++d) m[d] = stock_u32(pick(donor[d]), move_table_at);
    for (int d = 0; d < 3; ++d) {
        id[d] = 0x0B;
        for (const auto& [r, bytes] : stock_records)
            if (stock_u32(bytes, move_table_at) == m[d]) {
                id[d] = bytes[character_id_at];
                break;
            }
    }
    std::array<bool, 3> valid{};
    for (int d = 0; d < 3; ++d) valid[d] = is_move_table(image, m[d]);
    std::array<uint8_t, 6> move_ids;
    move_ids.fill(0xFF);
    const auto owner = [&](uint32_t table) {
        uint8_t o = 0xFE;
        for (int d = 0; d < 3; ++d)
            if (table == m[d]) o = id[d];
        return o;
    };

    std::array<uint32_t, move_entries> N;
    for (uint32_t e = 0; e < move_entries; ++e) N[e] = entry(n_at, e);
    const auto fill = [&](uint32_t e, uint32_t table) {
        N[e] = rewritten(entry(table, e));
        if (const auto slot = std::find(special_slots.begin(), special_slots.end(), e); slot != special_slots.end())
            move_ids[std::size_t(slot - special_slots.begin())] = owner(table);
    };
    // The donor table holds the value at an entry outside the run: it holds
    // it more often than the run does. The catalogue makes tens of thousands
    // of fighters, so each donor table is sorted once.
    std::array<std::vector<uint32_t>, 3> sorted;
    for (int d = 0; d < 3; ++d)
        if (valid[d]) {
            for (uint32_t e = 0; e < move_entries; ++e) sorted[d].push_back(entry(m[d], e));
            std::sort(sorted[d].begin(), sorted[d].end());
        }
    const auto used_elsewhere = [&](int d, uint32_t value, uint32_t first, uint32_t end) {
        const auto [low, high] = std::equal_range(sorted[d].begin(), sorted[d].end(), value);
        uint32_t in_run = 0;
        for (uint32_t e = first; e < end; ++e) in_run += entry(m[d], e) == value;
        return uint32_t(high - low) > in_run;
    };

    for (std::size_t k = 0; k < runs; ++k) {
        const auto [first, end] = move_slot_runs[k];
        int b = -1;
        uint32_t fewest = 0;
        for (uint32_t step = 0; step < 3; ++step) {
            const int d = int((run_donor[k] + step) % 3);
            if (!valid[d]) continue;
            uint32_t zeros = 0;
            for (uint32_t e = first; e < end; ++e) zeros += entry(m[d], e) == 0;
            if (b < 0 || zeros < fewest) b = d, fewest = zeros;
        }
        if (b < 0) continue;
        for (uint32_t e = first; e < end; ++e) {
            fill(e, m[b]);
            const uint32_t value = entry(m[b], e);
            if (value != 0) {
                // A move the donor also plays elsewhere is better taken from
                // a donor that plays it only here.
                if (!used_elsewhere(b, value, first, end))
                    continue;
                for (int step = 1; step < 3; ++step) {
                    const int d = (b + step) % 3;
                    const uint32_t own = valid[d] ? entry(m[d], e) : 0;
                    if (own && !used_elsewhere(d, own, first, end)) {
                        fill(e, m[d]);
                        break;
                    }
                }
                continue;
            }
            std::vector<uint32_t> candidates;
            for (int d = 0; d < 3; ++d)
                if (valid[d] && entry(m[d], e)) candidates.push_back(m[d]);
            uint32_t z = 0;
            for (const uint32_t t : move_tables) z += entry(t, e) != 0;
            if (candidates.empty())
                for (const uint32_t t : move_tables)
                    if (entry(t, e) && candidates.size() < 32) candidates.push_back(t);
            if (candidates.empty()) continue;
            const uint32_t v = draw();
            // A slot most fighters leave empty stays empty.
            if (2 * z >= move_tables.size()) fill(e, candidates[v % candidates.size()]);
        }
        for (std::size_t slot = 0; slot < special_slots.size(); ++slot)
            if (move_ids[slot] == 0xFE && special_slots[slot] >= first && special_slots[slot] < end)
                move_ids[slot] = id[std::size_t(b)];
        name_weights[donor[std::size_t(b)]] += 1;
    }

    int empty = 0;
    for (uint32_t e = 0; e < move_entries; ++e) {
        const bool in_run = std::any_of(move_slot_runs.begin(), move_slot_runs.end(),
                                        [&](const auto& run) { return e >= run.first && e < run.second; });
        if (!in_run) N[e] = 0;
        else if (N[e] == 0) ++empty;
        put_image_bytes(image, n_at + 4 * e, N[e], 4);
    }
    put_image_bytes(image, T + move_table_at, n_at, 4);
    for (int d = 0; d < 3; ++d)
        if (valid[d] && entry(m[d], 0) == N[0]) {
            made_move_owner[T] = m[d];
            break;
        }

    // The character table: character 9's, with each entry from a donor that has one.
    std::array<uint32_t, 3> p{};
    std::array<bool, 3> p_valid{};
    std::array<uint8_t, 3> cid{};
    for (int d = 0; d < 3; ++d) {
        uint32_t c = pick(donor[d])[character_id_at];
        if (c == 9 || c == 10) c = 1;
        if (c == 3) c = 0;
        if (c >= 12) c = 9;
        cid[d] = uint8_t(c);
        const uint64_t pointer_at = character_table_pointers + 4 * c;
        p[d] = image_word(image, pointer_at);
        // A table beyond the image (or a pointer that isn't there) gives nothing.
        p_valid[d] = in_image(image, pointer_at, 4) && in_image(image, p[d], character_table_bytes);
    }
    std::array<uint8_t, character_table_bytes> E;
    E.fill(0xFF);
    if (in_image(image, character_table_of_9, 4))
        if (const uint32_t nine = image_u32(image, character_table_of_9); in_image(image, nine, character_table_bytes))
            std::copy_n(image.begin() + nine, character_table_bytes, E.begin());
    const uint32_t five = image_word(image, character_table_of_5);
    for (uint32_t x = 1; x < character_entries; ++x) {
        std::array<int, 3> candidates{};
        int count = 0;
        for (int d = 0; d < 3; ++d) {
            if (!p_valid[d] || p[d] == five) continue;
            const uint32_t head = image_u32(image, p[d] + character_entry_size * x);
            if (head != 0 && head != 0xFFFFFFFFu) candidates[std::size_t(count++)] = d;
        }
        if (!count) continue;
        const int d = candidates[draw() % uint32_t(count)];
        std::copy_n(image.begin() + p[d] + character_entry_size * x, character_entry_size,
                    E.begin() + character_entry_size * x);
        if (x == mixed_entry) move_ids[5] = cid[d];
    }
    std::copy(E.begin(), E.end(), image.begin() + e_at);
    made_character_tables[T] = e_at;
    made_move_ids[T] = move_ids;
    return empty;
}

} // namespace game::vf
