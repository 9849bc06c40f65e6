/*
 * Checks the functions that read and change the game's settings in its 128-byte EEPROM image,
 * including their return values and their exact error output. A table of cases runs on both
 * storage forms: each case fills the image, then calls getters and setters while standard error is
 * captured. Stored checksums are compared with a separate bitwise CRC, so a fault in the tested
 * one can't hide itself. The remaining tests compare the two forms word by word and cover an image
 * that was never filled and a program ROM too short for the coinage table.
 */
#include "game/vr/eeprom.h"

#include "tests/support/vr_machine.h"

#include <gtest/gtest.h>

#include <functional>

using namespace game::vr;
using test_support::make_vr_machine;
using test_support::vr_eeprom_bytes;
using test_support::vr_eeprom_fields;
using test_support::write_vr_eeprom;

namespace {

// CRC-16/XMODEM the long way: the message followed by 16 zero bits, divided
// bit by bit by 0x11021.
uint16_t reference_crc(const uint8_t* data, std::size_t size) {
    uint32_t reg = 0;
    auto feed = [&](int bit) {
        reg = reg << 1 | uint32_t(bit);
        // A set bit 16 means the divisor fits; the XOR clears that bit again, so the remainder
        // never exceeds 16 bits between steps.
        if (reg & 0x10000) reg ^= 0x11021;
    };
    for (std::size_t i = 0; i < size; ++i)
        for (int b = 7; b >= 0; --b) feed((data[i] >> b) & 1);
    // Without these zeros the last 16 message bits would still sit in the register undivided.
    for (int b = 0; b < 16; ++b) feed(0);
    return uint16_t(reg);
}

uint16_t stored_checksum(model1& m) {
    const auto b = vr_eeprom_bytes(m);
    return uint16_t(b[9] << 8 | b[8]);  // stored with the CRC's low byte first
}

uint16_t expected_checksum(model1& m) {
    const auto b = vr_eeprom_bytes(m);
    // The sum covers bytes 10 to 127, which is 118 bytes; the checksum itself at bytes 8 and 9 is
    // left out.
    return reference_crc(b.data() + 10, 118);
}

TEST(VrEeprom, ChecksumIsXmodem) {
    const char* check = "123456789";
    // 0x31C3 is the well-known XMODEM result for this text. Testing the reference against it too
    // keeps both from being wrong in the same way.
    EXPECT_EQ(eeprom_crc(reinterpret_cast<const uint8_t*>(check), 9), 0x31C3);
    EXPECT_EQ(reference_crc(reinterpret_cast<const uint8_t*>(check), 9), 0x31C3);
}

// Every case runs on both image forms: the low-level board's 93C46 (words in
// host order) and the board's own byte-swapped copy in the I/O window.
struct Case {
    // `check` runs after `fields` are written and inside the capture, so anything it causes to be
    // printed has to be in `log`. An empty `log` demands silence.
    const char* name;
    vr_eeprom_fields fields;
    std::function<void(model1&)> check;
    const char* log;  // exact standard error
};

const Case cases[] = {
    {"getters", {.monitor = 1, .link = 2, .coins = 5, .country = 2, .settings = {7, 1, 3, 2}},
     [](model1& m) {
         // Country 2, Export, reads as language 1, English. The four settings are stored in the
         // order car color, race type, course select, difficulty.
         EXPECT_EQ(monitor_type(m), 1);
         EXPECT_EQ(coin_setting(m), 5);
         EXPECT_EQ(language_value(m), 1);
         EXPECT_EQ(machine_setting_value(m, machine_setting::car_color), 7);
         EXPECT_EQ(machine_setting_value(m, machine_setting::race_type), 1);
         EXPECT_EQ(machine_setting_value(m, machine_setting::course_select), 3);
         EXPECT_EQ(machine_setting_value(m, machine_setting::difficulty), 2);
     },
     ""},
    {"bad checksum is read, then repaired by a write", {.coins = 3, .bad_checksum = true},
     [](model1& m) {
         // Reading doesn't depend on the checksum. A setter that changes something recomputes it
         // over the whole image, which also mends an earlier mismatch.
         EXPECT_NE(stored_checksum(m), expected_checksum(m));
         EXPECT_EQ(coin_setting(m), 3);
         EXPECT_TRUE(set_machine_setting(m, machine_setting::difficulty, 3));
         EXPECT_EQ(stored_checksum(m), expected_checksum(m));
     },
     ""},
    {"coin word 0x1AFF is 26", {.coins = 26},
     [](model1& m) {
         // The coin setting is the high byte of its word, at byte 16: 0x1AFF gives 0x1A = 26
         // whatever byte 17 holds.
         auto b = vr_eeprom_bytes(m);
         b[17] = 0xFF;
         test_support::set_vr_eeprom_bytes(m, b);
         EXPECT_EQ(coin_setting(m), 26);
     },
     ""},
    {"coin word 0x1B00 is invalid", {.coins = 27},
     [](model1& m) { EXPECT_EQ(coin_setting(m), -1); }, "VR: invalid EEPROM coin setting 27\n"},
    {"set_language(1) on U.S. changes nothing", {.country = 1},
     [](model1& m) {
         // The U.S. setting already means English, so the call reports no change and must not turn
         // the country into Export.
         const auto before = vr_eeprom_bytes(m);
         EXPECT_FALSE(set_language(m, 1));
         EXPECT_EQ(vr_eeprom_bytes(m), before);
     },
     ""},
    {"English on a Japanese image writes Export", {.country = 0},
     [](model1& m) {
         EXPECT_TRUE(set_language(m, 1));
         EXPECT_EQ(vr_eeprom_bytes(m)[27], 2);
         EXPECT_EQ(stored_checksum(m), expected_checksum(m));
         EXPECT_TRUE(set_language(m, 0));
         EXPECT_EQ(vr_eeprom_bytes(m)[27], 0);
     },
     ""},
    {"standalone when already standalone", {.link = 0, .bad_checksum = true},
     [](model1& m) {
         // A setter that finds its value already stored returns false and writes nothing, so even
         // a wrong checksum stays as it was.
         const uint16_t before = stored_checksum(m);
         EXPECT_FALSE(set_standalone(m));
         EXPECT_EQ(stored_checksum(m), before);
     },
     ""},
    {"link roles", {.link = 0},
     [](model1& m) {
         // Byte 12 holds 0 for standalone, 1 for master, 2 for slave and 3 for live monitor. Role
         // 3 can be stored, but set_link_player refuses it; set_live_monitor is the way to it.
         EXPECT_TRUE(set_link_player(m, 2));
         EXPECT_EQ(vr_eeprom_bytes(m)[12], 2);
         EXPECT_FALSE(set_link_player(m, 2));
         EXPECT_TRUE(set_live_monitor(m));
         EXPECT_EQ(vr_eeprom_bytes(m)[12], 3);
         EXPECT_TRUE(set_standalone(m));
         EXPECT_FALSE(set_link_player(m, 3));
     },
     "VR: link player must be 1 (master) or 2 (slave)\n"},
    {"coin setting copies its coinage entry", {.coins = 0},
     [](model1& m) {
         auto b = vr_eeprom_bytes(m);
         // A marker in the one neighbouring byte the setter must leave alone.
         b[21] = 0x5A;
         test_support::set_vr_eeprom_bytes(m, b);
         EXPECT_TRUE(set_coin_setting(m, 9));
         b = vr_eeprom_bytes(m);
         const auto entry = test_support::vr_coinage_entry(9);
         EXPECT_EQ(b[16], 9);
         // The four entry bytes don't land in sequence: they go to bytes 17, 20, 18 and 19.
         EXPECT_EQ(b[17], entry[0]);
         EXPECT_EQ(b[20], entry[1]);
         EXPECT_EQ(b[18], entry[2]);
         EXPECT_EQ(b[19], entry[3]);
         EXPECT_EQ(b[21], 0x5A);
         EXPECT_FALSE(set_coin_setting(m, 9));
         EXPECT_FALSE(set_coin_setting(m, 27));
     },
     "VR: invalid coin setting 27; expected 0 through 26\n"},
    {"out-of-range stored values", {.monitor = 2, .country = 3, .settings = {8, 0, 0, 0}},
     [](model1& m) {
         // Each value is one past its highest valid one. The getters return -1 and log the stored
         // value instead of passing it on.
         EXPECT_EQ(monitor_type(m), -1);
         EXPECT_EQ(language_value(m), -1);
         EXPECT_EQ(machine_setting_value(m, machine_setting::car_color), -1);
     },
     "VR: invalid EEPROM monitor type 2; expected 4:3 or 16:9\n"
     "VR: invalid EEPROM country 3; expected Japan, U.S. or Export\n"
     "VR: invalid machine setting at EEPROM byte 22: 8\n"},
    {"argument errors", {},
     [](model1& m) {
         // The snapshot shows that rejected arguments leave the image untouched.
         const auto before = vr_eeprom_bytes(m);
         EXPECT_FALSE(set_machine_setting(m, machine_setting(4), 0));
         EXPECT_FALSE(set_machine_setting(m, machine_setting::race_type, 2));
         EXPECT_FALSE(set_monitor_type(m, 2));
         EXPECT_FALSE(set_language(m, -1));
         EXPECT_EQ(machine_setting_value(m, machine_setting(5)), -1);
         EXPECT_EQ(vr_eeprom_bytes(m), before);
     },
     "VR: invalid machine setting 4\n"
     "VR: invalid value 2 for machine setting 1\n"
     "VR: invalid monitor type 2; expected 0 (4:3) or 1 (16:9)\n"
     "VR: invalid language -1; expected 0 (Japanese) or 1 (English)\n"
     "VR: invalid machine setting 5\n"},
};

TEST(VrEeprom, BothImageForms) {
    for (bool io_board : {false, true}) {
        for (const Case& c : cases) {
            auto m = make_vr_machine({.io_board = io_board});
            ASSERT_EQ(m->io_board != nullptr, io_board);
            // Written before the capture starts, so output from the setup can't end up in the
            // comparison.
            write_vr_eeprom(*m, c.fields);
            testing::internal::CaptureStderr();
            c.check(*m);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log) << c.name << (io_board ? " (93C46)" : " (window)");
        }
    }
}

TEST(VrEeprom, TheTwoFormsHoldTheSameWords) {
    auto window = make_vr_machine({});
    auto low = make_vr_machine({.io_board = true});
    for (model1* m : {window.get(), low.get()}) {
        write_vr_eeprom(*m, {});
        ASSERT_TRUE(set_coin_setting(*m, 4));
    }
    // The window holds each word high byte first; the 93C46 words in host order.
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(uint16_t(window->io_window_ram[0x100 + 2 * k] << 8 | window->io_window_ram[0x101 + 2 * k]),
                  low->io_board->inputs.eeprom[k])
            << k;
}

TEST(VrEeprom, WithoutMagicEverythingIsSilent) {
    auto m = make_vr_machine();
    testing::internal::CaptureStderr();
    // The arguments below are all valid, so each -1 or false comes from the image alone, and an
    // unfilled image isn't logged as an error.
    EXPECT_EQ(coin_setting(*m), -1);
    EXPECT_EQ(monitor_type(*m), -1);
    EXPECT_EQ(language_value(*m), -1);
    EXPECT_EQ(machine_setting_value(*m, machine_setting::difficulty), -1);
    EXPECT_FALSE(set_coin_setting(*m, 26));
    EXPECT_FALSE(set_monitor_type(*m, 0));
    EXPECT_FALSE(set_standalone(*m));
    EXPECT_FALSE(set_language(*m, 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(vr_eeprom_bytes(*m), (std::array<uint8_t, 128>{}));
}

TEST(VrEeprom, CoinageTableMissing) {
    // The table ends at 0xFC6924 + 4 x 27: one byte short of entry 26.
    auto m = make_vr_machine({.program_size = coinage_table + 4 * 26 + 3});
    write_vr_eeprom(*m, {});
    testing::internal::CaptureStderr();
    // The bounds check is made for the wanted entry, not the whole table: entry 25 ends at offset
    // 103 and can still be copied, while entry 26 needs offset 107 and the ROM stops at 106.
    EXPECT_FALSE(set_coin_setting(*m, 26));
    EXPECT_TRUE(set_coin_setting(*m, 25));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "VR: coinage table is missing from the program ROM\n");
}

} // namespace
