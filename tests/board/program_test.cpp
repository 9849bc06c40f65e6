// A synthetic ROM set whose V60 program sets up its vector table, unmasks
// the vertical-blank and timer interrupts and counts them in backup RAM,
// while it sends two bytes to the sound board: the board's timing seen from
// the program's side.
#include <gtest/gtest.h>

#include "board/model1.h"
#include "rec/native.h"
#include "rec/runtime.h"
#include "sound/m1audio.h"
#include "tests/board/board_fixture.h"
#include "tests/board/counting_program.h"

namespace {

uint32_t backup_word(const model1& m, uint32_t offset) {
    return m.backup_ram[offset] | m.backup_ram[offset + 1] << 8 | m.backup_ram[offset + 2] << 16 |
           static_cast<uint32_t>(m.backup_ram[offset + 3]) << 24;
}

TEST(program, counts_interrupts_and_sends_serial_bytes) {
    model1 m(board_test::regions_for(board_test::test_game, board_test::counting_program()));
    m.enable_sound();
    m.reset();

    long long cycles = 0;
    rec::attach(m.cpu, "test");
    m.v60_slice_runner = [&](int c) {
        cycles += c;
        rec::run(c);
    };
    std::vector<int> arrival_lines;
    int line_count = 0;
    m.scanline_observer = [&](int) {
        // Without a sound program the sound board latches the first byte and
        // never takes it; the second one waits behind it.
        if (m.sound->to_sound.size() + (m.sound->latch >= 0) > arrival_lines.size())
            arrival_lines.push_back(line_count);
        ++line_count;
    };

    m.run_frame();
    EXPECT_EQ(cycles, 494478) << "424 lines at speed factor 4.5, no fraction carried in";
    EXPECT_EQ(backup_word(m, board_test::vblank_counter), 1u);

    for (int frame = 1; frame < 5; ++frame) m.run_frame();
    const int32_t balance = *m.cpu.cycle_counter;
    rec::detach(m.cpu);
    EXPECT_EQ(cycles, 2472391) << "5 * 424 * 5248 / 4.5, less the fraction still carried";
    EXPECT_EQ((cycles - balance) % 8, 0) << "8 cycles an instruction";
    EXPECT_TRUE(balance <= 0 && balance > -8) << "the overshoot is carried, never more than one instruction";
    EXPECT_EQ(backup_word(m, board_test::vblank_counter), 5u);
    EXPECT_EQ(backup_word(m, board_test::timer_counter), 5u * 424 * 656 / (board_test::timer_period * 2048));
    EXPECT_EQ(m.irq_pending, 0) << "every interrupt was acknowledged";

    // Written in line 0: the first byte arrives at the eighth serial step, the
    // second eight steps later.
    EXPECT_EQ(arrival_lines, (std::vector<int>{7, 15}));
    EXPECT_EQ(m.sound->latch, 0x41);
    EXPECT_EQ(m.sound->to_sound, (std::deque<uint8_t>{0x42}));
}

TEST(program, masked_vertical_blank_is_never_counted) {
    model1 m(board_test::regions_for(board_test::test_game, board_test::counting_program(0xFE)));
    m.reset();
    for (int frame = 0; frame < 3; ++frame) m.run_frame();
    EXPECT_EQ(backup_word(m, board_test::vblank_counter), 0u);
    EXPECT_EQ(backup_word(m, board_test::timer_counter), 3u * 424 * 656 / (board_test::timer_period * 2048));
}

uint64_t hash_of(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xcbf29ce484222325;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3;
    return h;
}

// The program recompiled against the interpreter, machine frame by machine
// frame: the same RAM, registers and cycle balance after each.
TEST(program, recompiled_frames_equal_the_interpreters) {
    auto regions = [] { return board_test::regions_for(board_test::test_game, board_test::counting_program()); };
    model1 interpreted(regions()), recompiled(regions());
    for (model1* m : {&interpreted, &recompiled}) {
        m->enable_sound();
        m->reset();
    }
    rec::context ctx;
    ctx.attach(recompiled.cpu, "test");
    rec::hints map;
    map.entries.insert(uint32_t(recompiled.cpu.reset_address));
    for (uint32_t v = 0; v < 0x400; v += 4) map.entries.insert(recompiled.cpu.program->read32(0x2000 + v));
    rec::native_stats stats;
    ASSERT_TRUE(rec::build_native(rec::read_program_image(recompiled.cpu), map, &stats));
    EXPECT_GT(stats.functions, 2u);
    EXPECT_GT(stats.native_ops, 0u);
    recompiled.v60_slice_runner = [&](int c) { ctx.run(c); };

    for (int frame = 0; frame < 30; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        interpreted.run_frame();
        recompiled.run_frame();
        ASSERT_EQ(hash_of(interpreted.work_ram), hash_of(recompiled.work_ram));
        ASSERT_EQ(hash_of(interpreted.backup_ram), hash_of(recompiled.backup_ram));
        for (int r = 0; r < v60_device::REGISTER_COUNT; ++r)
            ASSERT_EQ(interpreted.cpu.reg[r], recompiled.cpu.reg[r]) << "register " << r;
        ASSERT_EQ(*interpreted.cpu.cycle_counter, *recompiled.cpu.cycle_counter);
    }
    EXPECT_EQ(backup_word(recompiled, board_test::vblank_counter), 30u);
    EXPECT_EQ(rec::fallback_count(), 0u);
    recompiled.v60_slice_runner = nullptr;
}

} // namespace
