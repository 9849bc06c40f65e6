// The wide screen: HUD pinning of tiles, polygons and viewports, layer 1's
// band updates, curtains and pattern continuation of widened layer sides,
// pattern stitching and its cache, and the sides of opaque back layers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "board/model1.h"
#include "common/picture.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"
#include "tests/video/wide_fixture.h"
#include "video/tile_memory.h"
#include "video/wide_screen.h"

namespace {

using namespace test_support;
using namespace wide_fixture;

// Checks how a picture 496 columns wide is carried into a frame with extra columns on both sides.
// Board tests build their boards from this one game record and then set the HUD state byte in work
// RAM, poke tiles and refresh the planes, or push 3D points. Curtain, side-fill and clipping tests
// paint pictures directly instead, so that a rule can be tried at an exact pixel count. The
// stitcher and its cache also run alone, without a board. In the widened pictures native column x
// lies at extra + x, and `undrawn` marks an empty pixel.
video_game wide_game{"m1wide", hud_profile()};

TEST(hud_pinning, states_and_edges) {
    auto m = wide_board(wide_game);
    const float e = static_cast<float>(m->extra_columns);
    struct Case {
        uint8_t state;
        float min_x, max_x;
        float want;
    };
    // In state 18 an extent that ends at 215 goes left by e, and one from 210 to 230 stays. On the
    // right a start of 281 moves, while 280 still gives 0. States 3 and 7 pin in the same way;
    // state 4 pins nothing.
    const Case cases[] = {
        {18, 200, 215, -e}, {18, 210, 230, 0}, {18, 281, 300, e}, {18, 280, 300, 0},
        {3, 200, 215, -e},  {7, 281, 290, e},  {4, 200, 215, 0},  {4, 281, 300, 0},
    };
    for (const Case& c : cases) {
        m->work_ram[0x1138] = c.state;
        EXPECT_EQ(m->hud_edge_offset(c.min_x, c.max_x), c.want) << int(c.state) << " " << c.min_x;
        // Must equal the plain edge_shift in state 4 as well, so unlike the check above it may not
        // depend on the state byte.
        EXPECT_EQ(m->screen_edge_offset(c.min_x, c.max_x), (wide_screen::edge_shift(c.min_x, c.max_x, e)));
    }
    // Viewports and translations move only on an exact match, in a pinned state.
    m->work_ram[0x1138] = 18;
    EXPECT_EQ(m->hud_view_offset(100.0f, 200.0f, true).offset, -e);
    EXPECT_EQ(m->hud_view_offset(100.5f, 200.0f, true).offset, 0.0f);
    EXPECT_EQ(m->hud_view_offset(100.0f, 200.0f, false).offset, 0.0f);  // a viewport entry only
    EXPECT_EQ(m->hud_view_offset(30.0f, 40.0f, false).offset, e);
    m->work_ram[0x1138] = 4;
    EXPECT_EQ(m->hud_view_offset(100.0f, 200.0f, true).offset, 0.0f);
    m->work_ram[0x1138] = 18;
    render3d::point_t point;
    point.fx = 10.75f;
    m->set_render_scale(2);
    // The offset is in native columns and the point in render pixels, so the scale comes in: 10.75
    // - 2.5 * 2 = 5.75. The integer copy ix has to be renewed along with fx.
    m->pin_hud_point(&point, -2.5f);
    EXPECT_EQ(point.fx, 5.75f);
    EXPECT_EQ(point.ix, 5);
    // The state byte still holds 18, so the zero offset below comes from the wide switch alone;
    // the same pair gave e further up.
    m->wide = false;
    EXPECT_FALSE(m->hud_edge_pinning_active());
    EXPECT_EQ(m->hud_view_offset(30.0f, 40.0f, false).offset, 0.0f);
}

// Direct polygons and HUD objects of the 3D follow the screen edge of their side.
TEST(hud_pinning, polygons_follow_their_edge) {
    struct Case {
        const char* name;
        uint8_t state;
        float from, to;  // native columns of a direct group
        int moved;       // in units of extra
    };
    const Case cases[] = {
        {"left group", 18, 100, 150, -1},
        {"right group", 18, 300, 350, 1},
        {"middle group", 18, 200, 300, 0},
        {"state 4", 4, 100, 150, 0},
    };
    for (const Case& c : cases) {
        display_list l;
        // 248 is the viewport centre set below. At depth 1 the point -148 therefore projects back
        // to native column 100, the number in the table.
        l.direct(0x40000, {c.from - 248, 0, 1}, {c.to - 248, 0, 1}, {{0x0102, 0, {c.from - 248, 50, 1}}});
        auto m = wide_board(wide_game);
        m->work_ram[0x1138] = c.state;
        poke_display_list(*m, 0, l);
        m->set_current_render_list();
        m->view->set_viewport(248.0f, 211.0f, 0.0f, 495.0f, 0.0f, 383.0f);
        const render3d::point_t* p = m->point_end;
        m->push_direct(0);
        const float e = static_cast<float>(m->extra_columns), s = m->view->scale;
        EXPECT_NEAR(p[0].fx / s - e, c.from + c.moved * e, 1e-3f) << c.name;
        EXPECT_NEAR(p[1].fx / s - e, c.to + c.moved * e, 1e-3f) << c.name;
    }

    // A listed HUD object is drawn extra columns to the right, and the view is
    // left as it was.
    std::vector<uint8_t> rom;
    const std::vector<uint32_t> model = encode_model({-1, -1, 10}, {1, -1, 10}, {{1 | 3 << 8 | 1 << 10, {0, 0, -1}, {-1, 1, 10}, {1, 1, 10}}});
    place_words(rom, 0x100, model);
    // The same model goes in twice, so the two pushes differ in their address only, and the
    // distance between their first points is the HUD shift, not a difference in shape.
    place_words(rom, 0x100 + static_cast<uint32_t>(model.size()), model);
    for (const uint8_t state : {18, 4}) {
        auto m = wide_board(wide_game, rom);
        m->work_ram[0x1138] = state;
        m->view->set_zoom(400.0f, 400.0f);
        m->view->set_viewport(248.0f, 211.0f, 0.0f, 495.0f, 0.0f, 383.0f);
        m->view->init_translation_matrix();
        const float shift = m->view->shift_x;
        float depth = 0.0f;
        m->next_batch();
        const render3d::point_t* listed = m->point_end;
        m->push_object(0x40000, 0x100, 0, depth, 0, nullptr, false, false);
        const render3d::point_t* other = m->point_end;
        m->push_object(0x40000, 0x100 + static_cast<uint32_t>(model.size()), 0, depth, 0, nullptr, false, false);
        ASSERT_GT(m->point_end - other, 0);
        const float moved = state == 18 ? static_cast<float>(m->extra_columns) * m->view->scale : 0.0f;
        EXPECT_NEAR(listed[0].fx - other[0].fx, moved, 1e-3f) << int(state);
        // The shift belongs to one object. If it stayed in shift_x, objects pushed later would
        // move along with it.
        EXPECT_EQ(m->view->shift_x, shift);
    }
}

// HUD tile groups on layer 1: where each group's pixels end up.
TEST(hud_pinning, tile_groups_move_to_the_edges) {
    struct Group {
        int row, column, width;  // tiles
        int moved;               // in units of extra: -1, 0 or +1
    };
    struct Case {
        const char* name;
        uint8_t state;
        std::vector<Group> groups;
    };
    // Tiles are 8 pixels wide, so the first case meets the same limits in pixels: columns 25 and
    // 26 end at 215 and go left, 26 to 28 reach 231 and stay, 36 starts at 288 and goes right, 35
    // starts at 280 and stays.
    const Case cases[] = {
        {"extents in state 18", 18, {{45, 25, 2, -1}, {40, 26, 3, 0}, {2, 36, 2, 1}, {30, 35, 1, 0}}},
        {"state 3 moves only the bottom bands", 3, {{10, 2, 2, 0}, {44, 2, 2, -1}, {45, 55, 3, 1}}},
        {"state 4 moves nothing", 4, {{45, 2, 2, 0}, {45, 55, 3, 0}}},
    };
    for (const Case& c : cases) {
        auto m = wide_board(wide_game);
        m->work_ram[0x1138] = c.state;
        for (const Group& g : c.groups)
            for (int i = 0; i < g.width; ++i) put_tile(*m, g.row, g.column + i, hud_solid);
        refresh(*m);
        const bitmap_rgb32& p = m->cached_layer(1, 0).picture;
        const int e = m->extra_columns;
        for (const Group& g : c.groups) {
            const int x = e + 8 * g.column + g.moved * e;
            const int y = 8 * g.row + 3;
            EXPECT_NE(p.at(x, y), undrawn) << c.name << " group at " << g.column;
            EXPECT_NE(p.at(x + 8 * g.width - 1, y), undrawn) << c.name << " group at " << g.column;
            if (g.moved != 0) {
                // A moved group must also be gone from its native place, or the HUD would show
                // twice.
                EXPECT_EQ(p.at(e + 8 * g.column, y), undrawn) << c.name << " group at " << g.column;
            }
        }
    }
}

// A HUD change that keeps the plan is redrawn band by band and gives the
// picture a full redraw gives; a change of shape falls back to a full redraw.
TEST(hud_bands, band_update_equals_full_redraw) {
    const std::vector<tile_at> hud = {{45, 2, hud_solid}, {45, 3, hud_solid}, {46, 55, hud_solid}, {20, 30, plain_tile}};
    struct Case {
        const char* name;
        std::vector<tile_at> change;
        bool band_update;
    };
    // A band update is allowed while the set of HUD cells stays the same, whatever characters they
    // hold. Adding column 4 beside 2 and 3, or turning a HUD cell into a plain one, alters that
    // set and with it the plan.
    const Case cases[] = {
        {"digit changes in place", {{45, 3, hud_striped}}, true},
        {"plain tile changes", {{20, 30, plain_other}}, true},
        {"HUD grows a cell", {{45, 4, hud_solid}}, false},
        {"HUD cell becomes plain", {{46, 55, plain_tile}}, false},
    };
    for (const Case& c : cases) {
        auto m = wide_board(wide_game);
        for (const tile_at& t : hud) put_tile(*m, t.row, t.column, t.character);
        refresh(*m);
        m->cached_layer(1, 0);
        const uint64_t updates = m->wide_state.band_updates;
        for (const tile_at& t : c.change) put_tile(*m, t.row, t.column, t.character);
        ++m->frame_number;
        refresh(*m);
        const model1::layer_cache& cache = m->cached_layer(1, 0);
        // The counter shows which path was taken. Both paths must end in equal pixels, so the
        // picture comparison below can't tell them apart.
        EXPECT_EQ(m->wide_state.band_updates - updates, c.band_update ? 1u : 0u) << c.name;

        auto fresh = wide_board(wide_game);
        for (const tile_at& t : hud) put_tile(*fresh, t.row, t.column, t.character);
        for (const tile_at& t : c.change) put_tile(*fresh, t.row, t.column, t.character);
        refresh(*fresh);
        const model1::layer_cache& whole = fresh->cached_layer(1, 0);
        EXPECT_TRUE(cache.picture.pixels == whole.picture.pixels) << c.name;
        // The drawn range of each row is compared too, because stale limits would pass the pixel
        // check unnoticed.
        EXPECT_EQ(cache.row_first, whole.row_first) << c.name;
        EXPECT_EQ(cache.row_end, whole.row_end) << c.name;
    }
}

// A layer asked for before any picture decoded the planes is drawn from
// them all the same: the picture of a board whose planes were refreshed.
TEST(hud_bands, a_layer_before_any_refresh_is_drawn_from_decoded_planes) {
    auto m = wide_board(wide_game, {}, false);
    put_tile(*m, 45, 2, hud_solid);
    ASSERT_TRUE(m->tile_memory.plane_colour[0].empty()) << "nothing decoded yet";
    const std::vector<uint32_t> first = m->cached_layer(1, 0).picture.pixels;
    auto refreshed = wide_board(wide_game);
    put_tile(*refreshed, 45, 2, hud_solid);
    refresh(*refreshed);
    EXPECT_TRUE(first == refreshed->cached_layer(1, 0).picture.pixels);
}

TEST(hud_bands, shape_change_refuses_and_leaves_the_picture) {
    auto m = wide_board(wide_game);
    put_tile(*m, 45, 2, hud_solid);
    refresh(*m);
    model1::layer_cache& cache = m->cached_layer(1, 0);
    const std::vector<uint32_t> before = cache.picture.pixels;
    put_tile(*m, 45, 8, hud_solid);
    refresh(*m);
    // Bit 45 selects tile row 45, where the new cell at column 8 has changed the shape. The
    // refusal has to come before any pixel is written, since the old picture must survive it.
    EXPECT_FALSE(m->rebuild_hud_bands(cache, uint64_t{1} << 45));
    EXPECT_TRUE(cache.picture.pixels == before);
    // With no band asked for there is nothing to refuse, so the same outdated cache gives true.
    EXPECT_TRUE(m->rebuild_hud_bands(cache, 0));
}

// ---- Curtains ----

TEST(curtains, drawn_count_and_period) {
    struct Case {
        const char* name;
        std::function<void(row_maker&)> make;
        bool curtain;
        int period;  // 0: sides not continued
    };
    // A hole of 50 leaves 446 of 496 pixels, 89.9 percent, and one of 49 leaves 447, 90.1 percent,
    // so the limit of nine tenths falls between them. An empty pixel at column 0 rules a row out
    // even with 495 drawn. Rows of period 2 or 63 are no curtains, but their sides carry the
    // pattern on.
    const Case cases[] = {
        {"446 drawn", [](row_maker& r) { r.solid(0x123456); r.hole(100, 50); }, false, 0},
        {"447 drawn", [](row_maker& r) { r.solid(0x123456); r.hole(100, 49); }, true, 0},
        {"left edge empty", [](row_maker& r) { r.solid(0x123456); r.hole(0, 1); }, false, 0},
        {"single colour", [](row_maker& r) { r.periodic(1, 0); }, true, 0},
        {"period 2", [](row_maker& r) { r.periodic(2, 0); }, false, 2},
        {"period 63 inexact", [](row_maker& r) { r.periodic(63, 0); r.blemish(250); }, false, 63},
    };
    for (const Case& c : cases) {
        auto m = wide_board(wide_game);
        model1::layer_cache cache = empty_cache(*m);
        row_maker rows(*m, cache);
        for (int y = 100; y < 104; ++y) {
            rows.at(y);
            c.make(rows);
        }
        const uint64_t threads = m->wide_state.stitch_threads;
        m->find_curtains(cache, 2, 0);
        // The periods in this table are continued without the stitcher, even where a blemish
        // breaks the repeat, so its thread counter may not move.
        EXPECT_EQ(m->wide_state.stitch_threads, threads) << c.name;
        for (int y = 100; y < 104; ++y) {
            EXPECT_EQ(cache.curtain_rows[y], c.curtain ? 1 : 0) << c.name << " row " << y;
            if (c.period) {
                EXPECT_TRUE(rows.sides_continue(y)) << c.name << " row " << y;
            }
        }
        EXPECT_EQ(cache.curtain_rows[99], 0) << c.name;
    }
}

TEST(curtains, only_on_widened_transparent_layers) {
    auto m = wide_board(wide_game);
    model1::layer_cache cache = empty_cache(*m);
    row_maker rows(*m, cache);
    rows.at(5).solid(0x00ABCDEF);
    m->find_curtains(cache, 2, LAYER_OPAQUE);
    EXPECT_EQ(cache.curtain_rows[5], 0);
    m->wide = false;
    m->find_curtains(cache, 2, 0);
    EXPECT_EQ(cache.curtain_rows[5], 0);
    m->wide = true;
    m->find_curtains(cache, 2, 0);
    EXPECT_EQ(cache.curtain_rows[5], 1);
    EXPECT_EQ(m->curtain_pixel(cache, 5, 0), 0x00ABCDEFu);
}

// Inexact patterns of a long period over several rows are stitched: each
// row's sides continue the pattern that the row shows, and an unchanged
// screen finds the result in the cache.
TEST(curtains, long_inexact_patterns_are_stitched) {
    struct Case {
        const char* name;
        int period, rows;
        bool stitched;
    };
    // Period 64 is one more than the longest in the table of the drawn-count test. It is stitched
    // from two rows on; a single row is continued without threads.
    const Case cases[] = {
        {"period 64 over two rows", 64, 2, true},
        {"period 100 over 40 shifted rows", 100, 40, true},
        {"period 64 on one row", 64, 1, false},
    };
    for (const Case& c : cases) {
        auto m = wide_board(wide_game);
        model1::layer_cache cache = empty_cache(*m);
        row_maker rows(*m, cache);
        // Rows 0 to 3 are shifted by 0, 1, 0 and 2, so neighbours differ by up to two columns. The
        // blemish keeps each row from repeating exactly.
        for (int r = 0; r < c.rows; ++r) rows.at(200 + r).periodic(c.period, r / 3 + (r % 2)).blemish(240);
        const uint64_t threads = m->wide_state.stitch_threads;
        m->find_curtains(cache, 2, 0);
        EXPECT_EQ(m->wide_state.stitch_threads - threads, c.stitched ? 2u : 0u) << c.name;
        if (c.rows == 40) write_png(cache.picture, picture_path("wide_stitched_sides.png"));
        for (int r = 0; r < c.rows; ++r) {
            EXPECT_TRUE(rows.sides_continue(200 + r)) << c.name << " row " << r;
            EXPECT_EQ(cache.row_first[200 + r], 0);
            EXPECT_EQ(cache.row_end[200 + r], cache.picture.width);
        }
        const uint64_t after = m->wide_state.stitch_threads;
        // The first call has filled the sides, but the centre is unchanged. The result must come
        // from the cache, which shows as a thread counter that stands still.
        m->find_curtains(cache, 2, 0);
        EXPECT_EQ(m->wide_state.stitch_threads, after) << c.name << ": the same pens stitched again";
    }
}

// ---- Pattern stitching ----

TEST(stitch_pattern, offsets_join_shifted_rows) {
    constexpr int period = 100, rows = 30;
    // One pattern; each row is the one above moved by -1, 0 or +1 columns.
    const std::vector<uint8_t> base = random_pens(period, 7);
    // The moves add up to 3 in ten rows. The drift peaks at 9 columns in row 24, well inside the
    // offset limit of 40 checked below.
    const int moves[] = {1, 1, 1, 0, 1, -1, -1, 0, 0, 1};
    std::vector<uint8_t> pens(static_cast<size_t>(rows) * period);
    std::vector<int> shift(rows);
    for (int r = 0; r < rows; ++r) {
        shift[r] = r ? shift[r - 1] + moves[r % 10] : 0;
        // The added period is needed because % keeps the sign in C++: in row 1, with shift 1,
        // column 0 gives -1 and then 99, the last pen of the base.
        for (int i = 0; i < period; ++i) pens[r * period + i] = base[((i - shift[r]) % period + period) % period];
    }
    const wide_screen::stitch_result a = wide_screen::stitch_pattern(pens.data(), rows, period);
    const wide_screen::stitch_result b = wide_screen::stitch_pattern(pens.data(), rows, period);
    EXPECT_EQ(a.period, period);
    EXPECT_EQ(a.offsets, b.offsets);
    ASSERT_EQ(a.offsets.size(), static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        EXPECT_GE(a.offsets[r], 0);
        EXPECT_LE(a.offsets[r], 2 * period / 5);
    }
    // Read from their offsets, neighbouring rows are the same pattern.
    for (int r = 0; r + 1 < rows; ++r) {
        // Only differences are compared, because the first row may start anywhere within the
        // limit. A row moved right by one column must be read from one column further on.
        EXPECT_EQ(a.offsets[r + 1] - a.offsets[r], shift[r + 1] - shift[r]) << "row " << r;
        for (int i = 0; i < period; ++i)
            ASSERT_EQ(pens[r * period + (a.offsets[r] + i) % period], pens[(r + 1) * period + (a.offsets[r + 1] + i) % period])
                << "row " << r << " column " << i;
    }
}

TEST(stitch_pattern, cache_empties_at_the_33rd_pattern) {
    wide_screen::stitch_cache cache;
    for (uint64_t h = 1; h <= 32; ++h) cache.store(h, {static_cast<int32_t>(h), {}});
    EXPECT_EQ(cache.size(), 32u);
    ASSERT_TRUE(cache.find(5).has_value());
    EXPECT_EQ(cache.find(5)->period, 5);
    cache.store(5, {55, {}});  // a stored hash again also empties a full cache
    EXPECT_EQ(cache.size(), 1u);
    // These 31 entries join the one left by hash 5 and fill the cache to 32, so the new hash 999
    // is what empties it.
    for (uint64_t h = 100; h < 131; ++h) cache.store(h, {1, {}});
    EXPECT_EQ(cache.size(), 32u);
    cache.store(999, {9, {}});
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_FALSE(cache.find(100).has_value());
    EXPECT_EQ(cache.find(999)->period, 9);
}

// ---- Backdrop sides ----

TEST(backdrop_colour, tolerance_of_one_percent) {
    // 50 columns x 384 rows: 19200 pixels, 192 may differ.
    constexpr int t = 50 * 384 / 100;
    struct Case {
        const char* name;
        int differing;  // the first pixels scanned, in a colour of their own
        uint32_t asked;
        bool found;
    };
    const Case cases[] = {
        {"T differ, colour given", t, 0x00112233, true},
        {"T + 1 differ, colour given", t + 1, 0x00112233, false},
        {"T differ, majority found", t, undrawn, true},
        {"T + 1 differ, majority found", t + 1, undrawn, false},
        {"nothing differs, first pixel wins", 0, undrawn, true},
    };
    for (const Case& c : cases) {
        bitmap_rgb32 p(80, 384, 0x00112233);
        // The odd pixels fill the range from its top left corner, 50 to a row: 192 of them make
        // three rows and 42 pixels of the fourth. As they are scanned first, simply taking the
        // first colour met would give the wrong majority.
        for (int i = 0; i < c.differing; ++i) p.at(10 + i % 50, i / 50) = 0x00FF0000;
        const auto got = model1::backdrop_colour(p, 10, 60, c.asked);
        EXPECT_EQ(got.found, c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(got.colour, 0x00112233u) << c.name;
        }
    }
}

TEST(backdrop_sides, side_fill_rules) {
    constexpr uint32_t marker = 0x00ABABAB;
    struct Case {
        const char* name;
        std::function<uint32_t(int x, int y, int e)> centre;  // colour of centre column x at row y
        std::function<uint32_t(int y, bool left)> want;       // of each side at row y
    };
    // A side that still shows the marker was not written at all, which differs from being filled
    // with black. Bands of 8 rows are carried outward row by row. Bands of 4 are not, and as their
    // edge has several colours the side turns black. Left and right are judged apart: in the
    // fourth case row 100 alone spoils the right edge.
    const Case cases[] = {
        {"empty edges are left alone", [](int x, int, int) { return x == 0 || x == 495 ? undrawn : 0x00102030u; },
         [](int, bool) { return marker; }},
        {"banded edge follows each row", [](int, int y, int) { return 0x00000100u * static_cast<uint32_t>(y / 8); },
         [](int y, bool) { return 0x00000100u * static_cast<uint32_t>(y / 8); }},
        {"bands of 4 rows are no banded edge", [](int, int y, int) { return 0x00000100u * static_cast<uint32_t>(y / 4); },
         [](int, bool) { return 0u; }},
        {"short band: single colour left, mixed right goes black",
         [](int x, int y, int) { return x == 0 ? 0x00445566u : (y == 100 ? 0x00FF0000u : 0x00778899u); },
         [](int, bool left) { return left ? 0x00445566u : 0u; }},
        {"one empty edge leaves its side alone",
         [](int x, int, int) { return x == 495 ? undrawn : 0x00445566u; },
         [](int, bool left) { return left ? 0x00445566u : marker; }},
    };
    for (const Case& c : cases) {
        auto m = wide_board(wide_game);
        const int e = m->extra_columns;
        bitmap_rgb32 p(496 + 2 * e, 384, marker);
        for (int y = 0; y < 384; ++y)
            for (int x = 0; x < 496; ++x) p.at(e + x, y) = c.centre(x, y, e);
        m->fill_backdrop_sides(p, 6, LAYER_OPAQUE);
        // The outermost and innermost columns of both sides are read, so a fill that stops short
        // at either end shows up.
        for (int y = 0; y < 384; ++y) {
            ASSERT_EQ(p.at(0, y), c.want(y, true)) << c.name << " row " << y;
            ASSERT_EQ(p.at(e - 1, y), c.want(y, true)) << c.name << " row " << y;
            ASSERT_EQ(p.at(e + 496, y), c.want(y, false)) << c.name << " row " << y;
            ASSERT_EQ(p.at(p.width - 1, y), c.want(y, false)) << c.name << " row " << y;
        }
    }
}

// A back layer of one colour on a wide frame shows its own plane in the
// sides when they hold that colour too (to 1%), small details included.
TEST(backdrop_sides, plane_continued_when_sides_match) {
    auto m = wide_board(wide_game);
    m->video->stretch_back = 0;
    for (int row = 0; row < 64; ++row)
        for (int column = 0; column < 64; ++column)
            poke_tile(*m, name_index(3, row, column), name_entry(row == 10 && column == 60 ? plain_other : plain_tile, false));
    for (int line = 0; line < 384; ++line)  // plane 3 shows where the masks are set
        for (int w = 0; w < 4; ++w) poke_tile(*m, mask_word(1, line, w), 0xFFFF);
    refresh(*m);
    const bitmap_rgb32& p = m->cached_layer(6, LAYER_OPAQUE).picture;
    m->video->stretch_back = 1;
    const int e = m->extra_columns;
    const uint32_t background = p.at(e, 0);
    EXPECT_NE(background, undrawn);
    EXPECT_EQ(p.at(0, 0), background);
    EXPECT_EQ(p.at(p.width - 1, 383), background);
    // Plane column 480 lies 32 columns left of the 4:3 area.
    EXPECT_NE(p.at(e - 32, 83), background);
    // The plane is 64 * 8 = 512 pixels wide and wraps, so its column 480 stands at -32. Column
    // 479, one further left, is background again.
    EXPECT_EQ(p.at(e - 33, 83), background);
}

TEST(backdrop_sides, excluded_rows_of_scrolling_planes) {
    auto m = wide_board(wide_game);
    const int e = m->extra_columns;
    for (const bool opaque : {false, true}) {
        for (const bool line_scroll : {false, true}) {
            // The word is written in both cases, since the four combinations share one board and a
            // set bit would carry over.
            poke_tile(*m, horizontal_word(1), line_scroll ? 0x8000 : 0);
            bitmap_rgb32 p(496 + 2 * e, 384, 0x00123456);
            m->clip_scrolling_sides(p, 3, opaque ? LAYER_OPAQUE : 0);
            // The cut takes the sides from row 300 down, and only with line scroll on. An opaque
            // layer gets black there, a transparent one empty pixels that let other layers show.
            const uint32_t cut = line_scroll ? (opaque ? 0u : undrawn) : 0x00123456u;
            EXPECT_EQ(p.at(0, 300), cut) << opaque << line_scroll;
            EXPECT_EQ(p.at(p.width - 1, 383), cut) << opaque << line_scroll;
            EXPECT_EQ(p.at(e, 300), 0x00123456u);
            EXPECT_EQ(p.at(0, 299), 0x00123456u);
            // Layer 2 (no option bit) keeps its sides.
            bitmap_rgb32 q(496 + 2 * e, 384, 0x00123456);
            m->clip_scrolling_sides(q, 2, 0);
            EXPECT_EQ(q.at(0, 300), 0x00123456u);
        }
    }
}

TEST(backdrop_hash, follows_colour_override) {
    auto m = wide_board(wide_game);
    const uint32_t plain = m->backdrop_hash();
    poke_tile(*m, 0x2345, 0x1111);
    const uint32_t changed = m->backdrop_hash();
    EXPECT_NE(changed, plain);
    // The hash has to use the words as the override gives them. Word 0x2345 comes back as 0, which
    // restores the first hash although memory still holds 0x1111; nullopt leaves the other words
    // as stored.
    m->callbacks.colour_override = [](uint32_t word) -> std::optional<uint16_t> {
        if (word == 0x2345) return uint16_t{0};
        return std::nullopt;
    };
    EXPECT_EQ(m->backdrop_hash(), plain);
}

} // namespace
