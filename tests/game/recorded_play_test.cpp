// The scripted run that replays an input recording: frames inside and
// outside the recording, the RAM hash at its last frame against a run of a
// tiny V60 program recorded by the program's own recorder, the EEPROM image,
// refused recordings, and the games' fixed recording paths.
#include "game/recorded_play.h"

#include "board/machine_inputs.h"
#include "game/eeprom_words.h"
#include "game/registry.h"
#include "host/input_recording.h"
#include "host/input_replay.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/scripted_run.h"
#include "tests/support/synthetic_machine.h"
#include "tests/support/v60_asm.h"
#include "tests/support/v60_boot_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using startup_test::temp_tree;
using test_support::synthetic_machine;

// These texts are compared in full, with the label "SWA" that the tests pass in. `diverged` comes
// from the check of the last frame; `ended` is the verdict of any run that never reached a
// matching last frame, including one that diverged.
const std::string diverged = "SWA recording diverged: RAM hash differs from the recorded run's at its last frame";
const std::string ended = "SWA recording: the run ended before the recording's last frame";

// A program whose RAM depends on every frame's inputs: it adds the system
// input byte into a work-RAM word and counts its rounds, for ever.
std::vector<uint8_t> input_summing_program() {
    using namespace v60asm;
    // The origin has to equal the address given to `boot_image` below, as the branch and the start
    // address both rely on it.
    assembler a(0x1000);
    const label loop = a.bind_new();
    a.op("mov.b", at(0xC00010), reg(1));  // input byte 0 (no I/O board: the window's byte 8)
    a.op("add.w", reg(1), at(0x500000));
    // The round count makes RAM depend on how far the program got, not only on what it read, so a
    // replay that runs a frame too many or too few also changes the hash.
    a.op("add.w", imm(1), at(0x500004));
    a.branch("br", loop);
    return boot_image(a.bytes(), 0x1000);
}

// Recording and replay both build their machine here, so they start from the same program and
// memory, and a difference in the hash can come only from the inputs or the running of frames.
synthetic_machine summing_machine(std::string_view game_id) {
    return synthetic_machine(game_id, {.program = input_summing_program()});
}

// The frames a player gave: a coin, then start held for a while.
input_frame played_frame(int n) {
    // Frames count from 1. A frame with nothing pressed is left as built, which is what `neutral`
    // accepts.
    input_frame f;
    if (n == 3) f.buttons[0] = 0x01;
    if (n >= 6 && n <= 9) f.buttons[0] = 0x10;
    return f;
}

// Plays `frames` frames on the summing program as the program's loop does
// with --record-inputs: each frame's inputs go into the latches, the
// recorder takes them, the frame runs; the recording is saved at the end.
void record_a_run(const std::string& path, std::string_view game_id, int frames) {
    synthetic_machine s = summing_machine(game_id);
    input_recording_session session;
    session.path = path;
    session.game_id = std::string(game_id);
    session.active = true;
    // Starting at 1 keeps the numbering of `played_frame`, so frame n ends up at index n - 1 of
    // the saved recording.
    for (int n = 1; n <= frames; ++n) {
        test_support::apply_driver_inputs(s.machine(), played_frame(n));
        record_input_frame(session, s.machine());
        s->run_frame();
    }
    // Saving comes after the last frame has run, while the machine still holds the RAM that the
    // recording's hash must describe.
    save_input_recording(session, s.machine(), "test run");
}

// Each frame has different values, for example 1, 2 and 3 in the first button byte and 0, 40 and
// 80 on one analog channel, so a replay that is off by one frame cannot match.
input_recording three_frames() {
    input_recording r;
    for (int i = 0; i < 3; ++i) {
        input_frame f;
        f.buttons = {uint8_t(1 + i), uint8_t(0x10 * i), 0};
        f.analog[2] = 40 * i;
        f.cheats = uint32_t(i);
        r.frames.push_back(f);
    }
    r.ram_hash = 0x0123456789ABCDEFull;  // no machine here has this hash
    return r;
}

// Compares with a freshly built `input_frame` instead of zeros, so the buttons and analog values
// may rest at whatever that type starts with.
bool neutral(const input_frame& f) {
    const input_frame n;
    return f.buttons == n.buttons && f.analog == n.analog && f.cheats == 0;
}

TEST(RecordedPlay, FramesOutsideTheRecordingAreNeutralAndOnlyTheLastFrameIsHashed) {
    const input_recording recording = three_frames();
    auto run = input_replay::make_recorded_play(recording, "SWA");
    ASSERT_NE(run, nullptr);
    synthetic_machine s("swa");
    EXPECT_EQ(run->frame_budget(), 3);
    // Frame 0 and frame 4 are the nearest numbers outside the three recorded frames; -1 and 1000
    // must not index the recording either.
    for (int n : {-1, 0, 4, 1000}) EXPECT_TRUE(neutral(run->frame_inputs(n))) << "frame " << n;
    for (int n = 1; n <= 3; ++n) {
        const input_frame f = run->machine_inputs(n, s.machine());
        EXPECT_EQ(f.buttons, recording.frames[n - 1].buttons) << "frame " << n;
        EXPECT_EQ(f.analog, recording.frames[n - 1].analog) << "frame " << n;
        EXPECT_EQ(f.cheats, recording.frames[n - 1].cheats) << "frame " << n;
    }
    // The recording's hash cannot match this machine, so the empty answers for frames 1 and 2 show
    // that no comparison took place there.
    EXPECT_EQ(run->check_frame(1, s.machine()), "");
    EXPECT_EQ(run->check_frame(2, s.machine()), "") << "frames before the last are not hashed";
    EXPECT_EQ(run->check_frame(3, s.machine()), diverged);
    EXPECT_EQ(run->verdict(), ended) << "a diverged run never matched";
}

TEST(RecordedPlay, ARecordedRunReplaysAndAChangedInputDiverges) {
    temp_tree t;
    const std::string path = t.path("run.inputs");
    record_a_run(path, "swa", 12);
    input_recording recording;
    ASSERT_EQ(open_input_replay(path, "swa", recording), "");
    ASSERT_EQ(recording.frames.size(), 12u);

    {
        auto run = input_replay::make_recorded_play(path, "swa", "SWA");
        ASSERT_NE(run, nullptr);
        synthetic_machine s = summing_machine("swa");
        // The budget of 12 frames comes from the recording. An empty failure means that no frame
        // check complained, and an empty verdict that the last frame's hash matched.
        const auto r = test_support::run_scripted(*run, s.machine());
        EXPECT_EQ(r.frames_run, 12);
        EXPECT_EQ(r.failure, "");
        EXPECT_EQ(r.verdict, "");
    }
    {
        // Start released one frame early: the program adds another byte once.
        input_recording changed = recording;
        // Index 8 is frame 9, the last with start held. The hash still belongs to the unchanged
        // run, so this one edit has to show at frame 12.
        changed.frames[8].buttons[0] = 0;
        auto run = input_replay::make_recorded_play(changed, "SWA");
        synthetic_machine s = summing_machine("swa");
        const auto r = test_support::run_scripted(*run, s.machine());
        EXPECT_EQ(r.frames_run, 12) << "a divergence shows at the last frame only";
        EXPECT_EQ(r.failure, diverged);
        EXPECT_EQ(r.verdict, ended);
    }
    {
        auto run = input_replay::make_recorded_play(recording, "SWA");
        synthetic_machine s = summing_machine("swa");
        // The limit of 11 stops one frame before the hash is compared, so nothing has failed, yet
        // the run cannot count as a match.
        const auto r = test_support::run_scripted(*run, s.machine(), 11);
        EXPECT_EQ(r.failure, "") << "every frame so far matched";
        EXPECT_EQ(r.verdict, ended);
    }
}

TEST(RecordedPlay, TheEepromImageGoesWhereTheMachineKeepsItsEeprom) {
    input_recording with_image = three_frames();
    with_image.eeprom.resize(128);
    // Values 0xA0 ^ i differ for all 128 bytes, so a swapped or shifted byte is seen. They also
    // all have bit 7 set, which the filler 0x5A has not, so no old byte can pass for a new one.
    for (int i = 0; i < 128; ++i) with_image.eeprom[i] = uint8_t(0xA0 ^ i);
    game::eeprom_bytes before{};
    before.fill(0x5A);

    const struct {
        const char* name;
        test_support::synthetic_machine_options options;
    } forms[] = {{"no I/O board", {}}, {"I/O board", {.io_board = true}}, {"advanced I/O board", {.advanced_io_board = true}}};
    for (const auto& form : forms) {
        for (bool image : {false, true}) {
            synthetic_machine s("swa", form.options);
            // The old contents are written before `prepare_machine`, the step under test, so that
            // both replacing them and leaving them alone can be observed.
            game::write_eeprom_bytes(s.machine(), before);
            input_recording r = with_image;
            if (!image) r.eeprom.clear();
            auto run = input_replay::make_recorded_play(r, "SWA");
            ASSERT_NE(run, nullptr);
            run->prepare_machine(s.machine());
            const game::eeprom_bytes now = game::read_eeprom_bytes(s.machine());
            if (!image) {
                EXPECT_EQ(now, before) << form.name << ": no image leaves the EEPROM alone";
                continue;
            }
            EXPECT_TRUE(std::equal(now.begin(), now.end(), with_image.eeprom.begin())) << form.name;
            // Byte 2i is the high half of word i in a low-level board.
            if (const uint16_t* words = game::low_level_eeprom(s.machine()))
                EXPECT_EQ(words[1], 0xA2A3) << form.name;
            else
                EXPECT_EQ(s->io_window_ram[game::window_eeprom_offset + 2], 0xA2) << form.name;
        }
    }
}

TEST(RecordedPlay, RefusedRecordingsGiveNoDriverAndSayWhy) {
    temp_tree t;
    // A well-formed recording except that its header names `vr`, so only the game check can refuse
    // it. The damaged one names the right game and promises two frames, but its first row breaks
    // off after four of the eight -1 values.
    const std::string other_game = t.file("vr.inputs", "M1INPUT 1 vr 1 0\n0 0 0 -1 -1 -1 -1 -1 -1 -1 -1\n");
    const std::string damaged = t.file("damaged.inputs", "M1INPUT 1 swa 2 0\n0 0 0 -1 -1 -1 -1\n");
    const std::string missing = t.path("missing.inputs");
    const std::string line = "SWA recording scenario (run from the repository's folder): ";
    const struct {
        const char* name;
        std::string path;
        std::string reason;
    } cases[] = {
        {"missing", missing, "cannot open input replay: " + missing},
        {"another game's", other_game, "invalid input replay header, game or frame count"},
        {"damaged", damaged, "invalid replay analog input at frame 1"},
    };
    for (const auto& c : cases) {
        // Capturing starts before the call because the reason is written while the driver is being
        // made. The full comparison below also fails if anything else is printed.
        testing::internal::CaptureStderr();
        auto run = input_replay::make_recorded_play(c.path, "swa", "SWA");
        EXPECT_EQ(run, nullptr) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), line + c.reason + "\n") << c.name;
    }

    // An image of five bytes is neither absent nor the full 128, the two sizes accepted. The
    // frames themselves are usable, so the refusal is due to the image.
    input_recording short_image = three_frames();
    short_image.eeprom.assign(5, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(input_replay::make_recorded_play(short_image, "SWA"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              line + "the recording's EEPROM image has 5 bytes; it must have none or 128\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(input_replay::make_recorded_play(input_recording{}, "SWA"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + "the recording has no frames\n");
}

TEST(RecordedPlay, TheGamesRecordedScenariosReadTheirFilesFromTheWorkingFolder) {
    const struct {
        const char* game;
        const char* scenario;
        const char* path;
        const char* label;
    } cases[] = {
        {"swa", "complete", "tests/games/swa/recordings/manual-complete-game.inputs", "SWA"},
        {"swa", "recording", "tests/games/swa/recordings/manual-trench-to-continue.inputs", "SWA"},
        {"wingwar", "complete", "tests/games/wingwar/recordings/manual-complete-game.inputs", "Wing War"},
        {"wingwar", "recording", "tests/games/wingwar/recordings/manual-playthrough.inputs", "Wing War"},
    };
    for (const auto& c : cases) {
        // A fresh tree for each row keeps a recording made for one scenario from being found by
        // the next.
        temp_tree t;
        // The scenario's path is relative, so it is looked up in this empty folder and not among
        // real recordings. Being declared after the tree, this object is destroyed before it.
        startup_test::scoped_working_folder here(t.path());
        testing::internal::CaptureStderr();
        // The file does not exist yet, so the refusal prints the path that the scenario tried,
        // which is how the test learns it.
        EXPECT_EQ(game::make_auto_play(c.game, c.scenario, 7, true), nullptr) << c.game << " " << c.scenario;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string(c.label) + " recording scenario (run from the repository's folder): cannot open input "
                                         "replay: " + c.path + "\n");

        t.folder(std::filesystem::path(c.path).parent_path().string());
        // A recording is now made at that same relative path, for the row's own game since the
        // header is checked against it. Its five frames are what the budget below must report.
        record_a_run(c.path, c.game, 5);
        auto run = game::make_auto_play(c.game, c.scenario, 7, false);
        ASSERT_NE(run, nullptr) << c.game << " " << c.scenario;
        EXPECT_EQ(run->frame_budget(), 5) << "the seed and the checked flag don't apply";
        synthetic_machine s = summing_machine(c.game);
        const auto r = test_support::run_scripted(*run, s.machine());
        EXPECT_EQ(r.failure, "") << c.game << " " << c.scenario;
        EXPECT_EQ(r.verdict, "") << c.game << " " << c.scenario;
    }
}

} // namespace
