// Native code against the interpreter on a program the input shapes: the
// input's bytes are the choices of the seeded random-program generator
// (functions, frames, loops, traps, interrupt handlers, a wide mix of
// instructions), so every input is a program that runs for ever. It is
// recompiled from a code map gathered the way a run gathers one and run in
// lockstep with the interpreter, slice by slice, under an interrupt line and
// slice lengths the input's last bytes choose; the first difference in
// registers, flags, cycle balance or bus writes ends the run.
#include "fuzz/fuzz_target.h"
#include "tests/support/v60_lockstep.h"
#include "tests/support/v60_random_program.h"

#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

using P = test_support::random_v60_program;

// Enough for every function and handler to run a few times, short enough
// for a few dozen inputs a second.
constexpr uint64_t instructions = 10000;

} // namespace

std::vector<fuzz::input> fuzz::seeds() {
    // Choices from two seeded engines, as bytes.
    std::vector<input> seeds;
    for (uint32_t seed : {1u, 2u}) {
        std::mt19937 engine(seed);
        input bytes(2048);
        for (uint8_t& b : bytes) b = uint8_t(engine());
        seeds.push_back(bytes);
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    // The last four bytes drive the run; the rest shape the program.
    fuzz::reader tail(data + size - 4, 4);
    const uint32_t run_seed = tail.take<uint32_t>();
    const P p = test_support::make_random_v60_program(data, size - 4);

    // The CPU's fatal path (an undefined opcode, say) ends the process
    // without a signal, so libFuzzer would keep no input: a program that
    // reaches one is a finding.
    static const bool aborts = (v60_set_fatal_handler([](const char*) { std::abort(); }), true);
    (void)aborts;
    test_support::v60_lockstep ls;
    ls.load(0, p.rom);
    ls.load(P::data, p.data_bytes);
    ls.set_rom_end(P::rom_end);
    rec::native_stats stats;
    if (!ls.build_native(ls.code_map(P::entry, P::rom_end, 20000), &stats)) {
        std::fprintf(stderr, "fuzz_rec_lockstep: the native build refused a generated program\n");
        std::abort();
    }
    ls.set_io(int(run_seed % 4), int(run_seed / 4 % 3));

    std::mt19937 rng(run_seed);
    for (int s = 0; ls.instructions < instructions; ++s) {
        // Single-cycle slices at first: a yield after every instruction.
        int cycles = 0;
        const std::string difference = ls.random_slice(rng, s < 300, cycles);
        if (!difference.empty()) {
            std::fprintf(stderr, "fuzz_rec_lockstep: slice %d of %d cycles: %s\n", s, cycles, difference.c_str());
            std::abort();
        }
    }
    return 0;
}
