// The clipper against a polygon clip in double precision written here: the
// pieces cover the same area, lie inside every edge and keep the winding.
// Then the shapes whose pieces are known, and the capacity failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "board/model1.h"
#include "tests/support/video_board.h"

namespace {

using test_support::video_game;

using render3d::point_t;
using render3d::quad_t;

// Random and hand-made polygons go through clip(), which loads their corners into a board, runs
// the clipper and returns the quads of that batch. The random ones are also cut by
// reference_clip() and measured by projected_area(), and the summed piece_area() of the quads must
// agree. set_view() has to come before clip(), because the projection and the reference both read
// the view it fills. The last tests check single classifications and the limits of the board's
// buffers.
video_game clip_game{"m1clip"};

struct dvec {
    double x, y, z;
};

struct view_setup {
    const char* name;
    float scale;
    bool hd;
    float extra;
};

// Zoom, translation and viewport are the same for both setups, so only scale, hd and extra can
// make their results differ.
void set_view(model1& m, const view_setup& s) {
    m.view->scale = s.scale;
    m.view->hd = s.hd;
    m.view->extra = s.extra;
    m.view->set_zoom(400.0f, 360.0f);
    m.view->set_view_translation(6.0f, -4.0f);
    m.view->set_viewport(248.0f, 211.0f, 0.0f, 495.0f, 12.0f, 371.0f);
}

// Sutherland-Hodgman against the four edge planes through the eye, in double.
std::vector<dvec> reference_clip(std::vector<dvec> poly, const model1::view_t& v) {
    const double fb = v.frustum_bottom, ft = v.frustum_top, fl = v.frustum_left, fr = v.frustum_right;
    // Signed value that is zero on the edge plane and positive inside. It is linear in p, so two
    // of these values also give the crossing point between their corners.
    auto inside = [&](int edge, const dvec& p) {
        switch (edge) {
        case 0: return p.z * fb - p.y;
        case 1: return p.y - p.z * ft;
        case 2: return p.x - p.z * fl;
        default: return p.z * fr - p.x;
        }
    };
    // The output of one edge is the input of the next, so a corner created on one plane can still
    // be cut by a later one.
    for (int edge = 0; edge < 4 && !poly.empty(); ++edge) {
        std::vector<dvec> out;
        for (size_t i = 0; i < poly.size(); ++i) {
            const dvec& a = poly[i];
            const dvec& b = poly[(i + 1) % poly.size()];
            const double fa = inside(edge, a), fb2 = inside(edge, b);
            if (fa >= 0) out.push_back(a);
            // The signs differ here, so fa - fb2 can't be zero and t lies between 0 and 1. With fa
            // = 3 and fb2 = -1, t is 0.75: the crossing is three quarters of the way from a to b.
            if ((fa >= 0) != (fb2 >= 0)) {
                const double t = fa / (fa - fb2);
                out.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)});
            }
        }
        poly = out;
    }
    return poly;
}

// Signed area in frame pixels of the projection (the view's own formula, in double).
double projected_area(const std::vector<dvec>& poly, const model1::view_t& v) {
    double area = 0;
    auto fx = [&](const dvec& p) {
        return ((double(v.zoom_x) * (p.x / p.z) + v.shift_x) + v.centre_x + v.extra) * v.scale;
    };
    auto fy = [&](const dvec& p) { return (v.centre_y - (double(v.zoom_y) * (p.y / p.z) + v.shift_y)) * v.scale; };
    for (size_t i = 0; i < poly.size(); ++i) {
        const dvec& a = poly[i];
        const dvec& b = poly[(i + 1) % poly.size()];
        // Shoelace sum: the sign tells the winding, which the pieces must share with the whole
        // polygon.
        area += fx(a) * fy(b) - fx(b) * fy(a);
    }
    return area / 2;
}

// Same shoelace sum as projected_area(), so the signs compare directly. A triangle stored with its
// last corner twice works too, as the repeated side adds nothing.
double piece_area(const quad_t& q) {
    double area = 0;
    for (int i = 0; i < 4; ++i) {
        const point_t* a = q.p[i];
        const point_t* b = q.p[(i + 1) % 4];
        area += double(a->fx) * b->fy - double(b->fx) * a->fy;
    }
    return area / 2;
}

// Appends a polygon's corners to the board's points and clips it.
std::vector<quad_t> clip(model1& m, const std::vector<dvec>& corners) {
    m.next_batch();
    point_t* c = m.point_end;
    for (int i = 0; i < 4; ++i) {
        // A triangle repeats its last corner: with three corners, i = 3 reads index 2 again.
        const dvec& d = corners[std::min<size_t>(i, corners.size() - 1)];
        c[i] = point_t{};
        c[i].x = float(d.x), c[i].y = float(d.y), c[i].z = float(d.z);
        // Projection divides by z, so only corners in front of the eye get frame coordinates.
        if (c[i].z > 0) m.view->project_point(&c[i]);
    }
    // Claims the four corners before clipping, so points the clipper adds come after them;
    // known_shapes counts from there.
    m.point_end += 4;
    quad_t q;
    q.colour = 0x123456;
    for (int i = 0; i < 4; ++i) q.p[i] = &c[i];
    m.fclip_push_quad(0, q, 0);
    // The quads are copied but their corner pointers still lead into the board's points, so use
    // them while the board lives and before its points are overwritten.
    return std::vector<quad_t>(m.quad_batch, m.quad_end);
}

TEST(clipper, pieces_match_a_double_precision_clip) {
    const view_setup setups[] = {{"native", 1.0f, false, 0.0f}, {"HD widened", 3.0f, true, 40.0f}};
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const view_setup& s : setups) {
        auto m = clip_game.make_board();
        set_view(*m, s);
        const model1::view_t& v = *m->view;
        // Hd moves the right and bottom limits out by one pixel before scaling. For x limits of 0
        // and 495, the widened setup gives (0 + 40) * 3 = 120 and (495 + 1 + 40) * 3 = 1608.
        const double left = (v.x_min + s.extra) * s.scale, right = (v.x_max + (s.hd ? 1 : 0) + s.extra) * s.scale;
        const double top = v.y_min * s.scale, bottom = (v.y_max + (s.hd ? 1 : 0)) * s.scale;
        int clipped = 0, dropped = 0;
        for (int i = 0; i < 3000; ++i) {
            // A planar convex polygon, corners in order around an ellipse.
            const double z = 5 + 45 * (u(rng) + 1);
            const dvec centre{0.9 * z * u(rng), 0.7 * z * u(rng), z};
            const dvec a{0.5 * z * u(rng), 0.5 * z * u(rng), 0.3 * z * u(rng)};
            const dvec b{0.5 * z * u(rng), 0.5 * z * u(rng), 0.3 * z * u(rng)};
            std::vector<double> angles;
            const bool triangle = i % 3 == 0;
            for (int k = 0; k < (triangle ? 3 : 4); ++k) angles.push_back(3.14159265 * (u(rng) + 1));
            // Going round the ellipse in angle order keeps the polygon convex and free of
            // crossings, which a single signed area relies on.
            std::sort(angles.begin(), angles.end());
            std::vector<dvec> poly;
            for (double t : angles)
                poly.push_back({centre.x + std::cos(t) * a.x + std::sin(t) * b.x,
                                centre.y + std::cos(t) * a.y + std::sin(t) * b.y,
                                centre.z + std::cos(t) * a.z + std::sin(t) * b.z});
            bool in_front = true;
            for (const dvec& p : poly) in_front = in_front && p.z > 0.5;
            if (!in_front) continue;
            // The reference works from the float corners the clipper sees.
            for (dvec& p : poly) p = {double(float(p.x)), double(float(p.y)), double(float(p.z))};

            const double whole = projected_area(poly, v);
            // Under one pixel of area, rounding could decide the sign, and the winding check would
            // mean nothing.
            if (std::fabs(whole) < 1.0) continue;
            const double want = std::fabs(projected_area(reference_clip(poly, v), v));
            const std::vector<quad_t> pieces = clip(*m, poly);
            double got = 0;
            for (const quad_t& q : pieces) {
                const double a = piece_area(q);
                got += std::fabs(a);
                // Slivers are left out of the winding check for the same reason, but their area
                // still counts in the sum.
                if (std::fabs(a) > 1e-2) {
                    EXPECT_EQ(a > 0, whole > 0) << s.name << " polygon " << i << ": winding";
                }
                EXPECT_EQ(q.colour, 0x123456u);
                for (const point_t* p : q.p) {
                    EXPECT_GE(p->fx, left - 1e-2) << s.name << " polygon " << i;
                    EXPECT_LE(p->fx, right + 1e-2) << s.name << " polygon " << i;
                    EXPECT_GE(p->fy, top - 1e-2) << s.name << " polygon " << i;
                    EXPECT_LE(p->fy, bottom + 1e-2) << s.name << " polygon " << i;
                }
            }
            // Gaps or overlaps between pieces show up as a wrong sum. The allowance grows with the
            // uncut polygon: 10000 pixels of area allow 1.05.
            ASSERT_NEAR(got, want, 1e-4 * std::fabs(whole) + 0.05) << s.name << " polygon " << i;
            // A single piece counts as cut only if more than a pixel of area went missing. These
            // counts prove that the random polygons really reach the cutting and dropping paths.
            clipped += pieces.size() > 1 || (pieces.size() == 1 && want < std::fabs(whole) - 1);
            dropped += pieces.empty();
        }
        EXPECT_GT(clipped, 300) << s.name << ": too few polygons were cut";
        EXPECT_GT(dropped, 100) << s.name << ": too few polygons were dropped";
    }
}

TEST(clipper, known_shapes) {
    auto m = clip_game.make_board();
    set_view(*m, {"native", 1.0f, false, 0.0f});
    const model1::view_t& v = *m->view;
    // At depth z the left plane is at x = l and the top plane at y = t, so l + 5 is inside and l -
    // 5 outside, while t - 3 is outside.
    const double z = 10, l = v.frustum_left * z, t = v.frustum_top * z;
    struct Case {
        const char* name;
        std::vector<dvec> corners;
        size_t pieces;
        long new_points;
        bool second_is_triangle;
    };
    // With one corner cut off, three corners and two new points make a pentagon, stored as a quad
    // and a triangle. With two opposite corners cut off, four sides cross the edge, giving four
    // new points.
    const Case cases[] = {
        {"corner 2 beyond the left edge", {{l + 5, 0, z}, {l + 5, 3, z}, {l - 5, 3, z}, {l + 2, -3, z}}, 2, 2, true},
        {"all corners beyond the left edge", {{l - 5, 0, z}, {l - 1, 3, z}, {l - 5, 3, z}, {l - 2, -3, z}}, 0, 0, false},
        {"corners 0 and 2 beyond the top edge", {{0, t - 3, z}, {3, t + 3, z}, {0, t - 3 + 0.5, z}, {-3, t + 3, z}},
         2, 4, true},
        {"inside whole", {{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}}, 1, 0, false},
    };
    for (const Case& c : cases) {
        const std::vector<quad_t> pieces = clip(*m, c.corners);
        EXPECT_EQ(pieces.size(), c.pieces) << c.name;
        EXPECT_EQ(m->point_end - (m->point_batch + 4), c.new_points) << c.name;
        if (c.second_is_triangle && pieces.size() == 2) {
            // A triangle holds the same pointer in its last two corners, not merely equal
            // coordinates.
            EXPECT_EQ(pieces[1].p[2], pieces[1].p[3]) << c.name;
        }
    }
    // Corners 0 and 2 outside the top edge, 1 and 3 inside: two triangles.
    const std::vector<quad_t> bow = clip(*m, cases[2].corners);
    ASSERT_EQ(bow.size(), 2u);
    EXPECT_EQ(bow[0].p[2], bow[0].p[3]);
}

TEST(clipper, a_point_behind_the_eye_is_outside_some_edge) {
    auto m = clip_game.make_board();
    set_view(*m, {"HD", 2.0f, true, 10.0f});
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-100.0f, 100.0f);
    for (int i = 0; i < 2000; ++i) {
        point_t behind{}, inside{};
        // Every tenth point gets z = 0, on the eye plane itself. For negative z the bottom and top
        // distances add up to z * (bottom - top), which is below zero, so at least one of them
        // must be outside.
        behind.x = u(rng), behind.y = u(rng), behind.z = -std::fabs(u(rng)) * (i % 10 != 0);
        inside.z = 10.0f;
        quad_t q;
        q.p[0] = &behind;
        // The other three corners share one point on the view axis, so only the bit of corner 0
        // may be set.
        q.p[1] = q.p[2] = q.p[3] = &inside;
        int level = 0;
        const unsigned mask = m->fclip_classify(level, q);
        EXPECT_EQ(mask, 1u) << behind.x << "," << behind.y << "," << behind.z;
        EXPECT_LT(level, 4);
    }
}

TEST(clipper, capacity_failure_ends_the_process) {
    // The threadsafe style runs the test binary again for the child process, and what a death
    // statement does to its board never reaches this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto m = clip_game.make_board();
            m->point_end = m->points.get() + model1::point_capacity;
            m->require_geometry_space(1, 0);
        },
        testing::ExitedWithCode(1), "Model 1 renderer: geometry capacity exceeded \\(2000000 points, 0 quads\\)");
    // The message reports 4 points because clip() claims its corners before the clipper asks for
    // room for a quad.
    EXPECT_EXIT(
        {
            auto m = clip_game.make_board();
            set_view(*m, {"native", 1.0f, false, 0.0f});
            m->quad_end = m->quad_batch = m->quads.get() + model1::quad_capacity;
            clip(*m, {{0, 0, 10}, {1, 0, 10}, {1, 1, 10}});
        },
        testing::ExitedWithCode(1), "Model 1 renderer: geometry capacity exceeded \\(4 points, 1000000 quads\\)");
    auto m = clip_game.make_board();
    m->point_end = m->points.get() + model1::point_capacity - 1;
    m->require_geometry_space(1, 0);
    // The request only checks for room: point_end has not moved, and the caller advances it.
    EXPECT_EQ(m->point_end - m->points.get(), model1::point_capacity - 1) << "the last point still fits";
}

} // namespace
