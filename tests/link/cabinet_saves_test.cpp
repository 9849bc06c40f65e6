// The saves of two-cabinet play's cabinets: reading them at a cabinet's
// boot (missing, wrong, old places, the host's default EEPROM), writing them
// at once (LAN baselines, players who don't play, a cabinet that can't be
// written).
#include "host/saves.h"
#include "tests/link/session_fixture.h"
#include "tests/support/binary_file.h"
#include "tests/support/has_text.h"
#include "tests/support/romset_builder.h"

#include <gtest/gtest.h>

#include <filesystem>

using session_test::fake_host;
using startup_test::temp_tree;

namespace {

std::vector<uint8_t> bytes_of(const std::string& path) { return test_support::read_binary(path); }

// One save read into a cabinet: the exact length only, a missing file
// leaving the bytes alone, an EEPROM taking the host's default.
TEST(CabinetSaves, ReadingOneSave) {
    struct Case {
        const char* what;
        std::size_t nvram_file;   // bytes in nvram.sav; 0 none
        std::size_t eeprom_file;  // bytes in eeprom_93c46.sav; 0 none
        std::vector<uint8_t> default_eeprom;
        bool nvram_read, eeprom_read;
        const char* line;  // "" none
    };
    const std::vector<uint8_t> default_image(128, 0x5A);
    const Case cases[] = {
        {"no saves, no default", 0, 0, {}, true, true, ""},
        {"no EEPROM save: the host's default", nvram_size, 0, default_image, true, true, ""},
        {"a default of the wrong length", 0, 0, std::vector<uint8_t>(127, 1), true, false,
         "two cabinets: invalid default EEPROM size for cabinet 1\n"},
        {"127 EEPROM bytes", 0, 127, default_image, true, false, "eeprom_93c46.sav (expected 128 bytes)\n"},
        {"129 EEPROM bytes", 0, 129, {}, true, false, "eeprom_93c46.sav (expected 128 bytes)\n"},
        {"an NVRAM save one byte short", nvram_size - 1, 0, {}, false, true, "nvram.sav (expected 65536 bytes)\n"},
        {"both saves", nvram_size, 128, default_image, true, true, ""},
    };
    temp_tree t;
    const std::string d = t.folder("data");
    fake_host::script script;
    session_state s;
    session_test::start_scripted_session(s, d, script);
    ASSERT_TRUE(boot_cabinet(s, 0));
    session_cabinet& cab = *s.cabinets[0];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(d + "/nvram.sav");
        std::filesystem::remove(d + "/eeprom_93c46.sav");
        if (c.nvram_file) test_support::write_bytes(d + "/nvram.sav", std::vector<uint8_t>(c.nvram_file, 0x12));
        if (c.eeprom_file) test_support::write_bytes(d + "/eeprom_93c46.sav", std::vector<uint8_t>(c.eeprom_file, 0x34));
        script.default_eeprom = c.default_eeprom;
        std::vector<uint8_t> nvram(nvram_size, 0xCC), eeprom(128, 0xCC);
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_cabinet_saves(s, cab, 0, "nvram.sav", nvram.data(), nvram.size(), false), c.nvram_read);
        EXPECT_EQ(read_cabinet_saves(s, cab, 0, "eeprom_93c46.sav", eeprom.data(), eeprom.size(), true), c.eeprom_read);
        const std::string log = testing::internal::GetCapturedStderr();
        if (*c.line) {
            EXPECT_TRUE(test_support::has(log, c.line)) << log;
        } else {
            EXPECT_EQ(log, "");
        }
        if (c.eeprom_file) {
            EXPECT_EQ(bytes_of(d + "/eeprom_93c46.sav").size(), c.eeprom_file) << "left as it was";
        }
        const uint8_t nvram_now = c.nvram_file == nvram_size ? 0x12 : 0xCC;
        if (c.nvram_read) {
            EXPECT_EQ(nvram, std::vector<uint8_t>(nvram_size, nvram_now)) << "missing: kept as it was";
        }
        if (!c.eeprom_read) continue;
        if (c.eeprom_file)
            EXPECT_EQ(eeprom, std::vector<uint8_t>(128, 0x34));
        else if (!c.default_eeprom.empty())
            EXPECT_EQ(eeprom, c.default_eeprom);
        else
            EXPECT_EQ(eeprom, std::vector<uint8_t>(128, 0xCC)) << "the machine keeps its own";
    }
}

// A wrong save stops the boot; without saves the machine keeps what it has
// at power-on.
TEST(CabinetSaves, SavesAtBoot) {
    temp_tree t;
    const std::string d = t.folder("data");
    fake_host::script script;
    session_state s;
    session_test::start_scripted_session(s, d, script);
    test_support::write_bytes(d + "/eeprom_93c46.sav", std::vector<uint8_t>(129, 0x34));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(boot_cabinet(s, 0));
    EXPECT_TRUE(test_support::has(testing::internal::GetCapturedStderr(), "(expected 128 bytes)"));
    std::filesystem::remove(d + "/eeprom_93c46.sav");
    const session_cabinet power_on(copy_rom_set(s.regions));
    ASSERT_TRUE(boot_cabinet(s, 0));
    EXPECT_EQ(s.cabinets[0]->backup_ram, power_on.backup_ram);
    EXPECT_EQ(eeprom_image(*s.cabinets[0]), eeprom_image(power_on));
}

// The game's own options file: read whole at the boot (a file past 1 MiB
// is no save of the game's), written with the cabinet's files.
TEST(CabinetSaves, GameOptionsFile) {
    struct Case {
        const char* what;
        std::size_t bytes;  // 0: no file
        bool boots;
    };
    const Case cases[] = {{"no file", 0, true}, {"a file", 100, true}, {"1 MiB", 1 << 20, true},
                          {"past 1 MiB", (1 << 20) + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_tree t;
        const std::string d = t.folder("data");
        const std::string file = d + "/two-cabinets/2/options.txt";
        if (c.bytes) t.file("data/two-cabinets/2/options.txt", std::string(c.bytes, 'o'));
        fake_host::script script;
        script.options_file = "options.txt";
        session_state s;
        session_test::start_scripted_session(s, d, script);
        s.on_demand = false;
        testing::internal::CaptureStderr();
        EXPECT_EQ(boot_cabinet(s, 1), c.boots);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(s.cabinets[1]->options_path, file);
        if (!c.boots) {
            EXPECT_TRUE(test_support::has(log, "two cabinets: error reading save " + file + "\n")) << log;
            EXPECT_EQ(script.options_read, "") << "nothing of it reaches the game";
            continue;
        }
        EXPECT_EQ(script.options_read.size(), c.bytes);
        script.options_text = "written";
        s.player_count = 2;  // the cabinet plays: it is saved
        ASSERT_TRUE(save_cabinet_files(s));
        EXPECT_EQ(bytes_of(file), (std::vector<uint8_t>{'w', 'r', 'i', 't', 't', 'e', 'n'}));
    }
}

// Player 1's saves from the old place are read, and saved in the data folder.
TEST(CabinetSaves, OldPlayerOneSavesMoveToTheDataFolder) {
    temp_tree t;
    const std::string d = t.folder("data");
    t.folder("data/two-cabinets/1");
    test_support::write_bytes(d + "/two-cabinets/1/nvram.sav", std::vector<uint8_t>(nvram_size, 0x21));
    test_support::write_bytes(d + "/two-cabinets/1/eeprom_93c46.sav", std::vector<uint8_t>(128, 0x43));
    fake_host::script script;
    session_state s;
    session_test::start_scripted_session(s, d, script);
    ASSERT_TRUE(boot_cabinet(s, 0));
    EXPECT_EQ(s.cabinets[0]->backup_ram, std::vector<uint8_t>(nvram_size, 0x21));
    s.on_demand = false;
    ASSERT_TRUE(save_cabinet_files(s));
    EXPECT_EQ(bytes_of(d + "/nvram.sav"), std::vector<uint8_t>(nvram_size, 0x21));
    EXPECT_EQ(bytes_of(d + "/eeprom_93c46.sav"), std::vector<uint8_t>(128, 0x43));
    EXPECT_TRUE(std::filesystem::exists(d + "/settings.ini"));
}

// During a LAN game cabinet 1 keeps the player's own EEPROM and NVRAM range,
// taken when the game started; a baseline that doesn't fit its range is not
// written anywhere.
TEST(CabinetSaves, LanBaselinesGoIntoCabinetOnesFiles) {
    struct Case {
        const char* what;
        std::size_t offset, length;  // the host's shared range
        std::size_t baseline;        // bytes in the NVRAM baseline
        bool written;
    };
    const Case cases[] = {
        {"a baseline of the range", 0x100, 16, 16, true},
        {"a baseline longer than the range", 0x100, 16, 17, false},
        {"a range past the NVRAM", nvram_size - 8, 16, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_tree t;
        const std::string d = t.folder("data");
        fake_host::script script;
        script.shared_range = {c.offset, c.length};
        session_state s;
        session_test::start_scripted_session(s, d, script);
        s.on_demand = false;
        ASSERT_TRUE(boot_cabinet(s, 0));
        session_cabinet& cab = *s.cabinets[0];
        std::fill(cab.backup_ram.begin(), cab.backup_ram.end(), 0x77);
        s.lan_eeprom_baseline.assign(128, 0xE1);
        s.lan_nvram_baseline.assign(c.baseline, 0xB2);
        ASSERT_TRUE(save_cabinet_files(s));
        std::vector<uint8_t> nvram(nvram_size, 0x77);
        if (c.written) std::fill_n(nvram.begin() + c.offset, c.length, 0xB2);
        EXPECT_EQ(bytes_of(d + "/nvram.sav"), nvram);
        EXPECT_EQ(bytes_of(d + "/eeprom_93c46.sav"), s.lan_eeprom_baseline);
        EXPECT_EQ(script.commits, 0) << "the held EEPROM is the player's: nothing is committed into the shared one";
        EXPECT_EQ(cab.backup_ram, std::vector<uint8_t>(nvram_size, 0x77)) << "the machine keeps its shared values";
    }
}

// With two players of four, players 3 and 4 keep their controls in their
// folders; a cabinet whose folder can't be written is named and the others
// are still saved.
TEST(CabinetSaves, SavingEveryPlayer) {
    temp_tree t;
    const std::string d = t.folder("data");
    fake_host::script script;
    session_state s;
    session_test::start_scripted_session(s, d, script);
    ASSERT_TRUE(boot_cabinet(s, 0));
    ASSERT_TRUE(boot_cabinet(s, 1));
    s.player_count = 2;
    for (int p = 0; p < 4; ++p) s.players[p].controls.keys[0] = 40 + p;  // each player's own first key
    s.cabinets[1]->save_folder = d + "/nvram.sav/2";  // a file stands where its folder should be

    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_cabinet_files(s));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(test_support::has(log, "two cabinets: could not save " + d + "/nvram.sav/2\n")) << log;
    EXPECT_FALSE(test_support::has(log, "could not save " + d + "\n")) << log;
    EXPECT_EQ(bytes_of(d + "/nvram.sav").size(), nvram_size) << "cabinet 1 is still saved";
    EXPECT_EQ(s.cabinets[0]->settings.players[0].keys[0], 40) << "the player's controls go with the cabinet";
    for (int n = 3; n <= 4; ++n) {
        settings_map map;
        ASSERT_TRUE(read_settings_map(d + "/two-cabinets/" + std::to_string(n) + "/settings.ini", map)) << n;
        app_settings read;
        read_settings_file(read, d + "/two-cabinets/" + std::to_string(n) + "/settings.ini", game::vr::CONTROLS,
                           nullptr);
        EXPECT_EQ(read.players[0].keys[0], 40 + n - 1) << "player " << n;
    }
}

} // namespace
