#include "game/vr/steering.h"

#include "game/vr/game_host.h"
#include "tests/support/vr_machine.h"

#include <gtest/gtest.h>

#include <vector>

using namespace game::vr;

namespace {

// Holds a steering key for `frames` machine frames at `speed`; the last value.
uint8_t hold_key(steering_state& s, int frames, float speed, bool right = true) {
    uint8_t v = 128;
    for (int i = 0; i < frames; ++i)
        v = filter_steering(s, {.channel = 0, .first = !right, .second = right, .curve = 1,
                                .time_step = steering_time_step, .speed = speed});
    return v;
}

TEST(VrSteering, KeysReachFullLockAtTheirRate) {
    steering_state s;
    // 6 per second: 1/6 s is 9.6 frames, so frame 9 is short of the lock and frame 10 on it.
    EXPECT_LT(hold_key(s, 9, 0), 208);
    EXPECT_EQ(hold_key(s, 1, 0), 208);
    EXPECT_EQ(hold_key(s, 60, 0), 208);
    steering_state fast;
    EXPECT_EQ(hold_key(fast, 60, 320), 167);  // lock 0.45: 133 + 34
    steering_state faster;
    EXPECT_EQ(hold_key(faster, 60, 5000), 167);
    steering_state left;
    EXPECT_EQ(hold_key(left, 60, 0, false), 48);
}

TEST(VrSteering, ReleasedKeysReturnAndPedalsFollowTheirKeys) {
    steering_state s;
    hold_key(s, 60, 0);
    uint8_t v = 0;
    for (int i = 0; i < 60; ++i)
        v = filter_steering(s, {.channel = 0, .value = 128, .curve = 1, .time_step = steering_time_step});
    EXPECT_EQ(v, 128);
    EXPECT_FALSE(s.keys_steering);
    struct Case {
        bool first, second;
        uint8_t value, expected;
    } pedals[] = {{true, false, 77, 0}, {false, true, 77, 255}, {true, true, 77, 77}, {false, false, 77, 77}};
    for (const Case& c : pedals) {
        steering_state p;
        EXPECT_EQ(filter_steering(p, {.channel = 1, .first = c.first, .second = c.second, .value = c.value}), c.expected);
    }
    // Without the curve the wheel is a plain key or analog value.
    steering_state plain;
    EXPECT_EQ(filter_steering(plain, {.channel = 0, .second = true, .value = 90, .curve = 0}), 255);
    EXPECT_EQ(filter_steering(plain, {.channel = 0, .value = 90, .curve = 0}), 90);
}

TEST(VrSteering, SelectorValues) {
    EXPECT_EQ(selector_value(1, 0), 128);
    EXPECT_EQ(selector_value(1, 1), 168);
    EXPECT_EQ(selector_value(1, 2), 190);
    const std::vector<int> letters = {52,  59,  63,  68,  73,  78,  82,  87,  92,  96,  101, 106, 111, 115, 120,
                                      128, 140, 145, 149, 154, 159, 163, 168, 173, 178, 182, 187, 192, 199};
    for (int k = 0; k < 29; ++k) EXPECT_EQ(selector_value(2, k), letters[k]) << "letter " << k;
}

TEST(VrSteering, SelectorTapsAndRepeats) {
    steering_state s;
    auto frame = [&](bool right) {
        return filter_steering(s, {.channel = 0, .second = right, .value = 128, .curve = 1, .mode = 2,
                                   .time_step = steering_time_step});
    };
    EXPECT_EQ(frame(false), 128);  // starting letter 15
    EXPECT_EQ(frame(true), 140);   // a tap: one letter
    frame(false);
    // A hold: one step, then again on its 15th frame and every 5th after.
    std::vector<int> moves;
    int index = s.selector_index;
    for (int f = 1; f <= 30; ++f) {
        frame(true);
        if (s.selector_index != index) moves.push_back(f);
        index = s.selector_index;
    }
    EXPECT_EQ(moves, (std::vector<int>{1, 15, 20, 25, 30}));
    // Left from the start on the initials screen gives 120; the course list clamps at 2.
    steering_state initials;
    filter_steering(initials, {.channel = 0, .first = true, .curve = 1, .mode = 2});
    EXPECT_EQ(initials.selector_index, 14);
    EXPECT_EQ(selector_value(2, initials.selector_index), 120);
    steering_state courses;
    for (int i = 0; i < 3; ++i) {
        filter_steering(courses, {.channel = 0, .second = true, .curve = 1, .mode = 1});
        filter_steering(courses, {.channel = 0, .curve = 1, .mode = 1});
    }
    EXPECT_EQ(courses.selector_index, 2);
}

TEST(VrSteering, HostFilterUsesTheMachineFrameAndScreens) {
    auto m = test_support::make_vr_machine();
    auto host = make_game_host();
    bool pc = true;
    cabinet_context context;
    context.machine = m.get();
    context.pc_play_style = &pc;
    ASSERT_TRUE(host->attach(context));
    const uint8_t first = host->filter_steering(*m, 0, false, true, 128, 1);
    EXPECT_GT(first, 128);
    EXPECT_EQ(host->filter_steering(*m, 0, false, true, 128, 1), first) << "a second call in one frame is inert";
    ++m->frame_number;
    EXPECT_GT(host->filter_steering(*m, 0, false, true, 128, 1), first);
    // Speed from the backup RAM word at 0x400D14: 320 caps the lock at 167.
    m->backup_ram[0x0D14] = 0x40;
    m->backup_ram[0x0D15] = 0x01;
    for (int i = 0; i < 60; ++i, ++m->frame_number) host->filter_steering(*m, 0, false, true, 128, 1);
    EXPECT_EQ(host->filter_steering(*m, 0, false, true, 128, 1), 167);
    // The initials screen: state 30 with the entry word set.
    test_support::set_vr_game_state(*m, 30);
    m->work_ram[0x18FC] = 1;
    ++m->frame_number;
    EXPECT_EQ(host->filter_steering(*m, 0, false, false, 128, 1), 128);
}

} // namespace
