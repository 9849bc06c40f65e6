// The I/O board's cost per machine frame (424 runs of 41 microseconds), and
// saving and loading a whole board's state in memory (about 19 MB, reused).
#include <benchmark/benchmark.h>

#include "board/model1io.h"
#include "board/saved_state.h"
#include "tests/board_state/state_fixture.h"

namespace {

// A busy I/O program: reads an input port and an ADC channel and hands the
// result to the main board through the command interface, forever.
const std::vector<uint8_t> busy_program = {
    0x31, 0x00, 0x60,  // ld sp, 6000h
    0x3E, 0x4E,        // ld a, 4Eh
    0x32, 0x08, 0x80,  // ld (8008h), a: ports 1-3 and 6 are inputs
    0x3A, 0x01, 0x80,  // loop: ld a, (8001h)
    0x32, 0x00, 0x40,  // ld (4000h), a
    0x32, 0x00, 0xC0,  // ld (0C000h), a: ADC channel 0
    0x3A, 0x00, 0xC0,  // ld a, (0C000h)
    0x32, 0x0A, 0x80,  // ld (800Ah), a: data register
    0x3E, 0x70,        // ld a, 70h
    0x32, 0x09, 0x80,  // ld (8009h), a: shared RAM byte 0
    0x18, 0xEA,        // jr loop
};

void io_board_frame(benchmark::State& state) {
    uint8_t shared[2048] = {};
    model1io io(busy_program, shared);
    io.reset();
    for (auto _ : state)
        for (int line = 0; line < 424; ++line) io.run(41.0);
    // The real board runs 4 million Z80 cycles a second.
    state.counters["z80_cycles"] =
        benchmark::Counter(double(state.iterations()) * 424 * 164, benchmark::Counter::kIsRate);
}
BENCHMARK(io_board_frame)->Unit(benchmark::kMicrosecond);

std::unique_ptr<model1> board_with_io() {
    board_state_test::board_parts parts;
    parts.ioboard = busy_program;
    auto m = board_state_test::make_board(std::move(parts));
    m->run_frame();
    return m;
}

void save_state(benchmark::State& state) {
    auto m = board_with_io();
    model1::simulation_state s;
    m->save_simulation_state(s, false);
    for (auto _ : state) benchmark::DoNotOptimize(m->save_simulation_state(s, false));
}
BENCHMARK(save_state)->Unit(benchmark::kMillisecond);

void load_state(benchmark::State& state) {
    auto m = board_with_io();
    model1::simulation_state s;
    m->save_simulation_state(s, false);
    for (auto _ : state) benchmark::DoNotOptimize(m->load_simulation_state(s, false));
}
BENCHMARK(load_state)->Unit(benchmark::kMillisecond);

} // namespace
