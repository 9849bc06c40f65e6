#pragma once
// The 3D pipeline's records that a game's hooks return.
#include <array>
#include <cstdint>

namespace game {

// A model's box in model space, tested against the view before the model's
// polygons are fetched; the radius is kept for the blending of frames.
struct model_bounds {
    float centre[3] = {};
    float half_extent[3] = {};
    float radius = 0.0f;
};

// One extra 3D object a game adds to the display list's picture.
struct render_object {
    uint32_t texture = 0;
    uint32_t polygon = 0;  // model address
    uint32_t size = 0;
    uint32_t record = 0;   // 0: the record of the matrix command it is attached to
    std::array<float, 12> matrix{};  // relative to the list's matrix, command 11's layout
    bool has_matrix = false;
    float colour_scale = 1.0f;  // 1.0: colours unchanged
    model_bounds bounds;
    bool has_bounds = false;
    uint64_t identity = 0;  // the module's identity of the object; 0 for none
    std::array<float, 3> light{};
    bool has_light = false;
};

// Per-object rendering effects that travel with the object's polygons.
struct object_effects {};

} // namespace game
