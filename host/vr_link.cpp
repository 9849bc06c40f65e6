/*
 * Carries the per-frame snapshot exchange over a nonblocking socket, with each wait a poll against
 * one absolute deadline. vr_link_listen comes first, as it sets the player number and port the
 * rest depends on; the connection itself is made by the first vr_link_exchange. That call has
 * link_connect fill link.connected, then link_transfer moves whole messages through it. Failures
 * end in link_fails, whose false result passes straight up to the caller.
 */
#include "host/vr_link.h"

#include "common/log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using link_clock = std::chrono::steady_clock;

// The one failure line; `error` 0 means the reason has no system error.
bool link_fails(vr_link& link, const char* reason, int error = 0) {
    m1::log_line("VR link: %s%s%s; ending linked session\n", reason, error ? ": " : "", error ? std::strerror(error) : "");
    // The reason is stored before the flag, so a thread that sees `failed` set also sees the
    // matching `failure`.
    link.failure = reason;
    link.failed.store(true);
    return false;
}

bool make_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Resetting to -1 makes a second call harmless; the destructor relies on this for sockets closed
// earlier.
void close_socket(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// `late`: the reason when the deadline comes first.
bool link_poll(vr_link& link, int fd, short events, link_clock::time_point deadline,
               const char* late = "peer timed out (paused, closed, or not started)") {
    for (;;) {
        // The time left is worked out afresh on each turn, so interrupted polls can't stretch the
        // wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - link_clock::now());
        // The cast truncates: 0.6 ms left becomes 0 and counts as late, instead of spinning on
        // polls of zero length.
        if (left < std::chrono::milliseconds(1)) return link_fails(link, late);
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        // An error or hang-up on the socket also lands here; the caller's next socket call reports
        // it.
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return link_fails(link, "poll", errno);
    }
}

// TCP may split a message anywhere. If the first receive brings 1000 of 4112 bytes, `done` is 1000
// and the next one asks for the remaining 3112.
bool link_transfer(vr_link& link, uint8_t* buffer, std::size_t length, bool sending, link_clock::time_point deadline) {
    std::size_t done = 0;
    while (done < length) {
        if (!link_poll(link, link.connected, sending ? POLLOUT : POLLIN, deadline)) return false;
        // A peer gone mid-send must not raise SIGPIPE: the send says so.
        const ssize_t n = sending ? ::send(link.connected, buffer + done, length - done, MSG_NOSIGNAL)
                                  : ::recv(link.connected, buffer + done, length - done, 0);
        if (n == 0) return link_fails(link, "peer disconnected");
        if (n < 0) {
            // Readiness was only a hint or a signal cut in: poll again, still under the same
            // deadline.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            // A reset connection is the peer leaving too.
            if (errno == ECONNRESET || errno == EPIPE) return link_fails(link, "peer disconnected");
            return link_fails(link, sending ? "send" : "receive", errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool link_connect(vr_link& link, link_clock::time_point deadline) {
    if (link.player == 1) {
        if (!link_poll(link, link.listener, POLLIN, deadline)) return false;
        link.connected = ::accept(link.listener, nullptr, nullptr);
        if (link.connected < 0) return link_fails(link, "accept", errno);
        // One peer is all a run takes, so listening ends with the first accept.
        close_socket(link.listener);
    } else {
        for (;;) {
            // Each attempt gets a new socket, since one whose connect failed can't portably be
            // reused.
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return link_fails(link, "socket", errno);
            if (!make_nonblocking(fd)) {
                // Saved first because close may overwrite errno.
                const int error = errno;
                ::close(fd);
                return link_fails(link, "socket", error);
            }
            const sockaddr_in a = loopback(link.port);
            int error = 0;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
                error = errno;
                if (error == EINPROGRESS) {
                    link.connected = fd;  // closed with the link should the wait fail
                    // A loaded machine may answer even a refused connect
                    // later: still a connect that found no peer in time.
                    if (!link_poll(link, fd, POLLOUT, deadline, "connect timed out")) return false;
                    // Ownership returns to the local `fd`, so the failure paths below close it
                    // once and the destructor doesn't close it again.
                    link.connected = -1;
                    socklen_t size = sizeof error;
                    // Writable means only that the connect has finished; SO_ERROR tells how, with
                    // 0 for success.
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                        error = errno;
                        ::close(fd);
                        return link_fails(link, "connect status", error);
                    }
                }
            }
            if (error == 0) {
                link.connected = fd;
                break;
            }
            ::close(fd);
            // Refused: player 1 isn't listening yet; either may start first.
            if (error != ECONNREFUSED) return link_fails(link, "connect", error);
            // Checked before the sleep so as not to sleep past the deadline needlessly, and after
            // it so that no new attempt starts late.
            if (link_clock::now() >= deadline) return link_fails(link, "connect timed out");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (link_clock::now() >= deadline) return link_fails(link, "connect timed out");
        }
    }
    // Player 1's accepted socket needs this too, as Linux doesn't pass the listener's nonblocking
    // flag on to it.
    if (!make_nonblocking(link.connected)) return link_fails(link, "nonblocking socket", errno);
    const int on = 1;
    // Without this, the tail of a message could be held back until earlier data is acknowledged,
    // delaying a peer that waits for it within its frame.
    if (::setsockopt(link.connected, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        return link_fails(link, "TCP_NODELAY", errno);
#ifdef SO_NOSIGPIPE
    if (::setsockopt(link.connected, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0)
        return link_fails(link, "SO_NOSIGPIPE", errno);
#endif
    return true;
}

void put_header(uint8_t* out, int player, uint64_t count) {
    std::memcpy(out, "M1LK", 4);
    out[4] = 1;
    out[5] = static_cast<uint8_t>(player);
    out[6] = out[7] = 0;
    // Low byte first: a count of 258 is written as 2, 1 and six zeros.
    for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<uint8_t>(count >> (8 * i));
}

} // namespace

vr_link::~vr_link() {
    close_socket(connected);
    close_socket(listener);
}

bool vr_link_listen(vr_link& link, int player, int port) {
    link.player = player;
    link.port = static_cast<uint16_t>(port);
    if (player == 1) {
        link.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (link.listener < 0) return link_fails(link, "socket", errno);
        const int on = 1;
        // Lets a new run bind the port while connections of the previous one linger in TIME_WAIT.
        if (::setsockopt(link.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
            return link_fails(link, "setsockopt", errno);
        const sockaddr_in a = loopback(link.port);
        if (::bind(link.listener, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
            return link_fails(link, "bind", errno);
        // Nonblocking, so accept can't hang if the waiting connection vanishes between poll and
        // accept.
        if (::listen(link.listener, 1) != 0 || !make_nonblocking(link.listener)) return link_fails(link, "listen", errno);
    }
    m1::log_line("VR link: player %d, loopback port %d; waiting for the other cabinet (%g s timeout)\n", player, port,
                 static_cast<double>(link.timeout.count()) / 1000.0);
    return true;
}

bool vr_link_exchange(vr_link& link, const link_snapshot& own, link_snapshot& peer) {
    if (link.failed.load()) return false;
    const link_clock::time_point deadline = link_clock::now() + link.timeout;
    if (link.connected < 0 && !link_connect(link, deadline)) return false;

    uint8_t out[vr_link_message_size];
    uint8_t in[vr_link_message_size];
    put_header(out, link.player, link.exchange_count);
    std::memcpy(out + 16, own.data(), own.size());
    // The orders mirror each other: player 1 sends while player 2 receives, then they swap.
    // Neither side depends on socket buffers holding a whole message.
    const bool ok = link.player == 1
                        ? link_transfer(link, out, sizeof out, true, deadline) &&
                              link_transfer(link, in, sizeof in, false, deadline)
                        : link_transfer(link, in, sizeof in, false, deadline) &&
                              link_transfer(link, out, sizeof out, true, deadline);
    if (!ok) return false;
    // The peer's header is ours with its own player number: the same
    // exchange count keeps the two cabinets on the same frame.
    uint8_t expected[16];
    // 3 - player gives the other number: 1 becomes 2 and 2 becomes 1.
    put_header(expected, 3 - link.player, link.exchange_count);
    if (std::memcmp(in, expected, 16) != 0) return link_fails(link, "incompatible peer or out-of-sequence packet");
    std::memcpy(peer.data(), in + 16, peer.size());
    // Beyond the header, element 1 of the snapshot itself must hold the peer's player number.
    if (peer[1] != 3 - link.player) return link_fails(link, "peer cabinet mode does not match its player number");
    if (link.exchange_count == 0) m1::log_line("VR link: connected, cabinet %d of 2\n", link.player);
    // Counted only after full success, so both sides' next headers agree.
    ++link.exchange_count;
    return true;
}

// The hook holds a reference, so `link` must outlive it.
std::function<bool(const link_snapshot&, link_snapshot&)> vr_link_hook(vr_link& link) {
    return [&link](const link_snapshot& own, link_snapshot& peer) { return vr_link_exchange(link, own, peer); };
}
