// Virtua Racing's scripted runs: the inputs each scenario gives a frame,
// what a run without checks answers, and the course-label colour test.
#include "game/registry.h"
#include "game/vr/scripted_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Both bytes are compared whole further down, so a stray bit fails a row as surely as a missing
// one. Start and shift_down share the value 0x10 and differ only in the byte they sit in.
constexpr int coin = 0x01, test = 0x04, start = 0x10;  // button byte 0
constexpr int shift_down = 0x10, shift_up = 0x20;      // button byte 1

// The first loop goes through the registry under the name "vr" and the second calls the game's own
// factory, so both ways in are covered. An unknown name must give a null pointer.
TEST(VrScriptedRuns, ScenariosByNameAndTheSeedChangesNothing) {
    for (const char* name : {"", "alternate", "intermediate", "views", "service"})
        EXPECT_NE(game::make_auto_play("vr", name, 1, false), nullptr) << name;
    // "Views" is refused although "views" exists, so case matters. A single space isn't taken for
    // the empty name, which is a valid scenario.
    for (const char* name : {"race", "Views", " ", "qualifying2"})
        EXPECT_EQ(game::vr::make_auto_play(name, 0, false), nullptr) << name;
    auto a = game::vr::make_auto_play("", 1, false);
    auto b = game::vr::make_auto_play("", 987654, false);
    for (int n = 1; n <= 8000; n += 7) {
        const input_frame x = a->frame_inputs(n), y = b->frame_inputs(n);
        // A difference ends the test at once, as the two runs would probably go on differing at
        // many later frames.
        ASSERT_EQ(x.buttons, y.buttons) << n;
        ASSERT_EQ(x.analog, y.analog) << n;
    }
}

// Each scenario's inputs at the frames its script changes them (-1: the
// analog channel isn't driven).
TEST(VrScriptedRuns, InputsAtTheScriptsFrames) {
    // Green has the same value as coin but belongs to byte 1, while the other three view buttons
    // are in byte 0.
    constexpr int red = 0x20, blue = 0x40, yellow = 0x80, green = 0x01;
    // The views rows use the plain course's wheel sweep. At frame 4000 m is 870, or 390 frames
    // into the 480-frame sweep and 90 from its end, which gives the same 104 as 90 frames after
    // its start. The same 870 lies past the 720 accelerating frames, so the brake is on.
    const struct {
        const char* scenario;
        int frame;
        int byte0, byte1;
        int wheel, accelerator, brake;
    } cases[] = {
        {"", 2999, 0, 0, -1, -1, -1},
        {"", 3000, coin, 0, -1, -1, -1},
        {"", 3005, coin, 0, -1, -1, -1},
        {"", 3006, 0, 0, -1, -1, -1},
        {"", 3060, coin, 0, -1, -1, -1},
        {"", 3068, 0, 0, -1, -1, -1},  // the plain course needs no wheel
        {"", 3120, start, 0, -1, -1, -1},
        {"", 3126, 0, 0, -1, -1, -1},
        // From 3130 the wheel sweeps over 480 frames (m = frame - 3130),
        // shifting every 180 frames, accelerating 720 of every 900.
        {"", 3130, 0, shift_down, 32, 127, 48},
        {"", 3130 + 90, 0, shift_up, 104, 127, 48},
        {"", 3130 + 239, 0, 0, 224, 127, 48},
        {"", 3130 + 240, 0, 0, 224, 127, 48},
        {"", 3130 + 479, 0, 0, 32, 127, 48},
        {"", 3130 + 720, 0, shift_down, 224, 48, 127},
        {"", 3130 + 900, 0, shift_down, 80, 127, 48},
        {"alternate", 3068, 0, 0, 224, -1, -1},
        {"alternate", 3130, 0, shift_down, 224, 127, 48},
        {"alternate", 3130 + 120, 0, shift_up, 224, 127, 48},
        {"alternate", 3340, 0, 0, 32, 127, 48},
        {"alternate", 3130 + 300, 0, 0, 224, 127, 48},
        {"alternate", 3130 + 480, 0, shift_down, 224, 48, 127},
        {"alternate", 3130 + 600, 0, shift_up, 128, 127, 48},
        {"intermediate", 3068, 0, 0, 176, -1, -1},
        {"intermediate", 3339, 0, 0, 176, 127, 48},
        {"intermediate", 3340, 0, 0, 200, 127, 48},
        {"views", 4000, red, 0, 104, 48, 127},
        {"views", 4900, blue, 0, 152, 48, 127},
        {"views", 5800, yellow, 0, 200, 48, 127},
        {"views", 6700, 0, green, 200, 48, 127},
        {"service", 3000, test, 0, -1, -1, -1},
        {"service", 3060, 0, 0, -1, -1, -1},
        {"service", 3130, 0, 0, -1, -1, -1},
        {"service", 6000, 0, green, -1, -1, -1},
    };
    for (const auto& c : cases) {
        // Each row makes a new run and asks it for a single frame, so the inputs have to follow
        // from the frame number alone, without the earlier frames having been requested.
        const input_frame in = game::vr::make_auto_play(c.scenario, 0, false)->frame_inputs(c.frame);
        // The quotes keep the empty scenario name visible in a failure message.
        const std::string name = std::string("'") + c.scenario + "' frame " + std::to_string(c.frame);
        EXPECT_EQ(in.buttons[0], c.byte0) << name;
        EXPECT_EQ(in.buttons[1], c.byte1) << name;
        // The channels are checked one by one because the wheel can be driven alone: "alternate"
        // at frame 3068 steers to 224 while both pedals are still at -1.
        EXPECT_EQ(in.analog[0], c.wheel) << name;
        EXPECT_EQ(in.analog[1], c.accelerator) << name;
        EXPECT_EQ(in.analog[2], c.brake) << name;
    }
}

// A run without checks never fails and has no budget.
TEST(VrScriptedRuns, WithoutChecksNothingFails) {
    for (const char* name : {"", "alternate", "service"}) {
        auto run = game::vr::make_auto_play(name, 0, false);
        EXPECT_EQ(run->frame_budget(), 0) << name;
        EXPECT_EQ(run->verdict(), "") << name;
    }
    // With checks on, a run that has been given no frames already answers with its failure text,
    // so stopping early can't look like success.
    EXPECT_EQ(game::vr::make_auto_play("", 0, true)->frame_budget(), 20000);
    EXPECT_EQ(game::vr::make_auto_play("", 0, true)->verdict(),
              "VR scenario suite did not reach every required checkpoint");
    EXPECT_EQ(game::vr::make_auto_play("service", 0, true)->verdict(),
              "VR scenario did not enter and exit the test menu");
}

// Only the 30 x 96 window at rows 350-379, columns 400-495 counts, and the
// expected colour must lead alone.
TEST(VrScriptedRuns, CourseLabelColours) {
    // These shades are a little off the pure colours: red carries 0x10 of green and blue, so an
    // exact match with 0xFFFF0000 would count nothing.
    constexpr uint32_t red = 0xFFE01010, cyan = 0xFF10C0F0, yellow = 0xFFF0F010;
    struct Case {
        const char* name;
        int reds, cyans, yellows;  // pixels painted in the window
        int expected;              // 0 red, 1 cyan, 2 yellow
        bool shows;
    };
    // The tie shows no label even though cyan is expected and has five pixels. With nothing
    // painted all counts are equal at 0, which is also a tie, while one yellow pixel alone is
    // enough.
    const Case cases[] = {
        {"cyan leads", 3, 10, 2, 1, true},
        {"red leads", 10, 3, 0, 0, true},
        {"a tie", 5, 5, 0, 1, false},
        {"nothing", 0, 0, 0, 2, false},
        {"yellow alone", 0, 0, 1, 2, true},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> picture(496 * 384, 0xFF000000);
        int x = 400;
        // x is shared by the three calls, so the colours lie side by side instead of overwriting
        // each other. The fullest case paints 3 + 10 + 2 pixels, columns 400 to 414 of row 360.
        auto paint = [&](int count, uint32_t colour) {
            for (int i = 0; i < count; ++i, ++x) picture[static_cast<size_t>(360 * 496 + x)] = colour;
        };
        paint(c.reds, red);
        paint(c.cyans, cyan);
        paint(c.yellows, yellow);
        // Outside the window: never counted.
        for (int i = 0; i < 50; ++i) {
            // Row 349 is the last one above the window. The 50 turns cover 40 different columns,
            // enough red to overturn any case if the row were counted.
            picture[static_cast<size_t>(349 * 496 + 450 + i % 40)] = red;
            picture[static_cast<size_t>(380 * 496 + 450 + i % 40)] = cyan;
            // Column 399 is just left of the window and gets one pixel however often the loop
            // runs. Counted by mistake, it would make yellow lead in the "nothing" case.
            picture[static_cast<size_t>(360 * 496 + 399)] = yellow;
        }
        const game::vr::label_colours counted = game::vr::count_label_colours(picture.data(), 496, 384);
        // The exact counts are checked before the verdict, so a failure tells a counting error
        // from a wrong comparison.
        EXPECT_EQ(counted.red, c.reds) << c.name;
        EXPECT_EQ(counted.cyan, c.cyans) << c.name;
        EXPECT_EQ(counted.yellow, c.yellows) << c.name;
        EXPECT_EQ(game::vr::label_shows(counted, c.expected), c.shows) << c.name;
    }
}

} // namespace
