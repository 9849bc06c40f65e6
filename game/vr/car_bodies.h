#pragma once
// How Virtua Racing's cars are drawn beyond the arcade: the player's own
// body model in the rear view, the cockpit (wheel, hands, arms, gauges) and
// wheels of the car a replay camera follows, and rival cars drawn with the
// player's model in their own paint. The hooks read the game only through
// pure reads and change nothing in the machine; a failed check of the game's
// own data prints one "VR ..." line and the hook goes no further.
#include "render3d/render_hook_types.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class model1;

namespace game::vr {
struct gameplay_state;
}

// Their own namespace: the module's other files have vectors and frames of their own.
namespace game::vr::car_body {

using vec3 = std::array<float, 3>;

// One face of a body model as the rival paint reads it; a triangle has c3 = c2.
struct body_face {
    vec3 c0{}, c1{}, c2{}, c3{};
    vec3 normal{};        // unit length unless it was zero
    uint32_t colour = 0;  // colour index: texture word - 0x40000
    bool painted = false;
};

// Which player-model face takes which rival colour, by model pair. One per
// machine, shared by the rival-paint hook (which fills it) and the effects
// hook (which repaints the object the last call named).
struct rival_paint_mapping {
    uint32_t record = 0;   // the car record last repainted; 0: none
    uint32_t polygon = 0;  // the polygon address it was given
    std::shared_ptr<const std::vector<int32_t>> mapping;
    std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<const std::vector<int32_t>>> cache;  // (rival, player)
};

// The faces of the body at model entry `entry`; none (and the message) when
// the polygon data breaks its rules.
std::optional<std::vector<body_face>> read_body_faces(model1& machine, uint32_t entry);
// The squared distance from p to the triangle a, b, c.
float point_triangle_distance(const vec3& p, const vec3& a, const vec3& b, const vec3& c);
// A face's centre: of three corners for a triangle, else of four.
vec3 face_centre(const body_face& face);
// Per player face, the colour index of the nearest painted rival face (-1:
// keeps its own); none when the data is refused.
std::optional<std::vector<int32_t>> build_paint_mapping(model1& machine, uint32_t rival_entry, uint32_t player_entry);

// The three hooks create_gameplay installs.
void vr_rear_view_body(model1& machine, uint32_t record, uint32_t& texture, uint32_t& polygon, uint32_t& size);
std::vector<game::render_object> vr_replay_cockpit(model1& machine, const gameplay_state& state,
                                                   const std::function<bool(uint32_t, uint32_t)>& is_replay_target,
                                                   uint32_t record, uint32_t polygon);
void vr_rival_paint(model1& machine, const gameplay_state& state, rival_paint_mapping& paint, uint32_t record,
                    uint32_t& texture, uint32_t& polygon, uint32_t& size);

// The tachometer needle's angle for engine revolutions n.
int16_t needle_angle(int32_t revolutions);

} // namespace game::vr::car_body

namespace game::vr {
using car_body::body_face;
using car_body::rival_paint_mapping;
using car_body::vr_rear_view_body;
using car_body::vr_replay_cockpit;
using car_body::vr_rival_paint;
} // namespace game::vr
