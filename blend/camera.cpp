// Cameras as 4x4 matrices and the camera-cut test.
#include "blend/camera.h"

#include <algorithm>
#include <cmath>

matrix4 camera_matrix4(const std::array<float, 12>& m) {
    return {m[0], m[1], m[2], 0.0f, m[3], m[4], m[5], 0.0f, m[6], m[7], m[8], 0.0f, m[9], m[10], m[11], 1.0f};
}

matrix4 multiply(const matrix4& a, const matrix4& b) {
    matrix4 c{};
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += a[4 * k + row] * b[4 * col + k];
            c[4 * col + row] = s;
        }
    return c;
}

matrix4 rigid_inverse(const matrix4& a) {
    matrix4 r{};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) r[4 * col + row] = a[4 * row + col];
    for (int row = 0; row < 3; ++row)
        r[12 + row] = -(r[row] * a[12] + r[4 + row] * a[13] + r[8 + row] * a[14]);
    r[15] = 1.0f;
    return r;
}

std::array<double, 3> camera_position(const matrix4& a) {
    // -R^T t: the point the camera maps to its origin.
    std::array<double, 3> p{};
    for (int i = 0; i < 3; ++i)
        p[i] = -(double(a[4 * i]) * a[12] + double(a[4 * i + 1]) * a[13] + double(a[4 * i + 2]) * a[14]);
    return p;
}

double rotation_angle(const matrix4& a, const matrix4& b) {
    // trace(Ra Rb^T) is the sum of the element-wise products.
    double trace = 0.0;
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) trace += double(a[4 * col + row]) * b[4 * col + row];
    return std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0));
}

bool is_camera_cut(const matrix4& a, const matrix4& b, float distance) {
    const std::array<double, 3> pa = camera_position(a), pb = camera_position(b);
    const double dx = pa[0] - pb[0], dy = pa[1] - pb[1], dz = pa[2] - pb[2];
    // Written so that a camera with a NaN in it counts as a cut: nothing is
    // blended across values that mean nothing.
    if (!(std::sqrt(dx * dx + dy * dy + dz * dz) <= distance)) return true;
    return !(rotation_angle(a, b) <= camera_cut_angle);
}
