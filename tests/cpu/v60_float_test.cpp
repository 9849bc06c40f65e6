// Floating-point instructions, checked as bit patterns: conversions with
// every rounding mode, signed zeros, NaNs, overflow, scaling and the flags.
#include "tests/cpu/v60_rig.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace v60asm;
using v60_test::rig;

// Results are compared as bit patterns because == on floats takes -0 and +0 as equal and finds a
// NaN unequal even to itself.
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

// The rows tell the rounding modes apart: mode 0 takes a half away from zero (2.5 to 3, -2.5 to
// -3), mode 1 rounds down, mode 2 up, and modes 3 and 7 cut towards zero. 0.49999997 is the
// largest float below a half; adding 0.5 to it in float arithmetic would already give 1.
TEST(V60Float, FloatToIntegerByRoundingMode) {
    struct cvt_case {
        float x;
        uint32_t mode; // TKCW bits 0-2
        uint32_t word;
        const char* flags; // CY kept (preset 1), OV, S, Z
    };
    // The stored word is the low half of a 64-bit value, and OV tells whether its sign fits the
    // rounded value. 2^32 leaves a zero word and no OV; -1e30 leaves zero too, but zero is not
    // negative, so OV is set.
    const cvt_case cases[] = {
        {2.5f, 0, 3, "1000"},
        {-2.5f, 0, uint32_t(-3), "1010"},
        {0.49999997f, 0, 0, "1001"},
        {-0.5f, 1, uint32_t(-1), "1010"},
        {0.25f, 2, 1, "1000"},
        {-0.25f, 2, 0, "1001"},
        {-1.75f, 3, uint32_t(-1), "1010"},
        {-1.75f, 7, uint32_t(-1), "1010"},
        {2147483648.0f, 3, 0x80000000, "1110"},   // sign disagrees with y: OV
        {-2147483648.0f, 0, 0x80000000, "1010"},
        {4294967296.0f, 0, 0, "1001"},            // low 32 bits of a larger value
        {1e30f, 0, 0, "1001"},                    // 2^63 or more: the most negative 64-bit value
        {-1e30f, 0, 0, "1101"},
        {INF, 0, 0, "1001"},
        {NaN, 0, 0, "1001"},
    };
    for (const cvt_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + " mode " + std::to_string(c.mode));
        rig r;
        r.set_flags("1000");
        r.cpu.reg[v60_device::R_TKCW] = 0xE000 | c.mode;
        r.cpu.reg[2] = bits(c.x);
        // A nonzero filler, so that the rows expecting 0 prove that the destination was written.
        r.cpu.reg[3] = 0x12345678;
        EXPECT_EQ(r.one([](assembler& a) { a.op("cvt.sw", reg(2), reg(3)); }), 4u);
        EXPECT_EQ(r.cpu.reg[3], c.word);
        EXPECT_EQ(r.flags(), c.flags);
    }
}

TEST(V60Float, IntegerToFloat) {
    struct cvt_case {
        int32_t i;
        float f;
        const char* flags;
    };
    // A float holds 24 significant bits, so 2^24 + 1 lies halfway between 16777216 and 16777218
    // and goes to the even significand below; 2^24 + 3 goes up to 16777220 for the same reason.
    const cvt_case cases[] = {
        {-1, -1.0f, "1010"},
        {16777217, 16777216.0f, "0000"}, // ties to even
        {16777219, 16777220.0f, "0000"},
        {0, 0.0f, "0001"},
        {INT32_MIN, -2147483648.0f, "1010"},
    };
    for (const cvt_case& c : cases) {
        SCOPED_TRACE(c.i);
        rig r;
        // CY starts clear and OV set, the reverse of what the negative rows expect, so both
        // changes show.
        r.set_flags("0100");
        r.cpu.reg[1] = 0x2000;
        r.bus.poke32(0x2000, uint32_t(c.i));
        // The source is the word at 0x2000 and the result goes to 0x2004; the displacement byte
        // makes the instruction 5 bytes long instead of 4.
        EXPECT_EQ(r.one([](assembler& a) { a.op("cvt.ws", ind(1), disp(4, 1)); }), 5u);
        EXPECT_EQ(r.bus.peek32(0x2004), bits(c.f));
        EXPECT_EQ(r.flags(), c.flags);
    }
}

// Arithmetic rows: d (second operand) op x (first operand).
TEST(V60Float, ArithmeticSignBitOperationsAndFlags) {
    struct arith_case {
        const char* op;
        float d, x;
        uint32_t r;
        const char* flags;
    };
    // CY follows the sign for NEGFS but not for the arithmetic rows: negating 1.0 gives 1010,
    // while 1.0 - 3.0 gives 0010. Negating +0 sets S and Z together. ABSFS changes the sign only
    // of values below zero, so -0 keeps its sign bit.
    const arith_case cases[] = {
        {"addf.s", 1.5f, 2.25f, bits(3.75f), "0000"},
        {"addf.s", -0.0f, -0.0f, bits(-0.0f), "0010"}, // -0: Z stays clear
        {"subf.s", 3.0f, 3.0f, bits(0.0f), "0001"},
        {"subf.s", 1.0f, 3.0f, bits(-2.0f), "0010"},
        {"mulf.s", 1e30f, 1e30f, bits(INF), "0000"},
        {"divf.s", 1.0f, 0.0f, bits(INF), "0000"},
        {"divf.s", -1.0f, 0.0f, bits(-INF), "0010"},
        {"divf.s", 1.0f, 3.0f, bits(1.0f / 3.0f), "0000"},
        {"negf.s", 0.0f, 0.0f, bits(-0.0f), "0011"},
        {"negf.s", 0.0f, 1.0f, bits(-1.0f), "1010"},
        {"negf.s", 0.0f, -2.0f, bits(2.0f), "0000"},
        {"absf.s", 0.0f, -0.0f, bits(-0.0f), "0011"},
        {"absf.s", 0.0f, -3.0f, bits(3.0f), "0000"},
        {"absf.s", 0.0f, 3.0f, bits(3.0f), "0000"},
        {"movf.s", 0.0f, -7.5f, bits(-7.5f), "1111"}, // flags untouched
    };
    for (const arith_case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.d) + " " + std::to_string(c.x));
        rig r;
        // With the four flags preset, a flag that an instruction must clear differs from one it
        // leaves alone, as MOVFS does.
        r.set_flags("1111");
        r.cpu.reg[2] = bits(c.x);
        r.cpu.reg[3] = bits(c.d);
        EXPECT_EQ(r.one([&](assembler& a) { a.op(c.op, reg(2), reg(3)); }), 4u);
        EXPECT_EQ(r.cpu.reg[3], c.r);
        EXPECT_EQ(r.flags(), c.flags);
    }
    // NaNs: NEGFS flips the sign bit, ABSFS leaves a NaN as it is.
    rig r;
    // A quiet NaN with the sign bit set and a payload of 1, so that a lost payload would show as
    // well as a wrong sign.
    r.cpu.reg[2] = 0xFFC00001;
    r.one([](assembler& a) { a.op("negf.s", reg(2), reg(3)); });
    EXPECT_EQ(r.cpu.reg[3], 0x7FC00001u);
    // R2 still holds the NaN, since NEGFS wrote its result to R3.
    r.one([](assembler& a) { a.op("absf.s", reg(2), reg(3)); });
    EXPECT_EQ(r.cpu.reg[3], 0xFFC00001u);
}

TEST(V60Float, ScaleRoundsOnce) {
    struct scale_case {
        float d;
        int16_t n;
        uint32_t r;
    };
    // The count is a signed power of two: 3.0 by -1 gives 1.5. The last rows leave the float range
    // at both ends: 2^127 doubled becomes infinity, and the most negative count gives +0.
    const scale_case cases[] = {
        {3.0f, -1, bits(1.5f)},
        {1.0f, 40, bits(1099511627776.0f)},
        {1.0f, -149, 0x00000001},                  // the smallest subnormal
        {1.5f, -149, 0x00000002},                  // 1.5 x 2^-149 rounds once, to even
        {std::ldexp(1.0f, 127), 1, bits(INF)},
        {1.0f, -32768, 0},
    };
    for (const scale_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.d) + " " + std::to_string(c.n));
        rig r;
        r.cpu.reg[3] = bits(c.d);
        // The count is a halfword operand: two bytes of immediate.
        EXPECT_EQ(r.one([&](assembler& a) { a.op("sclf.s", imm_long(uint16_t(c.n)), reg(3)); }), 6u);
        EXPECT_EQ(r.cpu.reg[3], c.r);
    }
}

TEST(V60Float, Compare) {
    struct cmp_case {
        float a, b; // compares b - a
        const char* flags;
    };
    // S means b is below a: {2, 1} computes 1 - 2 and sets it. A NaN on either side sets neither S
    // nor Z, so the flags look the same as for b above a.
    const cmp_case cases[] = {
        {1.0f, 1.0f, "0001"}, {2.0f, 1.0f, "0010"}, {1.0f, 2.0f, "0000"},
        {0.0f, -0.0f, "0001"}, {NaN, 1.0f, "0000"}, {1.0f, NaN, "0000"},
    };
    for (const cmp_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
        rig r;
        r.set_flags("1111");
        r.cpu.reg[2] = bits(c.a);
        r.cpu.reg[3] = bits(c.b);
        EXPECT_EQ(r.one([](assembler& a) { a.op("cmpf.s", reg(2), reg(3)); }), 4u);
        EXPECT_EQ(r.flags(), c.flags);
        // The comparison must not write its second operand; checking the bits covers the NaN row
        // too.
        EXPECT_EQ(r.cpu.reg[3], bits(c.b));
    }
}

TEST(V60FloatDeathTest, RowsWithoutAnInstruction) {
    // The threadsafe style runs the test binary again for the child process instead of going on
    // from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The bytes are loaded directly, and the rig is built inside the statement, so it lives in the
    // child process that is expected to die. The text is matched as a pattern against the child's
    // error output.
    EXPECT_DEATH(
        {
            rig r;
            r.bus.load(v60_test::CODE, {0x5C, 0x01, 0x62, 0x63});
            r.cpu.step();
        },
        "Unhandled 5C opcode at 00001000");
}

} // namespace
