// Virtua Racing's effects on the objects the board draws: the pure tests of
// water and paint, and the effects hook as the object fetch calls it.
#include "game/vr/video_effects.h"

#include "tests/support/vr_machine.h"

#include <gtest/gtest.h>

using namespace game::vr;
using namespace test_support;

namespace {

// Model, colour code and normal must all agree. A normal of (0.5, -1, 0) still passes as facing
// down, but (0, -0.7, 0.7) is too steep. With code 702, model 0x7FFFF is accepted and 0x80000
// isn't.
TEST(VrVideoEffects, WaterFacesDownInItsColours) {
    const struct Case {
        uint32_t model;
        uint16_t code;
        std::array<float, 3> normal;
        bool water;
    } cases[] = {
        {0x1000, 601, {0, -1, 0}, true},         {0x1000, 601, {0, -0.7f, 0.7f}, false},
        {0x1000, 791, {0.5f, -1, 0}, true},      {0x1000, 600, {0, -1, 0}, false},
        {0x1000, 601, {0, 1, 0}, false},         {0x801000, 601, {0, -1, 0}, false},
        {0x7FFFF, 702, {0, -1, 0}, true},        {0x80000, 702, {0, -1, 0}, false},
    };
    // std::hex stays in force on the stream, so std::dec is needed to print the colour code in
    // decimal.
    for (const Case& c : cases)
        EXPECT_EQ(water_surface(c.model, c.code, c.normal), c.water) << std::hex << c.model << std::dec << " " << c.code;
}

// A code counts as paint when it equals the car's own paint, or when it is a known body code such
// as 2 or 246. Some codes count only with trim set: 260 changes its answer with the flag, and 271
// is accepted where 272 isn't. 0xFFFF means no paint, so a code of 0xFFFF doesn't match it.
TEST(VrVideoEffects, CarPaintCodes) {
    const struct Case {
        uint16_t code, paint;
        bool trim, expected;
    } cases[] = {
        {5, 5, false, true},      {0xFFFF, 0xFFFF, false, false}, {260, 0xFFFF, true, true}, {260, 0xFFFF, false, false},
        {2, 0xFFFF, false, true}, {246, 0xFFFF, false, true},     {271, 7, true, true},      {272, 7, true, false},
        {496, 7, true, true},     {7, 0xFFFF, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(car_paint(c.code, c.paint, c.trim), c.expected) << c.code << " " << c.paint << " " << c.trim;
}

// A polygon-ROM model of `count` quads at `at`, colour words from `texture`.
void quad_model(vr_rom& rom, uint32_t at, uint32_t count) {
    // The polygon headers start six words in and are ten words apart. Three quads at 0x2000 have
    // them at 0x2006, 0x2010 and 0x201A, and the closing zero goes to 0x2024.
    for (uint32_t k = 0; k < count; ++k) rom.polygon_word(at + 6 + 10 * k, 1u | 3u << 8 | 1u << 12);
    rom.polygon_word(at + 6 + 10 * count, 0);
}

// Plays the object fetch for one polygon: it fills in the colour word, lets the hook change the
// result and returns it. The code has to be set before the call because the hook gets it only
// through s. An object without a surface hook gives back the defaults.
game::surface_effects surface(const game::object_effects& e, uint32_t index, uint16_t code, std::array<float, 3> n,
                              uint32_t header = 1) {
    game::surface_effects s;
    s.texture_word = code;
    float normal[3] = {n[0], n[1], n[2]};
    bool gather = true;
    if (e.surface) e.surface(index, header, normal, gather, s);
    return s;
}

// The pointer looks into the machine's own ROM region, so it is good only while m lives. Tests
// pass it for a model in ROM and nullptr for one in polygon RAM.
const float* rom_data(model1& m) { return reinterpret_cast<const float*>(m.rom_regions[model1::regions::polygons].data()); }

TEST(VrVideoEffects, SurfacesAsTheBoardReadsThem) {
    vr_rom rom;
    auto m = rom.machine();
    m->rt_reflections_override = true;
    m->rt_shadows_override = true;
    // The override can't go beyond what the video profile allows, so the test is skipped where
    // reflections stay off.
    if (!m->rt_reflections_enabled()) GTEST_SKIP() << "the video profile allows no ray tracing";
    // Water on a ROM model, none on polygon RAM.
    const game::object_effects scenery = m->callbacks.effects_for_object(0, 0x40000, 0x1000, 0, rom_data(*m));
    EXPECT_FALSE(scenery.skip);
    EXPECT_EQ(surface(scenery, 0, 601, {0, -1, 0}).reflection, 1u);
    EXPECT_EQ(surface(scenery, 0, 601, {0, -0.7f, 0.7f}).reflection, 0u);
    // Everything but the data pointer is as before, so the missing reflection comes from the model
    // being in RAM.
    const game::object_effects from_ram = m->callbacks.effects_for_object(0, 0x40000, 0x1000, 0, nullptr);
    EXPECT_EQ(surface(from_ram, 0, 601, {0, -1, 0}).reflection, 0u);
    // A floor colour facing down: lifted and biased, still ray traced.
    const game::surface_effects floor = surface(scenery, 0, 573, {0, -1, 0});
    EXPECT_TRUE(floor.rt_lift && floor.ray_traced);
    EXPECT_EQ(floor.depth_bias, 0.05f);
    // Lamps of a car model light their polygons of type 2.
    const uint32_t car = vr_car_record(1);
    const game::object_effects lamp = m->callbacks.effects_for_object(car, 0x40000, 0x241664 + 2401, 0, rom_data(*m));
    const game::surface_effects lit = surface(lamp, 0, 5, {0, 0, 1}, 2);
    EXPECT_TRUE(lit.rt_group);
    EXPECT_EQ(lit.rt_weight, 1.0f);
    // The same object, colour and normal with header type 1 stay unlit, so the polygon's type
    // decides.
    EXPECT_FALSE(surface(lamp, 0, 5, {0, 0, 1}, 1).rt_group);
    // This model is left out of ray tracing as a whole object, not polygon by polygon.
    EXPECT_FALSE(m->callbacks.effects_for_object(0, 0x40000, 0x100EDE, 0, rom_data(*m)).ray_traced);
    m->rt_reflections_override = false;
    // The effects are fetched anew, because the earlier ones were made while reflections were on.
    EXPECT_EQ(surface(m->callbacks.effects_for_object(0, 0x40000, 0x1000, 0, rom_data(*m)), 0, 601, {0, -1, 0}).reflection,
              0u);
}

// Car paint from the coloured-model table: the reference model's polygons
// whose colours are body paint.
TEST(VrVideoEffects, PaintPolygonsFromTheReferenceModel) {
    for (const bool valid_reference : {true, false}) {
        vr_rom rom;
        quad_model(rom, 0x2000, 3);
        // 0x3FFF8 is an address the livery lookup rejects, which leads to the message expected
        // below.
        const uint32_t reference = rom.model_entry(valid_reference ? 0x2000 : 0x3FFF8, 0x40010);
        const uint32_t rival = rom.model_entry(0x3000, 0x40020);
        // The reference goes in row 0 and the rival's model in row 2, both in field 4. The rival's
        // model is the one drawn, and the reference in the same field tells which of its polygons
        // are paint.
        rom.colour_row(0, 4, reference);
        rom.colour_row(2, 4, rival);
        rom.colour_row(2, 16, rival);
        auto m = rom.machine();
        m->rt_reflections_override = true;
        if (!m->rt_reflections_enabled()) GTEST_SKIP() << "the video profile allows no ray tracing";
        // Colour words 0x40011-0x40013 of the reference's three polygons: paint, trim, paint.
        std::vector<uint16_t>& colours = m->render_memories.texture_ram;
        colours[0x11] = 2, colours[0x12] = 100, colours[0x13] = 394;
        // Standard error is captured around this call alone, since the reference is examined while
        // the object's effects are made.
        testing::internal::CaptureStderr();
        const game::object_effects e = m->callbacks.effects_for_object(vr_car_record(2), 0x40020, 0x3000, 0, rom_data(*m));
        const std::string messages = testing::internal::GetCapturedStderr();
        std::vector<uint32_t> kinds;
        // Code 2 is passed each time, yet polygon 1 gives 0: the reference's colours decide, not
        // the code of the drawn polygon. Index 3 lies past the reference's three polygons and must
        // give 0 too.
        for (uint32_t i = 0; i < 4; ++i) kinds.push_back(surface(e, i, 2, {0, 0, 1}).reflection);
        if (valid_reference) {
            EXPECT_EQ(messages, "");
            EXPECT_EQ(kinds, (std::vector<uint32_t>{2, 0, 2, 0}));
        } else {
            EXPECT_EQ(messages, "VR: invalid reference livery model at table field 4\n");
            EXPECT_EQ(kinds, (std::vector<uint32_t>{0, 0, 0, 0})) << "no paint polygons, even for code 2";
        }
    }
}

// An object is hidden only if its trackside record has one of the listed types, its size isn't 0
// and the draw distance is extended. The last three cases each break one of these conditions.
TEST(VrVideoEffects, ExtendedDrawDistanceHidesTheGamesTracksideCopies) {
    const struct Case {
        uint32_t type, size;
        bool extended, hidden;
    } cases[] = {{0xFFACF0, 5, true, true},  {0xFFC380, 5, true, true},  {0xFFCC7D, 5, true, true},
                 {0xFFD2D8, 5, true, true},  {0xFFAAB5, 5, true, false}, {0xFFCC7D, 0, true, false},
                 {0xFFCC7D, 5, false, false}};
    for (const Case& c : cases) {
        auto m = make_vr_machine();
        clear_vr_records(*m);
        set_extended_draw_distance(*m, c.extended);
        // The new record's address is passed on as the object's owner, which is how the hook finds
        // the type.
        const uint32_t h = put_vr_trackside(*m, 2, c.type, 0x10);
        EXPECT_EQ(m->callbacks.effects_for_object(h, 0x40000, 0x100, c.size, nullptr).skip, c.hidden)
            << std::hex << c.type << " size " << c.size << " extended " << c.extended;
    }
}

TEST(VrVideoEffects, StandaloneLiveryOnlyRacingAlone) {
    vr_rom rom;
    const uint32_t body = rom.model_entry(0x3000, 0x40000);
    rom.colour_row(16, 4, body);
    rom.colour_row(3, 16, rom.model_entry(0x3100, 0x40030));
    auto m = rom.machine();
    ASSERT_TRUE(enable_standalone_car_color(*m));
    // Colour byte 3 selects row 3, whose field 16 model has its colours at 0x40030, so this word
    // is the paint the player's car should get.
    m->render_memories.texture_ram[0x30] = 0x155;
    const uint32_t player = vr_car_record(0);
    poke32(*m, vr_player_pointer, player);
    set_vr_game_state(*m, 20);
    poke8(*m, 0x40DCA2, 3);
    const struct Case {
        const char* name;
        uint8_t link_role;
        uint32_t record, polygon;
        bool livery;
    } cases[] = {{"alone", 0, player, 0x3000, true},
                 {"linked", 1, player, 0x3000, false},
                 {"a rival", 0, vr_car_record(1), 0x3000, false},
                 {"another model", 0, player, 0x3001, false}};
    for (const Case& c : cases) {
        poke8(*m, 0x40DC8C, c.link_role);
        const game::object_effects e = m->callbacks.effects_for_object(c.record, 0x40000, c.polygon, 0, nullptr);
        // A mismatch has to stop the test here, because the lines below call the hook and an empty
        // one can't be called.
        ASSERT_EQ(static_cast<bool>(e.texture), c.livery) << c.name;
        if (c.livery) {
            // Code 2 is body paint, so its low bits become 0x155 while the upper bits 0xFC00 stay:
            // 0xFC00 + 0x155 = 0xFD55. Code 3 isn't paint and passes through unchanged.
            EXPECT_EQ(e.texture(0xFC02), 0xFD55) << c.name;
            EXPECT_EQ(e.texture(0x8003), 0x8003) << c.name;
        }
    }
    poke8(*m, 0x40DC8C, 0);
    // There is no livery 8: the car keeps its own colours and the bad value is reported.
    poke8(*m, 0x40DCA2, 8);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(m->callbacks.effects_for_object(player, 0x40000, 0x3000, 0, nullptr).texture);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "VR: invalid standalone livery color 8\n");
}

} // namespace
