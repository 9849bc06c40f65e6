#pragma once
// What only the LAN library's own files, its tests and its fuzz target see:
// the context record, the datagram reader and writer, the message builders
// and the dispatcher that takes one received datagram.
#include "link/lan/lan.h"
#include "link/lan/lan_udp.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

inline constexpr int lan_datagram_limit = 1400;
inline constexpr int lan_header_size = 15;
inline constexpr uint8_t lan_protocol_version = 2;
// A flood must not stall the caller's thread: at most this many datagrams
// are taken from one socket by one lan_poll.
inline constexpr int lan_poll_limit = 256;

enum lan_message : uint8_t {
    lan_msg_beacon = 1,
    lan_msg_join = 2,
    lan_msg_roster = 3,
    lan_msg_leave = 4,
    lan_msg_refusal = 5,
    lan_msg_start = 6,
    lan_msg_inputs = 7,
    lan_msg_frames = 8,
    lan_msg_block = 9,
    lan_msg_probe = 10,
};

enum lan_socket_kind : int { lan_main_socket = 0, lan_discovery_socket = 1, lan_room_socket = 2 };

inline constexpr uint8_t lan_no_waiting = 255;

struct lan_roster_entry {
    uint32_t id;
    char name[lan_name_length + 1];
    int32_t players;
    int32_t first_player;
    lan_address address;  // as the host sees it; 0 for the host itself
    uint32_t last_heard;
    bool departed;
    bool silent;
    uint8_t status;
    // Input relay, as the host keeps it.
    uint32_t acknowledged_frame;  // the member's confirmed count as last reported
    uint8_t acknowledged_generation;
    bool hash_pending;
    uint32_t hash_frame;
    uint64_t hash;
};

struct lan_participant {
    uint32_t id;
    char name[lan_name_length + 1];
    int32_t players;
    int32_t first_player;
    lan_address address;
    bool address_known;  // set once a block from it was taken
    uint32_t last_heard;
    bool departed;
    uint8_t status;
    uint8_t acknowledged_generation;
    uint16_t block_length;
    uint8_t block[lan_most_block];
};

inline constexpr int lan_ring_size = 64;
// Frames this far or further past the confirmed counter are dropped.
inline constexpr uint32_t lan_frames_window = 32;
// Most frames one inputs or frames message carries.
inline constexpr int lan_most_message_frames = 16;

// One frame of the input relay: players 0 to 3, four bytes each, of which
// the first input_bytes are used.
struct lan_relay_slot {
    uint32_t frame;
    bool valid;
    bool complete;
    uint8_t mask;  // bit p: player p's inputs are in
    uint8_t inputs[lan_most_members][4];
};

struct lan_hash_slot {
    uint32_t frame;
    uint64_t hash;
    bool valid;
};

// Zeroed by lan_open and owned by the caller; fixed arrays only, so nothing
// is allocated after lan_open.
struct lan_context {
    lan_settings settings;
    lan_socket main_socket;
    lan_socket discovery_socket;
    lan_socket room_socket;
    bool sweep_held;
    uint32_t own_id;
    uint32_t loss_state;
    char name[lan_name_length + 1];
    int32_t local_players;
    int32_t state;
    uint32_t now;
    const char* problem;
    uint32_t room_id;

    lan_roster_entry roster[lan_most_members];
    int32_t roster_count;
    uint16_t roster_generation;
    bool roster_changed;

    lan_address host_address;
    uint32_t join_start;
    uint32_t search_start;
    uint32_t probe_window_start;
    int32_t probe_answers;

    lan_room rooms[lan_most_rooms];
    uint32_t room_seen[lan_most_rooms];
    int32_t room_count;

    uint8_t start_generation;
    uint8_t start_data[lan_most_start_data];
    uint16_t start_length;
    bool game_started;
    int32_t first_player;
    uint8_t waiting;
    uint8_t status;

    lan_participant participants[lan_most_members];
    int32_t participant_count;

    // Input relay (mode 0): slot n mod 64 of each ring.
    lan_relay_slot local_ring[lan_ring_size];
    lan_relay_slot frame_ring[lan_ring_size];
    lan_hash_slot hash_ring[lan_ring_size];  // the host's own hashes
    uint32_t consumed;   // the next frame the program takes
    uint32_t given;      // the next frame the program gives
    uint32_t confirmed;  // every frame below it is complete in the frame ring
    bool pending_hash_flag;  // member: the last reported hash, sent with every inputs message
    uint32_t pending_hash_frame;
    uint64_t pending_hash;
    bool out_of_step;

    uint8_t out[lan_datagram_limit];
    uint8_t in[lan_datagram_limit];
};

// The problem texts, one object each so that callers may compare pointers.
namespace lan_text {
inline constexpr const char* no_network = "NO NETWORK";
inline constexpr const char* no_answer = "NO ANSWER";
inline constexpr const char* host_gone = "HOST GONE";
inline constexpr const char* room_full = "ROOM FULL";
inline constexpr const char* room_playing = "ROOM PLAYING";
inline constexpr const char* out_of_step = "OUT OF STEP";
inline constexpr const char* left_out = "LEFT OUT";
} // namespace lan_text

// Builds a message. Bytes past the datagram limit are counted, not written:
// a result above lan_datagram_limit means the message must not be sent.
struct lan_writer {
    uint8_t* buffer;
    int length = 0;
    void u8(uint8_t v) {
        if (length < lan_datagram_limit) buffer[length] = v;
        ++length;
    }
    void u16(uint16_t v) { u8(uint8_t(v)), u8(uint8_t(v >> 8)); }
    void u32(uint32_t v) { u16(uint16_t(v)), u16(uint16_t(v >> 16)); }
    void u64(uint64_t v) { u32(uint32_t(v)), u32(uint32_t(v >> 32)); }
    // What fits is copied at once; the length counts every byte either way.
    void bytes(const uint8_t* data, int count) {
        if (count <= 0) return;
        if (length < lan_datagram_limit)
            std::memcpy(buffer + length, data, std::size_t(std::min(count, lan_datagram_limit - length)));
        length += count;
    }
    void name(const char* text);
};

// Reads a received datagram. A field beyond its end reads as 0 and sets
// `over`; the handler then drops the message.
struct lan_reader {
    const uint8_t* data;
    int size;
    int at = 0;
    bool over = false;
    uint8_t u8() {
        if (at < size) return data[at++];
        ++at;
        over = true;
        return 0;
    }
    uint16_t u16() { const uint16_t lo = u8(); return uint16_t(lo | (u8() << 8)); }
    uint32_t u32() { const uint32_t lo = u16(); return lo | (uint32_t(u16()) << 16); }
    // Copies `count` bytes (zeros past the end) into `to`, which has room.
    void bytes(uint8_t* to, int count) {
        for (int i = 0; i < count; ++i) to[i] = u8();
    }
    void name(char* to);  // lan_name_length + 1 bytes
};

// The name rule of the wire and of lan_open: at most 10 characters up to the
// first zero; a-z upper-cased; A-Z, 0-9, '-' and '.' kept; others a space.
void lan_clean_name(const char* raw, int raw_length, char* out);

// Message builders: each writes into ctx->out and returns the length.
int lan_encode_beacon(lan_context* ctx);
int lan_encode_join(lan_context* ctx);
int lan_encode_roster(lan_context* ctx);
int lan_encode_leave(lan_context* ctx);
int lan_encode_refusal(lan_context* ctx, uint8_t reason);
int lan_encode_start(lan_context* ctx);
// `inputs` holds k frames of local players x input bytes.
int lan_encode_inputs(lan_context* ctx, uint32_t confirmed, uint32_t first_frame, int k, const uint8_t* inputs,
                      bool hash_flag, uint32_t hash_frame, uint64_t hash);
// `inputs` holds k frames of 4 players x input bytes.
int lan_encode_frames(lan_context* ctx, bool out_of_step, uint8_t waiting, uint32_t first_frame, int k,
                      const uint8_t* inputs);
int lan_encode_block(lan_context* ctx, const uint8_t* data, int length);
int lan_encode_probe(lan_context* ctx);

// Takes one received datagram as if it came in on socket `kind` from `from`.
void lan_dispatch(lan_context* ctx, int kind, const uint8_t* data, int length, lan_address from);
