#pragma once
// The address range of the M1_WATCHW write trace.
#include <cstdint>

struct watch_range {
    uint32_t low = 1;  // inclusive; the default (1, 0) matches nothing
    uint32_t high = 0;
};

// Reads "low" or "low-high" in hexadecimal digits only: no sign, spaces or
// "0x"; leading text that is not hexadecimal reads as 0, and a number too
// large for 32 bits as 0xFFFFFFFF. A null text is the empty range.
watch_range parse_watch_range(const char* text);
