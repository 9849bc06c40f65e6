/*
 * Empties a profile's vectors together with their storage, and tests an id against the half-open
 * ranges before the listed ids.
 */
#include "game/video_profile.h"

#include <algorithm>

namespace game {

namespace {
template <typename T>
void release(std::vector<T>& v) {
    // clear() would keep the capacity; the swapped-out temporary frees it here.
    std::vector<T>().swap(v);
}
} // namespace

void video_profile_destroy(video_profile& video) {
    release(video.world_object_ids);
    release(video.record_table);
    release(video.colour_fills);
    release(video.sky_list);
    release(video.wide_entries);
    release(video.hud_codes);
    release(video.hud_viewports);
    release(video.hud_translations);
    release(video.hud_objects);
    release(video.foreground_objects);
}

bool object_filter_contains(const video_profile& video, uint32_t id) {
    // An unused pair of zeros matches nothing, since no id is below 0.
    for (size_t i = 0; i < video.world_object_ranges.size(); i += 2)
        if (video.world_object_ranges[i] <= id && id < video.world_object_ranges[i + 1]) return true;
    return std::find(video.world_object_ids.begin(), video.world_object_ids.end(), id) != video.world_object_ids.end();
}

} // namespace game
