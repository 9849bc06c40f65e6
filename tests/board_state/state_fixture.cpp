/*
 * Registers a test game while the program starts up and builds boards that run under its id.
 * make_board moves each image into its region, constructs the board from them and resets it.
 */
#include "tests/board_state/state_fixture.h"

#include "tests/support/test_game.h"

namespace board_state_test {
namespace {

game::io_profile io_profile() {
    game::io_profile io;
    io.analog_names[0] = "Wheel";
    io.analog_names[1] = "Accelerator";
    io.analog_names[2] = "Brake";
    io.analog_initial = {0x80, 0x30, 0x30, 0, 0, 0, 0, 0};
    return io;
}

// A namespace-scope object, so the game is registered before any test in the program asks
// make_board for a board.
test_support::registered_game state_registration{{.id = state_game, .title = "Saved state test", .speed_factor = 4.5},
                                                  io_profile()};

} // namespace

std::unique_ptr<model1> make_board(board_parts parts) {
    model1::regions r;
    r.images[model1::regions::maincpu] = std::move(parts.v60);
    r.images[model1::regions::tgp_program] = std::move(parts.tgp_program);
    r.images[model1::regions::ioboard] = std::move(parts.ioboard);
    r.images[model1::regions::ioboard2] = std::move(parts.ioboard2);
    r.game_id = state_game;
    auto board = std::make_unique<model1>(std::move(r));
    board->reset();
    return board;
}

} // namespace board_state_test
