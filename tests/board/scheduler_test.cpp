// The scanline scheduler and the board's clocked parts: V60 slices,
// interrupt controller, timers, serial link and the high-level I/O window.
// The V60 idles with interrupts disabled, so only the board acts.
#include <gtest/gtest.h>

#include "board/model1.h"
#include "board/model1io.h"
#include "sound/m1audio.h"
#include "tests/board/board_fixture.h"

namespace {

using board_test::make_board;

// A line is 5248 / 4.5 = 1166.22 cycles, but a slice is a whole number, so the remaining 2/9 must
// carry over to the next line. Nine frames are 3816 lines, over which the fractions add up to
// exactly 848 cycles. Dropping them would leave the total that far short.
TEST(scheduler, v60_slices_carry_the_fraction) {
    auto m = make_board();  // speed factor 4.5
    std::vector<int> slices;
    // The runner takes the place of the interpreter, so only the size of each slice is recorded
    // and no instructions run.
    m->v60_slice_runner = [&](int cycles) { slices.push_back(cycles); };
    std::vector<long> frame_totals;
    for (int frame = 0; frame < 9; ++frame) {
        m->run_frame();
        long total = 0;
        for (int c : slices) total += c;
        frame_totals.push_back(total);
        slices.clear();
    }
    EXPECT_EQ(frame_totals[0], 494478) << "starting from no carried fraction";
    long all = 0;
    for (long t : frame_totals) {
        EXPECT_TRUE(t == 494478 || t == 494479) << t;
        all += t;
    }
    EXPECT_GE(all, 4450303);  // 9 * 424 * 5248 / 4.5 = 4450304, less what is still carried
    EXPECT_LE(all, 4450304);

    // Here 5248 / 8 is exactly 656, so successive slices are equal.
    auto fast = make_board(board_test::window_game);  // speed factor 8
    std::vector<int> fast_slices;
    fast->v60_slice_runner = [&](int cycles) { fast_slices.push_back(cycles); };
    fast->run_scanline();
    fast->run_scanline();
    EXPECT_EQ(fast_slices, (std::vector<int>{656, 656}));
}

TEST(scheduler, interpreter_slices_and_instruction_hook) {
    auto m = make_board();
    int instructions = 0;
    m->v60_instruction_hook = [&](uint32_t pc) {
        // The idle program branches to itself, so the hook sees the same PC each time.
        EXPECT_EQ(pc, board_test::reset_pc);
        ++instructions;
    };
    m->run_scanline();
    // The first slice is 1166 cycles. After 145 instructions 6 cycles remain, so one more runs,
    // making 146 instructions and 1168 cycles. The balance of -2 is what the next slice has to
    // make up.
    EXPECT_EQ(instructions, (1166 + 7) / 8) << "8 cycles an instruction, the overshoot carried";
    EXPECT_EQ(m->cpu.own_cycles, 1166 - 8 * 146);
}

TEST(scheduler, frame_order_and_partial_frames) {
    auto m = make_board();
    std::vector<int> lines;
    std::vector<std::string> events;
    m->scanline_observer = [&](int line) { lines.push_back(line); };
    m->callbacks.frame_begin = [&] {
        events.push_back("begin " + std::to_string(m->scanline));
        m->input_bytes[0] = 0x00;  // a hook may change the inputs for one frame
    };
    m->callbacks.frame_end = [&] {
        events.push_back("end " + std::to_string(m->scanline) + " inputs " + std::to_string(m->input_bytes[0]));
    };
    m->input_bytes[0] = 0xFE;
    for (int i = 0; i < 100; ++i) m->run_scanline();
    lines.clear();
    m->run_frame();
    ASSERT_EQ(lines.size(), 324u) << "run_frame finishes the frame in progress";
    EXPECT_EQ(lines.front(), 100);
    EXPECT_EQ(lines.back(), 423);
    // The scanline has already wrapped to 0 when frame_end runs, but the hook's inputs are still
    // in place. They are restored only afterwards.
    EXPECT_EQ(events, (std::vector<std::string>{"begin 0", "end 0 inputs 0"}));
    EXPECT_EQ(m->input_bytes[0], 0xFE) << "the inputs saved at line 0 are put back";
    EXPECT_EQ(m->frame_number, 1u);
    EXPECT_EQ(m->scanline, 0);
    m->run_frame();
    EXPECT_EQ(lines.size(), 324u + 424u);
    EXPECT_EQ(m->frame_number, 2u);
}

TEST(scheduler, frame_end_keeps_logic_frames_when_blending_or_recording) {
    struct Case {
        const char* name;
        bool frame_output, blending, recorder;
        bool kept;
    };
    // Logic frames are kept when a recorder is on, or when blending and frame output are both on.
    // Blending alone is not enough, as the third case shows.
    const Case cases[] = {
        {"plain frames", true, false, false, false},
        {"blending", true, true, false, true},
        {"blending while frame output is off", false, true, false, false},
        {"a recorder without frame output", false, false, true, true},
    };
    for (const Case& c : cases) {
        auto m = make_board();
        m->frame_output = c.frame_output;
        m->set_smooth(c.blending);
        m->recorder_on = c.recorder;
        m->frame_number = 5;
        m->run_frame();
        // The ring entry is tagged with its frame number, so a 5 in slot 5 means that frame 5 was
        // stored.
        EXPECT_EQ(m->line_scroll_ring[5].frame == 5, c.kept) << c.name;
    }

    // A keep request for this very frame copies the logic frames at line 0.
    auto m = make_board();
    m->set_smooth(true);
    m->run_frame();
    // A recognisable tag to look for in the copy. The request names frame 1 because one frame has
    // already completed.
    m->current_frame.frame = 7;
    m->keep_request = true;
    m->keep_request_frame = 1;
    m->run_scanline();
    EXPECT_TRUE(m->kept_picture.valid);
    EXPECT_EQ(m->kept_picture.current.frame, 7);
}

TEST(scheduler, vertical_blank_interrupt) {
    auto m = make_board();
    // A 0 bit in the mask lets a source through, so this value opens source 1 alone.
    m->irq_mask_w(0xFF & ~0x02);
    for (int i = 0; i < 384; ++i) m->run_scanline();
    EXPECT_EQ(m->irq_pending, 0);
    m->run_scanline();  // line 384
    EXPECT_EQ(m->irq_pending, 0x02);
    EXPECT_EQ(m->cpu.irq_line, 1);
    EXPECT_EQ(m->irq_callback(), 1);

    // Masked at line 384: never pending, and not raised when unmasked later.
    m->irq_control_w(0x10);
    m->irq_mask_w(0xFF);
    m->run_frame();
    for (int i = 0; i < 385; ++i) m->run_scanline();
    EXPECT_EQ(m->irq_pending, 0);
    m->irq_mask_w(0xFF & ~0x02);
    EXPECT_EQ(m->irq_pending, 0);
    EXPECT_EQ(m->cpu.irq_line, 0);
}

TEST(scheduler, interrupt_acknowledge_and_clear) {
    auto m = make_board();
    m->irq_mask_w(0xF6);  // timers and serial link unmasked
    m->write16(0xE00008, 1);
    m->write16(0xE0000A, 1);
    // A period of 1 is 2048 ticks, so this single step expires both timers exactly.
    m->timer_tick(2048);
    EXPECT_EQ(m->irq_pending, 0x09) << "both timers set bit 0; the idle transmitter set bit 3";
    // The callback returns the lowest pending source and remembers it. Writing 0x20 to interrupt
    // control clears that remembered source, so the callback has to come first.
    EXPECT_EQ(m->irq_callback(), 0);
    m->write16(0xE00000, 0x20);
    EXPECT_EQ(m->irq_pending, 0x08);
    EXPECT_EQ(m->cpu.irq_line, 1) << "bit 3 still pending keeps the line up";
    EXPECT_EQ(m->irq_callback(), 3);
    m->write16(0xE00000, 0x20);
    EXPECT_EQ(m->irq_pending, 0);
    EXPECT_EQ(m->cpu.irq_line, 0);
    EXPECT_EQ(m->irq_callback(), 3) << "nothing pending: the previous vector again";
    m->write16(0xE00000, 0x55);  // other values are ignored
    m->irq_raise(6);
    EXPECT_EQ(m->irq_pending, 0x40) << "irq_raise ignores the mask";
    // Unlike 0x20, the value 0x10 clears every pending source, whether or not it has been taken.
    m->write16(0xE00000, 0x10);
    EXPECT_EQ(m->irq_pending, 0);
    EXPECT_EQ(m->cpu.irq_line, 0);
}

TEST(scheduler, timers) {
    auto m = make_board();
    m->irq_mask_w(0xFE);
    m->timer_period_w(0, 1);  // 2048 ticks
    int expiries = 0;
    for (int line = 0; line < 100; ++line) {
        m->run_scanline();
        // Pending bits do not count, so each expiry is cleared before the next line. A line adds
        // 656 ticks and the period is 2048, so one line cannot hold two expiries.
        if (m->irq_pending & 1) ++expiries, m->irq_control_w(0x10);
    }
    // 100 lines are 65600 ticks, which holds 32 full periods with 64 ticks left over.
    EXPECT_EQ(expiries, 100 * 656 / 2048);
    EXPECT_EQ(m->timer_r(0), (2048 - (100 * 656) % 2048) / 2048);

    // Several expiries in one step raise once per expiry; the count reads
    // back in units of 2048 ticks, and a stopped timer keeps its last value.
    m->timer_period_w(1, 4);
    m->timer_tick(4096 + 100);
    EXPECT_EQ(m->timer_r(1), (8192 - 4196) / 2048);
    m->timer_period_w(1, 0);
    m->timer_tick(100000);
    EXPECT_EQ(m->timer_r(1), 1);
    EXPECT_EQ(m->timer_count[1], 0);
}

TEST(scheduler, serial_link_transmit_timing) {
    auto m = make_board();
    m->enable_sound();
    m->irq_mask_w(0xF7);
    // Clears anything already pending, so the bit 3 checked below can only come from the writes
    // that follow.
    m->irq_control_w(0x10);
    m->write16(0xC40000, 0x41);
    m->write16(0xC40000, 0x42);
    EXPECT_EQ(m->uart_tx_shift, 0x41);
    EXPECT_EQ(m->uart_tx_holding, 0x42);
    EXPECT_EQ(m->irq_pending, 0x08) << "the first byte moved on at once";
    EXPECT_EQ(m->read16(0xC40002), 0xFF80) << "holding full, shift busy, nothing received";

    std::vector<int> arrivals;
    for (int step = 1; step <= 20; ++step) {
        m->run_scanline();
        // The sound board latches the first byte it gets (its 68000 has no
        // program here and never takes it); the second one waits behind it.
        if (m->sound->to_sound.size() + (m->sound->latch >= 0) > arrivals.size()) arrivals.push_back(step);
    }
    EXPECT_EQ(arrivals, (std::vector<int>{8, 16}));
    EXPECT_EQ(m->sound->latch, 0x41);
    EXPECT_EQ(m->sound->to_sound, (std::deque<uint8_t>{0x42}));
    EXPECT_EQ(m->read16(0xC40002), 0xFF85);

    // The second byte's 5120 ticks start from the first one's overshoot.
    m->uart_write(0x61);
    m->uart_write(0x62);
    // The two steps add up to 5200, which is 80 past the first byte's end. Those 80 count towards
    // the second byte, so 5040 more complete it exactly.
    m->uart_tick(5000);
    m->uart_tick(200);
    EXPECT_EQ(m->sound->to_sound.back(), 0x61);
    m->uart_tick(5040);
    EXPECT_EQ(m->sound->to_sound.back(), 0x62);
}

TEST(scheduler, serial_link_receive_waits_for_the_reader) {
    auto m = make_board();
    m->enable_sound();
    m->sound->to_main = {0x10, 0x20};
    std::vector<int> observed;
    m->uart_byte_observer = [&](uint64_t, int, uint8_t b) { observed.push_back(b); };
    m->run_scanline();
    EXPECT_EQ(m->uart_rx, 0x10);
    // Twenty lines are 13120 ticks, long enough for two more bytes, so only the unread byte can be
    // holding the queue back.
    for (int i = 0; i < 20; ++i) m->run_scanline();
    EXPECT_EQ(m->sound->to_main.size(), 1u) << "the second byte waits while the first is unread";
    EXPECT_EQ(m->read16(0xC40000), 0xFF10);
    EXPECT_EQ(m->read16(0xC40000), 0xFF00) << "empty again";
    // The waiting time has already passed, so the second byte arrives on the first line after the
    // read.
    m->run_scanline();
    EXPECT_EQ(m->uart_rx, 0x20);
    EXPECT_EQ(observed, (std::vector<int>{0x10, 0x20}));

    // Right after a delivery the next byte waits its 5120 ticks.
    m->sound->to_main = {0x30};
    m->read16(0xC40000);
    // Seven lines give 4592 ticks, short of 5120, and the eighth reaches 5248. A receive value of
    // -1 means that nothing is waiting.
    for (int i = 0; i < 7; ++i) m->run_scanline();
    EXPECT_EQ(m->uart_rx, -1);
    m->run_scanline();
    EXPECT_EQ(m->uart_rx, 0x30);

    // A byte source replaces the queue; only results with bit 8 deliver.
    m->read16(0xC40000);
    int calls = 0;
    // The first two results have bit 8 clear and deliver nothing, even though their low byte is
    // 0xFF. The third delivers its low byte, 0xAB.
    m->uart_byte_source = [&](uint64_t, int) { return ++calls < 3 ? 0x0FF : 0x1AB; };
    for (int i = 0; i < 10; ++i) m->run_scanline();
    EXPECT_EQ(m->uart_rx, 0xAB);
    EXPECT_EQ(m->sound->to_main.size(), 0u);
}

TEST(scheduler, io_window_commands) {
    struct Case {
        const char* name;
        uint8_t command;
        int steps_to_clear;
    };
    const Case cases[] = {{"command 3 takes 100 ms", 3, 2440}, {"other commands take 10 us", 7, 1}};
    for (const Case& c : cases) {
        auto m = make_board();
        m->write16(0xC00040, c.command);
        int steps = 0;
        // The limit on steps turns a command that never clears into a failed expectation instead
        // of an endless loop.
        while (m->read16(0xC00040) == (0xFF00 | c.command) && steps < 3000) {
            m->run_scanline();
            ++steps;
        }
        EXPECT_EQ(steps, c.steps_to_clear) << c.name;
        EXPECT_EQ(m->read16(0xC00040), 0xFF00) << c.name;
    }
    // A command ends on the step that finds exactly its remaining ticks.
    auto m = make_board();
    // Index 32 is the command byte that the bus sees at 0xC00040.
    m->io_board_w(32, 1);
    m->io_board_tick(159);
    EXPECT_EQ(m->window_command, 1);
    m->io_board_tick(1);
    EXPECT_EQ(m->window_command, 0);
}

TEST(scheduler, io_window_reads_cost_a_cycle) {
    auto m = make_board();
    const int32_t before = m->cpu.own_cycles;
    m->read16(0xC00010);
    m->read8(0xC00301);
    // Both the word read and the byte read are charged, one cycle each.
    EXPECT_EQ(m->cpu.own_cycles, before - 2);
}

TEST(scheduler, analog_inputs_on_the_window) {
    auto plain = make_board();  // no I/O board, analog channels not on the window
    // Channels outside 0 to 7 are refused before any lookup. A valid channel that the window does
    // not carry is refused too, and its stored value stays at 0x80.
    EXPECT_FALSE(plain->has_analog_input(-1));
    EXPECT_FALSE(plain->has_analog_input(8));
    EXPECT_FALSE(plain->has_analog_input(0));
    EXPECT_FALSE(plain->set_analog_input(0, 0x11));
    EXPECT_EQ(plain->analog_bytes[0], 0x80);
    EXPECT_EQ(plain->read16(0xC00000), 0xFF00);

    auto window = make_board(board_test::window_game);
    EXPECT_TRUE(window->has_analog_input(1));
    EXPECT_FALSE(window->has_analog_input(2)) << "unnamed channel";
    EXPECT_TRUE(window->set_analog_input(1, 0x99));
    EXPECT_EQ(window->read16(0xC00002), 0xFF99);
    EXPECT_EQ(window->read16(0xC00004), 0xFF00);
    // The EEPROM image lives in plain window memory.
    window->write16(0xC00200, 0x12);
    // Byte offset 0x200 on the bus is index 0x100, because the window uses every second address.
    EXPECT_EQ(window->io_window_ram[0x100], 0x12);
}

TEST(scheduler, low_level_io_board_shares_the_window) {
    model1::regions r = board_test::regions_for();
    // Supplying an I/O board image is what makes the model create the low-level board, which then
    // takes over the window.
    r.images[model1::regions::ioboard] = std::vector<uint8_t>(0x8000, 0xC3);
    model1 m(std::move(r));
    m.reset();
    ASSERT_TRUE(m.io_board);
    EXPECT_TRUE(m.has_analog_input(2));
    EXPECT_TRUE(m.set_analog_input(2, 0x44));
    EXPECT_EQ(m.io_board->inputs.analog[2], 0x44);

    m.write16(0xC00040, 3);  // plain shared memory now, not a command
    EXPECT_EQ(m.io_window_ram[32], 3);
    EXPECT_EQ(m.window_command, 0);
    // Inputs and outputs cross over when a scanline runs: the digital bytes go to the I/O board
    // and its output latch comes back. The analog value set earlier must survive that copy.
    m.input_bytes[2] = 0x7E;
    m.io_board->inputs.output_latch = 0x5C;
    m.run_scanline();
    EXPECT_EQ(m.io_board->inputs.digital[2], 0x7E);
    EXPECT_EQ(m.io_board->inputs.analog[2], 0x44);
    EXPECT_EQ(m.output_latch, 0x5C);
}

TEST(scheduler, link_exchange_at_line_384) {
    auto m = make_board();
    m->link = std::make_unique<model1::link_board>();
    m->write16(0xB01000, 1);
    m->write8(0xB00001, 1);  // master
    m->run_frame();          // no transport: a failed link, not a crash
    EXPECT_EQ(m->link->failed, 1);
    EXPECT_EQ(m->link->memory[0], 0xFF);

    // The failed exchange has used up the first enable, so the link is enabled again before the
    // next attempt.
    m->write16(0xB01000, 1);
    m->link->memory[4] = 1;
    m->link->memory[0x10] = 0x77;
    // Stands in for the other machine by filling in the peer's memory. Returning true reports that
    // the exchange succeeded.
    m->link->transport = [](const model1::link_board::snapshot&, model1::link_board::snapshot& peer) {
        peer[1] = 2;
        peer[4] = 1;
        peer[0x10] = 0x88;
        return true;
    };
    std::vector<uint64_t> told;
    m->after_link_exchange = [&](uint64_t frame, model1::link_board&) { told.push_back(frame); };
    m->run_frame();
    EXPECT_EQ(m->link->exchanged, 1);
    EXPECT_EQ(m->link->exchange_count, 1u);
    // The own block starts at 0x10, the master's slot at 0x1D4 and the slave's at 0x398, evenly
    // spaced 0x1C4 apart. The first byte of each is enough to show where a block went.
    EXPECT_EQ(m->link->memory[0x1D4], 0x77) << "own block into the master's slot";
    EXPECT_EQ(m->link->memory[0x398], 0x88) << "the peer's block into the slave's slot";
    EXPECT_EQ(told, std::vector<uint64_t>{1});

    bool host_exchanged = false;
    m->link_exchange = [&](uint64_t, model1::link_board&) { host_exchanged = true; };
    m->run_frame();
    EXPECT_TRUE(host_exchanged);
    EXPECT_EQ(m->link->exchange_count, 1u) << "the host's exchange replaces the built-in one";

    // Reset clears the link's registers and memory but keeps the attached link board itself.
    m->reset();
    EXPECT_EQ(m->link->enable, 0);
    EXPECT_EQ(m->link->memory[0x1D4], 0);
}

} // namespace
