// The facade's options beyond the EEPROM: program-image patches (done by the
// module state, which keeps what they replaced), the fight cheats and the
// Kage bit in RAM, the random-fighter switches and choices, the ranking names
// as text, and the module's screens.
#include "game/vf/vf_gameplay.h"

#include "board/model1.h"
#include "game/vf/vf_game.h"
#include "game/vf/vf_ram.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace game::vf {

namespace {

constexpr uint32_t player_block = 0x50130C;  // P: player 1's record at P - 0x80, player 2's at P + 0x1780
constexpr uint32_t full_energy_at = 0x501186, fight_clock_at = 0x501285;
constexpr uint32_t record_span = 0x80, energy_at = 0x52;
constexpr uint32_t fight_ended = 0x08000000;
constexpr int16_t clock_start = 900, clock_after_end = 854;

// The cheat log says at most twice in the process where the players are.
std::atomic<int> cheat_lines{0};

// Runs work on this machine's state, or returns neutral when there is none, so each caller picks
// its own answer for that case. The shared_ptr held here keeps the state alive until work returns.
// Both results must share a common type, which is why callers with nothing to return pass 0 and
// make their lambda give 0.
template <class Work, class Neutral>
auto with_state(model1& m, Neutral neutral, Work work) {
    const std::shared_ptr<gameplay_state> held = state_of(m);
    return held ? work(*held) : neutral;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// ---- Program-image options ----

bool gameplay::set_no_time_limit(bool on) {
    return with_state(*machine, false, [&](gameplay_state& s) { return s.set_no_time_limit(on); });
}
int gameplay::hide_free_play_text() {
    return with_state(*machine, 0, [](gameplay_state& s) { return s.hide_free_play_text(); });
}
void gameplay::show_free_play_text() {
    with_state(*machine, 0, [](gameplay_state& s) { return s.show_free_play_text(), 0; });
}
bool gameplay::set_ring_width(int width) {
    return with_state(*machine, false, [&](gameplay_state& s) { return s.set_ring_width(width); });
}
void gameplay::set_akira_slot(int character) {
    with_state(*machine, 0, [&](gameplay_state& s) { return s.set_akira_slot(character), 0; });
}
bool gameplay::set_akira_icon(std::span<const uint32_t> pixels) {
    return with_state(*machine, false, [&](gameplay_state& s) { return s.set_akira_icon(pixels); });
}
bool gameplay::set_strands_moved(bool on) {
    return with_state(*machine, false, [&](gameplay_state& s) { return s.set_strands_moved(on); });
}

// ---- Fight cheats ----

void gameplay::fight_cheats(int players, bool one_hit, bool hold_clock) {
    // The player pointer is read from RAM again on each call and nothing is kept of it. Until both
    // records lie inside RAM, nothing but the log line happens.
    const std::shared_ptr<gameplay_state> held = state_of(*machine);
    if (!held) return;
    gameplay_state& s = *held;
    model1& m = *machine;
    const uint32_t p = ram_u32(m, player_block);
    const uint32_t first = p - record_span, second = p + 0x1780;
    const bool valid = ram_at(m, first, record_span) && ram_at(m, second, record_span);
    const int full = ram_u16(m, full_energy_at);
    const int16_t clock = int16_t(ram_u16(m, fight_clock_at));
    const int lines = cheat_lines.load();
    if (lines == 0 && !valid) {
        std::fprintf(stderr, "cheats: players at %06x%s, energy %d %d of %d, clock %d\n", p, " (not set yet)", 0, 0, full,
                     clock);
        cheat_lines = 1;
    } else if (lines < 2 && valid) {
        std::fprintf(stderr, "cheats: players at %06x%s, energy %d %d of %d, clock %d\n", p, "",
                     int(int16_t(ram_u16(m, first + energy_at))), int(int16_t(ram_u16(m, second + energy_at))), full,
                     clock);
        cheat_lines = 2;
    }
    if (!valid) return;

    if (hold_clock) {
        const bool ended = (ram_u32(m, first) | ram_u32(m, second)) & fight_ended;
        // Holding is a latch. It starts only when the clock shows the full 900 with the fight
        // still on, so switching the option on at 600 leaves that clock running until it next
        // reads 900.
        if (clock == clock_start && !ended) s.clock_held = 1;
        if (s.clock_held) {
            // The unsigned compare also catches negative clocks: -1 becomes 65535, above 900, and
            // releases the latch as 0 does. While held, a clock that has ticked to 899 is put back
            // to 900 by the branch below.
            if (ended || clock == 0 || uint16_t(clock) > clock_start) {
                s.clock_held = 0;
                // When the fight ends, a clock of 855 or more drops to 854; one already lower
                // stays as it is.
                if (ended && clock >= 855) put_ram_u16(m, fight_clock_at, uint16_t(clock_after_end));
            } else {
                put_ram_u16(m, fight_clock_at, uint16_t(clock_start));
            }
        }
    } else {
        s.clock_held = 0;
    }

    if ((players || one_hit) && full >= 1 && full <= 1000) {
        const uint32_t energy[2] = {first + energy_at, second + energy_at};
        for (int k = 0; k < 2; ++k) {
            // Bit 0 of players is player 1, bit 1 player 2. With players at 1 and one_hit on,
            // player 1 is refilled and player 2 falls to 1. An energy of 1, 0 or below is left
            // alone, so a beaten player isn't brought back.
            if (players & (1 << k))
                put_ram_u16(m, energy[k], uint16_t(full));
            else if (one_hit && int16_t(ram_u16(m, energy[k])) >= 2)
                put_ram_u16(m, energy[k], 1);
        }
    }
}

void gameplay::set_kage_unmasked(bool on) {
    with_state(*machine, 0, [&](gameplay_state& s) {
        const bool was = s.kage_unmasked;
        s.kage_unmasked = on;
        // Only the change from on to off touches RAM here. Bit 0 of the third byte is worked out
        // again from the first two and its other bits are kept: bytes 3, 0, F0 give F1, while 2,
        // 0, F1 give F0.
        if (was && !on)
            if (uint8_t* k = ram_at(*machine, kage_bytes, 3))
                k[2] = uint8_t((k[2] & ~1) | (k[0] > 2 || k[1] ? 1 : 0));
        return 0;
    });
}

// ---- Random fighters ----

void gameplay::set_random_fighter(bool on, bool moves, bool cpu) {
    // Moves and CPU choice count only with the main switch on. The three flags are set before the
    // roll and the head pass, and the build fields are emptied after them, so those fields carry
    // nothing over from the former setting, even when the same one is given again.
    with_state(*machine, 0, [&](gameplay_state& s) {
        s.random_on = on;
        s.random_moves = moves && on;
        s.random_cpu = cpu && on;
        s.select_was_showing = 0;
        s.random_fighter_roll();
        s.random_fighter_heads();
        s.neck_records = {};
        s.build_keys = {};
        s.build_frames = {-1, -1};
        s.build_blocks = {};
        s.build_record = {};
        s.build_start = {-1, -1};
        s.build_models = {};
        s.part_models = {};
        s.outgoing_looks = {};
        s.build_was_at_select = 0;
        s.strand_history.clear();
        if (!on) {
            std::vector<uint8_t>& image = machine->rom_regions[model1::regions::maincpu];
            if (!s.strands_moved && image.size() >= random_block_end) {
                std::fill(image.begin() + random_block, image.begin() + random_block_end, uint8_t(0xFF));
                // A special character in Akira's slot reads its head from
                // that block: it is built again, or the slot shows no head.
                if (s.akira_slot > 0) s.akira_slot_heads(s.slot_records[0]);
            }
            if (s.saved_stage_byte >= 0 && image.size() > stage_byte) image[stage_byte] = uint8_t(s.saved_stage_byte);
        }
        return 0;
    });
}

bool gameplay::set_random_player(int player, std::string_view choice) {
    if (!is_vf() || (player != 0 && player != 1)) return false;
    std::string text;
    // Spaces go and letters become capitals before the lookup, so a name in the map must be in
    // that form to be found. The cast matters because toupper is undefined for negative char
    // values.
    for (char c : choice)
        if (c != ' ') text += char(std::toupper(static_cast<unsigned char>(c)));
    int32_t kind = 0;
    uint32_t value = 0;
    if (text.empty()) {
        kind = 0;
    } else if (text == "*") {
        kind = 1;
    } else if (text[0] == '#') {
        // A bare # reads as 0 and is refused like other numbers outside 1 to 7. The choice "# 3"
        // has become "#3" by now and gives kind 3, value 3.
        const long number = std::strtol(text.c_str() + 1, nullptr, 10);
        if (number < 1 || number > 7) return false;
        kind = 3;
        value = uint32_t(number);
    } else {
        const auto& names = random_fighter_names();
        const auto it = names.find(text);
        if (it == names.end()) return false;
        kind = 2;
        value = it->second;
    }
    // The choice is stored only after it has parsed, so a refused one leaves the player's earlier
    // choice in force.
    return with_state(*machine, false, [&](gameplay_state& s) {
        s.slot_kind[std::size_t(player)] = kind;
        s.slot_value[std::size_t(player)] = value;
        return true;
    });
}

const std::map<std::string, uint32_t>& gameplay::random_fighter_names() {
    // with_state would return a copy, so the state is fetched directly here; the static empty map
    // gives the reference something to refer to when there is no state.
    static const std::map<std::string, uint32_t> none;
    const std::shared_ptr<gameplay_state> held = state_of(*machine);
    return held ? held->random_fighter_names() : none;
}

bool gameplay::random_select_hidden(bool idle) {
    return with_state(*machine, false, [&](gameplay_state& s) {
        if (!s.random_on || !s.select_was_showing || machine->backup_ram.size() <= 0x7600) return false;
        const bool plays[2] = {ram_bit(*machine, player_flags[0], 0x08), ram_bit(*machine, player_flags[1], 0x08)};
        // With nobody playing, the caller's idle flag decides, provided at least one player has a
        // choice set. With both playing, nothing is hidden. With only player 1 playing,
        // slot_kind[1], the other side's choice, gives the answer.
        if (!plays[0] && !plays[1]) return idle && (s.slot_kind[0] != 0 || s.slot_kind[1] != 0);
        if (plays[0] && plays[1]) return false;
        return s.slot_kind[plays[0] ? 0 : 1] != 0;
    });
}

// ---- Ranking names ----

std::string gameplay::ranking_names() {
    return with_state(*machine, std::string(), [&](gameplay_state& s) {
        std::string text;
        // Each line is an entry's bytes in hex, a space and the name. The entry's position isn't
        // written, because set_ranking_names finds it again by its bytes; entries without a name
        // are left out.
        const uint8_t* table = ram_at(*machine, ranking_table, ranking_entries * ranking_entry_size);
        if (!table) return text;
        for (uint32_t k = 0; k < ranking_entries; ++k) {
            if (s.ranking_names[k].empty()) continue;
            char hex[3];
            for (uint32_t b = 0; b < ranking_entry_size; ++b) {
                std::snprintf(hex, sizeof hex, "%02x", table[ranking_entry_size * k + b]);
                text += hex;
            }
            text += ' ' + s.ranking_names[k] + '\n';
        }
        return text;
    });
}

void gameplay::set_ranking_names(std::string_view text) {
    with_state(*machine, 0, [&](gameplay_state& s) {
        // The table is looked up before the names are cleared, so a call made while it can't be
        // read keeps the present names.
        const uint8_t* table = ram_at(*machine, ranking_table, ranking_entries * ranking_entry_size);
        if (!table) return 0;
        for (std::string& name : s.ranking_names) name.clear();
        struct line {
            std::array<uint8_t, ranking_entry_size> bytes;
            std::string name;
        };
        std::vector<line> unmatched;
        // An entry takes a name only while it has none, so two lines with the same bytes fill two
        // equal entries in table order instead of overwriting one.
        const auto entry_named = [&](const line& l, std::size_t compared) {
            for (uint32_t k = 0; k < ranking_entries; ++k)
                if (s.ranking_names[k].empty() &&
                    std::equal(l.bytes.begin(), l.bytes.begin() + std::ptrdiff_t(compared), table + ranking_entry_size * k)) {
                    s.ranking_names[k] = l.name;
                    return true;
                }
            return false;
        };
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view t = text.substr(start, end - start);
            start = end + 1;
            // Two hex digits a byte, nothing else: a line that isn't that is skipped whole.
            if (t.size() < 22 || t[20] != ' ') continue;
            line l{};
            bool read = true;
            for (uint32_t b = 0; b < ranking_entry_size && read; ++b) {
                const int hi = hex_digit(t[2 * b]), lo = hex_digit(t[2 * b + 1]);
                read = hi >= 0 && lo >= 0;
                l.bytes[b] = uint8_t(hi << 4 | lo);
            }
            if (!read) continue;
            // Only capitals and question marks survive, which also drops a carriage return at the
            // line's end. A name left with nothing is ignored, a longer one is cut to ten.
            for (char c : t.substr(21))
                if ((c >= 'A' && c <= 'Z') || c == '?') l.name += c;
            if (l.name.empty()) continue;
            if (l.name.size() > 10) l.name.resize(10);
            // Exact matches are settled for all lines first. Only the leftovers are then tried on
            // their first six bytes, so a loose match can't take an entry that a later line names
            // exactly.
            if (!entry_named(l, ranking_entry_size)) unmatched.push_back(std::move(l));
        }
        // Only loose matches raise the version: for those, the bytes in the text differ from the
        // bytes in the table.
        for (const line& l : unmatched)
            if (entry_named(l, 6)) ++s.ranking_names_version;
        std::copy_n(table, s.ranking_copy.size(), s.ranking_copy.begin());
        s.ranking_copy_taken = 1;
        return 0;
    });
}

uint32_t gameplay::ranking_names_version() const {
    return with_state(*machine, 0u, [](gameplay_state& s) { return uint32_t(s.ranking_names_version); });
}

// ---- Screens ----

std::vector<std::string> gameplay::screen_names() const {
    std::vector<std::string> names;
    if (!is_vf()) return names;
    // Rows may share a name; it is listed once, in the place of its first row.
    for (const screen_row& row : vf_screen_table)
        if (std::find(names.begin(), names.end(), row.name) == names.end()) names.emplace_back(row.name);
    return names;
}

bool gameplay::load_screen(const std::string& name, std::vector<uint32_t> pixels, int width, int height) {
    if (!is_vf()) return false;
    return machine->load_screen(name, std::move(pixels), width, height);
}

} // namespace game::vf
