// Rooms on the virtual LAN: finding, joining, refusals, time-outs, a host's
// departure in the middle of a session, and the probe answers' limit.
#include "link/lan/lan_internal.h"
#include "tests/support/lan_lab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using test_support::lan_block_settings;
using test_support::lan_lab;
using test_support::lan_relay_settings;

namespace {

// Describes the room from the host's own context, so a test can join without searching first. The
// host must have called lan_host already, or there is no room id to copy.
lan_room room_of(lan_lab& lab, int host) { return lan_room{.id = lab[host]->room_id, .address = lab.address(host)}; }

void join(lan_lab& lab, int who, const lan_room& room) {
    // A failed ASSERT inside the lambda returns from the lambda only: the test is marked as failed
    // but runs on.
    lab.on(who, [&] { ASSERT_TRUE(lan_join(lab[who], room)); });
}

std::vector<lan_member> members(lan_lab& lab, int who) {
    // lan_members fills a plain array, so the vector starts at the largest size and is then cut to
    // the count returned.
    std::vector<lan_member> out(lan_most_members);
    out.resize(std::size_t(lan_members(lab[who], out.data())));
    return out;
}

} // namespace

TEST(LanRooms, SearchJoinListStartLeave) {
    lan_lab lab;
    // The host brings two players, so that player numbers and computer numbers differ in the
    // checks below. One searcher will join; the other goes on searching and watches the room from
    // outside.
    const int host = lab.add("ayrton", lan_block_settings(), 2), a = lab.add("bruno"), s = lab.add("carla");
    lab.on(host, [&] { lan_host(lab[host]); });
    lab.on(a, [&] { lan_search(lab[a]); });
    lab.on(s, [&] { lan_search(lab[s]); });
    lan_room rooms[lan_most_rooms];
    // A null list asks for the count alone.
    ASSERT_TRUE(lab.tick_until([&] { return lan_rooms(lab[a], rooms) == 1 && lan_rooms(lab[s], nullptr) == 1; }));
    EXPECT_EQ(rooms[0].id, lab[host]->room_id);
    EXPECT_STREQ(rooms[0].host_name, "AYRTON");
    EXPECT_EQ(rooms[0].computers, 1);
    EXPECT_EQ(rooms[0].players, 2);
    EXPECT_TRUE(lan_same_endpoint(rooms[0].address, lab.address(host)));
    join(lab, a, rooms[0]);
    EXPECT_EQ(lan_role_of(lab[a]), lan_joining);
    ASSERT_TRUE(lab.tick_until([&] { return lan_role_of(lab[a]) == lan_in_room; }));
    lab.on(a, [&] { lan_set_status(lab[a], 1); });
    // Longer than the 21 silent ticks after which a member is flagged, so alive below means that
    // both sides keep hearing from each other with no call from the program.
    lab.tick(30);
    for (int who : {host, a}) {
        const auto list = members(lab, who);
        ASSERT_EQ(list.size(), 2u) << who;
        EXPECT_STREQ(list[0].name, "AYRTON");
        EXPECT_STREQ(list[1].name, "BRUNO");
        // The host's two players are 0 and 1, so the next computer starts at 2.
        EXPECT_EQ(list[1].first_player, 2);
        EXPECT_EQ(list[1].status, 1);
        EXPECT_TRUE(list[0].alive && list[1].alive) << who;
        EXPECT_EQ(list[0].self, who == host);
    }
    EXPECT_TRUE(lan_hosting(lab[host]));
    EXPECT_FALSE(lan_hosting(lab[a]));
    // The outside searcher sees the join through later beacons: two computers with 2 + 1 = 3
    // players.
    ASSERT_TRUE(lab.tick_until([&] { return lan_rooms(lab[s], rooms) == 1 && rooms[0].computers == 2; }));
    EXPECT_EQ(rooms[0].players, 3);

    const uint8_t data[] = {'M', '1', 'L', 'S'};
    EXPECT_FALSE(lan_start(lab[a], data, 4)) << "only the host starts";
    lab.on(host, [&] { EXPECT_TRUE(lan_start(lab[host], data, 4)); });
    lab.tick(2);
    for (int who : {host, a}) {
        uint8_t got[lan_most_start_data];
        int length = 0, first = -1;
        // Each computer, the host included, reads the start for itself, with the data and the
        // number of its own first player. Reading it uses it up, so the second call gives false.
        EXPECT_TRUE(lan_game_started(lab[who], got, &length, &first)) << who;
        EXPECT_EQ(length, 4);
        EXPECT_EQ(first, who == host ? 0 : 2);
        EXPECT_FALSE(lan_game_started(lab[who], got, &length, &first)) << "once per start";
    }
    // Blocks both ways.
    const uint8_t mine[] = {7, 7, 7};
    lab.on(a, [&] { lan_publish(lab[a], mine, 3); });
    lab.tick();
    uint8_t block[lan_most_block];
    // Blocks are asked for by place in the member list; 1 is the computer that published, on both
    // sides.
    EXPECT_EQ(lan_block(lab[host], 1, block), 3);
    EXPECT_EQ(lan_block(lab[a], 1, block), 3) << "our own last block";

    lab.on(a, [&] { lan_leave(lab[a]); });
    EXPECT_EQ(lan_role_of(lab[a]), lan_idle);
    lab.tick();
    // One tick is enough, where a member that merely falls silent stays for 181.
    EXPECT_EQ(members(lab, host).size(), 1u) << "the leave took the member out at once";
    EXPECT_EQ(lan_problem(lab[a]), nullptr);
}

TEST(LanRooms, EightRoomsAtMostAndExpiry) {
    lan_lab lab;
    std::vector<int> hosts;
    // One host more than the list of eight can hold.
    for (int i = 0; i < 9; ++i) hosts.push_back(lab.add("H" + std::to_string(i)));
    const int s = lab.add("S");
    lab.on(s, [&] { lan_search(lab[s]); });
    // The hosts open in order, so the last one's beacon meets a full list. It is left out and
    // pushes no other room off.
    for (int h : hosts) lab.on(h, [&] { lan_host(lab[h]); });
    lab.tick(5);
    lan_room rooms[lan_most_rooms];
    ASSERT_EQ(lan_rooms(lab[s], rooms), 8);
    std::vector<uint32_t> ids;
    // Copied now, because closing a host later takes its context, and the id with it, away.
    for (int h : hosts) ids.push_back(lab[h]->room_id);
    auto listed = [&](int h) {
        const int n = lan_rooms(lab[s], rooms);
        for (int i = 0; i < n; ++i)
            if (rooms[i].id == ids[std::size_t(h)]) return true;
        return false;
    };
    EXPECT_FALSE(listed(hosts[8]));
    // A beacon of room 0 is never listed, even with room to spare.
    lab.close(hosts[7]);
    // More than the 181 ticks after which an unseen room goes, so the closed host's place is free
    // and the ninth room can take it with its next beacon.
    lab.tick(200);
    ASSERT_FALSE(listed(hosts[7]));
    ASSERT_TRUE(lab.tick_until([&] { return listed(hosts[8]); }, 40));
    // The message is built in the host's own out buffer, so it is copied before that host is
    // closed.
    std::vector<uint8_t> beacon(lab[hosts[0]]->out, lab[hosts[0]]->out + lan_encode_beacon(lab[hosts[0]]));
    lab.close(hosts[0]);
    lab.tick(181);
    // Nine hosts less the two closed ones leave seven rooms and one free place. The altered beacon
    // therefore can't be turned away for want of space.
    ASSERT_EQ(lan_rooms(lab[s], nullptr), 7);
    // Bytes 11 to 14 carry the room id.
    for (int i = 11; i < 15; ++i) beacon[std::size_t(i)] = 0;
    lab.on(s, [&] { lan_dispatch(lab[s], lan_discovery_socket, beacon.data(), int(beacon.size()), lab.address(hosts[1])); });
    EXPECT_EQ(lan_rooms(lab[s], nullptr), 7);

    // Expiry: unseen for 180 ticks the room stays, for 181 it goes.
    const uint32_t seen = lab[s]->room_seen[0];
    // The room is followed by its id from here on, since its place in the list may change when
    // others go.
    const uint32_t id = lab[s]->rooms[0].id;
    int owner = -1;
    for (int h : hosts)
        if (ids[std::size_t(h)] == id) owner = h;
    ASSERT_GE(owner, 0);
    lab.close(owner);
    while (lab[s]->now < seen + 180) lab.tick();
    bool still = false;
    // Still listed at exactly 180 ticks after the last sighting; the single tick after this check
    // makes it 181 and removes it.
    for (int i = 0; i < lan_rooms(lab[s], rooms); ++i) still = still || rooms[i].id == id;
    EXPECT_TRUE(still) << "180 ticks unseen";
    lab.tick();
    still = false;
    for (int i = 0; i < lan_rooms(lab[s], rooms); ++i) still = still || rooms[i].id == id;
    EXPECT_FALSE(still) << "181 ticks unseen";
}

TEST(LanRooms, JoinByAddressLearnsTheRoomId) {
    lan_lab lab;
    const int host = lab.add("H"), j = lab.add("J");
    lab.on(host, [&] { lan_host(lab[host]); });
    lan_room target;
    lan_room_at(target, lab.address(host));
    // Id 0 stands for a room known only by its address. The joiner takes over the real id once the
    // host has let it in.
    EXPECT_EQ(target.id, 0u);
    join(lab, j, target);
    ASSERT_TRUE(lab.tick_until([&] { return lan_role_of(lab[j]) == lan_in_room; }, 30));
    EXPECT_EQ(lab[j]->room_id, lab[host]->room_id);
    EXPECT_EQ(members(lab, host).size(), 2u);
    // Nothing to join at an unknown address, nor outside the private ranges.
    EXPECT_FALSE(lan_join(lab[j], lan_room{.address = lan_make_address(0, 5)}));
    // The three refused targets lack an address, lack a port, or lie in a public range.
    EXPECT_FALSE(lan_join(lab[j], lan_room{.address = lan_make_address(0xC0A8'0701, 0)}));
    EXPECT_FALSE(lan_join(lab[j], lan_room{.address = lan_make_address(0x0808'0808, 19794)}));
    // A refused lan_join leaves the room the computer is already in untouched.
    EXPECT_EQ(lan_role_of(lab[j]), lan_in_room);
}

TEST(LanRooms, RoomFull) {
    struct Case {
        const char* what;
        lan_settings settings;
        // A first_players of 0 means that no computer joins before the second one.
        int host_players, first_players, second_players;
        bool second_fits;
    };
    lan_settings two = lan_block_settings();
    // The host and the first joiner already make two, so the second must be refused. With the
    // usual block settings the same three computers fit.
    two.most_computers = 2;
    const Case cases[] = {
        {"at most two computers", two, 1, 1, 1, false},
        {"four computers", lan_block_settings(), 1, 1, 1, true},
        {"relay: 3 + 2 players", lan_relay_settings(), 3, 0, 2, false},
        {"relay: 3 + 1 players", lan_relay_settings(), 3, 0, 1, true},
    };
    for (const Case& c : cases) {
        lan_lab lab;
        const int host = lab.add("H", c.settings, c.host_players);
        lab.on(host, [&] { lan_host(lab[host]); });
        if (c.first_players) {
            const int first = lab.add("F", c.settings, c.first_players);
            join(lab, first, room_of(lab, host));
            ASSERT_TRUE(lab.tick_until([&] { return lan_role_of(lab[first]) == lan_in_room; }, 30)) << c.what;
        }
        const int second = lab.add("S", c.settings, c.second_players);
        join(lab, second, room_of(lab, host));
        // Joins are sent every 10 ticks, so this leaves time for a repeat and for the answer.
        lab.tick(20);
        EXPECT_EQ(lan_role_of(lab[second]), c.second_fits ? lan_in_room : lan_idle) << c.what;
        // Kept in a variable because lan_problem hands out a problem only once: a second call in
        // the comparison below would get null.
        const char* problem = lan_problem(lab[second]);
        EXPECT_STREQ(problem ? problem : "", c.second_fits ? "" : "ROOM FULL") << c.what;
    }
}

TEST(LanRooms, NoAnswerAfterThirtyOneJoins) {
    lan_lab lab;
    const int j = lab.add("J");
    // The computer exists on the virtual network but has no open socket, so the joins get no reply
    // of any sort.
    lab.net.add_host(0xC0A8'0763);  // nobody listens there
    join(lab, j, lan_room{.id = 5, .address = lan_make_address(0xC0A8'0763, 19000)});
    for (int tick = 1; tick <= 300; ++tick) {
        lab.tick();
        ASSERT_EQ(lan_role_of(lab[j]), lan_joining) << tick;
    }
    EXPECT_EQ(lan_problem(lab[j]), nullptr);
    // Tick 301 is the one that gives up: the last join went out at tick 300 and has had its chance
    // of an answer.
    lab.tick();
    EXPECT_EQ(lan_role_of(lab[j]), lan_idle);
    std::vector<uint32_t> ticks;
    // Byte 6 of a message is its type.
    for (const virtual_send& s : lab.net.sent)
        if (s.bytes[6] == lan_msg_join) ticks.push_back(s.tick);
    ASSERT_EQ(ticks.size(), 31u);
    // Sent at ticks 0, 10, 20 and so on up to 300, which makes 300 / 10 + 1 = 31 joins.
    for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], 10 * i);
    EXPECT_STREQ(lan_problem(lab[j]), "NO ANSWER");
    EXPECT_EQ(lan_problem(lab[j]), nullptr) << "read once";
}

TEST(LanRooms, TheNextMemberHostsWhenTheHostLeaves) {
    for (bool playing : {false, true}) {
        lan_lab lab;
        const int host = lab.add("H"), a = lab.add("A"), b = lab.add("B");
        lab.on(host, [&] { lan_host(lab[host]); });
        join(lab, a, room_of(lab, host));
        // A must be in before B joins, because the order in the roster decides who hosts next.
        ASSERT_TRUE(lab.tick_until([&] { return lan_role_of(lab[a]) == lan_in_room; }));
        join(lab, b, room_of(lab, host));
        // Also waits until A's own roster has all three, since A can only take over members it
        // knows of.
        ASSERT_TRUE(lab.tick_until([&] { return lan_role_of(lab[b]) == lan_in_room && lab[a]->roster_count == 3; }));
        const uint32_t room = lab[host]->room_id;
        if (playing) {
            lab.on(host, [&] { lan_start(lab[host], nullptr, 0); });
            lab.tick(3);
            ASSERT_EQ(lan_role_of(lab[b]), lan_playing);
            const uint8_t x = 1;
            lab.on(a, [&] { lan_publish(lab[a], &x, 1); });
            lab.on(b, [&] { lan_publish(lab[b], &x, 1); });
        }
        lab.tick(3);
        // Empties the log so that the beacons counted below are those of the takeover alone.
        lab.net.sent.clear();
        lab.close(host);
        // The leave waits in A's queue: A takes it in its next tick and
        // hosts in that same tick, beacon included.
        lab.tick();
        EXPECT_TRUE(lan_hosting(lab[a])) << playing;
        // The room keeps its id under the new host, so for its members it is still the same room.
        EXPECT_EQ(lab[a]->room_id, room) << playing;
        EXPECT_EQ(lab.sent(a, lan_msg_beacon), 2) << playing;  // broadcast and loopback
        EXPECT_TRUE(lan_same_endpoint(lab[b]->host_address, lab.address(a))) << playing;
        // More than twice the 181 ticks after which a silent member is removed, so B can only
        // still be there if it and the new host really exchange messages.
        lab.tick(400);
        EXPECT_EQ(lan_role_of(lab[b]), playing ? lan_playing : lan_in_room) << playing;
        EXPECT_EQ(lab[b]->roster_count, 2) << playing;
        // The new host has moved up to the first place in the roster, which the old host held.
        EXPECT_EQ(lab[b]->roster[0].id, lab[a]->own_id) << playing;
        EXPECT_EQ(lan_problem(lab[b]), nullptr) << playing;
    }
}

TEST(LanRooms, ProbeAnswersAreLimited) {
    lan_lab lab;
    const int host = lab.add("H");
    lab.on(host, [&] { lan_host(lab[host]); });
    lab.tick(5);
    lan_socket probe = lan_no_socket;
    lab.on(host, [&] { probe = lan_udp_open(0, false); });  // a searcher on the host's computer
    std::vector<uint8_t> bytes(lab[host]->out, lab[host]->out + lan_encode_probe(lab[host]));
    bytes[7] ^= 0xFF;  // another sender
    // Counts what waits unread at the searcher's socket. Nothing is ever taken from it, so the
    // numbers below are running totals.
    auto answers = [&] { return lab.net.waiting(probe); };
    auto send_probes = [&](int n) {
        for (int i = 0; i < n; ++i)
            lab.on(host, [&] { lan_udp_send(probe, lan_make_address(0x7F00'0001, 19795), bytes.data(), 15); });
    };
    send_probes(20);
    lab.tick();
    // Of 20 probes in one tick 16 are answered, the most for one window of 60 ticks.
    EXPECT_EQ(answers(), 16);
    send_probes(5);
    // The host has run 5 + 1 + 53 = 59 ticks here.
    lab.tick(53);  // the host's tick 59: the window of tick 0 is still full
    EXPECT_EQ(answers(), 16);
    send_probes(5);
    lab.tick();  // tick 60: a new window
    // 16 from the first window and 5 from the new one. The five probes that came in between were
    // dropped, not kept for later, or the total would be higher.
    EXPECT_EQ(answers(), 21);
}

TEST(LanRooms, SilentMembersAreFlaggedThenRemoved) {
    lan_lab lab;
    const int host = lab.add("H"), a = lab.add("A");
    lab.on(host, [&] { lan_host(lab[host]); });
    join(lab, a, room_of(lab, host));
    ASSERT_TRUE(lab.tick_until([&] { return lan_role_of(lab[a]) == lan_in_room; }));
    lab.tick(5);
    lan_context* gone = lab[a];
    // Taken out of the lab's list rather than closed: closing would send a leave, and the host
    // would remove A at once instead of waiting for it.
    lab.contexts[std::size_t(a)] = nullptr;  // A stops ticking
    lab.tick();                              // the host takes what A sent last
    // Counts from the last message the host took from A, not from the moment A stopped. It reads
    // roster place 1, so it has a meaning only while A is still listed.
    auto since = [&] { return lab[host]->now - lab[host]->roster[1].last_heard; };
    while (since() < 20) lab.tick();
    EXPECT_TRUE(members(lab, host)[1].alive);
    lab.tick();
    EXPECT_FALSE(members(lab, host)[1].alive) << "21 ticks silent";
    const int length = lan_encode_roster(lab[host]);
    // Counts 15 bytes of message header, 3 of roster header and the host's record of 23, then goes
    // 15 into A's record: byte 56. The call before this builds the message in the same buffer.
    EXPECT_EQ(lab[host]->out[15 + 3 + 23 + 15], 2) << "the roster says silent";
    EXPECT_EQ(length, 18 + 2 * 23);
    while (since() < 180) lab.tick();
    EXPECT_EQ(members(lab, host).size(), 2u);
    lab.tick();
    EXPECT_EQ(members(lab, host).size(), 1u) << "181 ticks silent";
    // Put back so that the lab has its context again when it ends.
    lab.contexts[std::size_t(a)] = gone;
}

// A member that has not answered a start gets it every tick, also for the
// start whose generation wrapped round to 0 (a freshly cleared record must
// not count as having acknowledged it).
TEST(LanRooms, AnUnansweredStartIsRepeatedEveryTick) {
    for (uint8_t previous : {uint8_t(0), uint8_t(255)}) {
        lan_lab lab;
        const int host = lab.add("H"), a = lab.add("A");
        lab.on(host, [&] { lan_host(lab[host]); });
        join(lab, a, room_of(lab, host));
        ASSERT_TRUE(lab.tick_until([&] { return lan_role_of(lab[a]) == lan_in_room; }));
        // Cut from the host to A only and before the start, so A never hears the start and can't
        // answer it.
        lab.net.set_link(lab.hosts[std::size_t(host)], lab.hosts[std::size_t(a)], {.drop_percent = 100});
        // lan_start adds one to this: 0 gives generation 1, and 255 wraps round to 0, the value a
        // cleared record also holds.
        lab[host]->start_generation = previous;
        lab.net.sent.clear();
        lab.on(host, [&] { lan_start(lab[host], nullptr, 0); });
        lab.tick(5);
        // One start goes out from lan_start itself and one from each of the five ticks.
        EXPECT_EQ(lab.sent(host, lan_msg_start), 6) << "generation " << int(uint8_t(previous + 1));
        // Once the member hears it, its empty block answers and the repeats stop.
        lab.net.set_link(lab.hosts[std::size_t(host)], lab.hosts[std::size_t(a)], {});
        lab.tick(3);
        ASSERT_EQ(lan_role_of(lab[a]), lan_playing);
        lab.net.sent.clear();
        lab.tick(5);
        // Five more would be counted here if the host hadn't taken A's answer as belonging to this
        // generation.
        EXPECT_EQ(lab.sent(host, lan_msg_start), 0);
    }
}
