// The hand-off on a real back end: whole frames with tile layers drawn as
// parts, their 3D on the GPU read back or left in a target texture, equal the
// CPU's pictures; the start-up benchmark finds no differing pixel.
//
// Needs a Vulkan device (lavapipe in the build root); targets also need a
// display. Without them the tests skip and say why.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/model1.h"
#include "render3d/gpu3d.h"
#include "tests/render3d/handoff_scene.h"
#include "tests/support/test_display.h"

namespace {

using test_support::layered_machine;
using test_support::parts_picture;

test_support::video_game device_game{"m1handdev", test_support::handoff_profile()};

// SDL's GPU renderer on a hidden window, and a back end on its device.
class handoff_device : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test_support::has_display()) GTEST_SKIP() << "no display: run under xvfb-run (scripts/test does)";
        const std::string error = test_support::start_video();
        ASSERT_EQ(error, "");
        window = SDL_CreateWindow("gpu3d hand-off", 64, 32, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        SDL_PropertiesID props = SDL_CreateProperties();
        SDL_SetPointerProperty(props, SDL_PROP_RENDERER_CREATE_WINDOW_POINTER, window);
        SDL_SetStringProperty(props, SDL_PROP_RENDERER_CREATE_NAME_STRING, "gpu");
        SDL_SetBooleanProperty(props, SDL_PROP_RENDERER_CREATE_GPU_SHADERS_SPIRV_BOOLEAN, true);
        renderer = SDL_CreateRendererWithProperties(props);
        SDL_DestroyProperties(props);
        if (!renderer) GTEST_SKIP() << "no Vulkan device for SDL's GPU renderer: " << SDL_GetError();
        device = SDL_GetGPURendererDevice(renderer);
        ASSERT_NE(device, nullptr) << SDL_GetError();
        back_end = gpu3d_create_sdlgpu_on(device);
        ASSERT_NE(back_end, nullptr);
    }
    void TearDown() override {
        back_end.reset();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // Target `index` as frame pixels: alpha 0 drawn, 255 nothing.
    bitmap_rgb32 target_picture(int index, int w, int h) {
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
        std::vector<uint8_t> texels(bytes);
        std::memcpy(texels.data(), SDL_MapGPUTransferBuffer(device, tb, false), bytes);
        SDL_UnmapGPUTransferBuffer(device, tb);
        SDL_ReleaseGPUTransferBuffer(device, tb);
        bitmap_rgb32 out(w, h);
        for (size_t i = 0; i < out.pixels.size(); ++i) {
            const uint8_t* t = &texels[4 * i];
            out.pixels[i] = uint32_t(t[3]) << 24 | uint32_t(t[0]) << 16 | uint32_t(t[1]) << 8 | t[2];
        }
        return out;
    }

    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_GPUDevice* device = nullptr;
    std::unique_ptr<gpu3d> back_end;
};

TEST_F(handoff_device, read_back_frames_equal_the_cpu_and_the_benchmark_agrees) {
    for (bool translucent : {false, true}) {
        SCOPED_TRACE(translucent ? "translucent" : "opaque");
        auto cpu = layered_machine(device_game, 5, translucent);
        auto gpu = layered_machine(device_game, 5, translucent);
        gpu->gpu3d_renderer = back_end.get();
        gpu->gpu3d_enabled = true;
        for (int picture = 0; picture < 2; ++picture) {
            const bitmap_rgb32 want = parts_picture(*cpu);
            const bitmap_rgb32 got = parts_picture(*gpu);
            EXPECT_TRUE(gpu->drawn_on_gpu);
            EXPECT_EQ(got.pixels, want.pixels);
            if (translucent && picture == 1)
                test_support::write_png(got, test_support::picture_path("gpu_handoff_read_back.png"));
        }
        EXPECT_EQ(gpu->gpu3d_failures, 0u);
    }

    auto m = device_game.make_board();
    m->set_render_scale(2);
    m->gpu3d_renderer = back_end.get();
    m->gpu3d_enabled = true;
    double cpu_ms = 0, gpu_ms = 0;
    long long differing = -1;
    ASSERT_TRUE(m->bench3d(1, cpu_ms, gpu_ms, &differing));
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(m->bench_difference.one_side, 0);
    EXPECT_EQ(m->bench_difference.over_tolerance, 0);
}

TEST_F(handoff_device, target_frames_laid_with_the_parts_equal_the_cpu) {
    auto cpu = layered_machine(device_game, 6, false);
    auto gpu = layered_machine(device_game, 6, false);
    gpu->gpu3d_renderer = back_end.get();
    gpu->gpu3d_enabled = true;
    gpu->gpu3d_target_mode = true;
    gpu->gpu3d_checks_left = 0;
    const int w = gpu->frame_picture.width, h = gpu->frame_picture.height;
    for (int picture = 0; picture < 2; ++picture) {
        SCOPED_TRACE(testing::Message() << "picture " << picture);
        model1::gpu_parts cpu_parts, gpu_parts;
        auto draw = [](model1& m, model1::gpu_parts& parts) {
            m.parts_target = &parts;
            m.parts_abandoned = false;
            m.screen_update(m.frame_picture, rectangle::of(m.frame_picture));
            m.parts_target = nullptr;
        };
        draw(*cpu, cpu_parts);
        draw(*gpu, gpu_parts);
        ASSERT_TRUE(gpu->drawn_on_gpu);
        ASSERT_EQ(gpu_parts.target_3d, picture % 2) << "the targets alternate";
        // The host lays the target where the frame picture would lie.
        const bitmap_rgb32 target = target_picture(gpu_parts.target_3d, w, h);
        gpu_parts.images[model1::gpu_parts::frame] = image_of(target, 1);
        bitmap_rgb32 want(w, h), got(w, h);
        model1::compose_cpu(cpu_parts, w, h, want.pixels);
        model1::compose_cpu(gpu_parts, w, h, got.pixels);
        EXPECT_EQ(got.pixels, want.pixels);
        EXPECT_EQ(target.pixels, cpu->frame_picture.pixels) << "the target holds the CPU's 3D";
    }
}

} // namespace
