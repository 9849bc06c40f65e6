#include "host/split_screen.h"

namespace {

// Slot s of a 2 x 2 grid over {x, y, w, h}: odd slots on the right, slots 2
// and 3 below.
viewport_rect grid_slot(int x, int y, int w, int h, int s) {
    const int w2 = w / 2, h2 = h / 2;
    const bool right = s % 2 != 0, lower = s >= 2;
    return {x + (right ? w2 : 0), y + (lower ? h2 : 0), right ? w - w2 : w2, lower ? h - h2 : h2};
}

} // namespace

viewport_rect split_screen_viewport(int layout, int width, int height, int index, int count, bool monitor_shares) {
    const int w2 = width / 2, h2 = height / 2;
    const viewport_rect whole{0, 0, width, height}, top{0, 0, width, h2}, bottom{0, h2, width, height - h2};
    const bool split = layout == 1 || layout == 2;
    if (split && count >= 3) {
        if (count == 3) {
            if (!monitor_shares && index == 0) return top;
            // With a shared monitor, the monitor (index 3) takes the first slot.
            return grid_slot(0, 0, width, height, index == 3 ? 0 : index + 1);
        }
        return grid_slot(0, 0, width, height, index);
    }
    if (monitor_shares) {
        if (index == count) return top;
        if (count <= 1) return index == 0 ? bottom : viewport_rect{};
        if (count == 2) return index == 0 ? viewport_rect{0, h2, w2, height - h2} : viewport_rect{w2, h2, width - w2, height - h2};
        // The players share the bottom half as a grid of their own.
        if (count == 3 && index == 0) return {0, h2, width, (height - h2) / 2};
        return grid_slot(0, h2, width, height - h2, count == 3 ? index + 1 : index);
    }
    if (!split) return whole;
    if (count <= 1) return index == 0 ? whole : viewport_rect{};
    if (layout == 1) return index == 0 ? viewport_rect{0, 0, w2, height} : viewport_rect{w2, 0, width - w2, height};
    return index == 0 ? top : bottom;
}
