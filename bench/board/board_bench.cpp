// Machine frames on the V60 interpreter: what a player's machine costs per
// frame, board included. The synthetic interrupt-counting program idles
// between interrupts; the busy one runs the mixed integer program from ROM
// over work RAM (or character RAM) the whole frame. The Time column is the
// host time per machine frame; each reference runs every V60 read through
// the bus slots instead of the direct read pages.
#include "bench/support/ratio_main.h"
#include "bench/support/v60_programs.h"
#include "tests/support/v60_boot_image.h"

#include "board/model1.h"
#include "tests/board/board_fixture.h"
#include "tests/board/counting_program.h"

namespace {

std::vector<uint8_t> busy_program(uint32_t data_at = 0x510000) {
    v60asm::assembler a(0x1000);
    return v60asm::boot_image(bench_support::mixed_program(a, data_at, 0x50F000), 0x1000);
}

void run_frames(benchmark::State& state, bool direct_reads, bool busy = false, uint32_t data_at = 0x510000) {
    model1 m(board_test::regions_for(board_test::test_game,
                                     busy ? busy_program(data_at) : board_test::counting_program()));
    m.set_direct_reads(direct_reads);
    m.enable_sound();
    m.reset();
    for (auto _ : state) {
        m.run_frame();
        m.samples.clear();
    }
    if (busy && m.cpu.reg[9] == 0) state.SkipWithError("the busy program went astray");
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
void machine_frames(benchmark::State& state) { run_frames(state, true); }
void machine_frames_bus_reads(benchmark::State& state) { run_frames(state, false); }
void busy_machine_frames(benchmark::State& state) { run_frames(state, true, true); }
void busy_machine_frames_bus_reads(benchmark::State& state) { run_frames(state, false, true); }
BENCHMARK(machine_frames)->Unit(benchmark::kMillisecond);
BENCHMARK(machine_frames_bus_reads)->Unit(benchmark::kMillisecond);
BENCHMARK(busy_machine_frames)->Unit(benchmark::kMillisecond);
BENCHMARK(busy_machine_frames_bus_reads)->Unit(benchmark::kMillisecond);

// The busy program with its data block in character RAM: every store goes
// through the tile video's writer and its notes (compare with the builds
// before a change to that path).
void busy_character_frames(benchmark::State& state) { run_frames(state, true, true, 0x790000); }
BENCHMARK(busy_character_frames)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(
        argc, argv,
        {{"machine frame", "machine_frames", "machine_frames_bus_reads"},
         {"busy machine frame", "busy_machine_frames", "busy_machine_frames_bus_reads"}});
}
