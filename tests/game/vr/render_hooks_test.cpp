// Virtua Racing's render-settings and wide-screen hooks, called as the board
// calls them: through the hooks create_gameplay put on a machine.
#include "game/vr/vr_game.h"

#include "tests/support/vr_machine.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace game::vr;
using test_support::make_vr_machine;

namespace {

TEST(VrRenderHooks, RenderSettingsBytes) {
    // The bytes are draw distance, then car colour, each 0 or 1, and exactly two of them. {2, 1}
    // also shows that a refused load is not applied in part: storing byte by byte would leave the
    // second setting on.
    const struct Case {
        std::vector<uint8_t> bytes;
        bool accepted;
    } cases[] = {{{0, 1}, true}, {{1, 0}, true}, {{1, 2}, false}, {{2, 1}, false}, {{0, 1, 0}, false}, {{}, false}};
    for (const Case& c : cases) {
        // A new machine for each case, because an accepted load changes the settings the next case
        // starts from.
        auto m = make_vr_machine();
        gameplay_state& s = *state_of(*m);
        ASSERT_TRUE(s.extended_draw_distance);
        ASSERT_FALSE(s.standalone_car_colour);
        const std::string name = "bytes of " + std::to_string(c.bytes.size());
        EXPECT_EQ(m->callbacks.load_render_settings(c.bytes), c.accepted) << name;
        // After a refusal the settings must still be the defaults asserted above, which save as
        // {1, 0}.
        const std::vector<uint8_t> kept = c.accepted ? c.bytes : std::vector<uint8_t>{1, 0};
        EXPECT_EQ(m->callbacks.save_render_settings(), kept) << name;
        EXPECT_EQ(s.extended_draw_distance, kept[0] == 1) << name;
        EXPECT_EQ(s.standalone_car_colour, kept[1] == 1) << name;
    }
}

TEST(VrRenderHooks, ReplayMachineTakesTheRivalSwitch) {
    auto live = make_vr_machine();
    auto replay = make_vr_machine();
    EXPECT_FALSE(replay->callbacks.sync_render_settings(*live)) << "equal: nothing changes";
    set_player_model_rivals(*live, true);
    // The return value says whether anything changed, so the same call after the copy returns
    // false.
    EXPECT_TRUE(replay->callbacks.sync_render_settings(*live));
    EXPECT_TRUE(state_of(*replay)->player_model_rivals);
    EXPECT_FALSE(replay->callbacks.sync_render_settings(*live));

    // Two kinds of unusable source: no gameplay state at all, and a state of the base type that
    // isn't Virtua Racing's. Both must give the message and leave the replay's switch alone.
    for (const bool other_game : {false, true}) {
        auto source = make_vr_machine();
        source->callbacks.state = other_game ? std::make_shared<game::gameplay_state>() : nullptr;
        set_player_model_rivals(*replay, false);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(replay->callbacks.sync_render_settings(*source)) << other_game;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "VR replay: incompatible render settings source\n");
        EXPECT_FALSE(state_of(*replay)->player_model_rivals) << other_game;
    }
}

TEST(VrRenderHooks, WhenThePictureWidensAndTheSkyShows) {
    // The sky depends on the game state alone in these rows, while widening also looks at the link
    // role and the boot word. Role 3 stops it in state 16 but not in state 20, and boot words 0
    // and 0x502150 stop it while 0x502154 doesn't.
    const struct Case {
        const char* name;
        uint8_t state, link_role;
        uint32_t boot_word;
        bool wide, sky;
    } cases[] = {
        {"racing", 20, 0, 1, true, true},
        {"state 14", 14, 0, 1, false, false},
        {"Live Monitor at the course selection", 16, 3, 1, false, true},
        {"Live Monitor racing", 20, 3, 1, true, true},
        {"master at the course selection", 16, 1, 1, true, true},
        {"not booted", 20, 0, 0, false, true},
        {"the course screen's boot word", 20, 0, 0x502150, false, true},
        {"another boot word", 20, 0, 0x502154, true, true},
    };
    for (const Case& c : cases) {
        auto m = make_vr_machine();
        test_support::set_vr_game_state(*m, c.state);
        m->backup_ram[0xDC8C] = c.link_role;
        // Whether the picture is wide now must not affect the answer, so both values are tried.
        for (const bool current : {false, true})
            EXPECT_EQ(m->callbacks.wide_allowed(c.boot_word, current), c.wide) << c.name << ", now " << current;
        EXPECT_EQ(m->callbacks.sky_allowed(), c.sky) << c.name;
    }
}

std::vector<uint32_t> noise(size_t size) {
    // The fixed seed gives the same picture on every run, and random pixels make a source that is
    // off by one row or column show up as a difference.
    std::mt19937 random(7);
    std::vector<uint32_t> p(size);
    for (uint32_t& v : p) v = random();
    return p;
}

// Side pixels repeat the 64 x 32 pattern at rows 192-223 aligned to the
// picture's left edge s, in both directions; the picture itself is kept.
std::vector<uint32_t> reference_fill(std::vector<uint32_t> p, int pitch, int rows, int s) {
    const std::vector<uint32_t> before = p;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < pitch; ++x) {
            if (x >= s && x < s + 496) continue;
            // Columns count from the picture's left edge. With s = 83, x = 0 gives -83, raised by
            // 64 twice to 45, so the source is column 128. On the right, x = 579 gives 496, and
            // 496 % 64 = 48, so that side starts in mid-pattern. The loop is needed because %
            // keeps the sign of a negative number.
            int column = x - s;
            while (column < 0) column += 64;
            // Rows repeat every 32 from 192: row 40 copies row 200.
            p[size_t(y) * pitch + x] = before[size_t(192 + y % 32) * pitch + s + column % 64];
        }
    return p;
}

TEST(VrRenderHooks, SideFillRepeatsTheBackdropPattern) {
    // A side of 200 needs more than three repeats of the 64-pixel pattern, and a side of 5 takes
    // only part of one. With 224 rows the pattern's last row, 223, is just inside the picture.
    const struct Case {
        const char* name;
        int side, rows;
    } cases[] = {
        {"16:9 at scale 1", 83, 384}, {"wider than the pattern", 200, 384}, {"narrow", 5, 384},
        {"the fewest rows", 64, 224},
    };
    for (const Case& c : cases) {
        auto m = make_vr_machine();
        // The hook fills only when tile RAM holds the expected backdrop, so the pattern has to be
        // there before the call.
        test_support::put_vr_backdrop_pattern(*m);
        const int pitch = 496 + 2 * c.side;
        std::vector<uint32_t> picture = noise(size_t(pitch) * c.rows);
        const std::vector<uint32_t> expected = reference_fill(picture, pitch, c.rows, c.side);
        ASSERT_TRUE(m->callbacks.fill_layer_sides(4, picture.data(), pitch, c.rows, c.side)) << c.name;
        EXPECT_TRUE(picture == expected) << c.name;
    }

    auto m = make_vr_machine();
    test_support::put_vr_backdrop_pattern(*m);
    std::vector<uint32_t> picture = noise(496 * 384);
    const std::vector<uint32_t> before = picture;
    // True means the hook has dealt with the picture, even when there was nothing to fill; false
    // leaves it to the board.
    EXPECT_TRUE(m->callbacks.fill_layer_sides(4, picture.data(), 496, 384, 0)) << "no sides: nothing to do";
    EXPECT_TRUE(picture == before);
}

TEST(VrRenderHooks, SideFillLeavesOtherPicturesToTheBoard) {
    // Most rows change one thing from an accepted call: layer 4, 384 rows and pitch 662 = 496 + 2
    // * 83. A picture 63 pixels wide can't hold a 64-pixel pattern, and 223 rows end one short of
    // its last row.
    const struct Case {
        const char* name;
        int layer, pitch, rows, side;
        uint32_t word;  // tile-RAM word changed, or 0
    } cases[] = {
        {"layer 3", 3, 662, 384, 83, 0},
        {"one pattern word off", 4, 662, 384, 83, 0x4D80 / 2 + 7},
        {"the first pattern word off", 4, 662, 384, 83, 0x4C00 / 2},
        {"backdrop scrolled sideways", 4, 662, 384, 83, 0xA004 / 2},
        {"backdrop scrolled down", 4, 662, 384, 83, 0xA00C / 2},
        {"too few rows for the pattern", 4, 662, 223, 83, 0},
        {"too narrow for the pattern", 4, 63, 384, 0, 0},
        {"no rows", 4, 662, 0, 83, 0},
    };
    for (const Case& c : cases) {
        auto m = make_vr_machine();
        test_support::put_vr_backdrop_pattern(*m);
        // Tile RAM is indexed by 16-bit word, so the table halves the byte offsets. One flipped
        // bit must be enough for a refusal.
        if (c.word) m->tile_memory.tile_ram[c.word] ^= 1;
        // At least one row is allocated, so the case with no rows still passes a valid pointer.
        std::vector<uint32_t> picture = noise(size_t(c.pitch) * std::max(c.rows, 1));
        const std::vector<uint32_t> before = picture;
        EXPECT_FALSE(m->callbacks.fill_layer_sides(c.layer, picture.data(), c.pitch, c.rows, c.side)) << c.name;
        // A refusal must come before the first write, or the board would start from a half-filled
        // picture.
        EXPECT_TRUE(picture == before) << c.name;
    }
}

} // namespace
