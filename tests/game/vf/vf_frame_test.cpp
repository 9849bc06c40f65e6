// Virtua Fighter's per-frame work on a synthetic machine: what the defaults
// leave alone, the select-screen marker and inputs, the secret icon in
// Akira's slot, the name plates, the ranking names and the strand log.
#include "game/vf/vf_game.h"
#include "game/vf/vf_gameplay.h"

#include "board/model1.h"
#include "tests/support/synthetic_machine.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace {

using test_support::synthetic_machine;

class VfFrame : public ::testing::Test {
protected:
    synthetic_machine m{"vf"};
    game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
    game::vf::gameplay vf{m.machine()};

    uint16_t tile(uint32_t i) { return m->tile_memory.tile_ram[i]; }
    uint64_t stores() { return m->tile_memory.tile_stores; }
    void put32(uint32_t address, uint32_t v) { m.poke32(address, v); }
};

// ---- Defaults ----

TEST_F(VfFrame, DefaultsLeaveInputsAndTilesAlone) {
    // Everything the options would act on is there: a select screen, both
    // players in with a cursor off Akira, a rolled frame, a ranking table
    // that changes, a name plate with its marker.
    m.tile_word(0x900, 0xB080), m.tile_word(0x901, 0xB081), m.tile_word(0x940, 0xB087);
    m.poke8(0x407483, 0x08), m.poke8(0x407503, 0x08);
    m.poke8(0x40749C, 3), m.poke8(0x40751C, 3);
    s.roll_frame = 0;
    for (uint32_t x = 0; x < 3; ++x) m.tile_word(0x1C4 + x, uint16_t(0x900 + x));
    for (uint32_t c = 8; c < 14; ++c) m.tile_word(0x180 + c, 0x1A85);
    put32(0x4006B0, 0xFD33AF);
    for (uint32_t b = 0; b < 180; ++b) m.poke8(0x40F800 + b, uint8_t(b));
    const uint64_t before = stores();
    for (int f = 0; f < 4; ++f) {
        m->input_bytes[1] = 0xA5;
        s.frame_begin();
        EXPECT_EQ(m->input_bytes[1], 0xA5) << "frame " << f;
        m.poke8(0x40F800 + uint32_t(f), 0x77);  // the table changes; no entry has a name
        m->run_frame();
    }
    EXPECT_EQ(stores(), before);
    // The same screen with the random option's frame state does press inputs:
    // the check above can fail.
    s.random_on = 1;
    s.roll_frame = int64_t(m->frame_number);
    s.frame_begin();
    EXPECT_EQ(m->input_bytes[1], 0xFF & ~0x80) << "Left pressed for a cursor off Akira";
}

// ---- Select screen ----

TEST_F(VfFrame, TheSelectMarkerIsSearchedUpTo3DFF) {
    for (const uint32_t at : {0x0u, 0x3DFFu, 0x3E00u}) {
        m.tile_word(at, 0xB080), m.tile_word(at + 1, 0xB081), m.tile_word(at + 64, 0xB087);
        EXPECT_EQ(s.select_showing(), at <= 0x3DFF) << std::hex << at;
        m.tile_word(at, 0), m.tile_word(at + 1, 0), m.tile_word(at + 64, 0);
    }
}

TEST_F(VfFrame, SelectInputsForRandomFighters) {
    constexpr uint8_t left = 0x80, kick = 0x02, released = 0xFF;
    const struct Case {
        const char* name;
        int64_t a;  // frames since the roll
        bool in1, in2, was_showing;
        int kind1, kind2;
        uint8_t cursor1, cursor2;
        uint8_t want1, want2;
    } cases[] = {
        {"cursor off Akira: Left on frames 0-2 of 8", 2, true, true, false, 1, 1, 4, 0, released & ~left, released},
        {"and released on frame 3", 3, true, true, false, 1, 1, 4, 0, released, released},
        {"both in: no Kick before 140", 130, true, true, false, 1, 1, 0, 0, released, released},
        {"both in: player 1 kicks at 10-15 of 40", 170, true, true, false, 1, 1, 0, 0, released & ~kick, released},
        {"player 1 not at 16", 176, true, true, false, 1, 1, 0, 0, released, released},
        {"player 2 kicks at 30-35 after a random player 1", 150, true, true, false, 1, 1, 0, 0, released,
         released & ~kick},
        {"one random player in on the select screen: threshold 0", 10, true, false, true, 1, 1, 0, 0,
         released & ~kick, released},
        {"a player on Akira's own: threshold 0, player 2 at 10-15", 12, true, true, false, 0, 1, 0, 0, 0xE7,
         released & ~kick},
    };
    // Every case sets all that the inputs depend on: one machine serves.
    for (const Case& c : cases) {
        m->frame_number = 1000;
        s.random_on = 1;
        s.roll_frame = 1000 - c.a;
        s.select_was_showing = c.was_showing;
        s.slot_kind = {c.kind1, c.kind2};
        m.poke8(0x407483, c.in1 ? 0x08 : 0), m.poke8(0x407503, c.in2 ? 0x08 : 0);
        m.poke8(0x40749C, c.cursor1), m.poke8(0x40751C, c.cursor2);
        m->input_bytes[1] = m->input_bytes[2] = 0xE7;
        s.frame_begin();
        EXPECT_EQ(m->input_bytes[1], c.want1) << c.name;
        EXPECT_EQ(m->input_bytes[2], c.want2) << c.name;
    }
}

TEST_F(VfFrame, AkiraSlotCoverOnTheSelectScreen) {
    // Portrait rectangles with their corners as the game leaves them, the
    // select marker, player 1 in with the cursor on Akira's slot.
    for (uint32_t r = 6; r <= 33; ++r)
        for (uint32_t c = 3; c <= 58; ++c) m.tile_word(r * 64 + c, uint16_t(r == 6 || r == 7 ? 0x9800 : 0x9000 + c));
    m.tile_word(29 * 64 + 58, 0x9800);
    m.tile_word(0x3000, 0xB080), m.tile_word(0x3001, 0xB081), m.tile_word(0x3040, 0xB087);
    m.poke8(0x407483, 0x08), m.poke8(0x407503, 0x00);
    m.poke8(0x40749C, 0);
    const struct {
        int slot;
        bool portrait, plate;
    } cases[] = {{2, false, false}, {3, false, true}, {4, true, true}};
    const std::vector<uint16_t> screen = m->tile_memory.tile_ram;
    for (const auto& c : cases) {
        for (uint32_t i = 0; i < screen.size(); ++i) m.tile_word(i, screen[i]);
        s.akira_slot = c.slot;
        s.frame_end();
        const auto& t = m->tile_memory.tile_ram;
        EXPECT_EQ(t[20 * 64 + 40] == 0x9800, c.portrait) << c.slot;
        EXPECT_EQ(t[20 * 64 + 10], 0x9000 + 10) << "player 2's rectangle: player 2 is not in";
        EXPECT_EQ(t[31 * 64 + 9] == 0x9E02 && t[32 * 64 + 10] == 0x9E14 && t[33 * 64 + 19] == 0x9E28, c.plate)
            << c.slot << std::hex << " " << t[31 * 64 + 9] << " " << t[32 * 64 + 10] << " " << t[33 * 64 + 19];
        EXPECT_EQ(t[31 * 64 + 41], 0x9000 + 41) << "player 2's plate";
    }
}

TEST_F(VfFrame, KageBitSetEveryFrameWhileUnmasked) {
    vf.set_kage_unmasked(true);
    m.poke8(0x40E009, 0xF0);
    s.frame_begin();
    EXPECT_EQ(m->backup_ram[0xE009], 0xF1);
}

// ---- Secret icon ----

// A select slot as the game draws it: the marker row B080-B086, the column
// beside it B091-B097 and words of its own elsewhere.
class VfIcon : public VfFrame {
protected:
    static constexpr uint32_t slot = 0x943;
    std::vector<uint32_t> picture = std::vector<uint32_t>(game::vf::icon_pixels);

    static uint16_t game_word(uint32_t r, uint32_t c) {
        if (r == 0) return uint16_t(0xB080 + c);
        if (c == 1) return uint16_t(0xB090 + r);
        return uint16_t(0x9000 + 8 * r + c);
    }
    void draw_slot(uint32_t at, uint16_t extra = 0) {
        for (uint32_t r = 0; r < 8; ++r)
            for (uint32_t c = 0; c < 7; ++c) m.tile_word(at + 64 * r + c, uint16_t(game_word(r, c) + (r && c != 1 ? extra : 0)));
    }
    // `colours` colours in bands of columns; pixel (x, y) of colour n is 0xFF000000 | n * 0x010203.
    void paint(int colours) {
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 56; ++x) picture[std::size_t(y * 56 + x)] = 0xFF000000u | uint32_t((x * colours) / 56 + 1) * 0x080402u;
    }
    void SetUp() override {
        draw_slot(slot);
        for (uint32_t k = 0; k < 896; ++k) m.character_word(0x30800 + k, uint16_t(0x4000 + k));
        for (uint32_t n = 0; n < 16; ++n) m.palette_entry(0x610 + n, uint16_t(0x100 + n));
        paint(15);
        ASSERT_TRUE(vf.set_akira_icon(picture));
    }
    bool icon_at(uint32_t at) {
        for (uint32_t k = 0; k < 56; ++k)
            if (tile(at + 64 * (k / 7) + k % 7) != s.icon_tiles[k]) return false;
        return true;
    }
    bool slot_at(uint32_t at, uint16_t extra = 0) {
        for (uint32_t r = 0; r < 8; ++r)
            for (uint32_t c = 0; c < 7; ++c)
                if (tile(at + 64 * r + c) != uint16_t(game_word(r, c) + (r && c != 1 ? extra : 0))) return false;
        return true;
    }
    bool game_colours_and_characters() {
        for (uint32_t k = 0; k < 896; ++k)
            if (m->tile_memory.character_ram[0x30800 + k] != 0x4000 + k) return false;
        for (uint32_t n = 0; n < 16; ++n)
            if (m->palette_ram[0x610 + n] != 0x100 + n) return false;
        return true;
    }
};

TEST_F(VfIcon, DrawnOverTheSlotWithTheTablesEncodings) {
    s.frame_end();
    ASSERT_EQ(s.icon_shown, 1);
    EXPECT_EQ(s.icon_tile, int32_t(slot));
    EXPECT_TRUE(icon_at(slot));
    // The tile map: table cells, column 0 of rows 2-6 and the cell at (6, 6).
    const struct {
        uint32_t r, c;
        uint16_t code;
    } cells[] = {{0, 0, 0xB080}, {0, 6, 0xB086}, {1, 0, 0xB087}, {2, 0, 0xB0B2}, {6, 0, 0xB0B6},
                 {6, 5, 0xB080 + 42}, {6, 6, 0xB0B7}, {5, 6, 0xB080 + 37}, {7, 6, 0xB080 + 49}};
    for (const auto& c : cells) EXPECT_EQ(tile(slot + 64 * c.r + c.c), c.code) << c.r << "," << c.c;
    // The colours: BGR555 with the top bit, entry 0 unused.
    EXPECT_EQ(m->palette_ram[0x610], 0x100) << "entry 0 is the game's";
    for (uint32_t n = 1; n < 16; ++n) {
        const uint32_t rgb = n * 0x080402u;
        const uint16_t want =
            uint16_t(0x8000 | ((rgb & 0xFF) >> 3) << 10 | ((rgb >> 8 & 0xFF) >> 3) << 5 | (rgb >> 16 & 0xFF) >> 3);
        EXPECT_EQ(m->palette_ram[0x610 + n], want) << n;
    }
    // The pixels: 4 bits each, leftmost highest. Cell (0, 0) is pixels 0-7,
    // colours 1 (columns 0-3 of 56 at 15 bands) and 2; cell (3, 6) at columns
    // 48-55 holds bands 13 (48), 14 (49-52) and 15 (53-55).
    const auto& chars = m->tile_memory.character_ram;
    EXPECT_EQ(chars[0x30800 + 0], 0x1111);
    EXPECT_EQ(chars[0x30800 + 1], 0x2222);
    const uint32_t slot_36 = tile(slot + 64 * 3 + 6) - 0xB080;
    EXPECT_EQ(chars[0x30800 + slot_36 * 16 + 2 * 5], 0xDEEE);
    EXPECT_EQ(chars[0x30800 + slot_36 * 16 + 2 * 5 + 1], 0xEFFF);
    // What it covered is what the screen hash sees.
    EXPECT_EQ(m->callbacks.colour_override(slot + 64 + 1), game_word(1, 1));
}

TEST_F(VfIcon, MovedByATileWithTheOldPlaceRestoredInTheSameFrame) {
    s.frame_end();
    draw_slot(slot + 1);  // the game draws its slot one tile to the right
    s.frame_end();
    EXPECT_EQ(s.icon_tile, int32_t(slot + 1));
    EXPECT_TRUE(icon_at(slot + 1));
    for (uint32_t r = 0; r < 8; ++r) EXPECT_EQ(tile(slot + 64 * r), game_word(r, 0)) << "row " << r;
    EXPECT_EQ(s.saved_tiles[8], game_word(1, 1)) << "the new place's own words are kept";
}

TEST_F(VfIcon, RedrawnByTheGameAndTakenOffWithItsNewerWords) {
    s.frame_end();
    draw_slot(slot, 0x100);  // the game redraws its slot with other words
    m.character_word(0x30800 + 5, 0x7777);
    s.frame_end();
    EXPECT_TRUE(icon_at(slot));
    ASSERT_TRUE(vf.set_akira_icon({}));
    EXPECT_EQ(s.icon_shown, 0);
    EXPECT_EQ(s.icon_wanted, 0);
    EXPECT_TRUE(slot_at(slot, 0x100));
    EXPECT_EQ(m->tile_memory.character_ram[0x30800 + 5], 0x7777);
    s.frame_end();
    EXPECT_TRUE(slot_at(slot, 0x100)) << "not drawn again";
}

TEST_F(VfIcon, TakenOffLeavesTheGamesColoursAndCharacters) {
    s.frame_end();
    ASSERT_FALSE(game_colours_and_characters());
    ASSERT_TRUE(vf.set_akira_icon({}));
    EXPECT_TRUE(slot_at(slot));
    EXPECT_TRUE(game_colours_and_characters());
}

TEST_F(VfIcon, SixteenColoursRefusedKeepingTheDataButOffTheScreen) {
    s.frame_end();
    const std::vector<uint16_t> palette = s.icon_palette, tiles = s.icon_tiles, chars = s.icon_chars;
    paint(16);
    EXPECT_FALSE(vf.set_akira_icon(picture));
    EXPECT_EQ(s.icon_palette, palette);
    EXPECT_EQ(s.icon_tiles, tiles);
    EXPECT_EQ(s.icon_chars, chars);
    EXPECT_TRUE(slot_at(slot));
    s.frame_end();
    EXPECT_TRUE(slot_at(slot));
}

TEST_F(VfIcon, APictureOfAnotherSizeIsRefusedWithNothingChanged) {
    s.frame_end();
    EXPECT_FALSE(vf.set_akira_icon(std::span<const uint32_t>(picture).first(picture.size() - 1)));
    std::vector<uint32_t> larger(picture.size() + 56, 0xFF000000u);
    EXPECT_FALSE(vf.set_akira_icon(larger));
    EXPECT_EQ(s.icon_shown, 1);
    EXPECT_TRUE(icon_at(slot));
}

// ---- Name plates ----

// A fight screen's two name plates on rows 6 and 7: the left one on columns
// 4-12, the right one on 45-56, each with its marker and a column beyond.
class VfPlates : public VfFrame {
protected:
    void SetUp() override {
        for (uint32_t x = 0; x < 3; ++x) m.tile_word(0x1C0 + 20 + x, uint16_t(0x8900 + x));
        for (uint32_t x = 0; x < 3; ++x) m.tile_word(0x1C0 + 34 + x, uint16_t(0x900 + x));
        for (uint32_t c = 4; c <= 12; ++c) m.tile_word(0x180 + c, 0x1A85), m.tile_word(0x1C0 + c, 0x1A95);
        for (uint32_t c = 45; c <= 56; ++c) m.tile_word(0x180 + c, 0x1B01), m.tile_word(0x1C0 + c, 0x1B11);
        m.tile_word(0x180 + 13, 0x0030), m.tile_word(0x1C0 + 13, 0x0031);
        m.tile_word(0x180 + 44, 0x0040), m.tile_word(0x1C0 + 44, 0x0041);
        put32(0x4006B0, 0xFD33AF);
        put32(0x401EB0, 0xFD369B);
        s.slot_records = {0xFD33AF, 0};
        s.secret_names[0xFD369B] = "DURAL";
    }
    static uint16_t letter(char ch, bool lower) {
        const uint32_t c = uint8_t(ch);
        return uint16_t((lower ? 0x9AD0 : 0x9AC0) + (c & 0xF) + 2 * (c & 0x70));
    }
    void expect_plate(int s_col, std::string_view name, int from, int to, uint16_t fill6, uint16_t fill7) {
        const int n = int(name.size());
        for (int c = from; c <= to; ++c) {
            uint16_t w6 = fill6, w7 = fill7;
            if (c == s_col) w6 = 0x9B03, w7 = 0x9B13;
            if (c == s_col + n + 1) w6 = 0x9B04, w7 = 0x9B14;
            if (c > s_col && c <= s_col + n) w6 = letter(name[std::size_t(c - s_col - 1)], false),
                                                w7 = letter(name[std::size_t(c - s_col - 1)], true);
            EXPECT_EQ(tile(0x180 + uint32_t(c)), w6) << "row 6 column " << c;
            EXPECT_EQ(tile(0x1C0 + uint32_t(c)), w7) << "row 7 column " << c;
        }
    }
};

TEST_F(VfPlates, NamesOnBothHalves) {
    s.frame_end();  // a slot record on player 1: the frame end draws the plates
    expect_plate(4, "SIBA", 4, 12, 0x0030, 0x0031);
    expect_plate(50, "DURAL", 45, 56, 0x0040, 0x0041);
    EXPECT_EQ(tile(0x180 + 13), 0x0030) << "the column beyond stays";
    EXPECT_EQ(tile(0x180 + 44), 0x0040);
    const uint64_t drawn = m->tile_memory.tile_stores;
    s.random_fighter_hud();
    EXPECT_EQ(m->tile_memory.tile_stores, drawn) << "a plate drawn again writes nothing";
}

TEST_F(VfPlates, NothingDrawnWithoutAMarkerOrWithAPlateBeyond) {
    m.tile_word(0x1C0 + 35, 0x903);         // the right half's marker is broken
    m.tile_word(0x180 + 13, 0x1A80);        // the left plate runs on into column 13
    m.tile_word(0x180 + 14, 0x1B00);        // ...and its column beyond is plate too
    m.tile_word(0x1C0 + 14, 0x0000);
    const uint64_t before = m->tile_memory.tile_stores;
    s.random_fighter_hud();
    EXPECT_EQ(m->tile_memory.tile_stores, before);
}

// ---- Ranking names ----

class VfRanking : public VfFrame {
protected:
    static constexpr uint16_t digit(int d) { return uint16_t(0x84E0 + 6 * d); }
    static constexpr uint16_t letter(char ch) { return uint16_t(0x8546 + 6 * (ch - 'A')); }
    // A ranking row as the game draws it: rank, score digit, initials.
    void rank_row(uint32_t r, int rank) {
        if (rank >= 10) m.tile_word(r * 64 + 3, digit(rank / 10));
        m.tile_word(r * 64 + 5, digit(rank % 10));
        m.tile_word(r * 64 + 25, digit(7));
        for (uint32_t k = 0; k < 3; ++k)
            for (uint32_t c = 41; c <= 46; ++c) m.tile_word((r + k) * 64 + c, letter('K'));
    }
    void entry(uint32_t i, std::array<uint8_t, 10> bytes) { m.poke_bytes(0x40F800 + 10 * i, bytes.data(), 10); }
    void SetUp() override {
        for (uint32_t i = 0; i < 18; ++i) entry(i, {uint8_t(i), 1, 2, 3, 4, uint8_t(i % 2 ? 0x0B : 3), 6, 7, 8, 9});
        s.ranking_frame();  // the first look takes the table
    }
};

TEST_F(VfRanking, ATenLetterNameFillsColumns41To60AndAnEleventhIsNotDrawn) {
    rank_row(10, 12);  // entry 11: Akira's slot
    s.ranking_names[11] = "ABCDEFGHIJK";
    s.ranking_frame();
    for (uint32_t k = 0; k < 10; ++k)
        for (uint32_t row = 0; row < 3; ++row)
            for (uint32_t c = 0; c < 2; ++c)
                EXPECT_EQ(tile((10 + row) * 64 + 41 + 2 * k + c), letter(char('A' + k)) + 2 * row + c)
                    << "letter " << k << " row " << row << " column " << c;
    EXPECT_EQ(tile(10 * 64 + 61), 0) << "no eleventh letter";
    EXPECT_EQ(tile(10 * 64 + 62), 0);
}

TEST_F(VfRanking, AShortNameIsRightAlignedAndTheGamesInitialsBlanked) {
    rank_row(20, 4);  // entry 3: Akira's slot
    rank_row(30, 5);  // entry 4: another fighter, not drawn over
    s.ranking_names[3] = "AB";
    s.ranking_names[4] = "CD";
    s.ranking_frame();
    // Two letters start at column 45 (61 - 4 clamped), the rest blanked up to 60.
    for (uint32_t row = 20; row < 23; ++row) {
        const uint32_t k = row - 20;
        for (uint32_t c = 41; c <= 44; ++c) EXPECT_EQ(tile(row * 64 + c), 0x20) << row << " " << c;
        EXPECT_EQ(tile(row * 64 + 45), letter('A') + 2 * k);
        EXPECT_EQ(tile(row * 64 + 46), letter('A') + 2 * k + 1);
        EXPECT_EQ(tile(row * 64 + 47), letter('B') + 2 * k);
        EXPECT_EQ(tile(row * 64 + 48), letter('B') + 2 * k + 1);
        for (uint32_t c = 49; c <= 60; ++c) EXPECT_EQ(tile(row * 64 + c), 0x20) << row << " " << c;
        EXPECT_EQ(tile(row * 64 + 61), 0);
    }
    for (uint32_t c = 41; c <= 44; ++c) EXPECT_EQ(tile(30 * 64 + c), 0x20) << "initials blanked on every ranking row";
    EXPECT_EQ(tile(30 * 64 + 45), letter('K'));
}

TEST_F(VfRanking, MovedEntriesKeepTheirNamesAndNewOnesTakeTheFightersName) {
    s.ranking_names[1] = "SIBA";
    s.ranking_names[3] = "DURAL";
    // Entry 3 moves up to place 1; a new entry comes in at place 3 while
    // player 1 plays Siba in Akira's slot (character id 0x0B in the record).
    std::array<uint8_t, 10> e1{}, e3{};
    std::memcpy(e1.data(), m->backup_ram.data() + 0xF800 + 10, 10);
    std::memcpy(e3.data(), m->backup_ram.data() + 0xF800 + 30, 10);
    entry(1, e3);
    entry(3, {0x55, 0x66, 2, 3, 4, 0x0B, 6, 7, 8, 9});
    entry(5, e1);
    m->rom_regions[model1::regions::maincpu][0xFD33AF + 12] = 0x0B;
    put32(0x4006B0, 0xFD33AF);
    s.slot_records = {0xFD33AF, 0xFD4843};
    const int32_t version = s.ranking_names_version;
    s.ranking_frame();
    EXPECT_EQ(s.ranking_names[1], "DURAL");
    EXPECT_EQ(s.ranking_names[5], "SIBA");
    EXPECT_EQ(s.ranking_names[3], "SIBA") << "named after the fighter in play";
    EXPECT_GT(s.ranking_names_version, version);
}

// ---- Strand log ----

TEST_F(VfFrame, TheStrandLineOfAHairTask) {
    constexpr uint32_t o = 0x1000, ram = 0x400000;
    auto& image = m->rom_regions[model1::regions::maincpu];
    constexpr uint32_t d = 0xFD6000;
    image[d + 4] = 1;            // one chain
    image[d + 5 + 0x46] = 1;     // of one link
    image[d + 5 + 0x47 + 0xD] = 2;  // of two points
    for (uint32_t b = 0; b < 0xA0; ++b) m.poke8(ram + o + b, 0);  // the battery RAM starts as 0xFF
    put32(ram + o, 0xFFC57B);
    put32(ram + o + 4, d);
    m.poke8(ram + o - 0x30, 1);  // player 2's
    m.poke_float(ram + o + 12, 2.5f);
    m.poke8(ram + 0x6B4 + 0x1800, 0x16);
    put32(ram + 0x6B0 + 0x1800, 0xFD3F6F);
    m.poke_float(ram + 0x750 + 0x1800, 0.25f);
    m.poke_float(ram + o + 0x32 + 4, 1.0f);        // point 0's height (and the first triple's y)
    m.poke_float(ram + o + 0x32 + 24 + 4, 1.5f);   // point 1's
    put32(ram + o + 0x62 + 16, 1);                 // the third triple has moved
    m->frame_number = 42;
    ::testing::internal::CaptureStderr();
    s.strand_log();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "STRAND f42 task 0104c at ffc57b pl1 data fd6000 slot 16 rec fd3f6f blk50 0.250 len 2.500: "
              "up 0.500 (chain 0) (0.00 1.00 0.00) (0.00 1.50 0.00) (0.00 0.00 0.00 m) (0.00 0.00 0.00)\n");
}

} // namespace
