// The core's host interface: context swapping, the watch hook, interrupts,
// STOP, trace and reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "lib/m68k/m68k.h"
#include "tests/m68k/test_bus.h"
#include "tests/support/binary_file.h"
#include "tests/support/build_paths.h"

namespace {

using m68k_test::bus;

std::vector<uint8_t> program(const std::string& name) {
    std::vector<uint8_t> image = test_support::read_binary(test_support::build_path(std::string(M1_M68K_PROGRAM_DIR) + "/" + name));
    EXPECT_GT(image.size(), 0x100u) << name << " was not assembled";
    return image;
}

uint32_t be32(const std::vector<uint8_t>& image, uint32_t at) {
    return (static_cast<uint32_t>(image.at(at)) << 24) | (image.at(at + 1) << 16) | (image.at(at + 2) << 8) |
           image.at(at + 3);
}

// The whole visible register file.
using Snapshot = std::array<uint32_t, 20>;

Snapshot snapshot() {
    Snapshot s{};
    for (int i = 0; i < 16; ++i) s[i] = m68k_get_reg(nullptr, static_cast<m68k_register_t>(i));
    s[16] = m68k_get_reg(nullptr, M68K_REG_PC);
    s[17] = m68k_get_reg(nullptr, M68K_REG_SR);
    s[18] = m68k_get_reg(nullptr, M68K_REG_USP);
    s[19] = m68k_get_reg(nullptr, M68K_REG_ISP);
    return s;
}

// A fresh core in supervisor mode with interrupts masked, at pc.
void start_at(uint32_t pc, uint32_t ssp) {
    m68k_init();
    m68k_set_cpu_type(M68K_CPU_TYPE_68000);
    m68k_set_reg(M68K_REG_SR, 0x2700);
    m68k_set_reg(M68K_REG_ISP, ssp);
    m68k_set_reg(M68K_REG_PC, pc);
}

void load_image(const std::vector<uint8_t>& image) {
    bus().clear_written();
    bus().load(0, image);
    bus().on_watch = nullptr;
    std::memset(m68k_watch, 0, sizeof m68k_watch);
}

std::vector<uint8_t> ram(uint32_t from, uint32_t to) {
    return std::vector<uint8_t>(bus().ram.begin() + from, bus().ram.begin() + to);
}

int slice_a(int i) { return 50 + (i * 37) % 113; }
int slice_b(int i) { return 20 + (i * 53) % 71; }
constexpr int kSlices = 600;

TEST(M68kCore, SwappedContextsRunAsIfAlone) {
    const std::vector<uint8_t> image = program("two_tasks.bin");
    const uint32_t task_a = be32(image, 0x40), task_b = be32(image, 0x44);

    load_image(image);
    start_at(task_a, 0x8000);
    for (int i = 0; i < kSlices; ++i) m68k_execute(slice_a(i));
    const Snapshot alone_a = snapshot();
    const std::vector<uint8_t> memory_a = ram(0x10000, 0x10400), stack_a = ram(0x7F00, 0x8000);

    load_image(image);
    start_at(task_b, 0x9000);
    for (int i = 0; i < kSlices; ++i) {
        if (i % 3 == 0) m68k_set_irq(M68K_IRQ_2);
        m68k_execute(slice_b(i));
    }
    const Snapshot alone_b = snapshot();
    const uint32_t interrupts = bus().peek16(0x20002);

    // Task A must have got somewhere, and B woke exactly once per request:
    // the core drops the request when it takes the interrupt.
    EXPECT_NE(alone_a[0], 0u);
    EXPECT_NE(memory_a, std::vector<uint8_t>(memory_a.size(), 0));
    EXPECT_EQ(interrupts, kSlices / 3u);
    EXPECT_EQ(alone_b[7], kSlices / 3u);

    load_image(image);
    std::vector<uint8_t> context_a(m68k_context_size()), context_b(m68k_context_size());
    start_at(task_a, 0x8000);
    EXPECT_EQ(m68k_get_context(context_a.data()), context_a.size());
    start_at(task_b, 0x9000);
    m68k_get_context(context_b.data());
    for (int i = 0; i < kSlices; ++i) {
        m68k_set_context(context_a.data());
        m68k_execute(slice_a(i));
        m68k_get_context(context_a.data());
        m68k_set_context(context_b.data());
        if (i % 3 == 0) m68k_set_irq(M68K_IRQ_2);
        m68k_execute(slice_b(i));
        m68k_get_context(context_b.data());
    }
    EXPECT_EQ(bus().peek16(0x20002), interrupts);
    EXPECT_EQ(ram(0x10000, 0x10400), memory_a);
    EXPECT_EQ(ram(0x7F00, 0x8000), stack_a);
    m68k_set_context(context_a.data());
    EXPECT_EQ(snapshot(), alone_a);
    m68k_set_context(context_b.data());
    EXPECT_EQ(snapshot(), alone_b);
    // A saved context can be read without loading it.
    EXPECT_EQ(m68k_get_reg(context_a.data(), M68K_REG_D0), alone_a[0]);
}

// Skipping passes of a counted loop from the hook (count down D1, charge the
// passes' cycles to the slice) must end in the same state as running them,
// with m68k_execute reporting only the cycles that really ran.
TEST(M68kCore, WatchHookChargesSkippedPassesToTheSlice) {
    const std::vector<uint8_t> image = program("idle_loop.bin");
    const uint32_t start = be32(image, 4), wait = be32(image, 0x40);
    constexpr int kPass = 18;  // SUBQ.L 8 + BNE taken 10
    constexpr int kSetup = 16; // MOVEQ 4 + MOVE.L #imm 12

    struct Run {
        int returned, charged, hits;
        Snapshot regs;
    };
    auto run = [&](bool watch, uint32_t offset, int budget) {
        load_image(image);
        bus().load(0x40000 + 0x100, std::vector<uint8_t>(image.begin() + 0x100, image.end()));
        Run r{0, 0, 0, {}};
        if (watch) m68k_watch[wait >> 1] = 1;
        bus().on_watch = [&](uint32_t pc) {
            EXPECT_EQ(pc, wait);
            if (r.hits++ == 0) {
                EXPECT_EQ(m68k_cycles_run(), kSetup);
            }
            int remaining = m68k_cycles_remaining();
            int d1 = static_cast<int>(m68k_get_reg(nullptr, M68K_REG_D1));
            int k = std::min((remaining - 1) / kPass, d1 - 1);
            if (k > 0) {
                m68k_set_reg(M68K_REG_D1, static_cast<unsigned>(d1 - k));
                m68k_modify_timeslice(-k * kPass);
                EXPECT_EQ(m68k_cycles_remaining(), remaining - k * kPass);
                r.charged += k * kPass;
            }
        };
        start_at(start + offset, 0x8000);
        r.returned = m68k_execute(budget);
        r.regs = snapshot();
        return r;
    };

    for (int budget : {200, 1234, 99999}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        const Run plain = run(false, 0, budget);
        const Run watched = run(true, 0, budget);
        EXPECT_GT(watched.hits, 0);
        EXPECT_GT(watched.charged, 0);
        EXPECT_EQ(watched.regs, plain.regs);
        EXPECT_EQ(watched.returned + watched.charged, plain.returned);
        EXPECT_LE(watched.returned, budget - watched.charged + kPass);
        // The same code above the watched range never calls the hook.
        const Run high = run(true, 0x40000, budget);
        EXPECT_EQ(high.hits, 0);
        EXPECT_EQ(high.returned, plain.returned);
    }
}

// Hand-assembled: a NOP / BRA.S loop at 0x1000; each autovector points at a
// handler (NOP, BRA.S *) at 0x2000 + level * 0x10; trace at 0x3000.
void load_interrupt_fixture() {
    load_image({});
    auto& b = bus();
    b.poke16(0x1000, 0x4E71);
    b.poke16(0x1002, 0x60FC);
    for (uint32_t level = 1; level <= 7; ++level) {
        b.poke32((24 + level) * 4, 0x2000 + level * 0x10);
        b.poke16(0x2000 + level * 0x10, 0x4E71);
        b.poke16(0x2002 + level * 0x10, 0x60FE);
    }
    b.poke32(9 * 4, 0x3000);
    b.poke16(0x3000, 0x60FE);
}

TEST(M68kCore, InterruptsFollowTheMaskAndClearWhenTaken) {
    struct Case {
        uint32_t mask, level;
        bool taken;
    };
    const Case cases[] = {{3, 2, false}, {3, 3, false}, {3, 4, true}, {0, 1, true}, {6, 6, false}, {7, 6, false},
                          {7, 7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.mask) + " level " + std::to_string(c.level));
        load_interrupt_fixture();
        start_at(0x1000, 0x8000);
        m68k_set_reg(M68K_REG_SR, 0x2000 | (c.mask << 8));
        m68k_set_irq(c.level);
        const int used = m68k_execute(1);
        const uint32_t handler = 0x2000 + c.level * 0x10;
        if (c.taken) {
            EXPECT_EQ(used, 44 + 4);  // exception processing, then the handler's NOP
            EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_PC), handler + 2);
            EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_SR), 0x2000u | (c.level << 8));
            EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_SP), 0x8000u - 6);
            EXPECT_EQ(bus().peek16(0x8000 - 6), 0x2000 | (c.mask << 8));
            EXPECT_EQ(bus().peek16(0x8000 - 2), 0x1000);
            // The request was dropped: unmasking does not take it again.
            m68k_set_reg(M68K_REG_SR, 0x2000);
            m68k_execute(100);
            EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_SP), 0x8000u - 6);
        } else {
            EXPECT_EQ(used, 4);
            EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_SP), 0x8000u);
            // Still pending: lowering the mask lets it in.
            m68k_set_reg(M68K_REG_SR, 0x2000);
            m68k_execute(1);
            EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_SP), 0x8000u - 6);
            EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_PC), handler + 2);
        }
    }
}

TEST(M68kCore, StopSleepsThroughWholeSlicesUntilAnInterrupt) {
    load_interrupt_fixture();
    bus().poke16(0x1000, 0x4E72);  // STOP #$2000
    bus().poke16(0x1002, 0x2000);
    bus().poke16(0x1004, 0x4E71);
    start_at(0x1000, 0x8000);
    EXPECT_EQ(m68k_execute(1000), 1000);
    EXPECT_EQ(m68k_execute(50), 50);
    EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_PC), 0x1004u);
    EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_SR), 0x2000u);
    m68k_set_irq(M68K_IRQ_1);
    EXPECT_EQ(m68k_execute(1), 44 + 4);
    EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_PC), 0x2012u);
    EXPECT_EQ(bus().peek16(0x8000 - 2), 0x1004);  // returns past the STOP
}

TEST(M68kCore, TraceTakesAnExceptionAfterEachInstruction) {
    load_interrupt_fixture();
    start_at(0x1000, 0x8000);
    m68k_set_reg(M68K_REG_SR, 0xA700);
    EXPECT_EQ(m68k_execute(1), 4);  // the NOP
    EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_PC), 0x1002u);
    EXPECT_EQ(m68k_execute(1), 34 + 10);  // trace, then BRA.S * in the handler
    EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_PC), 0x3000u);
    EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_SR), 0x2700u);
    EXPECT_EQ(bus().peek16(0x8000 - 6), 0xA700);
    EXPECT_EQ(bus().peek16(0x8000 - 2), 0x1002);
}

TEST(M68kCore, ResetLoadsVectorsAndStackPointersFollowTheMode) {
    load_image({});
    bus().poke32(0, 0x7000);
    bus().poke32(4, 0x1000);
    bus().poke16(0x1000, 0x4E71);
    m68k_init();
    m68k_set_reg(M68K_REG_SR, 0x001F);
    m68k_pulse_reset();
    EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_SR), 0x2700u);
    EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_A7), 0x7000u);
    EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_PC), 0x1000u);

    m68k_set_reg(M68K_REG_USP, 0x4000);
    EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_A7), 0x7000u);
    m68k_set_reg(M68K_REG_SR, 0x0000);  // to user mode: A7 is now the USP
    EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_A7), 0x4000u);
    EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_ISP), 0x7000u);
    m68k_set_reg(M68K_REG_ISP, 0x6000);
    m68k_set_reg(M68K_REG_SR, 0x2000);
    EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_A7), 0x6000u);
    EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_USP), 0x4000u);
}


TEST(M68kCore, FaultWhileStackingAFaultHaltsUntilReset) {
    load_interrupt_fixture();
    bus().poke32(0, 0x7000);
    bus().poke32(4, 0x1000);
    bus().poke16(0x1000, 0x3010);  // MOVE.W (A0),D0 with A0 odd
    start_at(0x1000, 0x7FFF);      // and an odd stack for the frame
    m68k_set_reg(M68K_REG_A0, 0x4001);
    EXPECT_EQ(m68k_execute(500), 500);
    m68k_set_irq(M68K_IRQ_7);
    EXPECT_EQ(m68k_execute(500), 500);
    EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_PC), 0x1002u);  // nothing ran

    m68k_pulse_reset();
    m68k_set_irq(M68K_IRQ_NONE);
    m68k_execute(1);
    EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_PPC), 0x1000u);
    EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_A7), 0x7000u - 14);  // a proper fault frame now
}


// Encodings that later family members use, or that name an addressing mode
// the instruction cannot take, are illegal instructions on the 68000.
TEST(M68kCore, EncodingsThe68000LacksTakeTheIllegalVector) {
    const uint16_t opcodes[] = {
        0x4E74,  // RTD
        0x42C0,  // MOVE CCR,D0
        0x4848,  // BKPT
        0x49C0,  // EXTB.L / LEA with a data register
        0x0E10,  // MOVES
        0x1048,  // MOVE.B A0,D0
        0x4C00,  // MULL
        0x4100,  // CHK.L
        0x4A48,  // TST.W A0
        0x0C3A,  // CMPI.B #,(d16,PC)
        0x08FC,  // BSET #,#imm
        0x4CE0,  // MOVEM.L -(A0),regs
        0xE8C0,  // BFTST
        0x7100,  // MOVEQ with bit 8 set
    };
    for (uint16_t op : opcodes) {
        SCOPED_TRACE(testing::Message() << std::hex << "opcode " << op);
        load_interrupt_fixture();
        bus().poke32(4 * 4, 0x3000);
        bus().poke16(0x1000, op);
        start_at(0x1000, 0x8000);
        EXPECT_EQ(m68k_execute(1), 34);
        EXPECT_EQ(m68k_get_reg(nullptr, M68K_REG_PC), 0x3000u);
        EXPECT_EQ(bus().peek16(0x8000 - 2), 0x1000);  // returns to the instruction
    }
}

}  // namespace
