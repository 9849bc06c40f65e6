// The race recorder on synthetic machines: its order checks, its memory cap
// and charges, its first failure kept, the checkpoint list, playing recorded
// frames again and the two link-snapshot rewrites.
#include "game/vr/race_recorder.h"

#include "board/machine_inputs.h"
#include "tests/support/vr_machine.h"

#include <gtest/gtest.h>

#include <string>

using namespace race_replay;
using test_support::make_vr_machine;

namespace {

// begin_frame, one machine frame, complete_frame; the first message or "".
std::string record_one(race_recorder& r, model1& m) {
    // A refused begin_frame returns before the machine runs, so after that message the machine
    // still stands on the same frame.
    if (std::string e = r.begin_frame(); !e.empty()) return e;
    m.run_frame();
    return r.complete_frame();
}

TEST(RaceRecorder, FrameOperationsOutOfOrder) {
    auto m = make_vr_machine();
    // Constructing a recorder doesn't take the machine's hooks; start does. That is why a second
    // recorder can be built on the same machine below while the first is still attached.
    race_recorder r(*m, race_recording::MAX_BYTES, 0);
    EXPECT_EQ(r.begin_frame(), "invalid replay frame boundary") << "before start";
    ASSERT_EQ(r.start(), "");
    // Order mistakes are reported but not kept: this call fails and the next begin_frame succeeds,
    // unlike the memory failure in the next test, which comes back on later calls.
    EXPECT_EQ(r.complete_frame(), "invalid replay frame completion") << "no frame open";
    ASSERT_EQ(r.begin_frame(), "");
    EXPECT_EQ(r.begin_frame(), "invalid replay frame boundary") << "begun twice";
    m->run_frame();
    // One begin_frame covers exactly one machine frame, so the second run_frame makes
    // complete_frame refuse the pair.
    m->run_frame();
    EXPECT_EQ(r.complete_frame(), "invalid replay frame completion") << "two frames ran";
    // Not at a frame boundary.
    race_recorder mid(*m, race_recording::MAX_BYTES, 0);
    ASSERT_EQ(mid.start(), "replay recording hooks are already in use") << "the first recorder holds the hooks";
    // Detaching releases the hooks, and the same `mid` object can then start, so a start that
    // failed leaves nothing behind that blocks a retry.
    r.detach();
    ASSERT_EQ(mid.start(), "");
    // A single scanline leaves the machine partway through a frame, where begin_frame won't open
    // one even though the recorder is started and idle.
    m->run_scanline();
    EXPECT_EQ(mid.begin_frame(), "invalid replay frame boundary");
}

TEST(RaceRecorder, MemoryCapAndChargesByCapacity) {
    auto m = make_vr_machine();
    // The cap is 80 bytes: the first frame slot takes 40, and the 80 for its events no longer fit
    // in the 40 that remain.
    race_recorder tight(*m, 80, 2);
    ASSERT_EQ(tight.start(), "");
    EXPECT_EQ(tight.begin_frame(), "replay recording memory limit reached")
        << "the frame record's 40 bytes leave too little for its events";
    EXPECT_EQ(tight.begin_frame(), "replay recording memory limit reached") << "kept";
    tight.detach();

    // Events only: per frame 80 bytes, the frames vector charged 40 a slot
    // of capacity, doubling 1, 2, 4, 8.
    race_recorder r(*m, race_recording::MAX_BYTES, 0);
    ASSERT_EQ(r.start(), "");
    // Each entry is slot capacity times 40 plus frames times 80. After frame 3 the capacity is 4,
    // giving 160 + 240 = 400; frame 4 fits the same capacity, giving 160 + 320 = 480; frame 5
    // doubles it to 8, giving 320 + 400 = 720.
    const uint64_t expected[] = {40 + 80, 80 + 160, 160 + 240, 160 + 320, 320 + 400};
    for (uint64_t want : expected) {
        ASSERT_EQ(record_one(r, *m), "");
        EXPECT_EQ(r.used_bytes(), want) << "after " << r.recording()->frames.size() << " frames";
        // The real vector must cover what was charged. The check is "at least" because a library
        // may reserve more slots than were asked for.
        EXPECT_GE(r.recording()->frames.capacity() * 40 + r.recording()->frames.size() * 80, r.used_bytes());
    }
    // The cap refuses a doubling whose whole new capacity doesn't fit.
    race_recorder capped(*m, 40 * 4 + 80 * 4, 0);
    r.detach();
    ASSERT_EQ(capped.start(), "");
    for (int i = 0; i < 4; ++i) ASSERT_EQ(record_one(capped, *m), "") << i;
    EXPECT_EQ(capped.begin_frame(), "replay recording memory limit reached");
    // The refused begin_frame opened nothing, so complete_frame reports the order mistake and not
    // the memory message.
    EXPECT_EQ(capped.complete_frame(), "invalid replay frame completion") << "no frame was opened";
    // The failure did not detach the recorder: `r` let go of the hooks earlier, so the ones found
    // in use here are those `capped` took itself.
    EXPECT_EQ(capped.resume(), "replay recording hooks are already in use");
}

TEST(RaceRecorder, ADuplicateLinkEventIsKept) {
    auto m = make_vr_machine();
    m->link = std::make_unique<model1::link_board>();
    // With a link board and this flag, run_frame calls after_link_exchange once a frame, which is
    // where the recorder gets its link event.
    m->external_link_exchange = true;
    race_recorder r(*m, race_recording::MAX_BYTES, 0);
    ASSERT_EQ(r.start(), "");
    ASSERT_EQ(record_one(r, *m), "") << "one exchange a frame";
    ASSERT_NE(r.recording()->frames[0].events->link, nullptr);
    // One 40-byte slot, 80 bytes of events and 4112 for the link event, 4232 in all.
    EXPECT_EQ(r.used_bytes(), 40 + 80 + 4112);
    ASSERT_EQ(r.begin_frame(), "");
    // The hook is called by hand with the current frame number, so the exchange inside run_frame
    // becomes the second one for that frame. The hook call itself reports nothing here; the
    // failure waits in the recorder until complete_frame returns it.
    m->after_link_exchange(m->frame_number, *m->link);
    m->run_frame();
    EXPECT_EQ(r.complete_frame(), "duplicate replay link event");
    EXPECT_EQ(r.begin_frame(), "duplicate replay link event") << "every later call returns it";
    EXPECT_EQ(r.begin_frame(), "duplicate replay link event");
    // An event for another frame.
    race_recorder other(*m, race_recording::MAX_BYTES, 0);
    r.detach();
    ASSERT_EQ(other.start(), "");
    // No frame is open and the number is five ahead. The failure arises inside the hook, so the
    // begin_frame that follows returns it although that call is in order.
    m->after_link_exchange(m->frame_number + 5, *m->link);
    EXPECT_EQ(other.begin_frame(), "replay event outside its frame");
}

TEST(RaceRecorder, CheckpointsKeepEightWithTheSmallestGapRemoved) {
    race_recording rec;
    auto frames = [&] {
        std::vector<uint64_t> v;
        for (const replay_checkpoint& c : rec.checkpoints) v.push_back(c.frame_index);
        return v;
    };
    // Eight checkpoints, 300 to 2400, fill the list without removing one.
    for (uint64_t f = 300; f <= 2400; f += 300) rec.add_checkpoint({f, {}});
    EXPECT_EQ(frames().size(), 8u);
    // The ninth forces a removal. A checkpoint's gap is the distance between its two neighbours,
    // with 0 as the neighbour before the first: for 300 that is 600 - 0 = 600, the same as 900 -
    // 300 for 600, and the tie goes to the lowest.
    rec.add_checkpoint({2700, {}});
    EXPECT_EQ(frames(), (std::vector<uint64_t>{600, 900, 1200, 1500, 1800, 2100, 2400, 2700}))
        << "equal gaps: the lowest k (300) goes";
    rec.add_checkpoint({3000, {}});
    EXPECT_EQ(frames(), (std::vector<uint64_t>{600, 1200, 1500, 1800, 2100, 2400, 2700, 3000}))
        << "900 leaves a gap of 600, 600 one of 900";
    // By the same rule 3000 has the smallest gap now, 3010 - 2700 = 310, against 600 or more for
    // the others. The new entry has no later neighbour and stays.
    rec.add_checkpoint({3010, {}});
    EXPECT_EQ(frames().back(), 3010u) << "the newest is never removed";
    EXPECT_EQ(frames().size(), 8u);
}

TEST(RaceRecorder, DropFrameEndsTheRecording) {
    auto m = make_vr_machine();
    m->link = std::make_unique<model1::link_board>();
    m->external_link_exchange = true;
    race_recorder r(*m, race_recording::MAX_BYTES, 0);
    ASSERT_EQ(r.start(), "");
    ASSERT_EQ(record_one(r, *m), "");
    const uint64_t after_one = r.used_bytes();
    ASSERT_EQ(r.begin_frame(), "");
    m->run_frame();
    // Dropping gives back the frame's 80 bytes of events and its 4112-byte link event, but not the
    // slot: use goes from 4232 to 4272.
    ASSERT_EQ(r.drop_frame(), "");
    EXPECT_EQ(r.recording()->frames.size(), 1u);
    EXPECT_EQ(r.used_bytes(), after_one + 40) << "the frames vector's doubling stays charged";
    EXPECT_FALSE(r.is_attached());
    EXPECT_FALSE(m->after_link_exchange) << "detached";
    // After the drop the recorder is detached and begin_frame fails until resume takes the hooks
    // again.
    EXPECT_EQ(r.begin_frame(), "invalid replay frame boundary");
    EXPECT_EQ(r.resume(), "");
    EXPECT_EQ(record_one(r, *m), "") << "resume attaches again";
    race_recorder empty(*m, race_recording::MAX_BYTES, 1);
    // `r` is attached again at this point, yet the message is about missing data: resume looks for
    // recorded frames before it looks at the hooks.
    EXPECT_EQ(empty.resume(), "replay recording has no data to resume");
}

// A recording made on one machine plays back on a second built the same way.
struct played_back : ::testing::Test {
    // Only `live` runs in SetUp. `playback` stays at its first frame, so a test can play the
    // recording from frame 0.
    std::unique_ptr<model1> live = make_vr_machine(), playback = make_vr_machine();
    std::shared_ptr<race_recording> recording;
    void SetUp() override {
        // The recorder is local and gone when SetUp ends; the shared pointer taken below keeps the
        // recording alive for the test.
        race_recorder r(*live, race_recording::MAX_BYTES, 0);
        ASSERT_EQ(r.start(), "");
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(r.begin_frame(), "");
            live->run_frame();
            ASSERT_EQ(r.complete_frame(), "");
        }
        recording = r.recording();
    }
};

TEST_F(played_back, EveryFrameMatches) {
    ASSERT_EQ(recording->frames.size(), 4u);
    // Each call moves the playback machine on by one frame, so the frames must be played in
    // recorded order with none skipped.
    for (const replay_frame& f : recording->frames) EXPECT_EQ(replay_race_frame(*playback, f), "") << f.frame;
    EXPECT_EQ(recording_ram_hash(*playback), recording_ram_hash(*live));
}

TEST_F(played_back, DivergenceIsNamed) {
    // A sound reply the machine never took.
    recording->frames[0].events->sound_replies.push_back({uint64_t{1000} | uint64_t{0x42} << 32});
    EXPECT_EQ(replay_race_frame(*playback, recording->frames[0]), "replay external events diverged");
    // Changed RAM.
    playback->work_ram[0x100] ^= 1;
    // This frame is accepted as the next one, so the failed playback of frame 0 still moved the
    // machine forward by one frame.
    EXPECT_EQ(replay_race_frame(*playback, recording->frames[1]), "replay simulation diverged");
    // Out of step, no events, hooks taken.
    EXPECT_EQ(replay_race_frame(*playback, recording->frames[0]), "replay frame does not match the checkpoint");
    replay_frame bare;
    // The frame number is made to match so that the check on it passes and the missing events are
    // what gets reported.
    bare.frame = playback->frame_number;
    EXPECT_EQ(replay_race_frame(*playback, bare), "replay simulation data is unavailable");
    // An observer that does nothing is enough: playback refuses a hook that is occupied, whatever
    // it does. Frame 2 is the right frame here, since two have been played.
    playback->uart_byte_observer = [](uint64_t, int, uint8_t) {};
    EXPECT_EQ(replay_race_frame(*playback, recording->frames[2]), "replay playback hooks are already in use");
    // The observer must go first, or its message would hide the link difference tested next.
    playback->uart_byte_observer = nullptr;
    playback->link = std::make_unique<model1::link_board>();
    EXPECT_EQ(replay_race_frame(*playback, recording->frames[2]), "replay link configuration differs");
}

TEST_F(played_back, AMachineWithSoundIsRefused) {
    model1::regions r;
    r.images[model1::regions::maincpu] = live->rom_regions[model1::regions::maincpu];
    for (auto index : {model1::regions::copro_tables, model1::regions::sndcpu, model1::regions::pcm1,
                       model1::regions::pcm2})
        r.images[index].assign(64, 0);
    r.game_id = live->game_id;
    model1 sounding(std::move(r));
    sounding.enable_sound();
    sounding.reset();
    EXPECT_EQ(replay_race_frame(sounding, recording->frames[0]), "replay playback requires an isolated silent sound board");
}

TEST(ReplayInputs, ReadAndCheckedWhole) {
    auto m = make_vr_machine({.io_board = true});
    ASSERT_TRUE(m->has_analog_input(0));
    // Input bytes are active low: 0xFE has only bit 0 clear, which reads as button mask 0x01.
    m->input_bytes[0] = 0xFE;
    m->set_analog_input(0, 77);
    const input_frame read = read_analog_channels(*m);
    EXPECT_EQ(read.buttons[0], 0x01);
    EXPECT_EQ(read.analog[0], 77);
    // Finds a channel the board doesn't serve, the last one if there are several. Reading it gives
    // -1, the mark for "no value".
    int unserved = -1;
    for (int c = 0; c < 8; ++c)
        if (!m->has_analog_input(c)) unserved = c;
    ASSERT_GE(unserved, 0);
    EXPECT_EQ(read.analog[unserved], -1);

    struct Case {
        const char* name;
        input_frame frame;
        std::string message;
    };
    input_frame too_big;
    // Channel 0 holds a valid 10 ahead of the bad channel 1. It must not be written, which shows
    // that the whole frame is checked before anything is applied.
    too_big.analog = {10, 300, -1, -1, -1, -1, -1, -1};
    input_frame unavailable;
    unavailable.analog[0] = 20;
    unavailable.analog[unserved] = 5;
    input_frame cheats;
    cheats.analog[0] = 30;
    cheats.cheats = 4;
    input_frame below;
    below.analog[1] = -2;
    for (const Case& c : {Case{"value above 255", too_big, "replay uses unavailable analog channel 1"},
                          Case{"unserved channel", unavailable,
                               "replay uses unavailable analog channel " + std::to_string(unserved)},
                          Case{"cheats", cheats, "replay uses unsupported cheats"},
                          Case{"below -1", below, "replay uses unavailable analog channel 1"}}) {
        EXPECT_EQ(check_replay_inputs(*m, c.frame), c.message) << c.name;
        EXPECT_EQ(m->analog_bytes[0], 77) << c.name << ": a refused frame changes nothing";
        EXPECT_EQ(m->input_bytes[0], 0xFE) << c.name;
    }
    input_frame fine;
    fine.buttons = {0x80, 0, 0};
    fine.analog[0] = 200;
    // The check also applies an accepted frame: analog channel 0 becomes 200 and button mask 0x80
    // is inverted to 0x7F.
    EXPECT_EQ(check_replay_inputs(*m, fine), "");
    EXPECT_EQ(m->analog_bytes[0], 200);
    EXPECT_EQ(m->input_bytes[0], 0x7F);
}

TEST(LinkSnapshotRetirement, ByteByByte) {
    game::vr::link_snapshot stored{}, live{};
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // The two patterns differ by 4i + 2, which is never a multiple of 256, so stored and live
        // bytes differ at every index and a byte taken from the wrong side shows.
        stored[i] = static_cast<uint8_t>(i * 7 + 1);
        live[i] = static_cast<uint8_t>(i * 11 + 3);
    }
    for (uint8_t live_one : {uint8_t{1}, uint8_t{0}}) {
        live[1] = live_one;
        const game::vr::link_snapshot out = game::vr::retire_local_snapshot(stored, live);
        for (std::size_t i = 0; i < out.size(); ++i) {
            // The order of these lines matters, since later ones override earlier ones: bytes 6 to
            // 15 first get the stored value and then the live one. Bytes no line names, such as
            // 199, must be 0.
            uint8_t want = 0;
            if (i == 0 || i == 2 || i == 3 || (i >= 5 && i <= 198)) want = stored[i];
            if (i == 1 || (i >= 6 && i <= 15)) want = live[i];
            if (i == 4) want = 1;
            // Bytes 200 to 467 come over only when live byte 1 is 1, and byte 286 is cleared even
            // then.
            if (live_one == 1 && i >= 200 && i <= 467) want = i == 286 ? 0 : live[i];
            ASSERT_EQ(out[i], want) << "local, live byte 1 = " << int(live_one) << ", byte " << i;
        }
    }
    stored[1] = 1;
    const game::vr::link_snapshot lan = game::vr::retire_lan_snapshot(stored);
    for (std::size_t i = 0; i < lan.size(); ++i) {
        // Byte 1 goes from the 1 set above to 2, byte 4 becomes 1 and everything from 199 on is
        // cleared; the rest is kept.
        const uint8_t want = i == 1 ? 2 : i == 4 ? 1 : i >= 199 ? 0 : stored[i];
        ASSERT_EQ(lan[i], want) << "LAN byte " << i;
    }
}

} // namespace
