// Whole runs on the test game with Virtua Racing's video profile: the
// pictures a player gets at each frame rate, a blended picture's place
// between two frames, and the widened picture.
#include "tests/host/end_to_end_run.h"
#include "tests/host/pass_trace_file.h"
#include "tests/support/has_text.h"
#include "tests/support/png_file.h"

#include <cmath>
#include <string>

namespace {

using BlendedRun = host_test::end_to_end_run;

using test_support::has;

constexpr const char* plain_settings = "scale = 1\nantialiasing = 0\nrenderer_3d = 0\npicture_shape = 1\n";

// On the moving test game (a still picture gives nothing between two
// frames). It writes a list every 1.3 machine frames or so, so a pass often
// finds no newer frame to move towards (alpha 0) and shows the last one.
TEST_F(BlendedRun, PicturesAtEachFrameRate) {
    test_support::build_end_to_end_game({}, 4.0f).write_images(images);
    const struct {
        int fps;
        bool blended;
        const char* words;
    } cases[] = {{120, true, "interpolated pictures"}, {60, true, "interpolated pictures"}, {30, false, "whole-frame pictures"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps);
        const auto r = run({"M1_HZ=120", "M1_STEP_HZ=120", "M1_QUIT_AFTER=60", "M1_TRACE=trace.txt"},
                           std::string(plain_settings) + "fps = " + std::to_string(c.fps) + "\n");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(has(r.err, std::to_string(c.fps) + " FPS, " + c.words)) << r.err;
        const host_test::trace_file trace = host_test::read_trace(t.path("work/trace.txt"));
        ASSERT_EQ(trace.passes.size(), 60u);
        size_t between = 0, blended = 0, after_start = 0;
        for (const auto& p : trace.passes) {
            if (p.pass < 10) continue;  // the start: the first frames and the hold at their objects' arrival
            ++after_start;
            blended += p.kind == 'N';
            between += p.kind == 'N' && p.alpha > 0.0f && p.alpha < 1.0f;
        }
        if (c.blended) {
            // 120 pictures a second: one every pass; 60: every other pass.
            EXPECT_GE(blended, after_start * c.fps / 120) << "a blended picture when one is due";
            EXPECT_GT(3 * between, blended) << "pictures between two frames";
        } else {
            EXPECT_EQ(blended, 0u);
        }
    }
}

// The left edge of the red square on picture row 230, or -1.
int square_left(const test_support::rgba_picture& p) {
    for (int x = 0; x < p.width; ++x) {
        const uint8_t* px = &p.bytes[(size_t(230) * p.width + x) * 4];
        if (px[0] > 200 && px[1] < 60 && px[2] < 60) return x;
    }
    return -1;
}

// The square moves 4 units (16 pixels) every other game frame; a picture
// read back at a blended moment shows it between its two places, where the
// moment says.
TEST_F(BlendedRun, ABlendedPictureShowsTheSquareBetweenTwoFrames) {
    test_support::build_end_to_end_game({}, 4.0f).write_images(images);
    constexpr int home = 208, shifted = 224;
    int checked = 0;
    for (const int passes : {33, 34, 35, 36, 37, 38}) {
        if (checked == 2) break;
        SCOPED_TRACE(passes);
        const auto r = run({"M1_HZ=120", "M1_STEP_HZ=120", "M1_QUIT_AFTER=" + std::to_string(passes),
                            "M1_TRACE=trace.txt", "M1_NO_GAME_THREAD=1"},
                           std::string(plain_settings) + "fps = 120\n");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const host_test::trace_file trace = host_test::read_trace(t.path("work/trace.txt"));
        ASSERT_FALSE(trace.passes.empty());
        const host_test::trace_pass& last = trace.passes.back();
        const int x = square_left(test_support::read_png(t.path("work/build/host_last.png")));
        ASSERT_GE(x, 0) << "no square";
        EXPECT_GE(x, home);
        EXPECT_LE(x, shifted);
        if (last.kind != 'N' || last.alpha < 0.2f || last.alpha > 0.8f) continue;
        ++checked;
        EXPECT_GT(x, home) << "alpha " << last.alpha;
        EXPECT_LT(x, shifted) << "alpha " << last.alpha;
        // From home to shifted or back, at alpha.
        const double forth = home + last.alpha * (shifted - home), back = shifted - last.alpha * (shifted - home);
        EXPECT_LE(std::min(std::fabs(x - forth), std::fabs(x - back)), 2.0) << "alpha " << last.alpha;
    }
    EXPECT_GE(checked, 2) << "pictures read back at a blended moment";
}

TEST_F(BlendedRun, SixteenToNineWidensThePicture) {
    const struct {
        const char* shape;
        int width;
    } cases[] = {{"1", 496}, {"3", 662}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        const auto r = run({"M1_QUIT_AFTER=20"}, std::string("scale = 1\nantialiasing = 0\nrenderer_3d = 0\nfps = 60\n"
                                                                "picture_shape = ") + c.shape + "\n");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto p = test_support::read_png(t.path("work/build/host_last.png"));
        ASSERT_EQ(p.width, c.width);
        // The plane behind reaches the left edge (its tile or the tile's
        // frame): drawn, not a black strip.
        const uint8_t* edge = &p.bytes[(size_t(100) * p.width + 2) * 4];
        const uint32_t colour = uint32_t(edge[0]) << 16 | edge[1] << 8 | edge[2];
        EXPECT_TRUE(colour == 0x214284u || colour == 0x5273B5u) << std::hex << colour;
        EXPECT_EQ(square_left(p), 208 + (c.width - 496) / 2) << "the square stays in the middle";
    }
}

} // namespace
