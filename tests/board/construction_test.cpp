// Board construction choices, reset and the host's small operations.
#include <gtest/gtest.h>

#include <cstdlib>

#include "board/model1.h"
#include "board/model1io.h"
#include "sound/m1audio.h"
#include "tests/board/board_fixture.h"

namespace {

using board_test::make_board;
using board_test::regions_for;

// Sets an environment variable for the length of a scope. The board looks at its switches while it
// is constructed, so this must come before the model1 it is meant for. The name is kept as a
// pointer and must outlive the object, and the destructor removes the variable without putting an
// earlier value back.
struct scoped_env {
    const char* name;
    scoped_env(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
    ~scoped_env() { unsetenv(name); }
};

TEST(construction, builds_from_moved_regions) {
    model1::regions r = regions_for();
    r.images[model1::regions::polygons] = std::vector<uint8_t>(16, 1);
    model1 m(std::move(r));
    // The constructor takes the images over and leaves the caller's vectors empty. Pointers such
    // as polygon_rom must therefore lead into the board's own rom_regions.
    for (const auto& image : r.images) EXPECT_TRUE(image.empty());
    EXPECT_EQ(m.rom_regions[model1::regions::maincpu].size(), 0x1000000u);
    EXPECT_EQ(m.polygon_rom, m.rom_regions[model1::regions::polygons].data());
    EXPECT_EQ(m.profile->speed_factor, 4.5);
    EXPECT_EQ(m.analog_bytes[1], 0x30) << "analog inputs start at the game's initial values";
    EXPECT_EQ(m.backup_ram.size(), 0x10000u);
    EXPECT_EQ(m.backup_ram[0x1234], 0xFF);
    EXPECT_EQ(m.work_ram.size(), 0x40000u);
    EXPECT_EQ(m.frame_picture.width, 496);
    EXPECT_EQ(m.frame_picture.height, 384);
    EXPECT_EQ(m.render_memories.polygon_ram.size(), 0x400000u);
    // -1 stands for no byte waiting, since 0 is a byte that can really be received.
    EXPECT_EQ(m.uart_rx, -1);
    EXPECT_EQ(m.irq_mask, 0xFF);
    EXPECT_FALSE(m.sound);
    EXPECT_FALSE(m.io_board || m.io_board2);

    m.reset();
    EXPECT_EQ(m.cpu.reg[v60_device::R_PC], board_test::reset_pc);
    EXPECT_EQ(m.cpu.fetch_bus, &m);
    EXPECT_EQ(m.cpu.program->bus, &m);
    EXPECT_TRUE(m.cpu.io->io);
}

TEST(construction, io_board_choice) {
    struct Case {
        const char* name;
        bool ioboard, ioboard2, standin;
        bool expect_io, expect_io2;
    };
    const Case cases[] = {
        {"no ROMs: the high-level window", false, false, false, false, false},
        {"I/O board ROM", true, false, false, true, false},
        {"both ROMs: the advanced board", true, true, false, false, true},
        {"stand-in keeps both away", true, true, true, false, false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<scoped_env> env;
        // The value is empty because it is enough that the variable exists. The pointer belongs to
        // this pass of the loop, so the variable is gone again before the next case builds its
        // board.
        if (c.standin) env = std::make_unique<scoped_env>("M1_IO_STANDIN", "");
        model1::regions r = regions_for();
        if (c.ioboard) r.images[model1::regions::ioboard] = std::vector<uint8_t>(0x100, 0x00);
        if (c.ioboard2) r.images[model1::regions::ioboard2] = std::vector<uint8_t>(0x100, 0x00);
        model1 m(std::move(r));
        EXPECT_EQ(bool(m.io_board), c.expect_io) << c.name;
        EXPECT_EQ(bool(m.io_board2), c.expect_io2) << c.name;
        if (m.io_board) {
            // The image given has 0x100 bytes, so rom[0x100] is the first byte of the padding.
            EXPECT_EQ(m.io_board->rom.size(), 0x10000u) << "padded with erased bytes";
            EXPECT_EQ(m.io_board->rom[0x100], 0xFF);
            EXPECT_EQ(m.io_board->shared_ram, m.io_window_ram);
            EXPECT_EQ(m.io_board->inputs.eeprom[63], 0xFFFF);
        }
        if (m.io_board2) {
            // The advanced board pads its ROM to 32 KB, half the size of the other one.
            EXPECT_EQ(m.io_board2->rom.size(), 0x8000u);
        }
    }
}

TEST(construction, tgp_choice) {
    model1 none(regions_for());
    EXPECT_FALSE(none.tgp_low);

    model1::regions r = regions_for();
    // One byte short of 8 KB; the next board gets exactly 0x2000 bytes, so the two together fix
    // the limit.
    r.images[model1::regions::tgp_program] = std::vector<uint8_t>(0x1FFF, 0);
    model1 short_program(std::move(r));
    EXPECT_FALSE(short_program.tgp_low) << "a program image under 8 KB is not taken";

    r = regions_for();
    r.images[model1::regions::tgp_program] = std::vector<uint8_t>(0x2000, 0);
    model1 low(std::move(r));
    EXPECT_TRUE(low.tgp_low);

    // Set only after the board above was built with the program, and it stays set to the end of
    // the test.
    scoped_env sim("M1_TGP_SIM", "");  // set, even empty, keeps the program away
    r = regions_for();
    r.images[model1::regions::tgp_program] = std::vector<uint8_t>(0x2000, 0);
    model1 switched(std::move(r));
    EXPECT_FALSE(switched.tgp_low);
    switched.reset();
    // With no program loaded nothing takes the word out of the FIFO at once, so it can still be
    // counted there.
    switched.write32(0xD80000, 5);
    EXPECT_EQ(switched.fifo_in.words.size(), 1u) << "the high-level FIFO takes the word";
}

TEST(construction, sound_board) {
    auto m = make_board();
    m->set_volumes(0.5f, 0.25f);  // no sound board yet: nothing to set
    EXPECT_FALSE(m->sound);

    model1::regions r = regions_for();
    r.images[model1::regions::mpegcpu] = std::vector<uint8_t>(0x100);  // without its MPEG data
    // The MPEG board needs both its program and its data. With the program alone the main sound
    // board is still made, but dsb stays empty.
    model1 half(std::move(r));
    half.enable_sound();
    ASSERT_TRUE(half.sound);
    EXPECT_FALSE(half.sound->dsb);
    // The sound board refers to the region inside model1 and holds no copy, so that region has to
    // stay where it is.
    EXPECT_EQ(&half.sound->program, &half.rom_regions[model1::regions::sndcpu]);

    r = regions_for();
    r.images[model1::regions::mpegcpu] = std::vector<uint8_t>(0x100);
    r.images[model1::regions::mpeg] = std::vector<uint8_t>(0x100);
    model1 full(std::move(r));
    full.enable_sound();
    EXPECT_TRUE(full.sound->dsb);
    full.set_volumes(0.5f, 0.25f);
    EXPECT_EQ(full.sound->volume1, 0.5f);
    EXPECT_EQ(full.sound->volume2, 0.25f);
    // A byte left in the queue as a mark: it would still be there if the second enable_sound kept
    // the old board.
    full.sound->to_sound.push_back(1);
    full.enable_sound();  // a new board replaces the old one
    EXPECT_TRUE(full.sound->to_sound.empty());
}

TEST(construction, past_boot_reads_the_boot_word) {
    auto m = make_board();
    EXPECT_FALSE(m->past_boot());
    // The boot word is 32 bits at 0x5017F0, lowest byte first, so this makes it 0x01000000. A test
    // of its low half alone would still see zero.
    m->write8(0x5017F3, 1);  // the word's top byte
    EXPECT_TRUE(m->past_boot());
    EXPECT_TRUE(make_board(board_test::window_game)->past_boot()) << "no boot word: booted at once";
}

TEST(construction, reset_keeps_memories_and_timers) {
    auto m = make_board();
    std::vector<std::string> order;
    // The hook looks at the board in the middle of the reset. The bank is still the 0x11 written
    // below, 0x11 * 0x100000 = 0x1100000, while the screen revision has already been set to its
    // all-ones value.
    m->callbacks.on_reset = [&] {
        order.push_back("hook");
        EXPECT_EQ(m->rom_bank, 0x1100000u) << "the game's reset hook runs before the bank is reset";
        EXPECT_EQ(m->screen_revision, ~uint64_t{0});
    };
    m->tgp_reset = [&] { order.push_back("tgp"); };
    m->backup_ram[5] = 0x12;
    m->write16(0x500000, 0x3456);
    // A count of 2 stands for 2 * 2048 = 4096 cycles. After the tick of 1000 there are 3096 left,
    // and the reset must not touch them.
    m->write16(0xE00008, 2);
    m->timer_tick(1000);
    m->write16(0xE00004, 0x11);
    m->irq_mask_w(0x00);
    m->uart_write(0x55);
    m->write32(0xD80000, 0x1234);
    m->write16(0xD00000, 0x0004);
    // The entry is filled directly, so that the check after the reset shows the coprocessor RAM
    // itself cleared and not only its address.
    m->copro_ram[4] = 9;
    m->output_latch = 0x77;
    m->frame_number = 5;
    m->slice_fraction = 0.5;

    // What the reset leaves alone is backup RAM, work RAM, the timers, the output latch and the
    // frame number. Interrupt state, the serial port, the FIFO, the coprocessor RAM and the slice
    // fraction go back to their starting values.
    m->reset();
    EXPECT_EQ(order, (std::vector<std::string>{"hook", "tgp"}));
    EXPECT_EQ(m->backup_ram[5], 0x12);
    // The word 0x3456 was stored low byte first, so byte 0 is 0x56.
    EXPECT_EQ(m->work_ram[0], 0x56);
    EXPECT_EQ(m->timer_count[0], 2 * 2048 - 1000) << "the timers keep counting";
    EXPECT_EQ(m->irq_mask_r(), 0xFF);
    EXPECT_EQ(m->irq_pending, 0);
    EXPECT_EQ(m->uart_tx_shift, -1);
    EXPECT_EQ(m->uart_tx_holding, -1);
    EXPECT_EQ(m->uart_rx, -1);
    EXPECT_TRUE(m->fifo_in.words.empty());
    EXPECT_EQ(m->copro_ram_adr, 0);
    EXPECT_EQ(m->copro_ram[4], 0u);
    EXPECT_EQ(m->current_matrix[4], 1.0f);
    EXPECT_EQ(m->output_latch, 0x77);
    EXPECT_EQ(m->frame_number, 5u);
    EXPECT_EQ(m->slice_fraction, 0.0);
    EXPECT_EQ(m->cpu.irq_line, 0);
}

} // namespace
