#pragma once
// A game's video description. The game module fills its one static value
// before it registers the game; the tile video, the 3D pipeline, frame
// blending and the host read the fields. The board only carries the pointer.
// All zero or empty is a game that asks for nothing special.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace game {

// A display-list writer whose register names the game record of the list
// entry being written.
struct record_rule {
    uint32_t program_counter = 0;  // V60 PC at which the entry is written
    int32_t register_number = 0;   // V60 register holding the record
    uint32_t caller = 0;           // return address at the stack pointer; 0 for any
    uint32_t offset = 0;           // added to the register's value
    bool indirect = false;         // the record is the 32-bit word at register + offset
    bool tracked = false;          // kept with the entry
};

// A named replacement sky, identified by the tile map the program ROM holds.
struct sky_entry {
    std::string_view name;
    uint32_t map_address = 0;
    uint32_t row0_address = 0;
};

// Fill colour for polygons of [low, high) whose texture word is 0xFFFF.
struct colour_fill {
    uint32_t low = 0;
    uint32_t high = 0;
    uint32_t texture = 0;
    uint16_t colour = 0;
};

// A view translation (command 12) or viewport (command 3) at exactly (x, y)
// belongs to the HUD; `multiplier` is the edge it is pinned to (-1 left, +1 right).
struct hud_point {
    float x = 0.0f;
    float y = 0.0f;
    int32_t multiplier = 0;
};

// Character numbers first to last are HUD tiles.
struct hud_code_range {
    uint16_t first = 0;
    uint16_t last = 0;
};

// In game mode `state`, layer `layer` drawn widened in a window mode moves its
// split by the widening over `count` columns.
struct wide_entry {
    uint8_t state = 0;
    int32_t layer = 0;
    int32_t count = 0;
};

// Other names the fields go by in the games' video descriptions, and what
// here holds them (each checked against the code that reads the field):
//
//   interpolated                  blend_frames            frame presentation, blending
//   blend_objects                 camera_tracking         slot pairing, camera repair
//   the byte after blend_objects  ray_tracing_allowed     3D render settings
//   blend_limit                   cut_distance            logic frames, camera turn, record blend
//   smooth_turns                  turn_continuation       camera turn, record blend
//   the three bytes after the     hud_pinning, hud_bands, wide screen, layer cache
//     default frame rate            clear_spans
//   sky_in_backdrop               stretch_back            layer cache, backdrop sides, sky art
//   the byte after it             overlay_part            frame composition (overlay as a part)
//   curtain_layers, curtain rows, layer_options,          layer cache, wide screen
//     curtain coordinates           black_rows_first/end,
//                                   keep_coords
//   texture_split                 model_shadow_threshold  rasteriser, GPU records
//   six polygon-address ranges    world_object_ranges     object_filter_contains (camera repair,
//                                                           object fetch)
//   blend_object_list             world_object_ids        object_filter_contains, blend slots,
//                                                           crack fill of the object fetch
//   two polygon-address ranges    step_ranges             crack fill of the object fetch
//   sky_art, sky_layer            sky_list, sky_row       sky art
//   object_tags                   colour_fills            object fetch
//   object_record_* rules, range, record_table,           logic frames, blend slots
//     blending                      record_range_low/high,
//                                   record_blending
//
// Every field named here has a reader.
struct video_profile {
    // ---- Frame blending ----
    bool blend_frames = false;      // the game's frames may be blended
    bool camera_tracking = false;   // camera-motion records and the full camera repair
    uint8_t ray_tracing_allowed = 0;  // 0: never (also no GPU 3D features)
    float cut_distance = 0.0f;      // a longer jump between two logic frames is a cut
    bool turn_continuation = false;
    uint32_t default_fps = 120;     // the default of the "fps" setting: 30, 60 or 120

    // ---- Tile video and wide screen ----
    bool hud_pinning = false;       // HUD pinned to the widened edges
    bool hud_bands = false;         // band updates and the HUD plan of layer 1
    bool clear_spans = false;       // clear only the previous spans before a redraw
    uint8_t stretch_back = 0;       // stretch the opaque back layers on wide frames
    bool overlay_part = false;      // the overlay 3D pass may be its own frame part
    uint8_t layer_options = 0;      // one bit per layer: rows below lose side fill and curtains
    int32_t black_rows_first = 0;
    int32_t black_rows_end = 0;
    bool keep_coords = false;       // keep each layer's source map; no band updates
    bool sky_native = false;        // replacement sky only with a filter above scale 1 or in replays

    // ---- 3D ----
    std::vector<uint32_t> foreground_objects;  // polygon addresses ordered after all others
    std::vector<uint32_t> hud_objects;         // polygon addresses moved with the pinned HUD
    std::vector<hud_point> hud_translations;
    std::vector<hud_point> hud_viewports;
    std::vector<hud_code_range> hud_codes;
    std::vector<wide_entry> wide_entries;
    uint32_t model_shadow_threshold = 0;       // 0: the model-shadow depth rule is never used
    std::array<uint32_t, 4> step_ranges{};     // two [low, high) polygon-address ranges

    // ---- Replacement sky and sky scroll ----
    std::vector<sky_entry> sky_list;
    int32_t sky_plane = 0;
    int32_t sky_row = 0;
    std::array<uint32_t, 5> sky_words{};       // game-RAM addresses of the sky scroll
    uint32_t sky_select_address = 0;
    int32_t sky_variant = 0;
    bool sky_scroll = false;

    // ---- Records and objects ----
    std::vector<colour_fill> colour_fills;
    std::vector<record_rule> record_table;
    uint32_t record_range_low = 0;
    uint32_t record_range_high = 0;
    uint32_t camera_address = 0;               // game-RAM address of the 12-float camera
    bool record_blending = false;
    int (*object_part)(uint32_t record) = nullptr;
    std::array<uint32_t, 12> world_object_ranges{};  // six [low, high) model-id ranges
    std::vector<uint32_t> world_object_ids;
};

// Releases the profile's sequences in reverse order of declaration; a module
// registers it to run at process exit, after which the profile is empty.
void video_profile_destroy(video_profile& video);

// True when a model id lies in one of the six world-object ranges or is listed.
bool object_filter_contains(const video_profile& video, uint32_t id);

} // namespace game
