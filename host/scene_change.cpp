/*
 * Decides for each machine frame whether it is settled, from its object count and sky and those of
 * earlier frames. A hold starts on a changed sky or on objects after none, and ends when the
 * counts settle, fall to zero or the counter runs out. The decision reads the old counts and sky,
 * so they shift only afterwards.
 */
#include "host/scene_change.h"

#include "host/pacing.h"

#include <cstdlib>

bool track_scene_change(scene_change_tracker& t, int32_t a, int32_t sky_identity) {
    const int32_t b = t.count_before_previous;
    const int32_t old_sky = t.sky;
    auto next_frame = [&] {
        t.count_before_previous = t.previous_count;
        t.previous_count = a;
        t.sky = sky_identity;
    };
    bool settled = true;
    if (!t.tracking) {
        t.hold = false;
    } else if (!t.hold) {
        if (a > 0 && ((sky_identity != old_sky && old_sky != -2) || t.previous_count == 0)) {
            t.hold = true;
            t.counter = 1;
            t.noted_sky = old_sky;
            t.noted_stable = t.stable;
            settled = false;
        }
    } else if (a == 0) {
        t.hold = false;
    } else {
        // Within a quarter of the count two frames back: 100 against 80 is close, 100 against 70
        // isn't.
        const bool close = b > 0 && a >= 4 * std::abs(b - a);
        // Counting frames that aren't close yet; at 12 the hold gives up.
        auto count_on = [&] {
            if (t.counter < 12) {
                ++t.counter;
                return true;
            }
            return false;
        };
        bool going_on;
        if ((sky_identity == t.noted_sky && t.noted_sky >= 0) || t.noted_stable == 0) {
            going_on = !close && count_on();
        } else if (!close) {
            going_on = count_on();
        } else {
            const int32_t e = t.noted_stable;
            // A steady count within an eighth of the old scene's keeps the hold: with 80 noted, 85
            // goes on and 100 ends it.
            going_on = e >= 8 * std::abs(e - a) && t.counter < 10;
            if (going_on) t.counter += 2;
        }
        t.hold = going_on;
        settled = !going_on;
    }
    if (settled) t.stable = a;
    next_frame();
    return settled;
}

void reset_scene_change(scene_change_tracker& t) {
    const bool tracking = t.tracking;
    // While tracking, the next frame with objects starts a hold, as the previous count is 0 again.
    t = {};
    t.tracking = tracking;
}

void reset_presentation_clock(scene_change_tracker& t, pacing_state& pacing) {
    reset_scene_change(t);
    pacing.frame_clock = static_cast<double>(pacing.frames_done);
}
