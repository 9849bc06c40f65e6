// The CPU picture of a small Virtua Fighter scene (a stage, a torso and a
// borrowed head) drawn with the module's video hooks, against the plain
// picture of the same list: they differ only where a hook acts.
#include "game/vf/vf_game.h"

#include "board/model1.h"
#include "tests/support/synthetic_machine.h"
#include "tests/support/vf_fighter_scene.h"
#include "tests/support/video_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

using namespace test_support;

std::unique_ptr<synthetic_machine> scene_machine(bool hooks) {
    auto s = std::make_unique<synthetic_machine>("vf", synthetic_machine_options{.polygons = vf_fighter_polygons(40.0f)});
    model1& m = s->machine();
    m.set_render_scale(1);
    vf_paint_scene(m);
    if (!hooks) {
        m.callbacks.effects_for_object = nullptr;
        m.callbacks.before_render = nullptr;
        m.callbacks.quad_colour = nullptr;
    }
    return s;
}

bitmap_rgb32 plain_picture(const vf_scene_layout& layout) {
    auto s = scene_machine(false);
    vf_draw_scene(s->machine(), layout);
    return (*s)->frame_picture;
}

long long differing(const bitmap_rgb32& a, const bitmap_rgb32& b) {
    int x = 0, y = 0;
    return differing_pixels(a, b, x, y);
}

long long count_of(const bitmap_rgb32& p, uint32_t colour) {
    return std::count_if(p.pixels.begin(), p.pixels.end(), [&](uint32_t c) { return (c & 0xFFFFFF) == (colour & 0xFFFFFF); });
}

// The colour the plain picture shows at the middle of a model.
struct scene_colours {
    uint32_t stage, torso, head;
};
scene_colours colours_of(const bitmap_rgb32& plain) {
    // The fighters stand at the picture's centre column; the stage behind them shows beside them.
    const int x = plain.width / 2;
    uint32_t stage = plain.at(x + 40, 211), torso = 0, head = 0;
    for (int row = 0; row < plain.height; ++row) {
        const uint32_t c = plain.at(x, row);
        if (c == stage || c == 0) continue;
        if (!head) head = c;
        else if (c != head) torso = c;
    }
    return {stage, torso, head};
}

TEST(VfScene, HooksWithNothingOnDrawThePlainPicture) {
    const bitmap_rgb32 plain = plain_picture({});
    const scene_colours c = colours_of(plain);
    ASSERT_NE(c.stage, 0u);
    ASSERT_NE(c.torso, 0u);
    ASSERT_NE(c.head, 0u);
    ASSERT_NE(c.torso, c.head);
    auto s = scene_machine(true);
    vf_draw_scene(s->machine(), {});
    EXPECT_EQ(differing((*s)->frame_picture, plain), 0);
    write_png(plain, picture_path("vf_scene_plain.png"));
}

TEST(VfScene, FiltersLeaveOutTheStageOrTheFighters) {
    const struct {
        const char* variable;
        vf_scene_layout same_as;
    } cases[] = {
        {"VF_STAGE_ONLY", {.fighter = false}},
        {"VF_FIGHTERS_ONLY", {.stage = false}},
    };
    const bitmap_rgb32 whole = plain_picture({});
    for (const auto& c : cases) {
        auto s = scene_machine(true);
        setenv(c.variable, "1", 1);
        vf_draw_scene(s->machine(), {});
        unsetenv(c.variable);
        const bitmap_rgb32 expected = plain_picture(c.same_as);
        EXPECT_GT(differing(expected, whole), 100) << c.variable;
        EXPECT_EQ(differing((*s)->frame_picture, expected), 0) << c.variable;
    }
}

TEST(VfScene, WireframeOutlinesTheFightersWithoutTheStage) {
    setenv("VF_WIREFRAME", "00ff00", 1);
    auto s = scene_machine(true);
    unsetenv("VF_WIREFRAME");
    vf_draw_scene(s->machine(), {});
    const bitmap_rgb32& wire = (*s)->frame_picture;
    const bitmap_rgb32 plain = plain_picture({});
    const scene_colours c = colours_of(plain);
    write_png(wire, picture_path("vf_scene_wireframe.png"));
    EXPECT_EQ(count_of(wire, c.stage), 0);
    EXPECT_EQ(count_of(wire, c.torso), 0);
    EXPECT_EQ(count_of(wire, c.head), 0);
    const long long lines = count_of(wire, 0x00FF00);
    EXPECT_GT(lines, 100);
    EXPECT_LT(lines, count_of(plain, c.torso) + count_of(plain, c.head)) << "outlines, not filled";
    // Lines lie on the fighters' edges: nothing further than a pixel from
    // where the plain picture shows a fighter.
    const bitmap_rgb32 stage_only = plain_picture({.fighter = false});
    const bitmap_rgb32 empty = plain_picture({.stage = false, .fighter = false});
    auto near_fighter = [&](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int u = std::clamp(x + dx, 0, plain.width - 1), v = std::clamp(y + dy, 0, plain.height - 1);
                if (plain.at(u, v) != stage_only.at(u, v)) return true;
            }
        return false;
    };
    for (int y = 0; y < wire.height; ++y)
        for (int x = 0; x < wire.width; ++x)
            if (wire.at(x, y) != empty.at(x, y)) {
                ASSERT_TRUE(near_fighter(x, y)) << "pixel " << x << ", " << y;
            }
}

TEST(VfScene, BorrowedHeadSeatsOnTheTorsoOverTheFrames) {
    auto s = scene_machine(true);
    game::vf::gameplay_state& state = *game::vf::state_of(s->machine());
    vf_borrowed_head(state, 0);
    for (int pass = 0; pass < 8; ++pass) vf_draw_scene(s->machine(), {});
    const float offset = state.neck_records[0].offset;
    // Settled by 0.35 a pass towards the gap of 0.2 units (8 units of 40).
    EXPECT_NEAR(offset, 8.0f * (1.0f - std::pow(0.65f, 7.0f)), 1e-3);
    const bitmap_rgb32& fitted = (*s)->frame_picture;
    write_png(fitted, picture_path("vf_scene_neck_fit.png"));
    const bitmap_rgb32 plain = plain_picture({});
    const bitmap_rgb32 lowered = plain_picture({.head_drop = offset / 40.0f});
    const long long moved = differing(plain, lowered);
    EXPECT_GT(moved, 50);
    // The same picture as the head placed lower, but for a rounding at its edges.
    EXPECT_LT(differing(fitted, lowered), moved / 10);
}

// The random fighters' own work on a made fighter wearing the scene's
// models: PAI's head turned on the torso, and the build-up drawn white,
// then grey, then in the fighter's colours, group by group.
TEST(VfScene, AMadeFightersBuildUpIsWhiteThenGreyOnItsFrames) {
    const bitmap_rgb32 plain = plain_picture({});
    const bitmap_rgb32 stage_only = plain_picture({.fighter = false});
    const scene_colours c = colours_of(plain);
    synthetic_machine s("vf", {.polygons = vf_fighter_polygons(40.0f), .program = vf_scene_program()});
    model1& m = s.machine();
    m.set_render_scale(1);
    vf_paint_scene(m);
    game::vf::gameplay_state& state = *game::vf::state_of(m);
    vf_scene_made_fighter(m, state);
    m.frame_number = 100;
    vf_scene_fighter_frame(state);
    ASSERT_EQ(state.build_start[0], 108);
    EXPECT_EQ(state.build_models[0].at(vf_torso_model).group, 4);
    EXPECT_EQ(state.build_models[0].at(vf_head_model).group, 8);
    ASSERT_TRUE(state.head_pieces.contains(vf_head_model));
    EXPECT_LT(state.head_pieces.at(vf_head_model).sin, 0.0f) << "PAI's head turned by -8 degrees";
    EXPECT_EQ(state.torso_polys[0], vf_torso_model);

    auto grey = [](const bitmap_rgb32& p) {
        return std::count_if(p.pixels.begin(), p.pixels.end(), [](uint32_t x) {
            const uint32_t r = x >> 16 & 0xFF, g = x >> 8 & 0xFF, b = x & 0xFF;
            return r == g && g == b && r != 0 && r != 0xFF;
        });
    };
    // Frames since the start: the torso (group 4) comes in white from 24,
    // grey, and settles from 78; the head (group 8) comes in from 48 and
    // settles from 86.
    const struct {
        int64_t frame;
        bool white, grey, torso_own;
    } frames[] = {{20, false, false, false}, {25, true, false, false}, {50, true, true, false},
                  {95, true, false, true},   {100, false, false, true}};
    for (const auto& f : frames) {
        m.frame_number = uint64_t(108 + f.frame);
        vf_scene_fighter_frame(state);
        vf_draw_scene(m, {});
        const bitmap_rgb32& p = m.frame_picture;
        if (f.frame == 50) write_png(p, picture_path("vf_scene_build_up.png"));
        if (f.frame == 20) {
            EXPECT_EQ(differing(p, stage_only), 0) << "nothing of the fighter before its groups start";
        }
        EXPECT_EQ(count_of(p, 0xFFFFFF) > 0, f.white) << f.frame;
        EXPECT_EQ(grey(p) > 0, f.grey) << f.frame;
        EXPECT_EQ(count_of(p, c.torso) > 0, f.torso_own) << f.frame;
    }
    m.frame_number = 108 + 101;
    vf_scene_fighter_frame(state);
    EXPECT_EQ(state.build_start[0], -1) << "over after 101 frames";
}

} // namespace
