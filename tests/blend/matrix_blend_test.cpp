// Rotation blends of two object matrices: the turned-axes test, the
// quaternion blend with lerped stretch, and the screw blend.
#include <gtest/gtest.h>

#include <cmath>

#include "blend/matrix_blend.h"
#include "tests/support/jacobi_svd.h"

namespace {

using test_support::axis_angle;
using test_support::matrix3;
using test_support::point3;

// Columns of r (scaled by `scale`), then the translation.
matrix12 make(const matrix3& r, const point3& t = {}, double scale = 1.0) {
    matrix12 m{};
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) m[3 * c + row] = float(r[row][c] * scale);
    for (int i = 0; i < 3; ++i) m[9 + i] = float(t[i]);
    return m;
}

void expect_near(const float* got, const matrix12& want, int count, double tolerance, const char* what) {
    for (int i = 0; i < count; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << what << " entry " << i;
}

TEST(MatrixBlend, TurnedMeansSomeAxisTurnedMoreThanAbout25Degrees) {
    const point3 axis{0, 1, 0};
    const matrix12 identity = make(axis_angle(axis, 0));
    EXPECT_FALSE(matrix_turned(identity, identity));
    EXPECT_TRUE(matrix_turned(identity, make(axis_angle(axis, 30))));  // cosine 0.866 < 0.906
    EXPECT_FALSE(matrix_turned(identity, make(axis_angle(axis, 20))));
    // Translations are not looked at; scale does not matter.
    EXPECT_FALSE(matrix_turned(identity, make(axis_angle(axis, 0), {100, 0, 0}, 3.0)));
}

TEST(MatrixBlend, PairBlendTurnsByTheFactorAndLerpsTheStretch) {
    const point3 axis{1, 2, -1};
    const matrix12 from = make(axis_angle(axis, 10), {1, 2, 3}, 1.0);
    const matrix12 to = make(axis_angle(axis, 70), {4, 5, 6}, 2.0);
    struct Case {
        double t;
        double degrees, scale;
    } cases[] = {{0.0, 10, 1.0}, {1.0, 70, 2.0}, {0.5, 40, 1.5}, {0.25, 25, 1.25}};
    for (const Case& c : cases) {
        matrix12 out{};
        out[9] = 99.0f;
        blend_pair_matrix(from, to, out.data(), c.t);
        expect_near(out.data(), make(axis_angle(axis, c.degrees), {}, c.scale), 9, 2e-5, "pair blend");
        EXPECT_EQ(out[9], 99.0f) << "the caller's translation stays";
    }
}

TEST(MatrixBlend, PairBlendOfAReflectionTakesTheNearerSide) {
    const matrix12 from = make(axis_angle({0, 0, 1}, 20));
    matrix3 mirrored = axis_angle({0, 1, 0}, 50);
    for (auto& row : mirrored) row[2] = -row[2];  // one axis flipped: determinant -1
    const matrix12 to = make(mirrored);
    for (const double t : {0.0, 0.49, 0.5, 1.0}) {
        matrix12 out{};
        blend_pair_matrix(from, to, out.data(), t);
        expect_near(out.data(), t < 0.5 ? from : to, 9, 0.0, "reflection");
    }
    // Both reflected: blended as the rotations they are once negated.
    matrix3 mirrored_from = axis_angle({0, 1, 0}, 10);
    for (auto& row : mirrored_from) row[2] = -row[2];
    matrix12 out{};
    blend_pair_matrix(make(mirrored_from), to, out.data(), 0.5);
    matrix3 half = axis_angle({0, 1, 0}, 30);
    for (auto& row : half) row[2] = -row[2];
    expect_near(out.data(), make(half), 9, 2e-5, "both reflected");
}

TEST(MatrixBlend, PairBlendLeavesIllConditionedMatricesToTheLerp) {
    matrix12 flat = make(axis_angle({0, 0, 1}, 40));
    flat[6] = flat[7] = flat[8] = 0.0f;  // a missing axis
    matrix12 sheared = make(axis_angle({0, 0, 1}, 0));
    sheared[3] = 5.0f;  // |det| far below the product of the axis lengths
    const matrix12 good = make(axis_angle({0, 0, 1}, 0));
    for (const matrix12* bad : {&flat, &sheared}) {
        matrix12 out{};
        out.fill(7.0f);
        blend_pair_matrix(good, *bad, out.data(), 0.5);
        blend_pair_matrix(*bad, good, out.data(), 0.5);
        for (float v : out) EXPECT_EQ(v, 7.0f);
    }
}

TEST(MatrixBlend, ScrewBlendOfARotationTurnsAlphaOfTheAngleAboutTheSameAxis) {
    // A rigid body turned by 80 degrees about an axis through c, and carried
    // 3 along it: at alpha it has turned by alpha × 80 about the same axis and
    // advanced by alpha × 3.
    const point3 axis{0.2, 1.0, -0.3}, c{5, -2, 30};
    const double len = std::sqrt(0.04 + 1.0 + 0.09);
    const point3 n{axis[0] / len, axis[1] / len, axis[2] / len};
    const matrix3 a_from = axis_angle({1, 1, 0}, 35);
    const point3 t_from{1, 2, 40};
    for (const double advance : {0.0, 3.0}) {
        auto pose = [&](double alpha) {
            const matrix3 r = axis_angle(axis, 80 * alpha);
            const point3 rel = test_support::rotate(r, {t_from[0] - c[0], t_from[1] - c[1], t_from[2] - c[2]});
            point3 t{};
            for (int i = 0; i < 3; ++i) t[i] = rel[i] + c[i] + alpha * advance * n[i];
            return make(test_support::multiply(r, a_from), t);
        };
        const matrix12 from = pose(0), to = pose(1);
        for (const double alpha : {0.0, 0.25, 0.5, 1.0, 1.5}) {
            matrix12 out{};
            ASSERT_TRUE(screw_blend(from, to, out.data(), alpha));
            expect_near(out.data(), pose(alpha), 12, 2e-4, "screw");
        }
    }
}

TEST(MatrixBlend, ScrewBlendNeedsOneRigidBody) {
    const matrix12 from = make(axis_angle({0, 1, 0}, 0), {0, 0, 10});
    matrix12 out{};
    out.fill(3.0f);
    // Another stretch, or a reflection: not one body.
    EXPECT_FALSE(screw_blend(from, make(axis_angle({0, 1, 0}, 30), {}, 1.5), out.data(), 0.5));
    matrix3 mirrored = axis_angle({0, 1, 0}, 30);
    for (auto& row : mirrored) row[0] = -row[0];
    EXPECT_FALSE(screw_blend(from, make(mirrored), out.data(), 0.5));
    for (float v : out) EXPECT_EQ(v, 3.0f);
    // No turn: the translation moves on alone.
    ASSERT_TRUE(screw_blend(from, make(axis_angle({0, 1, 0}, 0), {4, 0, 10}), out.data(), 0.5));
    expect_near(out.data(), make(axis_angle({0, 1, 0}, 0), {2, 0, 10}), 12, 1e-6, "translation");
}

} // namespace
