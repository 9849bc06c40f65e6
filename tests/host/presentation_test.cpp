// The summary line's words for the pictures: blended only when blending is
// on and the game's profile blends.
#include "host/presentation.h"

#include "startup/settings.h"
#include "tests/blend/blend_fixture.h"
#include "tests/support/video_board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks two things a player is told or given about the picture: the words naming its kind, and
// the pixels a screenshot saves. Both tests build boards from the games declared here, which
// differ in whether their profile blends frames. The first varies the profile and the switch; the
// second draws two moments of one recorded movement and expects the capture to return the earlier.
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
        // Dropped only after the switch is set, so blending stays on with no profile to consult;
        // the assertion below confirms that before the words are compared.
        if (c.no_profile) m->video = nullptr;
        ASSERT_EQ(m->blending_on, c.blending_on) << c.name;
        EXPECT_EQ(std::string(picture_kind(*m)), c.words) << c.name;
    }
}

// A screenshot while a scene-change hold keeps the last picture on the
// window saves that picture, not the frame the machine drew unseen since.
TEST(Presentation, AScreenshotDuringAHoldSavesWhatTheWindowShows) {
    using namespace test_support;
    constexpr uint32_t square = 0x3000;
    std::vector<uint8_t> rom;
    place_words(rom, square,
                encode_model({-10, -10, 0}, {10, -10, 0}, {{1u | 3u << 8 | 1u << 10, {0, 0, -1}, {-10, 10, 0}, {10, 10, 0}}}));
    auto m = blending_game.make_board(rom);
    m->set_smooth(true);
    poke_palette(*m, 4096 + 9, palette_word(31, 0, 0));
    poke_plain_colour_table(*m);
    const auto square_at = [](float x) {
        display_list l;
        l.texture_data(0x40000, {0x409}).viewport(248, 211, 0, 39, 495, 422).zoom(50, 50).light_direction(0, 0, -1);
        l.matrix(blend_test::translation(x, 0, 100)).object(0x40000, square, 0);
        return l.end();
    };
    // Frames 100 and 102 put the square at x 0 and 4, so moment 103 shows it near 2 and moment 104
    // at another place.
    blend_test::record(*m, square_at(0.0f), 100);
    blend_test::record(*m, square_at(4.0f), 102);
    m->tgp_scan();
    m->frame_number = 104;
    m->render_smooth(103.0, true);  // shown: the square halfway
    // A copy, because the next render draws into the same frame picture.
    const std::vector<uint32_t> shown = m->frame_picture.pixels;
    m->render_smooth(104.0, false);  // a held frame's picture nobody sees
    ASSERT_NE(m->frame_picture.pixels, shown) << "the unseen picture shows the square elsewhere";

    presentation p;
    // Tells the capture that the machine's current picture never reached the window.
    p.machine_picture_unseen = true;
    app_settings settings;
    // At scale 1 without extra samples the capture has the shown picture's size, so pixels compare
    // one to one.
    settings.scale = 1;
    settings.antialiasing = 1;
    std::vector<uint32_t> out;
    int w = 0, h = 0;
    const uint32_t* pixels = capture_picture(p, *m, settings, out, w, h);
    ASSERT_EQ(size_t(w) * size_t(h), shown.size());
    EXPECT_TRUE(std::vector<uint32_t>(pixels, pixels + shown.size()) == shown) << "the window's picture is saved";
}

} // namespace
