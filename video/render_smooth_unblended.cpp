// The presentation of a moment as long as frame blending has no presentation
// of its own: the newest machine state is drawn as it is, whole or as the
// parts the caller asked for.
#include "board/model1.h"

bool model1::render_smooth(double, bool) {
    screen_update(frame_picture, rectangle::of(frame_picture));
    picture_ready = true;
    picture_in_parts = parts_target != nullptr && !parts_abandoned;
    return true;
}
