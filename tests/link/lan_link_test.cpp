// The LAN link exchange: the group made from a started session's
// participants, the rules a peer's link block must pass, the exchange before
// scanline 384 (its skips, its preconditions, a dropped cabinet's retired
// snapshot) and the publish rule.
#include "link/lan_link.h"

#include "board/model1.h"
#include "game/vr/vr_game.h"
#include "link/lan/lan_internal.h"
#include "tests/board_state/state_fixture.h"
#include "tests/support/lan_lab.h"
#include "tests/support/lan_link_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Everything that has to agree on a session uses this value: blocks from link_block, slots from
// peer_of, linked_cabinet's group and the start payload of lan_race. A parsed block with another
// stamp is refused.
constexpr uint32_t stamp = 0x5EED'1234;

// Lowest byte first whatever the computer's own byte order: stamp is stored as 34 12 ED 5E. A
// block's stamp therefore ends at byte 11, the byte that the "stamp" row flips.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A valid block of cabinet `cabinet` with `sequence`; its link data is a
// pattern of the cabinet's own.
std::vector<uint8_t> link_block(uint8_t cabinet, uint32_t sequence) {
    // The zero fill also covers bytes 21 to 23, which nothing below sets; a nonzero byte 22 alone
    // gets the block refused.
    std::vector<uint8_t> b(lan_link_block_size, 0);
    std::memcpy(b.data(), "M1LB", 4);
    b[4] = 3;
    b[5] = cabinet;
    b[6] = 1;  // its byte 4: the data counts
    b[7] = 2;  // link phase
    put32(&b[8], stamp);
    put32(&b[12], sequence);
    put32(&b[16], 77);   // phase counter
    b[20] = 0x07;        // cabinets 1-3 present
    put32(&b[24], 901);  // exchange count
    // Block byte i belongs to link RAM byte i - 22, so bytes 28 to 37 are RAM bytes 6 to 15 and
    // bytes 38 to 489 are RAM bytes 16 to 467. For cabinet 2, byte 28 is 80 + 28 = 108. The sum
    // wraps at 256, and the different cabinets still get different values at the same byte.
    for (int i = 28; i < lan_link_block_size; ++i) b[std::size_t(i)] = uint8_t(cabinet * 40 + i);
    return b;
}

lan_link_peer peer_of(uint8_t cabinet) {
    // A slot that has taken nothing yet. The two fields set here are what an arriving block is
    // checked against, so a block of cabinet 3 is refused by the slot of cabinet 2 even when all
    // else in it is right.
    lan_link_peer p;
    p.session_stamp = stamp;
    p.expected_cabinet = cabinet;
    return p;
}

bool same_peer(const lan_link_peer& a, const lan_link_peer& b) {
    // Only what a block fills is compared; the stamp and the expected cabinet are set by the
    // slot's owner and stay out of it.
    return a.last_sequence == b.last_sequence && a.received == b.received && a.link_phase == b.link_phase &&
           a.present_mask == b.present_mask && a.phase_counter == b.phase_counter &&
           a.exchange_count == b.exchange_count && a.snapshot == b.snapshot;
}

// A playing data-block context whose participants are `count` computers,
// this one the `own`-th (1-based); participant `departed` (1-based) gone.
std::unique_ptr<lan_context> session(int count, int own, int departed = 0) {
    auto ctx = std::make_unique<lan_context>();
    ctx->settings.mode = 1;
    ctx->state = lan_playing;
    // Participants get the ids 101, 102 and so on, so own 2 gives 102, the second of them. An own
    // of 0 gives 999, which matches no participant.
    ctx->own_id = own > 0 ? 100u + uint32_t(own) : 999u;
    ctx->participant_count = count;
    for (int i = 0; i < count; ++i) {
        ctx->participants[i].id = 101u + uint32_t(i);
        ctx->participants[i].players = 1;
        // Positions count from 1 here, so the default of 0 leaves everybody present.
        ctx->participants[i].departed = i + 1 == departed;
    }
    return ctx;
}

} // namespace

// One row per rule, each breaking only that rule, after a block with
// sequence 5 was taken: nothing of the slot changes.
TEST(LanLinkBlock, EachRuleRefusesAlone) {
    struct Row {
        const char* what;
        // The length told to the parser, kept apart from the size of the buffer, which is 491
        // bytes in every row.
        int length;
        void (*change)(std::vector<uint8_t>&);
    };
    // The functions change a block that is otherwise valid for cabinet 2. Mask 0x06 holds cabinets
    // 2 and 3 but lacks bit 0, the master; 0x11 has the master but also bit 4, which would be a
    // fifth cabinet. The two sequence rows are measured against the 5 taken first: equal is
    // refused just like older.
    const Row rows[] = {
        {"length 489", 489, [](std::vector<uint8_t>&) {}},
        {"length 491", 491, [](std::vector<uint8_t>&) {}},
        {"tag", 490, [](std::vector<uint8_t>& b) { b[3] = 'X'; }},
        {"version 2", 490, [](std::vector<uint8_t>& b) { b[4] = 2; }},
        {"cabinet 0", 490, [](std::vector<uint8_t>& b) { b[5] = 0; }},
        {"cabinet 5", 490, [](std::vector<uint8_t>& b) { b[5] = 5; }},
        {"another slot's cabinet", 490, [](std::vector<uint8_t>& b) { b[5] = 3; }},
        {"phase 5", 490, [](std::vector<uint8_t>& b) { b[7] = 5; }},
        {"mask without the master", 490, [](std::vector<uint8_t>& b) { b[20] = 0x06; }},
        {"mask with bit 4", 490, [](std::vector<uint8_t>& b) { b[20] = 0x11; }},
        {"stamp", 490, [](std::vector<uint8_t>& b) { b[11] ^= 1; }},
        {"reserved byte", 490, [](std::vector<uint8_t>& b) { b[22] = 1; }},
        {"sequence equal", 490, [](std::vector<uint8_t>& b) { put32(&b[12], 5); }},
        {"sequence older", 490, [](std::vector<uint8_t>& b) { put32(&b[12], 4); }},
    };
    for (const Row& row : rows) {
        lan_link_peer peer = peer_of(2);
        const std::vector<uint8_t> first = link_block(2, 5);
        ASSERT_TRUE(parse_lan_link_block(peer, first.data(), 490));
        // Sequence 6 is newer than the 5 already taken, so in rows that leave it alone the
        // sequence can't be the reason for the refusal.
        std::vector<uint8_t> b = link_block(2, 6);
        // One spare byte, so that the row of length 491 reads inside the buffer.
        b.resize(491, 0);
        row.change(b);
        const lan_link_peer before = peer;
        EXPECT_FALSE(parse_lan_link_block(peer, b.data(), row.length)) << row.what;
        EXPECT_TRUE(same_peer(before, peer)) << row.what;
        b.resize(490);
        // The same slot still takes sequence 6, which shows that the base block was valid and that
        // the refused one did not use up its sequence.
        ASSERT_TRUE(parse_lan_link_block(peer, link_block(2, 6).data(), 490)) << "the unbroken block of " << row.what;
    }
}

TEST(LanLinkBlock, WhatATakenBlockFills) {
    lan_link_peer peer = peer_of(1);
    // The last sequence before the sign bit is set, so the next block tests the comparison across
    // that border.
    std::vector<uint8_t> b = link_block(1, 0x7FFF'FFFF);
    ASSERT_TRUE(parse_lan_link_block(peer, b.data(), 490));
    // Taken as signed numbers this would be far older than 0x7FFFFFFF; the difference modulo 2^32
    // is 1, and that is what has to decide.
    b = link_block(1, 0x8000'0000);
    // Byte 6 of the block ends up in byte 4 of the snapshot, so clearing it here must show there.
    b[6] = 0;
    EXPECT_TRUE(parse_lan_link_block(peer, b.data(), 490)) << "0x80000000 after 0x7FFFFFFF is one newer";
    EXPECT_EQ(uint32_t(peer.last_sequence), 0x8000'0000u);
    EXPECT_EQ(peer.link_phase, 2);
    EXPECT_EQ(peer.phase_counter, 77u);
    EXPECT_EQ(peer.present_mask, 0x07);
    EXPECT_EQ(peer.exchange_count, 901u);
    EXPECT_EQ(peer.snapshot[1], 1) << "cabinet 1 is the master";
    EXPECT_EQ(peer.snapshot[4], 0);
    // The ten shared bytes go from block byte 28 to snapshot byte 6, and the 452 outgoing bytes
    // from 38 to 16. Together with the 28 header bytes that makes 28 + 10 + 452 = 490, the whole
    // block.
    EXPECT_EQ(std::memcmp(&peer.snapshot[6], &b[28], 10), 0);
    EXPECT_EQ(std::memcmp(&peer.snapshot[16], &b[38], 452), 0);
    EXPECT_EQ(peer.snapshot[0], 0);
    EXPECT_EQ(peer.snapshot[5], 0);
    // The outgoing data ends at 16 + 452 = 468. In a board's link RAM that is where cabinet 1's
    // received data begins, so a block must not reach it.
    EXPECT_EQ(peer.snapshot[468], 0) << "nothing past the outgoing data";

    lan_link_peer slave = peer_of(3);
    ASSERT_TRUE(parse_lan_link_block(slave, link_block(3, 0).data(), 490)) << "the first block may have any sequence";
    // The role follows from the cabinet number: 1 for cabinet 1, and 2 for a slave such as this
    // one.
    EXPECT_EQ(slave.snapshot[1], 2);
}

TEST(LanLinkRoster, GroupFromTheParticipants) {
    lan_link_group group;
    std::string message;
    auto ctx = session(3, 2);
    int retired = 0;
    ASSERT_TRUE(check_lan_roster(group, ctx.get(), stamp, [&](link_snapshot s) { ++retired; return s; }, 4, message));
    EXPECT_EQ(group.own_cabinet, 2u);
    EXPECT_EQ(group.cabinet_count, 3u);
    EXPECT_EQ(group.present_mask, 0x07);
    EXPECT_EQ(group.session_stamp, stamp);
    EXPECT_EQ(group.publish_sequence, 0u);
    // A cabinet's number is its place among the participants, counted from 1, while ids and peers
    // are indexed from 0. Cabinet 3 is thus ids[2], which holds 103. This computer's own slot is
    // filled in like the others.
    for (int c = 1; c <= 3; ++c) {
        EXPECT_EQ(group.ids[c - 1], 100u + uint32_t(c));
        EXPECT_EQ(group.peers[c - 1].expected_cabinet, c);
        EXPECT_EQ(group.peers[c - 1].session_stamp, stamp);
        EXPECT_FALSE(group.peers[c - 1].received);
    }
    ASSERT_TRUE(group.retire);

    struct Row {
        const char* what;
        int count, own, departed, most;
        const char* text;
    };
    // Each row is refused for its own reason. A most of 5 fails although two computers would fit,
    // and the last row has three valid participants but an own id of 999, hence the other message.
    const Row rows[] = {
        {"one computer", 1, 1, 0, 4, "Invalid or disconnected LAN cabinet roster."},
        {"more than the game's most", 3, 1, 0, 2, "Invalid or disconnected LAN cabinet roster."},
        {"a departed participant", 3, 1, 3, 4, "Invalid or disconnected LAN cabinet roster."},
        {"a game's most of 5", 2, 1, 0, 5, "Invalid or disconnected LAN cabinet roster."},
        {"this computer not among them", 3, 0, 0, 4, "This device is not in the racing roster."},
    };
    for (const Row& row : rows) {
        lan_link_group kept = group;
        auto other = session(row.count, row.own, row.departed);
        message.clear();
        // The other stamp and the empty policy are passed on purpose: if a refused check had
        // already written part of the group, the comparisons with stamp and retire below would
        // show it.
        EXPECT_FALSE(check_lan_roster(group, other.get(), stamp + 1, {}, row.most, message)) << row.what;
        EXPECT_EQ(message, row.text) << row.what;
        EXPECT_EQ(group.own_cabinet, kept.own_cabinet) << row.what << ": the group is left as it was";
        EXPECT_EQ(group.cabinet_count, kept.cabinet_count) << row.what;
        EXPECT_EQ(std::memcmp(group.ids, kept.ids, sizeof kept.ids), 0) << row.what;
        EXPECT_EQ(group.session_stamp, stamp) << row.what;
        EXPECT_TRUE(group.retire) << row.what;
    }
    EXPECT_FALSE(check_lan_roster(group, nullptr, stamp, {}, 4, message));
    EXPECT_EQ(message, "Invalid or disconnected LAN cabinet roster.");
}

namespace {

// Cabinet `own` of a group of `count` over the LAN, its board enabled and
// in its mode, its outgoing data and shared bytes a pattern of its own.
struct linked_cabinet {
    std::unique_ptr<model1> machine = board_state_test::make_board();
    lan_link_group group;

    linked_cabinet(uint32_t own, uint32_t count, lan_retire_policy retire = game::vr::retire_lan_snapshot) {
        // Hands the exchange over to the caller: external_link_exchange is set afterwards, and the
        // tests call lan_link_exchange themselves.
        attach_lan_link_board(*machine);
        group.own_cabinet = own;
        group.cabinet_count = count;
        // One bit for each cabinet, cabinet 1 in bit 0: a count of 3 gives (1 << 3) - 1 = 0x07.
        group.present_mask = uint8_t((1u << count) - 1);
        group.session_stamp = stamp;
        group.retire = std::move(retire);
        for (uint32_t c = 1; c <= count; ++c) group.peers[c - 1] = peer_of(uint8_t(c));
        link_snapshot& ram = machine->link->memory;
        machine->link->enable = 1;
        // The role has to fit the cabinet number, 1 for the master and 2 for a slave; with the
        // wrong one the exchange is skipped.
        ram[1] = own == 1 ? 1 : 2;
        ram[4] = 1;
        // The extra 22 is the distance between a block byte and its RAM byte. For cabinet 2, RAM
        // byte 6 is 80 + 22 + 6 = 108, the same as byte 28 of link_block(2, n), so one pattern
        // function checks both sources.
        for (int i = 6; i < 468; ++i) ram[std::size_t(i)] = uint8_t(own * 40 + 22 + i);  // as link_block's pattern
    }
    const link_snapshot& ram() const { return machine->link->memory; }
    // The default sequence does for a cabinet's first block only; taking a second one from the
    // same cabinet needs a newer number. A failed assertion here leaves just this function, and
    // the calling test runs on.
    void take(uint8_t cabinet, uint32_t sequence = 0) {
        ASSERT_TRUE(parse_lan_link_block(group.peers[cabinet - 1], link_block(cabinet, sequence).data(), 490));
    }
};

// Cabinet c's outgoing data as link_block and linked_cabinet make it.
uint8_t pattern(uint32_t cabinet, int byte) { return test_support::link_pattern(cabinet, byte); }

} // namespace

TEST(LanLinkExchange, SkippedUntilEveryPresentPeerHasSent) {
    linked_cabinet cab(2, 3);
    EXPECT_TRUE(cab.machine->external_link_exchange);
    EXPECT_EQ(cab.machine->link->exchange_count, 0u);
    // Cabinet 2 is this board itself, so only cabinet 3 is still missing.
    cab.take(1);
    const link_snapshot before = cab.ram();
    lan_link_exchange(cab.group, *cab.machine);
    EXPECT_EQ(cab.ram(), before) << "cabinet 3 has not sent yet";
    EXPECT_FALSE(cab.group.exchanged);
    // Nothing was ever received from cabinet 3, so what the policy retires is its empty snapshot.
    // The exchange no longer waits for its block.
    cab.group.present_mask = 0x03;  // cabinet 3 dropped out before it sent: its retired snapshot stands in
    lan_link_exchange(cab.group, *cab.machine);
    EXPECT_TRUE(cab.group.exchanged);
    EXPECT_EQ(cab.machine->link->exchange_count, 1u);

    // A board that is not in play, or in the wrong mode, is not exchanged at all.
    for (int what = 0; what < 3; ++what) {
        // The only peer has already sent, so a skipped exchange can't be due to a missing block.
        // The three cases are a board not enabled, a failed one, and a slave's board whose mode
        // byte says master.
        linked_cabinet off(2, 2);
        off.take(1);
        if (what == 0) off.machine->link->enable = 0;
        if (what == 1) off.machine->link->failed = 1;
        if (what == 2) off.machine->link->memory[1] = 1;
        const link_snapshot kept = off.ram();
        lan_link_exchange(off.group, *off.machine);
        EXPECT_EQ(off.ram(), kept) << what;
        EXPECT_FALSE(off.group.exchanged) << what;
    }
}

// Every cabinet's data lands at 16 + 452c, a slave takes the master's
// shared bytes and the master keeps its own.
TEST(LanLinkExchange, TheGroupLandsInTheLinkRam) {
    // Each place in the group takes its turn as this board, since a board's own data has to land
    // in the link RAM as well as what it received.
    for (uint32_t own = 1; own <= 3; ++own) {
        SCOPED_TRACE(own);
        linked_cabinet cab(own, 3);
        for (uint8_t c = 1; c <= 3; ++c)
            if (c != own) cab.take(c);
        lan_link_exchange(cab.group, *cab.machine);
        const link_snapshot& ram = cab.ram();
        EXPECT_EQ(ram[0], 1);
        EXPECT_EQ(ram[2], own);
        EXPECT_EQ(ram[3], 3);
        EXPECT_EQ(ram[5], 0);
        // Cabinet 1's data begins at 452 + 16 = 468, cabinet 2's at 920 and cabinet 3's at 1372.
        // The step of 37 takes 13 samples from each.
        for (uint32_t c = 1; c <= 3; ++c)
            for (int i = 16; i < 468; i += 37) ASSERT_EQ(ram[452 * c + std::size_t(i)], pattern(c, i)) << c << " " << i;
        // The expected pattern is cabinet 1's whatever own is: for a slave this proves that its
        // own shared bytes were replaced, for the master that they were kept.
        for (int i = 6; i < 16; ++i) EXPECT_EQ(ram[std::size_t(i)], pattern(1, i)) << "shared byte " << i;
        EXPECT_EQ(ram[2276], 0) << "no cabinet 4";
    }
}

TEST(LanLinkExchange, ADroppedCabinetAndThePreconditions) {
    // Cabinet 3 of 3 dropped out: Virtua Racing's policy keeps it a slave
    // whose last data still counts.
    linked_cabinet cab(1, 3);
    cab.take(2), cab.take(3);
    // Cabinet 3 has sent its block before it drops out, so here the policy has real data to
    // retire.
    cab.group.present_mask = 0x03;
    lan_link_exchange(cab.group, *cab.machine);
    // The retired data is cut at byte 199: in the link RAM, bytes 1372 to 1554 keep cabinet 3's
    // last values and 1555 to 1823 are zero.
    for (int i = 16; i < 199; i += 13) EXPECT_EQ(cab.ram()[452 * 3 + std::size_t(i)], pattern(3, i)) << i;
    for (int i = 199; i < 468; i += 13) EXPECT_EQ(cab.ram()[452 * 3 + std::size_t(i)], 0) << "cleared from byte 199: " << i;

    struct Row {
        const char* what;
        void (*change)(linked_cabinet&);
        const char* text;
    };
    // The changes are made to the group after its blocks were parsed. That is the way to get a
    // second master at all, because parsing a block of cabinet 3 gives it the slave role.
    const Row rows[] = {
        {"count 5", [](linked_cabinet& c) { c.group.cabinet_count = 5; },
         "Model 1 link requires two to four cabinets and a valid ID"},
        {"own id past the count", [](linked_cabinet& c) { c.group.own_cabinet = 3, c.group.cabinet_count = 2; },
         "Model 1 link requires two to four cabinets and a valid ID"},
        {"a second master", [](linked_cabinet& c) { c.group.peers[2].snapshot[1] = 1; },
         "Model 1 link requires one master followed by slaves"},
        {"no policy for a dropped cabinet", [](linked_cabinet& c) { c.group.retire = {}, c.group.present_mask = 0x03; },
         "LAN session cannot retire a cabinet without a game policy"},
    };
    for (const Row& row : rows) {
        // Cabinet 2 of 3 with both peers' blocks taken has all that an exchange needs, so the
        // row's change alone makes it fail.
        linked_cabinet c(2, 3);
        c.take(1), c.take(3);
        row.change(c);
        std::string message;
        // A broken precondition comes back as false with its text, while a board that is merely
        // not ready is skipped without an error.
        EXPECT_FALSE(try_lan_link_exchange(c.group, *c.machine, message)) << row.what;
        EXPECT_EQ(message, row.text) << row.what;
        EXPECT_FALSE(c.group.exchanged) << row.what;
    }
    // The role check of the board itself, through the shared delivery.
    model1_link_board board;
    // The board is given ID 2 but claims to be the master. The group itself is a proper master and
    // slave, so the mismatch is in the board alone.
    board.enable = 1;
    board.memory[1] = 1;
    link_snapshot group[2]{};
    group[0][1] = 1, group[1][1] = 2;
    EXPECT_THROW(check_link_roles(board, 2, group, 2), std::invalid_argument);
    try {
        check_link_roles(board, 2, group, 2);
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Model 1 link cabinet role does not match its ID");
    }
}

// A full block whenever the board exchanged, else every 16 ms; an empty
// keep-alive every 16 ms while the board is not in play. What one cabinet
// publishes, its peer takes.
TEST(LanLinkPublish, TheRuleAndTheRoundTrip) {
    linked_cabinet cab(2, 2);
    cab.group.link_phase = 3;
    cab.group.phase_counter = 9;
    uint8_t out[lan_link_block_size];
    ASSERT_EQ(lan_link_publish_block(cab.group, *cab.machine, 1000, out), 490) << "the first one is full";
    // The slot that cabinet 1 would keep for this cabinet; it stays in use below, so the sequence
    // has to go on growing.
    lan_link_peer at_master = peer_of(2);
    ASSERT_TRUE(parse_lan_link_block(at_master, out, 490));
    EXPECT_EQ(at_master.last_sequence, 0);
    EXPECT_EQ(at_master.link_phase, 3);
    EXPECT_EQ(at_master.phase_counter, 9u);
    EXPECT_EQ(at_master.snapshot[1], 2);
    EXPECT_EQ(at_master.snapshot[4], 1);
    for (int i = 6; i < 468; ++i) ASSERT_EQ(at_master.snapshot[std::size_t(i)], cab.ram()[std::size_t(i)]) << i;

    // The times are counted from the last block sent: 1015 is 15 ms after 1000 and sends nothing,
    // 1016 is the full 16.
    EXPECT_EQ(lan_link_publish_block(cab.group, *cab.machine, 1015, out), -1) << "nothing new within 16 ms";
    EXPECT_EQ(lan_link_publish_block(cab.group, *cab.machine, 1016, out), 490) << "repeated after 16 ms";
    ++cab.machine->link->exchange_count;
    // Just 1 ms after the last block, so the grown exchange count is what lets this one out.
    EXPECT_EQ(lan_link_publish_block(cab.group, *cab.machine, 1017, out), 490) << "a new exchange at once";
    EXPECT_EQ(out[24], 1);
    ASSERT_TRUE(parse_lan_link_block(at_master, out, 490));
    // The blocks at 1000, 1016 and 1017 were numbered 0, 1 and 2; the call that sent nothing used
    // no number. The slot never saw number 1 and takes 2 all the same, since a sequence has to be
    // newer, not the next one.
    EXPECT_EQ(at_master.last_sequence, 2);

    // Keep-alives wait on the same clock as full blocks: 1020 is 3 ms after the block at 1017,
    // 1033 is 16 ms after it, and 1040 only 7 ms after the keep-alive.
    cab.machine->link->enable = 0;
    EXPECT_EQ(lan_link_publish_block(cab.group, *cab.machine, 1020, out), -1);
    EXPECT_EQ(lan_link_publish_block(cab.group, *cab.machine, 1033, out), 0) << "a keep-alive";
    EXPECT_EQ(lan_link_publish_block(cab.group, *cab.machine, 1040, out), -1);
    // 5000 is long past the interval, so only the missing cabinet number can hold the block back.
    cab.group.own_cabinet = 0;
    EXPECT_EQ(lan_link_publish_block(cab.group, *cab.machine, 5000, out), -1) << "not linked: nothing";
}

namespace {

using test_support::link_writer;

// Computers on the virtual LAN, each running one cabinet of a started
// session: per frame lines 0-383, the exchange, lines 384-423, publish, one
// LAN tick, then every peer's latest block read and parsed.
struct lan_race {
    test_support::lan_lab lab{21};
    std::vector<std::unique_ptr<model1>> machines;
    // Entry i is the group of computer i, which is cabinet i + 1.
    std::vector<lan_link_group> groups;
    uint64_t now_ms = 0;

    explicit lan_race(int count) {
        for (int i = 0; i < count; ++i) lab.add("CAB" + std::to_string(i));
        lab.on(0, [&] { lan_host(lab[0]); });
        for (int i = 1; i < count; ++i) {
            lan_room room;
            lab.on(i, [&] { lan_join(lab[i], lan_room_at(room, lab.address(0))); });
        }
        // Joining takes some ticks. The start waits until all computers have the full roster, so
        // that nobody is missing from the participants.
        EXPECT_TRUE(lab.tick_until([&] {
            for (int i = 0; i < count; ++i)
                if (lab[i]->roster_count != count) return false;
            return true;
        }));
        // The start data is a tag of four bytes, four zero bytes, and the stamp at byte 8, lowest
        // byte first.
        uint8_t payload[12] = {'M', '1', 'L', 'S'};
        put32(payload + 8, stamp);
        lab.on(0, [&] { lan_start(lab[0], payload, 12); });
        EXPECT_TRUE(lab.tick_until([&] {
            for (int i = 0; i < count; ++i)
                if (lab[i]->state != lan_playing) return false;
            return true;
        }));
        groups.resize(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            uint8_t got[lan_most_start_data];
            int length = 0;
            EXPECT_TRUE(lan_game_started(lab[i], got, &length, nullptr));
            uint32_t session = 0;
            // Puts the stamp together again as put32 took it apart. Each computer uses the value
            // it received, so a damaged payload would show as refused blocks.
            for (int b = 0; b < 4; ++b) session |= uint32_t(got[8 + b]) << (8 * b);
            std::string message;
            EXPECT_TRUE(check_lan_roster(groups[std::size_t(i)], lab[i], session, game::vr::retire_lan_snapshot, 4,
                                         message))
                << message;
            EXPECT_EQ(groups[std::size_t(i)].own_cabinet, uint32_t(i + 1)) << "cabinets in start order";
            board_state_test::board_parts parts;
            // No link RAM is filled in by hand here, unlike in linked_cabinet: the machine's own
            // v60 part gets the cabinet number, and the tests compare the result with the pattern
            // of that number.
            parts.v60 = link_writer(uint32_t(i + 1));
            machines.push_back(board_state_test::make_board(std::move(parts)));
            attach_lan_link_board(*machines.back());
        }
    }

    // Four entries serve the largest race of these tests.
    std::vector<bool> killed = std::vector<bool>(4, false);
    bool running(int i) const { return !killed[std::size_t(i)]; }
    // The computer stops dead: no leave message, nothing more from it.
    void kill(int i) {
        killed[std::size_t(i)] = true;
        // The links are cut in one direction only: the others can still send to the stopped
        // computer, but hear nothing more from it.
        for (std::size_t to = 0; to < machines.size(); ++to)
            lab.net.set_link(lab.hosts[std::size_t(i)], lab.hosts[to], {.drop_percent = 100});
    }

    void frame(int lan_ticks = 1) {
        // All machines publish before the LAN ticks, and blocks are read only after it. Each
        // exchange thus works with what the peers published in an earlier frame, and in the first
        // frame there is nothing to exchange yet.
        for (std::size_t i = 0; i < machines.size(); ++i) {
            if (!running(int(i))) continue;
            model1& m = *machines[i];
            // The board has to stand at scanline 0 here; the loop after the exchange runs it on
            // until the count wraps, which sets up the next frame.
            for (int line = 0; line < 384; ++line) m.run_scanline();
            lan_link_exchange(groups[i], m);
            while (m.scanline != 0) m.run_scanline();
            lab.on(int(i), [&] { publish_lan_link(groups[i], m, lab[int(i)], now_ms); });
        }
        // 17 ms is more than the 16 ms interval, so every frame may publish, whether or not its
        // exchange took place.
        now_ms += 17;
        lab.tick(lan_ticks);
        for (std::size_t i = 0; i < machines.size(); ++i) {
            if (!running(int(i))) continue;
            read_lan_link_blocks(groups[i], lab[int(i)]);
            // The session's rule: a departed participant's cabinet is no longer present.
            lan_member members[lan_most_members];
            const int n = lan_game_members(lab[int(i)], members);
            // Bits are only cleared, so a departed cabinet stays out. For cabinet 3 the mask 0x07
            // loses bit 2 and becomes 0x03.
            for (int c = 1; c <= n; ++c)
                if (members[c - 1].departed) groups[i].present_mask &= uint8_t(~(1u << (c - 1)));
        }
    }
};

} // namespace

TEST(LanLinkEndToEnd, CabinetsOnTheVirtualLan) {
    for (int count : {2, 3, 4}) {
        SCOPED_TRACE(count);
        lan_race race(count);
        for (int f = 0; f < 6; ++f) race.frame();
        for (int i = 0; i < count; ++i) {
            const link_snapshot& ram = race.machines[std::size_t(i)]->link->memory;
            // Fewer than the six frames run, since the first frames pass before the peers' blocks
            // have arrived.
            EXPECT_GE(race.machines[std::size_t(i)]->link->exchange_count, 3u) << i;
            EXPECT_EQ(ram[2], i + 1);
            EXPECT_EQ(ram[3], count);
            for (int c = 1; c <= count; ++c)
                for (int b = 16; b < 468; ++b)
                    ASSERT_EQ(ram[452 * std::size_t(c) + std::size_t(b)], pattern(uint32_t(c), b))
                        << "cabinet " << c << "'s data at computer " << i;
            for (int b = 6; b < 16; ++b)
                EXPECT_EQ(ram[std::size_t(b)], pattern(1, b)) << "the master's shared byte " << b << " at " << i;
        }
    }
}

// Cabinet 3 of 3 stops: once the others count it as departed, its retired
// snapshot stands in and the race goes on.
TEST(LanLinkEndToEnd, ADroppedCabinetIsRetired) {
    lan_race race(3);
    // By now the others hold a block of cabinet 3, whose data the policy can retire.
    for (int f = 0; f < 4; ++f) race.frame();
    race.kill(2);
    const uint64_t before = race.machines[0]->link->exchange_count;
    int frames = 0;
    // Both remaining computers have to notice the departure, each by its own count. The limit of
    // 40 frames, 320 ticks, ends the loop if one never does.
    while ((race.groups[0].present_mask != 0x03 || race.groups[1].present_mask != 0x03) && frames < 40) {
        // Eight ticks a frame let the silence pass sooner without running the boards for 180
        // frames.
        race.frame(8);
        ++frames;
    }
    ASSERT_LT(frames, 40) << "cabinet 3 departs after 180 silent ticks";
    // 180 ticks at 8 a frame are 22.5 frames, so leaving the loop before frame 22, at 176 ticks,
    // would mean that the cabinet was given up too early.
    EXPECT_GE(frames, 22);
    // The mask changes at the end of a frame, after its exchange. One more frame is needed before
    // the retired snapshot is in the link RAM.
    race.frame();
    for (int i = 0; i < 2; ++i) {
        const link_snapshot& ram = race.machines[std::size_t(i)]->link->memory;
        EXPECT_GT(race.machines[std::size_t(i)]->link->exchange_count, before);
        for (int b = 16; b < 199; ++b) ASSERT_EQ(ram[452 * 3 + std::size_t(b)], pattern(3, b)) << i << " " << b;
        for (int b = 199; b < 468; ++b) ASSERT_EQ(ram[452 * 3 + std::size_t(b)], 0) << i << " " << b;
        // Cabinet 2 is still there, so its data must be whole, also from byte 199 on, where
        // cabinet 3's is cleared.
        for (int b = 16; b < 468; ++b) ASSERT_EQ(ram[452 * 2 + std::size_t(b)], pattern(2, b)) << i << " " << b;
    }
}
