// The camera motion solver: weighted absolute orientation with trimming
// passes and the roll step for objects on one line.
#include "blend/camera_solver.h"

#include <algorithm>
#include <cmath>

#include "blend/slot_pairing.h"

namespace {

using mat = std::array<std::array<double, 3>, 3>;

// Fits the rigid motion that carries source points onto destination points. fit_camera_passes
// turns the allowed pairs into 0/1 weights, has solve_camera_motion fit R and t, measures the
// pairs with camera_residual and picks the next pass's inliers from the result. The solve builds
// weighted centroids and a cross-covariance, takes the rotation from a polar iteration or from
// horn_rotation, then hands its sums to refine_camera_on_line, which replaces R and t when the
// sources are nearly collinear. In both, t is derived last, from the finished R and the two
// centroids.
mat to_mat(const rotation9& r) {
    return {{{r[0], r[1], r[2]}, {r[3], r[4], r[5]}, {r[6], r[7], r[8]}}};
}
rotation9 to_r9(const mat& m) {
    return {m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]};
}
mat mul(const mat& a, const mat& b) {
    mat c{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) c[i][j] += a[i][k] * b[k][j];
    return c;
}
mat transposed(const mat& a) {
    mat t{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
    return t;
}
double det(const mat& a) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}
// Cofactors: inverse(a) = cofactors(a)ᵀ / det(a), and a⁻ᵀ = cofactors(a) / det(a).
mat cofactors(const mat& a) {
    mat c{};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, k1 = (k + 1) % 3, k2 = (k + 2) % 3;
            c[r][k] = a[r1][k1] * a[r2][k2] - a[r1][k2] * a[r2][k1];
        }
    return c;
}
vector3 transform(const mat& a, const vector3& v) {
    return {a[0][0] * v[0] + a[0][1] * v[1] + a[0][2] * v[2], a[1][0] * v[0] + a[1][1] * v[1] + a[1][2] * v[2],
            a[2][0] * v[0] + a[2][1] * v[1] + a[2][2] * v[2]};
}
vector3 cross(const vector3& a, const vector3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

bool orthonormal_within(const mat& m, double tolerance) {
    for (int i = 0; i < 3; ++i) {
        const vector3 ci{m[0][i], m[1][i], m[2][i]};
        // The comparisons are negated so that a NaN entry fails the check instead of slipping past
        // it.
        if (!(std::fabs(length(ci) - 1.0) <= tolerance)) return false;
        for (int j = i + 1; j < 3; ++j) {
            const vector3 cj{m[0][j], m[1][j], m[2][j]};
            if (!(std::fabs(dot(ci, cj)) <= tolerance)) return false;
        }
    }
    return true;
}

// Rot(e, φ) = cos φ·I + sin φ·[e]× + (1 − cos φ)·e·eᵀ.
mat axis_rotation(const vector3& e, double cos_a, double sin_a) {
    // e must have unit length for this to be a rotation. With e = 0 the result is cos_a·I, which
    // refine_camera_on_line relies on when its two directions already coincide.
    const mat k{{{0, -e[2], e[1]}, {e[2], 0, -e[0]}, {-e[1], e[0], 0}}};
    mat r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = (i == j ? cos_a : 0.0) + sin_a * k[i][j] + (1.0 - cos_a) * e[i] * e[j];
    return r;
}

// The roll about e applied after A that comes closest to the target T: φ
// maximises trace(Tᵀ·Rot(e, φ)·A) = ⟨Rot(e, φ), T·Aᵀ⟩.
mat closest_roll(const vector3& e, const mat& a, const mat& target) {
    const mat x = mul(target, transposed(a));
    const mat k{{{0, -e[2], e[1]}, {e[2], 0, -e[0]}, {-e[1], e[0], 0}}};
    double kx = 0.0, trace = 0.0;
    for (int i = 0; i < 3; ++i) {
        trace += x[i][i];
        for (int j = 0; j < 3; ++j) kx += k[i][j] * x[i][j];
    }
    // As a function of φ the score is sin φ·kx + cos φ·(trace − e·X·e) plus a constant, so atan2
    // of the two coefficients finds its maximum. If both are zero, every roll scores the same and
    // atan2(0, 0) = 0 leaves A unrolled.
    const double phi = std::atan2(kx, trace - dot(e, transform(x, e)));
    return mul(axis_rotation(e, std::cos(phi), std::sin(phi)), a);
}

// Horn's closed form: the eigenvector of the largest eigenvalue of the 4x4
// matrix N by cyclic Jacobi sweeps. s[a][b] = Σ w·s′_a·d′_b.
mat horn_rotation(const mat& s) {
    const double sxx = s[0][0], sxy = s[0][1], sxz = s[0][2], syx = s[1][0], syy = s[1][1], syz = s[1][2],
                 szx = s[2][0], szy = s[2][1], szz = s[2][2];
    double n[4][4] = {{sxx + syy + szz, syz - szy, szx - sxz, sxy - syx},
                      {syz - szy, sxx - syy - szz, sxy + syx, szx + sxz},
                      {szx - sxz, sxy + syx, -sxx + syy - szz, syz + szy},
                      {sxy - syx, szx + sxz, syz + szy, -sxx - syy + szz}};
    double v[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    static constexpr int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int sweep = 0; sweep < 30; ++sweep)
        for (const auto& pq : pairs) {
            const int p = pq[0], q = pq[1];
            if (std::fabs(n[p][q]) < 1e-15) continue;
            const double theta = (n[q][q] - n[p][p]) / (2.0 * n[p][q]);
            // Of the two angles that clear n[p][q], this is the smaller: |tau| ≤ 1, so at most
            // 45°. Equal diagonal entries give theta = 0 and tau = 1, exactly 45°.
            const double tau = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
            const double c = 1.0 / std::sqrt(tau * tau + 1.0), sn = tau * c;
            // N ← Jᵀ·N·J and V ← V·J, J the plane rotation in (p, q).
            for (int k = 0; k < 4; ++k) {
                const double kp = n[k][p], kq = n[k][q];
                n[k][p] = c * kp - sn * kq;
                n[k][q] = sn * kp + c * kq;
            }
            for (int k = 0; k < 4; ++k) {
                const double pk = n[p][k], qk = n[q][k];
                n[p][k] = c * pk - sn * qk;
                n[q][k] = sn * pk + c * qk;
            }
            for (int k = 0; k < 4; ++k) {
                const double kp = v[k][p], kq = v[k][q];
                v[k][p] = c * kp - sn * kq;
                v[k][q] = sn * kp + c * kq;
            }
        }
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (n[i][i] > n[best][best]) best = i;
    // V is a product of plane rotations, so the chosen column has unit length, as the formula
    // needs. Its sign doesn't matter: each term multiplies two components.
    const double q0 = v[0][best], qx = v[1][best], qy = v[2][best], qz = v[3][best];
    return {{{1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy - q0 * qz), 2 * (qx * qz + q0 * qy)},
             {2 * (qx * qy + q0 * qz), 1 - 2 * (qx * qx + qz * qz), 2 * (qy * qz - q0 * qx)},
             {2 * (qx * qz - q0 * qy), 2 * (qy * qz + q0 * qx), 1 - 2 * (qx * qx + qy * qy)}}};
}

} // namespace

double rotation_angle_degrees(const rotation9& a, const rotation9& b) {
    double trace = 0.0;
    for (int i = 0; i < 9; ++i) trace += a[i] * b[i];
    // The clamp matters for nearly equal rotations, where rounding can lift the trace just over 3
    // and acos would return NaN.
    return std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0)) * degrees_per_radian;
}

bool rotation_within(const rotation9& r, double tolerance) {
    const mat m = to_mat(r);
    return orthonormal_within(m, tolerance) && std::fabs(det(m) - 1.0) <= tolerance;
}

rotation9 axis_matrix(const object_slot& slot) {
    const auto& m = slot.matrix;
    return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]};
}

camera_residual_value camera_residual(const rotation9& r, const vector3& t, const vector3& s, const vector3& d) {
    const vector3 p = transform(to_mat(r), s);
    const vector3 e{p[0] + t[0] - d[0], p[1] + t[1] - d[1], p[2] + t[2] - d[2]};
    // Dividing by depth makes the residual relative: a miss of 5 at depth 500 gives 0.01. The
    // floor of 1 stops points at tiny depths from inflating it.
    const double scale = std::max({1.0, std::fabs(d[2]), std::fabs(s[2])});
    return {length(e) / scale, scale};
}

bool fit_camera_passes(const camera_correspondences& fit, const std::vector<uint8_t>& allowed,
                       std::vector<uint8_t>& inliers, const camera_seed* seed, rotation9& r, vector3& t,
                       std::vector<double>& residuals) {
    const size_t n = fit.size();
    inliers = allowed;
    residuals.resize(n);
    if (seed) {
        r = seed->rotation;
        // Only the translation is stretched by the ratio. r and t are overwritten here, so a
        // failing first solve leaves the seed's motion in them.
        for (int i = 0; i < 3; ++i) t[i] = seed->ratio * seed->translation[i];
        std::vector<uint8_t> seeded(n, 0);
        size_t count = 0;
        for (size_t i = 0; i < n; ++i)
            if (allowed[i] && camera_residual(r, t, fit.sources[i], fit.destinations[i]).residual <= 0.03)
                seeded[i] = 1, ++count;
        // The seed narrows the first pass only if at least 8 pairs agree with it; otherwise the
        // pass starts from all allowed pairs, so a poor seed can't starve the solve.
        if (count > 7) inliers = std::move(seeded);
    }
    std::vector<double> weights(n), sorted;
    for (int pass = 0; pass < 3; ++pass) {
        for (size_t i = 0; i < n; ++i) weights[i] = inliers[i] ? 1.0 : 0.0;
        if (!solve_camera_motion(fit, weights, r, t, seed)) return false;
        sorted.clear();
        for (size_t i = 0; i < n; ++i) {
            residuals[i] = camera_residual(r, t, fit.sources[i], fit.destinations[i]).residual;
            // The median is taken over the allowed pairs, not just the current inliers, so a pair
            // dropped in one pass can return in the next when the motion improves.
            if (allowed[i]) sorted.push_back(residuals[i]);
        }
        double median = 0.0;
        if (!sorted.empty()) {
            auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
            std::nth_element(sorted.begin(), middle, sorted.end());
            median = *middle;
        }
        // The floor keeps a very close fit from discarding good pairs: a median of 0.0005 would
        // give 0.0015, so 0.002 is used. After the third pass the inliers are judged by the
        // returned motion, which was itself solved from the set before them.
        const double limit = std::max(0.002, 3.0 * median);
        for (size_t i = 0; i < n; ++i) inliers[i] = allowed[i] && residuals[i] <= limit;
    }
    return true;
}

bool solve_camera_motion(const camera_correspondences& fit, const std::vector<double>& weights, rotation9& r,
                         vector3& t, const camera_seed* seed) {
    const size_t n = fit.size();
    size_t count = 0;
    double total = 0.0;
    vector3 cs{}, cd{};
    for (size_t i = 0; i < n; ++i) {
        if (!(weights[i] > 0.0)) continue;
        ++count;
        total += weights[i];
        for (int k = 0; k < 3; ++k) cs[k] += weights[i] * fit.sources[i][k], cd[k] += weights[i] * fit.destinations[i][k];
    }
    if (count < 4) return false;
    for (int k = 0; k < 3; ++k) cs[k] /= total, cd[k] /= total;
    line_refinement line;
    mat& scatter = line.scatter;
    mat& m = line.cross;
    for (size_t i = 0; i < n; ++i) {
        if (!(weights[i] > 0.0)) continue;
        vector3 s, d;
        for (int k = 0; k < 3; ++k) s[k] = fit.sources[i][k] - cs[k], d[k] = fit.destinations[i][k] - cd[k];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                scatter[a][b] += weights[i] * s[a] * s[b];
                // Destination on the left, source on the right: the polar factor of this matrix is
                // then the rotation from source to destination. Swapping them would yield its
                // inverse.
                m[a][b] += weights[i] * d[a] * s[b];
            }
    }
    double norm2 = 0.0;
    for (const auto& row : m)
        for (double v : row) norm2 += v * v;
    if (!(norm2 > 0.0)) return false;
    // A rotation's squared entries sum to 3, so this scaling gives x the norm of a rotation
    // whatever the units or weights are. Being positive, it doesn't change the polar factor.
    const double sigma = std::sqrt(norm2 / 3.0);
    mat x{};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) x[a][b] = m[a][b] / sigma;
    const mat normalised = x;

    bool solved = false;
    mat rot{};
    if (!fit.quaternion_only) {
        for (int step = 0; step < 60; ++step) {
            const double d = det(x);
            if (std::fabs(d) < 1e-30) return false;
            const mat c = cofactors(x);
            // One Newton step averages x with its inverse transpose, which needs the nonzero
            // determinant checked above. A stretch of 2 becomes 0.5·(2 + 0.5) = 1.25, then 1.025,
            // while a rotation equals its inverse transpose and stays put.
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) x[a][b] = 0.5 * (x[a][b] + c[a][b] / d);
        }
        // A reflection (det < 0) or an iteration that did not settle goes to
        // the quaternion route, which always gives a proper rotation.
        if (orthonormal_within(x, 0.001) && det(x) > 0.0) rot = x, solved = true;
    }
    // horn_rotation expects the source index first, the opposite of m, hence the transpose. It
    // gets the matrix saved before the iteration, because x may have been overwritten by then.
    if (!solved) rot = horn_rotation(transposed(normalised));

    r = to_r9(rot);
    const vector3 rc = transform(rot, cs);
    for (int k = 0; k < 3; ++k) t[k] = cd[k] - rc[k];

    line.source_centroid = cs;
    line.destination_centroid = cd;
    line.fit = &fit;
    line.weights = &weights;
    line.reference = seed ? &seed->rotation : nullptr;
    refine_camera_on_line(line, r, t);
    return true;
}

void refine_camera_on_line(const line_refinement& in, rotation9& r, vector3& t) {
    const mat& s = in.scatter;
    const double trace = s[0][0] + s[1][1] + s[2][2];
    if (!(trace > 0.0)) return;
    // The dominant direction of the sources by power iteration.
    vector3 v{1.0, 1.0, 1.0};
    double lambda = 0.0;
    for (int i = 0; i < 50; ++i) {
        const vector3 sv = transform(s, v);
        lambda = length(sv);
        if (!(lambda > 0.0)) return;
        for (int k = 0; k < 3; ++k) v[k] = sv[k] / lambda;
    }
    // The trace is the total spread, so trace − lambda is what lies off the line. With lambda =
    // 100, a trace of 100.005 counts as a line and 100.02 doesn't.
    if (trace - lambda > 1e-4 * lambda) return;  // not on one line: the fit stands

    const vector3 mv = transform(in.cross, v);
    const double ml = length(mv);
    if (!(ml > 0.0)) return;
    const vector3 e{mv[0] / ml, mv[1] / ml, mv[2] / ml};
    const double cos_a = dot(v, e);
    // Flipping v flips e too, so the sign of cos_a is meaningful. Refusing turns beyond 90° also
    // keeps out the half turn, whose axis the cross product can't give.
    if (cos_a < 0.0) return;
    // The shortest turn of v onto e (Rodrigues).
    vector3 axis = cross(v, e);
    const double sin_a = length(axis);
    if (sin_a > 1e-12)
        for (double& a : axis) a /= sin_a;
    else
        axis = {0.0, 0.0, 0.0};
    const mat a = axis_rotation(axis, cos_a, sin_a);
    mat result = a;

    // The roll about the line: each object of the same model in both frames
    // proposes its own turn, C·P⁻¹, when that is a rotation.
    std::vector<rotation9> candidates;
    const camera_correspondences* fit = in.fit;
    if (fit && fit->previous && fit->current && fit->pairing) {
        for (size_t i = 0; i < fit->size(); ++i) {
            if (!((*in.weights)[i] > 0.0)) continue;
            const int32_t u = fit->slots[i];
            // Both u and its partner k are checked before they index anything; a negative or
            // out-of-range one just means that this pair offers no candidate.
            if (u < 0 || size_t(u) >= fit->current->slots.size() || size_t(u) >= fit->pairing->size()) continue;
            const int32_t k = (*fit->pairing)[u];
            if (k < 0 || size_t(k) >= fit->previous->slots.size()) continue;
            const object_slot& ps = fit->previous->slots[k];
            const object_slot& cs = fit->current->slots[u];
            if (slot_model_id(ps) != slot_model_id(cs)) continue;
            const mat p = to_mat(axis_matrix(ps)), c = to_mat(axis_matrix(cs));
            const double dp = det(p);
            if (!(std::fabs(dp) >= 1e-12)) continue;
            const mat cof = cofactors(p);
            mat inverse{};
            for (int x = 0; x < 3; ++x)
                for (int y = 0; y < 3; ++y) inverse[x][y] = cof[y][x] / dp;
            // For an object fixed in the world, C = R·P, so C·P⁻¹ is the camera's R. A uniform
            // scale shared by both frames cancels; one that changed leaves columns of the wrong
            // length, which rotation_within rejects.
            const rotation9 candidate = to_r9(mul(c, inverse));
            if (rotation_within(candidate)) candidates.push_back(candidate);
        }
    }
    size_t best = 0, best_count = 0;
    for (size_t j = 0; j < candidates.size(); ++j) {
        size_t agree = 0;
        for (const rotation9& other : candidates)
            if (rotation_angle_degrees(candidates[j], other) <= 1.0) ++agree;
        if (agree > best_count) best = j, best_count = agree;
    }
    const rotation9 reference = in.reference ? *in.reference : identity_rotation;
    const double reference_limit = in.reference ? 10.0 : 15.0;
    bool settled = false;
    // A strict majority is needed: 3 of 5, but not 2 of 4. With no candidates, 0 > 0 is false, so
    // candidates[best] is never read.
    if (2 * best_count > candidates.size()) {
        const rotation9 rolled = to_r9(closest_roll(e, a, to_mat(candidates[best])));
        // A roll about e can't reproduce every rotation, so the result must still match the winner
        // within 1° and stay near the reference. Otherwise the reference alone decides the roll.
        if (rotation_angle_degrees(rolled, candidates[best]) <= 1.0 &&
            rotation_angle_degrees(rolled, reference) <= reference_limit)
            result = to_mat(rolled), settled = true;
    }
    if (!settled) result = closest_roll(e, a, to_mat(reference));

    r = to_r9(result);
    const vector3 rc = transform(result, in.source_centroid);
    for (int k = 0; k < 3; ++k) t[k] = in.destination_centroid[k] - rc[k];
}
