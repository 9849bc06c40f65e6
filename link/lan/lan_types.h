#pragma once
// Plain records of the LAN link: a game's configuration, a packed UDP
// endpoint and what a context reports about rooms and their members.
#include <cstdint>

// One UDP endpoint in 64 bits: IPv4 address in host byte order in bits 0-31,
// port in bits 32-47. Bits 48-63 carry nothing; comparisons ignore them.
// An IPv4 part of 0 means "unknown": nothing is ever sent there.
using lan_address = uint64_t;

constexpr lan_address lan_make_address(uint32_t ip, uint16_t port) { return ip | (uint64_t(port) << 32); }
constexpr uint32_t lan_address_ip(lan_address a) { return uint32_t(a); }
constexpr uint16_t lan_address_port(lan_address a) { return uint16_t(a >> 32); }
constexpr bool lan_same_endpoint(lan_address a, lan_address b) {
    return ((a ^ b) & 0xFFFF'FFFF'FFFFull) == 0;
}

// What a game host hands the LAN library; lan_open copies it.
struct lan_settings {
    uint8_t tag[4] = {};        // opens every datagram, compared byte by byte
    uint8_t game = 0;           // game byte of the header
    uint16_t base_port = 0;     // discovery port (beacons)
    int32_t input_bytes = 0;    // input relay: bytes per player, 1 to 4
    int32_t frames_ahead = 0;   // input relay: input delay, 1 to 8
    int32_t loss_percent = 0;   // simulated loss of sent datagrams; <= 0 off
    int32_t mode = 0;           // 0 input relay, 1 data blocks
    uint16_t room_port = 0;     // probe socket of a room host; 0: base_port + 1
    int32_t most_computers = 0; // in one room; 0 means 4
};

inline constexpr int lan_name_length = 10;

// One room found while searching (lan_rooms) or a join target (lan_room_at).
struct lan_room {
    uint32_t id = 0;
    char host_name[lan_name_length + 1] = {};
    int32_t computers = 0;
    int32_t players = 0;
    bool playing = false;
    lan_address address = 0;  // the host's main socket, as the beacon came from
};

// One computer of a room (lan_members) or of a started session (lan_game_members).
struct lan_member {
    uint32_t id = 0;
    char name[lan_name_length + 1] = {};
    int32_t players = 0;
    int32_t first_player = 0;
    bool alive = false;
    bool departed = false;
    bool self = false;
    uint8_t status = 0;
};
