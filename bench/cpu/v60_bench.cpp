// V60 interpreter speed: the mixed integer and control program of
// bench/support/v60_programs.h, and a floating-point, string, bit-field and
// decimal mix, on a flat-RAM bus. Reports V60 instructions per second;
// the board needs about 3.5 million. Each program also runs with every read
// through the bus slots (no direct read pages), the reference for the
// ratios printed at the end.
#include "cpu/v60.h"
#include "tests/support/flat_ram_bus.h"
#include "tests/support/v60_asm.h"
#include "bench/support/v60_programs.h"

#include "bench/support/ratio_main.h"

namespace {

using namespace v60asm;

using bench_support::SP;

std::vector<uint8_t> mixed_program(assembler& a) { return bench_support::mixed_program(a, 0x40000); }

// Floating point, strings, bit fields and decimal in one loop; R9 counts
// its passes.
std::vector<uint8_t> float_and_string_program(assembler& a) {
    label outer = a.new_label(), loop = a.new_label();
    a.op("mov.w", imm_long(0x3F800000), reg(1)); // 1.0
    a.op("mov.w", imm_long(0x40000000), reg(2)); // 2.0
    a.op("mov.w", imm_long(0x40000), reg(20));   // string source
    a.op("mov.w", imm_long(0x40100), reg(21));   // string destination
    a.op("mov.w", imm(0), reg(26));
    a.bind(outer);
    a.op("mov.w", imm(32), reg(10));
    a.bind(loop);
    a.op("addf.s", reg(2), reg(1));
    a.op("mulf.s", imm_long(0x3F000000), reg(1)); // x 0.5
    a.op("cvt.ws", reg(10), reg(3));
    a.op("subf.s", reg(3), reg(2));
    a.op("cmpf.s", reg(1), reg(2));
    a.op("cvt.sw", reg(2), reg(4));
    a.op("movcu.b", ind(20), count(16), ind(21), count(16));
    a.op("schcu.b", ind(21), count(16), imm(0));
    a.op("extbfz", disp(5, 20), count(11), reg(5));
    a.op("insbfr", reg(5), disp(9, 21), count(11));
    a.op("adddc", imm(1), reg(6), count(0));
    a.op("mov.w", reg(4), inc(20));
    a.db("dbr", 10, loop);
    a.op("sub.w", imm_long(32 * 4), reg(20));
    a.op("inc.w", reg(9));
    a.branch("br", outer);
    return a.bytes();
}

using program_builder = std::vector<uint8_t> (*)(assembler&);

void run_program(benchmark::State& state, program_builder build, bool direct_reads = true) {
    test_support::flat_ram_bus bus;
    if (!direct_reads) bus.clear_read_pages();
    v60_device cpu;
    test_support::attach(cpu, bus, 0x1000);
    assembler a(0x1000);
    bus.load(0x1000, build(a));
    cpu.reg[SP] = 0x80000;
    constexpr int32_t INSTRUCTIONS = 100000;
    for (auto _ : state) {
        cpu.run(8 * INSTRUCTIONS);
        benchmark::DoNotOptimize(cpu.reg[3]);
    }
    // The program must still be running its loop, R9 counting passes.
    if (cpu.reg[9] == 0 || cpu.reg[v60_device::R_PC] < 0x1000 || cpu.reg[v60_device::R_PC] >= 0x1000 + a.bytes().size())
        state.SkipWithError("the benchmark program went astray");
    state.counters["V60 instructions/s"] =
        benchmark::Counter(double(INSTRUCTIONS) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void V60MixedProgram(benchmark::State& state) { run_program(state, mixed_program); }
void V60FloatAndStringMix(benchmark::State& state) { run_program(state, float_and_string_program); }
void V60MixedProgram_bus_reads(benchmark::State& state) { run_program(state, mixed_program, false); }
void V60FloatAndStringMix_bus_reads(benchmark::State& state) { run_program(state, float_and_string_program, false); }
BENCHMARK(V60MixedProgram)->Unit(benchmark::kMillisecond);
BENCHMARK(V60FloatAndStringMix)->Unit(benchmark::kMillisecond);
BENCHMARK(V60MixedProgram_bus_reads)->Unit(benchmark::kMillisecond);
BENCHMARK(V60FloatAndStringMix_bus_reads)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(
        argc, argv,
        {{"integer/control program", "V60MixedProgram", "V60MixedProgram_bus_reads"},
         {"float/string program", "V60FloatAndStringMix", "V60FloatAndStringMix_bus_reads"}});
}
