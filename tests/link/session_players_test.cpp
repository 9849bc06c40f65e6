// Players joining and leaving a session of the race test game, resets and
// the quick restart, on cabinets that boot and run, with one hidden window
// of SDL's dummy video driver (the offscreen one presents through Mesa,
// which loses a few bytes when it is unloaded) on its software renderer,
// and a local link that runs every machine.
#include "link/cabinet_controls.h"
#include "link/cabinet_displays.h"
#include "link/session_players.h"
#include "link/session_test_timeline.h"
#include "tests/link/session_fixture.h"
#include "tests/support/has_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using session_test::fake_host;
using startup_test::scoped_env;
using startup_test::temp_tree;
using test_support::has;

namespace {

// What the game hosts of a session share with the test: how many hosts
// (one per cabinet) live, and whether the link drops a cabinet.
struct group_calls {
    int hosts_alive = 0;
    bool refuse_retire = false;
    bool restart = false;  // the answer of restart_race
    std::vector<model1*> retired;
};

// Runs every machine of the group one frame in turn; the racers don't
// exchange anything, which these tests don't need.
class group_link : public local_cabinet_link {
public:
    group_link(std::vector<model1*> machines, group_calls* calls) : m_machines(std::move(machines)), m_calls(calls) {}
    void run_frame() override {
        for (model1* m : m_machines) m->run_frame();
    }
    cabinet_link_status cabinet_status(unsigned) override { return {}; }
    bool retire_cabinet(model1* machine) override {
        if (m_calls->refuse_retire) return false;
        m_calls->retired.push_back(machine);
        return true;
    }

private:
    std::vector<model1*> m_machines;
    group_calls* m_calls;
};

class joining_host : public fake_host {
public:
    joining_host(script* s, group_calls* calls) : fake_host(s), m_calls(calls) { ++m_calls->hosts_alive; }
    ~joining_host() override { --m_calls->hosts_alive; }
    bool joinable_phase() override { return true; }
    bool restart_race() override { return m_calls->restart; }
    std::unique_ptr<local_cabinet_link> make_group_link(model1* const* machines, size_t count,
                                                        model1* monitor) override {
        std::vector<model1*> all(machines, machines + count);
        if (monitor) all.push_back(monitor);
        return std::make_unique<group_link>(std::move(all), m_calls);
    }

private:
    group_calls* m_calls;
};

class SessionPlayers : public testing::Test {
protected:
    void SetUp() override {
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
        // As the session sets it: the hidden window never has the focus.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
        session_test::start_session(s, t.path("data"));
        s.make_host = [this] { return std::make_unique<joining_host>(&script, &calls); };
        // A timed run that didn't ask for its saves: nothing is written.
        s.quit_after = 1000;
        ASSERT_NO_FATAL_FAILURE(session_test::boot_first_cabinet_in_hidden_window(s, "players"));
        set_link_roles(s);
    }
    void TearDown() override {
        for (auto& p : s.players)
            if (p.gamepad) SDL_CloseGamepad(p.gamepad);
        for (auto& p : s.players) p.gamepad = nullptr;
        release_test_controllers(pads);
        s.local_link.reset();
        s.retired_cabinets.clear();
        for (auto& c : s.cabinets) c.reset();
        SDL_Quit();
    }

    // A join carried out as the frame loop carries it out; its log.
    std::string join() {
        testing::internal::CaptureStderr();
        request_player_join(s, 0);
        bool acted = false;
        EXPECT_TRUE(session_player_changes(s, acted));
        EXPECT_TRUE(acted);
        return testing::internal::GetCapturedStderr();
    }

    // Each player cabinet's link role, then the Live Monitor's (-1 none).
    std::vector<int> roles() const {
        std::vector<int> r;
        for (int slot = 0; slot < s.player_count; ++slot) r.push_back(s.cabinets[slot]->context->link_role);
        r.push_back(s.cabinets[live_monitor_slot] ? s.cabinets[live_monitor_slot]->context->link_role : -1);
        return r;
    }

    // SDL's usual renderer would try the GPU's first, loading a Vulkan driver.
    const scoped_env software{"SDL_RENDER_DRIVER", "software"};
    temp_tree t;
    fake_host::script script;
    group_calls calls;
    session_state s;
    test_controllers pads;
};

// One session through the changes of its player count: the link roles and
// solo flags after each, the Live Monitor kept for three players and given
// up for four, the retirement of player 1 (the others move down a slot and
// to that slot's folder, cabinet 1's settings stay), the retired cabinet
// freed when the link is rebuilt, a refused retirement, and F3's return to
// one player.
TEST_F(SessionPlayers, CountChangesKeepRolesFoldersAndSettings) {
    EXPECT_EQ(roles(), (std::vector<int>{0, -1}));
    EXPECT_TRUE(s.cabinets[0]->context->solo);
    EXPECT_FALSE(s.local_link);

    // One player with the Live Monitor: cabinet 1 is the link's master.
    s.cabinets[0]->settings.live_monitor = 1;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(reset_session(s, false));
    EXPECT_TRUE(has(testing::internal::GetCapturedStderr(), "two cabinets: reset complete, 1 cabinet(s) running\n"));
    EXPECT_EQ(roles(), (std::vector<int>{1, 3}));
    EXPECT_FALSE(s.cabinets[0]->context->solo);

    std::string log = join();
    EXPECT_TRUE(has(log, "two cabinets: player 2 join requested; waiting for attract mode or course selection\n"))
        << log;
    EXPECT_TRUE(has(log, "two cabinets: player 2 joined, two cabinets running, split-screen enabled\n")) << log;
    EXPECT_EQ(roles(), (std::vector<int>{1, 2, 3}));
    for (int slot = 0; slot < 2; ++slot) EXPECT_FALSE(s.cabinets[slot]->context->solo) << slot;
    EXPECT_EQ(s.cabinets[1]->display, s.cabinets[0]->display) << "one window for every player";
    EXPECT_EQ(s.cabinets[1]->save_folder, s.data_folder + "/two-cabinets/2");
    EXPECT_FALSE(s.join_requested);

    log = join();
    EXPECT_TRUE(has(log, "local multiplayer: player 3 joined, 3 cabinets running, split-screen enabled\n")) << log;
    EXPECT_EQ(roles(), (std::vector<int>{1, 2, 2, 3})) << "three players keep the monitor";

    log = join();
    EXPECT_TRUE(has(log, "local multiplayer: player 4 joined, 4 cabinets running, split-screen enabled\n")) << log;
    EXPECT_TRUE(has(log, "Live Monitor: disabled for four players\n")) << log;
    EXPECT_EQ(s.cabinets[0]->settings.live_monitor, 0);
    EXPECT_TRUE(s.cabinets[0]->settings_changed);
    EXPECT_EQ(roles(), (std::vector<int>{1, 2, 2, 2, -1}));
    EXPECT_EQ(calls.hosts_alive, 4);

    // Player 1 leaves: players 2 to 4 become players 1 to 3.
    session_cabinet* const second = s.cabinets[1].get();
    session_cabinet* const third = s.cabinets[2].get();
    session_cabinet* const first = s.cabinets[0].get();
    first->settings.scale = 3;
    first->settings.picture_shape = 2;
    first->settings.effects_volume = 40;
    second->settings.scale = 1;
    second->settings.effects_volume = 90;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(retire_player(s, 0));
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "two cabinets: player 1 controller disconnected; keeping split-screen session "
                         "(3 player(s) remain)\n"))
        << log;
    EXPECT_EQ(calls.retired, std::vector<model1*>{first});
    ASSERT_EQ(s.player_count, 3);
    EXPECT_EQ(s.cabinets[0].get(), second);
    EXPECT_EQ(s.cabinets[1].get(), third);
    EXPECT_EQ(s.cabinets[0]->save_folder, s.data_folder);
    EXPECT_EQ(s.cabinets[0]->context->data_folder, s.data_folder);
    EXPECT_EQ(s.cabinets[1]->save_folder, s.data_folder + "/two-cabinets/2");
    EXPECT_EQ(s.cabinets[2]->save_folder, s.data_folder + "/two-cabinets/3");
    EXPECT_EQ(s.cabinets[0]->settings.scale, 3) << "cabinet 1's settings stay in force";
    EXPECT_EQ(s.cabinets[0]->settings.picture_shape, 2);
    EXPECT_EQ(s.cabinets[0]->settings.effects_volume, 40);
    EXPECT_EQ(s.player_settings[3].effects_volume, 40) << "the leaving player's own settings, last";
    EXPECT_EQ(roles(), (std::vector<int>{1, 2, 2, -1}));
    EXPECT_EQ(s.retired_cabinets.size(), 1u);
    EXPECT_EQ(calls.hosts_alive, 4) << "the retired cabinet lives until the link is rebuilt";

    // The frame loop's next pass rebuilds the link: the retired cabinet goes.
    bool acted = false;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(session_player_changes(s, acted));
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(acted);
    EXPECT_TRUE(has(log, "two cabinets: reset complete, 3 cabinet(s) running\n")) << log;
    EXPECT_TRUE(s.retired_cabinets.empty());
    EXPECT_EQ(calls.hosts_alive, 3);

    // A link that won't drop a cabinet keeps the player.
    calls.refuse_retire = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(retire_player(s, 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "local multiplayer: cannot retire player 2 without interrupting the game\n");
    EXPECT_EQ(s.player_count, 3);
    EXPECT_EQ(s.cabinets[1].get(), third);

    // F3: back to one player.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(reset_session(s, true));
    EXPECT_TRUE(has(testing::internal::GetCapturedStderr(), "two cabinets: reset complete, 1 cabinet(s) running\n"));
    EXPECT_EQ(roles(), (std::vector<int>{0, -1}));
    EXPECT_TRUE(s.cabinets[0]->context->solo);
    EXPECT_FALSE(s.local_link);
    EXPECT_FALSE(s.player_one_claimed);
    EXPECT_EQ(calls.hosts_alive, 1);

    // With one player there is nobody to retire: nothing happens.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(retire_player(s, 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s.player_count, 1);
}

// Requests that can't be carried out are dropped without a word.
TEST_F(SessionPlayers, IgnoredJoinRequests) {
    struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"no joining while running", [&] { s.on_demand = false; }},
        {"the game's most players", [&] { s.player_count = 4; }},
        {"a join already waits", [&] { s.join_requested = true; }},
    };
    for (const auto& c : cases) {
        const int players = s.player_count;
        c.arrange();
        const bool waiting = s.join_requested;
        testing::internal::CaptureStderr();
        request_player_join(s, 7);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(s.join_requested, waiting) << c.name;
        EXPECT_EQ(s.joining_pad, 0) << c.name;
        s.on_demand = true;
        s.player_count = players;
        s.join_requested = false;
    }
}

// Controllers: the first press claims player 1 (its pad moves to player 1),
// the next of another controller asks for player 2's join with that pad,
// and that join is dropped when its controller goes.
TEST_F(SessionPlayers, ControllersClaimJoinAndCancel) {
    ASSERT_TRUE(attach_test_controllers(pads, 4));
    rescan_session_gamepads(s);
    for (int p = 0; p < 4; ++p) ASSERT_NE(s.players[p].gamepad, nullptr) << p;
    SDL_Gamepad* const third = s.players[2].gamepad;
    SDL_Gamepad* const fourth = s.players[3].gamepad;
    s.cabinets[0]->input_state.hold_frames = 9;

    testing::internal::CaptureStderr();
    claim_player_one(s, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "two cabinets: controller " + std::to_string(SDL_GetGamepadID(third)) +
                  " claimed player 1; starting solo play\n");
    EXPECT_EQ(s.players[0].gamepad, third);
    EXPECT_EQ(s.players[0].joined_pad, static_cast<int>(SDL_GetGamepadID(third)));
    EXPECT_TRUE(s.player_one_claimed);
    EXPECT_EQ(s.cabinets[0]->input_state.hold_frames, 0);
    EXPECT_FALSE(s.join_requested);

    // Player 1's own controller again: only its hold starts over.
    s.cabinets[0]->input_state.hold_frames = 9;
    claim_player_one(s, 0);
    EXPECT_EQ(s.cabinets[0]->input_state.hold_frames, 0);
    EXPECT_FALSE(s.join_requested);

    testing::internal::CaptureStderr();
    claim_player_one(s, 3);
    claim_player_one(s, 2) ;  // a second controller while the join waits: nothing
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "two cabinets: player 2 join requested; waiting for attract mode or course selection\n");
    EXPECT_EQ(s.players[1].gamepad, fourth);
    EXPECT_EQ(s.joining_pad, static_cast<int>(SDL_GetGamepadID(fourth)));

    testing::internal::CaptureStderr();
    cancel_queued_join(s);
    cancel_queued_join(s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "two cabinets: player 2 disconnected before joining; cancelled queued join\n");
    EXPECT_FALSE(s.join_requested);
    EXPECT_EQ(s.joining_pad, 0);
}

// A timed run without M1_SAVE writes nothing when players join, leave or
// reset; with M1_SAVE every folder is written before the change.
TEST_F(SessionPlayers, SavesBeforeChangesOnlyWhenAsked) {
    const std::string nvram = s.data_folder + "/nvram.sav";
    join();
    ASSERT_EQ(s.player_count, 2);
    ASSERT_TRUE(retire_player(s, 1));
    ASSERT_TRUE(reset_session(s, true));
    EXPECT_FALSE(std::filesystem::exists(nvram));
    EXPECT_FALSE(std::filesystem::exists(s.data_folder + "/two-cabinets/2/nvram.sav"));

    const scoped_env save("M1_SAVE", "1");
    join();
    ASSERT_EQ(s.player_count, 2);
    EXPECT_TRUE(std::filesystem::exists(nvram)) << "cabinet 1 saved before the join";
    std::filesystem::remove(nvram);
    ASSERT_TRUE(retire_player(s, 1));
    EXPECT_TRUE(std::filesystem::exists(nvram));
    EXPECT_TRUE(std::filesystem::exists(s.data_folder + "/two-cabinets/2/nvram.sav")) << "the leaving player's";
}

// Twenty players join and leave; every retired cabinet is freed at the
// next link rebuild (run under LeakSanitizer, nothing stays behind).
TEST_F(SessionPlayers, TwentyJoinAndLeaveCycles) {
    for (int cycle = 0; cycle < 20; ++cycle) {
        join();
        ASSERT_EQ(s.player_count, 2) << cycle;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(retire_player(s, 1)) << cycle;
        bool acted = false;
        ASSERT_TRUE(session_player_changes(s, acted)) << cycle;
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(s.retired_cabinets.empty()) << cycle;
        ASSERT_EQ(calls.hosts_alive, 1) << cycle;
    }
}

// Each player's controller reaches that player's cabinet only.
TEST_F(SessionPlayers, EachCabinetReadsItsOwnController) {
    join();
    ASSERT_EQ(s.player_count, 2);
    ASSERT_TRUE(attach_test_controllers(pads, 2));
    rescan_session_gamepads(s);
    ASSERT_NE(s.players[1].gamepad, nullptr);
    for (int slot = 0; slot < 2; ++slot) apply_cabinet_controls(s, slot);
    const std::array<uint8_t, 3> at_rest{s.cabinets[0]->input_bytes[0], s.cabinets[0]->input_bytes[1],
                                         s.cabinets[0]->input_bytes[2]};
    // Shift Up (the d-pad's up) held on player 2's pad.
    SDL_Joystick* second = SDL_GetGamepadJoystick(s.players[1].gamepad);
    ASSERT_TRUE(set_pad_buttons(second, {{SDL_GAMEPAD_BUTTON_DPAD_UP, true}})) << SDL_GetError();
    ASSERT_TRUE(SDL_GetGamepadButton(s.players[1].gamepad, SDL_GAMEPAD_BUTTON_DPAD_UP));
    for (int slot = 0; slot < 2; ++slot) apply_cabinet_controls(s, slot);
    const auto bytes = [&](int slot) {
        const uint8_t* b = s.cabinets[slot]->input_bytes;
        return std::array<uint8_t, 3>{b[0], b[1], b[2]};
    };
    EXPECT_EQ(bytes(0), at_rest) << "player 1's cabinet sees nothing";
    EXPECT_NE(bytes(1), at_rest) << "player 2's cabinet sees its button";
    ASSERT_TRUE(set_pad_buttons(second, {{SDL_GAMEPAD_BUTTON_DPAD_UP, false}}));
    apply_cabinet_controls(s, 1);
    EXPECT_EQ(bytes(1), at_rest);
}

// The quick restart: only a solo game whose host restarts it; the held
// buttons don't act as new presses after it.
TEST_F(SessionPlayers, QuickRestart) {
    s.pace.credit = 3;
    s.view_deadlines.fill(9);
    testing::internal::CaptureStderr();
    restart_solo_race(s, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the host can't restart now";
    EXPECT_EQ(s.pace.credit, 3);

    calls.restart = true;
    s.cabinets[0]->samples.assign(8, 1);
    testing::internal::CaptureStderr();
    restart_solo_race(s, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "two cabinets: restarted the solo race\n");
    EXPECT_EQ(s.pace.credit, 0);
    EXPECT_EQ(s.view_deadlines[0], 0u);
    EXPECT_TRUE(s.cabinets[0]->samples.empty());
    EXPECT_TRUE(s.cabinets[0]->input_state.pads[0].view_held && s.cabinets[0]->input_state.pads[0].combo_used);

    s.join_requested = true;
    testing::internal::CaptureStderr();
    restart_solo_race(s, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a join waits";
}

} // namespace
