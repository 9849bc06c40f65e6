// The frame timings of two-cabinet play: the percentiles and the summary
// that the titles and the "two cabinets perf:" line show.
#include "host/session_stats.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

constexpr uint64_t ms = 1000000;

TEST(SessionStats, Percentiles) {
    const struct Case {
        const char* name;
        std::vector<uint64_t> samples;
        double p;
        double expected;
    } cases[] = {
        {"no samples", {}, 0.5, 0.0},
        {"one sample, p 0", {5 * ms}, 0.0, 5.0},
        {"one sample, p 0.5", {5 * ms}, 0.5, 5.0},
        {"one sample, p 1", {5 * ms}, 1.0, 5.0},
        {"median", {4 * ms, 1 * ms, 5 * ms, 2 * ms}, 0.5, 2.0},
        {"p95", {4 * ms, 1 * ms, 5 * ms, 2 * ms}, 0.95, 5.0},
        {"largest", {4 * ms, 1 * ms, 5 * ms, 2 * ms}, 1.0, 5.0},
        // ceil(n p) - 1 would read before the first sample.
        {"p 0 reads the smallest", {4 * ms, 1 * ms, 5 * ms, 2 * ms}, 0.0, 1.0},
        {"p a hair above 0", {4 * ms, 1 * ms, 5 * ms, 2 * ms}, 1e-12, 1.0},
        {"fractional milliseconds", {1500000, 250000}, 1.0, 1.5},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> samples = c.samples;
        EXPECT_DOUBLE_EQ(frame_time_percentile(samples, c.p), c.expected) << c.name;
    }
}

// 120 frames of known times: the title's and the line's numbers, then a
// reset that starts the next window empty.
TEST(SessionStats, SummaryOfTwoSecondsOfFrames) {
    frame_stats s;
    reset_frame_stats(s, true, 1000 * ms);
    for (int f = 0; f < 120; ++f) {
        EXPECT_FALSE(frame_stats_due(s)) << "due only past 119 frames; frame " << f;
        record_frame_interval(s, f == 7 ? 30 * ms : 16 * ms);
        record_emulation(s, f < 3 ? 20 * ms : 8 * ms);
        record_mixing(s, ms / 2);
        record_view_picture(s, 0, 2 * ms);
        record_view_picture(s, 4, 4 * ms);
        record_present(s, 1 * ms);
        ++s.passes;
        ++s.passes;
        record_sleep(s, 3 * ms);
    }
    record_view_picture(s, 5, 100 * ms);  // no such view: ignored
    ASSERT_TRUE(frame_stats_due(s));
    const frame_stats_summary sum = summarise_frame_stats(s, "Virtua Racing Tarnwick", 2, 3000 * ms);
    // Emulation: 3 x 20 + 117 x 8 = 996 ms over 120 frames.
    EXPECT_EQ(sum.title, "Virtua Racing Tarnwick | 60.0 FPS | CPU 8.30 ms | Draw 3.00 ms | Present 1.00 ms");
    EXPECT_EQ(sum.line,
              "two cabinets perf: 2 cabinet(s), 120 frames in 2.00s (60.0 fps), frame interval p50/p95/max "
              "16.00/16.00/30.00 ms (1 >26ms), emulation avg/p95/max 8.30/8.00/20.00 ms (3 >17.38ms), mix 0.50 "
              "ms/frame, render avg/p95 3.00/4.00 ms/view (240 views), compose/present avg/p95 1.00/1.00 ms (120 "
              "presents, 60.0 presents/s), idle 1.50 ms/loop, 2.00 loops/frame\n");

    reset_frame_stats(s, false, 5000 * ms);
    EXPECT_EQ(s.frames, 120) << "timings off: nothing is reset";
    reset_frame_stats(s, true, 5000 * ms);
    EXPECT_EQ(s.start_ns, 5000 * ms);
    EXPECT_EQ(s.frames, 0);
    EXPECT_EQ(s.passes, 0);
    EXPECT_EQ(s.slow_frames + s.slow_intervals, 0);
    EXPECT_EQ(s.emulation_ns + s.mixing_ns + s.sleeping_ns + s.presenting_ns, 0u);
    EXPECT_TRUE(s.intervals.empty() && s.emulation.empty() && s.presents.empty() && s.views[0].empty() &&
                s.views[4].empty());
    EXPECT_EQ(s.view_count[4], 0u);

    // An empty window (the clock not moved) still gives finite numbers.
    const frame_stats_summary empty = summarise_frame_stats(s, "t", 1, 5000 * ms);
    EXPECT_TRUE(std::regex_search(empty.line, std::regex(R"(0 frames in 0\.00s \(0\.0 fps\))"))) << empty.line;
    EXPECT_EQ(empty.line.find("nan"), std::string::npos) << empty.line;
    EXPECT_EQ(empty.line.find("inf"), std::string::npos) << empty.line;
}

} // namespace
