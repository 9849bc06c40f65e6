/*
 * Writes settings records into temporary folders, then checks the text that lands there, what
 * read_settings_file makes of it, and what remains on disk when a write fails or its process is
 * killed. Most tests start from vr_settings(), change a few fields and hand the record to
 * write_settings_file together with a fixed_host, which supplies the control profile and one extra
 * line. The round trip compares records through fields(), with random_settings() as its source.
 * The failure tests run the writer in forked children, because its failure report is given once
 * per process and one test would otherwise silence the next.
 */
#include "startup/settings_writer.h"

#include "game/vr/controls.h"
#include "game/vr/game_host.h"
#include "link/build_identity.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/null_game_host.h"
#include "tests/support/build_paths.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_scancode.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <filesystem>
#include <random>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

using startup_test::read_text;
using startup_test::temp_tree;

namespace {

const control_profile& vr_controls = game::vr::CONTROLS;
const std::array<int8_t, 8> vr_axes = {0, 5, 4, -1, -1, -1, -1, -1};

// A game host with one fixed line of its own and a chosen control profile.
class fixed_host final : public test_support::null_game_host {
public:
    // The profile is kept by reference, so whatever is passed here must outlive the host. The
    // control profiles used in the tests are globals or locals of the test body, which outlive the
    // temporary hosts made from them.
    explicit fixed_host(const control_profile& profile = vr_controls) : m_profile(profile) {}
    // Writing settings must not need the ROM set: a writer that asked for it would abort the test
    // program.
    const ::romset::definition& romset() const override { std::abort(); }
    const control_profile& controls() const override { return m_profile; }
    void load_settings(const settings_map&) override {}
    // This line stands for the host's own settings. The "defaults" case looks for it to prove that
    // the writer calls the host while the file is open.
    void write_settings(std::FILE* f) const override { std::fputs("draw_distance = 2\n", f); }

private:
    const control_profile& m_profile;
};

// Fields not set here keep the defaults of app_settings. The line break test relies on that when
// it expects scale to be 2 after reading.
app_settings vr_settings() {
    app_settings s;
    s.fps = 60;
    s.players[0] = default_player_controls(vr_controls, 0, vr_axes);
    s.players[1] = default_player_controls(vr_controls, 1, vr_axes);
    return s;
}

// The temporary tree is deleted on return, but the text has been read into the returned string by
// then. A failed write is recorded without stopping, so the caller then compares whatever could be
// read, which is an empty string for a missing file.
std::string written(const app_settings& s, const game_host& host) {
    temp_tree t;
    const std::string path = t.path("settings.ini");
    EXPECT_TRUE(write_settings_file(s, path, host));
    return read_text(path);
}

// Matches whole lines. The added newline lets the first line match too, and the closing one stops
// "scale = 1" from matching inside "scale = 10". A last line without a newline does not count.
bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The expected text can't hold the build identity, which differs between builds, so the first
// @BUILD@ is replaced by the current one. A golden file without the marker is used as it stands.
std::string golden(const char* name) {
    std::string text = read_text(test_support::source_path("tests/startup/golden/") + name);
    const std::string marker = "@BUILD@";
    if (auto at = text.find(marker); at != std::string::npos) text.replace(at, marker.size(), build::identity());
    return text;
}

// The whole file is compared, so a change to the order, spacing or wording of any line needs the
// golden file changed with it.
TEST(SettingsWrite, VirtuaRacingFileEqualsGolden) {
    app_settings s = vr_settings();
    s.graphics = 1;
    s.auto_3d = "gpu";
    s.roms_folder = "/home/player/roms";
    s.lan_name = "ROOM 1";
    s.show_fps = true;
    // Player 1 shows each special binding once: an unbound key, an unbound
    // pad button, both triggers as buttons, an analog channel past 5.
    s.players[0].keys[13] = 0;
    s.players[0].pads[4] = pad_right_trigger;
    s.players[0].pads[5] = pad_left_trigger;
    s.players[0].pads[0] = -1;
    s.players[0].analog[7] = 6;
    s.players[1].steering_curve = false;
    s.players[1].pad = "Xbox Controller";
    EXPECT_EQ(written(s, fixed_host()), golden("settings_vr.ini"));
}

// Each case changes one thing and lists lines that must or must not be in the file. A setting left
// at its default may be missing altogether, while live_monitor is written even when it is 0.
TEST(SettingsWrite, OptionalLines) {
    control_profile bare;  // no steering curve, only "up" and "menu"
    bare.labels[0] = "Up";
    bare.labels[15] = "Menu";
    // -1 is the unbound value and is written as "none". Button 0 would not do, since it is a real
    // button that is written as "a".
    bare.default_pads.fill(-1);

    struct Case {
        const char* name;
        void (*change)(app_settings&);
        // A reference, so that the loop can tell by address whether a case uses the bare profile.
        const control_profile& profile;
        std::vector<std::string> present, absent;
    } cases[] = {
        {"defaults", [](app_settings&) {}, vr_controls,
         {"live_monitor = 0", "draw_distance = 2", "p1_steering_curve = standard", "p2_steering_curve = standard",
          "p2_key_shift_up = I", "p2_pad_up = a"},
         {"graphics = 0", "auto_3d = ", "roms_folder = ", "lan_name = ", "p1_key_button_1 = none"}},
        {"graphics", [](app_settings& s) { s.graphics = 1; }, vr_controls, {"graphics = 1"}, {}},
        {"auto_3d pairs with its build", [](app_settings& s) { s.auto_3d = "cpu"; }, vr_controls,
         {"auto_3d = cpu", "auto_3d_build = " + std::string(build::identity())}, {}},
        {"no steering curve, unlabelled actions", [](app_settings&) {}, bare,
         {"p1_key_up = none", "p1_pad_menu = none", "p2_analog_7 = left_x"},
         {"p1_steering_curve = standard", "p1_key_down = none", "p1_pad_down = none"}},
    };
    for (const Case& c : cases) {
        app_settings s = vr_settings();
        // Controls must come from the same profile as the host. The empty axis list is all zeros,
        // and axis 0 is left_x, hence the expected "p2_analog_7 = left_x".
        if (&c.profile == &bare) s.players[0] = s.players[1] = default_player_controls(bare, 0, {});
        c.change(s);
        const std::string text = written(s, fixed_host(c.profile));
        // Present lines must match in full, but absent ones are searched as plain substrings. That
        // is why "auto_3d = " can stand for the key with any value.
        for (const std::string& line : c.present) EXPECT_TRUE(has_line(text, line)) << c.name << ": " << line;
        for (const std::string& line : c.absent)
            EXPECT_EQ(text.find(line), std::string::npos) << c.name << ": " << line;
    }
}

// Triggers are axes in SDL but can be bound as buttons, so they have codes and names of their own.
// Any other number past SDL's last button is named "none", like -1.
TEST(SettingsWrite, ControlNames) {
    EXPECT_EQ(control_name(-1), "none");
    EXPECT_EQ(control_name(pad_left_trigger), "lefttrigger");
    EXPECT_EQ(control_name(pad_right_trigger), "righttrigger");
    EXPECT_EQ(control_name(SDL_GAMEPAD_BUTTON_SOUTH), "a");
    EXPECT_EQ(control_name(SDL_GAMEPAD_BUTTON_COUNT + 5), "none");
}

// The file holds one key per line, so a value with a line break would come back as a second
// setting: "/roms\nscale = 6" would set the scale. The writer drops the whole key instead of
// cutting the value short.
TEST(SettingsWrite, LineBreaksInTextsCannotAddKeys) {
    app_settings s = vr_settings();
    s.roms_folder = "/roms\nscale = 6";
    s.players[0].pad = "pad\r\nfullscreen = 1";
    s.auto_3d = "gpu\nx = 1";
    testing::internal::CaptureStderr();
    temp_tree t;
    const std::string path = t.path("settings.ini");
    ASSERT_TRUE(write_settings_file(s, path, fixed_host()));
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string text = read_text(path);
    EXPECT_EQ(text.find("scale = 6"), std::string::npos);
    EXPECT_EQ(text.find("fullscreen = 1"), std::string::npos);
    // The search covers auto_3d_build as well, so the paired line has to go together with the
    // value it belongs to.
    EXPECT_EQ(text.find("auto_3d"), std::string::npos);
    EXPECT_EQ(text.find("roms_folder"), std::string::npos);
    EXPECT_NE(log.find("left out of the file: its value holds a line break"), std::string::npos) << log;

    // The record starts from defaults that differ from the injected values. Had one of those lines
    // got through, scale would be 6 or fullscreen true.
    app_settings back = vr_settings();
    read_settings_file(back, path, vr_controls, nullptr);
    EXPECT_EQ(back.scale, 2);
    EXPECT_FALSE(back.fullscreen);
    EXPECT_EQ(back.players[0].pad, "auto");
}

// Everything a settings record holds, for comparing two of them.
auto fields(const app_settings& s) {
    // std::tie holds references, so the result is valid only while the record lives, and ==
    // compares the values behind them. A new setting must be added here and in random_settings(),
    // or the round trip will not notice its loss.
    auto player = [](const player_controls& p) { return std::tie(p.keys, p.pads, p.analog, p.pad, p.steering_curve); };
    return std::tuple_cat(std::tie(s.scale, s.picture_shape, s.volume, s.music_volume, s.effects_volume,
                                   s.antialiasing, s.screen_filter, s.crt_colours, s.brightness, s.gamma,
                                   s.renderer_3d, s.graphics, s.fps, s.live_monitor, s.auto_3d, s.roms_folder,
                                   s.lan_name, s.fullscreen, s.frame_timings, s.arcade_mode, s.background_filter,
                                   s.show_fps),
                          player(s.players[0]), player(s.players[1]));
}

// Draws values that must survive writing and reading unchanged, so ranges and alphabets stay
// within what the round trip expects to be kept.
app_settings random_settings(std::mt19937& rng, const control_profile& profile) {
    // Both ends are included: pick(0, 1) gives 0 or 1. This is why text() subtracts one from the
    // alphabet length, to keep off the terminating null.
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    auto text = [&](const char* alphabet, int length) {
        std::string t;
        for (int i = 0; i < length; ++i) t += alphabet[pick(0, int(std::strlen(alphabet)) - 1)];
        return t;
    };
    app_settings s;
    s.scale = pick(1, 6);
    s.picture_shape = pick(0, 5);
    s.volume = pick(0, 100);
    s.music_volume = pick(0, 100);
    s.effects_volume = pick(0, 100);
    s.antialiasing = pick(0, 3);
    s.screen_filter = pick(0, 2);
    s.crt_colours = pick(0, 5);
    s.brightness = pick(50, 150);
    s.gamma = pick(50, 200);
    s.renderer_3d = pick(0, 2);
    s.graphics = pick(0, 1);
    s.fps = std::array{30, 60, 120}[pick(0, 2)];
    s.live_monitor = pick(0, 2);
    s.auto_3d = pick(0, 1) ? text("abcdefgh 0123", pick(1, 20)) : "";
    // A leading space becomes 'x', as in " ab1" to "xab1", so the comparison does not hinge on
    // spaces between "=" and the value. Spaces inside and at the end remain possible.
    if (!s.auto_3d.empty() && s.auto_3d.front() == ' ') s.auto_3d[0] = 'x';
    s.roms_folder = pick(0, 1) ? "/" + text("abc XYZ/._-~", pick(0, 300)) : "";
    // The fixed first and last letters keep spaces away from both ends. The result has 2 to 10
    // characters.
    s.lan_name = pick(0, 1) ? "N" + text("ABZ09 -.", pick(0, 8)) + "Q" : "";
    s.fullscreen = pick(0, 1);
    s.frame_timings = pick(0, 1);
    s.arcade_mode = pick(0, 1);
    s.background_filter = pick(0, 1);
    s.show_fps = pick(0, 1);
    for (int i = 0; i < 2; ++i) {
        player_controls& p = s.players[i];
        p = default_player_controls(profile, i, {});
        for (int a = 0; a < input_action_count; ++a) {
            // Actions without a label get no line in the file, so they must keep their defaults.
            // The reader's record starts from the same ones and would otherwise differ.
            if (!profile.labels[a]) continue;
            // Scancodes with a name of their own (some share one or have none).
            do p.keys[a] = pick(0, SDL_SCANCODE_COUNT - 1);
            // Key 0 means unbound and is accepted at once. Other codes are drawn again until their
            // name leads back to the same code, since the file stores the name: a nameless code
            // looks up as 0 and is rejected.
            while (p.keys[a] != 0 &&
                   SDL_GetScancodeFromName(SDL_GetScancodeName(SDL_Scancode(p.keys[a]))) != p.keys[a]);
            // The range has two extra values past the real buttons, which the next statement turns
            // into the left and right trigger codes.
            const int pad = pick(-1, SDL_GAMEPAD_BUTTON_COUNT + 1);
            p.pads[a] = pad == SDL_GAMEPAD_BUTTON_COUNT ? pad_left_trigger
                        : pad == SDL_GAMEPAD_BUTTON_COUNT + 1 ? pad_right_trigger : pad;
        }
        for (int8_t& axis : p.analog) axis = int8_t(pick(-1, 5));
        p.pad = pick(0, 1) ? "auto" : "P" + text("ad 0123", pick(0, 16)) + "!";
        p.steering_curve = profile.steering_curve == 1 ? bool(pick(0, 1)) : false;
    }
    return s;
}

TEST(SettingsWrite, RoundTripThroughTheReader) {
    control_profile plain;  // no steering curve; every action labelled, no custom names
    for (int a = 0; a < input_action_count; ++a) plain.labels[a] = "x";
    plain.default_pads.fill(-1);
    // The fixed seed makes each run draw the same sequence for a given standard library, so a
    // failing round can be repeated.
    std::mt19937 rng(20261216);
    for (const control_profile* profile : std::array<const control_profile*, 2>{&vr_controls, &plain}) {
        for (int round = 0; round < 100; ++round) {
            const app_settings s = random_settings(rng, *profile);
            temp_tree t;
            const std::string path = t.path("settings.ini");
            ASSERT_TRUE(write_settings_file(s, path, fixed_host(*profile)));
            app_settings back;
            // The axes given here differ from the random ones in most rounds, so equal records
            // show that the analog lines were read and not merely left at their defaults.
            back.players[0] = default_player_controls(*profile, 0, vr_axes);
            back.players[1] = default_player_controls(*profile, 1, vr_axes);
            read_settings_file(back, path, *profile, nullptr);
            ASSERT_TRUE(fields(back) == fields(s)) << "round " << round << ":\n" << read_text(path);
        }
    }
}

// Runs `body` in a child process; returns its exit code and what it printed
// on standard error. The writer reports only its first failure per process.
std::pair<int, std::string> in_child(const std::function<int()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {-1, ""};
    // The child works on a copy of the memory. Its "already reported" state therefore doesn't
    // reach the parent, and neither would a gtest failure recorded in the body: results must
    // travel through the exit code or standard error.
    const pid_t pid = ::fork();
    // Standard error is pointed at the pipe. _exit then leaves without flushing stdio buffers or
    // running exit handlers inherited from the test program, which would otherwise act twice.
    if (pid == 0) {
        ::dup2(pipe_fds[1], 2);
        ::close(pipe_fds[0]);
        ::_exit(body());
    }
    ::close(pipe_fds[1]);
    std::string err;
    char buffer[256];
    // Reading ends when the last write end closes, so the parent must have closed its own copy
    // first. Draining before waitpid keeps a child with much output from blocking on a full pipe
    // while the parent waits for it.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) err.append(buffer, std::size_t(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1, which differs from each code the
    // bodies return.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

// Failures are made without permission bits, which the tests (run as root)
// would ignore: the parent is a file, the device is full, the target is a folder.
TEST(SettingsWrite, FailuresKeepTheOldFileAndReportOnce) {
    temp_tree t;
    const std::string blocker = t.file("blocker", "not a folder");
    const std::string folder_target = t.folder("settings.ini");
    const auto [code, err] = in_child([&]() -> int {
        const app_settings s = vr_settings();
        // The path runs through a regular file, so opening anything below it fails with "Not a
        // directory". The second failure follows in the same process and must stay silent.
        const bool under_file = write_settings_file(s, blocker + "/settings.ini", fixed_host());
        const bool onto_folder = write_settings_file(s, folder_target, fixed_host());
        // Either write succeeding is an error, so the body returns 0 only if both failed.
        return under_file || onto_folder ? 1 : 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(err, "couldn't save the settings to " + blocker + "/settings.ini: Not a directory\n");
    EXPECT_EQ(read_text(blocker), "not a folder");
    EXPECT_TRUE(std::filesystem::is_directory(folder_target));
    // The new text is first written to a file beside the target, and that file must be cleaned up
    // when the move fails.
    EXPECT_FALSE(std::filesystem::exists(folder_target + ".tmp"));

    // A folder that becomes a file only fails at the move, with the short message.
    const auto [code2, err2] = in_child([&]() -> int {
        return write_settings_file(vr_settings(), folder_target, fixed_host()) ? 1 : 0;
    });
    EXPECT_EQ(code2, 0);
    EXPECT_EQ(err2, "couldn't save the settings to " + folder_target + "\n");
}

TEST(SettingsWrite, FullDeviceKeepsTheOldFile) {
    temp_tree t;
    const std::string dir = t.folder("small");
    const auto [code, err] = in_child([&]() -> int {
        // A private mount namespace, so the small file system is seen only here.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16k") != 0)
            return 77;
        const std::string path = dir + "/settings.ini";
        // The old file is made before the device is filled, so it has its space and any damage to
        // it comes from the writer.
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fputs("scale = 3\n", f);
        std::fclose(f);
        // Fill the rest of the device.
        f = std::fopen((dir + "/filler").c_str(), "w");
        const std::string block(4096, 'x');
        // Flushing after each block makes a full device show up here and not at fclose. With 4 KiB
        // pages, 16k is four pages: one for the old file and three for the filler.
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
        app_settings s = vr_settings();
        s.roms_folder = std::string(900, 'r');  // more than the free bytes, even in a partial block
        // Each check has its own exit code, so the parent's message tells which one failed: 1 the
        // write succeeded, 2 the old text changed, 3 a temporary file stayed behind.
        if (write_settings_file(s, path, fixed_host())) return 1;
        if (read_text(path) != "scale = 3\n") return 2;
        if (std::filesystem::exists(path + ".tmp")) return 3;
        return 0;
    });
    // 77 means the namespace or the mount was refused, as happens without the needed rights. The
    // mount vanishes with the child, so the parent can remove the folder normally.
    if (code == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(err, "couldn't save the settings to " + dir + "/settings.ini\n");
}

TEST(SettingsWrite, KilledWriterLeavesAWholeFile) {
    temp_tree t;
    const std::string path = t.path("settings.ini");
    app_settings a = vr_settings(), b = vr_settings();
    b.scale = 5;
    b.roms_folder = std::string(3000, 'b');  // a longer file, so a torn one would show
    ASSERT_TRUE(write_settings_file(a, path, fixed_host()));
    // The two complete texts are taken from undisturbed writes and serve as the only contents
    // accepted after a kill.
    const std::string text_a = read_text(path);
    ASSERT_TRUE(write_settings_file(b, path, fixed_host()));
    const std::string text_b = read_text(path);
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The child rewrites the file without end, starting with b and alternating, until it
            // is killed after 0 to 3000 microseconds. Random delays let the kill land at different
            // steps of a write.
            for (int i = 0;; ++i) write_settings_file(i % 2 ? a : b, path, fixed_host());
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(rng));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // The child has been waited for, so nothing is writing any more when the file is read.
        const std::string now = read_text(path);
        ASSERT_TRUE(now == text_a || now == text_b) << "round " << round << ": torn file of " << now.size();
    }
}

} // namespace
