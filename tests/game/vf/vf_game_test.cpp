// Virtua Fighter's module core on a synthetic machine: the registration as
// the registry's readers see it, screen identification, the wide rule, the
// secret icon kept out of the board's screen hash, and the reset.
#include "game/vf/vf_game.h"

#include "board/model1.h"
#include "game/registry.h"
#include "tests/support/synthetic_machine.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using test_support::synthetic_machine;

// Turns a missing state into an exception, which the test framework reports as a failure, instead
// of a null dereference in the caller.
game::vf::gameplay_state& state(synthetic_machine& m) {
    const auto s = game::vf::state_of(m.machine());
    if (!s) throw std::runtime_error("no Virtua Fighter state");
    return *s;
}

TEST(VfModule, RegisteredWithItsProfiles) {
    // Stops the test here if the module isn't registered, before its definition is asked for.
    ASSERT_TRUE(game::find("vf"));
    const game::definition& d = game::get_definition("vf");
    EXPECT_EQ(d.profile->title, "Virtua Fighter");
    EXPECT_EQ(d.profile->boot_word, 0x17F0u);
    EXPECT_EQ(d.profile->mode_byte, 0x503002u);
    EXPECT_EQ(d.profile->mode_value, 3u);
    EXPECT_TRUE(d.make_tgp_hle && d.create_gameplay && d.make_auto_play && d.script_macro);
    const game::io_profile& io = *d.io_profile;
    EXPECT_EQ(io.input_names[5], "Start 2");
    EXPECT_EQ(io.input_names[8], "Punch");
    EXPECT_EQ(io.input_names[11], "");
    EXPECT_EQ(io.input_names[23], "Left");
    EXPECT_EQ(io.analog_initial[7], 0xFF);
    EXPECT_EQ(io.analog_names[0], "");
    const game::video_profile& v = *d.video;
    EXPECT_TRUE(v.blend_frames);
    EXPECT_EQ(v.default_fps, 120u);
    EXPECT_EQ(v.model_shadow_threshold, 0x80000u);
    // An ASSERT, since entry 7 is read next and a shorter list would be indexed past its end.
    ASSERT_EQ(v.sky_list.size(), 8u);
    EXPECT_EQ(v.sky_list[7].name, "sunset_clouds");
    EXPECT_EQ(v.sky_list[7].row0_address, 0x2E7AA4u);
    EXPECT_EQ(v.sky_words[3], 0x50800Au);
    ASSERT_EQ(v.colour_fills.size(), 2u);
    EXPECT_EQ(v.colour_fills[1].colour, 0x373);
    EXPECT_EQ(game::vf::SECRET_ICON_NAMES[7], "dural");
}

TEST(VfModule, ScreensByNameAndByHash) {
    synthetic_machine m("vf");
    const game::gameplay_callbacks& h = m->callbacks;
    EXPECT_EQ(h.screen_hashes("title"), (std::vector<uint32_t>{0x6E31A62B, 0x5511DB88}));
    EXPECT_EQ(h.screen_hashes("select").size(), 6u);
    // A name must match in full and in case: "Title" and the prefix "titl" give no hashes.
    EXPECT_TRUE(h.screen_hashes("Title").empty());
    EXPECT_TRUE(h.screen_hashes("").empty());
    EXPECT_TRUE(h.screen_hashes("titl").empty());
    EXPECT_EQ(h.screen_name(0x0BC13456), "select");
    EXPECT_EQ(h.screen_name(0x5511DB88), "title");
    // One off the "select" hash above: a near value names no screen.
    EXPECT_FALSE(h.screen_name(0x0BC13457));
    EXPECT_FALSE(h.screen_name(0));
}

TEST(VfModule, WideOnlyPastBootWithTheGamesWord) {
    synthetic_machine m("vf");
    const struct {
        uint32_t boot;
        bool given, wide;
    } cases[] = {{0, false, false}, {0, true, true},         {0x5020F0, false, true},
                 {0x5020F0, true, true}, {0x5020F1, true, false}, {1, true, false}};
    // Boot value 0x5020F0 allows the wide picture whether or not the second argument is set, 0
    // only when it is set, and the other values tried, 0x5020F1 and 1, not even then.
    for (const auto& c : cases)
        EXPECT_EQ(m->callbacks.wide_allowed(c.boot, c.given), c.wide) << std::hex << c.boot << " " << c.given;
}

TEST(VfModule, IconWordsGiveWhatTheyCovered) {
    synthetic_machine m("vf");
    game::vf::gameplay_state& s = state(m);
    s.icon_tile = 0x800;
    // One word for each of the icon's 8 rows of 7 tiles, row after row.
    s.saved_tiles.resize(56);
    for (int k = 0; k < 56; ++k) s.saved_tiles[k] = uint16_t(0x1000 + k);
    // Fetched once and called before and after `icon_shown` changes, so the callback has to look
    // at the state on each call.
    const auto& override_at = m->callbacks.colour_override;
    EXPECT_FALSE(override_at(0x846)) << "no icon shown";
    s.icon_shown = 1;
    const struct {
        uint32_t index;
        int saved;  // -1: the board's own word
    } cases[] = {{0x800, 0}, {0x806, 6}, {0x807, -1}, {0x83F, -1}, {0x846, 13}, {0x9C6, 55},
                 {0x7FF, -1}, {0xA00, -1}, {0x9C7, -1}};
    // The tile map is 64 words wide. 0x846 is 70 past the icon's corner, row 1 column 6, so saved
    // word 1 * 7 + 6 = 13; 0x9C6 is row 7 column 6, word 55. 0x807 and 0x9C7 are one column too
    // far right, 0x7FF lies before the corner and 0xA00 in row 8.
    for (const auto& c : cases) {
        const auto word = override_at(c.index);
        if (c.saved < 0) {
            EXPECT_FALSE(word) << std::hex << c.index;
        } else {
            // Leaves the test when there is no word, since the next line dereferences it.
            ASSERT_TRUE(word) << std::hex << c.index;
            EXPECT_EQ(*word, 0x1000 + c.saved) << std::hex << c.index;
        }
    }
}

// The icon drawn over a synthetic select screen as the per-frame work does:
// the covered words saved, the icon's words written through the bus.
TEST(VfModule, IconDrawnOverTheSelectScreenKeepsItsHash) {
    synthetic_machine m("vf");
    // The words vary from tile to tile, so a covered word given back at the wrong place would
    // change the hash.
    for (uint32_t i = 0x2000; i < 0x3000; ++i) m.tile_word(i, uint16_t(0x9800 + (i * 7) % 61));
    const uint32_t screen = m->backdrop_hash();
    game::vf::gameplay_state& s = state(m);
    const uint32_t at = 0x2943;
    // The covered words must be taken before the icon's are written below, in the order row * 7 +
    // column in which they are looked up.
    for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t c = 0; c < 7; ++c) s.saved_tiles.push_back(m->tile_memory.tile_ram[at + 64 * r + c]);
    s.icon_tile = at;
    for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t c = 0; c < 7; ++c) m.tile_word(at + 64 * r + c, uint16_t(0xB080 + c));
    // With `icon_shown` still 0 nothing is substituted. This shows that the hash does take in
    // these tiles; without it the last check could pass for an icon outside the hashed area.
    EXPECT_NE(m->backdrop_hash(), screen) << "the icon changes the tile words";
    s.icon_shown = 1;
    EXPECT_EQ(m->backdrop_hash(), screen);
}

TEST(VfModule, ResetEndsFightTrackingButKeepsTheIcon) {
    synthetic_machine m("vf");
    game::vf::gameplay_state& s = state(m);
    s.fight_on = 1;
    s.quiet_frames = 40;
    s.clock_held = 1;
    s.picked = {0xFD4F99, 0xFD3F6F};
    s.fight_records = {0xFD30BB};
    s.fight_built = {0xFD30BB};
    s.cpu_kept[0xFD4F99] = {};
    s.icon_shown = 1;
    s.icon_tile = 0x943;
    s.akira_slot = 3;
    // The reset has to record this frame, because the time for which move pointers are held is
    // counted from it.
    m->frame_number = 1234;
    m->reset();
    EXPECT_EQ(s.reset_frame, 1234u);
    EXPECT_EQ(s.fight_on, 0);
    EXPECT_EQ(s.quiet_frames, 0);
    EXPECT_EQ(s.clock_held, 0);
    EXPECT_EQ(s.picked, (std::array<uint32_t, 2>{0, 0}));
    EXPECT_TRUE(s.fight_records.empty() && s.fight_built.empty() && s.cpu_kept.empty());
    // The icon's place and the slot choice are not part of a fight, so they outlive the reset.
    EXPECT_EQ(s.icon_shown, 1);
    EXPECT_EQ(s.icon_tile, 0x943);
    EXPECT_EQ(s.akira_slot, 3);
}

// A rolled record's move pointer is put back for the first frames after a
// reset; the pointer found first is the one kept for later.
class VfHeldMoves : public ::testing::Test {
protected:
    static constexpr uint32_t record = 0xFD4F99;
    synthetic_machine m{"vf"};
    game::vf::gameplay_state& s = state(m);
    std::vector<uint8_t>& image = m->rom_regions[model1::regions::maincpu];

    void SetUp() override {
        game::vf::record_bytes stock{};
        stock[4] = 0x10, stock[5] = 0x20, stock[6] = 0xFC, stock[7] = 0x00;
        // Bytes 4 to 7 are the move pointer, low byte first: 0xFC2010.
        s.stock_records[record] = stock;
        s.stock_records[0xFD3F6F] = stock;
        // The second record already has its stock pointer in the image, so there is nothing to
        // hold for it; the first test expects a pending write for `record` alone.
        std::copy_n(stock.begin() + 4, 4, image.begin() + 0xFD3F6F + 4);
        s.image_holds_random = 1;
    }
    void put_pointer(uint32_t value) {
        for (int i = 0; i < 4; ++i) image[record + 4 + i] = uint8_t(value >> (8 * i));
    }
    // The top byte is made unsigned before its shift: as a promoted int, a byte of 0x80 or more
    // would be shifted into the sign bit.
    uint32_t pointer() const {
        return image[record + 4] | image[record + 5] << 8 | image[record + 6] << 16 | uint32_t(image[record + 7]) << 24;
    }
};

TEST_F(VfHeldMoves, TheEarliestPointerIsKept) {
    put_pointer(0xFC1234);
    m->reset();
    EXPECT_EQ(pointer(), 0xFC2010u);
    // A second pointer turns up while the first is still held. The stock one goes back into the
    // image again, but the pending write keeps 0xFC1234, the one found first.
    put_pointer(0xFC5678);
    m->frame_number += 205;
    s.random_fighter_hold_moves();
    EXPECT_EQ(pointer(), 0xFC2010u);
    EXPECT_EQ(s.pending_image_writes, (std::map<uint32_t, uint32_t>{{record, 0xFC1234}}));
    put_pointer(0xFC5678);
    m->frame_number += 1;
    s.random_fighter_hold_moves();
    // The hold covers differences up to 205. Past that this call leaves the image as it finds it;
    // the pending 0xFC1234 isn't written here but at the frame end, as the next test shows.
    EXPECT_EQ(pointer(), 0xFC5678u) << "206 frames after the reset nothing is held";
}

TEST_F(VfHeldMoves, WrittenBackAtTheFrameEnd206FramesAfterTheReset) {
    put_pointer(0xFC1234);
    m->reset();
    m->frame_number += 205;
    // Frame 205 is still within the hold, so the frame end must neither write the pointer back nor
    // drop the pending entry.
    s.frame_end();
    EXPECT_EQ(pointer(), 0xFC2010u);
    m->frame_number += 1;
    s.frame_end();
    EXPECT_EQ(pointer(), 0xFC1234u);
    // The entry goes once it is written, so later frame ends don't write the old pointer over a
    // newer one.
    EXPECT_TRUE(s.pending_image_writes.empty());
}

TEST_F(VfHeldMoves, NothingHeldWithoutRolledRecordsOrWithTheStanceSwitch) {
    // The image differs from the stock record, but without this flag the reset must not touch it.
    s.image_holds_random = 0;
    put_pointer(0xFC1234);
    m->reset();
    EXPECT_EQ(pointer(), 0xFC1234u);
    s.image_holds_random = 1;
    ::setenv("VF_STANCE_VF", "", 1);
    // Resets in earlier tests of the same process ran without the variable, so it must be looked
    // up anew here. It is unset before the checks so that it can't affect later tests.
    m->reset();
    ::unsetenv("VF_STANCE_VF");
    EXPECT_EQ(pointer(), 0xFC1234u);
    EXPECT_TRUE(s.pending_image_writes.empty());
}

// The log switch is read once per process: a child of its own.
TEST_F(VfHeldMoves, TheHoldLogLine) {
    // This style runs the test program again for each child, which repeats the test up to the
    // EXPECT_EXIT; the switch is therefore read for the first time after the child has set or
    // unset it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    put_pointer(0xFC1234);
    // The reset takes this frame as its own, so the line shows 77 for both the frame and the boot.
    m->frame_number = 77;
    EXPECT_EXIT(
        {
            ::setenv("VF_HOLDLOG", "1", 1);
            m->reset();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "HOLD fd4f99 frame 77 boot 77: fc1234 held, fc2010 back\n");
    // The child prints a text of its own, and the pattern is anchored at both ends: a log line
    // before it would break the match, where a search for nothing would prove nothing.
    EXPECT_EXIT(
        {
            ::unsetenv("VF_HOLDLOG");
            m->reset();
            std::fputs("no line", stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^no line$");
}

} // namespace
