// Tile slides, the sky scroll's fraction and the rings filled every frame.
#include <gtest/gtest.h>

#include "tests/blend/blend_fixture.h"

namespace {

using namespace blend_test;
using test_support::poke_tile;

// Five words and one byte of work RAM that the sky scroll is worked out from. Work RAM is 0x40000
// bytes, so an address masked with 0x3FFFF gives its index: 0x502008 is byte 0x2008.
constexpr uint32_t sky_a = 0x502000, sky_b = 0x502002, sky_c = 0x502004, sky_d = 0x502006, sky_e = 0x502008;
constexpr uint32_t sky_select_byte = 0x50200A;

// The lambda builds the profile once, before any test runs, and every board of this file starts
// from it. A test that needs another variant changes a copy.
test_support::video_game rings_game{"m1rings", [] {
    game::video_profile v;
    v.blend_frames = true;
    v.wide_entries = {{race_mode, 2, 1}, {race_mode + 1, 6, 1}};
    v.sky_scroll = true;
    v.sky_words = {sky_a, sky_b, sky_c, sky_d, sky_e};
    v.sky_select_address = sky_select_byte;
    return v;
}()};

void put16(model1& m, uint32_t address, uint16_t value) { put_game_ram(m, address, value, 2); }

// Layer 2 (plane 1) with a line-scroll table in a window mode; line 0 of its table = `first`.
std::unique_ptr<model1> sliding_board(uint16_t first) {
    // The frame number is left to the caller, because record_tile_slides compares it with the
    // frames already recorded.
    auto m = rings_game.make_board();
    m->work_ram[0x1138] = race_mode;
    auto& tiles = m->tile_memory.tile_ram;
    tiles[0x5001] = 0x8000;  // plane 1 uses its table
    tiles[0x5005] = 0x0000;  // plane 1 on
    tiles[0x5004] = 0x4000;  // window word of layers 0-3
    // Plane 1's table starts 512 words after plane 0's at 0x4000, so this is the word that comes
    // back as words[0] of layer 2's record.
    tiles[0x4000 + 512] = first;
    return m;
}

TEST(tile_slides, distinct_tables_of_recent_frames) {
    struct Step {
        uint64_t frame;
        uint16_t line0;
        size_t size;
        uint64_t newest;  // frame of the newest record
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The gap is counted from the newest record, not from the last call. In the first case frame
    // 11 adds nothing, so at frame 12 the gap to record 10 is two and the equal table goes in. A
    // gap of zero, or of three as from 11 to 14, drops the older records and leaves the new one
    // alone.
    const Case cases[] = {
        {"an equal table one frame later is not appended, two frames later it is",
         {{10, 1, 1, 10}, {11, 1, 1, 10}, {12, 1, 2, 12}}},
        {"a changed table one frame later is appended", {{10, 1, 1, 10}, {11, 2, 2, 11}}},
        {"three frames later the vector starts again", {{10, 1, 1, 10}, {11, 2, 2, 11}, {14, 3, 1, 14}}},
        {"the same frame again starts it again", {{10, 1, 1, 10}, {10, 2, 1, 10}}},
        {"at most four are kept",
         {{10, 1, 1, 10}, {11, 2, 2, 11}, {12, 3, 3, 12}, {13, 4, 4, 13}, {14, 5, 4, 14}}},
    };
    for (const Case& c : cases) {
        auto m = sliding_board(0);
        for (const Step& s : c.steps) {
            m->frame_number = s.frame;
            m->tile_memory.tile_ram[0x4000 + 512] = s.line0;
            m->record_tile_slides();
            ASSERT_EQ(m->tile_slides[2].size(), s.size) << c.name << ", frame " << s.frame;
            EXPECT_EQ(m->tile_slides[2].back().words[0], s.line0) << c.name;
            EXPECT_EQ(m->tile_slides[2].back().frame, static_cast<int32_t>(s.newest)) << c.name;
        }
        // Only the last case has five steps. Tables 1 to 5 went in and four stay, so the front
        // must now be table 2.
        if (c.steps.size() == 5) {
            EXPECT_EQ(m->tile_slides[2].front().words[0], 2) << "the first one went";
        }
    }
}

TEST(tile_slides, the_layer_state_decides) {
    // Every case starts from two records, frames 10 and 11 with tables 1 and 2, and then changes
    // the registers for a third call. Size 2 means the vector was left alone, 0 that it was
    // emptied, and 1 that only the new record is in it.
    struct Case {
        const char* name;
        uint8_t mode;
        uint16_t horizontal, vertical, window;
        size_t size;  // after two records already kept
    };
    // Bit 15 has a different sense in the two words: set in the horizontal word it turns the
    // line-scroll table on, set in the vertical word it turns the plane off.
    const Case cases[] = {
        {"another game mode keeps the vector", race_mode + 2, 0x8000, 0x0000, 0x4000, 2},
        {"no line-scroll table empties it", race_mode, 0x0000, 0x0000, 0x4000, 0},
        {"the plane off empties it", race_mode, 0x8000, 0x8000, 0x4000, 0},
        {"another window mode empties it", race_mode, 0x8000, 0x0000, 0x2000, 0},
        {"another horizontal word starts again", race_mode, 0x8001, 0x0000, 0x4000, 1},
        {"another vertical word starts again", race_mode, 0x8000, 0x0001, 0x4000, 1},
    };
    for (const Case& c : cases) {
        auto m = sliding_board(1);
        m->frame_number = 10;
        m->record_tile_slides();
        m->frame_number = 11;
        m->tile_memory.tile_ram[0x4000 + 512] = 2;
        m->record_tile_slides();
        m->work_ram[0x1138] = c.mode;
        m->tile_memory.tile_ram[0x5001] = c.horizontal;
        m->tile_memory.tile_ram[0x5005] = c.vertical;
        m->tile_memory.tile_ram[0x5004] = c.window;
        m->frame_number = 12;
        m->record_tile_slides();
        EXPECT_EQ(m->tile_slides[2].size(), c.size) << c.name;
        EXPECT_TRUE(m->tile_slides[6].empty()) << c.name << ": layer 6 is not in window mode";
    }
}

TEST(sky_scroll, from_game_ram) {
    struct Case {
        const char* name;
        int32_t variant;
        bool select;
        uint16_t a, b, c, d;
        uint8_t e;
        uint16_t x_word, y_word;
        float x, y;
    };
    // In variant 0 the horizontal value counts 32nds of a pixel: 0x1234 is 4660, and 4660 / 32 =
    // 145.625, whose whole part 0x91 is the register word. The vertical position is s / 2 + 33, so
    // s = 181 gives 123.5 and the word 123. In variant 1 the position leaves out the high bits:
    // 0x83FF gives 511 and 0x23FF gives 1023.
    const Case cases[] = {
        // X = a; h = (100 - 61) / 2 down = 19; s = 100 + 61 + 19 + 1 = 181; y10 = 90 + 33.
        {"camera words", 0, false, 0x1234, 100, 0x1214, 61, 0, 0x91, 123, 145.625f, 123.5f},
        // X = a - (a - c) / 2 = 0x1224; s = 100 + 61 - 19 = 142; y word keeps b - h's top bits.
        {"camera words, other view", 0, true, 0x1234, 100, 0x1214, 61, 0, 0x91, 104, 145.125f, 104.0f},
        // h = floor(-41 / 2) = -21; s = 60 + 101 - 21 + 1 = 141.
        {"negative differences round down", 0, false, 0x0010, 60, 0x0050, 101, 0, 0, 103, 0.5f, 103.5f},
        {"variant 1", 1, false, 0x83FF, 0x23FF, 0, 0, 4, 0x1FF, 0xA3FF, 511.0f, 1023.0f},
        // (0x8001 + 0x0004) >> 1 = 0x4002, (0x0003 + 0x0002) >> 1 = 2, odd sums: halves.
        {"variant 1, other view", 1, true, 0x8001, 0x0003, 0x0004, 0x0002, 4, 0x8002, 0x0002, 2.5f, 2.5f},
    };
    for (const Case& c : cases) {
        auto m = rings_game.make_board();
        // A copy, so that the variant set here does not reach the other tests. The board is given
        // only its address.
        game::video_profile profile = rings_game.video();
        profile.sky_variant = c.variant;
        m->video = &profile;
        put16(*m, sky_a, c.a);
        put16(*m, sky_b, c.b);
        put16(*m, sky_c, c.c);
        put16(*m, sky_d, c.d);
        // The fifth input is a single byte, so it is stored straight into work RAM and not through
        // put16.
        m->work_ram[sky_e & 0x3FFFF] = c.e;
        const model1::sky_reading r = m->sky_scroll_from_ram(c.select);
        EXPECT_EQ(r.x_word, c.x_word) << c.name;
        EXPECT_EQ(r.y_word, c.y_word) << c.name;
        EXPECT_FLOAT_EQ(r.x, c.x) << c.name;
        EXPECT_FLOAT_EQ(r.y, c.y) << c.name;
    }
}

TEST(sky_scroll, the_fraction_comes_with_matching_words_and_fills_the_ring) {
    // The four inputs must be in RAM before the scroll words are poked, since the match is already
    // decided when poke_tile returns. The fifth input and the select byte are not set here.
    auto m = rings_game.make_board();
    put16(*m, sky_a, 0x1234);
    put16(*m, sky_b, 100);
    put16(*m, sky_c, 0x1214);
    put16(*m, sky_d, 61);
    m->frame_number = 33;
    poke_tile(*m, 0x5002, 0x91);  // the words the game works out: fractions kept
    poke_tile(*m, 0x5006, 123);
    EXPECT_TRUE(m->sky_match[0] && m->sky_match[1]);
    EXPECT_FLOAT_EQ(m->sky_shift[0], 0.625f);
    EXPECT_FLOAT_EQ(m->sky_shift[1], 0.5f);
    EXPECT_EQ(m->sky_frame, 33);
    EXPECT_FALSE(m->sky_select);

    m->callbacks.replay_sky = [] {
        // The two arrays are averaged for the primary value and the second is used alone for the
        // secondary, both wrapped to 0-511. So -10 and 0 give -5, which becomes 507; 0 and 1030
        // give 515, which becomes 3; and 1030 alone becomes 6.
        return game::replay_sky_inputs{{600.0f, -10.0f, 100.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1030.0f}};
    };
    // The first and last of the 384 line words, to show that the whole table is copied into the
    // ring.
    m->tile_memory.tile_ram[0x4000] = 0x0123;
    m->tile_memory.tile_ram[0x4000 + 383] = 0x0456;
    m->work_ram[0x1138] = 9;
    m->record_frame(false);
    // The rings are indexed by the low four bits of the frame number, so frame 33 lands in entry
    // 1. The frame stored in the entry tells it from frames 17 or 49, which share that place.
    const sky_sample& s = m->sky_ring[33 & 15];
    EXPECT_EQ(s.frame, 33);
    EXPECT_EQ(s.x_word, 0x91);
    EXPECT_FLOAT_EQ(s.exact[0], 145.625f);
    EXPECT_FLOAT_EQ(s.exact[1], 123.5f);
    EXPECT_EQ(s.settled_x, 0x91u);
    EXPECT_EQ(s.settled_y, 133u);
    // The other view is worked out from the same RAM words: x is 0x1224 / 32 = 145.125 and y is
    // 142 / 2 + 33 = 104, as in the second case of the table test above.
    ASSERT_TRUE(s.other_valid);
    EXPECT_FLOAT_EQ(s.other_exact[0], 145.125f);
    EXPECT_FLOAT_EQ(s.other_exact[1], 104.0f);
    EXPECT_TRUE(s.variant);
    ASSERT_TRUE(s.replay_valid);
    EXPECT_EQ(s.replay_primary, (std::array<float, 4>{300.0f, 507.0f, 50.0f, 3.0f})) << "(a + b) / 2, wrapped";
    EXPECT_EQ(s.replay_secondary, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 6.0f})) << "b, wrapped";
    const line_scroll_entry& line = m->line_scroll_ring[33 & 15];
    EXPECT_EQ(line.frame, 33);
    EXPECT_EQ(line.mode, 9);
    EXPECT_EQ(line.words[0], 0x0123);
    EXPECT_EQ(line.words[383], 0x0456);

    // A word the game did not work out from RAM: no fraction, no other view.
    poke_tile(*m, 0x5002, 0x92);
    // RAM still gives 0x91, so 0x92 does not match and the shift falls to zero. The frame number
    // has not moved, so the next record overwrites entry 1, now with the plain word 0x92 = 146 as
    // its exact position.
    EXPECT_FALSE(m->sky_match[0]);
    EXPECT_EQ(m->sky_shift[0], 0.0f);
    m->record_frame(false);
    EXPECT_FALSE(m->sky_ring[33 & 15].other_valid);
    EXPECT_FLOAT_EQ(m->sky_ring[33 & 15].exact[0], 146.0f);

    // The select byte picks the other view; variant 1 turns it round.
    m->work_ram[sky_select_byte & 0x3FFFF] = 1;
    // Both views round down to 0x91, so the word matches either way and only the fraction tells
    // them apart: 0.125 from 145.125 here, 0.625 from 145.625 before.
    poke_tile(*m, 0x5002, 0x91);
    EXPECT_TRUE(m->sky_select);
    EXPECT_FLOAT_EQ(m->sky_shift[0], 0.125f);
}

} // namespace
