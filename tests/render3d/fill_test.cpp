// The CPU fill of one polygon: high-resolution coverage against an exact
// pixel-centre reference, shared edges, the native scan converter's fixed
// point, lines, translucency at both resolutions, outlines, and corners far
// outside any picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "board/model1.h"
#include "common/picture.h"
#include "tests/support/video_board.h"

namespace {

using render3d::point_t;
using render3d::quad_t;
using test_support::video_game;

video_game fill_game{"m1fill"};

// A board drawing at `scale` into a picture of w x h whose view clip is the whole picture.
struct fill_bench {
    std::unique_ptr<model1> m = fill_game.make_board();
    bitmap_rgb32 picture;
    point_t corners[4];
    explicit fill_bench(int scale, int w = 160, int h = 120) : picture(w, h, undrawn_pixel) {
        m->set_render_scale(scale);
        m->view->clip_left = 0, m->view->clip_top = 0;
        m->view->clip_right = w - 1, m->view->clip_bottom = h - 1;
    }
    // Corners in frame pixels; the integer positions truncate.
    void draw(const std::array<std::array<float, 2>, 4>& at, uint32_t colour) {
        quad_t q;
        for (int i = 0; i < 4; ++i) {
            corners[i] = point_t{};
            corners[i].fx = at[i][0], corners[i].fy = at[i][1];
            corners[i].ix = render3d::pixel_of(at[i][0]), corners[i].iy = render3d::pixel_of(at[i][1]);
            q.p[i] = &corners[i];
        }
        q.colour = colour;
        m->fill_quad(picture, m->view.get(), q);
    }
    int count(uint32_t value) const { return int(std::count(picture.pixels.begin(), picture.pixels.end(), value)); }
};

// Pixel (x, y) is covered when its centre has an odd number of edge
// crossings at or left of it, each edge taken from its upper end inclusive to
// its lower end exclusive. Centres closer than 1e-3 pixels to a crossing are
// left out of the comparison (the rasteriser works in float).
enum class cover { no, yes, unsure };
cover reference(const std::array<std::array<float, 2>, 4>& at, int x, int y) {
    const double xc = x + 0.5, yc = y + 0.5;
    int left = 0;
    for (int i = 0; i < 4; ++i) {
        const auto& a = at[i];
        const auto& b = at[(i + 1) % 4];
        if (a[1] == b[1]) continue;
        const auto& top = a[1] < b[1] ? a : b;
        const auto& bottom = a[1] < b[1] ? b : a;
        if (!(top[1] <= yc && bottom[1] > yc)) continue;
        const double cross = (yc - top[1]) * (double(bottom[0]) - top[0]) / (double(bottom[1]) - top[1]) + top[0];
        if (cross != xc && std::fabs(cross - xc) < 1e-3) return cover::unsure;
        if (cross <= xc) ++left;
    }
    return left % 2 ? cover::yes : cover::no;
}

TEST(polygon_fill, hd_coverage_matches_the_pixel_centre_rule) {
    std::mt19937 rng(26);
    std::uniform_real_distribution<float> u(-30.0f, 190.0f);
    fill_bench b(2);
    int covered = 0;
    for (int i = 0; i < 150; ++i) {
        std::array<std::array<float, 2>, 4> at;
        for (auto& c : at) c = {u(rng), u(rng) * 0.75f};
        // Every fifth quad sits on the pixel lattice's half positions: the
        // top-left rule decides its edges exactly.
        if (i % 5 == 0)
            for (auto& c : at) c = {std::round(c[0]) + 0.5f, std::round(c[1]) + 0.5f};
        std::fill(b.picture.pixels.begin(), b.picture.pixels.end(), undrawn_pixel);
        b.draw(at, 0x123456);
        for (int y = 0; y < b.picture.height; ++y)
            for (int x = 0; x < b.picture.width; ++x) {
                const cover want = reference(at, x, y);
                if (want == cover::unsure) continue;
                const bool got = b.picture.at(x, y) == 0x123456u;
                covered += got;
                ASSERT_EQ(got, want == cover::yes) << "quad " << i << " pixel " << x << "," << y;
            }
    }
    EXPECT_GT(covered, 100000);
}

TEST(polygon_fill, shared_edges_are_covered_once) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 120.0f);
    int convex_quads = 0;
    fill_bench b(2);
    // Convex quads only: there the diagonal 0-2 splits the quad into two
    // triangles that meet along it and make exactly the quad.
    for (int i = 0; i < 200 && convex_quads < 40; ++i) {
        std::array<float, 2> p[4];
        for (auto& c : p) c = {u(rng), u(rng)};
        const auto turn = [&](int a, int b, int c) {
            return (p[b][0] - p[a][0]) * (p[c][1] - p[a][1]) - (p[b][1] - p[a][1]) * (p[c][0] - p[a][0]) > 0;
        };
        const bool convex = turn(0, 1, 2) == turn(1, 2, 3) && turn(1, 2, 3) == turn(2, 3, 0) &&
                            turn(2, 3, 0) == turn(3, 0, 1);
        if (!convex) continue;
        ++convex_quads;
        auto drawn = [&](const std::array<std::array<float, 2>, 4>& at) {
            std::fill(b.picture.pixels.begin(), b.picture.pixels.end(), undrawn_pixel);
            b.draw(at, 1);
            return b.picture.pixels;
        };
        const std::vector<uint32_t> first = drawn({p[0], p[1], p[2], p[2]});
        const std::vector<uint32_t> second = drawn({p[0], p[2], p[3], p[3]});
        const std::vector<uint32_t> whole = drawn({p[0], p[1], p[2], p[3]});
        for (size_t k = 0; k < whole.size(); ++k) {
            ASSERT_FALSE(first[k] == 1 && second[k] == 1) << "triangles " << i << " pixel " << k << " drawn twice";
            ASSERT_EQ(whole[k] == 1, first[k] == 1 || second[k] == 1) << "quad " << i << " pixel " << k;
        }
    }
    EXPECT_EQ(convex_quads, 40);
}

TEST(polygon_fill, native_scan_conversion) {
    // The left edge moves one pixel left over three rows: slope -65536 / 3
    // truncates to -21845, so the last row still starts at column 9 (with
    // -21846 it would start at 8).
    fill_bench b(1);
    b.draw({{{10, 0}, {30, 0}, {30, 3}, {9, 3}}}, 0x0000FF);
    for (int y = 0; y <= 3; ++y) {
        int first = -1;
        for (int x = 0; x < 40 && first < 0; ++x)
            if (b.picture.at(x, y) == 0x0000FFu) first = x;
        EXPECT_EQ(first, y == 0 ? 10 : 9) << "row " << y;
    }

    struct Case {
        const char* name;
        std::array<std::array<float, 2>, 4> at;
        int pixels;
        std::vector<std::array<int, 2>> lit;
    };
    const Case cases[] = {
        {"flat: one row from the leftmost to the rightmost corner", {{{5, 7}, {12, 7}, {3, 7}, {9, 7}}}, 10, {{3, 7}, {12, 7}}},
        {"two positions: a line", {{{10, 10}, {10, 10}, {20, 15}, {20, 15}}}, 11, {{10, 10}, {20, 15}, {15, 12}}},
        {"one position: one pixel", {{{4, 4}, {4, 4}, {4, 4}, {4, 4}}}, 1, {{4, 4}}},
        {"outside the rows", {{{4, -9}, {8, -9}, {8, -2}, {4, -2}}}, 0, {}},
    };
    for (const Case& c : cases) {
        fill_bench f(1);
        f.draw(c.at, 0x00FF00);
        EXPECT_EQ(f.count(0x00FF00), c.pixels) << c.name;
        for (auto [x, y] : c.lit) EXPECT_EQ(f.picture.at(x, y), 0x00FF00u) << c.name << " at " << x << "," << y;
    }
}

TEST(polygon_fill, translucency_markers_and_stipple) {
    const uint32_t red = 0x1F00000u | 0x1000000u;  // 0xF00000, translucent
    // Native resolution: a checkerboard of even x ^ y, the rest untouched.
    fill_bench native(1);
    std::fill(native.picture.pixels.begin(), native.picture.pixels.end(), 0x00000777u);
    native.draw({{{0, 0}, {20, 0}, {20, 10}, {0, 10}}}, red);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            EXPECT_EQ(native.picture.at(x, y), (x ^ y) & 1 ? 0x777u : 0xF00000u) << x << "," << y;

    // Render scale 2: half the colour marked 0xFD over nothing, the average
    // marked with bit 24 over a pixel, and a second blend changes nothing.
    fill_bench hd(2);
    model1::s_blend_top = 0x40000000;
    model1::s_blend_bottom = -1;
    hd.picture.at(5, 5) = 0x00202020u;
    hd.draw({{{0, 0}, {20, 0}, {20, 10}, {0, 10}}}, red);
    EXPECT_EQ(hd.picture.at(1, 1), 0xFD780000u);
    EXPECT_EQ(hd.picture.at(5, 5), 0x01881010u);
    hd.draw({{{0, 0}, {20, 0}, {20, 10}, {0, 10}}}, 0x10000FFu);
    EXPECT_EQ(hd.picture.at(5, 5), 0x01881010u);
    EXPECT_EQ(model1::s_blend_top, 0);
    EXPECT_EQ(model1::s_blend_bottom, 9);

    // A negative colour word is drawn as its complement.
    fill_bench negative(2);
    negative.draw({{{0, 0}, {4, 0}, {4, 4}, {0, 4}}}, ~0x00345678u);
    EXPECT_EQ(negative.picture.at(1, 1), 0x00345678u);
}

TEST(polygon_fill, quad_colour_hook_outlines_or_hides) {
    for (bool hide : {true, false}) {
        fill_bench b(2);
        b.m->callbacks.quad_colour = [hide](uint32_t, uint32_t) -> std::optional<uint32_t> {
            if (hide) return std::nullopt;
            return 0xABCDEFu;
        };
        b.draw({{{10, 10}, {30, 10}, {30, 30}, {10, 30}}}, 0x111111);
        EXPECT_EQ(b.count(0x111111), 0);
        EXPECT_EQ(b.count(0xABCDEF), hide ? 0 : 80) << "the outline of a 20 x 20 square";
        if (!hide) {
            EXPECT_EQ(b.picture.at(20, 20), undrawn_pixel) << "inside stays";
        }
    }
}

// A corner beyond 16383 but inside the 16.16 range keeps its place: the
// edge towards it has its own slope (clamping the corner would bend it).
TEST(polygon_fill, far_corners_keep_their_edges_slope) {
    const struct {
        float far_x;
    } cases[] = {{20000.0f}, {32000.0f}, {-30000.0f}};
    for (const auto& c : cases) {
        fill_bench b(1, 496, 384);
        // From (248, 0) to the far corner at row 1000, back along row 1000.
        b.draw({{{248, 0}, {c.far_x, 1000}, {248, 1000}, {248, 1000}}}, 0x00FF00);
        for (const int y : {10, 100, 300}) {
            // The far edge's exact column at row y, as the 16.16 walk has it.
            const int64_t slope = (int64_t{248} * 65536 - int64_t(c.far_x) * 65536) / (0 - 1000);
            const int64_t edge = (int64_t{248} * 65536 + slope * y) >> 16;
            const int column = int(std::clamp<int64_t>(edge, 0, 495));
            const int inside = c.far_x > 0 ? column - 1 : column + 1;
            EXPECT_EQ(b.picture.at(inside, y), 0x00FF00u) << c.far_x << " row " << y;
            if (column > 0 && column < 495) {
                const int outside = c.far_x > 0 ? column + 2 : column - 2;
                EXPECT_EQ(b.picture.at(outside, y), undrawn_pixel) << c.far_x << " row " << y;
            }
        }
    }
}

TEST(polygon_fill, corners_far_outside_stay_in_range) {
    const float big = 3e9f, inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    const std::array<std::array<float, 2>, 4> shapes[] = {
        {{{-big, -big}, {big, -big}, {big, big}, {-big, big}}},
        {{{-1e30f, 5}, {1e30f, 6}, {50, 1e30f}, {40, -1e30f}}},
        {{{-inf, 5}, {inf, 60}, {50, inf}, {nan, 7}}},
        {{{40000, 3}, {-40000, 4}, {70, 50000}, {20, -40000}}},
    };
    for (int scale : {1, 2, 3}) {
        for (const auto& at : shapes) {
            fill_bench b(scale);
            b.draw(at, 0x445566);
            EXPECT_LE(b.count(0x445566), b.picture.width * b.picture.height);
        }
        // A huge polygon over the whole picture covers all of it.
        fill_bench b(scale);
        b.draw(shapes[0], 0x445566);
        EXPECT_EQ(b.count(0x445566), b.picture.width * b.picture.height) << "scale " << scale;
    }
}

} // namespace
