// The video and sound recorder: the encoder's words, the recording switches,
// the WAV file and its 4 GiB limit, an encoder that fails or goes away, and
// how many video frames and silent samples the game's time asks for.
#include "host/frame_recorder.h"
#include "tests/startup/temp_tree.h"

#include <SDL3/SDL.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

using startup_test::temp_tree;

namespace {

// Runs the recorder against small shell scripts in place of the real encoder, then compares the
// bytes that reached the script and the WAV file with values worked out in the test. A recording
// goes through start, then frames and sound, then finish; the output files are read only after
// finish, when the script has seen the end of its input. The recorder's error text keeps its first
// message, so tests that provoke several errors on one recorder empty it between them. The last
// test covers the timing rules, mostly without a running encoder.
std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}
// Reads four bytes, lowest first, with no bounds check, so at + 3 must lie inside the vector. The
// bytes 80 BB 00 00 give 0xBB80 = 48000. The top byte is cast before its shift because a byte
// promotes to int, where 0x80 << 24 does not fit.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A stand-in encoder: a shell script that keeps what it reads, then exits
// with `status`.
std::string fake_encoder(const temp_tree& t, const std::string& body) {
    // The script has the same name on each call, so a tree holds one encoder at a time and a later
    // body replaces the earlier one. Its own path in $0 lets a body write next to itself, whatever
    // the working folder is.
    const std::string path = t.file("encoder.sh", "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(FrameRecorder, TheEncoderGetsTheFolderAsOneWord) {
    // A shell would split this at the spaces, strip the quotes and run $(x). The last expected
    // word carries it unchanged with /video.mp4 added, so the words have to reach the program
    // without a shell in between.
    const std::string folder = "rec 'a' $(x)";
    const std::vector<std::string> words = encoder_arguments(folder, 1364, 766, 60);
    const std::vector<std::string> expected = {
        "ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pixel_format", "rgba", "-video_size", "1364x766",
        "-framerate", "60", "-i", "-", "-c:v", "libx264", "-preset", "slow", "-crf", "12", "-pix_fmt", "yuv420p",
        "-movflags", "+faststart", "rec 'a' $(x)/video.mp4"};
    EXPECT_EQ(words, expected);
}

TEST(FrameRecorder, Switches) {
    // A rate that parses is clamped to 1..240, so 500 gives 240 and -3 gives 1, while text such as
    // 30fps fails and leaves 60. A bad FROM or TO logs its own line and then the general one. A
    // null folder with a bad rate logs only the rate's line, but an empty folder counts as a wrong
    // one. FROM may equal TO, and leading blanks are accepted.
    const struct {
        const char *folder, *from, *to, *hz;
        bool ok;
        int hz_out;
        std::string log;
    } cases[] = {
        {"f", nullptr, nullptr, "500", true, 240, ""},
        {"f", nullptr, nullptr, "0", true, 1, ""},
        {"f", nullptr, nullptr, "-3", true, 1, ""},
        {nullptr, nullptr, nullptr, "30fps", false, 60, "record: invalid M1_RECORD_HZ value '30fps'\n"},
        {"f", "100", "99", nullptr, false, 60,
         "record: expected M1_RECORD=directory and a nonnegative frame range with TO >= FROM\n"},
        {"f", "x", nullptr, nullptr, false, 60,
         "record: invalid M1_RECORD_FROM value 'x'\n"
         "record: expected M1_RECORD=directory and a nonnegative frame range with TO >= FROM\n"},
        {"f", nullptr, "-1", nullptr, false, 60,
         "record: invalid M1_RECORD_TO value '-1'\n"
         "record: expected M1_RECORD=directory and a nonnegative frame range with TO >= FROM\n"},
        {"", nullptr, nullptr, nullptr, false, 60,
         "record: expected M1_RECORD=directory and a nonnegative frame range with TO >= FROM\n"},
        {"f", " 7", "7", nullptr, true, 60, ""},
    };
    for (const auto& c : cases) {
        record_switches s;
        // The capture has to begin before the call and end with GetCapturedStderr in the same
        // pass, so that each case sees only its own lines.
        testing::internal::CaptureStderr();
        // gtest's messages print a null pointer as (null), so the switches left unset can be
        // streamed here.
        EXPECT_EQ(read_record_switches(c.folder, c.from, c.to, c.hz, s), c.ok) << c.hz << c.from;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
        EXPECT_EQ(s.hz, c.hz_out);
    }
    record_switches range;
    ASSERT_TRUE(read_record_switches("f", "100", "300", nullptr, range));
    EXPECT_EQ(range.from, 100u);
    EXPECT_EQ(range.to, 300u);
}

TEST(FrameRecorder, FramesGoToTheEncoderAndSoundToTheWav) {
    temp_tree t;
    frame_recorder r;
    r.encoder = fake_encoder(t, "cat > \"$(dirname \"$0\")/frames.raw\"");
    const std::string folder = t.path("a 'b'/c");
    // The size is cut down to even numbers, 5 x 3 to 4 x 2, as yuv420p video stores colour for
    // blocks of 2 x 2 pixels.
    ASSERT_TRUE(r.start(folder, 5, 3, 30)) << r.error;
    EXPECT_EQ(r.width, 4);
    EXPECT_EQ(r.height, 2);
    // A second start is refused without harming the running recording, which the writes below go
    // on using.
    EXPECT_FALSE(r.start(folder, 5, 3, 30));
    EXPECT_EQ(r.error, "recording already started");
    r.error.clear();
    // A 6-pixel-wide surface: the top-left 4 x 2 go out.
    std::vector<uint8_t> surface(6 * 4 * 3);
    // Each byte holds its own offset, so a byte in the output tells where it came from: the second
    // row starts with 24, the pitch.
    for (size_t i = 0; i < surface.size(); ++i) surface[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(r.write_frame(surface.data(), 24, 6, 3));
    // A surface wider than the video is cropped, but one of 3 pixels cannot fill the 4-pixel rows
    // and is refused. The comparison with frames.raw also shows that none of it went out.
    EXPECT_FALSE(r.write_frame(surface.data(), 24, 3, 3));
    EXPECT_EQ(r.error, "renderer output changed size during recording");
    r.error.clear();
    const int16_t samples[] = {1, -1, 0x1234, -32768};
    ASSERT_TRUE(r.write_wav(samples));
    // Silence is counted in stereo frames of 4 bytes: 1025 of them are 4100 bytes, which with the
    // 8 bytes of samples above make 4108.
    ASSERT_TRUE(r.write_silence(1025));
    ASSERT_TRUE(r.finish()) << r.error;

    const std::vector<uint8_t> raw = read_bytes(t.path("frames.raw"));
    std::vector<uint8_t> expected;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 16; ++x) expected.push_back(static_cast<uint8_t>(24 * y + x));
    EXPECT_EQ(raw, expected);

    const std::vector<uint8_t> wav = read_bytes(folder + "/sound.wav");
    const uint32_t data = 8 + 1025 * 4;
    ASSERT_EQ(wav.size(), 44 + data);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: the 44-byte header less 8 is 36, so 4108
    // bytes of sound give 4144.
    EXPECT_EQ(le32(wav, 4), data + 36);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(wav, 16), 16u);
    // One 32-bit read covers two neighbouring 16-bit fields, with the first in the low half.
    EXPECT_EQ(le32(wav, 20), 1u | 2u << 16) << "PCM, two channels";
    EXPECT_EQ(le32(wav, 24), 48000u);
    EXPECT_EQ(le32(wav, 28), 192000u);
    EXPECT_EQ(le32(wav, 32), 4u | 16u << 16) << "block align 4, 16 bits";
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(le32(wav, 40), data);
    // Samples are stored low byte first: 0x1234 becomes 34 12 and -32768 becomes 00 80.
    EXPECT_EQ(std::vector<uint8_t>(wav.begin() + 44, wav.begin() + 52),
              (std::vector<uint8_t>{1, 0, 0xFF, 0xFF, 0x34, 0x12, 0x00, 0x80}));
    EXPECT_TRUE(std::all_of(wav.begin() + 52, wav.end(), [](uint8_t b) { return b == 0; }));
}

// A window's pictures reach the encoder as R, G, B, A bytes, whatever order
// the renderer reads back in, the logical presentation's letterbox included,
// an odd-sized window cut to the even video size, each picture as many times
// as it is due and in the order it was drawn (the writer thread drops none).
// The bytes are checked against the drawn surface read pixel by pixel. An
// encoder that goes fails a later frame with the pipe's line.
TEST(FrameRecorder, TheWindowReachesTheEncoderAsRgba) {
    const struct {
        SDL_PixelFormat format;
        int width, height;
    } windows[] = {
        {SDL_PIXELFORMAT_ARGB8888, 8, 6},
        {SDL_PIXELFORMAT_ARGB8888, 9, 7},
        {SDL_PIXELFORMAT_XRGB8888, 9, 7},
        {SDL_PIXELFORMAT_ABGR8888, 9, 7},
    };
    // They add up to 7, the number of frames expected in the file. The 0 checks that a picture can
    // be skipped without disturbing its neighbours.
    constexpr uint64_t counts[] = {1, 3, 0, 2, 1};  // video frames due for each picture
    constexpr std::size_t frame_bytes = 8 * 6 * 4;
    temp_tree t;
    for (const auto& w : windows) {
        SCOPED_TRACE(std::string(SDL_GetPixelFormatName(w.format)) + " " + std::to_string(w.width));
        // SDL's software renderer drawing into a surface: no video driver, so
        // no graphics library's threads beside the recorder's writer.
        SDL_Surface* target = SDL_CreateSurface(w.width, w.height, w.format);
        ASSERT_NE(target, nullptr) << SDL_GetError();
        SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(target);
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
        // In the 8 x 6 window the 4 x 6 logical picture keeps its size and gets a 2-pixel bar on
        // each side. A recorder that read back only the logical area would lose those bars.
        SDL_SetRenderLogicalPresentation(renderer, 4, 6, SDL_LOGICAL_PRESENTATION_LETTERBOX);
        std::vector<uint8_t> expected;
        frame_recorder r;
        r.encoder = fake_encoder(t, "cat > \"$(dirname \"$0\")/frames.raw\"");
        ASSERT_TRUE(r.start(t.path("rec"), w.width, w.height, 60));
        for (std::size_t picture = 0; picture < std::size(counts); ++picture) {
            SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
            SDL_RenderClear(renderer);
            // The picture's number is the blue level here and part of the green level below, so a
            // swapped, lost or repeated picture changes the bytes.
            SDL_SetRenderDrawColor(renderer, 0xC0, 0x20, static_cast<Uint8>(picture), 255);
            const SDL_FRect left{0, 0, 1, 6};
            SDL_RenderFillRect(renderer, &left);
            SDL_SetRenderDrawColor(renderer, 0x10, static_cast<Uint8>(0x80 + picture), 0xF0, 255);
            const SDL_FRect corner{3, 5, 1, 1};
            SDL_RenderFillRect(renderer, &corner);
            ASSERT_TRUE(r.add_frame(renderer, counts[picture])) << r.error;
            ASSERT_TRUE(SDL_FlushRenderer(renderer));  // a picture due no times is never read back
            std::vector<uint8_t> frame;
            // Only the top-left 8 x 6 is collected, which is also what a 9 x 7 window is cut to.
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 8; ++x) {
                    Uint8 red, green, blue, alpha;
                    // SDL reports alpha 255 for a format without alpha, so the XRGB surface also
                    // gives opaque pixels.
                    ASSERT_TRUE(SDL_ReadSurfacePixel(target, x, y, &red, &green, &blue, &alpha));
                    frame.insert(frame.end(), {red, green, blue, alpha});
                }
            // Byte 8 is the third pixel of the top row. Comparing it with fixed values keeps an
            // empty or wrongly drawn surface from passing just because both sides agree.
            EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 8, frame.begin() + 12),
                      (std::vector<uint8_t>{0xC0, 0x20, static_cast<uint8_t>(picture), 0xFF}))
                << "the picture's first column, right of the letterbox's bar";
            for (uint64_t i = 0; i < counts[picture]; ++i) expected.insert(expected.end(), frame.begin(), frame.end());
        }
        ASSERT_TRUE(r.finish()) << r.error;
        const std::vector<uint8_t> raw = read_bytes(t.path("frames.raw"));
        ASSERT_EQ(raw.size(), 7 * frame_bytes) << "the whole window, not the logical picture";
        EXPECT_EQ(raw, expected);
        SDL_DestroyRenderer(renderer);
        SDL_DestroySurface(target);
    }

    SDL_Surface* target = SDL_CreateSurface(8, 6, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(target, nullptr) << SDL_GetError();
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(target);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    // The encoder is gone before the frames come: one of them (or the
    // finish) tells, and the first error stays.
    frame_recorder gone;
    gone.encoder = fake_encoder(t, "exit 0");
    ASSERT_TRUE(gone.start(t.path("gone"), 8, 6, 60));
    bool written = true;
    // A pipe can still take some small frames before the break shows, and the writer thread meets
    // it later than the call that queued the frame. The loop therefore goes on until a call is
    // refused, with a bound so that it ends.
    for (int frame = 0; frame < 100000 && written; ++frame) written = gone.add_frame(renderer);
    EXPECT_FALSE(written);
    EXPECT_EQ(gone.error, "ffmpeg stopped accepting video frames");
    EXPECT_FALSE(gone.finish());
    EXPECT_EQ(gone.error, "ffmpeg stopped accepting video frames");
    SDL_DestroyRenderer(renderer);
    SDL_DestroySurface(target);
}

TEST(FrameRecorder, TheWavStopsShortOfTheRiffLimit) {
    temp_tree t;
    frame_recorder r;
    r.encoder = fake_encoder(t, "cat > /dev/null");
    ASSERT_TRUE(r.start(t.path("rec"), 4, 4, 60)) << r.error;
    const int16_t frame[] = {5, 6};
    // Setting the count by hand brings the limit within reach without writing 4 GiB. The RIFF size
    // is the sound plus 36 and must fit in 32 bits, so the sound may reach 4294967259 bytes; this
    // starts at 4294967255, and the next 4-byte frame lands exactly on the limit, which is still
    // allowed.
    r.wav_bytes = 0xFFFFFFFFu - 36 - 4;  // one sample frame short of 2^32 - 37
    EXPECT_TRUE(r.write_wav(frame));
    EXPECT_EQ(r.wav_bytes, 0xFFFFFFFFu - 36);
    const auto size_before = std::filesystem::file_size(t.path("rec/sound.wav"));
    EXPECT_FALSE(r.write_wav(frame));
    EXPECT_EQ(r.error, "WAV recording exceeds the 4 GiB RIFF limit");
    r.error.clear();
    EXPECT_FALSE(r.write_silence(1));
    EXPECT_EQ(r.error, "WAV recording exceeds the 4 GiB RIFF limit");
    EXPECT_EQ(std::filesystem::file_size(t.path("rec/sound.wav")), size_before) << "nothing of a refused write";
    r.error.clear();
    // 2^62 frames of 4 bytes are 2^64, which wraps to 0 in 64 bits and would then pass the limit
    // check. The multiplication therefore has its own error.
    EXPECT_FALSE(r.write_silence(uint64_t{1} << 62));
    EXPECT_EQ(r.error, "silent WAV audio size overflow");
    // The made-up count and the provoked error are dropped so that finish can be checked on its
    // own.
    r.wav_bytes = 0;
    r.error.clear();
    EXPECT_TRUE(r.finish());
}

TEST(FrameRecorder, AnEncoderThatFailsOrGoes) {
    temp_tree t;
    {
        frame_recorder r;
        // This script reads all its input before it fails, so the frame is accepted and only its
        // exit status, seen in finish, tells of the failure. The WAV is kept all the same.
        r.encoder = fake_encoder(t, "cat > /dev/null; exit 1");
        ASSERT_TRUE(r.start(t.path("fails"), 4, 4, 60));
        std::vector<uint8_t> frame(64);
        EXPECT_TRUE(r.write_frame(frame.data(), 16, 4, 4));
        EXPECT_FALSE(r.finish());
        EXPECT_EQ(r.error, "ffmpeg did not finish successfully");
        EXPECT_TRUE(std::filesystem::exists(t.path("fails/sound.wav")));
    }
    {
        // An encoder that stops reading: the write fails, the program lives on.
        frame_recorder r;
        r.encoder = fake_encoder(t, "exit 0");
        ASSERT_TRUE(r.start(t.path("gone"), 256, 256, 60));
        // A frame is 256 KiB, more than a Linux pipe holds by default, so the writes cannot all
        // disappear into the buffer after the script has gone.
        std::vector<uint8_t> frame(256 * 256 * 4);
        bool written = true;
        for (int i = 0; i < 64 && written; ++i) written = r.write_frame(frame.data(), 1024, 256, 256);
        EXPECT_FALSE(written);
        EXPECT_EQ(r.error, "ffmpeg stopped accepting video frames");
        // The script's own exit status is 0, so finish has to fail because of the earlier write.
        EXPECT_FALSE(r.finish());
        EXPECT_EQ(r.error, "ffmpeg stopped accepting video frames") << "the first error stays";
    }
    {
        frame_recorder r;
        r.encoder = t.path("no-such-encoder");
        EXPECT_FALSE(r.start(t.path("none"), 4, 4, 60));
        EXPECT_EQ(r.error, "couldn't start ffmpeg");
    }
    {
        frame_recorder r;
        r.encoder = fake_encoder(t, "cat > /dev/null");
        // A width of 1 cut to an even number is 0, which leaves no picture to encode, however tall
        // it is.
        EXPECT_FALSE(r.start(t.path("small"), 1, 9, 60));
        EXPECT_EQ(r.error, "renderer output is too small");
        // No room for the WAV: that is the line, not the encoder's failure
        // after it got no frames.
        frame_recorder no_wav;
        no_wav.encoder = fake_encoder(t, "cat > /dev/null; exit 1");
        // A directory with the WAV's name makes opening that file for writing fail, even for a
        // user whom file permissions would not stop.
        std::filesystem::create_directories(t.path("nowav/sound.wav"));
        EXPECT_FALSE(no_wav.start(t.path("nowav"), 4, 4, 60));
        EXPECT_EQ(no_wav.error, "couldn't create " + t.path("nowav") + "/sound.wav");
        // A plain file stands where a parent folder is needed. The system's own reason follows the
        // colon, so only the start of the message is compared.
        t.file("file", "x");
        frame_recorder blocked;
        EXPECT_FALSE(blocked.start(t.path("file/rec"), 4, 4, 60));
        EXPECT_TRUE(blocked.error.starts_with("couldn't create " + t.path("file/rec") + ": ")) << blocked.error;
    }
}

TEST(FrameRecorder, VideoFramesAndSilenceFollowTheGamesTime) {
    temp_tree t;  // outlives the recorder, whose encoder reads its script
    recording_state r;
    r.switches.hz = 60;
    // Running: the frames that should exist after 300 machine frames.
    r.start_frame = 100;
    EXPECT_EQ(due_video_frames(r, false, 0, 100, 100), 1u) << "the first picture at the start";
    r.frames_written = 1;
    // The 300 machine frames since the start span 312 whole video frames at 60 a second, and the
    // first picture makes 313. One is already written, so 312 are due.
    EXPECT_EQ(due_video_frames(r, false, 0, 400, 400), 313u - 1);
    EXPECT_EQ(due_video_frames(r, false, 0, 400, 400.99), 313u) << "the next machine frame's part counts";
    r.frames_written = 313;
    EXPECT_EQ(due_video_frames(r, false, 0, 401, 401), 1u);
    // Only some 209 frames should exist by then against 313 written; the unsigned difference would
    // wrap to a huge count without a floor at 0.
    EXPECT_EQ(due_video_frames(r, false, 0, 300, 300), 0u) << "never negative";

    // Held two seconds at 120 passes a second: 120 frames, 96000 silent samples.
    uint64_t held = 0;
    for (int pass = 0; pass < 240; ++pass) {
        // Each pass is worth half a video frame, so the time left over has to carry from one pass
        // to the next; rounding each pass by itself would give 0 or 240 instead of 120.
        const uint64_t due = due_video_frames(r, true, 1.0 / 120, 401, 401);
        held += due;
        r.held_frames += due;
    }
    EXPECT_EQ(held, 120u);
    // Now 313 + 120 = 433 are written. At machine frame 401 the game asks for 314 and the hold for
    // 120, together 434, so one is due.
    r.frames_written += held;
    EXPECT_EQ(due_video_frames(r, false, 0, 401, 401), 1u) << "the held frames add to the game's";
    r.recorder.encoder = fake_encoder(t, "cat > /dev/null");
    ASSERT_TRUE(r.recorder.start(t.path("held"), 4, 4, 60));
    // Two held seconds at 48000 stereo frames a second are 96000 frames, or 384000 bytes.
    // silent_frames remembers what has been written, so calling again with no new hold adds
    // nothing.
    ASSERT_TRUE(write_held_silence(r));
    EXPECT_EQ(r.silent_frames, 96000u);
    EXPECT_EQ(r.recorder.wav_bytes, 96000u * 4);
    ASSERT_TRUE(write_held_silence(r));
    EXPECT_EQ(r.recorder.wav_bytes, 96000u * 4) << "only the difference is added";
}

} // namespace
