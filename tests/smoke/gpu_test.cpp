// SDL 3.4's window, renderer and GPU paths on the software Vulkan driver:
// the features the program's picture and 3D back end are built on.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "squares_comp.h"
#include "swap_tint_frag.h"
#include "tests/support/gpu_compute.h"
#include "tests/support/test_display.h"

namespace {

// Four bytes without padding, in the memory order of SDL_PIXELFORMAT_RGBA32, so vectors of it can
// be copied to and from pixel buffers with memcpy.
struct rgba {
    uint8_t r, g, b, a;
};

// Video starts once for the whole suite, while each test makes its own window and renderer through
// open() and loses them in TearDown. Tests draw, read the target back, and only then present.
class SdlVideo : public ::testing::Test {
protected:
    // A failure here is only stored; SetUp turns it into a failure of each test. Without a display
    // nothing is started and video_error stays empty.
    static void SetUpTestSuite() {
        SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
        if (test_support::has_display()) video_error = test_support::start_video();
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    // Windows need a display; the test scripts always provide one (Xvfb).
    void SetUp() override {
        // The skip must come before the error check, because video was never started in that case.
        // gtest still calls TearDown after a skip, with both pointers null.
        if (!test_support::has_display()) GTEST_SKIP() << "no display: run under xvfb-run (scripts/test does)";
        ASSERT_EQ(video_error, "");
    }

    static inline std::string video_error;

    // The renderer goes first because it draws into the window. The pointers are not reset here,
    // so a test that calls this itself must null them before gtest calls it again.
    void TearDown() override {
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
    }

    // A window with a renderer of the named driver; the GPU one may take our
    // own SPIR-V fragment shaders.
    void open(const char* driver, int w = 64, int h = 48) {
        window = SDL_CreateWindow("smoke", w, h, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        SDL_PropertiesID props = SDL_CreateProperties();
        SDL_SetPointerProperty(props, SDL_PROP_RENDERER_CREATE_WINDOW_POINTER, window);
        SDL_SetStringProperty(props, SDL_PROP_RENDERER_CREATE_NAME_STRING, driver);
        // This tells the GPU renderer that the program can supply SPIR-V, so that it picks a
        // device that accepts it. The render state test depends on that.
        SDL_SetBooleanProperty(props, SDL_PROP_RENDERER_CREATE_GPU_SHADERS_SPIRV_BOOLEAN, true);
        renderer = SDL_CreateRendererWithProperties(props);
        SDL_DestroyProperties(props);
        ASSERT_NE(renderer, nullptr) << driver << ": " << SDL_GetError();
        // The driver names passed in must therefore be exactly the names SDL reports.
        EXPECT_STREQ(SDL_GetRendererName(renderer), driver);
    }

    // Reads the renderer's target back (before presenting) as RGBA bytes.
    std::vector<rgba> read_back(int& w, int& h) {
        // A null rectangle reads the whole area. On failure the result is empty and w and h keep
        // the caller's values.
        SDL_Surface* shot = SDL_RenderReadPixels(renderer, nullptr);
        EXPECT_NE(shot, nullptr) << SDL_GetError();
        if (!shot) return {};
        // The read-back surface may come in another pixel format, so it is converted before its
        // bytes are taken as rgba.
        SDL_Surface* conv = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_RGBA32);
        SDL_DestroySurface(shot);
        w = conv->w;
        h = conv->h;
        std::vector<rgba> out(static_cast<size_t>(w) * h);
        // Rows are copied one at a time because a surface's pitch may be larger than w * 4, while
        // the output is packed.
        for (int y = 0; y < h; ++y)
            std::memcpy(&out[static_cast<size_t>(y) * w], static_cast<uint8_t*>(conv->pixels) + y * conv->pitch, w * 4);
        SDL_DestroySurface(conv);
        return out;
    }

    // Each call reads the entire target back. A failed read or a point beyond the right or bottom
    // edge gives all zeros; x and y must not be negative.
    rgba pixel_at(int x, int y) {
        int w = 0, h = 0;
        auto px = read_back(w, h);
        if (px.empty() || x >= w || y >= h) return {0, 0, 0, 0};
        return px[static_cast<size_t>(y) * w + x];
    }

    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
};

// Only red, green and blue are compared; the alpha in the expected value has no effect. The
// tolerance absorbs rounding on the way through the GPU.
void expect_near(rgba got, rgba want, int tol, const std::string& what) {
    EXPECT_NEAR(got.r, want.r, tol) << what;
    EXPECT_NEAR(got.g, want.g, tol) << what;
    EXPECT_NEAR(got.b, want.b, tol) << what;
}

TEST_F(SdlVideo, RendererDrawsAndReadsBack) {
    for (const char* driver : {"gpu", "vulkan"}) {
        SCOPED_TRACE(driver);
        open(driver);
        SDL_SetRenderDrawColor(renderer, 10, 20, 30, 255);
        SDL_RenderClear(renderer);
        SDL_SetRenderDrawColor(renderer, 250, 128, 0, 255);
        const SDL_FRect r{16, 8, 16, 16};
        SDL_RenderFillRect(renderer, &r);
        // The rectangle covers x 16 to 31 and y 8 to 23, so (20, 12) is inside and (2, 2) shows
        // the clear colour. Both reads come before the present, after which the target's contents
        // can't be relied on.
        expect_near(pixel_at(20, 12), {250, 128, 0, 255}, 1, "inside the rectangle");
        expect_near(pixel_at(2, 2), {10, 20, 30, 255}, 1, "the cleared background");
        SDL_RenderPresent(renderer);
        // Frees this driver's window and renderer so that the next pass can open its own.
        TearDown();
        // Without these resets, gtest's own TearDown after the last pass would destroy both
        // objects a second time.
        renderer = nullptr;
        window = nullptr;
    }
}

TEST_F(SdlVideo, RenderStateShaderChangesTheDrawnTexture) {
    open("gpu");
    // The device belongs to the renderer, so the test uses it but never destroys it.
    SDL_GPUDevice* device = SDL_GetGPURendererDevice(renderer);
    ASSERT_NE(device, nullptr) << SDL_GetError();
    ASSERT_TRUE(SDL_GetGPUShaderFormats(device) & SDL_GPU_SHADERFORMAT_SPIRV);

    SDL_GPUShaderCreateInfo si{};
    si.code = reinterpret_cast<const Uint8*>(swap_tint_frag);
    si.code_size = sizeof(swap_tint_frag);
    si.entrypoint = "main";
    si.format = SDL_GPU_SHADERFORMAT_SPIRV;
    si.stage = SDL_GPU_SHADERSTAGE_FRAGMENT;
    // These counts have to match what the shader declares: the drawn texture's sampler and one
    // uniform block, which is filled through slot 0 below.
    si.num_samplers = 1;
    si.num_uniform_buffers = 1;
    SDL_GPUShader* shader = SDL_CreateGPUShader(device, &si);
    ASSERT_NE(shader, nullptr) << SDL_GetError();
    SDL_GPURenderStateCreateInfo rs{};
    rs.fragment_shader = shader;
    SDL_GPURenderState* state = SDL_CreateGPURenderState(renderer, &rs);
    ASSERT_NE(state, nullptr) << SDL_GetError();
    const float tint[4] = {1.0f, 0.5f, 1.0f, 1.0f};
    ASSERT_TRUE(SDL_SetGPURenderStateFragmentUniforms(state, 0, tint, sizeof(tint))) << SDL_GetError();

    // A red-and-green texture: the shader makes it blue with half the green.
    SDL_Texture* tex = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, 4, 4);
    ASSERT_NE(tex, nullptr) << SDL_GetError();
    // 4 by 4 texels of one colour. The pitch given to SDL_UpdateTexture is in bytes: 4 texels of 4
    // bytes, so 16.
    std::vector<rgba> texels(16, rgba{255, 200, 0, 255});
    ASSERT_TRUE(SDL_UpdateTexture(tex, nullptr, texels.data(), 4 * 4));
    SDL_SetTextureScaleMode(tex, SDL_SCALEMODE_NEAREST);

    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    const SDL_FRect left{0, 0, 32, 48};
    SDL_RenderTexture(renderer, tex, nullptr, &left);   // plain
    // The state affects only the draws that follow, so the left half keeps the renderer's own
    // shader. Setting null afterwards restores that shader for later draws.
    ASSERT_TRUE(SDL_SetGPURenderState(renderer, state)) << SDL_GetError();
    const SDL_FRect right{32, 0, 32, 48};
    SDL_RenderTexture(renderer, tex, nullptr, &right);  // through our shader
    SDL_SetGPURenderState(renderer, nullptr);

    int w = 0, h = 0;
    auto px = read_back(w, h);
    ASSERT_EQ(w, 64);
    // Both samples lie in row 10: x = 8 falls in the left half (0 to 31), x = 48 in the right half
    // (32 to 63).
    expect_near(px[10 * w + 8], {255, 200, 0, 255}, 1, "drawn without the render state");
    // Red 255 and blue 0 change places, and green becomes 200 * 0.5 = 100. The wider tolerance
    // leaves room for rounding in the multiplication.
    expect_near(px[10 * w + 48], {0, 100, 255, 255}, 2, "drawn with the render state");
    SDL_RenderPresent(renderer);

    // These must go while the renderer and its device still exist, so before TearDown. The state
    // refers to the shader and is destroyed ahead of it.
    SDL_DestroyTexture(tex);
    SDL_DestroyGPURenderState(state);
    SDL_ReleaseGPUShader(device, shader);
}

TEST_F(SdlVideo, WrappedGpuTextureIsDrawn) {
    open("gpu");
    SDL_GPUDevice* device = SDL_GetGPURendererDevice(renderer);
    ASSERT_NE(device, nullptr) << SDL_GetError();

    SDL_GPUTextureCreateInfo ti{};
    ti.type = SDL_GPU_TEXTURETYPE_2D;
    ti.format = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
    // The renderer draws the texture by sampling it, which needs this usage flag.
    ti.usage = SDL_GPU_TEXTUREUSAGE_SAMPLER;
    ti.width = 8;
    ti.height = 8;
    ti.layer_count_or_depth = 1;
    ti.num_levels = 1;
    SDL_GPUTexture* gpu_tex = SDL_CreateGPUTexture(device, &ti);
    ASSERT_NE(gpu_tex, nullptr) << SDL_GetError();

    // Upload the pixels through a transfer buffer.
    std::vector<rgba> texels(64, rgba{30, 220, 90, 255});
    SDL_GPUTransferBufferCreateInfo tbi{SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD, 64 * 4, 0};
    SDL_GPUTransferBuffer* tb = SDL_CreateGPUTransferBuffer(device, &tbi);
    ASSERT_NE(tb, nullptr);
    // The buffer is new and no GPU work uses it yet, so it is mapped without cycling. It must be
    // unmapped before the copy is submitted.
    std::memcpy(SDL_MapGPUTransferBuffer(device, tb, false), texels.data(), 64 * 4);
    SDL_UnmapGPUTransferBuffer(device, tb);
    SDL_GPUCommandBuffer* cmd = SDL_AcquireGPUCommandBuffer(device);
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(cmd);
    // Offset 0, then 8 pixels per row and 8 rows per layer, which describes tightly packed data.
    SDL_GPUTextureTransferInfo src{tb, 0, 8, 8};
    SDL_GPUTextureRegion dst{};
    dst.texture = gpu_tex;
    dst.w = 8;
    dst.h = 8;
    // A 2D region is one layer deep; left at zero it would cover nothing. The remaining zeros
    // select mip level 0, layer 0 and the top left corner.
    dst.d = 1;
    SDL_UploadToGPUTexture(copy, &src, &dst, false);
    SDL_EndGPUCopyPass(copy);
    // Submitting gives up the command buffer, so only the fence can tell when the upload has
    // finished.
    SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(cmd);
    ASSERT_NE(fence, nullptr);
    SDL_WaitForGPUFences(device, true, &fence, 1);
    SDL_ReleaseGPUFence(device, fence);
    SDL_ReleaseGPUTransferBuffer(device, tb);

    SDL_PropertiesID props = SDL_CreateProperties();
    // SDL wraps the existing texture instead of making one, so the format and size properties
    // below have to agree with what it was created with.
    SDL_SetPointerProperty(props, SDL_PROP_TEXTURE_CREATE_GPU_TEXTURE_POINTER, gpu_tex);
    SDL_SetNumberProperty(props, SDL_PROP_TEXTURE_CREATE_FORMAT_NUMBER, SDL_PIXELFORMAT_RGBA32);
    SDL_SetNumberProperty(props, SDL_PROP_TEXTURE_CREATE_ACCESS_NUMBER, SDL_TEXTUREACCESS_STATIC);
    SDL_SetNumberProperty(props, SDL_PROP_TEXTURE_CREATE_WIDTH_NUMBER, 8);
    SDL_SetNumberProperty(props, SDL_PROP_TEXTURE_CREATE_HEIGHT_NUMBER, 8);
    SDL_Texture* tex = SDL_CreateTextureWithProperties(renderer, props);
    SDL_DestroyProperties(props);
    ASSERT_NE(tex, nullptr) << SDL_GetError();

    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    const SDL_FRect r{8, 8, 24, 24};
    SDL_RenderTexture(renderer, tex, nullptr, &r);
    // The texture is stretched over x and y 8 to 31, so (16, 16) lies in it and (50, 40) on the
    // cleared black.
    expect_near(pixel_at(16, 16), {30, 220, 90, 255}, 1, "the wrapped texture");
    expect_near(pixel_at(50, 40), {0, 0, 0, 255}, 1, "outside it");
    SDL_RenderPresent(renderer);

    // SDL doesn't own a wrapped texture: drop SDL's, then release ours.
    SDL_DestroyTexture(tex);
    SDL_ReleaseGPUTexture(device, gpu_tex);
}

// Needs no window, so it does without the fixture and starts and quits video itself. The shader
// fills a GPU buffer, a copy pass moves that to a download buffer, and the CPU checks every
// element.
TEST(SdlGpu, ComputeShaderWritesABufferThatReadsBack) {
    // A device without a window still needs the video subsystem; with no
    // display the offscreen driver serves.
    if (!test_support::has_display()) SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    ASSERT_EQ(test_support::start_video(), "");
    SDL_GPUDevice* device = SDL_CreateGPUDevice(SDL_GPU_SHADERFORMAT_SPIRV, false, nullptr);
    ASSERT_NE(device, nullptr) << SDL_GetError();
    std::printf("gpu driver: %s\n", SDL_GetGPUDeviceDriver(device));

    SDL_GPUComputePipeline* pipeline =
        test_support::make_compute_pipeline(device, squares_comp, sizeof(squares_comp), {0, 1, 0});
    ASSERT_NE(pipeline, nullptr) << SDL_GetError();

    constexpr Uint32 count = 256;
    SDL_GPUBufferCreateInfo bi{SDL_GPU_BUFFERUSAGE_COMPUTE_STORAGE_WRITE, count * 4, 0};
    SDL_GPUBuffer* buffer = SDL_CreateGPUBuffer(device, &bi);
    SDL_GPUTransferBufferCreateInfo tbi{SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD, count * 4, 0};
    SDL_GPUTransferBuffer* tb = SDL_CreateGPUTransferBuffer(device, &tbi);
    ASSERT_NE(buffer, nullptr);
    ASSERT_NE(tb, nullptr);

    SDL_GPUCommandBuffer* cmd = SDL_AcquireGPUCommandBuffer(device);
    SDL_GPUStorageBufferReadWriteBinding binding{buffer, false, 0, 0, 0};
    // Buffers the shader writes are bound when the pass begins, not inside it.
    SDL_GPUComputePass* pass = SDL_BeginGPUComputePass(cmd, nullptr, 0, &binding, 1);
    SDL_BindGPUComputePipeline(pass, pipeline);
    // 256 / 64 gives four workgroups. The division rounds down, so a count that isn't a multiple
    // of 64 would leave the tail without a group.
    SDL_DispatchGPUCompute(pass, count / 64, 1, 1);
    SDL_EndGPUComputePass(pass);
    // Passes can't overlap, so the compute pass ends first. Recording the copy later in the same
    // command buffer makes it see the shader's results.
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(cmd);
    SDL_GPUBufferRegion region{buffer, 0, count * 4};
    SDL_GPUTransferBufferLocation loc{tb, 0};
    SDL_DownloadFromGPUBuffer(copy, &region, &loc);
    SDL_EndGPUCopyPass(copy);
    SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(cmd);
    ASSERT_NE(fence, nullptr);
    // The download buffer holds the results only once the fence has signalled, so mapping it must
    // wait for this.
    ASSERT_TRUE(SDL_WaitForGPUFences(device, true, &fence, 1));
    SDL_ReleaseGPUFence(device, fence);

    const auto* values = static_cast<const Uint32*>(SDL_MapGPUTransferBuffer(device, tb, false));
    ASSERT_NE(values, nullptr);
    // Element 3 must be 10 and element 255 must be 65026. The added 1 makes element 0 nonzero, so
    // a zeroed buffer that was never written fails at once.
    for (Uint32 i = 0; i < count; ++i) ASSERT_EQ(values[i], i * i + 1) << "element " << i;
    SDL_UnmapGPUTransferBuffer(device, tb);

    // Everything made from the device is released before the device, and the device before SDL
    // shuts down.
    SDL_ReleaseGPUTransferBuffer(device, tb);
    SDL_ReleaseGPUBuffer(device, buffer);
    SDL_ReleaseGPUComputePipeline(device, pipeline);
    SDL_DestroyGPUDevice(device);
    SDL_Quit();
}

TEST(TestDisplay, AnUnreachableDisplayFailsWithTheReasonAfterABoundedWait) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process reads the environment anew
    // The block runs in a child process, so its environment and hint changes don't reach other
    // tests. The child exits with 0 only if start_video returned an error; the pattern then checks
    // that text on stderr, and its final dot demands a reason after the colon.
    EXPECT_EXIT(
        {
            setenv("DISPLAY", ":4242", 1);  // no server there
            unsetenv("WAYLAND_DISPLAY");
            SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "x11");
            const std::string why = test_support::start_video(std::chrono::milliseconds(300));
            std::fputs(why.c_str(), stderr);
            std::exit(why.empty() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "^no video after [0-9]+ tries in [0-9]+ ms \\(DISPLAY=:4242\\): .");
}

} // namespace
