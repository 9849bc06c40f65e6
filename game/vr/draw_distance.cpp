/*
 * Adds objects to the game's display list through hooks that share gameplay_state. When the game
 * publishes its cell list, vr_visible_cells_on_write copies it, marks the block of cells around
 * the camera and sets cells_ready. As the list is written, vr_extended_scenery notes the cars the
 * game draws; at the scenery point it clears cells_ready and runs build. That works out which
 * cells the game covers itself and appends the scenery of the others, then cars, trackside objects
 * and props. When a check stops the pass, none of its objects are returned.
 */
#include "game/vr/draw_distance.h"

#include "board/model1.h"
#include "game/vr/lod_props.h"
#include "game/vr/scenery_internal.h"
#include "game/vr/vr_game.h"

#include <algorithm>
#include <cmath>

namespace game::vr {

namespace {

using namespace scenery;

constexpr uint32_t cost_address = 0x5011A0;
constexpr uint32_t trackside_end_address = 0x501368;
constexpr uint32_t cell_table_address = 0x501948;
constexpr uint32_t gated_props_address = 0x501A35;
constexpr uint32_t trackside_first = 0x407900;
// Room for 270 records of 0x80 bytes (0x8700 / 0x80), the most add_trackside will walk.
constexpr uint32_t trackside_span = 0x8700;
constexpr uint32_t car_shadow_entry = 0x2E06A0;
constexpr uint32_t car_part_table = 0xFF13B9;
constexpr uint32_t cow_table = 0xFD9503;
// Bounds the walk of a cell's list in case its zero terminator never comes.
constexpr uint32_t scenery_list_limit = 4096;

// Compared with the word at +0x0A of a trackside record. Markers and banners can be added in both
// modes, posts and cows only with the extended distance on.
constexpr uint32_t type_marker = 0xFFCC7D, type_post = 0xFFACF0, type_banner = 0xFFD2D8, type_cows = 0xFFC380;

// Sixteen records 0x280 apart: k = 0 is 0x400D00 and k = 15 is 0x403280.
uint32_t car_record(int k) { return 0x400D00 + static_cast<uint32_t>(k) * 0x280; }
// Angles are signed 16-bit with 0x10000 to a full turn, so 0xC000 reads as -16384, a quarter turn
// backwards.
int32_t angle_at(model1& m, uint32_t a) { return static_cast<int16_t>(peek16(m, a)); }

// Turns an empty pose into the exception vr_extended_scenery catches. vr_record_pose has already
// reported the cause, so nothing is printed here.
std::array<float, 12> pose_or_stop(model1& m, uint32_t record, std::array<int32_t, 3> angles, float lift, float along) {
    const std::optional<std::array<float, 12>> pose = vr_record_pose(m, record, angles, lift, along);
    if (!pose) throw stopped{};
    return *pose;
}

// Walks a cell's scenery list: `visit` gets each entry's address. An entry
// address of 0 or all ones is a cell without scenery.
template <class Visit>
void walk_cell(model1& m, uint32_t table, uint32_t cell, Visit visit) {
    const uint32_t list = peek32(m, table + 4 * cell);
    if (list == 0 || list == 0xFFFFFFFF) return;
    const uint32_t words = polygon_rom_words(m);
    for (uint32_t n = 0;; ++n) {
        const uint32_t entry = list + 12 * n;
        // Only the first word is checked at this point, because a terminator may be the last word
        // of the ROM window. The full 12 bytes are checked once the entry proves to be a real one.
        if (!in_rom_window(entry, 4)) VR_STOP(m, "VR draw distance: invalid scenery ROM address %08x", entry);
        const uint32_t polygon = peek32(m, entry);
        if (polygon == 0) return;
        if (n == scenery_list_limit) VR_STOP(m, "VR draw distance: unterminated scenery cell %d", static_cast<int>(cell));
        if (!in_rom_window(entry, 12)) VR_STOP(m, "VR draw distance: invalid scenery ROM address %08x", entry);
        if (polygon >= words)
            VR_STOP(m, "VR draw distance: invalid scenery polygon %08x in cell %d", polygon, static_cast<int>(cell));
        visit(entry);
    }
}

// Adds active rival cars the game left out. An active record has the top bit of its first word
// set. The player's own record is skipped.
void add_cars(model1& m, gameplay_state& s, std::vector<game::render_object>& out) {
    const uint32_t player = peek32(m, player_record_address);
    for (int k = 0; k < 16; ++k) {
        const uint32_t r = car_record(k);
        if (!(peek32(m, r) & 0x80000000u) || r == player) continue;
        const uint32_t cell = peek16(m, r + 0x34);
        if (cell >= 256) VR_STOP(m, "VR draw distance: invalid car cell %u for record %06x", cell, r);
        if (!s.extended_draw_distance && !s.visible_cells[cell]) continue;
        if (s.drawn_cars[static_cast<size_t>(k)]) continue;
        // With no car draw noted in this list, drawn_cars says nothing, so whether the game draws
        // the car's cell decides instead.
        if (!s.drawn_cars_noted && game_draws_cell(m, cell)) continue;

        // The two headings are added in 16 bits so the sum wraps like an angle: 0x7000 + 0x2000
        // gives 0x9000, which is -28672.
        const int32_t heading = static_cast<int16_t>(static_cast<uint16_t>(peek16(m, r + 0x4E) + peek16(m, r + 0x6E)));
        const int32_t pitch = angle_at(m, r + 0x4C), roll = angle_at(m, r + 0x50);
        const float lift = peek_float(m, r + 0x52);
        const std::array<float, 12> body = pose_or_stop(m, r, {heading, pitch, roll}, lift, 0.0f);
        const char* polygon_message = "VR draw distance: invalid car polygon %08x for record %06x";
        // With LOD on a car is the single model at +0xA8; otherwise it is three objects: shadow,
        // body and one further part.
        if (s.lod) {
            push_model(m, out, r, peek32(m, r + 0xA8), body, 0, polygon_message);
            continue;
        }
        std::array<float, 12> shadow =
            pose_or_stop(m, r, {heading, angle_at(m, r + 0x2A), angle_at(m, r + 0x2E)}, 0.0f, 0.0f);
        const float roll_cos = std::cos(radians(roll)), pitch_cos = std::cos(radians(pitch));
        // Shrinks the shadow's first row by the cosine of the roll and its third by that of the
        // pitch, so a tilted body casts a narrower or shorter shadow. A roll of 60 degrees halves
        // the first row.
        for (int i = 0; i < 3; ++i) shadow[i] *= roll_cos, shadow[6 + i] *= pitch_cos;
        push_model(m, out, r, car_shadow_entry, shadow, 1, polygon_message);
        push_model(m, out, r, peek32(m, r + 0xAC), body, 0, polygon_message);
        // Bits 1 to 3 pick one of eight table entries: 0x0B & 0xE is 0xA, which gives entry 5. The
        // part is then placed 0.15 back along the body's second row, so it follows the car's tilt.
        const uint32_t part_entry = peek32(m, car_part_table + 4 * ((peek16(m, r + 0xB4) & 0xE) / 2));
        push_model(m, out, r, part_entry, pose_or_stop(m, r, {heading, pitch, roll}, lift, -0.15f), 2, polygon_message);
    }
}

void add_cows(model1& m, uint32_t h, std::vector<game::render_object>& out) {
    const uint32_t n = peek8(m, h + 0x5A);
    // The index j becomes the part number in push_model's identity, which has room for four parts
    // per record.
    if (n >= 4) VR_STOP(m, "VR draw distance: invalid cow count %d for record %06x", static_cast<int>(n), h);
    if (n == 0) return;
    const uint16_t a = peek16(m, h + 0x2C);
    // Flipping the top bit turns the model by half a turn.
    const std::array<float, 12> p = pose_or_stop(m, h, {static_cast<int16_t>(a ^ 0x8000), angle_at(m, h + 0x2A), 0}, 0, 0);
    const uint32_t entry = peek32(m, cow_table + 4 * (peek16(m, h + 0x4A) & 15));
    // The subtraction wraps in 8 bits, so a byte of 1 gives 76.5 / 331.5, about 0.23, and 0 wraps
    // to 255 and gives exactly 1.
    const float size = (static_cast<float>(static_cast<uint8_t>(peek8(m, h + 0x5B) - 1)) + 76.5f) / 331.5f;
    // Three places 120 degrees apart on a circle of radius 2.
    static constexpr uint16_t turns[3] = {0xD556, 0x2AAA, 0x8000};
    for (uint32_t j = 0; j < n; ++j) {
        std::array<float, 12> pose = p;
        if (n > 1) {
            const float t = radians(-static_cast<int32_t>(static_cast<uint16_t>(a + turns[j])));
            pose[9] += 2.0f * std::sin(t);
            pose[11] += 2.0f * std::cos(t);
        }
        // Only the last one is scaled. Elements 0 to 8 are the rotation rows; the position in 9 to
        // 11 must stay as it is.
        if (j == n - 1)
            for (int i = 0; i < 9; ++i) pose[static_cast<size_t>(i)] *= size;
        push_model(m, out, h, entry, pose, j, nullptr);
    }
}

void add_trackside(model1& m, gameplay_state& s, std::vector<game::render_object>& out) {
    const uint32_t end = peek32(m, trackside_end_address);
    if (end == 0) return;
    // The end must lie a whole number of records from the start, or the loop below would read past
    // it into a partial record.
    if (end < trackside_first || end - trackside_first > trackside_span || end % 0x80 != 0)
        VR_STOP(m, "VR draw distance: invalid scenery records end %06x", end);
    for (uint32_t h = trackside_first; h < end; h += 0x80) {
        if (!(peek32(m, h) & 0x80000000u)) continue;
        const uint32_t type = peek32(m, h + 0x0A);
        const bool always = type == type_marker || type == type_banner;
        const bool extended_only = type == type_post || type == type_cows;
        if (!always && !(extended_only && s.extended_draw_distance)) continue;
        const uint32_t cell = peek16(m, h + 0x34);
        if (cell >= 256) VR_STOP(m, "VR draw distance: invalid trackside object cell %u", cell);
        // With the extended distance off, an object must be near the camera and in a cell the game
        // does not draw, or it would appear twice.
        if (!s.extended_draw_distance && !(s.visible_cells[cell] && !game_draws_cell(m, cell))) continue;
        const int32_t first = angle_at(m, h + 0x2C), second = angle_at(m, h + 0x2A), third = angle_at(m, h + 0x2E);
        switch (type) {
        case type_marker:
            push_model(m, out, h, peek32(m, h + 0x4C),
                       pose_or_stop(m, h, {first, second, third}, peek_float(m, h + 0x5E), peek_float(m, h + 0x67)), 0,
                       nullptr);
            break;
        case type_post: push_model(m, out, h, peek32(m, h + 0x18), pose_or_stop(m, h, {0, third, 0}, 0, 0), 0, nullptr); break;
        case type_banner: {
            const std::array<float, 12> a = pose_or_stop(m, h, {first, 0, 0}, 0, 0);
            std::array<float, 12> b = pose_or_stop(m, h, {first, 0, third}, 0, 0);
            const float along = peek_float(m, h + 0x4C);
            // Moves the second model along the first one's second row by the record's own
            // distance, and 0.2 against its third row. Using a's rows keeps the offset free of b's
            // extra turn.
            for (int i = 0; i < 3; ++i) b[9 + i] += along * a[3 + i] - 0.2f * a[6 + i];
            push_model(m, out, h, peek32(m, h + 0x44), a, 1, nullptr);
            push_model(m, out, h, peek32(m, h + 0x18), b, 2, nullptr);
            break;
        }
        // Only type_cows gets here, since the filter above drops other types.
        default: add_cows(m, h, out); break;
        }
    }
}

// Adds the props sighted before the last cell publish that the game does not show itself. Types
// with a zero gate are not handled here, and gated types also need the game's flag byte to be set.
void add_props(model1& m, gameplay_state& s, std::vector<game::render_object>& out) {
    const bool gated_shown = peek8(m, gated_props_address) != 0;
    for (const prop_sighting& p : s.pending_props) {
        if (p.game_shows) continue;
        const uint32_t type = peek32(m, p.record + 0x0A);
        if (animated_prop_gate(type) == 0) continue;
        const uint32_t cell = peek16(m, p.record + 0x34);
        if (cell >= 256) VR_STOP(m, "VR draw distance: invalid animated scenery cell %u", cell);
        if (!s.extended_draw_distance && !s.visible_cells[cell]) continue;
        if (animated_prop_gated(type) && !gated_shown) continue;
        scenery::append_prop_objects(m, p.record, out);
    }
    s.pending_props.clear();
}

std::vector<game::render_object> build(model1& m, gameplay_state& s) {
    std::vector<game::render_object> out;
    const uint32_t table = peek32(m, cell_table_address);
    // The table holds 256 list addresses of 4 bytes, one for each cell.
    if (!in_rom_window(table, 1024)) VR_STOP(m, "VR draw distance: invalid scenery ROM address %08x", table);

    // The cells the game draws itself: with LOD on it stops at its budget.
    std::array<bool, 256> game_drew{};
    uint32_t cost = peek32(m, cost_address);
    const auto budget = static_cast<int32_t>(peek32(m, budget_address));
    for (uint32_t i = 0; i < s.listed_count; ++i) {
        const uint32_t cell = s.listed_order[i];
        if (!s.lod) {
            game_drew[cell] = true;
            continue;
        }
        // The first listed cell is drawn whatever it costs. Later ones count only while the
        // running cost, the sum of each entry's third word, is within the budget; once over, it
        // stops growing, so the rest are skipped too.
        if (i > 0 && static_cast<int32_t>(cost) > budget) continue;
        game_drew[cell] = true;
        walk_cell(m, table, cell, [&](uint32_t entry) { cost += peek32(m, entry + 8); });
    }

    // Every other cell, nearest the anchor first, ties by cell number.
    const uint32_t anchor = m.cpu.reg[22];
    if (anchor > 255) VR_STOP(m, "VR draw distance: invalid anchor cell %d", static_cast<int>(anchor));
    std::array<uint32_t, 256> order{};
    for (uint32_t c = 0; c < 256; ++c) {
        const int dc = static_cast<int>(c & 15) - static_cast<int>(anchor & 15);
        const int dr = static_cast<int>(c >> 4) - static_cast<int>(anchor >> 4);
        // Sorting plain numbers gives both orders at once. From anchor 0x35, cell 0x47 is 2
        // columns and 1 row away, so its key is 5 << 8 | 0x47 = 0x547.
        order[c] = static_cast<uint32_t>(dc * dc + dr * dr) << 8 | c;  // distance, then cell
    }
    std::sort(order.begin(), order.end());
    for (uint32_t key : order) {
        const uint32_t cell = key & 0xFF;
        if (game_drew[cell] || (!s.extended_draw_distance && !s.visible_cells[cell])) continue;
        walk_cell(m, table, cell, [&](uint32_t entry) {
            // Cell scenery gets only a polygon and a texture; unlike push_model's objects it has
            // no matrix or record.
            game::render_object o;
            o.polygon = peek32(m, entry);
            o.texture = peek32(m, entry + 4);
            out.push_back(o);
        });
    }

    const uint8_t state = vr_game_state(m);
    // Cars are added in these two states only; trackside objects and props are not tied to them.
    if (state == 3 || state == 20) add_cars(m, s, out);
    add_trackside(m, s, out);
    add_props(m, s, out);
    return out;
}

} // namespace

namespace scenery {

// Reads the polygon and texture addresses at `entry` and appends them with a pose. A null message
// skips the polygon check; any other must take the polygon and then the record as its two values.
void push_model(model1& m, std::vector<game::render_object>& out, uint32_t record, uint32_t entry,
                const std::array<float, 12>& pose, uint32_t part, const char* polygon_message) {
    if (!in_rom_window(entry, 8)) VR_STOP(m, "VR draw distance: invalid scenery ROM address %08x", entry);
    game::render_object o;
    o.polygon = peek32(m, entry);
    o.texture = peek32(m, entry + 4);
    if (polygon_message && (o.polygon == 0 || o.polygon >= polygon_rom_words(m))) VR_STOP(m, polygon_message, o.polygon, record);
    o.record = record;
    o.matrix = pose;
    o.has_matrix = true;
    o.colour_scale = 1.0f;
    // Gives each part of a record its own stable number: record 0x400D00 with part 1 is 0x1003401.
    // Widening to 64 bits first keeps the product from overflowing.
    o.identity = uint64_t{record} * 4 + part;
    out.push_back(o);
}

} // namespace scenery

std::optional<std::array<float, 12>> vr_record_pose(model1& m, uint32_t record, std::array<int32_t, 3> angles, float lift,
                                                    float along) {
    const float a0 = radians(angles[0]), a1 = radians(angles[1]), a2 = radians(angles[2]);
    const float s0 = std::sin(a0), c0 = std::cos(a0), s1 = std::sin(a1), c1 = std::cos(a1);
    const float s2 = std::sin(a2), c2 = std::cos(a2);
    // With only angles[0] set, to a quarter turn, the rows are (0, 0, 1), (0, 1, 0) and (-1, 0,
    // 0).
    std::array<float, 12> p{c0 * c2 - s0 * s1 * s2, -c1 * s2,      c0 * s1 * s2 + c2 * s0,
                            c0 * s2 + c2 * s0 * s1, c1 * c2,       s0 * s2 - c0 * c2 * s1,
                            -c1 * s0,               s1,            c0 * c1};
    // The rotation must be filled in first, as p[3] to p[5] are the direction `along` moves in.
    p[9] = peek_float(m, record + 0x1E) + along * p[3];
    p[10] = peek_float(m, record + 0x22) + lift + along * p[4];
    p[11] = peek_float(m, record + 0x26) + along * p[5];
    if (!std::all_of(p.begin(), p.end(), [](float f) { return std::isfinite(f); })) {
        report_once(m, "VR draw distance: non-finite pose for record %06x", record);
        return std::nullopt;
    }
    return p;
}

void vr_on_reset(model1& m, gameplay_state& s) {
    m.look_back = false;
    // Keeps build from running on cells listed before the reset; the next publish sets it again.
    s.cells_ready = false;
    s.reset_frame_pending = true;
    s.visible_cells.reset();
    s.collected_props.clear();
    s.pending_props.clear();
    s.monitor_racer_count = 0;
    s.sky_view_valid = false;
}

void vr_visible_cells_on_write(model1& m, gameplay_state& s, uint16_t lane_mask) {
    // The registers read below hold the expected values only at this instruction, so writes from
    // elsewhere are ignored.
    if (!(lane_mask & 0xFF) || m.cpu.reg[v60_device::R_PC] != cell_publish_pc) return;
    const uint32_t n = peek8(m, cell_count_address);
    if (n > 25) {
        report_once(m, "VR draw distance: invalid scenery count %d", static_cast<int>(n));
        return;
    }
    s.listed_cells.fill(false);
    s.listed_count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t cell = peek8(m, cell_count_address + 1 + i);
        if (s.listed_cells[cell]) {
            report_once(m, "VR draw distance: duplicate scenery cell %d", static_cast<int>(cell));
            return;
        }
        s.listed_cells[cell] = true;
        s.listed_order[s.listed_count++] = cell;
    }
    const uint32_t camera = m.cpu.reg[21];
    if (camera > 255) {
        report_once(m, "VR draw distance: invalid camera cell %u", camera);
        return;
    }
    s.visible_cells.reset();
    const int row = static_cast<int>(camera >> 4), column = static_cast<int>(camera & 15);
    // Clamping at the edges of the 16 x 16 grid stops the block from wrapping into another row.
    // Camera cell 0x01 gives rows 0 to 2 and columns 0 to 3, 12 cells instead of 25.
    for (int r = std::max(row - 2, 0); r <= std::min(row + 2, 15); ++r)
        for (int k = std::max(column - 2, 0); k <= std::min(column + 2, 15); ++k) s.visible_cells.set(static_cast<size_t>(r * 16 + k));
    s.cells_ready = true;
    // Swapped, not copied: the collecting vector keeps its storage.
    std::swap(s.pending_props, s.collected_props);
    // After the swap this holds the previous pending list, including anything left by a stopped
    // pass.
    s.collected_props.clear();
}

std::vector<game::render_object> vr_extended_scenery(model1& m, gameplay_state& s, uint32_t position) {
    const uint32_t pc = m.cpu.reg[v60_device::R_PC];
    // Position 0 starts a new list, so the cars noted for the last one are forgotten, whichever
    // routine is writing.
    if (position == 0) {
        s.drawn_cars.fill(false);
        s.drawn_cars_noted = false;
    }
    if (pc != list_writer_pc) return {};
    // The word on top of the stack is the return address, which tells which caller is writing.
    const uint32_t ret = peek32(m, m.cpu.reg[v60_device::R_SP]);
    if (std::find(car_draw_returns.begin(), car_draw_returns.end(), ret) != car_draw_returns.end()) {
        const uint32_t record = m.cpu.reg[19];
        const int k = car_index(record);
        if (k < 0) {
            report_once(m, "VR draw distance: invalid drawn car record %06x", record);
            return {};
        }
        s.drawn_cars[static_cast<size_t>(k)] = true;
        s.drawn_cars_noted = true;
    }
    const bool wanted = s.extended_draw_distance || (m.look_back && !m.free_cam);
    if (!wanted || !s.cells_ready || ret != scenery_point_return) return {};
    // Cleared before build, so each publish is used at most once even if the pass stops.
    s.cells_ready = false;
    try {
        return build(m, s);
    } catch (const stopped&) {
        return {};
    }
}

} // namespace game::vr
