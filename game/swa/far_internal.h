#pragma once
// What the read hooks and the far-scenery hook share: reads of the game's
// memory through the board's bus, small matrices in the display list's
// layout, part templates and the far-object batch.
#include "board/model1.h"
#include "game/swa/far_types.h"
#include "game/swa/swa_game.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace game::swa::far {

inline uint32_t reg(const model1& m, int n) { return m.cpu.reg[n]; }
inline float read_float(model1& m, uint32_t address) { return std::bit_cast<float>(m.read32(address)); }
inline int16_t read_signed16(model1& m, uint32_t address) { return static_cast<int16_t>(m.read16(address)); }

// 16-bit angle units (2 pi / 65536) in radians, as the game scales them.
inline constexpr float angle_unit = 9.58738e-5f;
inline float angle(uint32_t units) { return static_cast<float>(units & 0xFFFF) * angle_unit; }

// A 3 x 3 matrix as rows; the display list keeps columns (m0..m2 is the
// image of x), so its layout is read and written through the two helpers.
using mat3 = std::array<std::array<float, 3>, 3>;
using vec3 = std::array<float, 3>;

inline mat3 identity3() { return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }
inline mat3 from_layout(const float* m) {
    return {{{m[0], m[3], m[6]}, {m[1], m[4], m[7]}, {m[2], m[5], m[8]}}};
}
inline void to_layout(const mat3& a, float* m) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[3 * c + r] = a[r][c];
}
inline mat3 mul(const mat3& a, const mat3& b) {
    mat3 o{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) o[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
    return o;
}
inline vec3 mul(const mat3& a, const vec3& v) {
    return {a[0][0] * v[0] + a[0][1] * v[1] + a[0][2] * v[2], a[1][0] * v[0] + a[1][1] * v[1] + a[1][2] * v[2],
            a[2][0] * v[0] + a[2][1] * v[1] + a[2][2] * v[2]};
}
inline mat3 scaled(mat3 a, float s) {
    for (auto& row : a)
        for (float& x : row) x *= s;
    return a;
}
inline mat3 rot_z(float t) {
    const float c = std::cos(t), s = std::sin(t);
    return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}
inline mat3 rot_y(float t) {
    const float c = std::cos(t), s = std::sin(t);
    return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}

// A template of an object the game draws: its two command words.
inline game::render_object part_template(uint32_t texture, uint32_t polygon) {
    game::render_object o;
    o.texture = texture;
    o.polygon = polygon;
    return o;
}

// Starts a new batch unless `address` continues the current one (same high
// half, not below the last address). The camera offset outlives a batch.
inline void start_or_continue(far_batch& b, uint32_t address) {
    if ((address & 0xFFFF0000u) == b.key && address >= b.last_address) {
        b.last_address = address;
        return;
    }
    b.collected.clear();
    b.records.clear();
    b.drawn.clear();
    b.scene_index = 0;
    b.scene = {};
    b.dirty = false;
    b.key = address & 0xFFFF0000u;
    b.last_address = address;
}

// The fixed parts of a capital ship, one per detail level; the entry that
// depends on bit 1 of the ship's flag byte is marked 0.
std::vector<game::render_object> ship_parts(model1& m, bool game_lod, uint8_t flags);

// The type record of an instance (its tag): a recorded type, an entry of
// the ship list through the anchor record, else the instance itself.
uint32_t object_type_of(model1& m, const gameplay_state& s, uint32_t instance);

// Box and radius of a polygon model, cached by the low 24 bits of its word.
const game::model_bounds& bounds_of(model1& m, far_scenery_state& f, uint32_t polygon);

// The space-battle cases and the injected object.
std::vector<game::render_object> far_objects(model1& m, gameplay_state& s, uint32_t& index);

} // namespace game::swa::far
