// The synthetic Virtua Fighter image: its forged CRCs, and the chains the
// module follows through it (cursor to record, record to polygons, head
// lists, move tables), read back through a machine built from it.
#include "tests/support/vf_image.h"

#include "board/model1.h"
#include "tests/support/synthetic_machine.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>

namespace {

using namespace test_support;

uint32_t crc_of(const std::vector<uint8_t>& bytes, uint32_t at, std::size_t n) {
    return static_cast<uint32_t>(::crc32(0, bytes.data() + at, static_cast<uInt>(n)));
}

TEST(VfImage, ForgedTailsGiveTheWantedCrc) {
    // The extreme CRCs 0 and 0xFFFFFFFF go with the empty prefix, where the tail alone has to
    // produce them.
    const struct {
        std::string prefix;
        uint32_t crc;
    } cases[] = {{"", 0}, {"", 0xFFFFFFFF}, {"FREE", 0x9DBD988F}, {std::string(36, 'x'), 0x71D41CDA},
                 {std::string(1000, '\0'), 0x12345678}};
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes(c.prefix.begin(), c.prefix.end());
        const auto tail = crc32_tail(bytes.data(), bytes.size(), c.crc);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        EXPECT_EQ(crc_of(bytes, 0, bytes.size()), c.crc) << c.prefix.size();
    }
}

class VfImageInAMachine : public ::testing::Test {
protected:
    // Static because it initialises a member. The check is an EXPECT since an ASSERT can't be used
    // in a function that returns a value.
    static vf_image image() {
        vf_image i = make_vf_image();
        EXPECT_EQ(i.program.size(), vf_image_size);
        return i;
    }
    // Declared before the machine, which is built from it, and kept so that tests can look at the
    // raw bytes.
    vf_image built = image();
    synthetic_machine m{"vf", {.polygons = built.polygons, .program = built.program}};
    // Words from the machine's own copy of the image (the game's reads are
    // often unaligned); bytes through the V60's bus.
    uint32_t v60_u32(uint32_t at) { return vf_u32(m->rom_regions[model1::regions::maincpu], at); }
    // A part pointer's polygon address, checked to lie in the polygon data.
    uint32_t polygon_of(uint32_t pointer) {
        EXPECT_EQ(pointer >> 16, 0x002Du) << std::hex << pointer;
        // Bit 23 is dropped from the address, which counts 32-bit words: address 0x100 needs (256
        // + 10) * 4 = 1064 bytes of polygon data to leave room for ten words.
        const uint32_t address = vf_u32(built.program, pointer + 8) & 0x7FFFFF;
        EXPECT_NE(address, 0u);
        EXPECT_LE((address + 10) * 4, built.polygons.size()) << std::hex << pointer;
        return address;
    }
};

TEST_F(VfImageInAMachine, TheCursorsLeadToTheAkiraRecords) {
    const uint32_t akira[2] = {0xFD4F99, 0xFD3F6F};
    for (int p = 0; p < 2; ++p) {
        // The cursor table gives a slot, and the slot picks a 4-byte record address from the
        // select table.
        const uint8_t slot = m->read8(vf_cursor_tables[p]);
        EXPECT_EQ(v60_u32(vf_select_table + 4 * slot), akira[p]) << p;
        EXPECT_EQ(v60_u32(vf_select_table + 4 * m->read8(vf_cursor_tables[p] + 8)), 0xFD369Bu) << "Dural last";
    }
    // The strand tables give the Akira slots entries 9 and 8.
    for (uint32_t table : {vf_fight_strands, vf_portrait_strands}) {
        // Entries are five bytes apart: 9 * 5 = 45 and 8 * 5 = 40, and 70 is where entry 14 would
        // start.
        EXPECT_EQ(m->read8(table + 45), 22);
        EXPECT_EQ(m->read8(table + 40), 11);
        EXPECT_EQ(m->read8(table + 70), 0xFF);
    }
}

TEST_F(VfImageInAMachine, RecordsLeadToPolygonsHeadsAndMoves) {
    std::map<uint32_t, uint32_t> polygon_users;
    std::map<std::string_view, uint32_t> head_of_name;
    for (const auto& [record, name] : vf_records) {
        // Counts are kept by polygon address, so a shared address adds no new key and the size
        // check further down falls short of 13 a record.
        for (uint32_t offset : vf_part_offsets) ++polygon_users[polygon_of(v60_u32(record + offset))];
        ++polygon_users[polygon_of(v60_u32(record + vf_head_part_at))];
        EXPECT_LT(m->read8(record + vf_character_id_at), 12) << name;
        const uint32_t moves = v60_u32(record + vf_move_table_at);
        EXPECT_EQ(moves >> 16, 0x00FCu) << name;
        EXPECT_LE(moves + 748, built.program.size());
        const uint32_t head = v60_u32(record + vf_head_pointer_at);
        const bool headless = name == "DURAL" || name == "REKKA" || name == "SCORE" || name == "AEON";
        if (headless) {
            EXPECT_EQ(head, 0u) << name;
            continue;
        }
        EXPECT_EQ(head >> 16, 0x00FDu) << name;
        // The first record of a name stores its head list; later ones of that name must point to
        // the same list and then skip the walk.
        auto [known, fresh] = head_of_name.try_emplace(name, head);
        EXPECT_EQ(known->second, head) << name << ": one head list per name";
        if (!fresh) continue;
        EXPECT_EQ(v60_u32(head + 60) >> 16, 0x00FDu);
        int parts = 0;
        // The walk uses no count: it ends at the first word whose upper half isn't 0x002D.
        for (uint32_t at = head + 0x40; v60_u32(at) >> 16 == 0x002D; at += 4, ++parts) polygon_of(v60_u32(at));
        EXPECT_TRUE(parts > 0 && parts <= 121) << name;
    }
    EXPECT_EQ(polygon_users.size(), vf_records.size() * 13) << "no two parts share polygons";
    // Slot 15 of the move tables is used by none of them.
    for (const auto& r : vf_records) EXPECT_EQ(v60_u32(v60_u32(r.record + 4) + 4 * 15), 0u);
}

TEST_F(VfImageInAMachine, PatchSitesHoldTheGamesForms) {
    const auto& p = built.program;
    for (int t = 0; t < 2; ++t)
        EXPECT_EQ(crc_of(p, vf_free_play_texts[t], t == 0 ? 40 : 9), vf_free_play_crcs[t]) << t;
    EXPECT_EQ(vf_u32(p, 0xFE2191), 0x51F0F5F2u);
    EXPECT_EQ(p[0xFE2190], 0xD2);
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined. The four 16-bit
    // values are 220, 200, 180 and 160 from the low end up.
    EXPECT_EQ(vf_u32(p, 0xFCC9FA) | uint64_t(vf_u32(p, 0xFCC9FE)) << 32, 0x00A000B400C800DCull);
    EXPECT_EQ(vf_u32(p, 0xFFC4B9), 0xFFFDE461u);
    EXPECT_EQ(p[0xFDA944], 22);
    // Five bytes below the address above, and the pair holds the same 22 and 11 as strand entries
    // 9 and 8.
    EXPECT_EQ(p[0xFDA93F], 11);
    EXPECT_EQ(vf_u32(p, 0xFD2EE7) & 0xFFFF, 0x4F99u);
}

} // namespace
