// The two I/O boards running Z80 programs: inputs, ADC, the I/O chip's
// command interface into the shared RAM, the EEPROM driven through the chip,
// the CTC's interrupts and the time each run covers.
#include "board/model1io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/board_state/io_programs.h"
#include "tests/board_state/state_fixture.h"

namespace {

using board_state_test::io2_probe;
using board_state_test::io_probe;

// Watches the first board's bus while its program runs: when the EEPROM
// went busy, and each DO poll made while it was selected.
struct bus_spy {
    model1io* io = nullptr;
    z80_read_fn read = nullptr;
    z80_write_fn write = nullptr;
    uint64_t busy_from = 0;
    struct poll {
        uint64_t cycle;
        uint8_t value;
    };
    std::vector<poll> ready_polls;
};
bus_spy* spy = nullptr;

uint8_t spy_read(void* user, uint16_t address) {
    const uint8_t value = spy->read(user, address);
    if (address == 0x8006 && spy->io->ee_state == 1) spy->ready_polls.push_back({spy->io->now, value});
    return value;
}

void spy_write(void* user, uint16_t address, uint8_t value) {
    const int32_t before = spy->io->ee_state;
    spy->write(user, address, value);
    if (before != 5 && spy->io->ee_state == 5) spy->busy_from = spy->io->now;
}

TEST(io_board, probe_program_reads_inputs_and_adc_and_writes_the_eeprom) {
    uint8_t shared[2048] = {};
    model1io io(io_probe(), shared);
    const uint8_t digital[3] = {0x12, 0x34, 0x56};
    std::copy(std::begin(digital), std::end(digital), io.inputs.digital);
    io.inputs.analog[2] = 0xA5;
    io.inputs.analog[5] = 0x3C;
    io.reset();

    bus_spy watch;
    watch.io = &io;
    watch.read = io.cpu.read;
    watch.write = io.cpu.write;
    spy = &watch;
    io.cpu.read = spy_read;
    io.cpu.write = spy_write;
    for (int line = 0; line < 2000 && shared[3] != 0x5A; ++line) io.run(41.0);
    io.cpu.read = watch.read;
    io.cpu.write = watch.write;
    spy = nullptr;
    ASSERT_EQ(shared[3], 0x5A) << "the program finished";

    const uint8_t expected[8] = {0x12, 0x34, 0x56, 0xA5, 0xFF, 0x3C, 0xEF, 0xBE};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(io.ram[i], expected[i]) << "result byte " << i;
        EXPECT_EQ(shared[0x10 + i], expected[i]) << "shared byte " << i << " through the command interface";
    }
    EXPECT_EQ(io.inputs.eeprom[5], 0xBEEF);
    EXPECT_EQ(io.inputs.eeprom[4], 0xFFFF);

    // The write keeps the chip busy for 7000 cycles (1.75 ms at 4 MHz) from
    // the sixteenth data bit; DO reads 0 until then and 1 from then on.
    ASSERT_NE(watch.busy_from, 0u);
    EXPECT_EQ(io.ee_busy_until, watch.busy_from + 7000);
    ASSERT_GE(watch.ready_polls.size(), 2u);
    for (size_t i = 0; i + 1 < watch.ready_polls.size(); ++i) {
        EXPECT_EQ(watch.ready_polls[i].value & 0x80, 0) << "poll " << i;
        EXPECT_LT(watch.ready_polls[i].cycle, io.ee_busy_until) << "poll " << i;
    }
    EXPECT_EQ(watch.ready_polls.back().value, 0xFF);
    EXPECT_GE(watch.ready_polls.back().cycle, io.ee_busy_until);
    EXPECT_EQ(io.ram[8] | io.ram[9] << 8, static_cast<int>(watch.ready_polls.size()));

    // Afterwards the loop keeps the shared RAM up to date.
    io.inputs.digital[1] = 0x77;
    io.inputs.analog[0] = 0x42;
    const int passes = shared[0x24] | shared[0x25] << 8;
    for (int line = 0; line < 10; ++line) io.run(41.0);
    EXPECT_EQ(shared[0x21], 0x77);
    EXPECT_EQ(shared[0x23], 0x42);
    EXPECT_GT(shared[0x24] | shared[0x25] << 8, passes);
}

TEST(io_board, the_main_board_sees_the_program_through_its_window) {
    board_state_test::board_parts parts;
    parts.ioboard = io_probe();
    auto m = board_state_test::make_board(std::move(parts));
    ASSERT_TRUE(m->io_board);
    m->input_bytes[0] = 0x11;
    m->input_bytes[1] = 0x22;
    m->input_bytes[2] = 0x33;
    ASSERT_TRUE(m->set_analog_input(0, 0x99));
    for (int frame = 0; frame < 3; ++frame) m->run_frame();
    // Shared byte i is the V60's word C00000 + 2i, in its low half.
    EXPECT_EQ(m->read16(0xC00006), 0xFF5A) << "the program finished its start";
    EXPECT_EQ(m->read16(0xC00040), 0xFF11);
    EXPECT_EQ(m->read16(0xC00042), 0xFF22);
    EXPECT_EQ(m->read16(0xC00044), 0xFF33);
    EXPECT_EQ(m->read16(0xC00046), 0xFF99) << "ADC channel 0";
    EXPECT_EQ(m->output_latch, 0xEE) << "the output latch follows port 5 after each run";
    EXPECT_EQ(m->io_board->inputs.eeprom[5], 0xBEEF);
}

TEST(io_board, each_run_covers_its_time_and_carries_the_overshoot) {
    struct Case {
        const char* name;
        bool advanced;
        double cycles_per_line;  // 41 microseconds at 4 MHz and at 9.8304 MHz
    };
    const Case cases[] = {{"first board", false, 164.0}, {"advanced board", true, 41.0 * 9.8304}};
    for (const Case& c : cases) {
        uint8_t shared[2048] = {};
        model1io io(io_probe(), shared);
        model1io2 io2(io2_probe(), shared);
        model1io_board& board = c.advanced ? static_cast<model1io_board&>(io2) : io;
        if (c.advanced) io2.reset();
        else io.reset();
        for (int line = 1; line <= 300; ++line) {
            if (c.advanced) io2.run(41.0);
            else io.run(41.0);
            // The Z80 stops after the instruction that reaches the target;
            // the overshoot comes off the next run.
            const double target = line * c.cycles_per_line;
            EXPECT_NEAR(static_cast<double>(board.cpu.cycles) + board.cycle_carry, target, 1e-6) << c.name;
            EXPECT_LE(board.cycle_carry, 0.0) << c.name;
            EXPECT_GT(board.cycle_carry, -23.0) << c.name << ": at most one instruction over";
        }
    }
}

TEST(io_board, stepped_before_reset_runs_on_its_own_bus) {
    std::vector<uint8_t> loop = {0x3A, 0x01, 0x80, 0x18, 0xFB};  // ld a,(8001h); jr -5
    uint8_t shared[2048] = {};
    model1io io(loop, shared);
    io.run(41.0);
    EXPECT_GE(io.cpu.cycles, 164u);
    EXPECT_LT(io.cpu.pc, 5);
    model1io2 io2(loop, shared);
    io2.run(41.0);
    EXPECT_GE(io2.cpu.cycles, 403u);
    EXPECT_LT(io2.cpu.pc, 5);
}

TEST(io_board, io_chip_commands_and_port_directions) {
    uint8_t shared[2048] = {};
    model1io io({}, shared);
    io.reset();
    // Command interface: address from the data register, then stores.
    io.mem_w(0x800A, 0x34);
    io.mem_w(0x8009, 0);
    io.mem_w(0x800A, 0x05);
    io.mem_w(0x8009, 1);
    io.mem_w(0x800A, 0x99);
    io.mem_w(0x8009, 7);
    EXPECT_EQ(shared[0x534], 0x99);
    EXPECT_EQ(io.mem_r(0x800C), 0x99) << "register 12 reads the shared RAM at the address";
    io.mem_w(0x8009, 0x76);
    EXPECT_EQ(shared[6], 0x99) << "commands 70h-77h store at their low three bits";
    io.mem_w(0x8009, 0x42);
    EXPECT_EQ(io.mem_r(0x800B), 0x42) << "any other command is only stored";
    EXPECT_EQ(io.address, 0x534);
    EXPECT_EQ(io.mem_r(0x800D), 8);
    EXPECT_EQ(io.mem_r(0x8009), 0xFF);

    // An output port reads its latch; turned input and back to output, it
    // drives its latched value again.
    io.mem_w(0x8005, 0x11);
    EXPECT_EQ(io.inputs.output_latch, 0x11);
    io.mem_w(0x8008, 0x20);
    io.inputs.output_latch = 0;
    EXPECT_EQ(io.mem_r(0x8005), 0xFF) << "port 5 as an input is not connected";
    io.mem_w(0x8008, 0x00);
    EXPECT_EQ(io.inputs.output_latch, 0x11);
    EXPECT_EQ(io.mem_r(0x8005), 0x11);

    EXPECT_EQ(io.mem_r(0x7000), 0) << "unmapped on the first board";
    model1io2 io2({}, shared);
    io2.reset();
    EXPECT_EQ(io2.mem_r(0x9000), 0xFF) << "unmapped on the advanced board";
    EXPECT_EQ(io2.mem_r(0x8000), 0xFF) << "ports start high after reset";
    for (int i = 0; i < 5120; ++i) {
        ASSERT_EQ(io2.mem_r(0x8100), 0x80) << "poll " << i;
        io2.mem_w(0x8100, 0);
    }
    EXPECT_EQ(io2.mem_r(0x8100), 0xFF);
}

TEST(io_board, advanced_probe_counts_ctc_interrupts_and_reads_on) {
    uint8_t shared[2048] = {};
    model1io2 io(io2_probe(), shared);
    io.inputs.eeprom[0] = 0x1234;
    io.inputs.eeprom[1] = 0xABCD;
    io.inputs.digital[0] = 0x01;
    io.inputs.digital[1] = 0x02;
    io.inputs.digital[2] = 0x03;
    io.reset();

    auto count = [&] { return io.ram[0] | io.ram[1] << 8; };
    for (int line = 0; line < 50; ++line) io.run(41.0);
    // Every event interrupts: the first event's cycle, reckoned back from the
    // next one, stays the same however long the board runs.
    const uint64_t first = io.ctc[0].next - 4096ull * (count() + 1);
    EXPECT_GT(count(), 3);
    for (int line = 0; line < 100; ++line) io.run(41.0);
    EXPECT_EQ(io.ctc[0].next - 4096ull * (count() + 1), first);
    EXPECT_LT(first, 300u) << "the channel starts at the top of the program";

    EXPECT_EQ(io.ram[0x20] | io.ram[0x21] << 8, 0x1234);
    EXPECT_EQ(io.ram[0x22] | io.ram[0x23] << 8, 0xABCD) << "the next word follows without a new command";
    EXPECT_EQ(io.ram[0x10], 0x01);
    EXPECT_EQ(io.ram[0x11], 0x02);
    EXPECT_EQ(io.ram[0x12], 0x03);
    EXPECT_EQ(io.inputs.output_latch, 0x2A);
}

TEST(io_board, ctc_timer_read_back_and_modes) {
    uint8_t shared[2048] = {};
    model1io2 io({}, shared);
    io.reset();
    io.cpu.cycles = 1000;
    io.ctc_write(0, 0x05);  // timer, prescaler 16, constant follows
    EXPECT_FALSE(io.ctc[0].running);
    EXPECT_EQ(io.ctc_next, ~uint64_t{0});
    io.ctc_write(0, 0);     // 0 means 256
    EXPECT_EQ(io.ctc_next, 1000u + 4096);
    EXPECT_EQ(io.ctc_read(0), 0) << "256 in eight bits";
    io.cpu.cycles = 1016;
    EXPECT_EQ(io.ctc_read(0), 255);
    io.cpu.cycles = 1000 + 4095;
    EXPECT_EQ(io.ctc_read(0), 1);
    io.cpu.cycles = 1000 + 4096;
    io.ctc_advance();
    EXPECT_EQ(io.ctc_next, 1000u + 2 * 4096);
    EXPECT_FALSE(io.cpu.int_pending) << "interrupts off in the control word";

    io.ctc_write(0, 0x03);  // reset alone: restarts with the old constant
    EXPECT_TRUE(io.ctc[0].running);
    EXPECT_EQ(io.ctc[0].next, 1000u + 4096 + 4096);

    io.ctc_write(1, 0x27);  // prescaler 256, constant follows, reset
    io.ctc_write(1, 2);
    EXPECT_EQ(io.ctc[1].next, 1000u + 4096 + 512);
    EXPECT_EQ(io.ctc_next, 1000u + 4096 + 512);
    io.ctc_write(1, 0x03);  // prescaler 16 now
    EXPECT_TRUE(io.ctc[1].running) << "a reset channel stops, then restarts at once";
    EXPECT_EQ(io.ctc[1].next, 1000u + 4096 + 2 * 16);

    io.ctc_write(2, 0x45);  // counter mode never starts
    io.ctc_write(2, 10);
    EXPECT_FALSE(io.ctc[2].running);
    EXPECT_EQ(io.ctc_read(2), 10);
}

} // namespace
