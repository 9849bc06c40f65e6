// Replacement sky art: the sky table read from the program image, finding
// and following the sky the plane shows, the hand-over of its picture, the
// resampling and softening arithmetic, and drawing it in place of the
// backdrop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "board/model1.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"
#include "tests/video/sky_fixture.h"
#include "video/sky_art.h"

namespace {

using namespace test_support;
using namespace sky_fixture;

void serial(int32_t count, const sky::range_job& job) { job(0, count); }

video_game sky_game{"m1sky", sky_profile({{"dawn", map_address, 0}})};
video_game two_sky_game{"m1sky2", sky_profile({{"first", map_address, 0}, {"missing", 0x7FF00000u, 0}})};
game::video_profile native_profile() {
    game::video_profile v = sky_profile({{"dawn", map_address, 0}});
    v.sky_native = true;
    v.stretch_back = 1;
    return v;
}
video_game native_game{"m1skyn", native_profile()};
video_game no_sky_game{"m1skyx", sky_profile({})};

TEST(sky_table, from_program_image) {
    struct Case {
        const char* name;
        table t;
        uint32_t row0 = 0;
        int rows, period;
        size_t unique;
        std::vector<std::pair<int, int>> zero_cells;  // (row, column) that read 0
    };
    table clamped{.rows = {2, 2, 2, 60, 2, 2, 2, 2}, .entry = repeating16};
    table strided{.stride = 0xFFFFFFFFu, .entry = repeating16};
    strided.rows = {3, 3, 3, 3, 3, 3, 3, 3};
    const Case cases[] = {
        {"period 16", {.entry = repeating16}, 0, 6, 16, 16, {}},
        {"no repeat", {.entry = [](int r, int c) { return uint16_t(0x100 + r * 7 + c); }}, 0, 6, 256, 256, {}},
        {"period 8", {.entry = [](int r, int c) { return uint16_t(0x100 + r + 8 * (c % 8)); }}, 0, 6, 8, 8, {}},
        // A block's own rows end where its count does; the largest count (at
        // most 48) is the sky's. Columns 16 apart then share their hashes.
        {"rows clamped", clamped, 0, 48, 256, 0, {{2, 0}, {47, 255}}},
        // A stride past the image reads zeros beyond row 0 instead of
        // wrapping back into the table (all columns alike below row 0).
        {"huge stride", strided, 0, 3, 16, 0, {{1, 0}, {2, 200}}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image(0x400000, 0xFF);
        table t = c.t;
        if (t.stride == 0xFFFFFFFFu) {
            t.stride = 32;
            write_table(image, t);
            for (int i = 0; i < 8; ++i) {
                const uint32_t pointer = image[map_address + 8 + 4 * i] | image[map_address + 9 + 4 * i] << 8 |
                                         image[map_address + 10 + 4 * i] << 16;
                put32(image, (pointer & 0xFFFFF) + 0x200000 + 8, 0xFFFFFFFFu);
            }
        } else {
            write_table(image, t);
        }
        const sky_art art = sky::build_sky({image}, {"x", map_address, c.row0});
        ASSERT_EQ(art.rows, c.rows) << c.name;
        EXPECT_EQ(art.period, c.period) << c.name;
        EXPECT_EQ(art.unique_columns.size(), c.unique) << c.name;
        for (const auto& [hash, column] : art.unique_columns) {
            EXPECT_LT(column, c.period) << c.name;
            EXPECT_EQ(sky::map_column_hash(art, column), hash) << c.name;
        }
        for (auto [row, column] : c.zero_cells) EXPECT_EQ(art.map[size_t(row) * 256 + size_t(column)], 0) << c.name;
        EXPECT_EQ(art.map[0], t.entry(0, 0)) << c.name;
        EXPECT_EQ(art.map[255], t.entry(0, 255)) << c.name;
    }
}

TEST(sky_table, row_zero_codes_and_empty_maps) {
    std::vector<uint8_t> image(0x400000, 0xFF);
    write_table(image, {.entry = repeating16});
    // A row-0 table supplies row 0 of the blocks whose count is not 0.
    table row0{.address = 0x300000, .entry = [](int, int c) { return uint16_t(0x1F0 + c / 32); }};
    row0.rows = {1, 0, 1, 0, 1, 0, 1, 0};
    write_table(image, row0);
    const sky_art art = sky::build_sky({image}, {"x", map_address, 0x300000});
    EXPECT_EQ(art.map[0], 0x1F0);
    EXPECT_EQ(art.map[32], repeating16(0, 32));
    EXPECT_EQ(art.map[64], 0x1F2);
    EXPECT_EQ(art.map[256], repeating16(1, 0));
    // Codes in first-occurrence order over all rows, row 0 included.
    EXPECT_EQ(art.palette_codes, (std::vector<int32_t>{3, 2}));
    ASSERT_GE(art.tile_codes.size(), 3u);
    EXPECT_EQ(art.tile_codes[0], 0x1F0);
    EXPECT_EQ(art.tile_codes[1], repeating16(0, 32));

    // No rows, or a table past the image: not a sky.
    std::vector<uint8_t> empty_image(0x400000, 0);
    EXPECT_EQ(sky::build_sky({empty_image}, {"x", map_address, 0}).rows, 0);
    EXPECT_EQ(sky::build_sky({image}, {"x", 0x7FF00000u, 0}).rows, 0);

    auto m = sky_board(two_sky_game, {{.entry = repeating16}});
    EXPECT_EQ(m->sky_names(), (std::vector<std::string>{"first", "missing"}));
    m->init_skies();
    ASSERT_EQ(m->skies.size(), 1u);
    EXPECT_EQ(m->skies[0].name, "first");
}

TEST(sky_find, votes_give_the_offset_modulo_the_period) {
    auto m = sky_board(sky_game, {{.entry = repeating16}});
    struct Case {
        int first_column, scroll;
    };
    for (const Case c : {Case{0, 0}, Case{5, 0}, Case{3, 13}, Case{250, 301}, Case{17, 509}}) {
        show_sky(*m, repeating16, 6, c.first_column, c.scroll);
        next_frame(*m);
        const int x = (-c.scroll) & 0x1FF;  // the plane's source column at the picture's left edge
        ASSERT_EQ(m->sky_candidate, &m->skies[0]) << c.first_column << " " << c.scroll;
        EXPECT_EQ(m->sky_offset, (8 * c.first_column + x) & 127) << c.first_column << " " << c.scroll;
        EXPECT_EQ(m->sky_found_x, x);
        EXPECT_EQ(m->sky_identity(), 0);
    }
    // Another picture on the plane: nothing found, the candidate dropped.
    show_sky(*m, [](int r, int c) { return uint16_t(0x1A0 + r + (c % 3)); }, 6, 0, 0);
    next_frame(*m);
    EXPECT_EQ(m->sky_candidate, nullptr);
    EXPECT_EQ(m->active_sky, nullptr);
    EXPECT_EQ(m->sky_identity(), -1);
}

TEST(sky_find, follows_a_plain_stretch_and_drops_on_disagreement) {
    // One landmark of eight distinct columns in an otherwise plain sky.
    const entry_of landmark = [](int r, int c) {
        return uint16_t(c >= 100 && c < 108 ? 0x140 + 8 * r + (c - 100) : 0x101 + r);
    };
    auto m = sky_board(sky_game, {{.entry = landmark}});
    m->init_skies();
    ASSERT_EQ(m->skies[0].period, 256);
    show_sky(*m, landmark, 6, 90, 0);
    next_frame(*m);
    ASSERT_EQ(m->sky_candidate, &m->skies[0]);
    EXPECT_EQ(m->sky_offset, 8 * 90);
    // Scrolled on into the plain part: no votes, but the columns agree.
    show_sky(*m, landmark, 6, 150, 3);
    next_frame(*m);
    ASSERT_EQ(m->sky_candidate, &m->skies[0]);
    EXPECT_EQ(m->sky_found_x, 509);
    EXPECT_EQ(m->sky_offset, (8 * 90 - 3) & 0x7FF);
    // Offsets that leave every tile between two art tiles compare nothing.
    EXPECT_TRUE(m->sky_agrees(m->skies[0], m->sky_found_x, m->sky_offset));
    EXPECT_FALSE(m->sky_agrees(m->skies[0], m->sky_found_x, m->sky_offset + 3));
    // A plain stretch of another colour no longer agrees.
    show_sky(*m, [](int r, int) { return uint16_t(0x181 + r); }, 6, 0, 3);
    next_frame(*m);
    EXPECT_EQ(m->sky_candidate, nullptr);
}

TEST(sky_find, hand_over_at_the_sixth_sighting_and_ten_frames_later) {
    struct Case {
        const char* name;
        bool stopped, replay;
        int first_active;  // frame of the first sighting is 1
    };
    const Case cases[] = {{"running", false, false, 16}, {"stopped", true, false, 6}, {"replay view", false, true, 1}};
    for (const Case& c : cases) {
        auto m = sky_board(sky_game, {{.entry = repeating16}});
        m->set_render_scale(2);
        m->stopped_redraw = c.stopped;
        m->replay_camera_running.view_in_force = c.replay;
        show_sky(*m, repeating16, 6, 0, 0);
        int first = -1;
        gpu_image early;
        bool pending = false;
        for (int f = 1; f <= 20 && first < 0; ++f) {
            if (!pending && m->sky_job.valid()) {
                m->sky_job.wait();
                pending = m->sky_pending(early);
            }
            next_frame(*m);
            if (m->active_sky) first = f;
        }
        EXPECT_EQ(first, c.first_active) << c.name;
        ASSERT_EQ(m->sky_ready_art, &m->skies[0]) << c.name;
        EXPECT_EQ(m->sky_pixels.size(), size_t(4096) * 6 * 8 * 2) << c.name;
        EXPECT_EQ(m->sky_stats.builds, 1u) << c.name;
        EXPECT_EQ(m->sky_stats.scalings, 1u) << c.name;
        if (pending) {
            // The early look shows the picture the board then takes in, under the same identity.
            EXPECT_EQ(early.width, 4096) << c.name;
            EXPECT_EQ(early.height, 96) << c.name;
            EXPECT_EQ(early.identity, m->sky_generation) << c.name;
            EXPECT_EQ(early.pixels, m->sky_pixels.data()) << c.name;
        }
        if (std::string(c.name) == "running") {
            EXPECT_TRUE(pending) << "the job is polled before it is taken in";
        }
    }
}

TEST(sky_find, changed_content_settles_before_it_is_rendered_again) {
    auto m = sky_board(sky_game, {{.entry = repeating16}});
    m->stopped_redraw = true;
    show_sky(*m, repeating16, 6, 0, 0);
    for (int f = 0; f < 6; ++f) next_frame(*m);
    ASSERT_NE(m->active_sky, nullptr);
    const uint64_t first_hash = m->skies[0].built_hash;
    // A palette change of the sky's bank: the old picture is not drawn while the new one settles.
    poke_palette(*m, 33, 0x7FFF);
    for (int f = 1; f <= 6; ++f) {
        next_frame(*m);
        EXPECT_EQ(m->active_sky != nullptr, f == 6) << f;
    }
    EXPECT_NE(m->skies[0].built_hash, first_hash);
    EXPECT_EQ(m->sky_stats.builds, 2u);
}

sky_art picture_sky(int width, int height, int rows, bool from_tiles, const std::function<uint32_t(int, int)>& colour) {
    sky_art art;
    art.rows = rows;
    art.width = width;
    art.height = height;
    art.from_tiles = from_tiles;
    art.pixels.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) art.pixels[size_t(y) * size_t(width) + size_t(x)] = colour(x, y);
    return art;
}

TEST(sky_scaling, constant_picture_stays_constant_in_every_mode) {
    struct Case {
        int width, height, rows, scale;
        bool from_tiles, smooth;
    };
    const Case cases[] = {
        {2048, 48, 6, 1, true, false}, {2048, 48, 6, 2, true, true},  {2048, 48, 6, 3, true, false},
        {1000, 30, 6, 2, false, false}, {3072, 100, 6, 1, false, true}, {5000, 20, 2, 3, false, false},
        {2048, 16, 2, 1, true, true},
    };
    for (const Case& c : cases) {
        const sky_art art = picture_sky(c.width, c.height, c.rows, c.from_tiles, [](int, int) { return 0xAB5A7F21u; });
        std::vector<uint32_t> out;
        sky::scale_pixels(art, c.scale, c.smooth, out, serial);
        ASSERT_EQ(out.size(), size_t(2048 * c.scale) * size_t(c.rows * 8 * c.scale));
        // The source's alpha byte is dropped.
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint32_t p) { return p == 0x5A7F21u; }))
            << c.width << "x" << c.height << " s" << c.scale << " tiles " << c.from_tiles << " smooth " << c.smooth;
    }
}

TEST(sky_scaling, resampling_weights_sum_to_one) {
    struct Case {
        int m, n, mode;
        bool wrap;
    };
    const Case cases[] = {{48, 96, 2, false}, {2048, 6144, 2, true}, {16, 200, 2, false}, {300, 2048, 0, true},
                          {30, 96, 0, false}, {3072, 2048, 0, true}, {100, 48, 2, false}, {2048, 4096, 1, true}};
    for (const Case& c : cases) {
        const sky::resample_table t = sky::resample(c.m, c.n, c.mode, c.wrap);
        ASSERT_EQ(t.first.size(), size_t(c.n) + 1);
        for (int i = 0; i < c.n; ++i) {
            double sum = 0.0;
            for (int k = t.first[size_t(i)]; k < t.first[size_t(i) + 1]; ++k) {
                sum += t.taps[size_t(k)].weight;
                ASSERT_GE(t.taps[size_t(k)].index, 0);
                ASSERT_LT(t.taps[size_t(k)].index, c.m);
            }
            ASSERT_NEAR(sum, 1.0, 1e-6) << c.m << "->" << c.n << " mode " << c.mode << " at " << i;
        }
    }
    // Catmull-Rom: four taps around the centre, wrapping left of column 0.
    const sky::resample_table up = sky::resample(4, 8, 2, true);
    ASSERT_EQ(up.first[1] - up.first[0], 4);
    EXPECT_EQ(up.taps[0].index, 2);  // floor(0.25 - 0.5) - 1 = -2, wrapped
    EXPECT_EQ(up.taps[3].index, 1);
    EXPECT_NEAR(up.taps[1].weight, 1.5 * 0.421875 - 2.5 * 0.5625 + 1, 1e-6);  // f = 0.75
}

TEST(sky_scaling, box_filter_matches_hand_worked_values) {
    // 3072 source columns onto 2048: each output column covers one and a half.
    const sky_art art = picture_sky(3072, 8, 1, false, [](int x, int) {
        const uint32_t v = 30u * uint32_t(x % 3 + 1);
        return v << 16 | v << 8 | v;
    });
    std::vector<uint32_t> out;
    sky::scale_pixels(art, 1, false, out, serial);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 2048; ++x) {
            // (30 + 60 / 2) / 1.5 = 40 and (60 / 2 + 90) / 1.5 = 80.
            const uint32_t v = x % 2 ? 80 : 40;
            ASSERT_EQ(out[size_t(y) * 2048 + size_t(x)], v << 16 | v << 8 | v) << x << "," << y;
        }
}

TEST(sky_scaling, softening_matches_hand_worked_values) {
    // One white pixel: across, 255 x the weights rounds to 1, 42, 169, 42, 1;
    // down the middle column 169 x them gives 0, 28, 112, 28, 0, down its
    // neighbours 42 x them 7, 28, 7; beside 1 x 0.66 rounds to 1.
    std::vector<uint32_t> dot(16 * 8, 0);
    dot[4 * 16 + 8] = 0xFFFFFFFFu;
    const std::vector<uint32_t> soft = sky::soften(dot, 16, 8, serial);
    const auto grey = [](uint32_t v) { return v << 16 | v << 8 | v; };
    struct Cell {
        int x, y;
        uint32_t v;
    };
    for (const Cell c : {Cell{8, 4, 112}, Cell{8, 3, 28}, Cell{8, 5, 28}, Cell{7, 4, 28}, Cell{9, 4, 28},
                         Cell{7, 3, 7}, Cell{9, 5, 7}, Cell{6, 4, 1}, Cell{10, 4, 1}, Cell{8, 2, 0}, Cell{8, 6, 0},
                         Cell{5, 4, 0}, Cell{0, 0, 0}})
        EXPECT_EQ(soft[size_t(c.y) * 16 + size_t(c.x)], grey(c.v)) << c.x << "," << c.y;

    // At the picture's edges: rows wrap, columns are clamped (the top row counts three times).
    std::vector<uint32_t> corner(16 * 8, 0);
    corner[0] = 0x00FFFFFFu;
    const std::vector<uint32_t> edge = sky::soften(corner, 16, 8, serial);
    EXPECT_EQ(edge[0], grey(141));   // 169 x (0.6638 + 0.1655 + 0.0026) = 140.6
    EXPECT_EQ(edge[15], grey(35));   // 42 x 0.8319 = 34.9, wrapped round from column 0
    EXPECT_EQ(edge[14], grey(1));
}

// A backdrop whose middle column shows the sky plane's rows 60 on from
// board row 100 to 300 and nothing elsewhere; the sky is scaled in place.
void set_sky_backdrop(model1& m) {
    m.init_skies();
    const int bw = 2 * m.extra_columns + 496;
    m.backdrop.picture = bitmap_rgb32(bw, 384, 0);
    m.backdrop.backdrop_coords.assign(size_t(bw) * 384, 0xFFFFFFFFu);
    for (int r = 100; r <= 300; ++r)
        for (int x = 0; x < bw; ++x)
            m.backdrop.backdrop_coords[size_t(r) * size_t(bw) + size_t(x)] =
                uint32_t(sky_plane) << 18 | uint32_t(r - 60) << 9 | uint32_t(x & 0x1FF);
    m.skies[0].pixels.clear();
    m.replay_camera_running.view_in_force = true;  // rendered at once
    ASSERT_TRUE(m.prepare_sky(m.skies[0]));
    m.replay_camera_running.view_in_force = false;
    m.active_sky = &m.skies[0];
    m.sky_offset = 100;
}

TEST(sky_draw, rows_above_below_and_undrawn_rows) {
    for (const int s : {1, 2}) {
        auto m = sky_board(sky_game, {{.entry = repeating16}});
        m->set_render_scale(s);
        set_sky_backdrop(*m);
        bitmap_rgb32 frame(m->frame_picture.width, 384 * s, 0x12345678u);
        ASSERT_TRUE(m->draw_sky(frame, 0.0f, 0.0f));
        EXPECT_EQ(m->sky_ready_art, &m->skies[0]);
        const int W = 2048 * s, extra = m->extra_columns;
        // The anchor is board row 108 (source row 48, the sky's first), so
        // art row 0 lies at output row 108 x s.
        for (int y = 0; y < 384 * s; y += 1) {
            const int b = y / s;
            for (int x : {0, extra * s - 1, extra * s, frame.width - 1}) {
                const uint32_t got = frame.at(x, y);
                uint32_t want;
                if (b < 100 || b > 300)
                    want = 0x12345678u;
                else if (b < 108)
                    want = m->sky_above;
                else if (b >= 108 + 48)
                    want = m->sky_below;
                else
                    want = m->sky_pixels[size_t(y - 108 * s) * size_t(W) + size_t(((100 - extra) * s + x) % W)];
                ASSERT_EQ(got, want) << "s" << s << " x " << x << " y " << y;
            }
        }
        // The band colours come from the art's first and last rows.
        EXPECT_NE(std::find(m->sky_pixels.begin(), m->sky_pixels.begin() + W, m->sky_above), m->sky_pixels.begin() + W);
        EXPECT_NE(std::find(m->sky_pixels.end() - W, m->sky_pixels.end(), m->sky_below), m->sky_pixels.end());
        if (s == 2) write_png(frame, picture_path("sky_draw_scale2.png"));
    }
}

TEST(sky_draw, stretched_art_spans_the_whole_width) {
    auto m = sky_board(native_game, {{.entry = repeating16}});
    m->set_render_scale(2);
    set_sky_backdrop(*m);
    bitmap_rgb32 frame(m->frame_picture.width, 768, 0);
    ASSERT_TRUE(m->draw_sky(frame, 0.0f, 0.0f));
    const int W = 4096;
    const uint32_t* art = &m->sky_pixels[size_t(2 * 20) * size_t(W)];  // output row (108 + 20) x 2
    const uint32_t* row = frame.row(2 * 128);
    // 496 x s art columns across the whole output, starting at the offset itself.
    EXPECT_EQ(row[0], art[200]);
    EXPECT_EQ(row[frame.width - 1], art[200 + 991]);
    EXPECT_EQ(m->sky_columns.front(), 200);
    EXPECT_EQ(m->sky_columns.back(), 200 + 991);

    // Without a picture anchor (nothing of the sky plane in the middle column) nothing is drawn.
    std::fill(m->backdrop.backdrop_coords.begin(), m->backdrop.backdrop_coords.end(), 0xFFFFFFFFu);
    bitmap_rgb32 untouched(m->frame_picture.width, 768, 7);
    EXPECT_FALSE(m->draw_sky(untouched, 0.0f, 0.0f));
    EXPECT_TRUE(std::all_of(untouched.pixels.begin(), untouched.pixels.end(), [](uint32_t p) { return p == 7; }));
}

TEST(sky_draw, a_sky_rendered_from_the_tiles_matches_the_tiles_it_replaces) {
    // Unfiltered, the sky made from the game's own characters is the layer
    // itself: drawn through whole pictures, the art rows must equal the
    // blit of the backdrop they replace, pixel for pixel, at any scroll.
    for (const int scroll : {0, 13, 300}) {
        auto with = sky_board(sky_game, {{.entry = repeating16}});
        auto without = sky_board(no_sky_game, {{.entry = repeating16}});
        for (model1* m : {with.get(), without.get()}) {
            m->set_render_scale(2);
            m->wide_next = true;
            show_sky(*m, repeating16, 6, 5, scroll);
        }
        with->stopped_redraw = true;
        for (int f = 0; f < 6; ++f)
            for (model1* m : {with.get(), without.get()}) {
                ++m->frame_number;
                m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
            }
        ASSERT_EQ(with->active_sky, &with->skies[0]) << scroll;
        ASSERT_TRUE(with->wide);
        const int extra = with->extra_columns;
        for (int y = 2 * 48; y < 2 * 96; ++y)
            for (int x = 2 * extra; x < 2 * (extra + 496); ++x)
                ASSERT_EQ(with->frame_picture.at(x, y), without->frame_picture.at(x, y)) << scroll << ": " << x << "," << y;
        // Above the art the band colour replaces the layer.
        EXPECT_EQ(with->frame_picture.at(2 * extra, 2 * 48 - 1), with->sky_above);
        if (scroll == 13) write_png(with->frame_picture, picture_path("sky_from_tiles_scroll13.png"));
    }
}

// The colours of two pictures differ nowhere (alpha ignored).
::testing::AssertionResult same_colours(const bitmap_rgb32& a, const bitmap_rgb32& b) {
    if (a.width != b.width || a.height != b.height) return ::testing::AssertionFailure() << "sizes differ";
    for (size_t i = 0; i < a.pixels.size(); ++i)
        if ((a.pixels[i] ^ b.pixels[i]) & 0xFFFFFF)
            return ::testing::AssertionFailure() << "at (" << i % size_t(a.width) << ", " << i / size_t(a.width)
                                                 << "): " << std::hex << a.pixels[i] << " against " << b.pixels[i];
    return ::testing::AssertionSuccess();
}

bitmap_rgb32 composed(const model1::gpu_parts& parts, int w, int h) {
    bitmap_rgb32 out(w, h);
    model1::compose_cpu(parts, w, h, out.pixels);
    return out;
}

TEST(sky_parts, draw_sky_parts_equal_the_whole) {
    struct Case {
        int scale;
        bool native;  // stretched across the whole width
        float x_shift, y_shift;
    };
    const Case cases[] = {{1, false, 0, 0}, {2, false, 2.5f, -3.25f}, {2, true, 0, 0}, {3, true, -7.75f, 12.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " native " << c.native << " shift " << c.x_shift);
        auto m = sky_board(c.native ? native_game : sky_game, {{.entry = repeating16}});
        m->set_render_scale(c.scale);
        set_sky_backdrop(*m);
        const int w = m->frame_picture.width, h = m->frame_picture.height;
        constexpr uint32_t below = 0x00336699u;  // what lies under the sky
        bitmap_rgb32 whole(w, h, below);
        ASSERT_TRUE(m->draw_sky(whole, c.x_shift, c.y_shift));
        model1::gpu_parts parts;
        part_placement base;
        base.dst = {0.0f, 0.0f, float(w), float(h)};
        base.colour = below;
        parts.placements.push_back(base);
        m->parts_target = &parts;
        ASSERT_TRUE(m->draw_sky(whole, c.x_shift, c.y_shift));
        m->parts_target = nullptr;
        EXPECT_EQ(parts.images[gpu_parts::sky].pixels, m->sky_pixels.data());
        EXPECT_EQ(parts.images[gpu_parts::sky].generation, m->sky_generation);
        EXPECT_TRUE(same_colours(composed(parts, w, h), whole));
    }
}

TEST(sky_parts, pictures_as_parts_equal_whole_pictures) {
    for (const bool native : {false, true}) {
        auto m = sky_board(native ? native_game : sky_game, {{.entry = repeating16}});
        m->set_render_scale(2);
        m->set_sky_filter(native);  // the native sky is replaced only when filtered
        m->wide_next = true;
        m->stopped_redraw = true;
        show_sky(*m, repeating16, 6, 9, 21);
        for (int f = 0; f < 6; ++f) {
            ++m->frame_number;
            m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
        }
        ASSERT_NE(m->active_sky, nullptr) << native;
        m->blending_on = true;  // parts are made for blended presentations
        bitmap_rgb32 whole(m->frame_picture.width, m->frame_picture.height);
        m->screen_update(whole, rectangle::of(whole));
        model1::gpu_parts parts;
        ASSERT_EQ(m->render_parts(0.0, parts, true), 1) << native;
        EXPECT_NE(parts.images[gpu_parts::sky].pixels, nullptr) << native;
        EXPECT_TRUE(same_colours(composed(parts, whole.width, whole.height), whole)) << native;
    }
}

// The replacement sky pans across its whole width: a shift beyond the 24
// pixels that stop the tile backdrop's (here the free camera's yaw) still
// moves it, as draw_sky draws it with that shift.
TEST(sky_parts, a_sky_pans_beyond_the_tile_backdrops_limit) {
    auto m = sky_board(sky_game, {{.entry = repeating16}});
    m->wide_next = true;
    m->stopped_redraw = true;
    show_sky(*m, repeating16, 6, 9, 21);
    for (int f = 0; f < 6; ++f) {
        ++m->frame_number;
        m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
    }
    ASSERT_NE(m->active_sky, nullptr);
    const int w = m->frame_picture.width, h = m->frame_picture.height;
    const auto picture_at = [&](float shift) {
        m->free_cam = shift != 0.0f;
        m->free_cam_pose_now.yaw = shift / 325.9493f;
        bitmap_rgb32 out(w, h);
        m->screen_update(out, rectangle::of(out));
        return out;
    };
    const bitmap_rgb32 still = picture_at(0.0f), panned = picture_at(40.0f);
    bitmap_rgb32 sky_still(w, h, 0x00336699u), sky_panned(w, h, 0x00336699u);
    ASSERT_TRUE(m->draw_sky(sky_still, 0.0f, 0.0f));
    ASSERT_TRUE(m->draw_sky(sky_panned, 40.0f / 325.9493f * 325.9493f, 0.0f));
    ASSERT_NE(sky_still.pixels, sky_panned.pixels) << "the fixture's sky shows a 40-pixel pan";
    EXPECT_NE(still.pixels, panned.pixels) << "the sky moved with the camera";
}

TEST(sky_load, refusals_and_a_picture_replacing_the_tiles) {
    auto m = sky_board(sky_game, {{.entry = repeating16}});
    struct Case {
        const char* name;
        std::string sky;
        int width, height;
        size_t pixels;
    };
    const Case refused[] = {
        {"zero width", "dawn", 0, 4, 16},
        {"negative height", "dawn", 4, -4, 16},
        {"too few", "dawn", 4, 4, 15},
        {"unknown", "dusk", 4, 4, 16},
        // Width x height overflows 32 bits; the vector is far too small.
        {"overflow", "dawn", 65536, 65536, 16},
        {"too tall", "dawn", 4, sky::max_source_height + 1, size_t(4) * (sky::max_source_height + 1)},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(m->load_sky(c.sky, std::vector<uint32_t>(c.pixels, 0x808080u), c.width, c.height)) << c.name;
        ASSERT_EQ(m->skies.size(), 1u);
        EXPECT_TRUE(m->skies[0].from_tiles) << c.name;
    }
    EXPECT_TRUE(m->load_sky("dawn", std::vector<uint32_t>(16, 0x808080u), 4, 4));
    EXPECT_FALSE(m->skies[0].from_tiles);
    EXPECT_EQ(m->skies[0].width, 4);
    EXPECT_TRUE(m->prepare_sky(m->skies[0]));  // a loaded picture is ready at once
}

} // namespace
