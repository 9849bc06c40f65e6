// Virtua Fighter's video profile: blended frames at 120 by default, the
// stage skies that replacement art may take, the sky scroll from game RAM,
// and the fill colours of two floor textures. Filled once before main; the
// board keeps a pointer to it.
//
// The game's values by their usual names and the fields that hold them:
//   sky_in_backdrop           stretch_back
//   texture_split             model_shadow_threshold
//   sky_art (second block)    sky_list (row0_address)
//   sky_scroll_words          sky_words[0..3]
//   sky_scroll_watch          sky_select_address
//   sky_scroll_mode, next     sky_variant, sky_words[4]
//   sky_scroll_on             sky_scroll
//   object_tags               colour_fills
#include "game/vf/vf_game.h"

#include <cstdlib>

namespace game::vf {

namespace {

game::video_profile make_vf_video() {
    game::video_profile v;
    v.blend_frames = true;
    v.cut_distance = 8.0f;
    v.default_fps = 120;
    v.stretch_back = 1;
    v.model_shadow_threshold = 0x80000;
    v.sky_list = {{"beach_clouds", 0x110002C, 0},   {"canyon_mesas", 0x11117A8, 0},
                  {"night_city", 0x1134370, 0},     {"lake_mountain", 0x114C878, 0},
                  {"desert_dunes", 0x11655B4, 0},   {"karst_mountains", 0x116AF60, 0},
                  {"dusk_clouds", 0x118A0E8, 0},    {"sunset_clouds", 0x11190B8, 0x2E7AA4}};
    v.sky_plane = 2;
    v.sky_row = 6;
    v.sky_words = {0x508004, 0x508006, 0x508008, 0x50800A, 0};
    v.sky_select_address = 0x500501;
    v.sky_variant = 0;
    v.sky_scroll = true;
    v.colour_fills = {{0x380A36, 0x381C2D, 0x94000, 0x372}, {0x380A36, 0x381C2D, 0x94040, 0x373}};
    return v;
}

} // namespace

game::video_profile VIDEO = make_vf_video();

namespace {
// Registered after VIDEO is made, so it runs before VIDEO's own destructor.
[[maybe_unused]] const bool vf_video_released_at_exit =
    std::atexit([] { game::video_profile_destroy(VIDEO); }) == 0;
} // namespace

} // namespace game::vf
