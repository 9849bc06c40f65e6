// A code map of any bytes, read from a file as the host reads one. Whatever
// it holds, every RAM range that was accepted is a non-empty range inside the
// 24-bit space, and no pair is kept twice.
#include "fuzz/fuzz_target.h"
#include "rec/code_map.h"

std::vector<fuzz::input> fuzz::seeds() {
    const std::string texts[] = {
        "# Model 1 code map\nentry 001000\nirq 3 fff100\nedge 001234 005678\npc 4010 17\nram 500000 510000\n",
        "entry 0x1F00\n entry 2\nram 400000 400000\nentry 3\n",
        "ram 500000 123456789\npc 100 99999999999999999999999\nedge 1\n",
    };
    std::vector<input> seeds;
    for (const std::string& text : texts) seeds.emplace_back(text.begin(), text.end());
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::scratch_file("code.map");
    fuzz::write_file(path, data, size);
    rec::hints h;
    h.read(path);
    for (size_t i = 0; i < h.ram.size(); ++i) {
        if (h.ram[i].start >= h.ram[i].end || h.ram[i].end > 0x1000000) __builtin_trap();
        for (size_t j = i + 1; j < h.ram.size(); ++j)
            if (h.ram[i] == h.ram[j]) __builtin_trap();
    }
    return 0;
}
