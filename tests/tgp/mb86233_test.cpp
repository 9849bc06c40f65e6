// MB86233 core: hand-assembled programs on a flat bus.
#include "tests/tgp/mb86233_asm.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <string>

using namespace mb86233_asm;

namespace {

// One DSP wired to one flat bus, rebuilt for each case so that no register or memory word leaks
// from one to the next. The bus is declared before the DSP because the DSP takes its address when
// it is constructed; the bus gets its pointer back in the constructor body. Since the two point at
// each other, a copied machine would still refer to the original's halves. Tests load words from
// address 0, preset registers directly, run, and compare registers and bus memory.
struct machine {
    flat_bus bus;
    mb86233_device dsp{&bus};
    machine() {
        bus.dsp = &dsp;
        dsp.reset();
    }
    // Runs the program at 0 until it waits on the empty FIFO (HALT).
    int run_to_halt(int budget = 100000) {
        // The budget bounds a program that never reaches HALT. The check below is not fatal, so a
        // caller goes on to its own comparisons even when the program did not stop.
        const int used = dsp.run(budget);
        EXPECT_TRUE(dsp.stalled) << "program did not reach HALT";
        return used;
    }
};

// The two result flags by themselves, for tests that must ignore the other status bits, such as
// those reset leaves set.
constexpr uint32_t FLAGS = mb86233_device::ST_ZERO | mb86233_device::ST_NEGATIVE;
constexpr uint32_t Z = mb86233_device::ST_ZERO;
constexpr uint32_t N = mb86233_device::ST_NEGATIVE;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

TEST(Mb86233, ResetValues) {
    machine m;
    // The constructor has already reset the DSP, so these fields are dirtied first; otherwise the
    // zeros expected below would also pass with a reset that did nothing.
    m.dsp.a = m.dsp.x1 = m.dsp.pc = 0x55;
    m.dsp.pcs[2] = 9;
    m.dsp.cycles_left = 77;
    m.dsp.inputs[1] = 3;
    m.dsp.stalled = m.dsp.stall = true;
    m.dsp.reset();
    EXPECT_EQ(m.dsp.st, 0xF8000003u);
    EXPECT_EQ(m.dsp.mask, 7);
    EXPECT_EQ(m.dsp.mode, 1);
    EXPECT_EQ(m.dsp.repeat, 1);
    EXPECT_EQ(m.dsp.latch52, 1);
    EXPECT_EQ(m.dsp.c0, 1);
    EXPECT_EQ(m.dsp.c1, 1);
    EXPECT_EQ(m.dsp.a, 0u);
    EXPECT_EQ(m.dsp.x1, 0);
    EXPECT_EQ(m.dsp.pc, 0);
    EXPECT_EQ(m.dsp.pcs[2], 0);
    EXPECT_FALSE(m.dsp.stalled);
    EXPECT_FALSE(m.dsp.stall);
    // Left alone by reset.
    EXPECT_EQ(m.dsp.cycles_left, 77);
    EXPECT_EQ(m.dsp.inputs[1], 3);
}

// Every ALU operation, carried by a harmless move (io[0x10] <- data[0x10]).
TEST(Mb86233, AluResultsFlagsAndCycles) {
    // A row gives the registers before one instruction and D, P, the flags and the cycle count
    // after it. A and B have no expected value because no operation may change them.
    struct Case {
        const char* name;
        uint32_t op;
        uint32_t a, b, d, p;
        // Only the low 5 bits of the count matter: 33 shifts 0x80000000 right by 1 and gives
        // 0x40000000.
        uint8_t shift;
        // Differs from 1 only in the float-to-integer rows. There 1 rounds to nearest with halves
        // away from zero (2.5 gives 3, -2.5 gives -3), 3 rounds up, 5 down and 7 toward zero.
        uint16_t mode;
        uint32_t want_d, want_p;
        uint32_t want_flags;  // st bits 1 and 3
        int cycles;
    };
    // P starts at 2.0 in nearly all rows, so a row that should leave it alone can tell. It also
    // shows the order in the combined operations: "add P, multiply" gives D = 1 + 2 = 3 from the
    // old P while P becomes 3 * 4 = 12. Multiplying first would give D = 13.
    const uint32_t kP = fbits(2.0f);
    const Case cases[] = {
        {"and", 1, 0xF0F0FFFF, 0, 0x0FF0F00F, kP, 0, 1, 0x00F0F00F, kP, 0, 1},
        {"or", 2, 0x80000000, 0, 1, kP, 0, 1, 0x80000001, kP, N, 1},
        {"xor equal", 3, 0x1234, 0, 0x1234, kP, 0, 1, 0, kP, Z, 1},
        {"not all ones", 4, 0, 0, 0xFFFFFFFF, kP, 0, 1, 0, kP, Z, 1},
        {"compare less", 5, fbits(2.0f), 0, fbits(1.0f), kP, 0, 1, fbits(1.0f), kP, N, 2},
        {"compare equal", 5, fbits(3.0f), 0, fbits(3.0f), kP, 0, 1, fbits(3.0f), kP, Z, 2},
        {"fadd", 6, fbits(2.25f), 0, fbits(1.5f), kP, 0, 1, fbits(3.75f), kP, 0, 2},
        {"fsub to +0", 7, fbits(1.0f), 0, fbits(1.0f), kP, 0, 1, fbits(0.0f), kP, Z, 2},
        {"fsub negative", 7, fbits(3.0f), 0, fbits(1.0f), kP, 0, 1, fbits(-2.0f), kP, N, 2},
        {"fmul into P", 8, fbits(3.0f), fbits(-2.0f), 7, kP, 0, 1, 7, fbits(-6.0f), Z | N, 2},
        {"add P, multiply", 9, fbits(3.0f), fbits(4.0f), fbits(1.0f), kP, 0, 1, fbits(3.0f), fbits(12.0f), 0, 2},
        {"sub P, multiply", 10, fbits(3.0f), fbits(4.0f), fbits(1.0f), kP, 0, 1, fbits(-1.0f), fbits(12.0f), N, 2},
        {"abs", 11, 0, 0, fbits(-5.0f), kP, 0, 1, fbits(5.0f), kP, 0, 2},
        {"abs of -0", 11, 0, 0, 0x80000000, kP, 0, 1, 0, kP, Z, 2},
        {"add P", 12, 0, 0, fbits(1.0f), kP, 0, 1, fbits(3.0f), kP, 0, 2},
        {"move P, multiply", 13, fbits(3.0f), fbits(4.0f), 0, fbits(-2.0f), 0, 1, fbits(-2.0f), fbits(12.0f), N, 2},
        {"int to float", 14, 0, 0, uint32_t(-7), kP, 0, 1, fbits(-7.0f), kP, N, 1},
        {"int 0 to float", 14, 0, 0, 0, kP, 0, 1, 0, kP, Z, 1},
        {"ftoi nearest 2.5", 15, 0, 0, fbits(2.5f), kP, 0, 1, 3, kP, 0, 1},
        {"ftoi nearest -2.5", 15, 0, 0, fbits(-2.5f), kP, 0, 1, uint32_t(-3), kP, N, 1},
        {"ftoi up -2.5", 15, 0, 0, fbits(-2.5f), kP, 0, 3, uint32_t(-2), kP, N, 1},
        {"ftoi up 2.1", 15, 0, 0, fbits(2.1f), kP, 0, 3, 3, kP, 0, 1},
        {"ftoi down 2.9", 15, 0, 0, fbits(2.9f), kP, 0, 5, 2, kP, 0, 1},
        {"ftoi down -2.1", 15, 0, 0, fbits(-2.1f), kP, 0, 5, uint32_t(-3), kP, N, 1},
        {"ftoi toward zero -2.7", 15, 0, 0, fbits(-2.7f), kP, 0, 7, uint32_t(-2), kP, N, 1},
        {"ftoi too large", 15, 0, 0, fbits(3e9f), kP, 0, 1, 0x7FFFFFFF, kP, 0, 1},
        {"ftoi too small", 15, 0, 0, fbits(-3e9f), kP, 0, 1, 0x80000000, kP, N, 1},
        {"ftoi infinity", 15, 0, 0, fbits(INF), kP, 0, 1, 0x7FFFFFFF, kP, 0, 1},
        {"ftoi NaN", 15, 0, 0, fbits(NaN), kP, 0, 1, 0, kP, Z, 1},
        {"fdiv", 16, fbits(4.0f), 0, fbits(1.0f), kP, 0, 1, fbits(0.25f), kP, 0, 2},
        {"negate positive", 17, 0, 0, fbits(2.0f), kP, 0, 1, fbits(-2.0f), kP, N, 2},
        {"negate negative", 17, 0, 0, fbits(-2.0f), kP, 0, 1, fbits(2.0f), kP, 0, 2},
        {"negate -0", 17, 0, 0, 0x80000000, kP, 0, 1, 0, kP, Z, 2},
        {"B + A", 19, fbits(2.0f), fbits(1.0f), 0, kP, 0, 1, fbits(3.0f), kP, 0, 2},
        {"B - A", 20, fbits(2.0f), fbits(1.0f), 0, kP, 0, 1, fbits(-1.0f), kP, N, 2},
        {"shift right logical", 22, 0, 0, 0x80000000, kP, 4, 1, 0x08000000, kP, 0, 1},
        {"shift count mod 32", 22, 0, 0, 0x80000000, kP, 33, 1, 0x40000000, kP, 0, 1},
        {"shift left", 23, 0, 0, 1, kP, 31, 1, 0x80000000, kP, N, 1},
        {"shift left (25)", 25, 0, 0, 3, kP, 1, 1, 6, kP, 0, 1},
        {"shift right arithmetic", 24, 0, 0, 0x80000000, kP, 4, 1, 0xF8000000, kP, N, 1},
        {"integer add wraps", 26, 0xFFFFFFFF, 0, 1, kP, 0, 1, 0, kP, Z, 1},
        {"integer sub equal", 27, 5, 0, 5, kP, 0, 1, 0, kP, Z, 1},
        {"integer sub negative", 27, 5, 0, 3, kP, 0, 1, 0xFFFFFFFE, kP, N, 1},
        {"no operation", 0, 1, 2, 3, kP, 0, 1, 3, kP, Z | N, 1},
        {"unhandled 18", 18, 1, 2, 3, kP, 0, 1, 3, kP, Z | N, 1},
        {"unhandled 21", 21, 1, 2, 3, kP, 0, 1, 3, kP, Z | N, 1},
        {"unhandled 30", 30, 1, 2, 3, kP, 0, 1, 3, kP, Z | N, 1},
    };
    // Bits 5, 7 and 11 are in the ALU's mask too: every retiring op clears them.
    const uint32_t st_before = 0xF8000003u | 0x8A8u;
    // The operation under test is paired with a move that touches none of A, B, D or P, so a
    // change in those registers comes from the ALU.
    for (const Case& c : cases) {
        machine m;
        m.bus.load({mov(c.op, 0, at(0x10), at(0x10))});
        m.dsp.a = c.a;
        m.dsp.b = c.b;
        m.dsp.d = c.d;
        m.dsp.p = c.p;
        m.dsp.shift = c.shift;
        m.dsp.mode = c.mode;
        // Both result flags start set, so a row that wants them clear proves that the operation
        // cleared them.
        m.dsp.st = st_before;
        // A budget of 1 runs a single instruction, even one that costs 2: the budget is compared
        // between instructions, and the return value is the cost actually spent.
        const int used = m.dsp.run(1);
        EXPECT_EQ(m.dsp.d, c.want_d) << c.name;
        EXPECT_EQ(m.dsp.p, c.want_p) << c.name;
        EXPECT_EQ(used, c.cycles) << c.name;
        // Operation 8 writes only P and leaves the status alone, like operation 0 and the
        // unhandled ones. Their want_flags just repeats the two bits already set in st_before. A
        // new row for an operation that does not touch the status must be added to this list.
        if (c.op == 8 || c.op == 0 || c.op == 18 || c.op == 21 || c.op == 30) {
            EXPECT_EQ(m.dsp.st, st_before) << c.name << ": status must be untouched";
        } else {
            // The mask 0x8AA covers bits 1, 3, 5, 7 and 11. The status before is 0xF80008AB, so
            // clearing them leaves 0xF8000001, to which the row's flags are added; a plain fadd
            // ends with exactly 0xF8000001.
            EXPECT_EQ(m.dsp.st, (st_before & ~0x8AAu) | c.want_flags) << c.name;
        }
        EXPECT_EQ(m.dsp.a, c.a) << c.name;
        EXPECT_EQ(m.dsp.b, c.b) << c.name;
    }
}

// Class 15 completes only first-group operations (and never costs a cycle
// more); kind 0 clears A, B and D.
TEST(Mb86233, AluClassClearsAndCompletesFirstGroupOnly) {
    machine m;
    // The bits 0x04 and 0x10 of the third word clear A and D. B is not selected, which is why its
    // 9 must survive to the end.
    m.bus.load({alu(4), alu(6), alu(0, 0, 0x04 | 0x10), HALT});
    m.dsp.a = fbits(1.0f);
    m.dsp.b = 9;
    // The complement is 0xFFFF0000; its top bit is set, hence the negative flag below.
    m.dsp.d = 0x0000FFFF;
    EXPECT_EQ(m.dsp.run(1), 1);
    EXPECT_EQ(m.dsp.d, 0xFFFF0000u);
    EXPECT_EQ(m.dsp.st & FLAGS, N);
    // The same operation costs 2 cycles when carried by a move. Here it costs 1 and D keeps the
    // complement from the first instruction.
    EXPECT_EQ(m.dsp.run(1), 1) << "a float add in class 15 does not retire";
    EXPECT_EQ(m.dsp.d, 0xFFFF0000u);
    m.run_to_halt();
    EXPECT_EQ(m.dsp.a, 0u);
    EXPECT_EQ(m.dsp.b, 9u);
    EXPECT_EQ(m.dsp.d, 0u);
}

// Loads happen with the ALU's inputs as they were; the ALU result retires last.
TEST(Mb86233, LoadsUseOldValuesAndAluRetiresLast) {
    machine m;
    m.bus.data[0x20] = fbits(10.0f);
    m.bus.data[0x21] = fbits(100.0f);
    // The second operand of this load form comes from I/O space, not data memory, so the 20 has to
    // be placed there.
    m.bus.io[0x30] = fbits(20.0f);
    m.bus.load({
        lab(6, 0, at(0x20), at(0x30)),   // A <- 10, B <- 20, D = D + old A
        load(R_D, at(0x21)) | (6u << 21), // D <- 100 and D = D + A: the sum wins
        store(R_D, at(0x22)) | (6u << 21),// stores D before the sum retires
        HALT,
    });
    // With A = 1 and D = 2 the first word gives D = 2 + 1 = 3 while A becomes 10. The second gives
    // D = 3 + 10 = 13, overriding the loaded 100. The third stores 13 and then retires D = 13 + 10
    // = 23. Using the new A in the first word would give 12 there instead of 3.
    m.dsp.a = fbits(1.0f);
    m.dsp.d = fbits(2.0f);
    m.run_to_halt();
    EXPECT_EQ(m.dsp.a, fbits(10.0f));
    EXPECT_EQ(m.dsp.b, fbits(20.0f));
    EXPECT_EQ(m.bus.data[0x22], fbits(13.0f));
    EXPECT_EQ(m.dsp.d, fbits(23.0f));
}

// The host's rounding mode follows the DSP's mode word during a run, switches
// at once on a mode instruction, and is the host's own again afterwards.
TEST(Mb86233, RoundingModes) {
    struct Case {
        // Bits 1 and 2 choose the direction: 0 is nearest, 2 up, 4 down and 6 toward zero.
        uint16_t mode;
        uint32_t sum_pos, sum_neg, from_int;
    };
    // The next float above 1 and the next one below -1. Adding one to the bit pattern moves away
    // from zero, so for the negative number it means rounding down.
    const uint32_t one = fbits(1.0f), one_up = 0x3F800001, m_one = fbits(-1.0f), m_one_down = 0xBF800001;
    const Case cases[] = {
        {0, one, m_one, fbits(16777216.0f)},
        {2, one_up, m_one, fbits(16777218.0f)},
        {4, one, m_one_down, fbits(16777216.0f)},
        {6, one, m_one, fbits(16777216.0f)},
    };
    // This is half the distance from 1 to the next float, so 1 + tiny is never exact. Nearest sees
    // a tie and picks the even pattern, 1.0; only rounding up reaches 0x3F800001. The negative sum
    // mirrors this, so the two together tell up, down and the other modes apart.
    const float tiny = std::ldexp(1.0f, -24);
    // Running under a second host mode shows that results do not depend on what the host had set,
    // and that the mode put back is the caller's and not simply the default.
    for (int host : {FE_TONEAREST, FE_DOWNWARD}) {
        for (const Case& c : cases) {
            // Set directly, the mode is in force when the run begins. Set by instruction, the run
            // begins in the reset mode and has to change over before the first sum.
            for (bool by_instruction : {false, true}) {
                machine m;
                std::vector<uint32_t> prog;
                if (by_instruction) prog.push_back(set_mode(c.mode));
                else m.dsp.mode = c.mode;
                prog.insert(prog.end(), {
                    load(R_A, at(0x40)),            // A <- tiny
                    load(R_D, at(0x41)),            // D <- 1
                    mov(6, 0, at(0x10), at(0x10)),  // D = 1 + tiny
                    store(R_D, at(0x50)),
                    load(R_A, at(0x42)),            // A <- -tiny
                    load(R_D, at(0x43)),            // D <- -1
                    mov(6, 0, at(0x10), at(0x10)),
                    store(R_D, at(0x51)),
                    load(R_D, at(0x44)),            // D <- 16777217
                    alu(14),
                    store(R_D, at(0x52)),
                    HALT,
                });
                for (size_t i = 0; i < prog.size(); i++) m.bus.program[i] = prog[i];
                m.bus.data[0x40] = fbits(tiny);
                m.bus.data[0x41] = fbits(1.0f);
                m.bus.data[0x42] = fbits(-tiny);
                m.bus.data[0x43] = fbits(-1.0f);
                // 16777217 is 2^24 + 1, one bit too long for a float's significand, so the
                // conversion must round to 16777216 or 16777218. Only rounding up gives the
                // larger; nearest is a tie that goes to the even one.
                m.bus.data[0x44] = 16777217;
                // Changed only after the inputs are prepared, read back straight after the run,
                // and set to nearest before the comparisons, so that neither a later case nor
                // another test inherits it.
                std::fesetround(host);
                m.run_to_halt();
                const int after = std::fegetround();
                std::fesetround(FE_TONEAREST);
                const std::string name = "mode " + std::to_string(c.mode) + (by_instruction ? " set by instruction" : "") +
                                         ", host " + std::to_string(host);
                EXPECT_EQ(m.bus.data[0x50], c.sum_pos) << name;
                EXPECT_EQ(m.bus.data[0x51], c.sum_neg) << name;
                EXPECT_EQ(m.bus.data[0x52], c.from_int) << name;
                EXPECT_EQ(after, host) << name;
            }
        }
    }
}

// The address field of each mode, through both generators: generator 1 writes
// (a register store), generator 0 reads (the A load of class 0).
TEST(Mb86233, AddressModes) {
    struct Case {
        const char* name;
        uint32_t field;
        // Both generators get these same four values, so a single expected address and index serve
        // for the store and for the load.
        uint16_t base, index, increment, mask;
        uint16_t want_address, want_index;
    };
    // The mask applies to the address only, never to the stored index. With X = 0x2D and mask 7
    // the address is 0x100 + 5 = 0x105 while X steps to 0x2E; with X = 0x12D and mask 63 the
    // address is 0x2D while X + 15 = 0x13C. In the last row 3 + 0xFFFF + 0xFFFE = 0x20000, which
    // wraps to address 0.
    const Case cases[] = {
        {"direct", at(0x15), 0x100, 0x20, 3, 7, 0x15, 0x20},
        {"offset + B + X", based(5), 0x100, 0x20, 3, 7, 0x125, 0x20},
        {"offset + B + X, X += I", based_inc(5), 0x100, 0x20, 3, 7, 0x125, 0x23},
        {"B + X, X += -2", stepped(0, -2), 0x100, 0x20, 3, 7, 0x120, 0x1E},
        {"X, X += 4", stepped(1, 4), 0x100, 0x20, 3, 7, 0x20, 0x24},
        {"B + (X & mask), X += 1", stepped(2, 1), 0x100, 0x2D, 3, 7, 0x105, 0x2E},
        {"X & mask, X += -16", stepped(3, -16), 0x100, 0x2D, 3, 63, 0x2D, 0x1D},
        {"X & mask, X += 15", stepped(3, 15), 0x100, 0x12D, 3, 63, 0x2D, 0x13C},
        {"16-bit wrap", based_inc(3), 0xFFFF, 0xFFFE, 0xFFFF, 7, 0x0000, 0xFFFD},
    };
    for (const Case& c : cases) {
        machine m;
        m.bus.load({store(R_A, c.field), lab(0, 3, c.field, at(0x7F)), HALT});
        // The marker contains its own address, so a load from a wrong place cannot match by
        // chance.
        m.bus.data[c.want_address] = 0xABCD0000u | c.want_address;
        m.dsp.b1 = m.dsp.b0 = c.base;
        m.dsp.x1 = m.dsp.x0 = c.index;
        m.dsp.i1 = m.dsp.i0 = c.increment;
        m.dsp.mask = c.mask;
        m.dsp.a = 0x5A5A5A5A;
        // Fatal on purpose: the checks that follow assume that just the store has run and the load
        // has not, so going on after a different count would only confuse.
        ASSERT_EQ(m.dsp.run(1), 1);
        EXPECT_EQ(m.bus.data[c.want_address], 0x5A5A5A5Au) << c.name << ": generator 1 address";
        EXPECT_EQ(m.dsp.x1, c.want_index) << c.name << ": generator 1 index";
        EXPECT_EQ(m.dsp.x0, c.index) << c.name;
        // The store has overwritten the marker with A's own value. Without putting it back, the
        // load would return what A already holds and prove nothing.
        m.bus.data[c.want_address] = 0xABCD0000u | c.want_address;
        m.run_to_halt();
        EXPECT_EQ(m.dsp.a, 0xABCD0000u | c.want_address) << c.name << ": generator 0 address";
        EXPECT_EQ(m.dsp.x0, c.want_index) << c.name << ": generator 0 index";
    }
}

// The spaces and banks of every move and load form.
TEST(Mb86233, MoveAndLoadForms) {
    enum space { DATA, IO, PROGRAM, REG_A, REG_B };
    struct Case {
        const char* name;
        uint32_t word;
        space from;
        uint16_t from_address;
        space to;
        uint16_t to_address;
    };
    // Bank B lies 0x200 words above the address in the instruction: field 0x60 reaches data word
    // 0x260. The register rows use B as the only source and A as the only destination, which is
    // what the default branches below rely on.
    const Case cases[] = {
        {"io <- data", mov(0, 0, at(0x50), at(0x60)), DATA, 0x50, IO, 0x60},
        {"io <- data (sub 1)", mov(0, 1, at(0x50), at(0x60)), DATA, 0x50, IO, 0x60},
        {"data <- io", mov(0, 2, at(0x50), at(0x60)), IO, 0x50, DATA, 0x60},
        {"bank B <- data", mov(0, 3, at(0x50), at(0x60)), DATA, 0x50, DATA, 0x260},
        {"data <- bank B", mov(0, 4, at(0x50), at(0x60)), DATA, 0x250, DATA, 0x60},
        {"data <- program", mov(0, 5, at(0x50), at(0x60)), PROGRAM, 0x50, DATA, 0x60},
        {"data <- register", regmov(0, 0, R_B, at(0x60)), REG_B, 0, DATA, 0x60},
        {"io <- register", regmov(0, 1, R_B, at(0x60)), REG_B, 0, IO, 0x60},
        {"register <- bank B", regmov(0, 2, R_A, at(0x60)), DATA, 0x260, REG_A, 0},
        {"register <- data", regmov(0, 3, R_A, at(0x60)), DATA, 0x60, REG_A, 0},
        {"register <- io", regmov(0, 4, R_A, at(0x60)), IO, 0x60, REG_A, 0},
        {"register <- program", regmov(0, 5, R_A, at(0x60)), PROGRAM, 0x60, REG_A, 0},
        {"register <- register", regmov(0, 6, R_A, R_B), REG_B, 0, REG_A, 0},
    };
    for (const Case& c : cases) {
        machine m;
        const uint32_t marker = 0xC0DE0000u | c.from_address;
        switch (c.from) {
        case DATA: m.bus.data[c.from_address] = marker; break;
        case IO: m.bus.io[c.from_address] = marker; break;
        case PROGRAM: m.bus.program[c.from_address] = marker; break;
        default: m.dsp.b = marker; break;
        }
        // Only program word 0 is written, so the markers placed at 0x50 or 0x60 in program space
        // stay intact.
        m.bus.load({c.word});
        m.dsp.run(1);
        uint32_t got = 0;
        switch (c.to) {
        case DATA: got = m.bus.data[c.to_address]; break;
        case IO: got = m.bus.io[c.to_address]; break;
        default: got = m.dsp.a; break;
        }
        EXPECT_EQ(got, marker) << c.name;
    }

    struct Lab {
        uint32_t sub;
        uint32_t a, b;
    };
    // Memory is filled so that a value names its origin: 0x1000 plus the address for data, 0x2000
    // plus the address for I/O. Thus 0x1250 means data word 0x250, bank B at 0x50, and 0x2060
    // means I/O word 0x60. Forms 0 and 1 are expected to behave alike.
    const Lab labs[] = {{0, 0x1050, 0x2060}, {1, 0x1050, 0x2060}, {3, 0x1050, 0x1260}, {4, 0x1250, 0x1060}};
    for (const Lab& l : labs) {
        machine m;
        // The fill must reach past 0x260, the highest bank B word read here.
        for (uint16_t i = 0; i < 0x400; i++) {
            m.bus.data[i] = 0x1000u + i;
            m.bus.io[i] = 0x2000u + i;
        }
        m.bus.load({lab(0, l.sub, at(0x50), at(0x60))});
        m.dsp.run(1);
        EXPECT_EQ(m.dsp.a, l.a) << "lab sub " << l.sub;
        EXPECT_EQ(m.dsp.b, l.b) << "lab sub " << l.sub;
    }
}

TEST(Mb86233, Registers) {
    struct Case {
        const char* name;
        unsigned r;
        uint32_t write;
        uint32_t read_back;  // what read_reg gives afterwards
    };
    // Mantissa views are 24 bits wide: bit 23 is the float's sign and the rest its fraction.
    // Writing 0xC00001 therefore sets the sign, and reading back extends it to 0xFFC00001, while
    // 0x400001 comes back unchanged.
    const Case cases[] = {
        {"B0 keeps 16 bits", R_B0, 0x12345678, 0x5678},
        {"X1 keeps 16 bits", R_X1, 0xFFFF8001, 0x8001},
        {"c0 keeps a byte", R_C0, 0x1FF, 0xFF},
        {"shift keeps a byte", R_SHIFT, 0x123, 0x23},
        {"latch52 keeps a byte", R_LATCH52, 0x1FE, 0xFE},
        {"A whole", R_A, 0xDEADBEEF, 0xDEADBEEF},
        {"P whole", R_P, 0x01020304, 0x01020304},
        {"B exponent", R_BE, 0x181, 0x81},
        {"P mantissa sign-extends", R_PM, 0xC00001, 0xFFC00001},
        {"D mantissa positive", R_DM, 0x400001, 0x400001},
        {"external 5", R_EXT0 + 5, 0xCAFEF00D, 0xCAFEF00D},
        {"I0 is write-only", R_I0, 0x1234, 0},
        {"register 15 ignores writes", R_NONE, 0x1234, 0},
        {"unknown register", 40 + 16, 0x1234, 0},
    };
    for (const Case& c : cases) {
        machine m;
        m.dsp.write_reg(c.r, c.write);
        EXPECT_EQ(m.dsp.read_reg(c.r), c.read_back) << c.name;
    }

    machine m;
    // These registers are checked through their fields, since I0 reads back as 0. The values have
    // bit 16 set to show that it is dropped.
    m.dsp.write_reg(R_I0, 0x10003);
    m.dsp.write_reg(R_I1, 0x10004);
    m.dsp.write_reg(R_LATCH8, 0x10005);
    m.dsp.write_reg(R_LATCH60, 0x10006);
    EXPECT_EQ(m.dsp.i0, 3);
    EXPECT_EQ(m.dsp.i1, 4);
    EXPECT_EQ(m.dsp.latch8, 5);
    EXPECT_EQ(m.dsp.latch60, 6);
    EXPECT_EQ(m.bus.external[5], 0u);
    m.dsp.write_reg(R_EXT0 + 5, 77);
    EXPECT_EQ(m.bus.external[5], 77u);

    // Mask: the low 3 bits select a power-of-two window.
    m.dsp.write_reg(R_MASK, 0xB);
    // The written 0xB is cut to 3, which gives a mask of 63; 7 gives 1023. Both fit (8 << n) - 1.
    EXPECT_EQ(m.dsp.mask_bits, 3);
    EXPECT_EQ(m.dsp.mask, 63);
    m.dsp.write_reg(R_MASK, 7);
    EXPECT_EQ(m.dsp.mask, 1023);

    // Counters mark themselves expired when loaded with 1.
    m.dsp.write_reg(R_C0, 1);
    EXPECT_NE(m.dsp.st & mb86233_device::ST_C0_EXPIRED, 0u);
    m.dsp.write_reg(R_C0, 5);
    EXPECT_EQ(m.dsp.st & mb86233_device::ST_C0_EXPIRED, 0u);
    // Only the low byte is kept, so 0x101 loads 1. The expired flag must follow the stored byte,
    // not the word that was written.
    m.dsp.write_reg(R_C1, 0x101);
    EXPECT_NE(m.dsp.st & mb86233_device::ST_C1_EXPIRED, 0u);

    // Exponent and mantissa views of a float register.
    m.dsp.a = fbits(-1.5f);
    EXPECT_EQ(m.dsp.read_reg(R_AE), 127u);
    // -1.5 is 0xBFC00000: the fraction 0x400000 with the sign at bit 23 makes 0xC00000, extended
    // to 32 bits.
    EXPECT_EQ(m.dsp.read_reg(R_AM), 0xFFC00000u);
    m.dsp.write_reg(R_AE, 0x180);  // low byte only
    // The byte 0x80 raises the exponent from 127 to 128 and leaves sign and fraction alone, so
    // -1.5 doubles to -3.
    EXPECT_EQ(m.dsp.a, fbits(-3.0f));
    m.dsp.write_reg(R_AM, 0x400000);  // positive mantissa clears the sign
    EXPECT_EQ(m.dsp.a, fbits(3.0f));
    m.dsp.write_reg(R_AM, 0xC00000);
    EXPECT_EQ(m.dsp.a, fbits(-3.0f));
    m.dsp.d = fbits(0.5f);
    EXPECT_EQ(m.dsp.read_reg(R_DM), 0u);
    EXPECT_EQ(m.dsp.read_reg(R_DE), 126u);

    // Immediate forms: registers take 24 bits sign-extended, P keeps its top byte.
    machine k;
    k.bus.load({ldi(R_A, 0x800001), ldi(R_B0, 0xFFFFFF), ldi(R_EXT0 + 2, 0x7FFFFF), imm(0, 0x123456), imm(2, 0x800000),
                imm(3, 0x7FFFFF), HALT});
    // A non-zero top byte makes it visible that the immediate for P replaces only the low 24 bits,
    // unlike those for B and D, which are sign-extended over the whole register.
    k.dsp.p = 0xAB000000;
    k.run_to_halt();
    EXPECT_EQ(k.dsp.a, 0xFF800001u);
    EXPECT_EQ(k.dsp.b0, 0xFFFF);
    EXPECT_EQ(k.bus.external[2], 0x7FFFFFu);
    EXPECT_EQ(k.dsp.p, 0xAB123456u);
    EXPECT_EQ(k.dsp.b, 0xFF800000u);
    EXPECT_EQ(k.dsp.d, 0x7FFFFFu);

    // Loading the index register that addresses the load: the load wins over
    // the post-increment.
    machine j;
    j.bus.data[0x20] = 0x1234;
    j.dsp.x1 = 0x20;
    j.bus.load({load(R_X1, stepped(1, 1)), HALT});
    j.run_to_halt();
    EXPECT_EQ(j.dsp.x1, 0x1234);
}

TEST(Mb86233, BranchConditions) {
    struct Case {
        uint32_t cond;
        uint32_t st;
        // Counted from 1, so that 0 can mean that no input is raised. Conditions 10, 11, 12 and 18
        // test inputs[0] to inputs[3].
        uint8_t input_index;
        bool want;
    };
    const Case cases[] = {
        {C_ZERO, Z, 0, true}, {C_ZERO, N, 0, false},
        {C_NOT_NEG, 0, 0, true}, {C_NOT_NEG, N, 0, false},
        {C_ZERO_OR_NEG, Z, 0, true}, {C_ZERO_OR_NEG, N, 0, true}, {C_ZERO_OR_NEG, 0, 0, false},
        {10, 0, 1, true}, {10, 0, 2, false}, {11, 0, 2, true}, {12, 0, 3, true}, {18, 0, 4, true}, {18, 0, 1, false},
        {C_C0, 0, 0, true}, {C_C0, mb86233_device::ST_C0_EXPIRED, 0, false},
        {C_C1, 0, 0, true}, {C_C1, mb86233_device::ST_C1_EXPIRED, 0, false},
        {C_ALWAYS, 0, 0, true},
        {5, Z | N, 0, false},  // unknown: never
    };
    for (const Case& c : cases) {
        for (bool invert : {false, true}) {
            machine m;
            m.bus.load({br(c.cond, JUMP, 0x40, invert)});
            // This replaces the whole status, so bits left by reset cannot decide a case. The
            // counter rows rest on the expired flag alone: both counters hold 1 from reset whether
            // the row wants a jump or not.
            m.dsp.st = c.st;
            if (c.input_index) m.dsp.inputs[c.input_index - 1] = 1;
            m.dsp.run(1);
            const bool taken = m.dsp.pc == 0x40;
            // Inversion applies to the unknown condition as well: condition 5 never holds, so its
            // inverted form does jump.
            EXPECT_EQ(taken, c.want != invert) << "cond " << c.cond << (invert ? " inverted" : "") << " input "
                                               << int(c.input_index);
        }
    }
}

TEST(Mb86233, BranchKinds) {
    machine m;
    m.bus.data[0x05] = 0x30;
    m.bus.data[0x06] = 0x40;
    m.bus.data[0x07] = fbits(7.0f);
    // The 0x4000 bit takes the target from a register; without it the field is a data address, as
    // in the two indirect branches below.
    m.bus.load({
        br(C_ALWAYS, JUMP_INDIRECT, 0x4000 | R_X1),  // 0: to X1 = 0x10
    });
    m.bus.load({br(C_ALWAYS, JUMP_INDIRECT, stepped(1, 1))}, 0x10);  // to data[X0 = 5], X0 -> 6
    m.bus.load({br(C_ALWAYS, CALL_INDIRECT, stepped(1, 1))}, 0x30);  // call data[6], X0 -> 7
    m.bus.load({br(C_ALWAYS, LOAD, (R_A << 9) | stepped(1, 1)),      // A <- data[7]
                br(C_ALWAYS, LOAD, (R_B << 9) | at(5), true),        // not taken: B stays
                br(C_ALWAYS, CALL, 0x50), br(C_ALWAYS, RET, 0)},
               0x40);
    m.bus.load({HALT}, 0x31);
    m.bus.load({br(C_ALWAYS, RET, 0)}, 0x50);
    // The path is 0, 0x10, then 0x30 through data[5]. The call there goes to 0x40 through data[6]
    // and pushes 0x31. At 0x40 A is loaded from data[7], 0x41 is skipped, 0x42 calls 0x50 and
    // pushes 0x43. The two returns then lead to 0x43 and 0x31.
    m.dsp.x1 = 0x10;
    m.dsp.x0 = 5;
    m.dsp.b = 99;
    m.run_to_halt();
    EXPECT_EQ(m.dsp.pc, 0x31) << "ends at HALT after returning from both calls";
    // Three indexed accesses step it from 5 to 8. The load that is not taken uses a direct address
    // and could not step it anyway.
    EXPECT_EQ(m.dsp.x0, 8);
    EXPECT_EQ(m.dsp.a, fbits(7.0f));
    EXPECT_EQ(m.dsp.b, 99u);
    EXPECT_EQ(m.dsp.pcs[0], 0);
}

// Four return addresses are kept; a fifth call loses the oldest, and popping
// past the bottom repeats the last entry.
TEST(Mb86233, ReturnStackDepth) {
    machine m;
    m.bus.load({br(C_ALWAYS, CALL, 0x10)});
    m.bus.load({br(C_ALWAYS, CALL, 0x20)}, 0x10);
    m.bus.load({br(C_ALWAYS, CALL, 0x30)}, 0x20);
    m.bus.load({br(C_ALWAYS, CALL, 0x40)}, 0x30);
    m.bus.load({br(C_ALWAYS, CALL, 0x50)}, 0x40);
    // One cycle per call, so this stops right after the fifth. A call pushes the address after
    // itself; the first one's return address, 1, has been pushed out of the four slots.
    m.dsp.run(5);
    EXPECT_EQ(m.dsp.pc, 0x50);
    EXPECT_EQ(m.dsp.pcs[0], 0x41);
    EXPECT_EQ(m.dsp.pcs[1], 0x31);
    EXPECT_EQ(m.dsp.pcs[2], 0x21);
    EXPECT_EQ(m.dsp.pcs[3], 0x11);
    const uint16_t pops[] = {0x41, 0x31, 0x21, 0x11, 0x11};
    for (uint16_t want : pops) {
        // Popped directly instead of running return instructions, because the addresses lead to
        // empty program words.
        m.dsp.pcs_pop();
        EXPECT_EQ(m.dsp.pc, want);
    }
}

// A jump on a counter condition counts down whether it jumps or not; loaded
// with N the loop body runs N times.
TEST(Mb86233, CounterLoops) {
    struct Case {
        uint32_t counter;
        uint32_t cond;
        uint32_t load;
        uint16_t runs;
    };
    const Case cases[] = {{R_C0, C_C0, 5, 5}, {R_C0, C_C0, 2, 2}, {R_C0, C_C0, 1, 1}, {R_C1, C_C1, 3, 3}};
    for (const Case& c : cases) {
        machine m;
        // The loop is words 1 and 2. The store steps X1 once per pass from 0, so X1 ends as the
        // number of passes.
        m.bus.load({ldi(c.counter, c.load), store(R_A, stepped(1, 1)), br(c.cond, JUMP, 1), HALT});
        m.run_to_halt();
        EXPECT_EQ(m.dsp.x1, c.runs) << "counter " << c.counter << " loaded with " << c.load;
        // The count stops at 1 and does not reach 0. Loaded with 2, the first jump is taken and
        // leaves 1 with the flag set; the second finds the flag, falls through, and the counter
        // still reads 1.
        EXPECT_EQ(c.counter == R_C0 ? m.dsp.c0 : m.dsp.c1, 1);
        EXPECT_NE(m.dsp.st & (c.counter == R_C0 ? mb86233_device::ST_C0_EXPIRED : mb86233_device::ST_C1_EXPIRED), 0u);
    }
    // A call on a counter condition does not count.
    machine m;
    // The call's target is also the next address, so HALT is reached whether the call is taken or
    // not, and only the counter is of interest.
    m.bus.load({ldi(R_C0, 3), br(C_C0, CALL, 2), HALT});
    m.run_to_halt();
    EXPECT_EQ(m.dsp.c0, 3);
}

TEST(Mb86233, Repeat) {
    struct Case {
        uint32_t word;
        uint8_t shift;
        uint16_t runs;
    };
    // A count of 0 means 256 repeats. The last row takes its count from the shift register instead
    // of the instruction word.
    const Case cases[] = {{rep(3), 0, 3}, {rep(1), 0, 1}, {rep(0), 0, 256}, {rep_reg(R_SHIFT), 4, 4}};
    for (const Case& c : cases) {
        machine m;
        m.bus.load({c.word, store(R_A, stepped(1, 1)), store(R_A, stepped(1, 1)), HALT});
        m.dsp.shift = c.shift;
        const int used = m.run_to_halt();
        EXPECT_EQ(m.dsp.x1, c.runs + 1) << "repeat " << c.runs << ": only the next instruction repeats";
        // One cycle for the repeat instruction, one per repeated store, one for the second store
        // and one for the stall on HALT: rep(3) uses 6, rep(0) uses 259.
        EXPECT_EQ(used, 1 + c.runs + 1 + 1) << "repeat " << c.runs;
        EXPECT_EQ(m.dsp.repeat, 1);
    }
}

// A read of the empty FIFO abandons the instruction with nothing changed; once
// a word arrives the same instruction runs to the end.
TEST(Mb86233, StallKeepsStateAndResumes) {
    machine m;
    // Bank B at 0x10, where X0 points. The load of A and the step of X0 belong to the same
    // instruction as the FIFO read, so an implementation that commits them early is caught by the
    // state comparison.
    m.bus.data[0x210] = fbits(5.0f);
    // A <- bank B data[X0++], B <- FIFO, D = D + old A.
    m.bus.load({lab(6, 4, stepped(1, 1), at(FIFO)), HALT}, 0);
    m.dsp.a = fbits(1.0f);
    m.dsp.b = 3;
    m.dsp.d = fbits(2.0f);
    m.dsp.x0 = 0x10;
    const auto before = m.dsp.save_state();
    // The abandoned attempt still costs a cycle, and the run ends there instead of spending the
    // rest of the budget.
    EXPECT_EQ(m.dsp.run(100), 1);
    EXPECT_TRUE(m.dsp.stalled);
    EXPECT_FALSE(m.dsp.stall);
    auto after = m.dsp.save_state();
    // These two fields legitimately differ after a run, so they are copied over to let the
    // comparison cover the remaining state.
    after.cycles_left = before.cycles_left;
    after.stalled = before.stalled;
    EXPECT_TRUE(before == after) << "nothing but the stall flag may change";
    EXPECT_EQ(m.dsp.pc, 0);

    m.bus.fifo.push_back(0x1234);
    EXPECT_EQ(m.dsp.run(100), 3);  // the add (2) and the stall on HALT (1)
    EXPECT_EQ(m.dsp.a, fbits(5.0f));
    EXPECT_EQ(m.dsp.b, 0x1234u);
    // 2 + 1: the add uses A from before the load, and it happens once even though the instruction
    // was started twice.
    EXPECT_EQ(m.dsp.d, fbits(3.0f));
    EXPECT_EQ(m.dsp.x0, 0x11);
    EXPECT_EQ(m.dsp.pc, 1);
}

// A stall inside a repeated instruction keeps the remaining count.
TEST(Mb86233, StallInsideRepeat) {
    machine m;
    m.bus.load({rep(3), load(R_A, at(FIFO)) | (26u << 21), HALT});  // D = A + D on each word
    m.bus.fifo = {1, 2};
    m.dsp.run(100);
    EXPECT_TRUE(m.dsp.stalled);
    EXPECT_EQ(m.dsp.pc, 1);
    // The first two passes give D = 0 + 0, then 0 + 1, and leave A = 2. This word completes the
    // third: D = 1 + 2 = 3, A = 4. Had the count started again, one word would not be enough to
    // get past address 1.
    m.bus.fifo = {4};
    m.dsp.run(100);
    EXPECT_TRUE(m.dsp.stalled);
    EXPECT_EQ(m.dsp.pc, 2) << "three words taken, then waits at HALT";
    EXPECT_EQ(m.dsp.a, 4u);
    EXPECT_EQ(m.dsp.d, 0u + 1 + 2) << "each add uses A from before its own load";
}

TEST(Mb86233, CycleBudget) {
    machine m;
    m.bus.load({mov(6, 0, at(0x10), at(0x10)), mov(6, 0, at(0x10), at(0x10)), alu(0), alu(0), HALT});
    EXPECT_EQ(m.dsp.run(0), 0);
    EXPECT_EQ(m.dsp.pc, 0);
    EXPECT_EQ(m.dsp.run(1), 2) << "a float add costs one cycle more, past the budget";
    EXPECT_EQ(m.dsp.cycles_left, -1);
    // The earlier overrun is not charged to this run. If the -1 were carried over, only 2 cycles
    // would be left, the add would use them up, and the run would return 2 with pc at 2.
    EXPECT_EQ(m.dsp.run(3), 3);  // add (2), one plain instruction
    EXPECT_EQ(m.dsp.pc, 3);
    EXPECT_FALSE(m.dsp.stalled);
}

TEST(Mb86233, SaveAndLoadState) {
    machine m;
    m.bus.load({ldi(R_C0, 4), ldi(R_MASK, 2), regmov(9, 3, R_A, stepped(1, 1)), rep(2), store(R_A, stepped(1, 1)),
                br(C_ALWAYS, CALL, 7), HALT, load(R_B, at(FIFO)), br(C_ALWAYS, RET, 0)});
    m.dsp.inputs[2] = 9;
    // Five cycles end before the call at address 5, so the call, the FIFO read, the return and
    // HALT are left to the resumed run. State saved here must carry the loaded counter, mask and
    // index registers.
    m.dsp.run(5);
    const auto saved = m.dsp.save_state();
    const uint16_t x1_at_save = m.dsp.x1;
    m.bus.fifo = {42};
    m.run_to_halt();
    const auto finished = m.dsp.save_state();

    machine other;
    // Program memory and the FIFO belong to the bus and are not part of the saved state. Both must
    // be supplied to the second machine before it can continue the same way.
    other.bus.program = m.bus.program;
    other.dsp.load_state(saved);
    const auto reloaded = other.dsp.save_state();
    EXPECT_TRUE(saved == reloaded);
    EXPECT_EQ(other.dsp.x1, x1_at_save);
    EXPECT_EQ(other.dsp.inputs[2], 9);
    other.bus.fifo = {42};
    other.run_to_halt();
    const auto finished_again = other.dsp.save_state();
    // Comparing the states at the end catches a field that load_state drops but that matters only
    // later in the program.
    EXPECT_TRUE(finished == finished_again);
    EXPECT_EQ(other.dsp.b, 42u);
}

TEST(Mb86233, UnknownInstructionsAreLoggedOnlyWhenAskedAndNeverStop) {
    const uint32_t program[] = {
        3u << 26,                  // unknown class
        lab(0, 2, 0, 0),           // unknown load form
        mov(0, 6, 0, 0),           // unknown move form
        regmov(0, 7, 0, 0),        // unknown register move
        (13u << 26) | (1u << 17),  // class 13, unknown kind
        alu(0, 4),                 // class 15 with bit 19
        br(5, JUMP, 0x40),         // unknown condition
        br(C_ALWAYS, 4, 0),        // unknown branch kind
        alu(28),                   // unknown ALU op
        load(4, at(0)),            // unknown register
        HALT,
    };
    // The number in parentheses is the address of the word, so inserting or moving a program word
    // changes the later messages too. The load form prints its address on a line of its own, and
    // the ALU message has none.
    const std::string expected =
        "unimplemented opcode type 03 (0)\n"
        "unhandled lab subop 2\n1\n"
        "unhandled ld/mov subop 6 (2)\n"
        "unhandled ld/mov subop 7/7 (3)\n"
        "unimplemented opcode 0d/1 (4)\n"
        "unimplemented opcode 0f/4 (5)\n"
        "unimplemented condition 5 (6)\n"
        "unimplemented branch subtype 4 (7)\n"
        "unhandled alu pre 1c\n"
        "unimplemented write_reg(04, 00000000) (9)\n";
    for (bool logging : {false, true}) {
        machine m;
        for (size_t i = 0; i < std::size(program); i++) m.bus.program[i] = program[i];
        // Logging is a setting shared beyond this machine, so the previous value is kept and put
        // back before the checks.
        const bool was = mb86233::logging();
        mb86233::set_logging(logging);
        testing::internal::CaptureStderr();
        m.run_to_halt();
        const std::string printed = testing::internal::GetCapturedStderr();
        mb86233::set_logging(was);
        // Waiting on the last word shows that execution passed through the whole list: the branch
        // with the unknown condition did not go to 0x40, and no unknown word stopped the run.
        EXPECT_EQ(m.dsp.pc, std::size(program) - 1);
        EXPECT_EQ(printed, logging ? expected : "");
    }
}

} // namespace
