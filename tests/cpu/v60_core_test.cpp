// The V60 core: reset state, the run loop's cycle accounting, interrupts,
// PSW and stack banking, saved state and the bus's default I/O slots.
#include "cpu/v60.h"
#include "tests/support/flat_ram_bus.h"

#include <gtest/gtest.h>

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

} // namespace
