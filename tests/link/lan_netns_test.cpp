// The LAN library over real sockets, each computer a child process in a
// network namespace of its own that the test made. The test process itself
// opens no socket: beacons go to 255.255.255.255.
#include "board/model1.h"
#include "game/vr/vr_game.h"
#include "link/lan/lan_internal.h"
#include "link/lan_link.h"
#include "tests/board_state/state_fixture.h"
#include "tests/support/lan_lab.h"
#include "tests/support/lan_link_fixture.h"
#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t subnet = 0x0A4D'0000;  // 10.77.0.0/24
uint32_t peer_ip(int i) { return subnet + 10 + uint32_t(i); }

struct command {
    char op = 0;
    int32_t arg = 0;
};

// What a child answers to every command.
struct report {
    int32_t ok = 0;
    int32_t state = 0;
    int32_t rooms = 0;
    int32_t room_computers = 0;
    int32_t members = 0;
    int32_t hosting = 0;
    uint32_t now = 0;
    char problem[16] = {};
    char detail[96] = {};
    // A linked race's cabinet: its number, the group's present mask and the exchanges so far.
    int32_t cabinet = 0;
    int32_t present = 0;
    int32_t exchanges = 0;
    // Data blocks: the one asked for ('B') and which participants have departed.
    int32_t block_length = 0;
    uint8_t block[8] = {};
    int32_t departed = 0;
};

// What the bridge's capture saw.
struct capture_summary {
    int32_t ok = 0;
    int32_t datagrams = 0;
    int32_t largest = 0;
    int32_t to_zero = 0;
    int32_t to_strangers = 0;       // unicast to no peer's address: the sweep's mark
    int32_t broadcast_beacons = 0;  // from peer 0
    int32_t beacon_types = 0;       // beacons seen at all
    char detail[96] = {};
};

bool write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n, size -= std::size_t(n);
    }
    return true;
}

bool read_all(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n, size -= std::size_t(n);
    }
    return true;
}

// A forked child that answers commands over two pipes.
struct child {
    pid_t pid = -1;
    int to = -1, from = -1;

    template <class Reply> Reply ask(char op, int32_t arg = 0) {
        Reply r{};
        const command c{op, arg};
        if (!write_all(to, &c, sizeof c) || !read_all(from, &r, sizeof r)) std::strcpy(r.detail, "child gone");
        return r;
    }
    void finish() {
        if (pid <= 0) return;
        ::close(to);
        ::close(from);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
};

child spawn(const std::function<void(int in, int out)>& body) {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(down[1]);
        ::close(up[0]);
        body(down[0], up[1]);
        ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    return {pid, down[1], up[0]};
}

void fill(report& r, lan_context* ctx) {
    r.state = lan_role_of(ctx);
    lan_room rooms[lan_most_rooms];
    r.rooms = lan_rooms(ctx, rooms);
    r.room_computers = r.rooms ? rooms[0].computers : 0;
    r.members = lan_members(ctx, nullptr);
    r.hosting = lan_hosting(ctx);
    r.now = ctx ? ctx->now : 0;
}

// A computer: enters its namespace (a new one, or that of process `share`),
// then runs one LAN context as told.
void computer(int in, int out, pid_t share) {
    report r;
    const bool entered = share > 0 ? netns::enter_of(share) : netns::enter_new();
    lan_context* ctx = nullptr;
    // The cabinet this computer runs in a linked race.
    std::unique_ptr<model1> machine;
    lan_link_group group;
    uint64_t now_ms = 0;
    command c;
    while (read_all(in, &c, sizeof c)) {
        r = {};
        r.ok = 1;
        switch (c.op) {
        case 'e':  // did entering the namespace work
            r.ok = entered;
            std::snprintf(r.detail, sizeof r.detail, "namespace: %s", std::strerror(errno));
            break;
        case 'n': {  // eth0 up at peer_ip(arg)/24 with a route for broadcasts
            const int eth = netns::index_of("eth0");
            r.ok = eth > 0 && netns::add_address(eth, peer_ip(c.arg), 24) && netns::link_up(eth) &&
                   netns::add_default_route(eth);
            std::snprintf(r.detail, sizeof r.detail, "eth0 %d: %s", eth, std::strerror(errno));
            break;
        }
        case 'b': {  // can a datagram go to 255.255.255.255 from here
            const lan_socket s = lan_udp_open(0, false);
            const uint8_t byte = 0;
            r.ok = lan_udp_send(s, lan_make_address(0xFFFF'FFFF, 9), &byte, 1);
            lan_udp_close(s);
            break;
        }
        case 'o':
            ctx = lan_open(test_support::lan_block_settings(), ("PEER-" + std::to_string(c.arg)).c_str(), 1);
            r.ok = ctx != nullptr;
            break;
        case 'O': {  // probes to a port where no room listens: only beacons find rooms
            lan_settings settings = test_support::lan_block_settings();
            settings.room_port = 19800;
            ctx = lan_open(settings, "DEAF", 1);
            r.ok = ctx != nullptr;
            break;
        }
        case '?': break;
        case 'h': r.ok = lan_host(ctx); break;
        case 's': lan_search(ctx); break;
        case 'j': {
            lan_room rooms[lan_most_rooms];
            r.ok = lan_rooms(ctx, rooms) > 0 && lan_join(ctx, rooms[0]);
            break;
        }
        case 't':
            for (int i = 0; i < c.arg; ++i) lan_update(ctx);
            break;
        case 'l': lan_leave(ctx); break;
        case 'S': {  // host: start a race whose payload carries the session stamp
            uint8_t payload[12] = {'M', '1', 'L', 'S', 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11};
            r.ok = lan_start(ctx, payload, 12);
            break;
        }
        case 'g': {  // take the start: the link group and a cabinet running its link program
            uint8_t payload[lan_most_start_data];
            int length = 0;
            std::string message;
            r.ok = lan_game_started(ctx, payload, &length, nullptr) && length >= 12;
            const uint32_t stamp = uint32_t(payload[8]) | uint32_t(payload[9]) << 8 | uint32_t(payload[10]) << 16 |
                                   uint32_t(payload[11]) << 24;
            r.ok = r.ok && check_lan_roster(group, ctx, stamp, game::vr::retire_lan_snapshot, 4, message);
            std::snprintf(r.detail, sizeof r.detail, "roster: %s", message.c_str());
            if (r.ok) {
                board_state_test::board_parts parts;
                parts.v60 = test_support::link_writer(group.own_cabinet);
                machine = board_state_test::make_board(std::move(parts));
                attach_lan_link_board(*machine);
            }
            r.cabinet = int32_t(group.own_cabinet);
            break;
        }
        case 'f': {  // one linked frame, then a LAN tick and the peers' blocks
            if (!machine) {
                r.ok = 0;
                break;
            }
            for (int line = 0; line < 384; ++line) machine->run_scanline();
            std::string error;
            r.ok = try_lan_link_exchange(group, *machine, error);
            std::snprintf(r.detail, sizeof r.detail, "%s", error.c_str());
            while (machine->scanline != 0) machine->run_scanline();
            publish_lan_link(group, *machine, ctx, now_ms += 17);
            for (int i = 0; i < 1 + c.arg; ++i) lan_update(ctx);
            read_lan_link_blocks(group, ctx);
            lan_member members[lan_most_members];
            const int n = lan_game_members(ctx, members);
            for (int k = 1; k <= n; ++k)
                if (members[k - 1].departed) group.present_mask &= uint8_t(~(1u << (k - 1)));
            break;
        }
        case 'c': {  // the link RAM as the race left it: every present cabinet's
                     // data in its place, a retired one's cut at byte 199
            if (!machine) {
                r.ok = 0;
                break;
            }
            const link_snapshot& ram = machine->link->memory;
            r.ok = machine->link->exchange_count > 0 && ram[3] == group.cabinet_count;
            for (uint32_t k = 1; r.ok && k <= group.cabinet_count; ++k) {
                const bool present = group.present_mask & (1u << (k - 1));
                for (int b = 16; r.ok && b < 468; ++b) {
                    const uint8_t want = present || b < 199 ? test_support::link_pattern(k, b) : 0;
                    if (ram[452 * k + uint32_t(b)] != want) {
                        r.ok = 0;
                        std::snprintf(r.detail, sizeof r.detail, "cabinet %u byte %d: %d, not %d", k, b,
                                      ram[452 * k + uint32_t(b)], want);
                    }
                }
            }
            for (int b = 6; r.ok && b < 16; ++b)
                if (ram[uint32_t(b)] != test_support::link_pattern(1, b)) {
                    r.ok = 0;
                    std::snprintf(r.detail, sizeof r.detail, "shared byte %d", b);
                }
            r.present = int32_t(group.present_mask);
            r.exchanges = int32_t(machine->link->exchange_count);
            break;
        }
        case 'P': {  // publish a data block of this computer's index and the low byte of arg
            lan_member members[lan_most_members];
            const int n = lan_game_members(ctx, members);
            int own = -1;
            for (int k = 0; k < n; ++k) own = members[k].self ? k : own;
            const uint8_t data[2] = {uint8_t(own), uint8_t(c.arg)};
            lan_publish(ctx, data, 2);
            r.ok = own >= 0;
            break;
        }
        case 'B': {  // participant arg's stored block and who has departed
            uint8_t data[lan_most_block];
            r.block_length = lan_block(ctx, c.arg, data);
            std::memcpy(r.block, data, std::min<std::size_t>(sizeof r.block, std::size_t(std::max(r.block_length, 0))));
            lan_member members[lan_most_members];
            const int n = lan_game_members(ctx, members);
            for (int k = 0; k < n; ++k) r.departed |= members[k].departed ? 1 << k : 0;
            break;
        }
        case 'k': ::_exit(0);  // killed: no leave, nothing more
        case 'q':
            lan_close(ctx);
            ctx = nullptr;
            write_all(out, &r, sizeof r);
            return;
        default: r.ok = 0;
        }
        fill(r, ctx);
        if (const char* p = ctx ? lan_problem(ctx) : nullptr) std::snprintf(r.problem, sizeof r.problem, "%s", p);
        write_all(out, &r, sizeof r);
    }
}

// The bridge: its own namespace, a bridge with one veth pair per computer
// (the other end, "eth0", in the computer's namespace), and a capture of
// every frame that comes in from a computer.
void bridge(int in, int out, std::vector<pid_t> peers) {
    capture_summary s;
    command c;
    auto fail = [&](const char* what) {
        std::snprintf(s.detail, sizeof s.detail, "%s: %s", what, std::strerror(errno));
        while (read_all(in, &c, sizeof c)) write_all(out, &s, sizeof s);
    };
    if (!netns::enter_new()) return fail("namespace");
    const int br = netns::create_bridge("br0");
    if (br < 0 || !netns::link_up(br)) return fail("bridge");
    std::vector<int> ports;
    for (std::size_t i = 0; i < peers.size(); ++i) {
        const std::string name = "vb" + std::to_string(i);
        if (!netns::create_veth(name.c_str(), "eth0", peers[i])) return fail("veth");
        const int index = netns::index_of(name.c_str());
        if (index < 0 || !netns::set_master(index, br) || !netns::link_up(index)) return fail("port");
        ports.push_back(index);
    }
    const int cap = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (cap < 0) return fail("capture");
    const int big = 8 << 20;
    ::setsockopt(cap, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    s.ok = 1;
    if (!read_all(in, &c, sizeof c)) return;
    write_all(out, &s, sizeof s);  // ready

    auto take = [&](const uint8_t* f, int n, const sockaddr_ll& where) {
        bool port = false;
        for (int p : ports) port = port || where.sll_ifindex == p;
        if (!port || where.sll_pkttype == PACKET_OUTGOING) return;
        if (n < 14 + 20 + 8 || f[12] != 0x08 || f[13] != 0x00) return;
        const uint8_t* ip = f + 14;
        const int ihl = (ip[0] & 15) * 4;
        if (ip[9] != IPPROTO_UDP || n < 14 + ihl + 8) return;
        const uint32_t src = uint32_t(ip[12]) << 24 | uint32_t(ip[13]) << 16 | uint32_t(ip[14]) << 8 | ip[15];
        const uint32_t dst = uint32_t(ip[16]) << 24 | uint32_t(ip[17]) << 16 | uint32_t(ip[18]) << 8 | ip[19];
        const uint8_t* udp = ip + ihl;
        const int payload = ((udp[4] << 8) | udp[5]) - 8;
        const uint8_t* body = udp + 8;
        ++s.datagrams;
        s.largest = std::max(s.largest, payload);
        if (dst == 0) ++s.to_zero;
        bool known = dst == 0xFFFF'FFFF;
        for (std::size_t i = 0; i < peers.size(); ++i) known = known || dst == peer_ip(int(i));
        if (!known) ++s.to_strangers;
        if (payload >= 15 && 14 + ihl + 8 + 7 <= n && body[6] == lan_msg_beacon) {
            ++s.beacon_types;
            if (dst == 0xFFFF'FFFF && src == peer_ip(0)) ++s.broadcast_beacons;
        }
    };
    uint8_t frame[2048];
    bool stopping = false;
    for (;;) {
        pollfd fds[2] = {{cap, POLLIN, 0}, {in, POLLIN, 0}};
        // Once told to stop, wait only until the capture has been quiet a while.
        const int ready = ::poll(fds, stopping ? 1 : 2, stopping ? 200 : -1);
        if (ready <= 0 && stopping) break;
        if (fds[0].revents & POLLIN) {
            sockaddr_ll where{};
            socklen_t size = sizeof where;
            const ssize_t n = ::recvfrom(cap, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&where), &size);
            if (n > 0) take(frame, int(n), where);
        }
        if (!stopping && (fds[1].revents & (POLLIN | POLLHUP))) {
            if (!read_all(in, &c, sizeof c)) return;
            stopping = true;
        }
    }
    write_all(out, &s, sizeof s);
}

// Runs every computer's lan_update once per round, in turn, `rounds` times
// or until `done` holds.
bool run(std::vector<child*> computers, int rounds, const std::function<bool()>& done = [] { return false; }) {
    for (int i = 0; i < rounds; ++i) {
        for (child* c : computers) c->ask<report>('t', 1);
        if (done()) return true;
    }
    return false;
}

// `count` computers, each in a namespace of its own with eth0 at
// peer_ip(index) on the bridge `br`, each with a LAN context open.
void bridged_computers(int count, std::vector<child>& peers, child& br) {
    for (int i = 0; i < count; ++i) peers.push_back(spawn([](int in, int out) { computer(in, out, 0); }));
    for (child& p : peers) {
        const report r = p.ask<report>('e');
        ASSERT_TRUE(r.ok) << "a test run as root must be able to make network namespaces; " << r.detail;
    }
    std::vector<pid_t> pids;
    for (const child& p : peers) pids.push_back(p.pid);
    br = spawn([pids](int in, int out) { bridge(in, out, pids); });
    const capture_summary ready = br.ask<capture_summary>('r');
    ASSERT_TRUE(ready.ok) << ready.detail;
    for (int i = 0; i < count; ++i) {
        const report r = peers[std::size_t(i)].ask<report>('n', i);
        ASSERT_TRUE(r.ok) << r.detail;
        ASSERT_TRUE(peers[std::size_t(i)].ask<report>('o', i).ok);
    }
}

// `count` bridged computers in one started session: peer 0 hosts, the others
// find its room, join and take the start.
void started_session(int count, std::vector<child>& peers, child& br) {
    bridged_computers(count, peers, br);
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<child*> all;
    for (child& p : peers) all.push_back(&p);
    child& host = peers[0];
    ASSERT_TRUE(host.ask<report>('h').ok);
    for (int i = 1; i < count; ++i) peers[std::size_t(i)].ask<report>('s');
    ASSERT_TRUE(run(all, 90, [&] {
        for (int i = 1; i < count; ++i)
            if (peers[std::size_t(i)].ask<report>('?').rooms != 1) return false;
        return true;
    }));
    for (int i = 1; i < count; ++i) ASSERT_TRUE(peers[std::size_t(i)].ask<report>('j').ok);
    ASSERT_TRUE(run(all, 90, [&] { return host.ask<report>('?').members == count; }));
    run(all, 3);  // the whole roster reaches every member
    ASSERT_TRUE(host.ask<report>('S').ok);
    ASSERT_TRUE(run(all, 60, [&] {
        for (child* c : all)
            if (c->ask<report>('?').state != lan_playing) return false;
        return true;
    }));
}

} // namespace

TEST(LanNamespaces, FindJoinListAndLeaveAcrossABridge) {
    // Host, two searchers and a joiner, each in a namespace of its own: Linux
    // hands a unicast datagram to only one of the sockets sharing a port, so
    // searchers sharing a computer would steal each other's probe answers.
    std::vector<child> peers;
    child br;
    bridged_computers(4, peers, br);
    if (HasFatalFailure()) return;
    child &host = peers[0], &s1 = peers[1], &s2 = peers[2], &joiner = peers[3];
    std::vector<child*> all{&host, &s1, &s2, &joiner};
    ASSERT_TRUE(host.ask<report>('h').ok);
    for (child* c : {&s1, &s2, &joiner}) c->ask<report>('s');
    ASSERT_TRUE(run(all, 90, [&] {
        return s1.ask<report>('?').rooms == 1 && s2.ask<report>('?').rooms == 1 && joiner.ask<report>('?').rooms == 1;
    })) << "every searcher finds the room through the broadcast beacon";
    ASSERT_TRUE(joiner.ask<report>('j').ok);
    ASSERT_TRUE(run(all, 60, [&] { return joiner.ask<report>('?').state == lan_in_room; }));
    ASSERT_TRUE(run(all, 90, [&] { return s1.ask<report>('?').room_computers == 2 && s2.ask<report>('?').room_computers == 2; }))
        << "the searchers see the room grow";
    EXPECT_EQ(host.ask<report>('?').members, 2);
    EXPECT_EQ(joiner.ask<report>('?').members, 2);
    joiner.ask<report>('l');
    ASSERT_TRUE(run(all, 5, [&] { return host.ask<report>('?').members == 1; })) << "the leave reached the host";
    run(all, 40);
    const uint32_t host_ticks = host.ask<report>('?').now;
    for (child& p : peers) {
        p.ask<report>('q');
        p.finish();
    }
    const capture_summary seen = br.ask<capture_summary>('q');
    br.finish();
    ASSERT_TRUE(seen.ok) << seen.detail;
    EXPECT_GT(seen.datagrams, seen.beacon_types) << "joins, rosters and leaves crossed the bridge too";
    EXPECT_LE(seen.largest, 1400);
    EXPECT_EQ(seen.to_zero, 0);
    EXPECT_EQ(seen.to_strangers, 0) << "the sweep sends nothing";
    EXPECT_EQ(seen.broadcast_beacons, int(1 + host_ticks / 30)) << "one at lan_host, then one every 30 ticks";
}

TEST(LanNamespaces, OnlyLoopbackStillFindsTheRoom) {
    // Host and searchers on one computer whose only interface is loopback.
    child host = spawn([](int in, int out) { computer(in, out, 0); });
    const report entered = host.ask<report>('e');
    ASSERT_TRUE(entered.ok) << "a test run as root must be able to make network namespaces; " << entered.detail;
    const pid_t there = host.pid;
    child prober = spawn([there](int in, int out) { computer(in, out, there); });
    child listener = spawn([there](int in, int out) { computer(in, out, there); });
    ASSERT_TRUE(prober.ask<report>('e').ok);
    ASSERT_TRUE(listener.ask<report>('e').ok);
    EXPECT_FALSE(host.ask<report>('b').ok) << "no route for a broadcast";
    ASSERT_TRUE(host.ask<report>('o', 0).ok);
    ASSERT_TRUE(prober.ask<report>('o', 1).ok);
    ASSERT_TRUE(listener.ask<report>('O').ok);
    ASSERT_TRUE(host.ask<report>('h').ok);
    // Only the probe's answer can find the room this early: the host's next
    // beacon is due at its tick 30.
    prober.ask<report>('s');
    EXPECT_TRUE(run({&host, &prober}, 3, [&] { return prober.ask<report>('?').rooms == 1; })) << "the probe's answer";
    // The listener's probes reach no room: it finds the room by the loopback
    // beacon alone (one searcher at a time: a unicast goes to one socket).
    prober.ask<report>('l');
    listener.ask<report>('s');
    EXPECT_TRUE(run({&host, &listener}, 40, [&] { return listener.ask<report>('?').rooms == 1; }));
    EXPECT_GE(host.ask<report>('?').now, 30u) << "found by the beacon of tick 30";
    for (child* c : {&listener, &prober, &host}) {
        c->ask<report>('q');
        c->finish();
    }
}

// Two, three and four cabinets, each computer in a namespace of its own on
// one bridge, run a linked race over real sockets; then cabinet 3 of 3 is
// killed and the others go on with its retired snapshot.
TEST(LanNamespaces, LinkedRaceAcrossABridge) {
    for (const int count : {2, 3, 4}) {
        SCOPED_TRACE(count);
        std::vector<child> peers;
        child br;
        started_session(count, peers, br);
        if (HasFatalFailure()) return;
        std::vector<child*> all;
        for (child& p : peers) all.push_back(&p);
        for (int i = 0; i < count; ++i) {
            const report r = peers[std::size_t(i)].ask<report>('g');
            ASSERT_TRUE(r.ok) << r.detail;
            EXPECT_EQ(r.cabinet, i + 1) << "cabinets in start order";
        }
        for (int frame = 0; frame < 20; ++frame)
            for (child* c : all) {
                const report r = c->ask<report>('f');
                ASSERT_TRUE(r.ok) << r.detail;
            }
        for (int i = 0; i < count; ++i) {
            const report r = peers[std::size_t(i)].ask<report>('c');
            EXPECT_TRUE(r.ok) << "computer " << i << ": " << r.detail;
            EXPECT_GT(r.exchanges, 10);
        }
        if (count == 3) {
            const command kill{'k', 0};
            ASSERT_TRUE(write_all(peers[2].to, &kill, sizeof kill));
            peers[2].finish();
            all.pop_back();
            // 180 silent ticks: eight ticks a frame.
            int frames = 0;
            while (frames < 40 && (peers[0].ask<report>('c').present != 0x3 || peers[1].ask<report>('c').present != 0x3)) {
                for (child* c : all) ASSERT_TRUE(c->ask<report>('f', 7).ok);
                ++frames;
            }
            EXPECT_LT(frames, 40) << "cabinet 3 departs";
            for (child* c : all) c->ask<report>('f');
            for (int i = 0; i < 2; ++i) {
                const report r = peers[std::size_t(i)].ask<report>('c');
                EXPECT_TRUE(r.ok) << "computer " << i << " after cabinet 3 dropped out: " << r.detail;
                EXPECT_EQ(r.present, 0x3);
            }
        }
        for (child* c : all) {
            c->ask<report>('q');
            c->finish();
        }
        const capture_summary seen = br.ask<capture_summary>('q');
        br.finish();
        EXPECT_LE(seen.largest, 1400);
        EXPECT_EQ(seen.to_strangers, 0);
    }
}

// The host of a started session leaves, or stops dead: the next participant
// hosts, and the two that remain go on taking each other's data blocks over
// the bridge.
TEST(LanNamespaces, BlocksFlowPastAReplacedHost) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the host stops dead" : "the host leaves");
        std::vector<child> peers;
        child br;
        started_session(3, peers, br);
        if (HasFatalFailure()) return;
        child &host = peers[0], &a = peers[1], &b = peers[2];
        if (killed) {
            const command kill{'k', 0};
            ASSERT_TRUE(write_all(host.to, &kill, sizeof kill));
        } else {
            host.ask<report>('l');
            host.ask<report>('q');
        }
        host.finish();
        // Past the 180 silent ticks a stopped host takes to depart.
        for (int t = 0; t < 400; ++t)
            for (child* c : {&a, &b}) {
                ASSERT_TRUE(c->ask<report>('P', t).ok);
                c->ask<report>('t', 1);
            }
        // The last blocks in flight reach the other side within a few ticks.
        run({&a, &b}, 20, [&] { return a.ask<report>('B', 2).block[1] == 143 && b.ask<report>('B', 1).block[1] == 143; });
        EXPECT_TRUE(a.ask<report>('?').hosting) << "the next participant in start order hosts";
        EXPECT_FALSE(b.ask<report>('?').hosting);
        const report at_b = b.ask<report>('B', 1), at_a = a.ask<report>('B', 2);
        ASSERT_EQ(at_b.block_length, 2);
        EXPECT_EQ(at_b.block[0], 1);
        EXPECT_EQ(at_b.block[1], 143) << "A's latest block (tick 399) at B";
        ASSERT_EQ(at_a.block_length, 2);
        EXPECT_EQ(at_a.block[0], 2);
        EXPECT_EQ(at_a.block[1], 143) << "B's latest block (tick 399) at A";
        EXPECT_EQ(at_b.departed, 1) << "only the old host has departed";
        EXPECT_EQ(at_a.departed, 1);
        for (child* c : {&a, &b}) {
            c->ask<report>('q');
            c->finish();
        }
        const capture_summary seen = br.ask<capture_summary>('q');
        br.finish();
        EXPECT_EQ(seen.to_strangers, 0);
    }
}
