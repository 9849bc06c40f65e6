// A race replay played on its playback machine: where it starts, its
// transport's pace and speeds, the end of the recording, and what a failed
// move leaves. The recording is a real race of the race test game; longer
// ones are made of its records, which each carry their own scene.
#include "game/vr/replay_session.h"

#include "blend/render_scene.h"
#include "game/vr/race_recorder.h"
#include "tests/support/race_cabinet.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace test_support;

namespace {

// The host's replay side with the recording and race state a test sets.
class fake_support final : public replay_support {
public:
    bool replay_available() override { return recording_ != nullptr; }
    bool racing() override { return racing_; }
    bool replay_allowed() override { return true; }
    void capture_frame() override {}
    std::shared_ptr<const race_replay::race_recording> recording(bool complete) override {
        return complete == !racing_ ? recording_ : nullptr;
    }
    void suspend_recording() override { ++suspended; }
    void resume_recording() override { ++resumed; }
    bool restore_start_checkpoint(model1&) override { return false; }
    const std::string& last_message() override { return message; }
    std::unique_ptr<replay_session> make_replay_session(model1& live) override {
        return game::vr::make_replay_session(live, *this);
    }

    std::shared_ptr<race_replay::race_recording> recording_;
    bool racing_ = false;
    int suspended = 0, resumed = 0;
    std::string message;
};

// One finished race, made once for the whole program.
const race_replay::race_recording& finished_race() {
    static const std::shared_ptr<const race_replay::race_recording> done = [] {
        race_cabinet c;
        for (int i = 0; i < 3000 && !c.replay().recording(true); ++i) c.frame();
        return c.replay().recording(true);
    }();
    EXPECT_NE(done, nullptr);
    return *done;
}

// A recording of `frames` records, repeating the race's last record.
std::shared_ptr<race_replay::race_recording> long_recording(std::size_t frames) {
    const race_replay::race_recording& race = finished_race();
    auto r = std::make_shared<race_replay::race_recording>();
    const race_replay::replay_frame& last = race.frames.back();
    r->initial_scene = race.frames[race.frames.size() - 2].scene;
    r->frames.resize(frames);
    for (race_replay::replay_frame& f : r->frames) {
        f.frame = last.frame;
        f.hash = last.hash;
        f.scene = last.scene;
    }
    return r;
}

std::shared_ptr<race_replay::race_recording> copy_of_race() {
    const race_replay::race_recording& race = finished_race();
    auto r = std::make_shared<race_replay::race_recording>();
    r->initial_scene = race.initial_scene;
    r->frames.resize(race.frames.size());
    for (std::size_t i = 0; i < race.frames.size(); ++i) {
        r->frames[i].frame = race.frames[i].frame;
        r->frames[i].hash = race.frames[i].hash;
        r->frames[i].scene = race.frames[i].scene;
    }
    return r;
}

struct VrReplaySession : ::testing::Test {
    VrReplaySession() : live(make_end_to_end_board(game::vr::PROFILE.id, race_game())) {
        support.recording_ = copy_of_race();
        session = support.make_replay_session(*live);
    }
    uint64_t length() const { return support.recording_->frames.size(); }
    uint64_t position() { return session->playback()->machine_position; }

    std::unique_ptr<model1> live;
    fake_support support;
    std::unique_ptr<replay_session> session;
};

TEST_F(VrReplaySession, StartsWhereTheSituationSays) {
    EXPECT_EQ(session->advance(0, true, false, 60), "replay has not started");
    ASSERT_EQ(session->start(true, false, 0, false, false), "");
    EXPECT_EQ(position(), length()) << "paused at the last frame";
    EXPECT_TRUE(session->paused());
    EXPECT_EQ(session->start(true, false, 0, false, false), "replay is already active");
    session->stop();

    // A race being run is shown from 1725 frames before where it stands.
    support.racing_ = true;
    struct lead_case {
        std::size_t frames;
        uint64_t first;
    };
    for (const lead_case& c : {lead_case{1000, 0}, lead_case{3000, 1275}}) {
        support.recording_ = long_recording(c.frames);
        ASSERT_EQ(session->start(false, true, 0, false, false), "") << c.frames;
        EXPECT_EQ(position(), c.first) << c.frames;
        EXPECT_TRUE(session->interrupted_race());
        session->stop();
    }
    EXPECT_EQ(support.suspended, 2);
    EXPECT_EQ(support.resumed, 2) << "each stop resumes the suspended race";

    support.recording_ = nullptr;
    support.message = "replay recording memory limit reached";
    EXPECT_EQ(session->start(false, true, 0, false, false), support.message) << "the host's own reason";
    support.message.clear();
    EXPECT_EQ(session->start(false, true, 0, false, false), "No race replay is available yet");
    EXPECT_EQ(session->machine(), nullptr);
}

TEST_F(VrReplaySession, PacesAtTheMachineRate) {
    support.recording_ = long_recording(3000);
    ASSERT_EQ(session->start(false, false, 0, false, false), "");
    // One second of pictures at 60 Hz locks onto the display and hands the
    // playback one second of frames, whatever the pictures' jitter.
    uint64_t now = 0;
    for (int i = 1; i <= 60; ++i) {
        now = static_cast<uint64_t>(i) * 1'000'000'000ull / 60 + (i % 2 ? 300'000 : 0);
        ASSERT_EQ(session->advance(now, true, false, 60.0), "");
    }
    const double consumed = static_cast<double>(position()) + session->transport().pending;
    EXPECT_NEAR(consumed, 57.52416014726185, 0.05);

    // A two-second stall is handed over at once, at the speed in force.
    EXPECT_EQ(session->step_speed(-2, now), 0);
    const uint64_t before = position();
    ASSERT_EQ(session->advance(now + 2'000'000'000ull, true, false, 60.0), "");
    const double stall = static_cast<double>(position() - before) + session->transport().pending;
    EXPECT_NEAR(stall, 2.0 * 57.52416014726185 * 0.25, 1e-6);
}

TEST_F(VrReplaySession, SpeedsDirectionsAndTheEnd) {
    ASSERT_EQ(session->start(true, false, 0, false, false), "");
    struct speed_case {
        int from, delta, to;
    };
    for (const speed_case& c : {speed_case{4, 0, 1}, speed_case{1, 0, 2}, speed_case{0, 0, 1}, speed_case{2, 10, 4},
                                speed_case{2, -10, 0}}) {
        while (session->transport().speed_index != c.from)
            session->step_speed(c.from > session->transport().speed_index ? 1 : -1, 0);
        EXPECT_EQ(session->step_speed(c.delta, 0), c.to) << c.from << " by " << c.delta;
    }

    // Forwards at the end stays paused; backwards from there plays.
    EXPECT_EQ(session->set_direction(1, 0), "");
    EXPECT_TRUE(session->paused());
    EXPECT_EQ(session->set_direction(-1, 0), "");
    EXPECT_FALSE(session->paused());
    ASSERT_EQ(session->advance(100'000'000, true, false, 0), "");
    EXPECT_LT(position(), length());

    // Paused at the end, play starts over from the beginning.
    EXPECT_EQ(session->set_direction(1, 0), "");
    uint64_t now = 0;
    for (int i = 0; i < 10000 && !session->paused(); ++i) {
        now += 100'000'000;
        ASSERT_EQ(session->advance(now, true, false, 0), "");
    }
    EXPECT_EQ(position(), length());
    EXPECT_EQ(session->toggle_play(now), "");
    EXPECT_EQ(position(), 0u);
    EXPECT_FALSE(session->paused());
    EXPECT_EQ(session->transport().direction, 1);

    EXPECT_EQ(session->change_camera(3), "Replay camera could not be changed");
    EXPECT_EQ(session->change_camera(0), "");
}

TEST_F(VrReplaySession, AFailedMoveStopsEveryMoveUntilTheNextStart) {
    // The scene of record 5 no longer matches its hash.
    support.recording_->frames[4].hash ^= 1;
    ASSERT_EQ(session->start(false, false, 0, false, false), "");
    EXPECT_EQ(session->step_forward(0), "");
    for (int i = 0; i < 3; ++i) session->step_forward(0);
    EXPECT_EQ(session->step_forward(0), "replay scene differs from the recording");
    EXPECT_EQ(session->restart(0), "replay has not started");
    EXPECT_EQ(session->advance(1'000'000'000, true, false, 0), "replay has not started");
    session->stop();
    support.recording_->frames[4].hash ^= 1;
    ASSERT_EQ(session->start(false, false, 0, false, false), "");
    EXPECT_EQ(session->step_forward(0), "") << "a new start moves again";
}

} // namespace

namespace {

// Backwards with the replay camera on the player's car: the replay stops at
// the last position that shows the car, not one before it. Positions up to
// 119 show records of attract mode (no cars), from 120 on the race's.
TEST_F(VrReplaySession, BackwardsStopsWhereTheFollowedCarLeavesTheView) {
    auto attract = make_end_to_end_board(game::vr::PROFILE.id, race_game());
    for (int i = 0; i < 600 && game::vr::vr_game_state(*attract) != 3; ++i) attract->run_frame();
    race_replay::race_recorder recorder(*attract, race_replay::race_recording::MAX_BYTES, 1);
    ASSERT_EQ(recorder.start(), "");
    ASSERT_EQ(recorder.begin_frame(), "");
    attract->run_frame();
    ASSERT_EQ(recorder.complete_frame(), "");
    ASSERT_EQ(game::vr::vr_game_state(*attract), 3) << "attract mode";
    const race_replay::replay_frame& empty_road = recorder.recording()->frames.back();
    const race_replay::race_recording& race = finished_race();

    auto r = std::make_shared<race_replay::race_recording>();
    r->initial_scene = recorder.recording()->initial_scene;
    r->frames.resize(200);
    for (std::size_t i = 0; i < r->frames.size(); ++i) {
        const race_replay::replay_frame& from = i < 119 ? empty_road : race.frames.back();
        r->frames[i].frame = from.frame;
        r->frames[i].hash = from.hash;
        r->frames[i].scene = from.scene;
    }
    support.recording_ = r;
    ASSERT_EQ(session->start(true, false, 0, false, false), "");
    ASSERT_EQ(session->set_direction(-1, 0), "");
    uint64_t now = 0;
    for (int i = 0; i < 100 && !session->paused(); ++i) {
        now += 500'000'000;  // about 29 frames a call
        ASSERT_EQ(session->advance(now, true, false, 0), "");
    }
    EXPECT_TRUE(session->paused());
    EXPECT_EQ(position(), 120u);
}

} // namespace
