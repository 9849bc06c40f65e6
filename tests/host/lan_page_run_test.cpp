// A whole run of two-cabinet play reaching the LAN page from the pause page
// and creating a room, driven by the test timeline. The program runs in a
// network namespace of its own, so its room's beacons stay on a loopback
// that nothing else shares.
#include "tests/host/program_run.h"
#include "tests/support/end_to_end_game.h"
#include "tests/support/has_text.h"
#include "tests/support/netns.h"
#include "tests/support/race_cabinet.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using startup_test::read_text;
using startup_test::temp_tree;
using test_support::has;

namespace {

TEST(LanPageRun, PausePageLanRowCreateRoomAndLeave) {
    temp_tree t;
    const std::string images = t.folder("images");
    // The test game holding attract mode, where players may join.
    test_support::end_to_end_options options;
    options.show_inputs = options.hold_attract = true;
    test_support::build_end_to_end_game_with(options).write_images(images);
    // Esc opens the pause page, Up twice (past Quit) and Return pick LAN, Return creates a
    // room; the status line shows it; Leave room (two rows down) closes it.
    const std::vector<std::string> env = {
        "M1_STEP_HZ=60",
        "M1_EVENTS_AT=30:esc,33:up,35:up,37:return,39:return,44:status,48:down,52:return,64:status,74:close"};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!netns::enter_new()) _exit(77);
        const auto r = host_test::run_program({images, "--local-multiplayer", "--interp"}, env, t);
        std::ofstream(t.path("log.txt")) << r.err;
        _exit(r.exit_code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 77) << "no network namespace of its own";
    const std::string log = read_text(t.path("log.txt"));
    EXPECT_EQ(WEXITSTATUS(status), 0) << log;

    // The page made a name and saved it before anything else.
    std::stringstream settings;
    settings << std::ifstream(images + "/settings.ini").rdbuf();
    EXPECT_TRUE(std::regex_search(settings.str(), std::regex("\nlan_name = RACER-[0-9]{1,4}\n"))) << settings.str();
    // In the room: this computer alone, not linked, the menu showing the page.
    std::smatch line;
    ASSERT_TRUE(std::regex_search(log, line, std::regex("LAN: status [^\n]*\n"))) << log;
    EXPECT_TRUE(std::regex_match(line.str(), std::regex("LAN: status cabinet=0 running=0 ticks=0 phase=[0-9a-f]{2} "
                                                        "participants=0 menu=1 frame=[0-9]+ ready=1 paused=0 "
                                                        "countdown=0 racers=1\n")))
        << line.str();
    // After Leave room the second status has no LAN line.
    const auto count = [&](const std::string& text) {
        int n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("two cabinets: status frame="), 2) << log;
    // Leaving shows the LAN page again, over the pause page.
    const std::string tail = log.substr(log.rfind("two cabinets: status frame="));
    std::smatch last;
    ASSERT_TRUE(std::regex_search(tail, last,
                                  std::regex("two cabinets: status [^\n]* menu=([01])\n")));
    EXPECT_EQ(last[1].str(), "1") << log;
    EXPECT_EQ(count("LAN: status "), 1) << log;
}

} // namespace
