// Direct polygons (display-list command 2): command length, corners and
// links, the level word, translucent polygons, groups and the widening of
// groups that span the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "board/model1.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

namespace {

using namespace test_support;
using render3d::point_t;
using render3d::quad_t;

// Builds small display lists of direct polygons, decodes them with push_direct and checks the
// quads and points it leaves in the board's batches. Each command adds its points and quads behind
// those already there, so a test finds its own output from the batch start or from a point_end
// saved beforehand. The position push_direct returns is where the next command starts, and
// skip_direct must reach the same position without drawing. The later tests check how points
// joined by shared polygons form groups, how a group as wide as the picture is stretched, and a
// full tgp_render with extreme coordinates.
video_game direct_game{"m1direct"};

// A board whose list 0 holds `l` at position 0, selected, with a centred
// viewport and palette entry 4096 + 9 (red 3, green 5, blue 7) at texture 0x40000.
std::unique_ptr<model1> direct_board(const display_list& l) {
    // The list has to be in memory and selected before a test calls push_direct directly, because
    // no walk runs here to select it.
    auto m = direct_game.make_board();
    poke_display_list(*m, 0, l);
    m->set_current_render_list();
    m->view->set_viewport(248.0f, 211.0f, 0.0f, 495.0f, 0.0f, 383.0f);
    // Five bits per channel: 3 + 160 + 7168 = 7331. The three values differ, so swapped channels
    // would show in the colour.
    m->palette_ram[4096 + 9] = 3 | 5 << 5 | 7 << 10;
    m->render_memories.texture_ram[0] = 9;
    // Since 7 is odd, the truncated products repeat only after 65536 entries, so a lookup at a
    // wrong index reads a different word.
    for (size_t i = 0; i < m->colour_table_ram.size(); ++i) m->colour_table_ram[i] = static_cast<uint16_t>(i * 7);
    return m;
}

// Checks that skip_direct and push_direct agree on where a command ends, over 200 random record
// lists on one board.
TEST(direct_polygons, skip_ends_where_push_ends_on_random_records) {
    std::mt19937 rng(25);
    auto m = direct_board(display_list{});
    for (int i = 0; i < 200; ++i) {
        std::vector<direct_record> records(rng() % 12);
        for (direct_record& r : records) {
            // Low bits give a record type from 1 to 3, bits 8 and 9 a link from 0 to 3, and bits
            // 12 and 13 are set at random.
            r.flags = static_cast<uint16_t>((1 + rng() % 3) | (rng() % 4) << 8 | (rng() % 2) << 12 | (rng() % 2) << 13);
            r.level = static_cast<uint16_t>(rng());
            r.n2 = {float(rng() % 200) - 100, float(rng() % 200) - 100, 5};
            r.n3 = {float(rng() % 200) - 100, float(rng() % 200) - 100, 6};
        }
        display_list l;
        // Every tenth list, from i = 9 on, is left without its end record.
        const bool open = i % 10 == 9;
        // The nop takes words 0 and 1, so the command under test starts at position 2.
        l.nop().direct(0x40000, {1, 2, 3}, {4, 5, 6}, records, open);
        const int encoded = static_cast<int>(l.words.size());
        // An open command runs on into records of type 1 over the whole ring.
        if (open) l.words.resize(0x8000, 1);
        // Pads a closed list with zeros to the full ring, so the copy below also wipes what the
        // previous round left.
        l.words.resize(0x8000, 0);
        std::copy(l.words.begin(), l.words.end(), m->list_data[0]);
        // The board is reused, so the batches are started afresh before each list is decoded.
        m->next_batch();
        const int skipped = m->skip_direct(2);
        EXPECT_EQ(m->push_direct(2), skipped) << "list " << i;
        if (open) {
            // The returned position is not wrapped to the ring. An open command starts at 2 and
            // may finish the record it is in, hence the small allowance above 0x8000.
            EXPECT_GE(skipped, 0x8000) << "list " << i << ": one ring at most";
            EXPECT_LE(skipped, 0x8000 + 2 + 20 + 20 + 2) << "list " << i;
        } else {
            EXPECT_EQ(skipped, encoded) << "list " << i;
        }
    }
}

TEST(direct_polygons, corners_links_levels_and_translucency) {
    // A type 1 record carries its own depth and a second corner N3, while the type 2 record below
    // has only N2.
    const direct_record quad{0x0101, 0x0200, {-10, 10, 3}, 7.5f, {10, 10, 4}};
    const direct_record triangle{0x0102, 0x8000, {0, 30, 9}};
    const direct_record hidden{0x0002, 0x7E00, {5, 5, 1}};  // link 0
    display_list l;
    l.direct(0x40000, {-10, -10, 1}, {10, -10, 2}, {quad, triangle, hidden});
    auto m = direct_board(l);
    const int next = m->push_direct(0);
    EXPECT_EQ(next, static_cast<int>(l.words.size()));
    // Fatal on failure, because the checks below index both quads.
    ASSERT_EQ(m->quad_end - m->quad_batch, 2) << "the link-0 record draws nothing";
    // Two starting corners plus two points for each of the three records, the triangle and the
    // undrawn record included.
    EXPECT_EQ(m->point_end - m->point_batch, 2 + 2 + 2 + 2) << "but appends its corners";
    const quad_t& q = m->quad_batch[0];
    EXPECT_EQ(q.depth, 7.5f);
    EXPECT_EQ(q.colour, m->table_colour(3, 5, 7, 1)) << "level word 0x0200";
    EXPECT_EQ(q.p[0]->x, -10.0f) << "A = V0";
    EXPECT_EQ(q.p[1]->x, 10.0f) << "B = V1";
    // Screen x is 248 - 10 = 238, and screen y is 211 + 10 = 221 because y points up in the list
    // and down in the picture.
    EXPECT_EQ(q.p[0]->fx, 238.0f);
    EXPECT_EQ(q.p[0]->fy, 221.0f);
    const quad_t& t = m->quad_batch[1];
    EXPECT_EQ(t.p[0], q.p[2]) << "link 1: A = N2";
    EXPECT_EQ(t.p[1], q.p[1]) << "link 1: B stays";
    // A triangle still takes two separate points, so its last two corner pointers differ.
    EXPECT_NE(t.p[2], t.p[3]);
    EXPECT_EQ(t.p[3]->y, 30.0f);
    EXPECT_EQ(t.depth, 9.0f) << "a triangle's depth is N2's z";
    EXPECT_EQ(t.colour, m->table_colour(3, 5, 7, 63)) << "level word 0x8000";

    struct Level {
        uint16_t word;
        int level;
    };
    // The level is the word divided by 512 and capped at 63: 0x1200 / 512 = 9, 0x01FF gives 0, and
    // 0x8000 gives 64, which becomes 63.
    for (const Level& lv : {Level{0x8000, 63}, Level{0x7E00, 63}, Level{0x0200, 1}, Level{0x1200, 9}, Level{0x01FF, 0}}) {
        display_list one;
        one.direct(0x40000, {0, 0, 1}, {20, 0, 1}, {{0x0102, lv.word, {0, 20, 1}}});
        auto b = direct_board(one);
        b->push_direct(0);
        ASSERT_EQ(b->quad_end - b->quad_batch, 1);
        EXPECT_EQ(b->quad_batch[0].colour, b->table_colour(3, 5, 7, lv.level)) << "level word " << lv.word;
    }

    // Translucent: texture word 0 takes palette colour 0, and bit 24 is set;
    // a polygon shrunk to one pixel is not appended, its points stay.
    display_list see_through;
    // Address 0x40001 is texture word 1, which direct_board leaves at zero. Flag bit 13 makes the
    // polygon translucent.
    see_through.direct(0x40001, {0, 0, 1}, {20, 0, 1}, {{0x2102, 0, {0, 20, 1}}});
    auto b = direct_board(see_through);
    // The top byte is set to show that it is dropped: 0x123456 with bit 24 added gives 0x01123456.
    b->palette_colours[0] = 0xAB123456;
    b->push_direct(0);
    ASSERT_EQ(b->quad_end - b->quad_batch, 1);
    EXPECT_EQ(b->quad_batch[0].colour, 0x1123456u);
    display_list dot;
    // All corners fall into pixel (248, 211): columns 248, 248.5 and 248.2, rows 211, 211 and
    // 211.3.
    dot.direct(0x40001, {0, 0, 1}, {0.5f, 0, 1}, {{0x2102, 0, {0.2f, -0.3f, 1}}});
    auto d = direct_board(dot);
    d->push_direct(0);
    EXPECT_EQ(d->quad_end, d->quad_batch);
    EXPECT_EQ(d->point_end - d->point_batch, 4);
}

TEST(direct_polygons, texture_cursor_outside_texture_memory_ends_the_command) {
    display_list l;
    // 0xFFFFF is the last texture address. The first polygon still uses it, while the second is
    // looked up at 0x100000, one past the end.
    l.direct(0xFFFFF, {0, 0, 1}, {20, 0, 1}, {{0x0102, 0, {0, 20, 1}}, {0x1102, 0, {5, 20, 1}}});
    auto m = direct_board(l);
    testing::internal::CaptureStderr();
    // The full command length is returned even though decoding stopped, so a walk can go on with
    // the next command.
    EXPECT_EQ(m->push_direct(0), static_cast<int>(l.words.size()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Model 1 renderer: direct polygon texture address out of range (frame 0, texture 00100000)\n");
    EXPECT_EQ(m->quad_end - m->quad_batch, 1) << "the polygon before stays";
}

TEST(direct_polygons, groups_equal_a_brute_force_grouping) {
    auto m = direct_game.make_board();
    std::mt19937 rng(3);
    for (int round = 0; round < 30; ++round) {
        m->next_batch();
        const int n = 2 + static_cast<int>(rng() % 40);
        // Only the addresses of these points matter to the expected grouping, so no coordinates
        // are set.
        point_t* first = m->point_end;
        m->point_end += n;
        const int polygons = static_cast<int>(rng() % 20);
        for (int i = 0; i < polygons; ++i) {
            quad_t q;
            // Corners may repeat within a polygon, and some points may belong to no polygon at
            // all.
            for (point_t*& p : q.p) p = first + rng() % static_cast<unsigned>(n);
            *m->quad_end++ = q;
        }
        // Brute force: grow each point's set through shared polygons until it stops.
        std::vector<std::vector<bool>> linked(static_cast<size_t>(n), std::vector<bool>(static_cast<size_t>(n)));
        // A point used by no polygon must form a group of its own.
        for (int i = 0; i < n; ++i) linked[i][i] = true;
        for (const quad_t* q = m->quad_batch; q != m->quad_end; ++q)
            for (const point_t* a : q->p)
                for (const point_t* b : q->p) linked[a - first][b - first] = true;
        // Transitive closure: the middle point k has to be the outermost loop, otherwise chains of
        // several polygons could be missed.
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    if (linked[i][k] && linked[k][j]) linked[i][j] = true;
        const std::vector<size_t> groups = m->direct_groups(first, m->quad_batch);
        ASSERT_EQ(groups.size(), static_cast<size_t>(n));
        // Compares which points share a group rather than the group numbers, so any numbering
        // passes.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                ASSERT_EQ(groups[i] == groups[j], linked[i][j]) << "round " << round << " points " << i << ", " << j;
    }
}

TEST(direct_polygons, groups_spanning_the_picture_are_widened) {
    struct Case {
        const char* name;
        float left_column;
        bool widened;
    };
    // The two cases differ only in the left edge, 0.0 against 0.6, and lie on either side of the
    // limit for widening.
    const Case cases[] = {{"0.0 to 495.9", 0.0f, true}, {"0.6 to 495.9", 0.6f, false}};
    for (const Case& c : cases) {
        display_list l;
        // Columns are centre + x: 248 + x.
        const float left = c.left_column - 248.0f, right = 495.9f - 248.0f;
        l.direct(0x40000, {left, 0, 1}, {right, 0, 1}, {{0x0101, 0, {right, 50, 1}, 1.0f, {left, 50, 1}}});
        l.direct(0x40000, {-100, 0, 1}, {100, 0, 1}, {{0x0102, 0, {0, 50, 1}}});  // a group of its own
        auto m = direct_board(l);
        m->set_aspect(16.0f / 9.0f);
        m->set_render_scale(2);
        m->extra_columns = 40;
        m->view->extra = 40.0f;
        m->wide = true;
        // Set again after the scale and the 40 extra columns, since direct_board set the viewport
        // before they were known.
        m->view->set_viewport(248.0f, 211.0f, 0.0f, 495.0f, 0.0f, 383.0f);
        const int second = m->push_direct(0);
        const float scale = m->view->scale;
        const point_t* p = m->point_batch;
        // Undoes the render scale and the 40 extra columns. At scale 2 a point at fx 80 is column
        // 0, and a widened left edge at column -40 has fx 0.
        auto column = [&](const point_t& q) { return q.fx / scale - 40.0f; };
        const float shift = c.widened ? 40.0f : 0.0f;
        EXPECT_NEAR(column(p[0]), c.left_column - shift, 1e-3f) << c.name;
        EXPECT_NEAR(column(p[1]), 495.9f + shift, 1e-3f) << c.name;
        EXPECT_NEAR(column(p[2]), 495.9f + shift, 1e-3f) << c.name;
        EXPECT_NEAR(column(p[3]), c.left_column - shift, 1e-3f) << c.name;
        // The integer coordinate must follow the moved float one.
        EXPECT_EQ(p[0].ix, static_cast<int>(p[0].fx)) << c.name;
        // Points of the second command are appended here, after those of the first.
        point_t* own = m->point_end;
        m->push_direct(second);
        EXPECT_NEAR(column(own[0]), 148.0f, 1e-3f) << c.name << ": a narrow group stays";
        // The extra columns stay in place; only the widening is switched off before the first
        // command is decoded again.
        m->wide = false;
        point_t* unwidened = m->point_end;
        m->push_direct(0);
        EXPECT_NEAR(column(unwidened[0]), c.left_column, 1e-3f) << c.name << ": nothing without the wide decision";
    }
}

// Direct polygons are never clipped: game floats far outside any picture go
// through the walk and the fill at both resolutions without leaving 32 bits.
TEST(direct_polygons, extreme_corners_draw_within_the_picture) {
    // 3e38 is still finite but close to the largest float, so doubling it for scale 2 overflows to
    // infinity.
    const float big = 3e38f, inf = std::numeric_limits<float>::infinity();
    for (int scale : {1, 2}) {
        display_list l;
        l.viewport(248, 211, 0, 39, 495, 422)
            .direct(0x40000, {-big, -big, 1}, {big, -big, 1}, {{0x0101, 0x8000, {big, big, 1}, 0.5f, {-big, big, 1}}})  // nearest: drawn last
            .direct(0x40000, {-inf, 5, 1}, {inf, 7, 1}, {{0x2102, 0x8000, {std::nanf(""), 1e20f, 1}}})
            .direct(0x40000, {-40000, 3, 1}, {40000, 90, 1}, {{0x0101, 0x8000, {70000, -50000, 1}, 2.0f, {9, 1e9f, 1}}})
            .end();
        auto m = direct_board(l);
        // Without this write tgp_render would not walk the list.
        m->model1_listctl_w(1, 0x1F, 0xFFFF);
        m->set_render_scale(scale);
        // The background is set to opaque black, so the pixel check below depends on what this
        // render draws.
        std::fill(m->frame_picture.pixels.begin(), m->frame_picture.pixels.end(), 0xFF000000u);
        m->tgp_render(m->frame_picture, rectangle::of(m->frame_picture), 0);
        // One polygon per command, including the one with infinite and NaN corners.
        EXPECT_EQ(m->polygons_drawn, 3) << "scale " << scale;
        EXPECT_EQ(m->frame_picture.at(10, 10), m->table_colour(3, 5, 7, 63)) << "scale " << scale << ": the huge square";
    }
}

} // namespace
