// The camera motion solver against an SVD reference computed here: random
// rigid motions with noise and outliers, the failures, the Horn route for
// reflections, and the roll step for objects on one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "blend/camera_solver.h"
#include "tests/blend/blend_fixture.h"
#include "tests/support/jacobi_svd.h"

namespace {

using test_support::axis_angle;
using test_support::matrix3;
using test_support::point3;

// Row-major: entry (row, column) lands at index 3 * row + column, and square() undoes it. The slot
// matrices filled further down use the opposite order, so these two helpers must not be used on
// them.
rotation9 flat(const matrix3& m) { return {m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]}; }
matrix3 square(const rotation9& r) { return {{{r[0], r[1], r[2]}, {r[3], r[4], r[5]}, {r[6], r[7], r[8]}}}; }
double degrees_apart(const rotation9& a, const matrix3& b) { return test_support::angle_between(square(a), b); }

// Rotates about the origin first and adds t afterwards, d = R s + t. Each expected translation in
// these tests follows this convention, so swapping the two steps would change what t means.
point3 moved(const matrix3& r, const point3& t, const point3& p) {
    const point3 q = test_support::rotate(r, p);
    return {q[0] + t[0], q[1] + t[1], q[2] + t[2]};
}

// A random rotation of up to `degrees` about a random axis.
matrix3 random_rotation(std::mt19937& random, double degrees) {
    // Three independent normal draws favour no direction in space, whereas uniform draws from a
    // cube would crowd the axes towards its corners.
    std::normal_distribution<double> g;
    std::uniform_real_distribution<double> angle(-degrees, degrees);
    return axis_angle({g(random), g(random), g(random)}, angle(random));
}

TEST(CameraSolver, RecoversRigidMotionsThroughNoiseAndOutliers) {
    // The fixed seed repeats the same draws on every run. The generator lives outside both loops,
    // so the seeded half continues the sequence and sees other motions than the unseeded half.
    std::mt19937 random(113);
    std::uniform_real_distribution<double> side(-50, 50), depth(10, 300), shift(-5, 5), unit(0, 1);
    std::normal_distribution<double> noise;
    for (const bool seeded : {false, true}) {
        for (int round = 0; round < 50; ++round) {
            const matrix3 r = random_rotation(random, 40);
            const point3 t{shift(random), shift(random), shift(random)};
            camera_correspondences fit;
            std::vector<point3> inlier_sources, inlier_destinations;
            std::vector<uint8_t> truth;
            for (int i = 0; i < 60; ++i) {
                const point3 s{side(random), side(random), depth(random)};
                point3 d = moved(r, t, s);
                // Noise and outlier shifts both grow with the larger depth of the two frames,
                // floored at 1. At depth 100 the noise has a deviation of 0.002 while an outlier
                // moves 5 to 15 units, so the two groups never come close.
                const double scale = std::max({1.0, std::fabs(s[2]), std::fabs(d[2])});
                // Picks 18 of the 60 points, spread through the list in runs of three, which
                // leaves 42 inliers.
                const bool outlier = i % 10 < 3;  // 30%
                if (outlier) {
                    // An object that moved by itself: between 5% and 15% of its depth.
                    const point3 dir{noise(random), noise(random), noise(random)};
                    // Dividing by the length makes the shift exactly `far` long, whatever the size
                    // of the normal draws; it comes on top of the camera motion already in d.
                    const double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
                    const double far = (0.05 + 0.1 * unit(random)) * scale;
                    for (int k = 0; k < 3; ++k) d[k] += dir[k] / len * far;
                } else {
                    for (double& v : d) v += noise(random) * 2e-5 * scale;
                    // The reference is fitted to these same noisy pairs, not compared with r and
                    // t. That is why the tolerances below can be far tighter than the noise.
                    inlier_sources.push_back(s);
                    inlier_destinations.push_back(d);
                }
                fit.sources.push_back(s);
                fit.destinations.push_back(d);
                fit.slots.push_back(i);
                truth.push_back(!outlier);
            }
            // The seed: the motion over two frames, a tenth of a degree off.
            camera_seed seed;
            seed.rotation = flat(test_support::multiply(axis_angle({unit(random), 1, unit(random)}, 0.1), r));
            // Half of t goes with a ratio of 2, and their product is t again.
            seed.translation = {t[0] / 2, t[1] / 2, t[2] / 2};
            seed.ratio = 2.0;

            std::vector<uint8_t> inliers;
            std::vector<double> residuals;
            rotation9 rot = identity_rotation;
            vector3 tr{};
            // The mask starts with all 60 points in, outliers included, so the passes have to find
            // the outliers themselves. The checks below read the outputs, hence the assert.
            ASSERT_TRUE(fit_camera_passes(fit, std::vector<uint8_t>(60, 1), inliers, seeded ? &seed : nullptr, rot,
                                          tr, residuals));
            const std::string name = std::string(seeded ? "seeded" : "unseeded") + " round " + std::to_string(round);
            for (size_t i = 0; i < residuals.size(); ++i) {
                // The reported residuals have to belong to the motion that is returned, not to
                // that of an earlier pass.
                EXPECT_DOUBLE_EQ(residuals[i], camera_residual(rot, tr, fit.sources[i], fit.destinations[i]).residual);
                EXPECT_FALSE(inliers[i] && !truth[i]) << name << ": an outlier kept";
            }
            // The reference: the least-squares rigid motion of the true inliers.
            const matrix3 reference = test_support::reference_rotation(
                inlier_sources, inlier_destinations, std::vector<double>(inlier_sources.size(), 1.0));
            point3 cs{}, cd{};
            for (size_t i = 0; i < inlier_sources.size(); ++i)
                for (int k = 0; k < 3; ++k) cs[k] += inlier_sources[i][k], cd[k] += inlier_destinations[i][k];
            const point3 rc = test_support::rotate(reference, cs);
            point3 reference_t{};
            // The sums are rotated undivided and the division comes last. Rotation is linear, so
            // this equals the mean destination minus the rotated mean source.
            for (int k = 0; k < 3; ++k) reference_t[k] = (cd[k] - rc[k]) / double(inlier_sources.size());
            // Stricter than the check in the loop: it also fails when a true inlier was thrown
            // out.
            EXPECT_EQ(inliers, truth) << name;
            // Seeded, the outliers are out from the first pass and the fit is
            // the reference (to the angle measure's resolution, about 1e-6
            // degrees). Unseeded, the first pass solves over the outliers
            // too, and the last solve may still hold a straggler that the
            // last trim drops: near the reference, not at it.
            EXPECT_LT(degrees_apart(rot, reference), seeded ? 1e-5 : 1e-3) << name;
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(tr[k], reference_t[k], seeded ? 1e-6 : 0.01) << name;
        }
    }
}

// Builds exact, noise-free pairs. A flat_z of 0 means "not given" and draws a depth per point; any
// other value puts all sources in the plane z = flat_z. Only positions and slot numbers are filled
// in, no frames and no pairing.
camera_correspondences cloud(const matrix3& r, const point3& t, int count, double flat_z = 0.0) {
    camera_correspondences fit;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> side(-20, 20), depth(20, 80);
    for (int i = 0; i < count; ++i) {
        const point3 s{side(random), side(random), flat_z != 0.0 ? flat_z : depth(random)};
        fit.sources.push_back(s);
        fit.destinations.push_back(moved(r, t, s));
        fit.slots.push_back(i);
    }
    return fit;
}

TEST(CameraSolver, FewerThanFourWeightedPointsFail) {
    const camera_correspondences fit = cloud(axis_angle({0, 1, 0}, 10), {1, 2, 3}, 6);
    // A rotation and translation the solver would not produce by chance, so the comparisons below
    // show that a failed solve leaves both outputs as they were.
    rotation9 rot = flat(axis_angle({1, 0, 0}, 5));
    const rotation9 before = rot;
    vector3 tr{9, 9, 9};
    EXPECT_FALSE(solve_camera_motion(fit, {1, 1, 1, 0, 0, 0}, rot, tr));
    // Four weights are nonzero here but only three are positive, so counting nonzero weights would
    // wrongly let this through.
    EXPECT_FALSE(solve_camera_motion(fit, {1, 1, 1, 0, 0, -1}, rot, tr));  // only weights above 0 count
    EXPECT_EQ(rot, before);
    EXPECT_EQ(tr, (vector3{9, 9, 9}));
    // Exactly four positive weights, the smallest set accepted; the weight of 2 still counts as
    // one point.
    EXPECT_TRUE(solve_camera_motion(fit, {1, 1, 1, 0, 2, 0}, rot, tr));
    std::vector<uint8_t> inliers;
    std::vector<double> residuals;
    // The same minimum holds for the multi-pass fit: this mask selects three points.
    EXPECT_FALSE(fit_camera_passes(fit, {1, 1, 0, 0, 1, 0}, inliers, nullptr, rot, tr, residuals));
}

TEST(CameraSolver, PureTranslationGivesIdentityAndTheCentroidShift) {
    const camera_correspondences fit = cloud(axis_angle({0, 1, 0}, 0), {0.5, -2, 7}, 12);
    // Starts 30 degrees off, so an identity result must come from the solve and not from what was
    // passed in.
    rotation9 rot = flat(axis_angle({1, 0, 0}, 30));
    vector3 tr{};
    ASSERT_TRUE(solve_camera_motion(fit, std::vector<double>(12, 1.0), rot, tr));
    EXPECT_LT(degrees_apart(rot, axis_angle({0, 1, 0}, 0)), 1e-9);
    EXPECT_NEAR(tr[0], 0.5, 1e-9);
    EXPECT_NEAR(tr[1], -2, 1e-9);
    EXPECT_NEAR(tr[2], 7, 1e-9);
}

TEST(CameraSolver, AReflectionIsSolvedByTheQuaternionRoute) {
    camera_correspondences fit = cloud(axis_angle({0, 1, 0}, 0), {}, 15);
    // No rotation maps the sources onto these points exactly. The test therefore asks for
    // agreement with the best proper rotation from the reference, not for small residuals. The
    // shift of 1 in x drops out once the centroids are subtracted.
    for (point3& d : fit.destinations) d = {d[0] + 1.0, -d[1], d[2]};  // mirrored: det M < 0
    std::vector<double> w(15, 1.0);
    rotation9 polar_first = identity_rotation, horn = identity_rotation;
    vector3 t1{}, t2{};
    ASSERT_TRUE(solve_camera_motion(fit, w, polar_first, t1));
    fit.quaternion_only = true;
    ASSERT_TRUE(solve_camera_motion(fit, w, horn, t2));
    EXPECT_EQ(polar_first, horn);  // the polar route refused it
    EXPECT_TRUE(rotation_within(horn, 1e-9));
    const matrix3 reference = test_support::reference_rotation(fit.sources, fit.destinations, w);
    EXPECT_LT(degrees_apart(horn, reference), 1e-6);
}

TEST(CameraSolver, QuaternionOnlySkipsThePolarIteration) {
    // Sources in one plane: the cross-covariance is singular, which fails the
    // polar route (it does not fall back) but not Horn's.
    const matrix3 r = axis_angle({1, 2, 3}, 25);
    // With every source at z = 50, the centred z values are all 0, so the cross-covariance has
    // rank 2 at most.
    camera_correspondences fit = cloud(r, {1, 1, 1}, 10, 50.0);
    rotation9 rot = identity_rotation;
    vector3 tr{};
    EXPECT_FALSE(solve_camera_motion(fit, std::vector<double>(10, 1.0), rot, tr));
    fit.quaternion_only = true;
    ASSERT_TRUE(solve_camera_motion(fit, std::vector<double>(10, 1.0), rot, tr));
    EXPECT_LT(degrees_apart(rot, r), 1e-6);
}

// Objects on one line (with a little jitter across it), each with its own
// orientation; the camera turns and moves between the frames.
struct line_scene {
    // fit refers to the two frames and the pairing by address, so they must stay alive as long as
    // fit is used.
    logic_frame previous, current;
    std::vector<int32_t> pairing;
    camera_correspondences fit;
};

// Places nine objects along dir through (3, -1, 60). dir has to be of unit length for `along` to
// be a distance, up to 15 either way. The first own_turns objects get a turn of their own in place
// of r.
line_scene objects_on_a_line(const matrix3& r, const point3& t, const point3& dir, double jitter,
                             int own_turns = 0) {
    line_scene scene;
    std::mt19937 random(202);
    // A jitter of 0 is a valid empty range that yields 0, which puts the points exactly on the
    // line.
    std::uniform_real_distribution<double> along(-15, 15), across(-jitter, jitter);
    for (int i = 0; i < 9; ++i) {
        const double a = along(random);
        const point3 s{3 + a * dir[0] + across(random), -1 + a * dir[1] + across(random), 60 + a * dir[2] + across(random)};
        const point3 d = moved(r, t, s);
        // The current orientation is a turn times `own`, so multiplying it by the transpose of
        // `own` gives that turn back, whatever `own` is. For most objects that is r; the
        // self-turning ones give 20, 27, 34 degrees and so on about x, so they disagree with each
        // other as well.
        const matrix3 own = random_rotation(random, 180);
        // Some objects turn by themselves, and disagree with the camera.
        const matrix3 turned = test_support::multiply(i < own_turns ? axis_angle({1, 0, 0}, 20.0 + 7 * i) : r, own);
        // The slots hold positions rounded to float, while fit below keeps the doubles.
        object_slot ps = blend_test::slot_at(0x40 + i % 3, float(s[0]), float(s[1]), float(s[2]));
        object_slot cs = blend_test::slot_at(0x40 + i % 3, float(d[0]), float(d[1]), float(d[2]));
        for (int c = 0; c < 3; ++c)
            for (int row = 0; row < 3; ++row) {
                // Column-major, unlike flat(): column c starts at index 3 * c. Mixing up the two
                // would store the transpose, which is the opposite rotation.
                ps.matrix[3 * c + row] = float(own[row][c]);
                cs.matrix[3 * c + row] = float(turned[row][c]);
            }
        scene.previous.slots.push_back(ps);
        scene.current.slots.push_back(cs);
        scene.pairing.push_back(i);
        scene.fit.sources.push_back(s);
        scene.fit.destinations.push_back(d);
        scene.fit.slots.push_back(i);
    }
    scene.fit.previous = &scene.previous;
    scene.fit.current = &scene.current;
    scene.fit.pairing = &scene.pairing;
    return scene;
}

// The inputs of the line step computed here, from the weighted points.
line_refinement line_inputs(const line_scene& scene, const std::vector<double>& w, const rotation9* reference) {
    // Holds pointers to the scene, the weights and the reference, so all three must outlive the
    // result.
    line_refinement in;
    double total = 0.0;
    for (size_t i = 0; i < w.size(); ++i) {
        total += w[i];
        for (int k = 0; k < 3; ++k) {
            in.source_centroid[k] += w[i] * scene.fit.sources[i][k];
            in.destination_centroid[k] += w[i] * scene.fit.destinations[i][k];
        }
    }
    // The centroids must be finished before the next loop, which subtracts them. The weights must
    // not add up to 0.
    for (int k = 0; k < 3; ++k) in.source_centroid[k] /= total, in.destination_centroid[k] /= total;
    for (size_t i = 0; i < w.size(); ++i)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                const double sa = scene.fit.sources[i][a] - in.source_centroid[a];
                in.scatter[a][b] += w[i] * sa * (scene.fit.sources[i][b] - in.source_centroid[b]);
                // Destination is the row and source the column, so for d = R s + t this sum equals
                // R times the scatter. Swapping the indices would describe the transposed
                // rotation.
                in.cross[a][b] += w[i] * (scene.fit.destinations[i][a] - in.destination_centroid[a]) *
                                  (scene.fit.sources[i][b] - in.source_centroid[b]);
            }
    in.fit = &scene.fit;
    in.weights = &w;
    in.reference = reference;
    return in;
}

TEST(CameraSolver, ObjectsOnALineTurnedAboutItGiveRNotItsTranspose) {
    // The camera rolls 12 degrees about the line the objects stand on: the
    // positions cannot tell the roll, the objects' own axes can.
    const point3 dir{0.6, 0.0, 0.8}, on_line{3, -1, 60};
    const matrix3 r = axis_angle(dir, 12);
    const point3 q = test_support::rotate(r, on_line);
    // Taking t as on_line minus its rotated image keeps that point, and with it the whole line, in
    // place; then everything shifts by 0.3 in y. Apart from the jitter, the identity with that
    // shift would fit the positions equally well.
    const point3 t{on_line[0] - q[0], on_line[1] - q[1] + 0.3, on_line[2] - q[2]};
    line_scene scene = objects_on_a_line(r, t, dir, 1e-4);
    rotation9 rot = identity_rotation;
    vector3 tr{};
    ASSERT_TRUE(solve_camera_motion(scene.fit, std::vector<double>(9, 1.0), rot, tr));
    EXPECT_LT(degrees_apart(rot, r), 0.01);
    // The transpose rolls 12 degrees the other way, 24 degrees from r, so a solver that mixed up
    // the direction would fail both checks.
    EXPECT_GT(degrees_apart(rot, test_support::transpose(r)), 20.0);
    EXPECT_NEAR(tr[1], t[1], 1e-3);
}

TEST(CameraSolver, LineStepRecoversAKnownRotationOfCollinearPoints) {
    const point3 dir{0.36, 0.48, 0.8};
    // This axis is not along the line, so the motion also swings the line's direction. Positions
    // reveal the swing, but the roll about the line must come from the orientations.
    const matrix3 r = axis_angle({1, -2, 0.5}, 11);
    const line_scene scene = objects_on_a_line(r, {0.5, 1, -2}, dir, 0.0);
    const std::vector<double> w(9, 1.0);
    rotation9 rot = identity_rotation;
    vector3 tr{};
    refine_camera_on_line(line_inputs(scene, w, nullptr), rot, tr);
    EXPECT_LT(degrees_apart(rot, r), 0.01);
    // Checks the translation too, since the residual uses both outputs.
    for (size_t i = 0; i < 9; ++i)
        EXPECT_LT(camera_residual(rot, tr, scene.fit.sources[i], scene.fit.destinations[i]).residual, 1e-6);
}

TEST(CameraSolver, LineStepWithoutConsensusTakesTheRollNearestTheReference) {
    const point3 dir{0, 0, 1};
    // Turning about the line's own direction leaves that direction unchanged, so the positions
    // leave the roll open.
    const matrix3 r = axis_angle(dir, 12);
    const std::vector<double> w(9, 1.0);
    struct Case {
        const char* name;
        int own_turns;            // objects that turned by themselves
        const double* reference;  // degrees about the line, or none
        double expected;          // the roll found, degrees about the line
    };
    // Named variables, because the table stores their addresses and a null pointer stands for no
    // reference.
    const double fifteen = 15, minus_five = -5;
    const Case cases[] = {
        {"a majority agrees", 4, nullptr, 12},
        {"no majority: the identity", 5, nullptr, 0},
        {"no majority: the reference", 5, &fifteen, 15},
        {"agreement near the reference", 0, &fifteen, 12},      // 3 degrees from it
        {"agreement too far from the reference", 0, &minus_five, -5},  // 17 > 10
    };
    // With 4 of 9 objects turned by themselves, 5 still agree on 12 degrees, which is more than
    // half; with 5 turned, only 4 agree and the fallback decides.
    for (const Case& c : cases) {
        const line_scene scene = objects_on_a_line(r, {}, dir, 0.0, c.own_turns);
        const rotation9 reference = flat(axis_angle(dir, c.reference ? *c.reference : 0.0));
        rotation9 rot = identity_rotation;
        vector3 tr{};
        // The reference built above is a 0 degree placeholder when the case has none, so null is
        // passed instead of it.
        refine_camera_on_line(line_inputs(scene, w, c.reference ? &reference : nullptr), rot, tr);
        EXPECT_LT(degrees_apart(rot, axis_angle(dir, c.expected)), 1e-5) << c.name;
    }
}

TEST(CameraSolver, LineStepLeavesSpreadPointsAlone) {
    const matrix3 r = axis_angle({0, 1, 0}, 10);
    const camera_correspondences fit = cloud(r, {}, 12);
    line_scene scene;
    scene.fit = fit;
    const std::vector<double> w(12, 1.0);
    // Neither output matches the true motion of 10 degrees about y, so any refinement would show
    // up in the exact comparisons below.
    rotation9 rot = flat(axis_angle({1, 0, 0}, 3));
    const rotation9 before = rot;
    vector3 tr{4, 5, 6};
    refine_camera_on_line(line_inputs(scene, w, nullptr), rot, tr);
    EXPECT_EQ(rot, before);
    EXPECT_EQ(tr, (vector3{4, 5, 6}));
}

} // namespace
