// The extended draw distance on a running board: the end-to-end test game
// plays Virtua Racing's part (its cell list and its list writer at the
// game's addresses), and the scenery of a cell it doesn't list reaches the
// picture only while the draw distance is extended.
#include "game/vr/vr_game.h"

#include "tests/support/end_to_end_board.h"
#include "tests/support/png_file.h"
#include "tests/support/video_kit.h"

#include <gtest/gtest.h>

using namespace test_support;

namespace {

TEST(VrSceneryBoard, ExtraScenerySeenOnlyWithTheExtendedDrawDistance) {
    end_to_end_options options;
    options.vr_scenery = true;
    auto board = make_end_to_end_board(game::vr::PROFILE.id, build_end_to_end_game_with(options));
    model1& m = *board;
    auto picture_at = [&m](int x, int y) {
        m.screen_update(m.frame_picture, rectangle::of(m.frame_picture));
        return m.frame_picture.at(x, y) & 0xFFFFFF;
    };
    for (int i = 0; i < 5; ++i) m.run_frame();
    EXPECT_EQ(picture_at(end_to_end_scenery_x, end_to_end_scenery_y), end_to_end_scenery_colour);
    write_png(m.frame_picture, picture_path("vr_extended_scenery.png"));
    for (const end_to_end_point& p : end_to_end_points())
        if (p.x > 130 || p.y > 160) {
            EXPECT_EQ(picture_at(p.x, p.y), p.colour) << p.what;
        }

    game::vr::set_extended_draw_distance(m, false);
    for (int i = 0; i < 3; ++i) m.run_frame();
    EXPECT_NE(picture_at(end_to_end_scenery_x, end_to_end_scenery_y), end_to_end_scenery_colour) << "arcade";
    write_png(m.frame_picture, picture_path("vr_arcade_scenery.png"));
    // Looking back opens the gate within the camera's block (cell 0x12 is
    // in it); the board then draws the view behind, so the list's extra
    // objects show it, not the square's old place.
    auto scenery_listed = [&m] {
        for (const auto& [word, objects] : m.list_extras[0])
            for (const game::render_object& o : objects)
                if (o.texture == 0x40003) return true;
        return false;
    };
    EXPECT_FALSE(scenery_listed());
    m.look_back = true;
    for (int i = 0; i < 3; ++i) m.run_frame();
    EXPECT_TRUE(scenery_listed()) << "looking back";
}

} // namespace
