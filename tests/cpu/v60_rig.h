#pragma once
// A V60 on a flat-RAM bus for instruction tests: assemble at CODE, run one
// instruction or a whole program, inspect registers, flags and memory.
#include "cpu/v60.h"
#include "tests/support/flat_ram_bus.h"
#include "tests/support/v60_asm.h"

#include <string>

namespace v60_test {

constexpr uint32_t CODE = 0x1000;

// PSW bits the tests set or expect.
constexpr uint32_t PSW_IE = 1u << 18;  // maskable interrupts enabled
constexpr uint32_t PSW_IS = 1u << 28;  // interrupt stack selected

struct rig {
    test_support::flat_ram_bus bus{1u << 20};
    v60_device cpu;

    rig() {
        test_support::attach(cpu, bus, int32_t(CODE));
        cpu.reg[v60_device::R_SP] = 0x80000;
    }

    void load(const v60asm::assembler& a) { bus.load(a.origin(), a.bytes()); }

    // Assembles with `build` at CODE, runs one instruction and returns its
    // handler's length (PC moved by it), or 0 when it set PC itself.
    template <class F> uint32_t one(F&& build) {
        v60asm::assembler a(CODE);
        build(a);
        load(a);
        cpu.reg[v60_device::R_PC] = CODE;
        cpu.step();
        return cpu.reg[v60_device::R_PC] - CODE;
    }

    // "CY OV S Z" as 0/1 digits, e.g. "1001".
    std::string flags() const {
        return std::string{char('0' + (cpu.flag_cy != 0)), char('0' + (cpu.flag_ov != 0)),
                           char('0' + (cpu.flag_s != 0)), char('0' + (cpu.flag_z != 0))};
    }
    void set_flags(const std::string& f) {
        cpu.flag_cy = f[0] == '1';
        cpu.flag_ov = f[1] == '1';
        cpu.flag_s = f[2] == '1';
        cpu.flag_z = f[3] == '1';
    }
};

} // namespace v60_test
