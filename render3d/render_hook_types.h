#pragma once
// The 3D pipeline's records that a game's hooks return.
#include <array>
#include <cstdint>
#include <functional>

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

// What a game module asks of one polygon of an object (its `surface` step).
struct surface_effects {
    uint16_t texture_word = 0;  // after the object's `texture` step
    bool ray_traced = true;
    bool hidden = false;
    uint32_t reflection = 0;  // 0 none, 1 strong, 2 weak
    float rt_weight = 0.0f;
    bool rt_group = false;
    float depth_bias = 0.0f;
    bool rt_lift = false;
    float reflect_normal[3] = {};
    bool has_reflect_normal = false;
};

// Per-object effects a game module gives an object before it is fetched.
struct object_effects {
    bool skip = false;        // the object is not drawn
    bool ray_traced = true;   // the object may give ray-tracing triangles
    int32_t light_index = -1; // >= 0: every polygon's light-parameter index
    std::function<void(float& x, float& y, float& z)> vertex;  // every model vertex, before the transform
    std::function<void(float& x, float& y, float& z)> normal;  // every polygon normal
    std::function<int(int polygon_index)> part;                // negative: the polygon is hidden
    std::function<uint16_t(uint16_t)> texture;                 // replaces the texture word
    std::function<void(uint32_t polygon_index, uint32_t header, float (&normal)[3], bool& rt_gather,
                       surface_effects& out)>
        surface;
    std::function<void(uint32_t polygon_position, int part_value, int& red, int& green, int& blue)> colour;
};

} // namespace game
