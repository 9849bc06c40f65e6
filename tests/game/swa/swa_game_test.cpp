// Star Wars Arcade's module core on a synthetic machine: the profiles through
// their readers, the wide decision, the tile-cache policy, the frame-begin
// and reset rules, the setters, and the TGP's command 49 as the game sends it.
#include "game/swa/swa_game.h"

#include "game/registry.h"
#include "game/vr/vr_game.h"
#include "startup/settings.h"
#include "tests/support/synthetic_machine.h"

#include <gtest/gtest.h>

#include <bit>

namespace {

using test_support::synthetic_machine;

// Throws rather than handing back a null reference, so a machine without the state fails its test
// with a message.
game::swa::gameplay_state& state(synthetic_machine& m) {
    game::swa::gameplay_state* s = game::swa::state_of(m.machine());
    if (!s) throw std::runtime_error("no Star Wars Arcade state");
    return *s;
}

TEST(SwaModule, RegisteredWithItsProfilesAsTheirReadersSeeThem) {
    ASSERT_TRUE(game::find("swa"));
    EXPECT_EQ(game::get("swa")->title, "Star Wars Arcade");
    EXPECT_EQ(game::get("swa")->mode_byte, 0x40F003u);
    EXPECT_FALSE(game::get("swa")->boot_word);
    const game::video_profile& v = *game::get_video("swa");
    EXPECT_EQ(default_fps(v), 30) << "frame blending is off by default";
    EXPECT_TRUE(v.blend_frames);
    EXPECT_TRUE(v.camera_tracking);
    EXPECT_TRUE(v.overlay_part);
    // The ids sit on both sides of the range ends: 0x104FFFF is listed and 0x1050000 is not,
    // 0x1FFFF is not and 0x20000 is. Starts are therefore inclusive and ends exclusive.
    const struct {
        uint32_t id;
        bool listed;
    } ids[] = {{0x1020000, true},  {0x104FFFF, true},  {0x1050000, false}, {0x116284C, true}, {0x116284D, false},
               {0x10F601A, true},  {0x10F60D6, false}, {0x1095754, true},  {0x10AC521, true}, {0x1FFFF, false},
               {0x20000, true},    {0x40000, false},   {0x108126B, true},  {0x116482E, true}, {0x108126C, false}};
    for (const auto& c : ids) EXPECT_EQ(game::object_filter_contains(v, c.id), c.listed) << std::hex << c.id;
    // These are the same four bounds that the table above probes through the filter.
    EXPECT_EQ(v.step_ranges, (std::array<uint32_t, 4>{0x1020000, 0x1050000, 0x20000, 0x40000}));
    const game::io_profile& io = *game::get_io_profile("swa");
    EXPECT_EQ(io.input_names[8], "Pilot Laser");
    EXPECT_EQ(io.analog_keys[2], "SWA_THROTTLE");
    EXPECT_EQ(io.analog_range[4].invert, 1);
    EXPECT_EQ(io.analog_player[5], 1);
}

TEST(SwaModule, WideDecisionFollowsTheScreenBytes) {
    // Wide is refused only when mode and stage are both 3 and the narrow flag is set. The 0x80 row
    // shows that the flag counts as set for a value without bit 0.
    const struct {
        uint8_t mode, stage, narrow;
        bool wide;
    } cases[] = {{3, 3, 0, true}, {3, 3, 1, false}, {3, 2, 1, true}, {2, 3, 1, true}, {3, 3, 0x80, false}};
    synthetic_machine m("swa");
    for (const auto& c : cases) {
        m.poke8(game::swa::screen_mode_address, c.mode);
        m.poke8(game::swa::screen_stage_address, c.stage);
        m.poke8(game::swa::narrow_flag_address, c.narrow);
        // The second argument is the opposite of the expected answer, so a callback that merely
        // passed it back would fail every row.
        EXPECT_EQ(m->callbacks.wide_allowed(0, !c.wide), c.wide)
            << int(c.mode) << " " << int(c.stage) << " " << int(c.narrow);
    }
}

TEST(SwaModule, TileCachePolicyOfTheBackdropLayer) {
    synthetic_machine m("swa");
    using game::tile_cache_policy;
    for (uint16_t control : {uint16_t{0}, uint16_t{0x8000}})
        for (int layer = 0; layer < 8; ++layer) {
            m.tile_word(0x5007, control);
            // Of the sixteen combinations only layer 6 with the control word at 0x8000 may ignore
            // palette changes; the others must be redrawn on any revision.
            const tile_cache_policy want = layer == 6 && control ? tile_cache_policy::on_revision_but_palette
                                                                 : tile_cache_policy::on_revision;
            EXPECT_EQ(m->callbacks.layer_cache_policy(layer, false), want) << layer << " " << control;
        }
}

TEST(SwaModule, FrameBeginRules) {
    constexpr uint32_t records = 0x400100;  // R25 at frame begin
    // Two rules are kept apart here. Leaving mode 3 or a stage that is not running empties the
    // maps, while switching full distance off in flight clears only far_active. Stage 2 is needed
    // to turn far_active on, but another stage does not turn it off.
    const struct {
        uint8_t mode, running, stage;
        bool full, was_active, active, maps_kept;
    } cases[] = {
        {2, 1, 2, true, true, false, false},   // not flying: off, maps emptied
        {3, 1, 2, true, false, true, true},    // flying a stage with full distance: on
        {3, 1, 1, true, false, false, true},   // ... in another screen stage: unchanged
        {3, 1, 1, true, true, true, true},
        {3, 1, 2, false, true, false, true},   // full distance off: off, maps kept
        {3, 0, 2, true, true, false, false},   // stage not running: off, maps emptied
    };
    for (const auto& c : cases) {
        // Each row needs a fresh machine, since frame_begin changes the very state that the next
        // row sets up.
        synthetic_machine m("swa");
        game::swa::gameplay_state& s = state(m);
        // frame_begin finds the stage-running byte through R25, so the register must point at the
        // records before the callback runs.
        m.set_register(25, records);
        m.poke8(game::swa::screen_mode_address, c.mode);
        m.poke8(game::swa::screen_stage_address, c.stage);
        m.poke8(records + game::swa::stage_running_offset, c.running);
        // This goes before far_active is set, because switching the full distance off clears that
        // flag and would lose the row's was_active.
        game::swa::set_full_draw_distance(m.machine(), c.full);
        s.far_active = c.was_active;
        // One entry in each map is enough: the size afterwards is 1 if the map was kept and 0 if
        // it was emptied.
        s.object_types[1] = 2;
        s.far_objects[3] = 4;
        m->callbacks.frame_begin();
        // The label's digits are mode, running and stage, so 302 is the last row.
        const std::string label = std::to_string(c.mode) + std::to_string(c.running) + std::to_string(c.stage);
        EXPECT_EQ(s.far_active, c.active) << label;
        EXPECT_EQ(s.object_types.size(), c.maps_kept ? 1u : 0u) << label;
        EXPECT_EQ(s.far_objects.size(), c.maps_kept ? 1u : 0u) << label;
    }
}

TEST(SwaModule, ResetClearsTheFrameStateAndKeepsTheSwitches) {
    synthetic_machine m("swa");
    game::swa::gameplay_state& s = state(m);
    game::swa::set_lod(m.machine(), false);
    game::swa::set_full_draw_distance(m.machine(), true);
    game::swa::set_wide_cockpit(m.machine(), false);
    // The frame state is filled in after the setters, since set_full_draw_distance can itself
    // clear part of it.
    s.far_active = s.hide_far = true;
    s.anchor_record = 0x401000;
    s.object_types[1] = 1;
    s.far_objects[1] = 1;
    m.tgp_word(49);
    // The command word has been seen and argument 0 is due next. Without this check the -1
    // expected after the reset could pass with nothing having been cleared.
    ASSERT_EQ(s.command49_argument, 0);
    s.far.batch.records.emplace_back();
    s.far.batch.camera_offset_valid = true;
    s.far.parts[0x403000] = {game::render_object{}};
    s.far.current_parts = {game::render_object{}};
    s.far.plans[1] = {};
    // plan points into the plans map. The reset must null the pointer even though the map and its
    // entry stay.
    s.far.plan = &s.far.plans[1];
    s.far.plan_layer = 3;
    s.far.last_row_index = 40;
    s.view_ratios_valid = true;
    // The reference s is used again below, so the reset has to clear the state in place and not
    // replace the object.
    m->reset();
    EXPECT_EQ(s.command49_argument, -1);
    EXPECT_TRUE(s.far.batch.records.empty());
    EXPECT_FALSE(s.far.batch.camera_offset_valid) << "the batch is replaced, camera offset included";
    EXPECT_TRUE(s.far.parts.empty());
    EXPECT_TRUE(s.far.current_parts.empty());
    EXPECT_EQ(s.far.plan, nullptr);
    EXPECT_EQ(s.far.plan_layer, -1);
    EXPECT_EQ(s.far.plans.size(), 1u) << "the far-scenery caches outlive a reset";
    EXPECT_EQ(s.far.last_row_index, 40);
    EXPECT_TRUE(s.view_ratios_valid);
    EXPECT_FALSE(s.far_active);
    EXPECT_FALSE(s.hide_far);
    EXPECT_EQ(s.anchor_record, 0u);
    EXPECT_TRUE(s.object_types.empty());
    EXPECT_TRUE(s.far_objects.empty());
    EXPECT_FALSE(s.game_lod);
    EXPECT_TRUE(s.full_draw_distance);
    EXPECT_FALSE(s.wide_cockpit);
}

TEST(SwaModule, CockpitRevisionFollowsTheSwitch) {
    synthetic_machine m("swa");
    // The cockpit layer is 3, and its extra is 1 while the wide cockpit is on, which is how the
    // machine starts. Layer 2 stands for a layer that the switch does not touch.
    EXPECT_EQ(m->callbacks.layer_revision_extra(3), 1u);
    EXPECT_EQ(m->callbacks.layer_revision_extra(2), 0u);
    game::swa::set_wide_cockpit(m.machine(), false);
    EXPECT_EQ(m->callbacks.layer_revision_extra(3), 0u) << "the cached cockpit layer is drawn again";
    // The distance is switched on first so that switching it off below is a real change. The flag
    // and the record are planted by hand, and no frame runs in between, so only the setter can
    // have cleared them.
    game::swa::set_full_draw_distance(m.machine(), true);
    state(m).far_active = true;
    state(m).far.batch.records.emplace_back();
    game::swa::set_full_draw_distance(m.machine(), false);
    EXPECT_FALSE(state(m).far_active);
    EXPECT_TRUE(state(m).far.batch.records.empty()) << "the far-object batch goes with the switch";
}

// The setters find nothing to change on another game's machine.
TEST(SwaModule, SettersLeaveAnotherGamesMachineAlone) {
    synthetic_machine vr("vr");
    game::vr::gameplay_state* before = game::vr::state_of(vr.machine());
    ASSERT_TRUE(before);
    // The value is copied because before points at the live state. Passing !lod to the setter then
    // makes a write that reached the wrong game visible.
    const bool lod = before->lod;
    game::swa::set_lod(vr.machine(), !lod);
    game::swa::set_full_draw_distance(vr.machine(), true);
    game::swa::set_wide_cockpit(vr.machine(), false);
    EXPECT_EQ(game::swa::state_of(vr.machine()), nullptr);
    // The same pointer shows that the setters did not replace the other game's state while looking
    // for their own.
    EXPECT_EQ(game::vr::state_of(vr.machine()), before);
    EXPECT_EQ(before->lod, lod);
}

float as_float(uint32_t word) { return std::bit_cast<float>(word); }

// Words into the TGP FIFO as the game writes them; what the FIFO received.
std::vector<float> sent(synthetic_machine& m, const std::vector<float>& arguments) {
    // The 49 opens the command and is not part of the result. After each argument fifo_in_word
    // holds the word that reached the FIFO, so the list shows the values after any widening, not
    // those passed in.
    std::vector<float> out;
    m.tgp_word(49);
    for (float a : arguments) {
        m.tgp_float(a);
        out.push_back(as_float(m->fifo_in_word));
    }
    return out;
}

TEST(SwaModule, CommandFortyNineWidensTheViewExtentOfAWideFrame) {
    synthetic_machine m("swa");
    m->wide = true;
    m->extra_columns = 64;
    // 248 + 64 = 312, with the sign kept: -248 becomes -312. Arguments 0, 1 and 4 onwards hold 248
    // too and must pass unchanged.
    EXPECT_EQ(sent(m, {248, 248, -248, 248, 248, 248, 248}),
              (std::vector<float>{248, 248, -312, 312, 248, 248, 248}))
        << "arguments 2 and 3 only; a seventh word passes";
    // Only exactly 248 or -248 is widened; values half a unit off pass, even as arguments 2 and 3.
    EXPECT_EQ(sent(m, {248, 248, 247.5f, -248.5f}), (std::vector<float>{248, 248, 247.5f, -248.5f}));
    // A 49 among the arguments starts them again.
    m.tgp_word(49);
    // Two arguments are used up before sent() writes its own 49. Had the count run on, that 49
    // would be argument 2 and the 248 argument 5, which is not widened; the 312 proves the
    // restart.
    m.tgp_float(1), m.tgp_float(1);
    EXPECT_EQ(sent(m, {0, 0, 248}), (std::vector<float>{0, 0, 312}));
    m->wide = false;
    // extra_columns is still 64 here, so the wide flag alone stops the widening.
    EXPECT_EQ(sent(m, {0, 0, 248, 248}), (std::vector<float>{0, 0, 248, 248})) << "a 4:3 frame";
    m->wide = true;
    m->extra_columns = 0;
    EXPECT_EQ(sent(m, {0, 0, 248, 248}), (std::vector<float>{0, 0, 248, 248})) << "no side strips";
}

TEST(SwaModule, ViewExtentAndSideHeadings) {
    const uint32_t w248 = std::bit_cast<uint32_t>(248.0f);
    EXPECT_EQ(game::swa::view_extent(2, w248, 64), std::bit_cast<uint32_t>(312.0f));
    // Setting the top bit makes the float -248. The extent grows away from zero, so 8 columns give
    // -256 and not -240.
    EXPECT_EQ(game::swa::view_extent(3, w248 | 0x80000000u, 8), std::bit_cast<uint32_t>(-256.0f));
    EXPECT_EQ(game::swa::view_extent(1, w248, 64), w248);
    EXPECT_EQ(game::swa::view_extent(2, w248, 0), w248);
    // A zero or negative strip needs no extra heading; the result is unsigned, so a negative side
    // must not wrap into a huge count.
    EXPECT_EQ(game::swa::side_headings(0), 0u);
    EXPECT_EQ(game::swa::side_headings(-5), 0u);
    // Any strip needs a step; 16:9 at scale 1 (83 columns a side) still one,
    // 200 columns two, a strip as wide as the picture three.
    const struct {
        int side;
        unsigned steps;
    } cases[] = {{1, 1}, {83, 1}, {200, 2}, {496, 3}};
    for (const auto& c : cases) EXPECT_EQ(game::swa::side_headings(c.side), c.steps) << c.side;
}

} // namespace
