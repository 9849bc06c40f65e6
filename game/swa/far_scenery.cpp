/*
 * Adds scenery objects to what the emulated game draws, for a wider picture, a longer view or
 * finer detail. extra_objects looks at the program counter and hands over to a routine that reads
 * the CPU's registers and the game's tables at that moment, so it has to run while the CPU stands
 * at the hooked instruction. The two surface routines turn ring tables of cell offsets into a
 * cached plan of side and far cells, then place those cells relative to the cell being drawn.
 * Progress through a plan, layers already served and caches live in s.far and carry over between
 * calls.
 */
#include "game/swa/far_scenery.h"

#include "game/swa/far_internal.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace game::swa {

using far::read_float;
using far::reg;

namespace {

constexpr double two_pi = 2 * std::numbers::pi;

// Program counters inside the game's drawing routines.
constexpr uint32_t pc_injected = 0xC18C1;
constexpr uint32_t pc_row_object = 0xC191B;
constexpr uint32_t row_caller = 0xC57D6;
constexpr uint32_t pc_trench = 0xD5525;
constexpr uint32_t pc_wrapping_surface = 0xEADAE;
constexpr uint32_t pc_bounded_surface = 0xEB1EB;

// The layer records the surface routines walk (64 bytes each) in R28.
constexpr uint32_t layer_records = 0x99BE0;
// The end is inclusive: four records of 64 bytes run from 0x99BE0 to 0x99CDF, which keeps the
// layer number worked out from R28 within 0 to 3.
constexpr uint32_t layer_records_end = 0x99CDF;

constexpr uint32_t coarse_cells = 0xB40AE;  // 16 x 16
constexpr uint32_t fine_cells = 0xB0962;    // 32 x 32
// Counted in cells of the map being drawn, not in world units.
constexpr int far_radius = 18;

bool widened(const model1& m) { return m.wide && m.extra_columns > 0; }

// A V60 register used as a shift count: only 0 to 31 shift.
bool shift_ok(uint32_t n) { return n < 32; }

// A cell's record in the game's tables: an object's two words and angle.
struct cell_record {
    bool object = false;
    uint32_t texture = 0, polygon = 0;
    uint16_t angle = 0;
    // Filled in by bounded_record; table_record leaves it at 0.
    int16_t height = 0;
};

// Records of the wrapping surface's tables: type 0 (words) or 3 (angle, words).
cell_record table_record(model1& m, uint32_t entry) {
    // The entry holds a 16-bit distance from its own address to the record: an entry at 0x1000
    // that holds 0x20 leads to 0x1020.
    const uint32_t q = entry + m.read16(entry);
    cell_record r;
    const uint16_t type = m.read16(q);
    // Other types fall through with object still false, which callers take as an empty cell.
    if (type == 0) {
        r = {true, m.read32(q + 2), m.read32(q + 6), 0, 0};
    } else if (type == 3) {
        r = {true, m.read32(q + 4), m.read32(q + 8), m.read16(q + 2), 0};
    }
    return r;
}
cell_record coarse_record(model1& m, int x, int y) {
    // Masking wraps the surface in both directions, negative cells included: x = 17, y = -1 gives
    // column 1 of row 15, entry 241.
    return table_record(m, coarse_cells + 2 * uint32_t((x & 15) + 16 * (y & 15)));
}
cell_record fine_record(model1& m, int x, int y) {
    return table_record(m, fine_cells + 2 * uint32_t((x & 31) + 32 * (y & 31)));
}

game::render_object placed(const cell_record& r, float rotation, float x, float z) {
    game::render_object o = far::part_template(r.texture, r.polygon);
    const float c = std::cos(rotation), s = std::sin(rotation);
    // A turn about the y axis in the first nine values, then the translation in the last three.
    // Height stays 0 here; the bounded surface sets matrix[10] afterwards.
    o.matrix = {c, 0, -s, 0, 1, 0, s, 0, c, x, 0, z};
    o.has_matrix = true;
    return o;
}

void with_bounds(model1& m, gameplay_state& s, game::render_object& o) {
    o.bounds = far::bounds_of(m, s.far, o.polygon);
    o.has_bounds = true;
}

// A cell of the wrapping surface at the cell (cx, cy), placed relative to a
// reference angle c at (d, e); forced detail draws a coarse cell as its
// four fine cells (half size 2^(f - 1)).
void emit_cell(model1& m, const gameplay_state& s, const cell_record& r, int cx, int cy, float c, float d, float e,
               uint32_t f, std::vector<game::render_object>& out) {
    // The offset is turned by c and c is taken off the object's angle, so the result is in the
    // frame of an object that itself stands at angle c.
    const float cc = std::cos(c), sc = std::sin(c);
    if (s.game_lod) {
        if (!r.object) return;
        out.push_back(placed(r, far::angle(r.angle) - c, d * cc - e * sc, d * sc + e * cc));
        return;
    }
    // With f = 0, f - 1 would wrap to a huge shift count, so there is no half cell to place.
    if (f < 1 || !shift_ok(f - 1)) return;
    const float h = static_cast<float>(uint64_t{1} << (f - 1));
    for (int qy = 0; qy < 2; ++qy)
        for (int qx = 0; qx < 2; ++qx) {
            // In this branch r is not consulted: the fine table alone decides which of the four
            // quarters have an object.
            const cell_record fine = fine_record(m, 2 * cx + qx, 2 * cy + qy);
            if (!fine.object) continue;
            // h is the spacing of the fine cells. With f = 12 it is 2048, so their centres lie
            // 1024 units either side of (d, e).
            const float x = d - h / 2 + float(qx) * h, z = e - h / 2 + float(qy) * h;
            out.push_back(placed(fine, far::angle(fine.angle) - c, x * cc - z * sc, x * sc + z * cc));
        }
}

// Ring table: a count of rings, then per ring a count and (dx, dy) bytes.
std::vector<std::vector<cell>> read_rings(model1& m, uint32_t table) {
    // Offsets are signed bytes and an empty ring keeps its place, so ring numbers stay true to the
    // table. The bytes 2, 1, 3, 0xFF, 0 give two rings: one with the cell (3, -1) and one with
    // none.
    std::vector<std::vector<cell>> rings(m.read8(table));
    uint32_t a = table + 1;
    for (auto& ring : rings) {
        const uint8_t n = m.read8(a++);
        for (uint8_t i = 0; i < n; ++i, a += 2)
            ring.emplace_back(static_cast<int8_t>(m.read8(a)), static_cast<int8_t>(m.read8(a + 1)));
    }
    return rings;
}

double length(const cell& c) { return std::hypot(double(c.first), double(c.second)); }

double reach(const std::vector<std::vector<cell>>& rings) {
    double r = 0;
    for (const auto& ring : rings)
        for (const cell& c : ring) r = std::max(r, length(c));
    return r;
}

// Extra heading sectors the widened (and, with full distance, the far) view spans.
int extra_sectors(const model1& m, const gameplay_state& s) {
    // The result counts sectors on one side of the heading; build_plan takes that many on both
    // sides.
    const int sides = widened(m) ? int(side_headings(m.extra_columns)) : 0;
    return s.full_draw_distance ? sides + 1 : sides;
}

// Collects what a heading's own rings leave out: side cells listed by other headings, and far
// cells past the ring tables. Classes 0 and 1 hold offsets in fine cells, classes 2 and 3 in
// coarse ones, so the two pairs must not be mixed.
template <class TableOf>
cell_plan build_plan(model1& m, const gameplay_state& s, int heading, int sectors, TableOf table_of) {
    auto rings_of = [&](int g) {
        heading_rings h;
        for (int c = 0; c < 4; ++c) h[std::size_t(c)] = read_rings(m, table_of(c, g & 31));
        return h;
    };
    const heading_rings current = rings_of(heading);
    std::vector<heading_rings> others;
    // The order is +1, -1, +2, -2 and so on to +16, which with the current heading covers all 32.
    // Both the prefix taken below and side_cells rely on nearer headings coming first.
    for (int k = 1; k <= 16; ++k) {
        others.push_back(rings_of(heading + k));
        if (k < 16) others.push_back(rings_of(heading - k));
    }
    std::array<float, 4> radii{};
    // Each class reaches as far as the current heading's rings do; cells of other headings beyond
    // that are dropped.
    for (int c = 0; c < 4; ++c) radii[std::size_t(c)] = float(reach(current[std::size_t(c)]));
    std::vector<cell> near;
    for (const auto& ring : current[3]) near.insert(near.end(), ring.begin(), ring.end());
    float min_distance = float(reach(current[3]));
    // Because the two sides alternate, the first 2 * sectors entries are the neighbours within
    // that many sectors: 2 sectors take +1, -1, +2 and -2.
    const std::size_t widened_arrays = std::min<std::size_t>(2 * std::size_t(sectors), others.size());
    for (std::size_t i = 0; i < widened_arrays; ++i) {
        const float r = float(reach(others[i][3]));
        if (s.full_draw_distance) radii[3] = std::max(radii[3], r);
        for (const auto& ring : others[i][3]) near.insert(near.end(), ring.begin(), ring.end());
        // The shortest reach of the sectors in view. Beyond it a cell may be missing from some of
        // them, so far_cells checks such cells against the set below.
        min_distance = std::min(min_distance, r);
    }
    cell_plan plan;
    plan.side = side_cells(current, others, radii);
    std::set<cell> have;
    // Gathers the coarse cells already covered, under the same radius limit that side_cells uses,
    // so that far_cells does not fill a gap that a side cell already fills. It must be complete
    // before far_cells runs.
    auto add_have = [&](const heading_rings& h, bool bounded) {
        for (int c = 2; c < 4; ++c)
            for (const auto& ring : h[std::size_t(c)])
                for (const cell& p : ring)
                    if (!bounded || length(p) <= radii[std::size_t(c)]) have.insert(p);
    };
    add_have(current, false);
    for (const heading_rings& h : others) add_have(h, true);
    for (int c = 0; c < 4; ++c)
        for (std::size_t r = 0; r < current[std::size_t(c)].size(); ++r)
            for (const cell& p : current[std::size_t(c)][r]) plan.rings[std::size_t(c)].emplace(p, int(r));
    plan.far = far_cells(near, far_radius, &have, min_distance);
    return plan;
}

// A plan is built once per key, so whatever changes its contents has to be part of the key.
// wrapping_surface keeps a pointer to the result between calls, so a stored plan must stay at its
// address while in use.
template <class TableOf>
const cell_plan& plan_for(model1& m, gameplay_state& s, uint64_t key, int heading, int sectors, TableOf table_of) {
    auto found = s.far.plans.find(key);
    if (found != s.far.plans.end()) return found->second;
    ++s.far.plan_builds;
    return s.far.plans.emplace(key, build_plan(m, s, heading, sectors, table_of)).first->second;
}

uint64_t plan_key(uint32_t base, int heading, int sectors, bool full) {
    // Doubling the sector count frees bit 0 for the full-distance flag, and the count must stay
    // below 128 to keep clear of the heading. Heading 5 with 2 sectors and full distance gives
    // 0x505 in the low 16 bits.
    return uint64_t{base} << 16 | uint64_t(heading) << 8 | uint64_t(2 * sectors) | uint64_t(full);
}

// Far cells of a heading's class-3 ring table alone, when no plan is in use.
const std::vector<cell>& plain_far_cells(model1& m, gameplay_state& s, uint32_t table) {
    auto found = s.far.far_cell_lists.find(table);
    if (found != s.far.far_cell_lists.end()) return found->second;
    std::vector<cell> near;
    for (const auto& ring : read_rings(m, table)) near.insert(near.end(), ring.begin(), ring.end());
    // Without a set of covered cells, far_cells returns just those farther out than the longest
    // offset in this table, and the distance of 0 is not used.
    return s.far.far_cell_lists.emplace(table, far_cells(near, far_radius, nullptr, 0)).first->second;
}

// Copies of a row of objects continued into the widened picture, 45 units apart.
std::vector<game::render_object> widened_rows(model1& m, gameplay_state& s, uint32_t index) {
    // The command's second word comes next; one copy set per command.
    if (int64_t{index} == s.far.last_row_index + 1) return {};
    // A skipped second word is not stored, so a command starting right after it still gets its
    // copies.
    s.far.last_row_index = index;
    const uint32_t r3 = reg(m, 3);
    if (r3 < 101 || r3 > 120) return {};
    const double side = m.extra_columns;
    // The picture's 248 columns stand for 270 units. With 62 extra columns the view spans 337.5,
    // the surplus of 67.5 is one and a half steps, and n becomes 2.
    const int n = int(std::ceil((((side + 248) * 270 / 248) - 270) / 45));
    if (n < 1) return {};
    // Odd values of R3 extend the row towards positive x, even ones towards negative x.
    const float step = (r3 & 1) ? 45.0f : -45.0f;
    std::vector<game::render_object> out;
    for (int k = 1; k <= n; ++k) {
        game::render_object o = far::part_template(reg(m, 1), reg(m, 2));
        o.matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1, float(k) * step, 0, 0};
        o.has_matrix = true;
        out.push_back(o);
    }
    return out;
}

// The trench's rows further ahead: a ROM table of rows of four objects.
std::vector<game::render_object> trench_rows(model1& m, gameplay_state& s) {
    const uint32_t r1 = reg(m, 1);
    if (!s.full_draw_distance || reg(m, 3) != 1 || reg(m, 4) != 1 || r1 < 0x269516 || r1 > 0x269B15) return {};
    if (read_float(m, reg(m, 25) + 0x7424) > -511.0f) return {};
    // The last row starts at 0x269AF6 and its 32 bytes end at 0x269B15. From an R1 above 0x269AEE,
    // the next row at R1 + 8 would lie past it.
    if (r1 > 0x269AEE) return {};
    std::vector<game::render_object> out;
    for (uint32_t k = 1, row = r1 + 8; row <= 0x269AF6; ++k, row += 32)
        for (uint32_t j = 0; j < 4; ++j) {
            game::render_object o = far::part_template(m.read32(row + 8 * j), m.read32(row + 8 * j + 4));
            // Positions are relative to the fourth object of the current row, the one R1 points at
            // when R1 + 8 is the next row. So j = 3 has z = 0, j = 0 has z = 6144, and later rows
            // follow at steps of -2048 in x.
            o.matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1, -2048.0f * float(k), 0, 6144.0f - 2048.0f * float(j)};
            o.has_matrix = true;
            out.push_back(o);
        }
    return out;
}

// The wrapping surface, drawn cell by cell from its ring tables.
std::vector<game::render_object> wrapping_surface(model1& m, gameplay_state& s) {
    const uint32_t r28 = reg(m, 28);
    if (r28 < layer_records || r28 > layer_records_end) return {};
    const uint32_t o = r28 - layer_records;
    // Records are 64 bytes, so R28 = 0x99C60 is layer 2 and 0x99CA0 is layer 3.
    const int layer = int(o >> 6);
    const uint32_t shift = reg(m, 6), row_shift = reg(m, 7);
    if (!shift_ok(shift) || !shift_ok(row_shift)) return {};
    // The shift is signed, so positions below zero give negative cells, which the mask in
    // map_entry then wraps.
    const int cx = int32_t(reg(m, 0)) >> shift, cy = int32_t(reg(m, 1)) >> shift;
    const uint32_t mask = reg(m, 4);
    auto map_entry = [&](int x, int y) {
        return reg(m, 10) + 2 * (((uint32_t(y) & mask) << row_shift) + (uint32_t(x) & mask));
    };
    const cell_record drawn = table_record(m, map_entry(cx, cy));

    // A layer's table has 32 headings of 4 bytes, 128 bytes in all. Stepping back by the layer
    // number reaches the class 0 table, from which table_of can address all four.
    const uint32_t base = m.read32(reg(m, 18) - 4) - 128u * uint32_t(layer);
    const int heading = m.read16(reg(m, 20) + 26) & 0x1F;
    auto table_of = [&](int c, int g) { return m.read32(base + 4 * uint32_t(g) + 128 * uint32_t(c)); };
    const int sectors = extra_sectors(m, s);
    far_scenery_state& f = s.far;
    if (sectors == 0) {
        f.plan = nullptr;
        f.plan_layer = layer;
    } else if (f.plan && f.plan_layer >= 0 && layer >= f.plan_layer && m.frame_number - f.plan_frame <= 4) {
        f.plan_layer = layer;
    } else {
        f.plan = &plan_for(m, s, plan_key(base, heading, sectors, s.full_draw_distance), heading, sectors, table_of);
        f.progress = 0;
        f.plan_layer = layer;
        f.plan_frame = m.frame_number;
    }

    std::vector<game::render_object> out;
    const int r13 = int32_t(reg(m, 13)), r14 = int32_t(reg(m, 14));
    // The side cells below are placed with a reference angle of 0, which fits only when the drawn
    // object is not turned.
    if (f.plan && drawn.object && drawn.angle == 0) {
        const auto& near = f.plan->rings[std::size_t(layer)];
        // The ring of the cell being drawn tells how far the game has got in this layer. If the
        // cell is not in the plan's rings, progress stays put and a later cell picks up from
        // there.
        const auto found = near.find({cx - r13, cy - r14});
        if (found != near.end()) {
            const int rd = found->second;
            // R13 and R14 are in the layer's own cells, fine in layers 0 and 1, so halving them
            // gives coarse cells in all four layers.
            const int cam_x = layer < 2 ? r13 >> 1 : r13, cam_y = layer < 2 ? r14 >> 1 : r14;
            const int64_t here_x = int64_t{cx} << shift, here_y = int64_t{cy} << shift;
            for (; f.progress < f.plan->side.size(); ++f.progress) {
                const side_cell& c = f.plan->side[f.progress];
                // The list is sorted by class and ring, so the first cell not yet due ends this
                // batch. In class 1, ring 2, that means class 0 and class 1 up to ring 2 go out.
                // Layer 3, where o is at least 192, releases all that is left.
                if (o <= 191 && !(c.cls < layer || (c.cls == layer && c.ring <= rd))) break;
                if (c.whole) {
                    const int wx = cam_x + c.x, wy = cam_y + c.y;
                    // Subtracting in 64-bit integers before converting keeps the offset exact
                    // where two large world positions would lose digits as floats. A coarse cell
                    // is 4096 units wide, a fine one 2048.
                    const float d = float(int64_t{wx} * 4096 - here_x), e = float(int64_t{wy} * 4096 - here_y);
                    // emit_cell may add no object, one or four, so the start is noted and bounds
                    // go to whatever was added.
                    const std::size_t from = out.size();
                    emit_cell(m, s, coarse_record(m, wx, wy), wx, wy, 0.0f, d, e, 12, out);
                    for (std::size_t i = from; i < out.size(); ++i) with_bounds(m, s, out[i]);
                } else {
                    const int wx = 2 * cam_x + c.x, wy = 2 * cam_y + c.y;
                    const cell_record r = fine_record(m, wx, wy);
                    if (!r.object) continue;
                    out.push_back(placed(r, far::angle(r.angle), float(int64_t{wx} * 2048 - here_x),
                                         float(int64_t{wy} * 2048 - here_y)));
                    with_bounds(m, s, out.back());
                }
            }
        }
    }
    if (r28 >= 0x99C60) {
        // Layer 2 rearms the far cells, which then go out once, with the first suitable cell of
        // layer 3.
        if (layer == 2) f.far_cells_served = false;
        // The drawn cell itself gets its four fine cells, at offset 0 and turned back by its own
        // angle, since they are placed relative to it.
        if (!s.game_lod && drawn.object) emit_cell(m, s, drawn, cx, cy, far::angle(drawn.angle), 0, 0, shift, out);
    }
    if (r28 >= 0x99CA0 && s.full_draw_distance && !f.far_cells_served && drawn.object && drawn.angle == 0) {
        f.far_cells_served = true;
        const std::vector<cell>& cells = f.plan ? f.plan->far : plain_far_cells(m, s, table_of(3, heading));
        for (const cell& c : cells) {
            const int x = r13 + c.first, y = r14 + c.second;
            const float d = float(int64_t(x - cx) << shift), e = float(int64_t(y - cy) << shift);
            emit_cell(m, s, table_record(m, map_entry(x, y)), x, y, 0.0f, d, e, shift, out);
        }
    }
    return out;
}

// A cell of the bounded surface's map; types 0 to 4 carry an object.
cell_record bounded_record(model1& m, int x, int y) {
    const uint32_t width = reg(m, 8), height = reg(m, 9), row_shift = reg(m, 7);
    cell_record r;
    // A negative coordinate becomes a very large unsigned one and fails the size test, so this map
    // ends at its edges instead of wrapping.
    if (uint32_t(x) >= width || uint32_t(y) >= height || !shift_ok(row_shift)) return r;
    const uint32_t entry = reg(m, 10) + 2 * (uint32_t(x) + (uint32_t(y) << row_shift));
    const uint32_t q = entry + m.read16(entry);
    // These type numbers differ from those in table_record: here type 1 has an angle, type 2 a
    // height, and type 3 a height followed by an angle. Type 4 takes its height from work memory
    // at R25 + 0x7730, shared by all cells of that type.
    switch (m.read16(q)) {
    case 0: r = {true, m.read32(q + 2), m.read32(q + 6), 0, 0}; break;
    case 1: r = {true, m.read32(q + 4), m.read32(q + 8), m.read16(q + 2), 0}; break;
    case 2: r = {true, m.read32(q + 4), m.read32(q + 8), 0, far::read_signed16(m, q + 2)}; break;
    case 3: r = {true, m.read32(q + 6), m.read32(q + 10), m.read16(q + 4), far::read_signed16(m, q + 2)}; break;
    case 4: r = {true, m.read32(q + 2), m.read32(q + 6), 0, far::read_signed16(m, reg(m, 25) + 0x7730)}; break;
    default: break;
    }
    return r;
}

// The bounded surface: a map of known size, drawn layer by layer.
std::vector<game::render_object> bounded_surface(model1& m, gameplay_state& s) {
    const uint32_t r28 = reg(m, 28);
    if (r28 < layer_records || r28 > layer_records_end) return {};
    if (!s.full_draw_distance && !widened(m)) return {};
    const int layer = int((r28 - layer_records) >> 6);
    far_scenery_state& f = s.far;
    // A new frame or a step back to a lower layer starts a new pass, in which each layer may be
    // served once more.
    if (layer < f.done_layer || m.frame_number != f.done_frame) f.done_bits = 0;
    f.done_layer = layer;
    f.done_frame = m.frame_number;
    if (f.done_bits & (1u << layer)) return {};
    const uint32_t shift = reg(m, 6);
    if (!shift_ok(shift)) return {};
    const int cx = int(reg(m, 0) >> shift), cy = int(reg(m, 1) >> shift);
    const cell_record drawn = bounded_record(m, cx, cy);
    if (!drawn.object) return {};
    // Marked only once a cell with an object turns up, because the added objects need one to be
    // placed against. Until then the layer's next cell tries again.
    f.done_bits |= 1u << layer;

    // Here the classes have separate tables found through consecutive 4-byte pointers, so table_of
    // reads twice: first the class pointer, then the heading's entry.
    const uint32_t base = reg(m, 18) - 4 - 4 * uint32_t(layer);
    const int heading = m.read16(reg(m, 20) + 26) & 0x1F;
    auto table_of = [&](int c, int g) { return m.read32(m.read32(base + 4 * uint32_t(c)) + 4 * uint32_t(g)); };
    const int sectors = extra_sectors(m, s);
    const int r13 = int32_t(reg(m, 13)), r14 = int32_t(reg(m, 14));
    const float a = far::angle(drawn.angle), ca = std::cos(a), sa = std::sin(a);
    std::vector<game::render_object> out;
    auto emit = [&](int x, int y) {
        const cell_record r = bounded_record(m, x, y);
        if (!r.object) return;
        // The offset is turned into the frame of the drawn object, which may stand at any angle
        // here, unlike in the wrapping surface.
        const float l = float(int64_t(x - cx) << shift), n = float(int64_t(y - cy) << shift);
        game::render_object o = placed(r, far::angle(r.angle) - a, l * ca - n * sa, l * sa + n * ca);
        // Height is relative too: a cell at 30 beside a drawn one at 50 goes to -20.
        o.matrix[10] = float(r.height - drawn.height);
        with_bounds(m, s, o);
        out.push_back(o);
    };
    const bool far_layer = layer == 3 && s.full_draw_distance;
    if (sectors > 0) {
        const cell_plan& plan =
            plan_for(m, s, plan_key(base, heading, sectors, s.full_draw_distance), heading, sectors, table_of);
        for (const side_cell& c : plan.side) {
            // A quarter of a coarse cell keeps class 2 or 3 but is given in fine cells, so it has
            // to go out with layer 1, whose camera cell and shift use that unit.
            const int cls = !c.whole && c.cls >= 2 ? 1 : c.cls;
            if (cls == layer) emit(r13 + c.x, r14 + c.y);
        }
        if (far_layer)
            for (const cell& c : plan.far) emit(r13 + c.first, r14 + c.second);
    } else if (far_layer) {
        for (const cell& c : plain_far_cells(m, s, table_of(3, heading))) emit(r13 + c.first, r14 + c.second);
    }
    return out;
}

} // namespace

std::vector<cell> far_cells(const std::vector<cell>& near, int radius, const std::set<cell>* have,
                            float min_distance) {
    double maxd = 0, sx = 0, sy = 0;
    for (const cell& c : near) {
        const double d = length(c);
        maxd = std::max(maxd, d);
        // Summing unit vectors gives the middle direction of the fan without favouring long
        // offsets. Cells nearer than 2 are left out because their direction is too coarse to tell.
        if (d >= 2) sx += c.first / d, sy += c.second / d;
    }
    // No usable cells, or directions that cancel out exactly, leave no heading to extend.
    if (sx == 0 && sy == 0) return {};
    const double heading = std::atan2(sy, sx);
    // The remainder brings the difference into -pi to pi, so a fan across the back of the circle
    // is measured the short way round.
    auto off_heading = [&](int x, int y) { return std::fabs(std::remainder(std::atan2(y, x) - heading, two_pi)); };
    double spread = 0;
    for (const cell& c : near)
        if (length(c) >= 2) spread = std::max(spread, off_heading(c.first, c.second));
    if (radius < 0) return {};
    std::vector<cell> out;
    for (int y = -radius; y <= radius; ++y)
        for (int x = -radius; x <= radius; ++x) {
            const double d = std::hypot(double(x), double(y));
            // Beyond the longest known offset a cell qualifies by distance alone. Between
            // min_distance and that, it qualifies only if the given set lacks it.
            const bool candidate = d > maxd || (have && d > min_distance && !have->count({x, y}));
            if (!candidate || d > radius) continue;
            // About 0.7 is half the diagonal of a unit cell, so a cell counts when its corner
            // reaches into the fan. At distance 7 this adds 0.1 radian to the spread.
            if (off_heading(x, y) <= std::asin(std::min(0.7 / d, 1.0)) + spread) out.emplace_back(x, y);
        }
    std::stable_sort(out.begin(), out.end(), [](const cell& a, const cell& b) {
        return a.first * a.first + a.second * a.second < b.first * b.first + b.second * b.second;
    });
    return out;
}

std::vector<side_cell> side_cells(const heading_rings& current, const std::vector<heading_rings>& others,
                                  const std::array<float, 4>& radii) {
    std::set<cell> fine, coarse;
    for (int c = 0; c < 4; ++c)
        for (const auto& ring : current[std::size_t(c)]) (c < 2 ? fine : coarse).insert(ring.begin(), ring.end());
    // The first entry for a cell stays, and the headings arrive nearest first, so a cell takes its
    // class and ring from the nearest heading that lists it.
    std::map<cell, std::pair<int, int>> fine_found, coarse_found;
    for (const heading_rings& h : others)
        for (int c = 0; c < 4; ++c)
            for (std::size_t r = 0; r < h[std::size_t(c)].size(); ++r)
                for (const cell& p : h[std::size_t(c)][r]) {
                    if (length(p) > radii[std::size_t(c)]) continue;
                    if (c < 2 ? fine.count(p) : coarse.count(p)) continue;
                    (c < 2 ? fine_found : coarse_found).emplace(p, std::pair{c, int(r)});
                }
    std::set<cell> done = coarse, emitted;
    std::vector<side_cell> out;
    for (const auto& [p, where] : coarse_found) {
        const auto [x, y] = p;
        const cell quarter[] = {{2 * x, 2 * y}, {2 * x + 1, 2 * y}, {2 * x, 2 * y + 1}, {2 * x + 1, 2 * y + 1}};
        // A coarse cell is used whole only if none of its quarters is already in the current
        // heading's fine rings; otherwise the uncovered quarters go out one by one. Cell (3, -2)
        // has the quarters (6, -4), (7, -4), (6, -3) and (7, -3).
        if (std::none_of(std::begin(quarter), std::end(quarter), [&](const cell& q) { return fine.count(q); })) {
            done.insert(p);
            out.push_back({where.first, where.second, true, x, y});
            continue;
        }
        for (const cell& q : quarter)
            if (!fine.count(q) && emitted.insert(q).second)
                out.push_back({where.first, where.second, false, q.first, q.second});
    }
    for (const auto& [p, where] : fine_found) {
        // The signed shift rounds down, which finds the right parent for negative cells too: -3
        // gives -2, and 2 * -2 + 1 is -3. Fine cells inside a covered coarse cell, or already sent
        // as quarters, are skipped.
        if (done.count({p.first >> 1, p.second >> 1}) || emitted.count(p)) continue;
        out.push_back({where.first, where.second, false, p.first, p.second});
    }
    // wrapping_surface stops at the first cell that is not yet due, so it depends on this order.
    std::stable_sort(out.begin(), out.end(), [](const side_cell& a, const side_cell& b) {
        return a.cls != b.cls ? a.cls < b.cls : a.ring < b.ring;
    });
    return out;
}

game::pc_gate hook_gate(const gameplay_state& s) {
    game::pc_gate gate;
    for (uint32_t pc : hook_pcs) gate.add(pc);
    for (uint32_t pc : full_distance_pcs) gate.add(pc);
    // The gate holds a pointer into s, so s must outlive it and stay at the same address.
    gate.open_while = &s.far.batch.scene_index;
    return gate;
}

std::vector<game::render_object> extra_objects(model1& m, gameplay_state& s, uint32_t& index) {
    const bool wide = widened(m);
    // With the game's own detail, distance and width there is nothing to add, and no register is
    // read.
    if (s.game_lod && !s.full_draw_distance && !wide) return {};
    const uint32_t pc = reg(m, v60_device::R_PC);
    if (pc == pc_injected && s.injected_object) return far::far_objects(m, s, index);
    // The routine has other callers, so the return address on top of the stack picks out the one
    // that draws the row. The rest fall through to far_objects.
    if (pc == pc_row_object && wide && m.read32(reg(m, v60_device::R_SP)) == row_caller)
        return widened_rows(m, s, index);
    if (pc == pc_trench) return trench_rows(m, s);
    if (pc == pc_wrapping_surface) return wrapping_surface(m, s);
    if (pc == pc_bounded_surface) return bounded_surface(m, s);
    return far::far_objects(m, s, index);
}

namespace far {

const game::model_bounds& bounds_of(model1& m, far_scenery_state& f, uint32_t polygon) {
    // Bit 23 chooses polygon RAM over ROM and the lower 23 bits are an index in 32-bit words.
    // Bounds are measured once per key and then served from the map.
    const uint32_t key = polygon & 0xFFFFFF;
    auto found = f.bounds.find(key);
    if (found != f.bounds.end()) return found->second;
    const uint32_t* ram = nullptr;
    const uint8_t* rom = nullptr;
    std::size_t words = 0;
    if (key & 0x800000) {
        ram = m.render_memories.polygon_ram.data();
        words = m.render_memories.polygon_ram.size();
    } else {
        const std::vector<uint8_t>& image = m.rom_regions[model1::regions::polygons];
        rom = image.data();
        words = image.size() / 4;
    }
    auto word = [&](std::size_t i) -> uint32_t {
        if (ram) return ram[i];
        return uint32_t(rom[4 * i]) | uint32_t(rom[4 * i + 1]) << 8 | uint32_t(rom[4 * i + 2]) << 16 |
               uint32_t(rom[4 * i + 3]) << 24;
    };
    auto value = [&](std::size_t i) { return std::bit_cast<float>(word(i)); };
    game::model_bounds b;
    const std::size_t start = key & 0x7FFFFF;
    // The model starts with two points of three floats. If they do not fit in the memory, b is
    // stored as it was created.
    if (start < words && words - start >= 6) {
        vec3 low{value(start), value(start + 1), value(start + 2)}, high = low;
        float radius = 0;
        auto add = [&](std::size_t i) {
            const vec3 v{value(i), value(i + 1), value(i + 2)};
            for (int k = 0; k < 3; ++k) low[k] = std::min(low[k], v[k]), high[k] = std::max(high[k], v[k]);
            // The radius is measured from the model's origin, not from the centre of the box.
            radius = std::max(radius, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
        };
        add(start);
        add(start + 3);
        // Records of 10 words follow, with new points at words 4 and 7; a first word whose low two
        // bits are 0 ends the list. Comparing words - p cannot wrap, since p advances only when 10
        // words are left.
        for (std::size_t p = start + 6; words - p >= 10 && (word(p) & 3) != 0; p += 10) {
            add(p + 4);
            add(p + 7);
        }
        for (int k = 0; k < 3; ++k) {
            b.centre[k] = (low[k] + high[k]) / 2;
            b.half_extent[k] = (high[k] - low[k]) / 2;
        }
        b.radius = radius;
    }
    return f.bounds.emplace(key, b).first->second;
}

} // namespace far

} // namespace game::swa
