// Whole start-up runs of the probe program, standard error not a terminal.
#include "tests/startup/probe_run.h"
#include "tests/startup/temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>

using startup_test::read_text;
using startup_test::run_probe;
using startup_test::temp_tree;

namespace {

TEST(StartupRun, LogGoesToTheDataFolder) {
    temp_tree t;
    const std::string data = t.path("data");  // made by the run itself
    const auto r = run_probe({}, {"M1_DATA=" + data + "//"}, t.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");  // everything went into the log
    const std::string log = read_text(data + "/log.txt");
    EXPECT_TRUE(log.starts_with("Virtua Racing Mirvex ")) << log;
    const std::string first = log.substr(0, log.find('\n'));
    EXPECT_NE(first.find(" logical processors, "), std::string::npos) << first;
    EXPECT_TRUE(first.ends_with(" MB of memory")) << first;
    EXPECT_NE(log.find("\nROM folder: " + data + "/roms\n"), std::string::npos) << log;
    EXPECT_NE(r.out.find("data=" + data + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("keep=\n"), std::string::npos) << r.out;
}

TEST(StartupRun, LinkedPlayerLogsToItsOwnFile) {
    temp_tree t;
    const std::string data = t.folder("data");
    const auto r = run_probe({"--link-player", "2", "--roms", t.path("sets")}, {"M1_DATA=" + data}, t.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(data + "/log.txt"));
    const std::string log = read_text(data + "/link-2.log");
    EXPECT_NE(log.find("ROM folder (--roms): " + t.path("sets") + "\n"), std::string::npos) << log;
}

TEST(StartupRun, BareArguments) {
    temp_tree t;
    const std::string data = t.path("data");
    const auto bad = run_probe({t.path("missing")}, {"M1_DATA=" + data}, t.path());
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_EQ(bad.err, t.path("missing") + ": no such folder (options start with --)\n");
    EXPECT_FALSE(std::filesystem::exists(data));  // ended before any folder work

    // A folder without images is accepted; the run goes on as usual.
    const auto good = run_probe({t.folder("images")}, {"M1_DATA=" + data}, t.path());
    EXPECT_EQ(good.exit_code, 0) << good.err;
    EXPECT_TRUE(std::filesystem::exists(data + "/log.txt"));
}

TEST(StartupRun, PerUserFolderWhenNothingElseApplies) {
    temp_tree t;
    const auto r = run_probe({}, {}, t.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string pref = t.path("xdg/Virtua Racing Mirvex");
    EXPECT_NE(r.out.find("data=" + pref + "\nkeep=" + pref + "\n"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::exists(pref + "/log.txt"));
}

} // namespace
