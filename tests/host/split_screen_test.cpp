// Where each cabinet of a shared window draws.
#include "host/split_screen.h"

#include <gtest/gtest.h>

#include <ostream>

// Runs split_screen_viewport over a table of window sizes, layouts and player counts, and compares
// the whole rectangle each time. The cases share no state, so their order doesn't matter. The
// stream operator lets a failed comparison print the rectangle's numbers; it stays outside the
// unnamed namespace because gtest finds it by argument lookup, beside the type.
std::ostream& operator<<(std::ostream& out, const viewport_rect& r) {
    return out << "{" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "}";
}

namespace {

// Halves round down and the right or bottom part takes the spare pixel, so no column or row is
// lost: 1365 wide gives 682 at x 0 and 683 at x 682.
TEST(SplitScreen, ViewportsByLayoutPlayersAndMonitor) {
    const struct {
        const char* name;
        // Layout 0 is a window of its own, 1 side by side, 2 top and bottom. Players count from 0;
        // with layout 1 and a monitor, the index equal to count asks for the monitor's own
        // rectangle.
        int layout, width, height, index, count;
        bool monitor;
        // Empty braces expect an all-zero rectangle, for an index that has nothing to draw.
        viewport_rect expected;
    } cases[] = {
        {"side by side, left", 1, 1366, 768, 0, 2, false, {0, 0, 683, 768}},
        {"side by side, right", 1, 1366, 768, 1, 2, false, {683, 0, 683, 768}},
        {"odd width, left", 1, 1365, 768, 0, 2, false, {0, 0, 682, 768}},
        {"odd width, right", 1, 1365, 768, 1, 2, false, {682, 0, 683, 768}},
        {"top and bottom, top", 2, 1366, 767, 0, 2, false, {0, 0, 1366, 383}},
        {"top and bottom, bottom", 2, 1366, 767, 1, 2, false, {0, 383, 1366, 384}},
        {"three, top and bottom: player 1 on top", 2, 1366, 768, 0, 3, false, {0, 0, 1366, 384}},
        {"three, top and bottom: player 2 bottom left", 2, 1366, 768, 1, 3, false, {0, 384, 683, 384}},
        {"three, top and bottom: player 3 bottom right", 2, 1366, 768, 2, 3, false, {683, 384, 683, 384}},
        {"three side by side as well", 1, 1365, 767, 2, 3, false, {682, 383, 683, 384}},
        {"three with a monitor: the monitor top left", 1, 1366, 768, 3, 3, true, {0, 0, 683, 384}},
        {"three with a monitor: player 1 top right", 1, 1366, 768, 0, 3, true, {683, 0, 683, 384}},
        {"four: player 4 bottom right", 2, 1366, 768, 3, 4, false, {683, 384, 683, 384}},
        {"four: player 2 top right", 1, 1366, 768, 1, 4, false, {683, 0, 683, 384}},
        {"two with a monitor: the monitor on top", 1, 1366, 768, 2, 2, true, {0, 0, 1366, 384}},
        {"two with a monitor: player 1 bottom left", 1, 1366, 768, 0, 2, true, {0, 384, 683, 384}},
        {"two with a monitor: player 2 bottom right", 1, 1365, 767, 1, 2, true, {682, 383, 683, 384}},
        {"one with a monitor: the bottom half", 0, 1366, 768, 0, 1, true, {0, 384, 1366, 384}},
        {"one with a monitor: no second player", 0, 1366, 768, 2, 1, true, {}},
        {"own window, three with a monitor: player 1 the bottom's upper row", 0, 1366, 768, 0, 3, true, {0, 384, 1366, 192}},
        {"own window, three with a monitor: player 3", 0, 1366, 767, 2, 3, true, {683, 383 + 192, 683, 192}},
        {"own window, four with a monitor: player 2", 0, 1366, 768, 1, 4, true, {683, 384, 683, 192}},
        {"own window", 0, 1366, 768, 1, 2, false, {0, 0, 1366, 768}},
        {"one player, side by side", 1, 1366, 768, 0, 1, false, {0, 0, 1366, 768}},
        {"a second index with one player", 1, 1366, 768, 1, 1, false, {}},
        {"a second index with no player", 2, 1366, 768, 1, 0, false, {}},
    };
    // EXPECT rather than ASSERT, so one wrong rectangle doesn't hide later cases.
    for (const auto& c : cases)
        EXPECT_EQ(split_screen_viewport(c.layout, c.width, c.height, c.index, c.count, c.monitor), c.expected) << c.name;
}

} // namespace
