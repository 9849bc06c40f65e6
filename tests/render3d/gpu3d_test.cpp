// The SDL GPU back end against the CPU fill: recorded frames drawn on the GPU
// equal the CPU's pictures pixel for pixel at every render scale, with
// translucency, stipple, model shadows, lines and edges crossing pixel centres
// exactly; and the back end's own contract (empty rows, targets, buffers that
// stop growing, software detection, silence under the validation layers).
//
// Needs a Vulkan device (lavapipe in the build root); without one the tests
// skip and say why.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "board/model1.h"
#include "common/picture.h"
#include "game/video_profile.h"
#include "render3d/gpu3d.h"
#include "render3d/gpu3d_sdlgpu_internal.h"
#include "tests/support/polygon_batch.h"
#include "tests/render3d/traced_frame.h"
#include "tests/support/gpu3d_device_fixture.h"
#include "tests/support/gpu_renderer_fixture.h"
#include "tests/support/test_display.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

namespace {

using test_support::add_quad;
using test_support::corners;
using test_support::next_batch;
using test_support::start_recording;
using test_support::video_game;

constexpr uint32_t threshold = 0x100000;
video_game gpu_game{"m1gpu3d", [] {
                        game::video_profile v;
                        v.model_shadow_threshold = threshold;
                        return v;
                    }()};

class Gpu3d : public test_support::gpu3d_device_fixture {};

// A scene of `batches` batches at `scale` on a w x h picture, drawn by the CPU
// fill and, recorded, by the GPU back end; both start from the same picture.
struct scene {
    std::unique_ptr<model1> m;
    int w, h;
    std::vector<std::vector<std::pair<corners, std::pair<uint32_t, uint32_t>>>> batches;

    scene(int scale, int w, int h) : m(gpu_game.make_board()), w(w), h(h) {
        m->set_render_scale(scale);
        m->view->clip_left = 0, m->view->clip_top = 0;
        m->view->clip_right = w - 1, m->view->clip_bottom = h - 1;
    }
    void add(const corners& at, uint32_t colour, uint32_t object) {
        if (batches.empty()) batches.emplace_back();
        batches.back().push_back({at, {colour, object}});
    }
    void draw_batches() {
        m->point_end = m->point_batch = m->points.get();
        m->quad_end = m->quad_batch = m->quads.get();
        m->owner_width = 0;
        for (auto& b : batches) {
            next_batch(*m);
            for (auto& [at, c] : b) add_quad(*m, at, c.first, c.second);
            m->unsort_quads();
            bitmap_rgb32 unused;
            m->draw_quads(m->gpu3d_recording ? unused : cpu, {0, w - 1, 0, h - 1});
        }
    }
    bitmap_rgb32 cpu;
    void draw_cpu(const bitmap_rgb32& background) {
        cpu = background;
        m->gpu3d_recording = false;
        draw_batches();
    }
    bool draw_gpu(gpu3d& g, bitmap_rgb32& picture) {
        start_recording(*m, w, h);
        draw_batches();
        m->gpu3d_recording = false;
        double ms = -1;
        return g.render(m->gpu_polys.data(), m->gpu_polys.size(), m->gpu_spans.data(), m->gpu_spans.size(),
                        size_t(2 * m->gpu_span_rows), picture.pixels.data(), picture.pixels.size() * 4, w, h,
                        m->gpu_rows_top, m->gpu_rows_bottom, &ms);
    }
};

// Half the rows undrawn_pixel, half a pattern of opaque colours, some of them
// marked mixed already (bit 24): translucent polygons meet all three.
bitmap_rgb32 background(int w, int h) {
    bitmap_rgb32 b(w, h, undrawn_pixel);
    for (int y = h / 2; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.at(x, y) = ((uint32_t(x * 7 + y * 13) * 0x010305u) & 0xFFFFFF) | ((x + y) % 11 ? 0 : 0x1000000u);
    return b;
}

// Random quads (some concave or self-crossing), axis boxes on the half-pixel
// lattice, lines and stippled lines, translucent and model-shadow polygons,
// receivers and colours with the sign bit, over two batches.
void random_scene(scene& s, unsigned seed, int count) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> ux(-20.0f, float(s.w) + 20.0f), uy(-20.0f, float(s.h) + 20.0f);
    for (int i = 0; i < count; ++i) {
        if (i == count / 2) s.batches.emplace_back();
        corners at;
        const int shape = i % 6;
        if (shape == 0) {
            // Corners on pixel centres' rows and columns: crossings land exactly on .5.
            const float x0 = std::round(ux(rng)) + 0.5f, y0 = std::round(uy(rng)) + 0.5f;
            const float x1 = x0 + float(rng() % 40), y1 = y0 + float(rng() % 30);
            at = {{{x0, y0}, {x1, y0 + float(rng() % 3)}, {x1, y1}, {x0 - float(rng() % 5), y1}}};
        } else if (shape == 1) {
            const float x0 = ux(rng), y0 = uy(rng), x1 = ux(rng), y1 = uy(rng);
            at = {{{x0, y0}, {x0 + 0.2f, y0 + 0.1f}, {x1, y1}, {x1, y1}}};  // a line
        } else {
            for (auto& c : at) c = {ux(rng), uy(rng)};
        }
        uint32_t colour = rng() & 0xFFFFFF;
        if (i % 4 == 1) colour |= 0x1000000;  // translucent (a shadow above the threshold)
        if (i % 17 == 3) colour |= 0x80000000u;
        const uint32_t object = (i % 3) ? 0x2000 : threshold + 0x40;
        s.add(at, colour, object);
    }
}

TEST_F(Gpu3d, render_equals_the_cpu_fill_at_every_scale) {
    EXPECT_TRUE(back_end->is_software()) << back_end->name() << ": the build root's Vulkan is lavapipe";
    // Scale 0 stands for scale 2 with the classic raster: native spans, blended.
    for (int mode : {1, 2, 3, 4, 0}) {
        const int scale = mode ? mode : 2;
        for (unsigned seed : {1u, 2u}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " seed " + std::to_string(seed));
            scene s(scale, 96 * scale, 72 * scale);
            if (mode == 0) s.m->hd_raster = false;
            random_scene(s, seed * 10 + unsigned(scale), 80);
            const bitmap_rgb32 start = background(s.w, s.h);
            s.draw_cpu(start);
            bitmap_rgb32 gpu = start;
            ASSERT_TRUE(s.draw_gpu(*back_end, gpu));
            ASSERT_FALSE(s.m->gpu3d_gave_up);
            if (mode == 0) {
                EXPECT_TRUE(std::any_of(s.m->gpu_polys.begin(), s.m->gpu_polys.end(),
                                        [](const gpu3d_poly& p) { return p.flags == gpu3d_flags::blend; }))
                    << "blended native spans";
            }
            if (mode > 1) {
                EXPECT_TRUE(std::any_of(s.m->gpu_polys.begin(), s.m->gpu_polys.end(),
                                        [](const gpu3d_poly& p) { return p.flags == 0x15; }))
                    << "the scene has model shadows";
                EXPECT_LE(s.m->gpu_blend_top, s.m->gpu_blend_bottom);
            }
            int x = 0, y = 0;
            const long long n = test_support::differing_pixels(s.cpu, gpu, x, y);
            EXPECT_NE(s.cpu.pixels, start.pixels);
            if (n || (mode == 2 && seed == 1)) {
                test_support::write_png(gpu, test_support::picture_path("gpu3d_scene_scale_2.png"));
                if (n) test_support::write_png(s.cpu, test_support::picture_path("gpu3d_scene_cpu.png"));
            }
            ASSERT_EQ(n, 0) << "first at " << x << "," << y << ": cpu " << std::hex << s.cpu.at(x, y) << " gpu "
                            << gpu.at(x, y);
        }
    }
}

TEST_F(Gpu3d, crossings_exactly_at_pixel_centres) {
    // Edges whose crossings fall exactly on .5 columns and corners exactly on
    // row centres: a row through a corner counts the edge that starts there.
    scene s(2, 64, 48);
    s.add({{{10.5f, 4.5f}, {30.5f, 14.5f}, {10.5f, 24.5f}, {20.5f, 14.5f}}}, 0x102030, 0x2000);
    s.add({{{40.5f, 2.5f}, {60.5f, 30.5f}, {60.5f, 2.5f}, {40.5f, 30.5f}}}, 0x405060, 0x2000);  // self-crossing
    s.add({{{2.5f, 30.5f}, {9.0f, 30.5f}, {9.0f, 47.0f}, {2.5f, 47.0f}}}, 0x708090, 0x2000);
    const bitmap_rgb32 start(64, 48, undrawn_pixel);
    s.draw_cpu(start);
    bitmap_rgb32 gpu = start;
    ASSERT_TRUE(s.draw_gpu(*back_end, gpu));
    int x = 0, y = 0;
    EXPECT_EQ(test_support::differing_pixels(s.cpu, gpu, x, y), 0) << x << "," << y;
    // Row 5 (centre 5.5) crosses the arrow's edges exactly at 11.5 and 12.5:
    // a centre on the left crossing is in, one on the right crossing out.
    EXPECT_EQ(gpu.at(10, 5), undrawn_pixel);
    EXPECT_EQ(gpu.at(11, 5), 0x102030u);
    EXPECT_EQ(gpu.at(12, 5), undrawn_pixel);
    // Row 4 runs through the top corner: both edges start there, and cross
    // at the same column, so the row is empty.
    EXPECT_EQ(gpu.at(10, 4), undrawn_pixel);
    // Row 14 runs through the side corners (30.5 and the notch at 20.5): at
    // each, only the edge that starts there counts, so the row is one run.
    EXPECT_EQ(gpu.at(19, 14), undrawn_pixel);
    EXPECT_EQ(gpu.at(20, 14), 0x102030u);
    EXPECT_EQ(gpu.at(29, 14), 0x102030u);
    EXPECT_EQ(gpu.at(30, 14), undrawn_pixel);
    // Row 8 of the self-crossing quad has four crossings: two separate runs.
    EXPECT_EQ(gpu.at(41, 8), 0x405060u);
    EXPECT_EQ(gpu.at(50, 8), undrawn_pixel);
    EXPECT_EQ(gpu.at(59, 8), 0x405060u);
}

TEST_F(Gpu3d, empty_rows_leave_the_picture_alone) {
    const gpu3d_poly p{{0, 8, 8, 0}, {0, 0, 8, 8}, 0, 7, 0, 7, 0, 8, 0, 0x123456, 0x10, 0};
    std::vector<uint32_t> pixels(64, 0xABCDEFu);
    double ms = -1;
    EXPECT_TRUE(back_end->render(&p, 1, nullptr, 0, 16, pixels.data(), 256, 8, 8, 5, 4, &ms));
    EXPECT_EQ(ms, 0.0);
    EXPECT_TRUE(back_end->render(&p, 0, nullptr, 0, 0, pixels.data(), 256, 8, 8, 0, 7, &ms));
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0xABCDEFu), 64);
    // Shapes the back end refuses.
    EXPECT_FALSE(back_end->render(&p, 1, nullptr, 0, 16, pixels.data(), 255, 8, 8, 0, 7, &ms));
    EXPECT_FALSE(back_end->render(&p, 1, nullptr, 0, 16, pixels.data(), 256, 0, 8, 0, 7, &ms));
    // A drawing of rows 2-3 only touches those.
    EXPECT_TRUE(back_end->render(&p, 1, nullptr, 0, 16, pixels.data(), 256, 8, 8, 2, 3, &ms));
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(pixels[size_t(y * 8 + 4)], y == 2 || y == 3 ? 0x123456u : 0xABCDEFu) << y;
    // A span record naming no polygon, or outside the picture, is ignored.
    const gpu3d_span wild[] = {{5, 1, 0, 7}, {0, 9, 0, 7}, {0, 1, -100, 100}};
    const gpu3d_poly flat{{}, {}, 0, 7, 0, 7, 0, 0, 0, 0x654321, 0, 0};
    EXPECT_TRUE(back_end->render(&flat, 1, wild, 3, 0, pixels.data(), 256, 8, 8, 0, 7, &ms));
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0x654321u), 8);
    // More GPU span slots than the records reach: the slots beyond still hold
    // the first drawing's spans and must not be drawn again.
    const gpu3d_poly one_row{{0, 8, 8, 0}, {0, 0, 1, 1}, 0, 7, 0, 7, 0, 1, 0, 0x0F0F0F, 0x10, 0};
    std::fill(pixels.begin(), pixels.end(), undrawn_pixel);
    EXPECT_TRUE(back_end->render(&one_row, 1, nullptr, 0, 16, pixels.data(), 256, 8, 8, 0, 7, &ms));
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0x0F0F0Fu), 8);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), undrawn_pixel), 56);
}

TEST_F(Gpu3d, buffers_stop_growing) {
    scene s(2, 160, 120);
    random_scene(s, 7, 60);
    bitmap_rgb32 picture(160, 120, undrawn_pixel);
    ASSERT_TRUE(s.draw_gpu(*back_end, picture));
    const uint64_t bytes = gpu3d_sdlgpu_buffer_bytes(*back_end);
    EXPECT_GT(bytes, 160u * 120 * 4 * 3);
    for (int frame = 0; frame < 100; ++frame) {
        std::fill(picture.pixels.begin(), picture.pixels.end(), undrawn_pixel);
        ASSERT_TRUE(back_end->render(s.m->gpu_polys.data(), s.m->gpu_polys.size(), s.m->gpu_spans.data(),
                                     s.m->gpu_spans.size(), size_t(2 * s.m->gpu_span_rows), picture.pixels.data(),
                                     picture.pixels.size() * 4, 160, 120, 0, 119, nullptr));
    }
    EXPECT_EQ(gpu3d_sdlgpu_buffer_bytes(*back_end), bytes);
}

TEST_F(Gpu3d, an_own_device_has_no_targets) {
    EXPECT_FALSE(back_end->make_targets(64, 48, 2)) << "targets need the renderer's device";
    EXPECT_EQ(back_end->target_texture(0), nullptr);
    EXPECT_FALSE(back_end->has_raytrace());
    EXPECT_NE(std::string(back_end->name()).find("(SPIR-V)"), std::string::npos) << back_end->name();
}

TEST(gpu3d_sdlgpu, software_devices_are_known_by_name) {
    struct Case {
        const char* name;
        bool software;
    };
    const Case cases[] = {{"llvmpipe (LLVM 21.1.8, 256 bits)", true}, {"my lavapipe", true},
                          {"SwiftShader Device", true},                {"Microsoft Basic Render Driver", true},
                          {"AMD Radeon RX 7600", false},              {"?", false}};
    for (const Case& c : cases) EXPECT_EQ(gpu3d_name_is_software(c.name), c.software) << c.name;
}

// ---- Under the Vulkan validation layers ----

std::mutex log_mutex;
std::vector<std::string> sdl_log;
void keep_log(void*, int, SDL_LogPriority, const char* message) {
    std::lock_guard<std::mutex> lock(log_mutex);
    sdl_log.push_back(message);
}

TEST_F(Gpu3d, the_validation_layers_stay_silent) {
    SDL_LogOutputFunction old_fn = nullptr;
    void* old_data = nullptr;
    SDL_GetLogOutputFunction(&old_fn, &old_data);
    SDL_SetLogOutputFunction(keep_log, nullptr);
    SDL_SetLogPriority(SDL_LOG_CATEGORY_GPU, SDL_LOG_PRIORITY_VERBOSE);
    setenv("GPU3D_VALIDATE", "1", 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool drew = false;
    {
        std::unique_ptr<gpu3d> checked = gpu3d_create_sdlgpu(nullptr);
        if (checked) {
            scene s(2, 128, 96);
            random_scene(s, 3, 40);
            bitmap_rgb32 picture(128, 96, undrawn_pixel);
            drew = s.draw_gpu(*checked, picture);
            // The traced kernels too, at half resolution.
            ASSERT_TRUE(checked->enable_raytrace());
            test_support::traced_frame f(*checked, 2, true, true, 1);
            bitmap_rgb32 traced(f.w, f.h, undrawn_pixel);
            drew = drew && f.draw_gpu(*checked, traced, f.records(true, true));
        }
    }
    unsetenv("GPU3D_VALIDATE");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    SDL_SetLogOutputFunction(old_fn, old_data);
    SDL_ResetLogPriorities();
    EXPECT_TRUE(drew) << err;
    // SDL says so only when it found the layers: without it the check would be empty.
    bool enabled = false;
    for (const std::string& line : sdl_log) {
        if (line.find("Validation layers enabled") != std::string::npos) {
            enabled = true;
            continue;
        }
        for (const char* mark : {"VUID", "alidation", "rror", "arning"})
            EXPECT_EQ(line.find(mark), std::string::npos) << line;
    }
    EXPECT_TRUE(enabled) << "the Vulkan validation layers are missing (package vulkan-validationlayers)";
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.find("gpu3d sdl_gpu: vulkan (SPIR-V) on "), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// ---- Targets: a back end on the device of SDL's GPU renderer ----

struct texel {
    uint8_t r, g, b, a;
};

// A back end on the device of SDL's GPU renderer.
using Gpu3dTargets = test_support::gpu_renderer_fixture;

TEST_F(Gpu3dTargets, make_targets_keeps_its_generation_for_the_same_shape) {
    EXPECT_FALSE(back_end->make_targets(0, 16, 2));
    ASSERT_TRUE(back_end->make_targets(32, 16, 2));
    EXPECT_EQ(back_end->target_generation(), 1u);
    SDL_GPUTexture* first = back_end->target_texture(0);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(back_end->target_texture(1), nullptr);
    EXPECT_EQ(back_end->target_texture(2), nullptr);
    EXPECT_EQ(back_end->target_texture(-1), nullptr);
    ASSERT_TRUE(back_end->make_targets(32, 16, 2));
    EXPECT_EQ(back_end->target_generation(), 1u);
    EXPECT_EQ(back_end->target_texture(0), first);
    ASSERT_TRUE(back_end->make_targets(32, 8, 2));
    EXPECT_EQ(back_end->target_generation(), 2u);
}

TEST_F(Gpu3dTargets, a_target_holds_drawn_translucent_and_empty_pixels) {
    constexpr int w = 32, h = 16;
    ASSERT_TRUE(back_end->make_targets(w, h, 2));
    // An opaque polygon over columns 0-9 and a translucent one over 5-19.
    const gpu3d_poly polys[2] = {{{}, {}, 0, w - 1, 0, h - 1, 0, 0, 0, 0x3060C0, 0, 0},
                                 {{}, {}, 0, w - 1, 0, h - 1, 0, 0, 0, 0x1FE4080, gpu3d_flags::blend, 0}};
    std::vector<gpu3d_span> spans;
    for (int y = 0; y < h; ++y) {
        spans.push_back({0, y, 0, 9});
        spans.push_back({1, y, 5, 19});
    }
    EXPECT_FALSE(back_end->render_to_target(polys, 2, spans.data(), spans.size(), 0, w, 8, 0, h - 1, 0))
        << "another size than the targets'";
    EXPECT_FALSE(back_end->render_to_target(polys, 2, spans.data(), spans.size(), 0, w, h, 0, h - 1, 2));
    ASSERT_TRUE(back_end->render_to_target(polys, 2, spans.data(), spans.size(), 0, w, h, 2, h - 1, 1));
    const std::vector<texel> t = download<texel>(1, w, h);
    auto at = [&](int x, int y) { return t[size_t(y * w + x)]; };
    // Drawn: the colour, alpha 0 (opaque).
    EXPECT_EQ(at(2, 5).r, 0x30);
    EXPECT_EQ(at(2, 5).g, 0x60);
    EXPECT_EQ(at(2, 5).b, 0xC0);
    EXPECT_EQ(at(2, 5).a, 0);
    // Both: half of each, alpha 0.
    EXPECT_EQ(at(7, 5).r, 0x18 + 0x7F);
    EXPECT_EQ(at(7, 5).g, 0x30 + 0x20);
    EXPECT_EQ(at(7, 5).b, 0x60 + 0x40);
    EXPECT_EQ(at(7, 5).a, 0);
    // The translucent one alone: its own colour back from its half, alpha 128.
    EXPECT_EQ(at(12, 5).r, 0xFF);
    EXPECT_NEAR(at(12, 5).g, 0x40 * 255 / 254, 1);
    EXPECT_NEAR(at(12, 5).b, 0x80 * 255 / 254, 1);
    EXPECT_EQ(at(12, 5).a, 128);
    // Nothing, and rows outside the drawn range: fully transparent.
    EXPECT_EQ(at(25, 5).a, 255);
    EXPECT_EQ(at(25, 5).r, 0);
    EXPECT_EQ(at(2, 1).a, 255);

    // Shown by the renderer as a texture of its own.
    SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetPointerProperty(props, SDL_PROP_TEXTURE_CREATE_GPU_TEXTURE_POINTER, back_end->target_texture(1));
    SDL_SetNumberProperty(props, SDL_PROP_TEXTURE_CREATE_FORMAT_NUMBER, SDL_PIXELFORMAT_ABGR8888);
    SDL_SetNumberProperty(props, SDL_PROP_TEXTURE_CREATE_WIDTH_NUMBER, w);
    SDL_SetNumberProperty(props, SDL_PROP_TEXTURE_CREATE_HEIGHT_NUMBER, h);
    SDL_Texture* shown = SDL_CreateTextureWithProperties(renderer, props);
    SDL_DestroyProperties(props);
    ASSERT_NE(shown, nullptr) << SDL_GetError();
    SDL_SetTextureBlendMode(shown, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderTexture(renderer, shown, nullptr, nullptr);
    SDL_Surface* shot = SDL_RenderReadPixels(renderer, nullptr);
    ASSERT_NE(shot, nullptr) << SDL_GetError();
    SDL_Surface* rgba = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_RGBA32);
    const auto* px = static_cast<const uint8_t*>(rgba->pixels) + 10 * rgba->pitch + 2 * 4;  // texel (1, 5)
    EXPECT_NEAR(px[0], 0x30, 1);
    EXPECT_NEAR(px[1], 0x60, 1);
    EXPECT_NEAR(px[2], 0xC0, 1);
    SDL_DestroySurface(rgba);
    SDL_DestroySurface(shot);
    SDL_RenderPresent(renderer);
    SDL_DestroyTexture(shown);

    // A drawing without rows makes the whole target transparent.
    ASSERT_TRUE(back_end->render_to_target(polys, 2, spans.data(), spans.size(), 0, w, h, 9, 8, 1));
    const std::vector<texel> empty = download<texel>(1, w, h);
    EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](texel x) { return x.a == 255 && x.r == 0; }));
}

} // namespace
