// The next machine frame on the game worker: started during composition or
// just before present, waited for after present, and never with
// M1_NO_GAME_THREAD. Runs under ThreadSanitizer with the threads tests.
// A longer run by hand: M1_LOOP_TEST_PASSES passes; M1_LOOP_TEST_STEP_HZ and
// M1_LOOP_TEST_FPS change the fixed pass time and the pictures a second
// (200 and 120: about 3.5 passes a frame; 70 and 60: 1.2 passes a frame,
// pictures in 6 passes of 7). The two cases run as separate tests, so a
// long run can give each its own process.
#include "tests/host/end_to_end_run.h"
#include "tests/host/pass_trace_file.h"
#include "tests/support/build_paths.h"
#include "tests/support/sanitizer.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct loop_case {
    const char* name;
    std::vector<std::string> env;
    bool early;
};

class LoopThreads : public host_test::end_to_end_run, public ::testing::WithParamInterface<loop_case> {};

std::string setting(const char* name, const char* otherwise) {
    const char* own = std::getenv(name);
    return own ? own : otherwise;
}

// Restarts of the pacing, each moving the frame count by less than a frame
// (a fraction of a frame dropped, or an early frame's lead forgiven): a gap,
// or the watchdog's attempt to open the missing sound device (every 2 s).
int restarts(const std::string& log) {
    int n = 0;
    for (const char* line : {"clock: sleep-inclusive clock detected a gap", "sound: retrying playback"})
        for (size_t at = 0; (at = log.find(line, at)) != std::string::npos; ++at) ++n;
    return n;
}

TEST_P(LoopThreads, EarlyFramesStartFromCompositionAndBeforePresent) {
    const loop_case& c = GetParam();
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer both cases side by side took 58 s on two cores.
    const std::string passes = setting("M1_LOOP_TEST_PASSES", "120");
#else
    const std::string passes = setting("M1_LOOP_TEST_PASSES", test_support::address_sanitized() ? "200" : "400");
#endif
    const std::string step_hz = setting("M1_LOOP_TEST_STEP_HZ", "200");
    const std::string fps = setting("M1_LOOP_TEST_FPS", "120");
    // A fixed pass time of 1/200 s, at any speed: 0.29 of a frame a pass
    // and pictures in 60% of the passes at 120 a second, so that frames
    // fall due both in picture passes and in others.
    std::vector<std::string> env = c.env;
    env.push_back("M1_STEP_HZ=" + step_hz);
    // SDL's own software renderer: no driver threads of a GL or Vulkan
    // library beside the loop's. No sound device: the machine runs at
    // the board's rate, with no catch-up frames for a draining queue.
    for (const std::string e : {"M1_HZ=100000", "M1_TRACE=trace.txt", "SDL_RENDER_DRIVER=software", "SDL_AUDIO_DRIVER=none"})
        env.push_back(e);
    env.push_back("M1_QUIT_AFTER=" + passes);
#if defined(__SANITIZE_THREAD__)
    env.push_back("TSAN_OPTIONS");  // this process's own, replaced
    env.push_back("TSAN_OPTIONS=halt_on_error=1 suppressions=" + test_support::source_path("tests/host/driver_threads.supp"));
#endif
    // At scale 2 a blended picture is drawn as parts and composed.
    const auto r = run(env, "scale = 2\nfps = " + fps + "\nrenderer_3d = 0\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const host_test::trace_file trace = host_test::read_trace(t.path("work/trace.txt"));
    ASSERT_TRUE(trace.header.starts_with("# pass t_ms due frame ")) << trace.header;
    ASSERT_EQ(trace.passes.size(), std::stoul(passes));

    // Every frame is counted once: the frame loop's, and one per early
    // frame, finished on the main thread within its pass.
    // The count starts at the frames of the hidden boot, run before the loop.
    const auto& first = trace.passes.front();
    unsigned long long frames = first.frame - static_cast<unsigned long long>(first.due) - (first.early ? 1 : 0);
    const unsigned long long boot_frames = frames;
    EXPECT_LT(boot_frames, 10u) << "the test game boots at once";
    int from_composition = 0, before_present = 0, blended = 0;
    for (const auto& p : trace.passes) {
        frames += static_cast<unsigned long long>(p.due) + (p.early ? 1 : 0);
        ASSERT_EQ(p.frame, frames) << "pass " << p.pass;
        from_composition += p.early == 1;
        before_present += p.early == 2;
        blended += p.kind == 'N';
    }
    frames -= boot_frames;
    std::printf("%llu frames in %s passes: %d started from composition, %d before present\n", frames, passes.c_str(),
                from_composition, before_present);
    // The board's rate, give or take what the restarts of the pacing moved.
    const double expected = std::stod(passes) * 57.52416 / std::stod(step_hz);
    const double slack = 1 + restarts(r.err);
    EXPECT_NEAR(static_cast<double>(frames), expected, slack);
    EXPECT_GT(blended, std::stoi(passes) / 3) << "the blended pictures";
    if (c.early) {
        EXPECT_GT(from_composition, 0);
        EXPECT_GT(before_present, 0);
        // Nearly every frame starts early: the frame loop only catches up.
        EXPECT_GT(from_composition + before_present, static_cast<int>(frames * 8 / 10));
    } else {
        EXPECT_EQ(from_composition + before_present, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoopThreads,
                         ::testing::Values(loop_case{"TheWorker", {}, true},
                                           loop_case{"NoGameThread", {"M1_NO_GAME_THREAD=1"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
