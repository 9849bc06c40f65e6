// A whole program: vector table at SBR, maskable and non-maskable
// interrupts, TRAP with RETIS, PUSHM/POPM, STTASK/LDTASK, BSR/RSR, JSR and
// CALL with RET, PREPARE/DISPOSE and a DBcc loop, leaving its results in
// memory.
#include "tests/cpu/v60_rig.h"

#include <gtest/gtest.h>

namespace {

using namespace v60asm;
using v60_test::CODE;

constexpr int SP = v60_device::R_SP, FP = v60_device::R_FP, AP = v60_device::R_AP;
constexpr uint32_t SBR = 0x10000, RESULTS = 0x20000, ARGS = 0x20100, TASK = 0x30000;
constexpr uint32_t IRQ_PORT = 0x10, NMI_PORT = 0x12;

TEST(V60Program, InterruptsTrapsCallsTasksAndLoops) {
    v60_test::rig r;
    assembler a(CODE);
    label loop = a.new_label(), square = a.new_label(), triple = a.new_label(), bump = a.new_label();
    label wait_irq = a.new_label(), wait_nmi = a.new_label(), done = a.new_label();
    label trap_handler = a.new_label(), irq_handler = a.new_label(), nmi_handler = a.new_label();

    // Set-up: vector base, the task's level 0 stack, the task context, the
    // interrupt stack, interrupts on.
    a.op("mov.w", imm_long(SBR), reg(0));
    a.op("ldpr", reg(0), imm(5));
    a.op("ldpr", imm_long(0x8000), imm(1));
    a.op("ldpr", imm_long(TASK), imm(6));
    a.op("mov.w", imm_long(0x9000), reg(SP));
    a.op("updpsw.w", imm_long(0x40000), imm_long(0x40000));

    // Sum 10 + 9 + ... + 1 with a decrement-and-branch loop.
    a.op("mov.w", imm(10), reg(2));
    a.op("mov.w", imm(0), reg(1));
    a.bind(loop);
    a.op("add.w", reg(2), reg(1));
    a.db("dbr", 2, loop);
    a.op("mov.w", reg(1), at(RESULTS + 0));

    // JSR with an AP word pushed for RET; the callee squares its argument
    // through a local variable.
    a.op("push", imm(7));
    a.op("push", reg(AP));
    a.op("jsr", pc_to(square));
    a.op("mov.w", reg(0), at(RESULTS + 4));

    // CALL passes an argument block in AP.
    a.op("mov.w", imm(5), at(ARGS));
    a.op("call", pc_to(triple), at(ARGS));
    a.op("mov.w", reg(0), at(RESULTS + 8));

    // BSR/RSR twice.
    a.op("mov.w", imm(0), reg(5));
    a.branch("bsr", bump);
    a.branch("bsr", bump);
    a.op("mov.w", reg(5), at(RESULTS + 12));

    // An always-taken trap to vector 51.
    a.op("trap", imm_long(0xA3));

    // PUSHM/POPM of R0-R3 and PSW around a clobber.
    for (int i = 0; i < 4; ++i) a.op("mov.w", imm(uint32_t(i + 1)), reg(i));
    a.op("pushm", imm_long(0x8000000F));
    for (int i = 0; i < 4; ++i) a.op("mov.w", imm(0), reg(i));
    a.op("popm", imm_long(0x8000000F));
    for (int i = 1; i < 4; ++i) a.op("add.w", reg(i), reg(0));
    a.op("mov.w", reg(0), at(RESULTS + 16));

    // Store a task context, change it in memory, load it back: this also
    // leaves the interrupt stack for the task's level 0 stack.
    a.op("mov.w", imm_long(0x66), reg(6));
    a.op("mov.w", imm_long(0x77), reg(7));
    a.op("sttask", imm_long(0xC0));
    a.op("mov.w", imm_long(0x166), at(TASK + 4));
    a.op("ldtask", imm_long(0xC0), imm_long(TASK));
    a.op("mov.w", reg(6), at(RESULTS + 20));
    a.op("mov.w", reg(7), at(RESULTS + 24));

    // Ask the harness for a maskable interrupt, then for an NMI; wait for each.
    a.op("out.h", imm(1), at(IRQ_PORT));
    a.bind(wait_irq);
    a.op("cmp.w", imm(0), at(RESULTS + 32));
    a.branch("be", wait_irq);
    a.op("out.h", imm(1), at(NMI_PORT));
    a.bind(wait_nmi);
    a.op("cmp.w", imm(0), at(RESULTS + 40));
    a.branch("be", wait_nmi);
    a.op("mov.w", reg(SP), at(RESULTS + 44));
    a.bind(done);
    a.branch("br", done);

    a.bind(square);
    a.op("prepare", imm(4));
    a.op("mov.w", disp(12, FP), reg(0)); // [FP] old FP, +4 return, +8 AP, +12 argument
    a.op("mov.w", reg(0), disp(-4, FP));
    a.op("mul.w", disp(-4, FP), reg(0));
    a.op("dispose");
    a.op("ret", imm(4));

    a.bind(triple);
    a.op("mov.w", ind(AP), reg(0));
    a.op("mul.w", imm(3), reg(0));
    a.op("ret", imm(0));

    a.bind(bump);
    a.op("inc.w", reg(5));
    a.op("rsr");

    a.bind(trap_handler);
    a.op("mov.w", imm_long(0x7777), at(RESULTS + 28));
    a.op("retis", imm(4)); // drops the trap's exception word

    a.bind(irq_handler);
    a.op("mov.w", imm(1), at(RESULTS + 32));
    a.op("inc.w", at(RESULTS + 36));
    a.op("retis", imm(0));

    a.bind(nmi_handler);
    a.op("inc.w", at(RESULTS + 40));
    a.op("retis", imm(0));

    r.load(a);
    r.bus.poke32(SBR + 4 * 51, a.address_of(trap_handler));
    r.bus.poke32(SBR + 4 * 65, a.address_of(irq_handler));
    r.bus.poke32(SBR + 4 * 2, a.address_of(nmi_handler));

    bool nmi_requested = false;
    r.bus.on_io_write16 = [&](uint32_t port, uint16_t) {
        if (port == IRQ_PORT) r.cpu.set_irq_line(2);
        if (port == NMI_PORT) nmi_requested = true;
    };
    r.cpu.irq_acknowledge = [] { return 1; };
    std::vector<int32_t> vectors;
    r.cpu.interrupt_hook = [&](int32_t v, uint32_t, uint32_t) { vectors.push_back(v); };

    const uint32_t end = a.address_of(done);
    for (int i = 0; i < 10000 && r.cpu.reg[v60_device::R_PC] != end; ++i) {
        r.cpu.run(8);
        if (nmi_requested) {
            nmi_requested = false;
            r.cpu.set_nmi_line(1);
        }
    }
    ASSERT_EQ(r.cpu.reg[v60_device::R_PC], end);

    const uint32_t expected[] = {55, 49, 15, 2, 10, 0x166, 0x77, 0x7777, 1, 1, 1, 0x8000};
    const char* names[] = {"dbr loop", "jsr/ret", "call/ret", "bsr/rsr", "pushm/popm", "ldtask r6",
                           "ldtask r7", "trap",    "irq flag", "irq count", "nmi count", "final sp"};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(r.bus.peek32(RESULTS + 4 * i), expected[i]) << names[i];
    EXPECT_EQ(vectors, (std::vector<int32_t>{65, 2}));
    EXPECT_EQ(r.bus.peek32(TASK), 0xE000u); // TKCW as reset left it
    // Back on the level 0 stack with interrupts enabled; the interrupt
    // stack was left where the task switch saved it.
    EXPECT_EQ(r.cpu.reg[v60_device::R_PSW] & 0x10040000, 0x00040000u);
    EXPECT_EQ(r.cpu.reg[v60_device::R_ISP], 0x9000u);
}

} // namespace
