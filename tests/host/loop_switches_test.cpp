// The loop's switches as the environment gives them.
#include "host/loop_switches.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(LoopSwitches, RatesMustBePositiveNumbers) {
    const struct {
        const char* text;
        double value;  // 0: ignored
    } cases[] = {{"60", 60},  {"59.94", 59.94}, {"0", 0},    {"-120", 0},  {"nan", 0},
                 {"inf", 0},  {"-inf", 0},      {"abc", 0},  {"", 0},      {"1e-300", 0}};
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const auto rate = read_rate_switch("M1_HZ", c.text);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rate.value_or(0), c.value) << c.text;
        EXPECT_EQ(log.empty(), c.value != 0) << c.text << ": " << log;
        if (c.value == 0) {
            EXPECT_NE(log.find(std::string("M1_HZ=") + c.text), std::string::npos) << log;
        }
    }
    EXPECT_FALSE(read_rate_switch("M1_STEP_HZ", nullptr)) << "unset";
}

TEST(LoopSwitches, TimedEventsSkipItemsThatDoNotScan) {
    const auto events = parse_timed_events("10:sleep,oops,12:gulp,x:stall,30:a-very-long-word-beyond-31-characters-here,40:esc");
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].pass, 10);
    EXPECT_EQ(events[0].word, "sleep");
    EXPECT_EQ(events[1].pass, 12);
    EXPECT_EQ(events[1].word, "gulp");
    EXPECT_EQ(events[2].word, "a-very-long-word-beyond-31-char") << "cut at 31 characters";
    EXPECT_EQ(events[3].pass, 40);
    EXPECT_EQ(events[3].word, "esc");
    EXPECT_TRUE(parse_timed_events(nullptr).empty());
    EXPECT_TRUE(parse_timed_events("").empty());
}

} // namespace
