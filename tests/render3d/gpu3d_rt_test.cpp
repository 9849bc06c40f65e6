// Ray tracing on the GPU back end: recorded frames with shadows, lamps and
// reflections drawn by the traced kernels equal the CPU's drawing of the same
// records pixel for pixel; at half resolution a block whose drawn pixels
// share one receiver takes one answer and every other pixel traces its own;
// an unchanged frame comes back from the read-back cache; and the size
// limits refuse a drawing with their messages.
//
// Needs a Vulkan device (lavapipe in the build root); without one the
// device tests skip and say why.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/model1.h"
#include "game/video_profile.h"
#include "render3d/gpu3d.h"
#include "render3d/gpu3d_sdlgpu_internal.h"
#include "render3d/gpu_check.h"
#include "render3d/receiver.h"
#include "tests/render3d/traced_frame.h"
#include "tests/support/gpu3d_device_fixture.h"
#include "tests/support/test_display.h"
#include "tests/support/traced_scene.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

namespace {

using test_support::traced_frame;
using test_support::undrawn;

class Gpu3dRt : public test_support::gpu3d_device_fixture {};

TEST_F(Gpu3dRt, traced_pictures_equal_the_cpu) {
    ASSERT_TRUE(back_end->enable_raytrace());
    EXPECT_TRUE(back_end->has_raytrace());
    struct Case {
        const char* name;
        int scale;
        bool shadows, reflections;
        int batches;
    };
    const Case cases[] = {
        {"native spans, both effects", 1, true, true, 1},
        {"GPU-cut rows, shadows and lamps", 2, true, false, 2},
        {"GPU-cut rows, reflections and lamps", 2, false, true, 1},
        {"six batches: two hierarchies not kept", 1, true, true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        traced_frame f(*back_end, c.scale, c.shadows, c.reflections, c.batches);
        ASSERT_TRUE(f.m->rt_on_gpu);
        ASSERT_FALSE(f.m->gpu_receivers.empty());
        bitmap_rgb32 gpu(f.w, f.h, undrawn);
        ASSERT_TRUE(f.draw_gpu(*back_end, gpu, f.records()));
        const bitmap_rgb32 cpu = f.draw_cpu();
        // Tracing changed the picture: the untraced kernels draw it otherwise.
        bitmap_rgb32 plain(f.w, f.h, undrawn);
        double ms = 0.0;
        ASSERT_TRUE(back_end->render(f.m->gpu_polys.data(), f.m->gpu_polys.size(), f.m->gpu_spans.data(),
                                     f.m->gpu_spans.size(), size_t(2 * f.m->gpu_span_rows), plain.pixels.data(),
                                     plain.pixels.size() * 4, f.w, f.h, f.m->gpu_rows_top, f.m->gpu_rows_bottom,
                                     &ms));
        int x = 0, y = 0;
        EXPECT_GT(test_support::differing_pixels(plain, gpu, x, y), 2000);
        const long long n = test_support::differing_pixels(cpu, gpu, x, y);
        if (n || c.scale == 2)
            test_support::write_png(gpu, test_support::picture_path(std::string("gpu3d_rt_") +
                                                                    (c.shadows ? "shadows" : "reflections") +
                                                                    ".png"));
        ASSERT_EQ(n, 0) << "first at " << x << "," << y << ": cpu " << std::hex << cpu.at(x, y) << " gpu "
                        << gpu.at(x, y);
    }
}

// One pixel per 2 x 2 block answers for the block when every drawn pixel of
// the block belongs to the same receiver: there the picture is the CPU's at
// half resolution; in every other block each pixel traces on its own, as at
// full resolution.
TEST_F(Gpu3dRt, half_resolution_traces_a_block_once_where_one_receiver_holds_it) {
    ASSERT_TRUE(back_end->enable_raytrace());
    traced_frame f(*back_end, 2, true, true, 1);
    bitmap_rgb32 full(f.w, f.h, undrawn), half(f.w, f.h, undrawn);
    ASSERT_TRUE(f.draw_gpu(*back_end, full, f.records()));
    ASSERT_TRUE(f.draw_gpu(*back_end, half, f.records(true, true)));
    // The CPU's half resolution, in one band: its blocks are the GPU's.
    f.m->rt_shadows_half = f.m->rt_reflections_half = true;
    f.m->serial_polys = true;
    const bitmap_rgb32 cpu_half = f.draw_cpu();

    // Who owns each pixel: the opaque records drawn in colours of their own
    // (spaced so that halving keeps them apart), the translucent left out.
    std::vector<gpu3d_poly> ids = f.m->gpu_polys;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i].flags & gpu3d_flags::blend) ids[i].row_count = 0;
        ids[i].colour = 2 * uint32_t(i + 1);
    }
    bitmap_rgb32 owner(f.w, f.h, undrawn);
    double ms = 0.0;
    ASSERT_TRUE(back_end->render(ids.data(), ids.size(), f.m->gpu_spans.data(), f.m->gpu_spans.size(),
                                 size_t(2 * f.m->gpu_span_rows), owner.pixels.data(), owner.pixels.size() * 4, f.w,
                                 f.h, f.m->gpu_rows_top, f.m->gpu_rows_bottom, &ms));
    const int top = f.m->gpu_rows_top, bottom = f.m->gpu_rows_bottom;
    int shared = 0, own = 0, shared_differ = 0;
    for (int by = 0; 2 * by < f.h; ++by) {
        for (int bx = 0; 2 * bx < f.w; ++bx) {
            bool one = true;
            uint32_t who = 0;
            int drawn = 0;
            for (int k = 0; k < 4; ++k) {
                const int x = 2 * bx + (k & 1), y = 2 * by + k / 2;
                if (x >= f.w || y >= f.h || y < top || y > bottom) continue;
                const uint32_t o = owner.at(x, y);
                if (drawn++ == 0) who = o;
                one = one && o == who;
            }
            if (!drawn) continue;
            const bool receiver = one && who != undrawn && f.m->gpu_receiver_index[who / 2 - 1] >= 0;
            const bitmap_rgb32& want = receiver ? cpu_half : full;
            (receiver ? shared : own) += 1;
            for (int k = 0; k < 4; ++k) {
                const int x = 2 * bx + (k & 1), y = 2 * by + k / 2;
                if (x >= f.w || y >= f.h) continue;
                shared_differ += receiver && half.at(x, y) != full.at(x, y);
                ASSERT_EQ(half.at(x, y), want.at(x, y))
                    << "pixel " << x << "," << y << (receiver ? " of a block one receiver holds" : " traced alone")
                    << ": " << std::hex << half.at(x, y) << " against " << want.at(x, y);
            }
        }
    }
    // The picture check at half resolution compares with the CPU drawing in
    // row bands, which shares answers per polygon and band wherever a
    // polygon covers part of a block: those pixels may differ, far inside
    // the check's limits.
    f.m->serial_polys = false;
    const model1::picture_difference d = model1::compare_pictures(f.draw_cpu(), half);
    const int64_t pixels = int64_t(f.w) * f.h;
    EXPECT_TRUE(gpu_check::within_limits(d, pixels, false));
    EXPECT_LT(d.over_tolerance, pixels / 1000) << d.differing << " differ, " << d.one_side << " on one side only";
    EXPECT_EQ(d.one_side, 0);
    EXPECT_GT(shared, 5000);
    EXPECT_GT(own, 500);
    EXPECT_GT(shared_differ, 100) << "shared answers differ from the pixels' own on the edges of effects";
}

// A ray-traced read-back of the frame drawn last is merged again without
// GPU work; any change of the inputs, the mode, a second pass, or another
// drawing in between draws it anew.
TEST_F(Gpu3dRt, an_unchanged_frame_comes_from_the_read_back_cache) {
    ASSERT_TRUE(back_end->enable_raytrace());
    traced_frame f(*back_end, 1, true, true, 1);
    const gpu3d_rt_frame rt = f.records();
    bitmap_rgb32 first(f.w, f.h, undrawn);
    ASSERT_TRUE(f.draw_gpu(*back_end, first, rt));
    auto submitted = [&](auto&& draw) {
        const uint64_t before = gpu3d_sdlgpu_submissions(*back_end);
        bitmap_rgb32 picture(f.w, f.h, undrawn);
        EXPECT_TRUE(draw(picture));
        EXPECT_EQ(picture.pixels, first.pixels);
        return gpu3d_sdlgpu_submissions(*back_end) - before;
    };
    auto same = [&](bitmap_rgb32& p) { return f.draw_gpu(*back_end, p, rt); };
    EXPECT_EQ(submitted(same), 0u) << "the second drawing of the frame";
    EXPECT_EQ(submitted(same), 0u) << "and the third";

    // A triangle nobody sees moved: the inputs differ, the picture doesn't.
    std::vector<gpu3d_rt_triangle> moved = f.m->gpu_rt_triangles;
    moved.back().owner ^= 0x40000000u;
    gpu3d_rt_frame changed = rt;
    changed.triangles = moved.data();
    EXPECT_EQ(submitted([&](bitmap_rgb32& p) { return f.draw_gpu(*back_end, p, changed); }), 1u);
    EXPECT_EQ(submitted(same), 1u) << "after a changed frame";

    back_end->repeat = 2;
    EXPECT_EQ(submitted(same), 1u) << "repeated passes always run";
    back_end->repeat = 1;
    EXPECT_EQ(submitted(same), 1u);
    EXPECT_EQ(submitted(same), 0u);

    // An untraced read-back overwrites the read-back buffer.
    bitmap_rgb32 other(f.w, f.h, undrawn);
    double ms = 0.0;
    ASSERT_TRUE(back_end->render(f.m->gpu_polys.data(), f.m->gpu_polys.size(), f.m->gpu_spans.data(),
                                 f.m->gpu_spans.size(), 0, other.pixels.data(), other.pixels.size() * 4, f.w, f.h,
                                 f.m->gpu_rows_top, f.m->gpu_rows_bottom, &ms));
    EXPECT_EQ(submitted(same), 1u) << "after another drawing";
}

// The limits are checked on the sizes a drawing would need, before anything
// is made; sizes near them are injected rather than allocated.
TEST(gpu3d_limits, oversized_drawings_are_refused_with_their_message) {
    struct Case {
        const char* name;
        gpu3d_draw_counts counts;
        const char* message;  // empty: within the limits
    };
    auto traced = [](uint64_t triangles, uint32_t w, uint32_t h, uint32_t mode) {
        return gpu3d_draw_counts{1, 0, 0, 0, w, h, true, mode, 1, 1, 1, triangles};
    };
    const std::string upload = "gpu3d sdl_gpu: shadow data exceeds upload limit\n";
    const std::string cache = "gpu3d sdl_gpu: ray-tracing cache exceeds buffer limit\n";
    // 1608 bytes besides the triangles, 44 each: the upload must stay below 0xAAAAAAAB.
    const Case cases[] = {
        {"a small traced frame", traced(1000, 640, 480, 3), ""},
        {"the last triangle the upload takes", traced(65075225, 64, 64, 0), ""},
        {"one triangle more", traced(65075226, 64, 64, 0), upload.c_str()},
        {"half-resolution results past the buffer limit", traced(1, 46342, 46342, 1), cache.c_str()},
        {"the same picture untraced: its per-pixel buffers", traced(1, 46342, 46342, 0), upload.c_str()},
        {"polygons past the upload", gpu3d_draw_counts{40000000, 0, 0, 0, 64, 64}, upload.c_str()},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const bool ok = gpu3d_within_limits(gpu3d_sizes(c.counts));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, *c.message == 0) << c.name;
        EXPECT_EQ(said, c.message) << c.name;
    }
}

// The kernels read the records without bounds: records that point outside
// themselves are refused before anything is drawn.
TEST(gpu3d_rt_records, records_pointing_outside_are_refused) {
    const int32_t index[2] = {0, -1};
    gpu3d_rt_receiver receiver{};
    gpu3d_rt_batch batch = model1_raytrace::gpu_batch(glm::vec3(0, 1, 0), 0, 0, 3, {});
    gpu3d_rt_node nodes[3]{};
    nodes[0].left = 1, nodes[0].right = 2;
    nodes[1].count = 8;
    nodes[2].first = 8, nodes[2].count = 8;
    gpu3d_rt_triangle triangles[16]{};
    struct Case {
        const char* name;
        void (*spoil)(int32_t* index, gpu3d_rt_receiver& r, gpu3d_rt_batch& b, gpu3d_rt_node* n);
        const char* message;  // empty: accepted
    };
    const Case cases[] = {
        {"a sound frame", [](int32_t*, gpu3d_rt_receiver&, gpu3d_rt_batch&, gpu3d_rt_node*) {}, ""},
        {"a receiver index past the receivers", [](int32_t* i, gpu3d_rt_receiver&, gpu3d_rt_batch&,
                                                   gpu3d_rt_node*) { i[1] = 1; }, "polygon 1"},
        {"a receiver of a batch not there", [](int32_t*, gpu3d_rt_receiver& r, gpu3d_rt_batch&,
                                               gpu3d_rt_node*) { r.batch = 1; }, "receiver 0"},
        {"a hierarchy past the nodes", [](int32_t*, gpu3d_rt_receiver&, gpu3d_rt_batch& b,
                                          gpu3d_rt_node*) { b.node_count = 4; }, "batch 0"},
        {"a leaf past the triangles", [](int32_t*, gpu3d_rt_receiver&, gpu3d_rt_batch&,
                                         gpu3d_rt_node* n) { n[2].count = 9; }, "node 2"},
        {"children out of the tree's places", [](int32_t*, gpu3d_rt_receiver&, gpu3d_rt_batch&,
                                                 gpu3d_rt_node* n) { n[0].left = 2; }, "node 0"},
    };
    for (const Case& c : cases) {
        int32_t i[2] = {index[0], index[1]};
        gpu3d_rt_receiver r = receiver;
        gpu3d_rt_batch b = batch;
        gpu3d_rt_node n[3] = {nodes[0], nodes[1], nodes[2]};
        c.spoil(i, r, b, n);
        const gpu3d_rt_frame rt{i, &r, 1, &b, 1, n, 3, triangles, 16, 0, 0};
        testing::internal::CaptureStderr();
        const bool ok = gpu3d_rt_records_valid(rt, 2);
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string want =
            *c.message ? std::string("gpu3d sdl_gpu: ray-tracing record: ") + c.message + " points outside the frame\n"
                       : "";
        EXPECT_EQ(ok, *c.message == 0) << c.name;
        EXPECT_EQ(said, want) << c.name;
    }
}

} // namespace
