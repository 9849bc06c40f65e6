// Whole runs of the program with standard error not a terminal. Every run is
// hidden (no box or dialog can open) on SDL's dummy video and audio drivers.
#include "game/registry.h"
#include "game/vr/romset.h"
#include "tests/host/program_run.h"
#include "tests/startup/probe_run.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/end_to_end_code_map.h"
#include "tests/support/has_text.h"
#include "tests/support/romset_builder.h"
#include "tests/support/v60_boot_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

using startup_test::read_text;
using startup_test::temp_tree;

namespace {

using host_test::run_program;
using host_test::write_idle_images;

using test_support::has;

// The machine frames of the run's closing line; -1 when the line is missing.
long frames_run(const std::string& log, long passes) {
    std::smatch m;
    const std::regex line("the run: ([0-9]+) machine frames in " + std::to_string(passes) + " passes, ");
    return std::regex_search(log, m, line) ? std::stol(m[1]) : -1;
}

// The program carries the game modules that nothing in it names.
TEST(ProgramModules, EveryGameModuleIsRegistered) {
    EXPECT_TRUE(game::find("vr"));
    EXPECT_TRUE(game::find("swa"));
    EXPECT_TRUE(game::find("vf"));
}

// --help answers at once, before any folder work, with the usage on
// standard output.
TEST(ProgramRun, HelpPrintsTheUsage) {
    temp_tree t;
    const std::string data = t.path("data");
    const auto r = run_program({"--roms", "x", "--help", "--bogus"}, {"M1_DATA=" + data}, t);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("usage: virtua-racing [options] [folder]\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  --interp ")) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(data));
}

TEST(ProgramRun, NoRomSetInAHiddenRunEndsWithOne) {
    temp_tree t;
    const std::string data = t.path("data");
    // A Finder's process serial number is ignored.
    const auto r = run_program({"-psn_0_12345"}, {"M1_DATA=" + data}, t);
    EXPECT_EQ(r.exit_code, 1);
    // The log has everything; the script that started the run hears why it stopped.
    EXPECT_EQ(r.err, "no game found in " + data + "/roms (hidden: no picker)\n\n(the log: " + data + "/log.txt)\n");
    const std::string log = read_text(data + "/log.txt");
    EXPECT_TRUE(log.starts_with("Virtua Racing Mirvex ")) << log;
    EXPECT_TRUE(has(log, "\nROM folder: " + data + "/roms\nno game found in " + data + "/roms (hidden: no picker)\n"))
        << log;
}

// One cabinet (--arcade): a plain start plays two, whose own runs are in
// the two-cabinet tests.
TEST(ProgramRun, ExtractedImagesRunTheMachineForTheGivenPasses) {
    temp_tree t;
    const std::string images = write_idle_images(t);
    const auto r = run_program({images, "--interp", "--arcade"}, {"M1_DATA=" + t.path("data"), "M1_QUIT_AFTER=30"}, t);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The images' folder is the data folder: no log file, no banner.
    EXPECT_FALSE(std::filesystem::exists(t.path("data")));
    EXPECT_FALSE(has(r.err, "Mirvex")) << r.err;
    EXPECT_TRUE(has(r.err, "pictures drawn on the CPU (renderer: ")) << r.err;
    const long frames = frames_run(r.err, 30);
    // About 57.5 frames a second of passes; at least a handful however the passes are paced.
    EXPECT_GT(frames, 5) << r.err;
    EXPECT_LE(frames, 30 * 8) << r.err;
    EXPECT_FALSE(has(r.err, "(hidden: no dialog)")) << r.err;
}

// The program's V60 code as native code from the code map; without a usable
// map the game runs on the interpreter after a warning.
TEST(ProgramRun, TheGameRunsRecompiledOrWarnsAndRunsInterpreted) {
    temp_tree t;
    const std::string images = write_idle_images(t);
    const std::string map = t.path("map.txt");
    {
        std::FILE* f = std::fopen(map.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("entry fffff0\n", f);
        std::fclose(f);
    }
    const auto r = run_program({images, "--recompiler-map", map}, {"M1_QUIT_AFTER=30"}, t);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("^recompiled 1 functions \\(1 instructions, [0-9]+ native "
                                                    "operations\\) to [0-9]+ KB of native code in [0-9]+ ms\n")))
        << r.err;
    EXPECT_GT(frames_run(r.err, 30), 5) << r.err;
    EXPECT_FALSE(has(r.err, "(hidden: no dialog)")) << r.err;

    const std::string missing = t.path("missing.txt");
    const auto w = run_program({images, "--recompiler-map", missing}, {"M1_QUIT_AFTER=30"}, t);
    ASSERT_EQ(w.exit_code, 0) << w.err;
    const std::string warning = "Couldn't recompile the game (" + missing +
                                " missing or unusable, or no executable memory): running it on the slower "
                                "interpreter instead.\n";
    EXPECT_TRUE(w.err.starts_with(warning)) << w.err;
    EXPECT_TRUE(has(w.err, "(hidden: no dialog) " + warning)) << w.err;
    EXPECT_GT(frames_run(w.err, 30), 5) << w.err;
}

// The code map that ships, found beside the build as a player's run of one
// cabinet finds it: no warning, native code built from the reset address
// (with inline operations); --interp keeps the interpreter.
TEST(ProgramRun, TheShippedCodeMapRecompilesTheTestGame) {
    temp_tree t;
    const std::string images = t.folder("game");
    test_support::build_end_to_end_game().write_images(images);
    const auto r = run_program({images, "--arcade"}, {"M1_QUIT_AFTER=30"}, t);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r.err, m, std::regex("recompiled ([0-9]+) functions \\([0-9]+ instructions, ([0-9]+) native operations\\)")))
        << r.err;
    EXPECT_GT(std::stoul(m[1]), 0u) << r.err;
    EXPECT_GT(std::stoul(m[2]), 0u) << r.err;
    EXPECT_FALSE(has(r.err, "Couldn't recompile")) << r.err;
    EXPECT_GT(frames_run(r.err, 30), 5) << r.err;

    const auto i = run_program({images, "--interp", "--arcade"}, {"M1_QUIT_AFTER=30"}, t);
    ASSERT_EQ(i.exit_code, 0) << i.err;
    EXPECT_FALSE(has(i.err, "recompiled")) << i.err;
    EXPECT_GT(frames_run(i.err, 30), 5) << i.err;
}

// The end-to-end test game from a code map made by the recompiler's own
// tooling: the program builds every function of it and interprets nothing
// (the runtime notes each interpreted address in its entries file).
TEST(ProgramRun, TheTestGameRunsRecompiledWithNothingInterpreted) {
    temp_tree t;
    const std::string images = t.folder("game");
    test_support::build_end_to_end_game().write_images(images);
    const std::string map = t.path("test_game.map");
    const size_t functions = test_support::write_end_to_end_code_map("m1e2e", map);
    ASSERT_GT(functions, 0u);
    const std::string interpreted = t.path("interpreted.txt");
    const auto r = run_program({images, "--recompiler-map", map},
                               {"M1_DATA=" + t.path("data"), "M1_QUIT_AFTER=60", "REC_RUNTIME_ENTRIES=" + interpreted}, t);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex("recompiled ([0-9]+) functions \\(([0-9]+) instructions,")))
        << r.err;
    EXPECT_EQ(std::stoul(m[1]), functions) << r.err;
    EXPECT_GT(std::stoul(m[2]), 15u) << "the whole loop, not just the reset jump: " << r.err;
    EXPECT_GT(frames_run(r.err, 60), 10) << r.err;
    EXPECT_FALSE(std::filesystem::exists(interpreted)) << read_text(interpreted);
}

// A set whose CRCs match but whose program is not the game: the V60 stops
// on an instruction it can't run, recompiled or not, and the box says what
// that means for the set.
TEST(ProgramRun, ADamagedProgramStopsWithTheCpusMessageAndWhatItMeans) {
    temp_tree t;
    const std::string sets = t.folder("sets");
    test_support::make_synthetic_set(game::vr::ROMSET).write(sets, game::vr::ROMSET);
    for (const char* engine : {"--recompiler", "--interp"}) {
        std::vector<std::string> args = {"--roms", sets};
        if (std::string(engine) == "--interp") args.push_back(engine);
        const std::string data = t.path(std::string("data") + engine);
        const auto r = run_program(args, {"M1_DATA=" + data, "M1_QUIT_AFTER=60"}, t);
        EXPECT_EQ(r.exit_code, 1) << engine << "\n" << r.err;
        const std::string log = read_text(data + "/log.txt");
        std::smatch m;
        EXPECT_TRUE(std::regex_search(log, m,
                                      std::regex("\\(hidden: no dialog\\) [^\n]+\n\nThe set's program stopped on an "
                                                 "instruction the emulator can't run, so the set may be damaged or "
                                                 "not the game it claims to be\\.\n")))
            << engine << "\n" << log;
        EXPECT_TRUE(has(r.err, "The set's program stopped")) << engine << "\n" << r.err;
    }
}

TEST(ProgramRun, AnImageFolderWithoutARequiredImageEndsWithOne) {
    temp_tree t;
    const std::string images = write_idle_images(t);
    std::filesystem::remove(images + "/sndcpu.bin");
    const auto r = run_program({images}, {"M1_QUIT_AFTER=1"}, t);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "missing " + images +
                         "/sndcpu.bin (a folder of extracted images needs maincpu.bin, copro_tables.bin, "
                         "polygons.bin, sndcpu.bin, pcm1.bin and pcm2.bin; without its maincpu.bin the game "
                         "comes from vr.zip and model1io.zip in the ROM folder, --roms FOLDER)\n");
}

TEST(ProgramRun, JunkV60CodeEndsTheRunWithOneAndItsMessage) {
    temp_tree t;
    const std::string images = write_idle_images(t);
    test_support::write_bytes(images + "/maincpu.bin", v60asm::boot_image({0x5F, 0x02}));
    const auto r = run_program({images, "--arcade"}, {"M1_QUIT_AFTER=30"}, t);
    EXPECT_EQ(r.exit_code, 1) << r.err;  // not a signal and its core dump
    EXPECT_TRUE(has(r.err, "Unhandled 5F opcode at 00001000\n")) << r.err;
    EXPECT_TRUE(has(r.err, "(hidden: no dialog) Unhandled 5F opcode at 00001000\n")) << r.err;
    EXPECT_FALSE(has(r.err, "the run:")) << r.err;
}

TEST(ProgramRun, NoVideoEndsTheRunWithOneAndNoDialog) {
    temp_tree t;
    const auto r = run_program({write_idle_images(t), "--interp", "--arcade"},
                               {"SDL_VIDEO_DRIVER=no-such-driver", "M1_QUIT_AFTER=1"}, t);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("Couldn't start the video: ")) << r.err;
    EXPECT_TRUE(has(r.err, "\n(hidden: no dialog) Couldn't start the video: ")) << r.err;
    EXPECT_FALSE(has(r.err, "the run:")) << r.err;
}

TEST(ProgramRun, AZipSetFromTheRomsOptionBuildsTheMachine) {
    temp_tree t;
    const std::string data = t.path("data");
    test_support::make_synthetic_set(game::vr::ROMSET).write(t.path("sets"), game::vr::ROMSET);
    // The set's program is no real game, so no pass runs it (and in arcade
    // style no hidden boot does either).
    const auto r =
        run_program({"--roms=" + t.path("sets"), "--arcade"}, {"M1_DATA=" + data, "M1_QUIT_AFTER=0"}, t);
    const std::string log = read_text(data + "/log.txt");
    ASSERT_EQ(r.exit_code, 0) << log;
    EXPECT_TRUE(has(log, "ROM folder (--roms): " + t.path("sets") + "\nthe game from the ROM folder " +
                             t.path("sets") + "\n")) << log;
    EXPECT_EQ(frames_run(log, 0), 0) << log;
}

// A run that is not hidden but has no desktop: no box can be shown, and the
// log is a file, so the text the box had goes to the terminal the program was
// started from, with the log's path.
TEST(ProgramRun, TextNoBoxCouldShowReachesTheTerminal) {
    temp_tree t;
    test_support::make_synthetic_set(game::vr::ROMSET).write(t.path("sets"), game::vr::ROMSET);
    const struct {
        const char* name;  // also the data folder's name
        std::vector<std::string> args;
        const char* video;
        std::vector<std::string> told;
    } cases[] = {
        {"no-set", {}, "SDL_VIDEO_DRIVER=dummy",
         {"Choose your copy of Virtua Racing: the arcade \"vr\" set (vr.zip).\n\n",
          "It's copied into " + t.path("no-set") + "/roms, so you only do this once.\n\n(the log: " +
              t.path("no-set") + "/log.txt)\n"}},
        {"no-video", {"--roms", t.path("sets"), "--interp", "--arcade"}, "SDL_VIDEO_DRIVER=no-such-driver",
         {"Couldn't start the video: ", "\n\n(the log: " + t.path("no-video") + "/log.txt)\n"}},
    };
    for (const auto& c : cases) {
        const std::string data = t.path(c.name);
        const auto r = run_program(c.args, {"M1_DATA=" + data, c.video, "M1_QUIT_AFTER=0", "DISPLAY", "WAYLAND_DISPLAY"},
                                   t, false);
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_TRUE(r.err.starts_with(c.told.front())) << c.name << ": " << r.err;
        EXPECT_TRUE(r.err.ends_with(c.told.back())) << c.name << ": " << r.err;
        EXPECT_TRUE(has(read_text(data + "/log.txt"), c.told.front())) << c.name;
    }
}

} // namespace
