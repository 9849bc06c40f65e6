#pragma once
// What the draw-distance and prop code share inside the module: the stop
// that ends a hook's work after a consistency message, rotations in the
// game's single-precision angle units, and model entries read from ROM.
#include "render3d/render_hook_types.h"
#include "game/vr/vr_game.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

class model1;

namespace game::vr::scenery {

// Thrown after a consistency message: the hook gives up the call, reading
// nothing beyond the rejected table or record.
struct stopped {};

#define VR_STOP(machine, ...)                          \
    do {                                               \
        ::game::vr::report_once(machine, __VA_ARGS__); \
        throw ::game::vr::scenery::stopped{};          \
    } while (0)

// A 16-bit game angle in radians (65536 units a turn), single precision.
inline float radians(int32_t angle) { return static_cast<float>(static_cast<int16_t>(angle)) * 9.58738e-5f; }

using rotation = std::array<float, 9>;  // row by row

inline rotation rot_x(int32_t a) {
    const float s = std::sin(radians(a)), c = std::cos(radians(a));
    return {1, 0, 0, 0, c, -s, 0, s, c};
}
inline rotation rot_y(int32_t a) {
    const float s = std::sin(radians(a)), c = std::cos(radians(a));
    return {c, 0, s, 0, 1, 0, -s, 0, c};
}
inline rotation rot_z(int32_t a) {
    const float s = std::sin(radians(a)), c = std::cos(radians(a));
    return {c, -s, 0, s, c, 0, 0, 0, 1};
}
inline rotation operator*(const rotation& a, const rotation& b) {
    rotation r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    return r;
}

struct vec3 {
    float x = 0, y = 0, z = 0;
};
inline vec3 operator+(vec3 a, vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline vec3 operator*(float s, vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline vec3 row(const rotation& r, int i) { return {r[3 * i], r[3 * i + 1], r[3 * i + 2]}; }

inline std::array<float, 12> pose_of(const rotation& r, vec3 t) {
    return {r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], t.x, t.y, t.z};
}

// Appends the object of one model entry (8 bytes: polygon address, texture
// word) with its pose, owned by `record`, keyed record x 4 + part. The
// entry must lie in the ROM window; `polygon_message` (a format taking the
// polygon address and the record) names a polygon that is 0 or beyond the
// polygon ROM, and null leaves the polygon to the board's own checks.
void push_model(model1& machine, std::vector<game::render_object>& out, uint32_t record, uint32_t entry,
                const std::array<float, 12>& pose, uint32_t part, const char* polygon_message);

} // namespace game::vr::scenery

namespace game::vr::scenery {
// Appends the objects of one animated prop; stops after a message.
void append_prop_objects(model1& machine, uint32_t record, std::vector<game::render_object>& out);
} // namespace game::vr::scenery
