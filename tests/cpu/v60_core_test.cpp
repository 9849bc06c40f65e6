// The V60 core: reset state, the run loop's cycle accounting, interrupts,
// PSW and stack banking, saved state and the bus's default I/O slots.
#include "cpu/v60.h"
#include "tests/cpu/v60_rig.h"
#include "tests/support/flat_ram_bus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using test_support::flat_ram_bus;

struct V60Core : ::testing::Test {
    flat_ram_bus bus;
    v60_device cpu;
    void SetUp() override { test_support::attach(cpu, bus, -16); }
};

TEST_F(V60Core, ResetState) {
    for (uint32_t& r : cpu.reg) r = 0xDEADBEEF;
    cpu.flag_cy = cpu.flag_z = 1;
    cpu.irq_line = 2;
    cpu.own_cycles = 55;
    cpu.reset();
    EXPECT_EQ(cpu.reg[v60_device::R_PC], 0xFFFFF0u);
    EXPECT_EQ(cpu.reg[v60_device::R_PSW], 0x10000000u);
    EXPECT_EQ(cpu.reg[v60_device::R_PIR], 0x6000u);
    EXPECT_EQ(cpu.reg[v60_device::R_SYCW], 0x70u);
    EXPECT_EQ(cpu.reg[v60_device::R_TKCW], 0xE000u);
    EXPECT_EQ(cpu.reg[v60_device::R_PSW2], 0xF002u);
    for (int i = 0; i < v60_device::REGISTER_COUNT; ++i) {
        if (i == v60_device::R_PC || i == v60_device::R_PSW || i == v60_device::R_PIR || i == v60_device::R_SYCW ||
            i == v60_device::R_TKCW || i == v60_device::R_PSW2)
            continue;
        EXPECT_EQ(cpu.reg[i], 0u) << "register " << i;
    }
    EXPECT_EQ(cpu.flag_cy | cpu.flag_ov | cpu.flag_s | cpu.flag_z, 0);
    EXPECT_EQ(cpu.irq_line, 0);
    EXPECT_EQ(cpu.own_cycles, 0);
}

TEST_F(V60Core, RunChargesEightCyclesAndCarriesTheOvershoot) {
    bus.load(0xFFFFF0, {0xCD, 0xCD, 0xCD, 0xCD}); // NOP x4
    EXPECT_EQ(cpu.run(1), 1);
    EXPECT_EQ(cpu.reg[v60_device::R_PC], 0xFFFFF1u);
    EXPECT_EQ(cpu.own_cycles, -7);
    EXPECT_EQ(cpu.run(5), 5);
    EXPECT_EQ(cpu.reg[v60_device::R_PC], 0xFFFFF1u);
    EXPECT_EQ(cpu.own_cycles, -2);
}

// A branch to itself spends the rest of a slice at once; the count, PC and
// previous PC come out as if each turn had run (an instruction hook, which
// must see every turn, keeps the loop turning).
TEST_F(V60Core, BranchToItselfSpendsTheSliceAsTheTurnsWould) {
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
    };
    const Case cases[] = {{"BR 8-bit", {0x6A, 0x00}}, {"BR 16-bit", {0x7A, 0x00, 0x00}}};
    for (const Case& c : cases) {
        flat_ram_bus turned_bus;
        v60_device turned;
        test_support::attach(turned, turned_bus, -16);
        int turns = 0;
        turned.instruction_hook = [&](uint32_t) { ++turns; };
        test_support::attach(cpu, bus, -16);
        bus.load(0xFFFFF0, c.code);
        turned_bus.load(0xFFFFF0, c.code);
        for (int32_t slice : {1003, 8, 77}) {
            cpu.run(slice);
            turned.run(slice);
            EXPECT_EQ(cpu.own_cycles, turned.own_cycles) << c.name << ", slice " << slice;
            EXPECT_EQ(cpu.reg[v60_device::R_PC], 0xFFFFF0u) << c.name;
            EXPECT_EQ(cpu.prev_pc, turned.prev_pc) << c.name;
        }
        EXPECT_EQ(turns, 126 + 1 + 9) << c.name;
    }
}

} // namespace

namespace {

using v60_test::PSW_IE;
using v60_test::PSW_IS;

// A run of NOPs at 0x1000, the vector table at SBR = 0x10000 with every
// vector pointing at its own NOP handler, an interrupt stack at 0x9000.
struct V60Interrupts : ::testing::Test {
    flat_ram_bus bus{1u << 20};
    v60_device cpu;
    std::vector<std::tuple<int32_t, uint32_t, uint32_t>> entries;

    void SetUp() override {
        test_support::attach(cpu, bus, 0x1000);
        for (uint32_t a = 0x1000; a < 0x1100; ++a) bus.load(a, {0xCD});
        cpu.reg[v60_device::R_SBR] = 0x10000;
        for (uint32_t v = 0; v < 256; ++v) {
            bus.poke32(0x10000 + 4 * v, 0x20000 + 0x10 * v);
            bus.load(0x20000 + 0x10 * v, {0xCD, 0xCD, 0xCD, 0xCD});
        }
        cpu.reg[v60_device::R_SP] = 0x9000;
        cpu.interrupt_hook = [this](int32_t v, uint32_t from, uint32_t to) { entries.emplace_back(v, from, to); };
    }
};

TEST_F(V60Interrupts, RunZeroTakesAPendingInterruptAndRunsNothing) {
    cpu.reg[v60_device::R_PSW] |= PSW_IE;
    cpu.set_irq_line(2);
    EXPECT_EQ(cpu.run(0), 0);
    EXPECT_EQ(cpu.reg[v60_device::R_PC], 0x20000u + 0x10 * 64); // no acknowledge hook: vector 64
    EXPECT_EQ(cpu.irq_line, 0);
    EXPECT_EQ(cpu.irq_taken, 1);
    EXPECT_EQ(cpu.own_cycles, 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], std::make_tuple(64, 0x1000u, 0x20400u));
}

TEST_F(V60Interrupts, RequestsWaitWhileDisabledAndTheAcknowledgeChoosesTheVector) {
    cpu.irq_acknowledge = [] { return 5; };
    cpu.set_irq_line(2);
    cpu.run(8);
    EXPECT_EQ(cpu.irq_line, 2);
    EXPECT_EQ(cpu.reg[v60_device::R_PC], 0x1001u);
    cpu.reg[v60_device::R_PSW] |= PSW_IE;
    cpu.run(8);
    EXPECT_EQ(cpu.irq_line, 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(std::get<0>(entries[0]), 69);
}

TEST_F(V60Interrupts, AHeldLineIsTakenAgainOnceTheHandlerReenables) {
    cpu.reg[v60_device::R_PSW] |= PSW_IE;
    cpu.set_irq_line(1);
    cpu.run(8 * 4);
    // Entry clears the enable bit: taken once, the handler's NOPs run.
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(cpu.irq_line, 1);
    EXPECT_EQ(cpu.reg[v60_device::R_PSW] & PSW_IE, 0u);
    cpu.v60WritePSW(cpu.v60ReadPSW() | PSW_IE);
    cpu.run(8);
    EXPECT_EQ(entries.size(), 2u);
}

TEST_F(V60Interrupts, EntryFromALevelStackSwitchesToTheInterruptStack) {
    cpu.v60WritePSW(0x02000000 | PSW_IE | 0x5); // level 2 stack; Z and OV from the PSW
    cpu.reg[v60_device::R_ISP] = 0x9000;
    cpu.reg[v60_device::R_SP] = 0x7000;
    cpu.flag_cy = 1; // folded in at entry
    cpu.set_irq_line(2);
    cpu.run(0);
    EXPECT_EQ(cpu.reg[v60_device::R_L2SP], 0x7000u);
    EXPECT_EQ(cpu.reg[v60_device::R_SP], 0x9000u - 8);
    EXPECT_EQ(bus.peek32(0x9000 - 4), 0x02000000u | PSW_IE | 0xD);
    EXPECT_EQ(bus.peek32(0x9000 - 8), 0x1000u);
    // Level 0, interrupt stack, enable cleared, bit 31 set; the flags stay.
    EXPECT_EQ(cpu.reg[v60_device::R_PSW], 0x80000000u | PSW_IS | 0xD);
}

TEST_F(V60Interrupts, EntryOnTheInterruptStackPushesBelowTheCurrentSp) {
    cpu.reg[v60_device::R_PSW] |= PSW_IE;
    cpu.reg[v60_device::R_ISP] = 0x1234;
    cpu.set_irq_line(2);
    cpu.run(0);
    EXPECT_EQ(cpu.reg[v60_device::R_SP], 0x9000u - 8);
    EXPECT_EQ(cpu.reg[v60_device::R_ISP], 0x1234u);
}

TEST_F(V60Interrupts, NmiIsEdgeTriggeredAndNotMaskable) {
    cpu.set_nmi_line(1);
    cpu.set_nmi_line(1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(std::get<0>(entries[0]), 2);
    EXPECT_EQ(cpu.reg[v60_device::R_PC], 0x20020u);
    cpu.set_nmi_line(0);
    cpu.set_nmi_line(1);
    EXPECT_EQ(entries.size(), 2u);
}

TEST_F(V60Interrupts, InstructionHookMayRedirectTheFetch) {
    std::vector<uint32_t> seen;
    bus.load(0x3000, {0xCD});
    cpu.instruction_hook = [&](uint32_t pc) {
        seen.push_back(pc);
        if (pc == 0x1000) cpu.reg[v60_device::R_PC] = 0x3000;
    };
    cpu.run(16);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x1000, 0x3001}));
    EXPECT_EQ(cpu.prev_pc, 0x3001u);
    EXPECT_EQ(cpu.reg[v60_device::R_PC], 0x3002u);
}

TEST_F(V60Core, PswWriteSwitchesStacksOnlyWhenTheSelectedSlotChanges) {
    // Interrupt stack selected: a level change alone switches nothing.
    cpu.reg[v60_device::R_SP] = 0x100;
    cpu.v60WritePSW(0x13000000);
    EXPECT_EQ(cpu.reg[v60_device::R_SP], 0x100u);
    EXPECT_EQ(cpu.reg[v60_device::R_ISP], 0u);
    // Leaving it saves SP into ISP and loads the level 3 slot.
    cpu.reg[v60_device::R_L3SP] = 0x300;
    cpu.v60WritePSW(0x03000000);
    EXPECT_EQ(cpu.reg[v60_device::R_ISP], 0x100u);
    EXPECT_EQ(cpu.reg[v60_device::R_SP], 0x300u);
    // Between levels the slots trade places.
    cpu.reg[v60_device::R_L1SP] = 0x111;
    cpu.reg[v60_device::R_SP] = 0x333;
    cpu.v60WritePSW(0x01000008);
    EXPECT_EQ(cpu.reg[v60_device::R_L3SP], 0x333u);
    EXPECT_EQ(cpu.reg[v60_device::R_SP], 0x111u);
    EXPECT_EQ(cpu.flag_cy, 8); // a PSW load stores the bit's own value
}

TEST_F(V60Core, SaveAndLoadGoThroughTheCounterInUse) {
    int32_t other = 1234;
    cpu.own_cycles = -3;
    cpu.reg[7] = 77;
    cpu.m_operand_size = 11;
    cpu.cycle_counter = &other;
    const v60_device::state saved = cpu.save_state();
    EXPECT_EQ(saved.cycles, 1234);
    EXPECT_EQ(saved.own_cycles, -3);

    v60_device fresh;
    test_support::attach(fresh, bus);
    int32_t elsewhere = 0;
    fresh.cycle_counter = &elsewhere;
    fresh.load_state(saved);
    EXPECT_EQ(elsewhere, 1234);
    EXPECT_EQ(fresh.own_cycles, -3);
    EXPECT_EQ(fresh.reg[7], 77u);
    EXPECT_EQ(fresh.m_operand_size, 11);
}

TEST(V60Bus, DefaultIoSlotsGoThroughHalfwords) {
    flat_ram_bus bus;
    std::vector<std::pair<uint32_t, uint16_t>> writes;
    std::vector<uint32_t> reads;
    bus.on_io_write16 = [&](uint32_t a, uint16_t v) { writes.emplace_back(a, v); };
    bus.on_io_read16 = [&](uint32_t a) -> uint16_t {
        reads.push_back(a);
        return uint16_t(0xAB00 | (a & 0xFF));
    };
    v60_bus& b = bus;
    b.io_write8(0x101, 0xAB);
    b.io_write8(0x100, 0xAB);
    b.io_write32(0x200, 0x11223344);
    EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, uint16_t>>{
                          {0x100, 0xAB00}, {0x100, 0x00AB}, {0x200, 0x3344}, {0x202, 0x1122}}));
    EXPECT_EQ(b.io_read8(0x101), 0xAB);
    EXPECT_EQ(b.io_read8(0x100), 0x00);
    EXPECT_EQ(b.io_read32(0x300), 0xAB02AB00u);
    EXPECT_EQ(reads, (std::vector<uint32_t>{0x100, 0x100, 0x300, 0x302}));
}

TEST(V60Fatal, LogsHandsOverAndExitsWithOne) {
    // The message goes to the log, then to the handler without its line
    // breaks, and the program ends with exit code 1 rather than a signal.
    EXPECT_EXIT(
        {
            v60_set_fatal_handler([](const char* message) { std::fprintf(stderr, "box: [%s]\n", message); });
            v60_fatal("CPU - %s - %d (PC=%06x)\n", "AM1", 1, 0xFFFFF0);
        },
        ::testing::ExitedWithCode(1), "CPU - AM1 - 1 \\(PC=fffff0\\)\n\nbox: \\[CPU - AM1 - 1 \\(PC=fffff0\\)\\]");
    // A handler that throws lets a harness go on after junk code.
    struct stopped {};
    v60_set_fatal_handler([](const char*) { throw stopped{}; });
    testing::internal::CaptureStderr();
    EXPECT_THROW(v60_fatal("Unhandled 5F opcode at %08x\n", 0x1000u), stopped);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unhandled 5F opcode at 00001000\n\n");
    v60_set_fatal_handler(nullptr);
}

} // namespace
