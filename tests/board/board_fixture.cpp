/*
 * Registers two made-up games before the tests run and builds boards for them around a program
 * that only loops. The registrations are static objects, so a board can look its game up by id as
 * soon as a test starts. Each board takes over its program image and is reset before it is handed
 * out.
 */
#include "tests/board/board_fixture.h"

#include "tests/support/test_game.h"

namespace board_test {
namespace {

game::io_profile io_profile_for(bool on_window) {
    game::io_profile io;
    io.input_names[0] = "Coin 1";
    io.analog_names[0] = "Wheel";
    io.analog_names[1] = "Accelerator";
    if (!on_window) io.analog_names[2] = "Brake";
    io.analog_initial = {0x80, 0x30, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    io.analog_on_window = on_window;
    return io;
}

test_support::registered_game test_registration{
    {.id = test_game, .title = "Board test", .boot_word = 0x17F0, .speed_factor = 4.5}, io_profile_for(false)};
test_support::registered_game window_registration{{.id = window_game, .title = "Window test", .speed_factor = 8.0},
                                                  io_profile_for(true)};

} // namespace

std::vector<uint8_t> idle_program() {
    std::vector<uint8_t> image(0x1000000, 0xFF);
    image[reset_pc] = 0x6A;  // BR 0: branch to itself
    image[reset_pc + 1] = 0x00;
    return image;
}

// Only the main program is filled in. The other regions stay empty, so a test adds just the ROMs
// whose effect it wants to see.
model1::regions regions_for(game::id game, std::vector<uint8_t> program) {
    model1::regions r;
    r.images[model1::regions::maincpu] = std::move(program);
    r.game_id = game;
    return r;
}

std::unique_ptr<model1> make_board(game::id game, std::vector<uint8_t> program) {
    auto board = std::make_unique<model1>(regions_for(game, std::move(program)));
    board->reset();
    return board;
}

} // namespace board_test
