#pragma once
// The socket layer under the LAN library: non-blocking IPv4 UDP sockets with
// broadcast permitted. Handles are 64-bit values; -1 is no socket. While a
// virtual LAN is attached (link/lan/virtual_lan.h) every new socket is one of
// its in-memory endpoints instead of a system socket.
#include "link/lan/lan_types.h"

#include <cstdint>

using lan_socket = int64_t;
inline constexpr lan_socket lan_no_socket = -1;

// Bound to any local address at `port` (0: the system picks); reuse also
// permits address and port reuse. -1 when it cannot be made or bound.
lan_socket lan_udp_open(uint16_t port, bool reuse);
void lan_udp_close(lan_socket handle);
// The bound local port; 0 for -1 or when the system cannot tell.
uint16_t lan_udp_port(lan_socket handle);
// True only when the whole datagram was handed to the system.
bool lan_udp_send(lan_socket handle, lan_address to, const uint8_t* data, int length);
// One waiting datagram of at most `size` bytes (a longer one is cut); its
// length, 0 when nothing waits, on errors and for -1. `from` keeps its bits 48-63.
int lan_udp_receive(lan_socket handle, uint8_t* buffer, int size, lan_address& from);

// 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
bool lan_udp_private(uint32_t ip);
// Private, or 127.0.0.0/8.
bool lan_udp_local(uint32_t ip);
// The host range of ip's subnet, the mask narrowed to at least /24; false for
// an address that is not private or a subnet without hosts.
bool lan_udp_sweep_range(uint32_t ip, uint32_t netmask, uint32_t& first, uint32_t& last);
// The subnet sweep. It sends nothing: discovery needs only the broadcast and
// loopback beacons and the probes, and a sweep of a whole /24 would look like
// a port scan to anyone watching the network.
void lan_udp_sweep(lan_socket handle, uint16_t port, const uint8_t* data, int length);
