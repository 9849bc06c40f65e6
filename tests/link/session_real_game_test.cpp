// Two players of the player's own Virtua Racing set in one session: the
// second joins and both cabinets boot linked. No set ships with the
// project: the test runs only where M1_ROMS names a folder holding vr.zip
// and model1io.zip, and is skipped elsewhere.
#include "game/vr/romset.h"
#include "link/cabinet_displays.h"
#include "link/session_players.h"
#include "startup/romset.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/build_paths.h"
#include "tests/support/has_text.h"

#include <gtest/gtest.h>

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

} // namespace
