// Whole runs of the program without a person: keys pushed at given passes,
// a computer made to look slower, the frame timings, the keyboard-focus
// line, a benchmark's scripted run and the 3D timing line.
#include "tests/host/end_to_end_run.h"
#include "tests/host/pass_trace_file.h"
#include "tests/support/has_text.h"
#include "tests/support/sanitizer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test_support::has;

// Small and cheap pictures: these runs count passes, not pixels.
constexpr const char* small_window = "M1_WINDOW=320x240";
constexpr const char* cheap = "scale = 1\nrenderer_3d = 0\n";

int count_lines(const std::string& log, const std::regex& line) {
    int n = 0;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) n += std::regex_search(l, line) ? 1 : 0;
    return n;
}

// A case of the frame timings: the run's switches and settings, and the
// timing lines its 250 passes (two windows of 120) log.
struct timings_case {
    const char* name;
    std::vector<std::string> env;
    const char* settings;
    int lines;
};

class UnattendedRun : public host_test::end_to_end_run {
protected:
    // The trace's long-pass line comes whatever the lines show.
    void expect_timing_lines(const std::vector<timings_case>& cases) {
        const std::regex timing_line(
            R"(  [0-9]x  [0-9]+ passes/s  [0-9]+ shown/s  load [0-9]+%  game [0-9.]+ ms/frame \(max [0-9.]+\)  )"
            R"(picture [0-9.]+ ms  sound dropouts [0-9]+$)");
        for (const timings_case& c : cases) {
            std::vector<std::string> env = c.env;
            for (const char* e : {"M1_HZ=400", "M1_STEP_HZ=120", "M1_QUIT_AFTER=250", "M1_TRACE=trace.txt", small_window})
                env.push_back(e);
            const auto r = run(env, std::string(c.settings) + cheap);
            ASSERT_EQ(r.exit_code, 0) << c.name << "\n" << r.err;
            EXPECT_EQ(count_lines(r.err, timing_line), c.lines) << c.name << "\n" << r.err;
            std::ifstream trace(t.path("work/trace.txt"));
            const std::string text{std::istreambuf_iterator<char>(trace), {}};
            EXPECT_TRUE(has(text, "# pass 240 long passes: ")) << c.name;
        }
    }
};

// Escape at pass 30 opens the pause menu (the game is held from that pass
// on); an empty and an unknown name keep their places and press nothing;
// Up then goes round to Quit, and Return ends the run at pass 54 with
// exit code 0.
TEST_F(UnattendedRun, MenuKeysQuitThroughThePauseMenu) {
    const auto r =
        run({"M1_MENU_KEYS=esc,,nosuchkey,up,enter", "M1_QUIT_AFTER=300", "M1_TRACE=trace.txt", small_window}, cheap);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.err, "menu: ")) << r.err;
    const host_test::trace_file trace = host_test::read_trace(t.path("work/trace.txt"));
    ASSERT_GE(trace.passes.size(), 54u) << r.err;
    EXPECT_EQ(trace.passes.size(), 54u) << "Return at pass 54 quits before its trace line";
    EXPECT_NE(trace.passes[28].kind, 'X') << "pass 29 runs";
    for (size_t i = 29; i < trace.passes.size(); ++i) EXPECT_EQ(trace.passes[i].kind, 'X') << "pass " << i + 1;
}

// M1_TEST_LOAD=100:5 at scale 3: each machine frame of the first 5 s waits
// 100 ms more (100 x 3² / 9); afterwards the frames take what they take,
// far less on any machine. One frame a pass, so that the waits can't pile
// up frames for the next pass.
TEST_F(UnattendedRun, TestLoadLengthensTheFramesOfTheFirstSeconds) {
    const auto r = run({"M1_TEST_LOAD=100:5", "M1_HZ=60", "M1_STEP_HZ=57.52416014726185", "M1_QUIT_AFTER=240",
                        "M1_TRACE=trace.txt", small_window},
                       "scale = 3\nrenderer_3d = 0\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::ifstream in(t.path("work/trace.txt"));
    int loaded = 0, after = 0, fast_after = 0;
    std::string line;
    std::getline(in, line);
    for (; std::getline(in, line);) {
        if (line.starts_with("#")) continue;
        std::istringstream words(line);
        long long pass = 0;
        double t_ms = 0, emu = 0;
        int due = 0;
        unsigned long long frame = 0;
        words >> pass >> t_ms >> due >> frame >> emu;
        if (due == 0) continue;
        if (t_ms < 4800) {
            EXPECT_GE(emu, due * 100.0) << "pass " << pass;
            ++loaded;
        } else if (t_ms > 5300) {
            ++after;
            fast_after += emu < due * 100.0 ? 1 : 0;
        }
    }
    EXPECT_GE(loaded, 3) << "passes with frames in the first seconds";
    ASSERT_GT(after, 50) << "the run lasts beyond the load";
    EXPECT_GT(fast_after * 10, after * 9) << "frames after the load's seconds run unhindered";
}

// Show FPS: after each update of the frame-rate text, the text the overlay
// drew in its corner, read back with the passes it counted. On, it is
// "N FPS" with N within 5% (and the rounding) of the pictures the trace's
// rows of those passes made a second of the trace's own clock (two passes a
// picture here: the count is of pictures, not passes), or of one picture
// more; off, the corner shows nothing.
TEST_F(UnattendedRun, TheFrameRateTextAgreesWithTheTrace) {
    const std::regex read_back(R"(^fps overlay: passes ([0-9]+) to ([0-9]+): (.*)$)");
    const std::regex fps_text(R"lit(^"([0-9]+) FPS"$)lit");
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        const auto r = run({"M1_READ_FPS=1", "M1_STEP_HZ=120", "M1_QUIT_AFTER=200", "M1_TRACE=trace.txt", small_window},
                           std::string(on ? "show_fps = 1\n" : "") + "fps = 60\n" + cheap);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const host_test::trace_file trace = host_test::read_trace(t.path("work/trace.txt"));
        ASSERT_EQ(trace.passes.size(), 200u);
        int updates = 0;
        std::istringstream in(r.err);
        for (std::string l; std::getline(in, l);) {
            std::smatch m;
            if (!std::regex_match(l, m, read_back)) continue;
            ++updates;
            const size_t from = std::stoul(m[1]), to = std::stoul(m[2]);
            ASSERT_LT(from, to) << l;
            ASSERT_LT(to, trace.passes.size()) << l;
            if (!on) {
                EXPECT_EQ(m[3], "nothing") << l;
                continue;
            }
            int pictures = 0;
            std::string kinds;
            for (size_t p = from + 1; p <= to; ++p) {
                pictures += std::string("NWCF").find(trace.passes[p].kind) != std::string::npos;
                kinds += trace.passes[p].kind;
            }
            const double elapsed_ms = trace.passes[to].t_ms - trace.passes[from].t_ms;
            ASSERT_GT(elapsed_ms, 499.99) << l << ": more than half a second";
            const double expected = pictures * 1000.0 / elapsed_ms;
            const std::string shown = m[3];
            std::smatch n;
            ASSERT_TRUE(std::regex_match(shown, n, fps_text)) << l;
            // The text is a whole number: half a picture a second more for its
            // rounding (a loaded machine may make only a few). A pass whose
            // picture was due but not drawn (the window not yet shown, a hold)
            // counts too, and the trace can't tell it from a pass with nothing
            // due: one such pass a window is allowed above the trace's count.
            const double slack = 0.05 * expected + 0.5;
            const double one_more = (pictures + 1) * 1000.0 / elapsed_ms;
            const std::string what =
                l + "\n" + std::to_string(pictures) + " pictures in " + std::to_string(elapsed_ms) + " ms; the passes' kinds: " + kinds;
            EXPECT_GE(std::stod(n[1]), expected - slack) << what;
            EXPECT_LE(std::stod(n[1]), one_more + slack) << what;
        }
        EXPECT_GE(updates, 2) << r.err;
    }
}

TEST_F(UnattendedRun, FrameTimingsFromTheSettingOrPerf) {
    expect_timing_lines(
        {{"off", {}, "", 0}, {"the setting", {}, "frame_timings = 1\n", 2}, {"M1_PERF", {"M1_PERF=1"}, "", 2}});
}

TEST_F(UnattendedRun, F9TogglesTheFrameTimings) {
    expect_timing_lines({{"F9 turns them on", {"M1_EVENTS_AT=10:F9"}, "", 2},
                         {"F9 turns them off", {"M1_EVENTS_AT=10:F9"}, "frame_timings = 1\n", 0}});
}

// A window that is shown says once whose the keyboard is; a hidden run
// never asks.
TEST_F(UnattendedRun, TheKeyboardFocusLineOnce) {
    const std::regex focus_line("^keyboard: (ours|not ours \\(click the window\\))$");
    for (const bool hidden : {false, true}) {
        // Shown, the countdown of 600 passes ends with the line at the latest.
        std::vector<std::string> env = {hidden ? "M1_QUIT_AFTER=100" : "M1_QUIT_AFTER=610", "M1_STEP_HZ=120",
                                        small_window};
        if (!hidden) env.push_back("M1_HIDDEN");
        const auto r = run(env, cheap);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(count_lines(r.err, focus_line), hidden ? 0 : 1) << "hidden " << hidden << "\n" << r.err;
    }
}

// A benchmark plays the scripted credit without a sound device: it says so,
// logs its two boundaries and ends by itself with exit code 0, writing
// nothing into the data folder.
TEST_F(UnattendedRun, TheBenchmarkRunsToItsSecondBoundary) {
    // 4850 machine frames took two minutes sanitized; the Release pass runs
    // them, and the sanitized passes see the same frames' code in shorter runs.
    if (test_support::address_sanitized()) GTEST_SKIP() << "a Release-pass test";
    const auto before = std::distance(std::filesystem::directory_iterator(images), {});
    const auto r = run({"M1_VR_BENCHMARK=baseline", "SDL_AUDIO_DRIVER=no-such-driver", "M1_HZ=100000",
                        "M1_STEP_HZ=2.3", "M1_TRACE=trace.txt", small_window});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.err, "Mac VR benchmark: baseline\n")) << r.err;
    const std::regex boundary("^Mac VR benchmark boundary: frame ([0-9]+) trace_ms [0-9.]+ mode [0-9a-f]{2}$");
    std::vector<long> frames;
    std::istringstream in(r.err);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_match(l, m, boundary)) frames.push_back(std::stol(m[1]));
    }
    ASSERT_EQ(frames.size(), 2u) << r.err;
    EXPECT_GE(frames[0], 3850);
    EXPECT_LT(frames[0], 3850 + 26) << "25 frames a pass";
    EXPECT_GE(frames[1], 4850);
    EXPECT_LT(frames[1], 4850 + 26);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(images), {}), before) << "nothing saved";
}

// With the GPU's 3D a line every 10 s of the run's clock (here 250 passes of
// a tenth of a second): two in 25 s; the CPU's 3D has no such line.
TEST_F(UnattendedRun, TheThreeDTimingLineEveryTenSeconds) {
    const std::regex timing_line("^the 3D: ");
    for (const char* renderer : {"gpu", "cpu"}) {
        const auto r = run(
            {std::string("M1_3D=") + renderer, "M1_HZ=1000", "M1_STEP_HZ=10", "M1_QUIT_AFTER=250", small_window},
            "scale = 1\n");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const bool gpu = std::string(renderer) == "gpu";
        if (gpu && (!has(r.err, "the 3D on the GPU: ") || has(r.err, "the 3D on the GPU: none here")))
            GTEST_SKIP() << "no GPU 3D here\n" << r.err;
        EXPECT_EQ(count_lines(r.err, timing_line), gpu ? 2 : 0) << renderer << "\n" << r.err;
    }
}

} // namespace
