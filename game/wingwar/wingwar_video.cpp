// Wing War's video profile: frame blending by records and cameras (off by
// default: the game runs at 30 frames), the curtain rows of its tile layers,
// and the display-list writers whose registers name each entry's record.
// Filled once before main; the board keeps a pointer to it.
#include "game/wingwar/wingwar_game.h"

#include <cstdlib>

namespace game::wingwar {

namespace {

game::video_profile make_wingwar_video() {
    game::video_profile v;
    v.blend_frames = true;
    v.camera_tracking = true;
    v.cut_distance = 64.0f;
    v.turn_continuation = true;
    v.default_fps = 30;
    v.layer_options = 0x33;
    v.black_rows_first = 80;
    v.black_rows_end = 304;
    v.keep_coords = true;
    v.world_object_ids = {0xD05A6};
    // The scenery writers name the scenery record through R21 - 6; the
    // others hold the record in R24.
    v.record_table = {
        {0x2FF79, 21, 0, static_cast<uint32_t>(-6), true, true},
        {0x2FE99, 21, 0, static_cast<uint32_t>(-6), true, true},
        {0x394E, 24, 0, 0, false, true},
        {0x3890, 24, 0, 0, false, true},
        {0x2682, 24, 0, 0, false, true},
        {0x2A0C, 24, 0, 0, false, true},
    };
    v.record_range_low = 0x400000;
    v.record_range_high = 0x410000;
    v.record_blending = true;
    return v;
}

} // namespace

game::video_profile VIDEO = make_wingwar_video();

namespace {
// Registered after VIDEO is made, so it runs before VIDEO's own destructor.
[[maybe_unused]] const bool wingwar_video_released_at_exit =
    std::atexit([] { game::video_profile_destroy(VIDEO); }) == 0;
} // namespace

} // namespace game::wingwar
