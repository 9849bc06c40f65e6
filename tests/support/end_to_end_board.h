#pragma once
// The end-to-end test game on a board built in the test (no program, no
// window): for tests that step the machine themselves, such as a lockstep
// run. Header-only, like video_board.h: the support library doesn't link
// the board.
#include "board/model1.h"
#include "tests/support/end_to_end_game.h"

#include <memory>

namespace test_support {

// A reset board running the test game under a registered game id (a test
// game of video_board.h, say, or "vr" where the game module is linked).
inline std::unique_ptr<model1> make_end_to_end_board(game::id id, const end_to_end_game& game) {
    model1::regions r;
    r.images[model1::regions::maincpu] = game.program;
    r.images[model1::regions::polygons] = game.polygons;
    r.images[model1::regions::ioboard] = game.ioboard;
    r.game_id = id;
    auto board = std::make_unique<model1>(std::move(r));
    board->reset();
    return board;
}
// The test game with a sound board (blank sound and coprocessor images) and
// its sound on, not yet reset.
inline std::unique_ptr<model1> make_end_to_end_sound_board(game::id id, const end_to_end_game& game) {
    model1::regions r;
    r.images[model1::regions::maincpu] = game.program;
    r.images[model1::regions::polygons] = game.polygons;
    for (auto index : {model1::regions::copro_tables, model1::regions::sndcpu, model1::regions::pcm1,
                       model1::regions::pcm2})
        r.images[index].assign(64, 0);
    r.game_id = id;
    auto board = std::make_unique<model1>(std::move(r));
    board->enable_sound();
    return board;
}
// With `show_inputs`, the game with its I/O board that draws its inputs.
inline std::unique_ptr<model1> make_end_to_end_board(game::id id, bool show_inputs = false) {
    return make_end_to_end_board(id, build_end_to_end_game({}, show_inputs));
}

} // namespace test_support
