#pragma once
// Virtua Racing's level of detail, animated props and view probes: the
// game's distance tests and polygon budget lifted while LOD is off, the read
// hook that samples the view for the replacement sky, turns the view while
// the player looks back and notes the animated props the game shows, the
// two markers of the player's car in a display list, the far cars'
// positions, and the objects of one animated prop.
#include "blend/blend_hook_types.h"
#include "render3d/render_hook_types.h"

#include <cstdint>
#include <vector>

class model1;

namespace game::vr {

struct gameplay_state;

// -1.0 for the game's two distance tests while LOD is off, else `value`.
float lod_distance(bool lod, uint32_t pc, float value);
// The prop's gate (its handler's read of its visibility word): type + 15
// for the fourteen animated prop types, 0 for any other value.
uint32_t animated_prop_gate(uint32_t type);
// The prop type's block of eight visibility words, 0 for any other value.
uint32_t animated_prop_mask(uint32_t type);
// The four types drawn only while the game's byte 0x501A35 is non-zero.
bool animated_prop_gated(uint32_t type);
// The objects of one animated prop; empty for a record of another type
// (and, with its message, for a record whose data fails a check).
std::vector<game::render_object> animated_prop_objects(model1& machine, uint32_t record);

// The hooks create_gameplay installs.
uint32_t vr_lod_override(const gameplay_state& state, uint32_t pc, uint32_t word);
uint32_t vr_read32_hook(model1& machine, gameplay_state& state, uint32_t pc, uint32_t address, uint32_t value);
bool vr_view_object_filter(model1& machine, uint32_t record);
bool vr_player_object_filter(model1& machine, uint32_t record);
std::vector<game::record_visibility> vr_far_car_visibility(model1& machine, uint32_t record);

} // namespace game::vr
