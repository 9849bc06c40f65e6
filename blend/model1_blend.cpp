// Frame blending's presentation steps that the blended pictures will fill:
// until then a still picture keeps the three logic frames, no layer slides
// and the sky keeps its place.
#include "board/model1.h"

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

bool model1::smooth_tile_slide(int, float*) { return false; }

void model1::smooth_sky_shift(float& x, float& y) { x = y = 0.0f; }

// Until blending by records is built such games' pictures show C unblended.
void model1::blend_by_records(const logic_frame&, const logic_frame&, double) {}
