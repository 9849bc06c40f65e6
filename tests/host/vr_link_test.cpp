// The loopback link between two copies of the program, both ends in this
// process on two threads: every byte goes over 127.0.0.1 only.
#include "host/vr_link.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A loopback port nobody listens on right now.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size), 0);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A cabinet's snapshot: its mode in byte 1, a mark of its own further in.
link_snapshot snapshot_of(int mode, uint8_t mark) {
    link_snapshot s{};
    s[1] = static_cast<uint8_t>(mode);
    s[100] = mark;
    s[4095] = mark;
    return s;
}

// Player `player`'s end, short waits: `exchanges` exchanges, the peer
// snapshots' marks in `marks`.
struct cabinet_end {
    vr_link link;
    std::vector<int> marks;
    bool ok = true;

    void run(int exchanges, int own_mode) {
        for (int i = 0; i < exchanges && ok; ++i) {
            link_snapshot peer{};
            ok = vr_link_exchange(link, snapshot_of(own_mode, static_cast<uint8_t>(link.player * 10 + i)), peer);
            if (ok) marks.push_back(peer[100] == peer[4095] ? peer[100] : -1);
        }
    }
};

// Either process may start first: player 2 retries a refused connection
// until player 1 listens. Each side then receives the other's snapshots in
// order, frame by frame.
TEST(VrLink, EitherStartOrderConnectsAndExchanges) {
    for (const bool listener_first : {true, false}) {
        const int port = free_port();
        cabinet_end one, two;
        one.link.timeout = two.link.timeout = std::chrono::milliseconds(5000);
        ASSERT_TRUE(vr_link_listen(two.link, 2, port));
        EXPECT_EQ(two.link.listener, -1) << "player 2 opens nothing before its first exchange";
        std::thread connecting;
        if (!listener_first) {
            connecting = std::thread([&] { two.run(3, 2); });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // refused a few times
        }
        ASSERT_TRUE(vr_link_listen(one.link, 1, port));
        if (listener_first) connecting = std::thread([&] { two.run(3, 2); });
        one.run(3, 1);
        connecting.join();
        const char* order = listener_first ? "player 1 first" : "player 2 first";
        EXPECT_TRUE(one.ok) << order << ": " << one.link.failure;
        EXPECT_TRUE(two.ok) << order << ": " << two.link.failure;
        EXPECT_EQ(one.marks, (std::vector<int>{20, 21, 22})) << order;
        EXPECT_EQ(two.marks, (std::vector<int>{10, 11, 12})) << order;
        EXPECT_EQ(one.link.exchange_count, 3u);
        EXPECT_EQ(two.link.exchange_count, 3u);
        EXPECT_EQ(one.link.listener, -1) << "the listener closes once the peer is in";
    }
}

// A hand-made player 1: accepts player 2, sends one message built by
// `forge` (starting from a correct first message) and reads what comes.
struct fake_player_one {
    int listener = -1;
    int port = 0;
    fake_player_one() {
        port = free_port();
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listener, 1), 0);
    }
    ~fake_player_one() { ::close(listener); }

    // Returns after the message went out and the peer's came back or left.
    void serve(void (*forge)(uint8_t*)) {
        const int fd = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(fd, 0);
        uint8_t out[vr_link_message_size]{};
        std::memcpy(out, "M1LK", 4);
        out[4] = 1;
        out[5] = 1;
        out[16 + 1] = 1;  // the master's mode
        forge(out);
        ASSERT_EQ(::send(fd, out, sizeof out, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof out));
        uint8_t in[vr_link_message_size];
        std::size_t got = 0;
        for (ssize_t n; got < sizeof in && (n = ::recv(fd, in + got, sizeof in - got, 0)) > 0;) got += std::size_t(n);
        ::close(fd);
    }
};

// What player 2 refuses from its peer, each ending the session for good.
TEST(VrLink, APeerOutOfStepOrInTheWrongModeEndsTheSession) {
    struct Case {
        const char* what;
        void (*forge)(uint8_t*);
        const char* failure;
    };
    const Case cases[] = {
        {"another exchange count (a restarted peer)", [](uint8_t* m) { m[8] = 5; },
         "incompatible peer or out-of-sequence packet"},
        {"another magic", [](uint8_t* m) { m[3] = 'X'; }, "incompatible peer or out-of-sequence packet"},
        {"another version", [](uint8_t* m) { m[4] = 2; }, "incompatible peer or out-of-sequence packet"},
        {"the peer claims player 2", [](uint8_t* m) { m[5] = 2; }, "incompatible peer or out-of-sequence packet"},
        {"the peer's board in slave mode", [](uint8_t* m) { m[16 + 1] = 2; },
         "peer cabinet mode does not match its player number"},
        {"the peer leaves without a word", nullptr, "peer disconnected"},
    };
    for (const Case& c : cases) {
        fake_player_one peer;
        vr_link link;
        link.timeout = std::chrono::milliseconds(5000);
        ASSERT_TRUE(vr_link_listen(link, 2, peer.port));
        std::thread serving([&] {
            if (c.forge) {
                peer.serve(c.forge);
            } else {
                ::close(::accept(peer.listener, nullptr, nullptr));
            }
        });
        link_snapshot got{};
        EXPECT_FALSE(vr_link_exchange(link, snapshot_of(2, 1), got)) << c.what;
        serving.join();
        EXPECT_TRUE(link.failed.load()) << c.what;
        EXPECT_STREQ(link.failure, c.failure) << c.what;
        EXPECT_EQ(link.exchange_count, 0u) << c.what;
        // Final: later frames fail at once, without touching the socket.
        link.failure = "";
        EXPECT_FALSE(vr_link_exchange(link, snapshot_of(2, 1), got)) << c.what;
        EXPECT_STREQ(link.failure, "") << c.what;
    }
}

// Player 1 writes to a peer that has gone: the send fails, no SIGPIPE ends
// this process. A silent peer ends the wait at the time-out; two players 2
// find nobody and both give up.
TEST(VrLink, GonePausedOrMissingPeers) {
    {
        const int port = free_port();
        vr_link one;
        ASSERT_TRUE(vr_link_listen(one, 1, port));
        cabinet_end two;
        ASSERT_TRUE(vr_link_listen(two.link, 2, port));
        std::thread first([&] { two.run(1, 2); });
        one.timeout = std::chrono::milliseconds(5000);
        link_snapshot got{};
        ASSERT_TRUE(vr_link_exchange(one, snapshot_of(1, 1), got));
        first.join();
        ::close(two.link.connected);  // the peer is gone
        two.link.connected = -1;
        bool ended = true;
        for (int i = 0; i < 50 && ended; ++i) ended = vr_link_exchange(one, snapshot_of(1, 1), got);
        EXPECT_FALSE(ended);
        EXPECT_STREQ(one.failure, "peer disconnected");
    }
    {
        const int port = free_port();
        vr_link one;
        one.timeout = std::chrono::milliseconds(300);
        ASSERT_TRUE(vr_link_listen(one, 1, port));
        link_snapshot got{};
        // A peer connects (the backlog takes it) but never exchanges.
        std::thread silent([&] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            ::close(fd);
        });
        EXPECT_FALSE(vr_link_exchange(one, snapshot_of(1, 1), got));
        silent.join();
        EXPECT_STREQ(one.failure, "peer timed out (paused, closed, or not started)");
    }
    {
        const int port = free_port();
        vr_link a, b;
        a.timeout = b.timeout = std::chrono::milliseconds(300);
        ASSERT_TRUE(vr_link_listen(a, 2, port));
        ASSERT_TRUE(vr_link_listen(b, 2, port));
        link_snapshot got{};
        std::thread other([&] { EXPECT_FALSE(vr_link_exchange(b, snapshot_of(2, 1), got)); });
        link_snapshot mine{};
        EXPECT_FALSE(vr_link_exchange(a, snapshot_of(2, 1), mine));
        other.join();
        EXPECT_STREQ(a.failure, "connect timed out");
        EXPECT_STREQ(b.failure, "connect timed out");
    }
    {
        // A listener whose queue is full drops the SYN, as a loaded machine
        // may answer late: the connect is still in progress at the deadline,
        // and player 2 still failed to connect.
        const int port = free_port();
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(port));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int full = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        ASSERT_EQ(::listen(full, 0), 0);
        int fillers[2];
        for (int& fd : fillers) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        }
        vr_link two;
        two.timeout = std::chrono::milliseconds(300);
        ASSERT_TRUE(vr_link_listen(two, 2, port));
        link_snapshot got{};
        EXPECT_FALSE(vr_link_exchange(two, snapshot_of(2, 1), got));
        EXPECT_STREQ(two.failure, "connect timed out");
        for (const int fd : fillers) ::close(fd);
        ::close(full);
    }
    {
        // A port another program holds: player 1 can't listen.
        fake_player_one holder;
        vr_link one;
        EXPECT_FALSE(vr_link_listen(one, 1, holder.port));
        EXPECT_STREQ(one.failure, "bind");
        EXPECT_TRUE(one.failed.load());
    }
}

} // namespace
