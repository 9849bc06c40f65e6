// Virtua Fighter's TGP at high level, driven as the game drives it: words
// written into the TGP's input FIFO window of a synthetic "vf" machine, the
// results read from its output FIFO.
#include "game/vf/vf_tgp_hle.h"

#include "board/model1.h"
#include "board/saved_state.h"
#include "tests/support/synthetic_machine.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace {

using test_support::synthetic_machine;

// The opcode takes the top nine bits of the word, so 511 is the largest and the low 23 bits stay
// zero: command(2) is 0x01000000.
constexpr uint32_t command(uint32_t opcode) { return opcode << 23; }
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// Copies the result words and empties the output FIFO, so each expectation sees just the words
// that came since the last call.
std::vector<uint32_t> output(synthetic_machine& m) {
    std::vector<uint32_t> out(m->fifo_out.words.begin(), m->fifo_out.words.end());
    m->fifo_out.words.clear();
    return out;
}

// Pushes one word at a time, so a command can run in the middle of the list, as soon as its last
// argument is in.
void send(synthetic_machine& m, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) m.tgp_word(w);
}

TEST(VfTgpHle, TheMachineRunsItWithoutATgpProgram) {
    synthetic_machine high("vf");
    EXPECT_FALSE(high->tgp_low);
    send(high, {command(0), bits(1.5f), bits(2.0f)});
    EXPECT_EQ(output(high), std::vector<uint32_t>{bits(3.5f)});
    EXPECT_EQ(high->hle_handled[0], 1u);

    synthetic_machine low("vf", {.tgp_program = std::vector<uint8_t>(0x2000, 0)});
    EXPECT_TRUE(low->tgp_low);
    send(low, {command(0), bits(1.5f), bits(2.0f)});
    EXPECT_TRUE(low->hle_handled.empty()) << "the words went to the TGP's own program";

    ::setenv("M1_TGP_SIM", "1", 1);
    // The variable is set just while this machine is built and removed before any word is sent, so
    // the choice made at construction has to hold afterwards.
    synthetic_machine simulated("vf", {.tgp_program = std::vector<uint8_t>(0x2000, 0)});
    ::unsetenv("M1_TGP_SIM");
    EXPECT_FALSE(simulated->tgp_low);
    send(simulated, {command(2), bits(1.5f), bits(2.0f)});
    EXPECT_EQ(output(simulated), std::vector<uint32_t>{bits(3.0f)});
}

TEST(VfTgpHle, ACommandRunsOnlyAtItsLastArgument) {
    synthetic_machine m("vf");
    m.tgp_word(command(7));
    for (int i = 0; i < 11; ++i) m.tgp_float(float(i + 1));
    // The FIFO holds the command word and eleven of its twelve arguments; nothing is taken out
    // until the set is complete.
    EXPECT_EQ(m->fifo_in.words.size(), 12u);
    EXPECT_EQ(m->hle_handled.count(7), 0u);
    m.tgp_float(12.0f);
    EXPECT_TRUE(m->fifo_in.words.empty());
    EXPECT_EQ(m->hle_handled[7], 1u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(m->current_matrix[i], float(i + 1)) << i;
}

TEST(VfTgpHle, UnknownCommandsAreCountedAndDroppedOneCallAtATime) {
    const std::vector<uint32_t> unknown = {4,  11, 12, 13, 14, 23, 24, 25, 32, 33, 34, 35, 44, 46, 47,
                                           48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62,
                                           63, 64, 65, 66, 68, 69, 70, 71, 73, 76, 81, 83, 88, 90, 91};
    ASSERT_EQ(unknown.size(), 45u);
    synthetic_machine m("vf");
    struct word_case {
        uint32_t word;
        int opcode;
    };
    std::vector<word_case> cases;
    for (uint32_t op : unknown) cases.push_back({command(op) | 0x1234, int(op)});
    // 104 lies just past the opcodes listed here and 511 is the largest a word can carry
    // (0xFFFFFFFF >> 23). Both must be counted like the rest.
    cases.push_back({0x34000000, 104});
    cases.push_back({0xFFFFFFFF, 511});
    for (const word_case& c : cases) {
        // The unknown word with a whole command behind it, as one call finds them.
        m->fifo_in.words.assign({c.word, command(0), bits(1.0f), bits(2.0f)});
        // The words were put in the FIFO directly, so this first look finds all four. It may drop
        // the unknown word and no more: the add's three words wait for the next call, which gives
        // 1 + 2 = 3.
        m->fifo_in.after_push();
        EXPECT_EQ(m->fifo_in.words.size(), 3u) << std::hex << c.word;
        EXPECT_TRUE(m->fifo_out.words.empty()) << std::hex << c.word;
        EXPECT_EQ(m->hle_unknown[c.opcode], 1u) << std::hex << c.word;
        m->fifo_in.after_push();
        EXPECT_EQ(output(m), std::vector<uint32_t>{bits(3.0f)}) << std::hex << c.word;
    }
    // The 45 listed opcodes and the two above make 47 entries, one for each case, so no argument
    // was ever counted as an unknown command.
    EXPECT_EQ(m->hle_unknown.size(), cases.size());
    EXPECT_EQ(m->hle_handled[0], cases.size());
    // Every other opcode below 104 has a row.
    int handled_rows = 0;
    for (const auto& row : game::vf_tgp_hle::table) handled_rows += row.run != nullptr;
    EXPECT_EQ(handled_rows, 59);
}

// A command waiting for its arguments lets the words in between pass
// without running anything; when the words it waited on go (a reset, a saved
// state loaded), the next command runs at its own last argument.
TEST(VfTgpHle, ACommandCutShortLeavesTheNextOneToRun) {
    synthetic_machine m("vf");
    model1::simulation_state empty;
    // Taken before any word is sent, so loading it brings back an input FIFO without the cut-off
    // command.
    ASSERT_TRUE(m->save_simulation_state(empty, false));
    for (std::string_view how : {"reset", "state load"}) {
        send(m, {command(7), bits(1.0f), bits(2.0f)});
        EXPECT_EQ(m->hle_handled.count(7), 0u) << how;
        if (how == "reset") m->reset();
        else ASSERT_TRUE(m->load_simulation_state(empty, false));
        // Command 7 still wanted ten of its twelve arguments. If that wait outlived the FIFO's
        // words, these two would be held back as well and no result would come.
        send(m, {command(45), bits(4.0f)});
        EXPECT_EQ(output(m), std::vector<uint32_t>{bits(2.0f)}) << how;
        EXPECT_TRUE(m->fifo_in.words.empty()) << how;
    }
    EXPECT_EQ(m->hle_handled.count(7), 0u);
}

TEST(VfTgpHle, TheLow23BitsOfACommandCarryNothing) {
    synthetic_machine m("vf");
    for (uint32_t low : {0u, 1u, 0x400000u, 0x7FFFFFu}) {
        send(m, {command(27) | low, 0x4000});
        EXPECT_EQ(output(m), std::vector<uint32_t>{bits(1.0f)}) << std::hex << low;
    }
    EXPECT_EQ(m->hle_handled[27], 4u);
}

TEST(VfTgpHle, AStartedListDropsItsWords) {
    synthetic_machine m("vf");
    // The fourth argument of command 89 is the list length, here 3, and command 98 starts the
    // list. From then on the next three words are swallowed whatever their top bits say.
    send(m, {command(89), 7, 8, 9, 3, command(98), 0});
    // Three words that would be commands are the list's data.
    send(m, {command(16), command(37), command(0)});
    EXPECT_TRUE(m->fifo_in.words.empty());
    EXPECT_TRUE(m->fifo_out.words.empty());
    EXPECT_EQ(m->hle_handled.count(16), 0u);
    send(m, {command(1), bits(5.0f), bits(2.0f)});
    EXPECT_EQ(output(m), std::vector<uint32_t>{bits(3.0f)}) << "the fourth word is a command";
}

TEST(VfTgpHle, ListsOfRandomNumbers) {
    synthetic_machine m("vf");
    send(m, {command(89), 0, 0, 0, 1, command(100)});
    // The state steps once from 1 to 1103527590; its upper half is 16838, and 16838 % 1000 / 100
    // is 8.38.
    EXPECT_EQ(output(m), std::vector<uint32_t>{bits(8.38f)}) << "the first draw from state 1";
    send(m, {command(89), 0, 0, 0, 0, command(100)});
    EXPECT_TRUE(output(m).empty());
    // A length the game could send but no FIFO holds.
    send(m, {command(89), 0, 0, 0, 0xFFFFFFFF, command(100)});
    const std::vector<uint32_t> many = output(m);
    // The count is cut to what the output FIFO holds, so a huge length neither loops for billions
    // of draws nor grows the FIFO past its capacity.
    EXPECT_EQ(many.size(), tgp_fifo::capacity);
    for (uint32_t w : {many.front(), many.back()}) {
        const float f = std::bit_cast<float>(w);
        EXPECT_TRUE(f >= 0.0f && f <= 9.99f) << f;
    }
}

TEST(VfTgpHle, GroundBox) {
    synthetic_machine m("vf");
    // Box x in [-1, 1], z in [-1, 1]; the identity is the matrix after a reset.
    send(m, {command(101), bits(9.0f), bits(9.0f), bits(9.0f), bits(1.0f), bits(-1.0f), bits(1.0f), bits(-1.0f)});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first result word is 1 when x is outside the box and the third when z is; the middle one
    // is 1 in each case. The edges count as inside, y = 50 changes nothing, and a NaN counts as
    // inside because comparisons with it are false.
    const struct {
        float x, y, z;
        std::vector<uint32_t> out;
    } cases[] = {{2, 0, 0, {1, 1, 0}},    {0, 0, -2, {0, 1, 1}},  {-1, 50, 1, {0, 1, 0}},
                 {-3, 0, 3, {1, 1, 1}},   {nan, 0, 0, {0, 1, 0}}, {0, 0, nan, {0, 1, 0}}};
    for (const auto& c : cases) {
        send(m, {command(87), bits(c.x), bits(c.y), bits(c.z)});
        EXPECT_EQ(output(m), c.out) << c.x << " " << c.y << " " << c.z;
    }
    // Through the current matrix: a translation by x + 2 moves the box's inside.
    send(m, {command(18), bits(2.0f), bits(0.0f), bits(0.0f)});
    // x becomes -2 + 2 = 0, which is inside. Untransformed, -2 would be outside and the first word
    // would be 1.
    send(m, {command(87), bits(-2.0f), bits(0.0f), bits(0.0f)});
    EXPECT_EQ(output(m), (std::vector<uint32_t>{0, 1, 0}));
}

TEST(VfTgpHle, AResetForgetsTheListButNotTheRandomState) {
    synthetic_machine m("vf");
    send(m, {command(89), 0, 0, 0, 1, command(100)});
    EXPECT_EQ(output(m), std::vector<uint32_t>{bits(8.38f)});
    send(m, {command(89), 0, 0, 0, 3, command(98), 0});
    m->reset();
    send(m, {command(0), bits(1.0f), bits(1.0f)});
    EXPECT_EQ(output(m), std::vector<uint32_t>{bits(2.0f)}) << "the next word is a command";
    send(m, {command(100)});
    EXPECT_TRUE(output(m).empty()) << "the list length went with the reset";
    send(m, {command(89), 0, 0, 0, 1, command(100)});
    // The draw before the reset took the first step from 1, and the empty list took none, so this
    // draw is the second step: 5758 % 1000 / 100 is 7.58. A state put back by the reset would give
    // 8.38 again.
    uint32_t x = 1;
    for (int i = 0; i < 2; ++i) x = x * 1103515245u + 12345u;
    EXPECT_EQ(output(m), std::vector<uint32_t>{bits(float(((x >> 16) & 0x7FFF) % 1000 / 100.0))});
}

} // namespace
