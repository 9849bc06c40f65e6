// The periodic saves of two-cabinet play through the save writer's thread,
// and a save made at once while older images are still queued.
#include "host/saves.h"
#include "tests/link/session_fixture.h"
#include "tests/support/binary_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using session_test::fake_host;
using startup_test::temp_tree;

namespace {

// The writer's queue lands before a save made now, and a queued save is
// only the machine's images.
TEST(CabinetSaves, QueuedSavesAndSavesNow) {
    temp_tree t;
    const std::string d = t.folder("data");
    fake_host::script script;
    session_state s;
    session_test::start_scripted_session(s, d, script);
    s.on_demand = false;
    ASSERT_TRUE(boot_cabinet(s, 0));
    ASSERT_TRUE(boot_cabinet(s, 1));
    s.player_count = 2;
    // A slow disk: the queued images are still being written when the save comes.
    s.saves = std::make_unique<save_writer>([](const std::string& path, const uint8_t* data, std::size_t size) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return write_save_file(path, data, size);
    });
    session_cabinet& first = *s.cabinets[0];
    std::fill(first.backup_ram.begin(), first.backup_ram.end(), 0x01);
    queue_cabinet_saves(s);
    std::fill(first.backup_ram.begin(), first.backup_ram.end(), 0x02);
    ASSERT_TRUE(save_cabinet_files(s));
    s.saves->stop();
    EXPECT_EQ(test_support::read_binary(d + "/nvram.sav"), std::vector<uint8_t>(nvram_size, 0x02)) << "the newer image stays";
    EXPECT_EQ(script.commits, 2);

    // A queued save: the images of every cabinet, no settings, nothing committed.
    temp_tree t2;
    const std::string d2 = t2.folder("data");
    fake_host::script quiet;  // outlives the session, whose hosts read it to the end
    session_state q;
    session_test::start_session(q, d2);
    q.make_host = session_test::fake_hosts(quiet);
    ASSERT_TRUE(boot_cabinet(q, 0));
    ASSERT_TRUE(boot_cabinet(q, 1));
    q.player_count = 2;
    q.saves = std::make_unique<save_writer>(write_save_file);
    queue_cabinet_saves(q);
    q.saves->stop();
    for (const std::string& folder : {d2, d2 + "/two-cabinets/2"}) {
        EXPECT_EQ(test_support::read_binary(folder + "/nvram.sav").size(), nvram_size) << folder;
        EXPECT_EQ(test_support::read_binary(folder + "/eeprom_93c46.sav").size(), 128u) << folder;
        EXPECT_FALSE(std::filesystem::exists(folder + "/settings.ini")) << folder;
    }
    EXPECT_EQ(quiet.commits, 0);
}

} // namespace
