// The menu over a test pattern in a real window under the test display, read
// back and written to menu_screenshot.png for a person to look at.
#include "menu/game_menu.h"
#include "tests/support/png_file.h"
#include "tests/support/build_paths.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Draws a colour pattern, renders the open menu over it and reads the frame back before it is
// presented. Two pixels are checked by the test itself, one beside the panel and one behind it;
// the rest of the picture is left to the eye. Without a video display the test is skipped, not
// failed.
TEST(MenuScreenshot, MenuOverATestPattern) {
    if (!SDL_Init(SDL_INIT_VIDEO)) GTEST_SKIP() << "no display: " << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("menu screenshot", 1280, 720, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_Renderer* renderer = SDL_CreateRenderer(window, nullptr);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    {
        // The inner block ends the menu's life before the renderer and window it was given are
        // destroyed.
        game_menu menu;
        ASSERT_TRUE(menu.init(window, renderer, test_support::source_path("assets")));
        menu.set_footer("Virtua Racing test build");
        int choice = 1;
        menu_page page;
        page.title = "Display";
        page.help = "Picture settings.";
        menu_item heading;
        heading.label = "Picture";
        heading.info = heading.heading = true;
        page.items.push_back(heading);
        for (const char* label : {"Scale", "Frame rate", "Edge smoothing", "Sky art"}) {
            menu_item row;
            row.label = label;
            row.help = std::string("Changes the ") + label + ".";
            row.value = [&choice] { return "Choice " + std::to_string(choice); };
            // The added 3 keeps the sum from going negative: from 0, a step of -1 gives 2 % 3 = 2,
            // and from 2 a step of +1 gives 3 + 3 = 6, so 0. The four rows share this one counter.
            row.change = [&choice](int d) { choice = (choice + d + 3) % 3; };
            page.items.push_back(row);
        }
        // Index 2 is "Frame rate", since the heading takes index 0.
        page.items[2].error = [] { return std::string("Needs the GPU renderer"); };
        menu_item back;
        back.label = "Back";
        back.separated = true;
        page.items.push_back(back);
        menu.open(page, true);
        menu.set_fps("60 FPS");
        ASSERT_TRUE(menu.set_replay_progress(0.4, "1x", "0:33.6", "1:24.0"));

        // A test pattern for the picture: colour bars and a grey ramp.
        int w = 0, h = 0;
        SDL_GetCurrentRenderOutputSize(renderer, &w, &h);
        const SDL_Color bars[] = {{192, 192, 192, 255}, {192, 192, 0, 255}, {0, 192, 192, 255}, {0, 192, 0, 255},
                                  {192, 0, 192, 255},   {192, 0, 0, 255},   {0, 0, 192, 255}};
        for (int k = 0; k < 7; ++k) {
            SDL_SetRenderDrawColor(renderer, bars[k].r, bars[k].g, bars[k].b, 255);
            // The extra pixel of width closes the gaps integer division leaves: at w = 1280 a bar
            // is 182 wide, but bar 1 starts at 182 and bar 2 at 365.
            const SDL_FRect r{float(k * w / 7), 0, float(w / 7 + 1), float(h * 2 / 3)};
            SDL_RenderFillRect(renderer, &r);
        }
        for (int x = 0; x < w; x += 8) {
            const Uint8 v = static_cast<Uint8>(x * 255 / w);
            SDL_SetRenderDrawColor(renderer, v, v, v, 255);
            const SDL_FRect r{float(x), float(h * 2 / 3), 8, float(h - h * 2 / 3)};
            SDL_RenderFillRect(renderer, &r);
        }
        menu.render();
        // Read before SDL_RenderPresent, after which the back buffer's contents can no longer be
        // relied on.
        SDL_Surface* shot = SDL_RenderReadPixels(renderer, nullptr);
        ASSERT_NE(shot, nullptr) << SDL_GetError();
        SDL_Surface* rgba = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_RGBA32);
        test_support::rgba_picture picture;
        picture.width = rgba->w;
        picture.height = rgba->h;
        for (int y = 0; y < rgba->h; ++y) {
            // Rows are copied one at a time because the pitch may be larger than width * 4, while
            // the picture's bytes are packed.
            const auto* row = static_cast<const uint8_t*>(rgba->pixels) + static_cast<ptrdiff_t>(y) * rgba->pitch;
            picture.bytes.insert(picture.bytes.end(), row, row + rgba->w * 4);
        }
        // The panel darkens the bars behind it; the bars beside it stay as drawn.
        const auto pixel = [&](int x, int y) { return &picture.bytes[static_cast<size_t>(y * picture.width + x) * 4]; };
        EXPECT_EQ(pixel(5, 5)[0], 192);
        // At 1280x720 this is (700, 240): the green bar runs from x = 548 to 731 and the bars end
        // at y = 480, so the undarkened green would read 192.
        EXPECT_LT(pixel(picture.width * 700 / 1280, picture.height * 240 / 720)[1], 100) << "the green bar under the panel";
        EXPECT_TRUE(test_support::write_png("menu_screenshot.png", picture));
        std::printf("screenshot: %s\n", std::filesystem::absolute("menu_screenshot.png").c_str());
        SDL_DestroySurface(rgba);
        SDL_DestroySurface(shot);
        SDL_RenderPresent(renderer);
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

} // namespace
