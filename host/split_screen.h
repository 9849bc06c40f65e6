#pragma once
// Several cabinets in one window: the rectangle each one draws into.

// A rectangle of window pixels; {0, 0, 0, 0} is none.
struct viewport_rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const viewport_rect&) const = default;
};

// Cabinet `index` of `count` player cabinets in a `width` x `height` area.
// `layout` 1 puts two side by side, 2 one above the other, 0 gives a cabinet
// the whole area (its own window); three or four players share a 2 x 2 grid
// under either layout. The Live Monitor is index `count`; `monitor_shares`
// tells that it shares the window, where it takes the top half. Halves are
// taken by integer division, the right or lower part getting the remainder.
viewport_rect split_screen_viewport(int layout, int width, int height, int index, int count, bool monitor_shares);
