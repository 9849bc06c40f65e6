// The GPU start marker and the 3D renderer choice, with fake GPU 3D back ends:
// the start-up check's limits, Auto's finding in `auto_3d`, falling back to
// the CPU for the run, the notice and the labels.
#include "host/gpu_start.h"
#include "link/build_identity.h"
#include "tests/support/fake_gpu3d_backend.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/has_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

using startup_test::temp_tree;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using test_support::has;

using fake_backend = test_support::fake_gpu3d_backend;
using test_support::same_picture;
using test_support::wrong_picture;

// The context takes ownership of the back end but only borrows `auto_3d`, so the caller's string
// must outlive it. A null `auto_3d` means there is no stored finding to update. The frame of 80 x
// 60 gives the 4800 pixels that the expected log lines below name.
renderer_3d_context context(int renderer_3d, std::unique_ptr<gpu3d_backend> backend, std::string* auto_3d = nullptr) {
    renderer_3d_context c;
    c.renderer_3d = renderer_3d;
    c.backend = std::move(backend);
    c.auto_3d = auto_3d;
    c.frame_width = 80;
    c.frame_height = 60;
    return c;
}

TEST(GpuStart, StartupCheckLimits) {
    // 80 x 60 = 4800 pixels: Auto allows 5% coverage (240) and 1% beyond
    // rounding, raised to 64; GPU 25% (1200) and 10% (480).
    const struct {
        // The limits are inclusive: 240 and 64 pass together for Auto, then 241 and 65 fail one at
        // a time with the other count at 0, so a failing row points to a single limit. The GPU
        // rows do the same with 1200 and 480.
        long long differ, coverage, beyond;
        bool completed, strict, passes;
    } cases[] = {
        {10, 240, 64, true, false, true},   {10, 241, 0, true, false, false}, {10, 0, 65, true, false, false},
        {10, 1200, 480, true, true, true},  {10, 1201, 0, true, true, false}, {10, 0, 481, true, true, false},
        {-1, 0, 0, true, false, false},  // completed with no count
        {0, 0, 0, false, false, false},
    };
    for (const auto& c : cases) {
        // The last three values are the same in each row, so the verdict can turn only on the
        // completion flag, the three counts and `strict`. A count of -1 fails even when the run
        // says it completed.
        bench3d_result r{c.completed, c.differ, c.coverage, c.beyond, 1, 0, 0};
        EXPECT_EQ(startup_check_passes(r, 4800, c.strict), c.passes)
            << c.differ << " " << c.coverage << " " << c.beyond << " strict " << c.strict;
    }
}

// The check's line says what SDL reported during the comparison, and only that.
TEST(GpuStart, TheCheckLineCarriesTheRunsSdlError) {
    const struct {
        const char* name;
        std::string set_by_run;
        const char* want;
    } cases[] = {
        {"a failing driver", "vkQueueSubmit: device lost", "FAILED backend=fake shared=1 completed=0 pixels=4800 "},
        {"an earlier complaint", "", "passed backend=fake shared=1 completed=1 pixels=4800 "},
    };
    for (const auto& c : cases) {
        // A default `bench3d_result` stands for a comparison that never completed, which the line
        // reports as FAILED with completed=0. The case with no error of its own gets the matching
        // picture and passes.
        fake_backend fake(false, c.set_by_run.empty() ? same_picture : bench3d_result{});
        fake.sdl_error = c.set_by_run;
        SDL_SetError("an earlier complaint");  // someone else's, before the check
        CaptureStderr();
        gpu_startup_check(fake, true, 80, 60, false);
        const std::string log = GetCapturedStderr();
        // When the run sets no error, the line must say "none reported" and not repeat the text
        // left in SDL's error state just before the check.
        const std::string error = c.set_by_run.empty() ? "none reported" : c.set_by_run;
        EXPECT_TRUE(has(log, std::string("GPU startup check: ") + c.want)) << c.name << "\n" << log;
        // The newline in the searched text ties the error to the end of the line, so a stale
        // message added after it would be caught.
        EXPECT_TRUE(has(log, " SDL_error=" + error + "\n")) << c.name << "\n" << log;
    }
}

TEST(GpuStart, AutoKeepsOtherEntriesAndReplacesItsOwn) {
    const struct {
        // Scale and antialiasing make the key and `gpu` the letter after the colon: 2, 1 and false
        // give "2x1:c".
        std::string before;
        int scale, aa;
        bool gpu;
        std::string after;
    } cases[] = {
        {"", 2, 1, false, "2x1:c"},
        {"2x1:g", 2, 1, false, "2x1:c"},
        {"1x1:g,2x1:g,3x2:c", 2, 1, false, "1x1:g,3x2:c,2x1:c"},
        {"2x1:c,,4x3:g", 4, 3, true, "2x1:c,4x3:g"},
    };
    // The new finding goes to the end, not to the old one's place: "1x1:g,2x1:g,3x2:c" loses its
    // middle entry and gains "2x1:c" after "3x2:c". An empty entry between two commas is dropped
    // on the way.
    for (const auto& c : cases) EXPECT_EQ(auto_3d_with(c.before, c.scale, c.aa, c.gpu), c.after) << c.before;
}

// lavapipe is a software rasteriser: Auto draws on the CPU and says why.
TEST(GpuStart, AutoWithASoftwareBackEndChoosesTheCpu) {
    // The context tests at 2x with antialiasing 1, so only "2x1" may change from g to c. The "1x1"
    // entry is there to show that findings for other sizes survive.
    std::string auto_3d = "1x1:g,2x1:g";
    auto c = context(2, std::make_unique<fake_backend>(true, same_picture), &auto_3d);
    CaptureStderr();
    choose_3d_renderer(c, "the start");
    const std::string log = GetCapturedStderr();
    EXPECT_FALSE(c.choice.use_gpu);
    // The picture matched, so the check itself passed; `tested` and `use_gpu` are separate
    // answers. Here Auto turns the GPU down because the back end is a software one, not because of
    // a wrong picture.
    EXPECT_TRUE(c.choice.tested);
    EXPECT_FALSE(c.machine_gpu_3d);
    EXPECT_EQ(auto_3d, "1x1:g,2x1:c");
    EXPECT_TRUE(has(log, "3D renderer: Auto (the start) at 2x, antialiasing 1: the CPU (its GPU is drawn on the CPU)\n"))
        << log;
    EXPECT_TRUE(has(log, "GPU startup check: passed backend=fake shared=0 completed=1 pixels=4800")) << log;
    EXPECT_EQ(c.notice.text, "this computer has no graphics driver for its GPU, so the CPU's own 3D is faster here. "
                             "Installing the graphics card's driver puts it on the GPU.");
    EXPECT_EQ(renderer_3d_label(c), "Auto (CPU)");

    // The setting GPU keeps the same back end on the GPU.
    auto g = context(1, std::make_unique<fake_backend>(true, same_picture));
    // No `auto_3d` string was given to this context, so the choice has to work with a null pointer
    // when the setting is GPU.
    CaptureStderr();
    choose_3d_renderer(g, "the menu");
    GetCapturedStderr();
    EXPECT_TRUE(g.choice.use_gpu);
    EXPECT_TRUE(g.machine_gpu_3d);
    EXPECT_TRUE(g.machine_loose_check);
    // The casts hold because `context` was handed a `fake_backend` and still owns it. The pair
    // shows what reached the back end: both switches on for the GPU choice, both off for the CPU
    // one.
    EXPECT_EQ(static_cast<fake_backend&>(*g.backend).switches, std::make_pair(true, true)) << "the machine follows";
    EXPECT_EQ(static_cast<fake_backend&>(*c.backend).switches, std::make_pair(false, false));
    EXPECT_EQ(renderer_3d_label(g), "GPU");
}

TEST(GpuStart, AFailingBackEndPutsTheCpuInChargeForTheRunAndTheFirstNoticeWins) {
    // The wrong picture's 4000 pixels of coverage and 3000 beyond rounding are far over even the
    // wider GPU limits of 1200 and 480, so the explicit setting GPU can't keep this back end.
    auto c = context(1, std::make_unique<fake_backend>(false, wrong_picture));
    // This notice is placed before the choice so that the failure finds one already there. With
    // empty advice the text is just the reason closed by a full stop, as the check below expects.
    set_cpu_notice(c.notice, "an earlier notice", "", false);
    CaptureStderr();
    choose_3d_renderer(c, "the start");
    std::string log = GetCapturedStderr();
    EXPECT_TRUE(c.choice.failed_for_run);
    EXPECT_FALSE(c.choice.use_gpu);
    EXPECT_FALSE(c.machine_gpu_3d);
    EXPECT_EQ(c.notice.text, "an earlier notice.") << "the first notice of the run wins";
    // The match spans two lines on purpose: the reason with its counts must be followed directly
    // by the line that puts the CPU in charge.
    EXPECT_TRUE(has(log, "its test picture isn't the CPU's (5000 of 4800 pixels differ, 4000 drawn on one only, 3000 by "
                         "more than 8)\nthe 3D on the GPU: the CPU for this run\n"))
        << log;
    EXPECT_EQ(renderer_3d_label(c), "GPU (CPU for this run)");
    // Choosing again (the menu) keeps the CPU and doesn't test again.
    CaptureStderr();
    choose_3d_renderer(c, "the menu");
    log = GetCapturedStderr();
    // `failed_for_run` outlasts the second choice, so the count of runs stays at 1 although the
    // back end is still in the context. Testing again could switch the GPU back on in the middle
    // of a run.
    EXPECT_EQ(static_cast<fake_backend&>(*c.backend).runs, 1);
    EXPECT_TRUE(has(log, "3D renderer: GPU (the menu): the CPU (no GPU 3D here)\n")) << log;

    // A new context starts with an empty notice, so this failure's own text can show. The
    // comparison doesn't complete here, which gives the "failed its test" wording instead of the
    // one about a wrong picture.
    auto fresh = context(2, std::make_unique<fake_backend>(false, bench3d_result{}));
    CaptureStderr();
    choose_3d_renderer(fresh, "the start");
    GetCapturedStderr();
    EXPECT_EQ(fresh.notice.text, "the GPU's 3D failed its test here. Updating macOS may help; the next start tries the "
                                 "GPU again.");
    EXPECT_EQ(renderer_3d_label(fresh), "Auto (CPU for this run)");

    // No notice at all while SDL_RENDER_DRIVER is set.
    renderer_notice quiet;
    set_cpu_notice(quiet, "reason", "advice", true);
    EXPECT_EQ(quiet.text, "");
}

TEST(GpuStart, AGpuFailureDuringTheRunMovesTheThreeDToTheCpu) {
    auto c = context(1, std::make_unique<fake_backend>(false, same_picture));
    CaptureStderr();
    choose_3d_renderer(c, "the start");
    auto& fake = static_cast<fake_backend&>(*c.backend);
    // With the failure count still 0 this report must change nothing; it is the state that the
    // next report is compared with.
    report_renderer_status(c);
    EXPECT_TRUE(c.choice.use_gpu) << "no failure yet";
    // The rise of the count from 0 to 1 triggers the fallback, while `wrong_picture` picks the
    // notice: "drew the 3D wrongly" here, against "stopped working" in the replay test below,
    // where no wrong picture is flagged.
    fake.failure_count = 1;
    fake.wrong_picture = true;
    report_renderer_status(c);
    const std::string log = GetCapturedStderr();
    EXPECT_TRUE(c.choice.failed_for_run);
    EXPECT_TRUE(has(log, "3D renderer: the GPU failed: the CPU for this run\n")) << log;
    EXPECT_EQ(c.notice.text, "the GPU drew the 3D wrongly here. Updating macOS may help; the next start tries the GPU "
                             "again.");
}

// The playback machine of a race replay has its own failure count: its first
// failure puts the run's 3D on the CPU with the one notice; a later one, or
// one after the live machine's, adds nothing.
TEST(GpuStart, AReplayMachinesGpuFailure) {
    auto c = context(1, std::make_unique<fake_backend>(false, same_picture));
    CaptureStderr();
    choose_3d_renderer(c, "the start");
    // The caller keeps `seen` between calls and the function moves it up to the count it was
    // given. A failure is news only when the count has passed `seen`, so the variable must not be
    // reset between reports.
    uint64_t seen = 0;
    report_replay_gpu_failures(c, 0, seen);
    EXPECT_TRUE(c.choice.use_gpu) << "no failure";
    // A jump from 0 to 2 counts as one event and prints one line. The step from 2 to 3 still moves
    // `seen` to 3 but prints nothing, because the run is already on the CPU.
    report_replay_gpu_failures(c, 2, seen);
    report_replay_gpu_failures(c, 3, seen);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(seen, 3u);
    EXPECT_TRUE(c.choice.failed_for_run);
    EXPECT_FALSE(c.machine_gpu_3d) << "the live machine's switch follows";
    // Searching from both ends gives the same position only if the line occurs once or not at all;
    // the `has` check that follows rules out the second case.
    EXPECT_EQ(log.find("3D renderer: the replay GPU failed: the CPU for this run\n"),
              log.rfind("3D renderer: the replay GPU failed: the CPU for this run\n"))
        << "one line\n" << log;
    EXPECT_TRUE(has(log, "3D renderer: the replay GPU failed: the CPU for this run\n")) << log;
    EXPECT_EQ(c.notice.text, "the GPU's 3D stopped working. The next start tries the GPU again.");

    auto live_first = context(1, std::make_unique<fake_backend>(false, same_picture));
    CaptureStderr();
    choose_3d_renderer(live_first, "the start");
    static_cast<fake_backend&>(*live_first.backend).failure_count = 1;
    report_renderer_status(live_first);
    uint64_t replay_seen = 0;
    // The replay's count of 1 is above its `replay_seen` of 0, yet nothing may be printed: the
    // live failure has already moved the run to the CPU.
    report_replay_gpu_failures(live_first, 1, replay_seen);
    EXPECT_FALSE(has(GetCapturedStderr(), "replay GPU failed")) << "the live machine's failure came first";
}

TEST(GpuStart, LabelTable) {
    const struct {
        int renderer_3d;
        // The rows also fix which state wins. Setting 0 reads "CPU" even with `next_start` set,
        // and a crash outranks `next_start` when both are set. With no back end and neither flag,
        // the label says that the GPU won't start.
        bool backend, failed, use_gpu, crashed, next_start;
        const char* label;
    } cases[] = {
        {0, true, false, false, false, false, "CPU"},
        {2, true, true, false, false, false, "Auto (CPU for this run)"},
        {1, true, true, false, false, false, "GPU (CPU for this run)"},
        {2, true, false, true, false, false, "Auto (GPU)"},
        {2, true, false, false, false, false, "Auto (CPU)"},
        {1, true, false, true, false, false, "GPU"},
        {2, false, false, false, true, true, "CPU (GPU crashed: choose to retry)"},
        {2, false, false, false, false, true, "Auto (from the next start)"},
        {1, false, false, false, false, true, "GPU (from the next start)"},
        {2, false, false, false, false, false, "Auto (CPU: the GPU won't start)"},
        {1, false, false, false, false, false, "GPU (CPU: the GPU won't start)"},
        {0, false, false, false, false, true, "CPU"},
    };
    for (const auto& c : cases) {
        renderer_3d_context r;
        r.renderer_3d = c.renderer_3d;
        if (c.backend) r.backend = std::make_unique<fake_backend>(false, same_picture);
        r.choice.failed_for_run = c.failed;
        r.choice.use_gpu = c.use_gpu;
        r.flags.gpu_crashed = c.crashed;
        r.flags.gpu_next_start = c.next_start;
        EXPECT_EQ(renderer_3d_label(r), c.label);
    }
}

TEST(GpuStart, MarkerIsTheBuildIdentityAndReadsSafely) {
    temp_tree t;
    const std::string marker = t.path("gpu-start.crashed");
    // The same notice goes through both reads. Since the first notice wins, the exact text
    // expected after the second read also proves that the missing file left it empty.
    renderer_notice notice;
    EXPECT_FALSE(read_gpu_start_marker(marker, notice, false)) << "no file";
    ASSERT_TRUE(write_gpu_start_marker(marker));
    std::ifstream f(marker, std::ios::binary);
    const std::string contents{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    EXPECT_EQ(contents, build::identity());
    // The marker holds the identity and nothing else, with no newline, since a read compares it
    // with the running build's own. The 26 characters match the length of the made-up identity in
    // the table below.
    EXPECT_EQ(contents.size(), 26u);
    EXPECT_TRUE(read_gpu_start_marker(marker, notice, false));
    EXPECT_EQ(notice.text, "the graphics driver closed the game the last time the GPU started. Press left or right on "
                           "Display > 3D renderer to try it again from the next start.");

    // Another build's marker, an empty one, and a large one with control
    // characters: tried again, the text shown only as far as it's printable.
    const struct {
        // In the long case the first 64 bytes count: the escape character, "[2J" and 60 of the 100
        // z's. The escape character is then dropped, leaving 63 to show, so a damaged marker can't
        // send control codes to the terminal.
        std::string contents, shown;
    } others[] = {
        {"0.0 Jan  1 2020 0123456789", "0.0 Jan  1 2020 0123456789"},
        {"", "an older build"},
        {"\x1b[2J" + std::string(100, 'z'), "[2J" + std::string(60, 'z')},
    };
    for (const auto& o : others) {
        t.file("gpu-start.crashed", o.contents);
        // A fresh notice for each marker keeps an earlier text from hiding one set by mistake.
        renderer_notice none;
        CaptureStderr();
        EXPECT_FALSE(read_gpu_start_marker(marker, none, false));
        const std::string log = GetCapturedStderr();
        EXPECT_EQ(log, "the GPU: " + o.shown + " closed while starting it: this build tries it again\n");
        EXPECT_TRUE(none.text.empty());
        EXPECT_TRUE(std::filesystem::exists(marker)) << "left for the next write";
    }
    // The writer doesn't create a missing directory; it returns false, so the caller can tell that
    // no marker stands.
    EXPECT_FALSE(write_gpu_start_marker(t.path("missing/gpu-start.crashed")));
}

} // namespace

namespace {

// The 3D timing line every 10 s of the run's clock: averages by kind, the
// GPU's own times, the pictures straight into the texture since the last
// line and the checks; nothing in between.
TEST(GpuStart, TheThreeDTimingLineEveryTenSeconds) {
    // The sums live in `t` between calls, and the times passed in are nanoseconds of the run's
    // clock, so the test needs no waiting.
    three_d_timing t;
    three_d_picture gpu{true, 4.0, 1.0, 3.0, 10, 0, 0};
    three_d_picture cpu{false, 2.0, 0, 0, 10, 0, 0};
    three_d_picture none{false, 0.005, 0, 0, 10, 0, 0};  // no 3D drawn: not counted
    EXPECT_EQ(note_3d_picture(t, "GPU", gpu, 0), "") << "the first picture starts the sums";
    EXPECT_EQ(note_3d_picture(t, "GPU", cpu, 5'000'000'000), "");
    EXPECT_EQ(note_3d_picture(t, "GPU", none, 6'000'000'000), "");
    // The picture that completes the ten seconds is part of its own line: the GPU average is (4 +
    // 6) / 2 = 5.00 ms over 2 pictures. The texture count is a running total, so the line shows 13
    // - 10 = 3.
    gpu.ms = 6.0;
    gpu.target_pictures = 13;
    gpu.checked = 4;
    gpu.differ = 1;
    EXPECT_EQ(note_3d_picture(t, "GPU", gpu, 10'000'000'000),
              "the 3D: GPU, the GPU 5.00 ms a picture (2), the CPU 2.00 ms a picture (1) [GPU: recording 1.00 ms, on "
              "the GPU 3.00 ms], 3 straight into the renderer's texture (not waited for), checked 4, 1 differ\n");
    // The next ten seconds start from the line.
    EXPECT_EQ(note_3d_picture(t, "Auto (CPU)", cpu, 19'999'999'999), "");
    // A total equal to the 13 of the last line makes the difference 0, and the texture part is
    // left out. The picture one nanosecond short of 20 s printed nothing but was summed, hence 2
    // pictures here.
    cpu.target_pictures = 13;
    EXPECT_EQ(note_3d_picture(t, "Auto (CPU)", cpu, 20'000'000'000), "the 3D: Auto (CPU), the CPU 2.00 ms a picture (2)\n");
}

} // namespace
