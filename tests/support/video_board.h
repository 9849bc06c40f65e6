#pragma once
// Boards for video tests: a registered test game whose video profile the test
// chooses, and an idle board built for it (the V60 loops at its reset
// address, so the board's video state is whatever the test pokes in).
//
// Header-only on purpose, like test_game.h: the support library doesn't link
// the board.
#include <memory>
#include <utility>

#include "board/model1.h"
#include "tests/support/test_game.h"
#include "tests/support/v60_boot_image.h"

namespace test_support {

class video_game {
public:
    // Define at namespace scope, once per id and test program.
    explicit video_game(game::id id, game::video_profile video = {})
        : game({.id = id, .title = "Video test", .speed_factor = 8.0}, {}, nullptr, std::move(video)) {}

    // The registry hands boards this profile; tests may change it between boards.
    game::video_profile& video() { return game.video; }

    // A constructed and reset board; `polygons` becomes its polygon ROM,
    // `playback` makes it a machine that plays a recorded race back, and a
    // non-empty `program` replaces the idle boot image.
    std::unique_ptr<model1> make_board(std::vector<uint8_t> polygons = {}, bool playback = false,
                                       std::vector<uint8_t> program = {}) const {
        model1::regions r;
        r.images[model1::regions::maincpu] = program.empty() ? v60asm::boot_image() : std::move(program);
        r.images[model1::regions::polygons] = std::move(polygons);
        r.game_id = game.profile.id;
        r.playback_machine = playback;
        auto board = std::make_unique<model1>(std::move(r));
        board->reset();
        return board;
    }

private:
    registered_game game;
};

} // namespace test_support
