// The V60's windows onto the high-level TGP (FIFOs and RAM), the FIFO
// operations the library uses, the trigonometric functions and the table
// ports, and what reset keeps.
#include <gtest/gtest.h>

#include "tests/tgp_hle/tgp_hle_fixture.h"

namespace {

using namespace tgp_hle_test;
using words = tgp_words;

// Each write to the high half pushes a complete word, even when no new low half came before it.
// The first word is 0x22221111 and the hook adds 0x10, giving 0x22221121. The hooked value also
// replaces the latch, so the lone 0x3333 makes 0x33331121, which the hook turns into 0x33331131.
TEST(tgp_ports, fifo_write_latches_the_low_half_and_pushes_on_the_high_half) {
    auto m = make_board();
    int after_push = 0;
    m->fifo_in.after_push = [&] { ++after_push; };
    m->cpu.reg[v60_device::R_PC] = 0x1234;
    m->callbacks.copro_write = [](uint32_t, uint32_t word) { return word + 0x10; };

    m->write16(0xD80000, 0x1111);
    EXPECT_TRUE(m->fifo_in.words.empty());
    EXPECT_EQ(after_push, 0);
    m->write16(0xD80002, 0x2222);
    // The program counter is recorded with the pushing write, so it can be checked once the first
    // word is complete.
    EXPECT_EQ(m->fifo_in_pc, 0x1234u);
    // The second word's low half is the first word's as the hook left it.
    m->write16(0xD80002, 0x3333);
    EXPECT_EQ(m->fifo_in.words, (words{0x22221121, 0x33331131}));
    EXPECT_EQ(m->fifo_in_word, 0x33331131u);
    EXPECT_EQ(after_push, 2);
}

// The low half pops a word and latches it, and the high half returns the rest of that latch.
// Software therefore has to read low first, because a high read alone repeats the previous word's
// upper bits.
TEST(tgp_ports, fifo_read_takes_a_word_on_the_low_half) {
    auto m = make_board();
    EXPECT_EQ(m->read16(0xD80002), 0) << "before any word was taken";
    EXPECT_EQ(m->read16(0xD80002), 0);
    // High-half reads do not touch the queue, so reading them on an empty FIFO does not count as
    // starving it.
    EXPECT_FALSE(m->fifo_out.starved);

    int after_push = 0;
    m->fifo_out.after_push = [&] { ++after_push; };
    m->fifoout_push(0xAABBCCDD);
    m->fifoout_push_f(1.0f);
    EXPECT_EQ(after_push, 2);
    EXPECT_EQ(m->read16(0xD80000), 0xCCDD);
    EXPECT_EQ(m->read16(0xD80002), 0xAABB);
    EXPECT_EQ(m->read16(0xD80002), 0xAABB) << "the high half takes nothing";
    // A 32-bit read pops one word through its low half, here the float 1.0 queued second. The FIFO
    // is then empty but not starved, since no pop has failed yet.
    EXPECT_EQ(m->read32(0xD80000), 0x3F800000u);
    EXPECT_FALSE(m->fifo_out.starved);

    // The hook also sees the zero that an empty FIFO yields. It turns 0 into 0x56780000, so the
    // low half still reads 0 while the high half shows that the latch holds the hooked word.
    m->callbacks.copro_read = [](uint32_t, uint32_t word) { return word | 0x56780000; };
    EXPECT_EQ(m->read16(0xD80000), 0) << "empty";
    EXPECT_TRUE(m->fifo_out.starved);
    EXPECT_EQ(m->read16(0xD80002), 0x5678) << "the hook's word";
}

// A 32-bit access to the FIFO window is its two 16-bit halves, low first,
// whatever the address's alignment or high bits, and with the game's read
// and write hooks seeing the same calls.
TEST(tgp_ports, word_accesses_are_their_two_halves) {
    // All that one run can be observed to do: words queued and left over, values read, hook calls
    // in order with their arguments, and the write latch. The defaulted comparison covers each of
    // these, so a new field is checked without further code.
    struct seen {
        words in, out_left;
        std::vector<uint32_t> values, hook_calls;
        uint32_t in_word = 0;
        bool operator==(const seen&) const = default;
    };
    auto run = [](uint32_t address, bool read16_hooked, bool whole) {
        auto m = make_board();
        seen s;
        // The PC goes to the FIFO hooks as an argument, and it also lies inside the range set for
        // the 16-bit read hook below, which would otherwise stay silent.
        m->cpu.reg[v60_device::R_PC] = 0x1234;
        m->callbacks.copro_write = [&s](uint32_t pc, uint32_t word) {
            s.hook_calls.insert(s.hook_calls.end(), {pc, word});
            return word ^ 1;
        };
        m->callbacks.copro_read = [&s](uint32_t pc, uint32_t word) {
            s.hook_calls.insert(s.hook_calls.end(), {pc, word});
            return word + 2;
        };
        if (read16_hooked) {
            m->callbacks.read16_pc_range = {0x1000, 0x2000};
            // Recording the address shows that a whole read presents the same two half addresses,
            // in the same order, as two separate reads. Flipping bit 8 shows that the hook's
            // result is used in both.
            m->callbacks.on_read16 = [&s](uint32_t, uint32_t a, uint16_t v) {
                s.hook_calls.push_back(a);
                return static_cast<uint16_t>(v ^ 0x0100);
            };
        }
        for (uint32_t word : {0x11112222u, 0x3333FFFFu}) {
            if (whole) {
                m->write32(address, word);
            } else {
                m->write16(address, static_cast<uint16_t>(word));
                m->write16(address + 2, static_cast<uint16_t>(word >> 16));
            }
        }
        // Three words are queued for two reads, so a path that pops too often or too rarely shows
        // up in the words left over.
        for (uint32_t word : {0xAAAABBBBu, 0xCCCCDDDDu, 0xEEEEFFFFu}) m->fifoout_push(word);
        for (int i = 0; i < 2; ++i)
            s.values.push_back(whole ? m->read32(address)
                                     : m->read16(address) | uint32_t{m->read16(address + 2)} << 16);
        s.in = m->fifo_in.words;
        s.out_left = m->fifo_out.words;
        s.in_word = m->fifo_in_word;
        return s;
    };
    // At 0xD80002 the access begins on the high half, so the first half written is the one that
    // pushes. 0x1D80004 is 0xD80004 with bit 24 set.
    for (uint32_t address : {0xD80000u, 0xD9FFFCu, 0xD80002u, 0x1D80004u})
        for (bool hooked : {false, true}) {
            EXPECT_TRUE(run(address, hooked, true) == run(address, hooked, false))
                << std::hex << address << " read hook " << hooked;
        }
}

// A pop from an empty FIFO still returns a value, so the starved flag is what tells a real zero
// operand from a missing one. The flag is sticky: the test clears it by hand, and a later
// successful pop leaves it set.
TEST(tgp_ports, pops_from_an_empty_fifo_give_zero_and_mark_it) {
    auto m = make_board();
    m->fifo_in.words = {7};
    EXPECT_EQ(m->fifoin_pop(), 7u);
    EXPECT_FALSE(m->fifo_in.starved);
    EXPECT_EQ(m->fifoin_pop(), 0u);
    EXPECT_TRUE(m->fifo_in.starved);
    m->fifo_in.starved = false;
    EXPECT_EQ(m->fifoin_pop_f(), 0.0f);
    EXPECT_TRUE(m->fifo_in.starved);
    m->fifo_in.words = {8};
    m->fifoin_pop();
    EXPECT_TRUE(m->fifo_in.starved) << "nothing clears the flag";
}

// The low 15 bits of the register select the RAM word and bit 15 turns on the advance. 0x8005
// writes word 5 and becomes 0x8006, while 0x0005 writes the same word and stays put.
TEST(tgp_ports, ram_address_advances_after_the_high_half) {
    auto m = make_board();
    struct step {
        uint16_t address;   // written to D00000 first
        uint32_t expected;  // the register afterwards
        uint32_t index;     // RAM word written
    };
    for (const step& s : {step{0x8005, 0x8006, 5}, step{0x0005, 0x0005, 5}, step{0xFFFF, 0x0000, 0x7FFF},
                          step{0x7FFF, 0x7FFF, 0x7FFF}}) {
        // Clearing the word first matters because several steps reuse an index, and a value left
        // by an earlier step would hide a missing or early write.
        m->copro_ram[s.index] = 0;
        m->write16(0xD00000, s.address);
        m->write16(0xD20000, 0x4321);
        EXPECT_EQ(m->copro_ram[s.index], 0u) << std::hex << s.address << ": the low half only latches";
        m->write16(0xD20002, 0x8765);
        EXPECT_EQ(m->copro_ram[s.index], 0x87654321u) << std::hex << s.address;
        EXPECT_EQ(m->read16(0xD00000), s.expected) << std::hex << s.address;
    }

    // Byte lanes merge into the latch.
    m->write16(0xD00000, 0x0003);
    // The latch still holds 0x87654321 from the last step. 0xAB replaces bits 8 to 15, then 0xCD
    // replaces bits 16 to 23. That second byte lies in the high half, so it also commits the
    // merged word.
    m->write8(0xD20001, 0xAB);
    m->write8(0xD20002, 0xCD);
    EXPECT_EQ(m->copro_ram[3], 0x87CDAB21u);

    // Reads: the low half leaves the register, the high half advances it.
    m->copro_ram[0x7FFF] = 0xCAFEF00D;
    m->write16(0xD00000, 0xFFFF);
    EXPECT_EQ(m->read16(0xD20000), 0xF00D);
    EXPECT_EQ(m->copro_ram_adr, 0xFFFF);
    EXPECT_EQ(m->read16(0xD20002), 0xCAFE);
    EXPECT_EQ(m->copro_ram_adr, 0x0000) << "wrapped, and the advance bit with it";
    // The wrap to 0x0000 cleared bit 15, so this high-half read no longer moves the register.
    m->read16(0xD20002);
    EXPECT_EQ(m->copro_ram_adr, 0x0000);
}

// A FIFO that nothing drains stops at its capacity instead of growing for as
// long as the machine runs.
TEST(tgp_ports, fifos_drop_words_beyond_their_capacity) {
    auto m = make_board();
    int after_push = 0;
    m->fifo_out.after_push = [&] { ++after_push; };
    for (uint32_t i = 0; i < tgp_fifo::capacity; ++i) m->fifoout_push(i);
    m->fifoout_push(0xFFFFFFFF);
    EXPECT_EQ(m->fifo_out.words.size(), tgp_fifo::capacity);
    EXPECT_EQ(m->fifo_out.words.back(), tgp_fifo::capacity - 1);
    EXPECT_EQ(after_push, int(tgp_fifo::capacity)) << "nothing runs for a dropped word";

    // The loop writes one word more than fits. The newest word is the one dropped, so the last
    // word kept is capacity - 1, as on the output side.
    for (uint32_t i = 0; i <= tgp_fifo::capacity; ++i) m->write32(0xD80000, i);
    EXPECT_EQ(m->fifo_in.words.size(), tgp_fifo::capacity);
    EXPECT_EQ(m->fifo_in.words.back(), tgp_fifo::capacity - 1);
    m->reset();
    EXPECT_TRUE(m->fifo_in.words.empty());
    EXPECT_TRUE(m->fifo_out.words.empty());
}

// The ring wraps while it holds words, and keeps them in order across the
// wrap; one that empties starts again at its first slot.
TEST(tgp_ports, fifo_words_keep_their_order_across_the_wrap) {
    tgp_words w;
    constexpr uint32_t last = tgp_words::capacity - 1;
    // The ring is filled to one word short of capacity and drained to its last two words. Three
    // more pushes make capacity + 2 in total, so the tail has to pass the end while words are
    // still held.
    for (uint32_t i = 0; i < last; ++i) w.push_back(i);
    for (uint32_t i = 0; i < last - 2; ++i) w.pop_front();
    for (uint32_t i : {100u, 101u, 102u}) w.push_back(i);
    const std::vector<uint32_t> expected{last - 2, last - 1, 100, 101, 102};
    EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.end()), expected);
    EXPECT_EQ(w.front(), last - 2);
    EXPECT_EQ(w.back(), 102u);
    // Copying and comparing are checked while the contents straddle the wrap, where the oldest
    // word is not in the first slot.
    const tgp_words copy = w;
    EXPECT_EQ(copy, w);
    for (uint32_t expect : expected) {
        EXPECT_EQ(w.front(), expect);
        w.pop_front();
    }
    EXPECT_TRUE(w.empty());
    w.pop_front();
    EXPECT_EQ(w.size(), 0u) << "an empty ring stays empty";
    w.push_back(7);
    EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.end()), std::vector<uint32_t>{7});
}

// Angles are signed 16-bit fractions of a turn, 0x4000 being a quarter. Results are compared as
// bits, so a tiny residue such as the one float pi/2 leaves in a cosine fails, and so does a
// negative zero. 0x3F3504F3 is the float nearest to the square root of one half.
TEST(tgp_ports, trigonometry_is_exact_at_quarter_turns) {
    struct angle_case {
        int16_t angle;
        uint32_t cos, sin;
    };
    const angle_case cases[] = {
        {0, 0x3F800000, 0},
        {0x4000, 0, 0x3F800000},
        {-16384, 0, 0xBF800000},
        {-32768, 0xBF800000, 0},
        {0x2000, 0x3F3504F3, 0x3F3504F3},
        {-0x2000, 0x3F3504F3, 0xBF3504F3},
        {0x6000, 0xBF3504F3, 0x3F3504F3},
    };
    for (const angle_case& c : cases) {
        EXPECT_EQ(fbits(model1::tcos(c.angle)), c.cos) << c.angle;
        EXPECT_EQ(fbits(model1::tsin(c.angle)), c.sin) << c.angle;
    }
}

// A synthetic tables ROM: word i holds a pattern of i, a few words are set.
std::vector<uint8_t> tables_rom() {
    // The ROM is 0x10000 words of four bytes, stored low byte first.
    std::vector<uint8_t> rom(0x40000);
    auto put = [&](uint32_t i, uint32_t v) {
        for (int b = 0; b < 4; ++b) rom[i * 4 + b] = uint8_t(v >> (8 * b));
    };
    // The index appears in both halves of its word, so a wrong lookup yields a different value.
    // The words set afterwards replace the pattern and must stay outside the first 0x4000 words,
    // which the sine cases compare with it.
    for (uint32_t i = 0; i < 0x10000; ++i) put(i, i * 0x00010001u ^ 0x00A00000u);
    put(0x8000, 0x3F800000);  // reciprocal mantissas
    put(0x8001, 0x3F800001);
    put(0xC000, 0xBF800000);  // inverse square root mantissas
    put(0xC001, 0xBF800000);
    put(0x4020, 0x12345678);  // arctangents
    put(0x7FFF, 0x0000ABCD);
    return rom;
}
uint32_t pattern(uint32_t i) { return i * 0x00010001u ^ 0x00A00000u; }

TEST(tgp_ports, table_ports) {
    auto m = make_board(plain_game, idle_program(), tables_rom());
    const uint32_t all = 0xFFFFFFFF;

    struct sine_case {
        uint32_t arg, offset, index;
        bool flipped;
    };
    // The table holds a quarter wave, and offset 1 reads a quarter turn further on. For 0x1234
    // that is 0x5234, in the second quarter, where the index runs backwards: 0x1234 ^ 0x3FFF =
    // 0x2DCB. In the second half of the turn the sign bit is flipped as well, as for 0xC234, which
    // reads 0x3DCB.
    for (const sine_case& c : {sine_case{0x1234, 0, 0x1234, false}, {0x1234, 1, 0x2DCB, false},
                               {0xC234, 0, 0x3DCB, true}, {0xC234, 1, 0x0234, false}, {0x8000, 1, 0x3FFF, true}}) {
        m->copro_sincos_w(0, c.arg, all);
        EXPECT_EQ(m->copro_sincos_r(c.offset, all), pattern(c.index) ^ (c.flipped ? 0x80000000 : 0))
            << std::hex << c.arg << "/" << c.offset;
    }

    struct value_case {
        void (model1::*write)(uint32_t, uint32_t, uint32_t);
        uint32_t (model1::*read)(uint32_t, uint32_t);
        uint32_t arg, offset, result;
    };
    // The table word supplies the mantissa and the operand shifts its exponent. For the reciprocal
    // of 2 the exponent 127 drops to 126, giving 0.5; the operand's sign carries over. Offset 1
    // picks the next table word. Both inverse square root words are negative, yet offset 0 returns
    // a positive value and offset 1 keeps the sign.
    const value_case values[] = {
        {&model1::copro_inv_w, &model1::copro_inv_r, fbits(2.0f), 0, fbits(0.5f)},
        {&model1::copro_inv_w, &model1::copro_inv_r, fbits(2.0f), 1, 0x3F000001},
        {&model1::copro_inv_w, &model1::copro_inv_r, fbits(-4.0f), 0, fbits(-0.25f)},
        {&model1::copro_isqrt_w, &model1::copro_isqrt_r, fbits(4.0f), 0, fbits(0.5f)},
        {&model1::copro_isqrt_w, &model1::copro_isqrt_r, fbits(4.0f), 1, fbits(-0.5f)},
        {&model1::copro_isqrt_w, &model1::copro_isqrt_r, fbits(1.0f), 0, fbits(1.0f)},
    };
    for (const value_case& c : values) {
        (m.get()->*c.write)(0, c.arg, all);
        EXPECT_EQ((m.get()->*c.read)(c.offset, all), c.result) << std::hex << c.arg << "/" << c.offset;
    }

    // The arctangent: the signs of the first three operands pick the octant.
    const uint32_t neg = 0x80000000;
    struct atan_case {
        uint32_t a0, a1, a2, a3, result;
    };
    // Operand 0x10 selects word 0x4020 and 0x2000 the last one, 0x7FFF. An even number of negative
    // signs takes the word's low half, 0x5678, and an odd number its high half, 0x1234. A multiple
    // of 0x4000 is then added in 16 bits: with the second and third negative, 0x5678 + 0xC000
    // wraps to 0x1678.
    for (const atan_case& c : {atan_case{0, 0, 0, 0x10, 0x5678}, {0, 0, 0, 0x2000, 0xABCD},
                               {0, 0, 0, 0x80002000, 0xABCD}, {neg, 0, 0, 0x10, 0x9234},
                               {0, neg, neg, 0x10, 0x1678}, {neg, 0, neg, 0x10, 0x9678},
                               {0, neg, 0, 0x10, 0x1234}, {0, 0, 0, 0x40000000, 0}}) {
        const uint32_t args[] = {c.a0, c.a1, c.a2, c.a3};
        for (uint32_t i = 0; i < 4; ++i) m->copro_atan_w(i, args[i], all);
        EXPECT_EQ(m->copro_atan_r(0, all), c.result) << std::hex << c.a0 << " " << c.a1 << " " << c.a2 << " " << c.a3;
    }
    m->copro_atan_w(4, 1, all);
    m->copro_atan_w(0xFFFFFFFF, 1, all);
    EXPECT_EQ(m->atan_args[3], 0x40000000u) << "offsets past the operands are ignored";
    EXPECT_EQ(m->data_adr, 0u) << "and write nothing beside them";

    // Writes are masked merges.
    m->copro_sincos_w(0, 0xFFFF5678, 0x0000FFFF);
    EXPECT_EQ(m->sincos_arg, 0x5678u);

    // The data ROM port: empty on this board, so always 0.
    m->copro_data_w(0, 0x12345678, all);
    EXPECT_EQ(m->copro_data_r(5, all), 0u);
    // The bank written above still applies once the ROM has contents. Its bits below 0x8000 do not
    // count, which leaves 0x12340000, and that folds to 0 in a ROM of 0x10000 words, so offset 5
    // reads word 5.
    for (uint32_t i = 0; i < 0x10000; ++i) m->tgp_data.words.push_back(i ^ 0xABC00000);
    EXPECT_EQ(m->copro_data_r(5, all), 0xABC00005u) << "bank bits above the ROM fold away";
    m->copro_data_w(0, 0x8000, all);
    EXPECT_EQ(m->copro_data_r(0x10, all), 0xABC08010u);
}

TEST(tgp_ports, short_tables_rom_reads_zero) {
    // The ROM ends two bytes into word 0x8000, and a partial word reads as 0 rather than as its
    // remaining bytes. The reciprocal of 2 then lowers a zero exponent by one, which wraps to 255
    // and gives 0x7F800000.
    auto m = make_board(plain_game, idle_program(), std::vector<uint8_t>(0x8000 * 4 + 2, 0xFF));
    m->copro_inv_w(0, fbits(2.0f), 0xFFFFFFFF);
    EXPECT_EQ(m->copro_inv_r(0, 0xFFFFFFFF), 0x7F800000u) << "word 0x8000 is cut short: 0, exponent only";
    m->copro_sincos_w(0, 0x1234, 0xFFFFFFFF);
    EXPECT_EQ(m->copro_sincos_r(0, 0xFFFFFFFF), 0xFFFFFFFFu);
}

// Unlike the V60's window, this address advances on each data access with no enabling bit. It
// counts in 32 bits and is folded to 15 when used, so 0x8000 reaches word 0 although the register
// reads back 0x8001 afterwards.
TEST(tgp_ports, table_ram_ports_wrap_within_the_ram) {
    auto m = make_board();
    const uint32_t all = 0xFFFFFFFF;
    m->copro_ram[0] = 0x11110000;
    m->copro_ramadr_w(0, 0x7FFF, all);
    m->copro_ramdata_w(0, 0x11223344, all);
    m->copro_ramdata_w(0, 0xAABBCCDD, 0x0000FFFF);
    EXPECT_EQ(m->copro_ram[0x7FFF], 0x11223344u);
    EXPECT_EQ(m->copro_ram[0], 0x1111CCDDu);
    EXPECT_EQ(m->copro_ramadr_r(0, all), 0x8001u);

    m->copro_ramadr_w(0, 0xFFFFFFFF, all);
    EXPECT_EQ(m->copro_ramdata_r(0, all), 0x11223344u);
    EXPECT_EQ(m->copro_ramdata_r(0, all), 0x1111CCDDu);
    EXPECT_EQ(m->table_ram_adr, 1u) << "a 32-bit count";
}

TEST(tgp_ports, reset_keeps_slots_and_intersection) {
    auto m = make_board();
    // Every field gets a value that differs from its reset state, so the checks below can tell a
    // kept field from a cleared one.
    m->vmat_slots[3][2] = 5.0f;
    m->matrix_stack[0][0] = 6.0f;
    m->stack_depth = 4;
    m->acc = 2.0f;
    m->current_matrix[0] = 9.0f;
    m->int_hit_point[1] = 7.0f;
    m->int_hit_index = 17;
    m->ram_adr = 0x8123;
    m->f102_calls = 3;
    m->fifo_in.starved = m->fifo_out.starved = true;
    m->fifo_out_word = 1, m->fifo_in_word = 2;
    m->copro_ram_latch[1] = 0x55;
    m->sincos_arg = m->table_ram_adr = 8;
    m->fifoout_push(1);

    m->reset();
    EXPECT_EQ(m->vmat_slots[3][2], 5.0f);
    // Reset returns the stack to empty by its depth alone; the stored matrices remain.
    EXPECT_EQ(m->matrix_stack[0][0], 6.0f);
    EXPECT_EQ(m->stack_depth, 0);
    EXPECT_EQ(m->acc, 0.0f);
    EXPECT_EQ(m->current_matrix[0], 1.0f);
    EXPECT_EQ(m->int_hit_point[1], 7.0f);
    EXPECT_EQ(m->int_hit_index, 17u);
    EXPECT_EQ(m->ram_adr, 0x8123);
    EXPECT_EQ(m->f102_calls, 3u);
    // Reset empties the queues but leaves their starved flags, so code that relies on a flag has
    // to clear it itself.
    EXPECT_TRUE(m->fifo_in.starved && m->fifo_out.starved);
    EXPECT_EQ(m->fifo_out_word, 1u);
    EXPECT_EQ(m->fifo_in_word, 2u);
    EXPECT_EQ(m->copro_ram_latch[1], 0);
    EXPECT_EQ(m->sincos_arg | m->table_ram_adr, 0u);
    EXPECT_TRUE(m->fifo_out.words.empty());
}

} // namespace
