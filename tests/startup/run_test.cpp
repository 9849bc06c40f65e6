// Whole start-up runs of the probe program, standard error not a terminal.
// Every run is hidden, so no box or dialog can open.
#include "game/vr/romset.h"
#include "tests/startup/probe_run.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/has_text.h"
#include "tests/support/romset_builder.h"

#include <gtest/gtest.h>

#include <filesystem>

using startup_test::read_text;
using startup_test::run_probe;
using startup_test::temp_tree;

namespace {

void write_good_set(const std::string& folder) {
    // Built once, then written out again for each run that needs a set.
    static const test_support::synthetic_set set = test_support::make_synthetic_set(game::vr::ROMSET);
    set.write(folder, game::vr::ROMSET);
}

using test_support::has;

TEST(StartupRun, LogGoesToTheDataFolder) {
    temp_tree t;
    const std::string data = t.path("data");  // made by the run itself
    // The two slashes at the end of M1_DATA have to vanish: the paths expected below have a single
    // one between the folder and "roms".
    const auto r = run_probe({}, {"M1_HIDDEN=1", "M1_DATA=" + data + "//"}, t.path());
    EXPECT_EQ(r.exit_code, 1);  // hidden and no set
    // Everything went into the log; the terminal hears why the run stopped.
    EXPECT_EQ(r.err, "no game found in " + data + "/roms (hidden: no picker)\n\n(the log: " + data + "/log.txt)\n");
    const std::string log = read_text(data + "/log.txt");
    EXPECT_TRUE(log.starts_with("Virtua Racing Mirvex ")) << log;
    const std::string first = log.substr(0, log.find('\n'));
    EXPECT_TRUE(has(first, " logical processors, ")) << first;
    EXPECT_TRUE(first.ends_with(" MB of memory")) << first;
    // The leading newline ties the match to the start of a line, and the two lines have to follow
    // each other directly.
    EXPECT_TRUE(has(log, "\nROM folder: " + data + "/roms\nno game found in " + data + "/roms (hidden: no picker)\n"))
        << log;
}

// A linked player gets a log and a data folder named after its number, both inside M1_DATA, and
// must leave the common log.txt alone.
TEST(StartupRun, LinkedPlayerWithASet) {
    temp_tree t;
    const std::string data = t.folder("data");
    write_good_set(t.path("sets"));
    const auto r = run_probe({"--link-player", "2", "--roms", t.path("sets")}, {"M1_HIDDEN=1", "M1_DATA=" + data},
                             t.path());
    // The player's log is printed on failure because a run's messages go there rather than to the
    // terminal.
    ASSERT_EQ(r.exit_code, 0) << read_text(data + "/link-2.log");
    EXPECT_FALSE(std::filesystem::exists(data + "/log.txt"));
    const std::string log = read_text(data + "/link-2.log");
    EXPECT_TRUE(has(log, "ROM folder (--roms): " + t.path("sets") + "\nthe game from the ROM folder " +
                             t.path("sets") + "\n")) << log;
    EXPECT_TRUE(has(r.out, "data=" + data + "/link-2\n")) << r.out;
    // 33554432 is 0x2000000, the full size of the maincpu region.
    EXPECT_TRUE(has(r.out, "maincpu=33554432\n")) << r.out;
    EXPECT_TRUE(std::filesystem::is_directory(data + "/link-2"));
}

TEST(StartupRun, BareArguments) {
    temp_tree t;
    const std::string data = t.path("data");
    const auto bad = run_probe({t.path("missing")}, {"M1_HIDDEN=1", "M1_DATA=" + data}, t.path());
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_EQ(bad.err, t.path("missing") + ": no such folder (options start with --)\n");
    EXPECT_FALSE(std::filesystem::exists(data));  // ended before any folder work

    // A folder without images is accepted; the run takes the zip route.
    const auto empty = run_probe({t.folder("images")}, {"M1_HIDDEN=1", "M1_DATA=" + data}, t.path());
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_TRUE(has(read_text(data + "/log.txt"), "(hidden: no picker)"));

    // With images it is the data folder, and no log file is made.
    for (const char* name : {"maincpu", "copro_tables", "polygons", "sndcpu", "pcm1", "pcm2", "mpeg"})
        t.file(std::string("images/") + name + ".bin", name);
    // The run before this made the folder for its log. It has to go, or the last check couldn't
    // tell whether the third run had made it again.
    std::filesystem::remove_all(data);
    const auto images = run_probe({t.path("images")}, {"M1_HIDDEN=1", "M1_DATA=" + data}, t.path());
    EXPECT_EQ(images.exit_code, 0) << images.err;
    EXPECT_TRUE(has(images.out, "data=" + t.path("images") + "\n")) << images.out;
    // Each image file holds its own name as text, so its size is the length of that name: 7 for
    // "maincpu", 12 for "copro_tables". copro_data.bin was never written; it counts as 0 and
    // doesn't stop the run.
    EXPECT_TRUE(has(images.out, "maincpu=7\ncopro_tables=12\ncopro_data=0\n")) << images.out;
    EXPECT_TRUE(has(images.out, "mpeg=4\n")) << images.out;
    EXPECT_FALSE(std::filesystem::exists(data));
}

// With no M1_DATA, no --roms and no folder argument, the run falls back to the per-user folder,
// here under "xdg" in the test's own tree. That one folder holds the sets, receives the log and is
// reported as both keep and data.
TEST(StartupRun, PerUserFolderWhenNothingElseApplies) {
    temp_tree t;
    const std::string pref = t.path("xdg/Virtua Racing Mirvex");
    write_good_set(pref + "/roms");
    const auto r = run_probe({}, {"M1_HIDDEN=1"}, t.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "keep=" + pref + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, "data=" + pref + "\n")) << r.out;
    EXPECT_TRUE(has(read_text(pref + "/log.txt"), "ROM folder: " + pref + "/roms\n"));
}

} // namespace
