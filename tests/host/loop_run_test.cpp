// Whole runs of the loop against a real sound device (SDL's disk driver
// plays into a file at the device's own pace): the machine rate, the sound
// that reached the device, and the simulated sleep, stall and gulp.
#include "tests/host/end_to_end_run.h"
#include "tests/host/pass_trace_file.h"
#include "tests/support/has_text.h"
#include "tests/support/sanitizer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

namespace {

using LoopRun = host_test::end_to_end_run;

constexpr double rate = 57.52416014726185;
constexpr double bytes_a_frame = 48000.0 * 4 / rate;  // 3337.7
constexpr double pacing_bytes_a_second = 3336 * rate;  // the trace's queued_ms unit

using test_support::has;

#if defined(__SANITIZE_THREAD__)
const bool sanitized = true;
#else
const bool sanitized = test_support::address_sanitized();
#endif

// The sound device's own clock: the size of the file SDL's disk driver
// writes, sampled while the program runs. That driver sleeps a buffer's time
// after each write, so its clock runs slow by its own overheads (about 1%
// at 10 ms buffers on a quiet machine, several % on a busy one); the
// machine, paced by the device, must follow that clock, not the wall's.
class device_clock {
public:
    explicit device_clock(std::string path) : path_(std::move(path)), thread_([this] { sample(); }) {}
    ~device_clock() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Bytes a second the device took over the `seconds` before its last
    // write, and that as a share of real time.
    double share_of_real_time(double seconds) const {
        if (samples_.size() < 2) return 0;
        // The last write: the first sample holding the final size.
        size_t last = samples_.size() - 1;
        while (last > 0 && samples_[last - 1].bytes == samples_.back().bytes) --last;
        const auto end = samples_[last].at;
        size_t first = 0;
        while (first < last && std::chrono::duration<double>(end - samples_[first].at).count() > seconds) ++first;
        const double span = std::chrono::duration<double>(end - samples_[first].at).count();
        return span > 0 ? static_cast<double>(samples_[last].bytes - samples_[first].bytes) / span / 192000 : 0;
    }

private:
    struct sample_point {
        std::chrono::steady_clock::time_point at;
        uintmax_t bytes;
    };
    void sample() {
        while (!done_) {
            std::error_code ec;
            const uintmax_t bytes = std::filesystem::file_size(path_, ec);
            if (!ec && (samples_.empty() || bytes != samples_.back().bytes))
                samples_.push_back({std::chrono::steady_clock::now(), bytes});
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    std::string path_;
    std::atomic<bool> done_{false};
    std::vector<sample_point> samples_;
    std::thread thread_;
};

// 20 s of passes paced by the sound device alone: the board's rate on the
// device's clock. The disk device waits whole milliseconds a buffer: 960
// sample frames are exactly 20 ms, where its own overheads weigh half what
// they do at 10 ms. It can't keep near real time on a busy machine, and the
// loop steers by 1% at most, so this runs when asked for (M1_PACING_RUN=1)
// on a quiet one.
TEST_F(LoopRun, TheAudioDevicePacesTheMachine) {
    if (sanitized) GTEST_SKIP() << "a sanitized machine can't keep the board's rate";
    if (!std::getenv("M1_PACING_RUN")) GTEST_SKIP() << "real-time run: M1_PACING_RUN=1 asks for it";
    const std::string raw = t.path("work/sound.raw");
    device_clock device(raw);
    // One rasteriser thread for the software GPU: its eight, busy with every
    // picture, slowed the device's own sleeps by a further 2-3%.
    const auto r = run({"SDL_AUDIO_DRIVER=disk", "SDL_AUDIO_DISK_OUTPUT_FILE=" + raw, "SDL_AUDIO_DEVICE_SAMPLE_FRAMES=960",
                        "LP_NUM_THREADS=1", "M1_HZ=60", "M1_QUIT_AFTER=1320", "M1_TRACE=trace.txt"},
                       "scale = 1\nantialiasing = 0\nrenderer_3d = 0\n");
    device.stop();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const host_test::trace_file trace = host_test::read_trace(t.path("work/trace.txt"));
    ASSERT_EQ(trace.passes.size(), 1320u);
    const auto& last = trace.passes.back();
    // The last 20 s, once the start has settled; the trace's last pass and
    // the device's last write end together, within a buffer.
    const auto first = std::find_if(trace.passes.begin(), trace.passes.end(),
                                    [&](const auto& p) { return p.t_ms >= last.t_ms - 20000; });
    ASSERT_GT(first->t_ms, 1000) << "a run shorter than 21 s";
    const double seconds = (last.t_ms - first->t_ms) / 1000;
    const double on_the_wall = static_cast<double>(last.frame - first->frame) / seconds;
    const double device_share = device.share_of_real_time(seconds);
    ASSERT_GT(device_share, 0.9) << "the device's clock";
    const double on_the_device = on_the_wall / device_share;
    std::printf("%.3f frames a second of the wall's clock, %.3f of the device's (the device took %.4f of real time)\n",
                on_the_wall, on_the_device, device_share);
    EXPECT_NEAR(on_the_device / rate, 1.0, 0.005) << on_the_device << " frames a second";

    // What reached the device is every frame's sound but what was still
    // queued at the end, unless the queue ran dry on the way (a dropout
    // plays silence).
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex("the run: ([0-9]+) machine frames in 1320 passes, ([0-9]+) sound dropouts")))
        << r.err;
    const double frames = std::stod(m[1]);
    const int dropouts = std::stoi(m[2]);
    const double on_disk = static_cast<double>(std::filesystem::file_size(raw));
    const double played = frames * bytes_a_frame - last.queued_ms * pacing_bytes_a_second / 1000;
    std::printf("sound on the device: %.2f frames beyond the frames played, %d dropouts\n",
                (on_disk - played) / bytes_a_frame, dropouts);
    // The first frame always finds the stream empty.
    if (dropouts <= 1)
        EXPECT_NEAR(on_disk, played, bytes_a_frame) << (on_disk - played) / bytes_a_frame << " frames apart";
    else
        EXPECT_GE(on_disk, played - bytes_a_frame) << dropouts << " dropouts: silence only adds";
}

// A fixed pass clock: each pass runs its own share of frames however slow
// the machine, where a sanitized build spent a minute catching up with the
// wall's clock. The sound device still drains by that clock, and so does
// the sleep-inclusive clock: a pass made to last 0.6 s (a loaded or
// sanitized machine's) is no sleep, only the sleep the test asks for.
TEST_F(LoopRun, SimulatedSleepStallAndGulp) {
    const auto r = run({"M1_HZ=100", "M1_STEP_HZ=100", "M1_QUIT_AFTER=450", "M1_TRACE=trace.txt",
                        "M1_EVENTS_AT=10:sleep,40:gulp,500:never,x:bad,150:stall", "M1_TEST_LOAD=5400:0.5"},
                       "scale = 1\nantialiasing = 0\nrenderer_3d = 0\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string gap = "clock: sleep-inclusive clock detected a gap; restarting playback\n";
    const std::string sleep =
        "test: pass 10: sleep\n" + gap + "sound: resuming after suspension; reopening the default playback device\n";
    EXPECT_TRUE(has(r.err, sleep)) << r.err;
    EXPECT_EQ(r.err.find(gap), r.err.rfind(gap)) << "one gap: the one asked for\n" << r.err;
    EXPECT_TRUE(has(r.err, "test: pass 40: gulp\n")) << r.err;
    EXPECT_FALSE(has(r.err, "test: pass 500")) << r.err;
    // Paused, the device drains nothing: after 2 s it is reopened.
    const size_t stall = r.err.find("test: pass 150: stall\n");
    ASSERT_NE(stall, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; reopening the default playback device\n", stall), std::string::npos) << r.err;
    EXPECT_FALSE(has(r.err, "clock: a ")) << "the sleep is no gap of the tick clock\n" << r.err;

    // For 2 s after the gulp the queue holds at most what the pass itself
    // queued.
    const host_test::trace_file trace = host_test::read_trace(t.path("work/trace.txt"));
    ASSERT_GT(trace.passes.size(), 100u);
    const double gulp_ms = trace.passes[40].t_ms;
    int checked = 0;
    for (const auto& p : trace.passes) {
        if (p.pass <= 40 || p.t_ms > gulp_ms + 1900) continue;
        const double own = (p.due + (p.early ? 1 : 0)) * 1000 / rate;
        EXPECT_LE(p.queued_ms, own + 1) << "pass " << p.pass;
        ++checked;
    }
    EXPECT_GT(checked, 5) << "passes within the gulp";
}


// The test game's square and triangle vanish for a few frames and come
// back: objects from nothing are a new scene, held back until their count
// settles. While the hold lasts no picture goes up ('H') and no frame starts
// early; blended, the first picture after it doesn't blend across the cut
// (both of its logic frames are the new scene's). Blended pictures drawn
// whole and composed from parts, and whole frames without blending.
TEST_F(LoopRun, ASceneChangeIsHeldThenShownClean) {
    test_support::build_end_to_end_game({60, 30}).write_images(images);
    const struct {
        const char* what;
        const char* settings;
        bool blended;
    } cases[] = {
        {"blended, 4:3", "scale = 1\nantialiasing = 0\nrenderer_3d = 0\nfps = 60\npicture_shape = 1\n", true},
        {"blended, widened: composed from parts", "scale = 1\nantialiasing = 0\nrenderer_3d = 0\nfps = 60\n", true},
        {"whole frames", "scale = 1\nantialiasing = 0\nrenderer_3d = 0\nfps = 30\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = run({"M1_HZ=120", "M1_STEP_HZ=120", "M1_QUIT_AFTER=80", "M1_TRACE=trace.txt"}, c.settings);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const host_test::trace_file trace = host_test::read_trace(t.path("work/trace.txt"));
        ASSERT_EQ(trace.passes.size(), 80u);
        // 'H' passes of each hold, from the pass that began it to the one
        // that ended it, and the pass that began it.
        std::vector<int> holds;
        std::vector<long long> hold_began;
        const host_test::trace_pass none;
        for (size_t i = 0; i < trace.passes.size(); ++i) {
            const auto& before = i > 0 ? trace.passes[i - 1] : none;
            const auto& p = trace.passes[i];
            if (p.hold && !before.hold) {
                holds.push_back(0);
                hold_began.push_back(p.pass);
            }
            if (p.kind == 'H') {
                EXPECT_EQ(p.hold, 1) << "pass " << p.pass;
                if (!holds.empty()) ++holds.back();
            }
            if (before.hold && p.hold) {
                EXPECT_EQ(p.early, 0) << "pass " << p.pass << ": a frame started early while held";
                EXPECT_EQ(p.kind, 'H') << "pass " << p.pass << ": a picture went up while held";
                EXPECT_EQ(p.up_kpx, 0u) << "pass " << p.pass << ": parts composed while held";
            }
            if (before.hold && !p.hold && c.blended) {
                // Uploaded, or composed on the GPU straight into the
                // screen's texture (nothing uploaded, 'S').
                EXPECT_TRUE(p.kind == 'N' || p.kind == 'F' || (p.kind == 'S' && p.up_kpx > 0))
                    << "pass " << p.pass << ": " << p.kind << ", " << p.up_kpx << " kpx composed";
                EXPECT_EQ(p.list0, p.list1) << "pass " << p.pass << ": blended across the cut";
            }
        }
        // One at the start (objects from nothing after the boot), one after
        // the cut; each kept pictures back. The first pass puts the start-up
        // picture up whatever is held, and whether a hold begun there outlasts
        // it depends on the catch-up frames the still empty sound queue gives
        // the next pass, that is on the machine's speed: such a hold need
        // not show an 'H' pass. At most two frames run a pass (a 1/120 s pass
        // clock), so the cut's two held frames always end a pass held.
        ASSERT_EQ(holds.size(), 2u);
        if (hold_began[0] > 0) {
            EXPECT_GT(holds[0], 0);
        }
        EXPECT_GT(hold_began[1], 0);
        EXPECT_GT(holds[1], 0);
        EXPECT_EQ(trace.passes.back().hold, 0);
    }
}

// Tab held (its press arrives as an event at pass 20): 8 frames a pass,
// none of them early and none of their sound queued.
TEST_F(LoopRun, TabFastForwardsEightFramesAPass) {
    const auto r = run({"M1_HZ=120", "M1_QUIT_AFTER=30", "M1_TRACE=trace.txt", "M1_EVENTS_AT=20:Tab"},
                       "scale = 1\nantialiasing = 0\nrenderer_3d = 0\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const host_test::trace_file trace = host_test::read_trace(t.path("work/trace.txt"));
    ASSERT_EQ(trace.passes.size(), 30u);
    for (size_t i = 21; i < trace.passes.size(); ++i) {
        const auto& p = trace.passes[i];
        EXPECT_EQ(p.due, 8) << "pass " << p.pass;
        EXPECT_EQ(p.early, 0) << "pass " << p.pass;
        EXPECT_EQ(p.frame, trace.passes[i - 1].frame + 8) << "pass " << p.pass;
        // Nothing goes onto the queue: it only drains (eight frames'
        // sound would add 139 ms).
        EXPECT_LE(p.queued_ms, trace.passes[i - 1].queued_ms) << "pass " << p.pass;
    }
    EXPECT_LT(trace.passes[19].due, 8);
}

} // namespace
