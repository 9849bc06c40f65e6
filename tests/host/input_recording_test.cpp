// "M1INPUT" input recordings: the reader's refusals and what it accepts, the
// writer's versions and its refusals, a round trip, and the input replay
// runner on a board of the "swa" game whose program keeps input byte 0 in
// work RAM, so that a changed frame changes the RAM hash.
#include "board/machine_inputs.h"
#include "board/model1.h"
#include "host/input_replay.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/v60_asm.h"
#include "tests/support/v60_boot_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

using startup_test::temp_tree;

namespace {

// Binary mode keeps the bytes as they are on disk, so the comparisons also catch changed line
// ends. A file that can't be opened reads as an empty string.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The reader answers with a message, and an empty one means success. Reading from a string stream
// lets the cases below do without files.
std::string read_message(const std::string& text, input_recording& out, const char* game = "swa") {
    std::istringstream in(text);
    return read_input_replay(in, game, out);
}

// Three button bytes come first, then eight analog channels, where -1 means that the channel has
// no value. These 11 values are a whole frame in versions 1 and 2; version 3 adds the cheats as a
// twelfth.
const std::string idle_frame = "0 0 0 -1 -1 -1 -1 -1 -1 -1 -1\n";
const std::string eeprom_hex(256, 'a');

TEST(InputRecordingRead, RefusalsNameTheirFrameAndLeaveTheDestination) {
    const struct {
        // Numbers in the messages count frames from 1, so a fault in the second line reads "frame
        // 2". Several texts sit one step past a limit: 1000001 frames, analog 256, cheats of
        // 4294967296 and 254 EEPROM digits instead of 256. A dash for the EEPROM is refused in
        // version 2 but accepted in version 3.
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"version 2 with no EEPROM", "M1INPUT 2 swa 1 0 -\n" + idle_frame, "invalid input replay EEPROM"},
        {"upper-case EEPROM", "M1INPUT 2 swa 1 0 " + std::string(255, 'a') + "A\n" + idle_frame,
         "invalid input replay EEPROM"},
        {"short EEPROM", "M1INPUT 2 swa 1 0 " + std::string(254, 'a') + "\n" + idle_frame,
         "invalid input replay EEPROM"},
        {"EEPROM missing", "M1INPUT 3 swa 1 0", "missing input replay EEPROM"},
        {"no frames", "M1INPUT 1 swa 0 0\n", "invalid input replay header, game or frame count"},
        {"too many frames", "M1INPUT 1 swa 1000001 0\n", "invalid input replay header, game or frame count"},
        {"another game", "M1INPUT 1 vr 1 0\n" + idle_frame, "invalid input replay header, game or frame count"},
        {"version 4", "M1INPUT 4 swa 1 0\n" + idle_frame, "invalid input replay header, game or frame count"},
        {"hash not hexadecimal", "M1INPUT 1 swa 1 xyz\n" + idle_frame,
         "invalid input replay header, game or frame count"},
        {"button -1", "M1INPUT 1 swa 2 0\n" + idle_frame + "0 -1 0 -1 -1 -1 -1 -1 -1 -1 -1\n",
         "invalid replay buttons at frame 2"},
        {"analog 256", "M1INPUT 1 swa 2 0\n" + idle_frame + "0 0 0 -1 256 -1 -1 -1 -1 -1 -1\n",
         "invalid replay analog input at frame 2"},
        {"analog missing", "M1INPUT 1 swa 1 0\n0 0 0 -1 -1", "invalid replay analog input at frame 1"},
        {"cheats past 32 bits", "M1INPUT 3 swa 1 0 -\n0 0 0 -1 -1 -1 -1 -1 -1 -1 -1 4294967296\n",
         "invalid replay cheats at frame 1"},
        {"another number after the frames", "M1INPUT 1 swa 1 0\n" + idle_frame + "\n7\n",
         "unexpected data after input replay"},
    };
    for (const auto& c : cases) {
        input_recording out;
        // The destination is filled beforehand so that a half-finished read would show. Some texts
        // announce two frames themselves, and for those the hash tells the difference: 99 here
        // against 0 in their headers.
        out.ram_hash = 99;
        out.frames.resize(2);
        EXPECT_EQ(read_message(c.text, out), c.message) << c.name;
        EXPECT_EQ(out.ram_hash, 99u) << c.name;
        EXPECT_EQ(out.frames.size(), 2u) << c.name;
    }
}

TEST(InputRecordingRead, VersionsEepromCheatsAndTrailingBlankLines) {
    input_recording out;
    // The hash is read as hexadecimal, so "1f" is 0x1f. The spaces after the last value and the
    // blank lines at the end are accepted, unlike the stray 7 in the refusals above.
    EXPECT_EQ(read_message("M1INPUT 3 swa 2 1f -\n1 2 3 -1 0 255 -1 -1 -1 -1 -1 4294967295 \n"
                           "0 0 0 -1 -1 -1 -1 -1 -1 -1 -1 0 \n\n\n  \n",
                           out),
              "");
    EXPECT_TRUE(out.eeprom.empty());
    EXPECT_EQ(out.ram_hash, 0x1fu);
    ASSERT_EQ(out.frames.size(), 2u);
    EXPECT_EQ(out.frames[0].buttons, (std::array<uint8_t, 3>{1, 2, 3}));
    // The text's "-1 0 255" fills channels 0 to 2, so these two checks cover both ends of the
    // range of real values. A 0 must stay apart from -1, which means no value.
    EXPECT_EQ(out.frames[0].analog[1], 0);
    EXPECT_EQ(out.frames[0].analog[2], 255);
    EXPECT_EQ(out.frames[0].cheats, 0xFFFFFFFFu);

    std::string hex;
    // Byte i is written as two digits, high one first: 0x7F gives "7" and "f". The shift binds
    // tighter than the mask, so `i >> 4 & 7` is the high digit. The `std::string` operand turns
    // the plus into joining text.
    for (int i = 0; i < 128; ++i) hex += "0123456789abcdef"[i >> 4 & 7] + std::string(1, "0123456789abcdef"[i & 15]);
    EXPECT_EQ(read_message("M1INPUT 2 swa 1 0 " + hex + "\n" + idle_frame, out), "");
    ASSERT_EQ(out.eeprom.size(), 128u);
    EXPECT_EQ(out.eeprom[0], 0x00);
    EXPECT_EQ(out.eeprom[0x7F], 0x7F);
    // The same destination held cheats of 0xFFFFFFFF from the version 3 text, so a 0 here also
    // shows that a successful read replaces the old frames.
    EXPECT_EQ(out.frames[0].cheats, 0u) << "versions 1 and 2 carry no cheats";
}

int values_on_line(const std::string& line) {
    // Words are split at white space, so the space that the writer leaves after the last value
    // isn't counted as another one.
    std::istringstream in(line);
    int n = 0;
    for (std::string w; in >> w;) ++n;
    return n;
}

TEST(InputRecordingWrite, VersionByContentAndARoundTrip) {
    temp_tree t;
    input_recording rec;
    // All 16 digits are in use and the top bit is set, so a hash cut to 32 bits or treated as
    // signed wouldn't come back the same.
    rec.ram_hash = 0xfedcba9876543210ull;
    for (int i = 0; i < 5; ++i) {
        input_frame f;
        f.buttons = {static_cast<uint8_t>(i), 0x80, 0xFF};
        f.analog[0] = 128;
        // The values run 0, 50, 100, 150, 200, inside the accepted range and different in each
        // frame, so frames swapped or repeated by the round trip would show.
        f.analog[3] = i * 50;
        rec.frames.push_back(f);
    }
    // The writer picks the lowest version that can hold the content: 1 for plain inputs, 2 once
    // there is an EEPROM, and 3 as soon as a frame has cheats, with or without an EEPROM. Only
    // version 3 has 12 values on a line.
    const struct {
        const char* name;
        bool eeprom;
        bool cheats;
        int version;
        int values;
    } cases[] = {{"plain", false, false, 1, 11}, {"EEPROM", true, false, 2, 11}, {"cheats", false, true, 3, 12},
                 {"both", true, true, 3, 12}};
    for (const auto& c : cases) {
        // Each case changes its own copy, so an EEPROM or cheats set for one doesn't carry over
        // into the next.
        input_recording r = rec;
        if (c.eeprom) {
            r.eeprom.resize(128);
            for (int i = 0; i < 128; ++i) r.eeprom[i] = static_cast<uint8_t>(255 - i);
        }
        // Cheats in the fourth frame alone raise the version of the whole file. The line counted
        // below is the first frame's, which must have its twelfth value although its cheats are 0.
        if (c.cheats) r.frames[3].cheats = 0x80000001u;
        const std::string path = t.path(std::string(c.name) + ".inputs");
        ASSERT_EQ(write_input_recording(path, "swa", r), "") << c.name;
        const std::string text = read_text(path);
        std::istringstream lines(text);
        std::string header, frame;
        std::getline(lines, header);
        std::getline(lines, frame);
        EXPECT_TRUE(header.starts_with("M1INPUT " + std::to_string(c.version) + " swa 5 fedcba9876543210"))
            << c.name << ": " << header;
        // A version 3 header has a place for the EEPROM even when there is none, and the dash
        // fills it; the reader reports a missing EEPROM without it.
        if (c.version == 3 && !c.eeprom) {
            EXPECT_TRUE(header.ends_with(" -")) << c.name;
        }
        EXPECT_EQ(values_on_line(frame), c.values) << c.name;
        EXPECT_TRUE(frame.ends_with(" ")) << "a space after every value, the last included";
        // The writer works in a file beside the target with ".tmp" added, which must be gone after
        // a successful write.
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp")) << c.name;

        input_recording back;
        ASSERT_EQ(open_input_replay(path, "swa", back), "") << c.name;
        EXPECT_EQ(back.ram_hash, r.ram_hash) << c.name;
        EXPECT_EQ(back.eeprom, r.eeprom) << c.name;
        ASSERT_EQ(back.frames.size(), r.frames.size()) << c.name;
        for (size_t i = 0; i < r.frames.size(); ++i) {
            EXPECT_EQ(back.frames[i].buttons, r.frames[i].buttons) << c.name << " frame " << i;
            EXPECT_EQ(back.frames[i].analog, r.frames[i].analog) << c.name << " frame " << i;
            EXPECT_EQ(back.frames[i].cheats, r.frames[i].cheats) << c.name << " frame " << i;
        }
    }
}

// A recording the reader would refuse is not written, and a failed write
// keeps the last good file.
TEST(InputRecordingWrite, RefusedRecordingsLeaveTheLastGoodFile) {
    temp_tree t;
    // The old content doesn't need to be a valid recording, because the test only compares its
    // bytes after each refusal.
    const std::string path = t.file("keep.inputs", "the last good recording");
    input_recording good;
    good.frames.resize(1);
    const struct {
        const char* name;
        // A change gets both the recording and the game id, so a case can spoil either one. Each
        // spoils a single thing in an otherwise good recording, which ties the message to that
        // fault.
        std::function<void(input_recording&, std::string&)> change;
        std::string message;
    } cases[] = {
        {"EEPROM of 5 bytes", [](input_recording& r, std::string&) { r.eeprom.resize(5); },
         "invalid input recording EEPROM"},
        {"no frames", [](input_recording& r, std::string&) { r.frames.clear(); },
         "input recording has 0 frames; it must have 1 to 1000000"},
        {"too many frames", [](input_recording& r, std::string&) { r.frames.resize(1'000'001); },
         "input recording has 1000001 frames; it must have 1 to 1000000"},
        {"analog 256", [](input_recording& r, std::string&) { r.frames[0].analog[7] = 256; },
         "input recording analog value 256 at frame 1 is outside -1 to 255"},
        {"analog -2", [](input_recording& r, std::string&) { r.frames[0].analog[0] = -2; },
         "input recording analog value -2 at frame 1 is outside -1 to 255"},
        {"game id with a space", [](input_recording&, std::string& id) { id = "sw a"; },
         "input recording game id \"sw a\" is empty or holds a space"},
    };
    for (const auto& c : cases) {
        input_recording r = good;
        std::string id = "swa";
        c.change(r, id);
        EXPECT_EQ(write_input_recording(path, id, r), c.message) << c.name;
        EXPECT_EQ(read_text(path), "the last good recording") << c.name;
    }
    // The temporary file can't be made: the old file stays whole.
    std::filesystem::create_directory(path + ".tmp");
    EXPECT_EQ(write_input_recording(path, "swa", good), "cannot create input replay: " + path);
    EXPECT_EQ(read_text(path), "the last good recording");
}

// ---- The input replay runner ----

// The program keeps copying input byte 0 into work RAM: the last frame's
// buttons are in the RAM hash.
std::unique_ptr<model1> input_copying_machine() {
    using namespace v60asm;
    assembler a(0x1000);
    label loop = a.bind_new();
    a.op("mov.b", at(0xC00010), at(0x500100));
    // The counter makes work RAM depend on how long the program has run as well as on the buttons,
    // so a replay that runs a different number of loops also changes the hash.
    a.op("inc.w", at(0x500104));
    a.branch("br", loop);
    model1::regions r;
    std::vector<uint8_t> program = boot_image(a.bytes(), 0x1000);
    // The boot image is padded with 0xFF to 16 MB, the size given to the board as its main
    // program.
    program.resize(0x1000000, 0xFF);
    r.images[model1::regions::maincpu] = std::move(program);
    r.game_id = "swa";
    auto m = std::make_unique<model1>(std::move(r));
    // The reset comes before the machine is handed out, so that recording and replay start from
    // the same state; their hashes can only agree if they do.
    m->reset();
    return m;
}

// A recording of `frames` frames played on a fresh machine, its hash kept.
input_recording record_run(int frames) {
    auto m = input_copying_machine();
    input_recording rec;
    for (int i = 0; i < frames; ++i) {
        input_frame f;
        f.buttons[0] = static_cast<uint8_t>(i * 7);
        // This call checks the frame and also puts it on the machine, which gets `f` in no other
        // way. It must come before the frame is read back and before the machine runs, or the
        // recording would hold the inputs of the frame before.
        EXPECT_EQ(check_replay_inputs(*m, f), "");
        rec.frames.push_back(read_analog_channels(*m));
        m->run_frame();
        // Nothing plays the sound here, so the samples are thrown away after each frame instead of
        // piling up.
        m->samples.clear();
    }
    // The hash belongs to the end of the last frame, the same point at which the runner compares
    // it.
    rec.ram_hash = recording_ram_hash(*m);
    return rec;
}

TEST(InputReplayRunner, VerifiesDivergesOrHandsOverAtTheGivenFrame) {
    const input_recording faithful = record_run(6);
    input_recording changed = faithful;
    // The change has to be in the last frame: the program keeps overwriting one byte, so a
    // difference further back would be gone from RAM by the end. The recording keeps the hash of
    // the unchanged run, which is what makes it diverge.
    changed.frames.back().buttons[0] ^= 0x10;
    struct outcome {
        bool handed;
        std::string box;
        std::string log;
    };
    auto run = [](input_recording rec, bool until, input_recording_session* session = nullptr) {
        // Each run gets a new machine, since RAM left over from an earlier replay would change the
        // hash.
        auto m = input_copying_machine();
        outcome o;
        input_replay_runner r(*m, rec);
        r.until_given = until;
        r.cancelled = [] { return false; };
        r.error_box = [&o](const std::string& text) { o.box = text; };
        r.record = session;
        testing::internal::CaptureStderr();
        o.handed = run_input_replay(r);
        o.log = testing::internal::GetCapturedStderr();
        if (o.handed) {
            // The inputs are active low, so 0xFF is nothing pressed. Without the release, manual
            // play would begin with the buttons of the last replayed frame held down.
            EXPECT_EQ(m->input_bytes[0], 0xFF) << "handed over with every input released";
        }
        return o;
    };

    input_recording_session session;
    session.path = "unused";
    const outcome verified = run(faithful, false, &session);
    EXPECT_TRUE(verified.handed);
    EXPECT_NE(verified.log.find("input replay: verified 6 frames, RAM hash "), std::string::npos) << verified.log;
    EXPECT_TRUE(session.active) << "--record-inputs goes on at the hand-over";
    // The session takes over the 6 replayed frames, so a later save holds the whole run from its
    // start. `replayed` remembers how many there were, to tell them from live ones.
    EXPECT_EQ(session.recording.frames.size(), 6u);
    EXPECT_EQ(session.replayed, 6u);

    const outcome diverged = run(changed, false);
    EXPECT_FALSE(diverged.handed);
    char expected[160];
    // The expected text stops after "got " because the hash that the changed run ends with isn't
    // known beforehand. The same words must reach both the error box and the log.
    std::snprintf(expected, sizeof expected,
                  "Input replay diverged before handoff; refusing manual play. Expected RAM hash %llx, got ",
                  static_cast<unsigned long long>(changed.ram_hash));
    EXPECT_TRUE(diverged.box.starts_with(expected)) << diverged.box;
    EXPECT_NE(diverged.log.find(expected), std::string::npos);

    // This is the recording refused just above; the only difference is `until_given`, so the
    // hand-over comes from skipping the comparison.
    const outcome until = run(changed, true);
    EXPECT_TRUE(until.handed) << "with --replay-until the hash is not compared";
    EXPECT_NE(until.log.find("input replay: replayed the first 6 frames"), std::string::npos) << until.log;
}

TEST(InputReplayRunner, AFrameTheMachineRefusesOrACancelStopsIt) {
    input_recording rec = record_run(3);
    rec.frames[1].analog[5] = 200;  // the board serves no analog channel
    auto m = input_copying_machine();
    input_replay_runner r(*m, rec);
    // No `error_box` or `record` is set here, so neither of the two ways out below may depend on
    // them.
    r.cancelled = [] { return false; };
    testing::internal::CaptureStderr();
    EXPECT_FALSE(run_input_replay(r));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("input replay frame 2: replay uses unavailable analog channel 5"),
              std::string::npos);
    // The replay runs with pictures off, and leaving it halfway has to turn them back on just as a
    // full replay does, or the screen would stay still afterwards.
    EXPECT_TRUE(m->frame_output) << "the pictures come back on";

    // The same recording is used again, so the cancel has to be noticed before frame 2, whose
    // unavailable channel would otherwise end the replay first.
    r.cancelled = [] { return true; };
    testing::internal::CaptureStderr();
    EXPECT_FALSE(run_input_replay(r));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("input replay: cancelled"), std::string::npos);
}

// The frame step's recording: saved on request with the live frames
// counted, and a full recording is saved and ends.
TEST(InputRecordingSession, SavesAndStopsAtTheFrameLimit) {
    temp_tree t;
    auto m = input_copying_machine();
    input_recording_session s;
    s.path = t.path("made.inputs");
    s.game_id = "swa";
    s.active = true;
    // The session is set up as if two frames had come from a replay. One recorded frame then makes
    // 3 in all, and 3 - 2 = 1 is the live count in the log.
    s.replayed = 2;
    s.recording.frames.resize(2);
    record_input_frame(s, *m);
    testing::internal::CaptureStderr();
    save_input_recording(s, *m, "paused");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("input recording: paused: saved 3 frames (1 live) to " + s.path), std::string::npos) << log;
    input_recording back;
    ASSERT_EQ(open_input_replay(s.path, "swa", back), "");
    EXPECT_EQ(back.frames.size(), 3u);
    // The save takes the hash from the machine as it stands. It hasn't run since, so working the
    // hash out again must give the saved value.
    EXPECT_EQ(back.ram_hash, recording_ram_hash(*m));

    // The recording is filled to the limit first, so the next call has no room: it saves, ends the
    // session and leaves the count at 1000000. One frame more and the writer and the reader would
    // both refuse the recording.
    s.recording.frames.resize(input_recording_max_frames);
    testing::internal::CaptureStderr();
    record_input_frame(s, *m);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("input recording: frame limit reached: saved 1000000 frames"),
              std::string::npos);
    EXPECT_FALSE(s.active);
    EXPECT_EQ(s.recording.frames.size(), input_recording_max_frames);
}

} // namespace
