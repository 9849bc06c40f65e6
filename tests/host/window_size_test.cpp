#include "host/window_size.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowSize, ShrinksToNinetyPercentOfTheUsableAreaAndNeverGrows) {
    const struct {
        int usable_w, usable_h, w, h;
    } cases[] = {
        {1000, 600, 900, 506},    // the width's factor is the smaller one
        {1280, 800, 1152, 647},
        {1600, 900, 1366, 768},   // both factors just above 1
        {1518, 854, 1366, 768},   // just big enough
        {3840, 2160, 1366, 768},  // never enlarged
        {1920, 700, 1120, 630},   // the height's factor
        {0, 0, 1366, 768},        // no display size known
        {1280, -1, 1366, 768},
    };
    for (const auto& c : cases) {
        int w = 0, h = 0;
        fit_window(c.usable_w, c.usable_h, w, h);
        EXPECT_EQ(w, c.w) << c.usable_w << "x" << c.usable_h;
        EXPECT_EQ(h, c.h) << c.usable_w << "x" << c.usable_h;
    }
}

} // namespace
