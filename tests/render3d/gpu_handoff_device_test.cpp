// The hand-off on a real back end: whole frames with tile layers drawn as
// parts, their 3D on the GPU read back or left in a target texture, equal the
// CPU's pictures; the start-up benchmark finds no differing pixel.
//
// Needs a Vulkan device (lavapipe in the build root); targets also need a
// display. Without them the tests skip and say why.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/model1.h"
#include "render3d/gpu3d.h"
#include "tests/render3d/handoff_scene.h"
#include "tests/support/gpu_renderer_fixture.h"
#include "tests/support/traced_scene.h"

namespace {

using test_support::layered_machine;
using test_support::parts_picture;

test_support::video_game device_game{"m1handdev", test_support::handoff_profile()};

// Target `index` of the renderer's back end as frame pixels: alpha 0
// drawn, 255 nothing.
class handoff_device : public test_support::gpu_renderer_fixture {
protected:
    bitmap_rgb32 target_picture(int index, int w, int h) {
        const std::vector<uint32_t> texels = download<uint32_t>(index, w, h);
        bitmap_rgb32 out(w, h);
        for (size_t i = 0; i < out.pixels.size(); ++i) {
            const uint32_t t = texels[i];  // bytes r, g, b, a
            out.pixels[i] = (t & 0xFF000000u) | (t & 0xFF) << 16 | (t & 0xFF00) | (t >> 16 & 0xFF);
        }
        return out;
    }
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

// Traced frames through the hand-off: the first, checked against the CPU's
// replay of its records, passes pixel for pixel; later ones are traced into
// the targets and hold what the CPU draws.
TEST_F(handoff_device, traced_frames_pass_the_check_and_fill_the_targets) {
    const test_support::pinhole eye;
    constexpr int w = 320, h = 240;
    auto board = [&] {
        auto m = device_game.make_board();
        m->set_render_scale(2);
        test_support::aim_tracer(*m, w, h, true, true);
        return m;
    };
    auto cpu = board(), gpu = board();
    gpu->gpu3d_renderer = back_end.get();
    gpu->gpu3d_enabled = true;
    gpu->recheck_gpu3d();
    ASSERT_TRUE(gpu->gpu3d_on());
    // Enough polygons for the start-up check.
    auto frame = [&](model1& m) {
        bitmap_rgb32 picture(w, h, 0xFF000000u);
        const bool recorded = m.gpu3d_on();
        if (recorded) m.gpu3d_begin(picture);
        test_support::draw_traced_room(m, eye, picture, 3, 10, 200);
        if (recorded) m.gpu3d_end(picture);
        return picture;
    };
    const bitmap_rgb32 want = frame(*cpu);

    testing::internal::CaptureStderr();
    const bitmap_rgb32 checked = frame(*gpu);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(gpu->rt_on_gpu);
    EXPECT_TRUE(gpu->drawn_on_gpu);
    EXPECT_EQ(gpu->gpu3d_checks_left, 2) << "the start-up check passed";
    EXPECT_EQ(gpu->gpu3d_mismatches, 0u);
    EXPECT_EQ(said.find("differ"), std::string::npos) << said;
    EXPECT_EQ(checked.pixels, want.pixels);

    gpu->gpu3d_checks_left = 0;
    gpu->gpu3d_target_mode = true;
    model1::gpu_parts parts;
    gpu->parts_target = &parts;
    frame(*gpu);
    gpu->parts_target = nullptr;
    ASSERT_TRUE(gpu->drawn_on_gpu);
    ASSERT_TRUE(gpu->gpu3d_target_mode) << "the traced target drawing succeeded";
    ASSERT_EQ(parts.target_3d, 0);
    // Drawn texels hold the CPU's colours; a translucent over nothing is
    // half transparent; nothing is fully transparent.
    const bitmap_rgb32 target = target_picture(0, w, h);
    long long wrong = 0;
    for (size_t i = 0; i < target.pixels.size(); ++i) {
        const uint32_t c = want.pixels[i], t = target.pixels[i];
        const bool ok = c == 0xFF000000u                 ? t == 0xFF000000u
                        : (c & 0xFF000000u) == 0xFD000000u ? (t >> 24) == 0x80
                                                           : t == (c & 0xFFFFFFu);
        wrong += !ok;
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace
