// Control, branch and system instructions: branch conditions, decrement and
// branch, calls and returns with their stack frames, traps and exception
// returns, PUSHM/POPM, task store and load, single-operand arithmetic, and
// the opcodes that stop the run.
#include "tests/cpu/v60_rig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace v60asm;
using v60_test::CODE;
using v60_test::rig;

using v60_test::PSW_IS;

// Runs the branch opcodes for each flag state in both displacement widths and looks at where PC
// ends up. Apart from the pair 10 and 11, an even condition and the odd one after it are
// opposites, which gives a quick check when a row is edited.
TEST(V60Control, BranchConditions) {
    // Which of the sixteen conditions hold for a few flag states ("CY OV S Z").
    struct state {
        const char* flags;
        const char* taken; // one character per condition 0-15, 'x' = condition 11
    };
    // With CY alone set, conditions 2 and 6 hold and 3 and 7 do not. Conditions 12 to 15 compare S
    // with OV, so "0110", where both are set, gives the same last four digits as "0000". Condition
    // 10 holds in all the rows.
    const state states[] = {
        {"0000", "01010101011x0101"}, {"1000", "01100110011x0101"}, {"0001", "01011010011x0110"},
        {"0100", "10010101011x1010"}, {"0010", "01010101101x1010"}, {"0110", "10010101101x0101"},
    };
    for (const state& s : states) {
        for (int c = 0; c < 16; ++c) {
            // Opcodes 0x6B and 0x7B have no handler; they appear in the list of unhandled opcodes
            // at the end, and stepping one would end the test program.
            if (c == 11) continue;
            SCOPED_TRACE(std::string(s.flags) + " condition " + std::to_string(c));
            const bool taken = s.taken[c] == '1';
            for (bool wide : {false, true}) {
                rig r;
                r.set_flags(s.flags);
                // 0x60 to 0x6F take an 8-bit displacement and 0x70 to 0x7F a 16-bit one. The bytes
                // 0x40, 0x00 suit both: the short form leaves the last byte unread.
                const uint8_t op = uint8_t((wide ? 0x70 : 0x60) + c);
                r.bus.load(CODE, {op, 0x40, 0x00});
                r.cpu.step();
                // A taken branch counts from its own opcode, not from the next instruction, so
                // both widths land on CODE + 0x40. Otherwise PC moves past 2 or 3 bytes.
                EXPECT_EQ(r.cpu.reg[v60_device::R_PC], CODE + (taken ? 0x40u : wide ? 3u : 2u));
            }
        }
    }
}

TEST(V60Control, TakenBranchWithDisplacementZeroLoopsOnItself) {
    rig r;
    r.bus.load(CODE, {0x6A, 0x00});
    // A branch to itself must still let run() return, with PC where it was.
    r.cpu.run(80);
    EXPECT_EQ(r.cpu.reg[v60_device::R_PC], CODE);
    r.bus.load(CODE, {0x7A, 0xF0, 0xFF}); // 16-bit, backwards
    r.cpu.step();
    // 0xFFF0 is -16 and needs sign extension; PC was still at CODE after the loop above.
    EXPECT_EQ(r.cpu.reg[v60_device::R_PC], CODE - 16);
}

// The decrement happens before the decision and stays even when the branch is not taken: "dbnv"
// with OV set still goes from 9 to 8. To branch, the new counter must be non-zero and the
// condition must hold. "tb" instead branches when the register is already zero and leaves it
// alone.
TEST(V60Control, DecrementAndBranch) {
    struct db_case {
        const char* op;
        uint32_t counter;
        const char* flags;
        uint32_t counter_after;
        bool taken;
    };
    const db_case cases[] = {
        {"dbr", 5, "0000", 4, true},
        {"dbr", 1, "0000", 0, false},           // reaching zero falls through whatever the condition
        {"dbr", 0, "0000", 0xFFFFFFFF, true},   // wraps
        {"dbne", 0, "0001", 0xFFFFFFFF, false}, // wraps, condition fails
        {"dbne", 3, "0000", 2, true},
        {"dbe", 3, "0000", 2, false},
        {"dbgt", 9, "0000", 8, true},
        {"dblt", 9, "0010", 8, true},
        {"dbnv", 9, "0100", 8, false},
        {"tb", 0, "0000", 0, true},             // TB tests for zero, no decrement
        {"tb", 2, "0000", 2, false},
    };
    for (const db_case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.counter));
        rig r;
        r.set_flags(c.flags);
        r.cpu.reg[7] = c.counter;
        // one() assembles a single instruction at CODE, executes it and returns how far PC moved
        // from there. Registers and memory carry over between calls on the same rig, which the
        // longer tests below depend on.
        const uint32_t moved = r.one([&](assembler& a) { a.db(c.op, 7, CODE + 0x100); });
        EXPECT_EQ(r.cpu.reg[7], c.counter_after);
        EXPECT_EQ(moved, c.taken ? 0x100u : 4u);
    }
}

// The operand byte has the condition in its high digit and the trap number in its low one. 0xB5 is
// condition 11 with trap 5, and 0x45 is condition 4 with trap 5. The first call must leave the
// stack alone, or the frame offsets checked after the second would be wrong.
TEST(V60Control, TrapFrameVectorAndCondition) {
    rig r;
    r.cpu.reg[v60_device::R_SBR] = 0x10000;
    // Handlers are found through a table of 4-byte entries at SBR. Offset 0xC0 is entry 48, so
    // trap 5 uses entry 53.
    r.bus.poke32(0x10000 + 0xC0 + 4 * 5, 0x4000);
    r.cpu.reg[v60_device::R_SP] = 0x9000;
    r.set_flags("0001");
    // Condition 11 never traps, whatever the vector.
    EXPECT_EQ(r.one([](assembler& a) { a.op("trap", imm_long(0xB5)); }), 3u);
    // Condition E with Z set: vector 48 + 5.
    EXPECT_EQ(r.one([](assembler& a) { a.op("trap", imm_long(0x45)); }), 0x4000u - CODE);
    EXPECT_EQ(r.cpu.reg[v60_device::R_SP], 0x9000u - 12);
    // The top byte of this word is the table entry, 0x35 = 53. The old PSW lies below it with Z
    // merged into bit 0, and the return address is lowest, where an exception return pops it
    // first.
    EXPECT_EQ(r.bus.peek32(0x9000 - 4), 0x35000004u);
    EXPECT_EQ(r.bus.peek32(0x9000 - 8), 0x10000001u);
    EXPECT_EQ(r.bus.peek32(0x9000 - 12), CODE + 3);
    // Level 0 with bit 31 set and interrupts disabled; the stack stays.
    EXPECT_EQ(r.cpu.reg[v60_device::R_PSW] & 0xB3070000, 0x90000000u);
}

TEST(V60Control, ExceptionReturnRestoresPswAndSwitchesStacks) {
    // On the interrupt stack, returning to level 1 with IS clear.
    rig r;
    r.cpu.reg[v60_device::R_SP] = 0x9000;
    r.cpu.reg[v60_device::R_L1SP] = 0x7000;
    r.bus.poke32(0x9000, 0x2468);
    // The flags occupy the low four bits of PSW: Z is 1, S is 2, OV is 4 and CY is 8. The final 3
    // therefore reads back as "0011". The 0x01 in the top byte selects level 1.
    r.bus.poke32(0x9004, 0x01040003);
    EXPECT_EQ(r.one([](assembler& a) { a.op("retis", imm(4)); }), 0x2468u - CODE);
    // The frame takes 8 bytes and the operand drops 4 more, all from the old stack. That must
    // finish before SP is replaced, or the extra bytes would come off the level 1 stack.
    EXPECT_EQ(r.cpu.reg[v60_device::R_ISP], 0x900Cu); // popped past the frame and 4 more bytes
    EXPECT_EQ(r.cpu.reg[v60_device::R_SP], 0x7000u);
    EXPECT_EQ(r.cpu.reg[v60_device::R_PSW], 0x01040003u);
    EXPECT_EQ(r.flags(), "0011");

    // From level 1 to level 3: the old level's slot keeps SP.
    r.cpu.reg[v60_device::R_L3SP] = 0x5000;
    r.bus.poke32(0x7000, 0x1357);
    r.bus.poke32(0x7004, 0x03000000);
    EXPECT_EQ(r.one([](assembler& a) { a.op("retiu", imm(0)); }), 0x1357u - CODE);
    // Only the 8-byte frame was popped here, so the slot for level 1 holds 0x7000 + 8.
    EXPECT_EQ(r.cpu.reg[v60_device::R_L1SP], 0x7008u);
    EXPECT_EQ(r.cpu.reg[v60_device::R_SP], 0x5000u);
}

// Pushes R0 to R30 and PSW, clears the registers, and pops them again with the same mask. The
// values 0x1000 * i + 7 differ for each register, so a swapped order shows up. SP is not part of
// the mask; it must return to 0x9000 by the pops alone.
TEST(V60Control, PushmPopmRoundTripAndPopmKeepsTheStack) {
    rig r;
    for (int i = 0; i <= 30; ++i) r.cpu.reg[i] = 0x1000u * i + 7;
    r.cpu.reg[v60_device::R_SP] = 0x9000;
    r.cpu.reg[v60_device::R_PSW] = 0x10040000;
    r.set_flags("1010");
    // Mask bits 0-30 are R0-R30, bit 31 the PSW.
    EXPECT_EQ(r.one([](assembler& a) { a.op("pushm", imm_long(0xFFFFFFFF)); }), 6u);
    EXPECT_EQ(r.cpu.reg[v60_device::R_SP], 0x9000u - 4 * 32);
    EXPECT_EQ(r.bus.peek32(0x9000 - 4), 0x1004000Au); // PSW first, flags folded
    EXPECT_EQ(r.bus.peek32(0x9000 - 4 * 32), 7u);     // R0 lowest
    // Clearing the registers makes sure that the values seen later come from the stack.
    for (int i = 0; i <= 30; ++i) r.cpu.reg[i] = 0;
    r.cpu.reg[v60_device::R_SP] = 0x9000 - 4 * 32;
    // Bits 16-31 of PSW keep their values; a halfword never switches stacks.
    r.cpu.reg[v60_device::R_PSW] = 0x10000000;
    // Replaces the saved PSW word with one whose upper half is zero. Taking over all 32 bits would
    // clear the interrupt-stack bit; the expected 0x10000305 keeps the upper half and loads 0x0305
    // below it.
    r.bus.poke32(0x9000 - 4, 0x0305);
    r.set_flags("0000");
    EXPECT_EQ(r.one([&](assembler& a) { a.op("popm", imm_long(0xFFFFFFFF)); }), 6u);
    for (int i = 0; i <= 29; ++i) EXPECT_EQ(r.cpu.reg[i], 0x1000u * i + 7) << "R" << i;
    EXPECT_EQ(r.cpu.reg[v60_device::R_SP], 0x9000u); // R30 popped, then PSW's word
    EXPECT_EQ(r.cpu.reg[30], 0x1000u * 30 + 7);
    EXPECT_EQ(r.cpu.reg[v60_device::R_PSW], 0x10000305u);
    EXPECT_EQ(r.flags(), "0101");
}

// Stores a task context at TR, spoils the live state, and loads it again. The memory layout is
// TKCW, then the level stack pointers chosen by SYCW, then the registers chosen by the mask in
// rising order, without gaps.
TEST(V60Control, TaskStoreAndLoad) {
    rig r;
    r.cpu.reg[v60_device::R_TR] = 0x6000;
    r.cpu.reg[v60_device::R_TKCW] = 0xAAAA;
    // Bits 8 and 10 are set, for levels 0 and 2. L1SP holds 0x111 so that it would be noticed if
    // it slipped into the context.
    r.cpu.reg[v60_device::R_SYCW] = 0x0500; // L0SP and L2SP belong to a task
    r.cpu.reg[v60_device::R_L0SP] = 0x100;
    r.cpu.reg[v60_device::R_L1SP] = 0x111;
    r.cpu.reg[v60_device::R_L2SP] = 0x222;
    r.cpu.reg[3] = 33;
    r.cpu.reg[5] = 55;
    // On a level stack: STTASK moves to the interrupt stack first.
    r.cpu.v60WritePSW(0x02000000);
    // ISP and SP are set after the PSW write, because leaving the interrupt stack exchanges SP
    // with the saved slots and could overwrite values placed earlier.
    r.cpu.reg[v60_device::R_ISP] = 0x9000;
    r.cpu.reg[v60_device::R_SP] = 0x2FF0;
    EXPECT_EQ(r.one([](assembler& a) { a.op("sttask", imm_long(0x80000028)); }), 6u);
    EXPECT_EQ(r.cpu.reg[v60_device::R_L2SP], 0x2FF0u);
    EXPECT_EQ(r.cpu.reg[v60_device::R_SP], 0x9000u);
    EXPECT_EQ(r.cpu.reg[v60_device::R_PSW] & PSW_IS, PSW_IS);
    EXPECT_EQ(r.cpu.reg[v60_device::R_TR], 0x6000u);
    // Mask 0x28 selects R3 and R5. The third word is 0x2FF0, not the 0x222 set at first, because
    // the live SP goes into its slot before the context is written. The closing 0 shows that
    // nothing follows R5.
    const uint32_t context[] = {0xAAAA, 0x100, 0x2FF0, 33, 55, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.bus.peek32(0x6000 + 4 * i), context[i]) << "word " << i;

    // LDTASK reads the same layout back and lands on the task's level stack.
    r.cpu.reg[3] = r.cpu.reg[5] = 0;
    // Both slots and registers are wiped, and the stored TKCW is changed to 0xBBBB, so the checks
    // below can pass only if the load really reads memory.
    r.cpu.reg[v60_device::R_L0SP] = r.cpu.reg[v60_device::R_L2SP] = 0;
    r.bus.poke32(0x6000, 0xBBBB);
    EXPECT_EQ(r.one([](assembler& a) { a.op("ldtask", imm_long(0x80000028), imm_long(0x6000)); }), 12u);
    EXPECT_EQ(r.cpu.reg[v60_device::R_TKCW], 0xBBBBu);
    EXPECT_EQ(r.cpu.reg[v60_device::R_L0SP], 0x100u);
    EXPECT_EQ(r.cpu.reg[v60_device::R_L2SP], 0x2FF0u);
    EXPECT_EQ(r.cpu.reg[v60_device::R_SP], 0x2FF0u); // level 2 from PSW
    EXPECT_EQ(r.cpu.reg[v60_device::R_ISP], 0x9000u);
    EXPECT_EQ(r.cpu.reg[3], 33u);
    EXPECT_EQ(r.cpu.reg[5], 55u);
    EXPECT_EQ(r.cpu.reg[v60_device::R_PSW] & PSW_IS, 0u);
}

// With SYCW zero there are no stack pointers in the context, so the first selected register
// follows TKCW directly at 0x6004.
TEST(V60Control, TaskStoreWithoutStackSlots) {
    rig r;
    r.cpu.reg[v60_device::R_TR] = 0x6000;
    r.cpu.reg[v60_device::R_SYCW] = 0;
    r.cpu.reg[v60_device::R_TKCW] = 0x1234;
    r.cpu.reg[0] = 0xAB;
    // A marker behind the last expected word; an extra store would overwrite it.
    r.bus.poke32(0x6008, 0xFFFFFFFF);
    r.one([](assembler& a) { a.op("sttask", imm_long(0x80000001)); });
    EXPECT_EQ(r.bus.peek32(0x6000), 0x1234u);
    EXPECT_EQ(r.bus.peek32(0x6004), 0xABu);
    EXPECT_EQ(r.bus.peek32(0x6008), 0xFFFFFFFFu); // mask bit 31 adds nothing
}

// Runs each case on a register and then on memory, and checks that the bits above the operand
// width survive.
TEST(V60Control, IncrementDecrementAndTest) {
    struct step_case {
        const char* op;
        uint32_t before, after;
        const char* flags;
    };
    // CY reports a carry or a borrow and OV a signed overflow. Byte 0x7F + 1 is 0x80: OV and S, no
    // carry. Byte 0xFF + 1 wraps to 0: CY and Z. Word 0 - 1 borrows, giving CY and S.
    const step_case cases[] = {
        {"inc.b", 0x7F, 0x80, "0110"},     {"inc.b", 0xFF, 0x00, "1001"},     {"inc.h", 0x1234, 0x1235, "0000"},
        {"inc.w", 0xFFFFFFFF, 0, "1001"},  {"dec.w", 0, 0xFFFFFFFF, "1010"},  {"dec.b", 0x80, 0x7F, "0100"},
        {"dec.h", 1, 0, "0001"},           {"dec.b", 0x02, 0x01, "0000"},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.before));
        // Takes the letter after the dot, so the names in the table need a three-letter mnemonic.
        const unsigned w = c.op[4] == 'b' ? 8 : c.op[4] == 'h' ? 16 : 32;
        // The word case is separate because shifting a 32-bit value by 32 is undefined in C++. For
        // a byte, keep is 0xA5A5A500.
        const uint32_t keep = w == 32 ? 0 : 0xA5A5A5A5 & ~((1u << w) - 1);
        rig r;
        r.cpu.reg[3] = keep | c.before;
        EXPECT_EQ(r.one([&](assembler& a) { a.op(c.op, reg(3)); }), 2u);
        EXPECT_EQ(r.cpu.reg[3], keep | c.after);
        EXPECT_EQ(r.flags(), c.flags);
        rig m; // and in memory
        m.cpu.reg[1] = 0x2000;
        m.bus.poke32(0x2000, 0xA5A5A5A5);
        m.bus.poke32(0x2000, (m.bus.peek32(0x2000) & ~(w == 32 ? 0xFFFFFFFF : (1u << w) - 1)) | c.before);
        EXPECT_EQ(m.one([&](assembler& a) { a.op(c.op, ind(1)); }), 2u);
        EXPECT_EQ(m.bus.peek32(0x2000), keep | c.after);
        EXPECT_EQ(m.flags(), c.flags);
    }
    rig r;
    r.set_flags("1111");
    // The same register is negative as a byte (0x80) and positive as a halfword (0x5680), so a
    // test at the wrong width gives the wrong S. All four flags start set to show that CY and OV
    // are cleared.
    r.cpu.reg[3] = 0x12345680;
    EXPECT_EQ(r.one([](assembler& a) { a.op("test.b", reg(3)); }), 2u);
    EXPECT_EQ(r.flags(), "0010");
    r.one([](assembler& a) { a.op("test.h", reg(3)); });
    EXPECT_EQ(r.flags(), "0000");
    r.cpu.reg[3] = 0x12340000;
    r.one([](assembler& a) { a.op("test.h", reg(3)); });
    EXPECT_EQ(r.flags(), "0001");
}

TEST(V60Control, TestAndSetChangesOnlyTheLowByte) {
    rig r;
    r.cpu.reg[3] = 0x1234567F;
    EXPECT_EQ(r.one([](assembler& a) { a.op("tasi", reg(3)); }), 2u);
    EXPECT_EQ(r.cpu.reg[3], 0x123456FFu);
    // The flags compare the old byte with 0xFF. 127 - (-1) is 128, which overflows a signed byte,
    // borrows and looks negative. The second run finds 0xFF already there, and equality sets only
    // Z.
    EXPECT_EQ(r.flags(), "1110"); // 0x7F - 0xFF
    r.one([](assembler& a) { a.op("tasi", reg(3)); });
    EXPECT_EQ(r.flags(), "0001");
}

// Walks the call and return pairs on one stack, resetting SP to 0x9000 between groups. The offsets
// from 0x9000 depend on these resets.
TEST(V60Control, CallsAndReturnsBuildTheirFrames) {
    rig r;
    r.cpu.reg[v60_device::R_SP] = 0x9000;
    // JSR pushes the next instruction; RET pops it and AP, then drops n bytes.
    EXPECT_EQ(r.one([](assembler& a) { a.op("jsr", at(0x4000)); }), 0x4000u - CODE);
    EXPECT_EQ(r.bus.peek32(0x9000 - 4), CODE + 6);
    r.bus.poke32(0x9000, 0xA9);
    // The return address is still at 0x8FFC and the AP value was placed at 0x9000. Two pops bring
    // SP to 0x9004 and the operand adds 8, giving 0x900C.
    EXPECT_EQ(r.one([](assembler& a) { a.op("ret", imm(8)); }), 0x1006u - CODE);
    EXPECT_EQ(r.cpu.reg[v60_device::R_AP], 0xA9u);
    EXPECT_EQ(r.cpu.reg[v60_device::R_SP], 0x9000u + 4 + 8);

    // CALL keeps AP and sets it to its second operand.
    r.cpu.reg[v60_device::R_SP] = 0x9000;
    r.cpu.reg[v60_device::R_AP] = 0x77;
    EXPECT_EQ(r.one([](assembler& a) { a.op("call", at(0x4000), at(0x5000)); }), 0x4000u - CODE);
    EXPECT_EQ(r.cpu.reg[v60_device::R_AP], 0x5000u);
    // AP is pushed before the return address, which leaves them in the order that RET pops them.
    EXPECT_EQ(r.bus.peek32(0x9000 - 4), 0x77u);
    EXPECT_EQ(r.bus.peek32(0x9000 - 8), CODE + 12);

    // BSR/RSR.
    r.cpu.reg[v60_device::R_SP] = 0x9000;
    EXPECT_EQ(r.one([](assembler& a) { a.branch("bsr", CODE - 0x100); }), uint32_t(-0x100));
    EXPECT_EQ(r.bus.peek32(0x8FFC), CODE + 3);
    // The return instruction is loaded by hand at CODE, because BSR has left PC at CODE - 0x100.
    // It pops CODE + 3 from 0x8FFC and brings SP back to 0x9000.
    r.bus.load(CODE, {0xCA});
    r.cpu.reg[v60_device::R_PC] = CODE;
    r.cpu.step();
    EXPECT_EQ(r.cpu.reg[v60_device::R_PC], CODE + 3);
    EXPECT_EQ(r.cpu.reg[v60_device::R_SP], 0x9000u);

    // PREPARE/DISPOSE.
    r.cpu.reg[v60_device::R_FP] = 0xF0F0;
    // PREPARE pushes the old FP at 0x8FFC, points FP at that slot and reserves 0x20 bytes below
    // it. DISPOSE needs no size: it sets SP from FP and pops, so FP must be unchanged in between.
    EXPECT_EQ(r.one([](assembler& a) { a.op("prepare", imm_long(0x20)); }), 6u);
    EXPECT_EQ(r.cpu.reg[v60_device::R_FP], 0x8FFCu);
    EXPECT_EQ(r.cpu.reg[v60_device::R_SP], 0x8FFCu - 0x20);
    EXPECT_EQ(r.one([](assembler& a) { a.op("dispose"); }), 1u);
    EXPECT_EQ(r.cpu.reg[v60_device::R_FP], 0xF0F0u);
    EXPECT_EQ(r.cpu.reg[v60_device::R_SP], 0x9000u);

    // JMP through a pointer.
    r.bus.poke32(0x3000, 0x4444);
    EXPECT_EQ(r.one([](assembler& a) { a.op("jmp", at_ind(0x3000)); }), 0x4444u - CODE);
}

TEST(V60Control, ChangeLevelAndBreakFrames) {
    rig r;
    r.cpu.reg[v60_device::R_SBR] = 0x10000;
    r.cpu.reg[v60_device::R_SP] = 0x9000;
    // Stored straight into the register array, so SP keeps the 0x9000 set above and now counts as
    // the level 0 stack pointer.
    r.cpu.reg[v60_device::R_PSW] = 0; // level 0 stack
    r.cpu.reg[v60_device::R_L3SP] = 0x7000;
    // Level changes use table entries from offset 0x60, which is entry 24; level 3 is entry 27, or
    // 0x1B, the top byte of the frame word checked below.
    r.bus.poke32(0x10000 + 0x60 + 4 * 3, 0x4000);
    EXPECT_EQ(r.one([](assembler& a) { a.op("chlvl", imm(3), imm(9)); }), 0x4000u - CODE);
    EXPECT_EQ(r.cpu.reg[v60_device::R_L0SP], 0x9000u);
    EXPECT_EQ(r.cpu.reg[v60_device::R_SP], 0x7000u - 16); // switched to the level 3 stack
    EXPECT_EQ(r.bus.peek32(0x7000 - 4), 9u);
    // The frame runs downwards from 0x7000: the second operand, the word with the entry number,
    // the old PSW, the return address. The old PSW is 0, saved before level 3 and bit 31 go in.
    EXPECT_EQ(r.bus.peek32(0x7000 - 8), 0x1B000008u);
    EXPECT_EQ(r.bus.peek32(0x7000 - 12), 0u);
    EXPECT_EQ(r.bus.peek32(0x7000 - 16), CODE + 4);
    EXPECT_EQ(r.cpu.reg[v60_device::R_PSW], 0x83000000u);

    rig b;
    b.cpu.reg[v60_device::R_SBR] = 0x10000;
    b.cpu.reg[v60_device::R_SP] = 0x9000;
    b.bus.poke32(0x10054, 0x4100);
    EXPECT_EQ(b.one([](assembler& a) { a.op("brkv"); }), 0x4100u - CODE);
    // Listed from the highest address down. The frame holds both the address of the instruction
    // itself and, lowest, that of the next one. The 0x15 is entry 21, at offset 0x54.
    const uint32_t frame[] = {CODE, 0x15010004, 0x10000000, CODE + 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.bus.peek32(0x9000 - 4 * (i + 1)), frame[i]) << "word " << i;
}

TEST(V60Control, PopPushAndPsw) {
    rig r;
    r.cpu.reg[v60_device::R_SP] = 0x9000;
    EXPECT_EQ(r.one([](assembler& a) { a.op("push", imm_long(0xCAFE)); }), 6u);
    EXPECT_EQ(r.bus.peek32(0x8FFC), 0xCAFEu);
    // The pop happens first: a destination relative to SP sees it advanced.
    EXPECT_EQ(r.one([](assembler& a) { a.op("pop", disp(4, v60_device::R_SP)); }), 3u);
    // The pop moves SP from 0x8FFC to 0x9000 first, and 4 bytes beyond that is 0x9004. Working out
    // the address before the pop would have given 0x9000.
    EXPECT_EQ(r.bus.peek32(0x9004), 0xCAFEu);
    r.set_flags("1001");
    EXPECT_EQ(r.one([](assembler& a) { a.op("getpsw", reg(9)); }), 2u);
    EXPECT_EQ(r.cpu.reg[9], 0x10000009u);
}

// None of these may do more than advance PC by one while logging is off and no trap flag is
// enabled.
TEST(V60Control, OneByteInstructions) {
    rig r;
    unsetenv("V60_LOG");
    for (const char* op : {"halt", "nop", "brk", "clrtlba", "trapfl"}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(r.one([&](assembler& a) { a.op(op); }), 1u);
    }
    setenv("V60_LOG", "1", 1);
    testing::internal::CaptureStderr();
    r.one([](assembler& a) { a.op("brk"); });
    r.one([](assembler& a) { a.op("clrtlba"); });
    // The two messages join because the first has no line break. The variable is removed
    // afterwards so that later tests stay silent.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Skipping BRK opcode! PC=1000Skipping CLRTLBA opcode! PC=1000\n");
    unsetenv("V60_LOG");
}

TEST(V60ControlDeathTest, OpcodesWithoutMeaningStopTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct fatal_case {
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // The first byte is the opcode. For the groups 0x58 to 0x5F the second byte picks the
    // instruction, and these values pick none. The general message prints both bytes as one
    // little-endian number, so 0x03, 0x12 appears as 1203 and 0xCF, 0x00 as cf. In the last two
    // rows 0x63 names register R3, which has no address to jump to.
    const fatal_case cases[] = {
        {{0x03, 0x12}, "Unhandled OpCode found : 1203 at 00001000"},
        {{0xCF, 0x00}, "Unhandled OpCode found : cf at 00001000"},
        {{0x58, 0x1F}, "Unhandled 58 opcode at PC: /001000"},
        {{0x59, 0x03}, "Unhandled 59 opcode at PC: /001000"},
        {{0x5A, 0x04}, "Unhandled 5A opcode at PC: /001000"},
        {{0x5B, 0x01}, "Unhandled 5B opcode at PC: /001000"},
        {{0x5D, 0x00}, "Unhandled 5D opcode at PC: /001000"},
        {{0x5C, 0x01}, "Unhandled 5C opcode at 00001000"},
        {{0x5F, 0x02}, "Unhandled 5F opcode at 00001000"},
        {{0xD7, 0x63}, "JMP to a register operand"},
        {{0xE9, 0x63}, "JSR to a register operand"},
    };
    for (const fatal_case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_DEATH(
            {
                rig r;
                r.bus.load(CODE, c.bytes);
                r.cpu.step();
            },
            c.message);
    }
    // The counterpart to the quiet "trapfl" above: here bit 4 of TKCW and bit 8 of PSW are both
    // set, and the same instruction ends the run.
    EXPECT_DEATH(
        {
            rig r;
            r.cpu.reg[v60_device::R_TKCW] = 0x010; // enable the first trap flag
            r.cpu.reg[v60_device::R_PSW] |= 0x100;
            r.one([](assembler& a) { a.op("trapfl"); });
        },
        "Hit TRAPFL! PC=1000");
}

// Holds the table to this list in both directions: a listed opcode that gains a handler fails, and
// so does an unlisted one that loses its handler.
TEST(V60Control, UnhandledRowsOfTheMainTable) {
    const int unhandled[] = {0x03, 0x04, 0x05, 0x06, 0x07, 0x0E, 0x0F, 0x11, 0x14, 0x15, 0x16, 0x17, 0x18,
                             0x1A, 0x1E, 0x1F, 0x26, 0x27, 0x28, 0x2A, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33,
                             0x34, 0x35, 0x36, 0x37, 0x3E, 0x46, 0x4C, 0x56, 0x57, 0x5E, 0x6B, 0x7B, 0x8E,
                             0x8F, 0x9E, 0x9F, 0xAE, 0xAF, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5,
                             0xCE, 0xCF};
    // Walks the list alongside the opcodes, so the list must stay in rising order without
    // duplicates. An entry out of place would never match, and those behind it would then be
    // reported as unlisted.
    int at = 0;
    for (int op = 0; op < 256; ++op) {
        const bool listed = at < int(std::size(unhandled)) && unhandled[at] == op;
        if (listed) ++at;
        EXPECT_EQ(v60_device::s_OpCodeTable[op] == &v60_device::opUNHANDLED, listed) << std::hex << op;
    }
}

} // namespace
