// The command line in whole runs of the program: every error ends the run
// with its one line before any folder or file is touched, and accepted values
// are in force.
#include "tests/host/program_run.h"
#include "tests/support/romset_builder.h"
#include "tests/support/v60_boot_image.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

using host_test::run_program;
using host_test::write_idle_images;
using startup_test::temp_tree;

namespace {

// A port on 127.0.0.1 that this process listens on while the object lives.
struct held_loopback_port {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    held_loopback_port() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd, 1), 0);
        EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size), 0);
        port = ntohs(a.sin_port);
    }
    ~held_loopback_port() { ::close(fd); }
};

TEST(OptionsRun, ErrorsEndTheRunBeforeAnyFolderWork) {
    temp_tree t;
    const std::string data = t.folder("data");
    const held_loopback_port held;
    const std::string two_cabinets =
        "two-cabinet modes require a game supporting local multiplayer and PC play without "
        "--link-player/--link-port, input replay, or M1_SCRIPT; --fullscreen requires "
        "--local-multiplayer/--split-screen\n";
    const struct {
        std::vector<std::string> args;
        std::string message;
        int code = 2;
        std::string env = {};  // one more variable, when the case needs one
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus\n"},
        {{"--roms"}, "unknown option --roms\n"},  // the value is missing
        {{"--scale"}, "unknown option --scale\n"},
        {{"--roms", "x", "--scalex"}, "unknown option --scalex\n"},
        {{t.path("missing")}, t.path("missing") + ": no such folder (options start with --)\n"},
        {{"-x"}, "-x: no such folder (options start with --)\n"},
        {{"--link-player", "3"}, "--link-player needs 1 or 2\n"},
        {{"--link-player", "1x"}, "--link-player needs 1 or 2\n"},
        {{"--link-port", "80"}, "--link-port needs a port from 1024 to 65535\n"},
        {{"--replay-until", "0"}, "--replay-until needs a frame number from 1 on\n"},
        {{"--replay-until", "5k"}, "--replay-until needs a frame number from 1 on\n"},
        {{"--recompiler-map"}, "--recompiler-map needs a file path\n"},
        {{"--recompiler-map", "-x"}, "--recompiler-map needs a file path\n"},
        {{"--split-layout"}, "--split-layout needs side-by-side or top-bottom\n"},
        {{"--split-screen", "--split-layout", "top-bottom", "--arcade"}, two_cabinets},
        {{"--recompiler-map", "m", "--interp"},
         "--recompiler-map requires single-cabinet native execution without --interp\n"},
        {{"--link-port", "20000"}, "--link-port needs --link-player\n"},
        {{"--link-player", "1", "--arcade"},
         "--link-player is experimental VR-only, in PC play style, without input replay\n"},
        {{"--record-inputs", "x"},
         "--record-inputs needs --replay-inputs: it records the replayed prefix plus the manual play after it\n"},
        {{"--replay-inputs", t.path("missing.inputs")}, "input replay: cannot open input replay: " + t.path("missing.inputs") + "\n"},
        {{"--replay-inputs", t.file("swa.inputs", "M1INPUT 1 swa 1 0\n0 0 0 -1 -1 -1 -1 -1 -1 -1 -1\n")},
         "input replay: invalid input replay header, game or frame count\n"},
        {{"--replay-inputs", t.file("vr.inputs", "M1INPUT 1 vr 2 0\n0 0 0 -1 -1 -1 -1 -1 -1 -1 -1\n"
                                                  "0 0 0 -1 -1 -1 -1 -1 -1 -1 -1\n"),
          "--replay-until", "2"},
         "--replay-until 2: the recording has 2 frames; give fewer (or leave it out to replay them all)\n"},
        {{"--replay-inputs", t.path("vr.inputs")}, "--replay-inputs supports SWA and Wing War and cannot be combined with M1_SCRIPT\n",
         2, "M1_SCRIPT=" + t.path("script.txt")},
        // The loopback link opens before any folder work: a port another
        // program holds ends the run there.
        {{"--link-player", "1", "--link-port", std::to_string(held.port)},
         "VR link: bind: Address already in use; ending linked session\n", 1},
        {{}, "M1_VR_BENCHMARK requires VR and baseline, hud, clip, or both\n", 1, "M1_VR_BENCHMARK=fast"},
    };
    for (const auto& c : cases) {
        const std::string name = c.args.empty() ? c.env : c.args[0] + " " + c.args.back();
        std::vector<std::string> env = {"M1_DATA=" + data};
        if (!c.env.empty()) env.push_back(c.env);
        const auto r = run_program(c.args, env, t);
        EXPECT_EQ(r.exit_code, c.code) << name;
        EXPECT_EQ(r.err, c.message) << name;
        // Nothing written: the data folder stays empty, the fresh home untouched.
        EXPECT_TRUE(std::filesystem::is_empty(data)) << name;
        EXPECT_FALSE(std::filesystem::exists(t.path("home"))) << name;
    }
}

// Accepted values are in force for the run, as the render state at the
// start shows: --scale clamped to 1..6 (0 and text that isn't a number keep
// the settings' 2), an --aspect word that isn't a shape changes nothing.
TEST(OptionsRun, AcceptedValuesAreInForce) {
    temp_tree t;
    const std::string images = write_idle_images(t);
    const struct {
        std::vector<std::string> args;
        std::string scale, shape;
    } cases[] = {
        {{}, "2", "fit"},
        {{"--scale", "10", "--aspect", "21:9"}, "6", "21:9"},
        {{"--scale", "-3", "--aspect", "wide"}, "1", "fit"},
        {{"--scale", "abc", "-psn_1", "--roms="}, "2", "fit"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {images, "--interp", "--arcade"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run_program(args, {"M1_QUIT_AFTER=1"}, t);
        const std::string name = c.args.empty() ? "(none)" : c.args[0] + " " + c.args[1];
        ASSERT_EQ(r.exit_code, 0) << name << "\n" << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.err, m, std::regex("render state \\(the start\\): ([0-9]+)x \\(drawn at "
                                                           "[0-9]+x\\), antialiasing [^,]*, ([^,]*),")))
            << name << "\n" << r.err;
        EXPECT_EQ(m[1], c.scale) << name;
        EXPECT_EQ(m[2], c.shape) << name;
    }
}

} // namespace
