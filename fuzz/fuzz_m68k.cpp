// The 68000 core on any code: the input at 0x400 of a flat 16 MB RAM, reset
// through vectors that point there, 20,000 cycles with an interrupt halfway.
#include "fuzz/fuzz_target.h"
#include "lib/m68k/m68k.h"
#include "tests/m68k/test_bus.h"

#include <algorithm>

std::vector<fuzz::input> fuzz::seeds() {
    return {
        // moveq #5,d0 / addq.l #1,d1 / dbra d0,-4 / move.w d1,(0x1000).w / trap #0 / bra.s -14
        {0x70, 0x05, 0x52, 0x81, 0x51, 0xC8, 0xFF, 0xFC, 0x31, 0xC1, 0x10, 0x00, 0x4E, 0x40, 0x60, 0xF2},
        // lea (0x2000).w,a0 / move.l (a0)+,d2 / divu #3,d2 / movem.l d0-d7,-(a7) / stop #0x2000
        {0x41, 0xF8, 0x20, 0x00, 0x24, 0x18, 0x84, 0xFC, 0x00, 0x03, 0x48, 0xE7, 0xFF, 0x00, 0x4E, 0x72, 0x20, 0x00},
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        m68k_init();
        m68k_set_cpu_type(M68K_CPU_TYPE_68000);
        return true;
    }();
    (void)started;
    m68k_test::TestBus& bus = m68k_test::bus();
    bus.clear_written();
    bus.load(0x400, std::vector<uint8_t>(data, data + std::min<size_t>(size, 0x10000)));
    bus.poke32(0, 0x00F000);  // supervisor stack
    bus.poke32(4, 0x000400);  // reset PC
    for (uint32_t vector = 2; vector < 64; ++vector) bus.poke32(vector * 4, 0x000400);
    m68k_pulse_reset();
    m68k_execute(10000);
    m68k_set_irq(data == nullptr || size == 0 ? 1 : (data[0] & 7));
    m68k_execute(10000);
    m68k_set_irq(0);
    // The program's bytes and vectors go too, so the next input starts from zeros.
    std::fill_n(bus.ram.begin(), 0x400 + 0x10000, 0);
    return 0;
}
