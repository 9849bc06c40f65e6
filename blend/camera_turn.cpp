// The camera's turn between logic frames, smoothed into an orientation that
// never trails the camera by more than a degree, and the directions to the
// objects the game follows, with error estimates that tell whether the
// smoothed orientation or the raw camera explains their motion better.
#include <algorithm>
#include <cmath>

#include "blend/camera.h"
#include "board/model1.h"
#include "game/video_profile.h"

namespace {

// Follows the camera from an earlier frame c to the frame f and keeps a steadier orientation
// beside it. smooth_turn has to run first: it sets turn_state (0 without a camera, 1 at a start or
// cut, 2 once a turn is known), the hold counter, the smoothed turn and the orientation, drawing
// on what c carries. follow_records then acts only in state 2, expressing object directions under
// both orientations and updating each record's errors and confidence from c.motion. Turns are
// rotation vectors in radians; orientations are quaternions with w first.
constexpr double one_degree = 0.017453292;
constexpr double quarter_degree = 0.004363323;
constexpr double cos_30_degrees = 0.8660254;

struct vec3 {
    double x = 0, y = 0, z = 0;
    vec3 operator+(const vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    vec3 operator-(const vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    vec3 operator*(double k) const { return {x * k, y * k, z * k}; }
    double dot(const vec3& o) const { return x * o.x + y * o.y + z * o.z; }
    double length() const { return std::sqrt(dot(*this)); }
};

vec3 from(const std::array<float, 3>& a) { return {a[0], a[1], a[2]}; }
std::array<float, 3> to_floats(const vec3& v) { return {float(v.x), float(v.y), float(v.z)}; }

struct quat {
    double w = 1, x = 0, y = 0, z = 0;
    quat operator*(const quat& o) const {
        return {w * o.w - x * o.x - y * o.y - z * o.z, w * o.x + x * o.w + y * o.z - z * o.y,
                w * o.y - x * o.z + y * o.w + z * o.x, w * o.z + x * o.y - y * o.x + z * o.w};
    }
    quat inverse() const { return {w, -x, -y, -z}; }  // unit quaternions
};

quat exp_q(const vec3& v) {
    const double angle = v.length();
    // Near zero the general formula would divide 0 by 0; this is its first-order limit.
    if (angle < 1e-7) return {1.0, v.x / 2, v.y / 2, v.z / 2};
    const double s = std::sin(angle / 2) / angle;
    return {std::cos(angle / 2), v.x * s, v.y * s, v.z * s};
}

vec3 log_q(quat q) {
    // q and −q are the same rotation; picking w ≥ 0 takes the shorter way round, so 350° one way
    // comes out as 10° the other.
    if (q.w < 0) q = {-q.w, -q.x, -q.y, -q.z};
    const vec3 xyz{q.x, q.y, q.z};
    const double n = xyz.length();
    if (n < 1e-7) return xyz * 2.0;
    return xyz * (2.0 * std::atan2(n, q.w) / n);
}

// Element (row r, column c) of the camera's rotation, whose triples are columns.
double element(const std::array<float, 12>& m, int r, int c) { return m[3 * c + r]; }

quat camera_quaternion(const std::array<float, 12>& m) {
    const double r00 = element(m, 0, 0), r11 = element(m, 1, 1), r22 = element(m, 2, 2);
    const double candidates[4] = {r00 + r11 + r22, r00 - r11 - r22, -r00 + r11 - r22, -r00 - r11 + r22};
    const int largest = static_cast<int>(std::max_element(candidates, candidates + 4) - candidates);
    // Each candidate is four times one component's square, minus 1. The squares sum to 1, so the
    // largest is at least 1/4 and big at least 0.5, which keeps the division below away from zero.
    // The identity gives 3, so big = 1.
    const double big = std::sqrt(candidates[largest] + 1.0) / 2.0;
    const double k = 0.25 / big;
    const double d21 = element(m, 2, 1) - element(m, 1, 2), s21 = element(m, 2, 1) + element(m, 1, 2);
    const double d02 = element(m, 0, 2) - element(m, 2, 0), s02 = element(m, 0, 2) + element(m, 2, 0);
    const double d10 = element(m, 1, 0) - element(m, 0, 1), s10 = element(m, 1, 0) + element(m, 0, 1);
    switch (largest) {
    case 0: return {big, d21 * k, d02 * k, d10 * k};
    case 1: return {d21 * k, big, s10 * k, s02 * k};
    case 2: return {d02 * k, s10 * k, big, s21 * k};
    default: return {d10 * k, s02 * k, s21 * k, big};
    }
}

quat from(const std::array<float, 4>& q) { return {q[0], q[1], q[2], q[3]}; }

std::array<float, 4> normalised(const quat& q) {
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (n == 0.0) return {1.0f, 0.0f, 0.0f, 0.0f};
    return {float(q.w / n), float(q.x / n), float(q.y / n), float(q.z / n)};
}

double camera_distance(const std::array<float, 12>& a, const std::array<float, 12>& b) {
    const std::array<double, 3> pa = camera_position(camera_matrix4(a)), pb = camera_position(camera_matrix4(b));
    return std::hypot(pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]);
}

// Row-major 3x3 rotation of a unit quaternion.
std::array<double, 9> rotation_of(const quat& q) {
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
            2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
            2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
}

} // namespace

void model1::smooth_turn(logic_frame& f, const logic_frame& c) const {
    f.turn_state = 0;
    f.turn_hold = 0;
    f.turn = {};
    if (!f.camera_valid) return;
    const quat q = camera_quaternion(f.camera);
    f.turn_state = 1;
    const vec3 t = c.camera_valid ? log_q(q * camera_quaternion(c.camera).inverse()) : vec3{};

    const float cut = video ? video->cut_distance : 0.0f;
    const vec3 last = from(c.turn);
    // A turn going on as before is exempt from the cut test: within 30° of the last direction and
    // at most twice its size. After 5°, a turn of 9° can continue, while 11° leaves the decision
    // to is_camera_cut.
    const bool continues = video && video->turn_continuation && c.camera_valid && c.turn_state == 2 &&
                           2.0 * last.length() >= t.length() &&
                           last.dot(t) >= last.length() * t.length() * cos_30_degrees &&
                           camera_distance(c.camera, f.camera) <= cut;

    // Puts the orientation right on the camera, with no lag, and stores the given turn for the
    // next frame's prediction.
    auto settle = [&](const vec3& smoothed) {
        f.turn_orientation = normalised(q);
        f.turn_smoothed = to_floats(smoothed);
    };
    if (!c.camera_valid || c.turn_state <= 0) {
        settle({});
        return;
    }
    if (!continues && is_camera_cut(camera_matrix4(c.camera), camera_matrix4(f.camera), cut)) {
        settle({});
        return;
    }
    f.turn_state = 2;
    f.turn = to_floats(t);
    if (c.turn_state == 1) {
        settle(t);
        return;
    }
    // A turn that reverses is followed at once, then held for a few frames
    // so that the smoothing doesn't swing back through the old direction.
    if (t.length() > one_degree && last.length() > quarter_degree && last.dot(t) < 0) {
        f.turn_hold = 8;
        settle(t);
        return;
    }
    vec3 u;
    if (c.turn_hold <= 0) {
        f.turn_hold = 0;
        u = from(c.turn_smoothed);
    } else {
        // A hold of 8 counts down one per frame, settling on the camera until it reaches 0.
        // Smoothing then resumes from the current turn, as the orientation from c still sits on
        // c's camera.
        f.turn_hold = c.turn_hold - 1;
        if (f.turn_hold != 0) {
            settle(t);
            return;
        }
        u = t;
    }
    // Predict by the smoothed turn, then close 40% of the gap to the camera and feed 10% of it
    // into the turn. A gap of 2° shrinks to 1.2°, which the limit below cuts to 1°.
    quat o = exp_q(u) * from(c.turn_orientation);
    const vec3 e = log_q(q * o.inverse());
    o = exp_q(e * 0.4) * o;
    vec3 s = u + e * 0.1;
    const vec3 e2 = log_q(q * o.inverse());
    if (e2.length() > one_degree) {
        // Never more than a degree behind the camera.
        const double k = 1.0 - one_degree / e2.length();
        o = exp_q(e2 * k) * o;
        // Half of the forced correction also goes into the turn, so the next prediction moves
        // further towards the camera's motion.
        s = s + e2 * (0.5 * k);
    }
    f.turn_orientation = normalised(o);
    f.turn_smoothed = to_floats(s);
}

void model1::follow_records(logic_frame& f, const logic_frame& c) const {
    if (f.turn_state != 2) return;
    f.motion.clear();
    // Re-expresses a camera-space direction as the smoothed orientation sees it.
    const std::array<double, 9> o = rotation_of(from(f.turn_orientation));
    double m[9];
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            // (O · C^T)[r][k] = sum_j O[r][j] · C[k][j]
            double sum = 0.0;
            for (int j = 0; j < 3; ++j) sum += o[3 * r + j] * element(f.camera, k, j);
            m[3 * r + k] = sum;
        }

    for (const object_slot& s : f.slots) {
        // The depth test also guarantees a nonzero length for the division below.
        if (s.hud || !s.tracked || s.record < 2 || s.models.empty() || !(s.matrix[11] > 0.0f)) continue;
        if (std::any_of(f.motion.begin(), f.motion.end(), [&](const motion_record& r) { return r.id == s.record; }))
            continue;
        motion_record p;
        for (const motion_record& r : c.motion)
            if (r.id == s.record) p = r;
        const vec3 t{s.matrix[9], s.matrix[10], s.matrix[11]};
        const vec3 d = t * (1.0 / t.length());
        // During a hold smooth_turn has set the orientation to the camera's, so both directions
        // are the same and the matrix isn't needed.
        const vec3 sd = f.turn_hold > 0 ? d
                                        : vec3{m[0] * d.x + m[1] * d.y + m[2] * d.z, m[3] * d.x + m[4] * d.y + m[5] * d.z,
                                               m[6] * d.x + m[7] * d.y + m[8] * d.z};
        motion_record n;
        n.id = s.record;
        n.direction = to_floats(d);
        n.previous_direction = p.direction;
        n.steady_direction = to_floats(sd);
        n.previous_steady = p.steady_direction;
        // A value of 2 means that c already held a direction to pair with this one. The second
        // differences need two stored directions, so they wait until p.seen is 2.
        n.seen = p.seen > 0 ? 2 : 1;
        n.errors = p.errors;
        n.confidence = p.confidence;
        if (p.seen > 1) {
            // Second differences: how far the direction strays from steady motion.
            const vec3 a = d - from(p.direction) * 2.0 + from(p.previous_direction);
            const vec3 b = sd - from(p.steady_direction) * 2.0 + from(p.previous_steady);
            // Even steps give a zero difference: x components of 0.10, 0.12, 0.14 yield 0, while
            // 0.10, 0.12, 0.17 yield 0.03. A new difference enters the running error with a
            // quarter of the weight.
            n.errors = {float(0.75 * p.errors[0] + 0.25 * a.length()), float(0.75 * p.errors[1] + 0.25 * b.length())};
            // Confidence grows when the raw camera's error is no larger than the smoothed one's,
            // ties included, so four such frames take it from 0 to 1.
            n.confidence = std::clamp(p.confidence + (n.errors[1] >= n.errors[0] ? 0.25f : -0.25f), 0.0f, 1.0f);
        }
        f.motion.push_back(n);
    }
}
