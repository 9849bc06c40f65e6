// Whole runs of the program in two-cabinet play, players joining and leaving
// as the test timeline's controllers and keys make them: the lines a player's
// log shows, the exit codes, the folders each player saves to and the
// colour each view's backdrop takes from its own folder's NVRAM. SDL's dummy
// drivers and a fixed pass clock: what a run records doesn't depend on the
// machine's speed.
#include "tests/host/race_game_run.h"
#include "tests/support/end_to_end_game.h"
#include "tests/support/has_text.h"
#include "tests/support/png_file.h"
#include "tests/support/race_cabinet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using startup_test::read_text;
using startup_test::temp_tree;
using test_support::has;
namespace fs = std::filesystem;

namespace {

// The test game held in attract mode, where players can join at any time,
// its backdrop coloured by each folder's NVRAM.
const test_support::end_to_end_game& attract_game() {
    static const test_support::end_to_end_game game = [] {
        test_support::end_to_end_options o;
        o.show_inputs = true;
        o.hold_attract = true;
        o.nvram_backdrop = true;
        return test_support::build_end_to_end_game_with(o);
    }();
    return game;
}

// An NVRAM file that picks backdrop `colour` (0 to 7).
void seed_nvram(const std::string& folder, int colour) {
    fs::create_directories(folder);
    std::vector<char> bytes(0x10000, static_cast<char>(0xFF));
    bytes[test_support::end_to_end_backdrop_byte - 0x400000] = static_cast<char>(colour);
    std::ofstream(folder + "/nvram.sav", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int backdrop_choice(const std::string& folder) {
    std::ifstream in(folder + "/nvram.sav", std::ios::binary);
    in.seekg(test_support::end_to_end_backdrop_byte - 0x400000);
    return in.get();
}

int count_of(const std::string& log, const std::string& text) {
    int n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

class SessionPlayersRun : public host_test::race_game_run {
protected:
    // The program as a player starts it, with no option, on `game`'s images.
    startup_test::probe_result run(const test_support::end_to_end_game& game, std::vector<std::string> env) {
        game.write_images(images);
        env.push_back("M1_STEP_HZ=60");
        return run_on_images(env, {});
    }
};

struct run_case {
    const char* name;
    const char* events;
    int frames;
    std::vector<std::string> lines;  // in this order
    std::vector<std::string> absent;
};

// The lines of each change, the first press of a controller to a fourth
// player and back, each in a run of its own that ends normally.
TEST_F(SessionPlayersRun, JoiningAndLeaving) {
    const std::string requested = "two cabinets: player 2 join requested; waiting for attract mode or course selection\n";
    const std::string joined = "two cabinets: player 2 joined, two cabinets running, split-screen enabled\n";
    const run_case cases[] = {
        {"the first controller claims player 1", "10:fourpads,20:tap1", 40,
         {"two cabinets: controller ", " claimed player 1; starting solo play\n"}, {"join requested"}},
        {"a second controller joins", "10:fourpads,20:tap1,30:tap2", 60, {requested, joined}, {}},
        {"the join's controller goes first", "10:pad2,10:disconnect2", 30,
         {requested, "two cabinets: player 2 disconnected before joining; cancelled queued join\n"}, {"joined"}},
        {"player 2 leaves", "10:fourpads,20:tap1,30:tap2,50:unplug2", 80,
         {joined, "two cabinets: player 2 controller disconnected; returned to solo play (1 player(s) remain)\n",
          "two cabinets: reset complete, 1 cabinet(s) running\n"},
         {}},
        {"F3 goes back to one player", "10:pad2,30:f3", 60,
         {joined, "two cabinets: reset complete, 1 cabinet(s) running\n", "two cabinets: 60 frames, 1 cabinet(s)"},
         {}},
        {"Shift F3 outside a race", "20:shift-f3", 40,
         {"two cabinets: toast \"Quick restart is available during the solo race countdown or race.\"\n"},
         {"restarted the solo race"}},
    };
    for (const run_case& c : cases) {
        const auto r = run(attract_game(), {std::string("M1_EVENTS_AT=") + c.events,
                                            "M1_QUIT_AFTER=" + std::to_string(c.frames)});
        EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.err;
        std::size_t at = 0;
        for (const std::string& line : c.lines) {
            const std::size_t found = r.err.find(line, at);
            EXPECT_NE(found, std::string::npos) << c.name << ": " << line << "\n" << r.err;
            if (found != std::string::npos) at = found + line.size();
        }
        for (const std::string& text : c.absent) EXPECT_FALSE(has(r.err, text)) << c.name << ": " << text << "\n" << r.err;
    }
    EXPECT_FALSE(fs::exists(images + "/nvram.sav")) << "timed runs without M1_SAVE save nothing";
}

// A reset closes the menu first: its pages may hold rows of the cabinets
// the reset frees. The open menu takes every key, F3 too, but the Live
// Monitor's own window closing still resets.
TEST_F(SessionPlayersRun, AResetClosesTheMenu) {
    std::ofstream(images + "/settings.ini") << "live_monitor = 2\n";
    const auto r = run(attract_game(), {"M1_EVENTS_AT=10:pad2,30:esc,32:f3,34:close-monitor,36:status",
                                        "M1_QUIT_AFTER=60"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::size_t reset = r.err.find("two cabinets: reset complete, 2 cabinet(s) running\n");
    ASSERT_NE(reset, std::string::npos) << r.err;
    EXPECT_EQ(count_of(r.err, "two cabinets: reset complete"), 1) << "F3 went to the menu\n" << r.err;
    const std::size_t status = r.err.find("two cabinets: status frame=", reset);
    ASSERT_NE(status, std::string::npos) << r.err;
    EXPECT_TRUE(has(r.err.substr(status, r.err.find('\n', status) - status), " menu=0")) << r.err;
}

// Requests past the first, and at four players, are dropped without a line.
TEST_F(SessionPlayersRun, ExtraRequestsAreIgnored) {
    const auto r = run(attract_game(), {"M1_EVENTS_AT=10:pad2,10:pad2,20:pad3,30:pad4,45:pad2", "M1_QUIT_AFTER=60"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count_of(r.err, " join requested; "), 3) << r.err;
    EXPECT_TRUE(has(r.err, "local multiplayer: player 4 joined, 4 cabinets running, split-screen enabled\n")) << r.err;
    EXPECT_TRUE(has(r.err, "two cabinets: 60 frames, 4 cabinet(s) running")) << r.err;
}

// With the Live Monitor on, player 3 keeps it above the players; player 4
// gives it up, and the setting is saved off.
TEST_F(SessionPlayersRun, FourPlayersGiveUpTheLiveMonitor) {
    std::ofstream(images + "/settings.ini") << "live_monitor = 1\n";
    const auto r = run(attract_game(), {"M1_EVENTS_AT=10:fourpads,20:tap1,30:tap2,45:tap3,60:p,61:p,75:tap4",
                                        "M1_QUIT_AFTER=100", "M1_SAVE=1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::size_t third = r.err.find("local multiplayer: player 3 joined, 3 cabinets running, split-screen enabled\n");
    const std::size_t kept = r.err.find("(player cabinets=3, live monitor=on, retired cabinets=0)");
    const std::size_t fourth =
        r.err.find("local multiplayer: player 4 joined, 4 cabinets running, split-screen enabled\n");
    ASSERT_NE(third, std::string::npos) << r.err;
    EXPECT_GT(kept, third) << r.err;
    EXPECT_NE(kept, std::string::npos) << r.err;
    ASSERT_NE(fourth, std::string::npos) << r.err;
    EXPECT_GT(fourth, kept);
    EXPECT_TRUE(has(r.err, "Live Monitor: disabled for four players\n")) << r.err;
    EXPECT_TRUE(has(read_text(images + "/settings.ini"), "live_monitor = 0\n")) << read_text(images + "/settings.ini");
}

// Player 1 of three unplugs: the old players 2 and 3 save to the data
// folder and to two-cabinets/2 from then on (their NVRAM tells them apart),
// and cabinet 1's scale and volumes stay.
TEST_F(SessionPlayersRun, PlayersMoveDownAFolder) {
    seed_nvram(images, 0);
    seed_nvram(images + "/two-cabinets/2", 1);
    seed_nvram(images + "/two-cabinets/3", 2);
    std::ofstream(images + "/settings.ini") << "scale = 2\neffects_volume = 70\n";
    const auto r = run(attract_game(), {"M1_EVENTS_AT=10:fourpads,20:tap1,30:tap2,45:tap3,60:unplug1",
                                        "M1_QUIT_AFTER=90", "M1_SAVE=1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.err, "two cabinets: player 1 controller disconnected; keeping split-screen session "
                           "(2 player(s) remain)\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "two cabinets: 90 frames, 2 cabinet(s) running")) << r.err;
    EXPECT_EQ(backdrop_choice(images), 1) << "the old player 2 saves to the data folder";
    EXPECT_EQ(backdrop_choice(images + "/two-cabinets/2"), 2) << "the old player 3 to two-cabinets/2";
    const std::string settings = read_text(images + "/settings.ini");
    EXPECT_TRUE(has(settings, "scale = 2\n")) << settings;
    EXPECT_TRUE(has(settings, "effects_volume = 70\n")) << settings;
}

// Two players side by side, each view's backdrop in its own folder's
// colour, in the screenshot F12 takes.
TEST_F(SessionPlayersRun, EachViewShowsItsOwnBackdrop) {
    seed_nvram(images, 0);
    seed_nvram(images + "/two-cabinets/2", 1);
    const auto r = run(attract_game(), {"M1_EVENTS_AT=10:pad2,50:f12", "M1_QUIT_AFTER=70"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto shot = test_support::read_png(images + "/Screenshots/vr_0001.png");
    ASSERT_EQ(shot.width, 1280) << r.err;
    ASSERT_EQ(shot.height, 480);
    // The plane's point (100, 100) of each 496 x 384 picture, scaled into
    // its half of the window.
    const double scale = 640.0 / 496.0;
    for (int view = 0; view < 2; ++view) {
        const int x = static_cast<int>(640 * view + 100 * scale), y = static_cast<int>(100 * scale);
        const uint32_t want = test_support::end_to_end_backdrops[static_cast<size_t>(view)];
        const uint8_t* got = &shot.bytes[static_cast<size_t>(4 * (y * shot.width + x))];
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(got[channel], static_cast<int>(want >> (16 - 8 * channel) & 0xFF), 12)
                << "view " << view + 1 << " channel " << channel;
    }
}

// The quick restart in the race variant's race, with its toast.
TEST_F(SessionPlayersRun, ShiftF3RestartsTheSoloRace) {
    const auto r = run(test_support::race_io_game(), {"M1_EVENTS_AT=50:shift-f3", "M1_QUIT_AFTER=70"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.err, "two cabinets: restarted the solo race\ntwo cabinets: toast \"Race restarted\"\n")) << r.err;
}

// The session menu with two players: Esc over attract mode, Display,
// Quality, one step up of the render scale; both players' saved settings
// hold it. A window close ends a run whose keys went astray.
TEST_F(SessionPlayersRun, TheMenuSetsBothPlayersRenderScale) {
    const auto r = run(attract_game(), {"M1_EVENTS_AT=10:pad2,40:esc,45:down,50:return,55:down,60:return,65:right,"
                                        "70:esc,75:esc,80:esc,600:close",
                                        "M1_QUIT_AFTER=120", "M1_SAVE=1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.err, "two cabinets: 120 frames, 2 cabinet(s) running")) << r.err;
    for (const std::string folder : {images, images + "/two-cabinets/2"})
        EXPECT_TRUE(has(read_text(folder + "/settings.ini"), "\nscale = 3\n")) << folder;
}

} // namespace
