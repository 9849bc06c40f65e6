#pragma once
// Two copies of the program linked over loopback: each runs one cabinet and
// their link boards exchange their 4096-byte snapshots once a frame over one
// TCP connection on 127.0.0.1. Player 1 listens, player 2 connects; every
// failure is final for the run and ends the linked session.
//
// The message, the same both ways, 4112 bytes: "M1LK", version 1, the
// sender's player number, two zero bytes, the sender's exchange count
// (64-bit little-endian, 0 for the first exchange), the sender's snapshot.
#include "board/link_board.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

inline constexpr int vr_link_default_port = 19792;
inline constexpr std::size_t vr_link_message_size = 16 + 4096;

struct vr_link {
    int player = 0;  // 1 or 2
    uint16_t port = vr_link_default_port;
    // Set once by any failure, never cleared. The exchange runs inside a
    // machine frame, on the main thread or the game worker; the loop reads
    // this between frames on the main thread. Everything else here belongs
    // to the exchange alone.
    std::atomic<bool> failed{false};
    const char* failure = "";  // the reason in the failure line, once failed
    uint64_t exchange_count = 0;
    int connected = -1;  // -1 until connected
    int listener = -1;   // player 1's until a peer is accepted
    // Every wait of one exchange, the connection included, ends this long
    // after the exchange began.
    std::chrono::milliseconds timeout{15000};

    vr_link() = default;
    vr_link(const vr_link&) = delete;
    vr_link& operator=(const vr_link&) = delete;
    ~vr_link();  // closes whichever socket is still open
};

// Before the machine exists: player 1 listens on 127.0.0.1:port (nothing is
// opened for player 2 yet). False, with the failure line, when it can't.
bool vr_link_listen(vr_link& link, int player, int port);

// One exchange (the link hook's body): connects on first use, sends the own
// snapshot and receives the peer's. False when the exchange failed (at once
// once the link has failed).
bool vr_link_exchange(vr_link& link, const link_snapshot& own, link_snapshot& peer);

// The exchange as the link board's transport.
std::function<bool(const link_snapshot&, link_snapshot&)> vr_link_hook(vr_link& link);
