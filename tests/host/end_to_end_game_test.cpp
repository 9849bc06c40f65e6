// The end-to-end test game on a board built in the test: after a few machine
// frames its picture shows what the game's builder promises.
#include "board/model1.h"
#include "tests/support/end_to_end_game.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

#include <gtest/gtest.h>

namespace {

using namespace test_support;

video_game e2e_board_game{"m1e2e"};

TEST(EndToEndGame, DrawsItsPictureOnTheBoard) {
    const end_to_end_game game = build_end_to_end_game();
    model1::regions r;
    r.images[model1::regions::maincpu] = game.program;
    r.images[model1::regions::polygons] = game.polygons;
    r.game_id = "m1e2e";
    model1 m(std::move(r));
    m.reset();
    for (int i = 0; i < 4; ++i) m.run_frame();
    EXPECT_GT(m.read32(end_to_end_pass_counter), 1u) << "the loop runs more than once in four frames";
    m.screen_update(m.frame_picture, rectangle::of(m.frame_picture));
    write_png(m.frame_picture, picture_path("end_to_end_game.png"));
    for (const end_to_end_point& p : end_to_end_points())
        EXPECT_EQ(m.frame_picture.at(p.x, p.y) & 0xFFFFFF, p.colour) << p.what;
}

} // namespace
