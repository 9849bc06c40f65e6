// The game host records the race test game's races: when a recording
// starts, what discards it, how it ends, and that its scenes play back.
#include "game/vr/game_host.h"

#include "blend/render_scene.h"
#include "board/machine_inputs.h"
#include "game/vr/race_recorder.h"
#include "game/vr/vr_game.h"
#include "tests/support/end_to_end_board.h"
#include "tests/support/race_cabinet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace test_support;

namespace {

TEST(VrReplayHost, RecordsARaceToItsEnd) {
    race_cabinet c;
    ASSERT_TRUE(c.run_until(16));
    EXPECT_FALSE(c.replay().replay_available());
    ASSERT_TRUE(c.run_until(18));
    c.frame();
    EXPECT_EQ(c.replay().recording(false), nullptr) << "the first list of the race shows no car yet";
    while (c.state() == 18 && !c.replay().recording(false)) c.frame();
    ASSERT_NE(c.replay().recording(false), nullptr) << "recording from the race start";
    EXPECT_EQ(c.state(), 18);
    ASSERT_TRUE(c.run_until(20));
    c.frame();
    EXPECT_TRUE(c.replay().replay_available()) << "an unfinished recording while racing";
    EXPECT_TRUE(c.replay().racing());
    const uint64_t race_frames_before = c.replay().recording(false)->frames.size();
    EXPECT_GT(race_frames_before, 1u);
    // The race-end model's frame is dropped and completes the recording.
    uint64_t end_frame = 0;
    for (int i = 0; i < 3000 && !c.replay().recording(true); ++i) {
        end_frame = c.machine->frame_number;
        c.frame();
    }
    const auto done = c.replay().recording(true);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->frames.back().frame + 1, end_frame) << "the frame before the race-end model's is the last";
    EXPECT_TRUE(c.machine->recorded_scene_has_model(end_to_end_race_end_model));
    EXPECT_FALSE(c.replay().replay_available()) << "a complete recording while still racing";
    ASSERT_TRUE(c.run_until(3));
    EXPECT_TRUE(c.replay().replay_available()) << "after the race";
    EXPECT_EQ(c.replay().recording(true), done) << "attract mode keeps a finished recording";
    EXPECT_EQ(c.replay().last_message(), "");

    // Every frame's scene loads on a playback machine, which then stands at
    // the recorded frame's end.
    model1::regions r;
    r.images[model1::regions::maincpu] = race_game().program;
    r.images[model1::regions::polygons] = race_game().polygons;
    r.game_id = game::vr::PROFILE.id;
    r.playback_machine = true;
    model1 playback(std::move(r));
    playback.reset();
    ASSERT_NE(done->initial_scene, nullptr);
    ASSERT_EQ(playback.load_render_scene(*done->initial_scene), "");
    EXPECT_EQ(playback.frame_number, done->frames.front().frame);
    for (const race_replay::replay_frame& f : done->frames) {
        ASSERT_NE(f.scene, nullptr) << f.frame;
        ASSERT_EQ(playback.load_render_scene(*f.scene), "") << f.frame;
        EXPECT_EQ(playback.frame_number, f.frame + 1);
        EXPECT_EQ(recording_ram_hash(playback), f.hash) << f.frame;
    }

    // The next race start replaces it; a reset discards the new one.
    ASSERT_TRUE(c.run_until(18));
    c.frame();
    c.frame();
    EXPECT_EQ(c.replay().recording(true), nullptr);
    EXPECT_NE(c.replay().recording(false), nullptr);
    c.host->on_reset();
    EXPECT_EQ(c.replay().recording(false), nullptr);
    EXPECT_FALSE(c.replay().replay_available());
}

TEST(VrReplayHost, WaitsForTheSceneAndLeavingTheRaceDiscards) {
    race_cabinet c;
    // Without rigs the scene is never ready: no recording at the race start.
    auto rigs = std::exchange(c.machine->callbacks.replay_camera_rigs, nullptr);
    ASSERT_TRUE(c.run_until(18));
    for (int i = 0; i < 3; ++i) c.frame();
    ASSERT_EQ(c.state(), 18);
    EXPECT_EQ(c.replay().recording(false), nullptr);
    c.machine->callbacks.replay_camera_rigs = rigs;
    c.frame();
    c.frame();
    ASSERT_NE(c.replay().recording(false), nullptr) << "started once the scene was ready, still in 18";
    // A replay in the middle of the race suspends the recording; its frames
    // go on from the resumption.
    const std::size_t before = c.replay().recording(false)->frames.size();
    c.replay().suspend_recording();
    EXPECT_FALSE(c.machine->recorder_on) << "the scene recording switch is off";
    c.frame();
    c.frame();
    EXPECT_EQ(c.replay().recording(false)->frames.size(), before);
    c.replay().resume_recording();
    c.frame();
    EXPECT_EQ(c.replay().recording(false)->frames.size(), before + 1);
    EXPECT_EQ(c.replay().recording(false)->frames.back().frame + 1, c.machine->frame_number);
    // Course selection (or attract mode) during a recording discards it.
    c.frame([&] { c.machine->work_ram[game::vr::game_state_address - 0x500000] = 16; });
    EXPECT_EQ(c.replay().recording(false), nullptr);
    EXPECT_FALSE(c.replay().replay_available());
}

TEST(VrReplayHost, AFailedStartWaitsForTheNextRace) {
    race_cabinet c(true);
    ASSERT_TRUE(c.run_until(18));
    // Someone else holds a board hook the recorder needs.
    c.machine->uart_byte_observer = [](uint64_t, int, uint8_t) {};
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3 && c.replay().last_message().empty(); ++i) c.frame();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("VR replay: replay recording hooks are already in use\n"), std::string::npos) << printed;
    EXPECT_EQ(c.replay().last_message(), "replay recording hooks are already in use");
    c.machine->uart_byte_observer = nullptr;
    for (int i = 0; i < 3 && c.state() == 18; ++i) c.frame();
    EXPECT_EQ(c.replay().recording(false), nullptr) << "not retried inside state 18";
    ASSERT_TRUE(c.run_until(3));
    ASSERT_TRUE(c.run_until(18));
    c.frame();
    c.frame();
    EXPECT_NE(c.replay().recording(false), nullptr) << "the next race records";
    EXPECT_EQ(c.replay().last_message(), "");
    EXPECT_TRUE(c.replay().restore_start_checkpoint(*c.machine)) << "mode 2 keeps a start checkpoint";
}

// Mode 2 on a long race: checkpoints every 300 frames, and a second machine
// put at a checkpoint (or at the start) runs the recorded frames again to
// the same RAM.
TEST(VrReplayHost, MachineEventsReplayFromCheckpoints) {
    end_to_end_options o;
    o.vr_race = true;
    o.race_frames = 700;
    const end_to_end_game long_race = build_end_to_end_game_with(o);
    race_cabinet c(true, long_race);
    ASSERT_TRUE(c.run_until(20));
    while (c.state() == 20 && (!c.replay().recording(false) || c.replay().recording(false)->frames.size() < 640))
        c.frame();
    const auto recording = c.replay().recording(false);
    ASSERT_NE(recording, nullptr);
    ASSERT_EQ(recording->checkpoints.size(), 2u) << "frames " << recording->frames.size();
    EXPECT_EQ(recording->checkpoints[0].frame_index, 300u);
    EXPECT_EQ(recording->checkpoints[1].frame_index, 600u);
    ASSERT_NE(recording->frames[0].events, nullptr);

    struct from {
        const char* name;
        std::size_t first;
        std::function<bool(model1&)> put;
    };
    for (const from& f : {from{"start", 0, [&](model1& m) { return c.replay().restore_start_checkpoint(m); }},
                          from{"checkpoint 300", 300, recording->checkpoints[0].restorer},
                          from{"checkpoint 600", 600, recording->checkpoints[1].restorer}}) {
        auto other = make_end_to_end_board(game::vr::PROFILE.id, long_race);
        ASSERT_TRUE(f.put(*other)) << f.name;
        EXPECT_EQ(other->frame_number, recording->frames[f.first].frame) << f.name;
        for (std::size_t k = f.first; k < f.first + 30; ++k)
            ASSERT_EQ(race_replay::replay_race_frame(*other, recording->frames[k]), "") << f.name << ", frame " << k;
    }
}

} // namespace
