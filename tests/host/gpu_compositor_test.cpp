// Frame parts put together on SDL's GPU renderer (lavapipe under xvfb)
// against the CPU's composition: the start-up self-test and its limits,
// random parts, changed rectangles of the 3D layer, the spare texture, the
// edge pass against the CPU's edge smoothing, and the shrunk picture.
#include "board/model1.h"
#include "common/picture.h"
#include "host/gpu_compositor.h"
#include "tests/support/gpu_renderer_fixture.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"
#include "video/sky_art.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace {

// The largest channel difference of two pictures and how many pixels exceed `limit`.
struct difference {
    int largest = 0;
    size_t beyond = 0;
    size_t first = SIZE_MAX;
};
difference differ(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int limit) {
    difference d;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        int largest = 0;
        for (int shift = 0; shift < 24; shift += 8)
            largest = std::max(largest, std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF)));
        d.largest = std::max(d.largest, largest);
        if (largest > limit) {
            ++d.beyond;
            if (d.first == SIZE_MAX) d.first = i;
        }
    }
    return d;
}

TEST(CompositionMatches, SixtyFourPixelsBeyondRoundingPassAndSixtyFiveFail) {
    const size_t n = 252 * 144;
    const std::vector<uint32_t> cpu(n, 0x404040);
    const struct {
        size_t beyond, rounding;
        bool passes;
    } cases[] = {{0, 0, true}, {0, 5000, true}, {64, 100, true}, {65, 0, false}, {2000, 0, false}};
    for (const auto& c : cases) {
        std::vector<uint32_t> gpu = cpu;
        for (size_t i = 0; i < c.rounding; ++i) gpu[n - 1 - i] = 0x484040;  // red off by 8: rounding
        for (size_t i = 0; i < c.beyond; ++i) gpu[i * 7] = 0x404049;        // blue off by 9
        std::string reason;
        EXPECT_EQ(composition_matches(gpu.data(), cpu.data(), n, reason), c.passes) << c.beyond << " " << c.rounding;
        if (!c.passes) {
            EXPECT_EQ(reason, std::to_string(c.beyond) + " of 36288 pixels differ from the CPU's by more than rounding");
        }
    }
}

class GpuComposition : public test_support::gpu_renderer_fixture {
protected:
    void SetUp() override {
        gpu_renderer_fixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        unsetenv("M1_GPU_MAX");
        ASSERT_TRUE(renderer_can_compose(c, renderer));
    }
    void TearDown() override {
        if (renderer) {
            release_gpu_composition(c);
            destroy_gpu3d_textures(c);
            release_edge_pass(c);
        }
        gpu_renderer_fixture::TearDown();
    }
    // Composes on the GPU and reads the picture back.
    std::vector<uint32_t> compose(const gpu_parts& parts, int w, int h) {
        EXPECT_TRUE(compose_parts_on_gpu(c, parts, w, h, false)) << SDL_GetError();
        EXPECT_TRUE(read_render_target(c)) << SDL_GetError();
        EXPECT_EQ(c.pixels.size(), size_t(w) * size_t(h));
        return c.pixels;
    }
    gpu_compositor c;
};

TEST_F(GpuComposition, SelfTestPassesAndUploadsOnlyWhatChanged) {
    std::string reason;
    EXPECT_TRUE(test_gpu_composition(c, reason)) << reason;
    EXPECT_EQ(reason, "");
    // Pass 1 uploads every slot whole; pass 2 only slot 7's two changed
    // rectangles and the repainted slot 4.
    const uint64_t first = 84 * 48 + 128 * 112 + 64 * 48 + 64 * 48 + 300 * 20 + 252 * 144;
    const uint64_t second = 252 * 48 + 63 * 72 + 64 * 48;
    EXPECT_EQ(c.pixels_uploaded, first + second);
    EXPECT_EQ(c.target, nullptr) << "released after the test";
    EXPECT_TRUE(c.pixels.empty());
}

TEST_F(GpuComposition, TheSelfTestFailsWhenPartsExceedTheLargestTexture) {
    setenv("M1_GPU_MAX", "100", 1);
    ASSERT_TRUE(renderer_can_compose(c, renderer));
    unsetenv("M1_GPU_MAX");
    EXPECT_EQ(c.gpu_max, 100);
    std::string reason;
    EXPECT_FALSE(test_gpu_composition(c, reason));
    EXPECT_EQ(reason, "couldn't put the picture together (a 128x112 part is larger than this GPU's 100)");

    // The picture itself is held to the limit too.
    gpu_parts parts;
    EXPECT_FALSE(compose_parts_on_gpu(c, parts, 101, 50, false));
    EXPECT_STREQ(SDL_GetError(), "a 101x50 picture is larger than this GPU's 100");
}

// Random slots of every alpha class and random placements: partly or wholly
// outside the picture, at negative positions, scaled both ways, with column
// limits, and solid colours.
struct random_parts {
    std::array<std::vector<uint32_t>, gpu_parts::slot_count> images;
    gpu_parts parts;
    random_parts(std::mt19937& rng, int W, int H) {
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        for (int slot = 0; slot < gpu_parts::slot_count; ++slot) {
            if (pick(0, 4) == 0) continue;
            const int w = pick(1, 90), h = pick(1, 70);
            auto& px = images[size_t(slot)];
            px.resize(size_t(w) * size_t(h));
            for (uint32_t& p : px) {
                const uint32_t colour = rng() & 0xFFFFFF;
                switch (pick(0, 5)) {
                case 0: p = undrawn_pixel; break;
                case 1: p = 0xFF000000u | colour; break;   // transparent with a colour
                case 2: p = uint32_t(pick(1, 254)) << 24 | colour; break;
                default: p = colour; break;               // opaque
                }
            }
            parts.images[size_t(slot)] = {px.data(), w, h, w, uint64_t(pick(1, 3))};
        }
        const int count = pick(1, 12);
        for (int i = 0; i < count; ++i) {
            part_placement p;
            p.image = pick(-1, gpu_parts::slot_count - 1);
            const part_image& image = p.image >= 0 ? parts.images[size_t(p.image)] : part_image{};
            const int iw = std::max(image.width, 1), ih = std::max(image.height, 1);
            // Source rectangles may reach past the image. Scales are p / q
            // with q odd: then no pixel centre lands exactly on a texel's
            // edge, where single precision on either side may pick either.
            p.src = {float(pick(-iw / 2, iw - 1)), float(pick(-ih / 2, ih - 1)), float(pick(1, iw)), float(pick(1, ih))};
            const float sx = float(pick(1, 4)) / float(pick(0, 1) ? 3 : 1), sy = float(pick(1, 4)) / float(pick(0, 1) ? 3 : 1);
            p.dst = {float(pick(-W / 2, W - 1)), float(pick(-H / 2, H - 1)), p.src.w * sx, p.src.h * sy};
            if (pick(0, 2) == 0) {
                p.first_column = pick(-10, W);
                p.end_column = pick(0, 1) ? part_placement::no_column_limit : pick(p.first_column, W + 10);
            }
            p.colour = rng() & 0xFFFFFF;
            parts.placements.push_back(p);
        }
    }
};

TEST_F(GpuComposition, RandomPartsEqualTheCpuComposition) {
    std::mt19937 rng(43);
    std::vector<uint32_t> cpu;
    int largest = 0;
    for (int i = 0; i < 200; ++i) {
        const int W = 40 + int(rng() % 120), H = 30 + int(rng() % 90);
        random_parts r(rng, W, H);
        const std::vector<uint32_t> gpu = compose(r.parts, W, H);
        model1::compose_cpu(r.parts, W, H, cpu);
        const difference d = differ(gpu, cpu, composition_rounding);
        EXPECT_EQ(d.beyond, 0u) << "case " << i << " (" << W << " x " << H << "): first at " << d.first % size_t(W)
                                << ", " << d.first / size_t(W) << ": GPU " << std::hex << gpu[d.first % gpu.size()]
                                << " CPU " << cpu[d.first % cpu.size()];
        largest = std::max(largest, d.largest);
        if (HasFailure()) break;
    }
    // Only partly transparent texels round, by a level for each one stacked.
    EXPECT_LE(largest, 3);
}

// Slot 7 goes up by its changed rectangles only: paint elsewhere never shows,
// and rectangles reaching outside the slot are cut to it.
TEST_F(GpuComposition, OnlyChangedRectanglesOfTheFrameReachTheScreen) {
    constexpr int W = 32, H = 24;
    std::vector<uint32_t> frame(W * H, undrawn_pixel);
    gpu_parts parts;
    parts.images[gpu_parts::frame] = {frame.data(), W, H, W, 0};
    part_placement grey;
    grey.dst = {0, 0, W, H};
    grey.colour = 0x808080;
    parts.placements = {grey, full_placement(gpu_parts::frame, W, H, 1)};
    compose(parts, W, H);

    std::vector<uint32_t> shown = frame;
    for (uint32_t& p : frame) p = 0x00FF00;  // new paint everywhere
    parts.updates = {{-8, -8, 6, 5}, {20, 10, W + 40, H + 9}, {40, 0, 50, 4}};
    const uint64_t before = c.pixels_uploaded;
    const std::vector<uint32_t> gpu = compose(parts, W, H);
    EXPECT_EQ(c.pixels_uploaded - before, uint64_t(6 * 5 + 12 * 14)) << "clipped to the slot";
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if ((x < 6 && y < 5) || (x >= 20 && y >= 10)) shown[size_t(y * W + x)] = 0x00FF00;
    gpu_parts reference = parts;
    reference.images[gpu_parts::frame].pixels = shown.data();
    std::vector<uint32_t> cpu;
    model1::compose_cpu(reference, W, H, cpu);
    EXPECT_EQ(gpu, cpu);

    parts.whole_update = true;
    parts.updates.clear();
    const std::vector<uint32_t> whole = compose(parts, W, H);
    EXPECT_EQ(whole[0], 0x00FF00u);
    EXPECT_EQ(whole[size_t(12 * W + 10)], 0x00FF00u) << "a whole update shows everything";
}

// A sky filled ahead in budgeted rows takes its slot without an upload.
TEST_F(GpuComposition, ASkyFilledAheadIsSwappedInWithoutAnUpload) {
    constexpr int W = 64, H = 40;
    std::vector<uint32_t> old_sky(W * H, 0x102030), new_sky(W * H);
    for (size_t i = 0; i < new_sky.size(); ++i) new_sky[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
    gpu_parts parts;
    parts.images[gpu_parts::sky] = {old_sky.data(), W, H, W, 5};
    parts.placements = {full_placement(gpu_parts::sky, W, H, 1)};
    compose(parts, W, H);

    const gpu_image coming{new_sky.data(), W, H, W, 6};
    preload_sky_texture(c, coming, 15 * W);
    EXPECT_EQ(c.spare.rows, 15);
    preload_sky_texture(c, coming, 1);  // at least a row a pass
    EXPECT_EQ(c.spare.rows, 16);
    preload_sky_texture(c, coming, 1000 * W);
    EXPECT_EQ(c.spare.rows, H) << "no more than the rows still missing";

    parts.images[gpu_parts::sky] = {new_sky.data(), W, H, W, 6};
    const uint64_t before = c.pixels_uploaded;
    const std::vector<uint32_t> gpu = compose(parts, W, H);
    EXPECT_EQ(c.pixels_uploaded, before) << "the spare swap uploads nothing";
    EXPECT_EQ(gpu, new_sky);
    EXPECT_EQ(c.spare.generation, -1) << "the old texture waits as the spare";
}

// The edge pass against the board's own edge smoothing of a picture in
// parts: the same picture within one level.
test_support::video_game edge_game{"m1gpuedge"};

TEST_F(GpuComposition, TheEdgePassEqualsTheCpusEdgeSmoothingWithinOne) {
    if (!setup_edge_pass(c)) GTEST_SKIP() << "no edge shader on this renderer";
    constexpr int W = 96, H = 64;
    std::mt19937 rng(7);
    // Layers behind: stripes; the 3D: random blocks of colour over parts of it.
    std::vector<uint32_t> back(W * H), threed(W * H, undrawn_pixel), front(W * H, undrawn_pixel);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) back[size_t(y * W + x)] = ((x / 5 + y / 7) & 1) ? 0xC0C0C0 : 0x202060;
    for (int i = 0; i < 40; ++i) {
        const int x0 = int(rng() % W), y0 = int(rng() % H), w = 2 + int(rng() % 20), h = 2 + int(rng() % 14);
        const uint32_t colour = rng() & 0xFFFFFF;
        for (int y = y0; y < std::min(H, y0 + h); ++y)
            for (int x = x0; x < std::min(W, x0 + w); ++x) threed[size_t(y * W + x)] = colour;
    }
    for (int x = 10; x < 30; ++x) front[size_t(40 * W + x)] = 0xFFFF00;  // a layer in front stays sharp

    gpu_parts parts;
    parts.images[4] = {back.data(), W, H, W, 1};
    parts.images[gpu_parts::frame] = {threed.data(), W, H, W, 0};
    parts.images[5] = {front.data(), W, H, W, 1};
    parts.placements = {full_placement(4, W, H, 1), full_placement(gpu_parts::frame, W, H, 1),
                        full_placement(5, W, H, 1)};

    // The CPU: the board smooths its 3D picture over the parts below it.
    auto board = edge_game.make_board();
    bitmap_rgb32 smoothed(W, H);
    smoothed.pixels = threed;
    board->parts_target = &parts;
    board->drawn_rows[0] = 0;
    board->drawn_rows[1] = H - 1;
    board->edge_smooth(smoothed, true);
    board->parts_target = nullptr;
    gpu_parts cpu_parts = parts;
    cpu_parts.images[gpu_parts::frame].pixels = smoothed.pixels.data();
    std::vector<uint32_t> cpu;
    model1::compose_cpu(cpu_parts, W, H, cpu);

    // The GPU: the unsmoothed 3D in a 3D texture (R and B swapped), smoothed by the shader.
    std::vector<uint32_t> abgr(threed.size());
    for (size_t i = 0; i < abgr.size(); ++i) {
        const uint32_t p = threed[i];
        abgr[i] = (p & 0xFF00FF00u) | (p >> 16 & 0xFF) | (p & 0xFF) << 16;
    }
    c.tex3d[1] = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, W, H);
    ASSERT_NE(c.tex3d[1], nullptr) << SDL_GetError();
    ASSERT_TRUE(SDL_UpdateTexture(c.tex3d[1], nullptr, abgr.data(), W * 4));
    SDL_SetTextureBlendMode(c.tex3d[1], c.layer_blend);
    c.tex3d_width = W;
    c.tex3d_height = H;
    parts.target_3d = 1;
    parts.host_edge = true;
    const std::vector<uint32_t> gpu = compose(parts, W, H);

    parts.host_edge = false;
    std::vector<uint32_t> plain;
    model1::compose_cpu(parts, W, H, plain);
    EXPECT_GT(differ(plain, cpu, 0).beyond, 50u) << "the fixture has edges to smooth";
    const difference d = differ(gpu, cpu, 1);
    EXPECT_EQ(d.beyond, 0u) << "first at " << d.first % W << ", " << d.first / W << ": GPU " << std::hex
                            << gpu[d.first % gpu.size()] << " CPU " << cpu[d.first % cpu.size()];
    bitmap_rgb32 shot(W, H);
    shot.pixels = gpu;
    test_support::write_png(shot, test_support::picture_path("gpu_edge_pass.png"));

    // A 3D index without a texture is an error, not a crash.
    parts.target_3d = 0;
    EXPECT_FALSE(compose_parts_on_gpu(c, parts, W, H, false));
    EXPECT_STREQ(SDL_GetError(), "no texture for the GPU's 3D");
}

// The back end's targets wrapped as renderer textures, made once per size.
TEST_F(GpuComposition, TheThreeDTargetsAreWrappedOncePerSize) {
    ASSERT_TRUE(make_gpu3d_textures(c, *back_end, 80, 60));
    ASSERT_NE(c.tex3d[0], nullptr);
    ASSERT_NE(c.tex3d[1], nullptr);
    SDL_Texture* first = c.tex3d[0];
    EXPECT_TRUE(make_gpu3d_textures(c, *back_end, 80, 60));
    EXPECT_EQ(c.tex3d[0], first) << "kept while size and generation hold";
    EXPECT_TRUE(make_gpu3d_textures(c, *back_end, 96, 60));
    EXPECT_EQ(c.tex3d_width, 96);
    destroy_gpu3d_textures(c);
    EXPECT_EQ(c.tex3d[0], nullptr);
}

// A supersampled picture is shrunk on the GPU: a 2x2 block becomes its mean.
TEST_F(GpuComposition, DrawScaledShrinksTheTarget) {
    constexpr int W = 48, H = 24;
    std::vector<uint32_t> px(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) px[size_t(y * W + x)] = ((x + y) & 1) ? 0xFF8040 : 0x004080;
    gpu_parts parts;
    parts.images[0] = {px.data(), W, H, W, 1};
    parts.placements = {full_placement(0, W, H, 1)};
    for (int factor : {2, 3}) {
        ASSERT_TRUE(compose_parts_on_gpu(c, parts, W, H, true)) << SDL_GetError();
        ASSERT_TRUE(draw_scaled(c, factor, W / factor, H / factor)) << SDL_GetError();
        SDL_Texture* shown = presented_texture(c, factor);
        ASSERT_EQ(shown, c.scaled);
        float w = 0, h = 0;
        SDL_GetTextureSize(shown, &w, &h);
        EXPECT_EQ(int(w), W / factor) << factor;
        EXPECT_EQ(int(h), H / factor) << factor;
        release_gpu_composition(c);
    }
    ASSERT_TRUE(compose_parts_on_gpu(c, parts, W, H, false));
    EXPECT_EQ(presented_texture(c, 1), c.target);
    ASSERT_TRUE(draw_scaled(c, 2, W / 2, H / 2));
    SDL_SetRenderTarget(renderer, c.scaled);
    SDL_Surface* s = SDL_RenderReadPixels(renderer, nullptr);
    SDL_SetRenderTarget(renderer, nullptr);
    ASSERT_NE(s, nullptr) << SDL_GetError();
    SDL_Surface* rgb = SDL_ConvertSurface(s, SDL_PIXELFORMAT_XRGB8888);
    const uint32_t mean = static_cast<const uint32_t*>(rgb->pixels)[5] & 0xFFFFFF;
    EXPECT_NEAR(int(mean >> 16), 0x80, 1);
    EXPECT_NEAR(int(mean >> 8 & 0xFF), 0x60, 1);
    EXPECT_NEAR(int(mean & 0xFF), 0x60, 1);
    SDL_DestroySurface(rgb);
    SDL_DestroySurface(s);
}

} // namespace
