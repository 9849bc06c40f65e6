#pragma once
// A small reference for rotation fits: the singular value decomposition of a
// 3x3 matrix by one-sided Jacobi sweeps, and the least-squares rotation
// between two point sets built on it. Written plainly and independently of
// the solver it checks.
#include <array>
#include <vector>

namespace test_support {

using matrix3 = std::array<std::array<double, 3>, 3>;  // row-major
using point3 = std::array<double, 3>;

struct svd3 {
    matrix3 u{}, v{};        // orthogonal; a = u · diag(sigma) · vᵀ
    std::array<double, 3> sigma{};  // not sorted
};
svd3 jacobi_svd(const matrix3& a);

// The proper rotation R that minimises Σ w·|R·s′ + t − d′|² (t following),
// from the SVD of the weighted cross-covariance Σ w·d′·s′ᵀ with the sign of
// the smallest singular direction fixed so that det R = +1.
matrix3 reference_rotation(const std::vector<point3>& sources, const std::vector<point3>& destinations,
                           const std::vector<double>& weights);

// The rotation by `degrees` about a unit axis.
matrix3 axis_angle(const point3& axis, double degrees);
matrix3 multiply(const matrix3& a, const matrix3& b);
matrix3 transpose(const matrix3& a);
point3 rotate(const matrix3& r, const point3& p);
// The angle between two rotations in degrees.
double angle_between(const matrix3& a, const matrix3& b);

} // namespace test_support
