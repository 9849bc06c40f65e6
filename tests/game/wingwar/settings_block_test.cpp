// Wing War's "S32AF0" settings block on a synthetic machine: validity, the
// write counter, what each writer writes, the link role and where it falls
// back to, the coin forms and the default block.
#include "game/wingwar/settings_block.h"

#include "board/model1.h"
#include "board/model1io.h"
#include "game/eeprom_words.h"
#include "tests/support/synthetic_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

using test_support::synthetic_machine;
using block = std::array<uint8_t, 128>;
using game::wingwar::settings_block_address;

// backup_ram starts at machine address 0x400000, so taking that base off the block's address gives
// an index into the array.
constexpr std::size_t ram_offset = settings_block_address - 0x400000;

// A valid block: every byte its own value, assignment i set to i (modulo its
// count of values), the coin setting 0x0102030405, stand-alone with role byte
// 1, the counter as given.
block forged_block(uint32_t counter = 5) {
    block b{};
    // The filler goes in first and the fields overwrite it. It runs from 0x40 to 0xBF without
    // repeating, so a field taken from the wrong offset gives a visibly wrong number instead of a
    // lucky zero.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(0x40 + i);
    std::memcpy(b.data(), "S32AF0", 6);
    // The counter is little-endian in bytes 10 to 13: 9998 is 0x270E, stored as 0E 27 00 00.
    for (int i = 0; i < 4; ++i) b[10 + size_t(i)] = uint8_t(counter >> (8 * i));
    // Lowest byte first again, six bytes at 14 to 19, so 0x0102030405 has a zero as its sixth
    // byte.
    const uint8_t coin[6] = {0x05, 0x04, 0x03, 0x02, 0x01, 0x00};
    std::copy(coin, coin + 6, b.begin() + 14);
    for (std::size_t i = 0; i < 7; ++i) {
        const auto& row = game::wingwar::wingwar_assignment_table[i];
        // The modulo keeps the value below the row's count; a stored value outside that range
        // would read back as -1.
        b[row.byte] = uint8_t(int(i) % row.values);
    }
    b[36] = 0;
    b[37] = 1;
    // The sum must come after the fields it covers, and a test that changes one later has to
    // compute it again. Bytes 8 and 9 still hold filler here, yet sealed() gets the same sum once
    // they are filled in, so it does not depend on them.
    const uint16_t sum = game::wingwar::settings_checksum(b.data());
    b[8] = uint8_t(sum);
    b[9] = uint8_t(sum >> 8);
    // Bytes 8 to 67 are repeated at 68 to 127. This is the last step so that the second copy
    // carries the finished checksum too.
    std::copy(b.begin() + 8, b.begin() + 68, b.begin() + 68);
    return b;
}

// Writes the array directly, not through the game's writers, so the counter and checksum arrive
// exactly as forged, even when they are wrong.
void put_ram(synthetic_machine& m, const block& b) { std::copy(b.begin(), b.end(), m->backup_ram.begin() + ram_offset); }
block ram(synthetic_machine& m) {
    block b;
    std::copy_n(m->backup_ram.begin() + ram_offset, b.size(), b.begin());
    return b;
}
// The top byte is widened before the shift because a value of 0x80 or more, shifted by 24 as a
// signed int, would not fit.
uint32_t counter(const block& b) { return b[10] | b[11] << 8 | b[12] << 16 | uint32_t(b[13]) << 24; }
// Asks for more than the readers do: the second copy must match as well as the checksum. It does
// not look at the tag.
bool sealed(const block& b) {
    return std::equal(b.begin() + 8, b.begin() + 68, b.begin() + 68) &&
           uint16_t(b[8] | b[9] << 8) == game::wingwar::settings_checksum(b.data());
}

// Values the writer accepts, two of them at their upper limit: 7 for the first assignment, where 8
// is refused, and 16 for the second, where 17 is refused.
const std::array<int, 7> some_assignments = {7, 16, 12, 0, 3, 9, 1};

TEST(WingwarSettingsBlock, InvalidBlocksReadAsMinusOneAndRefuseWrites) {
    const struct Case {
        const char* name;
        std::size_t byte;
        int change;
    } cases[] = {
        {"tag, first character", 0, 1}, {"tag, last character", 5, 1}, {"checksum off by one", 8, 1},
        {"checksum off by one, down", 8, -1}, {"a checked byte changed", 40, 1},
    };
    synthetic_machine m("wingwar");
    for (const Case& c : cases) {
        block b = forged_block();
        // The change comes after sealing and nothing is summed again, so this single byte is what
        // makes the block invalid.
        b[c.byte] = uint8_t(b[c.byte] + c.change);
        put_ram(m, b);
        // Taken before the refused writes, so the last check can show that they left the EEPROM
        // alone as well as the RAM.
        const game::eeprom_bytes eeprom = game::read_eeprom_bytes(m.machine());
        for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(game::wingwar::assignment_value(m.machine(), i), -1) << c.name;
        EXPECT_EQ(game::wingwar::coin_setting(m.machine()), -1) << c.name;
        // The link role falls back to an EEPROM copy when the RAM block is invalid, so -1 here
        // also means that this machine's EEPROM copy holds no valid block.
        EXPECT_EQ(game::wingwar::link_role(m.machine()), -1) << c.name;
        EXPECT_FALSE(game::wingwar::set_assignments(m.machine(), some_assignments)) << c.name;
        EXPECT_FALSE(game::wingwar::set_coin_setting(m.machine(), 0x0102030405)) << c.name;
        EXPECT_FALSE(game::wingwar::set_link_role(m.machine(), 2)) << c.name;
        EXPECT_EQ(ram(m), b) << c.name;
        EXPECT_EQ(game::read_eeprom_bytes(m.machine()), eeprom) << c.name;
    }
}

TEST(WingwarSettingsBlock, ReadersOfAValidBlock) {
    synthetic_machine m("wingwar");
    block b = forged_block();
    b[23] = 8;  // difficulty has 8 values: 8 is none of them
    // Summed again so that the block stays valid with the bad difficulty inside it. The second
    // copy at byte 68 is left as it was, and the reads below still succeed, so validity does not
    // depend on that copy.
    const uint16_t sum = game::wingwar::settings_checksum(b.data());
    b[8] = uint8_t(sum);
    b[9] = uint8_t(sum >> 8);
    put_ram(m, b);
    // An out-of-range value spoils its own assignment and nothing else: the other six and the coin
    // setting still read normally.
    EXPECT_EQ(game::wingwar::assignment_value(m.machine(), 0), -1);
    for (std::size_t i = 1; i < 7; ++i)
        EXPECT_EQ(game::wingwar::assignment_value(m.machine(), i), int(i) % game::wingwar::wingwar_assignment_table[i].values)
            << i;
    // There are seven assignments, 0 to 6, so index 7 is one past the end and reads as -1.
    EXPECT_EQ(game::wingwar::assignment_value(m.machine(), 7), -1);
    EXPECT_EQ(game::wingwar::coin_setting(m.machine()), 0x0102030405);
}

TEST(WingwarSettingsBlock, EveryWriteCountsSealsAndCopiesIntoTheEeprom) {
    synthetic_machine m("wingwar", {.io_board = true});
    ASSERT_TRUE(m->io_board);
    // Two below the limit: the first two writers each use up one count, and at 10000 the block is
    // worn.
    put_ram(m, forged_block(9998));
    const struct {
        const char* name;
        bool (*write)(model1&);
    } writes[] = {
        {"assignments", [](model1& x) { return game::wingwar::set_assignments(x, some_assignments); }},
        {"coin", [](model1& x) { return game::wingwar::set_coin_setting(x, 0x0A0B0C0D0E); }},
        {"link role", [](model1& x) { return game::wingwar::set_link_role(x, 2); }},
    };
    // 9998 -> 9999 -> 10000, then every writer refuses.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(writes[round].write(m.machine())) << writes[round].name;
        const block b = ram(m);
        EXPECT_EQ(counter(b), 9999u + uint32_t(round));
        EXPECT_TRUE(sealed(b)) << writes[round].name;
        // The board's copy holds the block's bytes in order, byte 2i in word i's high half.
        EXPECT_EQ(game::eeprom_bytes_of(m->io_board->inputs.eeprom), b) << writes[round].name;
        // The first character goes in the high half: 'S' is 0x53 and '3' is 0x33, which makes
        // 0x5333.
        EXPECT_EQ(m->io_board->inputs.eeprom[0], 0x5333) << "\"S3\"";
    }
    // The coin write came after the assignments, so finding 16 here shows that a writer keeps the
    // fields it does not own.
    EXPECT_EQ(game::wingwar::assignment_value(m.machine(), 1), 16);
    EXPECT_EQ(game::wingwar::coin_setting(m.machine()), 0x0A0B0C0D0E);
    const block worn = ram(m);
    for (const auto& w : writes) EXPECT_FALSE(w.write(m.machine())) << w.name << " on a worn counter";
    EXPECT_EQ(ram(m), worn);
}

TEST(WingwarSettingsBlock, UnchangedCoinWritesNothingUnchangedAssignmentsStillWrite) {
    synthetic_machine m("wingwar");
    put_ram(m, forged_block(5));
    // The same value is already stored, so the writer returns false and spends no count. False
    // therefore does not always mean an invalid block.
    EXPECT_FALSE(game::wingwar::set_coin_setting(m.machine(), 0x0102030405));
    EXPECT_EQ(counter(ram(m)), 5u);
    EXPECT_TRUE(game::wingwar::set_assignments(m.machine(), {0, 1, 2, 3, 4, 5, 1}));
    EXPECT_EQ(counter(ram(m)), 6u);
    // Refused values change nothing.
    const block before = ram(m);
    // One bad value refuses the whole set. The cases step just outside a range: 8 where 0 to 7 are
    // allowed, 2 where 0 and 1 are, and -1 and 17 where 0 to 16 are.
    for (const std::array<int, 7>& values : {std::array<int, 7>{8, 0, 0, 0, 0, 0, 0}, std::array<int, 7>{0, 0, 0, 0, 0, 0, 2},
                                             std::array<int, 7>{0, -1, 0, 0, 0, 0, 0}, std::array<int, 7>{0, 17, 0, 0, 0, 0, 0}})
        EXPECT_FALSE(game::wingwar::set_assignments(m.machine(), values));
    // Counting from the lowest byte as 0, byte 3 is zero here, which the coin rules do not allow.
    EXPECT_FALSE(game::wingwar::set_coin_setting(m.machine(), 0x0100030405)) << "an invalid coin setting";
    EXPECT_EQ(ram(m), before);
}

TEST(WingwarSettingsForms, CoinSettings) {
    // Free play replaces the lowest byte with 0x19 and sets the top bit of the next one: FF
    // becomes 19, 05 becomes 85, and the four bytes above stay.
    EXPECT_EQ(game::wingwar::free_play_coin_setting(0x0102030405FF), 0x010203048519);
    EXPECT_EQ(game::wingwar::free_play_coin_setting(0), 0x8019);
    // Counting from the lowest byte as 0: byte 0 may be at most 0x19, bytes 2, 3 and 4 must not be
    // zero, and byte 5 is free. Anything wider than six bytes, or negative, is refused.
    const struct {
        int64_t value;
        bool valid;
    } cases[] = {
        {0x010203048519, true},  {0x000101010019, true},   {0x00010101001A, false}, {0x000001010000, false},
        {0x000100010000, false}, {0x000101000000, false},  {0x1000101010000, false}, {-1, false},
        {0xFF0101010000, true},
    };
    for (const auto& c : cases) EXPECT_EQ(game::wingwar::valid_coin_setting(c.value), c.valid) << std::hex << c.value;
}

TEST(WingwarSettingsBlock, LinkRole) {
    // Byte 36 equal to 0 means stand-alone whatever the role byte says. With 1 the role must be 1
    // or 2. Other pairs give -2, which tells a valid block with an odd link setting apart from -1
    // for no valid block.
    const struct {
        uint8_t linked, role;
        int want;
    } cases[] = {{0, 0, 0}, {0, 7, 0}, {1, 1, 1}, {1, 2, 2}, {1, 3, -2}, {1, 0, -2}, {2, 1, -2}, {2, 2, -2}, {255, 1, -2}};
    synthetic_machine m("wingwar");
    for (const auto& c : cases) {
        block b = forged_block();
        b[36] = c.linked;
        b[37] = c.role;
        const uint16_t sum = game::wingwar::settings_checksum(b.data());
        b[8] = uint8_t(sum);
        b[9] = uint8_t(sum >> 8);
        put_ram(m, b);
        EXPECT_EQ(game::wingwar::link_role(m.machine()), c.want) << int(c.linked) << " " << int(c.role);
    }

    put_ram(m, forged_block(5));  // stand-alone, byte 37 = 1
    // The role byte still holds 1, but byte 36 decides, so asking for stand-alone changes nothing
    // and is refused.
    EXPECT_FALSE(game::wingwar::set_link_role(m.machine(), 0)) << "already stand-alone";
    EXPECT_FALSE(game::wingwar::set_link_role(m.machine(), 3));
    EXPECT_FALSE(game::wingwar::set_link_role(m.machine(), -1));
    EXPECT_EQ(counter(ram(m)), 5u);
    EXPECT_TRUE(game::wingwar::set_link_role(m.machine(), 2));
    EXPECT_EQ(game::wingwar::link_role(m.machine()), 2);
    EXPECT_FALSE(game::wingwar::set_link_role(m.machine(), 2));
    EXPECT_TRUE(game::wingwar::set_link_role(m.machine(), 0));
    EXPECT_EQ(ram(m)[36], 0);
    EXPECT_EQ(ram(m)[37], 2) << "stand-alone keeps the role byte";
    // Two accepted writes, to role 2 and back to stand-alone, take the counter from 5 to 7; the
    // refused ones in between add nothing.
    EXPECT_EQ(counter(ram(m)), 7u);
}

TEST(WingwarSettingsBlock, LinkRoleFallsBackToTheFirstEepromPresent) {
    // RAM invalid; each EEPROM a valid block of its own role.
    auto with_role = [](uint8_t role) {
        block b = forged_block(3);
        b[36] = 1;
        b[37] = role;
        const uint16_t sum = game::wingwar::settings_checksum(b.data());
        b[8] = uint8_t(sum);
        b[9] = uint8_t(sum >> 8);
        return b;
    };
    synthetic_machine m("wingwar", {.io_board = true});
    ASSERT_TRUE(m->io_board);
    // The machine's option creates the standard board alone, so the second board is put in by hand
    // on the same window RAM.
    m->io_board2 = std::make_unique<model1io2>(std::vector<uint8_t>{0x18, 0xFE}, m->io_window_ram);
    game::store_eeprom_bytes(m->io_board->inputs.eeprom, with_role(1));
    game::store_eeprom_bytes(m->io_board2->inputs.eeprom, with_role(2));
    // Role 0 here, against 1 and 2 on the two boards, so each answer below names the source it
    // came from.
    const block window = forged_block(3);  // stand-alone
    std::copy(window.begin(), window.end(), m->io_window_ram + game::window_eeprom_offset);

    EXPECT_EQ(game::wingwar::link_role(m.machine()), 1) << "the standard board first";
    // Removing a board makes the next source the first one present; the blocks themselves stay
    // untouched.
    m->io_board.reset();
    EXPECT_EQ(game::wingwar::link_role(m.machine()), 2) << "then the advanced board";
    m->io_board2.reset();
    EXPECT_EQ(game::wingwar::link_role(m.machine()), 0) << "then the board's own copy";

    // A write from the fallback repairs the RAM block as well.
    ASSERT_TRUE(game::wingwar::set_link_role(m.machine(), 1));
    // The new block is built on the fallback block, whose counter was 3, so the count goes on from
    // there instead of starting again.
    EXPECT_EQ(counter(ram(m)), 4u);
    const block repaired = ram(m);
    EXPECT_TRUE(sealed(repaired));
    EXPECT_TRUE(std::equal(repaired.begin(), repaired.end(), m->io_window_ram + game::window_eeprom_offset));
    EXPECT_EQ(game::wingwar::link_role(m.machine()), 1);

    // The first board present counts even when its block is invalid.
    synthetic_machine other("wingwar", {.io_board = true});
    other->io_board2 = std::make_unique<model1io2>(std::vector<uint8_t>{0x18, 0xFE}, other->io_window_ram);
    // The standard board's EEPROM is left without a block while the second board has a good one,
    // so looking past the first board would give 2.
    game::store_eeprom_bytes(other->io_board2->inputs.eeprom, with_role(2));
    EXPECT_EQ(game::wingwar::link_role(other.machine()), -1);
    EXPECT_FALSE(game::wingwar::set_link_role(other.machine(), 1));
}

TEST(WingwarSettingsBlock, NewEepromFromTheProgramsDefaults) {
    constexpr std::size_t at = 0x3DAB4;
    {
        synthetic_machine m("wingwar");
        std::vector<uint8_t>& image = m->rom_regions[model1::regions::maincpu];
        const block defaults = forged_block(0x00000000);
        // Just the first 68 bytes go into the program image; the second copy has to be made by
        // new_eeprom.
        std::copy_n(defaults.begin(), 68, image.begin() + at);
        // Changed after the checksum was made, so the stored sum no longer fits. The result is
        // sealed all the same, which shows that new_eeprom sums the block itself.
        image[at + 23] = 5;  // a difficulty the default block resets
        const std::vector<uint8_t> b = game::wingwar::new_eeprom(m.machine());
        // Must stop the test on failure: the copy below writes as many bytes as the vector has
        // into an array of 128.
        ASSERT_EQ(b.size(), 128u);
        block copy;
        std::copy(b.begin(), b.end(), copy.begin());
        EXPECT_TRUE(sealed(copy));
        EXPECT_EQ(counter(copy), 1u);
        EXPECT_EQ(copy[23], 0);
        EXPECT_TRUE(std::equal(copy.begin() + 14, copy.begin() + 23, image.begin() + at + 14));
        put_ram(m, copy);
        EXPECT_EQ(game::wingwar::assignment_value(m.machine(), 0), 0) << "the block reads as valid";
    }
    {
        synthetic_machine m("wingwar");
        std::memcpy(m->rom_regions[model1::regions::maincpu].data() + at, "S32AF1", 6);
        EXPECT_TRUE(game::wingwar::new_eeprom(m.machine()).empty()) << "no defaults";
    }
    {
        // The defaults take 68 bytes and 67 are left. The tag still fits, so the length alone
        // causes the refusal.
        synthetic_machine m("wingwar", {.program_size = at + 67});
        std::memcpy(m->rom_regions[model1::regions::maincpu].data() + at, "S32AF0", 6);
        EXPECT_TRUE(game::wingwar::new_eeprom(m.machine()).empty()) << "an image one byte short";
    }
}

} // namespace
