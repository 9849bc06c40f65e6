// Idle-loop skipping: finding the two loop shapes in a program image, the
// watch table, and a program that runs the same with and without skipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/m1audio/sound_fixture.h"

namespace {

using sound_test::rig;

// A program image built word by word.
struct image_builder {
    std::vector<uint8_t> bytes;
    explicit image_builder(size_t size) : bytes(size, 0) {}
    void put(uint32_t at, std::initializer_list<uint16_t> words) {
        for (uint16_t w : words) {
            bytes.at(at++) = static_cast<uint8_t>(w >> 8);
            bytes.at(at++) = static_cast<uint8_t>(w);
        }
    }
    // head: BTST #bit,(disp,A4); BEQ.W head+8+beq; ... at head+8+beq:
    // ADDA.L #stride,A4; DBF D4,head+8+beq+8+dbf.
    void table_scan(uint32_t head, uint16_t bit, int16_t disp, int16_t beq, int32_t stride, int16_t dbf) {
        put(head, {0x082C, bit, static_cast<uint16_t>(disp), 0x6700, static_cast<uint16_t>(beq)});
        const uint32_t t = head + 8 + static_cast<uint32_t>(beq);
        put(t, {0xD9FC, static_cast<uint16_t>(stride >> 16), static_cast<uint16_t>(stride), 0x51CC,
                static_cast<uint16_t>(dbf)});
    }
    // A scan whose DBF goes back to its own BTST, entries handled in between.
    void good_scan(uint32_t head, uint16_t bit = 3, int16_t disp = 2, int32_t stride = 16) {
        table_scan(head, bit, disp, 10, stride, static_cast<int16_t>(-26));
    }
    void fm_poll(uint32_t head, uint16_t branch = 0x64F4) {
        put(head, {0x207C, 0x00D0, 0x0001, 0x1010, 0xE248, branch});
    }
};

std::vector<idle_loop> found(std::vector<uint8_t> image) {
    std::vector<uint8_t> none;
    m1audio b(image, none, none);
    b.find_idle_loops();
    return b.loops;
}

TEST(idle_skip, finds_both_loop_shapes) {
    image_builder img(0x1000);
    img.good_scan(0x100, 5, -4, 0x20);
    img.fm_poll(0x200);
    img.fm_poll(0x300, 0x65F4);
    const std::vector<idle_loop> loops = found(img.bytes);
    ASSERT_EQ(loops.size(), 3u);
    EXPECT_EQ(loops[0].kind, 0);
    EXPECT_EQ(loops[0].pc, 0x100u);
    EXPECT_EQ(loops[0].bit, 5);
    EXPECT_EQ(loops[0].displacement, -4);
    EXPECT_EQ(loops[0].stride, 0x20);
    EXPECT_EQ(loops[0].cycles_per_pass, 0);
    EXPECT_EQ(loops[1].kind, 1);
    EXPECT_EQ(loops[1].pc, 0x200u);
    EXPECT_EQ(loops[2].pc, 0x300u) << "BCS closes a poll as well as BCC";
}

TEST(idle_skip, rejects_near_misses) {
    struct Case {
        const char* name;
        size_t size;
        void (*build)(image_builder&);
        size_t loops;
    } cases[] = {
        {"11-byte image", 11, [](image_builder& i) { i.bytes = {0x20, 0x7C, 0x00, 0xD0, 0x00, 0x01, 0x10, 0x10, 0xE2, 0x48, 0x64}; }, 0},
        {"12-byte image, scanned at 0 only", 12, [](image_builder& i) { i.fm_poll(0); }, 1},
        {"13-byte image rounds down", 13, [](image_builder& i) { i.fm_poll(0); }, 1},
        {"BNE closes no poll", 0x100, [](image_builder& i) { i.fm_poll(0x10, 0x66F4); }, 0},
        {"poll of another address", 0x100, [](image_builder& i) { i.fm_poll(0x10); i.put(0x14, {0x0003}); }, 0},
        {"bit number above 7", 0x100, [](image_builder& i) { i.good_scan(0x10, 8); }, 0},
        {"DBF to another place", 0x100, [](image_builder& i) { i.table_scan(0x10, 3, 2, 10, 16, -24); }, 0},
        {"BEQ target before address 0", 0x100, [](image_builder& i) { i.put(0x10, {0x082C, 0, 0, 0x6700, 0xFF00}); }, 0},
        {"BEQ target too near the end", 0x30, [](image_builder& i) {
             i.put(0x10, {0x082C, 0, 2, 0x6700, 0x0016});
             i.put(0x2E, {0xD9FC}); }, 0},
        {"loops past 03FFFF are not looked for", 0x50000, [](image_builder& i) { i.fm_poll(0x40000); i.good_scan(0x3FFF8 - 16); }, 0},
        {"a scan ending at the limit", 0x40000, [](image_builder& i) { i.good_scan(0x40000 - 28); }, 1},
    };
    for (const Case& c : cases) {
        image_builder img(c.size);
        c.build(img);
        EXPECT_EQ(found(img.bytes).size(), c.loops) << c.name;
    }
}

TEST(idle_skip, keeps_the_first_255_loops) {
    image_builder img(0x2000);
    for (uint32_t k = 0; k < 300; ++k) img.fm_poll(0x10 + 12 * k);
    const std::vector<idle_loop> loops = found(img.bytes);
    ASSERT_EQ(loops.size(), 255u);
    for (uint32_t k = 0; k < 255; ++k) ASSERT_EQ(loops[k].pc, 0x10 + 12 * k) << k;
}

bool watch_clear() {
    return std::all_of(std::begin(m68k_watch), std::end(m68k_watch), [](unsigned char e) { return e == 0; });
}

// Runs two boards of the test program in lockstep, one skipping idle loops
// and one built with M1_NO_SOUND_IDLE_SKIP, with the same link bytes: after
// every call their link bytes, RAM, registers and samples agree.
TEST(idle_skip, skipping_changes_nothing_the_program_can_see) {
    rig skipping;
    setenv("M1_NO_SOUND_IDLE_SKIP", "1", 1);
    rig plain;
    unsetenv("M1_NO_SOUND_IDLE_SKIP");
    m1audio& s = *skipping.board;
    m1audio& p = *plain.board;
    ASSERT_TRUE(s.idle_skip);
    ASSERT_FALSE(p.idle_skip);
    ASSERT_EQ(s.loops.size(), 2u);
    ASSERT_EQ(p.loops.size(), 2u) << "found even when not marked";
    const idle_loop& scan = s.loops[0].kind == 0 ? s.loops[0] : s.loops[1];
    ASSERT_EQ(scan.kind, 0);

    const int lines = 424 * 8;
    int scan_skips = 0;
    for (int line = 0; line < lines; ++line) {
        const int byte = sound_test::feed_byte(line, 1);
        if (byte >= 0) {
            s.to_sound.push_back(static_cast<uint8_t>(byte));
            p.to_sound.push_back(static_cast<uint8_t>(byte));
        }
        std::vector<int16_t> out_s, out_p;
        s.run(41.0, out_s);
        if (s.skipped_in_slice > 0 && sound_test::cpu_reg(s, M68K_REG_PC) - scan.pc < 32) ++scan_skips;
        p.run(41.0, out_p);
        if (line == 0) {
            EXPECT_TRUE(watch_clear()) << "the plain board's slice cleared the other board's marks";
        }
        const sound_test::snapshot a = sound_test::take(s, std::move(out_s));
        const sound_test::snapshot b = sound_test::take(p, std::move(out_p));
        ASSERT_EQ(a.regs, b.regs) << "line " << line;
        ASSERT_EQ(a.ram_hash, b.ram_hash) << "line " << line;
        ASSERT_EQ(a.to_main, b.to_main) << "line " << line;
        ASSERT_EQ(a.out, b.out) << "line " << line;
        ASSERT_EQ(s.cycle_carry, p.cycle_carry) << "line " << line;
        s.to_main.clear();
        p.to_main.clear();
    }
    EXPECT_EQ(p.skipped_total, 0);
    EXPECT_GT(s.skipped_total, int64_t{lines} * 410 / 2) << "most of the time is spent waiting";
    EXPECT_GT(scan.cycles_per_pass, 0) << "the table scan's pass was measured";
    EXPECT_GT(scan_skips, 0) << "table-scan passes were skipped";
    EXPECT_GT(sound_test::ram_word(s, sound_test::received_counter), 100) << "link bytes kept coming";
    EXPECT_GT(sound_test::ram_word(s, sound_test::tick_counter), 100);
}

TEST(idle_skip, each_board_marks_its_own_loops) {
    image_builder img(0x1000);
    img.fm_poll(0x100);
    img.fm_poll(0x200);
    std::vector<uint8_t> none;
    m1audio first(img.bytes, none, none);
    first.reset();
    first.watch_loops();
    EXPECT_EQ(m68k_watch[0x100 / 2], 1);
    EXPECT_EQ(m68k_watch[0x200 / 2], 2);

    image_builder other(0x1000);
    other.fm_poll(0x300);
    m1audio second(other.bytes, none, none);
    second.reset();
    second.watch_loops();
    EXPECT_EQ(m68k_watch[0x100 / 2] | m68k_watch[0x200 / 2], 0) << "the first board's marks are gone";
    EXPECT_EQ(m68k_watch[0x300 / 2], 1);
    second.idle_skip = false;
    second.watch_loops();
    EXPECT_TRUE(watch_clear());
}

} // namespace
