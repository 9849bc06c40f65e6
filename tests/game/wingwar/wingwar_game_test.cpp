// Wing War's module core on a synthetic machine: the profiles through their
// readers, the cheats on the game's reads, the tile-layer hooks, the view
// key, the reset and the switches.
#include "game/wingwar/wingwar_game.h"

#include "game/registry.h"
#include "game/swa/swa_game.h"
#include "tests/support/synthetic_machine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using test_support::synthetic_machine;

// Throws instead of returning null, so a machine without Wing War's state fails the test before
// anything is dereferenced. The reference is to the live state: changes through it are what the
// callbacks see.
game::wingwar::gameplay_state& state(synthetic_machine& m) {
    game::wingwar::gameplay_state* s = game::wingwar::state_of(m.machine());
    if (!s) throw std::runtime_error("no Wing War state");
    return *s;
}

// Address of the 32-bit word holding the address of the player's aircraft record; the cheats
// compare a register with it to tell the player from other aircraft.
constexpr uint32_t player_word = 0x40F32C;

TEST(WingwarModule, RegisteredWithItsProfilesAsTheirReadersSeeThem) {
    // A hard stop, because the lines below dereference the lookup without checking it.
    ASSERT_TRUE(game::find("wingwar"));
    const game::profile& p = *game::get("wingwar");
    EXPECT_EQ(p.title, "Wing War");
    EXPECT_EQ(p.code_map, "games/wingwar/wingwar_map.txt");
    EXPECT_FALSE(p.boot_word);
    EXPECT_FALSE(p.mode_byte);
    const game::io_profile& io = *game::get_io_profile("wingwar");
    EXPECT_EQ(io.input_names[7], "View 3");
    EXPECT_EQ(io.input_names[8], "View 4");
    EXPECT_EQ(io.input_names[13], "Missile");
    EXPECT_EQ(io.analog_keys[2], "WINGWAR_THROTTLE");
    EXPECT_EQ(io.analog_range[2].low, 1);
    EXPECT_EQ(io.analog_range[0].invert, 1);
    const game::video_profile& v = *game::get_video("wingwar");
    EXPECT_EQ(v.default_fps, 30u) << "frame blending is off by default";
    EXPECT_TRUE(v.blend_frames && v.camera_tracking && v.turn_continuation && v.record_blending);
    EXPECT_EQ(v.cut_distance, 64.0f);
    // The size is asserted because entries 0 and 5 are indexed below.
    ASSERT_EQ(v.record_table.size(), 6u);
    EXPECT_EQ(v.record_table[0].program_counter, 0x2FF79u);
    // The offset is minus six and the sum wraps modulo 2^32, so 0x40C106 comes out as 0x40C100.
    EXPECT_EQ(v.record_table[0].offset + 0x40C106u, 0x40C100u) << "R21 - 6";
    EXPECT_TRUE(v.record_table[0].indirect);
    EXPECT_FALSE(v.record_table[5].indirect);
    EXPECT_TRUE(game::object_filter_contains(v, 0xD05A6));

    synthetic_machine m("wingwar");
    // Two cheats, one bit each: 1 takes off damage, 2 refills missiles.
    EXPECT_EQ(m->callbacks.cheat_mask, 3u);
    // The range has to take in every instruction the read hook answers. Its ends are the hit-table
    // read at 0x1F142 and the missile read at 0x1FD6F; the damage reads at 0x1FB9C and 0x1FBA1 lie
    // between them.
    EXPECT_EQ(m->callbacks.read16_pc_range.first, 0x1F142u);
    EXPECT_EQ(m->callbacks.read16_pc_range.last, 0x1FD6Fu);
}

TEST(WingwarModule, DamageCheatTakesTheHitOffThePlayersAircraftOnly) {
    // Each reading instruction goes with one field of the record: pc1 with offset 0xB8 and the hit
    // in R15, pc2 with offset 0xBC and the hit in R17. The rows that expect 0x1000 each break one
    // condition and must get the value back unchanged.
    constexpr uint32_t pc1 = 0x1FB9C, pc2 = 0x1FBA1, aircraft = 0x40B800;
    const struct Case {
        const char* name;
        uint32_t cheats, pc, address, r0, player;
        uint16_t want;
    } cases[] = {
        {"first read", 1, pc1, aircraft + 0xB8, aircraft, aircraft, 0x1000 - 0x0030},
        {"second read", 1, pc2, aircraft + 0xBC, aircraft, aircraft, 0x1000 - 0x0005},
        {"other aircraft record", 1, pc1, 0x40B400 + 0xB8, 0x40B400, 0x40B400, 0x1000 - 0x0030},
        {"cheats off", 0, pc1, aircraft + 0xB8, aircraft, aircraft, 0x1000},
        {"missile bit only", 2, pc1, aircraft + 0xB8, aircraft, aircraft, 0x1000},
        {"not the player's aircraft", 1, pc1, aircraft + 0xB8, aircraft, 0x40B400, 0x1000},
        {"not an aircraft record", 1, pc1, 0x40C000 + 0xB8, 0x40C000, 0x40C000, 0x1000},
        {"other field", 1, pc1, aircraft + 0xBC, aircraft, aircraft, 0x1000},
        {"other reading instruction", 1, pc1 + 1, aircraft + 0xB8, aircraft, aircraft, 0x1000},
    };
    synthetic_machine m("wingwar");
    // The junk in the upper half would show if the whole register were used: the first case must
    // give 0x1000 - 0x30 = 0x0FD0.
    m.set_register(15, 0xFFFF0030);  // only the low 16 bits count
    m.set_register(17, 0x00010005);
    for (const Case& c : cases) {
        state(m).cheats = c.cheats;
        m.set_register(0, c.r0);
        // Set for each case, because the cheat depends on whether R0 and this word name the same
        // record.
        m.poke32(player_word, c.player);
        EXPECT_EQ(m->callbacks.on_read16(c.pc, c.address, 0x1000), c.want) << c.name;
    }
    // Sets everything up again so that the wrap check does not lean on whichever row came last in
    // the table.
    state(m).cheats = 1;
    m.set_register(0, aircraft);
    m.poke32(player_word, aircraft);
    // 2 - 5 is -3, which is 0xFFFD in 16 bits; the result is not held at zero.
    EXPECT_EQ(m->callbacks.on_read16(pc2, aircraft + 0xBC, 0x0002), 0xFFFD) << "wraps as 16-bit arithmetic";
}

// The hit-table read with the player's aircraft in R24: every field the
// cheat may touch starts at a marker.
struct HitSetup {
    static constexpr uint32_t aircraft = 0x40B800, slot = 0x10, address = 0x502B00 + 2 * slot;
    synthetic_machine m{"wingwar"};
    void arm(uint32_t routine) {
        state(m).cheats = 1;
        m.poke32(player_word, aircraft);
        m.set_register(24, aircraft);
        m.poke16(aircraft + 0x4C, slot);
        m.poke16(address, 0x7777);
        m.poke32(aircraft + 0xF8, routine);
        m.poke32(aircraft + 0x50, 0xFFFFFFFF);
        for (uint32_t k = 0x70; k <= 0x74; ++k) m.poke8(aircraft + k, 0xAA);
        m.poke16(aircraft + 0xF6, 0xBBBB);
        m.poke8(aircraft + 0x9A, 0xCC);
        m.poke8(aircraft + 0x9B, 0xCC);
    }
    uint16_t read(uint32_t at = address) { return m->callbacks.on_read16(0x1F142, at, 0x7777); }
};

// The missile read with the player's aircraft in R24, weapon 2 chosen; the
// weapon table is in the banked program image.
struct MagazineSetup {
    static constexpr uint32_t aircraft = 0x40B400, weapon = 0x40E000, magazine = aircraft + 0xEA;
    // The image has to be this large so that the banked table entry written below falls inside it.
    synthetic_machine m{"wingwar", {.program_size = 0x1100000}};
    // Prepares all that the missile cheat looks up: the cheat bit, the player's record in R24, the
    // chosen weapon, its table entry and its magazine size. A test then changes one thing and
    // reads.
    explicit MagazineSetup(uint8_t size) {
        state(m).cheats = 2;
        m.poke32(player_word, aircraft);
        m.set_register(24, aircraft);
        m.poke8(aircraft + 0x54, 2);
        std::vector<uint8_t>& image = m->rom_regions[model1::regions::maincpu];
        // Table entries are four bytes, so weapon 2 is 8 bytes in. 0x1FEB20 is cut to its low 20
        // bits, 0xFEB20, and added to the start of the current bank.
        const uint32_t entry = m->rom_bank + ((0x1FEB18 + 8) & 0xFFFFF);
        // The entry is a little-endian pointer: 0x0040E000 is stored as 00 E0 40 00.
        for (int i = 0; i < 4; ++i) image[entry + uint32_t(i)] = uint8_t(weapon >> (8 * i));
        m.poke8(weapon + 2, size);
        // One missile left, so a refill can be told from the untouched value.
        m.poke8(magazine, 1);
    }
    // Calls the hook as the game's instruction would, with 1 as the value found in memory; the
    // return value is what the game gets to see.
    uint16_t read() { return m->callbacks.on_read16(0x1FD6F, magazine, 1); }
};

TEST(WingwarModule, MissileCheatRefillsTheMagazine) {
    MagazineSetup s(6);
    EXPECT_EQ(s.read(), 6);
    EXPECT_EQ(s.m->read8(MagazineSetup::magazine), 6) << "the size is stored too";
    // Leaves just the damage bit set. The magazine goes back to 1 next, because the first read
    // stored 6 there.
    state(s.m).cheats = 1;
    s.m.poke8(MagazineSetup::magazine, 1);
    EXPECT_EQ(s.read(), 1) << "bit 1 off";
    EXPECT_EQ(s.m->read8(MagazineSetup::magazine), 1);
}

TEST(WingwarModuleDeathTest, MagazineSizeTheGameCannotHoldStopsTheProgram) {
    // In this style the child process runs the test again from the start instead of going on from
    // a fork, which is the safer choice when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both sizes must end the process with code 1. to_string takes the byte as an int, so the
    // message is matched with 0 and 128 in decimal, while the weapon's address is in hex.
    for (uint8_t size : {uint8_t{0}, uint8_t{0x80}})
        EXPECT_EXIT(
            {
                MagazineSetup s(size);
                s.read();
            },
            ::testing::ExitedWithCode(1),
            "^Wing War: invalid missile magazine size " + std::to_string(size) + " at 0040e000\n$");
}

TEST(WingwarModule, TileCachePolicyKeepsTheSkyPlanesWithTheTileVideo) {
    synthetic_machine m("wingwar");
    for (bool widened : {false, true})
        for (int layer = 0; layer < 8; ++layer) {
            // Layers 4 and 5 are the sky planes. They stay with the tile video even when the
            // picture is widened; the other six change policy then.
            const auto want = widened && layer != 4 && layer != 5 ? game::tile_cache_policy::on_revision
                                                                  : game::tile_cache_policy::tile_video_decides;
            EXPECT_EQ(m->callbacks.layer_cache_policy(layer, widened), want) << layer << " " << widened;
        }
}

TEST(WingwarModule, SkyOnLayerOnlyForThePlainBackdrop) {
    // 48 rows that repeat their first 16 words, each within 0x1C80-0x1DC1.
    auto backdrop = [](synthetic_machine& m) {
        // Row r starts at 0x1C80 + 5r and counts up over 16 columns, so the largest word is 0x1C80
        // + 235 + 15 = 0x1D7A, well inside the allowed range.
        for (uint32_t row = 0; row < 48; ++row)
            for (uint32_t column = 0; column < 64; ++column)
                m.tile_word(0x2000 + 64 * row + column, uint16_t(0x1C80 + 5 * row + column % 16));
        // The two scroll words of plane 2 must both be zero for the sky to count, so they are
        // cleared with the picture.
        m.tile_word(0x5002, 0);
        m.tile_word(0x5006, 0);
    };
    const struct Case {
        const char* name;
        uint32_t word;
        uint16_t value;
        bool sky;
    } cases[] = {
        {"the plain backdrop", 0x2000, 0x1C80, true},
        {"a word breaking the repeat", 0x2000 + 64 * 47 + 63, 0x1C80 + 5 * 47 + 14, false},
        {"a word past the 48 rows", 0x2000 + 64 * 48, 0x0001, true},
        {"plane 2 scrolled across", 0x5002, 1, false},
        {"plane 2 scrolled down", 0x5006, 0x100, false},
        {"another first word", 0x2000, 0x1C81, false},
    };
    synthetic_machine m("wingwar");
    for (const Case& c : cases) {
        // Drawn afresh each time to undo the word the previous case changed; each row then differs
        // from the plain picture in one word at most.
        backdrop(m);
        m.tile_word(c.word, c.value);
        for (int layer = 0; layer < 8; ++layer)
            EXPECT_EQ(m->callbacks.sky_on_layer(layer), c.sky && (layer == 4 || layer == 5)) << c.name << " " << layer;
    }
    // Words outside the range, even repeating ones, are no sky.
    backdrop(m);
    // Columns 5, 21, 37 and 53 get the same word, so the repeat and the first word still hold.
    // 0x1DC2 is one above the limit, which leaves the range as the one reason to refuse.
    for (uint32_t row = 0; row < 48; ++row)
        for (uint32_t column = 5; column < 64; column += 16) m.tile_word(0x2000 + 64 * row + column, 0x1DC2);
    EXPECT_FALSE(m->callbacks.sky_on_layer(4));
}

TEST(WingwarModule, ViewKeyHoldsTheNextViewsButtonForSixFrames) {
    // Each frame: the key, the game's view byte, then which button the frame
    // holds (-1 none; 0-2 View 1-3 in the system byte, 3 View 4).
    const struct Frame {
        bool key;
        uint8_t view;
        int held;
    } frames[] = {
        {true, 1, 2},  {true, 1, 2},  {true, 1, 2},  {true, 1, 2},  {true, 1, 2},  {true, 1, 2},
        {true, 1, -1}, {true, 1, -1}, {false, 1, -1},                                                   // one hold only
        {true, 2, 3},  {false, 3, 3}, {true, 3, 0},  {false, 0, 0}, {false, 0, 0}, {false, 0, 0},       // restarted
        {false, 0, 0}, {false, 0, 0}, {false, 0, -1},
    };
    synthetic_machine m("wingwar");
    // Kept outside the loop because the hold's progress lives in it from one frame to the next.
    game::wingwar::view_cycle cycle;
    int n = 0;
    for (const Frame& f : frames) {
        ++n;
        m.poke8(game::wingwar::view_address, f.view);
        // Inputs are active low, so 0xFF means nothing pressed. They are cleared each frame, so
        // update has to press the button again every time.
        m->input_bytes[0] = m->input_bytes[1] = m->input_bytes[2] = 0xFF;
        cycle.update(m.machine(), f.key);
        // View 1 to 3 are bits 5 to 7 of the system byte: held 2 clears bit 7 and gives 0x7F. View
        // 4 is bit 0 of the player byte instead.
        const uint8_t system = f.held >= 0 && f.held < 3 ? uint8_t(~(1u << (5 + f.held))) : 0xFF;
        const uint8_t player = f.held == 3 ? 0xFE : 0xFF;
        EXPECT_EQ(m->input_bytes[0], system) << "frame " << n;
        EXPECT_EQ(m->input_bytes[1], player) << "frame " << n;
        EXPECT_EQ(m->input_bytes[2], 0xFF) << "frame " << n;
    }
}

TEST(WingwarModule, ResetClearsCheatsAndRecordsAndKeepsTheSwitches) {
    synthetic_machine m("wingwar");
    // Taken before the reset and used after it, so the reset has to clear this object in place.
    game::wingwar::gameplay_state& s = state(m);
    s.cheats = 3;
    game::wingwar::set_lod(m.machine(), true);
    game::wingwar::set_extended_draw_distance(m.machine(), false);
    // Everything that is cleared gets a non-empty value first, in both lists; otherwise the checks
    // after the reset would pass without any clearing.
    for (int l = 0; l < 2; ++l) {
        s.scenery_lists[l].seen = s.scenery_lists[l].saved_valid = true;
        s.scenery_lists[l].drawn.insert(0x200000);
        s.list_views[l].valid = true;
        s.list_views[l].frame = 9;
        s.list_views[l].matrix[4] = 1.0f;
        s.credit_samples[l].samples.push_back({1, 2, 3, 4, 5, 6});
        s.credit_samples[l].frame = 9;
    }
    m->reset();
    EXPECT_EQ(s.cheats, 0u);
    // The two switches are settings, not game progress, so they outlive the reset while the cheats
    // and the per-list records do not.
    EXPECT_TRUE(s.game_lod);
    EXPECT_FALSE(s.extended_draw_distance);
    for (int l = 0; l < 2; ++l) {
        EXPECT_FALSE(s.scenery_lists[l].seen || s.scenery_lists[l].saved_valid) << l;
        EXPECT_TRUE(s.scenery_lists[l].drawn.empty()) << l;
        EXPECT_FALSE(s.list_views[l].valid) << l;
        EXPECT_EQ(s.list_views[l].frame, 0u) << l;
        EXPECT_EQ(s.list_views[l].matrix, (std::array<float, 12>{})) << l;
        EXPECT_TRUE(s.credit_samples[l].samples.empty()) << l;
        EXPECT_EQ(s.credit_samples[l].frame, 0u) << l;
    }
}

TEST(WingwarModule, SwitchesLeaveAnotherGamesMachineAlone) {
    synthetic_machine m("swa");
    EXPECT_EQ(game::wingwar::state_of(m.machine()), nullptr);
    game::swa::gameplay_state* swa = game::swa::state_of(m.machine());
    ASSERT_NE(swa, nullptr);
    // The opposite of the current value is passed below, so a write that reached this game's state
    // would show whatever its default is.
    const bool lod = swa->game_lod;
    game::wingwar::set_lod(m.machine(), !lod);
    // With no Wing War state on this machine, the setter has nothing to change and must simply
    // return.
    game::wingwar::set_extended_draw_distance(m.machine(), false);
    EXPECT_EQ(swa->game_lod, lod);
}

} // namespace
