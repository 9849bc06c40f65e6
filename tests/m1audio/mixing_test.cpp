// The sound board's time slice: the 68000's budget and carry, output sample
// counts, FM timers, interpolation, clamping and the digital sound board's
// stream.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/m1audio/sound_fixture.h"

namespace {

using sound_test::rig;

TEST(mixing, budget_carry_and_sample_counts) {
    // ADDQ.L #1,D0 (8 cycles); BRA.S back (10 cycles): D0 counts 18-cycle passes.
    rig r(sound_test::code_image({0x5280, 0x60FC}));
    m1audio& b = *r.board;
    std::vector<int16_t> out;
    for (int i = 0; i < 424; ++i) {
        const size_t before = out.size();
        b.run(41.0, out);
        const size_t made = out.size() - before;
        EXPECT_TRUE(made == 2 || made == 4) << "call " << i << " made " << made;
        EXPECT_LT(std::abs(b.cycle_carry), 18.0) << "call " << i;
    }
    const double cycles = sound_test::cpu_reg(b, M68K_REG_D0) * 18.0;
    EXPECT_NEAR(cycles, 173840.0, 18.0) << "424 calls of 410 cycles";
    for (int i = 424; i < 1000; ++i) b.run(41.0, out);
    // 48,000 x 0.041 s is exactly 1968 samples, although 1.968 has no exact
    // binary form: the last sample must not be held back to the next call.
    EXPECT_EQ(out.size(), 2u * 1968);
    EXPECT_NEAR(b.out_owed, 0.0, 1e-9);
    EXPECT_NEAR(sound_test::cpu_reg(b, M68K_REG_D0) * 18.0, 410000.0, 18.0);
    // And nothing drifts: 100,000 calls are 4.1 s, 196,800 samples.
    for (int i = 1000; i < 100000; ++i) b.run(41.0, out);
    EXPECT_EQ(out.size(), 2u * 196800);
}

TEST(mixing, fm_timers_count_chip_clocks_between_samples) {
    rig r(sound_test::code_image({sound_test::BRA_SELF}));
    m1audio& b = *r.board;
    // Timer A value 1023, loaded and flagged: one FM sample's 144 clocks.
    const uint8_t regs[][2] = {{0x24, 0xFF}, {0x25, 0x03}, {0x27, 0x05}};
    for (auto& rv : regs) {
        b.write8(0xD00001, rv[0]);
        b.write8(0xD00003, rv[1]);
    }
    ASSERT_EQ(b.fm->timer_a, 144);
    b.fm->timer_a = 100;
    std::vector<int16_t> out;
    b.run(41.0, out); // two FM samples (41 us x 55555 Hz = 2.28)
    EXPECT_EQ(b.read8(0xD00001) & 1, 1) << "expired in the first sample";
    EXPECT_EQ(b.fm->timer_a, 144 - 144) << "reloaded once, then one more sample counted";
    EXPECT_EQ(b.fm->timer_b, -1) << "a stopped timer is never counted";

    // A long count: 1000 calls make 2277 FM samples.
    b.write8(0xD00001, 0x27);
    b.write8(0xD00003, 0x00);
    EXPECT_EQ(b.fm->timer_a, -1);
    b.fm->timer_a = 1'000'000;
    b.fm_owed = 0;
    for (int i = 0; i < 1000; ++i) b.run(41.0, out);
    EXPECT_EQ(b.fm->timer_a, 1'000'000 - 2277 * 144);
}

// One output sample from streams set by hand: a 10-microsecond call makes
// no chip, FM or digital samples (0.45, 0.56 and 0.32 owed) and, with 0.6
// output samples owed, exactly one output sample.
struct stream_case {
    const char* name;
    std::vector<float> pcm;
    double pcm_pos;
    std::vector<float> fm;
    std::vector<float> dsb;
    bool dsb_attached;
    int16_t left;
};

TEST(mixing, interpolation_clamping_and_empty_streams) {
    const stream_case cases[] = {
        {"sum above the top", {20000, 20000}, 0, {20000, 20000}, {}, false, 32767},
        {"below the bottom", {-40000, -40000}, 0, {0}, {}, false, -32768},
        {"truncated towards zero", {1.9f, 1.9f}, 0, {0}, {}, false, 1},
        {"negative, towards zero", {-1.9f, -1.9f}, 0, {0}, {}, false, -1},
        {"interpolated halfway", {0, 101}, 0.5, {0}, {}, false, 50},
        {"interpolated, both sources", {0, 100}, 0.25, {10, 10}, {}, false, 35},
        {"past the end, the last sample held", {-7}, 3.0, {}, {}, false, -7},
        {"an empty stream is silent", {}, 0, {12, 12}, {}, false, 12},
        {"digital stream, attached", {1, 1}, 0, {0}, {1000, 1000}, true, 1001},
        {"digital stream, not attached", {1, 1}, 0, {0}, {1000, 1000}, false, 1},
    };
    std::vector<uint8_t> z80(0x100, 0x76), mpeg(0x100, 0); // HALT, silent
    for (const stream_case& c : cases) {
        rig r(sound_test::code_image({sound_test::BRA_SELF}));
        m1audio& b = *r.board;
        if (c.dsb_attached) {
            b.attach_dsb(z80, mpeg);
            b.reset();
        }
        b.pcm_left = b.pcm_right = c.pcm;
        b.pcm_pos = c.pcm_pos;
        b.fm_left = b.fm_right = c.fm;
        b.fm_pos = 0;
        if (!c.dsb.empty()) b.dsb_left = b.dsb_right = c.dsb;
        b.pcm_owed = b.fm_owed = 0;
        b.out_owed = 0.6;
        std::vector<int16_t> out = {111};
        b.run(10.0, out);
        ASSERT_EQ(out.size(), 3u) << c.name;
        EXPECT_EQ(out[0], 111) << c.name << ": what out held stays";
        EXPECT_EQ(out[1], c.left) << c.name;
        EXPECT_EQ(out[2], c.left) << c.name << " (right)";
        EXPECT_EQ(b.pcm_left.size(), b.pcm_right.size()) << c.name;
        if (!c.pcm.empty()) {
            EXPECT_FALSE(b.pcm_left.empty()) << c.name << ": the last sample stays";
        }
        if (!c.dsb_attached) {
            EXPECT_EQ(b.dsb_left.size(), c.dsb.empty() ? 2u : c.dsb.size()) << c.name;
        }
    }
}

TEST(mixing, streams_stay_short_and_volumes_scale_the_chips) {
    rig r;
    m1audio& b = *r.board;
    std::vector<int16_t> out;
    for (int i = 0; i < 4240; ++i) {
        b.run(41.0, out);
        ASSERT_LE(b.pcm_left.size(), 4u) << "call " << i;
        ASSERT_LE(b.fm_left.size(), 4u) << "call " << i;
        ASSERT_LT(b.pcm_pos, 2.0) << "call " << i;
    }
    auto peak = [](const std::vector<int16_t>& s, size_t from) {
        int p = 0;
        for (size_t i = from; i < s.size(); ++i) p = std::max(p, std::abs(int(s[i])));
        return p;
    };
    const int both = peak(out, out.size() / 2);
    b.volume1 = 0; // FM and chip 1 (silent here)
    b.volume2 = 0; // chip 2, the square wave
    out.clear();
    for (int i = 0; i < 100; ++i) b.run(41.0, out);
    EXPECT_GT(both, 1000);
    EXPECT_EQ(peak(out, 20), 0) << "both volumes 0: silence once the streams have drained";
}

} // namespace
