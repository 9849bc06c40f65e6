// The summary line's words for the pictures: blended only when blending is
// on and the game's profile blends.
#include "host/presentation.h"

#include "tests/support/video_board.h"

#include <gtest/gtest.h>

#include <string>

namespace {

test_support::video_game blending_game{"m1blends", [] {
    game::video_profile v;
    v.blend_frames = true;
    return v;
}()};
test_support::video_game still_game{"m1still"};

TEST(Presentation, SummarySaysInterpolatedOnlyWhenTheProfileBlends) {
    const struct Case {
        const char* name;
        const test_support::video_game& game;
        bool no_profile, blending_on;
        const char* words;
    } cases[] = {
        {"on, the profile blends", blending_game, false, true, "interpolated pictures"},
        {"off (30 pictures a second)", blending_game, false, false, "whole-frame pictures"},
        {"on, the profile doesn't blend", still_game, false, true, "whole-frame pictures"},
        {"on, no profile", blending_game, true, true, "whole-frame pictures"},
    };
    for (const Case& c : cases) {
        auto m = c.game.make_board();
        m->set_smooth(c.blending_on);
        if (c.no_profile) m->video = nullptr;
        ASSERT_EQ(m->blending_on, c.blending_on) << c.name;
        EXPECT_EQ(std::string(picture_kind(*m)), c.words) << c.name;
    }
}

} // namespace
