#pragma once
// A test fixture with SDL's GPU renderer on a hidden window and a 3D back end
// on its device, which alone can draw into target textures. Skips without a
// display or a Vulkan device for the renderer.
//
// Header only: the tests that use it link SDL themselves.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "render3d/gpu3d.h"
#include "tests/support/test_display.h"

namespace test_support {

class gpu_renderer_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The offscreen video driver has no GPU renderer: targets need a display.
        if (!test_support::has_display()) GTEST_SKIP() << "no display: run under xvfb-run (scripts/test does)";
        SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        const std::string error = test_support::start_video();
        ASSERT_EQ(error, "");
        window = SDL_CreateWindow("gpu3d on the renderer", 64, 32, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        SDL_PropertiesID props = SDL_CreateProperties();
        SDL_SetPointerProperty(props, SDL_PROP_RENDERER_CREATE_WINDOW_POINTER, window);
        SDL_SetStringProperty(props, SDL_PROP_RENDERER_CREATE_NAME_STRING, "gpu");
        SDL_SetBooleanProperty(props, SDL_PROP_RENDERER_CREATE_GPU_SHADERS_SPIRV_BOOLEAN, true);
        renderer = SDL_CreateRendererWithProperties(props);
        SDL_DestroyProperties(props);
        if (!renderer) GTEST_SKIP() << "no GPU renderer: " << SDL_GetError();
        device = SDL_GetGPURendererDevice(renderer);
        ASSERT_NE(device, nullptr) << SDL_GetError();
        back_end = gpu3d_create_sdlgpu_on(device);
        ASSERT_NE(back_end, nullptr);
    }
    void TearDown() override {
        back_end.reset();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
    }

    // The target's texels as the GPU holds them.
    template <class Texel>
    std::vector<Texel> download(int index, int w, int h) {
        SDL_WaitForGPUIdle(device);
        const Uint32 bytes = Uint32(w * h * 4);
        SDL_GPUTransferBufferCreateInfo info{SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD, bytes, 0};
        SDL_GPUTransferBuffer* tb = SDL_CreateGPUTransferBuffer(device, &info);
        SDL_GPUCommandBuffer* cmd = SDL_AcquireGPUCommandBuffer(device);
        SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(cmd);
        SDL_GPUTextureRegion src{};
        src.texture = back_end->target_texture(index);
        src.w = Uint32(w), src.h = Uint32(h), src.d = 1;
        SDL_GPUTextureTransferInfo dst{tb, 0, Uint32(w), Uint32(h)};
        SDL_DownloadFromGPUTexture(copy, &src, &dst);
        SDL_EndGPUCopyPass(copy);
        SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(cmd);
        SDL_WaitForGPUFences(device, true, &fence, 1);
        SDL_ReleaseGPUFence(device, fence);
        std::vector<Texel> out(size_t(w) * size_t(h));
        static_assert(sizeof(Texel) == 4);
        std::memcpy(out.data(), SDL_MapGPUTransferBuffer(device, tb, false), bytes);
        SDL_UnmapGPUTransferBuffer(device, tb);
        SDL_ReleaseGPUTransferBuffer(device, tb);
        return out;
    }

    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_GPUDevice* device = nullptr;
    std::unique_ptr<gpu3d> back_end;
};

} // namespace test_support
