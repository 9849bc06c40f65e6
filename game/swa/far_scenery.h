#pragma once
// Star Wars Arcade's extra 3D objects: scenery of its planet surfaces and
// trench beyond its draw distance and in the widened side views, copies that
// continue rows of objects into the widened picture, and the far objects of
// its space battles, added to the display list as the game writes it.
#include "game/swa/far_types.h"
#include "game/list_word_hook.h"
#include "game/swa/swa_game.h"
#include "render3d/render_hook_types.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

class model1;

namespace game::swa {

// The `extra_objects` hook: objects to file under the display-list word
// `index` (which it may move).
std::vector<game::render_object> extra_objects(model1& m, gameplay_state& s, uint32_t& index);

// Program counters of the game's routines where the hook acts: always, and
// only with full draw distance.
inline constexpr uint32_t hook_pcs[] = {0xC18C1, 0xC191B, 0xD5525, 0xEADAE, 0xEB1EB};
inline constexpr uint32_t full_distance_pcs[] = {0xC1995, 0xC1A12, 0xC1AE6, 0xC1A63, 0xC19B4, 0xC1A88};

// False when the hook adds nothing at this program counter whatever else
// holds: the board calls it on every display-list word, nearly all written
// by code it doesn't handle. `list_address` is R11.
inline bool may_add(const gameplay_state& s, uint32_t pc, uint32_t list_address) {
    constexpr uint32_t lowest = std::min(std::ranges::min(hook_pcs), std::ranges::min(full_distance_pcs));
    constexpr uint32_t highest = std::max(std::ranges::max(hook_pcs), std::ranges::max(full_distance_pcs));
    if (pc - lowest <= highest - lowest) {
        if (std::ranges::find(hook_pcs, pc) != std::end(hook_pcs)) return true;
        if (std::ranges::find(full_distance_pcs, pc) != std::end(full_distance_pcs)) return s.full_draw_distance;
    }
    // Elsewhere only the emission of a batch with a scene entry.
    return s.full_draw_distance && s.far.batch.scene_index != 0 && (list_address & 0xFFFF0000u) == s.far.batch.key;
}

// The gate the board tests before calling the hook: shut wherever may_add
// is false whatever the state's switches, that is at every other program
// counter while no batch has a scene entry.
game::pc_gate hook_gate(const gameplay_state& s);

// Coarse cells to draw beyond the near cells, in the direction they face,
// nearest first. With `have`, cells beyond `min_distance` that it lacks
// count as candidates too.
std::vector<cell> far_cells(const std::vector<cell>& near, int radius, const std::set<cell>* have,
                            float min_distance);

// Ring tables of one heading: per class (0, 1 fine; 2, 3 coarse) its rings.
using heading_rings = std::array<std::vector<std::vector<cell>>, 4>;

// Cells the other headings draw within the current heading's reach that the
// current one doesn't, coarse ones whole where none of their fine cells is
// drawn, ordered by class and ring.
std::vector<side_cell> side_cells(const heading_rings& current, const std::vector<heading_rings>& others,
                                  const std::array<float, 4>& radii);

} // namespace game::swa
