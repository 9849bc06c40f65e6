#pragma once
// Wing War's cameras for frame blending, and its horizon and ground on a
// widened picture. The game hands the TGP its camera in forms the board
// doesn't keep, so the module takes it where the game writes a display list:
// in play from the matrix written before a known list position, in the
// credits by fitting a rigid transform to the points the game places.
//
// Matrices are 12 floats: the rotation's three columns, then the
// translation; a point v is seen at R v + translation.
#include "render3d/render_hook_types.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class model1;

namespace game::wingwar {

// The last camera taken for one display list.
struct list_view {
    std::array<float, 12> matrix{};
    bool valid = false;
    uint64_t frame = 0;
};

// The credits' point pairs of one frame: an object position p and the
// position q the game wrote to the list for it, as {px, py, pz, qx, qy, qz}.
struct credit_frame {
    std::vector<std::array<float, 6>> samples;
    uint64_t frame = 0;
};

struct gameplay_state;

inline constexpr uint32_t play_camera_pc = 0x2FFAE;
inline constexpr uint32_t credits_camera_pc = 0x26D8;
inline constexpr uint32_t credits_camera_caller = 0x3AFA0;

// The camera part of the extra_objects hook, for an odd list position.
void capture_camera(model1& machine, gameplay_state& state, uint32_t position);

// The rigid transform q = R p + t through the samples (at least 3), fitted in
// double precision; none when the samples don't fit one.
std::optional<std::array<float, 12>> fit_credits_camera(const std::vector<std::array<float, 6>>& samples);

// The list's camera when it was taken at most two frames ago.
std::optional<std::array<float, 12>> view_override(const model1& machine, const gameplay_state& state, int list);

// The horizon stretched and the ground pushed out to fill a widened picture.
game::object_effects object_effects_for(const model1& machine, uint32_t texture, uint32_t polygon, uint32_t count,
                                        const float* polygon_data);

// The horizon's sideways stretch for a picture widened by `extra` columns a side.
float horizon_factor(int extra);

} // namespace game::wingwar
