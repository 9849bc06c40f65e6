#include "board/link_board.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr size_t block = 0x010;
constexpr size_t block_size = 452;
}

void model1_link_board::link_exchange_at_vblank() {
    if (!enable) return;
    if (failed) {
        memory[0] = 0xFF;
        return;
    }
    const uint8_t mode = memory[1];
    if (mode != 1 && mode != 2) return;
    memory[0] = exchanged ? 1 : 5;
    snapshot peer{};
    // A board attached without a transport has nobody to talk to: that is a
    // failed link, not a reason to bring the machine down mid-scanline.
    const bool ok = transport && transport(memory, peer);
    const unsigned expected = 3u - mode;
    if (ok && peer[1] != expected)
        std::fprintf(stderr, "Model 1 link: expected cabinet mode %u, received %u\n", expected, peer[1]);
    if (!ok || peer[1] != expected) {
        exchanged = 0;
        failed = 1;
        memory[0] = 0xFF;
        return;
    }
    exchanged = 1;
    memory[0] = 1;
    memory[2] = mode;
    memory[3] = 2;
    if (memory[4]) std::memmove(&memory[block + mode * block_size], &memory[block], block_size);
    if (peer[4]) std::memcpy(&memory[block + expected * block_size], &peer[block], block_size);
    if (mode == 2) std::memcpy(&memory[6], &peer[6], 10);
    memory[5] = 0;
    ++exchange_count;
}
