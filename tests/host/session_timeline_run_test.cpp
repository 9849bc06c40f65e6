// Whole runs of the program in two-cabinet play (a plain start) on the race
// test game, driven by the test timeline: the keys a player presses, the
// status lines, the traces, the screenshots and the timings, on SDL's dummy
// drivers with a fixed pass clock, so that what a run records doesn't depend
// on the machine's speed.
#include "tests/host/race_game_run.h"
#include "tests/support/has_text.h"
#include "tests/support/png_file.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

using startup_test::read_text;
using test_support::has;

namespace {

// A run of 90 frames with a timeline, and lines its log must hold.
struct key_case {
    const char* name;
    std::vector<std::string> env;
    std::vector<std::string> lines;
};

class SessionTimelineRun : public host_test::race_game_run {
protected:
    void SetUp() override {
        race_game_run::SetUp();
        std::filesystem::create_directories(t.path("build"));
    }
    // The program as a player starts it, with no option.
    startup_test::probe_result run(std::vector<std::string> env) {
        env.push_back("M1_STEP_HZ=60");
        return run_on_images(env, {});
    }
    void check(const key_case& c) {
        std::vector<std::string> env = c.env;
        env.push_back("M1_QUIT_AFTER=90");
        const auto r = run(env);
        EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.err;
        for (const std::string& line : c.lines) EXPECT_TRUE(has(r.err, line)) << c.name << ": " << line << "\n" << r.err;
    }
    // The lines of the log that begin with `prefix`.
    static std::vector<std::string> lines(const std::string& log, const std::string& prefix) {
        std::vector<std::string> out;
        std::size_t at = 0;
        while (at < log.size()) {
            const std::size_t end = log.find('\n', at);
            const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return out;
    }
};

// A timeline that can't play ends the session with exit code 2 and its line.
TEST_F(SessionTimelineRun, TimelinesThatCannotPlay) {
    const struct {
        std::string events, line;
    } cases[] = {
        {"M1_EVENTS_AT=x:esc", "two cabinets: invalid M1_EVENTS_AT timeline\n"},
        {"M1_EVENTS_AT=10:", "two cabinets: invalid M1_EVENTS_AT timeline\n"},
        {"M1_EVENTS_MS=10:a-word-of-more-than-thirty-one-letters", "two cabinets: invalid M1_EVENTS_AT timeline\n"},
        {"M1_EVENTS_AT=5:click-5", "two cabinets: invalid mouse click timeline\n"},
        {"M1_EVENTS_AT=5:dpadleft", "two cabinets: no test controller for d-pad input\n"},
    };
    for (const auto& c : cases) {
        const auto r = run({c.events, "M1_QUIT_AFTER=100"});
        EXPECT_EQ(r.exit_code, 2) << c.events << "\n" << r.err;
        EXPECT_TRUE(has(r.err, c.line)) << c.events << "\n" << r.err;
        EXPECT_FALSE(has(r.err, " frames, 1 cabinet(s) running")) << "no normal end\n" << r.err;
    }
}

// The keys of a player, each in a run of its own.
TEST_F(SessionTimelineRun, KeysThatStopTheMachines) {
    // Paused or in the menu, no frame runs: the run goes on after it. On a
    // fixed pass clock the race test game is still booting at pass 3, where
    // P pauses, and racing at pass 60, where P opens the menu.
    for (const key_case& c : std::vector<key_case>{
             {"pause", {"M1_STEP_HZ=60", "M1_EVENTS_AT=3:p,4:status,5:p"},
              {"local session: paused at frame ", "(player cabinets=1, live monitor=off, retired cabinets=0)\n",
               "two cabinets: status frame="}},
             {"P in a race", {"M1_STEP_HZ=60", "M1_EVENTS_AT=60:p,61:status,62:esc"},
              {"local session: paused at frame ", " menu=1\n"}},
             {"the menu", {"M1_EVENTS_AT=10:esc,12:status,14:esc"}, {" menu=1\n"}},
         })
        check(c);
}

TEST_F(SessionTimelineRun, KeysOfTheView) {
    for (const key_case& c : std::vector<key_case>{
             {"layout", {"M1_EVENTS_AT=10:f7"}, {"two cabinets: layout top-bottom\n"}},
             {"free camera", {"M1_EVENTS_AT=10:f4"}, {"two cabinets: free camera on\n"}},
             {"fast-forward", {"M1_EVENTS_AT=10:tab,11:status,12:up-tab"}, {"two cabinets: audio paused=0 queued=0\n"}},
         })
        check(c);
}

// P stops the machines: the frame count in the status line stays where the
// pause put it (before the race test game races, when P would open the menu).
TEST_F(SessionTimelineRun, PauseHoldsTheFrames) {
    const auto r = run({"M1_STEP_HZ=60", "M1_EVENTS_AT=3:p,10:status,20:status,30:p", "M1_QUIT_AFTER=120"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto paused = lines(r.err, "local session: paused at frame ");
    ASSERT_EQ(paused.size(), 1u) << r.err;
    EXPECT_EQ(lines(r.err, "local session: resumed at frame ").size(), 1u) << r.err;
    const auto status = lines(r.err, "two cabinets: status frame=");
    ASSERT_EQ(status.size(), 2u) << r.err;
    const std::string at = paused[0].substr(std::string("local session: paused at frame ").size());
    const std::string frame = at.substr(0, at.find(' '));
    EXPECT_TRUE(has(status[0], "frame=" + frame + " ")) << status[0] << " / " << paused[0];
    EXPECT_TRUE(has(status[1], "frame=" + frame + " ")) << status[1] << " / " << paused[0];
}

// F12 twice beside the player's own vr_0001.png; F5 and closing the window
// keep the new scale in settings.ini.
TEST_F(SessionTimelineRun, ScreenshotsAndTheScaleKept) {
    const std::string shots = images + "/Screenshots";
    std::filesystem::create_directories(shots);
    { std::ofstream(shots + "/vr_0001.png") << "the player's own"; }
    // Closing the window ends the run (long before the frame limit, which
    // only keeps a broken close from running forever).
    const auto r = run({"M1_EVENTS_AT=20:f12,30:f12,40:f5,50:close", "M1_QUIT_AFTER=3000", "M1_SAVE=1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(has(r.err, "two cabinets: 3000 frames")) << r.err;
    EXPECT_TRUE(has(r.err, "two cabinets: screenshot " + shots + "/vr_0002.png\n")) << r.err;
    EXPECT_TRUE(has(r.err, "two cabinets: screenshot " + shots + "/vr_0003.png\n")) << r.err;
    EXPECT_GT(test_support::read_png(shots + "/vr_0003.png").width, 0);
    EXPECT_EQ(read_text(shots + "/vr_0001.png"), "the player's own");
    EXPECT_TRUE(has(read_text(images + "/settings.ini"), "scale = 3\n")) << read_text(images + "/settings.ini");
}

// F9: the timings past 120 frames, as the perf line and the windows' title.
TEST_F(SessionTimelineRun, FrameTimings) {
    const auto r = run({"M1_EVENTS_AT=5:f9", "M1_QUIT_AFTER=200"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto perf = lines(r.err, "two cabinets perf: ");
    ASSERT_FALSE(perf.empty()) << r.err;
    const std::regex format(
        R"(two cabinets perf: 1 cabinet\(s\), \d+ frames in \d+\.\d\ds \(\d+\.\d fps\), frame interval p50/p95/max )"
        R"(\d+\.\d\d/\d+\.\d\d/\d+\.\d\d ms \(\d+ >26ms\), emulation avg/p95/max \d+\.\d\d/\d+\.\d\d/\d+\.\d\d ms )"
        R"(\(\d+ >17\.38ms\), mix \d+\.\d\d ms/frame, render avg/p95 \d+\.\d\d/\d+\.\d\d ms/view \(\d+ views\), )"
        R"(compose/present avg/p95 \d+\.\d\d/\d+\.\d\d ms \(\d+ presents, \d+\.\d presents/s\), idle \d+\.\d\d )"
        R"(ms/loop, \d+\.\d\d loops/frame)");
    EXPECT_TRUE(std::regex_match(perf[0], format)) << perf[0];
    const std::smatch m = [&] {
        std::smatch found;
        std::regex_search(perf[0], found, std::regex(R"(, (\d+) frames in)"));
        return found;
    }();
    EXPECT_GE(std::stoi(m[1]), 120) << perf[0];
}

// M1_SHOT_AT: the picture's bounds and the window read back.
TEST_F(SessionTimelineRun, ShotAtAFrame) {
    // The read-back goes below the working folder.
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(t.path());
    const auto r = run({"M1_SHOT_AT=60", "M1_QUIT_AFTER=80"});
    std::filesystem::current_path(here);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.err, "two cabinets: picture bounds view=1 window=")) << r.err;
    const auto shot = test_support::read_png(t.path("build/host_window_at.png"));
    EXPECT_EQ(shot.width, 1280);
    EXPECT_EQ(shot.height, 480);
}

// The status lines, and the input trace of a test controller's Start, which
// is player 1's menu button: the menu opens (Esc closes it again).
TEST_F(SessionTimelineRun, StatusAndInputTrace) {
    const auto r = run({"M1_EVENTS_AT=10:status,20:fourpads,30:tap1,35:status,40:esc", "M1_INPUT_TRACE=1",
                        "M1_QUIT_AFTER=60"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* line :
         {"two cabinets: status frame=", "two cabinets: audio paused=", "two cabinets: player=1 phase=",
          "two cabinets: picture player=1 aspect="})
        EXPECT_TRUE(has(r.err, line)) << line << "\n" << r.err;
    const auto input = lines(r.err, "input: ");
    ASSERT_EQ(input.size(), 2u) << r.err;
    EXPECT_TRUE(has(input[0], " button=start down player1=")) << input[0];
    EXPECT_TRUE(has(input[1], " button=start up player1=")) << input[1];
    const auto status = lines(r.err, "two cabinets: status frame=");
    ASSERT_EQ(status.size(), 2u) << r.err;
    EXPECT_TRUE(has(status[0], " menu=0")) << status[0];
    EXPECT_TRUE(has(status[1], " menu=1")) << status[1];
}

} // namespace
