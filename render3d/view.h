#pragma once
// The view a 3D picture is drawn with (viewport, zoom, view translation,
// object matrix, light and light parameters), the vertex and polygon records
// of the polygon pipeline, and the geometry done on them: transform,
// projection, frustum and the box test of a model's bounds.
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "render3d/render_hook_types.h"

// The board names these model1::view_t, model1::point_t and model1::quad_t;
// the C library already has a global quad_t.
namespace render3d {

// One light-parameter entry, selected per polygon by the object fetch.
struct light_param {
    float ambient = 0.0f;
    float diffuse = 0.0f;
    float specular = 0.0f;
    int32_t power = 0;  // code of the specular exponent
};
static_assert(sizeof(light_param) == 16);

// One vertex: view space (screen units for direct polygons), its position on
// the plane at distance 1, and its frame-picture position.
struct point_t {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float sx = 0.0f, sy = 0.0f;
    int32_t ix = 0, iy = 0;
    float fx = 0.0f, fy = 0.0f;
    bool crossing = false;  // changes side of the eye between two blend matrices
    float travel = 0.0f;
};

// One polygon; a triangle repeats its third corner.
struct quad_t {
    point_t* p[4] = {};
    float depth = 0.0f;
    uint32_t colour = 0;  // 0xRRGGBB; bit 24 translucent
    uint32_t object = 0;  // model address of the object command that made it
    uint8_t foreground = 0;
    uint16_t part = 0;
    int32_t rt_first = -1;
    int32_t reflect = 0;
    float reflect_normal[3] = {};
};
// The buffers hold millions of these and are copied by value in the clipper.
static_assert(std::is_trivially_copyable_v<point_t> && std::is_trivially_copyable_v<quad_t>);

// Saturating, NaN-safe float to int32 truncation: singular matrices and
// unclipped corners reach the pixel conversions with any value.
int32_t pixel_of(float v);

struct view_t {
    int32_t centre_x = 0, centre_y = 0;
    int32_t clip_left = 0, clip_top = 0, clip_right = 0, clip_bottom = 0;  // frame pixels, inclusive
    float x_min = 0.0f, x_max = 0.0f;  // game pixels, after widening
    float y_min = 0.0f, y_max = 0.0f;
    float scale = 1.0f;
    bool hd = false;  // widens the right and bottom frustum edges by one pixel
    float extra = 0.0f;
    float zoom_x = 0.0f, zoom_y = 0.0f;
    float shift_x = 0.0f, shift_y = 0.0f;
    float frustum_bottom = 0.0f, frustum_top = 0.0f, frustum_left = 0.0f, frustum_right = 0.0f;
    float eye_offset[3] = {};  // nothing sets it; kept in the transform
    float yaw = 0.0f;          // nothing sets it; kept in the transform
    float yaw_cos = 1.0f, yaw_sin = 0.0f;  // of `yaw`, refreshed before every walk
    std::array<float, 12> matrix{};  // three columns of the 3x3 part, then the translation
    float light[3] = {};
    std::array<light_param, 256> light_params{};
    bool specular_on = false;

    // Setters of the display-list walk; each computes the frustum again.
    void set_viewport(float cx, float cy, float x1, float x2, float y1, float y2);
    void set_zoom(float zx, float zy);
    void set_view_translation(float tx, float ty);
    void recompute_frustum();
    // A new render scale or picture shape: the current viewport is applied
    // again, its widening taken back first so that it is computed afresh.
    void set_frame(float new_scale, bool new_hd, float new_extra);
    void set_translation_matrix(const float* m);
    void init_translation_matrix();
    void set_light_direction(float x, float y, float z);
    // Kept unchanged when y > 0, otherwise normalised.
    static std::array<float, 3> light_vector(float x, float y, float z);
    // Diffuse comes first. An index outside 0-255 changes nothing.
    void set_lightparam(int index, float diffuse, float ambient, float specular, int power);

    void transform_point(point_t* p) const;
    void transform_vector(float (&v)[3]) const;
    void project_point(point_t* p) const;
    void project_point_direct(point_t* p) const;
    // True when the box lies wholly outside the frustum.
    bool outside(const game::model_bounds& bounds) const;
};

// The object's matrix b applied first, then a: column j of the result is
// a's 3x3 part times column j, and the translation is that part times b's
// translation plus a's translation.
inline std::array<float, 12> compose_matrices(const std::array<float, 12>& a, const std::array<float, 12>& b) {
    std::array<float, 12> c{};
    for (size_t j = 0; j < 4; ++j)
        for (size_t r = 0; r < 3; ++r)
            c[3 * j + r] = a[r] * b[3 * j] + a[3 + r] * b[3 * j + 1] + a[6 + r] * b[3 * j + 2] + (j == 3 ? a[9 + r] : 0.0f);
    return c;
}

} // namespace render3d
