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
    p.restart_with_audio(5);
    EXPECT_EQ(p.last_pass_ns, 5);
    EXPECT_EQ(p.frame_clock, static_cast<double>(p.frames_done));
    EXPECT_EQ(p.catch_up_credit, 0);
    EXPECT_EQ(p.audio_average, audio_target);
}

// A whole pass through step(): the clock reading and the queue go in.
pass_clock at(int64_t now_ns, int queued = -1) {
    pass_clock c;
    c.now_ns = now_ns;
    c.queued = queued;
    return c;
}

TEST(PacingStep, AQueueAtTheGateRunsNoFramesAndIsReportedOnce) {
    pacing_state p;
    int64_t now = 0;
    for (int i = 0; i < 3; ++i) {
        now += 16'666'667;
        const pass_plan plan = p.step(at(now, audio_gate));
        EXPECT_EQ(plan.frames, 0) << i;
        EXPECT_TRUE(plan.audio_full) << i;
        EXPECT_EQ(plan.report_full, i == 0) << i;
        p.carry_fraction();
        EXPECT_LT(p.frame_clock, 1.0) << i;  // the clock runs on but is capped
    }
    // Gate - 1: frames run again.
    for (int i = 0; i < 3; ++i) EXPECT_GE(p.step(at(now += 16'666'667, audio_gate - 1)).frames, 0);
    EXPECT_GT(p.frame_clock, 1.0);
}

TEST(PacingStep, AGapIsNotRunAsGameTime) {
    pacing_state p;
    p.frames_done = 100;
    p.frame_clock = 100.5;
    p.catch_up_credit = 2;
    p.audio_average = 0;
    pass_clock c = at(600'000'000);
    c.refresh_hz = 60;
    const pass_plan plan = p.step(c);
    EXPECT_NEAR(plan.gap, 0.6, 1e-12);
    EXPECT_DOUBLE_EQ(plan.dt, one_machine_frame);
    EXPECT_EQ(plan.frames, 1) << "one frame's worth, not 34";
    EXPECT_EQ(p.audio_average, audio_target);
    EXPECT_EQ(p.catch_up_credit, 0);
    EXPECT_NEAR(p.step_average, 1.0 / 60 + (one_machine_frame - 1.0 / 60) * 0.05, 1e-12);

    // A fixed pass time: the real time is ignored, gaps included.
    pacing_state fixed;
    c = at(5'000'000'000);
    c.step_hz = 60;
    const pass_plan step = fixed.step(c);
    EXPECT_EQ(step.gap, 0);
    EXPECT_DOUBLE_EQ(step.dt, 1.0 / 60);
    EXPECT_EQ(step.frames, 0) << "0.96 of a frame";
}

// Passes in step with a 60 Hz display get whole refresh periods; the lock
// holds while the average pass is within 0.12 periods of a whole number.
TEST(PacingStep, VsyncQuantisingLocksWithinATwelfthOfAPeriod) {
    const double f = 60, real = 1.0 / 60 + 0.0015;  // a pass a little late
    const struct {
        double x;  // the average pass in refresh periods, after this pass
        bool locked;
    } cases[] = {{1.0, true}, {1.11, true}, {0.89, true}, {1.13, false}, {0.87, false}, {2.1, true}, {0.4, false}};
    for (const auto& c : cases) {
        pacing_state p;
        p.step_average = (c.x / f - 0.05 * real) / 0.95;
        pass_clock clock = at(static_cast<int64_t>(real * 1e9));
        clock.even_pace = true;
        clock.refresh_hz = f;
        const pass_plan plan = p.step(clock);
        EXPECT_NEAR(p.step_average * f, c.x, 1e-6) << c.x;
        EXPECT_EQ(plan.quantised, c.locked) << c.x;
        // Locked: the period plus a tenth of the drift; else the real time.
        EXPECT_NEAR(plan.dt, c.locked ? 1 / f + (real - 1 / f) * 0.1 : real, 1e-9) << c.x;
        // Without even pacing (or an unknown rate) nothing locks.
        pacing_state q = p;
        q.step_average = (c.x / f - 0.05 * real) / 0.95;
        clock.even_pace = false;
        EXPECT_FALSE(q.step(clock).quantised) << c.x;
    }
}

TEST(PacingStep, PicturesFollowThePresentationRate) {
    // Passes at 120 a second: fps 120 makes a picture every pass, 60 every
    // second pass, 30 every fourth.
    for (const int fps : {120, 60, 30}) {
        pacing_state p;
        int pictures = 0;
        for (int i = 0; i < 120; ++i) {
            pass_clock c = at(0);
            c.step_hz = 120;
            c.fps = fps;
            pictures += p.step(c).picture_due;
            p.carry_fraction();
        }
        EXPECT_NEAR(pictures, fps, 1) << fps;
    }
}

TEST(PacingStep, FastForwardRunsEightFramesWithoutSteering) {
    pacing_state p;
    pass_clock c = at(16'666'667, 0);
    c.fast_forward = true;
    const pass_plan plan = p.step(c);
    EXPECT_EQ(plan.frames, fast_forward_frames);
    EXPECT_EQ(p.audio_average, audio_target) << "the queue isn't read";
    EXPECT_EQ(p.frame_clock, static_cast<double>(fast_forward_frames));
}

} // namespace
