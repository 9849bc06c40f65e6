// Virtua Racing's level of detail, view probes and animated props, through
// the hooks create_gameplay puts on a machine.
#include "game/vr/lod_props.h"

#include "tests/support/vr_machine.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

using namespace game::vr;
using namespace test_support;

namespace {


// Plays one 32-bit read by the program through the machine's hook and returns what the program
// would get in place of `value`. The budget hook also judges by who called, so `ret` goes on top
// of the stack as the return address; the tests whose hooks go by pc and address alone leave it 0.
uint32_t read_hook(model1& m, uint32_t pc, uint32_t address, uint32_t value, uint32_t ret = 0) {
    m.cpu.reg[v60_device::R_SP] = vr_stack;
    poke32(m, vr_stack, ret);
    return m.callbacks.on_read32(pc, address, value);
}

// With the level of detail off, two distance tests read -1 instead of the real distance, so what
// they measure counts as near. The pc must match exactly: 0xFEFBF6, one past the first, keeps its
// 7.5.
TEST(VrLevelOfDetail, DistanceTestsReadFarWhileLodIsOff) {
    const struct Case {
        bool lod;
        uint32_t pc;
        float expected;
    } cases[] = {{false, 0xFEFBF5, -1.0f}, {false, 0xFF0D3B, -1.0f}, {false, 0xFEFBF6, 7.5f},
                 {true, 0xFEFBF5, 7.5f},   {true, 0xFF0D3B, 7.5f}};
    for (const Case& c : cases) {
        EXPECT_EQ(lod_distance(c.lod, c.pc, 7.5f), c.expected) << c.lod << " " << std::hex << c.pc;
        auto m = make_vr_machine();
        set_lod(*m, c.lod);
        // The coprocessor hook carries raw words, so the float goes in and comes out as its bit
        // pattern. It must agree with lod_distance, checked just above.
        EXPECT_EQ(std::bit_cast<float>(m->callbacks.copro_read(c.pc, std::bit_cast<uint32_t>(7.5f))), c.expected);
    }
}

// A lifted budget reads as 0x7FFFFFFF, the largest signed value, and an untouched one as the 1234
// passed in. LOD off lifts it at three pcs whoever called. With LOD on, the return address decides
// at the two scenery pcs: 0xFF846F needs cells_ready, a prop's caller needs the extended distance
// or a look back.
TEST(VrLevelOfDetail, BudgetLiftByCallerAndReturnAddress) {
    const uint32_t unlimited = 0x7FFFFFFF, read = 1234;
    const struct Case {
        const char* name;
        bool lod, extended, look_back, cells_ready;
        uint32_t pc, ret, expected;
    } cases[] = {
        {"LOD off, the game's budget test", false, true, false, false, 0xFF5E33, 0, unlimited},
        {"LOD on, the game's budget test", true, true, false, false, 0xFF5E33, 0, read},
        {"LOD off, the scenery test", false, false, false, false, 0xFF84A2, 0, unlimited},
        {"LOD off, the other scenery test", false, false, false, false, 0xFF848A, 0, unlimited},
        {"scenery point with a list waiting", true, true, false, true, 0xFF84A2, 0xFF846F, unlimited},
        {"scenery point, no list waiting", true, true, false, false, 0xFF84A2, 0xFF846F, read},
        {"0xFF848A from the scenery point", true, true, false, false, 0xFF848A, 0xFF846F, read},
        {"a prop's caller", true, true, false, false, 0xFF848A, 0xFFD19C, unlimited},
        {"the last prop caller", true, true, false, false, 0xFF84A2, 0xFFDF42, unlimited},
        {"another caller", true, true, false, false, 0xFF84A2, 0xFFD19D, read},
        {"arcade, a prop's caller", true, false, false, false, 0xFF84A2, 0xFFAB97, read},
        {"arcade looking back, a prop's caller", true, false, true, false, 0xFF84A2, 0xFFAB97, unlimited},
        {"another pc", false, true, false, false, 0xFF84A3, 0, read},
    };
    for (const Case& c : cases) {
        auto m = make_vr_machine();
        set_lod(*m, c.lod);
        set_extended_draw_distance(*m, c.extended);
        m->look_back = c.look_back;
        state_of(*m)->cells_ready = c.cells_ready;
        EXPECT_EQ(read_hook(*m, c.pc, 0x5011B0, read, c.ret), c.expected) << c.name;
        // Same pc, same caller, next word: even the cases that lift the budget must leave every
        // other address alone, or unrelated game data would turn into 0x7FFFFFFF.
        EXPECT_EQ(read_hook(*m, c.pc, 0x5011B4, read, c.ret), read) << c.name << ": another address";
    }
}

// One read serves two purposes: it takes a sample of the player's angles for the sky, and while
// looking back its result is turned round. Without a look back the value passes through unchanged.
TEST(VrViewProbes, SkySamplesTheHeadingAndLookBackTurnsTheView) {
    auto m = make_vr_machine();
    const uint32_t p = vr_car_record(2);
    poke32(*m, vr_player_pointer, p);
    poke16(*m, p + 0x2C, 0xFFF0), poke16(*m, p + 0x1B8, 0x20);  // wraps to 0x10
    poke16(*m, p + 0x4E, 0x1000), poke16(*m, p + 0x6E, 0x0040);
    gameplay_state& s = *state_of(*m);
    EXPECT_EQ(read_hook(*m, 0xFE48DC, 0x501A2C, 0x1234), 0x1234u);
    EXPECT_TRUE(s.sky_view_valid);
    // Each angle is the 16-bit sum of two fields, shifted down by five: 0x10 >> 5 is 0, and 0x1000
    // + 0x40 = 0x1040 gives 0x82.
    const std::array<float, 4> first{0, 0x82, 0, 0};
    EXPECT_EQ(s.sky_view, first);
    EXPECT_EQ(s.previous_sky_view, first) << "the first sample fills both";
    poke16(*m, p + 0x2C, 0x0100);
    read_hook(*m, 0xFE48DC, 0x501A2C, 0);
    EXPECT_EQ(s.previous_sky_view, first);
    // The older sample has moved to previous_sky_view; the new heading is 0x100 + 0x20 = 0x120,
    // and 0x120 >> 5 is 9.
    EXPECT_EQ(s.sky_view[0], float((0x120 >> 5) & 0x3FF));
    read_hook(*m, 0xFE48DD, 0x501A2C, 0);
    EXPECT_EQ(s.sky_view[0], float(9)) << "another pc takes no sample";

    // One byte off the start of a car record is enough for the pointer to be refused, which
    // withdraws the earlier sample's validity.
    poke32(*m, vr_player_pointer, 0x400D01);
    read_hook(*m, 0xFE48DC, 0x501A2C, 0);
    EXPECT_FALSE(s.sky_view_valid) << "no car record";

    m->look_back = true;
    // The turn is 0x8000, half a circle, in the low 16 bits: 0x2345 becomes 0xA345 and the upper
    // half stays 0x0001. The neighbouring word at 0x501A30 is not turned.
    EXPECT_EQ(read_hook(*m, 0xFE48DC, 0x501A2C, 0x00012345), 0x0001A345u);
    EXPECT_EQ(read_hook(*m, 0xFE48DC, 0x501A30, 0x00012345), 0x00012345u);
    // look_back is still set here, so this shows that the free camera wins over it.
    m->free_cam = true;
    EXPECT_EQ(read_hook(*m, 0xFE48DC, 0x501A2C, 0x00012345), 0x00012345u);
}

// A prop's gate is the one pc, its type + 15, where the game tests the prop's visibility bit. The
// hook sees the word read there, finds the prop through register 25 and notes whether the game
// will show it.
TEST(VrViewProbes, PropSightingsAtTheirGate) {
    auto m = make_vr_machine();
    clear_vr_records(*m);
    gameplay_state& s = *state_of(*m);
    const uint32_t type = 0xFFD76B;  // tests the words at 0x501AA0
    ASSERT_EQ(animated_prop_gate(type), type + 15);
    ASSERT_EQ(animated_prop_mask(type), 0x501AA0u);
    EXPECT_EQ(animated_prop_gate(0xFFCC7D), 0u);
    // Cell 0x47 is 71: two whole words of 32 bits past 0x501AA0, which is 0x501AA8, with 7 left
    // over for the bit. Hence the mask 0x80 in the reads below.
    const uint32_t record = put_vr_trackside(*m, 3, type, 0x47);  // bit 7 of word 0x501AA8
    m->cpu.reg[25] = record;
    read_hook(*m, type + 15, 0x501AA8, 0x80);
    read_hook(*m, type + 15, 0x501AA8, 0x00);
    read_hook(*m, type + 15, 0x501AAC, 0x80);  // the other word of its block
    read_hook(*m, type + 15, 0x501AC8, 0x80);  // another block
    read_hook(*m, type + 16, 0x501AA8, 0x80);  // not its gate
    // Only the first two reads count. A clear bit is noted as well as a set one, since the hidden
    // props are the ones to be added later.
    ASSERT_EQ(s.collected_props.size(), 2u);
    EXPECT_EQ(s.collected_props[0].record, record);
    EXPECT_TRUE(s.collected_props[0].game_shows);
    EXPECT_FALSE(s.collected_props[1].game_shows);

    // One short of the limit: the first read fills the last place and the second is dropped.
    s.collected_props.resize(4095);
    read_hook(*m, type + 15, 0x501AA8, 0);
    read_hook(*m, type + 15, 0x501AA8, 0);
    EXPECT_EQ(s.collected_props.size(), 4096u) << "capped";
}

// The markers pick out the player's own car by its record, the return address on the stack and the
// view in use. The visibility list gives the other cars' positions, and whether the game's current
// cells show them.
TEST(VrViewProbes, MarkersAndFarCars) {
    auto m = make_vr_machine();
    clear_vr_records(*m);
    const uint32_t player = vr_car_record(0);
    poke32(*m, vr_player_pointer, player);
    m->cpu.reg[v60_device::R_PC] = 0xFF8500;
    m->cpu.reg[v60_device::R_SP] = vr_stack;
    poke32(*m, vr_stack, 0xFEFB46);
    EXPECT_TRUE(m->callbacks.object_marker_1(player));
    EXPECT_TRUE(m->callbacks.object_marker_2(player));
    EXPECT_FALSE(m->callbacks.object_marker_1(vr_car_record(1)));
    poke8(*m, 0x501D02, 1);
    EXPECT_FALSE(m->callbacks.object_marker_1(player)) << "the in-car view";
    poke32(*m, vr_stack, 0xFEAD29);
    EXPECT_FALSE(m->callbacks.object_marker_2(player)) << "no link board";

    set_vr_game_state(*m, 20);
    put_vr_car(*m, 1, {.cell = 0x21, .x = 1, .y = 2, .z = 3});
    put_vr_car(*m, 5, {.cell = 0x22, .x = 4, .y = 5, .z = 6});
    put_vr_car(*m, 9, {.cell = 0x22});
    // Car 5 is in this cell and so counts as visible; car 1, in 0x21, is listed but hidden. Car 9
    // shares the cell and yet stays off the list, so the size below must be 2.
    set_vr_game_cell(*m, 0x22);
    EXPECT_TRUE(m->callbacks.record_visibility_list(vr_car_record(8)).empty());
    EXPECT_TRUE(m->callbacks.record_visibility_list(0x400D04).empty());
    const auto far = m->callbacks.record_visibility_list(vr_car_record(3));
    ASSERT_EQ(far.size(), 2u);
    EXPECT_EQ(far[0].record, vr_car_record(1));
    EXPECT_FALSE(far[0].visible);
    EXPECT_EQ(far[1].position, (std::array<float, 3>{4, 5, 6}));
    EXPECT_TRUE(far[1].visible);
    set_vr_game_state(*m, 18);
    EXPECT_TRUE(m->callbacks.record_visibility_list(vr_car_record(3)).empty());

    set_vr_game_state(*m, 3);
    // The word is infinity, put in car 5's position. One bad position empties the whole list, car
    // 1 included, and the log names the record at fault.
    poke32(*m, vr_car_record(5) + 0x26, 0x7F800000);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(m->callbacks.record_visibility_list(vr_car_record(3)).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "VR car visibility: non-finite position for record 401980\n");
}

// Every animated prop type with the data its objects need.
struct prop_rom {
    vr_rom rom;
    // `own` is a model entry that a record names directly; `animation` is a table of such entries,
    // from which the record's frame number picks one.
    uint32_t own = 0, animation = 0;
    prop_rom() {
        own = rom.model_entry(0x500);
        // An animation table of 128 entries, entry i naming polygon 0x600 + i.
        animation = 0x2C0000;
        for (uint32_t i = 0; i < 128; ++i) rom.put32(animation + 4 * i, rom.model_entry(0x600 + i));
        // Further parts have their models at fixed ROM addresses. Each gets a polygon number made
        // from its address, so a test can tell which was used: 0x2E00E0 gives 0x70E, 0x2E01C0
        // gives 0x71C.
        for (uint32_t at : {0x2E00E0u, 0x2E01C0u, 0x2E0110u, 0x2E0130u, 0x2E0140u, 0x2E0150u, 0x2E0170u, 0x2E0180u,
                            0x2E04E0u})
            rom.model_entry(0x700 + (at & 0xFFF) / 0x10, 0x40000, at);
    }
};

// The word at +0x18 is a model entry for some types and a table for others, so the caller must
// pass the one that suits the type. The prop always takes trackside slot 0, replacing the one
// before.
uint32_t put_prop(model1& m, uint32_t type, uint32_t entry_or_table) {
    const uint32_t h = put_vr_trackside(m, 0, type, 0x10, 1, 2, 3);
    poke32(m, h + 0x18, entry_or_table);
    poke16(m, h + 0x1C, 3);  // animation frame 3: entry 2
    // The palm's view record with its light.
    poke32(m, h + 0x0E, 0x520000);
    poke_float(m, 0x520010, 0), poke_float(m, 0x520014, -1), poke_float(m, 0x520018, 0);
    return h;
}

TEST(VrAnimatedProps, EachTypeItsPartsAndKeys) {
    prop_rom p;
    // The ten-part prop's models come from its own table.
    for (uint32_t i = 0; i < 10; ++i) p.rom.put32(0x2D0000 + 4 * i, p.rom.model_entry(0x800 + i));
    auto m = p.rom.machine();
    const struct Case {
        uint32_t type;
        bool animated;  // +0x18 names the animation table
        std::vector<uint32_t> polygons;
        bool lit;
    } cases[] = {
        {0xFFAAB5, false, {0x500}, false},
        {0xFFABD1, false, {0x500}, false},
        {0xFFB56F, false, {0x500}, false},
        {0xFFB66A, false, {0x500}, false},
        {0xFFB0DC, true, {0x602}, true},
        {0xFFB75A, false, {0x500, 0x70E}, false},
        {0xFFC1A3, true, {0x71C, 0x602}, false},
        {0xFFD0D3, false, {0x500}, true},
        {0xFFD635, false, {0x500}, false},
        {0xFFD76B, false, {0x500, 0x711}, false},
        {0xFFD919, false, {0x713, 0x714, 0x715}, false},
        {0xFFDAAB, false, {0x500, 0x717, 0x718}, false},
        {0xFFDC3E, true, {0x602}, true},
        {0xFFBF6C, false, {0x800, 0x801, 0x802, 0x803, 0x804, 0x805, 0x806, 0x807, 0x808, 0x809}, false},
    };
    for (const Case& c : cases) {
        // The ten-part prop reads its own table, an animated one the animation table, where frame
        // 3 gives polygon 0x602; the rest name polygon 0x500 or ignore the word.
        const uint32_t h = put_prop(*m, c.type, c.type == 0xFFBF6C ? 0x2D0000 : c.animated ? p.animation : p.own);
        const auto objects = animated_prop_objects(*m, h);
        std::vector<uint32_t> got;
        for (size_t i = 0; i < objects.size(); ++i) {
            got.push_back(objects[i].polygon);
            // Parts are numbered from four times the record's address. Ten parts run on into the
            // numbers of the next two addresses, which does no harm because records lie further
            // apart than that.
            EXPECT_EQ(objects[i].identity, uint64_t{h} * 4 + i) << std::hex << c.type;
            EXPECT_EQ(objects[i].record, h);
            EXPECT_TRUE(objects[i].has_matrix);
            EXPECT_EQ(objects[i].has_light, c.lit) << std::hex << c.type;
        }
        EXPECT_EQ(got, c.polygons) << std::hex << c.type;
    }
    // This type has no gate either, as the sightings test checks, so it yields no objects rather
    // than an error.
    const uint32_t other = put_prop(*m, 0xFFCC7D, p.own);
    EXPECT_TRUE(animated_prop_objects(*m, other).empty());
}

TEST(VrAnimatedProps, PalmLeavesAndLight) {
    prop_rom p;
    // Leaf tilts 0, heights 10, 11, 12 and reaches 1 for row n = 0.
    for (uint32_t j = 0; j < 3; ++j) {
        p.rom.put16(0xFD9429 + 8 * j, 0);
        p.rom.put_float(0xFD90B1 + 16 * j, 10.0f + float(j));
        p.rom.put_float(0xFD9271 + 16 * j, 1.0f);
    }
    auto m = p.rom.machine();
    const uint32_t h = put_prop(*m, 0xFFDC3E, p.animation);
    // A nonzero byte here brings out the leaves: the trunk and three leaves make four objects,
    // where the types test gets the trunk alone.
    poke8(*m, h + 0x36, 2);
    const auto objects = animated_prop_objects(*m, h);
    ASSERT_EQ(objects.size(), 4u);
    // A rotation keeps lengths, so the length of the matrix's first three numbers is the leaf's
    // scale whatever way it points.
    auto scale = [](const game::render_object& o) {
        return std::sqrt(o.matrix[0] * o.matrix[0] + o.matrix[1] * o.matrix[1] + o.matrix[2] * o.matrix[2]);
    };
    EXPECT_NEAR(scale(objects[1]), 1.0f, 1e-6f);
    EXPECT_NEAR(scale(objects[2]), 0.75f, 1e-6f);
    EXPECT_NEAR(scale(objects[3]), 0.75f, 1e-6f);
    // The record stands at height 2 and the third leaf at 12, making 14; scaling the height by
    // 0.75 as well would give 11.
    EXPECT_NEAR(objects[3].matrix[10], 2 + 12.0f, 1e-5f) << "heights are not scaled";
    for (const auto& o : objects) EXPECT_EQ(o.light, (std::array<float, 3>{0, -1, 0}));

    poke32(*m, h + 0x0E, 0x400000);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(animated_prop_objects(*m, h).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "VR draw distance: invalid palm view 00400000 for record 407900\n");
    poke32(*m, h + 0x0E, 0x520000);
    // This was the light's only nonzero part, so it now has no direction. The whole prop is given
    // up, trunk included, as with the bad view address above.
    poke_float(*m, 0x520014, 0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(animated_prop_objects(*m, h).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "VR draw distance: invalid palm light for record 407900\n");
}

// Props the game doesn't show reach the extra objects at the next
// scenery point; the four gated types only while the game's byte says so.
TEST(VrAnimatedProps, SightedPropsBecomeExtraObjects) {
    prop_rom p;
    auto m = p.rom.machine();
    set_vr_course(*m);
    const uint32_t shown = put_vr_trackside(*m, 0, 0xFFAAB5, 0x10), hidden = put_vr_trackside(*m, 1, 0xFFAAB5, 0x11);
    const uint32_t gated = put_vr_trackside(*m, 2, 0xFFD635, 0x12);
    for (uint32_t h : {shown, hidden, gated}) poke32(*m, h + 0x18, p.own);
    for (const bool gate_open : {false, true}) {
        poke8(*m, 0x501A35, gate_open ? 1 : 0);
        // Filled again on each turn, because the scenery point uses the list up.
        state_of(*m)->collected_props = {{shown, true}, {hidden, false}, {gated, false}};
        m->cpu.reg[v60_device::R_PC] = 0xFF7DC5;
        m->cpu.reg[21] = 0x11;
        m->callbacks.on_watched_write(0xFF);
        // The hooks tell where the program is by its pc and return address, so both are set before
        // each call: first the watched write, then the scenery point that asks for extra objects.
        m->cpu.reg[v60_device::R_PC] = 0xFF8500;
        m->cpu.reg[v60_device::R_SP] = vr_stack;
        poke32(*m, vr_stack, 0xFF846F);
        uint32_t position = 40;
        const auto objects = m->callbacks.extra_objects(position);
        std::vector<uint32_t> records;
        for (const auto& o : objects) records.push_back(o.record);
        // The shown prop is left out, since the game draws it itself and it would appear twice.
        // The gated one joins only on the second turn, when the byte at 0x501A35 is 1.
        EXPECT_EQ(records, gate_open ? (std::vector<uint32_t>{hidden, gated}) : std::vector<uint32_t>{hidden});
        EXPECT_TRUE(state_of(*m)->pending_props.empty());
    }
}

} // namespace
