// The LAN datagrams: what each message looks like on the wire, which
// datagrams a context takes at all, names, the simulated loss, the socket
// layer's address rules and the interface's refusals.
#include "link/lan/lan_internal.h"
#include "tests/support/lan_lab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using test_support::lan_block_settings;
using test_support::lan_lab;
using test_support::lan_relay_settings;

namespace {

// Puts the space in front of each pair except the first, so {0x4D, 0x31} gives "4D 31" with no
// space at either end, and a length of 0 gives an empty string. The expected strings in the tests
// follow the same form.
std::string hex(const uint8_t* data, int length) {
    std::string out;
    // Exactly a space, two digits and the terminator: the longest output, such as " FF", fills all
    // four.
    char byte[4];
    for (int i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", data[i]);
        out += byte;
    }
    return out;
}

// Copies the message out of the context's send buffer. The encoders write into that one buffer, so
// a datagram that is to be used after another encode has to be taken out first.
std::vector<uint8_t> bytes_of(const lan_context* ctx, int length) { return {ctx->out, ctx->out + length}; }

// A context in a fixed state: relay mode with one input byte, id 11223344,
// room A1B2C3D4, name "CAB-1" with two players and status 1, a roster of
// itself and "PIT.2" (departed, silent), start generation 5 with 3 bytes.
std::unique_ptr<lan_context> fixed_context() {
    auto ctx = std::make_unique<lan_context>();
    ctx->settings = lan_relay_settings();
    // Ids, generation and address use bytes that differ from one another, so an encoder that
    // swapped the byte order would show at once: 0x11223344 must come out as 44 33 22 11.
    ctx->own_id = 0x1122'3344;
    ctx->room_id = 0xA1B2'C3D4;
    std::strcpy(ctx->name, "CAB-1");
    ctx->local_players = 2;
    ctx->status = 1;
    ctx->state = lan_in_room;
    ctx->now = 100;
    ctx->roster_count = 2;
    // Two bytes on the wire, low byte first: 02 01, ahead of the entry count.
    ctx->roster_generation = 0x0102;
    ctx->roster[0].id = 0x1122'3344;
    std::strcpy(ctx->roster[0].name, "CAB-1");
    ctx->roster[0].players = 2;
    ctx->roster[0].last_heard = 100;
    lan_roster_entry& pit = ctx->roster[1];
    pit.id = 0x5566'7788;
    std::strcpy(pit.name, "PIT.2");
    pit.players = 1;
    // In the roster entry the ip goes out as 14 01 A8 C0 and the port, 19796 = 0x4D54, as 54 4D.
    pit.address = lan_make_address(0xC0A8'0114, 19796);
    // 21 ticks behind the context's clock of 100, which is what makes this member silent. Together
    // with the departed mark it gives the entry's flag byte 03, while the context's own entry has
    // 00.
    pit.last_heard = 79;
    pit.departed = true;
    pit.status = 7;
    ctx->start_generation = 5;
    ctx->start_length = 3;
    ctx->start_data[0] = 0xAA, ctx->start_data[1] = 0xBB, ctx->start_data[2] = 0xCC;
    return ctx;
}

} // namespace

// Pins each message byte for byte. Every case encodes into the same send buffer and is compared
// before the next one runs, so a change to a field's size, order or byte order shows up as a
// differing string.
TEST(LanWire, TheTenEncodings) {
    auto ctx = fixed_context();
    lan_context* c = ctx.get();
    // The first four bytes are the payload of the inputs message: 2 frames of 2 local players at 1
    // input byte each. The last four are the payload of the frames message, passed as inputs + 4.
    const uint8_t inputs[] = {1, 2, 3, 4, 0x11, 0x22, 0x33, 0x44};
    const uint8_t block[] = {0xDE, 0xAD};
    // Header: tag "M1VR", version 2, game 3, type, sender id, room id.
    const std::string head = "4D 31 56 52 02 03 ";
    // Sender id and room id, each four bytes with the low byte first. They fill offsets 7 to 14,
    // which ends the 15-byte header.
    const std::string ids = " 44 33 22 11 D4 C3 B2 A1";
    // "CAB-1" in a field of ten bytes, padded with zeros; a shorter name doesn't shorten the
    // message.
    const std::string name = " 43 41 42 2D 31 00 00 00 00 00";
    struct Case {
        const char* what;
        // Held as a callable so that the encoding happens in the loop below, right before the
        // buffer is read. Built in the table, each message would overwrite the one before.
        std::function<int()> build;
        // Written as the fixed part plus the repeated parts. A roster is 18 + 2 * 23 = 64 bytes:
        // header 15, generation 2, count 1, then two entries of 4 + 10 + 1 + 1 + 4 + 2 + 1. A
        // start is 15 + 1 + 1 + 2 bytes, plus 5 for each participant and the data.
        int size;
        std::string expected;
    } cases[] = {
        {"beacon", [&] { return lan_encode_beacon(c); }, 28, head + "01" + ids + name + " 02 03 00"},
        {"join", [&] { return lan_encode_join(c); }, 27, head + "02" + ids + name + " 02 01"},
        {"roster", [&] { return lan_encode_roster(c); }, 18 + 2 * 23,
         head + "03" + ids + " 02 01 02" + " 44 33 22 11" + name + " 02 00 00 00 00 00 00 00 01" +
             " 88 77 66 55 50 49 54 2E 32 00 00 00 00 00 01 03 14 01 A8 C0 54 4D 07"},
        {"leave", [&] { return lan_encode_leave(c); }, 15, head + "04" + ids},
        {"refusal", [&] { return lan_encode_refusal(c, 2); }, 16, head + "05" + ids + " 02"},
        {"start", [&] { return lan_encode_start(c); }, 19 + 5 * 2 + 3,
         head + "06" + ids + " 05 02 44 33 22 11 02 88 77 66 55 01 03 00 AA BB CC"},
        {"inputs", [&] { return lan_encode_inputs(c, 16, 14, 2, inputs, true, 15, 0x0102'0304'0506'0708ull); },
         38 + 2 * 2 * 1,
         head + "07" + ids + " 05 10 00 00 00 0E 00 00 00 02 01 02 03 04 01 0F 00 00 00 08 07 06 05 04 03 02 01"},
        {"frames", [&] { return lan_encode_frames(c, true, 1, 14, 1, inputs + 4); }, 23 + 4,
         head + "08" + ids + " 05 01 01 0E 00 00 00 01 11 22 33 44"},
        {"block", [&] { return lan_encode_block(c, block, 2); }, 19 + 2, head + "09" + ids + " 05 01 02 00 DE AD"},
        {"probe", [&] { return lan_encode_probe(c); }, 15, head + "0A" + ids},
    };
    for (const Case& k : cases) {
        const int length = k.build();
        EXPECT_EQ(length, k.size) << k.what;
        EXPECT_EQ(hex(c->out, length), k.expected) << k.what;
    }
}

// Checks the size limits from both sides: the encoder by the length it returns and the memory
// behind its buffer, then lan_publish by what reaches the network and the other player.
TEST(LanWire, AMessageLongerThanADatagramIsNotSent) {
    lan_lab lab;
    const int a = lab.add("A"), b = lab.add("B");
    lab.on(a, [&] { lan_host(lab[a]); });
    lab.on(b, [&] { lan_join(lab[b], lan_room{.id = lab[a]->room_id, .address = lab.address(a)}); });
    ASSERT_TRUE(lab.tick_until([&] { return lab[b]->state == lan_in_room; }));
    lab.on(a, [&] { lan_start(lab[a], nullptr, 0); });
    lab.tick(2);
    ASSERT_EQ(lab[b]->state, lan_playing);
    std::vector<uint8_t> big(1024, 0x5A);
    // 19 + 1024 bytes fit; the writer counts past 1400 without writing.
    EXPECT_EQ(lan_encode_block(lab[a], big.data(), 1024), 1043);
    // Past 1400 bytes the writer counts without writing: the receive
    // buffer right behind the send buffer keeps its bytes.
    std::vector<uint8_t> huge(2000, 0x77);
    // A known pattern in the neighbouring buffer makes a stray write visible. Without the refill,
    // whatever was received last would be there.
    std::memset(lab[a]->in, 0x33, sizeof lab[a]->in);
    EXPECT_EQ(lan_encode_block(lab[a], huge.data(), 2000), 2019);
    EXPECT_EQ(lab[a]->in[0], 0x33);
    // 2019 bytes are 619 more than 1400, so a writer that ran on would fill in[0] to in[618]. This
    // is the last byte it would touch.
    EXPECT_EQ(lab[a]->in[618], 0x33);
    // Starting the game has already sent datagrams; the counts below should cover only the two
    // publishes.
    lab.net.sent.clear();
    lab.on(a, [&] { lan_publish(lab[a], big.data(), 1025); });
    EXPECT_EQ(lab.sent(a, lan_msg_block), 0) << "a block over 1024 bytes is ignored";
    lab.on(a, [&] { lan_publish(lab[a], big.data(), 1024); });
    EXPECT_EQ(lab.sent(a, lan_msg_block), 1);
    // The tick carries the block to B, which has to happen before B can be asked for it.
    lab.tick();
    uint8_t got[lan_most_block];
    EXPECT_EQ(lan_block(lab[b], 0, got), 1024);
    EXPECT_EQ(got[1023], 0x5A);
}

namespace {

// Host A and member B playing (data blocks), searcher S, joiner J of A's
// room, everyone's last contact in the current tick.
struct four_computers {
    lan_lab lab;
    int a, b, s, j;
    // Leaves A hosting, B in A's room, S searching and J merely opened. No game is started here,
    // so a test that needs play has to start it itself.
    four_computers() {
        a = lab.add("HOST");
        b = lab.add("MEMBER");
        s = lab.add("SEARCHER");
        j = lab.add("JOINER");
        lab.on(a, [&] { lan_host(lab[a]); });
        lab.on(b, [&] { lan_join(lab[b], lan_room{.id = lab[a]->room_id, .address = lab.address(a)}); });
        lab.on(s, [&] { lan_search(lab[s]); });
        lab.tick_until([&] { return lab[b]->state == lan_in_room; });
    }
};

// Sends `bytes` to `to` from `from` as if through socket `kind`.
void deliver(lan_lab& lab, int from, int to, int kind, const std::vector<uint8_t>& bytes, int length) {
    lab.on(to, [&] { lan_dispatch(lab[to], kind, bytes.data(), length, lab.address(from)); });
}

// Compares the entire context, buffers included, so even a reply that was only written into the
// send buffer counts as a change.
bool same(const lan_context& x, const lan_context& y) { return std::memcmp(&x, &y, sizeof x) == 0; }

} // namespace

// Every message cut at any length from 15 to one short of whole is dropped
// without a trace; only a refusal without its reason still counts (as "room full").
TEST(LanWire, CutMessagesChangeNothing) {
    four_computers f;
    lan_lab& lab = f.lab;
    struct Case {
        const char* what;
        int from, to, kind;
        bool start_first;   // the receiver is playing
        // Left empty in the table where the sender isn't yet in the state the message needs; those
        // rows are filled in further down.
        std::vector<uint8_t> message;
    };
    auto message = [&](int from, auto build) {
        lan_context* c = lab[from];
        const int n = build(c);
        return bytes_of(c, n);
    };
    auto prime = [&](int from, int to) {
        // A whole message of a type the receiver ignores brings its "last
        // heard" and the sender's address up to date first.
        deliver(lab, from, to, lan_main_socket, message(from, [](lan_context* c) { return lan_encode_refusal(c, 1); }),
                16);
    };
    lab[f.a]->status = 9;  // so that a whole roster does change the member
    const uint8_t block[] = {1, 2, 3};
    // The order matters. The block row comes last because it really starts A's game, after which A
    // is no longer the waiting host that the earlier rows rely on.
    std::vector<Case> cases = {
        {"beacon", f.a, f.s, lan_discovery_socket, false, message(f.a, lan_encode_beacon)},
        {"join", f.j, f.a, lan_main_socket, false, {}},
        {"roster", f.a, f.b, lan_main_socket, false, message(f.a, lan_encode_roster)},
        {"refusal", f.a, f.j, lan_main_socket, false, message(f.a, [](lan_context* c) { return lan_encode_refusal(c, 2); })},
        {"start", f.a, f.b, lan_main_socket, false, {}},
        {"block", f.a, f.b, lan_main_socket, true, {}},
    };
    lab[f.s]->room_count = 0;  // so that the whole beacon is news
    lab[f.j]->state = lan_joining;  // joining A's room, by hand so that A never hears of it
    lab[f.j]->room_id = lab[f.a]->room_id;
    lab[f.j]->host_address = lab.address(f.a);
    // Index 1 is the join row, so moving rows in the table means changing this. The message can be
    // built only now, since J has just been given the room id that goes into its header.
    cases[1].message = message(f.j, lan_encode_join);
    for (Case& c : cases) {
        // Runs only for a row that needs play, and only if A isn't playing yet, so the game is
        // started once.
        if (c.start_first && lab[f.a]->state != lan_playing) {
            lab.on(f.a, [&] { lan_start(lab[f.a], block, 3); });
            lab.tick(2);
            ASSERT_EQ(lab[f.b]->state, lan_playing);
        }
        if (std::string(c.what) == "start") {
            // The start A would send, made without starting A.
            lan_context& host = *lab[f.a];
            // Encoding a start needs a host that looks as if it had begun, but A must stay in the
            // room for the rows after it. The context is therefore saved, altered, encoded from
            // and put back.
            const lan_context kept = host;
            ++host.start_generation;
            host.start_length = 3;
            host.participant_count = host.roster_count;
            for (int i = 0; i < host.roster_count; ++i)
                {
                host.participants[i] = {};
                host.participants[i].id = host.roster[i].id;
                host.participants[i].players = host.roster[i].players;
            }
            c.message = message(f.a, lan_encode_start);
            // Restoring also brings back the old send buffer; the start survives because message()
            // has already copied it.
            host = kept;
        }
        // Built after A has begun to play, so the block carries the generation of the running
        // start.
        if (std::string(c.what) == "block") c.message = message(f.a, [&](lan_context* x) { return lan_encode_block(x, block, 3); });
        const int whole = int(c.message.size());
        if (c.to == f.b) prime(c.from, c.to);
        // Taken after the priming, so that the updated contact time and address are already part
        // of it and don't count as a change.
        const lan_context before = *lab[c.to];
        // From the bare header of 15 bytes to one byte short of the whole. The 22-byte block is
        // tried at 15 to 21 bytes, the 16-byte refusal at 15 only.
        for (int length = lan_header_size; length < whole; ++length) {
            deliver(lab, c.from, c.to, c.kind, c.message, length);
            // The one cut that has an effect: with its reason missing, the refusal still ends the
            // join and reads as "ROOM FULL". J is put back to joining afterwards, so that the
            // whole refusal finds it waiting again.
            if (std::string(c.what) == "refusal" && length == lan_header_size) {
                EXPECT_EQ(lab[c.to]->state, lan_idle);
                EXPECT_STREQ(lan_problem(lab[c.to]), "ROOM FULL");
                *lab[c.to] = before;
                continue;
            }
            EXPECT_TRUE(same(before, *lab[c.to])) << c.what << " cut to " << length << " of " << whole;
            *lab[c.to] = before;
        }
        deliver(lab, c.from, c.to, c.kind, c.message, whole);
        EXPECT_FALSE(same(before, *lab[c.to])) << c.what << ": the whole message is taken";
        // Reason 2 has its own text, which shows that the reason byte was read and not replaced by
        // the meaning of a missing one.
        if (std::string(c.what) == "refusal") {
            EXPECT_STREQ(lan_problem(lab[c.to]), "ROOM PLAYING");
        }
    }
}

// Changes one thing at a time in a leave that would otherwise be accepted, so each refused row
// points to a single check in the dispatch.
TEST(LanWire, WhichDatagramsAreTaken) {
    four_computers f;
    lan_lab& lab = f.lab;
    lan_context* host = lab[f.a];
    // B's leave (15 bytes) reaches the host's handler: B leaves the roster.
    const std::vector<uint8_t> leave = [&] { return bytes_of(lab[f.b], lan_encode_leave(lab[f.b])); }();
    struct Case {
        const char* what;
        int length;
        // Offset into the header: 0 to 3 tag, 4 version, 5 game, 6 type, 7 to 10 sender id, 11 to
        // 14 room id.
        int byte = -1;        // changed byte, -1 none
        uint8_t value = 0;
        int kind = lan_main_socket;
        lan_address from = 0;  // 0: B's address
        bool taken;
    } cases[] = {
        {"14 bytes", 14, -1, 0, lan_main_socket, 0, false},
        {"another tag", 15, 3, 'X', lan_main_socket, 0, false},
        {"version 3", 15, 4, 3, lan_main_socket, 0, false},
        {"another game", 15, 5, 4, lan_main_socket, 0, false},
        {"our own id", 15, 7, uint8_t(host->own_id), lan_main_socket, 0, false},
        {"type 0", 15, 6, 0, lan_main_socket, 0, false},
        {"type 11", 15, 6, 11, lan_main_socket, 0, false},
        {"on the discovery socket", 15, -1, 0, lan_discovery_socket, 0, false},
        {"from outside the private ranges", 15, -1, 0, lan_main_socket, lan_make_address(0x0808'0808, 5000), false},
        {"15 bytes", 15, -1, 0, lan_main_socket, 0, true},
    };
    // The untouched leave has to stay the last row: it takes B off the roster, and after that a
    // refused message could no longer be told from an accepted one by the roster count.
    for (const Case& c : cases) {
        std::vector<uint8_t> m = leave;
        // Offset 7 stands for the whole sender id: all four bytes are replaced, low byte first,
        // because changing one would only make another foreign id.
        if (c.byte == 7) {
            for (int i = 0; i < 4; ++i) m[std::size_t(7 + i)] = uint8_t(host->own_id >> (8 * i));
        } else if (c.byte >= 0) {
            m[std::size_t(c.byte)] = c.value;
        }
        const lan_context before = *host;
        lab.on(f.a, [&] { lan_dispatch(host, c.kind, m.data(), c.length, c.from ? c.from : lab.address(f.b)); });
        // The roster holds A and B, so a count of 1 means that the leave was acted on.
        EXPECT_EQ(host->roster_count == 1, c.taken) << c.what;
        if (!c.taken) {
            EXPECT_TRUE(same(before, *host)) << c.what;
        }
    }

    // A beacon counts only on the discovery socket; a probe only on the room socket.
    const std::vector<uint8_t> beacon = bytes_of(host, lan_encode_beacon(host));
    // S has been searching since the setup and may already list A's room; emptied, its list shows
    // only what the two deliveries do.
    lab[f.s]->room_count = 0;
    deliver(lab, f.a, f.s, lan_main_socket, beacon, int(beacon.size()));
    EXPECT_EQ(lan_rooms(lab[f.s], nullptr), 0);
    deliver(lab, f.a, f.s, lan_discovery_socket, beacon, int(beacon.size()));
    EXPECT_EQ(lan_rooms(lab[f.s], nullptr), 1);
    const std::vector<uint8_t> probe = bytes_of(lab[f.s], lan_encode_probe(lab[f.s]));
    // The probe's effect is the beacon sent in answer, so the record is emptied before the first
    // of the two deliveries.
    lab.net.sent.clear();
    deliver(lab, f.s, f.a, lan_discovery_socket, probe, 15);
    EXPECT_EQ(lab.sent(f.a, lan_msg_beacon), 0);
    deliver(lab, f.s, f.a, lan_room_socket, probe, 15);
    EXPECT_EQ(lab.sent(f.a, lan_msg_beacon), 1);
}

// The rules the rows pin: letters become capitals; digits, '-' and '.' stay; other bytes become a
// space; the first zero ends the name. So 'd', '_', 'e', 0, 'z' ends up as "D E".
TEST(LanWire, NamesAreCleaned) {
    struct Case {
        // All ten bytes of the field. The third row has no zero among them, so the reader must
        // stop at ten and end the string itself.
        std::vector<uint8_t> raw;
        const char* expected;
    } cases[] = {
        {{'a', 'b', '-', 'c', '.', 'd', '_', 'e', 0, 'z'}, "AB-C.D E"},
        {{'Z', 0x80, '9', 0xFF, 0x7F, ' ', '/', 0, 0, 0}, "Z 9    "},
        {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'}, "ABCDEFGHIJ"},
        {{0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}, ""},
    };
    // Through the wire: a beacon's host name as a searcher lists it.
    for (const Case& c : cases) {
        // A new pair for each row, so that the list can't hold a room from the row before.
        lan_lab lab;
        const int a = lab.add("X"), s = lab.add("S");
        lab.on(a, [&] { lan_host(lab[a]); });
        lab.on(s, [&] { lan_search(lab[s]); });
        std::vector<uint8_t> beacon = bytes_of(lab[a], lan_encode_beacon(lab[a]));
        // Offset 15 is where the name begins, right behind the header; the row's ten bytes cover
        // the field exactly.
        std::copy(c.raw.begin(), c.raw.end(), beacon.begin() + 15);
        deliver(lab, a, s, lan_discovery_socket, beacon, int(beacon.size()));
        lan_room rooms[lan_most_rooms];
        ASSERT_EQ(lan_rooms(lab[s], rooms), 1);
        EXPECT_STREQ(rooms[0].host_name, c.expected);
    }
    // And the name lan_open is given.
    lan_lab lab;
    // Ten characters are kept: '_' and '!' turn into spaces and "more" is cut off, which leaves
    // the space at the end.
    const int n = lab.add("racer_one!more");
    EXPECT_STREQ(lab[n]->name, "RACER ONE ");
}

// Recomputes the loss generator beside the real one and compares every send that got through.
// Changing the seed, the formula, the order of the two sends or the number of draws for each send
// would break the match.
TEST(LanWire, SimulatedLoss) {
    for (int percent : {0, 30, 100}) {
        lan_lab lab;
        lan_settings s = lan_block_settings();
        s.loss_percent = percent;
        const int a = lab.add("A", s);
        lan_context* ctx = lab[a];
        const uint32_t id = ctx->own_id;
        lab.on(a, [&] { lan_host(ctx); });
        lab.tick(300);
        // Each beacon is two sends (broadcast, then loopback), each drawn on its own.
        uint32_t state = id;
        std::vector<std::pair<uint32_t, uint32_t>> expected;  // (tick, destination ip)
        // Ticks 0, 30 and so on up to 300 make 11 beacons, hence 22 sends when nothing is lost.
        for (uint32_t tick = 0; tick <= 300; tick += 30)
            for (uint32_t ip : {0xFFFF'FFFFu, 0x7F00'0001u}) {
                bool dropped = false;
                if (percent > 0) {
                    // Relies on 32-bit unsigned wraparound. From a state of 1 the next is
                    // 1103527590; shifted right by 16 that is 16838, and modulo 100 it is 38, so
                    // at 30 percent this send goes out.
                    state = state * 1103515245u + 12345u;
                    // The value runs from 0 to 99, so 100 percent drops every send.
                    dropped = int((state >> 16) % 100) < percent;
                }
                if (!dropped) expected.emplace_back(tick, ip);
            }
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (const virtual_send& v : lab.net.sent) got.emplace_back(v.tick, lan_address_ip(v.to));
        EXPECT_EQ(got, expected) << percent << "%";
        // At 0 percent no number is drawn at all and the state is still the seed.
        EXPECT_EQ(ctx->loss_state, percent ? state : id) << percent << "%";
        if (percent == 100) {
            EXPECT_TRUE(got.empty());
        }
    }
}

// The range leaves out the network and broadcast addresses. For 0x0A000005 with mask 0xFFFFFFFC
// those are ...04 and ...07, which leaves 05 and 06. A mask wider than /24 is narrowed to the /24
// around the address.
TEST(LanUdp, AddressRules) {
    struct Case {
        uint32_t ip, mask;
        bool ok;
        uint32_t first, last;
    } cases[] = {
        {0xC0A8'014D, 0xFFFF'0000, true, 0xC0A8'0101, 0xC0A8'01FE},  // 192.168.1.77/16 -> the /24
        {0x0A00'0005, 0xFFFF'FFFC, true, 0x0A00'0005, 0x0A00'0006},  // a /30 keeps its mask
        {0xAC1F'0203, 0xFFFF'FFFF, false, 0, 0},                     // a /32 has no hosts
        {0x0808'0808, 0xFFFF'FF00, false, 0, 0},                     // not private
        {0xAC20'0001, 0xFFFF'FF00, false, 0, 0},                     // 172.32: just outside 172.16/12
    };
    for (const Case& c : cases) {
        uint32_t first = 0, last = 0;
        EXPECT_EQ(lan_udp_sweep_range(c.ip, c.mask, first, last), c.ok) << std::hex << c.ip << "/" << c.mask;
        // When the function refuses, the two outputs have no agreed value, so they are compared
        // only on success.
        if (c.ok) {
            EXPECT_EQ(first, c.first) << std::hex << c.ip << "/" << c.mask;
            EXPECT_EQ(last, c.last) << std::hex << c.ip << "/" << c.mask;
        }
    }
    // The two predicates differ on loopback, which is local but not private. The lines after it
    // pin the lower edge of the 172.16/12 range and keep the broadcast address from counting as
    // local.
    EXPECT_TRUE(lan_udp_local(0x7F00'0001));
    EXPECT_TRUE(lan_udp_local(0x7FFF'FFFE));
    EXPECT_FALSE(lan_udp_private(0x7F00'0001));
    EXPECT_TRUE(lan_udp_private(0xAC10'0000));
    EXPECT_FALSE(lan_udp_private(0xAC0F'FFFF));
    EXPECT_FALSE(lan_udp_local(0xFFFF'FFFF));
    // Each socket call has to accept the missing socket and report nothing done: false, 0 bytes,
    // port 0, and a close that simply returns.
    EXPECT_FALSE(lan_udp_send(lan_no_socket, lan_make_address(0x7F00'0001, 1), nullptr, 0));
    lan_address from = 0x1234'0000'0000'0000ull;
    uint8_t buffer[4];
    EXPECT_EQ(lan_udp_receive(lan_no_socket, buffer, 4, from), 0);
    EXPECT_EQ(lan_udp_port(lan_no_socket), 0);
    lan_udp_close(lan_no_socket);
}

TEST(LanInterface, OpenRefusals) {
    lan_lab lab;
    lab.net.add_host(0xC0A8'0709);
    struct Case {
        const char* what;
        int players;
        // A plain function pointer is enough since the lambdas capture nothing. It alters a fresh
        // copy of the block settings; the relay rows replace that copy entirely and then spoil one
        // field, so only that field can cause the refusal.
        void (*change)(lan_settings&);
        bool opens;
    } cases[] = {
        {"virtua racing", 1, [](lan_settings&) {}, true},
        {"four players", 4, [](lan_settings&) {}, true},
        {"no players", 0, [](lan_settings&) {}, false},
        {"five players", 5, [](lan_settings&) {}, false},
        {"five computers", 1, [](lan_settings& s) { s.most_computers = 5; }, false},
        {"negative computers", 1, [](lan_settings& s) { s.most_computers = -1; }, false},
        {"mode 2", 1, [](lan_settings& s) { s.mode = 2; }, false},
        {"relay", 1, [](lan_settings& s) { s = lan_relay_settings(); }, true},
        {"relay, 0 input bytes", 1, [](lan_settings& s) { s = lan_relay_settings(), s.input_bytes = 0; }, false},
        {"relay, 5 input bytes", 1, [](lan_settings& s) { s = lan_relay_settings(), s.input_bytes = 5; }, false},
        {"relay, 0 frames ahead", 1, [](lan_settings& s) { s = lan_relay_settings(), s.frames_ahead = 0; }, false},
        {"relay, 9 frames ahead", 1, [](lan_settings& s) { s = lan_relay_settings(), s.frames_ahead = 9; }, false},
    };
    for (const Case& c : cases) {
        lan_settings s = lan_block_settings();
        c.change(s);
        lan_context* ctx = lan_open(s, "X", c.players);
        EXPECT_EQ(ctx != nullptr, c.opens) << c.what;
        if (ctx) {
            EXPECT_NE(ctx->own_id, 0u) << c.what;
        }
        // Also called with the null of a refused open, which lan_close has to accept.
        lan_close(ctx);
    }
    // No main socket: no context.
    lab.net.select(7);
    EXPECT_EQ(lan_open(lan_block_settings(), "X", 1), nullptr);
}

// The interface is usable without a context: queries answer 0, false or "NO NETWORK" and actions
// do nothing, so callers needn't check for a failed lan_open first.
TEST(LanInterface, NullContextEverywhere) {
    lan_context* none = nullptr;
    lan_room rooms[lan_most_rooms];
    lan_member members[lan_most_members];
    uint8_t data[lan_most_block];
    // Arbitrary nonzero values, so that a call that writes to its outputs despite the null context
    // is noticed.
    int length = 7, first = 7;
    char name[lan_name_length + 1] = "UNCHANGED";
    lan_close(none);
    lan_leave(none);
    lan_poll(none);
    lan_update(none);
    lan_search(none);
    lan_set_status(none, 1);
    lan_hold_sweep(none, true);
    lan_publish(none, data, 4);
    lan_dispatch(none, 0, data, 15, 0);
    EXPECT_FALSE(lan_host(none));
    EXPECT_EQ(lan_rooms(none, rooms), 0);
    EXPECT_FALSE(lan_join(none, lan_room{.id = 1, .address = lan_make_address(0x7F00'0001, 5)}));
    EXPECT_EQ(lan_members(none, members), 0);
    EXPECT_FALSE(lan_hosting(none));
    EXPECT_EQ(lan_role_of(none), 0);
    EXPECT_STREQ(lan_problem(none), "NO NETWORK");
    EXPECT_FALSE(lan_start(none, data, 4));
    EXPECT_FALSE(lan_game_started(none, data, &length, &first));
    EXPECT_EQ(length, 7);
    EXPECT_EQ(lan_port(none), 0);
    EXPECT_EQ(lan_block(none, 0, data), 0);
    EXPECT_EQ(lan_game_members(none, members), 0);
    EXPECT_FALSE(lan_waiting(none, name));
    EXPECT_STREQ(name, "UNCHANGED");
}

// Counts and lengths on the wire reach far beyond the arrays behind them
// (255 members, 65535 bytes): such a message is dropped whole, even when
// the datagram holds every byte it claims.
TEST(LanWire, CountsAndLengthsBeyondTheLimits) {
    four_computers f;
    lan_lab& lab = f.lab;
    lan_context* host = lab[f.a];
    auto build = [&](auto encode) {
        const int n = encode(host);
        return bytes_of(host, n);
    };
    // Overwrites bytes at an offset and pads the message with zeros up to the given size; a size
    // of 0 keeps the length. "roster of 5" thus gets count 5 at offset 17 and 18 + 5 * 23 = 133
    // bytes, so it is refused for its count and not for being short.
    auto with = [](std::vector<uint8_t> m, std::size_t at, std::vector<uint8_t> bytes, std::size_t size) {
        m.resize(std::max({size, m.size(), at + bytes.size()}), 0);
        for (std::size_t i = 0; i < bytes.size(); ++i) m[at + i] = bytes[i];
        return m;
    };
    // The start A would send to B, made without starting A (as above).
    const lan_context kept = *host;
    ++host->start_generation;
    host->participant_count = host->roster_count;
    for (int i = 0; i < host->roster_count; ++i) {
        host->participants[i] = {};
        host->participants[i].id = host->roster[i].id;
        host->participants[i].players = host->roster[i].players;
    }
    const std::vector<uint8_t> start = build(lan_encode_start);  // 2 entries, no data: L at 15 + 2 + 10
    *host = kept;
    const std::vector<uint8_t> roster = build(lan_encode_roster);  // count at 17
    struct Case {
        const char* what;
        std::vector<uint8_t> message;
    } cases[] = {
        {"roster of 0", with(roster, 17, {0}, 0)},
        {"roster of 5", with(roster, 17, {5}, 18 + 5 * 23)},
        {"roster of 255", with(roster, 17, {255}, lan_datagram_limit)},
        {"start of 0", with(start, 16, {0}, 0)},
        {"start of 5", with(start, 16, {5}, 19 + 5 * 5)},
        {"start of 255", with(start, 16, {255}, lan_datagram_limit)},
        {"start data of 257", with(start, 27, {0x01, 0x01}, 29 + 257)},
        {"start data of 65535", with(start, 27, {0xFF, 0xFF}, lan_datagram_limit)},
    };
    for (const Case& c : cases) {
        // The ignored refusal updates B's contact time and the sender's address first, so that the
        // snapshot differs afterwards only if the bad message had an effect.
        deliver(lab, f.a, f.b, lan_main_socket, build([](lan_context* x) { return lan_encode_refusal(x, 1); }), 16);
        const lan_context before = *lab[f.b];
        deliver(lab, f.a, f.b, lan_main_socket, c.message, int(c.message.size()));
        EXPECT_TRUE(same(before, *lab[f.b])) << c.what;
    }
    // The unaltered start is accepted, which shows that the altered ones failed because of their
    // counts and lengths. It also puts B into play, as the blocks below require.
    deliver(lab, f.a, f.b, lan_main_socket, start, int(start.size()));
    ASSERT_EQ(lab[f.b]->state, lan_playing) << "the start as it was";

    // Blocks at the member, from the host, with the start's generation.
    ++host->start_generation;
    const std::vector<uint8_t> block = build([](lan_context* x) { return lan_encode_block(x, nullptr, 0); });
    for (const auto& [what, length] : {std::pair{"block of 1025", 1025}, std::pair{"block of 65535", 65535}}) {
        deliver(lab, f.a, f.b, lan_main_socket, build([](lan_context* x) { return lan_encode_refusal(x, 1); }), 16);
        const lan_context before = *lab[f.b];
        // The length goes in low byte first: 1025 = 0x0401 becomes 01 04. That message holds all
        // its 19 + 1025 bytes, while the one claiming 65535 is held to the datagram limit.
        const std::vector<uint8_t> m =
            with(block, 17, {uint8_t(length), uint8_t(length >> 8)}, std::min(19 + length, lan_datagram_limit));
        deliver(lab, f.a, f.b, lan_main_socket, m, int(m.size()));
        EXPECT_TRUE(same(before, *lab[f.b])) << what;
    }
    const std::vector<uint8_t> fits = with(block, 17, {0x00, 0x04}, 19 + 1024);
    deliver(lab, f.a, f.b, lan_main_socket, fits, int(fits.size()));
    uint8_t got[lan_most_block];
    // The largest permitted length, one less than the first refused block, so the limit is pinned
    // on both sides.
    EXPECT_EQ(lan_block(lab[f.b], 0, got), 1024) << "a block of 1024 is taken";
}
