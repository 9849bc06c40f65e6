// The session's displays without a GPU: the GPU start marker of a cabinet,
// the full-screen keys, the render settings of every view at once, and the
// local link with the Live Monitor as players come and go (on SDL's
// offscreen video driver).
#include "link/cabinet_displays.h"
#include "link/build_identity.h"
#include "host/program.h"
#include "tests/link/session_fixture.h"
#include "tests/support/has_text.h"

#include "sound/m1audio.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

using session_test::fake_host;
using startup_test::scoped_env;
using startup_test::temp_tree;
using test_support::has;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The tests match this text inside a log line and as the whole of renderer_notice, so the
// program's wording and this copy must agree to the character.
constexpr const char* crashed_notice =
    "The graphics driver closed the game while starting the GPU. Drawing on the CPU. Choose Display > 3D renderer to "
    "retry on the next launch.";

// A file that cannot be opened yields an empty string, not an error, so a missing marker shows up
// as a mismatch with the build identity. Binary mode keeps the bytes as they are on disk.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A cabinet's machine and folder, not booted.
std::unique_ptr<session_cabinet> bare_cabinet(const session_state& s, const std::string& folder) {
    auto c = std::make_unique<session_cabinet>(copy_rom_set(s.regions));
    c->save_folder = folder;
    // Sound has to be on here because RenderSettingsOfEveryView reads the mixer volumes through
    // the cabinet's sound object.
    c->enable_sound();
    std::filesystem::create_directories(folder);
    return c;
}

TEST(CabinetDisplays, GpuMarker) {
    temp_tree t;
    session_state s;
    session_test::start_session(s, t.path("data"));
    const std::string identity(build::identity());
    // With renderer_3d at 0 a marker is neither read as a crash nor removed. With 1 or 2, no
    // marker means one is written, this build's own means the last start crashed, other text is
    // replaced, and an unreadable marker makes the call fail.
    const struct Case {
        const char* name;
        int renderer_3d;
        const char* content;  // null: no file; "DIR": a directory in its place
        bool result, crashed, written;
        const char* line;
        bool file_after;  // the marker is there afterwards
    } cases[] = {
        {"CPU", 0, nullptr, true, false, false, "", false},
        {"CPU, a marker of this build", 0, "SAME", true, false, false, "", true},
        {"first start", 1, nullptr, true, false, true, "", true},
        {"this build's marker", 2, "SAME", true, true, false, crashed_notice, true},
        {"another build's", 1, "0.0 Jan  1 2020 0123456789", true, false, true,
         "two cabinets: an older build's GPU marker; retrying with this build\n", true},
        {"this build's text and more", 1, "LONG", true, false, true, "an older build's GPU marker", true},
        {"a directory in its place", 1, "DIR", false, false, false, "two cabinets: read GPU marker: ", true},
    };
    // One machine for every case, its marker state as a new cabinet's.
    auto cabinet = bare_cabinet(s, t.path("cabinet"));
    // Each case gets its own folder, named after the case, so a marker left by one case cannot
    // decide the next; case names therefore have to differ.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = t.path(std::string("cabinet ") + c.name);
        std::filesystem::create_directories(folder);
        cabinet->save_folder = folder;
        // The cabinet is shared, so a crash found in one case would still be set in the next
        // without this reset.
        cabinet->gpu_start_crashed = cabinet->gpu_marker_written = false;
        cabinet->renderer_notice.clear();
        cabinet->settings.renderer_3d = c.renderer_3d;
        const std::string marker = folder + "/gpu-start.crashed";
        if (c.content && std::string(c.content) == "DIR") {
            // A directory exists under the marker's name but cannot be read as a file, which
            // brings about the read error without relying on file permissions.
            std::filesystem::create_directory(marker);
        } else if (c.content) {
            // SAME and LONG stand for text built at run time; other content is written literally.
            // LONG is the identity followed by 1,048,576 letters, so a reader that compared only
            // the leading bytes would wrongly take it for this build's marker and report a crash.
            const std::string text = std::string(c.content) == "SAME" ? identity
                                     : std::string(c.content) == "LONG" ? identity + std::string(1 << 20, 'x')
                                                                          : c.content;
            std::ofstream(marker, std::ios::binary) << text;
        }
        CaptureStderr();
        EXPECT_EQ(read_cabinet_gpu_marker(*cabinet), c.result);
        const std::string log = GetCapturedStderr();
        EXPECT_EQ(cabinet->gpu_start_crashed, c.crashed);
        EXPECT_EQ(cabinet->gpu_marker_written, c.written);
        EXPECT_TRUE(has(log, c.line)) << log;
        // Looking for an empty text proves nothing, so the silent cases compare the whole log.
        if (!*c.line) {
            EXPECT_EQ(log, "");
        }
        EXPECT_EQ(cabinet->renderer_notice, c.crashed ? crashed_notice : "");
        EXPECT_EQ(std::filesystem::exists(marker), c.file_after);
        // The whole file must equal the identity. In the LONG case this also proves that the old
        // megabyte was cut off, not just overwritten at its start.
        if (c.written) {
            EXPECT_EQ(read_file(marker), identity) << "this build's 26 bytes";
        }
    }
}

// A start that the driver kills between writing the marker and removing it
// leaves the next start on the CPU, with the notice.
TEST(CabinetDisplays, KilledGpuStartMakesTheNextOneDrawOnTheCpu) {
    temp_tree t;
    session_state s;
    session_test::start_session(s, t.path("data"));
    const std::string folder = t.path("cabinet");
    auto first = bare_cabinet(s, folder);
    first->settings.renderer_3d = 1;
    // The kill must hit a separate process, or it would end the test program. What the child
    // changes in memory is lost to the parent; only the files in the folder carry over, as between
    // two real launches.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set in the child alone, so the parent's later call to choose_cabinet_renderer runs to
        // its end.
        setenv("M1_TEST_KILL_IN_GPU_START", "1", 1);
        choose_cabinet_renderer(*first, 1);
        // Should the start survive, _exit keeps the child from running on into the parent's checks
        // and the remaining tests; the normal exit then fails the WIFSIGNALED check.
        _exit(3);  // not reached: the switch kills the start
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // SIGKILL cannot be caught, so no cleanup ran in the child. The marker read next must have
    // been on disk before the driver start was reached.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(read_file(folder + "/gpu-start.crashed"), std::string(build::identity()));

    // A new cabinet on the same folder has fresh flags, so the marker file is its one source of
    // knowledge about the crash.
    auto next = bare_cabinet(s, folder);
    next->settings.renderer_3d = 1;
    CaptureStderr();
    // Falling back to the CPU counts as success: the call returns true although GPU drawing was
    // asked for, and the missing gpu_3d and the notice tell what happened.
    EXPECT_TRUE(choose_cabinet_renderer(*next, 1));
    EXPECT_EQ(GetCapturedStderr(), std::string("two cabinets: ") + crashed_notice + "\n");
    EXPECT_EQ(next->gpu_3d, nullptr);
    EXPECT_FALSE(next->gpu3d_enabled);
    EXPECT_EQ(next->renderer_notice, crashed_notice);
}

TEST(CabinetDisplays, FullscreenKeys) {
    session_state s;
    const struct Case {
        const char* name;
        SDL_Scancode key;
        SDL_Keymod mod;
        int bound_by;  // the player slot binding F; -1 none
        bool full;
    } cases[] = {
        {"F11", SDL_SCANCODE_F11, SDL_KMOD_NONE, 0, true},
        {"Alt+Return", SDL_SCANCODE_RETURN, SDL_KMOD_LALT, -1, true},
        {"right Alt+Return", SDL_SCANCODE_RETURN, SDL_KMOD_RALT, -1, true},
        {"Return", SDL_SCANCODE_RETURN, SDL_KMOD_NONE, -1, false},
        {"F", SDL_SCANCODE_F, SDL_KMOD_NONE, -1, true},
        {"Shift+F", SDL_SCANCODE_F, SDL_KMOD_LSHIFT, -1, true},
        {"Ctrl+F", SDL_SCANCODE_F, SDL_KMOD_LCTRL, -1, false},
        {"GUI+F", SDL_SCANCODE_F, SDL_KMOD_LGUI, -1, false},
        {"F bound by player 3", SDL_SCANCODE_F, SDL_KMOD_NONE, 2, false},
        {"G", SDL_SCANCODE_G, SDL_KMOD_NONE, -1, false},
    };
    for (const Case& c : cases) {
        // Clearing the keys first removes default bindings and those of the previous case, so F is
        // bound only where bound_by says so.
        for (player_slot& p : s.players) p.controls.keys.fill(0);
        // A binding in any slot takes F away from full screen, as the case with slot 2 shows. The
        // F11 case binds F for slot 0 to show that this does not affect F11.
        if (c.bound_by >= 0) s.players[static_cast<size_t>(c.bound_by)].controls.keys[5] = SDL_SCANCODE_F;
        SDL_KeyboardEvent key{};
        key.type = SDL_EVENT_KEY_DOWN;
        key.scancode = c.key;
        key.mod = c.mod;
        EXPECT_EQ(is_fullscreen_key(s, key), c.full) << c.name;
    }
}

// A host that asks for a reset to take a new picture shape.
class shape_host : public fake_host {
public:
    using fake_host::fake_host;
    bool set_picture_aspect(float aspect) override {
        aspects.push_back(aspect);
        return true;
    }
    // Keeps one entry per call, so comparing the whole vector also catches a host that was told
    // twice or not at all.
    std::vector<float> aspects;
};

TEST(CabinetDisplays, RenderSettingsOfEveryView) {
    temp_tree t;
    fake_host::script script;
    session_state s;
    session_test::start_session(s, t.path("data"));
    s.player_count = 2;
    for (const int slot : {0, 1, live_monitor_slot})
        s.cabinets[slot] = bare_cabinet(s, t.path("cabinet" + std::to_string(slot)));
    app_settings& first = s.cabinets[0]->settings;
    first.scale = 3;
    first.antialiasing = 2;
    first.fps = 30;
    first.screen_filter = 2;
    first.background_filter = true;
    first.music_volume = 80;
    first.effects_volume = 60;
    s.cabinets[1]->settings.music_volume = 50;
    s.cabinets[1]->settings.effects_volume = 40;
    // Scale, frame rate and background filter differ from cabinet 1's, so copying them to the
    // second player as well as to the monitor would show in the expected values below.
    s.cabinets[1]->settings.scale = 1;
    s.cabinets[1]->settings.antialiasing = 2;
    s.cabinets[1]->settings.fps = 60;
    s.cabinets[1]->settings.background_filter = false;
    app_settings& monitor = s.cabinets[live_monitor_slot]->settings;
    // Full volume in the settings makes the check sharper: the monitor's silence must come from
    // its slot, not from a setting of zero.
    monitor.music_volume = monitor.effects_volume = 100;
    s.view_deadlines.fill(12345);
    // Both ends have the same format, and no device is bound to the stream, so nothing here drains
    // the 128 queued bytes by playing them.
    const SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, 48000};
    s.audio = SDL_CreateAudioStream(&spec, &spec);
    ASSERT_NE(s.audio, nullptr) << SDL_GetError();
    const int16_t queued[64] = {};
    ASSERT_TRUE(SDL_PutAudioStreamData(s.audio, queued, sizeof queued));

    apply_render_scale(s);
    EXPECT_EQ(monitor.scale, 3);
    EXPECT_EQ(monitor.antialiasing, 2);
    EXPECT_EQ(monitor.fps, 30);
    EXPECT_EQ(monitor.screen_filter, 2);
    EXPECT_TRUE(monitor.background_filter);
    EXPECT_EQ(monitor.music_volume, 100) << "only the five picture settings follow cabinet 1";
    // The render scale is scale times antialiasing: 3 * 2 = 6 for cabinet 1 and, after the copy,
    // for the monitor; 1 * 2 = 2 for cabinet 2. Blending is on at 60 pictures a second and off at
    // 30. Cabinet 1 alone plays music, 80 becoming 0.8; cabinet 2 has music 50 but gets 0 and
    // keeps its effects at 0.4.
    const struct Expect {
        int slot, render_scale;
        bool blending, sky_filter;
        float music, effects;
    } expected[] = {{0, 6, false, true, 0.8f, 0.6f},
                    {1, 2, true, false, 0.0f, 0.4f},
                    {live_monitor_slot, 6, false, true, 0.0f, 0.0f}};
    for (const Expect& e : expected) {
        session_cabinet& c = *s.cabinets[e.slot];
        SCOPED_TRACE("slot " + std::to_string(e.slot));
        EXPECT_EQ(c.render_scale, e.render_scale);
        EXPECT_EQ(c.blending_on, e.blending) << "30 pictures a second: no blending";
        EXPECT_EQ(c.sky_filter, e.sky_filter);
        ASSERT_TRUE(c.sound);
        EXPECT_FLOAT_EQ(c.sound->volume1, e.music);
        EXPECT_FLOAT_EQ(c.sound->volume2, e.effects);
        EXPECT_TRUE(c.settings_changed);
    }
    for (uint64_t d : s.view_deadlines) EXPECT_EQ(d, 0u);
    EXPECT_EQ(SDL_GetAudioStreamQueued(s.audio), 0) << "the queued sound is dropped";

    // Switching antialiasing off re-arms the GPU's picture check once.
    const scoped_env verify("M1_G3_NO_VERIFY", nullptr);
    // The first apply_render_scale may have armed the counters, so they are zeroed to make sure
    // that a 3 comes from the next call.
    for (const int slot : {0, 1, live_monitor_slot}) s.cabinets[slot]->gpu3d_checks_left = 0;
    // Only cabinet 1 is edited, yet the monitor must re-arm too, because its antialiasing is
    // copied from cabinet 1 and so goes from 2 to 0 as well.
    first.antialiasing = 0;
    apply_render_scale(s);
    EXPECT_EQ(s.cabinets[0]->gpu3d_checks_left, 3);
    EXPECT_EQ(s.cabinets[1]->gpu3d_checks_left, 0) << "its own antialiasing did not change";
    EXPECT_EQ(s.cabinets[live_monitor_slot]->gpu3d_checks_left, 3);
    // The change is what arms the check, not the state of being off: applying the same settings
    // again must leave the counter at 0.
    s.cabinets[0]->gpu3d_checks_left = 0;
    apply_render_scale(s);
    EXPECT_EQ(s.cabinets[0]->gpu3d_checks_left, 0);

    // A new picture shape everywhere; a host that must reset says so.
    for (const int slot : {0, 1, live_monitor_slot}) s.cabinets[slot]->host = std::make_unique<shape_host>(&script);
    set_picture_shape_all(s, 3);
    for (const int slot : {0, 1, live_monitor_slot}) {
        EXPECT_EQ(s.cabinets[slot]->settings.picture_shape, 3);
        EXPECT_EQ(static_cast<shape_host&>(*s.cabinets[slot]->host).aspects, std::vector<float>{16.0f / 9.0f});
    }
    EXPECT_TRUE(s.reset_needed);
    SDL_DestroyAudioStream(s.audio);
    s.audio = nullptr;
}

// The local link as the game host gives it, and what it was given.
struct link_calls {
    int made = 0;
    size_t count = 0;
    std::array<model1*, 4> machines{};
    model1* monitor = nullptr;
    bool refuse = false;
    std::vector<std::string> destroyed;  // the names of the hosts that went
};

// Does no work; the test looks only at whether the session holds a link.
class stub_link : public local_cabinet_link {
public:
    void run_frame() override {}
    cabinet_link_status cabinet_status(unsigned) override { return {}; }
    bool retire_cabinet(model1*) override { return true; }
};

class linking_host : public fake_host {
public:
    linking_host(script* s, link_calls* calls) : fake_host(s), m_calls(calls) {}
    // Writes to the record while dying, so the link_calls object must outlive every host that
    // points to it.
    ~linking_host() override { m_calls->destroyed.push_back(name); }
    std::unique_ptr<local_cabinet_link> make_group_link(model1* const* machines, size_t count,
                                                        model1* monitor) override {
        ++m_calls->made;
        m_calls->count = count;
        // Four places are read whatever the count, so the caller must pass a full array with null
        // in the unused places.
        std::copy_n(machines, 4, m_calls->machines.begin());
        m_calls->monitor = monitor;
        // A refused request has already been counted and recorded above.
        return m_calls->refuse ? nullptr : std::make_unique<stub_link>();
    }
    std::string name = "unnamed";

private:
    link_calls* m_calls;
};

// One session as players join and leave and the Live Monitor setting
// changes: the monitor comes, shares the players' window or gets its own,
// and goes; the link follows the player count.
TEST(CabinetDisplays, LinkAndLiveMonitor) {
    // SDL's usual renderer would try the GPU's first, loading a Vulkan driver.
    const scoped_env software("SDL_RENDER_DRIVER", "software");
    // SDL reads this hint when the video subsystem starts, so it has to be set before
    // SDL_InitSubSystem.
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
    temp_tree t;
    fake_host::script script;
    // Declared before the session, hence destroyed after it: hosts still held by the session can
    // record their end even when a failed assertion leaves the test early.
    link_calls calls;
    session_state s;
    session_test::start_session(s, t.path("data"));
    // Must be in place before the first boot, since the test later casts the cabinets' hosts to
    // linking_host.
    s.make_host = [&] { return std::make_unique<linking_host>(&script, &calls); };
    ASSERT_NE(s.profile, nullptr);
    ASSERT_EQ(s.profile->version, 1u) << "the race game offers a Live Monitor";
    ASSERT_TRUE(boot_cabinet(s, 0));
    session_cabinet& first = *s.cabinets[0];
    // The CPU draws the 3D: no GPU starts in this test.
    first.settings.renderer_3d = 0;
    // One display is shared by all players, and by the monitor when it is drawn above them;
    // comparing pointers later tells the shared window from a separate one.
    auto display = std::make_shared<local_display>();
    display->window = SDL_CreateWindow("players", 1280, 480, SDL_WINDOW_HIDDEN);
    ASSERT_NE(display->window, nullptr) << SDL_GetError();
    display->renderer = SDL_CreateRenderer(display->window, "software");
    ASSERT_NE(display->renderer, nullptr) << SDL_GetError();
    first.display = display;
    // Boots only the slots that are new: going from 1 to 3 players boots slots 1 and 2, and going
    // on to 4 boots slot 3.
    auto join = [&](int players) {
        for (int slot = s.player_count; slot < players; ++slot) {
            ASSERT_TRUE(boot_cabinet(s, slot));
            s.cabinets[slot]->display = display;
        }
        s.player_count = players;
    };
    // Looks the slot up afresh on each call, because setup_cabinet_link fills and empties it
    // between steps.
    auto monitor = [&]() { return s.cabinets[live_monitor_slot].get(); };

    struct Step {
        const char* name;
        int players, live_monitor;
        bool monitor, shared, link;
        int role;
        bool solo;
        const char* line;
    };
    // The steps run on one session, so their order matters: each starts from the link and monitor
    // the previous one left. A request for a separate window (2) is honoured with one player but
    // overruled with three.
    const Step steps[] = {
        {"one player", 1, 0, false, false, false, 0, true, ""},
        {"monitor above", 1, 1, true, true, true, 1, false,
         "Live Monitor: above players, player audio only (monitor muted)\n"},
        {"monitor in its own window", 1, 2, true, false, true, 1, false,
         "Live Monitor: spectator window, player audio only (monitor muted)\n"},
        {"three players share it all the same", 3, 2, true, true, true, 1, false, "Live Monitor: above players"},
        {"four players keep no monitor", 4, 1, false, false, true, 1, false, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        join(step.players);
        first.settings.live_monitor = step.live_monitor;
        // Cleared per step, so made tells whether this very step asked for a link.
        calls = {};
        CaptureStderr();
        ASSERT_TRUE(setup_cabinet_link(s));
        const std::string log = GetCapturedStderr();
        EXPECT_TRUE(has(log, step.line)) << log;
        // An assertion, not an expectation, because the checks below dereference the monitor.
        ASSERT_EQ(monitor() != nullptr, step.monitor);
        EXPECT_EQ(s.local_link != nullptr, step.link);
        // Counts players and not the monitor: one player with a monitor is linked, and the count
        // is 1.
        EXPECT_EQ(s.linked_count, step.link ? step.players : 0);
        EXPECT_EQ(first.context->link_role, step.role);
        EXPECT_EQ(first.context->solo, step.solo);
        if (calls.made) {
            EXPECT_EQ(calls.count, static_cast<size_t>(step.players));
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(calls.machines[i], i < step.players ? s.cabinets[i].get() : nullptr) << "place " << i;
            EXPECT_EQ(calls.monitor, monitor());
        }
        if (!step.monitor) continue;
        EXPECT_EQ(monitor()->context->link_role, 3);
        EXPECT_EQ(monitor()->display == display, step.shared);
        if (step.shared) continue;
        SDL_Window* own = monitor()->display->window;
        EXPECT_EQ(SDL_GetWindowTitle(own), std::string(window_title()) + " - Live Monitor");
        // Starting vsync at -1 keeps a value that was never filled in from passing as the expected
        // 0.
        int w = 0, h = 0, vsync = -1;
        SDL_GetWindowSize(own, &w, &h);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 480);
        ASSERT_TRUE(SDL_GetRenderVSync(monitor()->display->renderer, &vsync)) << SDL_GetError();
        EXPECT_EQ(vsync, 0);
        EXPECT_EQ(monitor()->display->vsync, 0);
    }
    calls = {};
    CaptureStderr();
    EXPECT_TRUE(setup_cabinet_link(s));
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(calls.made, 0) << "nothing changed: the link stays";

    // Players 3 and 4 leave (4 last); their cabinets go at the next
    // rebuild, the newest first.
    static_cast<linking_host&>(*s.cabinets[2]->host).name = "player 3";
    static_cast<linking_host&>(*s.cabinets[3]->host).name = "player 4";
    // Moving the pointers out leaves slots 2 and 3 empty, and player_count is lowered to match
    // before the link is rebuilt.
    s.retired_cabinets.push_back(std::move(s.cabinets[2]));
    s.retired_cabinets.push_back(std::move(s.cabinets[3]));
    s.player_count = 2;
    calls = {};
    ASSERT_TRUE(setup_cabinet_link(s));
    // The names come from the host destructors, so this shows both that the cabinets are gone when
    // the call returns and in which order they went.
    EXPECT_EQ(calls.destroyed, (std::vector<std::string>{"player 4", "player 3"}));
    EXPECT_TRUE(s.retired_cabinets.empty());
    EXPECT_EQ(calls.count, 2u);

    // A game that gives no link.
    s.cabinets[1].reset();
    s.player_count = 1;
    first.settings.live_monitor = 1;
    calls = {};
    // Has to follow the reset of calls, which would set it back to false.
    calls.refuse = true;
    CaptureStderr();
    EXPECT_FALSE(setup_cabinet_link(s));
    EXPECT_TRUE(has(GetCapturedStderr(), "two cabinets: Virtua Racing did not provide a local link implementation\n"));
    EXPECT_EQ(s.linked_count, 0);
    // Teardown runs from user to used: the link, which was given the machines, then the cabinets,
    // then the last reference to the shared display, and SDL's video last. The reference first is
    // dead once the cabinets are reset.
    s.local_link.reset();
    for (auto& c : s.cabinets) c.reset();
    display.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace
