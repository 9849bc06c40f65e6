// The loop's switches as the environment gives them.
#include "host/loop_switches.h"
#include "host/pass_statistics.h"

#include <SDL3/SDL_scancode.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Checks how the loop's switches turn environment text into values, then how those values act on
// given pass counts and times. Text goes to a reader function, and the result is compared with a
// table row or handed to the function that uses it, as with the menu keys and the test load. Unset
// switches are passed as null. For the rates and the test load, stderr is captured too, since a
// rejected value must be reported. The last test fills a statistics window by hand and compares
// the finished line.
TEST(LoopSwitches, RatesMustBePositiveNumbers) {
    const struct {
        const char* text;
        // Being positive is not enough: 1e-300 is expected to be ignored too, as its period would
        // be 1e300 seconds.
        double value;  // 0: ignored
    } cases[] = {{"60", 60},  {"59.94", 59.94}, {"0", 0},    {"-120", 0},  {"nan", 0},
                 {"inf", 0},  {"-inf", 0},      {"abc", 0},  {"", 0},      {"1e-300", 0}};
    for (const auto& c : cases) {
        // Captured anew for each row, so a line logged for one text can't count for the next.
        testing::internal::CaptureStderr();
        const auto rate = read_rate_switch("M1_HZ", c.text);
        const std::string log = testing::internal::GetCapturedStderr();
        // An ignored rate comes back as an empty optional, which value_or turns into the table's
        // 0.
        EXPECT_EQ(rate.value_or(0), c.value) << c.text;
        EXPECT_EQ(log.empty(), c.value != 0) << c.text << ": " << log;
        if (c.value == 0) {
            EXPECT_NE(log.find(std::string("M1_HZ=") + c.text), std::string::npos) << log;
        }
    }
    // Null stands for a variable that isn't set; the empty string in the table is a set value and
    // gets its line.
    EXPECT_FALSE(read_rate_switch("M1_STEP_HZ", nullptr)) << "unset";
}

TEST(LoopSwitches, TimedEventsSkipItemsThatDoNotScan) {
    // "oops" has no colon and "x:stall" no number, so four of the six items remain.
    const auto events = parse_timed_events("10:sleep,oops,12:gulp,x:stall,30:a-very-long-word-beyond-31-characters-here,40:esc");
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].pass, 10);
    EXPECT_EQ(events[0].word, "sleep");
    EXPECT_EQ(events[1].pass, 12);
    EXPECT_EQ(events[1].word, "gulp");
    // The cut-off rest, "acters-here", must not become an item of its own: the next event is
    // 40:esc.
    EXPECT_EQ(events[2].word, "a-very-long-word-beyond-31-char") << "cut at 31 characters";
    EXPECT_EQ(events[3].pass, 40);
    EXPECT_EQ(events[3].word, "esc");
    EXPECT_TRUE(parse_timed_events(nullptr).empty());
    EXPECT_TRUE(parse_timed_events("").empty());
}

// M1_MENU_KEYS: a key every 6 passes from pass 30 (29 passes completed);
// positions stay as written, and a name without a key presses nothing.
TEST(LoopSwitches, MenuKeysSixPassesApartFromPassThirty) {
    const std::vector<std::string> keys = split_menu_keys("esc,,nosuchkey,down,enter,F9,up");
    ASSERT_EQ(keys.size(), 7u);
    const struct {
        uint64_t completed;
        // An index into the keys, or -1 when none is due. With 53 passes completed, (53 - 29) / 6
        // = 4; with 71 the result would be 7, past the last of the seven keys.
        long key;
    } due[] = {{0, -1}, {28, -1}, {29, 0}, {30, -1}, {34, -1}, {35, 1}, {41, 2}, {47, 3}, {53, 4}, {65, 6}, {71, -1}};
    for (const auto& d : due) EXPECT_EQ(menu_key_due(d.completed, keys.size()), d.key) << d.completed;
    const struct {
        const char* name;
        // 0 is SDL's unknown scancode. Positions 1 and 2 above still fall due, and it is this
        // lookup that gives them no key.
        int scancode;
    } names[] = {{"esc", SDL_SCANCODE_ESCAPE}, {"up", SDL_SCANCODE_UP},         {"down", SDL_SCANCODE_DOWN},
                 {"left", SDL_SCANCODE_LEFT},  {"right", SDL_SCANCODE_RIGHT},   {"enter", SDL_SCANCODE_RETURN},
                 {"F9", SDL_SCANCODE_F9},      {"Tab", SDL_SCANCODE_TAB},       {"", 0},
                 {"nosuchkey", 0}};
    for (const auto& n : names) EXPECT_EQ(menu_key_scancode(n.name), n.scancode) << n.name;
    EXPECT_TRUE(split_menu_keys(nullptr).empty());
    EXPECT_TRUE(split_menu_keys("").empty());
}

// M1_TEST_LOAD: frames x ms x scale² / 9 of waiting for the first seconds;
// a value that would wait for ever or never is ignored with a line.
TEST(LoopSwitches, TestLoadWaitsInProportionToTheRenderLoad) {
    const struct {
        const char* text;
        // One bad half rejects the whole value: "8:-3" must not keep its 8 ms.
        double ms, seconds;  // 0, 0: ignored
        bool told;
    } cases[] = {{"8:3", 8, 3, false},  {"0.5:10", 0.5, 10, false}, {"-8:3", 0, 0, true}, {"8:-3", 0, 0, true},
                 {"nan:3", 0, 0, true}, {"8:inf", 0, 0, true},      {"8", 0, 0, true},   {"x:y", 0, 0, true}};
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const test_load load = read_test_load(c.text);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(load.ms, c.ms) << c.text;
        EXPECT_EQ(load.seconds, c.seconds) << c.text;
        EXPECT_EQ(log.find(std::string("M1_TEST_LOAD=") + c.text) != std::string::npos, c.told) << c.text << ": " << log;
    }
    const test_load load{8, 3};
    EXPECT_EQ(test_load_ns(load, 2, 3, 0), 16'000'000) << "scale 3: the load as given";
    // 8,000,000 ns / 9 = 888,888.9, cut to whole nanoseconds.
    EXPECT_EQ(test_load_ns(load, 1, 1, 0), 888'888) << "scale 1: a ninth";
    // Scale 6 gives 8 ms x 36 / 9 = 32 ms, one nanosecond before the 3 seconds end; at exactly 3
    // seconds the wait is already 0.
    EXPECT_EQ(test_load_ns(load, 1, 6, 2'999'999'999), 32'000'000);
    EXPECT_EQ(test_load_ns(load, 1, 3, 3'000'000'000), 0) << "after the seconds";
    EXPECT_EQ(test_load_ns(load, 0, 3, 0), 0) << "no frames, no wait";
    EXPECT_EQ(test_load_ns(read_test_load(nullptr), 4, 3, 0), 0);
}

// The frame timings' line over a window of 120 passes that took 2 s.
TEST(PassStatistics, TheLineOfAWindow) {
    pass_statistics s;
    s.show = true;
    // Restart comes before the counters are filled, because it clears them. The 3 is the dropout
    // count so far, so the 5 given below prints as 2.
    s.restart(1'000, 3);
    s.passes = 120;
    s.shown = 100;
    s.busy_ns = 1'000'000'000;                        // half the time: load 50%
    // 2 s at 57.524 frames a second is about 115 expected frames, so about 460 ms in all.
    s.game_ns = static_cast<int64_t>(2 * 57.52416014726185 * 4e6);  // 4 ms per expected frame
    // 7.25 ms lies exactly between two printable tenths; the line is expected to show 7.2.
    s.longest_frame_ns = 7'250'000;
    s.picture_ns = 600'000'000;                       // 5 ms a pass
    EXPECT_EQ(statistics_line(s, "Virtua Racing", 2, 2'000'000'000, 5),
              "Virtua Racing  2x  60 passes/s  50 shown/s  load 50%  game 4.0 ms/frame (max 7.2)  picture 5.0 ms  "
              "sound dropouts 2");
    s.restart(5'000, 9);
    EXPECT_TRUE(s.show) << "a new window keeps the switch";
    EXPECT_EQ(s.passes, 0);
    EXPECT_EQ(s.busy_ns, 0);
    EXPECT_EQ(s.window_start, 5'000);
    EXPECT_EQ(s.dropouts_before, 9);
}

} // namespace
