#pragma once
// A race replay whose answers a test sets: a session that shows a board the
// test owns and remembers how it was advanced, the game host's replay
// support that makes it, and the loop's replay around them.
//
// Header only: the support library doesn't link the game or the host.
#include "game/vr/controls.h"
#include "game/vr/race_recorder.h"
#include "game/vr/replay_session.h"
#include "host/race_replay.h"
#include "tests/support/null_game_host.h"

#include <cstdlib>

#include <memory>
#include <string>
#include <vector>

namespace test_support {

class scripted_session final : public replay_session {
public:
    std::string start(bool, bool, uint64_t, bool, bool) override { return start_answer; }
    void stop() override { ++stops; }
    model1* machine() override { return shown; }
    race_replay::replay_playback* playback() override { return &place; }
    const replay_transport& transport() const override { return t; }
    bool paused() const override { return t.paused; }
    bool interrupted_race() const override { return false; }
    void pause(uint64_t) override { t.paused = true; }
    std::string toggle_play(uint64_t) override { return ""; }
    int step_speed(int, uint64_t) override { return t.speed_index; }
    std::string set_direction(int, uint64_t) override { return ""; }
    std::string restart(uint64_t) override { return ""; }
    std::string step_forward(uint64_t) override { return ""; }
    std::string change_camera(int) override { return ""; }
    std::string cycle_target(int) override { return ""; }
    std::string advance(uint64_t, bool, bool reset_clock, double) override {
        resets->push_back(reset_clock);
        return advance_answer;
    }

    model1* shown = nullptr;
    race_replay::replay_playback place;
    replay_transport t;
    std::string start_answer, advance_answer;
    int stops = 0;
    // Each advance's reset_clock, kept past the session's end.
    std::shared_ptr<std::vector<bool>> resets = std::make_shared<std::vector<bool>>();
};

class scripted_support final : public replay_support {
public:
    bool replay_available() override { return true; }
    bool racing() override { return false; }
    bool replay_allowed() override { return allowed; }
    void capture_frame() override {}
    std::shared_ptr<const race_replay::race_recording> recording(bool) override { return nullptr; }
    void suspend_recording() override {}
    void resume_recording() override {}
    bool restore_start_checkpoint(model1&) override { return false; }
    const std::string& last_message() override { return none; }
    std::unique_ptr<replay_session> make_replay_session(model1&) override {
        auto s = std::make_unique<scripted_session>(std::move(next));
        made = s.get();
        return s;
    }

    bool allowed = true;
    scripted_session next;  // what the next session made starts as
    scripted_session* made = nullptr;
    std::string none;
};

class scripted_replay_host final : public null_game_host {
public:
    const ::romset::definition& romset() const override { std::abort(); }
    const control_profile& controls() const override { return game::vr::CONTROLS; }
    replay_support* replay() override { return &support; }
    scripted_support support;
};

// The loop's side with a clock at 0, toasts collected and no menu, screen or
// sound; a test adds what it looks at.
inline replay_loop_context scripted_loop_context(model1& live, game_host& host, bool& paused,
                                                 std::vector<std::string>& toasts) {
    replay_loop_context c;
    c.live = &live;
    c.game = &host;
    c.paused = &paused;
    c.toast = [&toasts](const std::string& text) { toasts.push_back(text); };
    c.redraw_request = [] {};
    c.reset_clock = [] {};
    c.open_pause_menu = [] {};
    c.now_ns = [] { return uint64_t{0}; };
    return c;
}

} // namespace test_support
