// The player's own Virtua Racing set recompiled the way the program does it
// (the shipped code map, recompile_game) against the same set on the
// interpreter, machine frame by machine frame. No set ships with the
// project: the test runs only where M1_ROMS names a folder holding vr.zip
// and model1io.zip, and is skipped elsewhere.
#include "board/model1.h"
#include "game/vr/romset.h"
#include "host/recompile.h"
#include "rec/runtime.h"
#include "startup/romset.h"
#include "tests/support/machine_hash.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

std::unique_ptr<model1> load_machine(const std::string& folder, std::string& error) {
    const romset::definition& def = game::vr::ROMSET;
    romset::load_result result =
        romset::load(def, {folder + "/" + def.zip, folder + "/" + romset::io_archive(def)});
    if (!result.ok) {
        error = result.message;
        return nullptr;
    }
    auto machine = std::make_unique<model1>(std::move(result.regions));
    machine->enable_sound();
    return machine;
}

TEST(RealGame, SixHundredFramesRecompiledEqualTheInterpreters) {
    const char* roms = std::getenv("M1_ROMS");
    if (!roms || !std::filesystem::exists(std::string(roms) + "/" + game::vr::ROMSET.zip))
        GTEST_SKIP() << "needs the player's set: M1_ROMS=<folder with vr.zip and model1io.zip>";
    std::string error;
    auto interpreted = load_machine(roms, error);
    ASSERT_NE(interpreted, nullptr) << error;
    auto recompiled = load_machine(roms, error);
    ASSERT_NE(recompiled, nullptr) << error;

    rec::attach(recompiled->cpu, "vr");
    ASSERT_TRUE(recompile_game(*recompiled, test_support::source_path("assets/games/vr/vr_map.txt")));
    recompiled->v60_slice_runner = [](int cycles) { rec::run(cycles); };
    interpreted->reset();
    recompiled->reset();
    rec::attach(recompiled->cpu, "vr");
    for (int frame = 0; frame < 600; ++frame) {
        interpreted->run_frame();
        recompiled->run_frame();
        ASSERT_EQ(test_support::machine_hash(*interpreted), test_support::machine_hash(*recompiled))
            << "machine frame " << frame;
    }
    recompiled->v60_slice_runner = nullptr;
    rec::detach(recompiled->cpu);
}

} // namespace
