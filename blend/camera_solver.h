#pragma once
// The rigid camera motion between two logic frames, fitted to pairs of object
// positions that are mostly fixed in the world: a weighted absolute-orientation
// solve (polar factor, else Horn's quaternion), three trimming passes around
// the median residual, and a step that settles the roll about the line when
// the objects lie nearly on one line, from the objects' own orientations.
//
// A motion is a rotation R (3x3, row-major, double) and a translation t with
// p_current = R·p_previous + t. Everything is computed in double.
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "blend/logic_frame.h"

using rotation9 = std::array<double, 9>;  // row-major
using vector3 = std::array<double, 3>;

inline constexpr rotation9 identity_rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};

// What the solver and the repair of its results both measure with.
inline constexpr double degrees_per_radian = 180.0 / 3.14159265358979323846;
inline double dot(const vector3& a, const vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline double length(const vector3& v) { return std::sqrt(dot(v, v)); }

// The working sets of one fit: per correspondence, the position in the
// previous frame's camera space (source), in the current one's (destination)
// and the slot in the current frame; its slot in the previous frame is
// pairing[slot]. The frames and pairing give the objects' own axes to the
// line step; without them it sees no candidates.
struct camera_correspondences {
    std::vector<vector3> sources, destinations;
    std::vector<int32_t> slots;
    const logic_frame* previous = nullptr;
    const logic_frame* current = nullptr;
    const std::vector<int32_t>* pairing = nullptr;
    bool quaternion_only = false;  // skip the polar route
    size_t size() const { return sources.size(); }
};

// An earlier motion that seeds the first pass; its rotation (not scaled by
// the ratio) is also the reference of the line step.
struct camera_seed {
    rotation9 rotation = identity_rotation;
    vector3 translation{};
    double ratio = 1.0;  // frames of this step over frames of the seed's
};

struct camera_residual_value {
    double residual = 0.0;
    double scale = 1.0;  // max(1, |z of d|, |z of s|)
};
// |R·s + t − d| over the larger depth (at least 1).
camera_residual_value camera_residual(const rotation9& r, const vector3& t, const vector3& s, const vector3& d);

// Three trimming passes; each solves over the inliers, then keeps the
// allowed correspondences whose residual is at most max(0.002, 3 × median).
// False as soon as a solve fails.
bool fit_camera_passes(const camera_correspondences& fit, const std::vector<uint8_t>& allowed,
                       std::vector<uint8_t>& inliers, const camera_seed* seed, rotation9& r, vector3& t,
                       std::vector<double>& residuals);

// The weighted solve. False, leaving r and t as they were, with fewer than 4
// weighted points, no cross-covariance, or a singular matrix in the polar
// steps.
bool solve_camera_motion(const camera_correspondences& fit, const std::vector<double>& weights, rotation9& r,
                         vector3& t, const camera_seed* seed = nullptr);

// The inputs of the line step, as the solve prepares them.
struct line_refinement {
    std::array<std::array<double, 3>, 3> scatter{};  // Σ w·s′·s′ᵀ
    std::array<std::array<double, 3>, 3> cross{};    // Σ w·d′·s′ᵀ
    vector3 source_centroid{}, destination_centroid{};
    const camera_correspondences* fit = nullptr;
    const std::vector<double>* weights = nullptr;
    const rotation9* reference = nullptr;  // null: the identity
};
// When the sources lie nearly on one line: R becomes the shortest turn of
// the line onto its matched direction followed by the roll about it that the
// objects' rotations agree on (or the one nearest the reference), and t
// follows; otherwise nothing changes.
void refine_camera_on_line(const line_refinement& in, rotation9& r, vector3& t);

// acos((trace(Aᵀ·B) − 1) / 2) clamped, in degrees.
double rotation_angle_degrees(const rotation9& a, const rotation9& b);
// Columns of unit length and pairwise orthogonal within 0.001 each, and the
// determinant within 0.001 of 1.
bool rotation_within(const rotation9& r, double tolerance = 0.001);
// The axis matrix of a slot: its three rotation triples as columns.
rotation9 axis_matrix(const object_slot& slot);
