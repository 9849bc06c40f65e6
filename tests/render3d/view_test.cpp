// The view state: viewport, clip rectangle and frustum, light vectors and
// parameters, the specular term, the box test and the pixel conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "board/model1.h"
#include "render3d/view.h"
#include "tests/support/video_board.h"

namespace {

using test_support::video_game;

using render3d::point_t;
using render3d::view_t;

video_game view_game{"m1view"};

// Widening applies only when the viewport spans the whole width, so the second case, starting at
// x1 = 2, keeps its own edges while the clip rectangle is still shifted by the extra columns.
TEST(view, viewport_widening_and_clip_rectangle) {
    struct Case {
        const char* name;
        float x1;
        float x_min, x_max;
        int left, top, right, bottom;
    };
    // Clip edges are in scaled pixels and inclusive, with extra added to x. In the first case the
    // left is (-40 + 40) * 2 = 0 and the right is (535 + 40 + 1) * 2 - 1 = 1151; in the second the
    // left is (2 + 40) * 2 = 84.
    const Case cases[] = {
        {"whole width widens", 0.0f, -40.0f, 535.0f, 0, 0, 1151, 767},
        {"x1 = 2 does not", 2.0f, 2.0f, 495.0f, 84, 0, 1071, 767},
    };
    for (const Case& c : cases) {
        view_t v;
        v.extra = 40.0f;
        v.scale = 2.0f;
        v.set_viewport(248.0f, 211.0f, c.x1, 495.0f, 0.0f, 383.0f);
        EXPECT_EQ(v.x_min, c.x_min) << c.name;
        EXPECT_EQ(v.x_max, c.x_max) << c.name;
        EXPECT_EQ(v.clip_left, c.left) << c.name;
        EXPECT_EQ(v.clip_top, c.top) << c.name;
        EXPECT_EQ(v.clip_right, c.right) << c.name;
        EXPECT_EQ(v.clip_bottom, c.bottom) << c.name;
    }
}

TEST(view, new_frame_applies_the_viewport_afresh) {
    auto m = view_game.make_board();
    m->view->set_zoom(400.0f, 400.0f);
    m->view->set_viewport(248.0f, 211.0f, 0.0f, 495.0f, 0.0f, 383.0f);
    // The viewport is set before the aspect and scale and not again afterwards, so the checks pass
    // only if those two calls work it out afresh from the values first given, not from edges
    // already widened.
    m->set_aspect(16.0f / 9.0f);
    m->set_render_scale(2);
    const view_t& v = *m->view;
    EXPECT_EQ(v.extra, static_cast<float>(m->extra_columns));
    EXPECT_EQ(v.x_min, -v.extra);
    EXPECT_EQ(v.clip_right, m->frame_picture.width - 1);
    m->set_aspect(4.0f / 3.0f);
    EXPECT_EQ(v.x_min, 0.0f) << "the old widening is taken back";
    EXPECT_EQ(v.x_max, 495.0f);
    // With no extra columns this is 496 * 2 - 1.
    EXPECT_EQ(v.clip_right, 991);
}

TEST(view, hd_moves_the_right_and_top_edges_by_a_pixel) {
    view_t v;
    v.set_zoom(400.0f, 320.0f);
    v.set_view_translation(5.0f, -7.0f);
    v.set_viewport(248.0f, 211.0f, 0.0f, 495.0f, 0.0f, 383.0f);
    const view_t plain = v;
    v.hd = true;
    // Setting hd is a plain store, so the frustum keeps its old edges until it is recomputed.
    v.recompute_frustum();
    EXPECT_NEAR(v.frustum_right - plain.frustum_right, 1.0f / 400.0f, 1e-6f);
    // frustum_top is the smaller y and frustum_bottom the larger, the one that projects to row 0.
    // A negative step at the top therefore widens the view.
    EXPECT_NEAR(v.frustum_top - plain.frustum_top, -1.0f / 320.0f, 1e-6f);
    EXPECT_EQ(v.frustum_left, plain.frustum_left);
    EXPECT_EQ(v.frustum_bottom, plain.frustum_bottom);
    // A point on an edge plane projects onto that edge.
    point_t p{};
    p.z = 10.0f;
    p.x = v.frustum_right * p.z;
    p.y = v.frustum_bottom * p.z;
    v.project_point(&p);
    EXPECT_NEAR(p.fx, 496.0f, 1e-3f);
    EXPECT_NEAR(p.fy, 0.0f, 1e-3f);
}

TEST(view, light_vectors_and_parameters) {
    struct Case {
        float in[3];
        float out[3];
    };
    // The first case keeps its length of 2, while the others come out at unit length: (3, -4, 0)
    // has length 5 and gives (0.6, -0.8, 0).
    const Case cases[] = {
        {{0, 2, 0}, {0, 2, 0}},
        {{0, -2, 0}, {0, -1, 0}},
        {{3, -4, 0}, {0.6f, -0.8f, 0}},
        {{0, 0, 5}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        view_t v;
        v.set_light_direction(c.in[0], c.in[1], c.in[2]);
        for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(v.light[i], c.out[i]) << c.in[0] << "," << c.in[1] << "," << c.in[2];
    }
    view_t v;
    // The order of arguments is index, diffuse, ambient, specular, power; the different values
    // would show a swap.
    v.set_lightparam(5, 0.5f, 0.25f, 1.0f, 3);
    EXPECT_EQ(v.light_params[5].ambient, 0.25f);
    EXPECT_EQ(v.light_params[5].diffuse, 0.5f);
    EXPECT_EQ(v.light_params[5].specular, 1.0f);
    EXPECT_EQ(v.light_params[5].power, 3);
    const view_t before = v;
    // The table holds indices 0 to 255, and a write just past either end must leave it as it was.
    v.set_lightparam(256, 1, 1, 1, 1);
    v.set_lightparam(-1, 1, 1, 1, 1);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(v.light_params[i].power, before.light_params[i].power) << i;
}

TEST(view, specular_term) {
    auto m = view_game.make_board();
    m->view->specular_on = true;
    // n = (0, 0, 1), n . l = 0.5 and l.z = 0.2 give r = 2 * 0.5 * 1 - 0.2 = 0.8.
    const float n[3] = {0, 0, 1}, l[3] = {0, 0, 0.2f};
    struct Case {
        int power;
        float specular;
        float want;
    };
    // The power selects how often r is squared, and is not itself the exponent: 1 and -2 give r, 3
    // gives r^2, 6 gives r^4 = 0.4096, 7 gives r^8, and 0 turns the term off. The last two rows
    // check the clamp to 0..1, since 4 * 0.8 = 3.2 becomes 1.
    const Case cases[] = {
        {0, 0.5f, 0.0f},
        {-2, 0.5f, 0.5f * 0.8f},
        {1, 0.5f, 0.5f * 0.8f},
        {3, 0.5f, 0.5f * 0.8f * 0.8f},
        {6, 0.5f, 0.5f * 0.4096f},
        {7, 0.5f, 0.5f * 0.16777216f},
        {1, 4.0f, 1.0f},
        {3, -1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        m->view->set_lightparam(9, 0.0f, 0.0f, c.specular, c.power);
        EXPECT_NEAR(m->compute_specular(n, l, 0.5f, 9), c.want, 1e-6f) << "power " << c.power;
    }
    // The loop ends with a negative specular, which gives 0 for any input, so a positive one is
    // put back before the zero checks below.
    m->view->set_lightparam(9, 0.0f, 0.0f, 0.5f, 3);
    EXPECT_EQ(m->compute_specular(n, l, 0.0f, 9), 0.0f) << "n . l <= 0";
    // Here r = 2 * 0.5 * 1 - 1 = 0, exactly on the limit.
    const float grazing[3] = {0, 0, 1.0f};
    EXPECT_EQ(m->compute_specular(n, grazing, 0.5f, 9), 0.0f) << "r <= 0";
    m->view->specular_on = false;
    EXPECT_EQ(m->compute_specular(n, l, 0.5f, 9), 0.0f) << "switched off";
    // The worked value: power 3, specular 0.5, r = 0.8.
    m->view->specular_on = true;
    EXPECT_NEAR(m->compute_specular(n, l, 0.5f, 9), 0.32f, 1e-6f);
}

TEST(view, pixel_conversion_saturates_and_is_nan_safe) {
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(render3d::pixel_of(std::nanf("")), 0);
    EXPECT_EQ(render3d::pixel_of(inf), INT32_MAX);
    EXPECT_EQ(render3d::pixel_of(-inf), INT32_MIN);
    EXPECT_EQ(render3d::pixel_of(3e9f), INT32_MAX);
    EXPECT_EQ(render3d::pixel_of(-3e9f), INT32_MIN);
    // Fractions are cut toward zero, not rounded down.
    EXPECT_EQ(render3d::pixel_of(-2.7f), -2);
    // This is 2^31 - 128, the largest float below 2^31, so it must convert exactly and not
    // saturate.
    EXPECT_EQ(render3d::pixel_of(2147483520.0f), 2147483520);
    // A singular view (zoom 0) still projects without undefined behaviour.
    view_t v;
    v.set_viewport(248.0f, 211.0f, 0.0f, 495.0f, 0.0f, 383.0f);
    point_t p{};
    // y and z stay 0, so the projection meets 0 / 0 and the row becomes NaN, which pixel_of turns
    // into 0.
    p.x = 1.0f;
    v.project_point(&p);
    EXPECT_EQ(p.iy, 0);
}

// A view with a rotated, translated object matrix, looking at the frustum
// through random boxes.
TEST(view, box_test_never_culls_a_box_with_a_corner_inside) {
    // A fixed seed repeats the same boxes on each run with the same library, so a reported box
    // number can be found again.
    std::mt19937 rng(24);
    std::uniform_real_distribution<float> any(-1.0f, 1.0f);
    view_t v;
    v.set_zoom(400.0f, 400.0f);
    v.set_viewport(248.0f, 211.0f, 20.0f, 470.0f, 10.0f, 370.0f);
    int inside_boxes = 0, culled = 0;
    for (int i = 0; i < 4000; ++i) {
        // A rotation about a random axis, a translation ahead of the eye.
        const float angle = 3.14159f * any(rng);
        float ax = any(rng), ay = any(rng), az = any(rng);
        // The small addend keeps the divisions below from dividing by zero if all three components
        // are 0.
        const float len = std::sqrt(ax * ax + ay * ay + az * az) + 1e-6f;
        ax /= len, ay /= len, az /= len;
        const float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
        const float r[9] = {t * ax * ax + c,      t * ax * ay + s * az, t * ax * az - s * ay,
                            t * ax * ay - s * az, t * ay * ay + c,      t * ay * az + s * ax,
                            t * ax * az + s * ay, t * ay * az - s * ax, t * az * az + c};
        float m[12];
        for (int k = 0; k < 9; ++k) m[k] = r[k];
        m[9] = 60.0f * any(rng);
        m[10] = 60.0f * any(rng);
        // z runs from -20 to 60, so boxes behind, around and ahead of the eye all occur.
        m[11] = 40.0f * any(rng) + 20.0f;
        v.set_translation_matrix(m);
        game::model_bounds b;
        for (int k = 0; k < 3; ++k) {
            b.centre[k] = 20.0f * any(rng);
            // The shift by 1 keeps half extents within 0 to 20, never negative.
            b.half_extent[k] = 10.0f * (any(rng) + 1.0f);
        }
        bool corner_inside = false;
        // Bits 0, 1 and 2 of the corner number pick the sign along x, y and z.
        for (int corner = 0; corner < 8; ++corner) {
            point_t p{};
            p.x = b.centre[0] + (corner & 1 ? 1 : -1) * b.half_extent[0];
            p.y = b.centre[1] + (corner & 2 ? 1 : -1) * b.half_extent[1];
            p.z = b.centre[2] + (corner & 4 ? 1 : -1) * b.half_extent[2];
            v.transform_point(&p);
            // The edge planes are compared after multiplying by z instead of dividing, which holds
            // only for positive z, so that is tested first.
            if (p.z > 0 && p.z * v.frustum_top <= p.y && p.y <= p.z * v.frustum_bottom &&
                p.z * v.frustum_left <= p.x && p.x <= p.z * v.frustum_right)
                corner_inside = true;
        }
        const bool out = v.outside(b);
        culled += out;
        inside_boxes += corner_inside;
        // The check goes one way only: a box can cross the frustum with no corner inside it, so a
        // box without one may rightly be kept or culled.
        if (corner_inside) {
            ASSERT_FALSE(out) << "box " << i;
        }
    }
    // These counts keep the loop from passing emptily, for instance with an outside() that culls
    // nothing.
    EXPECT_GT(inside_boxes, 100);
    EXPECT_GT(culled, 100) << "the test must see boxes culled too";

    // Boxes straight ahead of an identity matrix.
    v.init_translation_matrix();
    game::model_bounds behind{{0, 0, -5}, {1, 1, 2}, 0};
    EXPECT_TRUE(v.outside(behind)) << "farthest z is -3";
    // This x lies on the left edge plane at z = 50, so the next box reaches 2 units to each side
    // of it.
    const float left_x = v.frustum_left * 50.0f;
    game::model_bounds straddling{{left_x, 0, 50}, {2, 2, 2}, 0};
    EXPECT_FALSE(v.outside(straddling));
    // Its right side is still 38 units beyond that plane's x at z = 50, far more than the plane
    // shifts over the box's depth of 48 to 52.
    game::model_bounds far_left{{left_x - 40.0f, 0, 50}, {2, 2, 2}, 0};
    EXPECT_TRUE(v.outside(far_left));
}

} // namespace
