// The qualifying run on the player's own set, recompiled as the program runs
// it: the test menu set to the easier difficulty and left, a credit on the
// Beginner course driven to the finish, the initials entered and kept in
// the rankings. Skipped without M1_ROMS naming the set's folder.
#include "board/model1.h"
#include "game/registry.h"
#include "game/vr/romset.h"
#include "host/recompile.h"
#include "rec/runtime.h"
#include "startup/romset.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

TEST(RealGame, TheQualifyingRunPassesItsChecks) {
    const char* roms = std::getenv("M1_ROMS");
    if (!roms || !std::filesystem::exists(std::string(roms) + "/" + game::vr::ROMSET.zip))
        GTEST_SKIP() << "needs the player's set: M1_ROMS=<folder with vr.zip and model1io.zip>";
    const romset::definition& def = game::vr::ROMSET;
    romset::load_result set = romset::load(def, {std::string(roms) + "/" + def.zip,
                                                 std::string(roms) + "/" + romset::io_archive(def)});
    ASSERT_TRUE(set.ok) << set.message;
    model1 m(std::move(set.regions));
    rec::attach(m.cpu, "vr");
    ASSERT_TRUE(recompile_game(m, test_support::source_path("assets/games/vr/vr_map.txt")));
    m.v60_slice_runner = [](int cycles) { rec::run(cycles); };
    m.reset();
    rec::attach(m.cpu, "vr");

    auto run = game::make_auto_play("vr", "qualifying", 0, true);
    ASSERT_NE(run, nullptr);
    std::string failure;
    for (int n = 1; n <= run->frame_budget() && failure.empty(); ++n) {
        // As the program's loop hands a driver's inputs to the machine.
        const input_frame in = run->machine_inputs(n, m);
        for (int i = 0; i < 3; ++i) m.input_bytes[i] = static_cast<uint8_t>(~in.buttons[static_cast<size_t>(i)]);
        for (int i = 0; i < 8; ++i)
            if (in.analog[static_cast<size_t>(i)] >= 0)
                m.set_analog_input(i, static_cast<uint8_t>(in.analog[static_cast<size_t>(i)]));
        m.run_frame();
        failure = run->check_frame(n, m);
    }
    EXPECT_EQ(failure, "");
    EXPECT_EQ(run->verdict(), "");
    m.v60_slice_runner = nullptr;
    rec::detach(m.cpu);
}

} // namespace
