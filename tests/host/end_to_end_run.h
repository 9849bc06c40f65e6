#pragma once
// Whole runs of the program on the end-to-end test game, hidden in an x11
// window on the display the test script gives, from a working folder "work"
// whose "build" receives the read-back pictures.
#include "tests/startup/probe_run.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/binary_file.h"
#include "tests/support/end_to_end_code_map.h"
#include "tests/support/end_to_end_game.h"
#include "tests/support/test_display.h"
#include "tests/support/video_board.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <unistd.h>

namespace host_test {

// The board that runs a test game's first frames for its code map.
inline test_support::video_game code_map_game{"m1map"};

// A code map for the test game in `images` (whichever variant a test wrote
// there), written to `path`; made once per program in a process. The runs
// are recompiled, as a player's game runs: interpreted, a sanitized build
// spent minutes on the frames some runs wait for.
inline bool write_code_map_for(const std::string& images, const std::string& path) {
    const auto bytes = [&](const char* name) {
        const std::filesystem::path file = images + "/" + name;
        return std::filesystem::exists(file) ? test_support::read_binary(file) : std::vector<uint8_t>{};
    };
    test_support::end_to_end_game game;
    game.program = bytes("maincpu.bin");
    game.polygons = bytes("polygons.bin");
    game.ioboard = bytes("ioboard.bin");
    static std::map<std::vector<uint8_t>, std::string> made;  // program and I/O board -> the map's text
    std::vector<uint8_t> key = game.program;
    key.insert(key.end(), game.ioboard.begin(), game.ioboard.end());
    auto it = made.find(key);
    if (it == made.end()) {
        if (test_support::write_end_to_end_code_map("m1map", path, 3, game) == 0) return false;
        std::ifstream in(path);
        it = made.emplace(std::move(key), std::string(std::istreambuf_iterator<char>(in), {})).first;
    }
    std::ofstream(path) << it->second;
    return true;
}

class end_to_end_run : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test_support::has_display()) GTEST_SKIP() << "no display";
        images = t.folder("images");
        test_support::build_end_to_end_game().write_images(images);
        t.folder("work/build");
        // The overlay's documents and fonts, found from the working folder.
        std::filesystem::create_directory_symlink(test_support::source_path("assets"), t.path("work/assets"));
    }

    // `env` entries come before the defaults (x11, the dummy sound, hidden),
    // so a test's own driver wins; `args` follow the program's own.
    startup_test::probe_result run(std::vector<std::string> env, const std::string& settings = "",
                                   const std::vector<std::string>& args = {}) {
        if (!settings.empty()) t.file("images/settings.ini", settings);
        for (const char* e : {"SDL_VIDEO_DRIVER=x11", "SDL_AUDIO_DRIVER=dummy", "M1_HIDDEN=1"}) {
            const std::string name = std::string(e).substr(0, std::string(e).find('=') + 1);
            bool given = false;
            // "NAME=value" gives a switch, a bare "NAME" takes it away.
            for (const std::string& own : env) given = given || own.starts_with(name) || own + "=" == name;
            if (!given) env.push_back(e);
        }
        char here[4096];
        EXPECT_NE(getcwd(here, sizeof here), nullptr);
        EXPECT_EQ(chdir(t.path("work").c_str()), 0);
        const std::string map = t.path("test_game.map");
        EXPECT_TRUE(write_code_map_for(images, map)) << "no code map for the test game";
        std::vector<std::string> all = {images, "--recompiler-map", map};
        all.insert(all.end(), args.begin(), args.end());
        auto r = startup_test::run_probe(all, env, t.path());
        EXPECT_EQ(chdir(here), 0);
        return r;
    }

    startup_test::temp_tree t;
    std::string images;
};

} // namespace host_test
