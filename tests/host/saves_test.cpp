// The NVRAM and EEPROM save files: reading exact lengths only, setting aside
// a wrong one, the change hash, and writes that never leave half a file.
#include "board/model1.h"
#include "host/saves.h"
#include "tests/startup/temp_tree.h"
#include "common/change_hash.h"
#include "tests/support/binary_file.h"
#include "tests/support/end_to_end_board.h"
#include "tests/support/test_game.h"
#include "tests/support/romset_builder.h"

#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <random>
#include <set>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using startup_test::temp_tree;
namespace fs = std::filesystem;

namespace {

// The test game with a boot word, as the saves see any game.
const test_support::registered_game save_game{{.id = "m1save", .title = "Save test", .boot_word = 0x17F0}};

std::vector<uint8_t> file_bytes(const std::string& path) { return test_support::read_binary(path); }

TEST(SaveFiles, OnlyTheExactLengthIsReadAndAWrongOneIsSetAside) {
    const struct {
        std::size_t nvram;  // bytes in nvram.sav
        std::size_t eeprom; // bytes in eeprom.sav
        bool nvram_taken, eeprom_taken;
    } cases[] = {
        {65535, 0, false, false}, {65537, 127, false, false}, {65536, 129, true, false}, {65536, 128, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nvram) + " / " + std::to_string(c.eeprom) + " bytes");
        temp_tree t;
        auto m = test_support::make_end_to_end_board("m1save");
        const save_paths paths = make_save_paths(*m, t.path());
        ASSERT_EQ(paths.eeprom, t.path("eeprom.sav")) << "no low-level I/O board: the machine's own image";
        test_support::write_bytes(paths.nvram, std::vector<uint8_t>(c.nvram, 0x12));
        test_support::write_bytes(paths.eeprom, std::vector<uint8_t>(c.eeprom, 0x34));
        std::vector<uint8_t> fallback(128, 0x56);
        int asked = 0;
        testing::internal::CaptureStderr();
        read_saves(*m, paths, [&] {
            ++asked;
            return fallback;
        });
        const std::string log = testing::internal::GetCapturedStderr();
        const auto eeprom = eeprom_image(*m);
        EXPECT_TRUE(std::all_of(m->backup_ram.begin(), m->backup_ram.end(),
                                [&](uint8_t b) { return b == (c.nvram_taken ? 0x12 : 0xFF); }));
        EXPECT_TRUE(std::all_of(eeprom.begin(), eeprom.end(),
                                [&](uint8_t b) { return b == (c.eeprom_taken ? 0x34 : 0x56); }));
        EXPECT_EQ(asked, c.eeprom_taken ? 0 : 1) << "the host's default only when the file gives nothing";
        // A wrong length is kept aside, never overwritten by the first save.
        EXPECT_EQ(fs::exists(paths.nvram + ".bad"), !c.nvram_taken);
        EXPECT_EQ(fs::exists(paths.eeprom + ".bad"), !c.eeprom_taken);
        EXPECT_EQ(fs::exists(paths.nvram), c.nvram_taken);
        if (!c.nvram_taken) {
            EXPECT_EQ(file_bytes(paths.nvram + ".bad").size(), c.nvram);
            EXPECT_NE(log.find("nvram.sav has " + std::to_string(c.nvram) + " bytes, not 65536: ignored and kept as "),
                      std::string::npos)
                << log;
        }
    }
}

TEST(SaveFiles, ADefaultOfAnotherLengthLeavesThePowerOnImage) {
    temp_tree t;
    auto m = test_support::make_end_to_end_board("m1save");
    const auto power_on = eeprom_image(*m);
    read_saves(*m, make_save_paths(*m, t.path()), [] { return std::vector<uint8_t>(127, 0x56); });
    EXPECT_EQ(eeprom_image(*m), power_on);
}

TEST(SaveFiles, TheChangeHashFoldsNvramThenEeprom) {
    EXPECT_EQ(m1::change_hash{}.add('a').add('b').add('c').value, 0xe16801510db89efdull);
    auto m = test_support::make_end_to_end_board("m1save");
    const uint64_t base = input_ram_hash(*m);
    m1::change_hash expected;
    expected.add_all(std::span<const uint8_t>(m->backup_ram));
    const auto eeprom = eeprom_image(*m);
    expected.add_all(std::span<const uint8_t>(eeprom));
    EXPECT_EQ(base, expected.value);
    // One byte anywhere in either changes it; the first and the last of each.
    for (uint8_t* byte : {&m->backup_ram.front(), &m->backup_ram.back(), m->io_window_ram + 0x100,
                          m->io_window_ram + 0x17F}) {
        const uint8_t old = *byte;
        *byte ^= 1;
        EXPECT_NE(input_ram_hash(*m), base);
        *byte = old;
    }
    EXPECT_EQ(input_ram_hash(*m), base);
}

TEST(SaveFiles, AWriteReplacesTheWholeFileAndAStaleTemporary) {
    temp_tree t;
    const std::string path = t.file("nvram.sav", "old");
    t.file("nvram.sav.tmp", "a stale half-written temporary");
    const std::vector<uint8_t> bytes(65536, 0x5A);
    ASSERT_TRUE(write_save_file(path, bytes.data(), bytes.size()));
    EXPECT_EQ(file_bytes(path), bytes);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(SaveFiles, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    const std::vector<uint8_t> bytes(128, 0x5A);
    {
        // A folder that can't be written to (root writes anywhere: skipped).
        temp_tree t;
        const std::string folder = t.folder("locked");
        const std::string path = t.file("locked/eeprom.sav", "old");
        ::chmod(folder.c_str(), 0555);
        if (::access(folder.c_str(), W_OK) != 0) {
            EXPECT_FALSE(write_save_file(path, bytes.data(), bytes.size()));
            EXPECT_EQ(startup_test::read_text(path), "old");
            EXPECT_FALSE(fs::exists(path + ".tmp"));
        }
        ::chmod(folder.c_str(), 0755);
    }
    {
        // The rename fails: a folder stands where the file should go.
        temp_tree t;
        const std::string path = t.folder("nvram.sav");
        t.file("nvram.sav/inside", "old");
        EXPECT_FALSE(write_save_file(path, bytes.data(), bytes.size()));
        EXPECT_EQ(startup_test::read_text(path + "/inside"), "old");
        EXPECT_FALSE(fs::exists(path + ".tmp"));
    }
}

TEST(SaveFiles, AFailedWriteAtTheEndIsLogged) {
    temp_tree t;
    auto m = test_support::make_end_to_end_board("m1save");
    save_paths paths = make_save_paths(*m, t.path());
    t.folder("nvram.sav/x");  // a folder where the file should go
    testing::internal::CaptureStderr();
    write_saves(*m, paths);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "couldn't save " + paths.nvram + "\n");
    EXPECT_EQ(file_bytes(paths.eeprom).size(), 128u) << "the other file is still written";
}

} // namespace

namespace {

// How many times the torn-write tests kill a writer; M1_TEST_KILLS gives
// another count (a long soak, say).
int kill_count(int fallback) {
    const char* text = std::getenv("M1_TEST_KILLS");
    return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// A child rewriting the file in a loop, each version one byte value
// throughout, killed at a random moment: the file is always one whole version.
TEST(SaveFiles, AWriterKilledAtAnyMomentLeavesOneWholeVersion) {
    temp_tree t;
    const std::string path = t.path("nvram.sav");
    std::mt19937 random(12345);
    int checked = 0;
    std::set<uint8_t> versions;
    // One write's time here (a sanitized build on a loaded machine is many
    // times slower): the kill falls within a child's next few writes.
    const auto before = std::chrono::steady_clock::now();
    {
        const std::vector<uint8_t> first(nvram_size, 0xA5);
        ASSERT_TRUE(write_save_file(path, first.data(), first.size()));
    }
    const auto one_write =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before).count();
    const auto longest = static_cast<useconds_t>(std::max<int64_t>(3000, 3 * one_write));
    for (int kill = 0, kills = kill_count(200); kill < kills; ++kill) {
        // The child says when its first version is in place, so that every
        // kill meets one of its writes, however late the child got going.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            std::vector<uint8_t> bytes(nvram_size);
            for (uint8_t v = static_cast<uint8_t>(kill * 7);; ++v) {
                std::fill(bytes.begin(), bytes.end(), v);
                write_save_file(path, bytes.data(), bytes.size());
                if (ready[1] >= 0) {
                    const char one = 1;
                    (void)!::write(ready[1], &one, 1);
                    ::close(ready[1]);
                    ready[1] = -1;
                }
            }
        }
        ::close(ready[1]);
        char one = 0;
        (void)!::read(ready[0], &one, 1);
        ::close(ready[0]);
        ::usleep(std::uniform_int_distribution<useconds_t>(0, longest)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (!fs::exists(path)) continue;  // killed before its first rename
        const std::vector<uint8_t> bytes = file_bytes(path);
        ASSERT_EQ(bytes.size(), nvram_size) << "kill " << kill;
        ASSERT_TRUE(std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == bytes[0]; }))
            << "kill " << kill << ": a mix of two versions";
        versions.insert(bytes[0]);
        ++checked;
    }
    EXPECT_GT(checked, 0);
    EXPECT_GT(versions.size(), 1u) << "the kills met different versions";
}

} // namespace
