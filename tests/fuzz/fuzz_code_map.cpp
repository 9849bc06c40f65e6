// libFuzzer entry: any text through the code map reader, read from memory
// as from a file. Whatever it holds, every RAM range that was accepted is a
// non-empty range inside the 24-bit space.
#include "rec/code_map.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!file) return 0;
    rec::hints h;
    h.read(file, "fuzz input");
    std::fclose(file);
    for (const rec::code_range& r : h.ram)
        if (r.start >= r.end || r.end > 0x1000000) __builtin_trap();
    for (size_t i = 0; i < h.ram.size(); ++i)
        for (size_t j = i + 1; j < h.ram.size(); ++j)
            if (h.ram[i] == h.ram[j]) __builtin_trap();
    return 0;
}
