// The recompiler runtime with an empty native table (every instruction
// through the fall-back loop) against the interpreter's own run loop on the
// same program, in slices of one scanline's cycles; and the cost of
// entering the coroutine and yielding back. Compare the two
// instructions-per-second figures of one run: the fall-back should keep at
// least 0.8 of the interpreter's rate.
#include "cpu/v60.h"
#include "rec/runtime.h"
#include "tests/support/flat_ram_bus.h"
#include "tests/support/v60_asm.h"
#include "tests/support/v60_random_program.h"

#include <benchmark/benchmark.h>

namespace {

using P = test_support::random_v60_program;

constexpr int scanline_cycles = 1166;  // 5248 / 4.5

struct machine {
    test_support::flat_ram_bus bus{1u << 20};
    v60_device cpu;
    machine() {
        const P p = test_support::make_random_v60_program(3);
        test_support::attach(cpu, bus, int32_t(P::entry));
        bus.load(0, p.rom);
        bus.load(P::data, p.data_bytes);
    }
};

void interpreter(benchmark::State& state) {
    machine m;
    int64_t cycles = 0;
    for (auto _ : state) {
        m.cpu.run(scanline_cycles);
        cycles += scanline_cycles;
    }
    state.SetItemsProcessed((cycles - m.cpu.own_cycles) / 8);
}
BENCHMARK(interpreter)->Name("interpreter/random program");

void runtime(benchmark::State& state) {
    machine m;
    rec::context ctx;
    ctx.attach(m.cpu, "bench");
    int64_t cycles = 0;
    for (auto _ : state) {
        ctx.run(scanline_cycles);
        cycles += scanline_cycles;
    }
    state.SetItemsProcessed((cycles - rec::cycles) / 8);
}
BENCHMARK(runtime)->Name("rec::run, empty table/random program");

// One instruction per slice: the switch into the coroutine, the slow path
// and the switch back dominate.
void enter_and_yield(benchmark::State& state) {
    test_support::flat_ram_bus bus(1u << 16);
    v60_device cpu;
    test_support::attach(cpu, bus, 0x1000);
    v60asm::assembler a(0x1000);
    const v60asm::label self = a.bind_new();
    a.branch("br", self);
    bus.load(a.origin(), a.bytes());
    rec::context ctx;
    ctx.attach(cpu, "bench");
    for (auto _ : state) ctx.run(8);
}
BENCHMARK(enter_and_yield)->Name("rec::run, enter + one instruction + yield");

} // namespace
