#pragma once
// Wing War's scenery beyond the draw distance and its level of detail. The
// game draws the ground scenery of the cells near the player from a grid of
// 256 cells in its ROM; at the end of each scenery pass the module adds every
// record of the grid the game left out, placed relative to the first record
// the game drew, at the list position where the game's scenery began.
#include "render3d/render_hook_types.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

class model1;

namespace game::wingwar {

// One display list's scenery pass.
struct scenery_list {
    bool seen = false;      // the pass has started
    bool extended = false;  // the switch as it was when the pass started
    uint32_t saved_word = 0;  // list position of the pass's first reference record
    bool saved_valid = false;
    uint32_t reference_record = 0;    // the added objects' origin
    std::unordered_set<uint32_t> drawn;  // scenery records the game drew in this pass
};

struct gameplay_state;

// The game's scenery writers and the end of its pass (V60 program counters).
inline constexpr uint32_t scenery_pc_first = 0x2FF79;  // a drawn record; the reference
inline constexpr uint32_t scenery_pc_other = 0x2FE99;  // a drawn record
inline constexpr uint32_t scenery_pc_end = 0x2FDF4;

// The word the V60 gets from the TGP: at the game's level-of-detail read the
// distance 256.0 unless the game's own level of detail is on.
uint32_t lod_result(bool lod, uint32_t pc, uint32_t word);

// The scenery part of the extra_objects hook, for an even list position.
std::vector<game::render_object> scenery_objects(model1& machine, gameplay_state& state, uint32_t& position);

} // namespace game::wingwar
