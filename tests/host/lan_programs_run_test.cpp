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
// the guest looks for rooms and joins the first found; the host starts. The
// menu's keys come a few passes apart: a loaded machine may draw the page
// only some passes after Esc.
const std::string host_keys = "40:esc,44:up,46:up,48:return,50:return,200:return";
const std::string guest_keys = "40:esc,44:up,46:up,48:return,50:down,52:return,100:down,102:return";

struct run_result {
    std::string host, guest;
    int host_code = -1;
};

// In a namespace of its own: the two programs, the guest killed once it
// printed `kill_after` (never when empty), until the host ends.
run_result race(const temp_tree& t, const std::string& host_folder, const std::string& guest_folder,
                const std::string& host_more, const std::string& guest_more, const std::string& kill_after) {
    const pid_t child = fork();
    if (child == 0) {
        if (!netns::enter_new()) _exit(77);
        const auto env = [](const std::string& keys) {
            return host_test::dummy_run_env({"M1_STEP_HZ=60", "M1_EVENTS_AT=" + keys});
        };
        std::filesystem::create_directories(t.path("host-run"));
        std::filesystem::create_directories(t.path("guest-run"));
        const pid_t host = startup_test::start_probe({host_folder, "--local-multiplayer", "--interp"},
                                                     env(host_keys + host_more), t.path("host-run"));
        const pid_t guest = startup_test::start_probe({guest_folder, "--local-multiplayer", "--interp"},
                                                      env(guest_keys + guest_more), t.path("guest-run"));
        // Bounded: the host's own timeline closes it long before.
        for (int tries = 0; tries < 1200 && !kill_after.empty(); ++tries) {
            if (has(read_text(t.path("guest-run/probe.err")), kill_after)) {
                ::kill(guest, SIGKILL);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const auto h = startup_test::wait_probe(host, t.path("host-run"));
        if (!kill_after.empty()) ::kill(guest, SIGKILL);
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
    // after its status line; the host's status then shows a room of one.
    const run_result r = race(t, host, guest, ",360:f12,380:status,640:status,660:close",
                              ",360:f12,380:status", "LAN: status cabinet=2");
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
    EXPECT_TRUE(has(r.host, "Fewer than two players remain. The linked game has ended.\n")) << r.host;
    EXPECT_TRUE(has(r.host, "LAN: status cabinet=0 running=0 ")) << r.host;
    EXPECT_TRUE(has(r.host, " racers=1\n")) << r.host;
}

TEST(LanProgramsRun, ADifferentSoundProgramRefusesTheStart) {
    temp_tree t;
    const std::string host = computer_folder(t, "host", 1), guest = computer_folder(t, "guest", 2, true);
    const run_result r = race(t, host, guest, ",300:close", ",270:status,300:close", "");
    ASSERT_NE(r.host_code, 77) << "no network namespace of its own";
    EXPECT_EQ(r.host_code, 0) << r.host;
    EXPECT_TRUE(has(r.guest, "LAN: invalid start packet: size 16, peer fingerprint ")) << r.guest;
    EXPECT_TRUE(has(r.guest, "Incompatible LAN game data or protocol. Use matching ROMs and builds.\n")) << r.guest;
    EXPECT_TRUE(generation(r.guest, 2).empty()) << r.guest;
    // The guest waits in a room of its own.
    EXPECT_TRUE(has(r.guest, "LAN: status cabinet=0 running=0 ")) << r.guest;
}

} // namespace
