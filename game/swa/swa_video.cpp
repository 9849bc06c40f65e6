// Star Wars Arcade's video profile: frame blending with camera tracking (off
// by default: the game runs at 30 frames), the overlay 3D pass as its own
// frame part, and the polygon ranges of its world objects. Filled once before
// main; the board keeps a pointer to it.
#include "game/swa/swa_game.h"

#include <cstdlib>

namespace game::swa {

namespace {

game::video_profile make_swa_video() {
    game::video_profile v;
    v.blend_frames = true;
    v.camera_tracking = true;
    v.ray_tracing_allowed = 0;
    v.cut_distance = 8.0f;
    v.turn_continuation = false;
    v.default_fps = 30;
    v.overlay_part = true;
    v.world_object_ranges = {0x1020000, 0x1050000, 0x1100000, 0x116284D, 0x10F601A, 0x10F60D6,
                             0x1095754, 0x1095896, 0x10AB336, 0x10AC522, 0x20000,   0x40000};
    v.world_object_ids = {0x108126B, 0x1082AC8, 0x1083EBB, 0x1085420, 0x1085D19, 0x108661C, 0x116AEBE, 0x116482E};
    v.step_ranges = {0x1020000, 0x1050000, 0x20000, 0x40000};
    return v;
}

} // namespace

game::video_profile VIDEO = make_swa_video();

namespace {
// Registered after VIDEO is made, so it runs before VIDEO's own destructor.
[[maybe_unused]] const bool swa_video_released_at_exit =
    std::atexit([] { game::video_profile_destroy(VIDEO); }) == 0;
} // namespace

} // namespace game::swa
