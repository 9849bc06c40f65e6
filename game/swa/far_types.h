#pragma once
// Plain records of Star Wars Arcade's far scenery: what the read hooks
// collect of the objects the game drops, the batch that turns them into extra
// objects of one display list, and the cell plans of the planet surfaces.
#include "render3d/render_hook_types.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace game::swa {

// A cell of a surface grid, relative to the camera's cell or absolute.
using cell = std::pair<int, int>;

// An object the game left out because it lies beyond its draw distance.
struct far_object_record {
    std::array<float, 3> position{};
    std::array<float, 9> rotation{};  // row by row
    std::vector<game::render_object> parts;
    bool surface_kind = false;  // its lattice repeats on the surface
    uint32_t tag = 0;           // the object's type record
};

// Extra objects of one display list, filed together under the scene entry.
struct far_batch {
    uint32_t key = 0;  // display-list address, low 16 bits cleared
    uint32_t last_address = 0;
    std::vector<game::render_object> collected;  // matrices in camera space until emitted
    std::vector<far_object_record> records;
    std::set<uint32_t> drawn;  // instances the game drew itself in this batch
    std::array<float, 3> camera_offset{};
    bool camera_offset_valid = false;
    uint32_t scene_index = 0;  // display-list word index of the scene entry; 0 none
    std::array<float, 12> scene{};
    bool dirty = false;
};

// A cell of another heading's rings that the current heading doesn't draw.
struct side_cell {
    int cls = 0;
    int ring = 0;
    bool whole = false;  // a coarse cell; else a fine one
    int x = 0, y = 0;
};

// What the widened and far views add for one ring-table base, heading,
// count of extra sectors and draw-distance switch.
struct cell_plan {
    std::vector<side_cell> side;
    std::array<std::map<cell, int>, 4> rings;  // per class: near cell -> ring
    std::vector<cell> far;
};

// Far-scenery members of the module state.
struct far_scenery_state {
    // Widened-row copies: the list word last served.
    int64_t last_row_index = -1;
    // Second surface routine: layers served this frame.
    uint32_t done_bits = 0;
    int done_layer = -1;
    uint64_t done_frame = 0;

    // Cell plans (kept for the life of the state) and the one in use.
    std::map<uint64_t, cell_plan> plans;
    const cell_plan* plan = nullptr;
    std::size_t progress = 0;
    int plan_layer = -1;
    uint64_t plan_frame = 0;
    uint32_t plan_builds = 0;  // how many plans were built, for the tests

    std::map<uint32_t, std::vector<cell>> far_cell_lists;  // by ring-table address
    bool far_cells_served = false;
    std::unordered_map<uint32_t, game::model_bounds> bounds;  // by polygon word, low 24 bits

    // Far objects of the space battles.
    far_batch batch;
    uint32_t current_entry = 0;
    uint32_t parts_entry = 0;
    std::map<uint32_t, std::vector<game::render_object>> parts;  // by instance
    std::vector<game::render_object> current_parts;
};

} // namespace game::swa
