#pragma once
// Star Wars Arcade's extra 3D objects: scenery of its planet surfaces and
// trench beyond its draw distance and in the widened side views, copies that
// continue rows of objects into the widened picture, and the far objects of
// its space battles, added to the display list as the game writes it.
#include "game/swa/far_types.h"
#include "game/swa/swa_game.h"
#include "render3d/render_hook_types.h"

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

// False when the hook adds nothing at this program counter whatever else
// holds: the board calls it on every display-list word, nearly all written
// by code it doesn't handle. `list_address` is R11.
inline bool may_add(const gameplay_state& s, uint32_t pc, uint32_t list_address) {
    switch (pc) {
    case 0xC18C1: case 0xC191B: case 0xD5525: case 0xEADAE: case 0xEB1EB: return true;
    case 0xC1995: case 0xC1A12: case 0xC1AE6: case 0xC1A63: case 0xC19B4: case 0xC1A88: return s.full_draw_distance;
    default:
        // Elsewhere only the emission of a batch with a scene entry.
        return s.full_draw_distance && s.far.batch.scene_index != 0 &&
               (list_address & 0xFFFF0000u) == s.far.batch.key;
    }
}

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
