#pragma once
// Whole runs of the program on the race test game's extracted images (their
// folder is the run's data folder: settings, saves), hidden, on SDL's dummy
// drivers.
#include "tests/host/program_run.h"
#include "tests/support/race_cabinet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host_test {

class race_game_run : public testing::Test {
protected:
    void SetUp() override { test_support::race_io_game().write_images(images); }
    // The program on the images, `args` after them.
    startup_test::probe_result run_on_images(const std::vector<std::string>& env, std::vector<std::string> args) {
        args.insert(args.begin(), images);
        return run_program(args, env, t);
    }

    startup_test::temp_tree t;
    const std::string images = t.folder("images");
};

} // namespace host_test
