/*
 * Replaces words on their way into the game's processor and records the objects the game is about
 * to drop. copro_read, on_read16 and on_read32 get the program counter with the word read, and
 * return it unchanged unless a case matches. on_read16 also notes object types, the anchor record
 * and hide_far in the gameplay state; copro_read, through collect, uses such state to add dropped
 * objects to s.far.batch when full_draw_distance is set. ship_parts and object_type_of also serve
 * the code that places that batch.
 */
#include "game/swa/detail.h"

#include "game/swa/far_internal.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace game::swa {

using far::read_float;
using far::reg;

namespace {

// Program counters of the game's code where the hooks act.
constexpr uint32_t pc_detail_distance = 0xDDED0;
constexpr uint32_t largest_near_distance = 0x13FFF;  // beyond it the game drops detail
constexpr uint32_t pc_cull[] = {0xDDE54, 0xDDF87, 0xDE017, 0xDE0A7};
constexpr uint32_t pc_drop_without_table[] = {0xDB278, 0xDB3C6, 0xDB574, 0xDB672, 0xDB927};
constexpr uint32_t pc_drop_ship = 0xDBF96;
// The position in this list is the index into s.view_ratios, so the order matters.
constexpr uint32_t pc_view_slot[] = {0xEAE2D, 0xEAE31, 0xEAE35};
constexpr uint32_t pc_detail_zeroed[] = {0xCDFD8, 0xD1D38, 0xE7FD3};

constexpr uint32_t surface_model = 0xDB88C;  // the model word of the surface objects
constexpr uint32_t anchor_model = 0xDBEDC;   // the model word of a record that lists capital ships
constexpr uint32_t ship_list = 0xDF2EE;      // count, then 20-byte entries
constexpr float minimum_view_scale = 0.45f;

template <std::size_t N>
bool among(uint32_t pc, const uint32_t (&list)[N]) {
    return std::find(std::begin(list), std::end(list), pc) != std::end(list);
}

// A far object whose record starts at g, with or without the ship's parts.
void collect(model1& m, gameplay_state& s, uint32_t g, bool part_table) {
    far_object_record r;
    r.position = {read_float(m, g + 0x0C), read_float(m, g + 0x10), read_float(m, g + 0x14)};
    r.tag = far::object_type_of(m, s, g);
    far::mat3 rotation;
    if (!part_table) {
        r.parts.push_back(far::part_template(m.read32(g + 6), m.read32(m.read32(g + 2))));
        if (m.read32(g + 0x24) == surface_model) {
            rotation = far::scaled(far::rot_z(far::angle(m.read16(g + 0x1C))), 2.5f);
            r.surface_kind = true;
        } else {
            const float scale = read_float(m, g + 0x38);
            rotation = far::scaled(
                far::mul(far::rot_z(far::angle(m.read16(g + 0x42))), far::rot_y(far::angle(m.read16(g + 0x40)))),
                scale);
        }
    } else {
        // Parts recorded for this very ship come first, then those of the ship recorded last, then
        // the fixed list. A recorded but empty list does not fall through: the ship gets no
        // record.
        const auto own = s.far.parts.find(g);
        if (own != s.far.parts.end()) r.parts = own->second;
        else if (!s.far.current_parts.empty()) r.parts = s.far.current_parts;
        else r.parts = far::ship_parts(m, s.game_lod, m.read8(g + 0x3B));
        rotation = far::scaled(far::identity3(), 2.48f);
        if (r.parts.empty()) return;
    }
    // Stored row by row, while place_records reads it with from_layout, which takes columns. The
    // result is the transpose: rot_z(b) * rot_y(a) comes back as rot_y(-a) * rot_z(-b), the order
    // type_table_objects uses.
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c) r.rotation[3 * row + c] = rotation[row][c];
    // Must precede the two inserts below, because starting a new batch clears both drawn and
    // records.
    far::start_or_continue(s.far.batch, m.read32(reg(m, 25) + 0x7068));
    if (!part_table) s.far.batch.drawn.insert(g);
    s.far.batch.records.push_back(std::move(r));
}

// The polygon addresses of the coarse surface cells' objects.
std::vector<uint32_t> coarse_cell_objects(const model1& m) {
    const std::vector<uint8_t>& rom = m.rom_regions[model1::regions::maincpu];
    // An address past the ROM reads as 0xFFFF, a type that matches neither case below, so a bad
    // offset adds nothing.
    auto word = [&](uint32_t a) -> uint32_t { return a + 1 < rom.size() ? rom[a] | rom[a + 1] << 8 : 0xFFFF; };
    auto dword = [&](uint32_t a) { return word(a) | word(a + 2) << 16; };
    std::vector<uint32_t> list;
    constexpr uint32_t coarse_table = 0xB40AE;
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t k = 0; k < 16; ++k) {
            // Each table word is an offset from its own address: for r = 1, k = 2 the word at
            // 0xB40D2 is added to 0xB40D2.
            const uint32_t p = coarse_table + 32 * r + 2 * k;
            const uint32_t q = p + word(p);
            const uint32_t type = word(q);
            if (type == 0) list.push_back(dword(q + 6) & 0x7FFFFF);
            else if (type == 3) list.push_back(dword(q + 8) & 0x7FFFFF);
        }
    // effects_for_object looks polygons up with a binary search, which needs this order;
    // duplicates do no harm.
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

// At pc_detail_distance 0x13FFF becomes 0 and 0x14000 stays; at the pc_detail_zeroed counters
// 0x6FFF becomes 0 and 0x7000 stays. The comparison is unsigned, so words with the top bit set
// pass unchanged.
uint32_t lod_result(bool lod, uint32_t pc, uint32_t value) {
    if (lod) return value;
    if (pc == pc_detail_distance) return value <= largest_near_distance ? 0 : value;
    if (value > 0x6FFF) return value;
    return among(pc, pc_detail_zeroed) ? 0 : value;
}

uint8_t destroyer_detail(bool lod, uint8_t value) { return lod || value == 127 ? value : 255; }

uint32_t copro_read(model1& m, gameplay_state& s, uint32_t pc, uint32_t w) {
    if (s.full_draw_distance) {
        if (pc == pc_detail_distance) {
            w = std::min(w, largest_near_distance);
        } else if (among(pc, pc_cull)) {
            // Anything but a negative distance would make the game drop the object.
            const float f = std::bit_cast<float>(w);
            // NaN and negative distances go on to the code below unchanged.
            if (!std::isnan(f) && f >= 0.0f) return std::bit_cast<uint32_t>(-1.0f);
        }
        // The sign bit marks a drop at these counters. The word itself is not altered here, so the
        // game still drops the object and the record is what keeps it for the far-object code.
        if (pc != pc_detail_distance && (w & 0x80000000u)) {
            if (among(pc, pc_drop_without_table)) {
                collect(m, s, reg(m, 20), false);
            } else if (pc == pc_drop_ship && (s.hide_far || s.far_active) &&
                       m.read8(reg(m, 25) + 0x7009) <= 3) {
                collect(m, s, reg(m, 18), true);
            }
        }
        const uint32_t* slot = std::find(std::begin(pc_view_slot), std::end(pc_view_slot), pc);
        if (slot != std::end(pc_view_slot)) {
            const std::size_t i = std::size_t(slot - std::begin(pc_view_slot));
            const uint32_t r28 = reg(m, 28);
            if (r28 < 0x99BE4 || r28 > 0x99CE3) return w;
            const float x = read_float(m, r28 - 4);
            if (x >= minimum_view_scale) {
                // The ratio is learnt while the scale x is large enough and reused below the
                // minimum. With w = 0.9 at x = 0.6 the ratio is 1.5, so a later x = 0.3 yields 1.5
                // * 0.45 = 0.675. The third slot's read makes the ratios valid.
                s.view_ratios[i] = std::bit_cast<float>(w) / x;
                if (i == 2) s.view_ratios_valid = true;
                return w;
            }
            return s.view_ratios_valid ? std::bit_cast<uint32_t>(s.view_ratios[i] * minimum_view_scale) : w;
        }
    }
    return lod_result(s.game_lod, pc, w);
}

uint16_t on_read16(model1& m, gameplay_state& s, uint32_t pc, uint32_t a, uint16_t v) {
    // Which instance uses which type record, the anchor of the capital ships
    // and whether they are hidden: followed whatever the switches.
    if (pc == 0xDB1DD || pc == 0xDB46D) {
        // Unsigned, so an address below the table wraps to a huge k and fails the range test. The
        // field is 26 bytes into a 28-byte entry: a = 0xDF3C0 gives k = 28 and the key 0xDF3A6,
        // the second entry.
        const uint32_t k = a - 0xDF3A4;
        if (k <= 0x40D && k % 28 == 0 && a == reg(m, 4)) s.object_types[a - 26] = reg(m, 11);
    } else if (pc == 0xDB85B) {
        const uint32_t k = a - 0xDF7C2;
        if (k <= 80 && k % 20 == 0 && a == reg(m, 4)) s.object_types[a - 16] = reg(m, 11);
    } else if (pc == 0xDBE87) {
        if (a == reg(m, 4)) {
            // A new anchor record makes the recorded ship parts and the hidden flag stale, so they
            // start over.
            s.anchor_record = reg(m, 20);
            s.hide_far = false;
            s.far.parts.clear();
            s.far.current_parts.clear();
        }
    } else if (pc == 0xDBEE0) {
        if (a == reg(m, 25) + 0x77C4) s.hide_far = (reg(m, 0) & v) != 0;
    }
    if (s.game_lod) return v;
    switch (pc) {
    case 0xDC336:
        if (a == reg(m, 20) + 0x3A) return destroyer_detail(false, uint8_t(v));
        break;
    case 0xDC341:
        if (a == reg(m, 25) + 0x7009 && v == 2) return 0;
        break;
    case 0xDCE68:
        if (a == reg(m, 20) + 0x44)
            return m.read8(reg(m, 20) + 0x3A) == 0xFF && m.read8(reg(m, 25) + 0x7009) != 2 ? v : 0xFFFF;
        break;
    default: break;
    }
    return v;
}

uint32_t on_read32(model1& m, gameplay_state& s, uint32_t pc, uint32_t a, uint32_t v) {
    if (s.game_lod) return v;
    const uint32_t d = reg(m, 20);
    // R20 + 2 holds the pointer to the polygon word and R20 + 6 the texture word, the fields
    // collect reads. The range test below accepts 0x23B68E, 0x23B692 and 0x23B696.
    if (pc == 0xC18AF && a == d + 2) {
        // The low-detail models sit 12 bytes after the high-detail ones.
        if (v - 0x23B68E <= 8 && (v & 3) == 2) return v - 12;
        if (v == 0x23C01A || v == 0x23C016) {
            s.injected_object = true;  // the far-object hook puts the object back
            return 0x23C01E;
        }
    } else if (pc == 0xC18AA && a == d + 6) {
        switch (v) {
        case 0x451A8: return 0x44F9F;
        case 0x45224: return 0x450DA;
        case 0x452A0: return 0x451A7;
        case 0x5360F:
        case 0x53698: return 0x536AD;
        default: break;
        }
    }
    return v;
}

game::object_effects effects_for_object(const model1& m, gameplay_state& s, uint32_t polygon) {
    game::object_effects e;
    if (s.game_lod) return e;
    if (!s.hidden_built) {
        // Built on the first call with forced detail, then kept; the entries are masked to 23
        // bits, so polygon must have that form to match.
        s.hidden_objects = coarse_cell_objects(m);
        s.hidden_built = true;
    }
    e.skip = std::binary_search(s.hidden_objects.begin(), s.hidden_objects.end(), polygon);
    return e;
}

namespace far {

std::vector<game::render_object> ship_parts(model1& m, bool game_lod, uint8_t flags) {
    static constexpr uint32_t detailed[] = {
        0x9B584, 0x9ACF4, 0x9B09C, 0x9A65C, 0x9A764, 0x9A86C, 0x9A974, 0x9B374, 0x9AABC, 0x9B37C,
        0x9ABC4, 0x9B0A4, 0x9B0AC, 0x9B0CC, 0x9B0DC, 0x9B0D4, 0,       0x9B59C, 0x9B5B4, 0x9B5BC,
        0x9B5D4, 0x9B5C4, 0x9B5CC, 0x9AD04, 0x9AD24, 0x9AD0C, 0x9AD1C, 0x9AD3C, 0x9AD44, 0x9AD2C};
    static constexpr uint32_t simple[] = {0x9A644, 0x9AA84, 0x9AAA4, 0x9B104, 0, 0x9B5E4, 0x9ACD4};
    const uint32_t flagged = (flags & 2) ? 0xDC8C8 : 0xDC8C0;
    std::vector<game::render_object> parts;
    auto add = [&](uint32_t a) {
        // The 0 entry stands for the part chosen by bit 1 of the flags. Each address holds the
        // polygon word, then the texture word.
        if (a == 0) a = flagged;
        parts.push_back(part_template(m.read32(a + 4), m.read32(a)));
    };
    if (game_lod) std::for_each(std::begin(simple), std::end(simple), add);
    else std::for_each(std::begin(detailed), std::end(detailed), add);
    return parts;
}

uint32_t object_type_of(model1& m, const gameplay_state& s, uint32_t g) {
    // The map runs from type entry to instance, hence the linear search for the reverse direction.
    for (const auto& [key, instance] : s.object_types)
        if (instance == g) return key;
    const uint32_t p = s.anchor_record;
    if (p != 0 && m.read32(p + 0x24) == anchor_model) {
        // The smaller count keeps the result inside the ship list. Instance i = 2 maps to 0xDF2EE
        // + 2 + 40 = 0xDF318, the same tag far_ships gives that entry.
        const uint32_t n = std::min(m.read16(p + 0x32), m.read16(ship_list));
        for (uint32_t i = 0; i < n; ++i)
            if (m.read16(p + 0x36 + 2 * i) + 0x400000u == g) return ship_list + 2 + 20 * i;
    }
    return g;
}

} // namespace far

} // namespace game::swa
