#pragma once
// The link board that joins two cabinets: 4096 bytes of link memory the V60
// sees at B00000, exchanged with the peer cabinet once a frame at line 384.
#include <array>
#include <cstdint>
#include <functional>

struct model1_link_board {
    using snapshot = std::array<uint8_t, 4096>;

    // Sends the own snapshot, fills the peer's; false when the exchange failed.
    std::function<bool(const snapshot& own, snapshot& peer)> transport;
    snapshot memory{};
    uint8_t enable = 0;
    uint8_t status = 0;
    uint8_t exchanged = 0;
    uint8_t failed = 0;
    uint64_t exchange_count = 0;

    // The once-a-frame exchange the board runs itself at line 384.
    void link_exchange_at_vblank();
};
