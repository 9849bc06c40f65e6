// Saves in whole runs of the program on the end-to-end test game: what a
// run leaves in the data folder, and that a run killed while it autosaves
// never leaves a torn NVRAM file.
#include "game/vr/eeprom.h"
#include "game/vr/vr_game.h"
#include "tests/host/end_to_end_run.h"
#include "tests/host/program_run.h"
#include "tests/support/end_to_end_game.h"
#include "tests/support/romset_builder.h"
#include "tests/support/vr_machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

using startup_test::read_text;
using startup_test::temp_tree;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t word_at(const std::vector<uint8_t>& nvram, uint32_t address) {
    const uint32_t at = address - 0x400000;
    return nvram[at] | nvram[at + 1] << 8 | nvram[at + 2] << 16 | uint32_t{nvram[at + 3]} << 24;
}

// The Virtua Racing registration, kept in this program by a reference the
// compiler can't drop (the machines below are Virtua Racing machines).
const game::registration* volatile vr_registration = &game::vr::REGISTRATION;

// The coin setting the EEPROM file holds, as the game module reads it.
int coin_setting_of(const std::string& eeprom_file) {
    auto m = test_support::make_vr_machine();
    const std::vector<uint8_t> bytes = bytes_of(eeprom_file);
    if (bytes.size() != 128) return -2;
    std::array<uint8_t, 128> image{};
    std::copy(bytes.begin(), bytes.end(), image.begin());
    test_support::set_vr_eeprom_bytes(*m, image);
    return game::vr::coin_setting(*m);
}

// The game counts its boot in NVRAM some passes in; the cabinet's EEPROM
// starts at coin setting 3. PC play style keeps free play in the EEPROM and
// the arcade's setting in settings.ini; an arcade run brings it back. A code
// map of the run's own keeps it to one cabinet in PC play style (a plain
// start plays two).
TEST(SavesRun, RunsKeepTheBootCountAndTheCoinSetting) {
    temp_tree t;
    const std::string game = t.folder("game");  // the images' folder is the data folder
    test_support::build_end_to_end_game({}, {.count_at = 30}).write_images(game);
    {
        auto m = test_support::make_vr_machine();
        test_support::write_vr_eeprom(*m, {.coins = 3});
        const auto image = test_support::vr_eeprom_bytes(*m);
        test_support::write_bytes(game + "/eeprom.sav", {image.begin(), image.end()});
    }
    const std::string map = t.path("test_game.map");
    ASSERT_TRUE(host_test::write_code_map_for(game, map));
    const std::vector<std::string> timed = {"M1_QUIT_AFTER=80", "M1_STEP_HZ=60"};
    auto run = [&](std::vector<std::string> args, bool save) {
        std::vector<std::string> env = timed;
        if (save) env.push_back("M1_SAVE=1");
        args.insert(args.begin(), {game, "--recompiler-map", map});
        const auto r = host_test::run_program(args, env, t);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.err;
    };
    const std::string nvram = game + "/nvram.sav", eeprom = game + "/eeprom.sav", ini = game + "/settings.ini";

    std::string log = run({}, true);
    ASSERT_EQ(bytes_of(nvram).size(), 65536u) << log;
    EXPECT_EQ(word_at(bytes_of(nvram), test_support::end_to_end_boot_count), 1u) << log;
    EXPECT_EQ(coin_setting_of(eeprom), game::vr::free_play_coins) << log;
    EXPECT_NE(read_text(ini).find("arcade_coins = 3\n"), std::string::npos) << read_text(ini);

    log = run({}, true);
    EXPECT_EQ(word_at(bytes_of(nvram), test_support::end_to_end_boot_count), 2u) << log;

    log = run({"--arcade"}, true);
    EXPECT_EQ(word_at(bytes_of(nvram), test_support::end_to_end_boot_count), 3u) << log;
    EXPECT_EQ(coin_setting_of(eeprom), 3) << log;

    // A timed run without M1_SAVE leaves every file as it was.
    std::map<std::string, std::vector<uint8_t>> before;
    for (const auto& entry : fs::directory_iterator(game)) before[entry.path()] = bytes_of(entry.path());
    log = run({}, false);
    for (const auto& entry : fs::directory_iterator(game))
        EXPECT_EQ(bytes_of(entry.path()), before[entry.path()]) << entry.path() << " changed\n" << log;
    EXPECT_EQ(before.size(), static_cast<std::size_t>(std::distance(fs::directory_iterator(game), {})));
}

// A player's run of one cabinet killed while it autosaves (here every few milliseconds, the
// game stamping NVRAM every pass) leaves nvram.sav as one whole version.
TEST(SavesRun, ARunKilledWhileItAutosavesLeavesAWholeFile) {
    temp_tree t;
    const std::string game = t.folder("game");
    test_support::build_end_to_end_game({}, {.stamp_nvram = true}).write_images(game);
    const std::string nvram = game + "/nvram.sav";
    const char* knob = std::getenv("M1_TEST_KILLED_RUNS");
    const int runs = knob && std::atoi(knob) > 0 ? std::atoi(knob) : 6;
    std::mt19937 random(777);
    std::set<uint32_t> stamps;
    for (int run = 0; run < runs; ++run) {
        const auto before = fs::exists(nvram) ? fs::last_write_time(nvram) : fs::file_time_type{};
        const pid_t pid = startup_test::start_probe({game, "--interp", "--arcade"},
                                                    host_test::dummy_run_env({"M1_AUTOSAVE_MS=5"}), t.path());
        ASSERT_GT(pid, 0);
        // Until this run has saved once (a bound only against a hung run).
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(45);
        while ((!fs::exists(nvram) || fs::last_write_time(nvram) == before) &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution(0, 30000)(random)));
        ::kill(pid, SIGKILL);
        const auto r = startup_test::wait_probe(pid, t.path());
        ASSERT_EQ(r.exit_code, -1) << "the run ended before the kill:\n" << r.err;
        const std::vector<uint8_t> bytes = bytes_of(nvram);
        ASSERT_EQ(bytes.size(), 65536u) << "run " << run;
        const uint32_t first = word_at(bytes, test_support::end_to_end_first_stamp);
        ASSERT_EQ(first, word_at(bytes, test_support::end_to_end_last_stamp)) << "run " << run << ": torn";
        stamps.insert(first);
    }
    EXPECT_GT(stamps.size(), 1u) << "the kills met different versions";
}

} // namespace
