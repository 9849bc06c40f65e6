// The virtual LAN under the LAN library's tests: what reaches which socket,
// and the faults a link can be given.
#include "link/lan/virtual_lan.h"
#include "tests/support/lan_lab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using test_support::lan_lab;

namespace {

// Runs the LAN socket calls and a whole three-player session over a simulated network, without
// real sockets. This fixture gives the smaller tests two hosts: a sends from sa, and b listens on
// port 5000 with two sockets sharing it. Sockets are opened inside net.on, which decides the host
// they belong to, while sends and receives need only the socket. Time moves only when a test calls
// tick, so delayed datagrams arrive at known steps. Each test using the fixture detaches the
// network at its end, while the network still exists.
struct two_hosts {
    virtual_lan net{3};
    // The hosts are added by initializers that use net, so net has to stay declared above them.
    int a = net.add_host(0xC0A8'0001), b = net.add_host(0xC0A8'0002);
    lan_socket sa = lan_no_socket, sb = lan_no_socket, sb2 = lan_no_socket;
    two_hosts() {
        // The network must be attached before the first open, so that the sockets below are
        // created on it.
        lan_udp_attach(&net);
        net.on(a, [&] { sa = lan_udp_open(0, false); });
        net.on(b, [&] {
            sb = lan_udp_open(5000, true);
            sb2 = lan_udp_open(5000, true);
        });
    }
    void send(uint8_t value, lan_address to = lan_make_address(0xC0A8'0002, 5000)) {
        lan_udp_send(sa, to, &value, 1);
    }
    // Empties the socket without waiting and returns the first byte of each datagram in order of
    // arrival; it stops at the first receive that doesn't return 1.
    std::vector<int> take(lan_socket s) {
        std::vector<int> got;
        uint8_t byte = 0;
        lan_address from = 0;
        while (lan_udp_receive(s, &byte, 1, from) == 1) got.push_back(byte);
        return got;
    }
};

} // namespace

TEST(VirtualLan, WhereDatagramsGo) {
    two_hosts t;
    EXPECT_EQ(lan_udp_port(t.sa), 40000);
    t.net.on(t.b, [&] { EXPECT_EQ(lan_udp_open(5000, false), lan_no_socket) << "taken without reuse"; });
    // A unicast goes to one socket of those sharing the port; a broadcast to all.
    t.send(1);
    t.send(2, lan_make_address(0xFFFF'FFFF, 5000));
    // The unicast went to sb2, the socket opened last, so sb sees only the broadcast.
    EXPECT_EQ(t.take(t.sb2), (std::vector<int>{1, 2}));
    EXPECT_EQ(t.take(t.sb), (std::vector<int>{2}));
    // Loopback stays on the sender's computer and comes from 127.0.0.1.
    lan_socket own = lan_no_socket;
    t.net.on(t.a, [&] { own = lan_udp_open(5000, true); });
    t.send(3, lan_make_address(0x7F00'0001, 5000));
    // The top 16 bits are filled beforehand to show that a receive replaces only the low 48, which
    // hold the address and port.
    lan_address from = 0xABCD'0000'0000'0000ull;
    uint8_t byte = 0;
    ASSERT_EQ(lan_udp_receive(own, &byte, 1, from), 1);
    EXPECT_EQ(from, 0xABCD'0000'0000'0000ull | lan_make_address(0x7F00'0001, 40000)) << "bits 48-63 kept";
    EXPECT_TRUE(t.take(t.sb).empty());
    // Without broadcast the send fails; a closed socket takes nothing.
    t.net.broadcast = false;
    EXPECT_FALSE(lan_udp_send(t.sa, lan_make_address(0xFFFF'FFFF, 5000), &byte, 1));
    lan_udp_close(t.sb2);
    t.send(4);
    EXPECT_TRUE(t.take(t.sb2).empty());
    EXPECT_EQ(t.take(t.sb), (std::vector<int>{4})) << "the other socket on the port";
    // A long datagram is cut to the receiver's buffer.
    const uint8_t four[4] = {9, 8, 7, 6};
    lan_udp_send(t.sa, lan_make_address(0xC0A8'0002, 5000), four, 4);
    uint8_t two[2];
    // The result is the number of bytes copied, 2, not the 4 that were sent.
    EXPECT_EQ(lan_udp_receive(t.sb, two, 2, from), 2);
    EXPECT_EQ(two[1], 8);
    lan_udp_attach(nullptr);
}

TEST(VirtualLan, LinkFaults) {
    struct Case {
        const char* what;
        virtual_link link;
        std::vector<std::vector<int>> by_tick;  // what has arrived after tick 0, 1, 2 ...
    } cases[] = {
        {"clean", {}, {{1, 2, 3}}},
        {"dropped", {.drop_percent = 100}, {{}, {}, {}}},
        {"duplicated", {.duplicate_percent = 100}, {{1, 1, 2, 2, 3, 3}}},
        {"delayed", {.delay_ticks = 2}, {{}, {}, {1, 2, 3}}},
    };
    for (const Case& c : cases) {
        two_hosts t;
        // Only the direction from a to b gets the fault.
        t.net.set_link(t.a, t.b, c.link);
        for (uint8_t v : {1, 2, 3}) t.send(v);
        std::vector<int> got;
        for (std::size_t tick = 0; tick < c.by_tick.size(); ++tick) {
            // The first round reads before any tick, so an undelayed link delivers at once, while
            // a delay of 2 shows up in the third round.
            if (tick) t.net.tick();
            for (int v : t.take(t.sb2)) got.push_back(v);
            EXPECT_EQ(got, c.by_tick[tick]) << c.what << ", tick " << tick;
            // Each row lists only what came in that round, not the total so far.
            got.clear();
        }
        lan_udp_attach(nullptr);
    }
    // Reordering: some datagrams wait 1 to 3 ticks more, so later ones overtake them.
    two_hosts t;
    t.net.set_link(t.a, t.b, {.reorder_percent = 50});
    for (int v = 0; v < 40; ++v) t.send(uint8_t(v));
    std::vector<int> got = t.take(t.sb2);
    // Four ticks outlast the longest wait of 3, so every held datagram is in before the count is
    // checked.
    for (int i = 0; i < 4; ++i) {
        t.net.tick();
        for (int v : t.take(t.sb2)) got.push_back(v);
    }
    ASSERT_EQ(got.size(), 40u) << "nothing lost";
    EXPECT_FALSE(std::is_sorted(got.begin(), got.end()));
    lan_udp_attach(nullptr);
}

// A room forms and a session's blocks flow over links that lose, repeat,
// delay and reorder datagrams.
TEST(VirtualLan, ARoomOverABadNetwork) {
    lan_lab lab(11);
    const int host = lab.add("H"), a = lab.add("A"), b = lab.add("B");
    for (int from : {0, 1, 2})
        for (int to : {0, 1, 2})
            if (from != to) {
                // Set for both directions of each pair, since a link covers one direction.
                lab.net.set_link(from, to, {.drop_percent = 25, .duplicate_percent = 10, .delay_ticks = 1,
                                            .reorder_percent = 20});
            }
    lab.on(host, [&] { lan_host(lab[host]); });
    lab.on(a, [&] { lan_search(lab[a]); });
    lab.on(b, [&] { lan_search(lab[b]); });
    lan_room rooms[lan_most_rooms];
    // Both guests must see the room first, because both joins below use the entry from a's list.
    ASSERT_TRUE(lab.tick_until([&] { return lan_rooms(lab[a], rooms) == 1 && lan_rooms(lab[b], nullptr) == 1; }));
    lab.on(a, [&] { lan_join(lab[a], rooms[0]); });
    lab.on(b, [&] { lan_join(lab[b], rooms[0]); });
    ASSERT_TRUE(lab.tick_until([&] { return lab[a]->roster_count == 3 && lab[b]->roster_count == 3; }));
    lab.on(host, [&] { lan_start(lab[host], nullptr, 0); });
    // Publishing waits until both guests are playing and the host has their acknowledgements of
    // the first start.
    ASSERT_TRUE(lab.tick_until([&] {
        return lan_role_of(lab[a]) == lan_playing && lan_role_of(lab[b]) == lan_playing &&
               lab[host]->participants[1].acknowledged_generation == 1 &&
               lab[host]->participants[2].acknowledged_generation == 1;
    }));
    for (int frame = 0; frame < 120; ++frame) {
        for (int who : {host, a, b}) {
            // The block names its publisher and frame, so a reader can tell whose it is and how
            // old; 119 still fits in a byte.
            const uint8_t block[2] = {uint8_t(who), uint8_t(frame)};
            lab.on(who, [&] { lan_publish(lab[who], block, 2); });
        }
        lab.tick();
    }
    for (int who : {host, a, b}) {
        lan_member members[lan_most_members];
        ASSERT_EQ(lan_game_members(lab[who], members), 3);
        for (int index = 0; index < 3; ++index) {
            EXPECT_FALSE(members[index].departed) << who;
            // The publisher is looked up by id, so the test doesn't rely on the order of the
            // members; without a match, -1 fails the comparison below.
            int publisher = -1;
            for (int p : {host, a, b})
                if (lab[p]->own_id == members[index].id) publisher = p;
            uint8_t block[lan_most_block];
            ASSERT_EQ(lan_block(lab[who], index, block), 2) << who << " reads " << index;
            EXPECT_EQ(block[0], publisher) << who << " reads " << index;
            // The last frame is 119, so a block may be up to 18 frames old, which leaves room for
            // lost and delayed datagrams.
            EXPECT_GT(block[1], 100) << "a recent block";
        }
    }
}
