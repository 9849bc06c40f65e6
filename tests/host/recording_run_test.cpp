// Whole runs of the program that record: the video and sound of the test
// game judged by ffprobe and the WAV's header, an encoder that fails, the
// recording switches and free-camera paths refused at start-up, a script's
// capture window written as numbered pictures, a path that quits, and input
// recordings replayed, made in play and replayed again.
#include "tests/host/end_to_end_run.h"
#include "tests/host/program_run.h"
#include "tests/support/has_text.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

using test_support::has;

constexpr const char* plain_settings = "scale = 1\nantialiasing = 0\nrenderer_3d = 0\npicture_shape = 1\nfps = 60\n";

std::string shell_word(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// ffprobe's "key=value" lines for the video stream, frames counted.
std::string probe_video(const std::string& file) {
    const std::string command = "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of default=nw=1 " +
                                shell_word(file);
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        ::pclose(p);
    }
    return out;
}

long number_after(const std::string& text, const std::string& key) {
    const auto at = text.find(key);
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + key.size());
}

uint32_t wav_data_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    uint8_t h[44] = {};
    in.read(reinterpret_cast<char*>(h), sizeof h);
    return h[40] | h[41] << 8 | h[42] << 16 | static_cast<uint32_t>(h[43]) << 24;
}

// The real encoder behind a stand-in first on PATH that checks it got the
// recorder's words and trades the slow preset for the fastest, so that the
// run's time is the game's, not the encoder's.
std::string quick_encoder_path(const startup_test::temp_tree& t) {
    const std::string bin = t.folder("quick-bin");
    const std::string real = "/usr/bin/ffmpeg";
    const std::string script = "#!/bin/sh\n"
                               "case \"$*\" in *'-c:v libx264 -preset slow -crf 12 -pix_fmt yuv420p'*) ;; *) exit 3 ;; esac\n"
                               "for a; do shift; [ \"$a\" = slow ] && a=ultrafast; set -- \"$@\" \"$a\"; done\n"
                               "exec " + real + " \"$@\"\n";
    const std::string fake = t.file("quick-bin/ffmpeg", script);
    ::chmod(fake.c_str(), 0755);
    return bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
}

// The run's recording: its log, what ffprobe says of the video, the WAV's
// sample frames.
struct recorded {
    long video_frames = -1;
    std::string probe;
    uint64_t sound_frames = 0;
    std::string log;
};

class RecordingRun : public host_test::end_to_end_run {
protected:
    recorded record_run(const std::string& folder, std::vector<std::string> env) {
        const std::vector<std::string> common = {"M1_HZ=120", "M1_STEP_HZ=120", "M1_RECORD=" + folder,
                                                 "SDL_AUDIO_DRIVER=disk", "SDL_DISK_AUDIO_FILE=" + folder + ".raw",
                                                 "PATH", "PATH=" + quick_encoder_path(t)};
        env.insert(env.end(), common.begin(), common.end());
        const auto r = run(env, plain_settings);
        recorded out;
        EXPECT_EQ(r.exit_code, 0) << r.err;
        out.video_frames = number_after(r.err, "record: finished ");
        out.probe = probe_video(folder + "/video.mp4");
        out.sound_frames = wav_data_bytes(folder + "/sound.wav") / 4;
        out.log = r.err;
        return out;
    }
};


// A recording of 300 machine frames at 60 a second from a 1365 x 767
// window, into a folder whose name a shell would misread.
TEST_F(RecordingRun, VideoAndSoundOfTheTestGame) {
    const std::string folder = t.path("rec 'a' $(x)");
    const recorded plain = record_run(folder, {"M1_WINDOW=1365x767", "M1_RECORD_TO=300"});
    EXPECT_TRUE(has(plain.log, "record: starting at game frame 0, 1364x766 at 60 FPS in " + folder)) << plain.log;
    // The frames that should exist after 300 machine frames: 300 x 60 / 57.524 + 1.
    EXPECT_NEAR(plain.video_frames, 313, 1) << plain.log;
    EXPECT_TRUE(has(plain.probe, "codec_name=h264")) << plain.probe;
    EXPECT_TRUE(has(plain.probe, "width=1364\nheight=766")) << plain.probe;
    EXPECT_TRUE(has(plain.probe, "r_frame_rate=60/1")) << plain.probe;
    EXPECT_EQ(number_after(plain.probe, "nb_read_frames="), plain.video_frames) << plain.probe;
    // The sound lasts as long as the video, within a video frame.
    EXPECT_NEAR(plain.sound_frames / 48000.0, static_cast<double>(plain.video_frames) / 60, 1.0 / 60 + 1e-3);
    EXPECT_FALSE(std::filesystem::exists(t.path("x"))) << "no shell ran the folder's name";
}

// Two seconds in the pause menu (240 passes at 120 a second) hold the
// picture for 120 more video frames at 60 a second, 480 at 240 (two frames
// of one picture a pass), and add 96000 silent sample frames. A small
// window: what counts here is time, not pictures.
struct held_rate {
    std::string hz;
    long held_frames;
};

class HeldRecording : public RecordingRun, public testing::WithParamInterface<held_rate> {};

TEST_P(HeldRecording, TwoSecondsInTheMenuAddHeldFramesAndSilence) {
    const std::string hz = "M1_RECORD_HZ=" + GetParam().hz;
    const recorded plain = record_run(t.path("plain"), {"M1_WINDOW=320x240", "M1_RECORD_TO=60", hz});
    const recorded menu =
        record_run(t.path("menu"), {"M1_WINDOW=320x240", "M1_RECORD_TO=60", "M1_EVENTS_AT=30:esc,270:esc", hz});
    EXPECT_TRUE(has(menu.log, "menu: PAUSED")) << menu.log;
    EXPECT_EQ(menu.video_frames - plain.video_frames, GetParam().held_frames) << menu.log;
    EXPECT_EQ(number_after(plain.probe, "nb_read_frames="), plain.video_frames) << plain.probe;
    EXPECT_EQ(number_after(menu.probe, "nb_read_frames="), menu.video_frames) << menu.probe;
    EXPECT_NEAR(static_cast<double>(menu.sound_frames) - static_cast<double>(plain.sound_frames), 96000, 1);
}

INSTANTIATE_TEST_SUITE_P(Rates, HeldRecording, testing::Values(held_rate{"60", 120}, held_rate{"240", 480}),
                         [](const testing::TestParamInfo<held_rate>& info) { return "At" + info.param.hz; });

// An encoder that takes every frame and then fails: the run stops with the
// recorder's line, the saves are still written, exit code 1.
TEST_F(RecordingRun, AFailingEncoderEndsTheRunWithExitCode1) {
    const std::string bin = t.folder("fake-bin");
    const std::string fake = t.file("fake-bin/ffmpeg", "#!/bin/sh\ncat > /dev/null\nexit 1\n");
    ::chmod(fake.c_str(), 0755);
    const std::string path = bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    const auto r = run({"M1_HZ=120", "M1_STEP_HZ=120", "M1_WINDOW=320x240", "M1_RECORD=" + t.path("rec"), "M1_RECORD_TO=30",
                        "PATH", "PATH=" + path},
                       plain_settings);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(has(r.err, "record: ffmpeg did not finish successfully\n")) << r.err;
    EXPECT_TRUE(std::filesystem::exists(images + "/nvram.sav")) << "the saves are written";
    EXPECT_TRUE(std::filesystem::exists(t.path("rec/sound.wav")));
}

// Mistakes in the recording switches and the path file end the start-up
// before anything is made.
TEST(RecordingStart, RefusedSwitchesAndPaths) {
    startup_test::temp_tree t;
    const std::string images = host_test::write_idle_images(t);
    t.file("bad.path", "key 10 game look 0 0\nkey 10 game look 0 0\n");
    const struct {
        std::vector<std::string> env;
        std::string line;
    } cases[] = {
        {{"M1_RECORD_HZ=30fps"}, "record: invalid M1_RECORD_HZ value '30fps'\n"},
        {{"M1_RECORD=" + t.path("rec"), "M1_RECORD_FROM=100", "M1_RECORD_TO=99"},
         "record: expected M1_RECORD=directory and a nonnegative frame range with TO >= FROM\n"},
        {{"M1_RECORD=" + t.path("rec"), "M1_RECORD_TO=ten"},
         "record: invalid M1_RECORD_TO value 'ten'\n"
         "record: expected M1_RECORD=directory and a nonnegative frame range with TO >= FROM\n"},
        {{"M1_TEST_FREECAM_PATH=" + t.path("bad.path")}, "free-camera path: line 2: not understood\n"},
        {{"M1_TEST_FREECAM_PATH=" + t.path("missing.path")}, "free-camera path: can't open path file\n"},
    };
    for (const auto& c : cases) {
        const auto r = host_test::run_program({images}, c.env, t);
        EXPECT_EQ(r.exit_code, 1) << c.line << r.err;
        EXPECT_TRUE(has(r.err, c.line)) << r.err;
        EXPECT_FALSE(std::filesystem::exists(t.path("rec"))) << c.line;
        EXPECT_FALSE(std::filesystem::exists(images + "/nvram.sav")) << c.line;
    }
}

// The script's capture window [20, 26) is written as numbered pictures with
// their "CAP" lines, and the run ends at its stop.
TEST_F(RecordingRun, ACaptureWindowOfAScript) {
    t.file("script.txt", "wait 20\nrec\npress 0 10 3\nwait 3\nstop\nwait 500\n");
    const std::string captures = t.folder("captures");
    const auto r = run({"M1_HZ=120", "M1_STEP_HZ=120", "M1_SCRIPT=" + t.path("script.txt"), "M1_CAPTURE=" + captures},
                       plain_settings);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.err, "script: 534 frames, recording 20-34\n")) << r.err;
    const std::regex cap("CAP (\\d+) frame (\\d+)\n");
    int pictures = 0;
    for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), cap); it != std::sregex_iterator(); ++it) {
        EXPECT_EQ(std::stoi((*it)[1]), pictures);
        const int frame = std::stoi((*it)[2]);
        EXPECT_GE(frame, 20);
        EXPECT_LT(frame, 34);
        char name[32];
        std::snprintf(name, sizeof name, "/%05d.png", pictures);
        EXPECT_TRUE(std::filesystem::exists(captures + name)) << name;
        ++pictures;
    }
    EXPECT_GE(pictures, 5) << r.err;
    EXPECT_EQ(static_cast<long>(std::distance(std::filesystem::directory_iterator(captures), {})), pictures);
    // The run stopped at the window's end, long before the script's.
    const long frames = number_after(r.err, "the run: ");
    EXPECT_GE(frames, 34);
    EXPECT_LT(frames, 60) << r.err;
}

// A path's "quit" ends the run; its camera keys pose the free camera.
TEST_F(RecordingRun, APathQuits) {
    t.file("camera.path", "at 0 on\nkey 0 rel 20 0 5 lookat game\nkey 40 rel 20 90 5 lookat game\nat 60 quit\n");
    const auto r = run({"M1_HZ=120", "M1_STEP_HZ=120", "M1_TEST_FREECAM_PATH=" + t.path("camera.path")},
                       plain_settings);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const long frames = number_after(r.err, "the run: ");
    EXPECT_GE(frames, 60) << r.err;
    EXPECT_LT(frames, 64) << r.err;
}

// A recording of the test game for --replay-inputs: 150 frames of buttons
// that change, analog channels left alone, a RAM hash that matches nothing.
std::string first_recording() {
    std::string text = "M1INPUT 1 vr 150 1\n";
    for (int i = 0; i < 150; ++i)
        text += std::to_string(i & 0xE0) + " " + std::to_string(i & 0x0F) + " 0 -1 -1 -1 -1 -1 -1 -1 -1 \n";
    return text;
}

// The first 120 frames of a recording replayed from a cold boot, the play
// after the hand-over recorded as a new recording (saved at the quit), and
// that recording replayed whole: its RAM hash is verified, so the replayed
// prefix and the live frames after it ran the same both times. Neither run
// touches the player's saves or settings.
TEST_F(RecordingRun, AReplayedAndRecordedRunReplaysVerified) {
    const std::string first = t.file("first.inputs", first_recording());
    const std::string made = t.path("made.inputs");
    const std::vector<std::string> env = {"M1_HZ=120", "M1_STEP_HZ=120", "M1_REPLAY_PLAY=1"};
    std::vector<std::string> live = env;
    live.push_back("M1_QUIT_AFTER=90");
    const auto r = run(live, plain_settings, {"--replay-inputs", first, "--replay-until", "120", "--record-inputs", made});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.err, "input replay: cold boot, arcade 4:3 at 1x; saves isolated; manual handoff after 120 frames\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "input replay: replayed the first 120 frames, RAM hash ")) << r.err;
    EXPECT_TRUE(has(r.err, "input recording: on; saved to " + made + " when you pause (P), reset or quit\n"));
    EXPECT_TRUE(has(r.err, "input replay: live controls active at machine frame 120; buttons=00,00,00 ")) << r.err;
    std::smatch saved;
    ASSERT_TRUE(std::regex_search(r.err, saved,
                                  std::regex("input recording: quit: saved (\\d+) frames \\((\\d+) live\\) to " +
                                             made + ", RAM hash ([0-9a-f]{16})\n")))
        << r.err;
    const unsigned long frames = std::stoul(saved[1]), live_frames = std::stoul(saved[2]);
    EXPECT_EQ(frames, 120 + live_frames);
    EXPECT_GT(live_frames, 20u) << "90 passes at 30 pictures a second";
    const std::string hash = saved[3];
    EXPECT_FALSE(std::filesystem::exists(images + "/nvram.sav")) << "an input replay saves nothing";
    EXPECT_EQ(startup_test::read_text(images + "/settings.ini"), plain_settings) << "nor the replay's settings";

    std::vector<std::string> again = env;
    again.push_back("M1_QUIT_AFTER=5");
    const auto replayed = run(again, plain_settings, {"--replay-inputs", made});
    EXPECT_EQ(replayed.exit_code, 0) << replayed.err;
    EXPECT_TRUE(has(replayed.err, "input replay: verified " + std::to_string(frames) + " frames, RAM hash " + hash))
        << replayed.err;
}

// A recording whose RAM hash the replay doesn't reach: the hand-over is
// refused with the box's text (only logged in a hidden run), exit code 1.
TEST_F(RecordingRun, AReplayThatDivergesRefusesTheHandOver) {
    const std::string first = t.file("first.inputs", first_recording());
    const auto r = run({"M1_HZ=120", "M1_STEP_HZ=120", "M1_QUIT_AFTER=5"}, plain_settings, {"--replay-inputs", first});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(has(r.err, "(hidden: no dialog) Input replay diverged before handoff; refusing manual play. Expected "
                           "RAM hash 1, got "))
        << r.err;
    EXPECT_FALSE(has(r.err, "the run: ")) << "the loop never ran";
    EXPECT_FALSE(std::filesystem::exists(images + "/nvram.sav"));
}

} // namespace
