#pragma once
// Holding frame blending back across a scene change: when the sky changes
// or objects appear from nothing, the frames are shown one by one until the
// 3D object count settles again, so no picture blends two scenes.
#include <cstdint>

struct pacing_state;

struct scene_change_tracker {
    bool tracking = true;
    bool hold = false;
    int counter = 0;
    int32_t previous_count = 0;        // objects of the previous frame
    int32_t count_before_previous = 0; // objects of the frame before that
    int32_t sky = -2;                  // the last sky identity; -2 before the first frame
    int32_t noted_sky = -2;            // noted when the hold began
    int32_t noted_stable = 0;
    int32_t stable = 0;                // the last stable object count
};

// One machine frame with `objects` 3D objects under the sky `sky_identity`;
// true when the frame counts as settled (no hold in force).
bool track_scene_change(scene_change_tracker& t, int32_t objects, int32_t sky_identity);
// Back to the start (a new picture aspect, leaving pause); tracking stays.
void reset_scene_change(scene_change_tracker& t);
// After a jump in what is shown (a replay closed, a quick restart, a new
// picture shape): the tracker starts again and no backlog of machine frames
// is run afterwards.
void reset_presentation_clock(scene_change_tracker& t, pacing_state& pacing);
