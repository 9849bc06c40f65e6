#pragma once
// Frame blending's records kept in the board: the logic frames that hold the
// game's own frames, the per-list bookkeeping gathered while the V60 writes
// the display lists, the scroll rings and tile slides, and a kept copy for
// still pictures.
//
// Matrices are 12 floats: three rotation triples that are the columns of the
// 3x3 part, then the translation.
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "blend/blend_hook_types.h"
#include "render3d/render_hook_types.h"
#include "render3d/view.h"

// The zoom in force for one viewport key of a list.
struct view_zoom {
    float x = 0.0f;
    float y = 0.0f;
    bool steady = true;  // false once the same key met another zoom in the list
};

// One matrix command of a logic frame and what is drawn under it.
struct object_slot {
    std::array<float, 12> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::vector<uint32_t> models;  // the first entry is the slot's model id
    std::vector<game::render_object> extras;
    std::vector<game::render_object> far_objects;  // kept to draw a culled record
    game::record_visibility visibility;
    bool has_visibility = false;
    bool retained = false;  // carried over from the previous logic frame
    std::array<float, 3> light{};
    bool has_light = false;
    bool overlay = false;
    bool hud = false;
    bool marker_1 = false;
    bool marker_2 = false;
    int32_t record = 0;  // 0 none, 1 known code outside the record range, else the record's address
    bool tracked = false;
};

// A followed object's direction from the camera, frame to frame.
struct motion_record {
    int32_t id = 0;
    std::array<float, 3> direction{};  // unit vector, camera space
    std::array<float, 3> previous_direction{};
    std::array<float, 3> steady_direction{};  // as seen from the smoothed orientation
    std::array<float, 3> previous_steady{};
    int32_t seen = 0;  // 1 first seen, 2 seen in the previous logic frame too
    std::array<float, 2> errors{};  // smoothed second differences: raw, steady
    float confidence = 0.0f;        // 0 to 1: the steady direction explains the motion better
};
static_assert(sizeof(motion_record) == 17 * 4);

// One complete display list as frame blending keeps it.
struct logic_frame {
    std::vector<uint16_t> list;  // all 32768 words; empty in a default frame
    uint64_t hash = 0;
    int32_t frame = 0;
    uint16_t scroll_x = 0;
    uint16_t scroll_y = 0;
    std::vector<object_slot> slots;
    std::map<std::array<uint32_t, 8>, view_zoom> view_zooms;
    std::vector<game::record_visibility> visibility;
    int32_t object_count = 0;  // 0: nothing to blend
    bool has_overlay = false;
    double move = -1.0;  // median object movement since the previous logic frame; -1 unmeasured
    double stop_move = 0.0;
    bool stopping = false;
    std::array<float, 12> camera{};
    std::vector<game::replay_camera_rig> rigs;
    bool camera_valid = false;
    std::array<float, 4> turn_orientation{};  // w, x, y, z
    std::array<float, 3> turn_smoothed{};     // rotation vector per logic frame
    int32_t turn_state = 0;  // 0 no camera, 1 camera known, 2 turn known
    int32_t turn_hold = 0;   // logic frames left in a turn-reversal hold
    std::array<float, 3> turn{};
    std::vector<motion_record> motion;
};

// What frame blending notes about one display list while the V60 writes it,
// and keeps in the board's saved state.
struct list_bookkeeping {
    std::vector<uint32_t> records;  // record id per list word; empty until gathered
    std::vector<uint8_t> tracked;   // tracked byte per list word
    // The list positions of the first objects the game module marked; marker
    // 1 is where the rear view turns. marker_set bit 0: marker 1 seen, bit 1:
    // marker 2 seen.
    uint32_t marker = 0;
    uint8_t marker_set = 0;
    uint32_t marker_2 = 0;
    std::vector<motion_record> motions;
};

// What is fetched from the game module once per machine frame and list.
struct list_gathering {
    std::vector<game::record_visibility> visibility;
    std::vector<game::replay_camera_rig> rigs;
    int64_t rigs_frame = -1;  // machine frame of the fetch; -1 never
    std::array<float, 12> camera{};
    bool camera_valid = false;
};

struct list_records {
    std::array<list_bookkeeping, 2> lists;
    std::array<std::map<uint32_t, uint32_t>, 2> object_records;
    std::array<std::map<uint32_t, uint32_t>, 2> markers;
    std::array<list_gathering, 2> gathered;
};

// ---- Scroll rings and tile slides ----

// The sky scroll of one machine frame.
struct sky_sample {
    int32_t frame = 0;
    uint16_t x_word = 0;  // tile words 0x5002 and 0x5006
    uint16_t y_word = 0;
    std::array<float, 2> exact{};  // whole-pixel scroll plus the sub-pixel shift
    std::array<float, 2> other_exact{};
    bool other_valid = false;
    bool variant = false;  // the profile's sky variant is not 1
    uint32_t settled_x = 0;
    uint32_t settled_y = 0;
    std::array<float, 4> replay_secondary{};  // each in [0, 512)
    std::array<float, 4> replay_primary{};
    bool replay_valid = false;
};

// Plane 0's line-scroll table of one machine frame.
struct line_scroll_entry {
    int64_t frame = 0;
    uint8_t mode = 0;  // the game-mode byte
    std::array<uint16_t, 384> words{};
};

// One distinct line-scroll table of a widened window layer.
struct tile_slide {
    int32_t frame = 0;
    uint16_t horizontal = 0;
    uint16_t vertical = 0;
    uint16_t window = 0;
    uint8_t mode = 0;
    uint8_t pad = 0;
    std::array<uint16_t, 384> words{};
};
static_assert(sizeof(tile_slide) == 780);

// Everything a picture reads from the machine, kept for one machine frame so
// that the last presented picture can be drawn again after the machine ran
// on (`still`). Only swap_still reads it, by exchanging it with the live state.
struct sky_art;

struct kept_picture {
    bool valid = false;
    uint64_t still_frame = 0;  // the machine frame counter
    logic_frame current, previous, older;
    int32_t cut_frame = -1;
    std::array<sky_sample, 16> sky_ring{};
    std::array<line_scroll_entry, 16> line_scroll_ring{};
    std::array<std::vector<tile_slide>, 8> tile_slides;
    std::vector<uint16_t> tile_ram;
    std::vector<uint16_t> character_ram;
    uint64_t character_revision = ~uint64_t{0};  // the live revision the copy was taken at
    std::vector<uint32_t> palette;
    std::array<std::vector<uint16_t>, 2> display_lists;
    std::array<render3d::light_param, 256> light_params{};
    std::array<float, 3> light{};
    bool specular_on = false;
    std::array<uint8_t, 4> boot_word{};  // the game's boot word in game RAM, when its profile names one
    bool wide_next = false;
    // The replacement sky in use and where its art lines up with the plane.
    sky_art* active_sky = nullptr;
    int32_t sky_offset = 0;
    int32_t sky_found_x = 0;
};
