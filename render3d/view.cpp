// The view state's setters and the geometry that only needs the view.
#include "render3d/view.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <tuple>

namespace render3d {

int32_t pixel_of(float v) {
    // Comparisons with NaN are false, so a NaN would pass both range checks and reach the cast,
    // whose result for it is undefined.
    if (std::isnan(v)) return 0;
    // 2^31 is the first float above the range; everything from it on saturates.
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

namespace {

// Viewports already logged by M1_LOG_VIEWPORT; one machine walks at a time.
void log_viewport(float cx, float cy, float x1, float x2, float y1, float y2) {
    static const bool on = std::getenv("M1_LOG_VIEWPORT") != nullptr;
    if (!on) return;
    static std::set<std::tuple<int, int, int, int, int, int>> seen;
    // The key holds truncated values, so viewports that differ only in their fractions are logged
    // once.
    if (!seen.emplace(pixel_of(cx), pixel_of(cy), pixel_of(x1), pixel_of(x2), pixel_of(y1), pixel_of(y2)).second)
        return;
    std::fprintf(stderr, "viewport c=(%g,%g) x=%g..%g y=%g..%g\n", double(cx), double(cy), double(x1), double(x2),
                 double(y1), double(y2));
}

} // namespace

void view_t::set_viewport(float cx, float cy, float x1, float x2, float y1, float y2) {
    log_viewport(cx, cy, x1, x2, y1, y2);
    centre_x = pixel_of(cx);
    centre_y = pixel_of(cy);
    x_min = x1;
    x_max = x2;
    y_min = y1;
    y_max = y2;
    // A viewport over the game's whole width spans the widened picture.
    if (x2 >= 494.0f && x1 <= 1.0f && extra > 0.0f) {
        // With extra = 100, edges 0 and 495 become -100 and 595. The negative left edge is what
        // set_frame later takes as the sign of a widened viewport.
        x_min = x1 - extra;
        x_max = x2 + extra;
    }
    clip_left = pixel_of((extra + x_min) * scale);
    clip_top = pixel_of(y_min * scale);
    // The 1 is added before scaling so that all frame pixels of the last game pixel count: at
    // scale 2 with extra 0, x_max 495 gives 496 * 2 - 1 = 991.
    clip_right = pixel_of((extra + x_max + 1.0f) * scale) - 1;
    clip_bottom = pixel_of((y_max + 1.0f) * scale) - 1;
    recompute_frustum();
}

void view_t::set_frame(float new_scale, bool new_hd, float new_extra) {
    float x1 = x_min, x2 = x_max;
    // This needs the old extra, so it runs before the members change. Edges -100 and 595 with
    // extra 100 go back to 0 and 495; without it the widening would add up from call to call.
    if (x_min < 0.0f && extra > 0.0f) {
        x1 += extra;
        x2 -= extra;
    }
    scale = new_scale;
    hd = new_hd;
    extra = new_extra;
    set_viewport(static_cast<float>(centre_x), static_cast<float>(centre_y), x1, x2, y_min, y_max);
}

void view_t::set_zoom(float zx, float zy) {
    zoom_x = zx;
    zoom_y = zy;
    recompute_frustum();
}

void view_t::set_view_translation(float tx, float ty) {
    shift_x = tx;
    shift_y = ty;
    recompute_frustum();
}

// Solves project_point's formula for sx and sy at the viewport's edges, giving slopes at distance
// 1. View y points up while picture rows run down, so y_min yields frustum_bottom, the larger
// vertical slope when zoom_y is positive. Both zooms are divisors and start at zero, so they must
// be set before the result is used.
void view_t::recompute_frustum() {
    const float e = hd ? 1.0f : 0.0f;
    const float cx = static_cast<float>(centre_x), cy = static_cast<float>(centre_y);
    frustum_bottom = (cy - y_min - shift_y) / zoom_y;
    frustum_top = (cy - (y_max + e) - shift_y) / zoom_y;
    frustum_left = (x_min - cx - shift_x) / zoom_x;
    frustum_right = (x_max + e - cx - shift_x) / zoom_x;
}

void view_t::set_translation_matrix(const float* m) {
    for (int i = 0; i < 12; ++i) matrix[i] = m[i];
}

void view_t::init_translation_matrix() { matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}; }

std::array<float, 3> view_t::light_vector(float x, float y, float z) {
    if (y > 0.0f) return {x, y, z};
    const float inverse = 1.0f / std::sqrt(x * x + y * y + z * z);
    return {x * inverse, y * inverse, z * inverse};
}

void view_t::set_light_direction(float x, float y, float z) {
    const std::array<float, 3> l = light_vector(x, y, z);
    light[0] = l[0];
    light[1] = l[1];
    light[2] = l[2];
}

void view_t::set_lightparam(int index, float diffuse, float ambient, float specular, int power) {
    if (index < 0 || index >= static_cast<int>(light_params.size())) return;
    // The record starts with ambient, so the first two arguments change places here.
    light_params[static_cast<size_t>(index)] = {ambient, diffuse, specular, power};
}

// Works in place: matrix and translation first, then the yaw turn about the vertical axis, which
// mixes x and z and leaves y alone.
void view_t::transform_point(point_t* p) const {
    const std::array<float, 12>& m = matrix;
    const float x = p->x, y = p->y, z = p->z;
    const float vx = ((m[0] * x + m[3] * y) + m[6] * z) + m[9] + eye_offset[0];
    const float vy = ((m[1] * x + m[4] * y) + m[7] * z) + m[10] + eye_offset[1];
    const float vz = ((m[2] * x + m[5] * y) + m[8] * z) + m[11] + eye_offset[2];
    p->x = yaw_cos * vx - yaw_sin * vz;
    p->y = vy;
    p->z = yaw_sin * vx + yaw_cos * vz;
}

// For directions: the 3x3 part alone, without translation, eye offset or yaw, so the result is in
// the space before transform_point's yaw turn.
void view_t::transform_vector(float (&v)[3]) const {
    const std::array<float, 12>& m = matrix;
    const float x = v[0], y = v[1], z = v[2];
    v[0] = (m[0] * x + m[3] * y) + m[6] * z;
    v[1] = (m[1] * x + m[4] * y) + m[7] * z;
    v[2] = (m[2] * x + m[5] * y) + m[8] * z;
}

void view_t::project_point(point_t* p) const {
    p->sx = p->x / p->z;
    p->sy = p->y / p->z;
    // The widening is added in game pixels, before the scale. With zoom_x 500, sx 0.1, centre_x
    // 248, no shift or extra and scale 2, this gives (50 + 248) * 2 = 596.
    p->fx = (((zoom_x * p->sx + shift_x) + static_cast<float>(centre_x)) + extra) * scale;
    p->fy = (static_cast<float>(centre_y) - (zoom_y * p->sy + shift_y)) * scale;
    p->ix = pixel_of(p->fx);
    p->iy = pixel_of(p->fy);
}

// The point is already in screen units, so zoom, shift and depth play no part.
void view_t::project_point_direct(point_t* p) const {
    p->sx = p->x;
    p->sy = p->y;
    p->fx = ((static_cast<float>(centre_x) + p->x) + extra) * scale;
    p->fy = (static_cast<float>(centre_y) - p->y) * scale;
    p->ix = pixel_of(p->fx);
    p->iy = pixel_of(p->fy);
}

bool view_t::outside(const game::model_bounds& b) const {
    const std::array<float, 12>& m = matrix;
    struct plane {
        float n[3];
        float d;
    };
    // Rows of the 3x3 part: r0 dotted with a model point, plus m[9], is its view x. Combining rows
    // puts the planes in model space, so the box needs no transforming. The left plane, for
    // instance, is x - frustum_left * z >= 0.
    const float r0[3] = {m[0], m[3], m[6]}, r1[3] = {m[1], m[4], m[7]}, r2[3] = {m[2], m[5], m[8]};
    auto combine = [](const float* a, float ka, const float* c, float kc) {
        plane p{};
        for (int i = 0; i < 3; ++i) p.n[i] = ka * a[i] + kc * c[i];
        return p;
    };
    plane planes[5] = {
        combine(r2, 1.0f, r2, 0.0f),                          // near
        combine(r0, 1.0f, r2, -frustum_left),                 // left
        combine(r2, frustum_right, r0, -1.0f),                // right
        combine(r2, frustum_bottom, r1, -1.0f),               // bottom
        combine(r1, 1.0f, r2, -frustum_top),                  // top
    };
    planes[0].d = m[11];
    planes[1].d = m[9] - frustum_left * m[11];
    planes[2].d = frustum_right * m[11] - m[9];
    planes[3].d = frustum_bottom * m[11] - m[10];
    planes[4].d = m[10] - frustum_top * m[11];
    for (const plane& p : planes) {
        // The plane's value at the box corner furthest to its inner side. With n = (0, 0, 1), d =
        // -10, centre z 5 and half extent 2 it is 5 - 10 + 2 = -3, so the whole box is outside.
        // The margin of 1 keeps boxes that barely miss.
        const float reach = p.n[0] * b.centre[0] + p.n[1] * b.centre[1] + p.n[2] * b.centre[2] + p.d +
                            std::fabs(p.n[0]) * b.half_extent[0] + std::fabs(p.n[1]) * b.half_extent[1] +
                            std::fabs(p.n[2]) * b.half_extent[2];
        if (reach < -1.0f) return true;
    }
    // Not proof that the box is visible: one near a frustum corner can miss the picture and still
    // pass all five planes.
    return false;
}

} // namespace render3d
