// Two-cabinet play in this process, on the race test game: the frames a
// pass runs, the sound the cabinets make together, the watchdog that
// reopens the sound, the game thread's frames, and the set-up's window,
// renderer, sound and exit codes.
#include "host/session_audio.h"
#include "host/session_pacing.h"
#include "host/two_cabinets.h"
#include "link/build_identity.h"
#include "link/cabinet_displays.h"
#include "link/lan/start_payload.h"
#include "tests/link/session_fixture.h"
#include "tests/support/build_paths.h"
#include "tests/support/has_text.h"
#include "tests/support/v60_boot_image.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

using startup_test::scoped_env;
using startup_test::temp_tree;
using test_support::has;

namespace {

// SDL's audio on a driver of the test's choice while it lives.
struct audio_driver {
    explicit audio_driver(const char* name) {
        ok = SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, name, SDL_HINT_OVERRIDE) && SDL_InitSubSystem(SDL_INIT_AUDIO);
    }
    ~audio_driver() { stop(); }
    void stop() {
        if (ok) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        ok = false;
        SDL_ResetHint(SDL_HINT_AUDIO_DRIVER);
    }
    bool ok = false;
};

// Cabinet 1 of the race test game, booted as the session boots it.
void boot_first(session_state& s, const std::string& data) {
    session_test::start_session(s, data);
    testing::internal::CaptureStderr();
    const bool booted = boot_cabinet(s, 0) && check_cabinet_boot(s);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(booted) << log;
}

// A running cabinet that is never booted, with `samples` of sound and the
// volume setting.
void place_cabinet(session_state& s, std::unique_ptr<session_cabinet>& owner, std::vector<int16_t> samples,
                   int volume, session_test::fake_host::script& script) {
    owner = std::make_unique<session_cabinet>(copy_rom_set(s.regions));
    owner->host = std::make_unique<session_test::fake_host>(&script);
    owner->samples = std::move(samples);
    owner->settings.volume = volume;
}

// One pass's pacing and frames, the way the loop runs them.
int one_pass(session_state& s, uint64_t now_ns) {
    pacing_inputs in;
    in.now_ns = now_ns;
    in.queued_bytes = s.audio ? SDL_GetAudioStreamQueued(s.audio) : -1;
    session_pacing_step(s, in);
    const int before = s.frames;
    EXPECT_TRUE(run_session_frames(s));
    return s.frames - before;
}

TEST(SessionFrames, PauseFastForwardAndTheFrameLimit) {
    temp_tree t;
    audio_driver dummy("dummy");
    ASSERT_TRUE(dummy.ok) << SDL_GetError();
    session_state s;
    boot_first(s, t.path("data"));
    ASSERT_TRUE(open_session_audio(s)) << SDL_GetError();
    SDL_PauseAudioStreamDevice(s.audio);  // what is queued stays queued
    s.pace.clock_ns = 1'000'000'000;

    s.paused = true;
    EXPECT_EQ(one_pass(s, 1'050'000'000), 0) << "paused";

    s.paused = false;
    s.fast_forward = true;
    EXPECT_EQ(one_pass(s, 1'060'000'000), 4);
    EXPECT_EQ(one_pass(s, 1'061'000'000), 4);
    EXPECT_EQ(SDL_GetAudioStreamQueued(s.audio), 0) << "fast-forward queues no sound";
    EXPECT_TRUE(s.cabinets[0]->samples.empty()) << "... but the buffers are emptied";
    EXPECT_EQ(s.frames, 8);

    // Played normally, the frames' sound is queued.
    s.fast_forward = false;
    s.pace.credit = 2;
    ASSERT_TRUE(run_session_frames(s));
    EXPECT_EQ(s.frames, 10);
    EXPECT_GT(SDL_GetAudioStreamQueued(s.audio), 2 * 3000);

    // The limit stops the frames in the middle of a pass, and before any.
    s.fast_forward = true;
    s.quit_after = 13;
    EXPECT_EQ(one_pass(s, 1'070'000'000), 3);
    EXPECT_EQ(one_pass(s, 1'080'000'000), 0);
    EXPECT_EQ(s.frames, 13);
    close_session_audio(s);
}

TEST(SessionFrames, OnlyRunningPlayersAreMixed) {
    session_test::fake_host::script script;  // outlives the session, whose hosts read it to the end
    session_state s;
    // Machines that never run: the idle program is enough.
    s.regions.images[model1::regions::maincpu] = v60asm::boot_image();
    s.regions.game_id = game::vr::PROFILE.id;
    place_cabinet(s, s.cabinets[0], {1000, 2000, -3000}, 100, script);
    place_cabinet(s, s.cabinets[1], {3000, 4000}, 50, script);
    place_cabinet(s, s.cabinets[2], {7777, 7777, 7777}, 100, script);  // a slot beyond the players
    place_cabinet(s, s.cabinets[live_monitor_slot], {30000, 30000, 30000}, 100, script);
    s.retired_cabinets.emplace_back();
    place_cabinet(s, s.retired_cabinets.back(), {-30000, -30000}, 100, script);

    s.player_count = 2;
    ASSERT_TRUE(finish_session_frame(s, false, 0));
    EXPECT_EQ(s.mix, (std::vector<int16_t>{1250, 2000, -1500}));
    EXPECT_EQ(s.frames, 1);
    EXPECT_TRUE(s.cabinets[0]->samples.empty());
    EXPECT_TRUE(s.cabinets[1]->samples.empty());
    EXPECT_TRUE(s.cabinets[live_monitor_slot]->samples.empty()) << "the muted monitor's sound is dropped";

    // One player with the Live Monitor: the player alone.
    s.player_count = 1;
    s.cabinets[0]->samples = {-20, 40};
    s.cabinets[live_monitor_slot]->samples = {30000, 30000};
    ASSERT_TRUE(finish_session_frame(s, false, 0));
    EXPECT_EQ(s.mix, (std::vector<int16_t>{-20, 40}));

    EXPECT_EQ(s.retired_cabinets.back()->samples.size(), 2u) << "a retired cabinet is not mixed: its frame empties it";
}

// Two cabinets' tones through SDL's disk device: the file holds their mix.
TEST(SessionAudio, TheDiskDeviceHoldsTheMix) {
    temp_tree t;
    const std::string file = t.path("sound.raw");
    // SDL reads its switches from a copy of the environment taken once: hints.
    SDL_SetHintWithPriority("SDL_AUDIO_DISK_OUTPUT_FILE", file.c_str(), SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_FORMAT, "s16", SDL_HINT_OVERRIDE);
    {
        audio_driver disk("disk");
        ASSERT_TRUE(disk.ok) << SDL_GetError();
        session_test::fake_host::script script;  // outlives the session
        session_state s;
        session_test::start_session(s, t.path("data"));
        // A rising tone on cabinet 1, a falling one at half volume on
        // cabinet 2; stereo frames, 1670 samples a machine frame.
        ASSERT_TRUE(open_session_audio(s)) << SDL_GetError();
        // Queued whole before the device takes any: a device that finds
        // the stream short plays silence for the rest of its buffer.
        SDL_PauseAudioStreamDevice(s.audio);
        place_cabinet(s, s.cabinets[0], {}, 100, script);
        place_cabinet(s, s.cabinets[1], {}, 50, script);
        s.player_count = 2;
        for (int frame = 0; frame < 6; ++frame) {
            std::vector<int16_t> a(1670), b(1670);
            for (int i = 0; i < 1670; ++i) {
                a[i] = static_cast<int16_t>(100 + (frame * 1670 + i) % 20000);
                b[i] = static_cast<int16_t>(-(frame * 1670 + i) % 30000);
            }
            s.cabinets[0]->samples = a;
            s.cabinets[1]->samples = b;
            ASSERT_TRUE(mix_session_audio(s));
        }
        SDL_ResumeAudioStreamDevice(s.audio);
        for (int i = 0; i < 300 && SDL_GetAudioStreamQueued(s.audio) > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the device's last buffer
        close_session_audio(s);
    }
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<int16_t> written(bytes.size() / 2);
    std::memcpy(written.data(), bytes.data(), written.size() * 2);
    // The device played silence until the first frame came.
    const auto first = std::find_if(written.begin(), written.end(), [](int16_t v) { return v != 0; });
    ASSERT_GE(written.end() - first, 6 * 1670) << written.size() << " samples written";
    const std::vector<int16_t> played(first, first + 6 * 1670);
    std::vector<int16_t> want;
    for (int frame = 0; frame < 6; ++frame)
        for (int i = 0; i < 1670; ++i) {
            const int a = 100 + (frame * 1670 + i) % 20000;
            const int b = -(frame * 1670 + i) % 30000;
            want.push_back(static_cast<int16_t>((a + b * 50 / 100) / 2));
        }
    EXPECT_EQ(played, want);
    SDL_ResetHint("SDL_AUDIO_DISK_OUTPUT_FILE");
    SDL_ResetHint(SDL_HINT_AUDIO_FORMAT);
}

TEST(SessionAudio, TheWatchdogReopensAfterASleepAndAStall) {
    audio_driver dummy("dummy");
    ASSERT_TRUE(dummy.ok) << SDL_GetError();
    session_state s;
    session_loop loop;
    ASSERT_TRUE(open_session_audio(s));
    const uint64_t second = 1'000'000'000;

    // Half a second and more on the sleep-inclusive clock: the sound is
    // reopened, the pacing starts over and the gap is not run as frames.
    s.wake_clock_ns = 10 * second;
    s.pace.credit = 0.5;
    s.pace.clock_ns = 20 * second - second / 10;
    testing::internal::CaptureStderr();
    session_pacing(s, loop, 10 * second + 600'000'000, 20 * second);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "clock: sleep-inclusive clock detected a gap; restarting playback\n")) << log;
    EXPECT_EQ(s.sound.reopened, 1);
    ASSERT_NE(s.audio, nullptr);
    // Only the empty queue's three frames, none for the time that passed.
    EXPECT_DOUBLE_EQ(s.pace.credit, 3.0);
    EXPECT_EQ(s.pace.clock_ns, 20 * second);

    // The same pass without the gap: a tenth of a second of frames as well.
    session_state plain;
    ASSERT_TRUE(open_session_audio(plain));
    plain.wake_clock_ns = 10 * second;
    plain.pace.clock_ns = 20 * second - second / 10;
    session_pacing(plain, loop, 10 * second + 100'000'000, 20 * second);
    EXPECT_EQ(plain.sound.reopened, 0);
    EXPECT_DOUBLE_EQ(plain.pace.credit, 4.0);
    close_session_audio(plain);

    // A device that plays nothing for 2000 ms is reopened.
    SDL_PauseAudioStreamDevice(s.audio);
    const std::vector<int16_t> sound(3000, 5);
    ASSERT_TRUE(SDL_PutAudioStreamData(s.audio, sound.data(), 6000));
    uint64_t now_ms = 30'000;
    s.sound.watchdog = {0, now_ms, 0};
    const uint64_t wake = s.wake_clock_ns;
    for (uint64_t t_ms : {0, 1000, 1999}) EXPECT_FALSE(session_audio_watchdog(s, wake, now_ms + t_ms)) << t_ms;
    EXPECT_TRUE(session_audio_watchdog(s, wake, now_ms + 2000));
    EXPECT_EQ(s.sound.reopened, 2);

    // A reopening that fails is tried again 2000 ms later, not sooner.
    close_session_audio(s);
    dummy.stop();
    now_ms += 10'000;
    s.sound.watchdog = {0, now_ms, 0};
    testing::internal::CaptureStderr();
    EXPECT_TRUE(session_audio_watchdog(s, wake, now_ms));
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.audio, nullptr) << "no device to open";
    EXPECT_FALSE(session_audio_watchdog(s, wake, now_ms + 1999));
    EXPECT_TRUE(session_audio_watchdog(s, wake, now_ms + 2000));
    EXPECT_EQ(s.sound.reopened, 4);
}

// The game thread runs the same frames as the main thread: cabinet 1's
// machine after every frame is the same either way.
TEST(SessionGameThread, FramesOnTheWorkerMatchTheMainThread) {
    temp_tree t;
    session_state main_thread, worker;
    boot_first(main_thread, t.path("a"));
    boot_first(worker, t.path("b"));
    worker.game_thread = true;
    worker.pace.credit = 1;
    for (int frame = 0; frame < 40; ++frame) {
        main_thread.pace.credit = 1;
        ASSERT_TRUE(run_session_frames(main_thread));
        ASSERT_TRUE(session_pacing_check(worker)) << frame;
        post_game_thread_frame(worker, false);
        ASSERT_TRUE(worker.frame_in_flight);
        ASSERT_TRUE(wait_session_worker(worker));
        ASSERT_EQ(session_test::cabinet_hash(*worker.cabinets[0]), session_test::cabinet_hash(*main_thread.cabinets[0]))
            << "frame " << frame;
        worker.pace.credit += 1;  // the frame spent its credit
    }
    EXPECT_EQ(worker.frames, 40);
    EXPECT_EQ(worker.worker_frames, 40u);
    stop_worker_thread(worker.worker);
}

// ---- Set-up and shut-down in this process ----

class SessionSetUp : public testing::Test {
protected:
    temp_tree t;
    const scoped_env quit{"M1_QUIT_AFTER", "5"};
    session_state s;
    session_loop loop;

    // SDL reads its switches from a copy of the environment taken once, and
    // forgets its hints when it quits: hints before every set-up.
    static void dummy_drivers() {
        SDL_SetHintWithPriority(SDL_HINT_VIDEO_DRIVER, "dummy", SDL_HINT_OVERRIDE);
        SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "dummy", SDL_HINT_OVERRIDE);
    }
    void SetUp() override { dummy_drivers(); }
    void TearDown() override {
        SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
        SDL_ResetHint(SDL_HINT_AUDIO_DRIVER);
    }

    two_cabinet_start start(cabinet_layout layout = cabinet_layout::side_by_side) {
        session_state inputs;
        session_test::start_session(inputs, t.path("data"));
        two_cabinet_start st;
        st.regions = copy_rom_set(inputs.regions);
        st.data_folder = t.path("data");
        st.assets_folder = test_support::source_path("assets");
        st.interpret = true;
        st.layout = layout;
        return st;
    }
    int set_up(two_cabinet_start st, std::string* log = nullptr) {
        testing::internal::CaptureStderr();
        const int code = set_up_two_cabinets(s, st, loop);
        const std::string text = testing::internal::GetCapturedStderr();
        if (log) *log = text;
        return code;
    }
};

TEST_F(SessionSetUp, TheWindowFollowsTheLayoutAndAHiddenRunIsSilent) {
    for (const auto& [layout, w, h] : {std::tuple{cabinet_layout::side_by_side, 1280, 480},
                                       std::tuple{cabinet_layout::top_bottom, 800, 600}}) {
        const scoped_env hidden("M1_HIDDEN", "1");
        session_state fresh;
        std::string log;
        testing::internal::CaptureStderr();
        two_cabinet_start st = start(layout);
        dummy_drivers();
        const int code = set_up_two_cabinets(fresh, st, loop);
        log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(code, -1) << log;
        SDL_Window* window = fresh.cabinets[0]->display->window;
        int width = 0, height = 0;
        SDL_GetWindowSize(window, &width, &height);
        EXPECT_EQ(width, w);
        EXPECT_EQ(height, h);
        EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN);
        ASSERT_NE(fresh.audio, nullptr);
        EXPECT_EQ(SDL_GetAudioStreamGain(fresh.audio), 0.0f);
        // Silent, but the sound is queued and paces the frames. The device
        // is held, or a slow (sanitized) run's frames find it drained.
        SDL_PauseAudioStreamDevice(fresh.audio);
        fresh.pace.credit = 3;
        ASSERT_TRUE(run_session_frames(fresh));
        EXPECT_GT(SDL_GetAudioStreamQueued(fresh.audio), 0);
        // The fingerprint of the ROM images and this build.
        char line[64];
        std::snprintf(line, sizeof line, "LAN: local game fingerprint %08x\n",
                      lan_game_fingerprint(fresh.regions.images));
        EXPECT_TRUE(has(log, line)) << log;
        EXPECT_TRUE(has(log, "two cabinets: build " + std::string(build::identity()) + "\n")) << log;
        loop.sdl_started = true;
        EXPECT_EQ(shut_down_two_cabinets(fresh, loop, 1, true), 0);
    }
}

TEST_F(SessionSetUp, AGpuStartThatKilledThisBuildGivesTheSoftwareRenderer) {
    t.file("data/settings.ini", "renderer_3d = 1\n");
    t.file("data/gpu-start.crashed", std::string(build::identity()));
    const scoped_env no_driver("SDL_RENDER_DRIVER", nullptr);
    std::string log;
    ASSERT_EQ(set_up(start(), &log), -1) << log;
    EXPECT_STREQ(SDL_GetRendererName(s.cabinets[0]->display->renderer), "software");
    EXPECT_TRUE(s.cabinets[0]->gpu_start_crashed);
    EXPECT_EQ(shut_down_two_cabinets(s, loop, 1, false), 1);
}

TEST_F(SessionSetUp, AGameWithoutLocalMultiplayerBuildsNothing) {
    class solo_host : public test_support::null_game_host {
        const ::romset::definition& romset() const override { return game::vr::ROMSET; }
        const control_profile& controls() const override { return game::vr::CONTROLS; }
    } host;
    two_cabinet_start st = start();
    st.process_host = &host;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_two_cabinets(std::move(st)), 2);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "two cabinets: local multiplayer is not supported by " + std::string(game::vr::ROMSET.title) + "\n");
    EXPECT_FALSE(std::filesystem::exists(t.path("data"))) << "nothing made or saved";
}

TEST_F(SessionSetUp, AMenuWithoutItsOverlayIsAFailedStart) {
    const std::string assets = t.folder("assets");
    std::filesystem::copy(test_support::source_path("assets"), assets, std::filesystem::copy_options::recursive);
    std::filesystem::remove(assets + "/ui/overlay.rml");
    two_cabinet_start st = start();
    st.assets_folder = assets;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_two_cabinets(std::move(st)), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "two cabinets: could not initialize join overlay from " + assets + "\n")) << log;
    EXPECT_FALSE(has(log, "two cabinets: 0 frames")) << "no summary after a failed start";
}

TEST_F(SessionSetUp, ACompiledRunNeedsItsCodeMap) {
    two_cabinet_start st = start();
    st.interpret = false;
    st.assets_folder = test_support::source_path("tests/support");  // no code map there
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_two_cabinets(std::move(st)), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "two cabinets: could not read recompiler map " + test_support::source_path("tests/support") +
                             "/games/vr/vr_map.txt\n"))
        << log;
    EXPECT_FALSE(std::filesystem::exists(t.path("data"))) << "no cabinet built";
}

// 20 s of a hidden session paced by SDL's disk device alone: the board's
// rate on the device's clock, every frame's sound on the device. The disk
// device can't keep near real time on a busy machine, so this runs when
// asked for (M1_PACING_RUN=1) on a quiet one.
TEST_F(SessionSetUp, TheSoundDevicePacesTheSession) {
    if (!std::getenv("M1_PACING_RUN")) GTEST_SKIP() << "real-time run: M1_PACING_RUN=1 asks for it";
    const std::string raw = t.path("sound.raw");
    const scoped_env hidden("M1_HIDDEN", "1");
    const scoped_env frames("M1_QUIT_AFTER", "1150");
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "disk", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, raw.c_str(), SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DEVICE_SAMPLE_FRAMES, "960", SDL_HINT_OVERRIDE);
    std::string log;
    ASSERT_EQ(set_up(start(), &log), -1) << log;
    ASSERT_NE(s.audio, nullptr) << log;
    // The device's silence while the session was set up is not the frames':
    // it plays from the first pass's frames on, and what it has taken at the
    // end is on the disk (a paused disk device has written what it took).
    SDL_PauseAudioStreamDevice(s.audio);
    const auto before = std::filesystem::file_size(raw);
    const auto start_time = std::chrono::steady_clock::now();
    pass_end end = session_pass(s, loop);
    SDL_ResumeAudioStreamDevice(s.audio);
    while (end == pass_end::go_on) end = session_pass(s, loop);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count();
    ASSERT_EQ(end, pass_end::normal);
    SDL_PauseAudioStreamDevice(s.audio);
    const double queued = SDL_GetAudioStreamQueued(s.audio);
    const double written = static_cast<double>(std::filesystem::file_size(raw) - before);
    EXPECT_EQ(shut_down_two_cabinets(s, loop, 1, true), 0);
    ASSERT_EQ(s.frames, 1150);
    const double on_the_device = s.frames / ((written + queued) / (48000.0 * 4));
    std::printf("%.3f frames a second on the device's clock, %.3f on the wall's; %.2f frames of sound written "
                "beyond the frames'; %d dropouts\n",
                on_the_device, s.frames / seconds, (written + queued) / session_frame_bytes - s.frames,
                s.sound.dropouts);
    EXPECT_NEAR(on_the_device / 57.52416014726185, 1.0, 0.005);
    // The device plays silence where the queue ran dry (the first frame
    // found it dry too): only a run without dropouts shows every byte.
    if (s.sound.dropouts <= 1) {
        EXPECT_NEAR(written + queued, s.frames * session_frame_bytes, session_frame_bytes);
    }
}

// Every end waits for a frame still on the worker before the cabinets go.
TEST_F(SessionSetUp, AFailedEndWaitsForTheFrameOnTheWorker) {
    const scoped_env thread("M1_MULTIPLAYER_GAME_THREAD", "1");
    std::string log;
    ASSERT_EQ(set_up(start(), &log), -1) << log;
    ASSERT_TRUE(s.game_thread);
    s.pace.credit = 1;
    post_game_thread_frame(s, false);
    EXPECT_EQ(shut_down_two_cabinets(s, loop, 1, false), 1);
    EXPECT_EQ(s.frames, 1) << "the frame was finished";
    EXPECT_FALSE(s.worker.thread.joinable());
    EXPECT_FALSE(s.cabinets[0]);
}

TEST_F(SessionSetUp, NoGameThreadWinsOverTheGameThread) {
    const scoped_env thread("M1_MULTIPLAYER_GAME_THREAD", "1");
    const scoped_env none("M1_NO_GAME_THREAD", "1");
    std::string log;
    ASSERT_EQ(set_up(start(), &log), -1) << log;
    EXPECT_FALSE(s.game_thread);
    EXPECT_FALSE(s.worker.thread.joinable());
    EXPECT_EQ(shut_down_two_cabinets(s, loop, 1, false), 1);
}

} // namespace
