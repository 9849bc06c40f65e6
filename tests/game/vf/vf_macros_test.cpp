// Virtua Fighter's script macros and scripted run, through the registry as
// the input scripts and the host reach them.
#include "game/vf/vf_macros.h"

#include "game/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <sstream>

namespace {

using frames = std::vector<std::array<uint8_t, 3>>;

// Expands one script line's macro; `ok` is what the parser answered.
frames expand(const std::string& line, bool* ok = nullptr) {
    std::istringstream in(line);
    // Takes the name off the line; the arguments stay in the stream for the macro to read.
    std::string name;
    in >> name;
    game::macro out;
    const bool answered = game::script_macro("vf", name, in, out);
    if (ok) *ok = answered;
    return out.frames;
}

// Byte 0 of a frame is shared, bytes 1 and 2 are the players'.
uint8_t player_byte(const frames& f, std::size_t i, int player) { return f[i][1 + player]; }

TEST(VfMacros, MashCyclesRightKickGuard) {
    const frames f = expand("mash 48");
    ASSERT_EQ(f.size(), 48u);
    // Each entry lasts 4 frames, so a cycle is 24 and 48 frames show it twice: frame 4 has entry
    // 1, frame 24 entry 0 again.
    const uint8_t cycle[6] = {0x40, 0x02, 0x04, 0x02, 0x04, 0x02};
    for (std::size_t i = 0; i < f.size(); ++i) {
        EXPECT_EQ(f[i][0], 0) << i;
        EXPECT_EQ(player_byte(f, i, 0), cycle[(i / 4) % 6]) << i;
        EXPECT_EQ(player_byte(f, i, 1), 0) << i;
    }
}

TEST(VfMacros, NamesAndCounts) {
    // A missing, zero or negative count leaves a known macro with no frames, which isn't the same
    // as an unknown name. Names are case-sensitive and must match whole.
    const struct {
        const char* line;
        bool known;
        std::size_t frames;
    } cases[] = {
        {"mash 0", true, 0},     {"fight -5 7", true, 0}, {"fight", true, 0},       {"brawl", true, 0},
        {"mash", true, 0},       {"mash 3", true, 3},     {"brawl 10 3", true, 10}, {"Mash 8", false, 0},
        {"fights 8", false, 0},  {"press 1 20 3", false, 0},
    };
    for (const auto& c : cases) {
        // Starts as the wrong answer, so the expansion must really set it.
        bool ok = !c.known;
        EXPECT_EQ(expand(c.line, &ok).size(), c.frames) << c.line;
        EXPECT_EQ(ok, c.known) << c.line;
    }
}

TEST(VfMacros, AHugeCountIsSkippedWithALine) {
    // 216000 is the largest count taken. Beyond it the macro still counts as known, but it adds no
    // frames and prints one line.
    for (const char* line : {"fight 2000000000 7", "mash 216001", "brawl 300000 1 2"}) {
        ::testing::internal::CaptureStderr();
        bool ok = false;
        const frames f = expand(line, &ok);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ok) << line;
        EXPECT_TRUE(f.empty()) << line;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    EXPECT_EQ(expand("mash 216000").size(), 216000u);
}

// The generator's first output for a seed as "brawl" starts it.
uint32_t first_draw(uint32_t seed, uint32_t add) {
    // Arithmetic wraps at 32 bits. Seed 0 with add 1 gives x = 1103527590, whose upper half is
    // 16838, and 16838 % 21 picks entry 17 of the table.
    const uint32_t x = (seed * 2654435761u + add) * 1103515245u + 12345u;
    return x >> 16;
}

TEST(VfMacros, BrawlDrivesTheGivenPlayers) {
    // Releases are 0x00, which is in the table too, so the membership check below covers them.
    const std::set<uint8_t> presses(game::vf::brawl_presses.begin(), game::vf::brawl_presses.end());
    for (uint32_t seed : {0u, 3u, 99u, 123456u}) {
        // The third number says who plays: left out, both; 1, the first player; 0, nobody.
        const frames both = expand("brawl 400 " + std::to_string(seed));
        const frames one = expand("brawl 400 " + std::to_string(seed) + " 1");
        const frames none = expand("brawl 400 " + std::to_string(seed) + " 0");
        ASSERT_EQ(both.size(), 400u);
        // The first frame already draws a press (possibly the table's 0x00).
        EXPECT_EQ(player_byte(one, 0, 0), game::vf::brawl_presses[first_draw(seed, 1) % 21]) << seed;
        EXPECT_EQ(player_byte(both, 0, 0), player_byte(one, 0, 0)) << seed;
        bool p2_pressed = false;
        for (std::size_t i = 0; i < both.size(); ++i) {
            EXPECT_EQ(both[i][0], 0);
            EXPECT_TRUE(presses.count(player_byte(both, i, 0)) && presses.count(player_byte(both, i, 1))) << i;
            p2_pressed |= player_byte(both, i, 1) != 0;
            EXPECT_EQ(player_byte(one, i, 1), 0) << i;
            EXPECT_EQ(none[i], (std::array<uint8_t, 3>{})) << i;
        }
        EXPECT_TRUE(p2_pressed) << seed;
    }
}

// A press is held 3 to 12 frames, a release lasts 1 to 4.
TEST(VfMacros, BrawlHoldsAndReleases) {
    const frames f = expand("brawl 3000 17 1");
    std::size_t i = 0;
    int presses = 0;
    while (i < f.size()) {
        std::size_t j = i;
        while (j < f.size() && player_byte(f, j, 0) == player_byte(f, i, 0)) ++j;
        if (j == f.size()) break;  // the run the macro cut off
        const std::size_t run = j - i;
        // Runs of zero aren't measured, because a drawn 0x00 press merges with the releases around
        // it. The release after a press keeps two equal presses apart.
        if (player_byte(f, i, 0) != 0) {
            ++presses;
            EXPECT_TRUE(run >= 3 && run <= 12) << "press at " << i << " held " << run;
        }
        i = j;
    }
    // A press and its release take at most 12 + 4 = 16 frames, so 3000 frames hold at least 187
    // draws, some of which may be 0x00.
    EXPECT_GT(presses, 100);
}

TEST(VfMacros, FightMovesFaceEachOther) {
    // Pins the total of the weights, so changing a single one shows up here.
    EXPECT_EQ(std::accumulate(game::vf::fight_moves.begin(), game::vf::fight_moves.end(), 0,
                              [](int sum, const game::vf::fight_move& m) { return sum + m.weight; }),
              59);
    // For the second player bits 0x40 and 0x80 trade places, so 0x41 becomes 0x81 and 0xC0 stays
    // as it is. Bit 0x08 is dropped, which makes 0x3F into 0x37.
    const struct {
        uint8_t move;
        int player;
        uint8_t byte;
    } cases[] = {{0x41, 1, 0x81}, {0x80, 1, 0x40}, {0x41, 0, 0x41}, {0x80, 0, 0x80},
                 {0x92, 1, 0x52}, {0x3F, 0, 0x37}, {0xC0, 1, 0xC0}};
    for (const auto& c : cases)
        EXPECT_EQ(game::vf::fight_byte(c.move, c.player), c.byte) << std::hex << int(c.move) << " " << c.player;
}

TEST(VfMacros, FightIsTheSameForTheSameLine) {
    const frames a = expand("fight 3600 7");
    EXPECT_EQ(a, expand("fight 3600 7"));
    EXPECT_NE(a, expand("fight 3600 8"));
    ASSERT_EQ(a.size(), 3600u);
    // Every move starts with a press, so both players move on the first frame.
    for (uint32_t seed = 0; seed < 50; ++seed) {
        const frames f = expand("fight 1 " + std::to_string(seed));
        EXPECT_NE(player_byte(f, 0, 0), 0) << seed;
        EXPECT_NE(player_byte(f, 0, 1), 0) << seed;
    }
    for (const auto& frame : a) {
        EXPECT_EQ(frame[0], 0);
        EXPECT_EQ(frame[1] & 0x08, 0);
        EXPECT_EQ(frame[2] & 0x08, 0);
    }
}

TEST(VfScriptedRun, CoinsStartsAndPresses) {
    EXPECT_FALSE(game::make_auto_play("vf", "attract", 1, false));
    const uint32_t seed = 11;
    auto play = game::make_auto_play("vf", "", seed, true);
    ASSERT_TRUE(play);
    EXPECT_EQ(play->frame_budget(), 0);
    EXPECT_EQ(play->verdict(), "");
    const auto buttons = [&](int frame) { return play->frame_inputs(frame).buttons; };
    EXPECT_EQ(buttons(1), (std::array<uint8_t, 3>{}));
    // Byte 0 is pressed with 0x01 at 3000 and 3065, then with 0x10 at 3122; by 3129 it's released.
    EXPECT_EQ(buttons(3000), (std::array<uint8_t, 3>{0x01, 0, 0}));
    EXPECT_EQ(buttons(3065), (std::array<uint8_t, 3>{0x01, 0, 0}));
    EXPECT_EQ(buttons(3122), (std::array<uint8_t, 3>{0x10, 0, 0}));
    EXPECT_EQ(buttons(3129), (std::array<uint8_t, 3>{}));
    // One step from the seed, so the frames asked for above must have drawn nothing. Seed 11 gives
    // 0xD3858EE8: bits 16 to 23 are 0x85 and bits 8 to 15 are 0x8E, which the mask, clearing 0x08,
    // makes 0x86.
    const uint32_t state = seed * 1103515245u + 12345u;
    const auto first = play->frame_inputs(3136);
    EXPECT_EQ(first.buttons, (std::array<uint8_t, 3>{0, uint8_t((state >> 16) & 0xF7), uint8_t((state >> 8) & 0xF7)}));
    EXPECT_EQ(first.analog, (std::array<int32_t, 8>{-1, -1, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(first.cheats, 0u);
    EXPECT_EQ(buttons(3137), (std::array<uint8_t, 3>{}));
    EXPECT_EQ(buttons(3202)[0], 0x20);
    EXPECT_EQ(buttons(9000), (std::array<uint8_t, 3>{0x01, 0, 0})) << "the next cycle coins again";
}

} // namespace
