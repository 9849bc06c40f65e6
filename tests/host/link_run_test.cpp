// Two copies of the program linked over loopback, each running the link
// variant of the test game in a hidden window: they connect in either start
// order and each shows the count the other wrote into its link block; a
// cabinet alone or left by its peer ends its run with exit code 1 and saves
// nothing. Everything runs in a network namespace the test makes, so the
// programs' loopback is theirs alone. The runs are judged by what their
// logs and pictures hold, never by how long they took.
#include "tests/startup/probe_run.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/build_paths.h"
#include "tests/support/end_to_end_game.h"
#include "tests/support/has_text.h"
#include "tests/support/netns.h"
#include "tests/support/png_file.h"
#include "tests/support/test_display.h"
#include "tests/support/video_kit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using startup_test::read_text;
using test_support::has;

constexpr int namespace_refused = 77;

class LinkRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test_support::has_display()) GTEST_SKIP() << "no display";
        for (int player : {1, 2}) {
            test_support::end_to_end_options o;
            o.link_mode = player;
            const std::string images = t.folder(name("images", player));
            test_support::build_end_to_end_game_with(o).write_images(images);
            t.folder(name("work", player) + "/build");
            std::filesystem::create_directory_symlink(test_support::source_path("assets"),
                                                      t.path(name("work", player) + "/assets"));
            t.folder(name("run", player));
            // The cabinet's own data folder, as the program makes it.
            t.file(name("images", player) + "/link-" + std::to_string(player) + "/settings.ini",
                   "scale = 1\nantialiasing = 1\nrenderer_3d = 0\n");
        }
    }

    static std::string name(const char* what, int player) { return std::string(what) + "-" + std::to_string(player); }
    std::string data_folder(int player) const {
        return t.path(name("images", player) + "/link-" + std::to_string(player));
    }
    std::string log_of(int player) const { return read_text(t.path(name("run", player) + "/probe.err")); }

    // Starts player `player` from its own working folder.
    pid_t start(int player, std::vector<std::string> env) const {
        // Pictures on the CPU and SDL's software renderer: the boot's frames
        // already exchange, so each side's start from its boot to its loop's
        // first frame is a wait for the other, which the GPU's start (slow
        // under the sanitizers) could stretch past the link's 15 s.
        for (const char* e : {"SDL_VIDEO_DRIVER=x11", "SDL_AUDIO_DRIVER=dummy", "M1_HIDDEN=1", "M1_WINDOW=1024x768",
                              "M1_HZ=60", "M1_STEP_HZ=60", "SDL_RENDER_DRIVER=software", "M1_CPU_2D=1", "M1_GPU_2D"})
            env.push_back(e);
        if (chdir(t.path(name("work", player)).c_str()) != 0) return -1;
        // A linked cabinet takes no code map of its own: the shipped one
        // (from the working folder's assets) recompiles the test game.
        return startup_test::start_probe({t.path(name("images", player)), "--link-player", std::to_string(player),
                                          "--link-port", "19800"},
                                         env, t.path(name("run", player)));
    }
    // The exit code of a started player, -1 when a signal ended it.
    int finish(int player, pid_t pid) const {
        return startup_test::wait_probe(pid, t.path(name("run", player))).exit_code;
    }

    // Runs `scenario` in a child process that has a network namespace of
    // its own (loopback up); the scenario writes what the test checks into
    // files. False when the namespace can't be made.
    bool in_private_network(const std::function<void()>& scenario) {
        const pid_t child = fork();
        if (child == 0) {
            if (!netns::enter_new()) _exit(namespace_refused);
            scenario();
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == namespace_refused) return false;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the scenario's process";
        return true;
    }
    void note_code(int player, int code) const { std::ofstream(t.path(name("code", player))) << code; }
    int code_of(int player) const { return std::atoi(read_text(t.path(name("code", player))).c_str()); }

    // What a failed cabinet left in its data folder: only our settings.
    void expect_nothing_saved(int player) const {
        for (const auto& entry : std::filesystem::directory_iterator(data_folder(player)))
            EXPECT_EQ(entry.path().filename(), "settings.ini") << "player " << player << " wrote " << entry.path();
    }

    // The peer's count as the game drew it, read from the window's picture
    // (1024 x 768, the 496 x 384 picture letterboxed at two pixels a unit).
    // The window is kept among the test pictures for a person to look at.
    int shown_peer_count(int player) const {
        const auto shot = test_support::read_png(t.path(name("work", player) + "/build/host_window_at.png"));
        if (shot.width != 1024 || shot.height != 768) return -1;
        test_support::write_png(test_support::picture_path("link_cabinet_" + std::to_string(player) + ".png").string(),
                                shot);
        int count = 0;
        for (int bit = 0; bit < test_support::end_to_end_peer_bits; ++bit) {
            const double px = test_support::end_to_end_peer_column(bit) * 8 + 4.5;
            const int x = static_cast<int>(px * 1024.0 / 496.0);
            const int y = 2 * (test_support::end_to_end_peer_row * 8 + 4);
            const uint8_t* p = &shot.bytes[(static_cast<std::size_t>(y) * 1024 + x) * 4];
            if (p[0] > 200 && p[1] > 200 && p[2] < 80) count |= 1 << bit;  // yellow: set
        }
        return count;
    }

    void race_started_by(int first);

    startup_test::temp_tree t;
};

// Both log the connection, and each window shows a count from the other
// cabinet. Player 1 ends its timed run; player 2 then loses its peer and
// ends with exit code 1, saving nothing. `first` starts half a second
// before the other: either order connects.
void LinkRun::race_started_by(int first) {
    const bool made = in_private_network([&] {
        const int second = 3 - first;
        auto env_of = [](int player) {
            std::vector<std::string> env = {"M1_SHOT_AT=40"};
            if (player == 1) env.push_back("M1_QUIT_AFTER=55");
            return env;
        };
        const pid_t a = start(first, env_of(first));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const pid_t b = start(second, env_of(second));
        note_code(first, finish(first, a));
        note_code(second, finish(second, b));
    });
    ASSERT_TRUE(made) << "no network namespace for the test (it needs root)";
    for (int player : {1, 2}) {
        const std::string log = log_of(player);
        EXPECT_TRUE(has(log, "VR link: player " + std::to_string(player) + ", loopback port 19800; waiting")) << log;
        EXPECT_TRUE(has(log, "VR link: connected, cabinet " + std::to_string(player) + " of 2")) << log;
        EXPECT_GE(shown_peer_count(player), 20) << "player " << player << " shows the other's count";
    }
    EXPECT_EQ(code_of(1), 0) << log_of(1);
    EXPECT_EQ(code_of(2), 1) << log_of(2);
    EXPECT_TRUE(has(log_of(2), "VR link: peer disconnected; ending linked session")) << log_of(2);
    expect_nothing_saved(2);
}

TEST_F(LinkRun, PlayerOneFirstConnectsAndEachShowsThePeersCount) { race_started_by(1); }
TEST_F(LinkRun, PlayerTwoFirstConnectsAndEachShowsThePeersCount) { race_started_by(2); }

// Player 2 alone retries until its first exchange's wait runs out.
TEST_F(LinkRun, PlayerTwoAloneTimesOut) {
    const bool made = in_private_network([&] { note_code(2, finish(2, start(2, {}))); });
    ASSERT_TRUE(made) << "no network namespace for the test (it needs root)";
    EXPECT_EQ(code_of(2), 1);
    const std::string log = log_of(2);
    EXPECT_TRUE(has(log, "VR link: connect timed out; ending linked session")) << log;
    EXPECT_FALSE(has(log, "connected, cabinet")) << log;
    expect_nothing_saved(2);
}

// A peer killed mid-run: the other ends by the link's failure (exit code
// 1), never by SIGPIPE.
TEST_F(LinkRun, APeerKilledMidRunEndsTheOtherCleanly) {
    const bool made = in_private_network([&] {
        const pid_t one = start(1, {});
        const pid_t two = start(2, {});
        // Killed once both are linked (the log says so), else at 60 s.
        for (int i = 0; i < 600 && !has(log_of(2), "connected, cabinet"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(one, SIGKILL);
        note_code(1, finish(1, one));
        note_code(2, finish(2, two));
    });
    ASSERT_TRUE(made) << "no network namespace for the test (it needs root)";
    const std::string log = log_of(2);
    EXPECT_TRUE(has(log, "connected, cabinet 2 of 2")) << log;
    EXPECT_EQ(code_of(2), 1) << "exit code 1, not a signal\n" << log;
    EXPECT_TRUE(has(log, "VR link: peer disconnected; ending linked session") ||
                has(log, "VR link: peer timed out (paused, closed, or not started); ending linked session"))
        << log;
    expect_nothing_saved(2);
}

// A peer out of step (another exchange count, as after a restart of one
// side): player 2 ends the session on its first message.
TEST_F(LinkRun, APeerOutOfStepIsRefused) {
    const bool made = in_private_network([&] {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(19800);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0) return;
        const pid_t two = start(2, {});
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 60000) == 1) {
            const int peer = ::accept(listener, nullptr, nullptr);
            uint8_t message[16 + 4096] = {'M', '1', 'L', 'K', 1, 1};
            message[8] = 5;       // exchange 5 where the cabinet expects its first
            message[16 + 1] = 1;  // a master's snapshot
            ::send(peer, message, sizeof message, MSG_NOSIGNAL);
            uint8_t answer[sizeof message];
            while (::recv(peer, answer, sizeof answer, 0) > 0) {
            }
            ::close(peer);
        }
        note_code(2, finish(2, two));
        ::close(listener);
    });
    ASSERT_TRUE(made) << "no network namespace for the test (it needs root)";
    const std::string log = log_of(2);
    EXPECT_EQ(code_of(2), 1) << log;
    EXPECT_TRUE(has(log, "VR link: incompatible peer or out-of-sequence packet; ending linked session")) << log;
    EXPECT_FALSE(has(log, "connected, cabinet")) << log;
    expect_nothing_saved(2);
}

} // namespace
