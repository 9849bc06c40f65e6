// The sound board's 68000 memory map, command latch, link control rule,
// sample-ROM banking and reset.
#include <gtest/gtest.h>

#include "tests/m1audio/sound_fixture.h"

namespace {

using sound_test::rig;

std::vector<uint8_t> patterned_image() {
    std::vector<uint8_t> image = sound_test::code_image({sound_test::BRA_SELF});
    for (size_t i = 0x800; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return image;
}

TEST(memory_map, reads) {
    rig r(patterned_image());
    m1audio& b = *r.board;
    b.ram[0x10] = 0xAB;
    b.ram[0x11] = 0xCD;
    const std::vector<uint8_t>& p = r.program;
    struct Case {
        const char* name;
        uint32_t address;
        bool word;
        uint32_t expected;
    } cases[] = {
        {"program byte", 0x012345, false, p[0x12345]},
        {"program word is big-endian", 0x012344, true, uint32_t(p[0x12344] << 8 | p[0x12345])},
        {"mirror of 020000-03FFFF", 0x080005, false, p[0x20005]},
        {"mirror word", 0x09FFFE, true, uint32_t(p[0x3FFFE] << 8 | p[0x3FFFF])},
        {"past the mirror", 0x0A0001, false, 0xFF},
        {"RAM byte", 0xF00011, false, 0xCD},
        {"RAM word", 0xF00010, true, 0xABCD},
        {"unmapped even", 0xC20000, false, 0xFF},
        {"unmapped odd", 0xC20005, false, 0xFF},
        {"unmapped word", 0x123456, true, 0xFFFF},
        {"link status word, latch empty", 0xC20002, true, 0xFF85},
        {"sample chip 1 status", 0xC40003, false, 0},
        {"sample chip 2 status", 0xC60007, false, 0},
        {"FM status", 0xD00001, false, 0},
        {"FM status through the word port", 0xD00000, true, 0xFF00},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.word ? b.read16(c.address) : b.read8(c.address), c.expected) << c.name;

    // A long read at 03FFFE: the high word from the ROM, the low one unmapped.
    EXPECT_EQ(m68k_read_memory_32(0x03FFFE), uint32_t(p[0x3FFFE] << 24 | p[0x3FFFF] << 16 | 0xFFFF));
    // The callbacks cut addresses to 24 bits.
    EXPECT_EQ(m68k_read_memory_8(0xFFF00011), 0xCDu);
}

TEST(memory_map, a_short_program_image_answers_as_missing_bytes) {
    std::vector<uint8_t> image = sound_test::code_image({sound_test::BRA_SELF});
    image.resize(0x402);
    rig r(image);
    m1audio& b = *r.board;
    EXPECT_EQ(b.read16(0x400), sound_test::BRA_SELF);
    EXPECT_EQ(b.read8(0x402), 0xFF);
    EXPECT_EQ(b.read16(0x401), 0xFEFF) << "a word straddling the image's end";
    EXPECT_EQ(b.read16(0x3FFFE), 0xFFFF);
    EXPECT_EQ(b.read8(0x09FFFF), 0xFF) << "through the mirror";
    // An image with nothing at all still resets and runs.
    rig empty(std::vector<uint8_t>{});
    std::vector<int16_t> out;
    empty.board->run(41.0, out);
    EXPECT_EQ(out.size() % 2, 0u);
}

TEST(memory_map, latch_and_link_status) {
    rig r(sound_test::code_image({sound_test::BRA_SELF}));
    m1audio& b = *r.board;
    uint64_t writes = b.write_count;
    EXPECT_EQ(b.read8(0xC20001), 0) << "empty latch";
    EXPECT_EQ(b.write_count, ++writes) << "a latch read counts as a write";
    EXPECT_EQ(b.read8(0xC20003), 0x85);
    EXPECT_EQ(b.write_count, writes) << "the status read changes nothing";

    b.latch = 0x5A;
    EXPECT_EQ(b.read8(0xC20003), 0x87);
    EXPECT_EQ(b.read8(0xC20003), 0x87);
    EXPECT_EQ(b.read8(0xC20001), 0x5A);
    EXPECT_EQ(b.latch, -1);
    EXPECT_EQ(b.read8(0xC20003), 0x85);

    b.latch = 0x07;
    EXPECT_EQ(b.read16(0xC20000), 0xFF07) << "a word read takes the byte too";
    EXPECT_EQ(b.latch, -1);

    // One byte a call enters the latch, and only while it is empty (this
    // program never reads it).
    b.to_sound = {1, 2};
    std::vector<int16_t> out;
    b.run(41.0, out);
    EXPECT_EQ(b.latch, 1);
    EXPECT_EQ(b.to_sound, (std::deque<uint8_t>{2}));
    b.run(41.0, out);
    EXPECT_EQ(b.latch, 1);
    EXPECT_EQ(b.to_sound.size(), 1u);
    b.read8(0xC20001);
    b.run(41.0, out);
    EXPECT_EQ(b.latch, 2);
    EXPECT_TRUE(b.to_sound.empty());
}

TEST(memory_map, writes) {
    rig r(sound_test::code_image({sound_test::BRA_SELF}));
    m1audio& b = *r.board;
    const uint64_t writes = b.write_count;

    b.write8(0xF00020, 0x12);
    b.write16(0xF00022, 0x3456);
    EXPECT_EQ(b.read16(0xF00020), 0x1200);
    EXPECT_EQ(b.read16(0xF00022), 0x3456);
    m68k_write_memory_32(0xF00024, 0x89ABCDEF);
    EXPECT_EQ(m68k_read_memory_32(0xF00024), 0x89ABCDEFu);

    const uint8_t rom_byte = r.program[0x401];
    b.write8(0x000401, 0x00);
    EXPECT_EQ(r.program[0x401], rom_byte) << "the ROM is not writable";

    b.write8(0xC20001, 0x11);
    b.write16(0xC20000, 0x1222);
    b.write8(0xC20000, 0x33); // even: ignored
    EXPECT_EQ(b.to_main, (std::deque<uint8_t>{0x11, 0x22}));

    b.write16(0xC50000, 0x0107);
    EXPECT_EQ(b.pcm1_bank, 3u) << "word at C50000: the low byte's two bits";
    b.write8(0xC50000, 0x01);
    EXPECT_EQ(b.pcm1_bank, 3u) << "byte at the even address: ignored";
    b.write8(0xC50001, 0x06);
    EXPECT_EQ(b.pcm1_bank, 2u);
    b.write8(0xC70001, 0x05);
    EXPECT_EQ(b.pcm2_bank, 1u);
    b.write16(0xC70000, 0x0002);
    EXPECT_EQ(b.pcm2_bank, 2u);
    EXPECT_EQ(b.pcm1_bank, 2u);

    // Sample chip ports: slot select, register select, data.
    b.write8(0xC40003, 9);
    b.write8(0xC40005, 5);
    EXPECT_EQ(b.pcm1.current_slot, 8) << "select value 9 is voice 8";
    EXPECT_EQ(b.pcm1.current_register, 5u);
    b.write16(0xC60002, 0x0001);
    EXPECT_EQ(b.pcm2.current_slot, 1);
    EXPECT_EQ(b.pcm1.current_slot, 8);

    // FM: mode register 0x27 = load and enable timer A starts its count.
    b.write8(0xD00001, 0x27);
    b.write8(0xD00003, 0x05);
    EXPECT_EQ(b.fm->timer_a, 1024 * 144);
    EXPECT_EQ(b.fm->timer_b, -1);
    b.fm->timer_expired(0);
    EXPECT_EQ(b.read8(0xD00001) & 1, 1) << "timer A's flag";

    // Every write access counts (17 above, the long write as two), and a word
    // passed on as a byte counts twice (three of them).
    EXPECT_EQ(b.write_count - writes, 20u);
}

TEST(memory_map, link_control_keeps_command_bytes_only) {
    rig r(sound_test::code_image({sound_test::BRA_SELF}));
    m1audio& b = *r.board;
    struct Step {
        uint8_t value;
        uint8_t control;
        bool skip_next;
    } steps[] = {
        {0x37, 0x00, false}, // the first byte after reset is a mode byte
        {0x15, 0x15, false},
        {0x27, 0x27, false},
        {0x40, 0x40, true}, // internal reset: the next byte is a mode byte
        {0x4E, 0x40, false},
        {0x37, 0x37, false},
    };
    for (const Step& s : steps) {
        b.write8(0xC20003, s.value);
        EXPECT_EQ(b.control, s.control) << int(s.value);
        EXPECT_EQ(b.skip_control, s.skip_next) << int(s.value);
    }
    b.reset();
    EXPECT_TRUE(b.skip_control);
    EXPECT_EQ(b.control, 0);
}

TEST(memory_map, sample_rom_banks) {
    std::vector<uint8_t> rom(0x300000);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16) * 37);
    std::vector<uint8_t> program = sound_test::code_image({sound_test::BRA_SELF}), empty;
    m1audio b(program, rom, empty);
    b.reset();
    struct Case {
        uint32_t address;
        uint32_t bank;
        int64_t offset; // -1: beyond the ROM
    } cases[] = {
        {0x123456, 2, 0x223456}, {0x0ABCDE, 3, 0x0ABCDE}, {0x3ABCDE, 1, 0x1ABCDE},
        {0x523456, 0, 0x023456}, // 22-bit chip addresses
        {0x123456, 3, -1},       {0x0FFFFF, 2, 0x0FFFFF},
    };
    for (const Case& c : cases) {
        b.pcm1_bank = c.bank;
        const uint8_t expected = c.offset < 0 ? 0 : rom[static_cast<size_t>(c.offset)];
        EXPECT_EQ(b.pcm1.sample_reader(c.address), expected) << std::hex << c.address << " bank " << c.bank;
        EXPECT_EQ(b.pcm2.sample_reader(c.address), 0) << "chip 2 has no ROM here";
    }
}

TEST(memory_map, reset_state_and_digital_sound_board) {
    rig r(sound_test::code_image({sound_test::BRA_SELF}));
    m1audio& b = *r.board;
    EXPECT_EQ(b.dsb_left, (std::vector<float>{0, 0}));
    std::vector<uint8_t> z80(0x100, 0x76), mpeg(0x100, 0); // HALT
    b.attach_dsb(z80, mpeg);
    ASSERT_TRUE(b.dsb);
    b.write8(0xC20001, 0x99);
    EXPECT_EQ(b.dsb->uart_queue, (std::deque<uint8_t>{0x99})) << "the digital board hears every reply byte";

    b.ram[5] = 1;
    b.to_sound = {1, 2};
    b.latch = 3;
    b.pcm1_bank = b.pcm2_bank = 2;
    b.volume1 = 0.5f;
    b.dsb_left = {1, 2, 3};
    b.dsb_pos = 1.5;
    b.pcm_pos = 0.25;
    b.reset();
    EXPECT_EQ(b.ram[5], 0);
    EXPECT_TRUE(b.to_sound.empty());
    EXPECT_TRUE(b.to_main.empty());
    EXPECT_TRUE(b.dsb->uart_queue.empty());
    EXPECT_EQ(b.latch, -1);
    EXPECT_EQ(b.pcm1_bank + b.pcm2_bank, 0u);
    EXPECT_EQ(b.volume1, 0.5f) << "volumes survive reset";
    EXPECT_EQ(b.dsb_left, (std::vector<float>{0, 0}));
    EXPECT_EQ(b.dsb_pos, 0.0);
    EXPECT_EQ(b.pcm_pos, 0.25) << "the chip and FM streams survive reset";
    EXPECT_EQ(sound_test::cpu_reg(b, M68K_REG_PC), 0x400u);
    EXPECT_EQ(sound_test::cpu_reg(b, M68K_REG_A7), 0xF10000u);
}

} // namespace
