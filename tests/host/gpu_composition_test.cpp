// The loop's side of GPU composition: which pictures are checked against the
// CPU and what a check's result leads to, then a board's own frame parts
// composed on SDL's GPU renderer: checked, failing at one render scale only,
// and composed again after a render device reset.
#include "board/model1.h"
#include "host/gpu_composition.h"
#include "host/gpu_start.h"
#include "tests/support/gpu_renderer_fixture.h"
#include "tests/support/has_text.h"
#include "tests/support/parts_board.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

using test_support::has;

// Runs `pictures` composed pictures through the schedule; those in `wrong`
// mismatch. Returns the pictures checked; `fell_back` the one that ended it.
std::vector<int> run_schedule(composition_checks& c, int pictures, const std::set<int>& wrong, int& fell_back,
                              bool benchmark = false) {
    // Picture numbers here count from 1, because c.pictures has already been advanced for the
    // current picture when it is recorded or looked up in `wrong`.
    std::vector<int> checked;
    fell_back = 0;
    picture_comparison bad;
    // These three figures only have to be recognisable: the log lines checked below repeat 5000,
    // 4000 and 200. The verdict itself rests on `mismatch`.
    bad.differing = 5000;
    bad.beyond = 4000;
    bad.largest = 200;
    bad.mismatch = true;
    for (int i = 0; i < pictures && !fell_back; ++i) {
        // Ask before counting: count_composed_picture moves c.pictures on, so afterwards the
        // question would concern the following picture. The two answers have to agree for each
        // picture, checked or not.
        const bool due = check_due_next(c, benchmark);
        const bool checked_now = count_composed_picture(c, benchmark);
        EXPECT_EQ(due, checked_now) << "told before picture " << c.pictures;
        if (!checked_now) continue;
        checked.push_back(c.pictures);
        // A default picture_comparison stands for a matching picture, which ends a run of
        // mismatches.
        const picture_comparison r = wrong.contains(c.pictures) ? bad : picture_comparison{};
        if (judge_check(c, r, c.pictures, 496, 384) == check_verdict::fall_back) fell_back = c.pictures;
    }
    return checked;
}

// A mismatch has the next picture checked as well, and the third in a row ends GPU composition.
// With 600 and 601 wrong, 602 is checked and matches, so the run stops at two and fell_back stays
// 0.
TEST(CompositionChecks, PicturesOneSixtyAndSixHundredAndTheOnesAfterAMismatch) {
    const struct {
        const char* name;
        std::set<int> wrong;
        std::vector<int> checked;
        int fell_back;
    } cases[] = {
        {"all alike", {}, {1, 60, 600}, 0},
        {"one mismatch: the next is checked too", {60}, {1, 60, 61, 600}, 0},
        {"three in a row fall back", {60, 61, 62}, {1, 60, 61, 62}, 62},
        {"a mismatch at 600 still checks the next", {600, 601}, {1, 60, 600, 601, 602}, 0},
        {"a good picture between resets the count", {1, 2, 60, 61}, {1, 2, 3, 60, 61, 62, 600}, 0},
    };
    for (const auto& c : cases) {
        composition_checks checks;
        int fell_back = 0;
        CaptureStderr();
        // 700 pictures go past the last scheduled check at 600, so an extra check after it would
        // show up in the list.
        EXPECT_EQ(run_schedule(checks, 700, c.wrong, fell_back), c.checked) << c.name;
        const std::string log = GetCapturedStderr();
        EXPECT_EQ(fell_back, c.fell_back) << c.name;
        // Picture 62 can be written into the text because just one case falls back.
        if (c.fell_back) {
            EXPECT_TRUE(has(log, "pictures drawn on the CPU from now on: the GPU's picture 62 differs from the CPU's "
                                 "(5000 of 496 x 384 pixels, 4000 by more than 8, colours by 200 at most)\n"))
                << log;
        }
        // A std::set is ordered, so begin() is the earliest mismatch. It opens a run and is
        // therefore logged as "checking the next", even in the case that falls back later.
        if (!c.wrong.empty()) {
            EXPECT_TRUE(has(log, "the GPU's picture " + std::to_string(*c.wrong.begin()) +
                                     " differs from the CPU's (5000 of 496 x 384 pixels, 4000 by more than 8, colours "
                                     "by 200 at most): checking the next\n"))
                << c.name << "\n" << log;
        }
    }

    // New video settings start the schedule over; a benchmark checks nothing.
    composition_checks checks;
    // The picture count carries on over a restart while the schedule is taken relative to it:
    // after 100 pictures, checks 1 and 60 land on 101 and 160.
    int fell_back = 0;
    run_schedule(checks, 100, {}, fell_back);
    restart_checks(checks);
    EXPECT_EQ(run_schedule(checks, 100, {}, fell_back), (std::vector<int>{101, 160}));
    composition_checks bench;
    EXPECT_TRUE(run_schedule(bench, 700, {}, fell_back, true).empty());
}

TEST(CompositionChecks, ComparingPictures) {
    const int w = 100, h = 100;  // 10000 pixels: the limit is 100 beyond rounding
    const struct {
        const char* name;
        // 0x424040 is 2 levels off in red, and 0x404049 is 9 off in blue, one more than the 8 that
        // still pass as rounding.
        uint32_t gpu;  // the differing pixels' colour (the CPU's is 0x404040)
        int count;
        bool gpu_3d;
        long long differing, beyond;
        bool mismatch;
    } cases[] = {
        {"2 levels from the GPU's 3D are no difference", 0x424040, 500, true, 0, 0, false},
        {"2 levels from the CPU's 3D are", 0x424040, 500, false, 500, 0, false},
        {"100 beyond rounding are kept", 0x404049, 100, false, 100, 100, false},
        {"101 are not", 0x404049, 101, false, 101, 101, true},
    };
    for (const auto& c : cases) {
        const std::vector<uint32_t> cpu(w * h, 0x404040);
        std::vector<uint32_t> gpu = cpu;
        // Every third pixel is changed, so the differences are spread out; 500 of them end at
        // index 1497, well inside the 10000.
        for (int i = 0; i < c.count; ++i) gpu[size_t(i) * 3] = c.gpu;
        const picture_comparison r = compare_pictures(gpu.data(), cpu.data(), w, h, c.gpu_3d);
        EXPECT_EQ(r.differing, c.differing) << c.name;
        EXPECT_EQ(r.beyond, c.beyond) << c.name;
        EXPECT_EQ(r.mismatch, c.mismatch) << c.name;
    }
    // A small picture still allows 64.
    std::vector<uint32_t> cpu(20 * 20, 0), gpu(20 * 20, 0);
    // One percent of 400 pixels would be 4, so the floor of 64 decides: 65 white pixels fail, and
    // putting one back to black passes.
    for (int i = 0; i < 65; ++i) gpu[size_t(i)] = 0xFFFFFF;
    EXPECT_TRUE(compare_pictures(gpu.data(), cpu.data(), 20, 20, false).mismatch);
    gpu[64] = 0;
    EXPECT_FALSE(compare_pictures(gpu.data(), cpu.data(), 20, 20, false).mismatch);
}

test_support::video_game compose_game{"m1gpucomp"};

std::unique_ptr<model1> board_in_parts(int scale) { return test_support::board_in_parts(compose_game, scale); }

// Tests here go through compose_frame_on_gpu, so the schedule, the notice and the fallback run
// along with the drawing. The compositor, the parts and the 3D context live in the fixture and
// carry over from one compose to the next.
class LoopComposition : public test_support::gpu_renderer_fixture {
protected:
    void SetUp() override {
        gpu_renderer_fixture::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be looked for here before the renderer is used.
        if (IsSkipped() || HasFatalFailure()) return;
        // Must come before renderer_can_compose, which takes its texture limit from this variable.
        unsetenv("M1_GPU_MAX");
        ASSERT_TRUE(renderer_can_compose(g.compositor, renderer));
        g.on = true;
        g.r3d = &r3d;
        r3d.renderer_3d = 1;
    }
    void TearDown() override {
        // Ends composition while the renderer still exists; after a skipped SetUp there may be
        // none.
        if (renderer) end_gpu_composition(g);
        gpu_renderer_fixture::TearDown();
    }
    // The board's next picture as parts, composed on the GPU at factor 1.
    bool compose(model1& m) {
        EXPECT_EQ(m.render_parts(0.0, parts, true), 1);
        return compose_frame_on_gpu(g, m, 1, m.frame_picture.width, m.frame_picture.height, parts_kind::blended, 0.0);
    }
    // The GPU's picture against the board's own drawing of it.
    void expect_the_cpus_picture(model1& m, const char* what) {
        // Fills g.compositor.pixels, which the comparison below reads.
        ASSERT_TRUE(read_render_target(g.compositor)) << what;
        std::vector<uint32_t> cpu;
        model1::compose_cpu(parts, m.frame_picture.width, m.frame_picture.height, cpu);
        // Passing false gives up the two-level allowance for 3D drawn by the GPU, as the 3D here
        // is the board's own.
        const picture_comparison r = compare_pictures(g.compositor.pixels.data(), cpu.data(), m.frame_picture.width,
                                                      m.frame_picture.height, false);
        EXPECT_EQ(r.differing, 0) << what;
    }
    gpu_composition g;
    renderer_3d_context r3d;
    gpu_parts parts;
};

TEST_F(LoopComposition, TheFirstPictureIsCheckedAndM1GpuCheckReports) {
    auto m = board_in_parts(2);
    g.checks.every = 2;
    for (int i = 0; i < 4; ++i) {
        // Asked before compose, which counts the picture. Only picture 3 is neither scheduled nor
        // a multiple of 2.
        EXPECT_EQ(check_due_next(g.checks, false), i != 2) << "picture " << i + 1 << ": 1 scheduled, 2 and 4 by M1_GPU_CHECK";
        ASSERT_TRUE(compose(*m)) << SDL_GetError();
    }
    // At factor 1 nothing is shrunk, so the compositor's target itself is shown.
    EXPECT_EQ(g.shown, g.compositor.target);
    EXPECT_EQ(g.checks.done, 1) << "picture 1 was checked";
    EXPECT_EQ(g.checks.consecutive, 0);
    EXPECT_EQ(g.checks.periodic_checked, 2);
    EXPECT_EQ(g.checks.periodic_differing, 0);
    EXPECT_TRUE(g.on);
    expect_the_cpus_picture(*m, "scale 2");
    CaptureStderr();
    end_gpu_composition(g);
    EXPECT_EQ(GetCapturedStderr(), "gpu check: 2 pictures put together on the GPU checked, 0 differ\n");
    // TearDown ends the composition a second time, now with the periodic check off.
    g.checks.every = 0;
}

// A picture too large for the GPU bars its render scale only.
TEST_F(LoopComposition, AComposeFailureAtScaleThreeKeepsScaleTwo) {
    // Set after SetUp, since renderer_can_compose sets gpu_max itself.
    g.compositor.gpu_max = 1200;  // 992 x 768 fits, 1488 x 1152 doesn't
    auto m = board_in_parts(3);
    // The size limit is not looked at in advance: scale 3 counts as usable until a compose at that
    // scale has failed.
    ASSERT_TRUE(composition_usable(g, 3));
    CaptureStderr();
    EXPECT_FALSE(compose(*m));
    const std::string log = GetCapturedStderr();
    EXPECT_TRUE(has(log, "pictures drawn on the CPU at 3x: the GPU couldn't put them together (a 1488x1152 "))
        << log;
    EXPECT_EQ(g.shown, nullptr);
    EXPECT_FALSE(m->picture_in_parts) << "the board drew the picture itself";
    EXPECT_EQ(r3d.notice.text, "the GPU couldn't put the pictures together at this size. A lower Display > Render "
                               "scale puts it back on the GPU.");
    EXPECT_FALSE(composition_usable(g, 3));
    ASSERT_TRUE(composition_usable(g, 2));

    // The same board and compositor carry on, so this also shows that the failure left nothing
    // behind that stops a smaller picture.
    m->set_render_scale(2);
    ASSERT_TRUE(compose(*m)) << SDL_GetError();
    expect_the_cpus_picture(*m, "scale 2 after scale 3 failed");
}

TEST_F(LoopComposition, ARenderDeviceResetRecovers) {
    auto m = board_in_parts(2);
    // Composing first gives the reset a target and slot textures to drop.
    ASSERT_TRUE(compose(*m)) << SDL_GetError();
    composition_render_reset(g, *m, true);
    EXPECT_EQ(g.compositor.target, nullptr);
    EXPECT_EQ(g.shown, nullptr);
    for (const auto& s : g.compositor.slots) EXPECT_EQ(s.texture, nullptr);
    // With those textures gone, this compose has to create and fill them again; a slot wrongly
    // taken as up to date would show in the comparison below.
    ASSERT_TRUE(compose(*m)) << SDL_GetError();
    EXPECT_TRUE(g.on);
    expect_the_cpus_picture(*m, "after the reset");
}

} // namespace
