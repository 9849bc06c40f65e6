// Interrupt acceptance, the EI delay, HALT, NMI, the prefix rule and what the
// callbacks see, on small hand-assembled programs.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "tests/z80/flat_machine.h"

namespace {

using z80_test::flat_machine;

// Runs the Z80 core one z80_step at a time and checks registers, stack and T-states in between.
// z80_gen_int and z80_gen_nmi only leave a request pending; the next step that may accept it does
// so instead of running an instruction, pushing PC and jumping to the handler. For a maskable
// request that depends on iff1, on a preceding EI and on an unfinished prefix. Most tests call
// `enable` first, since it sets the PC, stack, flip-flops and mode they rely on.
static_assert(std::is_trivially_copyable_v<z80_cpu>, "boards save the processor record by copying it");

constexpr uint8_t NOP = 0x00, EI = 0xFB, DI = 0xF3, HALT = 0x76;
constexpr uint8_t PF = 0x04;

// Pushed words lie low byte first: 00 at 7FFE and 01 at 7FFF read as 0100.
uint16_t word_at(const flat_machine& m, uint16_t a) { return static_cast<uint16_t>(m.ram[a] | (m.ram[a + 1] << 8)); }

// A machine at 0100 with the stack at 8000 and interrupts enabled in `mode`.
void enable(flat_machine& m, uint8_t mode) {
    m.cpu.pc = 0x0100;
    m.cpu.sp = 0x8000;
    // Setting the flip-flops directly avoids the delay of an EI, so a request raised now is taken
    // by the very next step.
    m.cpu.iff1 = m.cpu.iff2 = 1;
    m.cpu.im = mode;
}

TEST(Z80Interrupts, EachModeVectorsAndCosts) {
    struct Case {
        const char* name;
        uint8_t mode, data, i;
        uint16_t target;
        int t_states;
    } cases[] = {
        {"mode 0 runs RST 38", 0, 0xFF, 0, 0x0038, 13},
        {"mode 0 runs RST 08", 0, 0xCF, 0, 0x0008, 13},
        {"mode 1 ignores the data byte", 1, 0x12, 0, 0x0038, 13},
        {"mode 2 reads the vector at I:data", 2, 0x34, 0x12, 0xBEEF, 19},
    };
    for (const Case& c : cases) {
        flat_machine m;
        enable(m, c.mode);
        m.cpu.i = c.i;
        // R counts in its low seven bits, so one fetch wraps 7F to 00 without a carry into bit 7.
        m.cpu.r = 0x7F;
        // Only mode 2 reads these bytes: I = 12 and data 34 form address 1234, and EF BE gives
        // BEEF.
        m.load(0x1234, {0xEF, 0xBE});
        z80_gen_int(&m.cpu, c.data);
        // This step is the acceptance itself. Nothing at 0100 runs, which is why 0100 is the
        // return address.
        int t = z80_step(&m.cpu);
        EXPECT_EQ(t, c.t_states) << c.name;
        EXPECT_EQ(m.cpu.pc, c.target) << c.name;
        EXPECT_EQ(m.cpu.wz, c.target) << c.name;
        EXPECT_EQ(m.cpu.sp, 0x7FFE) << c.name;
        EXPECT_EQ(word_at(m, 0x7FFE), 0x0100) << c.name << ": return address";
        EXPECT_EQ(m.cpu.iff1 | m.cpu.iff2, 0) << c.name;
        EXPECT_EQ(m.cpu.int_pending, 0) << c.name << ": acceptance clears the request";
        EXPECT_EQ(m.cpu.r, 0x00) << c.name << ": the acknowledge counts as one fetch, bit 7 kept";
        EXPECT_EQ(m.cpu.cycles, static_cast<uint64_t>(c.t_states)) << c.name;
    }
}

TEST(Z80Interrupts, EiDelaysAcceptanceByOneInstruction) {
    // EI EI NOP NOP: the request waits until the instruction after the last EI is done.
    flat_machine m;
    enable(m, 1);
    m.cpu.iff1 = m.cpu.iff2 = 0;
    m.load(0x0100, {EI, EI, NOP, NOP});
    z80_gen_int(&m.cpu, 0xFF);
    // The second EI starts the delay anew; otherwise the request would be taken at 0102 instead of
    // 0103.
    for (uint16_t pc : {0x0101, 0x0102, 0x0103}) {
        z80_step(&m.cpu);
        ASSERT_EQ(m.cpu.pc, pc);
        EXPECT_EQ(m.cpu.int_pending, 1);
    }
    EXPECT_EQ(z80_step(&m.cpu), 13);
    EXPECT_EQ(m.cpu.pc, 0x0038);
    EXPECT_EQ(word_at(m, m.cpu.sp), 0x0103);
}

TEST(Z80Interrupts, RequestHeldWhileDisabledAndDroppable) {
    // Raised after DI: the request stays pending, untouched, until EI and
    // the instruction after it have run.
    flat_machine d;
    enable(d, 1);
    d.load(0x0100, {DI, NOP, NOP, EI, NOP, NOP});
    z80_step(&d.cpu); // DI
    z80_gen_int(&d.cpu, 0xFF);
    for (int n = 0; n < 2; ++n) z80_step(&d.cpu);
    EXPECT_EQ(d.cpu.pc, 0x0103);
    EXPECT_EQ(d.cpu.int_pending, 1);
    z80_step(&d.cpu); // EI
    z80_step(&d.cpu); // NOP after EI
    EXPECT_EQ(d.cpu.pc, 0x0105);
    z80_step(&d.cpu);
    EXPECT_EQ(d.cpu.pc, 0x0038) << "held request taken once enabled";

    // A device that drops its line before interrupts come back is never heard.
    flat_machine w;
    enable(w, 1);
    w.load(0x0100, {DI, NOP, EI, NOP, NOP});
    z80_step(&w.cpu);
    z80_gen_int(&w.cpu, 0xFF);
    z80_step(&w.cpu);
    // Clearing the pending field is all it takes to drop the line.
    w.cpu.int_pending = 0;
    for (int n = 0; n < 3; ++n) z80_step(&w.cpu);
    EXPECT_EQ(w.cpu.pc, 0x0105);
}

TEST(Z80Interrupts, HaltWaitsAndIsWokenByInterrupts) {
    for (bool nmi : {false, true}) {
        flat_machine m;
        enable(m, 1);
        if (nmi) m.cpu.iff1 = 0; // NMI wakes HALT even with interrupts disabled
        m.cpu.iff2 = 1;
        m.load(0x0100, {HALT, NOP});
        EXPECT_EQ(z80_step(&m.cpu), 4);
        ASSERT_EQ(m.cpu.halted, 1);
        // Read after HALT's own fetch, so the three waiting steps add exactly 3.
        uint8_t r = m.cpu.r;
        for (int n = 0; n < 3; ++n) EXPECT_EQ(z80_step(&m.cpu), 4);
        EXPECT_EQ(m.cpu.pc, 0x0101) << "HALT leaves PC past itself";
        EXPECT_EQ(m.cpu.r, r + 3) << "each HALT cycle is an opcode fetch";
        if (nmi) {
            z80_gen_nmi(&m.cpu);
            EXPECT_EQ(z80_step(&m.cpu), 11);
            EXPECT_EQ(m.cpu.pc, 0x0066);
        } else {
            z80_gen_int(&m.cpu, 0xFF);
            EXPECT_EQ(z80_step(&m.cpu), 13);
            EXPECT_EQ(m.cpu.pc, 0x0038);
        }
        EXPECT_EQ(m.cpu.halted, 0);
        EXPECT_EQ(word_at(m, m.cpu.sp), 0x0101) << "returns to the instruction after HALT";
    }
}

TEST(Z80Interrupts, NmiComesFirstKeepsIff2AndRetnRestoresIt) {
    flat_machine m;
    enable(m, 1);
    m.load(0x0100, {NOP});
    m.load(0x0066, {0xED, 0x45}); // RETN
    z80_gen_int(&m.cpu, 0xFF);
    z80_gen_nmi(&m.cpu);
    EXPECT_EQ(z80_step(&m.cpu), 11);
    EXPECT_EQ(m.cpu.pc, 0x0066);
    EXPECT_EQ(m.cpu.iff1, 0);
    EXPECT_EQ(m.cpu.iff2, 1);
    EXPECT_EQ(m.cpu.nmi_pending, 0);
    EXPECT_EQ(m.cpu.int_pending, 1) << "the maskable request waits";
    // RETN copies iff2 back to iff1 and, unlike EI, adds no delay, so the waiting request is taken
    // before the NOP at 0100 runs.
    EXPECT_EQ(z80_step(&m.cpu), 14);
    EXPECT_EQ(m.cpu.pc, 0x0100);
    EXPECT_EQ(m.cpu.iff1, 1);
    z80_step(&m.cpu);
    EXPECT_EQ(m.cpu.pc, 0x0038) << "then the maskable one is taken";
}

TEST(Z80Interrupts, InterruptRightAfterLdAIClearsParity) {
    for (bool right_after : {true, false}) {
        flat_machine m;
        enable(m, 1);
        m.load(0x0100, {0xED, 0x57, NOP}); // LD A,I: P/V = IFF2 = 1
        z80_step(&m.cpu);
        ASSERT_TRUE(m.cpu.af & PF);
        if (!right_after) z80_step(&m.cpu);
        z80_gen_int(&m.cpu, 0xFF);
        z80_step(&m.cpu);
        EXPECT_EQ(m.cpu.pc, 0x0038);
        EXPECT_EQ((m.cpu.af & PF) != 0, !right_after) << (right_after ? "right after" : "one NOP later");
    }
}

TEST(Z80Interrupts, InitResetsStateAndLeavesAnUnconnectedBus) {
    z80_cpu cpu;
    // With this filler, each zero checked below must be the work of z80_init and not of memory
    // that happened to be clear.
    std::memset(&cpu, 0xA5, sizeof cpu);
    z80_init(&cpu);
    EXPECT_EQ(cpu.pc, 0);
    EXPECT_EQ(cpu.af, 0xFFFF);
    EXPECT_EQ(cpu.sp, 0xFFFF);
    EXPECT_EQ(cpu.i | cpu.r | cpu.iff1 | cpu.iff2 | cpu.im | cpu.halted | cpu.ei, 0);
    EXPECT_EQ(cpu.int_pending | cpu.nmi_pending, 0);
    EXPECT_EQ(cpu.cycles, 0u);
    // With no callbacks installed the bus reads 0xFF: RST 38, pushing into nowhere.
    EXPECT_EQ(z80_step(&cpu), 11);
    EXPECT_EQ(cpu.pc, 0x0038);
    EXPECT_EQ(cpu.sp, 0xFFFD);
}

TEST(Z80Interrupts, PrefixChainKeepsOnlyTheLastPrefixAndBlocksInterrupts) {
    flat_machine m;
    enable(m, 1);
    m.cpu.ix = 0x1111;
    m.load(0x0100, {0xDD, 0xFD, 0x21, 0x34, 0x12}); // DD, then LD IY,1234
    // The DD is a step of its own here. FD then replaces it, so IY is loaded and IX keeps its
    // value.
    EXPECT_EQ(z80_step(&m.cpu), 4);
    EXPECT_EQ(m.cpu.pc, 0x0101);
    z80_gen_int(&m.cpu, 0xFF);
    EXPECT_EQ(z80_step(&m.cpu), 14) << "no interrupt between a prefix and its instruction";
    EXPECT_EQ(m.cpu.iy, 0x1234);
    EXPECT_EQ(m.cpu.ix, 0x1111);
    EXPECT_EQ(m.cpu.pc, 0x0105);

    // ED ignores an index prefix: DD ED 4A is ADC HL,BC, 4 T-states late.
    flat_machine e;
    enable(e, 1);
    // Carry must be clear for 1000 + 0234 = 1234; a carry left set would give 1235.
    e.cpu.af = 0x0000;
    e.cpu.hl = 0x1000;
    e.cpu.ix = 0x2000;
    e.cpu.bc = 0x0234;
    e.load(0x0100, {0xDD, 0xED, 0x4A});
    EXPECT_EQ(z80_step(&e.cpu), 19);
    EXPECT_EQ(e.cpu.hl, 0x1234);
    EXPECT_EQ(e.cpu.ix, 0x2000);
    EXPECT_EQ(e.cpu.r, 3) << "three opcode fetches";
}

TEST(Z80Core, CallbacksSeeTheCycleCountOfTheInstructionStart) {
    // Boards time their devices from `cycles` inside the callbacks.
    struct probe {
        z80_cpu cpu;
        uint8_t ram[16] = {0x00, 0x3A, 0x0E, 0x00, 0xD3, 0x7F}; // NOP; LD A,(000E); OUT (7F),A
        uint64_t read_at = ~0ull, out_at = ~0ull;
    } p;
    // This must come before the callbacks are installed, since it leaves the bus unconnected. The
    // user pointer lets the captureless lambdas reach the probe.
    z80_init(&p.cpu);
    p.cpu.user = &p;
    p.cpu.read = [](void* u, uint16_t a) {
        auto& q = *static_cast<probe*>(u);
        if (a == 0x000E) q.read_at = q.cpu.cycles;
        return q.ram[a & 15];
    };
    p.cpu.port_out = [](void* u, uint16_t, uint8_t) {
        auto& q = *static_cast<probe*>(u);
        q.out_at = q.cpu.cycles;
    };
    for (int n = 0; n < 3; ++n) z80_step(&p.cpu);
    // The count stands still while an instruction runs: the load begins at 4, OUT at 4 + 13 = 17,
    // and 28 is reached once OUT is done.
    EXPECT_EQ(p.read_at, 4u);
    EXPECT_EQ(p.out_at, 4u + 13u);
    EXPECT_EQ(p.cpu.cycles, 4u + 13u + 11u);
}

} // namespace
