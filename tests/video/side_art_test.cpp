// Side art of the widened screen: attaching pictures by name, the per-side
// colour gains, drawing into the frame or the side picture, and a screen the
// game names getting its art in a whole picture.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "board/model1.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

namespace {

using namespace test_support;

video_game side_game{"m1side"};

uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }

std::unique_ptr<model1> side_board(int scale = 1) {
    auto m = side_game.make_board();
    m->set_aspect(16.0f / 9.0f);
    m->set_render_scale(scale);
    m->callbacks.screen_hashes = [](std::string_view name) {
        return name == "unknown" ? std::vector<uint32_t>{} : std::vector<uint32_t>{0x1234};
    };
    return m;
}

// The backdrop's left and right edge columns in one colour each.
void set_backdrop_edges(model1& m, uint32_t left, uint32_t right) {
    const int extra = m.extra_columns;
    m.backdrop.picture = bitmap_rgb32(2 * extra + 496, 384, 0);
    for (int y = 0; y < 384; ++y)
        for (int k = 0; k < 8; ++k) {
            m.backdrop.picture.at(extra + k, y) = left;
            m.backdrop.picture.at(extra + 495 - k, y) = right;
        }
}

TEST(side_art, attaching_by_name) {
    auto m = side_board();
    struct Case {
        const char* name;
        std::string screen;
        int width, height;
        size_t pixels;
    };
    const Case refused[] = {{"no hashes", "unknown", 2, 2, 4}, {"zero width", "title", 0, 2, 4},
                            {"too few", "title", 2, 2, 3}, {"overflow", "title", 65536, 65536, 4}};
    for (const Case& c : refused)
        EXPECT_FALSE(m->load_screen(c.screen, std::vector<uint32_t>(c.pixels, 1), c.width, c.height)) << c.name;
    EXPECT_TRUE(m->side_screens.empty());

    ASSERT_TRUE(m->load_screen("title", std::vector<uint32_t>(4, 1), 2, 2));
    ASSERT_TRUE(m->load_screen("select", std::vector<uint32_t>(4, 2), 2, 2));
    // The side picture was last drawn from the first entry; replacing it
    // under the same name must not leave that key standing (the new entry
    // may take the old one's place).
    m->side_screen = &m->side_screens[0];
    m->side_key.entry = &m->side_screens[0];
    ASSERT_TRUE(m->load_screen("title", std::vector<uint32_t>(9, 3), 3, 3));
    ASSERT_EQ(m->side_screens.size(), 2u);
    EXPECT_EQ(m->side_screens[0].name, "select");
    EXPECT_EQ(m->side_screens[1].name, "title");
    EXPECT_EQ(m->side_screens[1].width, 3);
    EXPECT_EQ(m->side_screens[1].pixels[0], 3u);
    EXPECT_EQ(m->side_screen, nullptr);
    EXPECT_EQ(m->side_key.entry, nullptr);

    model1& bare = *m;
    bare.callbacks.screen_hashes = nullptr;
    EXPECT_FALSE(bare.load_screen("title", std::vector<uint32_t>(4, 1), 2, 2));
}

TEST(side_art, colour_gains) {
    auto m = side_board();
    constexpr uint32_t undrawn = 0xFF000000u;
    struct Case {
        const char* name;
        uint32_t art, left, right;
        std::array<float, 6> want;
    };
    const Case cases[] = {
        {"edges undrawn", rgb(100, 100, 100), undrawn, undrawn, {1, 1, 1, 1, 1, 1}},
        {"1.05 is 1", rgb(100, 100, 100), rgb(105, 105, 105), rgb(100, 100, 100), {1, 1, 1, 1, 1, 1}},
        {"3 is 2", rgb(80, 80, 80), rgb(240, 240, 240), rgb(40, 40, 40), {2, 2, 2, 0.5f, 0.5f, 0.5f}},
        // Red 1.6 and blue 0.9 on bright channels: the left side is black.
        {"spread", rgb(100, 100, 100), rgb(160, 100, 90), rgb(100, 100, 100), {0, 0, 0, 1, 1, 1}},
        // A dark channel's gain doesn't count toward the spread.
        {"dark green", rgb(100, 10, 100), rgb(100, 30, 100), rgb(100, 10, 100), {1, 2, 1, 1, 1, 1}},
        {"black art", 0, rgb(50, 50, 50), rgb(50, 50, 50), {1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        set_backdrop_edges(*m, c.left, c.right);
        const side_art art{"x", std::vector<uint32_t>(64 * 96, c.art), 64, 96};
        const std::array<float, 6> got = m->side_gains(art);
        for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(got[size_t(i)], c.want[size_t(i)]) << c.name << " gain " << i;
    }
}

// A 1000-column art picture whose columns and rows carry their numbers.
side_art numbered_art() {
    side_art art{"title", std::vector<uint32_t>(1000 * 384), 1000, 384};
    for (int y = 0; y < 384; ++y)
        for (int x = 0; x < 1000; ++x) art.pixels[size_t(y) * 1000 + size_t(x)] = rgb(x & 0xFF, x >> 8, y & 0xFF);
    return art;
}

TEST(side_art, side_picture_drawn_once_per_entry_and_gains) {
    for (const int s : {1, 2}) {
        auto m = side_board(s);
        const side_art art = numbered_art();
        ASSERT_TRUE(m->load_screen("title", art.pixels, art.width, art.height));
        m->side_screen = &m->side_screens[0];
        set_backdrop_edges(*m, 0xFF000000u, 0xFF000000u);
        m->side_picture = bitmap_rgb32(m->frame_picture.width, m->frame_picture.height, 0xFF000000u);
        m->draw_screen_sides(m->side_picture);
        m->draw_screen_sides(m->side_picture);
        EXPECT_EQ(m->side_generation, 1u) << s;
        const int extra = m->extra_columns;
        // Centred on the board picture: board column X shows art column X + 0.5 - 248 + 500.
        struct Spot {
            int board_x, board_y;
        };
        for (const Spot p : {Spot{-extra, 0}, Spot{-1, 200}, Spot{496, 383}, Spot{495 + extra, 7}}) {
            const int ax = p.board_x + 252, x = (p.board_x + extra) * s, y = p.board_y * s + s - 1;
            EXPECT_EQ(m->side_picture.at(x, y), art.pixels[size_t(p.board_y) * 1000 + size_t(ax)]) << s << " " << p.board_x;
        }
        EXPECT_EQ(m->side_picture.at((extra + 10) * s, 0), 0xFF000000u);  // the board picture's columns stay
        EXPECT_EQ(m->side_picture.at((extra + 495) * s, 0), 0xFF000000u);
        // New gains draw again.
        set_backdrop_edges(*m, 0xFF000000u, rgb(0, 0, 0));
        m->draw_screen_sides(m->side_picture);
        EXPECT_EQ(m->side_generation, 2u);
        EXPECT_EQ(m->side_picture.at((496 + extra) * s, 0), 0u) << "a black edge turns the right side black";
        EXPECT_EQ(m->side_picture.at(0, 0), art.pixels[169]) << "the left side keeps its gains";
    }
}

TEST(side_art, a_named_screen_gets_its_art_in_a_whole_picture) {
    auto m = side_board();
    const uint32_t colour = rgb(40, 90, 160);
    m->palette_colours[0] = colour;  // the empty backdrop shows colour 0 at its edges
    m->callbacks.screen_name = [&](uint32_t) -> std::optional<std::string_view> { return "title"; };
    ASSERT_TRUE(m->load_screen("title", std::vector<uint32_t>(100 * 384, colour | 0xFF000000u), 100, 384));
    m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
    EXPECT_FALSE(m->wide);
    ASSERT_EQ(m->side_screen, &m->side_screens[0]);
    const int extra = m->extra_columns;
    for (int y : {0, 191, 383}) {
        EXPECT_EQ(m->frame_picture.at(0, y), colour);  // alpha 0: the art's own alpha is not drawn
        EXPECT_EQ(m->frame_picture.at(extra - 1, y), colour);
        EXPECT_EQ(m->frame_picture.at(extra + 496, y), colour);
    }
    // No name for the screen: no side art.
    m->callbacks.screen_name = [](uint32_t) -> std::optional<std::string_view> { return std::nullopt; };
    m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
    EXPECT_EQ(m->side_screen, nullptr);
}

TEST(side_art, parts_equal_the_whole_picture_and_draw_the_sides_once) {
    auto m = side_board(2);
    const side_art art = numbered_art();
    m->callbacks.screen_name = [](uint32_t) -> std::optional<std::string_view> { return "title"; };
    ASSERT_TRUE(m->load_screen("title", art.pixels, art.width, art.height));
    m->blending_on = true;  // parts are made for blended presentations
    bitmap_rgb32 whole(m->frame_picture.width, m->frame_picture.height);
    m->screen_update(whole, rectangle::of(whole));
    ASSERT_NE(m->side_screen, nullptr);
    model1::gpu_parts parts;
    for (int picture = 0; picture < 2; ++picture) {
        ASSERT_EQ(m->render_parts(0.0, parts, true), 1);
        EXPECT_EQ(parts.images[gpu_parts::sides].pixels, m->side_picture.pixels.data());
        EXPECT_EQ(parts.images[gpu_parts::sides].generation, 1u) << "drawn once, picture " << picture;
        bitmap_rgb32 out(whole.width, whole.height);
        model1::compose_cpu(parts, whole.width, whole.height, out.pixels);
        for (size_t i = 0; i < out.pixels.size(); ++i)
            ASSERT_EQ(out.pixels[i] & 0xFFFFFF, whole.pixels[i] & 0xFFFFFF)
                << "at " << i % size_t(whole.width) << "," << i / size_t(whole.width);
    }
    // Another render scale: the side picture is drawn again at its new size
    // under a generation the host has not seen.
    m->set_render_scale(3);
    ASSERT_EQ(m->render_parts(0.0, parts, true), 1);
    EXPECT_EQ(m->side_picture.width, m->frame_picture.width);
    EXPECT_EQ(parts.images[gpu_parts::sides].generation, 2u);
}

} // namespace
