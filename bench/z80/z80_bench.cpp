// Emulated Z80 instructions per second on the documented-flags exerciser: a
// mix weighted towards ALU, block and (IX+d) instructions, with every memory
// access through the callbacks as the boards make them.
#include <benchmark/benchmark.h>

#include "tests/support/shared_data.h"
#include "tests/z80/cpm_shim.h"

namespace {

void BM_Zexdoc(benchmark::State& state) {
    std::filesystem::path folder = test_support::shared_path("vectors/z80-zex");
    std::vector<uint8_t> program;
    if (folder.empty() || !z80_test::read_file((folder / "zexdoc.com").string(), program)) {
        state.SkipWithError("zexdoc.com not found (set M1_SHARED_DIR)");
        return;
    }
    const uint64_t slice = static_cast<uint64_t>(state.range(0));
    uint64_t instructions = 0, t_states = 0;
    for (auto _ : state) {
        z80_test::cpm_result r = z80_test::run_cpm(program, slice);
        instructions += r.instructions;
        t_states += r.t_states;
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(static_cast<int64_t>(instructions));
    // How many 4 MHz Z80s (the I/O and digital sound boards' clock) one host thread keeps up with.
    state.counters["x_4MHz"] =
        benchmark::Counter(static_cast<double>(t_states) / 4e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Zexdoc)->Arg(50'000'000)->Unit(benchmark::kMillisecond);

} // namespace
