// Star Wars Arcade's scenery beyond the draw distance and in the widened
// view, on a synthetic machine: the game's registers and tables set up as
// its drawing routines leave them, then a display-list word written.
#include "game/swa/far_scenery.h"

#include "game/swa/swa_game.h"
#include "tests/support/swa_far_scenery.h"
#include "tests/support/synthetic_machine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

using test_support::synthetic_machine;
namespace fx = test_support::swa;
using game::swa::cell;

// A side of 0 sets the machine back to 4:3, which is how the later tests switch the widened view
// off again.
void widen(synthetic_machine& m, int side) {
    m->wide = side > 0;
    m->extra_columns = side;
}

// Writes the display-list word `index` and returns just the objects filed under that same index.
// Objects the hook files under another word are dropped here, so an empty result does not prove
// that the hook added nothing at all.
std::vector<game::render_object> objects_at(synthetic_machine& m, uint32_t index) {
    const auto extras = fx::write_list_word(m, index);
    const auto found = extras.find(index);
    return found == extras.end() ? std::vector<game::render_object>{} : found->second;
}

// Element 9 is the x part of the matrix's translation, with y and z in 10 and 11.
std::vector<float> x_translations(const std::vector<game::render_object>& objects) {
    std::vector<float> x;
    for (const auto& o : objects) x.push_back(o.matrix[9]);
    return x;
}

// The stack slot R_SP points to. The tests put a return address here, because the row routine's
// copies depend on who called it.
constexpr uint32_t stack = 0x40F000;

// The registers, the stack and the injected object are primed together, so what holds the hook
// back is the default state: no widening and no full draw distance. Each of the eight PCs is tried
// with 39 word indices, since what is added also depends on the word written.
TEST(SwaFarScenery, NothingAtAnyPcWithTheDefaultsAtFourByThree) {
    synthetic_machine m("swa");
    // Registers that would make every case act.
    m.set_register(1, 0x269AD7);
    m.set_register(3, 101);
    m.set_register(4, 1);
    m.set_register(28, 0x99CA0);
    m.set_register(25, fx::records);
    m.set_register(v60_device::R_SP, stack);
    m.poke32(stack, 0xC57D6);
    m.poke_float(fx::records + 0x7424, -600.0f);
    fx::state(m).injected_object = true;
    for (uint32_t pc : {0xC18C1u, 0xC191Bu, 0xD5525u, 0xEADAEu, 0xEB1EBu, 0xC1A63u, 0xC19B4u, 0x1234u}) {
        m.set_pc(pc);
        for (uint32_t index = 1; index < 40; ++index)
            EXPECT_TRUE(objects_at(m, index).empty()) << std::hex << pc << " " << index;
    }
}

// The gate the board tests before calling the hook is open wherever the
// hook may add something, and shut elsewhere while no batch has a scene entry.
TEST(SwaFarScenery, HookGateOpenWhereverTheHookMayAdd) {
    game::swa::gameplay_state s;
    // The gate is made once, before the loops change `s`, so it has to read the state at each
    // call. A gate that copied the state here would answer for the defaults throughout.
    const game::pc_gate gate = game::swa::hook_gate(s);
    std::vector<uint32_t> pcs{0x1234, 0xFF1234, 0xC18C0, 0xEADAF};
    pcs.insert(pcs.end(), std::begin(game::swa::hook_pcs), std::end(game::swa::hook_pcs));
    pcs.insert(pcs.end(), std::begin(game::swa::full_distance_pcs), std::end(game::swa::full_distance_pcs));
    constexpr uint32_t key = 0x600000;
    for (bool full : {false, true})
        for (uint32_t scene : {0u, 0x80u}) {
            s.full_draw_distance = full;
            s.far.batch.scene_index = scene;
            s.far.batch.key = key;
            for (uint32_t pc : pcs) {
                // The check runs one way: where the hook may add, the gate must be open. An open
                // gate where nothing is added merely costs a call, while a shut one would lose
                // objects. The address key + 0x100 lies inside the batch's list.
                if (game::swa::may_add(s, pc, key + 0x100)) {
                    EXPECT_TRUE(gate.open(pc)) << std::hex << pc << " full " << full << " scene " << scene;
                }
            }
        }
    // The loops leave full_draw_distance true, so these PCs must be shut by the missing scene
    // entry even with full distance on.
    s.far.batch.scene_index = 0;
    for (uint32_t pc : {0x1234u, 0xFF1234u, 0xC18C0u}) EXPECT_FALSE(gate.open(pc)) << std::hex << pc;
}

// The arguments are the near cells, the radius, the cells already had and the least distance.
// Without `have`, the result starts beyond the farthest near cell: with (2, 0) and (3, 0) and a
// radius of 4, that leaves (4, 0).
TEST(SwaFarScenery, FarCells) {
    using cells = std::vector<cell>;
    EXPECT_EQ(game::swa::far_cells({{2, 0}, {3, 0}}, 4, nullptr, 0), (cells{{4, 0}}));
    const cells wide = game::swa::far_cells({{2, 0}, {3, 0}, {2, 1}}, 6, nullptr, 0);
    ASSERT_EQ(wide.size(), 13u);
    // The order is by distance: (3, -1) and (3, 1) tie at about 3.16, (3, 2) follows at 3.61 and
    // (4, 0) at 4. The farthest near cell is at 3, so each of these lies beyond it.
    EXPECT_EQ(cells(wide.begin(), wide.begin() + 4), (cells{{3, -1}, {3, 1}, {3, 2}, {4, 0}}));
    for (const cell& c : wide) EXPECT_GE(c.first, 0) << c.first << "," << c.second;
    for (std::size_t i = 1; i < wide.size(); ++i)
        EXPECT_LE(std::hypot(wide[i - 1].first, wide[i - 1].second), std::hypot(wide[i].first, wide[i].second));
    EXPECT_TRUE(game::swa::far_cells({{1, 0}, {1, 1}, {0, 0}}, 6, nullptr, 0).empty()) << "all closer than 2";
    EXPECT_TRUE(game::swa::far_cells({{2, 0}}, -1, nullptr, 0).empty());
    EXPECT_TRUE(game::swa::far_cells({}, 6, nullptr, 0).empty());
    // With `have`, a cell it lacks beyond min_distance is taken even within
    // the near cells' reach.
    const std::set<cell> have{{2, 0}, {3, 0}};
    // The near cells already reach 4, the radius itself, so nothing lies beyond them and the call
    // without `have` below returns nothing. With `have`, (4, 0) counts as lacking and is taken,
    // while (2, 0) and (3, 0) are left out as present.
    EXPECT_EQ(game::swa::far_cells({{2, 0}, {4, 0}}, 4, &have, 1.5f), (cells{{4, 0}}));
    EXPECT_TRUE(game::swa::far_cells({{2, 0}, {4, 0}}, 4, nullptr, 1.5f).empty());
}

// Rings are indexed by class, then by ring; the last argument gives a radius for each class. A
// coarse cell covers two by two fine ones, so fine (x, y) lies in coarse (x / 2, y / 2). The point
// is that no ground is drawn twice when headings are joined.
TEST(SwaFarScenery, SideCellsWholeAndSplit) {
    game::swa::heading_rings current;
    current[0] = {{{2, 2}}};  // a fine cell inside coarse (1, 1)
    current[3] = {{{0, 0}}};
    game::swa::heading_rings other;
    other[2] = {{{0, 0}, {1, 1}}, {{3, 3}, {9, 9}}};
    other[1] = {{{3, 2}, {8, 8}, {6, 7}}, {{2, 2}}};
    const auto side = game::swa::side_cells(current, {other}, {10, 20, 10, 10});
    struct want {
        int cls, ring;
        bool whole;
        int x, y;
    };
    // What is missing matters as much. Coarse (0, 0) and fine (2, 2) are already drawn by the
    // current heading. Fine (6, 7) lies in coarse (3, 3), which is added whole, and fine (3, 2)
    // comes back once, as a piece of coarse (1, 1), not a second time as class 1. Fine (8, 8) is
    // 11.3 away, within its class's radius of 20.
    const want expected[] = {
        {1, 0, false, 8, 8},   // fine, its coarse cell (4, 4) not drawn
        {2, 0, false, 3, 2},   // coarse (1, 1) shares (2, 2): its other fine cells
        {2, 0, false, 2, 3},
        {2, 0, false, 3, 3},
        {2, 1, true, 3, 3},    // coarse, none of its fine cells drawn: whole; (9, 9) beyond the radius
    };
    ASSERT_EQ(side.size(), std::size(expected));
    for (std::size_t i = 0; i < side.size(); ++i) {
        EXPECT_EQ(side[i].cls, expected[i].cls) << i;
        EXPECT_EQ(side[i].ring, expected[i].ring) << i;
        EXPECT_EQ(side[i].whole, expected[i].whole) << i;
        EXPECT_EQ(side[i].x, expected[i].x) << i;
        EXPECT_EQ(side[i].y, expected[i].y) << i;
    }
}

// R3 selects the row's object: 101 and 103 are copied to the right, 102 and 120 to the left, and
// 100 and 121 are just outside the range that is copied. Copies stand 45 apart, and the widening
// sets their number: three for 93, one for 20, none for 0.
TEST(SwaFarScenery, WidenedRowCopies) {
    synthetic_machine m("swa");
    m.set_pc(0xC191B);
    m.set_register(v60_device::R_SP, stack);
    m.poke32(stack, 0xC57D6);
    m.set_register(1, 0x40777);
    m.set_register(2, 0x1234);
    const struct {
        int side;
        uint32_t r3;
        std::vector<float> x;
    } cases[] = {{93, 101, {45, 90, 135}}, {93, 102, {-45, -90, -135}}, {93, 120, {-45, -90, -135}},
                 {93, 100, {}},            {93, 121, {}},                {20, 103, {45}},
                 {0, 101, {}}};
    uint32_t index = 10;
    for (const auto& c : cases) {
        widen(m, c.side);
        m.set_register(3, c.r3);
        // Each case writes well away from the last one, so that its word is not mistaken for a
        // later word of the command just served.
        index += 10;
        const auto objects = objects_at(m, index);
        EXPECT_EQ(x_translations(objects), c.x) << c.side << " " << c.r3;
        for (const auto& o : objects) {
            EXPECT_EQ(o.texture, 0x40777u);
            EXPECT_EQ(o.polygon, 0x1234u);
            EXPECT_TRUE(o.has_matrix);
            EXPECT_EQ(o.matrix[0], 1.0f);
            EXPECT_EQ(o.matrix[10], 0.0f);
        }
    }
    // The write at 200 shows that this setup does yield copies, so the two empty results after it
    // come from the word index and from the return address.
    widen(m, 93);
    m.set_register(3, 101);
    EXPECT_EQ(objects_at(m, 200).size(), 3u);
    EXPECT_TRUE(objects_at(m, 201).empty()) << "the command's next word";
    m.poke32(stack, 0xC57DA);
    EXPECT_TRUE(objects_at(m, 300).empty()) << "called from elsewhere";
}

// Rows of four objects follow R1 + 8, 32 bytes apart, and a row counts while its start is at most
// 0x269AF6. From 0x269AB7 the rows start at 0x269ABF and 0x269ADF, giving eight objects; from
// 0x269AEF the first would start at 0x269AF7, one byte too far. The depth must be -511 or lower.
TEST(SwaFarScenery, TrenchRows) {
    const struct {
        uint32_t r1;
        float depth;
        bool full;
        std::size_t objects;
    } cases[] = {{0x269AD7, -511.0f, true, 4},  {0x269AB7, -600.0f, true, 8}, {0x269AEF, -600.0f, true, 0},
                 {0x269AD7, -510.9f, true, 0},  {0x269AD7, -600.0f, false, 0}, {0x269515, -600.0f, true, 0}};
    synthetic_machine m("swa");
    for (const auto& c : cases) {
        game::swa::set_full_draw_distance(m.machine(), c.full);
        for (uint32_t row = c.r1 + 8; row <= 0x269AF6; row += 32)
            for (uint32_t j = 0; j < 4; ++j) {
                // Each word holds its own address, so the texture and polygon of an object tell
                // which table entry it was read from.
                fx::rom32(m, row + 8 * j, row + 8 * j);
                fx::rom32(m, row + 8 * j + 4, row + 8 * j + 4);
            }
        m.set_pc(0xD5525);
        m.set_register(1, c.r1);
        m.set_register(3, 1);
        m.set_register(4, 1);
        m.set_register(25, fx::records);
        m.poke_float(fx::records + 0x7424, c.depth);
        const auto objects = objects_at(m, 5);
        ASSERT_EQ(objects.size(), c.objects) << std::hex << c.r1 << " " << c.depth;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            // For example, object 5 from R1 = 0x269AB7 has k = 2 and j = 1: its entry is at
            // 0x269AE7, and it stands at x = -4096, z = 4096.
            const uint32_t k = uint32_t(i / 4) + 1, j = uint32_t(i % 4);
            const uint32_t at = c.r1 + 8 + 32 * (k - 1) + 8 * j;
            EXPECT_EQ(objects[i].texture, at) << i;
            EXPECT_EQ(objects[i].polygon, at + 4) << i;
            EXPECT_EQ(objects[i].matrix[9], -2048.0f * float(k)) << i;
            EXPECT_EQ(objects[i].matrix[11], 6144.0f - 2048.0f * float(j)) << i;
        }
    }
}

// The first surface routine over the fixture's wrapping surface, widened
// by one sector.
struct wrapping_surface {
    synthetic_machine m{"swa"};
    // Kept outside the machine so that a test can change one register before layer() loads the
    // whole set.
    std::map<int, uint32_t> regs = fx::wrapping_registers();
    wrapping_surface() {
        fx::clear_ram(m);
        fx::put_wrapping_surface(m);
        widen(m, 93);
    }
    std::vector<game::render_object> layer(int l, uint32_t index = 7) {
        fx::at_wrapping_layer(m, l, regs);
        return objects_at(m, index);
    }
};

TEST(SwaFarScenery, WrappingSurfaceSideCellAtAHandComputedPlace) {
    wrapping_surface w;
    const auto objects = w.layer(3);
    // The other headings' (1, 1) from the camera cell (5, 6): world cell
    // (6, 7), 4096 units on in x and z from the drawn cell; its coarse record
    // turned a quarter.
    ASSERT_EQ(objects.size(), 1u);
    const auto& o = objects[0];
    // The fixture's coarse textures number the cell as x + 16 * y, so (6, 7) gives 0x40000 + 118.
    EXPECT_EQ(o.texture, 0x40000u + 6 + 16 * 7);
    EXPECT_EQ(o.matrix[9], 4096.0f);
    EXPECT_EQ(o.matrix[10], 0.0f);
    EXPECT_EQ(o.matrix[11], 4096.0f);
    // A quarter turn about y: the x axis lands on -z and the z axis on +x.
    EXPECT_NEAR(o.matrix[0], 0.0f, 1e-6f);
    EXPECT_NEAR(o.matrix[2], -1.0f, 1e-6f);
    EXPECT_NEAR(o.matrix[6], 1.0f, 1e-6f);
    EXPECT_TRUE(o.has_bounds);
}

// Two lifetimes are checked. Built plans are cached by key and outlive a reset, while the plan in
// use, with its record of side cells already served, ends at a lower layer, after more than four
// frames, or at a reset.
TEST(SwaFarScenery, PlansBuiltOncePerKeyAndSideCellsOncePerUse) {
    wrapping_surface w;
    auto& s = fx::state(w.m);
    EXPECT_EQ(w.layer(3).size(), 1u);
    EXPECT_EQ(s.far.plan_builds, 1u);
    EXPECT_TRUE(w.layer(3, 9).empty()) << "each side cell once per plan use";
    EXPECT_TRUE(w.layer(2).empty()) << "a lower layer chooses the plan again: nothing of class 2 here";
    EXPECT_EQ(w.layer(3).size(), 1u) << "a new use of the plan";
    EXPECT_EQ(s.far.plan_builds, 1u);
    w.m->frame_number += 5;
    EXPECT_EQ(w.layer(3).size(), 1u) << "more than four frames on: chosen again";
    w.m->reset();
    EXPECT_EQ(w.layer(3).size(), 1u) << "a reset drops the plan in use";
    EXPECT_EQ(s.far.plan_builds, 1u) << "and keeps the built plans";
    w.m.poke16(0x404000 + 26, 0x21);  // heading 1 (only the low five bits count)
    // The plan in use would otherwise stay in force and hide the changed heading; after the reset
    // the next layer looks its plan up by the new key.
    w.m->reset();
    w.layer(3);
    EXPECT_EQ(s.far.plan_builds, 2u);
    game::swa::set_full_draw_distance(w.m.machine(), true);
    w.m->reset();
    w.layer(3);
    EXPECT_EQ(s.far.plan_builds, 3u) << "the switch is part of the key";
}

TEST(SwaFarScenery, WrappingSurfaceFarCellsAndForcedDetail) {
    wrapping_surface w;
    game::swa::set_full_draw_distance(w.m.machine(), true);
    // Layer 2 chooses the plan, which must exist before it is dereferenced below. Layer 3 then
    // goes on with the same plan, so the counts taken from `plan` apply to it.
    w.layer(2);
    const auto& plan = *fx::state(w.m).far.plan;
    ASSERT_FALSE(plan.far.empty());
    const auto objects = w.layer(3);
    // Side cells of class 3 (the widened sectors reach further with full
    // distance), then every far cell once, each a map cell with its object.
    std::size_t side = 0;
    for (const auto& c : plan.side) side += c.cls == 3;
    ASSERT_EQ(objects.size(), side + plan.far.size());
    const cell first = plan.far.front();
    const auto& o = objects[side];
    // The far map wraps at 4 by 4 cells, and the camera is in cell (5, 6). A far cell at offset
    // (3, 0) would be world cell (8, 6), map cell (0, 2), texture 0x60008. The mask also wraps
    // negative sums correctly.
    EXPECT_EQ(o.texture, 0x60000u + uint32_t(((5 + first.first) & 3) + 4 * ((6 + first.second) & 3)));
    EXPECT_EQ(o.matrix[9], float(first.first << 12));
    EXPECT_EQ(o.matrix[11], float(first.second << 12));
    EXPECT_TRUE(w.layer(3, 30).empty()) << "far cells served once until layer 2 comes again";

    // Forced detail: the drawn cell again as its four fine cells, 1024 units apart.
    synthetic_machine& m = w.m;
    // With full distance off and no widening there are neither far nor side cells, so the four
    // objects can come from forced detail alone.
    game::swa::set_full_draw_distance(m.machine(), false);
    game::swa::set_lod(m.machine(), false);
    widen(m, 0);
    const auto fine = w.layer(2, 40);
    ASSERT_EQ(fine.size(), 4u);
    const float want[4][2] = {{-1024, -1024}, {1024, -1024}, {-1024, 1024}, {1024, 1024}};
    for (int i = 0; i < 4; ++i) {
        // Coarse cell (5, 6) holds fine cells (10, 12) to (11, 13) of a map 32 wide. The last one
        // gives 11 + 32 * 13 = 427, texture 0x501AB.
        EXPECT_EQ(fine[i].texture, 0x50000u + uint32_t((10 + i % 2) + 32 * (12 + i / 2))) << i;
        EXPECT_EQ(fine[i].matrix[9], want[i][0]) << i;
        EXPECT_EQ(fine[i].matrix[11], want[i][1]) << i;
    }
}

// R6 and R7 are used as shift counts, and shifting a 32-bit value by 32 or more is undefined in
// C++, so such values have to be turned away first. With good registers this layer yields one
// object. Each case gets a new surface, so no plan from an earlier case is in use.
TEST(SwaFarScenery, ShiftsByOutOfRangeRegistersAddNothing) {
    const struct {
        int reg;
        uint32_t value;
        bool lod;
    } cases[] = {{6, 32, true}, {6, 0xFFFFFFFF, true}, {7, 32, true}, {6, 0, false}};
    for (const auto& c : cases) {
        wrapping_surface w;
        game::swa::set_lod(w.m.machine(), c.lod);
        w.regs[c.reg] = c.value;
        EXPECT_TRUE(w.layer(3).empty()) << "R" << c.reg << " = " << c.value;
    }
}

// The second surface routine's bounded map (R10, width R8, height R9, row
// shift R7) and its ring tables through per-class pointers.
struct bounded_record {
    // The type decides how many fields follow: none for 0 and 4, an angle for 1, a height for 2,
    // height then angle for 3. A wrong number of fields here would shift the texture and polygon
    // words behind them.
    uint16_t type;
    std::vector<uint16_t> fields;  // height, angle, as the type has them
    uint32_t texture = 0x40001, polygon = 0x51;
};

struct bounded_surface {
    synthetic_machine m;
    static constexpr uint32_t map = 0x406000, pointers = 0xC3000;
    // Next free byte for a record. It starts well past the 32 bytes of the 4 by 4 map and moves on
    // with each put().
    uint32_t record_at = map + 0x200;
    std::map<int, uint32_t> regs{{0, 0},  {1, 0},  {6, 8},         {7, 2},
                                 {8, 4},  {9, 4},  {10, map},      {13, 0},
                                 {14, 0}, {20, 0x404000}, {25, fx::records}};
    explicit bounded_surface(std::vector<uint8_t> polygons = {}) : m("swa", {.polygons = std::move(polygons)}) {
        fx::clear_ram(m);
        fx::put_headings(m, 0xC4000, 0, fx::wrapping_own_rings, fx::wrapping_other_rings,
                         [](int c, int g) { return pointers + 128 * uint32_t(c) + 4 * uint32_t(g); });
        // One pointer per class, each to a table of 32 headings of four bytes, hence the step of
        // 128.
        for (uint32_t c = 0; c < 4; ++c) fx::rom32(m, 0xC0100 + 4 * c, pointers + 128 * c);
        m.poke16(0x404000 + 26, 0);
        // The height that a type 4 record takes in place of one of its own.
        m.poke16(fx::records + 0x7730, uint16_t(-40));
        put(0, 0, {2, {100}, 0x40000, 0x50});  // the drawn cell: height 100, angle 0
        widen(m, 93);
    }
    // A map entry holds the distance from itself to its record, not an address. For the first
    // record put at (1, 1), the entry is at 0x40600A and the record at 0x40620C, so the entry is
    // 0x202. Putting a cell again writes a new record and points the entry at it.
    void put(int x, int y, const bounded_record& r) {
        const uint32_t entry = map + 2 * uint32_t(x + (y << 2));
        m.poke16(entry, uint16_t(record_at - entry));
        m.poke16(record_at, r.type);
        record_at += 2;
        for (uint16_t f : r.fields) m.poke16(record_at, f), record_at += 2;
        m.poke32(record_at, r.texture);
        m.poke32(record_at + 4, r.polygon);
        record_at += 8;
    }
    std::vector<game::render_object> layer(int l, uint32_t index = 7) {
        for (auto [n, v] : regs) m.set_register(n, v);
        m.set_pc(0xEB1EB);
        // R28 and R18 both tell the layer: R28 steps by 64 per layer, and R18 points just past the
        // class's pointer in the table at 0xC0100.
        m.set_register(28, 0x99BE0 + 64 * uint32_t(l));
        m.set_register(18, 0xC0100 + 4 + 4 * uint32_t(l));
        return objects_at(m, index);
    }
};

TEST(SwaFarScenery, BoundedSurfaceRecordTypes) {
    // The side cell (1, 1) of class 3 with each record type; the drawn cell
    // has height 100 and angle 0, so the object sits 256 units on in x and z.
    const struct {
        bounded_record record;
        bool object;
        uint16_t angle;
        float height;
    } cases[] = {
        {{0, {}}, true, 0, -100},
        {{1, {0x2000}}, true, 0x2000, -100},
        {{2, {uint16_t(-20)}}, true, 0, -120},
        {{3, {30, 0x4000}}, true, 0x4000, -70},
        {{4, {}}, true, 0, -140},
        {{5, {}}, false, 0, 0},
    };
    bounded_surface b;
    for (const auto& c : cases) {
        // Without this the second case would find layer 3 already served and get nothing.
        ++b.m->frame_number;  // each case a frame of its own
        b.put(1, 1, c.record);
        const auto objects = b.layer(3);
        ASSERT_EQ(objects.size(), c.object ? 1u : 0u) << "type " << c.record.type;
        if (!c.object) continue;
        const auto& o = objects[0];
        EXPECT_EQ(o.texture, 0x40001u);
        EXPECT_EQ(o.polygon, 0x51u);
        EXPECT_EQ(o.matrix[9], 256.0f);
        // Heights are relative to the drawn cell's 100: type 2 gives -20 - 100 = -120, and type 4
        // uses the game's -40 for -140.
        EXPECT_EQ(o.matrix[10], c.height) << "type " << c.record.type;
        EXPECT_EQ(o.matrix[11], 256.0f);
        // A full turn is 65536, so the factor is 2 pi / 65536: 0x4000 is a quarter turn with sine
        // 1, and 0x2000 an eighth with sine 0.707.
        EXPECT_NEAR(o.matrix[6], std::sin(float(c.angle) * 9.58738e-5f), 1e-6f) << "type " << c.record.type;
        EXPECT_TRUE(o.has_bounds);
    }
}

TEST(SwaFarScenery, BoundedSurfaceLayersServedOncePerFrame) {
    bounded_surface b;
    b.put(1, 1, {0, {}});
    EXPECT_EQ(b.layer(3).size(), 1u);
    EXPECT_TRUE(b.layer(3, 9).empty()) << "layer 3 done this frame";
    EXPECT_TRUE(b.layer(2).empty()) << "nothing of class 2; the done bits start again";
    EXPECT_EQ(b.layer(3).size(), 1u);
    ++b.m->frame_number;
    EXPECT_EQ(b.layer(3).size(), 1u) << "a new frame";
    // A drawn cell outside the map adds nothing and leaves the layer undone.
    ++b.m->frame_number;
    // Cells are 1 << R6 = 256 units wide, so this position is in column 4, one past the last
    // column of a map of width 4.
    b.regs[0] = 4 << 8;
    EXPECT_TRUE(b.layer(3).empty());
    b.regs[0] = 0;
    // Still the same frame: had the failed call marked layer 3 as done, this would be empty.
    EXPECT_EQ(b.layer(3).size(), 1u);
    // A side cell outside the map adds nothing.
    ++b.m->frame_number;
    // With a width of 1 the drawn cell (0, 0) is still on the map, but the side cell (1, 1) is
    // not.
    b.regs[8] = 1;
    EXPECT_TRUE(b.layer(3).empty());
}

TEST(SwaFarScenery, ModelBoundsFromPolygonRom) {
    // Vertices (-1, 0, 2), (3, 4, 0), then a polygon record with (0, -6, 0), (1, 1, 1).
    bounded_surface b(fx::model_rom({{-1, 0, 2}, {3, 4, 0}, {0, -6, 0}, {1, 1, 1}}));
    b.put(1, 1, {0, {}, 0x40001, 0});
    const auto objects = b.layer(3);
    ASSERT_EQ(objects.size(), 1u);
    const game::model_bounds& m = objects[0].bounds;
    // The box runs from (-1, -6, 0) to (3, 4, 2), which gives the centre and the half extents.
    EXPECT_FLOAT_EQ(m.centre[0], 1);
    EXPECT_FLOAT_EQ(m.centre[1], -1);
    EXPECT_FLOAT_EQ(m.centre[2], 1);
    EXPECT_FLOAT_EQ(m.half_extent[0], 2);
    EXPECT_FLOAT_EQ(m.half_extent[1], 5);
    EXPECT_FLOAT_EQ(m.half_extent[2], 1);
    // The radius is measured from the model's origin, not from the box's centre: (0, -6, 0) is the
    // farthest vertex, at 6.
    EXPECT_FLOAT_EQ(m.radius, 6);

    // Five words before the end of the polygon ROM: no model there.
    bounded_surface near_end(fx::model_rom({{-1, 0, 2}, {3, 4, 0}}));
    // Two opening vertices of three words each don't fit in five words. The object is still added,
    // with its bounds left at zero.
    near_end.put(1, 1, {0, {}, 0x40001, 0x10000 / 4 - 5});
    const auto cut = near_end.layer(3);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].bounds.radius, 0.0f);
    EXPECT_EQ(cut[0].bounds.half_extent[0], 0.0f);
}

} // namespace
