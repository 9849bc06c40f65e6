// The CRT colour transform on SDL's GPU renderer against its CPU form: ramps
// of every level in each channel and in grey, for every profile and for
// brightness and gamma on their own.
#include "host/crt_colours.h"
#include "tests/support/test_display.h"

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <vector>

namespace {

// Checks the folded uniforms by their numbers, then draws a 256 by 4 picture through the GPU
// renderer and compares what is read back with crt_colour_cpu. The CPU side gets its uniforms from
// colour_uniforms_for too, so the number checks catch a wrong fold that the comparison could miss
// if both sides shared it. The fixture holds the window, renderer and shader state. One state
// passes through the settings in order, starting with the plain one, which must leave it empty.
TEST(CrtColours, UniformsFoldBrightnessAndGamma) {
    colour_uniforms u = colour_uniforms_for(1, 100, 100);
    EXPECT_FLOAT_EQ(u.rows[0][0], 1.3272128f);
    EXPECT_FLOAT_EQ(u.rows[0][3], 2.5f);
    EXPECT_FLOAT_EQ(u.rows[1][3], 0.0f);
    u = colour_uniforms_for(0, 120, 100);
    EXPECT_NEAR(u.rows[1][1], 1.4929f, 1e-3) << "(120 / 100) ^ 2.2";
    EXPECT_FLOAT_EQ(u.rows[0][3], 0.0f) << "the sRGB curve";
    u = colour_uniforms_for(0, 100, 110);
    EXPECT_FLOAT_EQ(u.rows[0][3], 2.2f / 1.1f) << "no curve of its own: 2.2, divided by gamma / 100";
    u = colour_uniforms_for(2, 100, 80);
    EXPECT_FLOAT_EQ(u.rows[0][3], 2.25f / 0.8f);
    EXPECT_FALSE(colour_transform_needed(0, 100, 100));
    EXPECT_TRUE(colour_transform_needed(0, 120, 100));
    EXPECT_EQ(crt_colour_cpu(0x80336699, colour_uniforms_for(0, 100, 100)), 0x336699u) << "identity";
}

// The hidden window has one pixel for each level in each ramp. gtest calls TearDown even when
// SetUp skips or fails half-way, so the pointers start null and are tested before they are
// destroyed.
class CrtColoursOnTheGpu : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test_support::has_display()) GTEST_SKIP() << "no display";
        ASSERT_EQ(test_support::start_video(), "");
        window = SDL_CreateWindow("colours", 256, 4, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        SDL_PropertiesID props = SDL_CreateProperties();
        SDL_SetPointerProperty(props, SDL_PROP_RENDERER_CREATE_WINDOW_POINTER, window);
        SDL_SetStringProperty(props, SDL_PROP_RENDERER_CREATE_NAME_STRING, "gpu");
        // Tells SDL that shaders will be supplied as SPIR-V, so that it picks a GPU device that
        // accepts them.
        SDL_SetBooleanProperty(props, SDL_PROP_RENDERER_CREATE_GPU_SHADERS_SPIRV_BOOLEAN, true);
        renderer = SDL_CreateRendererWithProperties(props);
        SDL_DestroyProperties(props);
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        // The shader state is released while its renderer still exists, and the renderer goes
        // before its window.
        release_colour_shader(state);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    colour_shader_state state;
};

TEST_F(CrtColoursOnTheGpu, RampsMatchTheCpuWithinOneLevel) {
    // Rows: red, green, blue and grey ramps of all 256 levels.
    std::vector<uint32_t> ramps(256 * 4);
    // An index is the row times 256 plus the level, which the comparison below relies on: level
    // 0x40 of the grey row is ramps[832] = 0x404040.
    for (uint32_t v = 0; v < 256; ++v) {
        ramps[v] = v << 16;
        ramps[256 + v] = v << 8;
        ramps[512 + v] = v;
        ramps[768 + v] = v * 0x010101u;
    }
    SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STATIC, 256, 4);
    ASSERT_NE(texture, nullptr) << SDL_GetError();
    ASSERT_TRUE(SDL_UpdateTexture(texture, nullptr, ramps.data(), 256 * 4));
    SDL_SetTextureScaleMode(texture, SDL_SCALEMODE_NEAREST);

    // Profile 0 at 100/100 is drawn plainly: the shader is never made.
    ASSERT_TRUE(update_colour_transform(state, renderer, texture, nullptr, 0, 100, 100));
    EXPECT_EQ(state.state, nullptr);
    EXPECT_FALSE(state.failed);

    const struct {
        int profile, brightness, gamma;
    } cases[] = {{0, 120, 100}, {0, 100, 80}, {1, 100, 100}, {2, 100, 100}, {3, 100, 100},
                 {4, 100, 100}, {5, 100, 100}, {1, 70, 120}};
    for (const auto& c : cases) {
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        ASSERT_TRUE(update_colour_transform(state, renderer, texture, nullptr, c.profile, c.brightness, c.gamma))
            << SDL_GetError();
        ASSERT_NE(state.state, nullptr) << "the shader is used";
        SDL_Surface* shot = SDL_RenderReadPixels(renderer, nullptr);
        ASSERT_NE(shot, nullptr) << SDL_GetError();
        SDL_Surface* rgb = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_XRGB8888);
        SDL_DestroySurface(shot);
        ASSERT_NE(rgb, nullptr);
        // With more output pixels than the window's 256 units, x would no longer stand for a level
        // and the comparison would mean nothing.
        ASSERT_EQ(rgb->w, 256);
        const colour_uniforms u = colour_uniforms_for(c.profile, c.brightness, c.gamma);
        int worst = 0, worst_at = 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 256; ++x) {
                // Rows are stepped by the pitch in bytes, since a surface may pad them, and only
                // then read as 32-bit pixels.
                const uint32_t got =
                    reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(rgb->pixels) + y * rgb->pitch)[x];
                const uint32_t want = crt_colour_cpu(ramps[static_cast<size_t>(y) * 256 + x], u);
                for (int shift : {16, 8, 0}) {
                    // Both levels become int before the subtraction: unsigned 3 - 5 would wrap to
                    // a huge difference.
                    const int d = std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF));
                    if (d > worst) {
                        worst = d;
                        worst_at = y * 256 + x;
                    }
                }
            }
        SDL_DestroySurface(rgb);
        // worst_at packs row and level together: 600 is row 2, the blue ramp, at level 88.
        EXPECT_LE(worst, 1) << "profile " << c.profile << " brightness " << c.brightness << " gamma " << c.gamma
                            << ": worst at row " << worst_at / 256 << " level " << worst_at % 256;
    }
    SDL_DestroyTexture(texture);
}

} // namespace
