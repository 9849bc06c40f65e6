/*
 * Changes what the game reads at chosen program counters, and rebuilds animated trackside props as
 * render objects from their records. vr_read32_hook is the centre of the first part: it samples
 * the heading for the sky, lifts the drawing budget for certain callers and, when a prop's handler
 * tests its visibility word, notes the record and the result in collected_props.
 * append_prop_objects picks the models and poses for such a record by its type, with
 * animated_prop_objects as the form that gives an empty list on a stop. The functions at the end
 * recognise the player's own car as it is drawn and report which cars stand in drawn cells.
 */
#include "game/vr/lod_props.h"

#include "board/model1.h"
#include "game/vr/scenery_internal.h"
#include "game/vr/vr_game.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace game::vr {

namespace {

using namespace scenery;

constexpr uint32_t distance_test_pcs[2] = {0xFEFBF5, 0xFF0D3B};
constexpr uint32_t minus_one = 0xBF800000;  // -1.0f
constexpr uint32_t view_read_address = 0x501A2C, view_read_pc = 0xFE48DC;
constexpr uint32_t unlimited = 0x7FFFFFFF;
// Callers of the budget test that draw trackside props.
constexpr std::array<uint32_t, 28> prop_budget_returns{
    0xFFAB97, 0xFFACB3, 0xFFB254, 0xFFB607, 0xFFB72C, 0xFFB81C, 0xFFB859, 0xFFC0A1, 0xFFC235, 0xFFC251,
    0xFFCEC9, 0xFFD19C, 0xFFD5D3, 0xFFD603, 0xFFD72B, 0xFFD809, 0xFFD85A, 0xFFD9E8, 0xFFDA21, 0xFFDA67,
    0xFFDB49, 0xFFDB9A, 0xFFDBD5, 0xFFDDD4, 0xFFDDEB, 0xFFDE6E, 0xFFDEDC, 0xFFDF42};
// Bounds collected_props; sightings past this many are dropped.
constexpr size_t sighting_limit = 4096;

struct prop_type {
    uint32_t type;
    uint32_t mask;  // the visibility words its handler tests
};
constexpr std::array<prop_type, 14> animated_props{{
    {0xFFAAB5, 0x501AC0}, {0xFFABD1, 0x501AA0}, {0xFFB0DC, 0x501AC0}, {0xFFB56F, 0x501AA0}, {0xFFB66A, 0x501AC0},
    {0xFFB75A, 0x501AC0}, {0xFFBF6C, 0x501AA0}, {0xFFC1A3, 0x501AA0}, {0xFFD0D3, 0x501AC0}, {0xFFD635, 0x501AA0},
    {0xFFD76B, 0x501AA0}, {0xFFD919, 0x501AA0}, {0xFFDAAB, 0x501AA0}, {0xFFDC3E, 0x501AC0},
}};

const prop_type* find_prop(uint32_t type) {
    for (const prop_type& p : animated_props)
        if (p.type == type) return &p;
    return nullptr;
}

uint32_t player_record(model1& m) { return peek32(m, player_record_address); }

vec3 floats_at(model1& m, uint32_t a) { return {peek_float(m, a), peek_float(m, a + 4), peek_float(m, a + 8)}; }

// The model entry of animation frame f from the table named at +0x18.
uint32_t animation_entry(model1& m, uint32_t record, uint32_t frames) {
    const uint16_t f = peek16(m, record + 0x1C);
    // Frames count from 1 and wrap, which needs a power of two: with 32 frames, frame 1 and frame
    // 33 take entry 0, and frame 0 takes entry 31.
    const uint32_t at = peek32(m, record + 0x18) + 4 * ((f - 1u) & (frames - 1));
    if (!in_rom_window(at, 4)) VR_STOP(m, "VR draw distance: invalid scenery ROM address %08x", at);
    return peek32(m, at);
}

constexpr const char* prop_polygon_message = "VR draw distance: invalid polygon %08x for animated record %06x";

void push(model1& m, std::vector<game::render_object>& out, uint32_t record, uint32_t entry, const rotation& r, vec3 t,
          uint32_t part) {
    push_model(m, out, record, entry, pose_of(r, t), part, prop_polygon_message);
}

// Lights only the objects from index first on, so callers note out.size() before they push their
// parts.
void light_from(std::vector<game::render_object>& out, size_t first, vec3 light) {
    for (size_t i = first; i < out.size(); ++i) {
        out[i].light = {light.x, light.y, light.z};
        out[i].has_light = true;
    }
}

// Ten rotating parts on ROM paths (a windmill's sails, a ride's cars).
void ten_part_prop(model1& m, uint32_t h, int32_t a, uint16_t f, std::vector<game::render_object>& out) {
    const uint32_t entries = peek32(m, h + 0x18);
    // The quarter turn with the sine and cosine single precision gives it.
    const rotation quarter{-4.371139e-8f, 0, 1, 0, 1, 0, -1, 0, -4.371139e-8f};
    for (uint32_t i = 0; i < 10; ++i) {
        const vec3 base = floats_at(m, 0xFFC0B6 + 12 * i);
        const float radius = peek_float(m, 0xFFC156 + 4 * i);
        // Parts stand a tenth of a turn apart, 65536 / 10 cut to 6553; the cast wraps the sum
        // within one turn.
        const auto turn = static_cast<uint16_t>(a + 6553 * static_cast<int32_t>(i));
        // Each part reads 25 entries (50 bytes) further on than the one before, so the ten move
        // through the same table out of step.
        const uint16_t g = peek16(m, 0xFD9BC3 + 2 * (f & 0xFF) + 50 * i);
        // A table value of 768 means no tilt; 800 gives 32 about x and 64 about z. The casts keep
        // values below 768 negative.
        const int32_t g1 = static_cast<int16_t>(g - 768), g2 = static_cast<int16_t>(2 * g - 1536);
        const rotation r = rot_z(g2) * rot_x(g1) * (rot_y(turn) * quarter);
        const float st = std::sin(radians(turn)), ct = std::cos(radians(turn));
        const vec3 t = base + radius * vec3{-st, 0, ct} + vec3{0, -0.00075f * static_cast<float>(g), 0};
        const uint32_t at = entries + 4 * i;
        if (!in_rom_window(at, 4)) VR_STOP(m, "VR draw distance: invalid scenery ROM address %08x", at);
        push(m, out, h, peek32(m, at), r, t, i);
    }
}

void palm(model1& m, uint32_t h, int32_t a, vec3 p, std::vector<game::render_object>& out) {
    const size_t first = out.size();
    const uint32_t trunk = animation_entry(m, h, 128);
    const rotation base = rot_y(a);
    // With this bit clear the palm is a single model; with it set, the trunk is followed by three
    // leaves that are posed one by one.
    if (!(peek8(m, h + 0x36) & 2)) {
        push(m, out, h, trunk, base, p, 0);
    } else {
        const uint8_t sway = peek8(m, h + 0x38);
        // A sway of 0 means upright and skips the table.
        push(m, out, h, trunk, sway ? rot_x(peek16(m, 0xFD9061 + 2 * sway)) * base : base, p, 0);
        const uint32_t n = peek8(m, h + 0x37);
        static constexpr uint16_t leaf_turns[3] = {0x93FF, 0x47FF, 0xBC01};
        const float sa = std::sin(radians(a)), ca = std::cos(radians(a));
        for (uint32_t j = 0; j < 3; ++j) {
            const int32_t turn = a + leaf_turns[j];
            // The tables hold four entries per leaf, picked by n: for n = 2 and leaf 1 the tilt is
            // at byte 12 and the height at byte 24.
            const uint16_t tilt = peek16(m, 0xFD9429 + 2 * n + 8 * j);
            const float height = peek_float(m, 0xFD90B1 + 4 * n + 16 * j);
            const float reach = peek_float(m, 0xFD9271 + 4 * n + 16 * j);
            rotation r = rot_x(tilt) * rot_y(turn);
            // Scaling the matrix makes the second and third leaf three quarters of the size
            // without moving them, since the position is worked out apart from it.
            if (j > 0)
                for (float& v : r) v *= 0.75f;
            // The leaf sits 1.5 along the palm's own heading, raised by height, then moved out by
            // reach along the leaf's heading.
            const vec3 t = p + 1.5f * vec3{-sa, 0, ca} + vec3{0, height, 0} +
                           reach * vec3{-std::sin(radians(turn)), 0, std::cos(radians(turn))};
            push(m, out, h, 0x2E04E0, r, t, j + 1);
        }
    }
    // Lit from the game's view record, like the game's own palms.
    const uint32_t view = peek32(m, h + 0x0E);
    // The light is three floats at +0x10, which end 0x1C bytes into the view record: 0x53FFE4 is
    // the last address where they still end by 0x53FFFF.
    if (view < 0x500000 || view > 0x53FFE4) VR_STOP(m, "VR draw distance: invalid palm view %08x for record %06x", view, h);
    const vec3 light = floats_at(m, view + 0x10);
    // This is the squared length, used only to refuse a zero or overflowing light; the vector is
    // passed on unscaled. The parts are already in out when a stop happens here.
    const float length = light.x * light.x + light.y * light.y + light.z * light.z;
    if (!std::isfinite(light.x) || !std::isfinite(light.y) || !std::isfinite(light.z) || !std::isfinite(length) ||
        length == 0.0f)
        VR_STOP(m, "VR draw distance: invalid palm light for record %06x", h);
    light_from(out, first, light);
}

} // namespace

namespace scenery {

void append_prop_objects(model1& m, uint32_t h, std::vector<game::render_object>& out) {
    const uint32_t type = peek32(m, h + 0x0A);
    if (!find_prop(type)) return;
    const int32_t a = static_cast<int16_t>(peek16(m, h + 0x2C));
    const uint16_t f = peek16(m, h + 0x1C);
    vec3 p = floats_at(m, h + 0x1E);
    const rotation ry = rot_y(a);
    // Turns an offset given in the prop's own axes by its heading, so attached parts stay in place
    // on a turned prop.
    auto local = [&](float x, float y, float z) { return x * row(ry, 0) + y * row(ry, 1) + z * row(ry, 2); };
    const uint32_t own_entry = peek32(m, h + 0x18);
    switch (type) {
    case 0xFFAAB5: case 0xFFABD1: case 0xFFB56F: case 0xFFB66A: push(m, out, h, own_entry, ry, p, 0); break;
    case 0xFFB0DC: {
        const size_t first = out.size();
        push(m, out, h, animation_entry(m, h, 32), ry, p, 0);
        light_from(out, first, {0, 0, 1});
        break;
    }
    case 0xFFB75A:
        push(m, out, h, own_entry, ry, p, 0);
        push(m, out, h, 0x2E00E0, rot_z(static_cast<int16_t>(peek16(m, h + 0x2E))) * ry, p + local(0, 11.54f, -4.44f), 1);
        break;
    case 0xFFBF6C: ten_part_prop(m, h, a, f, out); break;
    case 0xFFC1A3:
        push(m, out, h, 0x2E01C0, ry, p, 0);
        push(m, out, h, animation_entry(m, h, 32), ry, p, 1);
        break;
    case 0xFFD0D3: {
        const size_t first = out.size();
        rotation r = rot_z(static_cast<int16_t>(peek16(m, h + 0x2E))) * rot_x(static_cast<int16_t>(peek16(m, h + 0x2A))) * ry;
        // Doubles the model's size; its position p is not scaled.
        for (float& v : r) v *= 2.0f;
        push(m, out, h, own_entry, r, p, 0);
        light_from(out, first, {0, 0, 1});
        break;
    }
    case 0xFFD635:
        // This type and the three after it stand at a fixed place in ROM, which replaces the
        // position read from the record. They are the types animated_prop_gated names.
        p = floats_at(m, 0xFFD73A);
        push(m, out, h, own_entry, ry, p, 0);
        break;
    case 0xFFD76B: {
        p = floats_at(m, 0xFFD8E3);
        push(m, out, h, own_entry, ry, p, 0);
        // The table holds 64 angles and bit 6 of the frame flips the sign, so the swing repeats
        // after 128 frames: frames 10 and 74 give opposite angles.
        int32_t t = static_cast<int16_t>(peek16(m, 0xFFD863 + 2 * (f & 0x3F)));
        if (f & 0x40) t = static_cast<int16_t>(-t);
        push(m, out, h, 0x2E0110, rot_z(t) * ry, p + vec3{0, 26.5f, 0}, 1);
        break;
    }
    case 0xFFD919: {
        p = floats_at(m, 0xFFDA78);
        push(m, out, h, 0x2E0130, ry, p + local(0, 0, -0.5f), 0);
        push(m, out, h, 0x2E0140, ry, p + local(0, 44.2f, -1), 1);
        push(m, out, h, 0x2E0150, rot_z(static_cast<int16_t>(peek16(m, h + 0x2E))) * ry, p + local(0, 44.2f, 2), 2);
        break;
    }
    case 0xFFDAAB: {
        p = floats_at(m, 0xFFDBDE);
        const uint16_t hinge = peek16(m, h + 0x2A);
        // Folds the hinge angle: it falls from 0x3FFF at 0 to 0 at 0x7FFF, then climbs from 1 at
        // 0x8000 to 0x4000 at 0xFFFF.
        const int32_t u = hinge < 0x8000 ? 0x3FFF - (hinge >> 1) : (hinge >> 1) - 0x3FFF;
        // Spins sixteen times for one round of the hinge angle, the product being cut to 16 bits.
        const int32_t w = static_cast<int16_t>(static_cast<uint16_t>(16 * hinge));
        push(m, out, h, own_entry, ry, p, 0);
        const rotation r1 = rot_x(u) * ry;
        const vec3 t1 = p + local(0, 4, -3.02f);
        push(m, out, h, 0x2E0170, r1, t1, 1);
        // Offset along the rows of r1 rather than ry, so this part follows the tilt of the one it
        // sits on.
        push(m, out, h, 0x2E0180, rot_y(w) * r1, t1 + -0.9f * row(r1, 1) + 11.02f * row(r1, 2), 2);
        break;
    }
    // Of the listed types only 0xFFDC3E gets here. A type added to animated_props without its own
    // case would be drawn as a palm too.
    default: palm(m, h, a, p, out); break;
    }
}

} // namespace scenery

// Keep this in step with vr_lod_override, which applies the same rule to the raw word.
float lod_distance(bool lod, uint32_t pc, float value) {
    return !lod && (pc == distance_test_pcs[0] || pc == distance_test_pcs[1]) ? -1.0f : value;
}

// The place lies 15 bytes into the type's handler, so 0xFFAAB5 gives 0xFFAAC4; vr_read32_hook
// subtracts the same 15 to get back to the type. 0 stands for an unknown type.
uint32_t animated_prop_gate(uint32_t type) { return find_prop(type) ? type + 15 : 0; }

uint32_t animated_prop_mask(uint32_t type) {
    const prop_type* p = find_prop(type);
    return p ? p->mask : 0;
}

bool animated_prop_gated(uint32_t type) {
    return type == 0xFFD635 || type == 0xFFD76B || type == 0xFFD919 || type == 0xFFDAAB;
}

std::vector<game::render_object> animated_prop_objects(model1& m, uint32_t record) {
    std::vector<game::render_object> out;
    try {
        scenery::append_prop_objects(m, record, out);
    } catch (const stopped&) {
        return {};
    }
    return out;
}

uint32_t vr_lod_override(const gameplay_state& s, uint32_t pc, uint32_t word) {
    return !s.lod && (pc == distance_test_pcs[0] || pc == distance_test_pcs[1]) ? minus_one : word;
}

// Takes the value already read and returns the one the game is to see. Collecting sky samples and
// prop sightings leaves the value as it was.
uint32_t vr_read32_hook(model1& m, gameplay_state& s, uint32_t pc, uint32_t address, uint32_t value) {
    const bool view_read = address == view_read_address && pc == view_read_pc;
    if (view_read) {
        // The sky follows the player's heading: a sample per game frame.
        const uint32_t p = player_record(m);
        if (car_index(p) >= 0) {
            auto angle = [&](uint32_t a, uint32_t b) {
                // The sum wraps at 16 bits and becomes 0-1023 twice per turn: 0x4000 gives 512 and
                // 0x8000 gives 0 again.
                return static_cast<float>((static_cast<uint16_t>(peek16(m, p + a) + peek16(m, p + b)) >> 5) & 0x3FF);
            };
            const float u = angle(0x2C, 0x1B8), v = angle(0x4E, 0x6E);
            const std::array<float, 4> sample{u, v, u, u};
            // After a gap the first sample serves as the previous one too, so the sky doesn't
            // sweep across from an old heading.
            s.previous_sky_view = s.sky_view_valid ? s.sky_view : sample;
            s.sky_view = sample;
            s.sky_view_valid = true;
        } else {
            s.sky_view_valid = false;
        }
    }

    if (address == budget_address) {
        const bool lift_pc = pc == 0xFF84A2 || pc == 0xFF848A;
        if (pc == 0xFF5E33 && !s.lod) return unlimited;
        if (lift_pc && !s.lod) return unlimited;
        // With lod on, the budget is lifted only for known callers, told apart by the return
        // address on top of the stack. Other callers fall through and get the real value.
        if (lift_pc && (s.extended_draw_distance || (m.look_back && !m.free_cam))) {
            const uint32_t ret = peek32(m, m.cpu.reg[v60_device::R_SP]);
            // The scenery point's budget is lifted only while a cell list
            // waits for its extra objects.
            if (pc == 0xFF84A2 && ret == 0xFF846F) return s.cells_ready ? unlimited : value;
            if (std::find(prop_budget_returns.begin(), prop_budget_returns.end(), ret) != prop_budget_returns.end())
                return unlimited;
        }
    }

    // Covers both groups of eight visibility words, at 0x501AA0 and 0x501AC0. The test on pc keeps
    // the subtraction below from wrapping.
    if (address >= 0x501AA0 && address <= 0x501ADC && pc >= 15) {
        if (const prop_type* prop = find_prop(pc - 15); prop && address >= prop->mask && address < prop->mask + 32) {
            const uint32_t record = m.cpu.reg[25];
            const uint32_t cell = peek16(m, record + 0x34);
            // Finds the word that holds the cell's bit: cell 77 gives 77 >> 3 = 9, masked to byte
            // offset 8, and bit 77 & 31 = 13. Reads of the other seven words are passed over.
            if (cell <= 255 && address == prop->mask + ((cell >> 3) & 0x1C) && s.collected_props.size() < sighting_limit)
                s.collected_props.push_back({record, ((value >> (cell & 31)) & 1) != 0});
        }
    }

    if (view_read && m.look_back && !m.free_cam) return value ^ 0x8000;  // the view turned half a turn
    return value;
}

// True only while the CPU stands at 0xFF8500, called from the one return address tested here, so
// the same record drawn from elsewhere is not matched.
bool vr_view_object_filter(model1& m, uint32_t record) {
    return peek8(m, 0x501D02) != 1 && record == player_record(m) && m.cpu.reg[v60_device::R_PC] == 0xFF8500 &&
           peek32(m, m.cpu.reg[v60_device::R_SP]) == 0xFEFB46;
}

// Unlike vr_view_object_filter this ignores the byte at 0x501D02, and on a machine with a link
// board it accepts a second caller.
bool vr_player_object_filter(model1& m, uint32_t record) {
    if (record != player_record(m) || m.cpu.reg[v60_device::R_PC] != 0xFF8500) return false;
    const uint32_t ret = peek32(m, m.cpu.reg[v60_device::R_SP]);
    return ret == 0xFEFB46 || (ret == 0xFEAD29 && m.link);
}

// The record only decides whether to answer: it must be one of the first eight cars. The list then
// covers all of those whose first word has its top bit set, and one bad cell or position empties
// the whole list.
std::vector<game::record_visibility> vr_far_car_visibility(model1& m, uint32_t record) {
    const int k = car_index(record);
    const uint8_t state = vr_game_state(m);
    if (k < 0 || k >= 8 || (state != 20 && state != 3)) return {};
    std::vector<game::record_visibility> out;
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t r = 0x400D00 + 0x280 * i;
        if (!(peek32(m, r) & 0x80000000u)) continue;
        const uint32_t cell = peek16(m, r + 0x34);
        if (cell >= 256) {
            report_once(m, "VR car visibility: invalid course cell %u for record %06x", cell, r);
            return {};
        }
        const vec3 p = floats_at(m, r + 0x1E);
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            report_once(m, "VR car visibility: non-finite position for record %06x", r);
            return {};
        }
        // Virtua Racing keeps "hidden"; the board's record keeps its opposite.
        out.push_back({r, {p.x, p.y, p.z}, game_draws_cell(m, cell)});
    }
    return out;
}

} // namespace game::vr
