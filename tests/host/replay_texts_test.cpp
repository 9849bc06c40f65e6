// The replay progress notice's texts.
#include "host/replay_texts.h"

#include <gtest/gtest.h>

namespace {

TEST(ReplayTexts, DurationsFractionsAndSpeeds) {
    // Minutes are padded only once there are hours: 61 s is 1:01, but 36061 s, 10 x 3600 + 61, is
    // 10:01:01.
    const struct {
        int64_t seconds;
        const char* text;
    } durations[] = {{0, "0:00"}, {59, "0:59"}, {61, "1:01"}, {3599, "59:59"}, {3600, "1:00:00"}, {36061, "10:01:01"}};
    for (const auto& d : durations) EXPECT_EQ(format_duration(d.seconds), d.text) << d.seconds;

    // With no frames the fraction must be 0, not the result of dividing by zero.
    const replay_place empty{};
    EXPECT_EQ(replay_position_fraction(empty), 0.0);
    EXPECT_EQ(replay_length_text(empty), "0:00");
    EXPECT_EQ(replay_position_text(empty), "0:00");

    // 10 seconds of frames, played backwards half a frame short of frame 100.
    const replay_place p{576, 100, 0.5, -1};
    EXPECT_DOUBLE_EQ(replay_position_fraction(p), 99.5 / 576);
    // The position rounds down where the length rounds up: 99.5 frames are about 1.73 s, shown as
    // 0:01.
    EXPECT_EQ(replay_position_text(p), "0:01");
    EXPECT_EQ(replay_length_text(p), "0:11") << "576 frames are 10.01 s, rounded up";
    EXPECT_EQ(replay_position_fraction({576, 576, 3.0, 1}), 1.0) << "pending clamped, fraction at most 1";

    EXPECT_STREQ(replay_speed_label(0.25), "0.25x");
    EXPECT_STREQ(replay_speed_label(4), "4x");
    // 3 has no label of its own and falls back to 1x.
    EXPECT_STREQ(replay_speed_label(3), "1x");
}

} // namespace
