// Booting a machine: in PC play style the boot runs hidden and silent until
// the game has booted (at most 900 frames); in arcade play style it is left
// to the visible run.
#include "board/model1.h"
#include "game/vr/controls.h"
#include "game/vr/romset.h"
#include "host/boot.h"
#include "host/scene_change.h"
#include "tests/support/end_to_end_board.h"
#include "tests/support/end_to_end_game.h"
#include "tests/support/null_game_host.h"
#include "tests/support/test_game.h"

#include <gtest/gtest.h>

namespace {

const test_support::registered_game boot_game{{.id = "m1boot", .title = "Boot test", .boot_word = 0x17F0}};

class counting_host final : public test_support::null_game_host {
public:
    const ::romset::definition& romset() const override { return game::vr::ROMSET; }
    const control_profile& controls() const override { return game::vr::CONTROLS; }
    void after_boot() override { ++after_boots; }
    int after_boots = 0;
};

// The test game with its sound board, booting as `boot` says.
std::unique_ptr<model1> make_board(test_support::end_to_end_boot boot) {
    return test_support::make_end_to_end_sound_board("m1boot", test_support::build_end_to_end_game({}, boot));
}

TEST(BootMachine, PcStyleRunsTheBootHiddenAndSilent) {
    // The frame the game first counts as booted, found one frame at a time.
    // About 40 frames in (the loop makes a few passes a frame).
    auto reference = make_board({.boot_word_from = 100});
    reference->reset();
    uint64_t booted_after = 0;
    while (!reference->past_boot() && booted_after < 2000) {
        reference->run_frame();
        ++booted_after;
    }
    ASSERT_GT(booted_after, 30u) << "the word comes late in the boot";
    ASSERT_LT(booted_after, 900u);
    ASSERT_FALSE(reference->samples.empty()) << "a frame makes sound, so its absence below means something";

    const struct {
        const char* name;
        uint32_t boot_word_from;
        bool pc_style;
        uint64_t hidden;
        bool booted;
    } cases[] = {
        {"PC style, booted late", 100, true, booted_after, true},
        {"PC style, never booted", 0, true, most_boot_frames, false},
        {"arcade style", 100, false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = make_board({.boot_word_from = c.boot_word_from});
        counting_host host;
        scene_change_tracker tracker;
        uint64_t hidden = 99;
        boot_machine({*m, host, c.pc_style, nullptr, &tracker, &hidden});
        EXPECT_EQ(hidden, c.hidden);
        EXPECT_EQ(m->frame_number, c.hidden) << "frames run";
        EXPECT_EQ(m->past_boot(), c.booted) << "the first frame shown is past the boot";
        EXPECT_TRUE(m->samples.empty()) << "no boot sound is queued";
        EXPECT_TRUE(m->frame_output);
        EXPECT_EQ(host.after_boots, c.pc_style ? 1 : 0);
        EXPECT_TRUE(tracker.hold);
        EXPECT_EQ(tracker.counter, 1);
    }
}

} // namespace
