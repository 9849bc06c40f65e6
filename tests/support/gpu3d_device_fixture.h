#pragma once
// A test fixture with a 3D back end on an SDL GPU device of its own, shared
// by the suite; without a Vulkan device the tests skip and say why.
//
// Header only: the tests that use it link SDL themselves.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "render3d/gpu3d.h"

namespace test_support {

class gpu3d_device_fixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
        if (!SDL_Init(SDL_INIT_VIDEO)) {
            why = std::string("SDL video: ") + SDL_GetError();
            return;
        }
        back_end = gpu3d_create_sdlgpu(nullptr);
        if (!back_end) why = std::string("no Vulkan device: ") + SDL_GetError();
    }
    static void TearDownTestSuite() {
        back_end.reset();
        SDL_Quit();
    }
    void SetUp() override {
        if (!back_end) GTEST_SKIP() << why;
    }

    static inline std::unique_ptr<gpu3d> back_end;
    static inline std::string why;
};

} // namespace test_support
