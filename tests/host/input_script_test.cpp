// Input scripts and free-camera paths: what each script line appends, pokes
// landing before their frame, the cap on frames; a path's refusals, its
// event times and its curve between keys.
#include "board/model1.h"
#include "host/freecam_path.h"
#include "host/input_script.h"
#include "tests/support/synthetic_machine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>

namespace {

// Feeds short texts to the script and path readers through string streams, then checks both the
// parsed data and what applying it does to a synthetic machine. A script keeps its position in its
// own cursor, so each apply_script_frame call plays the next frame and the calls must come in
// frame order. A path is instead given a time on every call: its events are applied at rising
// times, while its curve is sampled at times in no set order.
input_script read_script(const std::string& text) {
    input_script s;
    std::istringstream in(text);
    read_input_script(in, "vr", s);
    return s;
}

// Every frame's three bytes, consumed as the frame step consumes them.
std::vector<std::array<uint8_t, 3>> play(input_script s, model1& m) {
    std::vector<std::array<uint8_t, 3>> out;
    for (uint64_t i = 0; i < s.frames; ++i) {
        // Zeroed for every frame, so a held bit shows up only if the script sets it again: "hold 0
        // 10" with "wait 5" must yield 0x10 five times.
        uint8_t bytes[3] = {0, 0, 0};
        apply_script_frame(s, m, bytes);
        out.push_back({bytes[0], bytes[1], bytes[2]});
    }
    return out;
}

using frames = std::vector<std::array<uint8_t, 3>>;
// n must not be negative, since the cast would turn it into a huge count. The parentheses pick the
// constructor that takes a count and a value.
frames repeat(std::array<uint8_t, 3> b, int n) { return frames(static_cast<size_t>(n), b); }
frames operator+(frames a, const frames& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(InputScript, LinesBecomeFrames) {
    test_support::synthetic_machine m("vr");
    // Port bits are read as hex and added to the held ones: with 1 held on port 2, "press 2 80 1"
    // gives 0x80 + 0x01 = 0x81 for one frame, then the held 1 for the eight idle frames.
    const struct {
        const char* name;
        const char* text;
        frames expected;
    } cases[] = {
        {"press: frames pressed, then 8 idle", "press 1 20 3", repeat({0, 0x20, 0}, 3) + repeat({0, 0, 0}, 8)},
        {"hold, wait, release", "hold 0 10\nwait 5\nrelease 0\nwait 1", repeat({0x10, 0, 0}, 5) + repeat({0, 0, 0}, 1)},
        {"a press adds to what is held", "hold 2 1\npress 2 80 1\nrelease 2",
         repeat({0, 0, 0x81}, 1) + repeat({0, 0, 1}, 8)},
        {"hold replaces, not ORs", "hold 1 ff\nhold 1 2\nwait 1", repeat({0, 2, 0}, 1)},
        {"port 3 is port 0", "press 3 4 1", repeat({4, 0, 0}, 1) + repeat({0, 0, 0}, 8)},
        {"comments and unknown words are skipped", "# press 0 1 1\n\n  \nfly 1 2 3\nwait 2", repeat({0, 0, 0}, 2)},
        {"a line missing its numbers is skipped", "hold 0\npress 1 2\npoke 500000\nwait 1", repeat({0, 0, 0}, 1)},
        {"a bare wait waits no frames", "wait\nwait 0\nwait 1", repeat({0, 0, 0}, 1)},
    };
    for (const auto& c : cases) EXPECT_EQ(play(read_script(c.text), m.machine()), c.expected) << c.name;
}

TEST(InputScript, PokesLandBeforeTheirFrameAndAFinalPokeNever) {
    test_support::synthetic_machine m("vr");
    // "wait 2" makes frames 0 and 1, so the next three pokes belong to frame 2, made by "wait 1".
    // The last poke falls at position 3, equal to the frame count, and is never reached.
    input_script s = read_script("wait 2\npoke 500010 ff\npokenv 40ab12 7\npoke 4ff000 5\nwait 1\npoke 500020 9\n");
    ASSERT_EQ(s.frames, 3u);
    model1& machine = m.machine();
    uint8_t bytes[3] = {};
    apply_script_frame(s, machine, bytes);
    apply_script_frame(s, machine, bytes);
    EXPECT_NE(machine.work_ram[0x10], 0xFF) << "not before its frame";
    apply_script_frame(s, machine, bytes);
    EXPECT_EQ(machine.work_ram[0x10], 0xFF);
    EXPECT_EQ(machine.backup_ram[0xAB12], 7);
    // The address is 0x1000 below the base, and 0x40000 - 0x1000 = 0x3F000.
    EXPECT_EQ(machine.work_ram[0x3F000], 5) << "0x4FF000 - 0x500000 wraps within the work RAM";
    EXPECT_NE(machine.work_ram[0x20], 9) << "a poke after the last frame has no frame to land before";
    EXPECT_EQ(s.cursor, 3u);
    apply_script_frame(s, machine, bytes);
    EXPECT_EQ(s.cursor, 3u) << "a used-up script leaves the controls alone";
}

TEST(InputScript, CaptureWindowAndTheFrameCap) {
    input_script s = read_script("wait 3\nrec\npress 0 1 1\nstop\nwait 4");
    EXPECT_EQ(s.record_start, 3u);
    // The press lasts 1 frame plus 8 idle ones, so the stop falls at 3 + 1 + 8 = 12. The final
    // wait keeps it short of the script's end.
    EXPECT_EQ(s.record_stop, 12u);
    // The cursor is set by hand to probe the window's edges: the start frame is inside, the stop
    // frame is outside.
    s.cursor = 2;
    EXPECT_FALSE(s.recording());
    s.cursor = 3;
    EXPECT_TRUE(s.recording());
    EXPECT_FALSE(s.stopped());
    s.cursor = 12;
    EXPECT_FALSE(s.recording());
    EXPECT_TRUE(s.stopped());
    EXPECT_FALSE(read_script("wait 9").stopped()) << "no stop: the run goes on";

    // "wait -1" is four billion frames: cut at the cap, and nothing after it.
    testing::internal::CaptureStderr();
    const input_script capped = read_script("wait 10\nwait -1\nwait 5");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(capped.frames, script_frame_cap);
    EXPECT_NE(log.find("script: line 2: the script would pass 100000000 frames"), std::string::npos) << log;

    // A long comment is one line: its tail never runs.
    EXPECT_EQ(read_script("# " + std::string(300, 'x') + " wait 7\nwait 1").frames, 1u);
}

// ---- Free-camera paths ----

bool read_path(const std::string& text, freecam_path& path) {
    std::istringstream in(text);
    return read_freecam_path(path, in);
}

TEST(FreecamPath, RefusalsNameTheLine) {
    // Key times must rise, an event may not precede the key above it, and "rel" needs an earlier
    // key. Comment lines count towards the line number. A path without keys is refused as a whole,
    // so its message names no line.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"key 10 game look 0 0\nkey 10 pos 1 2 3 look 0 0", "line 2: not understood"},
        {"key 100 game look 0 0\nat 50 quit", "line 2: not understood"},
        {"at 5 on extra", "line 1: not understood"},
        {"at 5 fly", "line 1: not understood"},
        {"# only a comment\nkey 1 rel -1 0 0 look 0 0", "line 2: not understood"},
        {"key 1 pos 1 2 look 0 0", "line 1: not understood"},
        {"key 1 game lookat origin", "line 1: not understood"},
        {"key 1 game look 0 0 more", "line 1: not understood"},
        {"key 1 pos nan 0 0 look 0 0", "line 1: not understood"},
        {"key -1 game look 0 0", "line 1: not understood"},
        {"key 1x game look 0 0", "line 1: not understood"},
        {"jump 1", "line 1: not understood"},
        {"# nothing\n\nnotoast\n", "path is empty"},
    };
    for (const auto& c : cases) {
        // A fresh path for each row, so an error left by the row before can't satisfy the check.
        freecam_path path;
        EXPECT_FALSE(read_path(c.text, path)) << c.text;
        EXPECT_EQ(path.error, c.message) << c.text;
    }
    freecam_path missing;
    EXPECT_FALSE(freecam_path_open(missing, "/nonexistent/path.txt"));
    EXPECT_EQ(missing.error, "can't open path file");
}

TEST(FreecamPath, EventsFireOnceAtTheirTimes) {
    freecam_path path;
    ASSERT_TRUE(read_path("notoast\nkey 60 game lookat game # the start\nat +30 on\nat +0 pause\nat 100 unpause\n"
                          "at 120 off\nat 130 quit\n",
                          path))
        << path.error;
    ASSERT_EQ(path.events.size(), 5u);
    // "+30" counts from the key at 60. The "+0" after it lands on 90 as well, so "on" and "pause"
    // fire in the same call.
    EXPECT_EQ(path.events[0].time, 90.0);
    test_support::synthetic_machine m("vr");
    bool paused = false, running = true;
    apply_freecam_events(path, m.machine(), paused, running, 89);
    EXPECT_FALSE(m->free_cam);
    apply_freecam_events(path, m.machine(), paused, running, 90);
    EXPECT_TRUE(m->free_cam);
    EXPECT_TRUE(paused);
    // Cleared by hand: if the pause at 90 fired again, the call at 95 would set it back.
    paused = false;
    apply_freecam_events(path, m.machine(), paused, running, 95);
    EXPECT_FALSE(paused) << "an event fires once";
    paused = true;
    // The step from 95 to 125 passes both 100 and 120, so one call must apply every event that has
    // come due.
    apply_freecam_events(path, m.machine(), paused, running, 125);
    EXPECT_FALSE(paused);
    EXPECT_FALSE(m->free_cam);
    EXPECT_TRUE(running);
    apply_freecam_events(path, m.machine(), paused, running, 130);
    EXPECT_FALSE(running);
}

TEST(FreecamPath, TheCurveBetweenKeys) {
    freecam_path path;
    ASSERT_TRUE(read_path("key 0 pos 0 0 0 look 350 0\nkey 10 rel 10 90 5 look 10 20\n", path)) << path.error;
    const freecam_key& b = path.keys[1];
    // Distance 10 at angle 90, raised by 5, from a first key at the origin. That key's yaw of 350
    // isn't added to the angle, or x would be about 9.85.
    EXPECT_NEAR(b.x, 10, 1e-4);
    EXPECT_NEAR(b.y, 5, 1e-6);
    EXPECT_NEAR(b.z, 0, 1e-4);
    freecam_key pose;
    EXPECT_FALSE(freecam_path_sample(path, -1, pose)) << "before the first key";
    // Two keys: both tangents 0, so the position eases in and out.
    ASSERT_TRUE(freecam_path_sample(path, 5, pose));
    EXPECT_NEAR(pose.x, 5, 1e-4);
    ASSERT_TRUE(freecam_path_sample(path, 1, pose));
    // A tenth of the way along, the eased curve gives 10 x 0.028 = 0.28, where a straight line
    // would give 1.
    EXPECT_NEAR(pose.x, 10 * (3 * 0.01f - 2 * 0.001f), 1e-4);
    // 350 degrees to 10 degrees turns through 0, not through 180.
    constexpr float degree = std::numbers::pi_v<float> / 180;
    for (double t = 0; t <= 10; t += 0.5) {
        ASSERT_TRUE(freecam_path_sample(path, t, pose));
        // Folds the angle into -180 to 180 degrees, so 350 and -10 compare as the same heading.
        const float yaw = std::remainder(pose.yaw, 2 * std::numbers::pi_v<float>);
        EXPECT_LE(std::fabs(yaw), 10.001f * degree) << "t " << t;
    }
    ASSERT_TRUE(freecam_path_sample(path, 5, pose));
    EXPECT_NEAR(std::remainder(pose.yaw, 2 * std::numbers::pi_v<float>), 0, 1e-4);
    EXPECT_NEAR(pose.pitch, 10 * degree, 1e-5);
    ASSERT_TRUE(freecam_path_sample(path, 50, pose));
    EXPECT_EQ(pose.x, b.x) << "after the last key the camera holds its pose";

    // "lookat game" looks from the position at the origin.
    ASSERT_TRUE(read_path("key 0 pos 0 10 10 lookat game", path));
    // The minus sign on zero matters: atan2(-0, -10) is -pi but atan2(+0, -10) is +pi, and
    // EXPECT_NEAR doesn't treat the two as equal. Reading into the used path must also replace its
    // old keys, or keys[0] would be the earlier one.
    EXPECT_NEAR(path.keys[0].yaw, std::atan2(-0.0f, -10.0f), 1e-6);
    EXPECT_NEAR(path.keys[0].pitch, -std::numbers::pi_v<float> / 4, 1e-6);
}

// With a third key the tangent at the second key follows the neighbours.
TEST(FreecamPath, AMiddleKeyTakesItsNeighboursTangent) {
    freecam_path path;
    ASSERT_TRUE(read_path("key 0 pos 0 0 0 look 0 0\nkey 10 pos 10 0 0 look 0 0\nkey 20 pos 20 0 0 look 0 0", path));
    freecam_key pose;
    // At 12: the start tangent (10 / 20) x (20 - 0); no key after 20, so the end tangent is 0.
    ASSERT_TRUE(freecam_path_sample(path, 12, pose));
    // s is (12 - 10) / (20 - 10). The weights come to 0.896, 0.128 and 0.104, so x is 8.96 + 1.28
    // + 2.08 = 12.32, a little ahead of the straight line's 12.
    const float s = 0.2f, h00 = 2 * s * s * s - 3 * s * s + 1, h10 = s * s * s - 2 * s * s + s,
                h01 = 3 * s * s - 2 * s * s * s;
    EXPECT_NEAR(pose.x, h00 * 10 + h10 * (10.0f / 20 * 20) + h01 * 20, 1e-4);
}

} // namespace
