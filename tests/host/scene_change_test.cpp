// The scene-change hold, frame by frame: '.' a settled frame, 'h' a frame
// held back from blending.
#include "host/scene_change.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds lists of made-up frames, each an object count and a sky, through the scene-change tracker
// and compares its answers with a string of one mark per frame. Small helpers build the lists, and
// each case starts from a fresh tracker, since an answer depends on the frames before it.
struct frame {
    int32_t objects, sky;
};

std::string run(const std::vector<frame>& frames, bool tracking = true) {
    scene_change_tracker t;
    t.tracking = tracking;
    std::string out;
    for (const frame& f : frames) out += track_scene_change(t, f.objects, f.sky) ? '.' : 'h';
    return out;
}

std::vector<frame> repeat(int n, frame f) { return std::vector<frame>(static_cast<size_t>(n), f); }

std::vector<frame> operator+(std::vector<frame> a, const std::vector<frame>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// 1, 2, 4 ...: never close to the count two frames back.
std::vector<frame> doubling(int n) {
    std::vector<frame> f;
    // The shift fits int32_t only up to n = 31; the 14 frames used below end at 8192.
    for (int i = 0; i < n; ++i) f.push_back({1 << i, 1});
    return f;
}

TEST(SceneChange, HoldTable) {
    const struct {
        const char* what;
        std::vector<frame> frames;
        bool tracking;
        std::string marks;
    } cases[] = {
        {"no objects: nothing to hold", repeat(4, {0, 1}), true, "...."},
        {"objects from nothing: held until the count of two frames back agrees", repeat(5, {10, 1}), true, "hh..."},
        {"the sky changes under a steady scene: held for up to 5 close frames",
         repeat(4, {10, 1}) + repeat(8, {10, 2}), true, "hh..hhhhhh.."},
        {"the objects vanish while held: the hold ends", repeat(1, {10, 1}) + repeat(2, {0, 1}), true, "h.."},
        {"a count that never settles gives up after 12 frames",
         doubling(14),
         true, "hhhhhhhhhhhh.."},
        {"tracking off", repeat(3, {10, 1}) + repeat(2, {10, 2}), false, "....."},
    };
    // In the sky case the fifth frame brings sky 2: it and the next five are held, and the seventh
    // frame of that sky is the first settled one.
    for (const auto& c : cases) EXPECT_EQ(run(c.frames, c.tracking), c.marks) << c.what;
}

TEST(SceneChange, ResetForgetsTheSky) {
    scene_change_tracker t;
    // Four equal frames run past the starting hold (hh..), so the reset meets a settled tracker.
    for (int i = 0; i < 4; ++i) track_scene_change(t, 10, 1);
    reset_scene_change(t);
    EXPECT_EQ(t.sky, -2);
    EXPECT_EQ(t.stable, 0);
    EXPECT_TRUE(t.tracking);
}

} // namespace
