#pragma once
// A cabinet linked over the LAN: its link board behaves as if the other
// cabinets of the race were wired to it. Each computer publishes a 490-byte
// link block (an extract of its link RAM) after its exchange; the peers'
// latest blocks are kept as their link snapshots and applied to the link
// RAM between scanlines 383 and 384, in place of the board's own exchange.
#include "board/link_board.h"

#include <cstdint>
#include <functional>
#include <string>

class model1;
struct lan_context;

// What a cabinet that dropped out shows the others, made from its last
// snapshot; empty for a game that has no such policy.
using lan_retire_policy = std::function<link_snapshot(link_snapshot)>;

inline constexpr int lan_link_block_size = 490;
inline constexpr uint8_t lan_link_block_version = 3;
// The session publishes at least this often, a keep-alive when it has no block.
inline constexpr uint64_t lan_link_publish_ms = 16;

// One peer cabinet as its blocks told it.
struct lan_link_peer {
    uint32_t session_stamp = 0;
    int32_t last_sequence = 0;
    uint8_t expected_cabinet = 0;
    uint8_t link_phase = 0;
    uint8_t present_mask = 0;
    uint32_t phase_counter = 0;
    uint32_t exchange_count = 0;
    bool received = false;
    // Bytes 1, 4, 6-15 and 16-467 come from blocks; the rest stays zero.
    link_snapshot snapshot{};
};

// A LAN-linked cabinet's group of two to four cabinets, cabinet 1 the master.
struct lan_link_group {
    uint32_t own_cabinet = 0;  // 1 to 4; 0: not linked
    uint32_t cabinet_count = 0;
    uint32_t ids[4] = {};            // participant ids; cabinet c has ids[c - 1]
    lan_link_peer peers[4];          // slot c - 1 for cabinet c; the own slot stays empty
    uint8_t present_mask = 0;        // bit c - 1 while cabinet c takes part
    lan_retire_policy retire;
    uint32_t session_stamp = 0;
    uint32_t publish_sequence = 0;   // the next full block's
    // The session's own fields.
    uint8_t link_phase = 0;          // 0 to 4
    uint32_t phase_counter = 0;
    bool exchanged = false;          // set by the first exchange: linked play has begun
    bool published = false;          // anything published yet
    bool published_full = false;     // a full block published yet
    uint64_t last_full_exchange_count = 0;
    uint64_t last_publish_ms = 0;
    // The linked frame's clocks (milliseconds) and pause control.
    uint64_t last_heard[4] = {};     // a block of the member was last taken
    uint64_t last_changed[4] = {};   // the member's exchange count last moved
    bool timers_started = false;
    bool resume_wanted = false;      // the host's menu closed: the countdown may run
    uint64_t phase_time = 0;         // when link_phase last changed
    bool announced = false;          // the "board ready" line was written
};

// Turns the started session's participants into the group: cabinets 1 to
// the participant count in start order. False with the reason in `message`
// when the roster is invalid or this computer is not in it; the group is
// then left as it was.
bool check_lan_roster(lan_link_group& group, lan_context* ctx, uint32_t stamp, lan_retire_policy retire,
                      int most_cabinets, std::string& message);

// A fresh link board for the machine, exchanged from outside.
void attach_lan_link_board(model1& machine);

// Takes a peer's block into its slot when every rule holds; false changes nothing.
bool parse_lan_link_block(lan_link_peer& peer, const uint8_t* data, int length);

// The exchange before scanline 384. Throws std::invalid_argument (the roles
// and counts) or std::logic_error (a dropped cabinet without a policy); the
// caller ends the linked game with the text.
void lan_link_exchange(lan_link_group& group, model1& machine);
// The exchange for a frame job, which must not let an exception leave it: false
// with the error's text in `message` when the linked game has to end.
bool try_lan_link_exchange(lan_link_group& group, model1& machine, std::string& message);

// The publish rule, the clock given in milliseconds: the block to publish
// now into `out` (lan_link_block_size bytes), 0 for an empty keep-alive, or
// -1 for nothing this time.
int lan_link_publish_block(lan_link_group& group, const model1& machine, uint64_t now_ms, uint8_t* out);
// The same for a board on its own (null: the machine has none).
int lan_link_publish_block(lan_link_group& group, const model1_link_board* board, uint64_t now_ms, uint8_t* out);
// The rule above, published through the context.
void publish_lan_link(lan_link_group& group, const model1& machine, lan_context* ctx, uint64_t now_ms);
// Every peer's latest block through the context into its slot; the number taken.
int read_lan_link_blocks(lan_link_group& group, lan_context* ctx);
