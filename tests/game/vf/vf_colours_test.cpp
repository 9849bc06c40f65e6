// Virtua Fighter's made-fighter colours: the HSV arithmetic, the tint,
// outfit, skin, light and build-up stages of the colour function, and the
// outfit histogram's median.
#include "game/vf/vf_hooks.h"

#include "board/model1.h"
#include "tests/support/synthetic_machine.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using test_support::synthetic_machine;

using rgb = std::array<int, 3>;

TEST(VfColours, HsvRoundTripOfEveryColour) {
    int worst = 0;
    // Covers all 2^15 colours of five bits a channel, red in the low bits. Blue needs no mask
    // because word stays below 32768.
    for (int word = 0; word < 32768; ++word) {
        const int r = word & 31, g = (word >> 5) & 31, b = word >> 10;
        rgb back{};
        game::vf::from_hsv(game::vf::to_hsv(r, g, b), back[0], back[1], back[2]);
        worst = std::max({worst, std::abs(back[0] - r), std::abs(back[1] - g), std::abs(back[2] - b)});
        // Rounding back to 0 to 31 may cost one step in a channel. The assertion ends the test at
        // the first colour that loses more and names it.
        ASSERT_LE(worst, 1) << r << " " << g << " " << b;
    }
    // Hue is a fraction of a full turn: red is 0 and blue 2/3. Black has no brightest channel to
    // divide by, so its saturation is expected to be exactly 0.
    const game::vf::hsv red = game::vf::to_hsv(31, 0, 0), blue = game::vf::to_hsv(0, 0, 31);
    EXPECT_EQ(red.h, 0.0);
    EXPECT_NEAR(blue.h, 2.0 / 3.0, 1e-12);
    EXPECT_EQ(game::vf::to_hsv(0, 0, 0).s, 0.0);
}

struct colour_case {
    const char* name;
    game::vf::colour_effect effect;
    int polygon_class;
    rgb in, out;
};

TEST(VfColours, StagesOnTheirEdges) {
    synthetic_machine m("vf");
    const auto state = game::vf::state_of(m.machine());
    // Builds an effect with default settings and the machine's state, then lets the row change
    // only the fields it is about.
    auto with = [&](auto set) {
        game::vf::colour_effect e;
        e.state = state;
        set(e);
        return e;
    };
    // A hue alone cannot colour white, whose saturation is 0; adding saturation can. Hue 0.6 and
    // saturation 0.5 at full value give 0.5, 0.7 and 1.0 of 31, rounded to 16, 22, 31. The row
    // with both tint and outfit expects that same result, so the outfit is skipped. In the last
    // row the light alone would give 23, 24, 25, and class 2 still ends white, so the class stage
    // must run after the light.
    const colour_case cases[] = {
        {"white keeps its colour under a tint", with([](auto& e) { e.tint_hue = 0.6f; }), 0, {31, 31, 31}, {31, 31, 31}},
        {"white takes a tint's saturation", with([](auto& e) { e.tint_hue = 0.6f, e.tint_saturation = 0.5f; }), 0,
         {31, 31, 31}, {16, 22, 31}},
        {"a dull blue takes the tint's hue", with([](auto& e) { e.tint_hue = 0.0f; }), 0, {4, 4, 8}, {9, 4, 4}},
        {"grey is no outfit colour", with([](auto& e) { e.outfit_value = 0.25f, e.outfit_theme = 6; }), 0,
         {25, 20, 20}, {25, 20, 20}},
        {"theme 6 turns red to the outfit's hue", with([](auto& e) { e.outfit_value = 0.25f, e.outfit_theme = 6; }),
         0, {31, 0, 0}, {16, 31, 0}},
        {"a tint wins over an outfit",
         with([](auto& e) { e.tint_hue = 0.6f, e.tint_saturation = 0.5f, e.outfit_value = 0.25f, e.outfit_theme = 6; }),
         0, {31, 31, 31}, {16, 22, 31}},
        {"theme 3 on green", with([](auto& e) { e.outfit_value = 0.0f, e.outfit_theme = 3; }), 0, {0, 31, 0},
         {0, 18, 31}},
        {"class 2 is white", with([](auto&) {}), 2, {3, 9, 27}, {31, 31, 31}},
        {"class 3 is grey", with([](auto&) {}), 3, {31, 31, 31}, {24, 24, 24}},
        {"class 3 of black", with([](auto&) {}), 3, {0, 0, 0}, {9, 9, 9}},
        {"black under Dural's light", with([](auto& e) { e.light_mode = 0; }), 0, {0, 0, 0}, {23, 24, 25}},
        {"white under Dural's light", with([](auto& e) { e.light_mode = 3; }), 0, {31, 31, 31}, {29, 30, 31}},
        {"class after light", with([](auto& e) { e.light_mode = 0; }), 2, {0, 0, 0}, {31, 31, 31}},
    };
    for (const colour_case& c : cases) {
        rgb v = c.in;
        c.effect(0x100, c.polygon_class, v[0], v[1], v[2]);
        EXPECT_EQ(v, c.out) << c.name;
        // The same object's next polygons, of another colour and of this one again.
        rgb other{5, 17, 29}, fresh = other;
        // A copy of the effect gets the same input as the row's own effect, and the two must
        // agree.
        c.effect(0x101, c.polygon_class, other[0], other[1], other[2]);
        with([&](auto& e) { e = c.effect; })(0x101, c.polygon_class, fresh[0], fresh[1], fresh[2]);
        EXPECT_EQ(other, fresh) << c.name;
        // The first colour comes back after a different one, so a result remembered from the
        // colour in between would fail here.
        v = c.in;
        c.effect(0x102, c.polygon_class, v[0], v[1], v[2]);
        EXPECT_EQ(v, c.out) << c.name << ", again";
    }
}

TEST(VfColours, SkinMovesTowardsTheTargetAndSamplesStopGrowing) {
    synthetic_machine m("vf");
    const auto state = game::vf::state_of(m.machine());
    // A skin colour of value 28/31 and a target 0.2 brighter on average.
    const rgb skin{28, 22, 17};
    const double v = 28.0 / 31.0;
    // The fields are hue, saturation, value and count. The value is 28/31 + 0.2, about 1.10, which
    // is beyond full brightness on purpose.
    game::vf::skin_sample target{0.05, 0.5, v + 0.2, 1};
    game::vf::colour_effect e;
    e.state = state;
    e.skin_source = 0xFD4F99;
    e.skin_target = &target;
    rgb c = skin;
    e(0x2000, 0, c[0], c[1], c[2]);
    // Hue 0.05 at saturation 0.5 and value 1.0 gives 1.0, 0.65 and 0.5 of 31, which round to 31,
    // 20, 16.
    EXPECT_EQ(c, (rgb{31, 20, 16})) << "hue 0.05, saturation 0.5, value clipped at 1.0";
    // The fighter's own sample is filed under the call's first argument, apart from skin_samples,
    // which is keyed by skin_source.
    EXPECT_EQ(state->own_skin_samples[0x2000].count, 1u);
    // Colours outside the skin band stay as they are.
    for (rgb other : {rgb{31, 31, 31}, rgb{0, 0, 31}, rgb{8, 6, 5}}) {
        rgb o = other;
        e(0x2000, 0, o[0], o[1], o[2]);
        EXPECT_EQ(o, other);
    }
    // With a tint, skin is sampled for the record rather than changed; a
    // sample stops at 100000 colours.
    e.tint_hue = 0.3f;
    // One below the limit: the first pass fills the last place and the second must add nothing.
    state->skin_samples[0xFD4F99] = {0, 0, 0, game::vf::skin_sample_limit - 1};
    for (int i = 0; i < 2; ++i) {
        c = skin;
        e(0x2000, 0, c[0], c[1], c[2]);
        EXPECT_EQ(c, skin);
    }
    EXPECT_EQ(state->skin_samples[0xFD4F99].count, game::vf::skin_sample_limit);
    // The value field is a running sum, not a mean. It starts at 0 and gains v once; a second
    // addition would give 2v, and a mean over 100000 colours would be close to 0.
    EXPECT_NEAR(state->skin_samples[0xFD4F99].value, v, 1e-9);
    e.own_sample = true;
    state->skin_samples.clear();
    e(0x2000, 0, c[0], c[1], c[2]);
    EXPECT_TRUE(state->skin_samples.empty()) << "an outgoing fighter's own copy is not sampled again";
}

TEST(VfColours, OutfitMedianSearchedOncePerFrame) {
    const game::vf::hsv bright{0.0, 0.5, 0.9}, dark{0.0, 0.5, 0.3};
    game::vf::outfit_histogram h;
    // An empty histogram takes the median of what it holds once the colour is in.
    EXPECT_TRUE(game::vf::outfit_bright(h, 7, bright));
    EXPECT_FALSE(game::vf::outfit_bright(h, 7, dark)) << "the walk is made again over the two colours";
    EXPECT_EQ(h.total, 0u) << "a walk over an empty histogram's new counts is not stored";
    for (int i = 0; i < 50; ++i) game::vf::outfit_bright(h, 7, bright);
    // Frame 7 has now put in 52 colours, yet only one search is counted; later calls in the same
    // frame reuse the stored median.
    EXPECT_EQ(h.searches, 1u);
    EXPECT_EQ(h.median_frame, 7);
    // The next frame searches again, over 52 colours: 51 bright, one dark.
    EXPECT_FALSE(game::vf::outfit_bright(h, 8, dark));
    EXPECT_TRUE(game::vf::outfit_bright(h, 8, {0.0, 0.5, 1.0})) << "above the median";
    EXPECT_FALSE(game::vf::outfit_bright(h, 8, bright)) << "at the median, with too few below it";
    EXPECT_EQ(h.searches, 2u);
    // total and below are the counts at the moment of the search, before frame 8 added its own
    // colours. The bins go on counting: bright reaches 51 + 1 = 52 and dark 1 + 1 = 2, while the
    // 1.0 colour falls in another bin.
    EXPECT_EQ(h.total, 52u);
    EXPECT_EQ(h.below, 1u);
    // The value on the 0 to 31 scale picks the bin: 0.9 * 31 = 27.9 gives 28 and 0.3 * 31 = 9.3
    // gives 9, so the bins are 448 and 144.
    const int bright_bin = 16 * 28, dark_bin = 16 * 9;
    EXPECT_EQ(h.median, uint32_t(bright_bin));
    EXPECT_EQ(h.bins[std::size_t(bright_bin)], 52u);
    EXPECT_EQ(h.bins[std::size_t(dark_bin)], 2u);

    // Theme 1 paints by it: bright to near white, dark to near black.
    synthetic_machine m("vf");
    game::vf::colour_effect e;
    e.state = game::vf::state_of(m.machine());
    e.outfit_value = 0.0f;
    e.outfit_theme = 1;
    // The effect reads the histogram filled above, where 52 of the 55 colours are bright. A value
    // of 31/31 lies above that median and 9/31 well below it, so the two colours below take
    // opposite branches.
    e.histogram = &h;
    rgb c{31, 16, 16};
    e(0, 0, c[0], c[1], c[2]);
    EXPECT_EQ(c, (rgb{29, 29, 29}));
    c = {2, 9, 9};
    e(0, 0, c[0], c[1], c[2]);
    EXPECT_EQ(c, (rgb{4, 4, 4}));
}

} // namespace
