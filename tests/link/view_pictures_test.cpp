// Where each view of a session goes in its window, and the screen filter laid
// over it: drawn with SDL's software renderer onto a white surface, where
// the filter's multiply leaves exactly the filter's texels to read back.
#include "link/view_pictures.h"
#include "tests/link/session_fixture.h"
#include "tests/support/png_file.h"
#include "video/row_pool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using startup_test::temp_tree;

namespace {

bool same(const SDL_Rect& a, const SDL_Rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

std::string text(const SDL_Rect& r) {
    return "{" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," +
           std::to_string(r.h) + "}";
}

TEST(ViewPictures, ViewRectangles) {
    constexpr float wide = 16.0f / 9.0f;
    const struct Case {
        const char* name;
        cabinet_layout layout;
        int width, height, view, count;
        bool shares;
        float aspect;
        SDL_Rect expected;
    } cases[] = {
        {"two players, shape 0, left", cabinet_layout::side_by_side, 1280, 480, 0, 2, false, 0.0f, {0, 0, 640, 480}},
        {"two players, shape 0, right", cabinet_layout::side_by_side, 1280, 480, 1, 2, false, 0.0f, {640, 0, 640, 480}},
        {"one player in a tall window", cabinet_layout::side_by_side, 400, 600, 0, 1, false, 0.0f, {0, 150, 400, 300}},
        {"16:9, left", cabinet_layout::side_by_side, 1280, 480, 0, 2, false, wide, {213, 0, 426, 480}},
        {"16:9, right", cabinet_layout::side_by_side, 1280, 480, 1, 2, false, wide, {639, 0, 427, 480}},
        {"3 players, shared monitor", cabinet_layout::side_by_side, 1280, 480, 3, 3, true, 0.0f, {0, 0, 640, 240}},
        {"3 players, shared monitor, player 1", cabinet_layout::side_by_side, 1280, 480, 0, 3, true, 0.0f,
         {640, 0, 640, 240}},
        {"top and bottom, lower", cabinet_layout::top_bottom, 800, 600, 1, 2, false, 0.0f, {0, 300, 800, 300}},
        {"a very wide window keeps 32:9", cabinet_layout::side_by_side, 4000, 450, 0, 1, false, 0.0f,
         {1200, 0, 1600, 450}},
        {"no width", cabinet_layout::side_by_side, 0, 480, 0, 2, false, 0.0f, {0, 0, 0, 0}},
        {"no height", cabinet_layout::side_by_side, 640, -3, 1, 2, false, wide, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const SDL_Rect r = fit_aspect_rect(c.layout, c.width, c.height, c.view, c.count, c.shares, c.aspect);
        EXPECT_TRUE(same(r, c.expected)) << c.name << ": " << text(r);
    }

    const SDL_FRect box = letterbox_rect({0, 0, 640, 480}, wide);
    EXPECT_FLOAT_EQ(box.x, 0.0f);
    EXPECT_FLOAT_EQ(box.y, 60.0f);
    EXPECT_FLOAT_EQ(box.w, 640.0f);
    EXPECT_FLOAT_EQ(box.h, 360.0f);
    const SDL_FRect pillar = letterbox_rect({10, 20, 900, 300}, 4.0f / 3.0f);
    EXPECT_FLOAT_EQ(pillar.x, 260.0f);
    EXPECT_FLOAT_EQ(pillar.w, 400.0f);
    const SDL_FRect none = letterbox_rect({5, 5, 0, 300}, wide);
    EXPECT_EQ(none.w, 0.0f);
    EXPECT_EQ(none.h, 0.0f);
    EXPECT_EQ(player_label(0), "Player 1");
    EXPECT_EQ(player_label(3), "Player 4");
}

// A session of two bare cabinets (machines, no boot) drawing into one white
// software-rendered surface.
class ViewFilter : public testing::Test {
protected:
    void SetUp() override {
        session_test::start_session(s, t.path("data"));
        surface = SDL_CreateSurface(700, 1200, SDL_PIXELFORMAT_XRGB8888);
        ASSERT_NE(surface, nullptr) << SDL_GetError();
        renderer = SDL_CreateSoftwareRenderer(surface);
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
        display = std::make_shared<local_display>();
        display->renderer = renderer;
        for (int slot = 0; slot < 2; ++slot) {
            s.cabinets[slot] = std::make_unique<session_cabinet>(copy_rom_set(s.regions));
            s.cabinets[slot]->display = display;
        }
    }
    void TearDown() override {
        for (auto& c : s.cabinets) c.reset();
        display.reset();  // the renderer with it
        if (surface) SDL_DestroySurface(surface);
    }
    void clear_white() {
        SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
        SDL_RenderClear(renderer);
    }
    // The window's pixels of `r` after the drawing (0xFFRRGGBB).
    std::vector<uint32_t> read(const SDL_Rect& r) {
        SDL_FlushRenderer(renderer);
        std::vector<uint32_t> out;
        for (int y = r.y; y < r.y + r.h; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(surface->pixels) +
                                                                static_cast<ptrdiff_t>(y) * surface->pitch);
            for (int x = r.x; x < r.x + r.w; ++x) out.push_back(row[x] | 0xFF000000u);
        }
        return out;
    }

    temp_tree t;
    session_state s;
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::shared_ptr<local_display> display;
};

// SDL's software renderer takes no custom blend mode: the filter multiplies
// at full scale, so the white surface shows its texels for the rounded
// rectangle exactly.
TEST_F(ViewFilter, TexelsOfTheRoundedRectangleMultiplied) {
    row_pool pool(1);
    for (const int mode : {1, 2}) {
        s.cabinets[0]->settings.screen_filter = mode;
        clear_white();
        // 641 x 401 at 4:3: x 3 + 53.17, width 534.67: columns 56 to 590.
        ASSERT_TRUE(draw_view_filter(s, renderer, 0, {3, 5, 641, 401}, 4.0f / 3.0f));
        const screen_filter_state& f = display->filters[0];
        ASSERT_NE(f.texture, nullptr);
        EXPECT_EQ(f.width, 535);
        EXPECT_EQ(f.height, 401);
        SDL_BlendMode blend = SDL_BLENDMODE_INVALID;
        ASSERT_TRUE(SDL_GetTextureBlendMode(f.texture, &blend));
        EXPECT_EQ(blend, SDL_BLENDMODE_MOD) << "mode " << mode;
        EXPECT_EQ(read({56, 5, 535, 401}), screen_filter_texels(535, 401, mode, false, pool)) << "mode " << mode;
        EXPECT_EQ(read({55, 5, 1, 1})[0], 0xFFFFFFFFu) << "nothing left of the rectangle";
    }
}

// Row weights by the picture's height: no darkening below 576 lines, every
// other line at 768, the full depth at 1152 (k = 3).
TEST_F(ViewFilter, RowWeightsByHeight) {
    const struct Case {
        int height, mode;
        std::vector<int> rows;  // the middle column's own channel, rows from the top
    } cases[] = {
        {480, 1, {255, 255, 255, 255}},
        {768, 1, {204, 255, 204, 255}},
        {768, 2, {217, 255, 217, 255}},
        {1152, 1, {179, 255, 179, 179, 255, 179}},
    };
    for (const Case& c : cases) {
        s.cabinets[1]->settings.screen_filter = c.mode;
        clear_white();
        // The rows don't depend on the width: a narrow picture.
        const int width = 300;
        ASSERT_TRUE(draw_view_filter(s, renderer, 1, {0, 0, width, c.height}, float(width) / float(c.height)));
        // Rows through the middle of the picture, where the vignette is 1.
        const int x = width / 2 - (width / 2) % 3, top = c.height / 2 - (c.height / 2) % 6;
        const std::vector<uint32_t> column = read({x, top, 1, static_cast<int>(c.rows.size())});
        for (size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_NEAR(static_cast<int>((column[i] >> 16) & 0xFF), c.rows[i], 1)
                << c.height << " lines, mode " << c.mode << ", row " << i;
    }
}

// The texture is made once per view for a size and a mode.
TEST_F(ViewFilter, OneTexturePerViewSizeAndMode) {
    s.cabinets[0]->settings.screen_filter = 1;
    s.cabinets[1]->settings.screen_filter = 1;
    ASSERT_TRUE(draw_view_filter(s, renderer, 0, {0, 0, 640, 480}, 4.0f / 3.0f));
    SDL_Texture* first = display->filters[0].texture;
    ASSERT_TRUE(draw_view_filter(s, renderer, 0, {0, 0, 640, 480}, 4.0f / 3.0f));
    EXPECT_EQ(display->filters[0].texture, first) << "the same size and mode keep the texture";
    ASSERT_TRUE(draw_view_filter(s, renderer, 1, {0, 480, 640, 480}, 4.0f / 3.0f));
    EXPECT_NE(display->filters[1].texture, nullptr);
    EXPECT_EQ(display->filters[0].texture, first) << "each view its own";

    s.cabinets[0]->settings.screen_filter = 2;
    ASSERT_TRUE(draw_view_filter(s, renderer, 0, {0, 0, 640, 480}, 4.0f / 3.0f));
    EXPECT_EQ(display->filters[0].mode, 2);
    ASSERT_TRUE(draw_view_filter(s, renderer, 0, {0, 0, 320, 240}, 4.0f / 3.0f));
    EXPECT_EQ(display->filters[0].width, 320);

    // No filter, or no room for one: nothing drawn, nothing made.
    s.cabinets[0]->settings.screen_filter = 0;
    clear_white();
    EXPECT_TRUE(draw_view_filter(s, renderer, 0, {0, 0, 640, 480}, 4.0f / 3.0f));
    EXPECT_EQ(read({320, 240, 1, 1})[0], 0xFFFFFFFFu);
    s.cabinets[1]->settings.screen_filter = 2;
    EXPECT_TRUE(draw_view_filter(s, renderer, 1, {0, 0, 0, 0}, 4.0f / 3.0f));
    EXPECT_EQ(display->filters[1].mode, 1) << "the entry stays as it was";
}

// The screenshot is the whole output, as a PNG of the pixels drawn.
TEST_F(ViewFilter, ScreenshotHoldsTheOutput) {
    clear_white();
    SDL_SetRenderDrawColor(renderer, 10, 200, 30, 255);
    const SDL_FRect box{100, 50, 40, 30};
    SDL_RenderFillRect(renderer, &box);
    const std::string path = t.path("shot.png");
    ASSERT_TRUE(save_screenshot(renderer, path));
    const test_support::rgba_picture png = test_support::read_png(path);
    ASSERT_EQ(png.width, 700);
    ASSERT_EQ(png.height, 1200);
    const std::vector<uint32_t> drawn = read({0, 0, 700, 1200});
    for (size_t i = 0; i < drawn.size(); i += 997) {
        const uint32_t p = drawn[i];
        const uint8_t* b = &png.bytes[i * 4];
        ASSERT_EQ((uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2], p & 0xFFFFFF) << "pixel " << i;
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_screenshot(renderer, t.path("no/such/folder/shot.png")));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("two cabinets: could not save screenshot "),
              std::string::npos);
}

} // namespace
