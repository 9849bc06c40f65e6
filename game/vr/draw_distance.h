#pragma once
// Virtua Racing's extended draw distance: what the arcade leaves out of its
// picture (the scenery of unlisted course cells, cars and trackside objects
// in cells it doesn't draw, animated props beyond its range) added to the
// game's own display list as extra objects, nearest cells first. With the
// draw distance on "arcade" only the 5 x 5 cells around the camera get
// them, and only while the player looks back.
#include "render3d/render_hook_types.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class model1;

namespace game::vr {

struct gameplay_state;

// Where the game publishes its visible-cell list, and the routine that
// writes display-list words with the caller after its cell scenery.
inline constexpr uint32_t cell_count_address = 0x501CC0;
inline constexpr uint32_t cell_publish_pc = 0xFF7DC5;
inline constexpr uint32_t list_writer_pc = 0xFF8500;
inline constexpr uint32_t scenery_point_return = 0xFF846F;
// The callers that draw one car (its record in R19).
inline constexpr std::array<uint32_t, 4> car_draw_returns{0xFEFC3C, 0xFEFCA4, 0xFEFCE6, 0xFEFD18};

// The pose of a game record at +0x1E (x, y, z): the rows of
// Rz(angles[2]) x Rx(angles[1]) x Ry(angles[0]), then the translation
// (x, y + lift, z) moved `along` the second row. Empty, with its message,
// when a float is not finite.
std::optional<std::array<float, 12>> vr_record_pose(model1& machine, uint32_t record, std::array<int32_t, 3> angles,
                                                    float lift, float along);

// The hooks create_gameplay installs.
void vr_on_reset(model1& machine, gameplay_state& state);
void vr_visible_cells_on_write(model1& machine, gameplay_state& state, uint16_t lane_mask);
std::vector<game::render_object> vr_extended_scenery(model1& machine, gameplay_state& state, uint32_t list_position);

} // namespace game::vr
