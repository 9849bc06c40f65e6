// The V60's memory map: every region read and written through the board's
// v60_bus slots, with byte lanes, banking, odd addresses and the game's hooks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "board/model1.h"
#include "board/watch_range.h"
#include "tests/board/board_fixture.h"

namespace {

using board_test::make_board;

// Puts a different word in each ROM window, so a read that lands in the wrong window shows up as a
// wrong value. Words go in low byte first: 0x1234 becomes 0x34 at 0x1234 and 0x12 at 0x1235. There
// is no bounds check, so the idle image has to reach at least 0xF80001.
std::vector<uint8_t> marked_program() {
    std::vector<uint8_t> image = board_test::idle_program();
    auto put = [&](uint32_t at, uint16_t w) {
        image[at] = static_cast<uint8_t>(w);
        image[at + 1] = static_cast<uint8_t>(w >> 8);
    };
    put(0x001234, 0x1234);
    put(0x200010, 0x2010);
    put(0xF80000, 0xF800);
    put(0x100010, 0xBAD0);  // never seen through the bank window
    return image;
}

TEST(memory_map, reads_each_region) {
    // Values go straight into the board's own arrays, not through bus writes, so this test depends
    // on the read side alone. Word arrays are indexed by half the byte offset: tile_ram[0x4000] is
    // read back at 0x708000.
    auto m = make_board(board_test::test_game, marked_program());
    m->backup_ram[0x10] = 0x34, m->backup_ram[0x11] = 0x12;
    m->work_ram[0x3FFFE] = 0xCD, m->work_ram[0x3FFFF] = 0xAB;
    m->display_lists[0][5] = 0x0505;
    m->display_lists[1][0x7FFF] = 0x1FFF;
    m->tile_memory.tile_ram[0x4000] = 0x7040;
    m->tile_memory.character_ram[0x3FFFF] = 0x7FFF;
    m->palette_ram[0x1FFF] = 0x9999;
    m->colour_table_ram[0x5FFF] = 0x91BF;
    m->render_memories.list_control = 0x0004;
    m->render_memories.list_status = 0x001F;
    m->timer_period_w(1, 3);  // reads back 3 until the timer runs
    m->copro_ram_adr = 0x1234;
    m->input_bytes[1] = 0x5A;
    m->irq_mask = 0x2C;

    struct Case {
        const char* name;
        uint32_t address;
        uint16_t expected;
    };
    // The I/O window has one byte per even address, at index (address - 0xC00000) / 2, so 0xC00042
    // is index 33. The upper half of such a word reads 0xFF, hence 0xFF40.
    const Case cases[] = {
        {"ROM low window", 0x001234, 0x1234},
        {"an odd word is its two bytes", 0x001235, 0xFF12},
        {"ROM 200000 window", 0x200010, 0x2010},
        {"ROM bank window starts at 0x1000000", 0x100010, 0xFFFF},
        {"F00000 hole", 0xF40000, 0xFFFF},
        {"ROM high window", 0xF80000, 0xF800},
        {"backup RAM", 0x400010, 0x1234},
        {"backup RAM starts erased", 0x400020, 0xFFFF},
        {"work RAM last word", 0x53FFFE, 0xABCD},
        {"past work RAM", 0x540000, 0xFFFF},
        {"display list 0", 0x60000A, 0x0505},
        {"display list 1", 0x61FFFE, 0x1FFF},
        {"list control reads bits 4 and 5 set", 0x680000, 0x0034},
        {"list status", 0x680002, 0x001F},
        {"tile RAM", 0x708000, 0x7040},
        {"character RAM", 0x7FFFFE, 0x7FFF},
        {"palette", 0x903FFE, 0x9999},
        {"colour table", 0x91BFFE, 0x91BF},
        {"link RAM without a link board", 0xB00000, 0xFFFF},
        {"link enable without a link board", 0xB01000, 0xFFFF},
        {"I/O window input byte 1", 0xC00012, 0xFF5A},
        {"I/O window index 33", 0xC00042, 0xFF40},
        {"I/O window unused index 11", 0xC00016, 0xFFFF},
        {"serial status: transmitter idle", 0xC40002, 0xFF85},
        {"serial data when empty", 0xC40000, 0xFF00},
        {"TGP RAM address", 0xD00000, 0x1234},
        {"TGP input FIFO status", 0xDC0000, 0xFFFF},
        {"TGP gap", 0xD40000, 0xFFFF},
        {"interrupt mask", 0xE00002, 0x002C},
        {"timer 1", 0xE0000E, 0x0003},
        {"timer 0 never started", 0xE0000C, 0x0000},
        {"interrupt control reads unmapped", 0xE00000, 0xFFFF},
        {"unmapped 300000", 0x300000, 0xFFFF},
        {"unmapped A00000", 0xA00000, 0xFFFF},
    };
    for (const Case& c : cases) EXPECT_EQ(m->read16(c.address), c.expected) << c.name;
    // read16 splits an odd word into two byte reads and gets 0xFF12 here. The slot beneath it
    // drops bit 0 and returns the even word at 0x1234.
    EXPECT_EQ(m->bus_read16(0x001235), 0x1234) << "the map itself ignores bit 0";
}

TEST(memory_map, writes_each_region_with_byte_lanes) {
    // One board serves every case below, so the writes pile up. A new case should use an address
    // that no earlier one has changed.
    auto m = make_board();
    m->frame_number = 7;
    struct Case {
        const char* name;
        uint32_t address;
        int width;  // 8, 16 or 32
        uint32_t value;
        // Looks directly at the board's state, so a write that goes to the wrong place cannot be
        // hidden by a read with the same mistake.
        std::function<uint32_t(model1&)> read_back;
        uint32_t expected;
    };
    // The expected values include the lane that was not written. Backup RAM starts as 0xFF, so a
    // high byte of 0xAB gives 0xABFF, while work RAM starts at 0. In the timer case a high byte of
    // 1 makes the period 0x0100, and the count, shifted down by 11, must be 0x0100 as well, which
    // together pack into 0x01000100.
    const Case cases[] = {
        {"backup RAM high byte", 0x400001, 8, 0xAB, [](model1& b) { return b.backup_ram[0] | b.backup_ram[1] << 8; },
         0xABFF},
        {"backup RAM word", 0x400002, 16, 0x1234, [](model1& b) { return b.backup_ram[2] | b.backup_ram[3] << 8; },
         0x1234},
        {"work RAM odd long is four byte writes", 0x500001, 32, 0x44332211,
         [](model1& b) { return b.work_ram[1] | b.work_ram[2] << 8 | b.work_ram[3] << 16 | b.work_ram[4] << 24; },
         0x44332211},
        {"work RAM around the odd long untouched", 0x500011, 32, 0xFFFFFFFF,
         [](model1& b) { return b.work_ram[0x10] | b.work_ram[0x15] << 8; }, 0},
        {"display list 0 low byte merges", 0x600004, 8, 0x5A, [](model1& b) { return b.display_lists[0][2]; }, 0x5A},
        {"display list 0 notes the frame", 0x600006, 16, 1, [](model1& b) { return b.list_write_frame[0]; }, 7},
        {"display list 1", 0x61FFFE, 16, 0xBEEF, [](model1& b) { return b.display_lists[1][0x7FFF]; }, 0xBEEF},
        {"list control", 0x680000, 16, 0x0048, [](model1& b) { return b.render_memories.list_control; }, 0x0048},
        {"tile RAM high byte", 0x700003, 8, 0x12, [](model1& b) { return b.tile_memory.tile_ram[1]; }, 0x1200},
        {"character RAM", 0x780002, 16, 0x4321, [](model1& b) { return b.tile_memory.character_ram[1]; }, 0x4321},
        {"palette word and colour", 0x900002, 16, 0x801F, [](model1& b) { return b.palette_colours[1]; }, 0xFF0000},
        {"colour table", 0x910000, 16, 0x0F0F, [](model1& b) { return b.colour_table_ram[0]; }, 0x0F0F},
        {"output latch through the window", 0xC0001E, 16, 0xAA55, [](model1& b) { return b.output_latch; }, 0x55},
        {"window high byte alone does nothing", 0xC00041, 8, 0x03, [](model1& b) { return b.window_command; }, 0},
        {"spare latch merges", 0xE00007, 8, 0x9A, [](model1& b) { return b.spare_latch; }, 0x9A00},
        {"timer period whatever the mask", 0xE0000B, 8, 0x01,
         [](model1& b) { return b.timer_period[1] | static_cast<uint32_t>(b.timer_count[1] >> 11) << 16; },
         0x01000100},
        {"interrupt mask", 0xE00002, 16, 0x00F7, [](model1& b) { return b.irq_mask; }, 0xF7},
        {"I/O space byte write zeroes the other lane", 0x500021, 0, 0xAB,
         [](model1& b) { return b.work_ram[0x20] | b.work_ram[0x21] << 8; }, 0xAB00},
    };
    for (const Case& c : cases) {
        switch (c.width) {
        // Width 0 is a marker for the I/O-space byte write, which takes a different path from
        // write8.
        case 0: m->io_write8(c.address, static_cast<uint8_t>(c.value)); break;
        case 8: m->write8(c.address, static_cast<uint8_t>(c.value)); break;
        case 16: m->write16(c.address, static_cast<uint16_t>(c.value)); break;
        default: m->write32(c.address, c.value); break;
        }
        EXPECT_EQ(c.read_back(*m), c.expected) << c.name;
    }
    // ROM is never written through the bus.
    m->write16(0x001000, 0);
    // The word is erased ROM, 0xFFFF, so a write of 0 that got through would be visible.
    EXPECT_EQ(m->read16(0x001000), 0xFFFF);
}

// The window at 0x100000 shows one 1 MB bank of the image. When the low nibble of the value
// written is 1, the high nibble picks the bank: 0x11 selects 0x1100000 and 0x71 selects 0x1700000.
TEST(memory_map, rom_bank_register_and_short_images) {
    std::vector<uint8_t> program = board_test::idle_program();
    // The image ends one byte into the second bank, so a single word read covers both the last
    // real byte and the first missing one.
    program.resize(0x1100001, 0x22);  // the bank at 0x1100000 holds one byte
    program[0x1000000] = 0x11, program[0x1000001] = 0x10;
    auto m = make_board(board_test::test_game, std::move(program));

    EXPECT_EQ(m->read16(0x100000), 0x1011);
    // An odd address drives the upper byte lane, and the bank register listens to the lower one
    // only.
    m->write8(0xE00005, 0x11);  // high lane only: no change
    EXPECT_EQ(m->rom_bank, 0x1000000u);
    m->write16(0xE00004, 0x11);
    EXPECT_EQ(m->rom_bank, 0x1100000u);
    EXPECT_EQ(m->read16(0x100000), 0xFF22) << "the image's last byte, erased ROM after it";
    m->write16(0xE00004, 0x02);
    EXPECT_EQ(m->rom_bank, 0x1100000u) << "a value without 1 in the low nibble keeps the bank";
    m->write16(0xE00004, 0x71);
    EXPECT_EQ(m->rom_bank, 0x1700000u);
    // Window offset 0xFFFFE in bank 0x1700000 is far beyond the end of the image and must not
    // index past it.
    EXPECT_EQ(m->read16(0x1FFFFE), 0xFFFF) << "past a short image reads as erased ROM";
    m->reset();
    EXPECT_EQ(m->rom_bank, 0x1000000u);
}

// The V60 reads ROM and RAM through direct pages; they must read exactly what
// the slots read, across bank switches, image ends and page ends, and step
// aside while a read hook is installed.
TEST(memory_map, direct_read_pages_match_the_slots) {
    std::vector<uint8_t> program = marked_program();
    // The bytes added by resize are all 0x22. With 0x33 stored at 0x1100000 below, the first word
    // of that bank reads 0x2233.
    program.resize(0x1100003, 0x22);  // the bank at 0x1100000 holds three bytes
    program[0x1000000] = 0x11, program[0x1000001] = 0x10, program[0x1100000] = 0x33;
    // The run of rising bytes straddles a 64 KB boundary, from window address 0x10FFF0 to
    // 0x11000F. A read that crosses between pages then has a distinct value for every byte it
    // should pick up.
    for (uint32_t i = 0; i < 0x20; ++i) program[0x100FFF0 + i] = static_cast<uint8_t>(0x40 + i);
    auto m = make_board(board_test::test_game, std::move(program));
    // The same pattern crosses from 0x50FFF0 to 0x51000F in work RAM. The four bytes from 0x50FFFD
    // are 0x8D, 0x8E, 0x8F and 0x90, which gives the 0x908F8E8D used at the end of the test.
    for (uint32_t i = 0; i < 0x20; ++i) m->work_ram[0xFFF0 + i] = static_cast<uint8_t>(0x80 + i);
    m->backup_ram[0xFFFF] = 0x5A;

    // The list mixes plain addresses with difficult ones: odd addresses, words that start in the
    // last bytes of a page such as 0x00FFFD, the end of the short image, the end of work RAM, an
    // unmapped hole and the top of the 24-bit range.
    const uint32_t addresses[] = {0x001234, 0x001235, 0x00FFFD, 0x00FFFF, 0x100000, 0x100001, 0x100002,
                                  0x10FFF0, 0x10FFFD, 0x1FFFFE, 0x200010, 0x40FFFC, 0x40FFFF, 0x50FFFD,
                                  0x53FFFE, 0xF40000, 0xF80000, 0xFFFFF0, 0xFFFFFE, 0x1000000};
    // Uses the slot reads as the reference for the direct reads in all three widths, and for
    // instruction fetches as well. The state text tells which bank or hook was active when a
    // comparison fails.
    auto check = [&](const char* state) {
        for (uint32_t a : addresses) {
            EXPECT_EQ(m->fast_read<uint8_t>(a), m->read8(a)) << state << " byte at " << std::hex << a;
            EXPECT_EQ(m->fast_read<uint16_t>(a), m->read16(a)) << state << " halfword at " << std::hex << a;
            EXPECT_EQ(m->fast_read<uint32_t>(a), m->read32(a)) << state << " word at " << std::hex << a;
            EXPECT_EQ(m->fetch<uint16_t>(a), m->read16(a)) << state << " fetched halfword at " << std::hex << a;
        }
    };
    // The page table is inspected only after a scanline has run, here and after each hook change.
    // A bank switch gets no such delay: the next fetch must already see the new bank.
    m->run_scanline();
    EXPECT_NE(m->read_page[0], nullptr);
    EXPECT_NE(m->read_page[0x50], nullptr);
    check("first bank");
    EXPECT_EQ(m->fetch<uint16_t>(0x100000), 0x1011);
    m->write16(0xE00004, 0x11);
    EXPECT_EQ(m->fetch<uint16_t>(0x100000), 0x2233) << "a fetch right after the switch sees the new bank";
    check("bank 0x1100000 (a short image's end)");
    m->write16(0xE00004, 0x71);
    check("bank 0x1700000 (past the image)");

    // The hook is limited to PC 0x1000 while the CPU idles at reset_pc. The comparison that
    // follows therefore sees unchanged values, though the mere presence of the hook must empty the
    // whole page table.
    m->callbacks.read16_pc_range = {0x1000, 0x1000};  // away from the idling PC
    m->callbacks.on_read16 = [](uint32_t, uint32_t, uint16_t value) { return static_cast<uint16_t>(value ^ 0x0101); };
    m->run_scanline();
    for (const uint8_t* page : m->read_page) EXPECT_EQ(page, nullptr) << "a read hook sees every read";
    check("hooked");
    // Moves the PC into the hook's range, so 0x1234 ^ 0x0101 gives 0x1335. The PC has to go back
    // to the idle loop before the next scanline, or the CPU would execute from 0x1000.
    m->cpu.reg[v60_device::R_PC] = 0x1000;
    EXPECT_EQ(m->fast_read<uint16_t>(0x001234), 0x1335) << "the hook applies";
    m->cpu.reg[v60_device::R_PC] = board_test::reset_pc;
    m->callbacks.on_read16 = nullptr;
    m->run_scanline();
    EXPECT_NE(m->read_page[0], nullptr) << "the pages come back with the hook gone";

    // A word-read hook sees reads in its address range: only those pages step aside.
    m->callbacks.read32_range = {0x50FFFC, 0x510002};
    m->callbacks.on_read32 = [](uint32_t, uint32_t, uint32_t value) { return ~value; };
    m->run_scanline();
    EXPECT_EQ(m->read_page[0x50], nullptr);
    EXPECT_EQ(m->read_page[0x51], nullptr);
    EXPECT_NE(m->read_page[0x52], nullptr);
    EXPECT_NE(m->read_page[0x00], nullptr);
    EXPECT_EQ(m->fast_read<uint32_t>(0x50FFFD), ~0x908F8E8Du) << "the hook applies";
    check("word-read hook");
}

TEST(memory_map, tile_and_character_writes_note_changes) {
    auto m = make_board();
    tile_memory& t = m->tile_memory;
    EXPECT_TRUE(t.redraw_everything);

    // The index is the byte offset halved, 0x10 / 2 = 8. Map words have dirty flags of their own
    // and do not advance tile_changes.
    m->write16(0x700010, 0x0001);  // map word 8
    EXPECT_EQ(t.map_word_dirty[8], 1);
    EXPECT_TRUE(t.map_words_dirty);
    EXPECT_EQ(t.tile_changes, 0u);

    m->write16(0x708400, 1);  // word 0x4200: scroll block 1
    m->write16(0x70A00E, 1);  // word 0x5007: register 7
    m->write16(0x70D000, 1);  // word 0x6800: window block 1
    // Each revision is the value tile_changes had reached at that write, not a count per block.
    // The three writes above therefore leave 1, 2 and 3 in three different places.
    EXPECT_EQ(t.scroll_block_revision[1], 1u);
    EXPECT_EQ(t.register_revision[7], 2u);
    EXPECT_EQ(t.window_block_revision[1], 3u);
    m->write16(0x70A00E, 1);  // same value: nothing
    EXPECT_EQ(t.tile_changes, 3u);

    // A tile takes 16 words of character RAM, so word 0x20 is the first word of tile 2.
    m->write16(0x780040, 0x0102);  // word 0x20: tile 2
    EXPECT_EQ(t.character_tile_dirty[2], 1);
    EXPECT_TRUE(t.characters_dirty);
    EXPECT_EQ(t.character_changes, 1u);
    // Cleared by hand so that a flag set by the next write would be noticed. That write merges to
    // the same 0x0102 and must leave both the flag and the counter alone.
    t.character_tile_dirty[2] = 0;
    m->write8(0x780041, 0x01);  // the same high byte again
    EXPECT_EQ(t.character_changes, 1u);
    EXPECT_EQ(t.character_tile_dirty[2], 0);
}

TEST(memory_map, palette_words_become_colours) {
    auto m = make_board();
    struct Case {
        uint16_t word;
        uint32_t colour;
    };
    // The low five bits become the top byte of the colour and the next five the middle byte. Bit
    // 15 selects full brightness: 0x001F without it gives 0x7F0000, while 0x83E0 with it gives
    // 0x00FF00.
    const Case cases[] = {{0x7FFF, 0x7F7F7F}, {0xFFFF, 0xFFFFFF}, {0x001F, 0x7F0000}, {0x83E0, 0x00FF00}};
    for (const Case& c : cases) {
        m->write16(0x900010, c.word);
        EXPECT_EQ(m->palette_colours[8], c.colour) << std::hex << c.word;
    }
    // Merging 0x1F into 0x83E0 leaves 0x831F. Its low field is 31, which becomes 0xFF, and its
    // middle field is 24, which becomes 0xC6.
    m->write8(0x900010, 0x1F);  // low byte only: 0x831F
    EXPECT_EQ(m->palette_ram[8], 0x831F);
    EXPECT_EQ(m->palette_colours[8], 0xFFC600u) << "the colour comes from the whole merged word";

    const uint64_t revision = m->palette_revision;
    m->write16(0x900010, 0x831F);
    EXPECT_EQ(m->palette_revision, revision) << "the same colour again";
    // The revision covers the first 4096 entries only, and byte offset 0x2000 is the first word
    // beyond them.
    m->write16(0x902000, 0x7FFF);  // entry 4096
    EXPECT_EQ(m->palette_revision, revision) << "entries from 4096 up never count";
    m->write16(0x900010, 0);
    EXPECT_EQ(m->palette_revision, revision + 1);
}

TEST(memory_map, link_board_registers) {
    auto m = make_board();
    // A board has no link hardware until one is attached, so the test installs it directly.
    m->link = std::make_unique<model1::link_board>();
    // Link memory is bytes, and a word fills two neighbours with the low byte first.
    m->write16(0xB00010, 0xBBAA);
    EXPECT_EQ(m->link->memory[0x10], 0xAA);
    EXPECT_EQ(m->link->memory[0x11], 0xBB);
    m->write8(0xB00013, 0xCC);
    EXPECT_EQ(m->read16(0xB00012), 0xCC00);

    // Bit 0 of the status read follows the status register and the other bits read as 1. Bit 7 is
    // inverted: it drops to 0 once an exchange has completed, as in 0xFF7F below.
    EXPECT_EQ(m->read16(0xB01002), 0xFFFE);
    m->write16(0xB01002, 1);
    EXPECT_EQ(m->link->status, 0) << "status ignores writes while the link is disabled";
    m->write16(0xB01000, 1);
    EXPECT_EQ(m->read16(0xB01000), 0xFFFF);
    m->write16(0xB01002, 1);
    EXPECT_EQ(m->read16(0xB01002), 0xFFFF);
    m->link->exchanged = 1;
    EXPECT_EQ(m->read16(0xB01002), 0xFF7F);
    // Writing the enable register again withdraws the completed exchange, which readies the link
    // for another one.
    m->write16(0xB01000, 1);
    EXPECT_EQ(m->link->exchanged, 0);
}

TEST(memory_map, tgp_at_high_level) {
    auto m = make_board();
    // A low half alone only latches; each high half pushes one word.
    m->write16(0xD80000, 0x1111);
    EXPECT_TRUE(m->fifo_in.words.empty());
    m->write16(0xD80002, 0x2222);
    // The low half stays latched after a push, so this high half is joined to the old 0x1111.
    m->write16(0xD80002, 0x3333);
    EXPECT_EQ(m->fifo_in.words, (tgp_words{0x22221111, 0x33331111}));

    // Without a high-level TGP nothing answers: the output FIFO reads 0.
    EXPECT_EQ(m->read32(0xD80000), 0u);
    EXPECT_TRUE(m->fifo_out.starved);
    m->fifoout_push(0xAABBCCDD);
    // Reading the low half takes a word from the FIFO, and reading the high half returns the top
    // of the word last taken. That was the 0 of the empty read, so 0xAABBCCDD is still queued
    // here. After the full read below, the high half can be read again without taking anything.
    EXPECT_EQ(m->read16(0xD80002), 0x0000) << "high half of the last word taken";
    EXPECT_EQ(m->read32(0xD80000), 0xAABBCCDDu);
    EXPECT_EQ(m->read16(0xD80002), 0xAABB);

    // RAM ports: bit 15 of the address advances after each high half.
    m->write16(0xD00000, 0x8005);
    m->write32(0xD20000, 0x87654321);
    EXPECT_EQ(m->copro_ram[5], 0x87654321u);
    EXPECT_EQ(m->read16(0xD00000), 0x8006);
    // Index 0x7FFF with the advance flag set is the highest value. Adding 1 carries out of 16 bits
    // and clears the flag along with the index.
    m->write16(0xD00000, 0xFFFF);
    m->copro_ram[0x7FFF] = 0xCAFE0000;
    EXPECT_EQ(m->read16(0xD20002), 0xCAFE);
    EXPECT_EQ(m->copro_ram_adr, 0x0000) << "the 16-bit increment wraps and stops advancing";
}

TEST(memory_map, read_hooks) {
    auto m = make_board();
    m->work_ram[0x10] = 0x34, m->work_ram[0x11] = 0x12;
    m->work_ram[0x12] = 0x78, m->work_ram[0x13] = 0x56;
    m->cpu.reg[v60_device::R_PC] = 0x1000;

    std::vector<std::pair<uint32_t, uint16_t>> seen16;
    m->callbacks.read16_pc_range = {0x1000, 0x1000};
    m->callbacks.on_read16 = [&](uint32_t pc, uint32_t address, uint16_t value) {
        EXPECT_EQ(pc, 0x1000u);
        seen16.push_back({address, value});
        // The mask changes both bytes, so the results show which part of the hook's value is used.
        // For a byte read, 0x12 becomes 0xFF13 and only 0x13 is returned.
        return static_cast<uint16_t>(value ^ 0xFF01);
    };
    EXPECT_EQ(m->read8(0x500011), 0x13) << "the high byte goes in, the low byte of the result comes out";
    EXPECT_EQ(m->read16(0x500010), 0xED35);
    // The bytes 0x12 and 0x78 pass through the hook separately as 0x13 and 0x79, then join with
    // the second one on top.
    EXPECT_EQ(m->read16(0x500011), 0x7913) << "an odd word is two hooked byte reads";
    EXPECT_EQ(seen16, (std::vector<std::pair<uint32_t, uint16_t>>{
                          {0x500011, 0x12}, {0x500010, 0x1234}, {0x500011, 0x12}, {0x500012, 0x78}}));
    m->cpu.reg[v60_device::R_PC] = 0x1002;  // outside the PC range
    EXPECT_EQ(m->read16(0x500010), 0x1234);
    m->callbacks.on_read16 = nullptr;

    // A range whose last lies below its first covers the first address alone.
    std::vector<uint32_t> seen32;
    m->callbacks.read32_range = {0x500010, 0x500000};
    m->callbacks.on_read32 = [&](uint32_t, uint32_t address, uint32_t value) {
        seen32.push_back(address);
        return ~value;
    };
    EXPECT_EQ(m->read32(0x500010), ~0x56781234u);
    // The address lies between the two ends of the reversed range and holds 0. A range taken as
    // running backwards would hook it and return 0xFFFFFFFF.
    EXPECT_EQ(m->read32(0x50000C), 0u);
    EXPECT_EQ(m->read32(0x500014), 0u);
    EXPECT_EQ(seen32, std::vector<uint32_t>{0x500010});
}

TEST(memory_map, watched_work_ram_word_and_tgp_word_hooks) {
    auto m = make_board();
    std::vector<uint16_t> lanes;
    m->callbacks.watch_address = 0x500100;
    // The mask names the byte lanes written: 0xFF00 for the odd byte, 0x00FF for the even byte and
    // 0xFFFF for the word.
    m->callbacks.on_watched_write = [&](uint16_t mask) { lanes.push_back(mask); };
    m->write8(0x500101, 1);
    m->write8(0x500100, 1);
    m->write16(0x500100, 1);
    m->write16(0x500102, 1);
    m->write16(0x400100, 1);  // the same offset in backup RAM is not work RAM
    EXPECT_EQ(lanes, (std::vector<uint16_t>{0xFF00, 0x00FF, 0xFFFF}));

    lanes.clear();
    // Writes are compared by their even word address, so an odd watch address fails to match even
    // a byte write to that very address.
    m->callbacks.watch_address = 0x500101;  // odd: never matches
    m->write8(0x500101, 2);
    m->write16(0x500100, 2);
    EXPECT_TRUE(lanes.empty());

    // The write hook adds the PC to the word, 0x100 + 0x4242 = 0x4342, and both the FIFO and
    // fifo_in_word must hold the changed word.
    m->cpu.reg[v60_device::R_PC] = 0x4242;
    m->callbacks.copro_write = [](uint32_t pc, uint32_t word) { return word + pc; };
    m->callbacks.copro_read = [](uint32_t, uint32_t word) { return word | 0x00010000; };
    m->write32(0xD80000, 0x100);
    EXPECT_EQ(m->fifo_in.words.back(), 0x4342u);
    EXPECT_EQ(m->fifo_in_word, 0x4342u);
    EXPECT_EQ(m->read32(0xD80000), 0x00010000u) << "the read hook sees the 0 of an empty FIFO too";
}

TEST(memory_map, watch_range_reads_bare_hexadecimal) {
    // Parsing takes hexadecimal digits from the first character on, with no spaces, sign or prefix
    // skipped, and no digits means 0. The high end is read only if a dash follows at once,
    // otherwise it equals the low end. That is why a space before the dash leaves a single
    // address. A number too large for 32 bits saturates at 0xFFFFFFFF.
    const struct {
        const char* text;
        uint32_t low, high;
    } cases[] = {
        {"70a000", 0x70A000, 0x70A000},
        {"70A004-70a00e", 0x70A004, 0x70A00E},
        {"70a00f-70a000", 0x70A00F, 0x70A000},  // high below low: matches nothing
        {"0x70a000", 0, 0},                     // stops at the "x"
        {" 70a000", 0, 0},
        {"+70a000", 0, 0},
        {"70a000-0x70a00f", 0x70A000, 0},
        {"70a000 - 70a00f", 0x70A000, 0x70A000},
        {"-10", 0, 0x10},
        {"", 0, 0},
        {"123456789", 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        const watch_range r = parse_watch_range(c.text);
        EXPECT_EQ(r.low, c.low) << '"' << c.text << '"';
        EXPECT_EQ(r.high, c.high) << '"' << c.text << '"';
    }
    // A null text gives a low end above the high end, a range that no address can satisfy.
    const watch_range unset = parse_watch_range(nullptr);
    EXPECT_GT(unset.low, unset.high);
}

TEST(memory_map, watch_trace_prints_writes_in_range) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process reads M1_WATCHW anew
    // The writes at 0x70A002 and 0x70A010 fall just outside the range. The pattern is anchored at
    // both ends, so a line printed for either would fail the test. The byte write is reported as a
    // word with its lane mask, 0012/00ff.
    EXPECT_EXIT(
        {
            setenv("M1_WATCHW", "70a004-70a00e", 1);  // both ends inclusive
            auto m = make_board();
            m->frame_number = 3;
            m->write16(0x70A002, 0x11);
            m->write8(0x70A004, 0x12);
            m->write16(0x70A010, 0x34);
            m->write16(0x70A00E, 0xBEEF);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^frame 3: write 70a004 = 0012/00ff pc fffff0\nframe 3: write 70a00e = beef/ffff pc fffff0\n$");
}

} // namespace
