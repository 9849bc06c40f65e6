// The Z80 core on any code in a flat 64 KB memory whose ports answer from
// the input's first bytes, with an interrupt raised halfway, for 20,000 cycles.
#include "fuzz/fuzz_target.h"
#include "lib/z80/z80.h"

#include <algorithm>
#include <array>

namespace {

// The array covers the whole 16-bit address range, so the callbacks can index it with any uint16_t
// without a bounds check.
struct machine {
    std::array<uint8_t, 0x10000> memory{};
    uint8_t port_value = 0xFF;
};

} // namespace

std::vector<fuzz::input> fuzz::seeds() {
    return {
        {0x31, 0x00, 0xF0, 0xED, 0x56, 0xFB, 0x3E, 0x12, 0xD3, 0x40, 0xDB, 0x41, 0x32, 0x00, 0x80, 0x18, 0xF4},
        {0xDD, 0x21, 0x00, 0x90, 0xDD, 0x34, 0x05, 0xCB, 0x7E, 0xED, 0xB0, 0x76},
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    machine m;
    // Input beyond 65,536 bytes is ignored, and memory after a shorter input stays zero.
    std::copy_n(data, std::min<size_t>(size, m.memory.size()), m.memory.begin());
    // The byte also remains at address 0 as code; an empty input keeps 0xFF.
    if (size > 0) m.port_value = data[0];
    z80_cpu cpu;
    z80_init(&cpu);
    cpu.user = &m;
    cpu.read = [](void* user, uint16_t address) { return static_cast<machine*>(user)->memory[address]; };
    cpu.write = [](void* user, uint16_t address, uint8_t value) { static_cast<machine*>(user)->memory[address] = value; };
    cpu.port_in = [](void* user, uint16_t) { return static_cast<machine*>(user)->port_value; };
    // A write on any port replaces the value that later reads of every port return.
    cpu.port_out = [](void* user, uint16_t, uint8_t value) { static_cast<machine*>(user)->port_value = value; };
    while (cpu.cycles < 20000) {
        // A window is tested because a step can add several cycles and jump over an exact count;
        // each step that starts inside it raises the interrupt again.
        if (cpu.cycles > 10000 && cpu.cycles < 10100) z80_gen_int(&cpu, 0xFF);
        if (cpu.cycles > 15000 && cpu.cycles < 15050) z80_gen_nmi(&cpu);
        z80_step(&cpu);
    }
    return 0;
}
