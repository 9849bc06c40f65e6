// The pause page for each situation: its rows and what they ask of the loop.
#include "host/pause_menu.h"

#include "game/vr/game_host.h"
#include "host/single_cabinet.h"
#include "menu/game_menu.h"

#include "tests/support/menu_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_support::labelled;
using test_support::labels;

pause_pages no_pages() {
    pause_pages pages;
    pages.display = pages.sound = pages.controls = [] { return menu_page{}; };
    pages.game = [] {};
    return pages;
}

TEST(PauseMenu, RowsFitTheSituation) {
    using rows = std::vector<std::string>;
    struct Case {
        const char* name;
        pause_situation s;
        // Passed beside the situation, not inside it: the same empty situation gives "Resume" with
        // false and "Close menu" with true.
        bool over_attract;
        rows want;
    };
    // The situations build on each other by copying, so a changed row can be traced to the fields
    // set after the copy. For example, free_camera alone takes "Replay" out of the racing list,
    // and link_player = 1 also turns "Resume race" into "Resume".
    pause_situation racing;
    racing.racing = racing.replay_allowed = true;
    pause_situation racing_with_replay = racing;
    racing_with_replay.replays = racing_with_replay.replay_racing = racing_with_replay.replay_available = true;
    pause_situation free_camera = racing_with_replay;
    free_camera.free_camera = true;
    pause_situation linked = racing_with_replay;
    linked.link_player = 1;
    pause_situation finished;
    finished.replays = finished.replays_allowed = finished.has_recording = true;
    // Copied from the plain race, so the replay rows come from the two flags set next. With an
    // interrupted race, "Resume race" stands above "Back to replay"; the finished case below sets
    // replay_open alone and gets "Exit replay" instead, without Sound.
    pause_situation replay_interrupting = racing;
    replay_interrupting.replay_open = replay_interrupting.interrupted_race = true;
    pause_situation replay_of_finished;
    replay_of_finished.replay_open = true;
    const Case cases[] = {
        {"paused", {}, false, {"Resume", "Display", "Sound", "Game", "Controls", "Quit"}},
        {"over attract", {}, true, {"Close menu", "Display", "Sound", "Game", "Controls", "Quit"}},
        {"racing", racing, false, {"Resume race", "Display", "Sound", "Controls", "Quit"}},
        {"racing, replays", racing_with_replay, false, {"Resume race", "Replay", "Display", "Sound", "Controls", "Quit"}},
        {"free camera", free_camera, false, {"Resume race", "Display", "Sound", "Controls", "Quit"}},
        {"link player", linked, false, {"Resume", "Display", "Sound", "Controls", "Quit"}},
        {"finished race", finished, false, {"Resume", "Watch replay", "Display", "Sound", "Game", "Controls", "Quit"}},
        {"replay of a live race", replay_interrupting, false,
         {"Resume race", "Back to replay", "Display", "Sound", "Controls", "Quit"}},
        {"replay of a finished race", replay_of_finished, false, {"Back to replay", "Exit replay", "Display", "Controls", "Quit"}},
    };
    game_menu menu;
    for (const Case& c : cases) {
        pause_requests requests;
        const menu_page page = build_pause_page(c.s, c.over_attract, menu, requests, no_pages());
        // Compares the whole list in order, so an added, missing or moved row fails as well as a
        // renamed one.
        EXPECT_EQ(labels(page), c.want) << c.name;
        // back() on an empty vector is undefined, so the test has to stop here if there are no
        // rows.
        ASSERT_FALSE(page.items.empty());
        EXPECT_TRUE(page.items.back().separated) << c.name << ": Quit stands apart";
    }
}

// The game's extra rows come right after Game and Controls, only outside a race.
TEST(PauseMenu, ExtraRowsOutsideARace) {
    pause_pages pages = no_pages();
    pages.extra_game_items = [] { return std::vector<menu_item>{labelled("G")}; };
    pages.extra_control_items = [] { return std::vector<menu_item>{labelled("K")}; };
    game_menu menu;
    pause_requests requests;
    EXPECT_EQ(labels(build_pause_page({}, false, menu, requests, pages)),
              (std::vector<std::string>{"Resume", "Display", "Sound", "Game", "G", "Controls", "K", "Quit"}));
    // Only racing is set. Without replay_allowed the first row reads "Resume", not "Resume race"
    // as in the table above.
    pause_situation racing;
    racing.racing = true;
    EXPECT_EQ(labels(build_pause_page(racing, false, menu, requests, pages)),
              (std::vector<std::string>{"Resume", "Display", "Sound", "Controls", "Quit"}));
}

// Quit only clears `running`; Resume asks to leave a replay only where the
// cabinet allows replays and no link is in use.
TEST(PauseMenu, RowsRaiseTheirRequests) {
    game_menu menu;
    struct Case {
        const char* name;
        bool allowed;
        int link_player;
        bool exit_replay;
    };
    // The second and third cases each break one of the two conditions, so neither can hide behind
    // the other.
    for (const Case& c : {Case{"allowed", true, 0, true}, Case{"not allowed", false, 0, false},
                          Case{"link player", true, 2, false}}) {
        // No replay is open in this situation: the first case still expects exit_replay, so the
        // request follows from the permission and the link, not from replay_open.
        pause_situation s;
        s.replay_allowed = c.allowed;
        s.link_player = c.link_player;
        // The rows write into this object when activated, after the page is built, so it must
        // outlive the page.
        pause_requests requests;
        menu_page page = build_pause_page(s, false, menu, requests, no_pages());
        page.items.front().activate();
        EXPECT_EQ(requests.exit_replay, c.exit_replay) << c.name;
        // Checked before Quit is activated, because Quit clears the same flag and would hide a
        // Resume that did so too.
        EXPECT_TRUE(requests.running) << c.name;
        page.items.back().activate();
        EXPECT_FALSE(requests.running) << c.name;
    }
    // Before the menu's documents are loaded nothing opens.
    pause_requests requests;
    // Starts as true so that a failed open that cleared it would be noticed.
    bool over_attract = true;
    EXPECT_FALSE(open_pause_menu({}, menu, requests, no_pages(), over_attract));
    EXPECT_TRUE(over_attract) << "untouched";
}

// The game's "Service menu" row: the menu closes, the game runs, and the
// driver presses Test once the machine has booted.
TEST(PauseMenu, TheServiceMenuCallbackArmsTheDriver) {
    game_menu menu;
    cabinet_context cabinet;
    cabinet_controls controls;
    // Set beforehand so that the later check proves the callback cleared it.
    controls.paused = true;
    fill_menu_callbacks(cabinet, menu, controls);
    // Stops the test if a callback is unset, before open_service_menu and back_item are called
    // below.
    ASSERT_TRUE(cabinet.open_service_menu && cabinet.push_page && cabinet.back_item && cabinet.replace_page &&
                cabinet.capture_input && cabinet.refresh_menu);
    cabinet.open_service_menu();
    // The callback only leaves a pending request here; no machine runs in this test, so no Test
    // press follows.
    EXPECT_TRUE(controls.service.pending);
    EXPECT_FALSE(controls.paused);
    EXPECT_FALSE(menu.is_open);
    EXPECT_EQ(cabinet.back_item().label, "Back");
}

} // namespace
