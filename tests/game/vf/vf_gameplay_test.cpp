// Virtua Fighter's EEPROM settings through the facade, in both places the
// image lives (a low-level I/O board's 93C46, or the game's copy in the I/O
// window), and on a machine of another game.
#include "game/vf/vf_gameplay.h"

#include "board/model1.h"
#include "game/eeprom_words.h"
#include "game/registry.h"
#include "game/vr/vr_game.h"
#include "tests/support/synthetic_machine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

using game::vf::gameplay;
using test_support::synthetic_machine;
using words = std::array<uint16_t, 64>;

// CRC-16/XMODEM bit by bit, against the parameters' published check value.
uint16_t reference_crc(const uint8_t* data, std::size_t length) {
    // Zero start and no final XOR; the mask below keeps the 32-bit variable to 16 bits.
    uint32_t reg = 0;
    for (std::size_t i = 0; i < length; ++i)
        for (int bit = 7; bit >= 0; --bit) {
            // Message bits go in highest first, and the outgoing bit must be read before the shift
            // below discards it.
            const bool top = ((reg >> 15) ^ (data[i] >> bit)) & 1;
            reg = (reg << 1) & 0xFFFF;
            if (top) reg ^= 0x1021;
        }
    return uint16_t(reg);
}

// The reference is held to the check value too, since the later tests judge the stored checksum by
// it.
TEST(VfEeprom, TheChecksumIsCrc16Xmodem) {
    const char* check = "123456789";
    const auto* bytes = reinterpret_cast<const uint8_t*>(check);
    EXPECT_EQ(reference_crc(bytes, 9), 0x31C3);
    EXPECT_EQ(game::vf::crc16_xmodem(bytes, 9), 0x31C3);
    // 112 bytes is the length of words 8 to 63; a nonzero starting value would give something
    // other than 0 here.
    std::array<uint8_t, 112> zeros{};
    EXPECT_EQ(game::vf::crc16_xmodem(zeros.data(), zeros.size()), 0);
}

// Each test runs with and without the low-level board. The helpers use the shared read and write
// functions, so the bodies needn't know where the image lives.
class VfEepromForms : public ::testing::TestWithParam<bool> {
protected:
    synthetic_machine m{"vf", {.io_board = GetParam()}};
    // Must stay below the machine: members are built in order of declaration, and this one takes
    // the machine.
    gameplay vf{m.machine()};

    // An image as the game leaves it: the header, the given words, a stale checksum.
    void put(words w) {
        // The ASCII letters SEGA, two to a word, written over whatever the caller had there. Word
        // 4 is stored as given, so a test can tell whether a setter rewrote it.
        w[0] = 0x5345, w[1] = 0x4741;
        game::eeprom_bytes b{};
        for (int i = 0; i < 64; ++i) b[2 * i] = uint8_t(w[i] >> 8), b[2 * i + 1] = uint8_t(w[i]);
        game::write_eeprom_bytes(m.machine(), b);
    }
    words image() {
        const game::eeprom_bytes b = game::read_eeprom_bytes(m.machine());
        words w{};
        for (int i = 0; i < 64; ++i) w[i] = uint16_t(b[2 * i] << 8 | b[2 * i + 1]);
        return w;
    }
    // Word 4 holds the byte-swapped CRC of words 8 to 63 taken high byte first.
    void expect_checksum() {
        const game::eeprom_bytes b = game::read_eeprom_bytes(m.machine());
        const uint16_t crc = reference_crc(b.data() + 16, 112);
        // A CRC of 0x31C3 is expected in the word as 0xC331.
        EXPECT_EQ(image()[4], uint16_t(crc << 8 | crc >> 8));
    }
};

TEST_P(VfEepromForms, CoinSettingInTheHighBytesOfWords8And10) {
    words w{};
    w[4] = 0xDEAD;
    // The high byte of word 8 is the setting's upper half and that of word 10 its lower, so this
    // reads as 0x12AB. The low bytes 0x34 and 0x56 must survive a write.
    w[8] = 0x1234, w[10] = 0xAB56, w[63] = 0x0102;
    put(w);
    EXPECT_EQ(vf.coin_setting(), 0x12AB);
    EXPECT_FALSE(vf.set_coin_setting(0x12AB));
    EXPECT_EQ(image()[4], 0xDEAD) << "an unchanged value leaves even a wrong checksum";
    EXPECT_TRUE(vf.set_coin_setting(0x0102));
    EXPECT_EQ(image()[8], 0x0134);
    EXPECT_EQ(image()[10], 0x0256);
    EXPECT_EQ(vf.coin_setting(), 0x0102);
    expect_checksum();
}

TEST_P(VfEepromForms, AssignmentsAreClampedIntoTheirRanges) {
    words w{};
    w[24] = 0x0709;  // both bytes above 5
    w[16] = 0x0100, w[29] = 0x0000, w[27] = 0x0001, w[13] = 0xFF00;
    put(w);
    // Bytes out of range read clamped (0x07 as 5), and new values are clamped before they're
    // stored: -4 becomes 2 for assignment 0, 9 becomes 3 for assignment 2. What counts as a change
    // goes by the raw byte, so setting assignment 1 to 5 writes over the stored 9 once and reports
    // no change the second time.
    const struct {
        int a, stored_before, set_to;
        bool written;
        int word, shift, stored_after;
    } cases[] = {
        {0, 5, -4, true, 24, 8, 2}, {1, 5, 5, true, 24, 0, 5}, {1, 5, 5, false, 24, 0, 5},
        {2, 1, 9, true, 16, 8, 3},  {3, 0, 0, false, 29, 8, 0}, {4, 1, 0, true, 27, 0, 0},
        {5, 0, 1, true, 13, 0, 1},
    };
    for (const auto& c : cases) {
        const auto a = gameplay::assignment(c.a);
        EXPECT_EQ(vf.assignment_value(a), c.stored_before) << c.a;
        const uint16_t checksum = image()[4];
        EXPECT_EQ(vf.set_assignment(a, c.set_to), c.written) << c.a << " " << c.set_to;
        EXPECT_EQ((image()[c.word] >> c.shift) & 0xFF, c.stored_after) << c.a;
        if (c.written)
            expect_checksum();
        else
            EXPECT_EQ(image()[4], checksum);
        EXPECT_EQ(vf.assignment_value(a), c.stored_after) << c.a;
    }
    EXPECT_EQ(image()[24] & 0xFF00, 0x0200) << "the other byte of a shared word kept";
    EXPECT_EQ(image()[13] >> 8, 0xFF);
    EXPECT_EQ(vf.assignment_value(gameplay::assignment(6)), -1);
    EXPECT_FALSE(vf.set_assignment(gameplay::assignment(6), 1));
}

TEST_P(VfEepromForms, AnImageWithoutTheHeaderIsNeverWritten) {
    words w{};
    w[8] = 0x1200;
    put(w);
    for (const int broken_word : {0, 1}) {
        game::eeprom_bytes b = game::read_eeprom_bytes(m.machine());
        // One flipped bit (0x45 to 0x44, then 0x41 to 0x40) is enough to spoil the header. The
        // same XOR below mends it, so the second round has just word 1 wrong.
        b[2 * broken_word + 1] ^= 1;
        game::write_eeprom_bytes(m.machine(), b);
        EXPECT_EQ(vf.coin_setting(), -1);
        // 5 differs from the stored 0x1200, so false means refused here and not unchanged.
        EXPECT_FALSE(vf.set_coin_setting(5));
        for (int a = 0; a < 6; ++a) {
            EXPECT_EQ(vf.assignment_value(gameplay::assignment(a)), -1);
            EXPECT_FALSE(vf.set_assignment(gameplay::assignment(a), 1));
        }
        EXPECT_EQ(game::read_eeprom_bytes(m.machine()), b);
        b[2 * broken_word + 1] ^= 1;
        game::write_eeprom_bytes(m.machine(), b);
    }
}

INSTANTIATE_TEST_SUITE_P(BothImages, VfEepromForms, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "IoBoard" : "IoWindow"; });

// Without a low-level board the game's copy has every word high byte first.
TEST(VfEeprom, TheWindowCopyStaysByteSwapped) {
    synthetic_machine m("vf");
    // Filled directly, past the write helper, to pin the byte layout itself: word 8 begins at byte
    // 16 and word 10 at byte 20.
    uint8_t* copy = m->io_window_ram + 0x100;
    std::memset(copy, 0, 128);
    copy[0] = 'S', copy[1] = 'E', copy[2] = 'G', copy[3] = 'A';
    copy[16] = 0x12, copy[17] = 0x34, copy[20] = 0xAB, copy[21] = 0x56;
    gameplay vf(m.machine());
    EXPECT_EQ(vf.coin_setting(), 0x12AB);
    ASSERT_TRUE(vf.set_coin_setting(0x0102));
    const uint8_t expected_start[] = {'S', 'E', 'G', 'A'};
    EXPECT_EQ(std::memcmp(copy, expected_start, 4), 0);
    EXPECT_EQ(copy[16], 0x01);
    EXPECT_EQ(copy[17], 0x34);
    EXPECT_EQ(copy[20], 0x02);
    EXPECT_EQ(copy[21], 0x56);
    const uint16_t crc = reference_crc(copy + 16, 112);
    EXPECT_EQ(copy[8], crc & 0xFF) << "word 4 byte-swapped, then stored high byte first";
    EXPECT_EQ(copy[9], crc >> 8);
}

TEST(VfEeprom, AnotherGamesMachineIsLeftAlone) {
    // Makes sure "vr" is a registered game, so that the refusals below don't come from an unknown
    // name.
    ASSERT_EQ(game::find("vr"), game::vr::PROFILE.id);
    synthetic_machine m("vr", {.io_board = true});
    game::eeprom_bytes b{};
    // The header is valid and a coin byte is set, leaving the game as the reason to refuse.
    b[0] = 'S', b[1] = 'E', b[2] = 'G', b[3] = 'A', b[16] = 0x12;
    game::write_eeprom_bytes(m.machine(), b);
    gameplay vf(m.machine());
    EXPECT_EQ(vf.coin_setting(), -1);
    EXPECT_FALSE(vf.set_coin_setting(3));
    EXPECT_EQ(vf.assignment_value(gameplay::assignment::third), -1);
    EXPECT_FALSE(vf.set_assignment(gameplay::assignment::third, 2));
    EXPECT_EQ(game::read_eeprom_bytes(m.machine()), b);
}

} // namespace
