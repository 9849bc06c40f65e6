#pragma once
// Virtua Racing's replay hooks: the camera rigs of every active car that the
// board records with each frame's scene, the sky samples, whether a drawn
// object is a car itself, and which objects a replay camera hides or swaps.
// create_gameplay installs them.
#include "blend/blend_hook_types.h"

#include <cstdint>
#include <optional>
#include <vector>

class model1;

namespace game::vr {

struct gameplay_state;

// The sixteen car records, 0x400D00 + 0x280 k.
inline constexpr uint32_t first_car = 0x400D00;
inline constexpr uint32_t car_stride = 0x280;
inline constexpr uint32_t last_car_end = 0x403280;  // one past the last record's start + stride
// Game memory the replay hooks and the replay cameras both read.
inline constexpr uint32_t race_status_address = 0x501120;  // status bits
inline constexpr uint32_t course_address = 0x501934;       // course index, 0-2
inline constexpr uint32_t trackside_table_pointers = 0xFD59AD;  // ROM: per course, its trackside camera table

// One rig per active car record, in record order.
std::vector<game::replay_camera_rig> vr_replay_camera_rigs(model1& machine);
std::optional<game::replay_sky_inputs> vr_replay_sky_inputs(const gameplay_state& state);
// Whether an object drawn for `record` with this model word is the car itself.
bool vr_replay_camera_target(model1& machine, uint32_t record, uint32_t model);
// False hides the object; true draws it, perhaps as another model.
bool vr_car_model_choice(model1& machine, const gameplay_state& state, uint32_t record, uint32_t& texture,
                         uint32_t& polygon, uint32_t& size);

} // namespace game::vr
