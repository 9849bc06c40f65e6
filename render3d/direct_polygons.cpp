// Display-list command 2: polygons whose corners the list gives directly in
// screen units around the viewport centre.
#include "board/model1.h"

int model1::skip_direct(int position) const {
    // A record chain without an end record would never stop: one pass over
    // the ring is as far as a command can reach.
    constexpr uint32_t ring = 0x8000;
    uint32_t f = static_cast<uint32_t>(position) + 20;
    for (uint32_t walked = 0; walked <= ring;) {
        const uint32_t type = render_memories.current_list[f & (ring - 1)] & 3;
        if (type == 0) break;
        const uint32_t step = type == 2 ? 12 : 20;
        f += step;
        walked += step;
    }
    return static_cast<int>(f + 2);
}

// Gathering the polygons comes with the direct-polygon drawing; until then
// the command is stepped over.
int model1::push_direct(int position) { return skip_direct(position); }
