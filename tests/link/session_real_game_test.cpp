// Two players of the player's own Virtua Racing set in one session: the
// second joins and both cabinets boot linked; both race, and the race so far
// is replayed on each cabinet. No set ships with the project: the tests run
// only where M1_ROMS names a folder holding vr.zip and model1io.zip, and are
// skipped elsewhere.
#include "game/input_frame.h"
#include "game/registry.h"
#include "game/vr/romset.h"
#include "host/session_pacing.h"
#include "link/cabinet_displays.h"
#include "link/session_players.h"
#include "link/session_replay.h"
#include "startup/romset.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/build_paths.h"
#include "tests/support/has_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

class RealGameSession : public testing::Test {
protected:
    void SetUp() override {
        const char* roms = std::getenv("M1_ROMS");
        if (!roms || !std::filesystem::exists(std::string(roms) + "/" + game::vr::ROMSET.zip))
            GTEST_SKIP() << "needs the player's set: M1_ROMS=<folder with vr.zip and model1io.zip>";
        const romset::definition& def = game::vr::ROMSET;
        romset::load_result loaded =
            romset::load(def, {std::string(roms) + "/" + def.zip, std::string(roms) + "/" + romset::io_archive(def)});
        ASSERT_TRUE(loaded.ok) << loaded.message;
        regions = std::move(loaded.regions);
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        sdl_started = true;
    }

    void TearDown() override {
        // The cabinets and their window go before SDL does.
        s.reset();
        if (sdl_started) SDL_Quit();
    }

    // Cabinet 1 booted in a hidden window, then player 2's join carried
    // out: both cabinets boot linked. The join's log is kept in `join_log`.
    void start_two_players() {
        s = std::make_unique<session_state>();
        s->regions = std::move(regions);
        s->data_folder = t.folder("data");
        s->assets_folder = test_support::source_path("assets");
        s->quit_after = 1000;  // no saves into the temporary folder's neighbours
        const std::unique_ptr<game_host> probe = make_game_host();
        s->profile = probe->local_multiplayer();
        ASSERT_TRUE(s->hints.read(s->assets_folder + "/games/vr/vr_map.txt"));
        ASSERT_TRUE(boot_cabinet(*s, 0));
        s->cabinets[0]->settings.renderer_3d = 0;
        auto display = std::make_shared<local_display>();
        display->window = SDL_CreateWindow("players", 1280, 480, SDL_WINDOW_HIDDEN);
        display->renderer = display->window ? SDL_CreateRenderer(display->window, "software") : nullptr;
        ASSERT_NE(display->renderer, nullptr) << SDL_GetError();
        s->cabinets[0]->display = display;
        ASSERT_TRUE(check_cabinet_boot(*s));
        ASSERT_TRUE(setup_cabinet_link(*s));

        testing::internal::CaptureStderr();
        request_player_join(*s, 0);
        const bool joined = prepare_linked_session(*s);
        join_log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(joined) << join_log;
    }

    const startup_test::scoped_env software{"SDL_RENDER_DRIVER", "software"};
    startup_test::temp_tree t;
    model1::regions regions;
    std::unique_ptr<session_state> s;
    std::string join_log;
    bool sdl_started = false;
};

// Cabinet `slot`'s phase, for a failure's message.
std::string phase_text(session_state& s, int slot) {
    session_cabinet& c = *s.cabinets[static_cast<size_t>(slot)];
    const race_phase_info p = c.host->race_phase(c);
    return "cabinet " + std::to_string(slot + 1) + " state " + std::to_string(p.phase) + ", " +
           std::to_string(p.participants) + " participants";
}

// One session frame with the drivers' inputs in the player cabinets where
// the players' controls would go, and the steps run_session_frames takes
// around the frame: the hosts' frame step, the replay capture, the linked
// frame and its finish (frame count, replay step, sound).
void drive_session_frame(session_state& s, std::array<std::unique_ptr<game::auto_play>, 2>& drivers, int n) {
    for (int slot = 0; slot < s.player_count; ++slot) {
        session_cabinet& c = *s.cabinets[static_cast<size_t>(slot)];
        const input_frame in = drivers[static_cast<size_t>(slot)]->machine_inputs(n, c);
        for (size_t i = 0; i < 3; ++i) c.input_bytes[i] = static_cast<uint8_t>(~in.buttons[i]);
        for (int i = 0; i < 8; ++i)
            if (in.analog[static_cast<size_t>(i)] >= 0)
                c.set_analog_input(i, static_cast<uint8_t>(in.analog[static_cast<size_t>(i)]));
        c.compose_parts = c.composes;
        c.host->on_frame();
    }
    for (int slot = 0; slot < s.player_count; ++slot)
        if (replay_support* r = s.cabinets[static_cast<size_t>(slot)]->host->replay()) r->capture_frame();
    run_session_frame(s);
    ASSERT_TRUE(finish_session_frame(s, false, 0));
}

bool has_lit_pixel(const bitmap_rgb32& p) {
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if ((p.at(x, y) & 0xFFFFFF) != 0) return true;
    return false;
}

TEST_F(RealGameSession, TwoPlayersReachALinkedBoot) {
    ASSERT_NO_FATAL_FAILURE(start_two_players());
    EXPECT_TRUE(
        test_support::has(join_log, "two cabinets: player 2 joined, two cabinets running, split-screen enabled\n"))
        << join_log;
    EXPECT_EQ(s->player_count, 2);
    EXPECT_TRUE(s->local_link);
    EXPECT_EQ(s->cabinets[0]->context->link_role, 1);
    EXPECT_EQ(s->cabinets[1]->context->link_role, 2);
}

TEST_F(RealGameSession, BothPlayersReplayTheRaceSoFar) {
    ASSERT_NO_FATAL_FAILURE(start_two_players());
    session_state& session = *s;
    // Both players coin up, start and drive at the same frames as the
    // plain scripted run does from power-on: coin at 3000, start at 3120,
    // the accelerator and wheel from 3130.
    std::array<std::unique_ptr<game::auto_play>, 2> drivers{game::make_auto_play("vr", "", 0, false),
                                                            game::make_auto_play("vr", "", 0, false)};
    ASSERT_TRUE(drivers[0] && drivers[1]);
    constexpr int driving_from = 3130, frame_budget = 9000;
    int n = 1;
    for (; n <= frame_budget && !(n > driving_from && session.cabinets[0]->host->racing()); ++n)
        ASSERT_NO_FATAL_FAILURE(drive_session_frame(session, drivers, n));
    ASSERT_LE(n, frame_budget) << "cabinet 1 never raced within " << frame_budget << " frames: "
                               << phase_text(session, 0) << "; " << phase_text(session, 1);

    // Ten seconds of the race: past the countdown, with a recording on each cabinet.
    for (const int end = n + 600; n < end; ++n) ASSERT_NO_FATAL_FAILURE(drive_session_frame(session, drivers, n));
    for (int slot = 0; slot < 2; ++slot) {
        replay_support& r = *session.cabinets[static_cast<size_t>(slot)]->host->replay();
        ASSERT_TRUE(r.racing()) << phase_text(session, slot);
        ASSERT_TRUE(r.replay_available()) << "cabinet " << slot + 1 << ": " << r.last_message();
    }

    testing::internal::CaptureStderr();
    open_race_replay(session, true, false);
    const std::string log = testing::internal::GetCapturedStderr();
    for (int slot = 0; slot < 2; ++slot)
        ASSERT_TRUE(session.cabinets[static_cast<size_t>(slot)]->replay_open) << "cabinet " << slot + 1 << ": " << log;
    session_replay_pass(session, false, 0.0);
    for (int slot = 0; slot < 2; ++slot) {
        session_cabinet& c = *session.cabinets[static_cast<size_t>(slot)];
        ASSERT_TRUE(c.replay_open) << "the pass closed the replays";
        const bitmap_rgb32* picture = session_replay_picture(c);
        ASSERT_NE(picture, nullptr) << "cabinet " << slot + 1;
        EXPECT_TRUE(has_lit_pixel(*picture)) << "cabinet " << slot + 1 << "'s replay picture is black";
    }
}

} // namespace
