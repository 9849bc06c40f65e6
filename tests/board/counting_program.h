#pragma once
// A hand-assembled V60 program for board tests and benchmarks. From reset it
// sets its stack and SBR (vector table at 0x2000), zeroes two counters in
// backup RAM, writes 0x41 and 0x42 to the sound board's serial link, starts
// timer 0 with `timer_period`, writes `irq_mask` to the interrupt mask and
// enables interrupts, then idles. The timer and vertical-blank handlers
// increment their counter and acknowledge the interrupt.
#include <cstdint>
#include <vector>

namespace board_test {

inline constexpr uint32_t timer_counter = 0x0;   // backup RAM offsets
inline constexpr uint32_t vblank_counter = 0x4;
inline constexpr uint32_t timer_period = 10;     // 20480 ticks

std::vector<uint8_t> counting_program(uint8_t irq_mask = 0xFC);

} // namespace board_test
