// Edge smoothing: the worked pixels, what is never touched, the parts case,
// and a result that does not depend on how the bands were scheduled.
#include <gtest/gtest.h>

#include <random>

#include "board/model1.h"
#include "tests/support/video_board.h"
#include "video/row_pool.h"

namespace {

using namespace test_support;

video_game edge_game{"m1edge"};
constexpr uint32_t laid = 0x40000000u;  // laid before the 3D in a whole picture

TEST(edge_smoothing, worked_pixels) {
    // A 5 x 5 whole picture of black laid before the 3D; the centre and its
    // neighbours as each case gives them.
    struct Case {
        const char* name;
        uint32_t c, l, r, u, d;
        uint32_t want;
    };
    const uint32_t grey = laid | 0x505050;
    const Case cases[] = {
        {"grey to the right", 0, laid, grey, laid, laid, 0x010101},
        {"grey right and below: the tie takes below", 0, laid, grey, laid, grey, 0x080808},
        {"grey above: a horizontal edge moves up", 0, laid, laid, grey, laid, 0x010101},
        {"blue step below the threshold", 0, laid, laid | 0x0000FF, laid, laid, 0},
        {"no 3D in the neighbourhood", laid, laid, laid | 0xFFFFFF, laid, laid, 0},
    };
    auto m = edge_game.make_board();
    for (const Case& c : cases) {
        bitmap_rgb32 f(5, 5, laid);
        f.at(2, 2) = c.c;
        f.at(1, 2) = c.l;
        f.at(3, 2) = c.r;
        f.at(2, 1) = c.u;
        f.at(2, 3) = c.d;
        m->edge_smooth(f, false);
        EXPECT_EQ(f.at(2, 2), c.want) << c.name;
        for (uint32_t p : f.pixels) EXPECT_EQ(p >> 24, 0u) << c.name << ": a whole picture ends opaque";
    }

    bitmap_rgb32 one(16, 8, 0x00336699);
    m->edge_smooth(one, false);
    for (const auto& list : m->edge_lists) EXPECT_TRUE(list.empty()) << "one colour: nothing marked";
    EXPECT_EQ(m->edge_lists.size(), 64u);
}

TEST(edge_smoothing, borders_and_the_parts_case) {
    auto m = edge_game.make_board();
    std::mt19937 rng(5);
    bitmap_rgb32 f(12, 9);
    for (uint32_t& p : f.pixels) p = rng() & 0xFFFFFF;
    const bitmap_rgb32 before = f;
    m->edge_smooth(f, false);
    size_t changed = 0;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const bool border = x == 0 || y == 0 || x == f.width - 1 || y == f.height - 1;
            if (border) {
                EXPECT_EQ(f.at(x, y), before.at(x, y)) << x << ", " << y;
            }
            changed += f.at(x, y) != before.at(x, y);
        }
    EXPECT_GT(changed, 0u) << "random colours have edges to smooth";

    // Drawn as parts: undrawn pixels are the parts below (here solid white).
    model1::gpu_parts parts;
    part_placement white;
    white.dst = {0, 0, 12, 9};
    white.colour = 0xFFFFFF;
    parts.placements.push_back(white);
    m->parts_target = &parts;
    bitmap_rgb32 p(12, 9, 0xFF000000u);
    p.at(5, 4) = 0x00000000;  // one black 3D pixel
    p.at(1, 1) = 0x7F000000;  // a partly transparent pixel far away keeps its alpha
    m->drawn_rows[0] = 0x40000000, m->drawn_rows[1] = -1;
    bitmap_rgb32 untouched = p;
    m->edge_smooth(p, true);
    EXPECT_EQ(p.pixels, untouched.pixels) << "nothing drawn: nothing examined";
    m->drawn_rows[0] = 4, m->drawn_rows[1] = 4;
    m->edge_smooth(p, true);
    EXPECT_NE(p.at(5, 4), 0u) << "pulled towards the white below the frame";
    EXPECT_EQ(p.at(5, 4) >> 24, 0u);
    EXPECT_EQ(p.at(1, 1), 0x7F000000u) << "alpha of unwritten pixels stays";
    EXPECT_NE(p.at(5, 3), 0xFF000000u) << "the undrawn pixel above the black one is smoothed";
    EXPECT_EQ(m->drawn_rows[0], 3) << "and its row counts as drawn";
    EXPECT_EQ(m->drawn_rows[1], 5);
    m->parts_target = nullptr;
}

TEST(edge_smoothing, bands_do_not_change_the_result) {
    // M1_THREADS gives this program workers; a run started inside a run goes
    // serially on one thread, which is the reference.
    ASSERT_GT(row_pool::get().worker_count(), 0);
    auto m = edge_game.make_board();
    std::mt19937 rng(9);
    bitmap_rgb32 f(320, 200);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            f.at(x, y) = (((x / 7 + y / 5) % 3 == 0) ? laid : 0u) | (((x / 3) * 0x10305 + (y / 4) * 0x050301 + (rng() & 0x0F0F0F)) & 0xFFFFFF);
    bitmap_rgb32 pooled = f, serial = f;
    m->edge_smooth(pooled, false);
    row_pool::get().run(1, [&](int32_t, int32_t) { m->edge_smooth(serial, false); }, 1, false, "serial");
    EXPECT_EQ(pooled.pixels, serial.pixels);
    size_t changed = 0;
    for (size_t i = 0; i < f.pixels.size(); ++i) changed += pooled.pixels[i] != (f.pixels[i] & 0xFFFFFF);
    EXPECT_GT(changed, 1000u);
}

} // namespace
