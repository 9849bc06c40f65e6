#pragma once
// Whole runs of the program on the end-to-end test game, hidden in an x11
// window on the display the test script gives, from a working folder "work"
// whose "build" receives the read-back pictures.
#include "tests/startup/probe_run.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/end_to_end_game.h"
#include "tests/support/test_display.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace host_test {

class end_to_end_run : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test_support::has_display()) GTEST_SKIP() << "no display";
        images = t.folder("images");
        test_support::build_end_to_end_game().write_images(images);
        t.folder("work/build");
        // The overlay's documents and fonts, found from the working folder.
        std::filesystem::create_directory_symlink(M1_SOURCE_DIR "/assets", t.path("work/assets"));
    }

    // `env` entries come before the defaults (x11, the dummy sound, hidden),
    // so a test's own driver wins.
    startup_test::probe_result run(std::vector<std::string> env, const std::string& settings = "") {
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
        auto r = startup_test::run_probe({images, "--interp"}, env, t.path());
        EXPECT_EQ(chdir(here), 0);
        return r;
    }

    startup_test::temp_tree t;
    std::string images;
};

} // namespace host_test
