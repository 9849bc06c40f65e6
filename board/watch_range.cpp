/*
 * Parses an address range in one left-to-right scan, a shared cursor carrying on from the first
 * number to the second.
 */
#include "board/watch_range.h"

#include <algorithm>

namespace {

// The hexadecimal number at the start of `text`; `text` is left after it.
uint32_t read_hex(const char*& text) {
    uint64_t value = 0;
    for (;; ++text) {
        const char c = *text;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        // Clamping at each digit keeps the 64-bit product from overflowing, and a clamped value
        // stays clamped.
        value = std::min<uint64_t>(value * 16 + static_cast<uint64_t>(digit), 0xFFFFFFFFu);
    }
    return static_cast<uint32_t>(value);
}

} // namespace

watch_range parse_watch_range(const char* text) {
    watch_range r;
    if (!text) return r;
    r.low = r.high = read_hex(text);
    if (*text == '-') {
        ++text;
        // No digits after the dash read as 0: "10-" gives low 0x10, high 0.
        r.high = read_hex(text);
    }
    return r;
}
