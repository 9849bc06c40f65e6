// The machine-frame clock of the loop, pass by pass, without SDL.
#include "host/pacing.h"

#include <gtest/gtest.h>

namespace {

// Runs `passes` passes of `dt` seconds with a constant audio queue (negative:
// no stream) the way the loop does; returns the frames run.
uint64_t run_passes(pacing_state& p, int passes, double dt, int queued) {
    for (int i = 0; i < passes; ++i) {
        bool full = false;
        p.frames_done += static_cast<uint64_t>(p.frames_due(dt, queued, full));
        p.carry_fraction();
    }
    return p.frames_done;
}

TEST(Pacing, TheAudioQueueSteersTheRateByAtMostOnePercent) {
    const struct {
        double average;
        double factor;
    } cases[] = {{10008, 1.0}, {13344, 0.995}, {0, 1.01}, {3336, 1.01}, {100000, 0.99}, {6672, 1.005}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(steered_rate(c.average), machine_rate * c.factor) << c.average;
}

TEST(Pacing, ANearlyEmptyQueueAsksForCatchUpFrames) {
    const struct {
        int queued, target;
    } cases[] = {{0, 3}, {1, 3}, {3336, 2}, {5003, 2}, {5004, 0}, {10008, 0}};
    for (const auto& c : cases) EXPECT_EQ(catch_up_target(c.queued), c.target) << c.queued;
}

TEST(Pacing, RunsTheBoardsRateOverManyPasses) {
    // 10 s of 60 Hz passes without sound, and with the queue at its target.
    for (int queued : {-1, audio_target}) {
        pacing_state p;
        const uint64_t frames = run_passes(p, 600, 1.0 / 60, queued);
        EXPECT_NEAR(static_cast<double>(frames), machine_rate * 10, 1.0) << queued;
        EXPECT_LT(p.frame_clock, static_cast<double>(p.frames_done) + 1) << queued;  // never a whole frame carried
    }
}

TEST(Pacing, AFullQueueStopsTheFramesButNotTheClock) {
    pacing_state p;
    bool full = false;
    EXPECT_EQ(p.frames_due(1.0 / 60, audio_gate, full), 0);
    EXPECT_TRUE(full);
    EXPECT_GT(p.frame_clock, 0.9);  // the time still counts ...
    p.carry_fraction();
    EXPECT_LT(p.frame_clock, 1.0);  // ... but no backlog builds up
    EXPECT_EQ(p.frames_due(1.0 / 60, audio_gate - 1, full), 1);
    EXPECT_FALSE(full);
}

TEST(Pacing, ALongPassRunsNoMoreThanTheCap) {
    pacing_state p;
    bool full = false;
    // Half a second is 28 frames of time; the cap, from the short passes
    // seen so far, allows one.
    EXPECT_EQ(p.frames_due(0.5, -1, full), 1);
    EXPECT_LT(p.frame_clock, 2.0);
}

TEST(Pacing, CatchUpFramesAreRationedByTheCredit) {
    pacing_state p;
    // A device that drains everything at once: the first passes refill the
    // queue with up to three extra frames, later ones earn about one extra
    // frame per hundred frames of time.
    EXPECT_EQ(run_passes(p, 1, 1.0 / 120, 0), 2u);
    EXPECT_EQ(run_passes(p, 1, 1.0 / 120, 0), 3u);
    const uint64_t frames = run_passes(p, 1198, 1.0 / 120, 0);
    const double steady = machine_rate * 1.01 * 10;
    EXPECT_GT(static_cast<double>(frames), steady);
    EXPECT_LT(static_cast<double>(frames), steady + 3 + steady * 0.01 + 1);
}

TEST(Pacing, RestartDropsTheLostTime) {
    pacing_state p;
    run_passes(p, 30, 1.0 / 60, 0);
    p.frame_clock += 40;
    p.catch_up_credit = 2;
    p.audio_average = 0;
    p.restart();
    EXPECT_EQ(p.frame_clock, static_cast<double>(p.frames_done));
    EXPECT_EQ(p.catch_up_credit, 0);
    EXPECT_EQ(p.audio_average, audio_target);
}

} // namespace
