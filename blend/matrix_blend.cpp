// Rotation blends of two object matrices: the quaternion blend with lerped
// stretch, and the screw blend of a rigid motion.
#include "blend/matrix_blend.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Splits the 3x3 part of each matrix into an orthogonal factor and a stretch, and builds
// in-between matrices from the two. Both blends take the same path: polar_factor, determinant
// checks for handedness, rotation_quaternion, then quaternion_rotation and mul, with the result
// written back as column triples. No state is kept between calls. matrix_turned is a separate
// test: blend_by_records asks it first and replaces its linear blend through blend_pair_matrix
// only when an axis has turned.
template <typename T>
T det3(const mat3<T>& a) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

template <typename T>
mat3<T> mul(const mat3<T>& a, const mat3<T>& b) {
    mat3<T> c{};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            for (int col = 0; col < 3; ++col) c[r][col] += a[r][k] * b[k][col];
    return c;
}

template <typename T>
mat3<T> transposed(const mat3<T>& a) {
    mat3<T> t{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) t[r][c] = a[c][r];
    return t;
}

template <typename T>
mat3<T> widen(const mat3<float>& a) {
    mat3<T> b{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) b[r][c] = T(a[r][c]);
    return b;
}

// The rotation of a quaternion (w, x, y, z); a quaternion that is not of
// unit length still gives a rotation.
template <typename T>
mat3<T> quaternion_rotation(const std::array<T, 4>& q) {
    const T n = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    // Dividing by the squared length removes the scale of q, which the lerp branch of
    // blend_pair_matrix relies on. A zero quaternion gives s = 0 and so the identity.
    const T s = n > T(0) ? T(2) / n : T(0);
    const T w = q[0], x = q[1], y = q[2], z = q[3];
    return {{{T(1) - s * (y * y + z * z), s * (x * y - w * z), s * (x * z + w * y)},
             {s * (x * y + w * z), T(1) - s * (x * x + z * z), s * (y * z - w * x)},
             {s * (x * z - w * y), s * (y * z + w * x), T(1) - s * (x * x + y * y)}}};
}

// The 3x3 part is usable for a rotation blend: not degenerate and not far
// from orthogonal (|det| above half the product of the axis lengths).
bool well_conditioned(const mat3<float>& a) {
    float p = 1.0f;
    for (int c = 0; c < 3; ++c) p *= std::sqrt(a[0][c] * a[0][c] + a[1][c] * a[1][c] + a[2][c] * a[2][c]);
    // Axis lengths cancel out: a uniform scale of 2 gives p = 8 and a determinant of 8, above 4. A
    // zero axis or a NaN fails the comparisons and returns false.
    return p > 0.0f && std::fabs(det3(a)) > 0.5f * p;
}

float triple_dot(const matrix12& a, const matrix12& b, int k) {
    return a[3 * k] * b[3 * k] + a[3 * k + 1] * b[3 * k + 1] + a[3 * k + 2] * b[3 * k + 2];
}

} // namespace

// Each step moves a singular value s to (s + 1/s) / 2, so a scale of 2 goes 2, 1.25, 1.025 towards
// 1. The sign of the determinant survives, so a reflection stays one and callers must check for
// it.
mat3<float> polar_factor(const mat3<float>& a) {
    mat3<float> x = a;
    for (int i = 0; i < 20; ++i) {
        const float d = det3(x);
        if (std::fabs(d) < 1e-12f) break;
        // X^-T is the cofactor matrix over the determinant.
        mat3<float> cof{};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                // Taking the other two rows and columns in cyclic order builds the cofactor's sign
                // in, so no alternating minus is needed.
                const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
                cof[r][c] = x[r1][c1] * x[r2][c2] - x[r1][c2] * x[r2][c1];
            }
        const mat3<float> before = x;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) x[r][c] = 0.5f * (x[r][c] + cof[r][c] / d);
        // A step that changed nothing changes nothing the next time either:
        // the remaining steps would give this same X.
        if (std::memcmp(&x, &before, sizeof x) == 0) break;
    }
    return x;
}

std::array<double, 4> rotation_quaternion(const mat3<double>& r) {
    const double trace = r[0][0] + r[1][1] + r[2][2];
    std::array<double, 4> q{};
    // Dividing by the largest component keeps the divisor away from zero. In each branch s is four
    // times that component: the identity has trace 3, so s = 4 and w = 1; a half turn about x has
    // trace -1, takes the next branch and gives (0, 1, 0, 0).
    if (trace >= r[0][0] && trace >= r[1][1] && trace >= r[2][2]) {
        const double s = 2.0 * std::sqrt(std::max(0.0, 1.0 + trace));
        if (s > 0.0) q = {0.25 * s, (r[2][1] - r[1][2]) / s, (r[0][2] - r[2][0]) / s, (r[1][0] - r[0][1]) / s};
    } else if (r[0][0] >= r[1][1] && r[0][0] >= r[2][2]) {
        const double s = 2.0 * std::sqrt(std::max(0.0, 1.0 + r[0][0] - r[1][1] - r[2][2]));
        if (s > 0.0) q = {(r[2][1] - r[1][2]) / s, 0.25 * s, (r[0][1] + r[1][0]) / s, (r[0][2] + r[2][0]) / s};
    } else if (r[1][1] >= r[2][2]) {
        const double s = 2.0 * std::sqrt(std::max(0.0, 1.0 + r[1][1] - r[0][0] - r[2][2]));
        if (s > 0.0) q = {(r[0][2] - r[2][0]) / s, (r[0][1] + r[1][0]) / s, 0.25 * s, (r[1][2] + r[2][1]) / s};
    } else {
        const double s = 2.0 * std::sqrt(std::max(0.0, 1.0 + r[2][2] - r[0][0] - r[1][1]));
        if (s > 0.0) q = {(r[1][0] - r[0][1]) / s, (r[0][2] + r[2][0]) / s, (r[1][2] + r[2][1]) / s, 0.25 * s};
    }
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // Written as a negation so that a NaN length also ends as the identity.
    if (!(n > 0.0)) return {1.0, 0.0, 0.0, 0.0};
    for (double& v : q) v /= n;
    return q;
}

bool matrix_turned(const matrix12& a, const matrix12& b) {
    for (int k = 0; k < 3; ++k) {
        const float aa = triple_dot(a, a, k), bb = triple_dot(b, b, k);
        // Compares the cosine without dividing: unit axes 30 degrees apart have a dot product of
        // 0.866, below 0.906, and count as turned; at 20 degrees 0.940 does not. Zero-length axes
        // are skipped.
        if (aa > 0.0f && bb > 0.0f && std::sqrt(aa * bb) * 0.906f > triple_dot(a, b, k)) return true;
    }
    return false;
}

void blend_pair_matrix(const matrix12& from, const matrix12& to, float* out, double t) {
    const mat3<float> af = rotation_part<float>(from), at = rotation_part<float>(to);
    // out is not touched here, so the caller must already have put a usable value in it;
    // blend_by_records passes its lerped matrix.
    if (!well_conditioned(af) || !well_conditioned(at)) return;
    mat3<float> qf = polar_factor(af), qt = polar_factor(at);
    const float df = det3(qf), dt = det3(qt);
    if (df * dt <= 0.0f) {
        // A reflection between the two: no rotation joins them.
        const matrix12& nearer = t < 0.5 ? from : to;
        std::copy(nearer.begin(), nearer.begin() + 9, out);
        return;
    }
    // The stretches below are taken with the negated factors and so carry the minus sign, which
    // makes the result a reflection again like its inputs.
    if (df < 0.0f)  // both reflected: negated, both are rotations
        for (mat3<float>* q : {&qf, &qt})
            for (auto& row : *q)
                for (float& v : row) v = -v;
    const std::array<double, 4> pf = rotation_quaternion(widen<double>(qf)), pt = rotation_quaternion(widen<double>(qt));
    std::array<float, 4> a{}, b{};
    for (int i = 0; i < 4; ++i) a[i] = float(pf[i]), b[i] = float(pt[i]);
    float c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    // q and -q are the same rotation; flipping one makes the blend take the shorter arc.
    if (c < 0.0f) {
        for (float& v : b) v = -v;
        c = -c;
    }
    const float tf = float(t);
    std::array<float, 4> q{};
    // Nearly equal rotations would divide by a sine close to zero, and rounding can push c above
    // 1, where acos is NaN. The lerp avoids both.
    if (c > 0.9999999f) {
        for (int i = 0; i < 4; ++i) q[i] = (1.0f - tf) * a[i] + tf * b[i];
    } else {
        const float theta = std::acos(c), s = std::sin(theta);
        const float wa = std::sin((1.0f - tf) * theta) / s, wb = std::sin(tf * theta) / s;
        for (int i = 0; i < 4; ++i) q[i] = wa * a[i] + wb * b[i];
    }
    // The stretches (what is left of each 3x3 part once its rotation is
    // taken out) are lerped, so a scaled object keeps its scale while it turns.
    const mat3<float> sf = mul(transposed(qf), af), st = mul(transposed(qt), at);
    mat3<float> s{};
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) s[r][col] = sf[r][col] + (st[r][col] - sf[r][col]) * tf;
    const mat3<float> result = mul(quaternion_rotation(q), s);
    for (int col = 0; col < 3; ++col)
        for (int r = 0; r < 3; ++r) out[3 * col + r] = result[r][col];
}

bool screw_blend(const matrix12& from, const matrix12& to, float* out, double alpha) {
    const mat3<float> af = rotation_part<float>(from), at = rotation_part<float>(to);
    const mat3<float> qf = polar_factor(af), qt = polar_factor(at);
    const float df = det3(qf), dt = det3(qt);
    // polar_factor can stop before it reaches an orthogonal matrix, which shows as a determinant
    // away from 1 or -1. The negated comparison also turns away NaN and a pair of opposite
    // handedness.
    if (std::fabs(std::fabs(df) - 1.0f) > 0.01f || std::fabs(std::fabs(dt) - 1.0f) > 0.01f || !(df * dt > 0.0f))
        return false;
    const mat3<float> sf = mul(transposed(qf), af), st = mul(transposed(qt), at);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (!(std::fabs(sf[r][c] - st[r][c]) <= 0.01f * (1.0f + std::fabs(sf[r][c])))) return false;

    // The rotation that carries the first orientation to the second. Two reflections cancel in
    // this product, so nothing has to be negated.
    const mat3<double> rel = mul(widen<double>(qt), transposed(widen<double>(qf)));
    std::array<double, 4> q = rotation_quaternion(rel);
    if (q[0] < 0.0)
        for (double& v : q) v = -v;
    // h is half the turn angle; with q[0] made non-negative it lies between 0 and a quarter turn.
    const double h = std::acos(std::clamp(q[0], -1.0, 1.0));
    const std::array<double, 3> tf{from[9], from[10], from[11]}, tt{to[9], to[10], to[11]};
    std::array<double, 3> d{};
    // What the turn about the origin leaves of the move, so that the whole motion is x to rel·x +
    // d.
    for (int r = 0; r < 3; ++r) d[r] = tt[r] - (rel[r][0] * tf[0] + rel[r][1] * tf[1] + rel[r][2] * tf[2]);

    // With almost no turn the axis is undefined and the divisions by vl and tan(h) break down, so
    // the translation is simply lerped.
    if (h < 1e-5) {
        std::copy(from.begin(), from.begin() + 9, out);
        for (int r = 0; r < 3; ++r) out[9 + r] = float(tf[r] + alpha * d[r]);
        return true;
    }
    const double vl = std::sqrt(q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    const std::array<double, 3> n{q[1] / vl, q[2] / vl, q[3] / vl};
    const double along = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
    std::array<double, 3> dpar{}, dperp{};
    for (int r = 0; r < 3; ++r) dpar[r] = along * n[r], dperp[r] = d[r] - dpar[r];
    const std::array<double, 3> cross{n[1] * dperp[2] - n[2] * dperp[1], n[2] * dperp[0] - n[0] * dperp[2],
                                      n[0] * dperp[1] - n[1] * dperp[0]};
    // The point of the screw axis nearest the origin: (I - R)·c = d⊥.
    std::array<double, 3> c{};
    const double th = std::tan(h);
    // For a quarter turn about z with d = (2, 0, 0), tan(h) is 1, cross is (0, 2, 0) and c is (1,
    // 1, 0).
    for (int r = 0; r < 3; ++r) c[r] = 0.5 * (dperp[r] + cross[r] / th);
    // A quaternion holds half angles, so alpha of the whole turn 2h enters as alpha * h.
    const double half = alpha * h, sh = std::sin(half);
    const mat3<double> ra = quaternion_rotation<double>({std::cos(half), n[0] * sh, n[1] * sh, n[2] * sh});
    // Turning the full 3x3 part, not its orthogonal factor, keeps the stretch of the first matrix
    // throughout.
    const mat3<double> turned = mul(ra, widen<double>(af));
    for (int col = 0; col < 3; ++col)
        for (int r = 0; r < 3; ++r) out[3 * col + r] = float(turned[r][col]);
    // Turns the position about c, then advances it along the axis. At alpha 0 this gives tf; at
    // alpha 1 it gives rel·tf + d, which is tt.
    for (int r = 0; r < 3; ++r) {
        double p = 0.0;
        for (int k = 0; k < 3; ++k) p += ra[r][k] * (tf[k] - c[k]);
        out[9 + r] = float(p + c[r] + alpha * dpar[r]);
    }
    return true;
}
