// The end-to-end test game recompiled the way the program does it (a code
// map file made by the recompiler's own run-and-analyse tooling, then
// recompile_game on the machine's program region) against the same game on
// the interpreter, machine frame by machine frame.
#include "board/model1.h"
#include "host/recompile.h"
#include "rec/runtime.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/end_to_end_board.h"
#include "tests/support/end_to_end_code_map.h"
#include "tests/support/machine_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace test_support;

// "m1e2e" is the test game id end_to_end_game_test.cpp registers in this
// test program.
TEST(RecompiledGame, EveryFrameEqualsTheInterpreters) {
    startup_test::temp_tree t;
    const std::string map = t.path("test_game.map");
    ASSERT_GT(write_end_to_end_code_map("m1e2e", map), 0u);

    auto interpreted = make_end_to_end_board("m1e2e");
    auto recompiled = make_end_to_end_board("m1e2e");
    // As the program starts: attach, build from the map, then boot (a
    // machine reset, and the coroutine started over by attaching again).
    rec::attach(recompiled->cpu, "m1e2e");
    ASSERT_TRUE(recompile_game(*recompiled, map));
    recompiled->v60_slice_runner = [](int cycles) { rec::run(cycles); };
    auto boot = [&] {
        interpreted->reset();
        recompiled->reset();
        rec::attach(recompiled->cpu, "m1e2e");
    };
    boot();

    // Several passes of the loop after the boot-time tables: every path of
    // the program, many times over; then a boot in the middle of a pass,
    // with native code on the coroutine's stack, and the whole run again.
    constexpr int frames = 60;
    uint32_t passes = 0;
    for (int frame = 0; frame < 2 * frames; ++frame) {
        if (frame == frames) {
            passes = recompiled->read32(end_to_end_pass_counter);
            boot();
        }
        interpreted->run_frame();
        recompiled->run_frame();
        ASSERT_EQ(machine_hash(*interpreted), machine_hash(*recompiled)) << "machine frame " << frame;
    }
    EXPECT_GE(passes, 15u);
    EXPECT_GE(recompiled->read32(end_to_end_pass_counter), 2 * passes) << "work RAM survives the boot";
    EXPECT_EQ(rec::fallback_count(), 0u) << "first interpreted at " << std::hex << rec::first_fallback_address();
    recompiled->v60_slice_runner = nullptr;
    rec::detach(recompiled->cpu);
}

} // namespace
