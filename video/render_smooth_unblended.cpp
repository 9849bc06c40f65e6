// The presentation of a moment as long as frame blending has no presentation
// of its own: the newest machine state is drawn as it is, whole or as the
// parts the caller asked for.
#include "board/model1.h"

bool model1::render_smooth(double, bool) {
    screen_update(frame_picture, rectangle::of(frame_picture));
    picture_ready = true;
    // Drawn with a parts target: the frame holds parts, even when they were
    // abandoned (the caller then draws the picture again whole).
    picture_in_parts = parts_target != nullptr;
    return true;
}
