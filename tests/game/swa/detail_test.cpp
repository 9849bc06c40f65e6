// Star Wars Arcade's read hooks on a synthetic machine: TGP results and
// memory reads as the V60 receives them at the game's program counters, the
// far objects they collect and the objects hidden while detail is forced.
#include "game/swa/detail.h"

#include "game/swa/swa_game.h"
#include "tests/support/swa_far_scenery.h"
#include "tests/support/synthetic_machine.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace {

using test_support::synthetic_machine;
namespace fx = test_support::swa;

// Comparing bit patterns keeps -0.0f apart from 0.0f and lets a NaN equal itself, which a float
// comparison would not do.
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// A 16-bit read by the game's code at `pc`.
uint16_t read16_at(synthetic_machine& m, uint32_t pc, uint32_t address) {
    // The hooks choose their rule by program counter, so it has to be set before the read; at an
    // unlisted counter the value passes unchanged.
    m.set_pc(pc);
    return m->read16(address);
}
uint32_t read32_at(synthetic_machine& m, uint32_t pc, uint32_t address) {
    m.set_pc(pc);
    return m->read32(address);
}
uint32_t tgp_at(synthetic_machine& m, uint32_t pc, uint32_t word) {
    m.set_pc(pc);
    return fx::tgp_result(m, word);
}

// An object record of the game in RAM at g, its model word at g + 0x24.
constexpr uint32_t object = 0x402000;
// Writes the fields the collector reads: the pointer to the polygon word at + 2, the texture word
// at + 6, the position at + 0x0C, the scale at + 0x38 and the angles from + 0x40. Angles are 16
// bits with 0x10000 as a full turn, so 0x4000 is a quarter. Every record shares the polygon word
// at 0x405000.
void put_object(synthetic_machine& m, uint32_t g, uint32_t model, std::array<float, 3> position) {
    m.poke32(g + 2, 0x405000);  // where the polygon word is
    m.poke32(0x405000, 0x12345);
    m.poke32(g + 6, 0x40123);
    for (uint32_t i = 0; i < 3; ++i) m.poke_float(g + 0x0C + 4 * i, position[i]);
    m.poke32(g + 0x24, model);
    m.poke_float(g + 0x38, 2.0f);
    m.poke16(g + 0x40, 0x4000);  // a quarter turn about y
    m.poke16(g + 0x42, 0);
}

// The registers point at valid records, so a hook that acted would have something to work on. The
// reads pass because of the default settings and not for want of data.
TEST(SwaDetail, DefaultsPassEveryReadAndOnlyTheTrackingChangesState) {
    synthetic_machine m("swa");
    m.set_register(25, fx::records);
    m.set_register(20, object);
    m.set_register(28, 0x99C00);
    put_object(m, object, 0, {1, 2, 3});
    // Several of these words are ones that other settings act on: 0x20000 at 0xDDED0 is clamped
    // under full distance, and a negative word at 0xDB927 collects an object.
    const struct {
        uint32_t pc, word;
    } tgp[] = {{0xDDE54, 0},        {0xDDED0, 0x20000}, {0xDB927, bits(-2.0f)}, {0xDBF96, bits(-1.0f)},
               {0xEAE35, bits(3)}, {0xCDFD8, 0x100},   {0xE7FD3, 0}};
    for (const auto& c : tgp) EXPECT_EQ(tgp_at(m, c.pc, c.word), c.word) << std::hex << c.pc;
    const struct {
        uint32_t pc, address;
        uint16_t stored;
    } reads16[] = {{0xDC336, object + 0x3A, 0x12}, {0xDC341, fx::records + 0x7009, 2}, {0xDCE68, object + 0x44, 0x3456}};
    for (const auto& c : reads16) {
        m.poke16(c.address, c.stored);
        EXPECT_EQ(read16_at(m, c.pc, c.address), c.stored) << std::hex << c.pc;
    }
    m.poke32(object + 2, 0x23B692);
    m.poke32(object + 6, 0x451A8);
    EXPECT_EQ(read32_at(m, 0xC18AF, object + 2), 0x23B692u);
    EXPECT_EQ(read32_at(m, 0xC18AA, object + 6), 0x451A8u);
    auto& s = fx::state(m);
    EXPECT_FALSE(s.injected_object);
    EXPECT_TRUE(s.far.batch.records.empty());
    // Every cell carries the very object asked about next, with a type that is hidden once detail
    // is forced, so the answer depends on the setting alone.
    fx::put_coarse_cells(m, [](int) { return fx::cell_record{0, 0, 0x40000, 0x12345}; });
    EXPECT_FALSE(m->callbacks.effects_for_object(0, 0x40000, 0x12345, 0, nullptr).skip);

    // The tracking rules act with the defaults: the type table's record at
    // 0xDF38A is read through its word at + 26 by instance R11.
    m.set_register(4, 0xDF3A4 + 28);
    // R11 supplies the instance and R4 must hold the address being read. The key is that address
    // less 26: 0xDF3A4 + 28 - 26 = 0xDF38A + 28.
    m.set_register(11, 0x403000);
    read16_at(m, 0xDB1DD, 0xDF3A4 + 28);
    EXPECT_EQ(s.object_types.at(0xDF38A + 28), 0x403000u);
}

// At the four listed counters a word that compares as zero or more becomes -1. Negative zero
// compares equal to zero and is replaced too, while a NaN fails the comparison and passes. 0xDDE55
// is one past a listed counter and shows that the match is exact.
TEST(SwaDetail, FullDistanceTurnsCulledDistancesNegative) {
    synthetic_machine m("swa");
    game::swa::set_full_draw_distance(m.machine(), true);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        uint32_t pc;
        float in;
        bool culled;
    } cases[] = {{0xDDE54, 0.0f, true},   {0xDDE54, -0.0f, true}, {0xDDE54, 7.5f, true},
                 {0xDDE54, -0.5f, false}, {0xDDE54, nan, false},  {0xDE0A7, 1.0f, true},
                 {0xDDF87, 0.0f, true},   {0xDE017, 0.0f, true},  {0xDDE55, 0.0f, false}};
    for (const auto& c : cases) {
        const uint32_t got = tgp_at(m, c.pc, bits(c.in));
        EXPECT_EQ(got, c.culled ? bits(-1.0f) : bits(c.in)) << std::hex << c.pc << " " << c.in;
    }
}

// Two settings act in a fixed order: full distance clamps first, then forced detail turns a small
// enough value into 0. In the first row 0x20000 becomes 0x13FFF and only then falls under the
// limit; without the clamp, as in the third row, it passes.
TEST(SwaDetail, DetailDistanceRules) {
    const struct {
        bool lod, full;
        uint32_t pc, in, out;
    } cases[] = {
        {false, true, 0xDDED0, 0x20000, 0},        // clamped to 0x13FFF, then below 0x14000
        {true, true, 0xDDED0, 0x20000, 0x13FFF},   // clamped only
        {false, false, 0xDDED0, 0x20000, 0x20000}, // far enough to pass
        {false, false, 0xDDED0, 0x13FFF, 0},
        {false, false, 0xCDFD8, 0x6FFF, 0},
        {false, false, 0xD1D38, 0x7000, 0x7000},
        {false, false, 0x123456, 0x10, 0x10},
    };
    synthetic_machine m("swa");
    for (const auto& c : cases) {
        game::swa::set_lod(m.machine(), c.lod);
        game::swa::set_full_draw_distance(m.machine(), c.full);
        EXPECT_EQ(tgp_at(m, c.pc, c.in), c.out) << std::hex << c.pc << " " << c.in << " lod " << c.lod;
        // lod_result knows nothing of the full-distance clamp, so it can be compared with the hook
        // only in rows where that setting is off.
        if (!c.full) {
            EXPECT_EQ(game::swa::lod_result(c.lod, c.pc, c.in), c.out);
        }
    }
    // With detail forced, 127 survives while 3 becomes 255; with the game's own detail the value
    // is returned as it is.
    EXPECT_EQ(game::swa::destroyer_detail(false, 127), 127);
    EXPECT_EQ(game::swa::destroyer_detail(false, 3), 255);
    EXPECT_EQ(game::swa::destroyer_detail(true, 3), 3);
}

// While the scale is 0.5, each slot remembers its word divided by the scale: 1.0 gives 2.0 for the
// slot read at 0xEAE2D, and 2.0 gives 4.0 for the one at 0xEAE35. At a smaller scale the word is
// replaced by the remembered ratio times 0.45, so 9.0 becomes 0.9 or 1.8. This starts only after
// the slot at 0xEAE35 has stored a ratio.
TEST(SwaDetail, ViewRatioFallsBackOnlyAfterSlotTwoSawAFullScale) {
    synthetic_machine m("swa");
    game::swa::set_full_draw_distance(m.machine(), true);
    constexpr uint32_t slot_record = 0x99C00;  // R28, in ROM: the scale is at R28 - 4
    m.set_register(28, slot_record);
    fx::rom_float(m, slot_record - 4, 0.3f);
    EXPECT_EQ(tgp_at(m, 0xEAE35, bits(4.0f)), bits(4.0f)) << "no ratio seen yet";
    fx::rom_float(m, slot_record - 4, 0.5f);
    EXPECT_EQ(tgp_at(m, 0xEAE2D, bits(1.0f)), bits(1.0f)) << "slot 0 alone doesn't make the ratios valid";
    // The slot at 0xEAE2D already has its ratio of 2.0 here, yet 9.0 must pass, because the other
    // slot has not yet been seen at full scale.
    fx::rom_float(m, slot_record - 4, 0.3f);
    EXPECT_EQ(tgp_at(m, 0xEAE2D, bits(9.0f)), bits(9.0f));
    fx::rom_float(m, slot_record - 4, 0.5f);
    EXPECT_EQ(tgp_at(m, 0xEAE35, bits(2.0f)), bits(2.0f));
    fx::rom_float(m, slot_record - 4, 0.3f);
    EXPECT_EQ(tgp_at(m, 0xEAE35, bits(9.0f)), bits(4.0f * 0.45f));
    EXPECT_EQ(tgp_at(m, 0xEAE2D, bits(9.0f)), bits(2.0f * 0.45f)) << "slot 0 kept its last ratio";
    m.set_register(28, 0x99CE4);
    EXPECT_EQ(tgp_at(m, 0xEAE35, bits(9.0f)), bits(9.0f)) << "outside the slot records";
}

// A replacement needs both the right counter and the right field of the record in R20: + 2 at
// 0xC18AF and + 6 at 0xC18AA. The rows with these swapped pass unchanged. The words 0x23B68E,
// 0x23B692 and 0x23B696 each move back by 12, while 0x23B690 between them and 0x23B69A after them
// stay.
TEST(SwaDetail, ForcedDetailRamReads) {
    const struct {
        uint32_t pc, offset, in, out;
        bool injected;
    } cases[] = {
        {0xC18AF, 2, 0x23B68E, 0x23B682, false}, {0xC18AF, 2, 0x23B692, 0x23B686, false},
        {0xC18AF, 2, 0x23B696, 0x23B68A, false}, {0xC18AF, 2, 0x23B690, 0x23B690, false},
        {0xC18AF, 2, 0x23B69A, 0x23B69A, false}, {0xC18AF, 2, 0x23C01A, 0x23C01E, true},
        {0xC18AF, 2, 0x23C016, 0x23C01E, true},  {0xC18AF, 6, 0x23B692, 0x23B692, false},
        {0xC18AA, 6, 0x451A8, 0x44F9F, false},   {0xC18AA, 6, 0x45224, 0x450DA, false},
        {0xC18AA, 6, 0x452A0, 0x451A7, false},   {0xC18AA, 6, 0x5360F, 0x536AD, false},
        {0xC18AA, 6, 0x53698, 0x536AD, false},   {0xC18AA, 2, 0x451A8, 0x451A8, false},
    };
    synthetic_machine m("swa");
    game::swa::set_lod(m.machine(), false);
    m.set_register(20, object);
    for (const auto& c : cases) {
        // Cleared for each row, so that the flag checked below tells about this row's read and not
        // an earlier one.
        fx::state(m).injected_object = false;
        m.poke32(object + c.offset, c.in);
        EXPECT_EQ(read32_at(m, c.pc, object + c.offset), c.out) << std::hex << c.pc << " " << c.in;
        EXPECT_EQ(fx::state(m).injected_object, c.injected) << std::hex << c.in;
    }
}

// At 0xDC336 the low byte decides: 0x127F yields 0x7F, and 0x12 yields 0xFF. At 0xDC341 a 2 reads
// as 0 and a 3 stays. At 0xDCE68 the stored word passes with detail 0xFF and mode 3; changing
// either one gives 0xFFFF.
TEST(SwaDetail, ForcedDetailWordReads) {
    synthetic_machine m("swa");
    game::swa::set_lod(m.machine(), false);
    m.set_register(20, object);
    m.set_register(25, fx::records);
    const uint32_t mode = fx::records + 0x7009;
    const struct {
        uint8_t detail, mode;
        uint32_t pc, address;
        uint16_t stored, seen;
    } cases[] = {
        {0, 0, 0xDC336, object + 0x3A, 0x127F, 0x007F}, {0, 0, 0xDC336, object + 0x3A, 0x0012, 0x00FF},
        {0, 0, 0xDC336, object + 0x3C, 0x0012, 0x0012}, {0, 2, 0xDC341, mode, 2, 0},
        {0, 3, 0xDC341, mode, 3, 3},                    {0xFF, 3, 0xDCE68, object + 0x44, 0x1234, 0x1234},
        {0xFF, 2, 0xDCE68, object + 0x44, 0x1234, 0xFFFF}, {0x7F, 3, 0xDCE68, object + 0x44, 0x1234, 0xFFFF},
    };
    for (const auto& c : cases) {
        m.poke16(c.address, c.stored);
        // Only the rule at 0xDCE68 depends on two further bytes. Writing them for the other rows
        // would overwrite part of the word just stored, since those rows read object + 0x3A or the
        // mode address itself.
        if (c.pc == 0xDCE68) {
            m.poke8(object + 0x3A, c.detail);
            m.poke8(mode, c.mode);
        }
        EXPECT_EQ(read16_at(m, c.pc, c.address), c.seen) << std::hex << c.pc << " " << c.stored;
    }
}

TEST(SwaDetail, TrackingRulesFollowTheGamesTables) {
    synthetic_machine m("swa");
    auto& s = fx::state(m);
    m.set_register(11, 0x403000);
    // Surface table: key = address - 16, only at the five entries' words.
    for (uint32_t k : {0u, 20u, 80u, 10u, 100u}) {
        // Entries are 20 bytes apart, so offsets 0, 20 and 80 are recorded. Offset 10 lies between
        // two entries and 100 lies past the fifth, which leaves three.
        m.set_register(4, 0xDF7C2 + k);
        read16_at(m, 0xDB85B, 0xDF7C2 + k);
    }
    EXPECT_EQ(s.object_types.size(), 3u);
    EXPECT_EQ(s.object_types.count(0xDF7B2 + 80), 1u);
    // Offset 40 is a real entry, but R4 still holds offset 100 from the loop, so nothing is
    // recorded.
    read16_at(m, 0xDB85B, 0xDF7C2 + 40);
    EXPECT_EQ(s.object_types.size(), 3u) << "the address must equal R4";
    // The anchor record and the hide flag.
    m.set_register(20, 0x404000);
    m.set_register(4, 0x404010);
    // The flag and a part list are set beforehand so that their clearing can be seen: the read
    // that records a new anchor also drops both.
    s.hide_far = true;
    s.far.parts[1] = {game::render_object{}};
    read16_at(m, 0xDBE87, 0x404010);
    EXPECT_EQ(s.anchor_record, 0x404000u);
    EXPECT_FALSE(s.hide_far);
    EXPECT_TRUE(s.far.parts.empty());
    m.set_register(25, fx::records);
    // The flag follows the stored word and R0 together. 0x0100 and 0x0101 share bit 8 and set it;
    // 0x0001 shares no bit with the stored word and clears it.
    m.poke16(fx::records + 0x77C4, 0x0100);
    m.set_register(0, 0x0101);
    read16_at(m, 0xDBEE0, fx::records + 0x77C4);
    EXPECT_TRUE(s.hide_far);
    m.set_register(0, 0x0001);
    read16_at(m, 0xDBEE0, fx::records + 0x77C4);
    EXPECT_FALSE(s.hide_far);
}

TEST(SwaDetail, HiddenObjectsAreTheCoarseCellsObjects) {
    synthetic_machine m("swa");
    // Type 0 and 3 cells carry objects (polygon words with bit 23 set and
    // cleared); every third cell is of another type.
    fx::put_coarse_cells(m, [](int i) {
        const uint16_t type = i % 3 == 0 ? 0 : i % 3 == 1 ? 3 : 7;
        // The cells store bit 23 set, and the lookups below leave it clear, so a match shows that
        // this bit takes no part in the comparison.
        return fx::cell_record{type, 0x100, 0x40000, 0x800000u | uint32_t(0x1000 + i)};
    });
    auto hidden = [&](uint32_t polygon) { return m->callbacks.effects_for_object(0, 0x40000, polygon, 0, nullptr).skip; };
    EXPECT_FALSE(hidden(0x1000)) << "the game's own detail hides nothing";
    game::swa::set_lod(m.machine(), false);
    EXPECT_TRUE(hidden(0x1000));
    EXPECT_TRUE(hidden(0x1001));
    EXPECT_FALSE(hidden(0x1002)) << "a cell of another type";
    // 0x10FF belongs to cell 255, the last one. 0x1100 would be cell 256, whose type would be 3,
    // so it is absent because the cells end and not because of its type.
    EXPECT_TRUE(hidden(0x10FF));
    EXPECT_FALSE(hidden(0x1100));
    // Of 256 cells, 86 have type 0 and 85 have type 3, which makes 171. The list must also stay in
    // ascending order.
    EXPECT_EQ(fx::state(m).hidden_objects.size(), 171u);
    EXPECT_TRUE(std::is_sorted(fx::state(m).hidden_objects.begin(), fx::state(m).hidden_objects.end()));
}

// Full distance on, the object record at `object` in the register the
// game's code holds it in, the display list at 0x600100 being written.
void collecting(synthetic_machine& m, int base_register, uint32_t model, std::array<float, 3> position) {
    // Collecting depends on full draw distance; with the defaults the same negative words leave
    // the batch empty. The register differs by counter: R20 for the reads around 0xDB927, R18 for
    // 0xDBF96.
    game::swa::set_full_draw_distance(m.machine(), true);
    m.set_register(25, fx::records);
    m.set_register(base_register, object);
    put_object(m, object, model, position);
    m.poke32(fx::records + 0x7068, 0x600100);
}

// A negative distance collects the object, and the display-list address decides which batch it
// joins. 0x600100 then 0x600180 continues a batch, going back to 0x600120 starts one, and so does
// 0x610000 with its new high half.
TEST(SwaDetail, DroppedObjectsAreCollectedIntoBatches) {
    synthetic_machine m("swa");
    auto& s = fx::state(m);
    collecting(m, 20, 0x12, {10, 20, 30});
    EXPECT_EQ(tgp_at(m, 0xDB927, bits(-3.0f)), bits(-3.0f)) << "the word itself passes";
    ASSERT_EQ(s.far.batch.records.size(), 1u);
    const game::swa::far_object_record& r = s.far.batch.records[0];
    EXPECT_EQ(r.position, (std::array<float, 3>{10, 20, 30}));
    ASSERT_EQ(r.parts.size(), 1u);
    EXPECT_EQ(r.parts[0].texture, 0x40123u);
    EXPECT_EQ(r.parts[0].polygon, 0x12345u);
    EXPECT_FALSE(r.surface_kind);
    EXPECT_EQ(r.tag, object) << "no type recorded: the instance itself";
    // M = 2 x Rz(0) x Ry(quarter turn), row by row.
    const float want[9] = {0, 0, 2, 0, 2, 0, -2, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r.rotation[i], want[i], 1e-5f) << i;
    EXPECT_EQ(s.far.batch.drawn.count(object), 1u);

    EXPECT_EQ(tgp_at(m, 0xDB927, bits(3.0f)), bits(3.0f));
    EXPECT_EQ(s.far.batch.records.size(), 1u) << "a positive distance collects nothing";
    m.poke32(fx::records + 0x7068, 0x600180);
    tgp_at(m, 0xDB278, bits(-1.0f));
    EXPECT_EQ(s.far.batch.records.size(), 2u) << "same high half, not decreasing: the same batch";
    m.poke32(fx::records + 0x7068, 0x600120);
    tgp_at(m, 0xDB278, bits(-1.0f));
    EXPECT_EQ(s.far.batch.records.size(), 1u) << "a decreasing address starts a batch";
    m.poke32(fx::records + 0x7068, 0x610000);
    // This record takes its angle from + 0x1C and a fixed scale of 2.5. The quarter turn at + 0x40
    // and the scale of 2 that put_object wrote must have no effect, or element 1 would not be
    // -2.5.
    put_object(m, object, 0xDB88C, {1, 2, 3});
    m.poke16(object + 0x1C, 0x4000);
    tgp_at(m, 0xDB3C6, bits(-1.0f));
    ASSERT_EQ(s.far.batch.records.size(), 1u) << "a new high half starts a batch";
    EXPECT_EQ(s.far.batch.key, 0x610000u);
    EXPECT_TRUE(s.far.batch.records[0].surface_kind);
    EXPECT_NEAR(s.far.batch.records[0].rotation[1], -2.5f, 1e-5f) << "2.5 x Rz(quarter turn)";
}

TEST(SwaDetail, CapitalShipsTakeTheirPartLists) {
    synthetic_machine m("swa");
    auto& s = fx::state(m);
    collecting(m, 18, 0, {0, 0, 0});
    // Ship parts: polygon word at a, texture word at a + 4.
    fx::rom32(m, 0x9A644, 0x777);
    // The two words differ so that the choice is visible: with bit 1 set in the byte at + 0x3B,
    // part 4 must come from 0xDC8C8 and not from 0xDC8C0.
    fx::rom32(m, 0xDC8C8, 0x888);
    fx::rom32(m, 0xDC8C0, 0x880);
    m.poke8(object + 0x3B, 2);
    // 3 is the highest value at which these ships are collected; the end of the test raises it to
    // 4 and gets nothing.
    m.poke8(fx::records + 0x7009, 3);
    tgp_at(m, 0xDBF96, bits(-1.0f));
    EXPECT_TRUE(s.far.batch.records.empty()) << "neither hidden nor far scenery active";
    s.far_active = true;
    tgp_at(m, 0xDBF96, bits(-1.0f));
    ASSERT_EQ(s.far.batch.records.size(), 1u);
    const auto& parts = s.far.batch.records[0].parts;
    ASSERT_EQ(parts.size(), 7u);
    EXPECT_EQ(parts[0].polygon, 0x777u);
    EXPECT_EQ(parts[4].polygon, 0x888u) << "bit 1 of the flag byte";
    // The record's own scale is 2.0, so 2.48 shows that capital ships use a fixed scale instead.
    EXPECT_NEAR(s.far.batch.records[0].rotation[4], 2.48f, 1e-6f);
    // Unlike the objects read at 0xDB927, a capital ship is not entered among the drawn instances.
    EXPECT_TRUE(s.far.batch.drawn.empty());
    // Forced detail switches from the list of 7 parts to the one of 30, and needs neither the
    // current parts nor a list for the instance.
    game::swa::set_lod(m.machine(), false);
    tgp_at(m, 0xDBF96, bits(-1.0f));
    EXPECT_EQ(s.far.batch.records.back().parts.size(), 30u);
    s.far.current_parts = {game::render_object{}, game::render_object{}};
    tgp_at(m, 0xDBF96, bits(-1.0f));
    EXPECT_EQ(s.far.batch.records.back().parts.size(), 2u) << "the current parts list";
    // A list stored for the instance wins over the current parts. Its presence counts and not its
    // size, so an empty one suppresses the ship instead of falling back.
    s.far.parts[object] = {};
    const std::size_t before = s.far.batch.records.size();
    tgp_at(m, 0xDBF96, bits(-1.0f));
    EXPECT_EQ(s.far.batch.records.size(), before) << "the instance's own list, empty: nothing";
    m.poke8(fx::records + 0x7009, 4);
    // Without this the empty list would still suppress the ship, and the check could not show that
    // the stage byte does so by itself.
    s.far.parts.clear();
    tgp_at(m, 0xDBF96, bits(-1.0f));
    EXPECT_EQ(s.far.batch.records.size(), before) << "stage byte above 3";
}

// The type of a ship instance found through the anchor record's list.
TEST(SwaDetail, ShipTypeThroughTheAnchorRecord) {
    synthetic_machine m("swa");
    game::swa::set_full_draw_distance(m.machine(), true);
    auto& s = fx::state(m);
    constexpr uint32_t anchor = 0x404000;
    m.poke32(anchor + 0x24, 0xDBEDC);
    m.poke16(anchor + 0x32, 3);
    for (uint16_t i = 0; i < 3; ++i) m.poke16(anchor + 0x36 + 2 * i, uint16_t(0x2000 + 0x100 * i));
    fx::rom16(m, 0xDF2EE, 2);  // the ship list is shorter
    s.anchor_record = anchor;
    m.set_register(25, fx::records);
    m.poke32(fx::records + 0x7068, 0x600100);
    for (uint32_t g : {0x402000u, 0x402100u, 0x402200u}) {
        put_object(m, g, 0, {});
        m.set_register(20, g);
        tgp_at(m, 0xDB927, bits(-1.0f));
    }
    ASSERT_EQ(s.far.batch.records.size(), 3u);
    EXPECT_EQ(s.far.batch.records[0].tag, 0xDF2F0u);
    EXPECT_EQ(s.far.batch.records[1].tag, 0xDF2F0u + 20);
    EXPECT_EQ(s.far.batch.records[2].tag, 0x402200u) << "beyond the shorter of the two counts";
    // The map runs from type to instance, so the tag is found by searching its values. R20 still
    // holds 0x402200 from the loop, and the unchanged display-list address puts this record fourth
    // in the same batch.
    s.object_types[0xDF38A] = 0x402200;
    tgp_at(m, 0xDB927, bits(-1.0f));
    EXPECT_EQ(s.far.batch.records[3].tag, 0xDF38Au) << "a recorded type comes first";
}

} // namespace
