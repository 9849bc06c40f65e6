#pragma once
// The link board that joins two cabinets: 4096 bytes of link memory the V60
// sees at B00000, exchanged with the peer cabinet once a frame at line 384.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

class model1;

// The whole 4096-byte image of one cabinet's link memory.
using link_snapshot = std::array<uint8_t, 4096>;

struct model1_link_board {
    using snapshot = link_snapshot;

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

// Delivers a linked group's snapshots (cabinet 1 first, the master) into the
// board of cabinet `id`: nothing when the board is disabled, link state 0xFF
// when it has failed. Throws std::invalid_argument unless 2 to 4 cabinets
// with 1 <= id <= count, one master followed by slaves, and the board's own
// mode matching its id. Then each cabinet's outgoing data (bytes 16-467,
// when its byte 4 is set) goes to 16 + 452 * cabinet, and a slave takes the
// master's shared bytes 6-15.
void check_link_roles(model1_link_board& board, unsigned id, const link_snapshot* snapshots, std::size_t count);

// Gives `machine` a new link board, its memory and state zero, whose
// exchange is `transport`; any board it had is freed. `external` true: the
// board skips its own exchange at line 384 (a linked group exchanges for it).
void set_link_hook(model1& machine, std::function<bool(const link_snapshot& own, link_snapshot& peer)> transport,
                   bool external);
