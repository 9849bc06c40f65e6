// Data blocks of a started session: acknowledgements, where a block may come
// from, the generation, the start repeats up to a participant's departure,
// and the alive and waiting reports.
#include "link/lan/lan_internal.h"
#include "tests/support/lan_lab.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using test_support::lan_lab;

namespace {

// Host "H" and members "A" and "B", started and acknowledged.
struct block_room {
    lan_lab lab{31};
    int host = lab.add("H"), a = lab.add("A"), b = lab.add("B");
    block_room() {
        lab.on(host, [&] { lan_host(lab[host]); });
        for (int m : {a, b}) {
            lan_room room;
            lab.on(m, [&] { lan_join(lab[m], lan_room_at(room, lab.address(host))); });
        }
        EXPECT_TRUE(lab.tick_until([&] { return lab[a]->roster_count == 3 && lab[b]->roster_count == 3; }));
        lab.on(host, [&] { lan_start(lab[host], nullptr, 0); });
        EXPECT_TRUE(lab.tick_until([&] {
            return lab[host]->participants[1].acknowledged_generation == lab[host]->start_generation &&
                   lab[host]->participants[2].acknowledged_generation == lab[host]->start_generation;
        }));
    }
    // A block message from computer `from`, delivered to `to` as if it came from `address`.
    void deliver_block(int from, int to, lan_address address, const uint8_t* data, int length, int generation = -1) {
        lan_context* c = lab[from];
        const uint8_t kept = c->start_generation;
        if (generation >= 0) c->start_generation = uint8_t(generation);
        const int n = lan_encode_block(c, data, length);
        c->start_generation = kept;
        const std::vector<uint8_t> bytes(c->out, c->out + n);
        lab.on(to, [&] { lan_dispatch(lab[to], lan_main_socket, bytes.data(), n, address); });
    }
    int stored(int at, int index, uint8_t* out) {
        int n = 0;
        lab.on(at, [&] { n = lan_block(lab[at], index, out); });
        return n;
    }
};

} // namespace

TEST(LanBlocks, PublishLimitsAndAcknowledgements) {
    block_room r;
    const uint8_t data[3] = {7, 8, 9};
    r.lab.on(r.a, [&] { lan_publish(r.lab[r.a], data, 3); });
    r.lab.tick();
    uint8_t got[lan_most_block];
    ASSERT_EQ(r.stored(r.b, 1, got), 3);

    std::vector<uint8_t> big(1025, 1);
    r.lab.net.sent.clear();
    r.lab.on(r.a, [&] { lan_publish(r.lab[r.a], big.data(), 1025); });
    EXPECT_EQ(r.lab.sent(r.a, lan_msg_block), 0) << "1025 bytes send nothing";
    EXPECT_EQ(r.stored(r.a, 1, got), 3) << "and change nothing";

    r.lab.on(r.a, [&] { lan_publish(r.lab[r.a], nullptr, 0); });
    EXPECT_EQ(r.lab.sent(r.a, lan_msg_block), 2) << "an empty block to each peer";
    r.lab.tick();
    EXPECT_EQ(r.stored(r.b, 1, got), 3) << "the peers keep our last block";
    EXPECT_EQ(got[2], 9);
    EXPECT_EQ(r.stored(r.a, 1, got), 0) << "our own record is what we published";
}

TEST(LanBlocks, WhereABlockMayComeFrom) {
    block_room r;
    const uint8_t first[1] = {1}, other_port[1] = {2}, loopback[1] = {3}, old[1] = {4};
    const lan_address known = r.lab.address(r.a);
    r.deliver_block(r.a, r.b, known, first, 1);
    uint8_t got[lan_most_block];
    ASSERT_EQ(r.stored(r.b, 1, got), 1);
    ASSERT_EQ(got[0], 1);
    r.deliver_block(r.a, r.b, lan_make_address(lan_address_ip(known), uint16_t(lan_address_port(known) + 1)),
                    other_port, 1);
    r.stored(r.b, 1, got);
    EXPECT_EQ(got[0], 1) << "a new port of the known address is refused";
    r.deliver_block(r.a, r.b, lan_make_address(0x7F00'0001, lan_address_port(known)), loopback, 1);
    r.stored(r.b, 1, got);
    EXPECT_EQ(got[0], 3) << "127.0.0.1 with the known port is taken";
    r.deliver_block(r.a, r.b, lan_make_address(0x7F00'0001, lan_address_port(known)), old, 1,
                    uint8_t(r.lab[r.a]->start_generation - 1));
    r.stored(r.b, 1, got);
    EXPECT_EQ(got[0], 3) << "a wrong generation is refused";
}

// A member that never answers gets the start every tick until it departs,
// 181 ticks after the start; alive within 20 ticks, waited for from 21.
TEST(LanBlocks, SilenceRepeatsAliveAndWaiting) {
    block_room r;
    for (int m : {r.a, r.b})
        r.lab.net.set_link(r.lab.hosts[std::size_t(m)], r.lab.hosts[std::size_t(r.host)], {.drop_percent = 100});
    r.lab.net.set_link(r.lab.hosts[std::size_t(r.b)], r.lab.hosts[std::size_t(r.a)], {.drop_percent = 100});
    r.lab.net.sent.clear();
    r.lab.on(r.host, [&] { lan_start(r.lab[r.host], nullptr, 0); });  // a new start nobody can answer
    lan_member members[lan_most_members];
    char name[lan_name_length + 1] = {};
    int first_waiting = -1, departed_at = -1;
    for (int t = 1; t <= 200; ++t) {
        r.lab.tick();
        r.lab.on(r.host, [&] { lan_game_members(r.lab[r.host], members); });
        if (t == 20) {
            EXPECT_TRUE(members[1].alive) << "alive within 20 ticks";
        }
        if (t == 21) {
            EXPECT_FALSE(members[1].alive);
        }
        bool waiting = false;
        r.lab.on(r.host, [&] { waiting = lan_waiting(r.lab[r.host], first_waiting < 0 ? name : nullptr); });
        if (waiting && first_waiting < 0) first_waiting = t;
        if (members[1].departed && departed_at < 0) departed_at = t;
    }
    EXPECT_EQ(first_waiting, 21);
    EXPECT_STREQ(name, "A") << "the first silent participant in start order";
    EXPECT_EQ(departed_at, 181);
    // Start datagrams: the first one to each member, then one a tick to each
    // member still present up to its departure.
    EXPECT_EQ(r.lab.sent(r.host, lan_msg_start), 2 + 2 * 180);
}

// The host leaves, or stops dead: the next member hosts and the blocks of
// the two that remain keep flowing.
TEST(LanBlocks, BlocksFlowPastAReplacedHost) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed);
        block_room r;
        if (killed) {
            for (int to : {r.a, r.b})
                r.lab.net.set_link(r.lab.hosts[std::size_t(r.host)], r.lab.hosts[std::size_t(to)], {.drop_percent = 100});
        } else {
            r.lab.close(r.host);
        }
        for (int t = 0; t < 400; ++t) {
            for (int who : {r.a, r.b}) {
                const uint8_t block[2] = {uint8_t(who), uint8_t(t)};
                r.lab.on(who, [&] { lan_publish(r.lab[who], block, 2); });
            }
            r.lab.tick();
        }
        EXPECT_TRUE(lan_hosting(r.lab[r.a]));
        uint8_t got[lan_most_block];
        ASSERT_EQ(r.stored(r.b, 1, got), 2);
        EXPECT_EQ(got[0], r.a);
        EXPECT_EQ(got[1], uint8_t(399)) << "A's latest block at B";
        ASSERT_EQ(r.stored(r.a, 2, got), 2);
        EXPECT_EQ(got[0], r.b);
        EXPECT_EQ(got[1], uint8_t(399)) << "B's latest block at A";
        lan_member members[lan_most_members];
        ASSERT_EQ(lan_game_members(r.lab[r.b], members), 3);
        EXPECT_TRUE(members[0].departed) << "the old host";
        EXPECT_FALSE(members[1].departed || members[2].departed);
    }
}
