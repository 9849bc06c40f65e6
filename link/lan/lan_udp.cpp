/*
 * Opens and drives UDP endpoints for the LAN code, on either the system's sockets or an attached
 * in-memory LAN. The choice hangs on one process-wide pointer, so lan_udp_attach must come before
 * the sockets it is meant to serve are opened. Later calls go by the handle: one that the attached
 * LAN owns goes there, others are treated as file descriptors. Addresses cross this layer in host
 * byte order and are swapped around the system calls.
 */
#include "link/lan/lan_udp.h"

#include "link/lan/virtual_lan.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Not owned here; null selects system sockets. The destructor of virtual_lan resets it, so the
// pointer does not outlive the LAN.
virtual_lan* attached_lan = nullptr;

bool is_virtual(lan_socket handle) { return attached_lan && attached_lan->owns(handle); }

} // namespace

void lan_udp_attach(virtual_lan* lan) { attached_lan = lan; }

lan_socket lan_udp_open(uint16_t port, bool reuse) {
    if (attached_lan) return attached_lan->open(port, reuse);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return lan_no_socket;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    // Set before bind, because that is when the system judges whether the port may be shared.
    if (reuse) {
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return lan_no_socket;
    }
    // lan_udp_receive relies on this to return 0 instead of blocking when nothing is queued.
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return fd;
}

void lan_udp_close(lan_socket handle) {
    if (handle == lan_no_socket) return;
    if (is_virtual(handle)) return attached_lan->close(handle);
    // The range test keeps a leftover virtual handle, which starts at 1 << 40, from being cut to a
    // small int: (1 << 40) + 3 would otherwise close descriptor 3.
    if (handle >= 0 && handle <= INT32_MAX) ::close(int(handle));
}

uint16_t lan_udp_port(lan_socket handle) {
    if (handle == lan_no_socket) return 0;
    if (is_virtual(handle)) return attached_lan->port(handle);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (handle < 0 || handle > INT32_MAX ||
        getsockname(int(handle), reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET)
        return 0;
    return ntohs(local.sin_port);
}

bool lan_udp_send(lan_socket handle, lan_address to, const uint8_t* data, int length) {
    if (handle == lan_no_socket || length < 0) return false;
    if (is_virtual(handle)) return attached_lan->send(handle, to, data, length);
    if (handle < 0 || handle > INT32_MAX) return false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(lan_address_ip(to));
    peer.sin_port = htons(lan_address_port(to));
    const ssize_t sent = ::sendto(int(handle), data, size_t(length), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    return sent == length;
}

int lan_udp_receive(lan_socket handle, uint8_t* buffer, int size, lan_address& from) {
    if (handle == lan_no_socket || size <= 0) return 0;
    if (is_virtual(handle)) return attached_lan->receive(handle, buffer, size, from);
    if (handle < 0 || handle > INT32_MAX) return 0;
    for (;;) {
        sockaddr_in peer{};
        socklen_t peer_size = sizeof peer;
        const ssize_t got = ::recvfrom(int(handle), buffer, size_t(size), 0, reinterpret_cast<sockaddr*>(&peer),
                                       &peer_size);
        // A signal interrupted the call before a datagram was taken, so ask again instead of
        // reporting an empty queue.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || peer.sin_family != AF_INET) return 0;
        from = (from & ~0xFFFF'FFFF'FFFFull) |
               lan_make_address(ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port));
        return int(got);
    }
}

bool lan_udp_private(uint32_t ip) {
    return (ip >> 24) == 10 || (ip >> 20) == 0xAC1 || (ip >> 16) == 0xC0A8;
}

bool lan_udp_local(uint32_t ip) { return lan_udp_private(ip) || (ip >> 24) == 127; }

bool lan_udp_sweep_range(uint32_t ip, uint32_t netmask, uint32_t& first, uint32_t& last) {
    if (!lan_udp_private(ip)) return false;
    // Never wider than the /24 around us: a sweep of a /16 would be 65534 sends.
    if (netmask < 0xFFFF'FF01u) netmask = 0xFFFF'FF00u;
    first = (ip & netmask) + 1;
    last = (ip | ~netmask) - 1;
    return last >= first;
}

void lan_udp_sweep(lan_socket, uint16_t, const uint8_t*, int) {}
