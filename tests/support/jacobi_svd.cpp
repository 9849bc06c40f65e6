// One-sided Jacobi SVD of 3x3 matrices and the rotation fit built on it.
#include "tests/support/jacobi_svd.h"

#include <algorithm>
#include <cmath>

namespace test_support {

namespace {

// Expands along the first row; the rotation fit uses only the sign, to tell a rotation from a
// reflection.
double det(const matrix3& a) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

} // namespace

matrix3 multiply(const matrix3& a, const matrix3& b) {
    matrix3 c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
    return c;
}

matrix3 transpose(const matrix3& a) {
    matrix3 t{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
    return t;
}

point3 rotate(const matrix3& r, const point3& p) {
    point3 q{};
    for (int i = 0; i < 3; ++i) q[i] = r[i][0] * p[0] + r[i][1] * p[1] + r[i][2] * p[2];
    return q;
}

// The sum is the trace of aᵀ·b, which is 1 + 2·cos(angle) for rotations: identity against a
// quarter turn gives 1, so acos(0), 90 degrees. The clamp keeps rounding just past ±1 from making
// acos return NaN.
double angle_between(const matrix3& a, const matrix3& b) {
    double trace = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) trace += a[i][j] * b[i][j];
    return std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / 3.14159265358979323846;
}

// Rodrigues' formula. The axis is normalised here, so its length doesn't matter but it must not be
// zero. Positive angles follow the right-hand rule: 90 degrees about z takes (1,0,0) to (0,1,0).
matrix3 axis_angle(const point3& axis, double degrees) {
    const double a = degrees * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a);
    const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double x = axis[0] / n, y = axis[1] / n, z = axis[2] / n;
    return {{{c + x * x * (1 - c), x * y * (1 - c) - z * s, x * z * (1 - c) + y * s},
             {y * x * (1 - c) + z * s, c + y * y * (1 - c), y * z * (1 - c) - x * s},
             {z * x * (1 - c) - y * s, z * y * (1 - c) + x * s, c + z * z * (1 - c)}}};
}

svd3 jacobi_svd(const matrix3& a) {
    // Rotate column pairs of w = a·v until all columns are orthogonal; then
    // the column lengths are the singular values and the unit columns u.
    matrix3 w = a;
    // v receives every rotation that w does, which keeps w = a·v true throughout.
    matrix3 v{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    for (int sweep = 0; sweep < 60; ++sweep) {
        double off = 0.0;
        for (int i = 0; i < 2; ++i)
            for (int j = i + 1; j < 3; ++j) {
                // The squared lengths of columns i and j, and their dot product, which the
                // rotation brings to zero.
                double alpha = 0.0, beta = 0.0, gamma = 0.0;
                for (int k = 0; k < 3; ++k) {
                    alpha += w[k][i] * w[k][i];
                    beta += w[k][j] * w[k][j];
                    gamma += w[k][i] * w[k][j];
                }
                // Skips pairs that are already orthogonal to rounding. It also catches a zero
                // column, where gamma is 0 and the divisions below would fail.
                if (std::fabs(gamma) <= 1e-300 || std::fabs(gamma) <= 1e-17 * std::sqrt(alpha * beta)) continue;
                off = std::max(off, std::fabs(gamma) / std::sqrt(alpha * beta));
                const double zeta = (beta - alpha) / (2.0 * gamma);
                // The smaller root of t² + 2·zeta·t - 1 = 0, so the turn is at most 45 degrees.
                // Columns (1,0,0) and (1,1,0) give alpha 1, beta 2, gamma 1, zeta 0.5 and t 0.618;
                // they become about (0.325,-0.526,0) and (1.376,0.851,0), whose dot product is 0.
                const double t = (zeta >= 0 ? 1.0 : -1.0) / (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
                const double c = 1.0 / std::sqrt(1.0 + t * t), s = c * t;
                for (int k = 0; k < 3; ++k) {
                    const double wi = w[k][i], wj = w[k][j];
                    w[k][i] = c * wi - s * wj;
                    w[k][j] = s * wi + c * wj;
                    const double vi = v[k][i], vj = v[k][j];
                    v[k][i] = c * vi - s * vj;
                    v[k][j] = s * vi + c * vj;
                }
            }
        // off is the largest cosine between the pairs turned in this sweep, and stays 0 when all
        // were skipped.
        if (off < 1e-15) break;
    }
    svd3 r;
    r.v = v;
    int zero = -1;
    for (int j = 0; j < 3; ++j) {
        r.sigma[j] = std::sqrt(w[0][j] * w[0][j] + w[1][j] * w[1][j] + w[2][j] * w[2][j]);
        if (r.sigma[j] > 0.0)
            for (int k = 0; k < 3; ++k) r.u[k][j] = w[k][j] / r.sigma[j];
        else
            zero = j;
    }
    if (zero >= 0) {
        // A rank-2 matrix: the missing direction completes u.
        const int a1 = (zero + 1) % 3, a2 = (zero + 2) % 3;
        // The cross product of the other two columns in cyclic order, so u gets determinant +1;
        // for column 2 it is column 0 × column 1.
        r.u[0][zero] = r.u[1][a1] * r.u[2][a2] - r.u[2][a1] * r.u[1][a2];
        r.u[1][zero] = r.u[2][a1] * r.u[0][a2] - r.u[0][a1] * r.u[2][a2];
        r.u[2][zero] = r.u[0][a1] * r.u[1][a2] - r.u[1][a1] * r.u[0][a2];
    }
    return r;
}

// Expects three lists of equal length and a nonzero total weight. Subtracting the weighted
// centroids removes the translation, leaving only the rotation to fit.
matrix3 reference_rotation(const std::vector<point3>& sources, const std::vector<point3>& destinations,
                           const std::vector<double>& weights) {
    point3 cs{}, cd{};
    double total = 0.0;
    for (size_t i = 0; i < sources.size(); ++i) {
        total += weights[i];
        for (int k = 0; k < 3; ++k) cs[k] += weights[i] * sources[i][k], cd[k] += weights[i] * destinations[i][k];
    }
    for (int k = 0; k < 3; ++k) cs[k] /= total, cd[k] /= total;
    // Destinations index the rows and sources the columns, so u·vᵀ turns sources towards
    // destinations; swapping them would give the inverse rotation.
    matrix3 h{};
    for (size_t i = 0; i < sources.size(); ++i)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                h[a][b] += weights[i] * (destinations[i][a] - cd[a]) * (sources[i][b] - cs[b]);
    const svd3 s = jacobi_svd(h);
    // Flip the direction of the smallest singular value when u·vᵀ reflects.
    int smallest = 0;
    // The singular values are unsorted, so the smallest has to be searched for; flipping its
    // direction costs the fit least.
    for (int j = 1; j < 3; ++j)
        if (s.sigma[j] < s.sigma[smallest]) smallest = j;
    matrix3 u = s.u;
    // Negating one column of u changes the sign of the determinant, turning a reflection (-1) into
    // a proper rotation (+1).
    if (det(multiply(s.u, transpose(s.v))) < 0.0)
        for (int k = 0; k < 3; ++k) u[k][smallest] = -u[k][smallest];
    return multiply(u, transpose(s.v));
}

} // namespace test_support
