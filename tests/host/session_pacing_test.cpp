// The pacing of two-cabinet play and its mix, without machines: the credit
// that one update grants, a pass's pacing step, the deadline of its wait,
// and the average of the cabinets' samples.
#include "host/session_audio.h"
#include "host/session_pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Sets the pace fields by hand, runs a pacing step and compares the result with figures worked out
// from this rate, in frames a second. An update turns elapsed time into credit, counted in frames,
// and bends it by how full the audio queue is; the deadline turns the credit still missing into a
// time to wait until. The mix is checked apart from this, on plain sample buffers.
constexpr double rate = 57.52416014726185;

session_pace pace_of(double credit, double smoothed, double catch_up, bool unknown) {
    session_pace p;
    p.credit = credit;
    p.smoothed = smoothed;
    p.catch_up = catch_up;
    p.queue_unknown = unknown;
    return p;
}

TEST(SessionPacing, OneUpdate) {
    const struct {
        const char* name;
        session_pace before;
        double dt, queued;
        double credit, smoothed, catch_up;
        bool unknown;
    } cases[] = {
        // A known queue after an unknown one fills up to three frames at once.
        {"first known queue", pace_of(0, 3, 0, true), 0.1, 0, 4, 2.4, 2.94248, false},
        {"three queued", pace_of(0.2, 3, 0, false), 1.0 / 60, 3, 1.15874, 3, 0, false},
        {"almost empty: three extra", pace_of(0.4, 3, 0, false), 0.01, 0.5, 3.97539, 2.95, 3, false},
        {"more than 0.3 s queued", pace_of(2.5, 3, 0, false), 0.01, 18, 0.999, 3.3, 0, false},
        {"unknown queue: the plain rate", pace_of(0.5, 3, 0, false), 0.01, -1, 1.07524, 3, 0, true},
    };
    for (const auto& c : cases) {
        session_pace p = c.before;
        // The almost empty case, traced: 0.01 s is 0.57524 frames, the smoothed queue moves 2% of
        // the way from 3 to 0.5 and becomes 2.95, which speeds up by 0.025%, so 0.4 + 0.57539 + 3
        // gives 3.97539. With 18 frames queued, about 0.313 s, credit stops at 0.999, just short
        // of a frame.
        adjust_audio_pace(p, c.dt, c.queued);
        EXPECT_NEAR(p.credit, c.credit, 5e-6) << c.name;
        EXPECT_NEAR(p.smoothed, c.smoothed, 5e-6) << c.name;
        EXPECT_NEAR(p.catch_up, c.catch_up, 5e-6) << c.name;
        EXPECT_EQ(p.queue_unknown, c.unknown) << c.name;
    }
}

TEST(SessionPacing, ExtraFramesAreGrantedOnceUntilTheAllowanceGrowsBack) {
    session_pace p = pace_of(0.4, 3, 0, false);
    adjust_audio_pace(p, 0.01, 0.5);
    ASSERT_NEAR(p.credit, 3.97539, 5e-6);
    p.credit = 0;  // the frames ran; the queue is still short
    adjust_audio_pace(p, 0.01, 0.5);
    EXPECT_LT(p.credit, 1) << "no second grant";
    // The allowance returns at 1% of the rate a second: one more frame once
    // a whole frame's allowance is back.
    int passes = 1;
    // Clearing the credit stands for its frames having run, so reaching 1 takes an extra frame and
    // not saved-up time: a pass alone earns about 0.58. The bound ends the loop if no grant comes.
    while (p.credit < 1 && passes < 1000) {
        p.credit = 0;
        adjust_audio_pace(p, 0.01, 0.5);
        ++passes;
    }
    // A pass gives back about 0.00575 of a frame, so a whole one takes about 174 passes.
    EXPECT_NEAR(passes, 1 / (0.01 * rate * 0.01), 2);
    EXPECT_NEAR(p.credit, 1 + 1.01 * rate * 0.01, 1e-9);  // the short queue speeds up by 1%
}

TEST(SessionPacing, AFullQueueSlowsByOnePercentAnEmptyOneSpeedsUp) {
    const struct {
        double smoothed, queued, factor;
    } cases[] = {{10, 10, 0.99}, {3, 3, 1.0}, {4, 4, 0.995}, {2.5, 2.5, 1.0025}, {0.5, 2.6, 1.01}};
    for (const auto& c : cases) {
        // With catch_up at 3 the extra frames are used up, so credit shows the speed alone. Each
        // frame of smoothed queue away from 3 changes it by half a percent, up to one percent: 4
        // gives 0.995, while 10 would give 0.965 and is held at 0.99.
        session_pace p = pace_of(0, c.smoothed, 3, false);
        adjust_audio_pace(p, 0.01, c.queued);
        EXPECT_NEAR(p.credit, c.factor * rate * 0.01, 2e-4) << c.smoothed;
    }
}

TEST(SessionPacing, PausedAndFastForwardPasses) {
    session_state s;
    s.pace = pace_of(2.5, 5, 1, false);
    s.pace.clock_ns = 1'000'000'000;
    pacing_inputs in;
    in.now_ns = 1'050'000'000;
    in.queued_bytes = 0;

    s.paused = true;
    session_pacing_step(s, in);
    EXPECT_EQ(s.pace.credit, 0) << "paused: no frames";
    EXPECT_TRUE(s.pace.queue_unknown);
    // The clock moves on during a pause, so the paused time does not fall due as frames
    // afterwards.
    EXPECT_EQ(s.pace.clock_ns, in.now_ns);

    s.paused = false;
    s.fast_forward = true;
    in.queued_bytes = 100000;  // a full queue doesn't hold fast-forward back
    // now_ns is the same as in the paused step, so the four frames don't come from elapsed time.
    session_pacing_step(s, in);
    EXPECT_DOUBLE_EQ(s.pace.credit, 4) << "four frames a pass";
    EXPECT_EQ(s.pace.smoothed, 3);
    EXPECT_EQ(s.pace.catch_up, 0);

    // Behind the menu over attract mode the queue doesn't count.
    s.fast_forward = false;
    s.menu_over_attract = true;
    s.pace = pace_of(0, 3, 0, false);
    s.pace.clock_ns = in.now_ns;
    in.now_ns += 10'000'000;
    session_pacing_step(s, in);
    EXPECT_TRUE(s.pace.queue_unknown);
    EXPECT_NEAR(s.pace.credit, rate * 0.01, 1e-9);
}

TEST(SessionPacing, APassCountsAtMostATenthOfASecondOrTheFixedStep) {
    session_state s;
    s.pace = pace_of(0, 3, 3, false);
    s.pace.clock_ns = 1'000'000'000;
    pacing_inputs in;
    in.now_ns = 4'000'000'000;  // three seconds later
    session_pacing_step(s, in);
    // The drop of 0.0575 shows that 0.1 s was counted, not 3 s. Even that is 5.75 frames, hence
    // the limit of four below.
    EXPECT_NEAR(s.pace.catch_up, 3 - 0.01 * rate * 0.1, 1e-9);
    EXPECT_DOUBLE_EQ(s.pace.credit, 4) << "never more than four frames due";
    s.pace = pace_of(0, 3, 0, false);
    s.pace.clock_ns = in.now_ns;
    in.now_ns += 1'000'000'000;
    in.fixed_dt = 1.0 / 120;
    session_pacing_step(s, in);
    EXPECT_NEAR(s.pace.credit, rate / 120, 1e-9);
}

TEST(SessionPacing, TheWaitEndsWhenTheNextFrameOrPictureIsDue) {
    session_state s;
    const uint64_t now = 5'000'000'000;
    s.pace.clock_ns = now;
    s.pace.credit = 0.5;  // half a frame to go: 8.69 ms
    // The wait is at most 8 ms, or 1 ms when pictures are skipped, so 8.69 ms is cut to 8; the
    // quarter frame below, 4.35 ms, stands.
    EXPECT_EQ(session_pass_deadline(s, now, false), now + 8'000'000);
    EXPECT_EQ(session_pass_deadline(s, now, true), now + 1'000'000);
    s.pace.credit = 0.75;
    EXPECT_EQ(session_pass_deadline(s, now, false), now + static_cast<uint64_t>(0.25 / rate * 1e9));
    s.paused = true;
    EXPECT_EQ(session_pass_deadline(s, now, false), now + 8'000'000) << "paused: no frame falls due";
    s.view_deadlines[2] = now + 3'000'000;
    EXPECT_EQ(session_pass_deadline(s, now, false), now + 3'000'000);
    EXPECT_EQ(session_pass_deadline(s, now, true), now + 1'000'000) << "skipped pictures ignore the views";
}

TEST(SessionMix, AveragesTheCabinetsAtTheirVolumes) {
    using samples = std::vector<int16_t>;
    const struct {
        const char* name;
        samples a, b;
        int volume_a, volume_b;
        samples mixed;
    } cases[] = {
        {"same value", {1234, -7, 0}, {1234, -7, 0}, 100, 100, {1234, -7, 0}},
        {"half volume", {1001, -1001}, {1001, -1001}, 50, 100, {750, -750}},
        {"a short buffer adds silence", {1000, 1000, 1000}, {1000}, 100, 100, {1000, 500, 500}},
        {"the lowest value stays", {-32768, 32767}, {-32768, 32767}, 100, 100, {-32768, 32767}},
        {"loud volumes clamp", {30000, -30000, -32767}, {30000, -30000, -32767}, 200, 200, {32767, -32768, -32768}},
        {"silent", {5, 6}, {}, 0, 100, {0, 0}},
    };
    for (const auto& c : cases) {
        const mix_source sources[] = {{&c.a, c.volume_a}, {&c.b, c.volume_b}};
        samples out = {9, 9, 9, 9, 9};  // the buffer is reused: its old contents go
        // Samples times their volumes are summed, divided by 200 and cut toward zero: 1001 * 50 +
        // 1001 * 100 is 150150, which gives 750. The output is as long as the longest source.
        mix_cabinet_samples(sources, out);
        EXPECT_EQ(out, c.mixed) << c.name;
    }
}

} // namespace
