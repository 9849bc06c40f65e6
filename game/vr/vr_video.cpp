// Virtua Racing's video profile: what the tile video, the 3D object path and
// frame blending do differently for this game. Filled once before main and
// never changed; the board keeps a pointer to it.
#include "game/vr/vr_game.h"

#include <cstdlib>

namespace game::vr {

namespace {

// The sixteen car records, 0x280 bytes apart.
constexpr uint32_t first_car_record = 0x400D00;
constexpr uint32_t car_record_size = 0x280;
constexpr int car_records = 16;

// The game's display-list writer, and the object routines (by the return
// address they leave on the stack) whose trackside record is in R25.
constexpr uint32_t list_writer = 0xFF8500;
constexpr uint32_t second_list_writer = 0xFF85D8;
constexpr uint32_t trackside_callers[] = {
    0xFFAB97, 0xFFACB3, 0xFFB607, 0xFFB72C, 0xFFB254, 0xFFC0A1, 0xFFAEAD, 0xFFD19C, 0xFFCEC9, 0xFFD5D3, 0xFFD603,
    0xFFB81C, 0xFFB859, 0xFFC235, 0xFFC251, 0xFFC831, 0xFFC8E6, 0xFFC9B1, 0xFFCA7C, 0xFFD72B, 0xFFD809, 0xFFD85A,
    0xFFD9E8, 0xFFDA21, 0xFFDA67, 0xFFDB49, 0xFFDB9A, 0xFFDBD5, 0xFFDDD4, 0xFFDDEB, 0xFFDE6E, 0xFFDEDC, 0xFFDF42,
};

std::vector<game::record_rule> list_owner_rules() {
    std::vector<game::record_rule> rules;
    rules.reserve(std::size(trackside_callers) + 2);
    for (uint32_t caller : trackside_callers) rules.push_back({list_writer, 25, caller, 0, false, false});
    // Every other call of the writer draws a car: R19 holds its record. The
    // tag tells the blending that the entry belongs to a car.
    rules.push_back({list_writer, 19, 0, 0, false, true});
    rules.push_back({second_list_writer, 25, 0, 0, false, false});
    return rules;
}

// Which car (1-16) a record is, 0 for anything that isn't a car record.
int vr_car_slot(uint32_t record) {
    if (record < first_car_record) return 0;
    const uint32_t offset = record - first_car_record;
    if (offset % car_record_size != 0) return 0;
    const uint32_t k = offset / car_record_size;
    return k < car_records ? static_cast<int>(k) + 1 : 0;
}

// Each row of the game's video description, the field that holds it and
// the code that reads it. Values the game leaves zero or empty are not set.
//
//   smooth frames                      blend_frames        render_smooth, the loop's blending
//   3D features (GPU 3D, ray tracing)  ray_tracing_allowed 3D back-end choice
//   smoothing distance limit 8.0       cut_distance        logic frames, camera turn, record blend
//   default frame rate 120             default_fps         settings defaults
//   HUD edge pinning                   hud_pinning         wide screen (edge offset)
//   HUD plan of tile layer 1           hud_bands           layer cache (band updates)
//   span fill of cached rows           clear_spans         layer cache
//   own backdrop-side fill off         stretch_back        backdrop sides, layer stretch
//   HUD models                         foreground_objects  object fetch, record pairing
//   HUD models at the edges            hud_objects         object fetch (pinned HUD)
//   float-set HUD viewports            hud_translations    display list, command 12
//   integer-set HUD viewports          hud_viewports       display list, command 3
//   HUD tile codes                     hud_codes           HUD tile pinning
//   tile slide {7, row 1, 480, 28, 1, 480}
//                                      wide_entries        layer cache, tile slides; the record
//                                                          keeps state, layer and count only
//   sky names and their tables         sky_list            sky art (row0_address unused: 0)
//   sky layer 2, first row 6           sky_plane, sky_row  sky art
//   scroll words, then page byte       sky_words[0..4]     scroll rings
//   set-selection byte                 sky_select_address  scroll rings
//   scroll-word form 1                 sky_variant         scroll rings
//   sky scroll from game RAM           sky_scroll          scroll rings
//   list-owner rules                   record_table        list gathering
//   owner record range                 record_range_*      list gathering
//   view record                        camera_address      list gathering
//   list-owner tracking                record_blending     list gathering, slot blending
//   car slot of an owner record        object_part         object fetch, part ordering
//
// Replacement skies are allowed by the sky list itself (an empty list has
// none), so that byte has no field of its own.
game::video_profile make_video() {
    game::video_profile v;
    v.blend_frames = true;
    v.ray_tracing_allowed = 1;
    v.cut_distance = 8.0f;
    v.default_fps = 120;

    v.hud_pinning = true;
    v.hud_bands = true;
    v.clear_spans = true;
    v.stretch_back = 1;

    v.foreground_objects = {0x1031C7, 0x100EDE};
    v.hud_objects = {0x1031C7};
    v.hud_translations = {{-232.0f, 134.0f, -1}, {149.0f, 12.0f, +1}};
    // y counted as 422 minus the game's value.
    v.hud_viewports = {{405.0f, 59.0f, +1}};
    v.hud_codes = {{0x1180, 0x11BC}};
    // In attract mode the game slides tile layer 1 over 480 columns.
    v.wide_entries = {{7, 1, 480}};

    v.sky_list = {{"beginner", 0x1118029, 0}, {"advanced", 0x121DD6E, 0}, {"expert", 0x1315E98, 0}};
    v.sky_plane = 2;
    v.sky_row = 6;
    // Current horizontal and vertical, the other set's, then the page byte
    // whose bit 2 tops the vertical word.
    v.sky_words = {0x501408, 0x50140A, 0x501418, 0x50141A, 0x501420};
    v.sky_select_address = 0x500501;
    v.sky_variant = 1;
    v.sky_scroll = true;

    v.record_table = list_owner_rules();
    v.record_range_low = 0x400000;
    v.record_range_high = 0x410000;
    v.camera_address = 0x501B00;
    v.record_blending = true;
    v.object_part = vr_car_slot;
    return v;
}

} // namespace

game::video_profile VIDEO = make_video();

namespace {
// Registered after VIDEO is made, so it runs before VIDEO's own destructor:
// the lists are released at exit and the destructor finds them empty.
[[maybe_unused]] const bool video_released_at_exit = std::atexit([] { game::video_profile_destroy(VIDEO); }) == 0;
} // namespace

} // namespace game::vr
