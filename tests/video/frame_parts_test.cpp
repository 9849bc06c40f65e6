// Frame parts: the composition rule, the parts bracket and its update
// rectangles, generations that follow the pixels, and above all a picture
// drawn as parts and composed on the CPU against the same picture drawn
// whole, with tile layers, 3D, translucency, slides, stretching, the overlay
// pass and edge smoothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>

#include "board/model1.h"
#include "common/picture.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"
#include "video/row_pool.h"

namespace {

using namespace test_support;

// The rest of the profile stays zero from the braces. The caller picks whether the overlay pass
// may become a part of its own; the two boards below take one setting each.
game::video_profile parts_profile(bool overlay_part) {
    game::video_profile p{};
    p.stretch_back = 1;
    p.overlay_part = overlay_part;
    return p;
}

// The tests use this board where the picture can be made of parts, overlay included. The second
// board differs only in name and overlay_part, so a scene with an overlay makes render_parts fall
// back to a whole picture there.
video_game parts_game{"m1parts", parts_profile(true)};
video_game whole_overlay_game{"m1partso", parts_profile(false)};
// ROM place of the opaque overlay square. scene_machine puts the translucent one 0x100 further on,
// at 0x300, and write_scene_list picks between the two by the same sum, so both must change
// together.
constexpr uint32_t model_at = 0x200;

bitmap_rgb32 composed(const model1::gpu_parts& parts, int w, int h) {
    bitmap_rgb32 out(w, h);
    model1::compose_cpu(parts, w, h, out.pixels);
    return out;
}

// Pixels whose colour differs (alpha ignored); the first one is reported.
size_t colour_differences(const bitmap_rgb32& a, const bitmap_rgb32& b, std::string* first = nullptr) {
    // Pictures of different sizes give the largest size_t, so a caller expecting 0 fails instead
    // of reading past the smaller picture. In that case no position is written to first.
    if (a.width != b.width || a.height != b.height) return ~size_t{0};
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        if ((a.pixels[i] ^ b.pixels[i]) & 0xFFFFFF) {
            // The count goes up before first is tested, so the differences are counted even when
            // the caller passes no string. The index turns back into a position by width: in a
            // picture 100 wide, index 205 is reported as (5, 2).
            if (n++ == 0 && first)
                *first = "at (" + std::to_string(i % size_t(a.width)) + ", " + std::to_string(i / size_t(a.width)) +
                         "): " + std::to_string(a.pixels[i] & 0xFFFFFF) + " against " +
                         std::to_string(b.pixels[i] & 0xFFFFFF);
        }
    return n;
}

// One scene for scene_machine and write_scene_list. Both must get the same options: the machine
// takes scale, aspect, stretching and smoothing from them, the list takes the polygons, the
// viewport and the overlay. The seed drives the tile memory too, and an even seed also turns on
// its masks.
struct scene_options {
    uint32_t seed = 1;
    int scale = 2;
    float aspect = 4.0f / 3.0f;
    bool stretch = false;      // the widened frame stretches the back layers
    bool overlay = false;      // an overlay pass of one square
    bool translucent_overlay = false;  // the overlay square is translucent
    bool translucent = false;  // some direct polygons translucent
    bool edge = false;         // edge smoothing
    int viewport_bottom = 422;  // the viewport's y2: frame row 384 - y2 is its top
    int polygons = 6;
};

// x0, y0, x1, y1 of a direct polygon in screen units around the centre.
using quad_box = std::array<float, 4>;

// A display list of random direct polygons, or of the given ones, and the
// overlay square when asked.
void write_scene_list(model1& m, const scene_options& o, uint32_t seed, const std::vector<quad_box>& given = {}) {
    // The list has its own seed, apart from o.seed, so a test can change the 3D of a machine while
    // its tile layers stay as they were.
    std::mt19937 rng(seed);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    display_list l;
    l.texture_data(0x40000, {0x409, 0x40A, 0x40B})
        .viewport(248, 211, 0, 39, 495, o.viewport_bottom)
        .zoom(50.0f, 50.0f)
        .light_direction(0.0f, 0.0f, -1.0f)
        .matrix({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
    const int count = given.empty() ? o.polygons : static_cast<int>(given.size());
    for (int i = 0; i < count; ++i) {
        // These numbers are drawn even when the boxes are given and replace them below. The
        // generator therefore moves on equally far in both cases, and lists with the same seed and
        // count pick the same texture words wherever their boxes lie.
        float x0 = uniform(-260.0f, 200.0f), y0 = uniform(-190.0f, 130.0f);
        float x1 = x0 + uniform(10.0f, 90.0f), y1 = y0 + uniform(10.0f, 70.0f);
        if (!given.empty()) x0 = given[size_t(i)][0], y0 = given[size_t(i)][1], x1 = given[size_t(i)][2], y1 = given[size_t(i)][3];
        // With translucency on, the odd polygons get bit 0x2000 and the even ones stay opaque. The
        // default six polygons thus give three of each, interleaved, so a translucent one can lie
        // over an opaque one.
        const uint16_t flags = static_cast<uint16_t>(0x0101 | (o.translucent && i % 2 ? 0x2000 : 0));
        // The corners run round the box: (x0, y0), (x1, y0), (x1, y1), (x0, y1), all at depth 1.
        // The texture address is one of the three words loaded at 0x40000 above, so rng() % 3 must
        // not exceed that count.
        l.direct(0x40000 + rng() % 3, {x0, y0, 1}, {x1, y0, 1}, {{flags, 0x8000, {x1, y1, 1}, 1.0f, {x0, y1, 1}}});
    }
    if (o.overlay) l.overlay_object(0x40000, o.translucent_overlay ? model_at + 0x100 : model_at, 0);
    l.end();
    // The list has to be ended and copied into the board before the control write below, which
    // comes last so that the board finds a finished list.
    poke_display_list(m, 0, l);
    m.model1_listctl_w(1, 0x1F, 0xFFFF);
}

// Builds a board ready to draw the scene. The ROM is filled first because the board is made from
// it, then come tile memory, palette and display list, and last the picture shape. The frame size
// a test reads from frame_picture is that of the scale and aspect set here.
std::unique_ptr<model1> scene_machine(const scene_options& o, const video_game& game = parts_game) {
    // The overlay square, opaque and (header bit 13) translucent.
    std::vector<uint8_t> rom;
    // Two copies of the same square, 20 units wide and high at depth 50. They differ in header bit
    // 13 alone: the first pass leaves it clear at 0x200, the second sets it at 0x300.
    for (uint32_t translucent : {0u, 1u})
        place_words(rom, model_at + 0x100 * translucent,
                    encode_model({-10, -10, 50}, {10, -10, 50},
                                 {{1u | 3u << 8 | 1u << 10 | translucent << 13, {0, 0, -1}, {-10, 10, 50}, {10, 10, 50}}}));
    auto m = game.make_board(rom);
    // Random pens and colours fill the layers first; the three palette entries the polygons use
    // are set afterwards, since the random fill writes to the same palette.
    fill_random(m->tile_memory, {.seed = o.seed, .blank_pens = 60, .masks = o.seed % 2 == 0}, &m->palette_colours);
    for (uint32_t i = 4096 + 9; i < 4096 + 12; ++i) m->palette_colours[i] = 0;
    poke_palette(*m, 4096 + 9, palette_word(31, 0, 0));
    poke_palette(*m, 4096 + 10, palette_word(0, 31, 0));
    poke_palette(*m, 4096 + 11, palette_word(4, 8, 31));
    poke_plain_colour_table(*m);
    write_scene_list(*m, o, o.seed);
    m->set_render_scale(o.scale);
    m->set_aspect(o.aspect);
    if (o.stretch) m->callbacks.wide_allowed = [](uint32_t, bool) { return true; };
    m->edge_smoothing = o.edge;
    m->blending_on = true;  // parts are made for blended presentations
    return m;
}

// The whole picture of the machine's state, into a picture of its own.
bitmap_rgb32 whole_picture(model1& m) {
    // The size comes from frame_picture, so scale and aspect must be set before this call. Drawing
    // into a separate bitmap gives a reference that a later render_parts cannot overwrite.
    bitmap_rgb32 whole(m.frame_picture.width, m.frame_picture.height);
    m.screen_update(whole, rectangle::of(whole));
    return whole;
}

// Pins down the rule for one pixel: placements are laid in list order, and a texel's top byte says
// how much of what lies below remains. At 0x80, red over blue keeps 127 of 255 red and lets 128 of
// 255 blue through, hence 0x7F0080. The first column is included and the end column is not. A stop
// slot ends the walk before that slot's placement.
TEST(frame_parts, compose_pixel_rule) {
    // A 10 x 10 output: solid blue, then slot 0 (one texel) stretched over it.
    struct Case {
        const char* name;
        uint32_t texel;
        int32_t first_column, end_column;
        int x, stop;
        uint32_t want;
    };
    const Case cases[] = {
        {"opaque texel replaces", 0x00ABCDEF, 0, 0x40000000, 4, -1, 0xABCDEF},
        {"undrawn_pixel texel keeps", 0xFF000000, 0, 0x40000000, 4, -1, 0x0000FF},
        {"transparent texel keeps", 0xFF123456, 0, 0x40000000, 4, -1, 0x0000FF},
        {"half texel blends", 0x80FF0000, 0, 0x40000000, 4, -1, 0x7F0080},
        {"left of first column", 0x00ABCDEF, 5, 0x40000000, 4, -1, 0x0000FF},
        {"at first column", 0x00ABCDEF, 5, 0x40000000, 5, -1, 0xABCDEF},
        {"at end column", 0x00ABCDEF, 0, 5, 5, -1, 0x0000FF},
        {"before end column", 0x00ABCDEF, 0, 5, 4, -1, 0xABCDEF},
        {"stop before slot 0", 0x00ABCDEF, 0, 0x40000000, 4, 0, 0x0000FF},
    };
    for (const Case& c : cases) {
        // The image slot holds a pointer to this texel, not a copy, so the texel is declared
        // before the parts and outlives them.
        const uint32_t texel = c.texel;
        model1::gpu_parts parts;
        parts.images[0] = {&texel, 1, 1, 1, 0};
        part_placement solid;
        solid.dst = {0, 0, 10, 10};
        solid.colour = 0xFF0000FF;  // the alpha byte of a solid colour is ignored
        parts.placements.push_back(solid);
        part_placement image = full_placement(0, 1, 1, 10);
        image.first_column = c.first_column;
        image.end_column = c.end_column;
        parts.placements.push_back(image);
        EXPECT_EQ(model1::compose_pixel(&parts, c.x, 3, c.stop), c.want) << c.name;
    }

    model1::gpu_parts parts;
    EXPECT_EQ(model1::compose_pixel(&parts, 0, 0, -1), 0u) << "no placements: black";
    const uint32_t texel = 0x00FFFFFF;
    parts.images[7] = {&texel, 1, 1, 1, 0};
    // One texel stretched over 4 x 4 pixels: columns 0 to 3 are covered, and column 4 is already
    // outside.
    parts.placements.push_back(full_placement(7, 1, 1, 4));
    EXPECT_EQ(model1::compose_pixel(&parts, 1, 1, 7), 0u) << "stop 7 before a first placement of image 7";
    EXPECT_EQ(model1::compose_pixel(&parts, 1, 1, -1), 0xFFFFFFu);
    EXPECT_EQ(model1::compose_pixel(&parts, 4, 1, -1), 0u) << "outside the destination";
    parts.placements.push_back(full_placement(3, 1, 1, 4));
    // A 2 x 2 source over a 4 x 4 destination reaches beyond the 1 x 1 image. Pixel 1 falls
    // between 0 and 1 in the source and finds the texel; pixel 3 falls between 1 and 2, where the
    // image has nothing, so the white below shows. Slot 3 has no pixels yet at the first check and
    // must add nothing.
    parts.placements.back().src = {0, 0, 2, 2};
    EXPECT_EQ(model1::compose_pixel(&parts, 3, 3, -1), 0xFFFFFFu) << "an empty slot adds nothing";
    parts.images[3] = {&texel, 1, 1, 1, 0};
    parts.placements.back().colour = 0;
    const uint32_t red = 0x00FF0000;
    parts.images[3].pixels = &red;
    EXPECT_EQ(model1::compose_pixel(&parts, 1, 1, -1), 0xFF0000u) << "inside the source";
    EXPECT_EQ(model1::compose_pixel(&parts, 3, 3, -1), 0xFFFFFFu) << "sampled outside the source";

    // Starts with the wrong size and junk values, so the compositor has to both resize to 4 * 2 =
    // 8 pixels and clear them when there are no placements.
    std::vector<uint32_t> out(3, 0x12345678);
    model1::compose_cpu(model1::gpu_parts{}, 4, 2, out);
    EXPECT_EQ(out, std::vector<uint32_t>(8, 0u)) << "resized, black";
}

// Checks both compositors against compose_pixel for the whole output. The fast and the plain one
// must match exactly, rounding included, because a whole picture and its parts are compared bit
// for bit elsewhere.
TEST(frame_parts, cpu_compositor_is_the_rule) {
    // Random placements: fractional, off-image, column-limited, solid, empty
    // slots, partly transparent texels.
    std::mt19937 rng(77);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    std::array<std::vector<uint32_t>, 10> images;
    for (int trial = 0; trial < 20; ++trial) {
        model1::gpu_parts parts;
        for (int slot = 0; slot < 10; ++slot) {
            if (slot == 3) continue;  // stays empty
            const int iw = 1 + int(rng() % 40), ih = 1 + int(rng() % 30);
            // The vectors outlive a trial and are resized in each one, which may move their
            // storage. The pointers are therefore handed to the parts after the resize, and the
            // parts are made anew in each trial.
            images[size_t(slot)].resize(size_t(iw * ih));
            for (uint32_t& t : images[size_t(slot)]) {
                const uint32_t kind = rng() % 4;
                // Four kinds of texel: undrawn, partly transparent with alpha 0x80, fully
                // transparent but with a colour that must not leak through, and opaque.
                t = kind == 0 ? undrawn_pixel : (rng() & 0xFFFFFF) | (kind == 1 ? 0x80000000u : kind == 2 ? 0xFF000000u : 0u);
            }
            parts.images[size_t(slot)] = {images[size_t(slot)].data(), iw, ih, iw, 0};
        }
        for (int k = 0; k < 8; ++k) {
            part_placement p;
            // Gives -1 to 9: -1 is a solid colour, 3 is the slot left empty, and the others are
            // images.
            p.image = int32_t(rng() % 11) - 1;
            p.src = {uniform(-4, 8), uniform(-4, 8), uniform(1, 40), uniform(1, 30)};
            p.dst = {uniform(-20, 50), uniform(-20, 40), uniform(1, 80), uniform(1, 60)};
            p.colour = rng();
            // The first column runs from -8 to 55, so it can lie left of the output. The width may
            // be 0, which makes an empty range that must draw nothing. The other placements keep
            // their default limits.
            if (rng() % 2) p.first_column = int32_t(rng() % 64) - 8, p.end_column = p.first_column + int32_t(rng() % 64);
            parts.placements.push_back(p);
        }
        const int w = 64, h = 48;
        std::vector<uint32_t> out;
        model1::compose_cpu(parts, w, h, out);
        size_t differ = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) differ += out[size_t(y * w + x)] != model1::compose_pixel(&parts, x, y, -1);
        EXPECT_EQ(differ, 0u) << "trial " << trial;
        std::vector<uint32_t> plain;
        model1::compose_cpu_plain(parts, w, h, plain);
        EXPECT_EQ(plain, out) << "trial " << trial;
    }
}

TEST(frame_parts, cpu_compositor_runs_match_the_reference) {
    // Placements as the board makes them (whole-number scales, slid by whole
    // and half pixels, column-limited, straddling the image's edges) over
    // rows long enough for the eight-texel blocks, with texels that are
    // opaque, undrawn, fully transparent or partly transparent in runs.
    struct layout {
        const char* name;
        float scale;
        float shift;
        int32_t first_column, end_column;
    };
    constexpr std::array<layout, 6> layouts{{
        {"one to one", 1.0f, 0.0f, 0, part_placement::no_column_limit},
        {"doubled", 2.0f, 0.0f, 0, part_placement::no_column_limit},
        {"tripled and slid", 3.0f, -7.0f, 0, part_placement::no_column_limit},
        {"half-pixel slide", 2.0f, 12.5f, 0, part_placement::no_column_limit},
        {"column-limited", 1.0f, -13.0f, 21, 190},
        {"shrunk", 0.75f, 3.0f, 0, part_placement::no_column_limit},
    }};
    std::mt19937 rng(91);
    // The output width is deliberately no multiple of eight: 263 is 32 blocks of eight and 7
    // pixels more, so a row also needs the code for what is left after the blocks.
    const int iw = 120, ih = 40, w = 263, h = 50;
    std::array<std::vector<uint32_t>, 3> images;
    for (auto& image : images) {
        image.resize(size_t(iw * ih));
        uint32_t kind = 0;
        for (uint32_t& t : image) {
            // The kind is drawn again about once in 11 texels, so many runs are longer than a
            // block of eight and others end inside one. Kinds 3 and 4 are both opaque, and kind 2
            // takes an alpha from 1 to 254, leaving the two extremes to the other kinds.
            if (rng() % 11 == 0) kind = rng() % 5;  // runs, so that whole blocks share a kind
            const uint32_t rgb = rng() & 0xFFFFFF;
            t = kind == 0 ? undrawn_pixel : kind == 1 ? rgb | 0xFF000000u : kind == 2 ? rgb | (1 + rng() % 254) << 24 : rgb;
        }
    }
    for (const layout& l : layouts) {
        model1::gpu_parts parts;
        part_placement back;
        back.dst = {0, 0, float(w), float(h)};
        back.colour = 0x203040;
        parts.placements.push_back(back);
        for (int slot = 0; slot < 3; ++slot) {
            parts.images[size_t(slot)] = {images[size_t(slot)].data(), iw, ih, iw, 0};
            part_placement p;
            p.image = slot;
            p.src = {0, 0, float(iw), float(ih)};
            // Each slot lies five columns right of and one row below the one before, starting at
            // row -2, so the images overlap and the first two are cut by the top of the output. In
            // the column-limited layout slot 0 starts at column -13 and shows nothing before
            // column 21.
            p.dst = {l.shift + float(slot) * 5.0f, float(slot) - 2.0f, float(iw) * l.scale, float(ih) * l.scale};
            p.first_column = l.first_column;
            p.end_column = l.end_column;
            parts.placements.push_back(p);
        }
        std::vector<uint32_t> fast, plain;
        model1::compose_cpu(parts, w, h, fast);
        model1::compose_cpu_plain(parts, w, h, plain);
        size_t differ = 0;
        for (size_t i = 0; i < fast.size(); ++i) differ += fast[i] != plain[i];
        EXPECT_EQ(differ, 0u) << l.name;
        // Two single pixels tie the plain compositor to the pixel rule for these layouts too. The
        // comparison above would not notice an error that both compositors share.
        EXPECT_EQ(plain[size_t(w * 10 + 5)], model1::compose_pixel(&parts, 5, 10, -1)) << l.name;
        EXPECT_EQ(plain[size_t(w * 30 + 200)], model1::compose_pixel(&parts, 200, 30, -1)) << l.name;
    }
}

// Follows the bracket over successive pictures: parts_begin clears the frame and parts_end finds
// which columns of each row were drawn. The update rectangles cover what this picture drew and
// what the previous one drew, as old pixels that are now cleared must reach the host as well.
TEST(frame_parts, spans_and_update_rectangles) {
    auto m = parts_game.make_board();
    model1::gpu_parts parts;
    m->parts_target = &parts;
    bitmap_rgb32 frame(1984, 64, 0x00123456);
    auto picture = [&](const std::vector<part_rect>& drawn) {
        // The order matters: the list is emptied, parts_begin clears the frame and the row range,
        // the drawing widens that range, and parts_end reads it. Rectangles end one past their
        // last row while drawn_rows[1] is the last row itself, hence r.y1 - 1.
        parts.clear();
        m->parts_begin(frame);
        for (const part_rect& r : drawn) {
            for (int y = r.y0; y < r.y1; ++y)
                for (int x = r.x0; x < r.x1; ++x) frame.at(x, y) = 0x00FFFFFF;
            m->drawn_rows[0] = std::min(m->drawn_rows[0], r.y0);
            m->drawn_rows[1] = std::max(m->drawn_rows[1], r.y1 - 1);
        }
        m->parts_end(frame);
    };
    auto same = [](const std::vector<part_rect>& a, const std::vector<part_rect>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].x0 != b[i].x0 || a[i].y0 != b[i].y0 || a[i].x1 != b[i].x1 || a[i].y1 != b[i].y1) return false;
        return true;
    };

    picture({});
    EXPECT_TRUE(parts.whole_update) << "the first picture clears the whole frame";
    EXPECT_TRUE(parts.updates.empty());
    EXPECT_EQ(std::count(frame.pixels.begin(), frame.pixels.end(), undrawn_pixel), 1984 * 64);
    ASSERT_EQ(parts.placements.size(), 1u) << "the background";
    EXPECT_EQ(parts.images[7].pixels, frame.pixels.data());
    for (uint32_t span : m->row_spans) EXPECT_EQ(span, 0u);

    // Far apart, merged they would cost 206,976 against 163,008 as two.
    picture({{0, 0, 10, 32}, {1900, 32, 1984, 64}});
    // Both costs are the area plus 80,000 for each rectangle. One box of 1984 x 64 costs 126,976 +
    // 80,000 = 206,976. The two apart cover 320 + 2,688 pixels and cost 3,008 + 160,000 = 163,008,
    // so they stay apart.
    EXPECT_FALSE(parts.whole_update);
    EXPECT_TRUE(same(parts.updates, {{0, 0, 10, 32}, {1900, 32, 1984, 64}}));
    // A row's span packs the first drawn column in the low 16 bits and the column after the last
    // one in the high 16 bits. A row without drawing is 0, as checked above.
    EXPECT_EQ(m->row_spans[5], 10u << 16);
    EXPECT_EQ(m->row_spans[40], 1900u | 1984u << 16);

    // Nothing drawn: the updates are what the previous picture drew, and the frame is clear again.
    picture({});
    EXPECT_TRUE(same(parts.updates, {{0, 0, 10, 32}, {1900, 32, 1984, 64}}));
    EXPECT_EQ(std::count(frame.pixels.begin(), frame.pixels.end(), undrawn_pixel), 1984 * 64);
    picture({});
    EXPECT_TRUE(parts.updates.empty()) << "a second empty picture changes nothing";

    picture({{50, 0, 60, 64}});
    EXPECT_TRUE(same(parts.updates, {{50, 0, 60, 64}})) << "two narrow bands at the same columns merge";

    // Once the spans no longer describe the frame, there is no telling which pixels are left over,
    // so the whole frame has to be cleared and sent again.
    m->spans_stale = true;
    picture({});
    EXPECT_TRUE(parts.whole_update) << "stale spans";
    bitmap_rgb32 wider(2000, 64, 0x00123456);
    parts.clear();
    m->parts_begin(wider);
    EXPECT_TRUE(parts.whole_update) << "a frame of another width is cleared whole";
    EXPECT_EQ(std::count(wider.pixels.begin(), wider.pixels.end(), undrawn_pixel), 2000 * 64);
    // The parts are declared after the board and so are destroyed first; the board must not be
    // left pointing at them.
    m->parts_target = nullptr;
}

// Draws each scene both ways and compares colours. Three pictures in a row on one machine also
// test what carries over from one to the next: a changed picture must clear the old 3D, and a
// repeated one must come out the same.
TEST(frame_parts, whole_and_parts_pictures_agree) {
    struct Case {
        const char* name;
        scene_options o;
    };
    const Case cases[] = {
        {"scale 2, 4:3", {.seed = 1, .scale = 2}},
        {"scale 3, 4:3, translucent", {.seed = 2, .scale = 3, .translucent = true}},
        {"scale 2, 16:9", {.seed = 3, .scale = 2, .aspect = 16.0f / 9.0f}},
        {"scale 3, 16:9, stretched", {.seed = 4, .scale = 3, .aspect = 16.0f / 9.0f, .stretch = true}},
        {"scale 2, 16:9, stretched, overlay", {.seed = 5, .scale = 2, .aspect = 16.0f / 9.0f, .stretch = true, .overlay = true}},
        {"scale 2, overlay, edge smoothing", {.seed = 6, .scale = 2, .overlay = true, .edge = true}},
        {"scale 3, 16:9, translucent, edge smoothing",
         {.seed = 7, .scale = 3, .aspect = 16.0f / 9.0f, .translucent = true, .edge = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = scene_machine(c.o);
        const int w = m->frame_picture.width, h = m->frame_picture.height;
        model1::gpu_parts parts;
        bitmap_rgb32 previous_frame;
        for (int picture = 0; picture < 3; ++picture) {
            SCOPED_TRACE(testing::Message() << "picture " << picture);
            // Pictures 0 and 1 differ in their 3D; picture 2 is picture 1 again.
            if (picture == 1) write_scene_list(*m, c.o, c.o.seed + 100);
            const bitmap_rgb32 whole = whole_picture(*m);
            ASSERT_EQ(m->render_parts(0.0, parts, true), 1);
            EXPECT_EQ(m->current_parts, &parts);
            std::string where;
            EXPECT_EQ(colour_differences(composed(parts, w, h), whole, &where), 0u) << where;
            if (picture == 0 && !c.o.overlay) {
                // Background, layers 6 and 4, the back composite, the frame, the front composite.
                std::vector<int32_t> order;
                for (const part_placement& p : parts.placements) order.push_back(p.image);
                EXPECT_EQ(order, (std::vector<int32_t>{-1, 0, 1, 4, 7, 5}));
            }
            if (picture == 0 && c.o.overlay) {
                EXPECT_NE(parts.images[9].pixels, nullptr) << "the overlay is a part";
                EXPECT_EQ(parts.placements.back().image, 9) << "laid last";
            }
            if (picture > 0) {
                // Pixels of image 7 outside the update rectangles are as the host already has them.
                ASSERT_FALSE(parts.whole_update);
                // Takes the new frame and puts the previous pixels back inside the update
                // rectangles. If the result equals the previous frame, each changed pixel lay
                // inside a rectangle. The assertion before it is needed because a whole update
                // lists no rectangles.
                bitmap_rgb32 outside = m->frame_picture;
                for (const part_rect& r : parts.updates)
                    for (int y = r.y0; y < r.y1; ++y)
                        for (int x = r.x0; x < r.x1; ++x) outside.at(x, y) = previous_frame.at(x, y);
                EXPECT_EQ(outside.pixels, previous_frame.pixels);
            }
            previous_frame = m->frame_picture;
            if (c.o.seed == 5 && picture == 0) {
                write_png(composed(parts, w, h), picture_path("parts_composed_16_9_overlay.png"));
                write_png(m->frame_picture, picture_path("parts_frame_image_16_9_overlay.png"));
            }
        }
    }
}

// Here render_parts returns 2 instead of 1: the picture is complete in frame_picture, the parts
// are empty and current_parts is null. A caller must look at the result before it uses the parts.
TEST(frame_parts, pictures_parts_cannot_express_are_drawn_whole) {
    struct Case {
        const char* name;
        const video_game& game;
        bool translucent_overlay;
    };
    const Case cases[] = {{"an overlay the profile keeps out of the parts", whole_overlay_game, false},
                          {"a translucent overlay polygon", parts_game, true}};
    for (const Case& c : cases) {
        scene_options o{.seed = 9, .scale = 2, .overlay = true, .translucent_overlay = c.translucent_overlay};
        auto m = scene_machine(o, c.game);
        const bitmap_rgb32 whole = whole_picture(*m);
        model1::gpu_parts parts;
        const int32_t got = m->render_parts(0.0, parts, true);
        EXPECT_EQ(got, 2) << c.name;
        EXPECT_TRUE(parts.placements.empty()) << c.name;
        EXPECT_EQ(m->current_parts, nullptr) << c.name;
        std::string where;
        EXPECT_EQ(colour_differences(m->frame_picture, whole, &where), 0u) << c.name << " " << where;
    }
}

TEST(frame_parts, smoothed_edge_rows_are_cleared_by_the_next_picture) {
    // The polygon is cut by the viewport's top row, so smoothing writes the
    // row above everything drawn; the next pictures draw elsewhere.
    scene_options o{.seed = 8, .scale = 2, .edge = true, .viewport_bottom = 284};
    auto m = scene_machine(o);
    const int w = m->frame_picture.width, h = m->frame_picture.height;
    model1::gpu_parts parts;
    // The viewport's top is 284 - 211 = 73 units above the centre, so the first box, from 40 to
    // 100, is cut there. The other two lie below the centre and leave the row above the viewport
    // alone.
    const std::vector<quad_box> lists[] = {{{-100, 40, 100, 100}}, {{-50, -80, 50, -20}}, {{-50, -80, 50, -20}}};
    // (422 - 284) * 2 = 276, so smoothing writes frame row 275. The numbers repeat the centre row
    // 211 from write_scene_list and this scene's scale and viewport_bottom, and have to follow
    // them.
    const int top = (2 * 211 - 284) * 2;  // the viewport's first frame row
    for (int picture = 0; picture < 3; ++picture) {
        SCOPED_TRACE(testing::Message() << "picture " << picture);
        write_scene_list(*m, o, 1, lists[picture]);
        const bitmap_rgb32 whole = whole_picture(*m);
        ASSERT_EQ(m->render_parts(0.0, parts, true), 1);
        std::string where;
        EXPECT_EQ(colour_differences(composed(parts, w, h), whole, &where), 0u) << where;
        if (picture == 0) {
            EXPECT_EQ(m->drawn_rows[0], top - 1) << "the smoothed row above counts as drawn";
            EXPECT_NE(m->frame_picture.at(w / 2, top - 1), undrawn_pixel) << "smoothing wrote the row above";
        } else {
            EXPECT_EQ(m->frame_picture.at(w / 2, top - 1), undrawn_pixel) << "nothing stale is left there";
        }
    }
}

// The placement from parts_layer must give the same pixels as blit_shifted for whole, fractional
// and tiny slides. The blit starts on the colour that the ground placement lays, so see-through
// pixels and uncovered borders agree as well.
TEST(frame_parts, shifted_and_stretched_layers_match_the_blits) {
    struct Case {
        int scale;
        float aspect;
        bool stretch;
    };
    const Case shapes[] = {{2, 4.0f / 3.0f, false}, {3, 16.0f / 9.0f, false}, {2, 16.0f / 9.0f, true}, {3, 16.0f / 9.0f, true}};
    const std::pair<float, float> shifts[] = {{0.5f, -3.25f}, {24.0f, -24.0f}, {-17.75f, 9.5f}, {-24.0f, 24.0f}, {0.001f, 0.0f}};
    for (const Case& c : shapes) {
        auto m = parts_game.make_board();
        fill_random(m->tile_memory, {.seed = 21, .blank_pens = 30}, &m->palette_colours);
        m->set_render_scale(c.scale);
        m->set_aspect(c.aspect);
        m->build_backdrop(LAYER_OPAQUE);
        const bitmap_rgb32& backdrop = m->backdrop.picture;
        const int w = m->frame_picture.width, h = m->frame_picture.height;
        for (auto [x, y] : shifts) {
            SCOPED_TRACE(testing::Message() << "scale " << c.scale << " aspect " << c.aspect << " stretch " << c.stretch
                                            << " shift " << x << ", " << y);
            bitmap_rgb32 blit(w, h, 0x00203040);
            m->blit_shifted(blit, backdrop, nullptr, c.stretch, x, y);
            model1::gpu_parts parts;
            part_placement ground;
            ground.dst = {0, 0, float(w), float(h)};
            ground.colour = 0x203040;
            parts.placements.push_back(ground);
            m->parts_target = &parts;
            m->parts_layer(4, backdrop, c.stretch, x, y);
            m->parts_target = nullptr;
            EXPECT_EQ(parts.placements.back().image, 3);
            std::string where;
            EXPECT_EQ(colour_differences(composed(parts, w, h), blit, &where), 0u) << where;
        }
    }
}

// A generation tells the host whether an image has to be sent again. It must stay when the pixels
// stay, even if the image was redrawn, and rise when they change; a generation that fails to rise
// would leave an old picture on screen.
TEST(frame_parts, generations_follow_the_pixels) {
    auto m = parts_game.make_board();
    fill_random(m->tile_memory, {.seed = 31}, &m->palette_colours);
    m->set_render_scale(2);
    m->blending_on = true;
    model1::gpu_parts parts;
    ASSERT_EQ(m->render_parts(0.0, parts, true), 1);
    std::array<uint64_t, 10> first{};
    for (int i = 0; i < 10; ++i) first[size_t(i)] = parts.images[size_t(i)].generation;
    ASSERT_EQ(m->render_parts(0.0, parts, true), 1);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(parts.images[size_t(i)].generation, first[size_t(i)]) << "slot " << i;

    // A new machine frame redraws every layer to the same pixels.
    uint64_t hash = 0, generation = 0;
    bitmap_rgb32 out;
    m->parts_composite(out, hash, generation, {7, 5, 3, 1});
    const uint64_t made = generation, made_hash = hash;
    const uint32_t* pixels = out.pixels.data();
    m->parts_composite(out, hash, generation, {7, 5, 3, 1});
    EXPECT_EQ(generation, made);
    EXPECT_EQ(out.pixels.data(), pixels) << "unchanged counters: untouched";
    ++m->frame_number;
    m->parts_composite(out, hash, generation, {7, 5, 3, 1});
    EXPECT_NE(hash, made_hash) << "the redraw counters changed";
    EXPECT_EQ(generation, made) << "the same pixels keep their generation";
    ++m->frame_number;
    // Flips the lowest bit of each colour channel, the smallest change that must still count. The
    // planes hold finished colours, so they are redrawn from the new palette before the composite
    // is asked for again.
    for (uint32_t& c : m->palette_colours) c ^= 0x010101;
    m->tile_memory.redraw_everything = true;
    m->tile_memory.refresh_planes(m->palette_colours.data());
    m->parts_composite(out, hash, generation, {7, 5, 3, 1});
    EXPECT_EQ(generation, made + 1) << "new colours, new generation";

    model1::kept_image kept;
    bitmap_rgb32 b(4, 4, 1);
    const uint64_t g0 = model1::kept_gen(kept, b, 5);
    EXPECT_EQ(model1::kept_gen(kept, b, 5), g0);
    EXPECT_EQ(model1::kept_gen(kept, b, 6), g0) << "a new source generation with the same pixels";
    b.at(1, 1) = 2;
    EXPECT_EQ(model1::kept_gen(kept, b, 7), g0 + 1);

    bitmap_rgb32 source(496 + 2 * 10, 384);
    // Each pixel holds its own index, so a copy from the wrong row or column shows up as a wrong
    // value.
    for (size_t i = 0; i < source.pixels.size(); ++i) source.pixels[i] = uint32_t(i);
    m->set_aspect(4.0f / 3.0f);
    m->extra_columns = 10;
    bitmap_rgb32 padded;
    uint64_t key = 0, padded_generation = 0;
    m->padded_middle(source, padded, key, padded_generation, 3);
    // A margin of 32 on each side gives 496 + 64 by 384 + 64. Padded (100, 0) reads source column
    // 100 - 32 + 10 = 78; row -32 is held at 0. Column 559 would be 527 and is held at 495, plus
    // the 10 extra columns. Row 447 would be 415 and is held at 383.
    EXPECT_EQ(padded.width, 560);
    EXPECT_EQ(padded.height, 448);
    EXPECT_EQ(padded.at(100, 0), source.at(10 + 68, 0)) << "row 0 repeats source row 0";
    EXPECT_EQ(padded.at(100, 447), source.at(10 + 68, 383)) << "row 447 repeats source row 383";
    EXPECT_EQ(padded.at(0, 200), source.at(10, 168)) << "column 0 repeats source column extra";
    EXPECT_EQ(padded.at(559, 200), source.at(10 + 495, 168));
    m->padded_middle(source, padded, key, padded_generation, 3);
    EXPECT_EQ(padded_generation, 1u) << "same key: not made again";
}

// Parts need blending together with either a scale above 1 or a widened picture: scale 1 at 16:9
// still gives parts, while scale 1 at 4:3 does not.
TEST(frame_parts, render_parts_draws_whole_unless_blended_and_scaled) {
    struct Case {
        const char* name;
        int scale;
        float aspect;
        bool blending;
        int want;
    };
    const Case cases[] = {
        {"scale 1, 4:3, blended", 1, 4.0f / 3.0f, true, 2},
        {"scale 2, not blended", 2, 4.0f / 3.0f, false, 2},
        {"scale 1, 16:9, blended", 1, 16.0f / 9.0f, true, 1},
    };
    for (const Case& c : cases) {
        auto m = parts_game.make_board();
        m->set_render_scale(c.scale);
        m->set_aspect(c.aspect);
        m->blending_on = c.blending;
        model1::gpu_parts parts;
        // Left-over placements from an earlier picture: a whole picture has to empty the list, or
        // the host would go on composing old parts.
        parts.placements.resize(3);
        EXPECT_EQ(m->render_parts(0.0, parts, true), c.want) << c.name;
        EXPECT_EQ(parts.placements.empty(), c.want == 2) << c.name;
        EXPECT_EQ(m->current_parts, c.want == 1 ? &parts : nullptr) << c.name;
    }
    // A picture made for another use starts the next sequence afresh.
    auto m = parts_game.make_board();
    m->set_render_scale(2);
    m->blending_on = true;
    model1::gpu_parts parts;
    ASSERT_EQ(m->render_parts(0.0, parts, false), 1);
    ASSERT_EQ(m->render_parts(0.0, parts, true), 1);
    EXPECT_TRUE(parts.whole_update);
    ASSERT_EQ(m->render_parts(0.0, parts, true), 1);
    EXPECT_FALSE(parts.whole_update);
}

// A front pixel hides the overlay when at least one colour channel is above 8. 0x080808 has 8 in
// all three and does not, while 9 in a single channel is enough. The alpha byte does not make a
// dark pixel visible.
TEST(overlay, which_front_pixels_hide_it) {
    struct Case {
        uint32_t pixel;
        bool visible;
    };
    const Case cases[] = {{0x00080808, false}, {0x00000900, true},   {0x00090000, true}, {0x00000009, true},
                          {0xFF000000, false}, {0x7F080808, false}, {0x00000000, false}};
    for (const Case& c : cases) EXPECT_EQ(model1::visible_front_pixel(c.pixel), c.visible) << std::hex << c.pixel;
}

// Covers the two ways a front layer hides the overlay: as a part, the overlay's own pixels are cut
// out; in a whole picture, the covered pixels are put back after the overlay is drawn.
TEST(overlay, cut_as_a_part_and_stencilled_whole) {
    auto m = parts_game.make_board();
    m->set_render_scale(3);
    const int w = m->frame_picture.width, h = m->frame_picture.height;
    m->front_composite.bitmap = bitmap_rgb32(496, 384, undrawn_pixel);
    m->front_composite.bitmap.at(10, 5) = 0x00000900;  // hides
    m->front_composite.bitmap.at(11, 5) = 0x00080808;  // too dark to hide
    m->overlay_picture.bitmap = bitmap_rgb32(w, h, 0x00FF0000);
    model1::gpu_parts parts;
    m->parts_target = &parts;
    // The box holds first and last column, then first and last row, all inclusive. A last column
    // below the first, as in the -1 further down, means nothing was drawn.
    m->overlay_box[0] = 0, m->overlay_box[1] = w - 1, m->overlay_box[2] = 0, m->overlay_box[3] = h - 1;
    m->add_overlay_parts(rectangle::of(m->frame_picture));
    // At scale 3 front pixel (10, 5) covers columns 30 to 32 and rows 15 to 17, which must be cut.
    // Its dark neighbour (11, 5) covers columns 33 to 35 and must leave the overlay whole, as must
    // row 18.
    for (int y = 15; y < 18; ++y) {
        for (int x = 30; x < 33; ++x) EXPECT_EQ(m->overlay_picture.bitmap.at(x, y), undrawn_pixel) << x << ", " << y;
        for (int x = 33; x < 36; ++x) EXPECT_EQ(m->overlay_picture.bitmap.at(x, y), 0x00FF0000u) << x << ", " << y;
    }
    EXPECT_EQ(m->overlay_picture.bitmap.at(30, 18), 0x00FF0000u);
    ASSERT_EQ(parts.placements.size(), 1u);
    EXPECT_EQ(parts.placements[0].image, 9);
    EXPECT_EQ(parts.images[9].generation, 1u);

    // An overlay that drew nothing: no cut, still placed.
    m->overlay_picture.bitmap = bitmap_rgb32(w, h, undrawn_pixel);
    m->overlay_box[0] = 0, m->overlay_box[1] = -1;
    m->add_overlay_parts(rectangle::of(m->frame_picture));
    EXPECT_EQ(parts.placements.size(), 2u);
    EXPECT_EQ(parts.images[9].generation, 2u);
    m->parts_target = nullptr;

    // Whole: the stencil puts back only what the visible front pixels covered;
    // without any visible front pixel it puts back nothing.
    for (bool any_visible : {true, false}) {
        auto b = parts_game.make_board();
        b->set_render_scale(3);
        b->tile_memory.refresh_planes(b->palette_colours.data());  // as a picture does first
        bitmap_rgb32 frame(w, h, 0x00112233);
        // The mask is built before the overlay is drawn because the frame still holds the pixels
        // that may have to come back. Here one mask pixel is then set by hand at (31, 16), a red
        // fill stands for an overlay over the whole frame, and exactly one old pixel returns.
        b->build_overlay_mask(frame, rectangle::of(frame));
        if (any_visible) {
            std::fill(b->overlay_mask.begin(), b->overlay_mask.end(), uint8_t{0});
            b->overlay_mask[size_t(16) * size_t(w) + 31] = 1;
        }
        std::fill(frame.pixels.begin(), frame.pixels.end(), 0x00FF0000u);
        b->apply_overlay_stencil(frame, rectangle::of(frame));
        EXPECT_EQ(std::count(frame.pixels.begin(), frame.pixels.end(), 0x00112233u), any_visible ? 1 : 0);
        // A new picture shape: the next mask is made for the new frame.
        b->set_aspect(16.0f / 9.0f);
        bitmap_rgb32 wide(b->frame_picture.width, b->frame_picture.height, 0);
        b->build_overlay_mask(wide, rectangle::of(wide));
        EXPECT_EQ(b->overlay_mask.size(), wide.pixels.size());
    }
}

// The frame has 400 pixels, and the check looks at 97, 194 and so on, so a white pixel at 98 goes
// unseen. A channel of 0x0D counts as lit and 0x0C does not.
TEST(frame_parts, frame_blank) {
    auto m = parts_game.make_board();
    m->frame_picture = bitmap_rgb32();
    EXPECT_TRUE(m->frame_blank()) << "an empty frame";
    m->frame_picture = bitmap_rgb32(200, 2, 0xFF000000);
    EXPECT_TRUE(m->frame_blank()) << "the alpha byte is ignored";
    m->frame_picture.pixels[97] = 0x000D0000;
    EXPECT_FALSE(m->frame_blank());
    m->frame_picture.pixels[97] = 0x000C0C0C;
    EXPECT_TRUE(m->frame_blank());
    m->frame_picture.pixels[98] = 0x00FFFFFF;
    EXPECT_TRUE(m->frame_blank()) << "only every 97th pixel is looked at";
    model1::gpu_parts parts;
    part_placement bright;
    bright.dst = {0, 0, 200, 2};
    bright.colour = 0xFFFFFF;
    parts.placements.push_back(bright);
    // The frame's own sampled pixels are still dark, so the answer can turn to not blank only if
    // the check reads the composed colour from the white placement.
    m->current_parts = &parts;
    m->picture_in_parts = true;
    EXPECT_FALSE(m->frame_blank()) << "read through the parts";
}

} // namespace
