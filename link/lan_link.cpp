/*
 * Carries the link board's memory between cabinets over the LAN. check_lan_roster sets up the
 * group from a started session; after that publish_lan_link packs the own board's memory into a
 * block, read_lan_link_blocks takes the others' blocks into group.peers, and lan_link_exchange
 * hands own memory and peer snapshots to check_link_roles. Cabinets are numbered from 1, while
 * peers, ids and snapshots are indexed from 0. The block layout is written in
 * lan_link_publish_block and read in parse_lan_link_block, so the two must change together.
 */
#include "link/lan_link.h"

#include "board/model1.h"
#include "link/lan/lan.h"

#include <cstring>
#include <stdexcept>

namespace {

constexpr int link_data = 16;
constexpr int link_data_size = 452;

// Put together byte by byte, low byte first, so a block means the same on hosts of either byte
// order.
uint32_t read32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void write32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The board is in play and its mode byte matches the own cabinet.
bool board_ready(const lan_link_group& group, const model1_link_board* board) {
    if (!board || !board->enable || board->failed) return false;
    const uint8_t mode = board->memory[1];
    // Cabinet 1 must be in mode 1, the others in mode 2; parse_lan_link_block fills the same
    // values into peer snapshots.
    return mode == (group.own_cabinet == 1 ? 1 : 2);
}
bool board_ready(const lan_link_group& group, const model1& machine) { return board_ready(group, machine.link.get()); }

} // namespace

bool check_lan_roster(lan_link_group& group, lan_context* ctx, uint32_t stamp, lan_retire_policy retire,
                      int most_cabinets, std::string& message) {
    lan_member members[lan_most_members];
    const int count = ctx ? lan_game_members(ctx, members) : 0;
    bool valid = most_cabinets >= 2 && most_cabinets <= 4 && count >= 2 && count <= most_cabinets;
    for (int i = 0; valid && i < count; ++i) valid = !members[i].departed;
    if (!valid) {
        message = "Invalid or disconnected LAN cabinet roster.";
        return false;
    }
    // Made aside and taken over whole: a refusal leaves the group as it was.
    lan_link_group made;
    made.cabinet_count = uint32_t(count);
    // The place in the roster is the cabinet number: members[0] is cabinet 1. The number and stamp
    // stored with a peer are what parse_lan_link_block later tests its blocks against.
    for (int c = 1; c <= count; ++c) {
        made.ids[c - 1] = members[c - 1].id;
        if (members[c - 1].self) made.own_cabinet = uint32_t(c);
        made.peers[c - 1].session_stamp = stamp;
        made.peers[c - 1].expected_cabinet = uint8_t(c);
    }
    if (made.own_cabinet == 0) {
        message = "This device is not in the racing roster.";
        return false;
    }
    // One bit per cabinet, cabinet 1 in bit 0: three cabinets give 0b111.
    made.present_mask = uint8_t((1u << count) - 1);
    made.retire = std::move(retire);
    made.session_stamp = stamp;
    group = std::move(made);
    return true;
}

void attach_lan_link_board(model1& machine) { set_link_hook(machine, {}, true); }

// All checks come before the first write, so a refused block leaves the peer unchanged.
bool parse_lan_link_block(lan_link_peer& peer, const uint8_t* data, int length) {
    if (!data || length != lan_link_block_size || std::memcmp(data, "M1LB", 4) != 0 || data[4] != lan_link_block_version)
        return false;
    if (peer.expected_cabinet < 1 || peer.expected_cabinet > 4 || data[5] != peer.expected_cabinet) return false;
    // The mask must have cabinet 1's bit set and bits 4 to 7 clear: 0x07 passes, 0x06 and 0x11 do
    // not.
    if (data[7] > 4 || (data[20] & 0xF1) != 1) return false;
    if (read32(data + 8) != peer.session_stamp) return false;
    if (data[21] || data[22] || data[23]) return false;
    const uint32_t sequence = read32(data + 12);
    // Newer by a signed 32-bit difference, taken as unsigned so that the
    // step from 0x7FFFFFFF to 0x80000000 counts as 1.
    if (peer.received && int32_t(sequence - uint32_t(peer.last_sequence)) <= 0) return false;
    peer.last_sequence = int32_t(sequence);
    peer.received = true;
    peer.link_phase = data[7];
    peer.phase_counter = read32(data + 16);
    peer.present_mask = data[20];
    peer.exchange_count = read32(data + 24);
    peer.snapshot[1] = data[5] == 1 ? 1 : 2;
    peer.snapshot[4] = data[6];
    std::memcpy(&peer.snapshot[6], data + 28, 10);
    std::memcpy(&peer.snapshot[link_data], data + 38, link_data_size);
    return true;
}

void lan_link_exchange(lan_link_group& group, model1& machine) {
    if (!machine.link || group.own_cabinet == 0 || !board_ready(group, machine)) return;
    // The count bounds the slots read below: check it before anything else.
    const uint32_t count = group.cabinet_count;
    if (count < 2 || count > 4 || group.own_cabinet > count)
        throw std::invalid_argument("Model 1 link requires two to four cabinets and a valid ID");
    link_snapshot snapshots[4];
    for (uint32_t c = 1; c <= count; ++c) {
        const lan_link_peer& peer = group.peers[c - 1];
        if (c == group.own_cabinet) {
            snapshots[c - 1] = machine.link->memory;
        } else if (group.present_mask & (1u << (c - 1))) {
            if (!peer.received) return;  // until every present peer has sent, no link
            snapshots[c - 1] = peer.snapshot;
        } else {
            if (!group.retire) throw std::logic_error("LAN session cannot retire a cabinet without a game policy");
            // A cabinet whose present bit is clear still needs a snapshot; the policy makes one
            // from the last state held for it.
            snapshots[c - 1] = group.retire(peer.snapshot);
        }
    }
    check_link_roles(*machine.link, group.own_cabinet, snapshots, count);
    group.exchanged = true;
}

// True means that nothing was thrown, not that an exchange took place: lan_link_exchange also
// returns quietly while the board is not ready or a present peer has yet to send.
bool try_lan_link_exchange(lan_link_group& group, model1& machine, std::string& message) {
    try {
        lan_link_exchange(group, machine);
        return true;
    } catch (const std::exception& e) {
        message = e.what();
        return false;
    }
}

int lan_link_publish_block(lan_link_group& group, const model1& machine, uint64_t now_ms, uint8_t* out) {
    return lan_link_publish_block(group, machine.link.get(), now_ms, out);
}

// Returns -1 for nothing to send, 0 for an empty block while the board is not ready, or the size
// of a full block, for which out must have room for lan_link_block_size bytes.
int lan_link_publish_block(lan_link_group& group, const model1_link_board* ready, uint64_t now_ms, uint8_t* out) {
    if (group.own_cabinet == 0) return -1;
    const bool due = !group.published || now_ms - group.last_publish_ms >= lan_link_publish_ms;
    if (!board_ready(group, ready)) {
        if (!due) return -1;
        group.published = true;
        group.last_publish_ms = now_ms;
        return 0;
    }
    const model1_link_board& board = *ready;
    // A new exchange is sent without waiting for the interval. Without one the state is repeated
    // when due, under a new sequence number, so that a receiver does not refuse it as old.
    const bool fresh = !group.published_full || board.exchange_count != group.last_full_exchange_count;
    if (!fresh && !due) return -1;
    const link_snapshot& ram = board.memory;
    // Also clears bytes 21 to 23, which parse_lan_link_block requires to be 0.
    std::memset(out, 0, lan_link_block_size);
    std::memcpy(out, "M1LB", 4);
    out[4] = lan_link_block_version;
    out[5] = uint8_t(group.own_cabinet);
    out[6] = ram[4];
    out[7] = group.link_phase;
    write32(out + 8, group.session_stamp);
    write32(out + 12, group.publish_sequence++);
    write32(out + 16, group.phase_counter);
    out[20] = group.present_mask;
    write32(out + 24, uint32_t(board.exchange_count));
    std::memcpy(out + 28, &ram[6], 10);
    // Memory bytes 16 to 467 land at 38 to 489 of the block, right after bytes 6 to 15 at 28 to
    // 37; the parser puts them back in the same places.
    std::memcpy(out + 38, &ram[link_data], link_data_size);
    group.published = group.published_full = true;
    group.last_full_exchange_count = board.exchange_count;
    group.last_publish_ms = now_ms;
    return lan_link_block_size;
}

void publish_lan_link(lan_link_group& group, const model1& machine, lan_context* ctx, uint64_t now_ms) {
    uint8_t block[lan_link_block_size];
    const int length = lan_link_publish_block(group, machine, now_ms, block);
    // Length 0 is published as well; a negative length means silence.
    if (length >= 0) lan_publish(ctx, block, length);
}

int read_lan_link_blocks(lan_link_group& group, lan_context* ctx) {
    uint8_t block[lan_most_block];
    int taken = 0;
    for (uint32_t c = 1; c <= group.cabinet_count && c <= 4; ++c) {
        if (c == group.own_cabinet) continue;
        const int length = lan_block(ctx, int(c - 1), block);
        // Empty blocks are skipped, and the sequence test keeps a block that is read twice from
        // being counted twice.
        if (length > 0 && parse_lan_link_block(group.peers[c - 1], block, length)) ++taken;
    }
    return taken;
}
