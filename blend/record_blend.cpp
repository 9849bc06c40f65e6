// Blending by records: for games whose display lists carry record ids and a
// camera, objects are blended by what they are. Objects fixed in the world,
// and record objects the camera does not follow, are blended in world space
// under a blended camera, so that a turning camera sweeps them along an arc
// instead of cutting across the chord; the HUD, the foreground and followed
// objects are blended in camera space. Objects that were already moving keep
// their speed through the earlier frame, followed objects turn with the
// smoothed camera turn, and attached parts find where they were before.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <unordered_map>

#include "blend/camera.h"
#include "blend/camera_solver.h"
#include "blend/matrix_blend.h"
#include "blend/record_pairing.h"
#include "blend/slot_pairing.h"
#include "board/model1.h"
#include "game/video_profile.h"

namespace {

using quat = std::array<double, 4>;  // w, x, y, z
using vec3 = std::array<double, 3>;

bool log_smooth() {
    static const bool on = std::getenv("M1_LOG_SMOOTH") != nullptr;
    return on;
}

constexpr matrix4 identity4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The twelve stored values of a 4x4 matrix and back.
matrix12 to12(const matrix4& m) { return {m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10], m[12], m[13], m[14]}; }

matrix4 lerp4(const matrix4& a, const matrix4& b, float t) {
    matrix4 r = a;
    for (int i = 0; i < 16; ++i) r[i] = a[i] + (b[i] - a[i]) * t;
    return r;
}

vec3 translation(const matrix4& m) { return {m[12], m[13], m[14]}; }

quat normalised(const quat& q) {
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(n > 0.0)) return {1, 0, 0, 0};
    return {q[0] / n, q[1] / n, q[2] / n, q[3] / n};
}

quat product(const quat& a, const quat& b) {
    return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3], a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
            a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1], a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

// The rotation vector of a unit quaternion, along the shorter arc.
vec3 rotation_vector(quat q) {
    if (q[0] < 0) q = {-q[0], -q[1], -q[2], -q[3]};
    const double n = std::sqrt(q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    const double k = n < 1e-7 ? 2.0 : 2.0 * std::atan2(n, q[0]) / n;
    return {q[1] * k, q[2] * k, q[3] * k};
}

quat from_rotation_vector(const vec3& v) {
    const double angle = length(v);
    if (angle < 1e-7) return {1.0, v[0] / 2, v[1] / 2, v[2] / 2};
    const double s = std::sin(angle / 2) / angle;
    return {std::cos(angle / 2), v[0] * s, v[1] * s, v[2] * s};
}

mat3<double> rotation_of(const quat& q) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
             {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
             {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
}

mat3<double> camera_rotation(const matrix4& c) {
    mat3<double> r{};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) r[row][col] = c[4 * col + row];
    return r;
}

// The spherical blend of two camera rotations at t (any t), shorter arc.
mat3<double> blend_rotations(const matrix4& a, const matrix4& b, float t) {
    const quat q0 = rotation_quaternion(camera_rotation(a));
    quat q1 = rotation_quaternion(camera_rotation(b));
    double d = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
    if (d < 0) {
        for (double& v : q1) v = -v;
        d = -d;
    }
    quat q{};
    if (d > 0.9999999) {
        for (int i = 0; i < 4; ++i) q[i] = q0[i] + (q1[i] - q0[i]) * t;
    } else {
        const double theta = std::acos(d), s = std::sin(theta);
        const double k0 = std::sin((1.0 - t) * theta) / s, k1 = std::sin(t * theta) / s;
        for (int i = 0; i < 4; ++i) q[i] = k0 * q0[i] + k1 * q1[i];
    }
    return rotation_of(normalised(q));
}

std::optional<mat3<double>> inverse3(const mat3<double>& a) {
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (!std::isfinite(det) || det == 0.0) return std::nullopt;
    mat3<double> r{};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            const int r1 = (col + 1) % 3, r2 = (col + 2) % 3, c1 = (row + 1) % 3, c2 = (row + 2) % 3;
            r[row][col] = (a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1]) / det;
        }
    return r;
}

mat3<double> product(const mat3<double>& a, const mat3<double>& b) {
    mat3<double> c{};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            for (int col = 0; col < 3; ++col) c[r][col] += a[r][k] * b[k][col];
    return c;
}

// The correction that turns the linearly blended camera into the smoothed
// turn: R(q) · L⁻¹, with q the smoothed orientations blended at tc and L the
// two cameras' rotation parts lerped at tc.
std::optional<mat3<double>> turn_correction(const logic_frame& f0, const logic_frame& f1, float tc) {
    const quat q0 = normalised({f0.turn_orientation[0], f0.turn_orientation[1], f0.turn_orientation[2],
                                f0.turn_orientation[3]});
    const quat q1 = normalised({f1.turn_orientation[0], f1.turn_orientation[1], f1.turn_orientation[2],
                                f1.turn_orientation[3]});
    const vec3 relative = rotation_vector(product({q0[0], -q0[1], -q0[2], -q0[3]}, q1));
    const quat q = product(q0, from_rotation_vector({relative[0] * tc, relative[1] * tc, relative[2] * tc}));
    mat3<double> lerped{};
    const mat3<double> a = camera_rotation(camera_matrix4(f0.camera)), b = camera_rotation(camera_matrix4(f1.camera));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) lerped[r][c] = a[r][c] + (b[r][c] - a[r][c]) * tc;
    const std::optional<mat3<double>> inverse = inverse3(lerped);
    if (!inverse) return std::nullopt;
    return product(rotation_of(q), *inverse);
}


bool foreground_slot(const game::video_profile& vp, const object_slot& s) {
    const uint32_t id = slot_model_id(s);
    return std::find(vp.foreground_objects.begin(), vp.foreground_objects.end(), id) != vp.foreground_objects.end();
}

// An object that was already moving into F0 leaves F0 with the velocity it
// had (v, scaled to this interval) and still reaches F1, as long as that
// velocity is near the step it takes now (d). po, pa, pb: its positions in
// the older frame, F0 and F1; the bend moves m's translation.
void bend_path(const vec3& po, const vec3& pa, const vec3& pb, float g, float t, matrix4& m) {
    vec3 v{}, d{}, change{};
    for (int i = 0; i < 3; ++i) {
        v[i] = (pa[i] - po[i]) * g;
        d[i] = pb[i] - pa[i];
        change[i] = v[i] - d[i];
    }
    if (!(length(change) <= 0.5 * std::max(length(v), length(d)) + 0.02)) return;
    const double k = double(t) * (1.0 - t) * (1.0 - t);
    for (int i = 0; i < 3; ++i) m[12 + i] = float(m[12 + i] + change[i] * k);
}

// The earlier matrices of the extra objects of record-1 slots, relative to
// their parent's earlier matrix: first those pair_extras pairs by identity;
// then record parts that F0 drew as standalone slots, found by their record
// and model; a part without its own match follows the part of its record
// that was matched, rigidly.
void blend_extras(model1& m, const game::video_profile& vp, const logic_frame& f0, const logic_frame& f1,
                  const std::vector<matrix4>& from_matrices, const matrix4& inv0, const matrix4& inv1) {
    auto identified = [](const game::render_object& o) { return o.identity != 0 && o.has_matrix; };
    std::unordered_map<uint64_t, size_t> by_identity;
    for (size_t s = 0; s < f0.slots.size(); ++s) {
        if (f0.slots[s].record != 1 || f0.slots[s].hud) continue;
        for (const game::render_object& e : f0.slots[s].extras)
            if (identified(e)) by_identity.emplace(e.identity, s);
    }
    const size_t n = f1.slots.size();
    std::vector<int32_t> sources(n, -1);
    if (!by_identity.empty())
        for (size_t j = 0; j < n; ++j) {
            if (f1.slots[j].record != 1 || f1.slots[j].hud) continue;
            for (const game::render_object& e : f1.slots[j].extras) {
                if (!identified(e)) continue;
                const auto it = by_identity.find(e.identity);
                if (it == by_identity.end()) continue;
                sources[j] = int32_t(it->second);
                break;
            }
        }
    m.pair_extras(f0, f1, sources);

    std::map<std::pair<int32_t, uint32_t>, std::vector<size_t>> groups;
    for (size_t s = 0; s < f0.slots.size(); ++s) {
        const object_slot& slot = f0.slots[s];
        if (slot.record >= 2 && !slot.models.empty() && !slot.hud && !foreground_slot(vp, slot))
            groups[{slot.record, slot_model_id(slot)}].push_back(s);
    }
    for (size_t j = 0; j < n; ++j) {
        const object_slot& slot = f1.slots[j];
        if (!m.blend_valid[j] || slot.record != 1 || slot.hud) continue;
        const std::optional<matrix4> inv_from = inverse4(from_matrices[j]);
        if (!inv_from) continue;
        const matrix4 mj = camera_matrix4(slot.matrix);
        const std::vector<int32_t>& pairs = m.extra_pairs[j];
        std::map<uint32_t, matrix4> corrections;  // by record id, this slot only
        std::vector<size_t> waiting;
        for (size_t k = 0; k < slot.extras.size(); ++k) {
            const game::render_object& e = slot.extras[k];
            if (!identified(e) || e.record < 2 || (k < pairs.size() && pairs[k] >= 0)) continue;
            const matrix4 ek = camera_matrix4(e.matrix);
            const auto g = groups.find({int32_t(e.record), e.polygon});
            if (g == groups.end() || g->second.size() != 1) {
                waiting.push_back(k);
                continue;
            }
            const matrix4 ms = camera_matrix4(f0.slots[g->second[0]].matrix);
            const vec3 was = translation(multiply(inv0, ms)), is = translation(multiply(inv1, multiply(mj, ek)));
            if (!(length({was[0] - is[0], was[1] - is[1], was[2] - is[2]}) <= 20.0)) continue;
            const matrix4 relative = multiply(*inv_from, ms);
            m.blend_extra_from[uint64_t(j) << 32 | k] = to12(relative);
            if (!corrections.count(e.record))
                if (const std::optional<matrix4> inv_ek = inverse4(ek))
                    corrections.emplace(e.record, multiply(relative, *inv_ek));
        }
        for (size_t k : waiting) {
            const auto c = corrections.find(slot.extras[k].record);
            if (c != corrections.end())
                m.blend_extra_from[uint64_t(j) << 32 | k] = to12(multiply(c->second, camera_matrix4(slot.extras[k].matrix)));
        }
    }
}

} // namespace

void model1::blend_by_records(const logic_frame& f0, const logic_frame& f1, double alpha) {
    static const game::video_profile empty_profile;
    const game::video_profile& vp = video ? *video : empty_profile;
    const size_t n = f1.slots.size();
    // blend_slots, the one caller, has sized and cleared the tables for F1.
    for (const size_t size : {blend_valid.size(), blend_matrices.size(), blend_from.size(), blend_to.size(),
                              blend_lights.size(), extra_pairs.size()})
        if (size != n) return;
    const float t = float(alpha);
    const float tc = std::clamp(t, 0.0f, 1.0f);
    auto m_of = [](const object_slot& s) { return camera_matrix4(s.matrix); };
    auto foreground = [&](const object_slot& s) { return foreground_slot(vp, s); };

    auto count_blended = [&] {
        for (size_t j = 0; j < n; ++j) {
            if (f1.slots[j].models.empty()) continue;
            if (blend_valid[j])
                ++blend_blended;
            else
                ++blend_unmatched;
        }
    };

    const matrix4 cam0 = camera_matrix4(f0.camera), cam1 = camera_matrix4(f1.camera);
    const std::optional<matrix4> inv0 = inverse4(cam0), inv1 = inverse4(cam1);
    const bool adjacent = (&f0 == &previous_frame && &f1 == &current_frame) ||
                          (&f0 == &older_frame && &f1 == &previous_frame);
    blend_cut = is_camera_cut(cam0, cam1, vp.cut_distance) &&
                !(vp.turn_continuation && f1.turn_state == 2 && adjacent);
    // A camera without an inverse places nothing anywhere: nothing is blended.
    if (!inv0 || !inv1) {
        blend_cut = true;
        std::fill(blend_valid.begin(), blend_valid.end(), 0);
        count_blended();
        return;
    }

    record_pairing now;
    pair_records(vp.foreground_objects, f0, f1, now);
    // The older frame tells how the objects were moving into F0; it is used
    // only when it is not much farther back than F1 is ahead.
    record_pairing before;
    bool older_paired = false;
    float g = 1.0f;
    std::optional<matrix4> inv_older;
    const int32_t ahead = f1.frame - f0.frame, back = f0.frame - older_frame.frame;
    if (t <= 1.0f && &f0 == &previous_frame && older_frame.camera_valid && !older_frame.list.empty() && back >= 1 &&
        back <= 2 * ahead && (inv_older = inverse4(camera_matrix4(older_frame.camera)))) {
        pair_records(vp.foreground_objects, older_frame, f0, before);
        older_paired = true;
        g = float(ahead) / float(back >= 2 ? back : 1);
    }

    // The blended camera: its rotation for the whole picture, and the view
    // that world-space blends are seen through.
    const mat3<double> rotation = blend_rotations(cam0, cam1, t);
    if (!blend_cut) {
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r) blend_camera_rotation[3 * c + r] = float(rotation[r][c]);
        blend_camera_valid = true;
    }
    const std::array<double, 3> p0 = camera_position(cam0), p1 = camera_position(cam1);
    matrix4 view = identity4;
    for (int r = 0; r < 3; ++r) {
        double moved = 0.0;
        for (int k = 0; k < 3; ++k) {
            view[4 * k + r] = float(rotation[r][k]);
            moved += rotation[r][k] * (p0[k] + (p1[k] - p0[k]) * t);
        }
        view[12 + r] = float(-moved);
    }

    std::optional<mat3<double>> correction;
    if (!blend_cut && f0.turn_state >= 1 && f1.turn_state == 2 && (f0.turn_hold < 1 || f1.turn_hold < 1))
        correction = turn_correction(f0, f1, tc);

    auto light_of = [](const object_slot& s) { return blend_light{s.light, s.has_light ? 1.0f : 0.0f}; };
    for (size_t j = 0; j < n; ++j) {
        const object_slot& s = f1.slots[j];
        if (s.models.empty() || !now.from_valid[j]) continue;
        const matrix4& from = now.from_matrices[j];
        const matrix4 to = m_of(s);
        const int32_t k = now.partners[j];
        const bool world = !s.hud && !foreground(s) &&
                           ((s.record != 0 && s.record != 1 && !s.tracked) || (s.record == 1 && k == -1));
        // The path bend needs the older pairing of this object's partner.
        const bool bend = older_paired && k >= 0 && before.from_valid[size_t(k)];
        matrix4 x;
        if (!world) {
            x = lerp4(from, to, t);
            if (bend) {
                const matrix4& e = before.from_matrices[size_t(k)];
                bend_path(translation(e), translation(from), translation(to), g, t, x);
            }
        } else {
            const matrix4 w0 = multiply(*inv0, from), w1 = multiply(*inv1, to);
            matrix4 w = lerp4(w0, w1, t);
            const matrix12 a = to12(w0), b = to12(w1);
            if (matrix_turned(a, b)) {
                matrix12 turned = to12(w);
                blend_pair_matrix(a, b, turned.data(), t);
                for (int c = 0; c < 3; ++c)
                    for (int r = 0; r < 3; ++r) w[4 * c + r] = turned[3 * c + r];
            }
            if (bend) {
                const matrix4 e = multiply(*inv_older, before.from_matrices[size_t(k)]);
                bend_path(translation(e), translation(w0), translation(w1), g, t, w);
            }
            x = multiply(view, w);
        }
        blend_matrices[j] = to12(x);
        blend_from[j] = to12(from);
        blend_to[j] = s.matrix;
        blend_lights[j] = light_of(k >= 0 && size_t(k) < f0.slots.size() ? f0.slots[size_t(k)] : s);
        blend_valid[j] = 1;
    }

    // Followed objects turn with the smoothed camera turn, by how far their
    // motion records say the smoothed turn does not already explain them.
    if (correction && n > 0) {
        for (size_t j = 0; j < n; ++j) {
            const object_slot& s = f1.slots[j];
            if (s.models.empty() || s.hud || foreground(s) || s.record < 2 || !s.tracked) continue;
            if (!blend_valid[j]) {
                blend_matrices[j] = blend_from[j] = blend_to[j] = s.matrix;
                blend_lights[j] = light_of(s);
                blend_valid[j] = 1;
            }
            double w = 0.0;
            for (const motion_record& r : f0.motion)
                if (r.id == s.record) w += r.confidence * (1.0 - tc);
            for (const motion_record& r : f1.motion)
                if (r.id == s.record) w += r.confidence * tc;
            mat3<double> turn{};
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) turn[r][c] = (1.0 - w) * (*correction)[r][c] + (r == c ? w : 0.0);
            const matrix12 m = blend_matrices[j];
            for (int col = 0; col < 4; ++col)
                for (int r = 0; r < 3; ++r)
                    blend_matrices[j][3 * col + r] = float(turn[r][0] * m[3 * col] + turn[r][1] * m[3 * col + 1] +
                                                           turn[r][2] * m[3 * col + 2]);
        }
    }

    if (log_smooth() && blend_cut && !redrawing)
        std::fprintf(stderr, "M cut frame %d turn %.1f move %.2f\n", f1.frame, rotation_angle(cam0, cam1) * 57.29578,
                     std::hypot(p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]));

    if (blend_cut) {
        std::fill(blend_valid.begin(), blend_valid.end(), 0);
        count_blended();
        return;
    }
    blend_extras(*this, vp, f0, f1, now.from_matrices, *inv0, *inv1);
    count_blended();
}
