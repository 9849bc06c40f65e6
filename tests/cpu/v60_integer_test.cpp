// Integer data instructions: results and flags of every instruction class at
// byte, halfword and word size, each run with its destination in a register
// and in memory and its source in a register, an immediate and memory.
#include "tests/cpu/v60_rig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace v60asm;
using v60_test::rig;

// Flag expectations are "CY OV S Z": '0', '1' or '-' (unchanged).
struct rmw_case {
    const char* op; // mnemonic with size suffix
    uint32_t d;     // destination before
    uint32_t s;     // source (a count byte for shifts and rotates)
    // Has to be 0 or 1, because the test turns it into a flag character by adding it to '0'.
    int cy_in;
    uint32_t r;     // destination after
    const char* flags;
};

// Each row computes d op s, so cmp.b with 1 and 2 borrows and sets CY and S, and its r repeats d
// because nothing is stored. A zero count clears CY for the shifts and rotates even when it came
// in set. ROTC turns the operand together with CY: a halfword has 17 positions, so a count of 17
// brings 0x8000 back unchanged.
const rmw_case RMW_CASES[] = {
    {"add.b", 0x7F, 0x01, 0, 0x80, "0110"},
    {"add.b", 0xFF, 0x01, 0, 0x00, "1001"},
    {"add.h", 0x7FFF, 0x0001, 0, 0x8000, "0110"},
    {"add.h", 0xFFFF, 0xFFFF, 0, 0xFFFE, "1010"},
    {"add.w", 0x7FFFFFFF, 1, 0, 0x80000000, "0110"},
    {"add.w", 0xFFFFFFFF, 1, 0, 0, "1001"},
    // The carry-in takes part in the full-width sum.
    {"addc.b", 0xFF, 0x00, 1, 0x00, "1001"},
    {"addc.b", 0xFF, 0xFF, 1, 0xFF, "1010"},
    {"addc.h", 0x0001, 0x0002, 0, 0x0003, "0000"},
    {"addc.w", 0x7FFFFFFF, 0, 1, 0x80000000, "0110"},
    {"sub.b", 0x00, 0x01, 0, 0xFF, "1010"},
    {"sub.b", 0x80, 0x01, 0, 0x7F, "0100"},
    {"sub.h", 0x1234, 0x1234, 0, 0x0000, "0001"},
    {"sub.w", 0x80000000, 1, 0, 0x7FFFFFFF, "0100"},
    {"subc.b", 0x00, 0xFF, 1, 0x00, "1001"},
    {"subc.h", 0x0005, 0x0004, 1, 0x0000, "0001"},
    {"subc.w", 5, 5, 1, 0xFFFFFFFF, "1010"},
    {"cmp.b", 0x01, 0x02, 0, 0x01, "1010"},
    {"cmp.h", 0x8000, 0x0001, 0, 0x8000, "0100"},
    {"cmp.w", 7, 7, 0, 7, "0001"},
    {"and.b", 0xF0, 0x8F, 1, 0x80, "1010"},
    {"and.h", 0xF0F0, 0x0F0F, 0, 0x0000, "0001"},
    {"and.w", 0xFFFFFFFF, 0x80000001, 0, 0x80000001, "0010"},
    {"or.b", 0x00, 0x00, 0, 0x00, "0001"},
    {"or.h", 0x8000, 0x0001, 1, 0x8001, "1010"},
    {"or.w", 0x10, 0x01, 0, 0x11, "0000"},
    {"xor.b", 0xFF, 0x0F, 0, 0xF0, "0010"},
    {"xor.h", 0x1234, 0x1234, 1, 0x0000, "1001"},
    {"xor.w", 0xFFFFFFFF, 0x7FFFFFFF, 0, 0x80000000, "0010"},
    // Products: every negative product counts as an overflow.
    {"mul.b", 0xFF, 0x01, 0, 0xFF, "-110"},
    {"mul.b", 0x02, 0x03, 0, 0x06, "-000"},
    {"mul.h", 0x0100, 0x0100, 1, 0x0000, "-101"},
    {"mul.w", 3, 4, 0, 12, "-000"},
    {"mul.w", 0xFFFFFFFF, 0xFFFFFFFF, 0, 1, "-000"},
    {"mul.w", 0x10000, 0x10000, 0, 0, "-101"},
    {"mulu.b", 16, 16, 0, 0, "-101"},
    {"mulu.h", 0xFFFF, 1, 0, 0xFFFF, "-010"},
    {"mulu.w", 0x10000, 0x10000, 0, 0, "-101"},
    // Division: a zero divisor and the most negative value by -1 leave the
    // destination as it was.
    {"div.b", 0xF9, 0x02, 0, 0xFD, "-010"},
    {"div.b", 0x12, 0x00, 0, 0x12, "-000"},
    {"div.h", 100, 7, 0, 14, "-000"},
    {"div.w", 0x80000000, 0xFFFFFFFF, 0, 0x80000000, "-110"},
    {"div.b", 0x80, 0xFF, 0, 0x80, "-110"},
    {"divu.b", 0xFF, 0x02, 0, 0x7F, "-000"},
    {"divu.h", 0x8000, 0x0000, 1, 0x8000, "-010"},
    {"divu.w", 0xFFFFFFFF, 0x10, 0, 0x0FFFFFFF, "-000"},
    {"rem.b", 0xF9, 0x02, 0, 0xFF, "-010"},
    {"rem.h", 0x1234, 0x0000, 0, 0x1234, "-000"},
    {"rem.w", 0x80000000, 0xFFFFFFFF, 0, 0, "-001"},
    {"rem.b", 0x80, 0xFF, 0, 0, "-001"},
    {"remu.b", 0xFF, 0x10, 0, 0x0F, "-000"},
    {"remu.h", 0xFFFF, 0x0100, 1, 0x00FF, "-000"},
    {"remu.w", 0x80000000, 0, 0, 0x80000000, "-010"},
    // Arithmetic shifts: counts are signed bytes, negative shifts right.
    {"sha.b", 0x40, 1, 0, 0x80, "0010"},
    {"sha.b", 0x40, 2, 0, 0x00, "1101"},
    {"sha.b", 0x81, 0xFF, 0, 0xC0, "1010"},
    {"sha.b", 0x55, 0, 1, 0x55, "0000"},
    {"sha.h", 0x8000, 0xF0, 0, 0xFFFF, "1010"},
    {"sha.h", 0xC000, 1, 0, 0x8000, "1010"},
    {"sha.w", 1, 31, 0, 0x80000000, "0010"},
    {"sha.w", 0x80000000, 32, 0, 0, "0101"},
    {"sha.w", 0x80000000, 0xE0, 0, 0xFFFFFFFF, "1010"},
    // Counts past the width: everything shifted out (mended: no host shift
    // by the width or more).
    {"sha.b", 0x80, 20, 0, 0x00, "0101"},
    {"sha.b", 0x80, 0xEC, 0, 0xFF, "1010"},
    {"sha.w", 0x12345678, 0x80, 0, 0, "0001"},
    {"shl.b", 0x81, 0xFF, 0, 0x40, "1000"},
    {"shl.b", 0x81, 1, 0, 0x02, "1000"},
    {"shl.b", 0x81, 0, 1, 0x81, "0010"},
    {"shl.h", 0x8000, 0xF0, 0, 0x0000, "1001"},
    {"shl.w", 1, 31, 0, 0x80000000, "0010"},
    {"shl.w", 0x80000001, 32, 0, 0, "1001"},
    {"shl.w", 0x80000001, 0xE0, 0, 0, "1001"},
    {"shl.w", 0xFFFFFFFF, 40, 1, 0, "0001"},
    {"rot.b", 0x81, 1, 0, 0x03, "1000"},
    {"rot.b", 0x81, 0, 1, 0x81, "0010"},
    {"rot.b", 0x81, 0xFF, 0, 0xC0, "1010"},
    {"rot.h", 0x0001, 0x80, 1, 0x0001, "0000"},
    {"rot.w", 0x80000000, 33, 0, 1, "1000"},
    {"rot.w", 0x00000001, 0xFF, 0, 0x80000000, "1010"},
    {"rot.w", 0x00000001, 0xE1, 0, 0x00000002, "0000"},
    {"rotc.b", 0x80, 1, 0, 0x00, "1001"},
    {"rotc.b", 0x01, 0xFF, 1, 0x80, "1010"},
    {"rotc.b", 0x55, 0, 1, 0x55, "0000"},
    {"rotc.b", 0x55, 0x80, 1, 0x55, "1000"},
    {"rotc.h", 0x8000, 17, 0, 0x8000, "0010"},
    {"rotc.w", 0x80000000, 2, 1, 0x00000003, "0000"},
    {"rotc.w", 0x00000001, 0xFE, 0, 0x80000000, "0010"},
    // One-way forms: the destination's old value plays no part.
    {"not.b", 0x00, 0xFF, 1, 0x00, "1001"},
    {"not.h", 0x00, 0x7FFF, 0, 0x8000, "0010"},
    {"not.w", 0x00, 0x00000000, 0, 0xFFFFFFFF, "0010"},
    {"neg.b", 0x00, 0x80, 0, 0x80, "1110"},
    {"neg.b", 0x00, 0x00, 1, 0x00, "0001"},
    {"neg.h", 0x00, 0x0001, 0, 0xFFFF, "1010"},
    {"neg.w", 0x00, 0x80000000, 0, 0x80000000, "1110"},
    {"mov.b", 0x00, 0x9A, 1, 0x9A, "1---"},
    {"mov.h", 0x00, 0x9ABC, 0, 0x9ABC, "----"},
    {"mov.w", 0x00, 0x9ABCDEF0, 0, 0x9ABCDEF0, "----"},
};

// Reads the last character of the mnemonic; anything other than b or h counts as a word, so a
// table entry without a size suffix would silently be tested at 32 bits.
unsigned width_of(const char* op) {
    const char suffix = op[std::strlen(op) - 1];
    return suffix == 'b' ? 8 : suffix == 'h' ? 16 : 32;
}

// Matches sha, shl, rot and rotc by prefix. Their source is a count byte at every operand size,
// which changes both the source mask and the length of an immediate.
bool count_source(const char* op) {
    return !std::strncmp(op, "sh", 2) || !std::strncmp(op, "rot", 3);
}

// Runs each row in three operand forms and with two flag presets, six fresh rigs per row. The
// result and flags must not depend on where the operands live, and the unused bits around them
// must survive.
TEST(V60Integer, ResultsAndFlagsInEveryOperandForm) {
    // The trace prints the form as its number, so 0, 1 and 2 in a failure message follow this
    // order.
    enum form { REGISTERS, IMMEDIATE_TO_MEMORY, MEMORY_TO_REGISTER };
    for (const rmw_case& c : RMW_CASES) {
        const unsigned w = width_of(c.op);
        // Shifting a 32-bit value by 32 is undefined in C++, so the word mask is written out; for
        // a byte, (1 << 8) - 1 gives 0xFF.
        const uint32_t mask = w == 32 ? 0xFFFFFFFF : (1u << w) - 1;
        const unsigned source_width = count_source(c.op) ? 8 : w;
        for (form f : {REGISTERS, IMMEDIATE_TO_MEMORY, MEMORY_TO_REGISTER}) {
            // OV, S and Z start once clear and once set. A flag that the instruction forgets to
            // write would match the expectation in one of the two runs but not in the other.
            for (char preset : {'0', '1'}) {
                char trace[96];
                std::snprintf(trace, sizeof trace, "%s d=%x s=%x form %d preset %c", c.op, c.d, c.s, int(f), preset);
                SCOPED_TRACE(trace);
                rig r;
                // Built in the order CY, OV, S, Z: cy_in 1 with preset 0 gives "1000". CY comes
                // from the row because addc, subc and rotc use it as input.
                const std::string start{char('0' + c.cy_in), preset, preset, preset};
                r.set_flags(start);
                // Register destinations keep bits above the operand; memory
                // destinations keep the next byte.
                r.cpu.reg[3] = (0xA5A5A5A5 & ~mask) | c.d;
                r.cpu.reg[1] = 0x2000;
                r.bus.poke32(0x2000, c.d);
                // Placed after the word write, which would otherwise overwrite it. It marks the
                // first byte past the operand: 0x2001 for a byte, 0x2002 for a halfword, 0x2004
                // for a word.
                r.bus.load(0x2000 + w / 8, {0xEE});
                const uint32_t source_mask = source_width == 32 ? 0xFFFFFFFF : (1u << source_width) - 1;
                // Fills the bits above the source with a pattern, so an instruction that reads too
                // much fails. A count of 1 sits in the register as 0x5A5A5A01.
                r.cpu.reg[2] = (0x5A5A5A5A & ~source_mask) | (c.s & source_mask);
                r.cpu.reg[4] = 0x3000;
                r.bus.poke32(0x3000, c.s);
                // The source is written first and the destination second in all three forms.
                // Memory operands go through R1 for the destination and R4 for the source.
                const uint32_t length = r.one([&](assembler& a) {
                    switch (f) {
                    case REGISTERS: a.op(c.op, reg(2), reg(3)); break;
                    case IMMEDIATE_TO_MEMORY: a.op(c.op, imm_long(c.s), ind(1)); break;
                    case MEMORY_TO_REGISTER: a.op(c.op, ind(4), reg(3)); break;
                    }
                });
                // An immediate adds as many bytes as the source is wide: add.w takes 8 bytes, but
                // sha.w takes 5 because its count is a single byte.
                const uint32_t expected_length = f == REGISTERS ? 3 : f == MEMORY_TO_REGISTER ? 3 : 4 + source_width / 8;
                EXPECT_EQ(length, expected_length);
                if (f == IMMEDIATE_TO_MEMORY) {
                    // Masked because the word read also takes in the bytes beyond a byte or
                    // halfword operand, including the 0xEE marker.
                    EXPECT_EQ(r.bus.peek32(0x2000) & mask, c.r);
                    EXPECT_EQ(r.bus.peek8(0x2000 + w / 8), 0xEE);
                } else {
                    // For add.b of 0x7F and 1 the register must end as 0xA5A5A580: the low byte
                    // changes and the upper 24 bits keep their pattern.
                    EXPECT_EQ(r.cpu.reg[3], (0xA5A5A5A5 & ~mask) | c.r);
                }
                // A '-' is replaced by the flag's starting value, so an unchanged flag is checked
                // against both presets.
                std::string expected = c.flags;
                for (int i = 0; i < 4; ++i)
                    if (expected[i] == '-') expected[i] = start[i];
                EXPECT_EQ(r.flags(), expected);
            }
        }
    }
}

// Moves between sizes: sign or zero extension, truncation with its
// overflow test; the destination register keeps its bits above the result.
TEST(V60Integer, SizeChangingMoves) {
    struct move_case {
        const char* op;
        uint32_t s;
        uint32_t r3_after; // R3 was 0xA5A5A5A5
        char ov;           // '-' unchanged (preset 1)
    };
    // MOVT sets OV when the signed source does not fit the narrower size. 0xFF80 is -128 and fits
    // a byte; 0x0080 is +128 and does not, although both store 0x80. Results extended to a
    // byte-to-halfword size leave the top half of R3, while those extended to a word replace it
    // whole.
    const move_case cases[] = {
        {"movs.bh", 0x80, 0xA5A5FF80, '-'},      {"movs.bw", 0x7F, 0x0000007F, '-'},
        {"movs.bw", 0x80, 0xFFFFFF80, '-'},      {"movs.hw", 0x8001, 0xFFFF8001, '-'},
        {"movz.bh", 0x80, 0xA5A50080, '-'},      {"movz.bw", 0xFF, 0x000000FF, '-'},
        {"movz.hw", 0x8001, 0x00008001, '-'},    {"movt.hb", 0xFF80, 0xA5A5A580, '0'},
        {"movt.hb", 0x0080, 0xA5A5A580, '1'},    {"movt.wb", 0xFFFFFF7F, 0xA5A5A57F, '1'},
        {"movt.wh", 0xFFFF8000, 0xA5A58000, '0'}, {"movt.wh", 0x00008000, 0xA5A58000, '1'},
    };
    for (const move_case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.s));
        rig r;
        r.set_flags("1111");
        r.cpu.reg[2] = c.s;
        r.cpu.reg[3] = 0xA5A5A5A5;
        EXPECT_EQ(r.one([&](assembler& a) { a.op(c.op, reg(2), reg(3)); }), 3u);
        EXPECT_EQ(r.cpu.reg[3], c.r3_after);
        // Builds the expected flags around the one that may change: CY, S and Z keep their preset
        // 1, and OV comes from the row or stays 1.
        EXPECT_EQ(r.flags(), std::string("1") + (c.ov == '-' ? '1' : c.ov) + "11");
    }
}

TEST(V60Integer, SingleBitInstructions) {
    struct bit_case {
        const char* op;
        uint32_t bit;   // bit number operand (only its low five bits count)
        uint32_t d;
        uint32_t after;
        const char* flags; // CY = the bit before, Z = its inverse; OV, S kept (preset 1)
    };
    // Bit 33 is taken as 33 & 31 = 1, so test1 finds the set bit in 0x2 and gives CY = 1, Z = 0.
    // The flags tell the state before the write: set1 on bit 4 of 0x10 reports 1 though nothing
    // changes, and set1 on bit 31 of 0 reports 0.
    const bit_case cases[] = {
        {"test1", 33, 0x00000002, 0x00000002, "1110"}, {"test1", 0, 0xFFFFFFFE, 0xFFFFFFFE, "0111"},
        {"set1", 31, 0x00000000, 0x80000000, "0111"},  {"set1", 4, 0x00000010, 0x00000010, "1110"},
        {"clr1", 4, 0x000000FF, 0x000000EF, "1110"},   {"clr1", 63, 0x7FFFFFFF, 0x7FFFFFFF, "0111"},
        {"not1", 0, 0x00000001, 0x00000000, "1110"},   {"not1", 1, 0x00000001, 0x00000003, "0111"},
    };
    for (const bit_case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.bit));
        rig r;
        r.set_flags("1111");
        r.cpu.reg[3] = c.d;
        // The bit number is a word operand: an immediate takes four bytes.
        EXPECT_EQ(r.one([&](assembler& a) { a.op(c.op, imm_long(c.bit), reg(3)); }), 7u);
        // For test1 this proves that the operand is only read.
        EXPECT_EQ(r.cpu.reg[3], c.after);
        EXPECT_EQ(r.flags(), c.flags);
    }
}

// The multiplies take the low word of the pair and replace the pair with the 64-bit product. The
// divides take the whole pair as dividend and leave the quotient in the low word and the remainder
// in the high word.
TEST(V60Integer, WideMultiplyAndDivide) {
    struct wide_case {
        const char* op;
        uint32_t s, lo, hi;
        uint32_t lo_after, hi_after;
        const char* flags; // CY and OV kept (preset 1)
    };
    // -16 / 7 truncates towards zero: quotient -2, remainder -2. A zero divisor leaves the pair as
    // it was. -2^63 / -1 has no signed 64-bit quotient, and the row expects both words to be zero.
    // Z covers the full product, so 2^32 with its zero low word leaves Z clear; after a divide it
    // follows the quotient alone, as the row with remainder 5 shows.
    const wide_case cases[] = {
        {"mulx", 0xFFFFFFFF, 0x00000002, 0x12345678, 0xFFFFFFFE, 0xFFFFFFFF, "1110"},
        {"mulx", 0x00010000, 0x00010000, 0, 0x00000000, 0x00000001, "1100"},
        {"mulux", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0x00000001, 0xFFFFFFFE, "1110"},
        {"mulux", 0, 0x12345678, 7, 0, 0, "1101"},
        {"divx", 7, 0xFFFFFFF0, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFE, "1110"}, // -16 / 7
        {"divx", 0, 0x00000000, 0x00000005, 0x00000000, 0x00000005, "1101"},
        {"divx", 0xFFFFFFFF, 0x00000000, 0x80000000, 0x00000000, 0x00000000, "1101"}, // -2^63 / -1
        {"divux", 0x10, 0x00000000, 0x00000001, 0x10000000, 0x00000000, "1100"},
        {"divux", 3, 0x0000000A, 0x00000000, 0x00000003, 0x00000001, "1100"},
    };
    for (const wide_case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.s));
        // Register pair R4:R5 and the same in memory at 0x2000.
        rig r;
        r.set_flags("1111");
        r.cpu.reg[2] = c.s;
        r.cpu.reg[4] = c.lo;
        r.cpu.reg[5] = c.hi;
        EXPECT_EQ(r.one([&](assembler& a) { a.op(c.op, reg(2), reg(4)); }), 3u);
        EXPECT_EQ(r.cpu.reg[4], c.lo_after);
        EXPECT_EQ(r.cpu.reg[5], c.hi_after);
        EXPECT_EQ(r.flags(), c.flags);

        // A second rig starts again from preset flags and unused registers, so nothing from the
        // register run can make the memory run pass.
        rig m;
        m.set_flags("1111");
        m.cpu.reg[2] = c.s;
        m.cpu.reg[1] = 0x2000;
        m.bus.poke32(0x2000, c.lo);
        // The high word lies 4 bytes above the low one, as R5 follows R4 in the register form.
        m.bus.poke32(0x2004, c.hi);
        EXPECT_EQ(m.one([&](assembler& a) { a.op(c.op, reg(2), ind(1)); }), 3u);
        EXPECT_EQ(m.bus.peek32(0x2000), c.lo_after);
        EXPECT_EQ(m.bus.peek32(0x2004), c.hi_after);
        EXPECT_EQ(m.flags(), c.flags);
    }
}

TEST(V60Integer, ExchangeAndDoublewordMove) {
    rig r;
    r.cpu.reg[3] = 0x11223344;
    r.cpu.reg[1] = 0x2000;
    r.bus.poke32(0x2000, 0xAABBCCDD);
    // Swaps just the low halves: R3 receives 0xCCDD and memory 0x3344, while 0x1122 and 0xAABB
    // stay where they are.
    EXPECT_EQ(r.one([](assembler& a) { a.op("xch.h", reg(3), ind(1)); }), 3u);
    EXPECT_EQ(r.cpu.reg[3], 0x1122CCDDu);
    EXPECT_EQ(r.bus.peek32(0x2000), 0xAABB3344u);

    r.cpu.reg[6] = 0x01020304;
    r.cpu.reg[7] = 0x05060708;
    // A doubleword in registers is a pair: R6 goes to the lower address 0x2008 and R7 to 0x200C.
    // The move below reads them back into R10 and R11 in the same order.
    EXPECT_EQ(r.one([](assembler& a) { a.op("mov.d", reg(6), disp(8, 1)); }), 4u);
    EXPECT_EQ(r.bus.peek32(0x2008), 0x01020304u);
    EXPECT_EQ(r.bus.peek32(0x200C), 0x05060708u);
    EXPECT_EQ(r.one([](assembler& a) { a.op("mov.d", disp(8, 1), reg(10)); }), 4u);
    EXPECT_EQ(r.cpu.reg[10], 0x01020304u);
    EXPECT_EQ(r.cpu.reg[11], 0x05060708u);
}

TEST(V60Integer, MoveEffectiveAddressAndBitAndByteReversal) {
    rig r;
    r.cpu.reg[1] = 0x2000;
    r.cpu.reg[2] = 3;
    // The index scales by the instruction's size.
    EXPECT_EQ(r.one([](assembler& a) { a.op("movea.h", indexed(disp(0x10, 1), 2), reg(5)); }), 5u);
    // 0x2000 + 0x10 + 3 * 2 = 0x2016; the word form below scales by 4 and gives 0x201C. The
    // address itself is the result, so the memory there needs no contents.
    EXPECT_EQ(r.cpu.reg[5], 0x2016u);
    EXPECT_EQ(r.one([](assembler& a) { a.op("movea.w", indexed(disp(0x10, 1), 2), reg(5)); }), 5u);
    EXPECT_EQ(r.cpu.reg[5], 0x201Cu);
    // 0x81 reads the same in both directions, so a plain copy would pass here as well; the second
    // value, 0x01, must turn into 0x80 and settles it.
    r.cpu.reg[6] = 0x12345681;
    EXPECT_EQ(r.one([](assembler& a) { a.op("rvbit", reg(6), reg(7)); }), 3u);
    // Compares the low byte alone, where the reversed bits land; the rest of R7 is left unchecked.
    EXPECT_EQ(r.cpu.reg[7] & 0xFF, 0x81u);
    r.cpu.reg[6] = 0x12345601;
    r.one([](assembler& a) { a.op("rvbit", reg(6), reg(7)); });
    EXPECT_EQ(r.cpu.reg[7] & 0xFF, 0x80u);
    // R6 still holds 0x12345601, and unlike the bit reversal this one covers all four bytes.
    EXPECT_EQ(r.one([](assembler& a) { a.op("rvbyte", reg(6), reg(7)); }), 3u);
    EXPECT_EQ(r.cpu.reg[7], 0x01563412u);
}

TEST(V60Integer, SetOnConditionStoresOneOrZeroAndNormalisesFlags) {
    // Flags as a PSW load leaves them: the bit's own value.
    for (unsigned cond = 0; cond < 16; ++cond) {
        rig r;
        // CY is bit 3 of the PSW, so a set carry can be stored as 8. The conditions must treat it
        // as true, and the instruction must leave it as 1.
        r.cpu.flag_cy = 8;
        r.cpu.flag_z = 1;
        // Only the low byte is the destination, so the upper 24 bits must still be ones
        // afterwards.
        r.cpu.reg[3] = 0xFFFFFF55;
        EXPECT_EQ(r.one([&](assembler& a) { a.op("setf", imm(cond), reg(3)); }), 3u);
        // CY and Z set, S and OV clear.
        const bool holds[16] = {false, true, true, false, true, false, true, false,
                                false, true, true, false, false, true, true, false};
        EXPECT_EQ(r.cpu.reg[3], holds[cond] ? 0xFFFFFF01u : 0xFFFFFF00u) << "condition " << cond;
        EXPECT_EQ(r.cpu.flag_cy, 1);
        EXPECT_EQ(r.cpu.flag_z, 1);
    }
}

// A port read that raises io_retry must leave no trace: the instruction stays current, its data is
// dropped, and the next pass runs it again from the start.
TEST(V60Integer, PortInputRetriesUntilTheBusDelivers) {
    rig r;
    int reads = 0;
    // The first two reads ask for a retry and the third delivers. 0xBEEF is returned each time, so
    // a processor that stored the value in spite of the retry would be caught.
    r.bus.on_io_read16 = [&](uint32_t port) -> uint16_t {
        EXPECT_EQ(port, 0x40u);
        if (++reads < 3) r.cpu.io_retry = 1;
        return 0xBEEF;
    };
    // Assembled and loaded by hand, because the program counter has to be followed over several
    // runs of the same instruction.
    v60asm::assembler a(v60_test::CODE);
    a.op("in.h", at(0x40), reg(3)).op("nop");
    r.load(a);
    r.cpu.reg[v60_device::R_PC] = v60_test::CODE;
    r.cpu.reg[3] = 0x12340000;
    EXPECT_EQ(r.cpu.run(16), 16); // two tries, both told to retry
    EXPECT_EQ(r.cpu.reg[v60_device::R_PC], v60_test::CODE);
    EXPECT_EQ(r.cpu.reg[3], 0x12340000u);
    // The request must be taken back once it has been honoured, or the read that succeeds would be
    // repeated as well.
    EXPECT_EQ(r.cpu.io_retry, 0u);
    // Enough cycles for one instruction: the third read succeeds, and the program counter stops at
    // the NOP, 7 bytes on.
    r.cpu.run(8);
    EXPECT_EQ(r.cpu.reg[v60_device::R_PC], v60_test::CODE + 7);
    EXPECT_EQ(r.cpu.reg[3], 0x1234BEEFu);
}

TEST(V60Integer, PortOutputWidthsAndRegisterPorts) {
    rig r;
    std::vector<std::pair<uint32_t, uint16_t>> writes;
    // Records each write in order, so the comparison at the end also catches extra, missing or
    // swapped bus cycles.
    r.bus.on_io_write16 = [&](uint32_t port, uint16_t v) { writes.emplace_back(port, v); };
    r.cpu.reg[3] = 0xCAFEBABE;
    r.one([](assembler& a) { a.op("out.b", reg(3), at(0x101)); }); // high lane of the word at 0x100
    // The port bus is 16 bits wide, so a word goes out as two writes, the low half 0xBABE at 0x200
    // and then 0xCAFE at 0x202.
    r.one([](assembler& a) { a.op("out.w", reg(3), at(0x200)); });
    r.one([](assembler& a) { a.op("out.h", reg(3), reg(6)); });    // a register names its own number
    const std::vector<std::pair<uint32_t, uint16_t>> expected = {
        {0x100, 0xBE00}, {0x200, 0xBABE}, {0x202, 0xCAFE}, {6, 0xBABE}};
    EXPECT_EQ(writes, expected);
}

TEST(V60Integer, PrivilegedRegistersAndPswUpdate) {
    rig r;
    r.cpu.reg[7] = 0x123000;
    EXPECT_EQ(r.one([](assembler& a) { a.op("ldpr", reg(7), imm(5)); }), 3u); // SBR
    EXPECT_EQ(r.cpu.reg[v60_device::R_SBR], 0x123000u);
    // A memory operand loads its address, not the word there.
    r.cpu.reg[1] = 0x2000;
    // The word at the address differs from the address itself, so loading the contents by mistake
    // would show in TR.
    r.bus.poke32(0x2010, 0xFFFFFFFF);
    r.one([](assembler& a) { a.op("ldpr", disp(0x10, 1), imm(6)); }); // TR
    EXPECT_EQ(r.cpu.reg[v60_device::R_TR], 0x2010u);
    r.one([](assembler& a) { a.op("stpr", imm(5), reg(9)); });
    EXPECT_EQ(r.cpu.reg[9], 0x123000u);

    // UPDPSW: only the masked bits change; the flags follow bits 0-3.
    r.cpu.reg[v60_device::R_PSW] = 0x10000000;
    // Set after the PSW was written directly, so that the flags start clear and must come from the
    // update.
    r.set_flags("0000");
    // The first operand holds the new bits and the second the mask. Bit 18 and bits 0 and 3 are
    // taken over; bits 1 and 2 are set in the value but not in the mask, so they stay clear.
    r.one([](assembler& a) { a.op("updpsw.w", imm_long(0xFF04000F), imm_long(0xFF040009)); });
    EXPECT_EQ(r.cpu.reg[v60_device::R_PSW], 0x10040009u); // bits 24-31 never change
    EXPECT_EQ(r.flags(), "1001");
    // The halfword form works on bits 0-15 alone. The mask's upper half would otherwise set bits
    // 16-19, but they keep their value while the low four bits are cleared.
    r.one([](assembler& a) { a.op("updpsw.h", imm_long(0xFFFFFFF0), imm_long(0x000F000F)); });
    EXPECT_EQ(r.cpu.reg[v60_device::R_PSW], 0x10040000u);
    EXPECT_EQ(r.flags(), "0000");
}

TEST(V60Integer, AccessChecksAlwaysPass) {
    rig r;
    // CY starts set so that its clearing can be seen; OV, S and Z come out as they went in.
    r.set_flags("1101");
    r.one([](assembler& a) { a.op("chkar", imm(1), imm(2)); });
    EXPECT_EQ(r.flags(), "0101");
}

// An address-family Error1 leaves the previous decoding's outputs: here a
// register flag from an earlier operand with a memory value far above 31.
// The register number is kept inside the 32 general registers.
TEST(V60Integer, StaleRegisterNumberAfterAddressError1StaysInTheRegisterFile) {
    rig r;
    r.cpu.reg[1] = 0x2000;
    r.bus.poke32(0x2000, 0x12345); // 0x12345 & 31 = 5
    // The sum 0x12345 + 1 = 0x12346 can appear in R5 only if the masked number selected it as the
    // destination.
    r.cpu.reg[5] = 1;
    // Puts the leftover register flag in place by hand. The first operand then leaves 0x12345 as
    // the memory value, and the failed second decoding replaces neither.
    r.cpu.m_amflag = 1;
    // add.w [r1], <m = 1, mode byte 0xE0>
    EXPECT_EQ(r.one([](assembler& a) { a.op("add.w", ind(1), raw_mode(true, {0xE0})); }), 3u);
    EXPECT_EQ(r.cpu.reg[5], 0x12346u);
}

struct death_case {
    const char* name;
    // A plain function pointer, so a row can use only lambdas that capture nothing.
    void (*build)(assembler&);
    const char* message;
};

TEST(V60IntegerDeathTest, InvalidPrivilegedRegisterAndLevel) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each message includes the address of the instruction, which ties the failure to the one
    // under test.
    const death_case cases[] = {
        {"LDPR 29", [](assembler& a) { a.op("ldpr", reg(1), imm_long(29)); }, "Invalid operand on LDPR PC=1000"},
        {"STPR 29", [](assembler& a) { a.op("stpr", imm_long(29), reg(1)); }, "Invalid operand on STPR PC=1000"},
        {"CHLVL 4", [](assembler& a) { a.op("chlvl", imm(4), imm(0)); }, "Illegal data field on opCHLVL, PC=1000"},
    };
    for (const death_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rig is created inside the statement, so the processor that stops belongs to the
        // child process and the loop can go on to the next row.
        EXPECT_DEATH(
            {
                rig r;
                r.one(c.build);
            },
            c.message);
    }
}

} // namespace
