// Whole runs of the program in two-cabinet play on the race test game, asked
// for (--local-multiplayer) or from a plain start: timed runs and their
// saves, the sound and renderer that can't be had, and a player closing the
// window on a test display.
#include "tests/host/race_game_run.h"
#include "tests/support/build_paths.h"
#include "tests/support/has_text.h"
#include "tests/support/own_display.h"

#include <cstdlib>
#include <filesystem>

using startup_test::read_text;
using test_support::has;

namespace {

struct run_case {
    const char* name;
    std::vector<std::string> env;
    std::string summary;
    int saves;
    std::string line = {};  // one more line the log must hold
    std::vector<std::string> args = {"--local-multiplayer", "--interp"};
};

class TwoCabinetsRun : public host_test::race_game_run {
protected:
    const char* const saves[3] = {"nvram.sav", "eeprom_93c46.sav", "settings.ini"};

    startup_test::probe_result run(const std::vector<std::string>& env,
                                   const std::vector<std::string>& args = {"--local-multiplayer", "--interp"}) {
        return run_on_images(env, args);
    }
    // Each case's run: its exit code 0, its summary, the saves it leaves.
    void check(const std::vector<run_case>& cases) {
        for (const run_case& c : cases) {
            for (const char* name : saves) std::filesystem::remove(images + "/" + name);
            const auto r = run(c.env, c.args);
            EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.err;
            EXPECT_TRUE(has(r.err, c.summary)) << c.name << "\n" << r.err;
            EXPECT_EQ(saves_written(), c.saves) << c.name;
            // The program ships its window icon, and a run from the build tree
            // finds it too (setting it is up to the video driver).
            EXPECT_FALSE(has(r.err, "window icon: couldn't load")) << c.name << "\n" << r.err;
            if (!c.line.empty()) {
                EXPECT_TRUE(has(r.err, c.line)) << c.name << "\n" << r.err;
            }
        }
    }
    int saves_written() const {
        int n = 0;
        for (const char* name : saves) n += std::filesystem::exists(images + "/" + name);
        return n;
    }
};

TEST_F(TwoCabinetsRun, TimedRunsEndAtTheirFrameAndSaveOnlyWhenAsked) {
    check(std::vector<run_case>{
        {"timed", {"M1_QUIT_AFTER=300"}, "two cabinets: 300 frames, 1 cabinet(s) running, 0/0 link exchanges", 0,
         "two cabinets: on-demand split-screen side-by-side, one cabinet running\n"},
        {"no frame at all", {"M1_QUIT_AFTER=0"}, "two cabinets: 0 frames, 1 cabinet(s) running", 0},
        {"timed, saves asked for", {"M1_QUIT_AFTER=30", "M1_SAVE=1"}, "two cabinets: 30 frames, 1 cabinet(s)", 3},
    });
}

TEST_F(TwoCabinetsRun, WithoutSoundOnTheGameThreadAndTopAndBottom) {
    check(std::vector<run_case>{
        // Without a sound device the clock alone paces the frames.
        {"no sound device", {"M1_QUIT_AFTER=30", "SDL_AUDIO_DRIVER=nosuch"}, "two cabinets: 30 frames, ", 0,
         "two cabinets: no audio: "},
        // The frame limit holds back the game thread's frame too.
        {"game thread", {"M1_QUIT_AFTER=30", "M1_MULTIPLAYER_GAME_THREAD=1"}, "two cabinets: 30 frames, ", 0},
        {"split screen, top and bottom", {"M1_QUIT_AFTER=30"}, "two cabinets: 30 frames, ", 0,
         "two cabinets: on-demand split-screen top-bottom, one cabinet running\n",
         {"--split-screen", "--split-layout", "top-bottom", "--interp"}},
    });
}

// A plain start of a game with local multiplayer plays two cabinets, as the
// player starts it (recompiled), and so does a benchmark run.
TEST_F(TwoCabinetsRun, APlainStartPlaysTwoCabinets) {
    const std::string on_demand = "two cabinets: on-demand split-screen side-by-side, one cabinet running\n";
    check(std::vector<run_case>{
        {"plain", {"M1_QUIT_AFTER=30"}, "two cabinets: 30 frames, 1 cabinet(s) running", 0, on_demand, {}},
        {"benchmark", {"M1_QUIT_AFTER=30", "M1_VR_BENCHMARK=baseline"}, "two cabinets: 30 frames, 1 cabinet(s)", 0,
         "Mac VR benchmark: baseline\n", {}},
        {"in a window of its own", {"M1_QUIT_AFTER=30"}, "two cabinets: 30 frames, 1 cabinet(s)", 0, on_demand,
         {"--window", "--scale", "1", "--interp"}},
    });
}

TEST_F(TwoCabinetsRun, NoVideoOrRendererEndsTheStartWithOne) {
    const struct {
        std::string env, line;
    } cases[] = {
        {"SDL_RENDER_DRIVER=nosuch", "two cabinets: renderer: "},
        {"SDL_VIDEO_DRIVER=nosuch", "two cabinets: SDL initialization: "},
    };
    for (const auto& c : cases) {
        const auto r = run({c.env, "M1_QUIT_AFTER=30"});
        EXPECT_EQ(r.exit_code, 1) << c.env << "\n" << r.err;
        EXPECT_TRUE(has(r.err, c.line)) << c.env << "\n" << r.err;
        EXPECT_FALSE(has(r.err, " frames, ")) << "no summary after a failed start\n" << r.err;
        EXPECT_EQ(saves_written(), 0) << c.env;
    }
}

// A player closes the window (the window system's close request, as a
// window manager's close button sends it): the session ends normally and
// saves every cabinet; a save that fails makes the exit code 1.
TEST_F(TwoCabinetsRun, ClosingTheWindowSaves) {
    if (std::system("command -v xdotool >/dev/null && command -v xvfb-run >/dev/null && command -v python3 "
                    ">/dev/null") != 0)
        GTEST_SKIP() << "needs xvfb-run, xdotool and python3";
    auto close_run = [&](std::string& err) {
        const std::string script =
            "cd " + t.path("work") + " || exit 9; SDL_VIDEO_DRIVER=x11 SDL_AUDIO_DRIVER=dummy SDL_GPU_DRIVER=nosuch " +
            test_support::build_path(M1_STARTUP_PROBE) + " " + images +
            " --local-multiplayer --interp >out.txt 2>err.txt & pid=$!; "
            "for i in $(seq 1 600); do grep -q 'one cabinet running' err.txt 2>/dev/null && break; "
            "kill -0 $pid 2>/dev/null || break; sleep 0.1; done; "
            "for i in $(seq 1 300); do w=$(xdotool search --onlyvisible --name 'Virtua Racing' 2>/dev/null | head -1); "
            "[ -n \"$w\" ] && break; kill -0 $pid 2>/dev/null || break; sleep 0.2; done; "
            "python3 " + test_support::source_path("tests/support/close_window.py") + " \"$w\"; "
            "for i in $(seq 1 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done; kill $pid 2>/dev/null; "
            "wait $pid";
        const int code = test_support::run_on_own_display(script, "1280x800x24");
        err = read_text(t.path("work/err.txt"));
        return code;
    };
    // No GPU to start (the 3D is drawn on the CPU): nothing to wait for.
    std::filesystem::create_directories(t.path("work"));
    std::string err;
    EXPECT_EQ(close_run(err), 0) << err;
    EXPECT_TRUE(has(err, " frames, 1 cabinet(s) running, ")) << err;
    EXPECT_EQ(saves_written(), 3) << err;

    // The settings can't be written where a folder stands.
    std::filesystem::remove(images + "/settings.ini");
    std::filesystem::create_directory(images + "/settings.ini");
    EXPECT_EQ(close_run(err), 1) << err;
    EXPECT_TRUE(has(err, " frames, 1 cabinet(s) running, ")) << "the summary comes first\n" << err;
    EXPECT_TRUE(has(err, "two cabinets: could not save " + images + "\n")) << err;
}

} // namespace

// The menu from the keyboard: Esc, Display, Quality, one step up of the
// render scale (2x to 3x), the pages closed again; the settings the run
// saves hold the new scale. The menu opens before any race has finished,
// so that Display is its second row; a window close ends a run that went
// astray.
TEST_F(TwoCabinetsRun, MenuRenderScaleStepReachesTheSavedSettings) {
    const auto r = run({"M1_EVENTS_AT=3:esc,10:down,20:return,30:down,40:return,50:right,60:esc,70:esc,80:esc,600:close",
                        "M1_QUIT_AFTER=150", "M1_SAVE=1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string saved = read_text(images + "/settings.ini");
    EXPECT_TRUE(has(saved, "\nscale = 3\n")) << saved;
}
