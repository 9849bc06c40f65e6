// MB86233 instructions per second on a geometry-like inner loop: 4-term dot
// products with multiply-accumulate, indexed loads, counted loops and a store,
// run in the 100,000-cycle slices the board uses.
#include "tests/tgp/mb86233_asm.h"

#include <benchmark/benchmark.h>

using namespace mb86233_asm;

namespace {

void mb86233_transform_loop(benchmark::State& state) {
    flat_bus bus;
    mb86233_device dsp(&bus);
    bus.dsp = &dsp;
    dsp.reset();
    for (uint32_t i = 0; i < 0x400; i++) bus.data[i] = fbits(1.0f + float(i & 15) / 16.0f);
    bus.load({
        ldi(R_I1, 1), ldi(R_MASK, 1),                // 0: indexes walk 16-word windows
        ldi(R_C0, 64), ldi(R_X0, 0),                 // 2: 64 vectors a pass
        alu(0, 0, 0x1C), imm(0, 0),                  // 4: clear A, B, D and P
        rep(4), lab(9, 3, stepped(3, 1), stepped(3, 1)),  // 6: D += P, P = A * B, four times
        mov(12, 0, at(0x10), at(0x10)),              // 8: D += P
        alu(15), store(R_D, at(0x40)),               // 9: to integer, store
        br(C_C0, JUMP, 4),                           // 11
        br(C_ALWAYS, JUMP, 2),                       // 12
    });
    int64_t cycles = 0;
    for (auto _ : state) {
        cycles += dsp.run(100000);
        if (dsp.stalled) {
            state.SkipWithError("the loop stalled");
            break;
        }
        benchmark::DoNotOptimize(dsp.d);
    }
    state.SetItemsProcessed(int64_t(bus.fetches));
    state.counters["cycles/s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
}
BENCHMARK(mb86233_transform_loop);

} // namespace
