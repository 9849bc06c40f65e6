#pragma once
// Blending two object matrices whose axes turned: the rotation part through
// quaternions with the stretch kept apart (for any game), and the screw blend
// that turns and advances a rigid object about one axis (for games whose
// camera motion is tracked).
//
// Matrices are 12 floats: three rotation triples that are the columns of the
// 3x3 part, then the translation; a point x maps to A·x + t.
#include <array>

using matrix12 = std::array<float, 12>;

// Some axis triple turned by more than about 25 degrees (cosine 0.906).
// Translations are not looked at.
bool matrix_turned(const matrix12& a, const matrix12& b);

// Writes entries 0-8 of out: the rotation part blended by t, with the
// stretches lerped. An ill-conditioned 3x3 part leaves out as it was; a
// reflection between the two takes the nearer of the two rotation parts.
void blend_pair_matrix(const matrix12& from, const matrix12& to, float* out, double t);

// The screw blend: the object turns about the screw axis by alpha of the
// whole turn and advances by alpha of the advance along it. False, leaving
// out unchanged, when the two are not one rigid body under the same stretch.
bool screw_blend(const matrix12& from, const matrix12& to, float* out, double alpha);

// Objects whose axes turned are blended as rotations unless M1_NO_TURN_BLEND
// is set (read once).
bool turn_blend_enabled();

// ---- Helpers shared with the tests ----

// Row-major 3x3.
template <typename T>
using mat3 = std::array<std::array<T, 3>, 3>;

template <typename T>
mat3<T> rotation_part(const matrix12& m) {
    mat3<T> a{};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) a[r][c] = T(m[3 * c + r]);
    return a;
}

// The orthogonal factor by Newton's iteration X = (X + X^-T) / 2, at most 20
// steps, in float; stops early on a singular X.
mat3<float> polar_factor(const mat3<float>& a);

// A unit quaternion (w, x, y, z) of a rotation matrix by Shepperd's method:
// the branch of the largest of the trace and the diagonal. A zero result
// becomes the identity.
std::array<double, 4> rotation_quaternion(const mat3<double>& r);
