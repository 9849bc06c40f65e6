// The loop's race replays around a scripted session: a session error ends
// the replay with its toast, a refused start changes nothing, the gamepad's
// table, the pace's refresh rate, and screenshots of the playback picture.
#include "host/race_replay.h"

#include "host/presentation.h"
#include "startup/settings.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/scripted_replay.h"
#include "tests/support/video_board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives the loop's replay through a scripted session, with one board as the live machine and
// another as the playback machine. Each test sets the answers the next session will give, starts
// the replay, then runs passes and looks at the pause flag, the toasts and the picture chosen for
// upload. Replay pictures are copied into the live board's frame picture, which therefore has to
// match them in size. The last tests need no loop: they check the gamepad and refresh rate
// functions from tables, and screenshots with a playback machine set.
test_support::video_game replay_game{"m1replay"};

using test_support::scripted_support;

// The loop works on the boards, host, pause flag and toasts held here. It is declared last so that
// it is destroyed first, while they still exist.
struct RaceReplayLoop : ::testing::Test {
    RaceReplayLoop() : live(replay_game.make_board({})), shown(replay_game.make_board({})) {
        // Set before any start, because the session made by a start takes its playback board from
        // these prepared answers.
        support().next.shown = shown.get();
        loop = std::make_unique<loop_replay>(test_support::scripted_loop_context(*live, host, paused, toasts));
    }
    scripted_support& support() { return host.support; }

    std::unique_ptr<model1> live, shown;
    test_support::scripted_replay_host host;
    bool paused = false;
    std::vector<std::string> toasts;
    std::unique_ptr<loop_replay> loop;
};

TEST_F(RaceReplayLoop, ASessionErrorEndsTheReplayWithItsToast) {
    // Only advancing fails: the start still succeeds, and the error appears on the first pass.
    support().next.advance_answer = "replay scene is unavailable";
    loop->start(false, true);  // "Watch replay": playing, the game was running
    ASSERT_TRUE(loop->open());
    EXPECT_TRUE(paused) << "the live game holds behind the replay";
    const bitmap_rgb32* upload = nullptr;
    loop->pass(false, false, 60.0, nullptr, upload);
    EXPECT_FALSE(loop->open());
    EXPECT_EQ(upload, nullptr) << "nothing more this pass";
    // The session is stopped once, although the replay ends through an error and not through a
    // request to close.
    EXPECT_EQ(support().made->stops, 1);
    EXPECT_FALSE(paused) << "the pause of before";
    // Closing reports first and the reason follows, so the error is the last toast added.
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_EQ(toasts[0], "Replay closed; live race restored");
    EXPECT_EQ(toasts[1], "Replay stopped: replay scene is unavailable");
}

TEST_F(RaceReplayLoop, ARefusedStartChangesNothing) {
    support().next.start_answer = "No race replay is available yet";
    loop->start(true, false);
    EXPECT_FALSE(loop->open());
    EXPECT_FALSE(paused) << "the loop pauses a refused Replay row itself";
    // The refusing start answer is still set, yet the second toast is the solo game one: this
    // check comes before the session's own answer.
    support().allowed = false;
    loop->start(true, false);
    EXPECT_EQ(toasts, (std::vector<std::string>{"No race replay is available yet",
                                                "Race replay is available only in a solo Virtua Racing game"}));
}

TEST_F(RaceReplayLoop, TheReplayPictureGoesOverTheLiveOne) {
    loop->start(true, false);
    ASSERT_TRUE(loop->open());
    // One flat colour, so that a picture left over from the live board can't pass for the copied
    // one.
    shown->frame_picture.pixels.assign(shown->frame_picture.pixels.size(), 0x123456);
    const bitmap_rgb32* upload = nullptr;
    loop->pass(false, false, 0.0, nullptr, upload);
    // The upload is the live board's own picture with the playback pixels copied in, not a pointer
    // to the playback board's picture.
    EXPECT_EQ(upload, &live->frame_picture);
    EXPECT_EQ(live->frame_picture.pixels, shown->frame_picture.pixels);
    // The live picture step may draw over it: copied once more before the upload.
    live->frame_picture.pixels.assign(live->frame_picture.pixels.size(), 0);
    // Cleared so that the second copy has to choose the upload itself.
    upload = nullptr;
    loop->copy_again(upload);
    EXPECT_EQ(live->frame_picture.pixels, shown->frame_picture.pixels);
    EXPECT_EQ(upload, &live->frame_picture);

    // A playback picture of another size ends the replay.
    shown->set_render_scale(2);
    // The doubled scale gives the playback picture more pixels than the live one can take, so the
    // pass closes the replay instead of copying.
    loop->pass(false, false, 0.0, nullptr, upload);
    EXPECT_FALSE(loop->open());
    EXPECT_EQ(toasts.back(), "Replay picture size differs from the live display");
}

TEST(RaceReplayControls, PadCommandsAndThePacesRefreshRate) {
    // The label decides where it is known: the east button gives 1 when labelled as a cross, and
    // the south button gives 0 when labelled B. With an unknown label the position decides, south
    // giving 1 and north 3. Holding view turns start and the right shoulder into 0, while d-pad
    // left still gives 6.
    const struct {
        int button;
        SDL_GamepadButtonLabel label;
        bool view_held;
        int command;
    } pads[] = {
        {SDL_GAMEPAD_BUTTON_SOUTH, SDL_GAMEPAD_BUTTON_LABEL_A, false, 1},
        {SDL_GAMEPAD_BUTTON_EAST, SDL_GAMEPAD_BUTTON_LABEL_CROSS, false, 1},  // by its label, not its place
        {SDL_GAMEPAD_BUTTON_NORTH, SDL_GAMEPAD_BUTTON_LABEL_Y, false, 3},
        {SDL_GAMEPAD_BUTTON_WEST, SDL_GAMEPAD_BUTTON_LABEL_TRIANGLE, false, 3},
        {SDL_GAMEPAD_BUTTON_SOUTH, SDL_GAMEPAD_BUTTON_LABEL_B, false, 0},
        {SDL_GAMEPAD_BUTTON_SOUTH, SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN, false, 1},
        {SDL_GAMEPAD_BUTTON_NORTH, SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN, false, 3},
        {SDL_GAMEPAD_BUTTON_EAST, SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN, false, 0},
        {SDL_GAMEPAD_BUTTON_START, SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN, false, 2},
        {SDL_GAMEPAD_BUTTON_START, SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN, true, 0},
        {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN, false, 4},
        {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN, true, 0},
        {SDL_GAMEPAD_BUTTON_DPAD_LEFT, SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN, true, 6},
        {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN, false, 7},
        {SDL_GAMEPAD_BUTTON_DPAD_UP, SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN, false, 8},
        {SDL_GAMEPAD_BUTTON_DPAD_DOWN, SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN, false, 9},
        {SDL_GAMEPAD_BUTTON_GUIDE, SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN, false, 0},
    };
    for (const auto& p : pads)
        EXPECT_EQ(replay_pad_command(p.button, p.label, p.view_held), p.command)
            << p.button << " label " << p.label << " view " << p.view_held;

    // The first row is the one case that keeps the display's rate, and each later row changes a
    // single condition from it. A result of 0 means there is no rate to pace by, so 60 comes back
    // as 60 or not at all, which makes the exact comparison sound.
    const struct {
        const char* name;
        bool hidden, no_even_pace, vsync, occluded;
        double refresh, expected;
    } rates[] = {
        {"in step with the display", false, false, true, false, 60.0, 60.0},
        {"M1_NO_EVEN_PACE", false, true, true, false, 60.0, 0.0},
        {"hidden", true, false, true, false, 60.0, 0.0},
        {"no vsync", false, false, false, false, 60.0, 0.0},
        {"out of sight", false, false, true, true, 60.0, 0.0},
        {"rate unknown", false, false, true, false, 0.0, 0.0},
    };
    for (const auto& r : rates)
        EXPECT_EQ(replay_refresh_rate(r.refresh, r.hidden, r.no_even_pace, r.vsync, r.occluded), r.expected) << r.name;
}

// Screenshots during a replay save the playback machine's picture, or
// refuse one of another size than the live display.
TEST(RaceReplayControls, ScreenshotsTakeThePlaybackPicture) {
    auto live = replay_game.make_board({});
    auto playback = replay_game.make_board({});
    playback->frame_picture.pixels.assign(playback->frame_picture.pixels.size(), 0x00FF8040);
    presentation p;
    // With a playback machine set, the capture reads its picture although the live board is the
    // one passed in. The pointer is borrowed, so the board has to outlive its use here.
    p.replay_machine = playback.get();
    app_settings settings;
    settings.scale = 1;
    settings.antialiasing = 1;
    std::vector<uint32_t> out;
    int w = 0, h = 0;
    const uint32_t* pixels = capture_picture(p, *live, settings, out, w, h);
    ASSERT_NE(pixels, nullptr);
    // The sizes are compared too, so a width or height that doesn't fit the playback picture fails
    // as well.
    EXPECT_TRUE(std::vector<uint32_t>(pixels, pixels + size_t(w) * size_t(h)) == playback->frame_picture.pixels);

    // Only the playback board grows, so its picture no longer has the live display's size and the
    // screenshot answers with the refusal text.
    playback->set_render_scale(2);
    const startup_test::temp_tree t;
    EXPECT_EQ(take_screenshot(p, *live, settings, t.path(), "vr"),
              "Replay screenshot failed: picture size differs from the display");
}

} // namespace
