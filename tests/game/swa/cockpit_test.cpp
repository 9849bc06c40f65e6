// The cockpit artwork continued into the side strips: the synthesis on forged
// layer pictures, the cache's order, and the hook's tile-RAM preconditions on
// a synthetic machine.
#include "game/swa/cockpit.h"
#include "game/swa/swa_game.h"

#include "tests/support/swa_cockpit.h"
#include "tests/support/synthetic_machine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using game::swa::nothing_drawn;

constexpr int side = 93, width = 2 * side + 496, height = 384;
constexpr uint32_t frame_grey = 0x00808080;

struct picture {
    std::vector<uint32_t> pixels = std::vector<uint32_t>(std::size_t(width) * height, 0x12345678);
    uint32_t& at(int x, int y) { return pixels[std::size_t(y) * width + x]; }
};

// The game's picture holds a frame whose top edge falls one row every three
// columns inwards from row `base` at both picture edges; nothing is drawn
// above it. The strips hold junk.
picture diagonal_cockpit(int base, uint32_t colour = frame_grey) {
    picture p;
    for (int u = 0; u < 496; ++u) {
        const int top = base + std::min(u, 495 - u) / 3;
        for (int y = 0; y < height; ++y) p.at(side + u, y) = y >= top ? colour : nothing_drawn;
    }
    return p;
}

// The first row from the top at which column x is mostly covered.
int first_covered_row(picture& p, int x) {
    for (int y = 0; y < height; ++y)
        if (p.at(x, y) != nothing_drawn && (p.at(x, y) >> 24) < 0x80) return y;
    return -1;
}

TEST(SwaCockpit, ASingleColourEdgeDrawsNothing) {
    picture p;
    for (int y = 0; y < height; ++y)
        for (int u = 0; u < 496; ++u) p.at(side + u, y) = u < 20 || u > 475 ? frame_grey : 0x00FF0000;
    const picture before = p;
    EXPECT_EQ(game::swa::continue_side_bits(p.pixels.data(), width, height, side), 0u);
    EXPECT_EQ(p.pixels, before.pixels);
    game::swa::cockpit_sides_cache cache;
    EXPECT_FALSE(cache.draw(p.pixels.data(), width, height, side));
    EXPECT_EQ(cache.entries()[0].flags, 0u);
    EXPECT_EQ(p.pixels, before.pixels);
}

TEST(SwaCockpit, ADiagonalEdgeContinuesAtItsSlope) {
    const int base = 200;
    picture p = diagonal_cockpit(base);
    EXPECT_EQ(game::swa::continue_side_bits(p.pixels.data(), width, height, side), 3u);
    // Outwards the edge rises a row every three columns: 31 rows at 93 columns.
    for (int x : {0, width - 1}) {
        const int row = first_covered_row(p, x);
        EXPECT_NEAR(row, base - 31, 1) << x;
        EXPECT_EQ(p.at(x, row + 3), frame_grey) << "the frame's own colour below the edge";
        // The whole edge moves up: the bottom rows have no source row.
        EXPECT_EQ(p.at(x, height - 33), frame_grey);
        EXPECT_EQ(p.at(x, height - 1), nothing_drawn);
    }
    for (int i : {1, 30, 60, 93}) EXPECT_NEAR(first_covered_row(p, side - i), base - i / 3.0, 1) << i;
    // Rows that no drawn source row reaches stay undrawn, junk replaced.
    for (int y = 0; y < base - 40; ++y) {
        EXPECT_EQ(p.at(0, y), nothing_drawn) << y;
        EXPECT_EQ(p.at(width - 1, y), nothing_drawn) << y;
    }
}

TEST(SwaCockpit, AWidthOtherThanTwoSidesAndThePictureDrawsNothing) {
    for (int w : {width - 1, width + 2}) {
        std::vector<uint32_t> pixels(std::size_t(w) * height, frame_grey);
        for (int y = 0; y < 100; ++y) pixels[std::size_t(y) * w + side] = nothing_drawn;
        const std::vector<uint32_t> before = pixels;
        game::swa::cockpit_sides_cache cache;
        EXPECT_FALSE(cache.draw(pixels.data(), w, height, side)) << w;
        EXPECT_EQ(pixels, before);
        EXPECT_EQ(cache.entries()[0].side_width, -1) << "the cache is not consulted";
    }
    picture p = diagonal_cockpit(200);
    EXPECT_FALSE(game::swa::continue_sides(p.pixels.data(), width, height, 0));
    EXPECT_FALSE(game::swa::continue_sides(p.pixels.data(), width, 0, side));
}

// Which of the forged cockpits (by edge row) each cache entry holds.
std::vector<int> cached_bases(const game::swa::cockpit_sides_cache& cache) {
    std::vector<int> bases;
    for (const auto& e : cache.entries()) {
        int base = -1;
        for (int y = 0; e.side_width > 0 && y < e.height; ++y)
            if (e.key[4 * std::size_t(y)] != nothing_drawn) {
                base = y;
                break;
            }
        bases.push_back(base);
    }
    return bases;
}

TEST(SwaCockpit, TheCacheKeepsTheFourNewestInUseOrder) {
    game::swa::cockpit_sides_cache cache;
    auto show = [&](int base) {
        picture p = diagonal_cockpit(base);
        EXPECT_TRUE(cache.draw(p.pixels.data(), width, height, side));
        picture fresh = diagonal_cockpit(base);
        game::swa::continue_sides(fresh.pixels.data(), width, height, side);
        EXPECT_EQ(p.pixels, fresh.pixels) << "cached strips equal synthesised ones, " << base;
    };
    for (int base : {130, 120, 110, 100}) show(base);
    EXPECT_EQ(cached_bases(cache), (std::vector<int>{100, 110, 120, 130}));  // A B C D
    show(120);
    EXPECT_EQ(cached_bases(cache), (std::vector<int>{120, 100, 110, 130})) << "a hit in entry 2: C A B D";
    show(140);
    EXPECT_EQ(cached_bases(cache), (std::vector<int>{140, 120, 100, 110})) << "a miss reuses the oldest";
    // 110 again after three others is still held; after four it is gone.
    show(110);
    EXPECT_EQ(cached_bases(cache), (std::vector<int>{110, 140, 120, 100}));
    for (int base : {150, 160, 170, 180}) show(base);
    show(110);
    EXPECT_EQ(cached_bases(cache), (std::vector<int>{110, 180, 170, 160}));
    // Another side width or height is another picture.
    EXPECT_EQ(cache.entries()[0].height, height);
}

// ---- The hook on a machine ----

// Name-table entries of the cockpit's characters at both edge columns of
// `bands` of the 48 sampled rows, with the horizontal scroll `h`.
void put_cockpit_tiles(test_support::synthetic_machine& m, int bands, uint16_t h = 0) {
    m.tile_word(0x5001, h);  // 0x70A002
    m.tile_word(0x5005, 0);  // 0x70A00A
    const uint32_t left = ((0u - h) % 512) / 8, right = ((495u - h) % 512) / 8;
    for (uint32_t row = 0; row < 64; ++row)
        for (uint32_t column = 0; column < 64; ++column) m.tile_word(0x1000 + 64 * row + column, 0x0105);
    for (int n = 0; n < bands; ++n) {
        m.tile_word(0x1000 + 64 * n + left, 0x2000 | uint16_t(n));
        m.tile_word(0x1000 + 64 * n + right, 0x2200 | uint16_t(n));
    }
}

TEST(SwaCockpit, TheHookFillsLayerThreeOnlyOverTheCockpit) {
    const struct {
        const char* label;
        void (*setup)(test_support::synthetic_machine&);
        int layer;
        bool filled;
    } cases[] = {
        {"cockpit at both edges", [](auto& m) { put_cockpit_tiles(m, 48); }, 3, true},
        {"four bands are enough", [](auto& m) { put_cockpit_tiles(m, 4); }, 3, true},
        {"three are not", [](auto& m) { put_cockpit_tiles(m, 3); }, 3, false},
        {"another layer", [](auto& m) { put_cockpit_tiles(m, 48); }, 2, false},
        {"switched off",
         [](auto& m) {
             put_cockpit_tiles(m, 48);
             game::swa::set_wide_cockpit(m.machine(), false);
         },
         3, false},
        {"vertical scroll bit 15",
         [](auto& m) {
             put_cockpit_tiles(m, 48);
             m.tile_word(0x5005, 0x8000);
         },
         3, false},
        {"other characters at the edges",
         [](auto& m) {
             put_cockpit_tiles(m, 48);
             for (uint32_t row = 0; row < 64; ++row) m.tile_word(0x1000 + 64 * row, 0x2300);
         },
         3, false},
        {"the line-scroll table",
         [](auto& m) {
             put_cockpit_tiles(m, 48, 16);
             m.tile_word(0x5001, 0x8000);
             for (uint32_t n = 0; n < 48; ++n) m.tile_word(0x4204 + 8 * n, 16);
         },
         3, true},
        {"the line-scroll table elsewhere",
         [](auto& m) {
             put_cockpit_tiles(m, 48, 16);
             m.tile_word(0x5001, 0x8000);
         },
         3, false},
    };
    for (const auto& c : cases) {
        test_support::synthetic_machine m("swa");
        c.setup(m);
        picture p = diagonal_cockpit(200);
        const picture before = p;
        EXPECT_EQ(m->callbacks.fill_layer_sides(c.layer, p.pixels.data(), width, height, side), c.filled) << c.label;
        if (c.filled) {
            EXPECT_EQ(p.at(0, height / 2), frame_grey) << c.label;
        } else {
            EXPECT_EQ(p.pixels, before.pixels) << c.label;
        }
    }
}

} // namespace

// ---- The whole picture ----

namespace {

// The composed picture of a 16:9 frame of the forged cockpit.
const bitmap_rgb32& widened_picture(model1& m) {
    m.screen_update(m.frame_picture, rectangle::of(m.frame_picture));
    return m.frame_picture;
}

TEST(SwaCockpit, AWidenedFrameShowsTheCockpitInItsStrips) {
    test_support::synthetic_machine m("swa");
    m->set_render_scale(1);
    m->set_aspect(16.0f / 9.0f);
    const int e = m->extra_columns;
    ASSERT_GT(e, 0);
    test_support::put_swa_cockpit(m.machine());
    const uint32_t grey = m->palette_colours[test_support::swa_cockpit_palette + 1] & 0xFFFFFF;
    ASSERT_NE(grey, 0u);
    // Well inside the canopy and the dashboard as they continue outwards.
    const struct {
        int x, y;
    } inside[] = {{e / 2, 20}, {e / 2, 340}, {e + 496 + e / 2, 20}, {e + 496 + e / 2, 340}};
    const bitmap_rgb32& wide = widened_picture(m.machine());
    ASSERT_TRUE(m->wide);
    ASSERT_EQ(wide.width, 2 * e + 496);
    EXPECT_EQ(wide.at(e + 10, 340) & 0xFFFFFF, grey) << "the game's own picture";
    for (const auto& p : inside) EXPECT_EQ(wide.at(p.x, p.y) & 0xFFFFFF, grey) << p.x << "," << p.y;
    // The window between them stays open, and the edge goes on slanting:
    // 40 columns out the dashboard's dark band starts about 13 rows higher,
    // where the game's picture still shows the window at its edge.
    const uint32_t dark = m->palette_colours[test_support::swa_cockpit_palette + 2] & 0xFFFFFF;
    EXPECT_NE(wide.at(e - 40, 200) & 0xFFFFFF, grey);
    EXPECT_EQ(wide.at(e - 40, 232) & 0xFFFFFF, dark);
    EXPECT_EQ(wide.at(e + 496 + 39, 232) & 0xFFFFFF, dark);
    EXPECT_NE(wide.at(e, 232) & 0xFFFFFF, dark);

    // Switched off, the cached layer is drawn again without the strips (the
    // board's own curtains only repeat the edge's colours sideways).
    game::swa::set_wide_cockpit(m.machine(), false);
    const bitmap_rgb32& plain = widened_picture(m.machine());
    EXPECT_NE(plain.at(e - 40, 232) & 0xFFFFFF, dark);
    EXPECT_NE(plain.at(e + 496 + 39, 232) & 0xFFFFFF, dark);
    EXPECT_EQ(plain.at(e + 10, 340) & 0xFFFFFF, grey);
}

} // namespace
