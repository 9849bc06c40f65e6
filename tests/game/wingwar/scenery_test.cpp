// Wing War's scenery beyond the draw distance on a forged grid of 256 cells x
// 8 records, through the hooks the module puts on a synthetic machine; and
// the level-of-detail read.
#include "game/wingwar/scenery.h"
#include "game/wingwar/wingwar_game.h"

#include "tests/support/synthetic_machine.h"
#include "tests/support/wingwar_scenery.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <string>
#include <cmath>
#include <functional>
#include <limits>
#include <set>

namespace {

using test_support::synthetic_machine;
using grid = test_support::wingwar_scenery_grid;

// Both writers mark a record as drawn, but only this one can set the reference, the record whose
// position the added objects are measured from.
constexpr uint32_t first_pc = game::wingwar::scenery_pc_first;
constexpr uint32_t other_pc = game::wingwar::scenery_pc_other;

struct ScenerySetup {
    synthetic_machine m{"wingwar"};
    ScenerySetup() { grid::build(m); }
    // Looks the state up on every call instead of keeping a pointer.
    game::wingwar::gameplay_state& state() { return *game::wingwar::state_of(m.machine()); }
};

TEST(WingwarScenery, AddsEveryRecordTheGameDidNotDrawRelativeToTheReference) {
    ScenerySetup s;
    // The pass: a record at the second writer before any reference, the
    // reference (cell 3, record 2) at list position 40, then records of a
    // later cell; the end comes at position 90.
    EXPECT_TRUE(grid::draw(s.m, other_pc, grid::record(0, 5), 30).empty());
    // This is the first record at the first writer, so it fixes both the reference and the list
    // position 40. The later one at position 50 changes neither.
    EXPECT_TRUE(grid::draw(s.m, first_pc, grid::record(3, 2), 40).empty());
    EXPECT_TRUE(grid::draw(s.m, first_pc, grid::record(200, 7), 50).empty());
    EXPECT_TRUE(grid::draw(s.m, other_pc, grid::record(255, 0), 60).empty());
    uint32_t position = 90;
    const std::vector<game::render_object> objects = grid::end(s.m, position);
    EXPECT_EQ(position, 40u) << "the objects go in where the game's scenery began";

    const std::set<uint32_t> drawn = {grid::record(0, 5), grid::record(3, 2), grid::record(200, 7), grid::record(255, 0)};
    // 256 cells of 8 records make 2048, less the 4 drawn, so 2044 objects are expected. The record
    // drawn before the reference counts as drawn too.
    ASSERT_EQ(objects.size(), size_t(grid::cells * grid::per_cell) - drawn.size());
    const float x0 = grid::x_of(3, 2), y0 = grid::y_of(3, 2), z0 = grid::z_of(3, 2);
    size_t k = 0;
    // Walks the whole grid in the order the objects must have; k moves on only for records the
    // game left out, so one missing or extra object shifts the comparison and stops the test.
    for (int cell = 0; cell < grid::cells; ++cell)
        for (int j = 0; j < grid::per_cell; ++j) {
            const uint32_t r = grid::record(cell, j);
            if (drawn.contains(r)) continue;
            const game::render_object& o = objects[k++];
            const uint32_t object = grid::object_of(grid::type_of(cell, j));
            ASSERT_EQ(o.record, r) << "cell order, then record order: cell " << cell << " record " << j;
            EXPECT_EQ(o.identity, r);
            EXPECT_EQ(o.texture, grid::texture_of(object));
            EXPECT_EQ(o.polygon, grid::polygon_of(object));
            EXPECT_EQ(o.size, grid::size_of(object));
            EXPECT_TRUE(o.has_matrix);
            // The rotation is the identity and the translation is the record's position minus the
            // reference's. The comparison is exact, with no tolerance for rounding.
            const std::array<float, 12> want = {1, 0, 0, 0, 1, 0, 0, 0, 1, grid::x_of(cell, j) - x0,
                                                grid::y_of(cell, j) - y0, grid::z_of(cell, j) - z0};
            EXPECT_EQ(o.matrix, want) << "cell " << cell << " record " << j;
        }

    // The record is cleared: the next pass starts afresh.
    position = 100;
    EXPECT_TRUE(grid::end(s.m, position).empty());
    EXPECT_EQ(position, 100u);
}

// The reference is drawn in list 1 only. Ending list 0 must neither use it nor clear it, so list 1
// still adds 2047 objects and goes back to position 20.
TEST(WingwarScenery, EachListKeepsItsOwnPass) {
    ScenerySetup s;
    grid::draw(s.m, first_pc, grid::record(1, 0), 20, 1);
    uint32_t position = 70;
    EXPECT_TRUE(grid::end(s.m, position, 0).empty()) << "list 0 saw no reference";
    EXPECT_EQ(position, 70u);
    position = 72;
    EXPECT_EQ(grid::end(s.m, position, 1).size(), size_t(grid::cells * grid::per_cell - 1));
    EXPECT_EQ(position, 20u);
}

TEST(WingwarScenery, SwitchAndReferenceRules) {
    const struct Case {
        const char* name;
        std::function<void(ScenerySetup&)> pass;
        bool objects;
        uint32_t position;  // as the end leaves it (starts at 90)
    } cases[] = {
        {"switched off before the pass: nothing recorded, position kept",
         [](ScenerySetup& s) {
             game::wingwar::set_extended_draw_distance(s.m.machine(), false);
             grid::draw(s.m, first_pc, grid::record(2, 0), 40);
         },
         false, 90},
        {"switched on mid-pass: acts from the next pass",
         [](ScenerySetup& s) {
             // The switch is read at the pass's first record and holds until its end. Turning it
             // on after that record gives this pass no objects, and the next case shows that
             // turning it off takes none away.
             game::wingwar::set_extended_draw_distance(s.m.machine(), false);
             grid::draw(s.m, first_pc, grid::record(2, 0), 40);
             game::wingwar::set_extended_draw_distance(s.m.machine(), true);
             grid::draw(s.m, first_pc, grid::record(2, 1), 42);
         },
         false, 90},
        {"switched off mid-pass: the pass still adds",
         [](ScenerySetup& s) {
             grid::draw(s.m, first_pc, grid::record(2, 0), 40);
             game::wingwar::set_extended_draw_distance(s.m.machine(), false);
         },
         true, 40},
        {"no record at the first writer: nothing added",
         [](ScenerySetup& s) {
             // Without a reference there is nothing to measure positions from, so the pass adds
             // nothing however many records it saw.
             grid::draw(s.m, other_pc, grid::record(2, 0), 40);
             grid::draw(s.m, other_pc, grid::record(2, 1), 42);
         },
         false, 90},
        {"the reference waits for the first writer",
         [](ScenerySetup& s) {
             // The record at 40 comes from the other writer, so the reference is the one at 44,
             // and the later first-writer record at 46 doesn't replace it.
             grid::draw(s.m, other_pc, grid::record(2, 0), 40);
             grid::draw(s.m, first_pc, grid::record(2, 1), 44);
             grid::draw(s.m, first_pc, grid::record(2, 2), 46);
         },
         true, 44},
        {"a reset mid-pass clears it",
         [](ScenerySetup& s) {
             // The reference is already set when the reset comes, so without clearing, the end
             // would add objects and move the position to 40.
             grid::draw(s.m, first_pc, grid::record(2, 0), 40);
             s.m->reset();
             grid::build(s.m);
         },
         false, 90},
    };
    // The cases share one machine, so each depends on the one before having left a cleared record;
    // the check at the bottom of the loop enforces that.
    ScenerySetup s;
    for (const Case& c : cases) {
        // Some cases leave the switch off, so it is turned back on before each.
        game::wingwar::set_extended_draw_distance(s.m.machine(), true);
        c.pass(s);
        uint32_t position = 90;
        const std::vector<game::render_object> objects = grid::end(s.m, position);
        EXPECT_EQ(!objects.empty(), c.objects) << c.name;
        EXPECT_EQ(position, c.position) << c.name;
        // Whatever happened, the next pass starts from a cleared record.
        const game::wingwar::scenery_list& list = s.state().scenery_lists[0];
        EXPECT_FALSE(list.seen || list.saved_valid || !list.drawn.empty()) << c.name;
    }
}

TEST(WingwarScenery, TheBoardFilesTheObjectsWhereTheGamesSceneryBegan) {
    // The game's own list writes: the reference record's matrix command at
    // word 40 (both its first words at the first writer), the end at 90.
    ScenerySetup s;
    s.m.poke32(grid::node - 6, grid::record(7, 1));
    s.m.set_register(21, grid::node);
    s.m.set_register(14, 0x600000);
    s.m.set_pc(first_pc);
    // These are real list writes, so the board itself calls the hook with the position, where the
    // other tests call it by hand.
    s.m.list_word(0, 40, 11);
    s.m.list_word(0, 41, 0);
    s.m.set_pc(game::wingwar::scenery_pc_end);
    s.m.list_word(0, 90, 0xFF);
    s.m.set_pc(0);
    // The objects must be filed under 40, the position the hook moved to, and not under 90, where
    // the end was written.
    const auto& extras = s.m->list_extras[0];
    ASSERT_EQ(extras.size(), 1u);
    ASSERT_TRUE(extras.contains(40));
    EXPECT_EQ(extras.at(40).size(), size_t(grid::cells * grid::per_cell - 1));
    // Record (0, 0) was not drawn and comes first in cell order, so it heads the list.
    EXPECT_EQ(extras.at(40).front().record, grid::record(0, 0));
}

TEST(WingwarScenery, OtherProgramCountersAndOddPositionsAddNothing) {
    ScenerySetup s;
    grid::draw(s.m, first_pc, grid::record(2, 0), 40);
    // An even position with a program counter that isn't one of the scenery's: it must not be
    // taken for the end of the pass.
    s.m.set_pc(0x2FDF5);
    uint32_t position = 90;
    EXPECT_TRUE(s.m->callbacks.extra_objects(position).empty());
    s.m.set_pc(game::wingwar::scenery_pc_end);
    // Now the program counter is right but the position is odd. A list command starts at an even
    // position, so the end is not acted on here.
    position = 91;
    EXPECT_TRUE(s.m->callbacks.extra_objects(position).empty());
    EXPECT_EQ(position, 91u);
    EXPECT_TRUE(s.state().scenery_lists[0].saved_valid) << "the pass is still open";
}

// With the switch off, a read at exactly this program counter returns 0x43800000 in place of the
// word sent. With it on, or at another address even one byte away, the word passes through
// unchanged.
TEST(WingwarScenery, LevelOfDetailRead) {
    constexpr uint32_t lod_pc = 0x2FC8E, sent = 0x3F800000;
    const struct {
        bool lod;
        uint32_t pc;
        uint32_t want;
    } cases[] = {{false, lod_pc, 0x43800000}, {true, lod_pc, sent}, {false, lod_pc + 1, sent}, {true, 0x1000, sent}};
    synthetic_machine m("wingwar");
    for (const auto& c : cases) {
        // The plain function and the installed hook must agree, the hook taking its switch from
        // set_lod.
        EXPECT_EQ(game::wingwar::lod_result(c.lod, c.pc, sent), c.want) << c.lod << " " << std::hex << c.pc;
        game::wingwar::set_lod(m.machine(), c.lod);
        EXPECT_EQ(m->callbacks.copro_read(c.pc, sent), c.want) << "the hook, " << c.lod << " " << std::hex << c.pc;
    }
}

using WingwarSceneryDeathTest = ::testing::Test;

TEST(WingwarSceneryDeathTest, GameDataOutsideItsRangesStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const float inf = std::numeric_limits<float>::infinity();
    auto hex = [](uint32_t v) {
        // Eight hex digits and the terminating zero.
        char text[9];
        std::snprintf(text, sizeof text, "%08x", v);
        return std::string(text);
    };
    const struct Case {
        std::string message;
        std::function<void(ScenerySetup&)> pass;
    } cases[] = {
        {"invalid scenery display-list cursor 00620000",
         [](ScenerySetup& s) {
             s.m.set_pc(first_pc);
             s.m.set_register(14, 0x620000);
             uint32_t p = 2;
             s.m->callbacks.extra_objects(p);
         }},
        {"invalid scenery node 0040f002",
         [](ScenerySetup& s) {
             grid::draw(s.m, first_pc, grid::record(0, 0), 2);
             // A valid draw comes first, so the node in R21 is the only thing wrong when the hook
             // runs again.
             s.m.set_register(21, 0x40F002);
             uint32_t p = 4;
             s.m->callbacks.extra_objects(p);
         }},
        {"invalid scenery ROM address 002fffe6",
         [](ScenerySetup& s) { grid::draw(s.m, first_pc, 0x2FFFE6, 2); }},
        {"invalid scenery ROM address 002ffe04",
         [](ScenerySetup& s) {
             // The drawn record's own address is good; the bad one comes from the pointer table,
             // so following a table entry needs its own range check.
             s.m.poke32(grid::tables + 0x734C, 0x2FFE04);
             grid::draw(s.m, first_pc, grid::record(0, 0), 2);
             uint32_t p = 4;
             grid::end(s.m, p);
         }},
        {"invalid scenery type 00000100",
         [](ScenerySetup& s) {
             // The bad type sits in a record the game doesn't draw, so it is met only when the end
             // of the pass walks the remaining records.
             grid::rom32(s.m.machine(), grid::record(9, 3) + 16, 0x100);
             grid::draw(s.m, first_pc, grid::record(0, 0), 2);
             uint32_t p = 4;
             grid::end(s.m, p);
         }},
        {"non-finite scenery position " + hex(grid::record(255, 7)),
         [inf](ScenerySetup& s) {
             // Offset 8 is the z coordinate. This is the last record of the last cell, so the
             // check has to reach the very end of the grid.
             grid::rom_float(s.m.machine(), grid::record(255, 7) + 8, inf);
             grid::draw(s.m, first_pc, grid::record(0, 0), 2);
             uint32_t p = 4;
             grid::end(s.m, p);
         }},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(
            {
                ScenerySetup s;
                c.pass(s);
            },
            ::testing::ExitedWithCode(1), std::string("^Wing War draw distance: ") + c.message + "\n$")
            << c.message;
}

} // namespace
