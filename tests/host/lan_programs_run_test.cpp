// Two whole programs racing linked over the LAN, driven by their test
// timelines, in a network namespace of their own (one computer, loopback
// only: the guest finds the host's room by its probe). Both run the link
// test game from one image, told apart as master and slave by the link
// setting in their saves: the host makes a room, the guest finds and joins
// it, the host starts, both boot linked and show each other's count. Then
// the guest is killed and the host goes back to a room of its own; and a
// guest whose sound program differs by one byte refuses the start.
#include "game/vr/eeprom.h"
#include "tests/host/program_run.h"
#include "tests/support/binary_file.h"
#include "tests/support/end_to_end_game.h"
#include "tests/support/has_text.h"
#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using startup_test::read_text;
using startup_test::temp_tree;
using test_support::has;

namespace {

const test_support::end_to_end_game& lan_link_game() {
    static const test_support::end_to_end_game game = [] {
        test_support::end_to_end_options o;
        o.show_inputs = o.hold_attract = true;
        o.link_mode = 3;
        return test_support::build_end_to_end_game_with(o);
    }();
    return game;
}

// A computer's folder: the game's images, its link setting in its NVRAM
// and a game's EEPROM (the race settings a host shares come from it).
std::string computer_folder(const temp_tree& t, const std::string& name, uint8_t link_mode, bool odd_sound = false) {
    const std::string folder = t.folder(name);
    lan_link_game().write_images(folder);
    if (odd_sound) {
        std::vector<uint8_t> sound(64, 0);
        sound[17] = 1;
        test_support::write_bytes(folder + "/sndcpu.bin", sound);
    }
    std::vector<uint8_t> nvram(0x10000, 0);
    nvram[test_support::end_to_end_link_mode_byte - 0x400000] = link_mode;
    test_support::write_bytes(folder + "/nvram.sav", nvram);
    std::vector<uint8_t> eeprom(128, 0);
    const uint8_t head[] = {'S', 'E', 'G', 'A'};
    std::copy(std::begin(head), std::end(head), eeprom.begin());
    eeprom[27] = 1;  // U.S.
    eeprom[32] = 1;  // difficulty
    const uint16_t crc = game::vr::eeprom_crc(eeprom.data() + 10, 118);
    eeprom[8] = uint8_t(crc);
    eeprom[9] = uint8_t(crc >> 8);
    test_support::write_bytes(folder + "/eeprom_93c46.sav", eeprom);
    return folder;
}

// Both programs open the pause page (the game holds attract mode, where
// players may join) and pick LAN, the row above Quit; the host makes a room,
// the guest looks for rooms. The menu's keys come a few passes apart: a
// loaded machine may draw the page only some passes after Esc. The status
// line at the first pass says the loop runs. What depends on the other
// computer comes by the clock (M1_EVENTS_MS, counted from the last entry
// by passes), the way the LAN itself keeps time: the guest joins the first
// room found 3 s into its search, and the host starts 6 s after making its
// room.
const std::string host_keys = "1:status,40:esc,44:up,46:up,48:return,50:return";
const std::string guest_keys = "1:status,40:esc,44:up,46:up,48:return,50:down,52:return";
const std::string host_start = "6000:return,";
const std::string guest_join = "3000:down,3100:return,";

struct run_result {
    std::string host, guest;
    int host_code = -1;
};

// What a log says after the first `line` in it ("" when it never came).
std::string after(const std::string& log, const std::string& line) {
    const std::size_t at = log.find(line);
    return at == std::string::npos ? "" : log.substr(at + line.size());
}

// A status line every second by the clock from `from` ms on for half a
// minute; then the program closes itself.
std::string statuses_then_close(int from) {
    std::string ms;
    for (int at = from; at <= from + 30000; at += 1000) ms += std::to_string(at) + ":status,";
    return ms + std::to_string(from + 30500) + ":close";
}

// What a run does besides the keys both programs press.
struct race_plan {
    std::string host_ms, guest_ms;  // more entries by the clock (M1_EVENTS_MS)
    std::string kill_after;             // the guest is killed once it printed this; "" never
    // Both programs are asked to quit (SIGTERM: a quit event) once this
    // holds of the host's and the guest's logs; their timelines close them
    // otherwise.
    std::function<bool(const std::string&, const std::string&)> done;
};

// In a namespace of its own: the two programs, run by `plan` until the host
// ends. What the two count on each other for comes from their logs, not
// from a pass count of one against the other's: two programs' passes keep
// no pace with each other, least of all sanitized on a loaded machine.
run_result race(const temp_tree& t, const std::string& host_folder, const std::string& guest_folder,
                const race_plan& plan) {
    const pid_t child = fork();
    if (child == 0) {
        if (!netns::enter_new()) _exit(77);
        const auto env = [](const std::string& keys, const std::string& ms) {
            std::vector<std::string> vars{"M1_STEP_HZ=60", "M1_EVENTS_AT=" + keys};
            if (!ms.empty()) vars.push_back("M1_EVENTS_MS=" + ms);
            return host_test::dummy_run_env(vars);
        };
        std::filesystem::create_directories(t.path("host-run"));
        std::filesystem::create_directories(t.path("guest-run"));
        const auto host_log = [&] { return read_text(t.path("host-run/probe.err")); };
        const auto guest_log = [&] { return read_text(t.path("guest-run/probe.err")); };
        // The two timelines count passes from each program's loop start,
        // and a start (a sanitized one on a loaded machine above all) takes
        // seconds: the host stands still from its loop's start until the
        // guest's loop runs, so both count from about the same moment.
        const auto wait_for_loop = [&](const std::function<std::string()>& log) {
            for (int tries = 0; tries < 1200; ++tries) {
                if (has(log(), "two cabinets: status frame=")) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        };
        const pid_t host = startup_test::start_probe({host_folder, "--local-multiplayer", "--interp"},
                                                     env(host_keys, host_start + plan.host_ms),
                                                     t.path("host-run"));
        wait_for_loop(host_log);
        ::kill(host, SIGSTOP);
        const pid_t guest = startup_test::start_probe({guest_folder, "--local-multiplayer", "--interp"},
                                                      env(guest_keys, guest_join + plan.guest_ms),
                                                      t.path("guest-run"));
        wait_for_loop(guest_log);
        ::kill(host, SIGCONT);
        // Bounded: the programs' own timelines close them within a minute.
        bool killed = plan.kill_after.empty();
        for (int tries = 0; tries < 1800; ++tries) {
            const std::string g = guest_log();
            if (!killed && has(g, plan.kill_after)) {
                ::kill(guest, SIGKILL);
                killed = true;
            }
            if (plan.done && plan.done(host_log(), g)) {
                ::kill(host, SIGTERM);
                ::kill(guest, SIGTERM);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const auto h = startup_test::wait_probe(host, t.path("host-run"));
        if (!plan.kill_after.empty()) ::kill(guest, SIGKILL);
        startup_test::wait_probe(guest, t.path("guest-run"));
        _exit(h.exit_code == 0 ? 0 : 1);
    }
    run_result r;
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return r;
    r.host_code = WEXITSTATUS(status);
    r.host = read_text(t.path("host-run/probe.err"));
    r.guest = read_text(t.path("guest-run/probe.err"));
    return r;
}

// The generation a program's "preparing" line names, or "".
std::string generation(const std::string& log, int cabinet) {
    std::smatch m;
    const std::regex line("LAN: preparing cabinet " + std::to_string(cabinet) + ", generation ([0-9]+)\n");
    return std::regex_search(log, m, line) ? m[1].str() : "";
}

TEST(LanProgramsRun, TwoProgramsRaceLinkedThenTheGuestIsKilled) {
    temp_tree t;
    const std::string host = computer_folder(t, "host", 1), guest = computer_folder(t, "guest", 2);
    // Linked: screenshots and status lines on both; the guest is killed
    // after its status line; the host drops it after 3 s of silence by the
    // clock, and its status then shows a room of one.
    race_plan plan;
    plan.host_ms = plan.guest_ms = "12000:f12," + statuses_then_close(12500);
    plan.kill_after = "LAN: status cabinet=2";
    plan.done = [](const std::string& host_log, const std::string&) {
        return has(after(host_log, "Fewer than two players remain."), "LAN: status cabinet=0 running=0 ");
    };
    const run_result r = race(t, host, guest, plan);
    ASSERT_NE(r.host_code, 77) << "no network namespace of its own";
    EXPECT_EQ(r.host_code, 0) << r.host;

    const std::string g1 = generation(r.host, 1), g2 = generation(r.guest, 2);
    EXPECT_FALSE(g1.empty()) << r.host;
    EXPECT_EQ(g1, g2) << r.guest;
    EXPECT_TRUE(has(r.host, "LAN: cabinet 1 board ready (role=1)\n")) << r.host;
    EXPECT_TRUE(has(r.guest, "LAN: cabinet 2 board ready (role=2)\n")) << r.guest;
    EXPECT_TRUE(has(r.host, "LAN: status cabinet=1 running=1 ")) << r.host;
    EXPECT_TRUE(has(r.guest, "LAN: status cabinet=2 running=1 ")) << r.guest;
    // Each showed the other's count: the pictures are kept for a person.
    for (const std::string& folder : {host, guest}) {
        EXPECT_TRUE(std::filesystem::exists(folder + "/Screenshots/vr_0001.png")) << folder;
        if (const char* keep = std::getenv("M1_KEEP_PICTURES"))
            std::filesystem::copy_file(folder + "/Screenshots/vr_0001.png",
                                       std::string(keep) + "/lan_" + std::filesystem::path(folder).filename().string() +
                                           ".png",
                                       std::filesystem::copy_options::overwrite_existing);
    }
    // The host dropped the killed guest and hosts a new room alone.
    EXPECT_TRUE(has(r.host, "LAN: cabinet 2 disconnected; 1 players remain (gone=")) << r.host;
    const std::string ended = after(r.host, "Fewer than two players remain. The linked game has ended.\n");
    EXPECT_TRUE(has(ended, "LAN: status cabinet=0 running=0 ")) << r.host;
    EXPECT_TRUE(has(ended, " racers=1\n")) << r.host;
}

TEST(LanProgramsRun, ADifferentSoundProgramRefusesTheStart) {
    temp_tree t;
    const std::string host = computer_folder(t, "host", 1), guest = computer_folder(t, "guest", 2, true);
    race_plan plan;
    plan.host_ms = plan.guest_ms = statuses_then_close(7000);
    plan.done = [](const std::string&, const std::string& guest_log) {
        return has(after(guest_log, "Incompatible LAN game data or protocol."), "LAN: status cabinet=0 running=0 ");
    };
    const run_result r = race(t, host, guest, plan);
    ASSERT_NE(r.host_code, 77) << "no network namespace of its own";
    EXPECT_EQ(r.host_code, 0) << r.host;
    EXPECT_TRUE(has(r.guest, "LAN: invalid start packet: size 16, peer fingerprint ")) << r.guest;
    const std::string refused =
        after(r.guest, "Incompatible LAN game data or protocol. Use matching ROMs and builds.\n");
    EXPECT_FALSE(refused.empty()) << r.guest;
    EXPECT_TRUE(generation(r.guest, 2).empty()) << r.guest;
    // The guest waits in a room of its own.
    EXPECT_TRUE(has(refused, "LAN: status cabinet=0 running=0 ")) << r.guest;
}

} // namespace
