// Virtua Fighter's video hooks in a 3D pass that the GPU takes, while the
// layer worker prepares the tile layers beside it: the same pictures and
// the same neck fit as a machine that does both on one thread.
#include "game/vf/vf_game.h"

#include "board/model1.h"
#include "tests/render3d/handoff_scene.h"
#include "tests/support/synthetic_machine.h"
#include "tests/support/vf_fighter_scene.h"
#include "tests/support/video_kit.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace test_support;

std::unique_ptr<synthetic_machine> fighter_machine() {
    auto s = std::make_unique<synthetic_machine>("vf", synthetic_machine_options{.polygons = vf_fighter_polygons(40.0f)});
    model1& m = s->machine();
    fill_random(m.tile_memory, {.seed = 9, .blank_pens = 60}, &m.palette_colours);
    vf_paint_scene(m);
    game::vf::gameplay_state& vf = *game::vf::state_of(m);
    vf_made_fighter(vf, 0, 0xFD4F99, 0.25f, 6);
    vf_borrowed_head(vf, 0);
    vf.head_pieces[vf_head_model].colour = {0.6f, -1.0f, 1.0f};
    poke_display_list(m, 0, vf_scene_list({}));
    m.model1_listctl_w(1, 0x1F, 0xFFFF);
    m.set_render_scale(2);
    return s;
}

TEST(VfThreads, HooksInTheGpuPassBesideTheLayerWorker) {
    auto cpu = fighter_machine();
    auto gpu_machine = fighter_machine();
    model1& g = gpu_machine->machine();
    fake_gpu gpu;
    gpu.m = &g;
    g.gpu3d_renderer = &gpu;
    g.gpu3d_enabled = true;
    for (int picture = 0; picture < 4; ++picture) {
        SCOPED_TRACE(testing::Message() << "picture " << picture);
        g.last_3d_ns = 2000000;  // a long last 3D pass: the layer work goes to the worker
        const bitmap_rgb32 beside = parts_picture(g);
        const bitmap_rgb32 inline_work = parts_picture(cpu->machine());
        EXPECT_EQ(beside.pixels, inline_work.pixels);
        EXPECT_TRUE(g.drawn_on_gpu);
    }
    EXPECT_TRUE(g.layer_worker.thread.joinable()) << "the layer work ran on the worker";
    const float offset = game::vf::state_of(g)->neck_records[0].offset;
    EXPECT_GT(offset, 0.0f);
    EXPECT_EQ(offset, game::vf::state_of(cpu->machine())->neck_records[0].offset);
}

} // namespace
