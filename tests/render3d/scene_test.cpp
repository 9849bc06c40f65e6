// A whole picture through the frame composition: a tile plane behind, a
// band of tiles in front, and between them a 3D square and triangle from the
// polygon ROM and a direct polygon from the display list. Written to PNG for
// a person to look at; the test checks chosen points.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "board/model1.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

namespace {

using namespace test_support;

video_game scene_game{"m1scene"};

constexpr uint32_t model_at = 0x200;


std::unique_ptr<model1> scene_board() {
    // Object 1: a square facing the eye, 50 units ahead; object 2: a triangle.
    const std::vector<uint32_t> square =
        encode_model({-10, -10, 50}, {10, -10, 50}, {{1u | 3u << 8 | 1u << 10, {0, 0, -1}, {-10, 10, 50}, {10, 10, 50}}});
    const std::vector<uint32_t> triangle = encode_model(
        {-8, -6, 40}, {8, -6, 40}, {{2u | 3u << 8 | 1u << 10 | 1u << 12, {0, 0, -1}, {0, 8, 40}, {}}});
    std::vector<uint8_t> rom;
    place_words(rom, model_at, square);
    place_words(rom, model_at + 0x100, triangle);
    auto m = scene_game.make_board(rom);

    // Tiles of plane 0: framed tiles in colour 1 of the low half (layer 0,
    // behind the 3D), and a band of solid tiles in colour 2 over tile rows
    // 25-26 in the priority half (layer 1, in front).
    std::array<uint8_t, 64> framed{}, solid{};
    for (int i = 0; i < 64; ++i) {
        framed[i] = (i < 8 || i % 8 == 0) ? 2 : 1;
        solid[i] = 3;
    }
    poke_character_pens(*m, 0x081, framed);  // colour 1
    poke_character_pens(*m, 0x102, solid);   // colour 2
    poke_palette(*m, 16 + 1, palette_word(4, 8, 16));
    poke_palette(*m, 16 + 2, palette_word(10, 14, 22));
    poke_palette(*m, 32 + 3, palette_word(31, 31, 0));
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c)
            poke_tile(*m, name_index(0, r, c), r == 25 || r == 26 ? name_entry(0x102, true) : name_entry(0x081, false));

    // 3D colours: texture words 9, 10 and 11 name palette entries 4096 + 9..11,
    // unlit (level 63); the colour table gives component c as c x 8 widened.
    poke_palette(*m, 4096 + 9, palette_word(31, 0, 0));
    poke_palette(*m, 4096 + 10, palette_word(0, 31, 0));
    poke_palette(*m, 4096 + 11, palette_word(0, 0, 31));
    poke_plain_colour_table(*m);

    display_list l;
    l.texture_data(0x40000, {0x409, 0x40A, 0x40B})
        .front_view()
        .object(0x40000, model_at, 0)
        .matrix({1, 0, 0, 0, 1, 0, 0, 0, 1, 15, 5, 0})
        .object(0x40000, model_at + 0x100, 0)
        // A blue direct polygon at the left, level 63, in front of nothing.
        .direct(0x40002, {-200, -100, 1}, {-150, -100, 1}, {{0x0101, 0x8000, {-150, -50, 1}, 1.0f, {-200, -50, 1}}})
        .end();
    poke_display_list(*m, 0, l);
    m->model1_listctl_w(1, 0x1F, 0xFFFF);
    return m;
}

TEST(scene, tile_layers_around_the_3d) {
    for (int scale : {1, 2}) {
        auto m = scene_board();
        m->set_render_scale(scale);
        m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
        const bitmap_rgb32& p = m->frame_picture;
        if (scale == 2) write_png(p, picture_path("scene_3d_scale_2.png"));
        auto at = [&](int x, int y) { return p.at(x * scale + scale / 2, y * scale + scale / 2); };
        const std::string name = "scale " + std::to_string(scale);
        // The square spans 248 +- 40 and 211 +- 40; the tile band rows 200-215.
        EXPECT_EQ(at(248, 230), 0xFF0000u) << name << ": the square";
        EXPECT_EQ(at(248, 205), 0xFFFF00u) << name << ": the tile band in front of it";
        EXPECT_EQ(at(100, 100), 0x214284u) << name << ": the plane behind (colour 1, pen 1)";
        // The triangle, moved 15 right and 5 up at z 40: apex (323, 146),
        // base on row 216 from column 283 to 363.
        EXPECT_EQ(at(323, 205), 0xFFFF00u) << name << ": the band covers the triangle too";
        EXPECT_EQ(at(323, 185), 0x00FF00u) << name << ": the triangle";
        EXPECT_EQ(at(70, 280), 0x0000FFu) << name << ": the direct polygon";
        EXPECT_GT(m->polygons_drawn, 0) << name;
    }
}

TEST(scene, each_picture_counts_the_3d_objects_it_drew) {
    auto m = scene_board();
    m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
    EXPECT_EQ(m->drawn_3d_objects, 2) << "two objects; the direct polygon is no object";
    display_list empty;
    empty.end();
    poke_display_list(*m, 0, empty);
    m->model1_listctl_w(1, 0x1F, 0xFFFF);
    m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
    EXPECT_EQ(m->drawn_3d_objects, 0) << "a picture without 3D after one with it";
}

} // namespace
