#pragma once
// A solo cabinet of the Virtua Racing host on the race test game (no window,
// no loop), stepped the way the program's loop steps it: for tests of the
// race recordings and their replays. Header-only: the support library
// doesn't link the game module.
#include "board/model1.h"
#include "game/vr/game_host.h"
#include "game/vr/vr_game.h"
#include "tests/support/end_to_end_board.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace test_support {

inline const end_to_end_game& race_game() {
    static const end_to_end_game game = [] {
        end_to_end_options o;
        o.vr_race = true;
        return build_end_to_end_game_with(o);
    }();
    return game;
}

// The race test game with the I/O board of the input display: a cabinet of
// two-cabinet play needs one for controls of its own.
inline const end_to_end_game& race_io_game() {
    static const end_to_end_game game = [] {
        end_to_end_options o;
        o.vr_race = true;
        o.show_inputs = true;
        return build_end_to_end_game_with(o);
    }();
    return game;
}

// A solo cabinet on the race test game, stepped as the program's loop steps
// it: the host's frame hook, the recorder's frame boundary, the frame, then
// the host's step after it.
struct race_cabinet {
    explicit race_cabinet(bool events = false, const end_to_end_game& game = race_game())
        : machine(make_end_to_end_board(game::vr::PROFILE.id, game)), host(make_game_host()) {
        context.machine = machine.get();
        context.pc_play_style = &pc_style;
        context.replay_allowed = true;
        context.record_replay_events = events;
        context.settings_changed = [] {};
        context.after_state_restore = [] {};
        EXPECT_TRUE(host->attach(context));
    }
    uint8_t state() { return game::vr::vr_game_state(*machine); }
    replay_support& replay() { return *host->replay(); }
    // One frame; `between` runs after the machine's frame and before the host's step.
    void frame(const std::function<void()>& between = {}) {
        host->on_frame();
        replay().capture_frame();
        machine->run_frame();
        if (between) between();
        host->capture_replay_step();
    }
    // Frames until the state is `wanted` (at most `limit`); false when it never came.
    bool run_until(uint8_t wanted, int limit = 3000) {
        for (int i = 0; i < limit; ++i) {
            if (state() == wanted) return true;
            frame();
        }
        return state() == wanted;
    }

    bool pc_style = true;
    std::unique_ptr<model1> machine;
    std::unique_ptr<game_host> host;
    cabinet_context context;
};

} // namespace test_support
