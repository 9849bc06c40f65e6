// Handing recorded frames to the GPU back end: which pictures are checked
// against the CPU, the limits that keep or refuse the GPU, the fallbacks
// (a failed picture, a failed target, a game hook the GPU can't draw), the
// CPU's buffers let go and made again, the replay machine's settings, and the
// start-up benchmark's scene. A fake back end draws through the CPU replay
// and then spoils chosen pixels, so none of this needs a GPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "board/model1.h"
#include "game/video_profile.h"
#include "render3d/bench_scene.h"
#include "render3d/gpu3d.h"
#include "render3d/gpu_check.h"
#include "tests/support/polygon_batch.h"
#include "tests/support/video_board.h"
#include "tests/render3d/handoff_scene.h"

namespace {

using test_support::add_quad;
using test_support::fake_gpu;
using test_support::handoff_profile;
using test_support::layered_machine;
using test_support::parts_picture;
using test_support::video_game;

// The unspoiled 2D colour under the quads. It differs from the quads' colours, which start at
// 0x203040, so a pixel no quad reached can be told from a drawn one.
constexpr uint32_t background = 0x00102030;
video_game handoff_game{"m1handoff", handoff_profile()};

// Each test gets its own board, wired to a fake back end that never leaves the fixture. The board
// holds a bare pointer to the fake, so a test that hangs a local object on the board has to take
// it off again before that object goes.
struct handoff : ::testing::Test {
    std::unique_ptr<model1> m = handoff_game.make_board();
    fake_gpu gpu;

    // The fake draws through the board, so it needs the board before the first picture. The
    // recheck comes last, once the back end is in place, and starts the count of start-up checks
    // afresh: the tests below find three left, unless M1_G3_NO_VERIFY is set.
    void SetUp() override {
        m->set_render_scale(2);
        gpu.m = m.get();
        m->gpu3d_renderer = &gpu;
        m->gpu3d_enabled = true;
        m->recheck_gpu3d();
    }

    // One picture of `n` small quads over a 2D background, recorded in two
    // batches and handed to whatever back end the machine has.
    void picture(bitmap_rgb32& p, int n) {
        // Position and colour follow from i alone, so two calls with the same size and n give the
        // same picture and can be compared pixel for pixel. The modulus keeps quads inside: with a
        // width of 400, x is at most 391.5 and the right edge 396.5. Width and height must be
        // above 8, or the modulus is zero or negative.
        std::fill(p.pixels.begin(), p.pixels.end(), background);
        m->view->clip_left = 0, m->view->clip_right = p.width - 1;
        m->view->clip_top = 0, m->view->clip_bottom = p.height - 1;
        m->gpu3d_begin(p);
        for (int half = 0; half < 2; ++half) {
            // The halves meet without a gap or an overlap for odd n too: n = 3 gives quad 0 to the
            // first batch and quads 1 and 2 to the second.
            for (int i = half * n / 2; i < (half + 1) * n / 2; ++i) {
                const float x = float((i * 37) % (p.width - 8)) + 0.5f, y = float((i * 11) % (p.height - 8)) + 0.5f;
                add_quad(*m, {{{x, y}, {x + 5, y}, {x + 5, y + 4}, {x, y + 4}}}, 0x203040u + uint32_t(i),
                         0x200000);
            }
            m->sorted_count = 0;
            // The sorted list is filled by hand in the order the quads were added, so no depth
            // sort decides which of two overlapping quads ends on top.
            for (model1::quad_t* q = m->quad_batch; q != m->quad_end; ++q) m->sorted_quads[m->sorted_count++] = q;
            m->draw_quads(p, rectangle::of(p));
            m->next_batch();
        }
        // Up to here the batches are only recorded when a back end is attached; the end hands them
        // over, checks the result if a check is due, and falls back to the CPU when needed.
        m->gpu3d_end(p);
    }
    // The same picture drawn by the CPU alone.
    bitmap_rgb32 cpu_picture(int w, int h, int n) {
        // The back end is taken off for one picture and put back, so a test can go on with the GPU
        // afterwards. The picture goes through the same recording calls, and hooks set on the
        // board apply to it as well.
        gpu3d* const g = m->gpu3d_renderer;
        m->gpu3d_renderer = nullptr;
        bitmap_rgb32 p(w, h);
        picture(p, n);
        m->gpu3d_renderer = g;
        return p;
    }
};

// Sets an environment variable for the length of a scope. The destructor unsets it, whatever it
// held before, and keeps only the pointer to the name, so the name has to outlive the object; the
// tests pass literals.
struct env_switch {
    const char* name;
    env_switch(const char* name, const char* value) : name(name) { setenv(name, value, 1); }
    ~env_switch() { unsetenv(name); }
};

// Draws two overlapping quads in two batches and looks at the buffers between them. The recorded
// quads are pointers into those buffers, so a batch that rewound them would overwrite polygons
// still waiting to be drawn.
TEST_F(handoff, batches_stay_recorded_until_the_end_and_replay_as_the_cpu_draws) {
    bitmap_rgb32 p(200, 100);
    std::fill(p.pixels.begin(), p.pixels.end(), background);
    m->view->clip_left = 0, m->view->clip_right = 199, m->view->clip_top = 0, m->view->clip_bottom = 99;
    m->gpu3d_begin(p);
    add_quad(*m, {{{10, 10}, {30, 10}, {30, 30}, {10, 30}}}, 0x112233, 0x200000);
    m->sorted_count = 0;
    m->sorted_quads[m->sorted_count++] = m->quad_batch;
    m->draw_quads(p, rectangle::of(p));
    m->next_batch();
    add_quad(*m, {{{20, 20}, {60, 20}, {60, 50}, {20, 50}}}, 0x445566, 0x200000);
    EXPECT_EQ(m->gpu_quad_list[0]->colour, 0x112233u) << "the second batch must not reuse the first's polygon";
    // Two quads of four corners each make eight points: the second batch went on after the first
    // one's corners.
    EXPECT_EQ(m->points.get() + 8, m->point_end);
    // With the back end gone before the picture ends, only the CPU can finish it. Both colours
    // must still appear, and drawn_on_gpu must stay false.
    m->gpu3d_renderer = nullptr;
    m->sorted_count = 0;
    m->sorted_quads[m->sorted_count++] = m->quad_batch;
    m->draw_quads(p, rectangle::of(p));
    m->next_batch();
    m->gpu3d_end(p);
    EXPECT_EQ(p.at(15, 15), 0x112233u);
    EXPECT_EQ(p.at(40, 40), 0x445566u) << "drawn in batch order";
    EXPECT_EQ(m->quad_end, m->quads.get()) << "the end rewinds the buffers";
    EXPECT_TRUE(m->gpu_batches.empty());
    EXPECT_FALSE(m->drawn_on_gpu);
}

// A start-up check needs a picture number divisible by 60 and at least 200 polygons. Picture 0 has
// the right number but only 100 polygons, pictures 1 to 59 have the polygons but not the number,
// and picture 60 is the first to meet both.
TEST_F(handoff, checks_wait_for_a_busy_picture_every_sixtieth) {
    gpu.one_side = 1 << 30;  // every pixel wrong: a checked picture fails
    bitmap_rgb32 p(400, 200);
    picture(p, 100);
    EXPECT_EQ(m->gpu3d_pictures, 1u);
    EXPECT_EQ(m->gpu3d_mismatches, 0u) << "fewer than 200 polygons: not checked";
    for (int i = 1; i < 60; ++i) picture(p, 200);
    EXPECT_EQ(m->gpu3d_mismatches, 0u) << "pictures 1 to 59 are not checked";
    // Pictures that pass unchecked use up none of the three start-up checks, though this back end
    // gets every pixel wrong.
    EXPECT_EQ(m->gpu3d_checks_left, 3);
    testing::internal::CaptureStderr();
    picture(p, 200);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m->gpu3d_mismatches, 1u);
    EXPECT_EQ(m->gpu3d_failures, 1u);
    // One failure ends the start-up checks at once instead of counting down from 3 to 2. The 80000
    // in the message is the whole 400 x 200 picture.
    EXPECT_EQ(m->gpu3d_checks_left, 0);
    EXPECT_FALSE(m->drawn_on_gpu);
    EXPECT_NE(said.find("gpu3d check: frame "), std::string::npos) << said;
    EXPECT_NE(said.find("the 3D on the GPU: its picture isn't the CPU's (80000 pixels differ, 80000 drawn on one "
                        "only, 0 by more than 8): the CPU's 3D from now on\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(p.pixels, cpu_picture(400, 200, 200).pixels) << "a refused picture shows the CPU's 3D";
}

// The picture has 500000 pixels. The strict limits are 1% for colours off by more than 8 (5000)
// and 5% for pixels drawn on one side only (25000); the loose ones are 10% (50000) and 25%
// (125000). Each limit is itself still allowed, so the cases come in pairs one pixel apart.
TEST_F(handoff, limits_of_a_thousand_by_five_hundred_picture) {
    struct Case {
        int64_t over, one_side;
        bool loose, kept;
    };
    const Case cases[] = {
        {5000, 1000, false, true},   {5001, 1000, false, false}, {0, 25000, false, true},
        {0, 25001, false, false},    {50000, 0, true, true},     {50001, 0, true, false},
        {0, 125000, true, true},     {0, 125001, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.over << " over, " << c.one_side << " on one side, loose " << c.loose);
        // A refused case leaves no checks behind, so each case starts them again. Setting the
        // picture number to 0 makes its single picture of 200 polygons due for a check.
        m->recheck_gpu3d();
        m->gpu3d_pictures = 0;
        m->gpu3d_mismatches = 0;
        m->gpu3d_loose_check = c.loose;
        gpu.over = c.over, gpu.one_side = c.one_side;
        bitmap_rgb32 p(1000, 500);
        testing::internal::CaptureStderr();
        picture(p, 200);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(m->gpu3d_mismatches, c.kept ? 0u : 1u);
        // A check that passes takes one of the three away; a refusal takes them all.
        EXPECT_EQ(m->gpu3d_checks_left, c.kept ? 2 : 0);
        EXPECT_EQ(m->drawn_on_gpu, c.kept);
        // Differences within the limits are still reported. The fake moves a colour channel by 128
        // in its "over" pixels, while pixels drawn on one side only don't count towards the
        // largest colour difference, hence 0 when over is 0.
        if (c.kept) {
            EXPECT_NE(said.find("differ by rounding (" + std::to_string(c.one_side) + " drawn on one only, " +
                                std::to_string(c.over) + " by more than 8, colours by " +
                                std::to_string(c.over ? 128 : 0) + " at most): keeping the GPU"),
                      std::string::npos)
                << said;
        }
    }
    // The limits never fall below 64 pixels.
    EXPECT_TRUE(gpu_check::within_limits({.differing = 128, .one_side = 64, .over_tolerance = 64}, 100, false));
    // For 100 pixels, 5% would be only 5, so this pair shows the floor at work: 64 pass and 65
    // don't.
    EXPECT_FALSE(gpu_check::within_limits({.differing = 65, .one_side = 65}, 100, false));
}

// M1_GPU3D_TEST_DIFF adds made-up differences to a check, and -1 counts the whole picture: 300 x
// 100 gives 30000. The fake spoils nothing here, so the refusal comes from the variable alone.
TEST_F(handoff, test_difference_fails_the_first_check) {
    const env_switch diff("M1_GPU3D_TEST_DIFF", "-1");
    bitmap_rgb32 p(300, 100);
    testing::internal::CaptureStderr();
    picture(p, 200);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m->gpu3d_failures, 1u);
    EXPECT_EQ(m->gpu3d_checks_left, 0);
    EXPECT_NE(said.find("its picture isn't the CPU's (30000 pixels differ, 30000 drawn on one only, 0 by more than "
                        "8): the CPU's 3D from now on"),
              std::string::npos)
        << said;
    // With the checks done the GPU goes on unchecked.
    picture(p, 200);
    // The board itself counts the failure but goes on handing pictures to the back end. The
    // variable is still set, yet the count stays at 1 because no check is left to apply it.
    EXPECT_TRUE(m->drawn_on_gpu);
    EXPECT_EQ(m->gpu3d_failures, 1u);
}

// An interval of 0 means no periodic checks, so after the third start-up check nothing needs the
// CPU's drawing any more and its buffers can go. The test then makes the CPU draw again to see
// them return.
TEST_F(handoff, trusted_gpu_lets_the_cpu_buffers_go_and_they_come_back) {
    bitmap_rgb32 p(400, 200);
    m->gpu3d_check_interval = 0;
    testing::internal::CaptureStderr();
    for (int check = 0; check < 3; ++check) {
        // Moving the picture number to 0, 60 and 120 makes every picture due for a check without
        // drawing the 59 between.
        m->gpu3d_pictures = uint64_t(60 * check);
        picture(p, 200);
        EXPECT_EQ(m->gpu3d_checks_left, 2 - check);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("the 3D on the GPU: the game's pictures checked against the CPU's, pixel for pixel\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("the 3D on the GPU: the CPU's drawing buffers let go ("), std::string::npos) << said;
    // Both the CPU's per-pixel owner buffer and the picture kept for comparing must be empty,
    // since each would otherwise hold memory for a check that won't come.
    EXPECT_TRUE(m->owner_ids.empty());
    EXPECT_TRUE(m->check_picture.pixels.empty());
    // A picture the GPU fails is drawn by the CPU, which makes its buffers again.
    gpu.fail = true;
    testing::internal::CaptureStderr();
    picture(p, 200);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("the 3D on the GPU: a picture failed: drawn by the CPU\n"),
              std::string::npos);
    // The buffers have to be there again before the CPU draws, and the picture must match one
    // drawn by the CPU alone, so nothing stale or unsized may be left from letting them go.
    EXPECT_FALSE(m->owner_ids.empty());
    EXPECT_EQ(m->gpu3d_stats.cpu_pictures, 1u);
    EXPECT_EQ(p.pixels, cpu_picture(400, 200, 200).pixels);

    // Periodic checks keep everything: they need the CPU's drawing.
    gpu.fail = false;
    // The release is asked for directly here, and has to do nothing while the interval is above 0.
    m->gpu3d_check_interval = 5;
    m->cpu_3d_let_go();
    EXPECT_FALSE(m->owner_ids.empty());
}

// Periodic checks are apart from the start-up ones: with none of those left and an interval of 2,
// two of the four pictures are compared. They need no 200 polygons, as 10 are enough here, and a
// difference neither counts as a failure nor takes the GPU away.
TEST_F(handoff, periodic_checks_only_log) {
    m->gpu3d_checks_left = 0;
    m->gpu3d_check_interval = 2;
    gpu.over = 3;
    bitmap_rgb32 p(300, 100);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 4; ++i) picture(p, 10);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m->gpu3d_stats.checks, 2u);
    EXPECT_EQ(m->gpu3d_stats.checks_differing, 2u);
    EXPECT_EQ(m->gpu3d_failures, 0u);
    EXPECT_TRUE(m->drawn_on_gpu);
    // Quad 0 starts at 0.5,0.5 with colour 0x203040, so it covers pixel 0,0. The fake's spoiled
    // pixel has each channel 0x80 higher: 20 30 40 becomes a0 b0 c0.
    EXPECT_NE(said.find("gpu3d check: frame 0 300x100: 3 pixels differ (first at 0,0: cpu 00203040 gpu 00a0b0c0)\n"),
              std::string::npos)
        << said;
}

// Target mode leaves the 3D in the host's textures instead of reading it back. The test counts
// read-backs (renders) and target attempts (target_draws) separately, to tell a fallback from a
// retry.
TEST_F(handoff, target_failing_once_is_never_tried_again) {
    model1::gpu_parts parts;
    m->parts_target = &parts;
    m->gpu3d_target_mode = true;
    m->gpu3d_checks_left = 0;
    bitmap_rgb32 p(300, 100);
    // Successive pictures alternate between two targets, so a picture is never drawn into the one
    // the picture just before it used.
    for (int want : {0, 1, 0}) {
        picture(p, 10);
        EXPECT_EQ(parts.target_3d, want);
        EXPECT_TRUE(m->drawn_on_gpu);
    }
    EXPECT_EQ(gpu.renders, 0) << "target pictures aren't read back";
    // Pictures left in a target count towards the picture number like those read back.
    EXPECT_EQ(m->gpu3d_pictures, 3u);

    gpu.fail_target = true;
    testing::internal::CaptureStderr();
    picture(p, 10);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "the 3D on the GPU: drawing into the renderer's texture failed: the pictures come back to the CPU "
                  "from now on\n"),
              std::string::npos);
    EXPECT_FALSE(m->gpu3d_target_mode);
    // The failing picture isn't lost: the same records are rendered once more, this time with a
    // read-back, and target mode is off from then on.
    EXPECT_EQ(gpu.renders, 1) << "the failed picture is read back";
    gpu.fail_target = false;
    // The target would work again by now, so an unchanged count shows that the board doesn't even
    // try, and the extra render that the picture is read back.
    const int tries = gpu.target_draws;
    picture(p, 10);
    EXPECT_EQ(gpu.target_draws, tries);
    EXPECT_EQ(gpu.renders, 2);
    // The parts are a local of this test and the board outlives them, so the pointer has to be
    // cleared before they go.
    m->parts_target = nullptr;
}

// A frame end's picture goes to the host as parts only when the host
// composes them and the GPU draws the 3D into its target textures, and the
// picture is scaled (else it would be read back anyway).
TEST_F(handoff, whole_frames_go_as_parts_only_with_the_3d_in_a_target) {
    // The first row meets every condition and each later row breaks exactly one, so a wrong result
    // points at the condition to blame. All rows share one board, so state left from the first
    // row's parts would show in the second.
    const struct {
        const char* name;
        bool arcade_parts, compose_parts, target_mode;
        int scale;
        bool parts;
    } cases[] = {
        {"all", true, true, true, 2, true},
        {"not taken as parts", false, true, true, 2, false},
        {"not composed at this scale", true, false, true, 2, false},
        {"3D read back", true, true, false, 2, false},
        {"native size", true, true, true, 1, false},
    };
    for (const auto& c : cases) {
        m->set_render_scale(c.scale);
        m->arcade_parts = c.arcade_parts;
        m->compose_parts = c.compose_parts;
        m->gpu3d_target_mode = c.target_mode;
        m->count_objects_only = false;
        m->capture_arcade_frame();
        EXPECT_EQ(m->picture_in_parts, c.parts) << c.name;
        // current_parts has to follow picture_in_parts both ways: set when the picture is in
        // parts, and null again when it isn't.
        EXPECT_EQ(m->current_parts != nullptr, c.parts) << c.name;
        // Readiness is only demanded of a picture in parts; for the other rows this line passes
        // whatever the flag says.
        EXPECT_TRUE(m->picture_ready || !c.parts) << c.name;
    }
}

// A layer job that throws beside the 3D pass: the exception reaches the
// picture's caller (not the end of the process), and a frame end keeps it
// for the host's picture step instead of cutting the machine frame short.
TEST_F(handoff, a_throwing_layer_job_reaches_the_picture_step) {
    // The hook runs inside the layer job, which may be on the worker thread. An exception that
    // leaves a thread's function ends the process, so it has to be carried over to the calling
    // thread.
    m->callbacks.layer_revision_extra = [](int) -> uint64_t { throw std::runtime_error("a layer job failed"); };
    model1::gpu_parts parts;
    m->last_3d_ns = 2'000'000;  // long enough for the layers to run beside it
    m->parts_target = &parts;
    EXPECT_THROW(m->screen_update(m->frame_picture, rectangle::of(m->frame_picture)), std::runtime_error);
    m->parts_target = nullptr;

    m->count_objects_only = false;
    EXPECT_NO_THROW(m->capture_arcade_frame());
    // The assertion must come before the rethrow below, because rethrowing an empty exception
    // pointer is undefined.
    ASSERT_TRUE(m->picture_failure);
    EXPECT_FALSE(m->picture_ready);
    EXPECT_THROW(std::rethrow_exception(m->picture_failure), std::runtime_error);
}

// The hook is a function of the game that picks colours while polygons are drawn, so the back end
// isn't asked at all. This picture would otherwise be due for a check: it is number 0 and has 200
// polygons.
TEST_F(handoff, outline_hook_keeps_the_3d_on_the_cpu) {
    m->callbacks.quad_colour = [](uint32_t, uint32_t) -> std::optional<uint32_t> { return 0x00FF00; };
    bitmap_rgb32 p(300, 100);
    picture(p, 200);
    EXPECT_EQ(gpu.renders, 0);
    EXPECT_FALSE(m->drawn_on_gpu);
    EXPECT_EQ(m->gpu3d_stats.cpu_pictures, 1u);
    EXPECT_EQ(m->gpu3d_checks_left, 3) << "a picture the GPU didn't draw is not a check";
    // The comparison picture runs with the same hook, so both sides hold the hook's colours.
    EXPECT_EQ(p.pixels, cpu_picture(300, 100, 200).pixels);
}

// Ray tracing that the back end can't do takes the whole 3D to the CPU, not just the rays: in the
// last case gpu3d_on is false although the back end is there and enabled.
TEST(gpu3d_settings, gpu_on_and_ray_tracing_on_the_gpu) {
    auto m = handoff_game.make_board();
    fake_gpu gpu;
    struct Case {
        const char* name;
        bool renderer, enabled, shadows, can_trace, on, rt_gpu;
    };
    const Case cases[] = {
        {"no back end", false, true, false, false, false, false},
        {"switched off", true, false, false, false, false, false},
        {"plain 3D", true, true, false, false, true, false},
        {"tracing the GPU can do", true, true, true, true, true, true},
        {"tracing the GPU can't do", true, true, true, false, false, false},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m->gpu3d_renderer = c.renderer ? &gpu : nullptr;
        m->gpu3d_enabled = c.enabled;
        m->rt_shadows_override = c.shadows;
        gpu.can_trace = c.can_trace;
        EXPECT_EQ(m->gpu3d_on(), c.on);
        EXPECT_EQ(m->rt_gpu_enabled(), c.rt_gpu);
    }
    // Asks once more while the last case still holds, so that the message would have a second
    // chance to appear.
    EXPECT_EQ(m->rt_gpu_enabled(), false);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string line = "ray tracing: fake has no GPU tracing support; using the CPU\n";
    ASSERT_NE(said.find(line), std::string::npos) << said;
    // The first and the last place where the line is found are the same, so it occurs once.
    EXPECT_EQ(said.find(line), said.rfind(line)) << "told once";
}

// The sync copies the live board's settings to the replay board and returns whether anything
// changed that alters the picture. The loose check is copied too, but changes only how pictures
// are judged, so on its own it returns false.
TEST(gpu3d_settings, replay_machine_takes_the_live_settings) {
    auto live = handoff_game.make_board();
    auto replay = handoff_game.make_board();
    fake_gpu gpu;
    struct Case {
        const char* name;
        void (*change)(model1&, gpu3d*);
        bool changed;
    };
    // The cases build on each other, as live keeps every change. That is why shadows come twice:
    // an unset override going to false is a change, and so is false going to true.
    const Case cases[] = {
        {"nothing", [](model1&, gpu3d*) {}, false},
        {"shadows set", [](model1& l, gpu3d*) { l.rt_shadows_override = false; }, true},
        {"shadows value", [](model1& l, gpu3d*) { l.rt_shadows_override = true; }, true},
        {"reflections", [](model1& l, gpu3d*) { l.rt_reflections_override = true; }, true},
        {"half shadows", [](model1& l, gpu3d*) { l.rt_shadows_half = true; }, true},
        {"half reflections", [](model1& l, gpu3d*) { l.rt_reflections_half = true; }, true},
        {"back end", [](model1& l, gpu3d* g) { l.gpu3d_renderer = g; }, true},
        {"enabled", [](model1& l, gpu3d*) { l.gpu3d_enabled = true; }, true},
        {"sky filter", [](model1& l, gpu3d*) { l.set_sky_filter(!l.sky_filter); }, true},
        {"loose check alone", [](model1& l, gpu3d*) { l.gpu3d_loose_check = !l.gpu3d_loose_check; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(*live, &gpu);
        // Target mode is switched on for both boards, so a false afterwards can be neither an old
        // value left alone nor a copy of the live one.
        replay->gpu3d_target_mode = true;
        live->gpu3d_target_mode = true;
        EXPECT_EQ(replay->sync_replay_render_settings(*live), c.changed);
        EXPECT_FALSE(replay->gpu3d_target_mode) << "a replay machine reads its pictures back";
        EXPECT_EQ(replay->gpu3d_loose_check, live->gpu3d_loose_check);
        EXPECT_EQ(replay->sky_filter, live->sky_filter);
        // A second sync without a change in between must return false, or the caller would see new
        // settings every time.
        EXPECT_FALSE(replay->sync_replay_render_settings(*live)) << "in step now";
    }
    // All the board's own settings are in step by now, so the true result can only come from the
    // game's hook.
    replay->callbacks.sync_render_settings = [](const model1&) { return true; };
    EXPECT_TRUE(replay->sync_replay_render_settings(*live)) << "the game's own settings changed";
}

// Pins the generator and the scene to fixed values, so a change in the order or number of draws
// shows up here rather than as a shift in benchmark results.
TEST(bench3d, scene_from_the_generator) {
    bench_random r;
    // Values in a braced list are evaluated from left to right, so the four draws land in the
    // array in the order they were made.
    const float draws[] = {r.next(), r.next(), r.next(), r.next()};
    EXPECT_EQ(r.state, 0x9042938Bu);
    EXPECT_FLOAT_EQ(draws[0], 0.12474840879440308f);
    EXPECT_FLOAT_EQ(draws[1], 0.14089953899383545f);
    EXPECT_FLOAT_EQ(draws[2], 0.06020170450210571f);
    EXPECT_FLOAT_EQ(draws[3], 0.563515841960907f);

    // The size is the native one. Index 0 stands for the quads ahead of the lattice, which starts
    // at 60 with eight columns to a row; index 124 is the first after its eight rows.
    const std::vector<bench_quad> s = bench_scene(496, 384);
    ASSERT_EQ(s.size(), 1140u);
    EXPECT_NEAR(s[0].x, 61.87521f, 1e-3);
    EXPECT_NEAR(s[0].y, 87.62108f, 1e-3);
    EXPECT_NEAR(s[0].width, 27.78600f, 1e-3);
    EXPECT_NEAR(s[0].height, 25.63901f, 1e-3);
    EXPECT_EQ(s[0].colour, 0x42130Bu);
    EXPECT_EQ(s[0].object, 0x10000u);
    // The lattice: row 1, column 5.
    const bench_quad& l = s[60 + 8 + 5];
    // With the numbers put in: x is -99.2 + 446.4 = 347.2, y is 153.6 + 28.8 = 182.4 and the shift
    // is 9.92.
    EXPECT_NEAR(l.x, -0.2f * 496 + 0.18f * 496 * 5, 1e-3);
    EXPECT_NEAR(l.y, 0.4f * 384 + 0.075f * 384, 1e-3);
    EXPECT_NEAR(l.shift, 0.02f * 496, 1e-3);
    // The column adds to blue alone and the row adds 1 to each channel: 0x405060 + 5 + 0x010101 =
    // 0x415166.
    EXPECT_EQ(l.colour, 0x405067u - 7 + 5 + 0x010101);
    // Bit 24 marks a translucent colour, so this group makes the benchmark blend as well as fill.
    EXPECT_EQ(s[124].colour, 0x1202020u);
    EXPECT_EQ(s[124].object, 0x90000u);
    EXPECT_EQ(s[1139].object, 0x90000u);
}

// The results start at values a run can't give (-1 ms, 7 differing), so the checks show that
// bench3d wrote them.
TEST_F(handoff, bench3d_draws_on_both_sides) {
    double cpu_ms = -1, gpu_ms = -1;
    long long differing = 7;
    EXPECT_TRUE(m->bench3d(3, cpu_ms, gpu_ms, &differing));
    EXPECT_EQ(differing, 0);
    EXPECT_GE(cpu_ms, 0.0);
    EXPECT_GE(gpu_ms, 0.0);
    // One render more than the three asked for.
    EXPECT_EQ(gpu.renders, 4);
    EXPECT_EQ(m->gpu3d_pictures, 0u) << "benchmark pictures don't count";
    EXPECT_EQ(m->gpu3d_checks_left, 3);

    // 100000 wrong pixels are far beyond the 5% limit of a 992 x 768 picture (about 38000), yet
    // bench3d still returns true: it reports the difference and leaves the judging to its caller.
    gpu.one_side = 100000;
    {
        const env_switch diff("M1_GPU3D_TEST_DIFF", "5");
        testing::internal::CaptureStderr();
        EXPECT_TRUE(m->bench3d(1, cpu_ms, gpu_ms, &differing));
        const std::string said = testing::internal::GetCapturedStderr();
        // The fake's 100000 and the 5 from the variable are added together; the message keeps them
        // apart.
        EXPECT_EQ(differing, 100005);
        EXPECT_EQ(m->bench_difference.one_side, 100005);
        EXPECT_NE(said.find("GPU startup mismatch samples: backend=fake size=992x768 actual_differ=100000 "
                            "injected=5\n"),
                  std::string::npos)
            << said;
        // The list of samples stops at number 7, however many pixels differ.
        EXPECT_NE(said.find("GPU startup mismatch: sample=7 x="), std::string::npos) << said;
        EXPECT_EQ(said.find("sample=8"), std::string::npos);
        EXPECT_NE(said.find("kind=marker"), std::string::npos);
    }

    gpu.fail = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(m->bench3d(1, cpu_ms, gpu_ms, &differing));
    testing::internal::GetCapturedStderr();
    // A run that failed gives -1, which can't be mistaken for 0, a perfect match.
    EXPECT_EQ(differing, -1);
    m->gpu3d_renderer = nullptr;
    EXPECT_FALSE(m->bench3d(1, cpu_ms, gpu_ms, &differing));
}

// One machine has no back end and does its layer work inline; the other does it on a worker while
// the 3D pass runs. Equal pixels over three pictures in a row mean that the overlap changes
// neither a picture nor the state carried to the next.
TEST(layer_overlap, layer_work_beside_the_gpu_3d_pass_gives_the_same_picture) {
    auto cpu = layered_machine(handoff_game, 3);
    auto gpu_machine = layered_machine(handoff_game, 3);
    fake_gpu gpu;
    gpu.m = gpu_machine.get();
    gpu_machine->gpu3d_renderer = &gpu;
    gpu_machine->gpu3d_enabled = true;
    for (int picture = 0; picture < 3; ++picture) {
        SCOPED_TRACE(testing::Message() << "picture " << picture);
        // A long last 3D pass: the layer work goes to the worker.
        gpu_machine->last_3d_ns = 2000000;
        // Both machines draw the same number of pictures in step, so picture i is always compared
        // with picture i.
        const bitmap_rgb32 beside = parts_picture(*gpu_machine);
        const bitmap_rgb32 inline_work = parts_picture(*cpu);
        EXPECT_EQ(beside.pixels, inline_work.pixels);
        EXPECT_TRUE(gpu_machine->drawn_on_gpu);
    }
    EXPECT_GE(gpu.renders, 3);
    // The thread is joinable only once it has been started, which tells the two ways of working
    // apart even though their pictures are equal.
    EXPECT_TRUE(gpu_machine->layer_worker.thread.joinable()) << "the layer work ran on the worker";
    EXPECT_FALSE(cpu->layer_worker.thread.joinable());
}

// Runs only with M1_G3_NO_VERIFY set (its own ctest entry): the switch is
// read once per process.
TEST_F(handoff, no_verify_keeps_the_cpu_buffers) {
    if (!std::getenv("M1_G3_NO_VERIFY")) GTEST_SKIP() << "needs M1_G3_NO_VERIFY";
    EXPECT_EQ(m->gpu3d_checks_left, 0);
    // More than the 80000 pixels of the picture, so any check at all would fail. The picture
    // numbers 0, 60 and 120 are those at which a check would otherwise be due.
    gpu.one_side = 1 << 20;
    bitmap_rgb32 p(400, 200);
    for (int i = 0; i < 3; ++i) {
        m->gpu3d_pictures = uint64_t(60 * i);
        picture(p, 200);
    }
    EXPECT_EQ(m->gpu3d_mismatches, 0u);
    EXPECT_TRUE(m->drawn_on_gpu);
    // Unlike after three passed checks, the buffers stay: here no picture was ever compared.
    EXPECT_FALSE(m->owner_ids.empty());
}

} // namespace
