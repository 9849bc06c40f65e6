// Virtua Fighter's video hooks as the renderer calls them: the inspection
// filters, the wireframe colour, the defaults while random fighters are
// off, turned head pieces and the build-up of a made fighter's parts.
#include "game/vf/vf_hooks.h"

#include "board/model1.h"
#include "tests/support/synthetic_machine.h"
#include "tests/support/vf_fighter_scene.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace test_support;

// Sets a variable for the life of a scope. The destructor unsets it without bringing back an
// earlier value, and the name is kept as a pointer that must outlive the object.
struct env_var {
    const char* name;
    env_var(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
    ~env_var() { unsetenv(name); }
};

// The machine comes first because the members below refer into it. Effects are asked for through
// the installed callback, with the other arguments fixed.
struct hook_scene {
    synthetic_machine m{"vf", {.polygons = vf_fighter_polygons(1.0f)}};
    game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
    const float* rom = reinterpret_cast<const float*>(m->rom_regions[model1::regions::polygons].data());

    game::object_effects effects(uint32_t polygon) {
        return m->callbacks.effects_for_object(0, vf_scene_texture, polygon, 0, rom);
    }
};

bool plain(const game::object_effects& e) {
    return !e.skip && e.ray_traced && e.light_index == -1 && !e.vertex && !e.normal && !e.part && !e.texture &&
           !e.surface && !e.colour;
}

TEST(VfHooks, InspectionFiltersSplitStageFromFighters) {
    hook_scene h;
    // 0x7FFFF is the last stage polygon and 0x80000 the first fighter one. With both filters on,
    // both sides are hidden.
    const struct {
        bool fighters_only, stage_only;
        uint32_t polygon;
        bool hidden;
    } cases[] = {
        {true, false, 0x7FFFF, true},  {true, false, 0x80000, false}, {false, true, 0x7FFFF, false},
        {false, true, 0x80000, true},  {true, true, 0x7FFFF, true},   {true, true, 0x80000, true},
        {false, false, 0x7FFFF, false},
    };
    for (const auto& c : cases) {
        // Set after the scene was built, so the hook has to look at the variables when it's
        // called. They're cleared below before the next case.
        if (c.fighters_only) setenv("VF_FIGHTERS_ONLY", "1", 1);
        if (c.stage_only) setenv("VF_STAGE_ONLY", "1", 1);
        EXPECT_EQ(h.effects(c.polygon).skip, c.hidden)
            << "fighters only " << c.fighters_only << ", stage only " << c.stage_only << ", polygon " << std::hex
            << c.polygon;
        unsetenv("VF_FIGHTERS_ONLY");
        unsetenv("VF_STAGE_ONLY");
    }
}

TEST(VfHooks, WireframeColourForFighterPolygonsOnly) {
    // The text is read as hex, with leading blanks, an optional 0x and trailing junk allowed, then
    // made opaque. Text that doesn't begin with a hex digit counts as 0.
    for (const char* text : {"ff0000", " 0xff0000", "FF0000zz"})
        EXPECT_EQ(game::vf::wireframe_colour(text), 0xFFFF0000u) << '"' << text << '"';
    EXPECT_EQ(game::vf::wireframe_colour("nothing"), 0xFF000000u);
    {
        hook_scene h;
        EXPECT_FALSE(h.m->callbacks.quad_colour) << "installed only when VF_WIREFRAME is set";
    }
    // Unlike the filters, this variable must be set before the scene is made, as it decides
    // whether the callback is installed.
    env_var wire("VF_WIREFRAME", " 0xff0000");
    hook_scene h;
    ASSERT_TRUE(h.m->callbacks.quad_colour);
    // Addresses are compared without bit 23: 0x880000 counts as 0x80000, a fighter, and 0x87FFFF
    // as 0x7FFFF, the stage. An empty result means no wireframe colour.
    const struct {
        uint32_t address, word;
        std::optional<uint32_t> colour;
    } cases[] = {
        {0x80000, 0x00007FFF, 0xFFFF0000u}, {0x880000, 0x00000123, 0xFFFF0000u},  // polygon RAM flag ignored
        {0x80000, 0x81000000, 0xFFFF0000u}, {0x80000, 0x01000000, std::nullopt},  // bit 24 without bit 31
        {0x7FFFF, 0x00007FFF, std::nullopt}, {0x87FFFF, 0x00007FFF, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(h.m->callbacks.quad_colour(c.address, c.word), c.colour) << std::hex << c.address << " " << c.word;
}

TEST(VfHooks, DefaultsWithRandomFightersOff) {
    hook_scene h;
    EXPECT_TRUE(h.m->callbacks.before_render);
    for (uint32_t polygon : {vf_stage_model, vf_torso_model, vf_head_model}) EXPECT_TRUE(plain(h.effects(polygon)));
    // A head piece neither turned nor fitted changes nothing it draws.
    vf_borrowed_head(h.s, 0);
    h.effects(vf_torso_model);
    EXPECT_TRUE(plain(h.effects(vf_head_model)));
    // Turned, it turns points and normals alike.
    vf_borrowed_head(h.s, 0, vf_head_model, vf_torso_model, 0.0f, 1.0f);
    const game::object_effects e = h.effects(vf_head_model);
    ASSERT_TRUE(e.vertex && e.normal);
    // The quarter turn about the y axis takes (x, y, z) to (z, y, -x), so (1, 2, 3) becomes (3, 2,
    // -1). The normal function is then fed that result, not the start values, hence (-1, 2, -3).
    float x = 1, y = 2, z = 3;
    e.vertex(x, y, z);
    EXPECT_EQ((std::array<float, 3>{x, y, z}), (std::array<float, 3>{3, 2, -1}));
    e.normal(x, y, z);
    EXPECT_EQ((std::array<float, 3>{x, y, z}), (std::array<float, 3>{-1, 2, -3}));
}

TEST(VfHooks, SharedHeadPieceGoesToTheSecondDrawingOrTheNearerTorso) {
    hook_scene h;
    vf_borrowed_head(h.s, 0);
    game::vf::head_piece second = h.s.head_pieces[vf_head_model];
    second.player = 1;
    // The first player's piece is unturned and this one is turned, so whether a vertex function
    // comes back tells which of the two was chosen.
    second.sin = 1.0f, second.cos = 0.0f;
    h.s.head_pieces_shared[vf_head_model] = second;
    // Each call counts as a drawing of the head, so the order and number of calls matter: first,
    // second, third, then a new pass.
    auto turned = [&] { return static_cast<bool>(h.effects(vf_head_model).vertex); };
    EXPECT_FALSE(turned());
    EXPECT_TRUE(turned());
    EXPECT_FALSE(turned()) << "only the second drawing since the pass began";
    h.m->callbacks.before_render();
    EXPECT_FALSE(turned());
    // Both torsos measured: the nearer one decides.
    h.s.torso_polys = {vf_torso_model, 0x80200};
    vf_place(h.m.machine(), vf_at(0, 0, 0));
    // Player 0's torso is recorded at x = 0 and player 1's at x = 10. A head at 6 is 6 from one
    // and 4 from the other, so the turned piece wins on both drawings; at 5 the distances are
    // equal.
    h.s.neck_torso(0, h.rom, vf_torso_model);
    vf_place(h.m.machine(), vf_at(10, 0, 0));
    h.s.neck_torso(1, h.rom, vf_torso_model);
    vf_place(h.m.machine(), vf_at(6, 0, 0));
    EXPECT_TRUE(turned());
    EXPECT_TRUE(turned());
    vf_place(h.m.machine(), vf_at(5, 0, 0));
    EXPECT_FALSE(turned()) << "as near to both: the first player's";
}

TEST(VfHooks, BuildUpClassesOverTheFrames) {
    // start 12, length 70, 32 polygons: -1 not drawn, 2 white, 3 grey, 0 own colours.
    const struct {
        int64_t frames;
        // Polygons appear in index order, up to 8 of the newest white and the older ones grey: 1
        // is drawn at frame 12, 9 at 16, 31 at 27 and all 32 at 28. A second sweep brings their
        // own colours behind a white band, with one done at 74 and all by 84.
        std::string classes;  // one character per polygon: '-', 'w', 'g', 'o'
    } cases[] = {
        {11, std::string(32, '-')},
        {12, "w" + std::string(31, '-')},
        {16, "g" + std::string(8, 'w') + std::string(23, '-')},
        {27, std::string(23, 'g') + std::string(8, 'w') + "-"},
        {28, std::string(25, 'g') + std::string(7, 'w')},
        {74, "o" + std::string(12, 'w') + std::string(19, 'g')},
        {84, std::string(32, 'o')},
        {500, std::string(32, 'o')},
    };
    for (const auto& c : cases) {
        std::string got;
        for (int i = 0; i < 32; ++i) {
            const int k = game::vf::build_class({c.frames, 12, 70, 32}, i);
            got += k == -1 ? '-' : k == 2 ? 'w' : k == 3 ? 'g' : k == 0 ? 'o' : '?';
        }
        EXPECT_EQ(got, c.classes) << "frames " << c.frames;
    }
}

TEST(VfHooks, BuildingModelHiddenUntilItsGroupThenClassedAndPainted) {
    hook_scene h;
    // The build-up begins at frame 100, so group 2 begins at 112: 111 is one frame too early, and
    // 116 is 4 frames in, the same age as frame 16 in the table above.
    vf_building(h.s, 0, vf_torso_model, 2, 32, 100);  // group 2: start 12, length 74
    h.m->frame_number = 111;
    EXPECT_TRUE(h.effects(vf_torso_model).skip);
    EXPECT_FALSE(h.effects(vf_stage_model).skip) << "not a model of the fighter";
    h.m->frame_number = 116;
    const game::object_effects e = h.effects(vf_torso_model);
    ASSERT_FALSE(e.skip);
    ASSERT_TRUE(e.part && e.colour);
    EXPECT_EQ(e.part(0), 3);
    EXPECT_EQ(e.part(1), 2);
    EXPECT_EQ(e.part(9), -1);
    int r = 31, g = 31, b = 31;
    e.colour(0, e.part(0), r, g, b);
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{24, 24, 24}));
    // A start of -1 means no build-up is running; the frame number stays at 116, so this alone
    // makes the model plain.
    h.s.build_start[0] = -1;
    EXPECT_TRUE(plain(h.effects(vf_torso_model))) << "the build-up is over";
}

// The colour function a made fighter's object gets, applied to a red: its
// outfit turns the red (theme 6, value 0.25: to green-yellow), a tint wins
// over it, and the switches and the select screen take it away.
TEST(VfHooks, MadeFighterColoursFromItsRecordOrItsOutgoingLook) {
    constexpr uint32_t made = 0xFD4F99;
    using rgb = std::array<int, 3>;
    const struct {
        const char* name;
        void (*set)(game::vf::gameplay_state&);
        uint32_t polygon;
        // False means no colour function at all, and red_becomes is then unused. With the outfit
        // switched off there's still a function, one that returns red as it was.
        bool coloured;
        rgb red_becomes;
    } cases[] = {
        {"the made fighter's outfit", [](auto&) {}, vf_torso_model, true, {16, 31, 0}},
        {"the stage is nobody's", [](auto&) {}, vf_stage_model, false, {}},
        {"outfit off", [](auto& s) { s.video.outfit_off = true; }, vf_torso_model, true, {31, 0, 0}},
        {"another value and theme", [](auto& s) { s.video.outfit = 0.5f, s.video.outfit_theme = 7; },
         vf_torso_model, true, {21, 31, 31}},
        {"at the select screen", [](auto& s) { s.select_was_showing = 1; }, vf_torso_model, false, {}},
        {"random fighters off", [](auto& s) { s.random_on = 0; }, vf_torso_model, false, {}},
        {"not a named fighter", [](auto& s) { s.random_names.clear(); }, vf_torso_model, false, {}},
        {"a tinted head piece",
         [](auto& s) {
             vf_borrowed_head(s, 0);
             // Works out as hue, saturation and value: 0.6, 0.5 and 1 come to red 0.5, green 0.7
             // and blue 1, which on a scale of 31 round to 16, 22 and 31.
             s.head_pieces[vf_head_model].colour = {0.6f, 0.5f, 1.0f};
         },
         vf_head_model, true, {16, 22, 31}},
        {"an outgoing look still shown",
         [](auto& s) {
             // With the names gone the made fighter no longer counts, so the colour has to come
             // from the look below. Frame 10 is before its end at 20, and its models include the
             // torso.
             s.random_names.clear();
             game::vf::outgoing_look& look = s.outgoing_looks[1];
             look.record = 0xFD3F6F;
             look.until = 20;
             look.models = {vf_torso_model};
             look.outfit_value = 0.25f;
             look.outfit_theme = 6;
         },
         vf_torso_model, true, {16, 31, 0}},
    };
    for (const auto& c : cases) {
        hook_scene h;
        vf_made_fighter(h.s, 0, made, 0.25f, 6);
        h.s.part_models[0].insert(vf_torso_model);
        h.m->frame_number = 10;
        // Runs last so that a case can undo parts of the common setup.
        c.set(h.s);
        const game::object_effects e = h.effects(c.polygon);
        ASSERT_EQ(static_cast<bool>(e.colour), c.coloured) << c.name;
        if (!e.colour) continue;
        rgb v{31, 0, 0};
        e.colour(0x100, 0, v[0], v[1], v[2]);
        EXPECT_EQ(v, c.red_becomes) << c.name;
    }
}

} // namespace
