// Two players of the race test game in one session, on Virtua Racing's own
// game hosts and their local link: the session's frames run as the
// two-cabinet loop runs them through one whole race, then the pause page's
// "Watch replay" opens the completed race on both cabinets, each playing
// its own recording from the race's start and showing its 3D. One hidden
// window of SDL's dummy video driver on its software renderer, as in the
// players' tests.
#include "game/vr/replay_session.h"
#include "host/session_pacing.h"
#include "link/cabinet_displays.h"
#include "link/session_menu.h"
#include "link/session_players.h"
#include "link/session_replay.h"
#include "tests/link/session_fixture.h"
#include "tests/support/menu_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using startup_test::scoped_env;

bool has_lit_pixel(const bitmap_rgb32& p) {
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if ((p.at(x, y) & 0xFFFFFF) != 0) return true;
    return false;
}

std::string race_text(session_state& s) {
    std::string text;
    for (int slot = 0; slot < s.player_count; ++slot) {
        session_cabinet& c = *s.cabinets[static_cast<size_t>(slot)];
        replay_support& r = *c.host->replay();
        text += "cabinet " + std::to_string(slot + 1) + ": state " +
                std::to_string(game::vr::vr_game_state(c)) + ", completed recording " +
                (r.recording(true) ? "yes" : "no") + ", \"" + r.last_message() + "\"; ";
    }
    return text;
}

class SessionReplay : public testing::Test {
protected:
    void SetUp() override {
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        session_test::start_session(s, t.path("data"));
        s.quit_after = 1'000'000;  // a timed run: nothing is saved
        ASSERT_NO_FATAL_FAILURE(session_test::boot_first_cabinet_in_hidden_window(s, "replays"));
    }
    void TearDown() override {
        close_replays(s);
        s.local_link.reset();
        for (auto& c : s.cabinets) c.reset();
        SDL_Quit();
    }

    // One pass's frames, one frame of credit: the hosts' frame hooks, the
    // recorders' frame boundaries, the linked frame and its finish.
    void frame() {
        s.pace.credit = 1;
        ASSERT_TRUE(run_session_frames(s));
    }

    const scoped_env software{"SDL_RENDER_DRIVER", "software"};
    startup_test::temp_tree t;
    session_state s;
};

TEST_F(SessionReplay, BothPlayersWatchTheCompletedRace) {
    testing::internal::CaptureStderr();
    request_player_join(s, 0);
    const bool joined = prepare_linked_session(s);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(joined) << log;
    ASSERT_EQ(s.player_count, 2);
    ASSERT_TRUE(s.local_link);

    // Through a race to the attract mode after it, with a completed
    // recording on each cabinet.
    auto done = [&] {
        for (int slot = 0; slot < s.player_count; ++slot) {
            session_cabinet& c = *s.cabinets[static_cast<size_t>(slot)];
            if (c.host->racing() || !c.host->replay()->recording(true)) return false;
        }
        return true;
    };
    const int limit = 3 * static_cast<int>(test_support::end_to_end_race_cycle);
    for (int n = 0; n < limit && !done(); ++n) ASSERT_NO_FATAL_FAILURE(frame());
    ASSERT_TRUE(done()) << race_text(s);

    const menu_page page = build_pause_page(s);
    const std::vector<std::string> rows = test_support::labels(page);
    const auto watch = std::find(rows.begin(), rows.end(), "Watch replay");
    ASSERT_NE(watch, rows.end()) << testing::PrintToString(rows);
    page.items[static_cast<size_t>(watch - rows.begin())].activate();
    EXPECT_TRUE(s.replay_watch_requested);

    testing::internal::CaptureStderr();
    serve_menu_requests(s);
    const uint64_t opened_at = SDL_GetTicksNS();
    const std::string opened = testing::internal::GetCapturedStderr();
    for (int slot = 0; slot < 2; ++slot)
        ASSERT_TRUE(s.cabinets[static_cast<size_t>(slot)]->replay_open) << "cabinet " << slot + 1 << ": " << opened;
    EXPECT_FALSE(s.paused) << "two players' live game goes on under the replays";

    // Passes as the loop takes them: the frames, the replays, then a wait.
    // The replays play from the race's start, no further than the time since
    // they opened (the building of their machines doesn't count).
    for (int pass = 0; pass < 8; ++pass) {
        ASSERT_NO_FATAL_FAILURE(frame());
        session_replay_pass(s, false, 0.0);
        const double owed = static_cast<double>(SDL_GetTicksNS() - opened_at) / 1e9 * replay_transport{}.frame_rate;
        for (int slot = 0; slot < 2; ++slot) {
            session_cabinet& c = *s.cabinets[static_cast<size_t>(slot)];
            ASSERT_TRUE(c.replay_open) << "cabinet " << slot + 1 << ": the pass closed the replays";
            ASSERT_LE(static_cast<double>(c.replay->playback()->machine_position), owed + 1.0)
                << "cabinet " << slot + 1 << ", pass " << pass;
        }
        SDL_DelayNS(8'000'000);
    }
    for (int slot = 0; slot < 2; ++slot) {
        session_cabinet& c = *s.cabinets[static_cast<size_t>(slot)];
        EXPECT_GT(c.replay->playback()->machine_position, 0u) << "cabinet " << slot + 1 << "'s replay plays";
        const bitmap_rgb32* picture = session_replay_picture(c);
        ASSERT_NE(picture, nullptr) << "cabinet " << slot + 1;
        EXPECT_NE(picture, &c.frame_picture) << "cabinet " << slot + 1 << " shows the live machine";
        EXPECT_TRUE(has_lit_pixel(*picture)) << "cabinet " << slot + 1 << "'s replay picture is black";
    }
}

} // namespace
