// Emulated 68000 instructions per second on a mixed, driver-like program.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/m68k/m68k.h"
#include "tests/support/build_paths.h"

namespace {

// 1 MiB of RAM mirrored over the 24-bit bus, as the sound board maps its own.
std::array<uint8_t, 0x100000> ram;
// Keeps the low 20 bits, so address 0x123456 lands on ram[0x23456] and an index stays inside the
// array.
constexpr uint32_t kMirror = 0xFFFFF;

// Big-endian, like the 68000's own accesses, but unmasked: a must be at most 0xFFFFC.
uint32_t peek32(uint32_t a) {
    return (static_cast<uint32_t>(ram[a]) << 24) | (ram[a + 1] << 16) | (ram[a + 2] << 8) | ram[a + 3];
}

}  // namespace

extern "C" {
unsigned char m68k_watch[M68K_WATCH_SIZE];
void m68k_watch_hit(unsigned int) {}
unsigned int m68k_read_memory_8(unsigned int a) { return ram[a & kMirror]; }
unsigned int m68k_read_memory_16(unsigned int a) {
    a &= kMirror;
    // The second byte is masked again because a word at 0xFFFFF takes its low byte from ram[0].
    return (ram[a] << 8) | ram[(a + 1) & kMirror];
}
unsigned int m68k_read_memory_32(unsigned int a) {
    return (m68k_read_memory_16(a) << 16) | m68k_read_memory_16(a + 2);
}
void m68k_write_memory_8(unsigned int a, unsigned int v) { ram[a & kMirror] = static_cast<uint8_t>(v); }
void m68k_write_memory_16(unsigned int a, unsigned int v) {
    m68k_write_memory_8(a, v >> 8);
    // v goes down whole; the byte write's cast drops the upper bits, which the long write relies
    // on too.
    m68k_write_memory_8(a + 1, v);
}
void m68k_write_memory_32(unsigned int a, unsigned int v) {
    m68k_write_memory_16(a, v >> 16);
    m68k_write_memory_16(a + 2, v);
}
unsigned int m68k_read_disassembler_8(unsigned int a) { return m68k_read_memory_8(a); }
unsigned int m68k_read_disassembler_16(unsigned int a) { return m68k_read_memory_16(a); }
unsigned int m68k_read_disassembler_32(unsigned int a) { return m68k_read_memory_32(a); }
}

static void BM_MixedProgram(benchmark::State& state) {
    std::ifstream in(test_support::build_path(M1_M68K_PROGRAM_DIR "/mixed.bin"), std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that failed to open gives an empty image and stops here; the bound also keeps the
    // read at 0x40 within the image.
    if (image.size() < 0x100) {
        state.SkipWithError("mixed.bin not found");
        return;
    }
    // The benchmark function can be called several times, so the pass count at 0x20000 must
    // restart from zero.
    ram.fill(0);
    std::memcpy(ram.data(), image.data(), image.size());
    // Written after the image, over anything it held there. 97 is odd, so 256 consecutive bytes
    // hold each value once; i = 3 gives 291, stored as 35.
    for (uint32_t i = 0; i < 0x1000; ++i) ram[0x10000 + i] = static_cast<uint8_t>(i * 97);
    const uint32_t per_pass = peek32(0x40);

    m68k_init();
    m68k_set_cpu_type(M68K_CPU_TYPE_68000);
    // Reset takes the stack pointer and program counter from addresses 0 and 4, so the image must
    // already be loaded.
    m68k_pulse_reset();
    int64_t cycles = 0;
    // Sums the cycles really run, as a slice can overshoot 100000 to finish an instruction.
    for (auto _ : state) cycles += m68k_execute(100000);

    // Completed passes times instructions per pass: 1000 passes of 50 count as 50000.
    const double instructions = static_cast<double>(peek32(0x20000)) * per_pass;
    state.counters["instructions/s"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
    state.counters["emulated_MHz"] = benchmark::Counter(static_cast<double>(cycles) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixedProgram)->MinTime(1.0);
