#pragma once
// Virtua Racing's effects on the objects the board draws: the game's own
// copies of trackside objects that the extended draw distance draws itself
// are hidden; for ray-traced lighting each polygon is classified (water,
// car paint, lamps, floors); and with standalone car colour the player's car
// takes the chosen paint.
//
// The module's record maps onto the board's by position:
//   hide flag -> object_effects::skip, second flag -> ray_traced, the
//   integer -> light_index, colour remap -> texture, per surface -> surface;
//   per surface: colour code -> texture_word, first flag -> ray_traced,
//   second flag -> hidden, reflection kind (1 water, 2 car paint) ->
//   reflection (1 strong, 2 weak), emission -> rt_weight, light flag ->
//   rt_group, floor value -> depth_bias, floor flag -> rt_lift, normal
//   override -> reflect_normal with has_reflect_normal.
#include "render3d/render_hook_types.h"

#include <array>
#include <cstdint>

class model1;

namespace game::vr {

struct gameplay_state;
namespace car_body {
struct rival_paint_mapping;
}

// A face of a ROM model (id at most 0x7FFFF) in one of the water colours,
// facing within about 37 degrees of straight down the y axis.
bool water_surface(uint32_t model, uint16_t colour_code, const std::array<float, 3>& normal);
// Whether a colour code is car paint: the body codes, the model's own paint
// colour (unless 0xFFFF, none) and, with trim, the trim codes.
bool car_paint(uint16_t colour_code, uint16_t paint_colour, bool with_trim);
// The lighting effects of one object (its owner record, the polygon address
// and the polygon data it is read from).
game::object_effects video_effects(model1& machine, uint32_t record, uint32_t polygon, const float* polygon_data);
// The hook create_gameplay installs.
// With `paint`, the object the rival-paint hook last named takes the rival's colours.
game::object_effects vr_object_effects(model1& machine, gameplay_state& state, uint32_t record, uint32_t texture,
                                       uint32_t polygon, uint32_t size, const float* polygon_data, const car_body::rival_paint_mapping* paint = nullptr);

} // namespace game::vr
