// Virtua Racing's video profile: its values, the car slot of an owner record,
// and the list-owner rules as the board applies them while the game writes a
// display list.
#include "game/vr/vr_game.h"

#include "tests/support/video_kit.h"
#include "tests/support/vr_machine.h"

#include <gtest/gtest.h>

#include <string>

using game::vr::VIDEO;

namespace {

// The values are written out here again, so a change to the profile has to be repeated in this
// test on purpose.
TEST(VrVideo, ProfileValues) {
    const game::video_profile& v = VIDEO;
    EXPECT_TRUE(v.blend_frames);
    EXPECT_FALSE(v.camera_tracking);
    EXPECT_EQ(v.ray_tracing_allowed, 1);
    EXPECT_EQ(v.cut_distance, 8.0f);
    EXPECT_FALSE(v.turn_continuation);
    EXPECT_EQ(v.default_fps, 120u);

    EXPECT_TRUE(v.hud_pinning);
    EXPECT_TRUE(v.hud_bands);
    EXPECT_TRUE(v.clear_spans);
    EXPECT_EQ(v.stretch_back, 1) << "the game fills its backdrop's sides itself";
    EXPECT_FALSE(v.overlay_part);
    EXPECT_EQ(v.layer_options, 0);
    EXPECT_EQ(v.black_rows_first, 0);
    EXPECT_EQ(v.black_rows_end, 0);
    EXPECT_FALSE(v.keep_coords);
    EXPECT_FALSE(v.sky_native);

    // Comparing whole vectors checks length and order as well. 0x1031C7 is expected in both lists,
    // 0x100EDE only in the first.
    EXPECT_EQ(v.foreground_objects, (std::vector<uint32_t>{0x1031C7, 0x100EDE}));
    EXPECT_EQ(v.hud_objects, (std::vector<uint32_t>{0x1031C7}));
    // Turns a list into one string, so a single comparison covers the number of points, their
    // order and all three fields. std::to_string writes floating-point values with six decimals,
    // hence "-232.000000" beside a plain -1.
    auto points = [](const std::vector<game::hud_point>& list) {
        std::string text;
        for (const auto& p : list) text += std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.multiplier) + ";";
        return text;
    };
    EXPECT_EQ(points(v.hud_translations), "-232.000000,134.000000,-1;149.000000,12.000000,1;");
    EXPECT_EQ(points(v.hud_viewports), "405.000000,59.000000,1;");
    // The size must be right before element 0 is read, as indexing an empty vector is undefined.
    ASSERT_EQ(v.hud_codes.size(), 1u);
    EXPECT_EQ(v.hud_codes[0].first, 0x1180);
    EXPECT_EQ(v.hud_codes[0].last, 0x11BC);
    ASSERT_EQ(v.wide_entries.size(), 1u);
    EXPECT_EQ(v.wide_entries[0].state, 7);
    EXPECT_EQ(v.wide_entries[0].layer, 1);
    EXPECT_EQ(v.wide_entries[0].count, 480);
    EXPECT_EQ(v.model_shadow_threshold, 0u);
    EXPECT_EQ(v.step_ranges, (std::array<uint32_t, 4>{}));

    ASSERT_EQ(v.sky_list.size(), 3u);
    const struct {
        const char* name;
        uint32_t table;
    } skies[] = {{"beginner", 0x1118029}, {"advanced", 0x121DD6E}, {"expert", 0x1315E98}};
    // The position in the list is part of the check: the same three skies in another order would
    // fail.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(v.sky_list[i].name, skies[i].name) << i;
        EXPECT_EQ(v.sky_list[i].map_address, skies[i].table) << i;
        EXPECT_EQ(v.sky_list[i].row0_address, 0u) << i;
    }
    EXPECT_EQ(v.sky_plane, 2);
    EXPECT_EQ(v.sky_row, 6);
    EXPECT_EQ(v.sky_words, (std::array<uint32_t, 5>{0x501408, 0x50140A, 0x501418, 0x50141A, 0x501420}));
    EXPECT_EQ(v.sky_select_address, 0x500501u);
    EXPECT_EQ(v.sky_variant, 1);
    EXPECT_TRUE(v.sky_scroll);

    EXPECT_TRUE(v.colour_fills.empty());
    // Only the number of entries is checked here, not what they hold.
    EXPECT_EQ(v.record_table.size(), 35u);
    EXPECT_EQ(v.record_range_low, 0x400000u);
    // The upper end is exclusive: the list writer test below treats an owner of exactly 0x410000
    // as out of range.
    EXPECT_EQ(v.record_range_high, 0x410000u);
    EXPECT_EQ(v.camera_address, 0x501B00u);
    EXPECT_TRUE(v.record_blending);
    EXPECT_EQ(v.world_object_ranges, (std::array<uint32_t, 12>{}));
    EXPECT_TRUE(v.world_object_ids.empty());
}

// Records are 0x280 bytes apart from 0x400D00, and slots count from 1. For 0x403280 the offset
// 0x2580 is 15 records, so slot 16, the last; the next record gives 0. An address inside a record,
// such as 0x400D01, gives 0 too.
TEST(VrVideo, CarSlotOfAnOwnerRecord) {
    ASSERT_NE(VIDEO.object_part, nullptr);
    const struct {
        uint32_t record;
        int slot;
    } cases[] = {{0x400D00, 1}, {0x400F80, 2}, {0x403280, 16}, {0x403500, 0}, {0x400D01, 0},
                 {0x400C80, 0}, {0, 0},        {0xFFFFFD00, 0}};
    for (const auto& c : cases) EXPECT_EQ(VIDEO.object_part(c.record), c.slot) << std::hex << c.record;
}

// The game writes one word of display list 1 at `pc`, returning to `caller`,
// with R25 and R19 holding the given owners; the owner and tag the board
// books for the word.
TEST(VrVideo, ListOwnersThroughTheBoardsListWriter) {
    constexpr uint32_t stack = 0x50F000;
    // A booked owner of 0 means none, and 1 stands for an owner outside the record range. The
    // caller's address chooses the register: 0xFFAB97 takes R25, while 0xFFAB98, one byte on,
    // takes R19 and sets the tag.
    const struct Case {
        const char* name;
        uint32_t pc, caller, r25, r19;
        uint32_t owner;
        bool tagged;
    } cases[] = {
        {"first trackside caller: R25", 0xFF8500, 0xFFAB97, 0x404000, 0x400D00, 0x404000, false},
        {"last trackside caller: R25", 0xFF8500, 0xFFDF42, 0x404000, 0x400D00, 0x404000, false},
        {"any other caller draws a car: R19, tagged", 0xFF8500, 0xFFAB98, 0x404000, 0x400F80, 0x400F80, true},
        {"the second writer: R25", 0xFF85D8, 0x123456, 0x405000, 0x400D00, 0x405000, false},
        {"owner at the range's end", 0xFF8500, 0xFFAB97, 0x410000, 0, 1, false},
        {"owner below the range", 0xFF8500, 0xFFAB97, 0x3FFFFF, 0, 1, false},
        {"another writer: no owner", 0xFF8400, 0xFFAB97, 0x404000, 0x400D00, 0, false},
    };
    for (const Case& c : cases) {
        // Each case gets a new machine, so an owner booked by an earlier case can't pass for this
        // one's.
        auto m = test_support::make_vr_machine();
        m->set_smooth(true);
        m->cpu.reg[v60_device::R_PC] = c.pc;
        m->cpu.reg[v60_device::R_SP] = stack;
        m->cpu.reg[25] = c.r25;
        m->cpu.reg[19] = c.r19;
        // The return address lies at the stack pointer, lowest byte first: 0xFFAB97 is stored as
        // 97 AB FF 00. Work RAM begins at 0x500000, so the first byte goes to offset 0xF000.
        for (int i = 0; i < 4; ++i) m->work_ram[stack - 0x500000 + i] = uint8_t(c.caller >> (8 * i));
        // List 1 starts 0x10000 bytes after list 0 and its words are two bytes wide, so this is
        // word 0x40. The booking depends on the registers and the stack, which must therefore be
        // set before the write.
        m->write16(test_support::display_list_base + 0x10000 + 2 * 0x40, 0);
        const list_bookkeeping& book = m->list_records.lists[1];
        // There is one record for each two-byte word of the 0x10000-byte list. A wrong size stops
        // the case before entry 0x40 is read.
        ASSERT_EQ(book.records.size(), 32768u) << c.name;
        EXPECT_EQ(book.records[0x40], c.owner) << c.name;
        EXPECT_EQ(book.tracked[0x40], c.tagged ? 1 : 0) << c.name;
    }
}

} // namespace
