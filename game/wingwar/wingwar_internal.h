#pragma once
// What the module's own files share: the way it stops on data the game
// never produces, and the reads and ranges of the game's memory.
#include "board/model1.h"

#include <bit>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace game::wingwar {

// A state the game's own code and data never produce ends the program: one
// line on standard error, then out without running destructors (the hooks run
// on the machine's worker while other threads hold the machine).
[[noreturn]] inline void stop(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline void stop(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

// Display-list cursors: list 0 at 0x600000, list 1 at 0x610000.
inline constexpr uint32_t list_cursor_first = 0x600000, list_cursor_last = 0x61FFFF;
inline int list_of_cursor(uint32_t cursor) { return int((cursor - list_cursor_first) >> 16); }

// The scenery and its records live in the ROM window.
inline constexpr uint32_t rom_window_first = 0x200000, rom_window_end = 0x300000;

inline bool within(uint32_t value, uint32_t first, uint32_t last) { return value >= first && value <= last; }

inline float read_float(model1& m, uint32_t address) { return std::bit_cast<float>(m.read32(address)); }

} // namespace game::wingwar
