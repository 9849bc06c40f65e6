#pragma once
// Cameras of logic frames as 4x4 matrices, and the test that tells a camera
// cut from a camera that moved.
#include <array>

// Column-major: element (row r, column c) is m[4 * c + r].
using matrix4 = std::array<float, 16>;

// Columns (m0, m1, m2, 0), (m3, m4, m5, 0), (m6, m7, m8, 0), (m9, m10, m11, 1).
matrix4 camera_matrix4(const std::array<float, 12>& m);
matrix4 multiply(const matrix4& a, const matrix4& b);
// The inverse of a rotation-and-translation matrix.
matrix4 rigid_inverse(const matrix4& a);

// The camera's position: the inverse transform applied to the origin.
std::array<double, 3> camera_position(const matrix4& a);
// The angle between the two rotations, in radians.
double rotation_angle(const matrix4& a, const matrix4& b);

inline constexpr float camera_cut_angle = 0.4363323f;  // 25 degrees
// A cut: the positions lie more than `distance` apart or the rotations
// differ by more than 25 degrees.
bool is_camera_cut(const matrix4& a, const matrix4& b, float distance);
