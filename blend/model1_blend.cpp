// Frame blending's bookkeeping on the board. Logic frames are kept as
// complete-or-not markers until the blending itself draws from them.
#include "board/model1.h"

void model1::list_written(int, unsigned) {}

void model1::sky_scroll_written(unsigned) {}

void model1::record_frame(bool) {
    older_frame = std::move(previous_frame);
    previous_frame = std::move(current_frame);
    current_frame = logic_frame{true, frame_number};
}

void model1::keep_still() {
    kept_picture.current = current_frame;
    kept_picture.previous = previous_frame;
    kept_picture.older = older_frame;
    kept_picture.valid = true;
}

void model1::smooth_cut() {
    previous_frame = current_frame;
    older_frame = logic_frame{};
}

void model1::set_smooth(bool on) { blending_on = on; }

// Tile slides and the sky shift come with the blended presentation; until
// then no layer slides and the sky keeps its place.
bool model1::smooth_tile_slide(int, float*) { return false; }

void model1::smooth_sky_shift(float& x, float& y) { x = y = 0.0f; }
