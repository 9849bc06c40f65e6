// A race replay's pictures put together on SDL's GPU renderer by the loop's
// compositor: each the playback machine's own picture (its 3D drawn on the
// CPU or straight into the GPU's targets, its edges smoothed by the
// compositor at Low antialiasing), checked as the live pictures are,
// never mixed with the live machine's images in the compositor's textures,
// and a composition that fails falls back to whole pictures with one notice.
#include "board/model1.h"
#include "host/gpu_start.h"
#include "host/presentation.h"
#include "host/race_replay.h"
#include "tests/support/gpu_renderer_fixture.h"
#include "tests/support/has_text.h"
#include "tests/support/parts_board.h"
#include "tests/support/scripted_replay.h"

#include <gtest/gtest.h>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

test_support::video_game replay_gpu_game{"m1replaygpu"};

class ReplayOnTheGpu : public test_support::gpu_renderer_fixture {
protected:
    void SetUp() override {
        gpu_renderer_fixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        unsetenv("M1_GPU_MAX");
        live = test_support::board_in_parts(replay_gpu_game, 2);
        playback = test_support::board_in_parts(replay_gpu_game, 2);
        // Other tiles and quads elsewhere, under the same image generations
        // as the live board's.
        test_support::fill_random(playback->tile_memory, {.seed = 29, .blank_pens = 60, .masks = true},
                                  &playback->palette_colours);
        test_support::place_quads(*playback, 37.0f);
        host.support.next.shown = playback.get();

        screen.renderer = renderer;
        screen.width = live->frame_picture.width;
        screen.height = live->frame_picture.height;
        ASSERT_TRUE(renderer_can_compose(screen.gpu.compositor, renderer));
        screen.gpu.on = true;
        screen.gpu.r3d = &r3d;
        r3d.renderer_3d = 1;

        replay_loop_context c = test_support::scripted_loop_context(*live, host, paused, toasts);
        c.screen = &screen;
        c.r3d = &r3d;
        loop = std::make_unique<loop_replay>(c);
    }
    void TearDown() override {
        loop.reset();
        if (renderer) end_gpu_composition(screen.gpu);
        gpu_renderer_fixture::TearDown();
    }
    // The live board's picture composed on the GPU, as the live picture step does.
    void compose_live() {
        ASSERT_EQ(render_pass_parts(screen, *live, 0.0, true), 1);
        ASSERT_TRUE(compose_frame_on_gpu(screen.gpu, *live, 1, screen.width, screen.height, parts_kind::blended, 0.0))
            << SDL_GetError();
    }
    // The compositor's picture against the machine's own drawing on the CPU
    // of moment t (the 3D from the GPU may round by 2 levels).
    void expect_shown_is(model1& m, double t, bool gpu_3d, const char* what) {
        ASSERT_EQ(screen.gpu.shown, screen.gpu.compositor.target) << what;
        ASSERT_TRUE(read_render_target(screen.gpu.compositor)) << what << SDL_GetError();
        m.render_smooth(t, false);
        const picture_comparison r = compare_pictures(screen.gpu.compositor.pixels.data(), m.frame_picture.pixels.data(),
                                                      m.frame_picture.width, m.frame_picture.height, gpu_3d);
        EXPECT_EQ(r.differing, 0) << what << ": colours by " << r.largest;
    }
    // One replay pass; the picture to upload.
    const bitmap_rgb32* pass() {
        const bitmap_rgb32* upload = nullptr;
        loop->pass(false, false, 0.0, nullptr, upload);
        return upload;
    }
    // The moment the replay pass shows (the scripted transport has nothing pending).
    double replay_moment() const { return static_cast<double>(playback->frame_number) - 1.0; }

    std::unique_ptr<model1> live, playback;
    test_support::scripted_replay_host host;
    presentation screen;
    renderer_3d_context r3d;
    bool paused = false;
    std::vector<std::string> toasts;
    std::unique_ptr<loop_replay> loop;
};

TEST_F(ReplayOnTheGpu, PicturesAreThePlaybackMachinesOwnAndCheckedLikeTheLiveOnes) {
    const struct {
        const char* what;
        bool straight;  // the live machine draws its 3D straight into the GPU's targets
        bool low;       // Low antialiasing: the compositor smooths the 3D's edges
    } cases[] = {{"the 3D on the CPU", false, false},
                 {"the 3D straight into the GPU's targets", true, false},
                 {"Low antialiasing's edges smoothed on the GPU", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.straight) {
            live->gpu3d_renderer = back_end.get();
            live->gpu3d_enabled = true;
            live->gpu3d_target_mode = true;
        }
        if (c.low) {
            if (!setup_edge_pass(screen.gpu.compositor)) GTEST_SKIP() << "no edge shader on this renderer";
            live->gpu_edge_pass = true;
            live->edge_smoothing = playback->edge_smoothing = true;
        }
        compose_live();
        // The replay's first picture is the first of the schedule's checks,
        // and M1_GPU_CHECK=1 checks each.
        restart_checks(screen.gpu.checks);
        screen.gpu.checks.every = 1;
        const int composed_before = screen.gpu.checks.pictures;
        loop->start(false, true);
        ASSERT_TRUE(loop->open());
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(pass(), nullptr) << "composed pictures need no upload";
            EXPECT_TRUE(loop->composed());
            // The live picture step's upload, if any, gives way to it.
            const bitmap_rgb32* upload = &live->frame_picture;
            loop->copy_again(upload);
            EXPECT_EQ(upload, nullptr);
            expect_shown_is(*playback, replay_moment(), c.straight, "the replay's picture");
            EXPECT_EQ(screen.gpu.compositor.edge_source != nullptr, c.low) << "the edge pass ran";
        }
        EXPECT_EQ(screen.gpu.checks.pictures, composed_before + 2) << "counted with the live pictures";
        EXPECT_EQ(screen.gpu.checks.done, 1);
        EXPECT_EQ(screen.gpu.checks.consecutive, 0);
        EXPECT_EQ(screen.gpu.checks.periodic_checked, 2);
        EXPECT_EQ(screen.gpu.checks.periodic_differing, 0);
        EXPECT_TRUE(screen.gpu.on) << "its checks against the CPU passed";
        screen.gpu.checks = {};
        if (c.straight) {
            EXPECT_GT(playback->gpu3d_target_pictures, 0u) << "the playback machine took the live machine's switch";
            EXPECT_TRUE(live->gpu3d_target_mode);
        }
        playback->gpu3d_target_pictures = 0;

        loop->close();
        EXPECT_EQ(screen.gpu.shown, nullptr) << "the replay's picture is not shown after it";
        compose_live();
        expect_shown_is(*live, 0.0, c.straight, "the live picture after the replay");
    }
    EXPECT_TRUE(r3d.notice.text.empty()) << r3d.notice.text;
}

// A replay picture the GPU can't compose: whole pictures from then on, one
// notice, and the live picture's render scale barred.
TEST_F(ReplayOnTheGpu, AFailedCompositionDrawsWholePicturesWithOneNotice) {
    screen.gpu.compositor.gpu_max = 600;  // smaller than the 992 x 768 picture
    live->gpu_edge_pass = true;
    loop->start(false, true);
    ASSERT_TRUE(loop->open());
    CaptureStderr();
    const bitmap_rgb32* upload = pass();
    std::string log = GetCapturedStderr();
    EXPECT_TRUE(test_support::has(log, "replay GPU composition failed at 2x (a ")) << log;
    EXPECT_TRUE(test_support::has(log, "drawing whole pictures\n")) << log;
    EXPECT_EQ(r3d.notice.text, "the GPU couldn't put the replay together at this size. A lower Display > Render "
                               "scale puts it back on the GPU.");
    EXPECT_FALSE(composition_usable(screen.gpu, 2));
    EXPECT_FALSE(playback->gpu_edge_pass);
    ASSERT_EQ(upload, &live->frame_picture) << "the whole picture goes over the live one";
    EXPECT_FALSE(loop->composed());
    EXPECT_EQ(screen.gpu.shown, nullptr);
    const std::vector<uint32_t> copied = live->frame_picture.pixels;
    playback->render_smooth(replay_moment(), false);
    EXPECT_TRUE(copied == playback->frame_picture.pixels) << "the playback machine's own picture";

    r3d.notice.changed = false;
    CaptureStderr();
    EXPECT_EQ(pass(), &live->frame_picture);
    log = GetCapturedStderr();
    EXPECT_FALSE(test_support::has(log, "replay GPU composition failed")) << log;
    EXPECT_FALSE(r3d.notice.changed) << "one notice";
    EXPECT_TRUE(loop->open());
}

} // namespace
