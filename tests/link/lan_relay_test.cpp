// The input relay of a started session: the give/take rhythm of the input
// delay, waiting reports, hash checks, the frame window, cut messages, and
// whole sessions over a lossy, reordering, repeating virtual LAN.
#include "link/lan/lan_internal.h"
#include "tests/support/lan_lab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using test_support::lan_lab;
using test_support::lan_relay_settings;

namespace {

// A started relay session of `count` computers, "C0" hosting; each computer
// has one player and the frame ring starts with frames_ahead empty frames.
void start_relay_room(lan_lab& lab, int count, const lan_settings& settings = lan_relay_settings()) {
    for (int i = 0; i < count; ++i) lab.add("C" + std::to_string(i), settings);
    lab.on(0, [&] { lan_host(lab[0]); });
    for (int i = 1; i < count; ++i) {
        lan_room room;
        lab.on(i, [&] { lan_join(lab[i], lan_room_at(room, lab.address(0))); });
    }
    ASSERT_TRUE(lab.tick_until([&] {
        for (int i = 0; i < count; ++i)
            if (lab[i]->roster_count != count) return false;
        return true;
    }));
    lab.on(0, [&] { ASSERT_TRUE(lan_start(lab[0], nullptr, 0)); });
    ASSERT_TRUE(lab.tick_until([&] {
        for (int i = 1; i < count; ++i)
            if (lab[i]->state != lan_playing || lab[0]->roster[i].acknowledged_generation != lab[0]->start_generation)
                return false;
        return true;
    }));
}

void give(lan_lab& lab, int who, uint8_t input) {
    lab.on(who, [&] { lan_give_inputs(lab[who], &input); });
}

bool take(lan_lab& lab, int who, uint8_t (&out)[4]) {
    bool got = false;
    lab.on(who, [&] { got = lan_next_frame(lab[who], out); });
    return got;
}

// Delivers a frames message the host would send, cut to `length` (whole when 0).
void deliver_frames(lan_lab& lab, int host, int to, uint8_t flags, uint8_t waiting, uint32_t first, int k,
                    const uint8_t* inputs, int length = 0) {
    lan_context* h = lab[host];
    const int n = lan_encode_frames(h, flags & 1, waiting, first, k, inputs);
    const std::vector<uint8_t> bytes(h->out, h->out + n);
    lab.on(to, [&] { lan_dispatch(lab[to], lan_main_socket, bytes.data(), length ? length : n, lab.address(host)); });
}

} // namespace

// d = 2: right after the start the program may give frame 2; a second give
// waits for frame 0 to be taken, and every frame taken then allows one more.
TEST(LanRelay, TheInputDelayRhythm) {
    lan_lab lab(3);
    start_relay_room(lab, 2);
    lan_context& host = *lab[0];
    lan_context& member = *lab[1];
    for (lan_context* c : {&host, &member}) {
        EXPECT_EQ(c->given, 2u);
        EXPECT_EQ(c->confirmed, 2u);
        EXPECT_EQ(lan_frame_number(c), 0u);
    }
    give(lab, 0, 0x10), give(lab, 1, 0x20);
    EXPECT_EQ(host.given, 3u) << "frame 2 is given at once";
    give(lab, 0, 0x11), give(lab, 1, 0x21);
    EXPECT_EQ(host.given, 3u) << "a second give before frame 0 is taken is ignored";
    EXPECT_EQ(member.given, 3u);

    uint8_t frame[4];
    for (int who : {0, 1}) {
        for (int n = 0; n < 2; ++n) {
            ASSERT_TRUE(take(lab, who, frame)) << who << " frame " << n;
            EXPECT_EQ(std::memcmp(frame, "\0\0\0\0", 4), 0) << "the delay frames carry no input";
        }
        EXPECT_FALSE(take(lab, who, frame)) << "frame 2 waits for confirmation";
    }
    give(lab, 0, 0x11), give(lab, 1, 0x21);
    give(lab, 0, 0x12), give(lab, 1, 0x22);
    EXPECT_EQ(host.given, 5u) << "two frames taken: frames 3 and 4 may be given";
    give(lab, 0, 0x13);
    EXPECT_EQ(host.given, 5u);
    lab.tick(3);
    for (int who : {0, 1})
        for (uint8_t n = 0; n < 3; ++n) {
            ASSERT_TRUE(take(lab, who, frame)) << who << " frame " << 2 + n;
            const uint8_t want[4] = {uint8_t(0x10 + n), uint8_t(0x20 + n), 0, 0};
            EXPECT_EQ(std::memcmp(frame, want, 4), 0) << who << " frame " << 2 + n;
        }
    EXPECT_EQ(lan_frame_number(&member), 5u);
}

// A member that stops giving is reported after 21 ticks at the host and, in
// the frames messages, at the other members; only while nothing is ready.
TEST(LanRelay, WaitingIsReportedAtTheHostAndItsMembers) {
    lan_lab lab(5);
    start_relay_room(lab, 3);
    uint8_t frame[4];
    for (int who : {0, 1, 2}) {
        while (take(lab, who, frame)) {}
    }
    give(lab, 0, 1), give(lab, 1, 1);
    lab.net.set_link(lab.hosts[2], lab.hosts[0], {.drop_percent = 100});  // C2 falls silent
    char name[lan_name_length + 1] = {};
    int ticks = 0;
    for (; ticks < 60; ++ticks) {
        bool waiting = false;
        lab.on(0, [&] { waiting = lan_waiting(lab[0], name); });
        if (waiting) break;
        lab.tick();
    }
    EXPECT_GE(ticks, 20) << "not before the member was silent for 21 ticks";
    EXPECT_LE(ticks, 22);
    EXPECT_STREQ(name, "C2");
    ASSERT_TRUE(lab.tick_until([&] { return lan_waiting(lab[1], name); }, 5));
    EXPECT_STREQ(name, "C2") << "the host tells the members whom they wait for";
    lab.net.set_link(lab.hosts[2], lab.hosts[0], {});
    give(lab, 2, 1);
    lab.tick(3);
    EXPECT_FALSE(lan_waiting(lab[0], nullptr));
    EXPECT_FALSE(lan_waiting(lab[1], nullptr));

    // A waiting index that names nobody reports nothing.
    deliver_frames(lab, 0, 1, 0, 200, lab[1]->confirmed, 0, nullptr);
    EXPECT_EQ(lab[1]->waiting, 200);
    while (take(lab, 1, frame)) {}
    EXPECT_FALSE(lan_waiting(lab[1], name));
}

// A member whose hash differs: "OUT OF STEP" once at the host and once at
// every member, whichever side reports its hash first.
TEST(LanRelay, OutOfStepOnceEverywhere) {
    lan_lab lab(7);
    start_relay_room(lab, 3);
    lab.on(1, [&] { lan_frame_hash(lab[1], 1, 0xAAAA); });  // the member first
    lab.on(2, [&] { lan_frame_hash(lab[2], 1, 0xBEEF); });
    lab.tick(2);
    lab.on(0, [&] { lan_frame_hash(lab[0], 1, 0xAAAA); });  // the host's own after it
    EXPECT_STREQ(lan_problem(lab[0]), "OUT OF STEP");
    lab.on(0, [&] { lan_frame_hash(lab[0], 2, 0x1); });
    lab.on(2, [&] { lan_frame_hash(lab[2], 2, 0x2); });
    int seen[3] = {};
    for (int t = 0; t < 20; ++t) {
        lab.tick();
        for (int who : {0, 1, 2})
            if (const char* p = lan_problem(lab[who]); p && std::string(p) == "OUT OF STEP") ++seen[who];
    }
    EXPECT_EQ(seen[0], 0) << "raised once per context";
    EXPECT_EQ(seen[1], 1);
    EXPECT_EQ(seen[2], 1);
    EXPECT_TRUE(lab[1]->out_of_step && lab[2]->out_of_step);

    // Equal hashes raise nothing.
    lan_lab calm(8);
    start_relay_room(calm, 2);
    calm.on(1, [&] { lan_frame_hash(calm[1], 1, 0x5); });
    calm.tick(2);
    calm.on(0, [&] { lan_frame_hash(calm[0], 1, 0x5); });
    calm.tick(3);
    EXPECT_EQ(lan_problem(calm[0]), nullptr);
    EXPECT_EQ(lan_problem(calm[1]), nullptr);
}

// What a member keeps of a frames message: frames 32 or more past its
// confirmed counter are dropped, and a cut message keeps its whole frames
// and nothing else.
TEST(LanRelay, FramesWindowAndCutMessages) {
    lan_lab lab(9);
    start_relay_room(lab, 2);
    lan_context& member = *lab[1];
    const uint32_t c = member.confirmed;
    uint8_t inputs[16 * 4];
    for (int i = 0; i < 64; ++i) inputs[i] = uint8_t(0x40 + i);

    deliver_frames(lab, 0, 1, 0, 255, c + 32, 2, inputs);
    EXPECT_FALSE(member.frame_ring[(c + 32) % lan_ring_size].valid) << "32 ahead is dropped";
    deliver_frames(lab, 0, 1, 0, 255, c + 31, 1, inputs);
    EXPECT_TRUE(member.frame_ring[(c + 31) % lan_ring_size].complete) << "31 ahead is kept";
    EXPECT_EQ(member.confirmed, c) << "but confirms nothing while the frames before it are missing";

    // Three frames, cut inside the third, with the out-of-step bit and a waiting index.
    const int whole = lan_encode_frames(lab[0], true, 1, c, 3, inputs);
    deliver_frames(lab, 0, 1, 1, 1, c, 3, inputs, whole - 1);
    EXPECT_EQ(member.confirmed, c + 2) << "the two whole frames are kept";
    EXPECT_FALSE(member.frame_ring[(c + 2) % lan_ring_size].valid);
    EXPECT_FALSE(member.out_of_step) << "nothing else of a cut message is taken";
    EXPECT_EQ(member.waiting, lan_no_waiting);
    uint8_t frame[4];
    ASSERT_TRUE(take(lab, 1, frame) && take(lab, 1, frame));  // the delay frames
    ASSERT_TRUE(take(lab, 1, frame));
    EXPECT_EQ(std::memcmp(frame, inputs, 4), 0);
    ASSERT_TRUE(take(lab, 1, frame));
    EXPECT_EQ(std::memcmp(frame, inputs + 4, 4), 0);
    EXPECT_FALSE(take(lab, 1, frame));
}

// Whole sessions of 3 and 4 computers over links that lose 30%, repeat and
// reorder: every computer takes the same 3000 frames, and nobody runs far
// behind the slowest give.
TEST(LanRelay, SessionsOverABadNetwork) {
    constexpr int frames = 3000;
    // The longest stall of a computer that has given its frame: a lost
    // datagram is sent again on the next tick, so a frame a member gives
    // reaches everybody within a few ticks unless the losses pile up.
    constexpr int most_stall_ticks = 12;
    for (const int count : {3, 4}) {
        SCOPED_TRACE(count);
        lan_lab lab(uint32_t(100 + count));
        start_relay_room(lab, count);
        lab.net.keep_log = false;
        for (int from = 0; from < count; ++from)
            for (int to = 0; to < count; ++to)
                if (from != to)
                    lab.net.set_link(from, to, {.drop_percent = 30, .duplicate_percent = 10, .delay_ticks = 1,
                                                .reorder_percent = 30});
        std::vector<std::vector<uint8_t>> taken(static_cast<std::size_t>(count));
        std::vector<int> stall(static_cast<std::size_t>(count), 0);
        int worst = 0;
        for (int tick = 0; tick < 40 * frames; ++tick) {
            bool all = true;
            for (int who = 0; who < count; ++who) {
                // Each computer gives one frame a tick when it may, made from
                // its own index and the frame number.
                const uint32_t n = lab[who]->given;
                give(lab, who, uint8_t(who * 61 + n * 7));
                uint8_t frame[4];
                bool took = false;
                while (taken[std::size_t(who)].size() < std::size_t(frames) * 4 && take(lab, who, frame)) {
                    taken[std::size_t(who)].insert(taken[std::size_t(who)].end(), frame, frame + 4);
                    took = true;
                }
                // A stall: nothing to take though everybody has given past it.
                int& s = stall[std::size_t(who)];
                s = took ? 0 : s + 1;
                worst = std::max(worst, s);
                all = all && taken[std::size_t(who)].size() == std::size_t(frames) * 4;
            }
            if (all) break;
            lab.tick();
        }
        for (int who = 0; who < count; ++who) {
            ASSERT_EQ(taken[std::size_t(who)].size(), std::size_t(frames) * 4) << who;
            EXPECT_EQ(taken[std::size_t(who)], taken[0]) << who << " took other frames than the host";
        }
        // The host's own frames are as given: frame n of player p is p * 61 + n * 7.
        for (int n = 2; n < frames; n += 997)
            for (int p = 0; p < count; ++p) EXPECT_EQ(taken[0][std::size_t(n) * 4 + std::size_t(p)], uint8_t(p * 61 + n * 7));
        EXPECT_LE(worst, most_stall_ticks);
        for (int who = 0; who < count; ++who) EXPECT_EQ(lan_problem(lab[who]), nullptr) << who;
    }
}
