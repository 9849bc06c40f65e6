/*
 * Swaps link memory between cabinets, either for two boards through a transport callback or for a
 * group of two to four from snapshots the caller collected. Both ways copy each cabinet's outgoing
 * block to a slot chosen by its number, and a slave also takes the master's shared bytes. A
 * failure sticks in the board's failed flag, and later exchanges then just report 0xFF.
 */
#include "board/link_board.h"

#include "board/model1.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

namespace {
// Cabinet n's slot starts at block + n * block_size: 468 for cabinet 1, 920 for cabinet 2. The
// outgoing block itself is slot 0.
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
    // Set before the transport runs, so the snapshot sent to the peer already carries this state.
    memory[0] = exchanged ? 1 : 5;
    snapshot peer{};
    // A board attached without a transport has nobody to talk to: that is a
    // failed link, not a reason to bring the machine down mid-scanline.
    const bool ok = transport && transport(memory, peer);
    // The roles must be complementary: mode 1 expects 2 from the peer, and mode 2 expects 1.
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

void check_link_roles(model1_link_board& board, unsigned id, const link_snapshot* snapshots, std::size_t count) {
    if (!board.enable) return;
    if (board.failed) {
        board.memory[0] = 0xFF;
        return;
    }
    // These checks come before the first change to the board, so a throw leaves it as it was. A
    // disabled or failed board has returned already and is not checked.
    if (count < 2 || count > 4 || id < 1 || id > count)
        throw std::invalid_argument("Model 1 link requires two to four cabinets and a valid ID");
    for (std::size_t k = 0; k < count; ++k)
        if (snapshots[k][1] != (k == 0 ? 1 : 2))
            throw std::invalid_argument("Model 1 link requires one master followed by slaves");
    if (board.memory[1] != (id == 1 ? 1 : 2)) throw std::invalid_argument("Model 1 link cabinet role does not match its ID");
    board.exchanged = 1;
    board.memory[0] = 1;
    board.memory[2] = uint8_t(id);
    board.memory[3] = uint8_t(count);
    // The own snapshot may be the board's own memory: its outgoing block is
    // read before anything lands on it (cabinet k's block never overlaps 16-467).
    for (std::size_t k = 0; k < count; ++k)
        if (snapshots[k][4]) std::memmove(&board.memory[block + (k + 1) * block_size], &snapshots[k][block], block_size);
    if (id != 1) std::memmove(&board.memory[6], &snapshots[0][6], 10);
    board.memory[5] = 0;
    ++board.exchange_count;
}

// An empty transport is accepted; an enabled board in mode 1 or 2 then fails at its own first
// exchange.
void set_link_hook(model1& machine, std::function<bool(const link_snapshot&, link_snapshot&)> transport, bool external) {
    auto board = std::make_unique<model1_link_board>();
    board->transport = std::move(transport);
    machine.link = std::move(board);
    machine.external_link_exchange = external;
}
