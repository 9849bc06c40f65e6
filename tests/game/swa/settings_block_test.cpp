// The "S32A" settings block: its checksum against polynomial long division,
// and the readers and writers on a synthetic machine in both EEPROM forms.
#include "game/swa/settings_block.h"

#include "board/model1io.h"
#include "game/eeprom_words.h"
#include "tests/support/synthetic_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

using game::swa::game_assignment;
using test_support::synthetic_machine;

// The remainder of the bit string start word ++ data modulo
// x^16 + x^12 + x^5 + 1, by long division one bit at a time.
uint16_t divided(uint32_t start, const std::vector<uint8_t>& data) {
    // Only the upper 24 bits of start go in, so 0xDEBDEB00 contributes DE BD EB and its low byte
    // is dropped. No zero bits are appended after the data, so this is the remainder of the
    // message itself.
    std::vector<uint8_t> bits;
    for (int i = 23; i >= 0; --i) bits.push_back((start >> (8 + i)) & 1);
    for (uint8_t byte : data)
        for (int i = 7; i >= 0; --i) bits.push_back((byte >> i) & 1);
    // Each set leading bit is cancelled by the 17-bit divisor laid under it. Stopping at i + 16 <
    // size keeps the divisor inside the string and leaves the last 16 bits as the remainder; with
    // no data, the 24 start bits take 8 steps.
    for (std::size_t i = 0; i + 16 < bits.size(); ++i)
        if (bits[i])
            for (int k = 0; k <= 16; ++k) bits[i + k] ^= (0x11021 >> (16 - k)) & 1;
    uint16_t r = 0;
    for (std::size_t i = bits.size() - 16; i < bits.size(); ++i) r = uint16_t(r << 1 | bits[i]);
    return r;
}

TEST(SwaSettingsBlock, ChecksumIsTheRemainderOfTheStartWordAndTheData) {
    std::vector<uint8_t> data;
    uint32_t seed = 12345;
    // Length 0 checks the start word alone, and 58 is the span the block's own checksum covers,
    // bytes 10 to 67.
    for (std::size_t length : {0u, 1u, 2u, 7u, 58u, 200u}) {
        data.resize(length);
        for (uint8_t& b : data) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
        EXPECT_EQ(game::swa::settings_crc(data.data(), data.size()), divided(0xDEBDEB00u, data)) << length;
        // The call above relies on the default start word; this one shows that a start word passed
        // in replaces it.
        EXPECT_EQ(game::swa::settings_crc(data.data(), data.size(), 0x000DEB00u), divided(0x000DEB00u, data))
            << length;
    }
}

// A valid block as the game leaves it, with the given assignments and coins.
std::array<uint8_t, 128> game_block(std::array<uint8_t, 4> assignments = {1, 1, 1, 0}, uint64_t coins = 0x0102030405) {
    std::array<uint8_t, 128> b{};
    b[0] = 'S', b[1] = '3', b[2] = '2', b[3] = 'A';
    // The filler runs from 0x34 to 0x73 with no value repeated, so a byte that lands in the wrong
    // place shows. Bytes 4 to 7 are outside both the checksum and the mirror.
    for (int i = 4; i < 68; ++i) b[i] = uint8_t(0x30 + i);
    b[29] = assignments[0], b[30] = assignments[1], b[31] = assignments[2], b[14] = assignments[3];
    // The coin value is stored high byte first: 0x0102030405 puts 01 at byte 15 and 05 at byte 19.
    // The checksum below goes the other way, low byte first.
    for (int i = 0; i < 5; ++i) b[15 + i] = uint8_t(coins >> (8 * (4 - i)));
    // The sum has to come after every write to bytes 10 to 67, and the copy after the sum, because
    // the 60 mirrored bytes start with the checksum.
    const uint16_t sum = game::swa::settings_crc(b.data() + 10, 58);
    b[8] = uint8_t(sum), b[9] = uint8_t(sum >> 8);
    std::copy(b.begin() + 8, b.begin() + 68, b.begin() + 68);
    return b;
}

std::array<uint8_t, 128> ram_block(synthetic_machine& m) {
    std::array<uint8_t, 128> b{};
    // backup_ram is indexed from 0x400000, so the block's machine address is turned into an offset
    // first.
    std::copy_n(m->backup_ram.begin() + (game::swa::settings_block_address - 0x400000), 128, b.begin());
    return b;
}

// Runs each test on both EEPROM forms. With the parameter true the machine has an io_board, which
// holds the EEPROM as 16-bit words; with false that pointer is null and the image is plain bytes
// at io_window_ram + 0x100.
class SwaSettingsForms : public ::testing::TestWithParam<bool> {
protected:
    synthetic_machine m{"swa", {.io_board = GetParam()}};
    void put(const std::array<uint8_t, 128>& b) { m.poke_bytes(game::swa::settings_block_address, b.data(), 128); }
    // The EEPROM as the game reads it back: word i's high half is block byte 2i.
    std::array<uint8_t, 128> eeprom() { return game::read_eeprom_bytes(m.machine()); }
};

TEST_P(SwaSettingsForms, AOneBitBadChecksumRefusesEverything) {
    std::array<uint8_t, 128> b = game_block();
    // Only the first copy of the checksum is damaged. The mirror at byte 68 keeps the right one,
    // so the refusals below also show that the mirror is no fallback.
    b[8] ^= 0x10;
    put(b);
    const auto eeprom_before = eeprom();
    for (int a = 0; a < 4; ++a) {
        EXPECT_EQ(game::swa::game_assignment_value(m.machine(), game_assignment(a)), -1);
        EXPECT_FALSE(game::swa::set_game_assignment(m.machine(), game_assignment(a), 0));
    }
    EXPECT_EQ(game::swa::coin_setting(m.machine()), -1);
    EXPECT_FALSE(game::swa::set_coin_setting(m.machine(), 7));
    // A refused write must not repair the block either: the flipped bit is still there.
    EXPECT_EQ(ram_block(m), b);
    EXPECT_EQ(eeprom(), eeprom_before);
    // Without the tag too.
    b = game_block();
    // The tag lies outside the checksummed bytes, so the checksum still matches and the tag alone
    // causes the refusal.
    b[3] = 'B';
    put(b);
    EXPECT_EQ(game::swa::game_assignment_value(m.machine(), game_assignment::first), -1);
    EXPECT_FALSE(game::swa::set_game_assignment(m.machine(), game_assignment::first, 1));
    EXPECT_EQ(ram_block(m), b);
}

TEST_P(SwaSettingsForms, AssignmentsStoreTheirBiasedChoiceInBothImages) {
    // The first three assignments are stored one higher than their choice, so 1 reads as 0 and 3
    // as 2. The fourth has no bias: its stored 1 reads as 1.
    put(game_block({1, 2, 3, 1}));
    EXPECT_EQ(game::swa::game_assignment_value(m.machine(), game_assignment::first), 0);
    EXPECT_EQ(game::swa::game_assignment_value(m.machine(), game_assignment::third), 2);
    EXPECT_EQ(game::swa::game_assignment_value(m.machine(), game_assignment::fourth), 1);
    // The rows run in order on one block, and a refused row expects the byte an earlier row left:
    // assignment 4 does not exist, so byte 29 still holds the 5 from choice 4. Storing the choice
    // already held counts as written, unlike an unchanged coin setting.
    const struct {
        int assignment, choice;
        bool written;
        int byte, stored;
    } cases[] = {
        {3, 1, true, 14, 1}, {3, 2, false, 14, 1}, {0, 4, true, 29, 5}, {0, 5, false, 29, 5},
        {1, -1, false, 30, 2}, {2, 0, true, 31, 1}, {4, 0, false, 29, 5}, {2, 0, true, 31, 1},
    };
    for (const auto& c : cases) {
        const auto a = game_assignment(c.assignment);
        EXPECT_EQ(game::swa::set_game_assignment(m.machine(), a, c.choice), c.written)
            << c.assignment << " " << c.choice;
        const auto b = ram_block(m);
        EXPECT_EQ(b[c.byte], c.stored);
        if (c.written) {
            EXPECT_EQ(game::swa::game_assignment_value(m.machine(), a), c.choice);
        }
        EXPECT_EQ(game::swa::settings_crc(b.data() + 10, 58), uint16_t(b[8] | b[9] << 8));
        EXPECT_TRUE(std::equal(b.begin() + 8, b.begin() + 68, b.begin() + 68)) << "68-127 mirror 8-67";
        EXPECT_EQ(eeprom(), b);
    }
    // EEPROM word 4 holds the checksum with its low byte in the word's high half.
    const auto b = ram_block(m);
    // Word 4 is block bytes 8 and 9; in the window form these are the bytes at 0x100 + 8 and 0x100
    // + 9.
    const uint16_t word4 = m->io_board ? m->io_board->inputs.eeprom[4]
                                       : uint16_t(m->io_window_ram[0x108] << 8 | m->io_window_ram[0x109]);
    EXPECT_EQ(word4, uint16_t(b[8] << 8 | b[9]));
    if (!m->io_board) {
        EXPECT_TRUE(std::equal(b.begin(), b.end(), m->io_window_ram + 0x100)) << "the bytes as they are";
    }
}

TEST_P(SwaSettingsForms, AStoredValueBelowTheBiasReadsAsNone) {
    // Values past the top are refused as well: 6 would be choice 5 where 4 is the highest, and the
    // fourth assignment takes only 0 and 1.
    put(game_block({0, 6, 1, 2}));
    EXPECT_EQ(game::swa::game_assignment_value(m.machine(), game_assignment::first), -1);
    EXPECT_EQ(game::swa::game_assignment_value(m.machine(), game_assignment::second), -1);
    EXPECT_EQ(game::swa::game_assignment_value(m.machine(), game_assignment::third), 0);
    EXPECT_EQ(game::swa::game_assignment_value(m.machine(), game_assignment::fourth), -1);
}

TEST_P(SwaSettingsForms, CoinSettingIsFortyBitsAndAnUnchangedValueWritesNothing) {
    put(game_block({1, 1, 1, 0}, 0x0102030405));
    EXPECT_EQ(game::swa::coin_setting(m.machine()), 0x0102030405);
    const auto eeprom_before = eeprom();
    // The first value needs 41 bits, the second is negative, and the third is what the block
    // already holds. All three return false, so false does not by itself mean a bad value.
    for (long long bad : {0x10000000000LL, -1LL, 0x0102030405LL}) {
        EXPECT_FALSE(game::swa::set_coin_setting(m.machine(), bad)) << bad;
        EXPECT_EQ(eeprom(), eeprom_before) << "the EEPROM is not written again";
    }
    EXPECT_TRUE(game::swa::set_coin_setting(m.machine(), 0xFFFFFFFFFFLL));
    const auto b = ram_block(m);
    EXPECT_TRUE(std::all_of(b.begin() + 15, b.begin() + 20, [](uint8_t x) { return x == 0xFF; }));
    EXPECT_EQ(game::swa::coin_setting(m.machine()), 0xFFFFFFFFFFLL);
    EXPECT_TRUE(std::equal(b.begin() + 8, b.begin() + 68, b.begin() + 68));
    EXPECT_EQ(eeprom(), b);
}

INSTANTIATE_TEST_SUITE_P(EepromForms, SwaSettingsForms, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LowLevelBoard" : "WindowCopy"; });

} // namespace
