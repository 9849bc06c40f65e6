// V60 interpreter speed: a mixed integer and control program (loads and
// stores through several addressing modes, arithmetic, logic, shifts,
// multiply, compare and branch, push/pop, BSR/RSR, JSR/RET with
// PREPARE/DISPOSE, a DBcc loop) on a flat-RAM bus. Reports V60
// instructions per second; the board needs about 3.5 million.
#include "cpu/v60.h"
#include "tests/support/flat_ram_bus.h"
#include "tests/support/v60_asm.h"

#include <benchmark/benchmark.h>

namespace {

using namespace v60asm;

constexpr int SP = v60_device::R_SP, FP = v60_device::R_FP, AP = v60_device::R_AP;

std::vector<uint8_t> mixed_program(assembler& a) {
    label outer = a.new_label(), loop = a.new_label(), skip = a.new_label(), leaf = a.new_label(),
          framed = a.new_label();
    a.op("mov.w", imm_long(0x40000), reg(1));
    a.bind(outer);
    a.op("mov.w", imm_long(64), reg(10));
    a.bind(loop);
    a.op("mov.w", inc(1), reg(2));
    a.op("add.w", reg(2), reg(3));
    a.op("xor.w", reg(3), reg(4));
    a.op("shl.w", imm(3), reg(4));
    a.op("cmp.w", reg(4), reg(5));
    a.branch("bgt", skip);
    a.op("mov.w", reg(4), reg(5));
    a.bind(skip);
    a.op("mov.w", reg(3), disp(-4, 1));
    a.op("push", reg(3));
    a.branch("bsr", leaf);
    a.op("pop", reg(6));
    a.op("mul.w", imm(7), reg(6));
    a.op("movz.bw", reg(6), reg(7));
    a.op("and.h", imm_long(0x0FF0), reg(7));
    a.op("mov.b", reg(7), indexed(disp(0x100, 1), 10));
    a.op("push", reg(AP));
    a.op("jsr", pc_to(framed));
    a.db("dbr", 10, loop);
    a.op("sub.w", imm_long(64 * 4), reg(1));
    a.branch("br", outer);

    a.bind(leaf);
    a.op("add.w", imm(1), reg(3));
    a.op("test.w", reg(3));
    a.op("rsr");

    a.bind(framed);
    a.op("prepare", imm(8));
    a.op("mov.w", reg(3), disp(-4, FP));
    a.op("sub.w", disp(-4, FP), reg(8));
    a.op("inc.w", reg(9));
    a.op("dispose");
    a.op("ret", imm(0));
    return a.bytes();
}

void V60MixedProgram(benchmark::State& state) {
    test_support::flat_ram_bus bus;
    v60_device cpu;
    test_support::attach(cpu, bus, 0x1000);
    assembler a(0x1000);
    bus.load(0x1000, mixed_program(a));
    cpu.reg[SP] = 0x80000;
    constexpr int32_t INSTRUCTIONS = 100000;
    for (auto _ : state) {
        cpu.run(8 * INSTRUCTIONS);
        benchmark::DoNotOptimize(cpu.reg[3]);
    }
    // The program must still be running its loop, calls included.
    if (cpu.reg[9] == 0 || cpu.reg[v60_device::R_PC] < 0x1000 || cpu.reg[v60_device::R_PC] >= 0x1000 + a.bytes().size())
        state.SkipWithError("the benchmark program went astray");
    state.counters["V60 instructions/s"] =
        benchmark::Counter(double(INSTRUCTIONS) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(V60MixedProgram)->Unit(benchmark::kMillisecond);

} // namespace
