// Character strings, bit fields, bit strings and packed decimal.
#include "tests/cpu/v60_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace v60asm;
using v60_test::CODE;
using v60_test::rig;

// Each `one()` call assembles at CODE (0x1000), so short operands at 0x2000 and 0x3000 overlap
// neither the instruction nor each other. A test that lets a string grow past 0x1000 bytes has to
// place its operands itself.
constexpr uint32_t SRC = 0x2000, DST = 0x3000;

// Writes exactly the characters of `s` with no terminator, so bytes after the text keep what they
// held. Tests lay down a row of dots first to see where a move stopped.
void put_text(rig& r, uint32_t at, const std::string& s) {
    r.bus.load(at, std::vector<uint8_t>(s.begin(), s.end()));
}

// Reads `n` bytes whatever they hold, zeros included. Asking for more bytes than an instruction
// should write therefore also checks that it stopped in time.
std::string text_at(rig& r, uint32_t at, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char(r.bus.peek8(at + uint32_t(i)));
    return s;
}

// R28 ends as the source pointer and R27 as the destination pointer, each one element past the
// last one handled in the direction of travel. For eight bytes from SRC to SRC + 1 that is SRC + 8
// and SRC + 9 upwards, but SRC - 1 and SRC downwards.
TEST(V60Strings, OverlappingMovesUpAndDown) {
    // Destination one byte above the source: upwards repeats the first
    // element, downwards moves the string intact.
    rig up;
    put_text(up, SRC, "ABCDEFGH");
    up.cpu.reg[1] = SRC;
    up.cpu.reg[2] = SRC + 1;
    // The length of 6 also shows that the move finished in one execution: a string instruction
    // with elements left keeps PC at CODE, and `one()` would return 0.
    EXPECT_EQ(up.one([](assembler& a) { a.op("movcu.b", ind(1), count(8), ind(2), count(8)); }), 6u);
    EXPECT_EQ(text_at(up, SRC, 9), "AAAAAAAAA");
    EXPECT_EQ(up.cpu.reg[28], SRC + 8);
    EXPECT_EQ(up.cpu.reg[27], SRC + 9);

    rig down;
    put_text(down, SRC, "ABCDEFGH");
    down.cpu.reg[1] = SRC;
    down.cpu.reg[2] = SRC + 1;
    EXPECT_EQ(down.one([](assembler& a) { a.op("movcd.b", ind(1), count(8), ind(2), count(8)); }), 6u);
    // Nine bytes are read because the destination ends at SRC + 8. The leading A is the source's
    // first byte, which lies below the destination and stays; the other eight are the text as it
    // was.
    EXPECT_EQ(text_at(down, SRC, 9), "AABCDEFGH");
    EXPECT_EQ(down.cpu.reg[28], SRC - 1);
    EXPECT_EQ(down.cpu.reg[27], SRC);

    // Halfword elements, and a count taken from a whole register.
    rig h;
    // Halfword i is stored low byte first as i, 0x80, so it reads back as 0x8000 | i. Using both
    // bytes shows an element that was moved only in half, and 200 elements still fit in one
    // execution of 256.
    for (uint32_t i = 0; i < 200; ++i) h.bus.load(SRC + 2 * i, {uint8_t(i), 0x80});
    h.cpu.reg[1] = SRC;
    h.cpu.reg[2] = DST;
    h.cpu.reg[5] = 200;
    h.one([](assembler& a) { a.op("movcu.h", ind(1), count_reg(5), ind(2), count_reg(5)); });
    for (uint32_t i = 0; i < 200; ++i) ASSERT_EQ(h.bus.peek16(DST + 2 * i), 0x8000 | i) << i;
    // The halfword after the last one is still zero, so the count was taken as 200 elements and
    // not exceeded. R27 is a byte address and has moved by 2 * 200 = 400.
    EXPECT_EQ(h.bus.peek16(DST + 400), 0);
    EXPECT_EQ(h.cpu.reg[27], DST + 400);
}

TEST(V60Strings, StopAndFillCharacters) {
    rig r;
    put_text(r, SRC, "ab$cdef");
    put_text(r, DST, "........");
    r.cpu.reg[1] = SRC;
    r.cpu.reg[2] = DST;
    // The upper 24 bits are set so that a byte move which compared the whole register with each
    // character would miss the stop character.
    r.cpu.reg[26] = 0xFFFFFF00 | '$';
    r.one([](assembler& a) { a.op("movcs.b", ind(1), count(7), ind(2), count(7)); });
    // The stop character is copied before the move ends, so the destination gets "ab$" and not
    // "ab". Both pointers then rest on that character instead of one past it.
    EXPECT_EQ(text_at(r, DST, 8), "ab$.....");
    EXPECT_EQ(r.cpu.reg[28], SRC + 2); // the stop character itself
    EXPECT_EQ(r.cpu.reg[27], DST + 2);

    r.cpu.reg[26] = '*';
    // Three characters are copied and the other 6 - 3 = 3 places get the fill character. R28
    // advances by the source count and R27 by the destination count, so the two pointers end at
    // different distances.
    r.one([](assembler& a) { a.op("movcfu.b", ind(1), count(3), ind(2), count(6)); });
    EXPECT_EQ(text_at(r, DST, 8), "ab$***..");
    EXPECT_EQ(r.cpu.reg[28], SRC + 3);
    EXPECT_EQ(r.cpu.reg[27], DST + 6);

    put_text(r, DST, "........");
    // Downwards the text still lands at the start of the destination and the fill above it: "ab"
    // in places 0 and 1, stars in 2 to 4. Both pointers end one below their first byte, whatever
    // their counts.
    r.one([](assembler& a) { a.op("movcfd.b", ind(1), count(2), ind(2), count(5)); });
    EXPECT_EQ(text_at(r, DST, 8), "ab***...");
    EXPECT_EQ(r.cpu.reg[28], SRC - 1);
    EXPECT_EQ(r.cpu.reg[27], DST - 1);

    // Halfword fill takes R26's low halfword.
    rig h;
    h.cpu.reg[2] = DST;
    h.cpu.reg[26] = 0xABCD1234;
    // A source count of zero makes the whole destination fill, here two halfwords of 0x1234. The
    // register's upper half, 0xABCD, must not appear in memory.
    h.one([](assembler& a) { a.op("movcfu.h", ind(1), count(0), ind(2), count(2)); });
    EXPECT_EQ(h.bus.peek32(DST), 0x12341234u);
}

// A search stops at the first element equal to the character, a skip at the first that differs.
// R27 is the element's index and R28 its address; Z is set when the string runs out. Upwards a
// failed run leaves the index at n, downwards at -1, which is also what an empty string gives.
TEST(V60Strings, SearchAndSkip) {
    struct search_case {
        const char* op;
        const char* text;
        uint8_t n;
        char ch;
        uint32_t r27;
        int32_t r28_offset;
        bool z;
    };
    const search_case cases[] = {
        {"schcu.b", "hello", 5, 'l', 2, 2, false},
        {"schcu.b", "hello", 5, 'z', 5, 5, true},
        {"schcu.b", "hello", 0, 'h', 0, 0, true},
        {"skpcu.b", "aaab", 4, 'a', 3, 3, false},
        {"skpcu.b", "aaaa", 4, 'a', 4, 4, true},
        {"schcd.b", "hello", 5, 'l', 3, 3, false}, // the last occurrence
        {"schcd.b", "hello", 5, 'z', 0xFFFFFFFF, -1, true},
        {"skpcd.b", "abbb", 4, 'b', 0, 0, false},
        {"schcd.b", "hello", 0, 'h', 0xFFFFFFFF, -1, true},
    };
    for (const search_case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.text + " " + c.ch);
        rig r;
        put_text(r, SRC, c.text);
        r.cpu.reg[1] = SRC;
        // Z starts as the opposite of the expected value, so an instruction that leaves the flag
        // alone fails in every row.
        r.cpu.flag_z = !c.z;
        EXPECT_EQ(r.one([&](assembler& a) { a.op(c.op, ind(1), count(c.n), imm_long(uint8_t(c.ch))); }), 6u);
        EXPECT_EQ(r.cpu.reg[27], c.r27);
        // An offset of -1 becomes 0xFFFFFFFF, and the unsigned sum wraps to SRC - 1.
        EXPECT_EQ(r.cpu.reg[28], SRC + uint32_t(c.r28_offset));
        EXPECT_EQ(r.cpu.flag_z != 0, c.z);
    }
    // Halfword search: R28 counts in elements of two bytes.
    rig h;
    h.bus.load(SRC, {1, 0, 2, 0, 3, 0});
    h.cpu.reg[1] = SRC;
    // The halfwords are 1, 2 and 3, so the match has index 2. R27 holds that index while R28 holds
    // the byte address, SRC + 2 * 2.
    h.one([](assembler& a) { a.op("schcu.h", ind(1), count(3), imm_long(3)); });
    EXPECT_EQ(h.cpu.reg[27], 2u);
    EXPECT_EQ(h.cpu.reg[28], SRC + 4);
}

// Counts from whole registers may be huge: the loops walk the address space
// through the bus (wrapping at 24 bits) and never run past anything.
TEST(V60Strings, HugeCountsFromRegisters) {
    rig r;
    put_text(r, SRC, "xyz");
    r.cpu.reg[1] = SRC;
    // The largest count is harmless here because the search ends at the third byte; the test would
    // take far longer if the match were missed.
    r.cpu.reg[5] = 0xFFFFFFFF;
    r.one([](assembler& a) { a.op("schcu.b", ind(1), count_reg(5), imm_long('z')); });
    EXPECT_EQ(r.cpu.reg[27], 2u);
    r.cpu.reg[5] = 0x80000000; // a negative count searching downwards tests nothing
    r.one([](assembler& a) { a.op("schcd.b", ind(1), count_reg(5), imm_long('z')); });
    // A downward search begins at index count - 1 = 0x7FFFFFFF. As nothing is tested, R27 stays
    // there and Z reports that nothing was found, just as a count of zero leaves 0xFFFFFFFF.
    EXPECT_EQ(r.cpu.reg[27], 0x7FFFFFFFu);
    EXPECT_EQ(r.cpu.flag_z, 1);
    // A move of 2^20 + 3 bytes wraps through the whole flat RAM (in one
    // execution: in steps it would overwrite its own code on the way).
    r.cpu.reg[2] = DST;
    // The flat RAM holds 2^20 bytes, so three more than that make the move come round to bytes it
    // has already handled, passing over CODE on the way.
    r.cpu.reg[5] = (1u << 20) + 3;
    r.cpu.string_step_elements = 0xFFFFFFFF;
    r.one([](assembler& a) { a.op("movcu.b", ind(1), count_reg(5), ind(2), count_reg(5)); });
    // The pointer is not reduced to the RAM size: it ends at 0x2000 + 0x100003 = 0x102003,
    // although the bus maps the accesses back into RAM.
    EXPECT_EQ(r.cpu.reg[28], SRC + (1u << 20) + 3);
}

// A count of 2^32 is spread over executions of 8 cycles each: a slice ends
// on time with the instruction part done, and its place survives a saved state.
TEST(V60Strings, AHugeCountLeavesTheSliceOnTime) {
    rig r;
    r.cpu.reg[1] = SRC;
    r.cpu.reg[2] = DST;
    r.cpu.reg[5] = 0xFFFFFFFF;
    assembler a(CODE);
    a.op("movcu.b", ind(1), count_reg(5), ind(2), count_reg(5));
    r.load(a);
    r.cpu.reg[v60_device::R_PC] = CODE;
    // 800 cycles at 8 per execution give 100 executions of 256 elements each, 25600 in all. PC
    // stays on the instruction because it has to be executed again to go on.
    r.cpu.run(800);
    EXPECT_EQ(r.cpu.reg[v60_device::R_PC], CODE);
    EXPECT_EQ(r.cpu.string_state.done, 100u * 256);
    const v60_device::state saved = r.cpu.save_state();
    rig other;
    other.cpu.load_state(saved);
    // The saved state belongs to the CPU, while the second rig has its own RAM, so the code has to
    // be loaded again before it can continue. One more execution brings the total from 100 to 101
    // steps, which shows that the count went on instead of starting again.
    other.load(a);
    other.cpu.run(8);
    EXPECT_EQ(other.cpu.string_state.done, 101u * 256);
}

// Every long string and bit string, run 256 elements (bits) per execution,
// with another string instruction in between as an interrupt handler would
// run one, ends exactly as in one execution.
TEST(V60Strings, LongStringsInStepsEndAsInOne) {
    struct long_case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing;
        // whatever differs between rows has to be in the registers set below.
        void (*build)(assembler&);
    };
    // R1: text with one stop character (0xC3) at 0x1C00 and a copy at R3 that
    // differs at 0x1E00; R4: zeros but for one bit at byte 0x100.
    const long_case cases[] = {
        {"movcu.b", [](assembler& a) { a.op("movcu.b", ind(1), count_reg(5), ind(2), count_reg(5)); }},
        {"movcu.h overlapping", [](assembler& a) { a.op("movcu.h", ind(1), count_reg(5), disp(2, 1), count_reg(5)); }},
        {"movcs.b", [](assembler& a) { a.op("movcs.b", ind(1), count_reg(5), ind(2), count_reg(5)); }},
        {"movcfu.b", [](assembler& a) { a.op("movcfu.b", ind(1), count_reg(6), ind(2), count_reg(5)); }},
        {"movcd.h", [](assembler& a) { a.op("movcd.h", ind(1), count_reg(5), disp(-2, 1), count_reg(5)); }},
        {"movcfd.b", [](assembler& a) { a.op("movcfd.b", ind(1), count_reg(6), ind(2), count_reg(5)); }},
        {"cmpc.b", [](assembler& a) { a.op("cmpc.b", ind(1), count_reg(5), ind(3), count_reg(5)); }},
        {"cmpcs.h", [](assembler& a) { a.op("cmpcs.h", ind(1), count_reg(5), ind(3), count_reg(5)); }},
        {"schcu.b", [](assembler& a) { a.op("schcu.b", ind(1), count_reg(5), imm_long(0xC3)); }},
        {"skpcd.h", [](assembler& a) { a.op("skpcd.h", ind(4), count_reg(5), imm_long(0)); }},
        {"sch1bsu", [](assembler& a) { a.op("sch1bsu", disp(3, 4), count_reg(5), reg(7)); }},
        {"movbsu", [](assembler& a) { a.op("movbsu", disp(3, 1), count_reg(5), disp(5, 2)); }},
        {"movbsd", [](assembler& a) { a.op("movbsd", disp(3, 1), count_reg(5), disp(5, 1)); }},
        {"autoincrement", [](assembler& a) { a.op("movcu.b", inc(1), count_reg(5), inc(2), count_reg(5)); }},
    };
    constexpr uint32_t OTHER = 0x1800, ZEROS = 0x40000;
    for (const long_case& c : cases) {
        SCOPED_TRACE(c.name);
        rig once, steps;
        // `once` does the whole string in a single execution and serves as the reference, while
        // `steps` keeps the default step size. Nothing else in their set-up differs.
        once.cpu.string_step_elements = 0xFFFFFFFF;
        for (rig* r : {&once, &steps}) {
            // The mask keeps every byte below 0x80, so 0xC3 occurs only where it is planted.
            // Adding i / 256 makes each block of 256 bytes differ from the others, so a step
            // resumed at the wrong block leaves different memory.
            for (uint32_t i = 0; i < 0x4000; ++i) r->bus.ram[SRC + i] = uint8_t((i * 7 + i / 256) & 0x7F);
            // Two bytes are planted so that halfword instructions find 0xC3C3, the value in R26,
            // too. As a byte the stop is element 0x1C00, as a halfword 0xE00; both are multiples
            // of 256 and so fall on the first element of a step.
            r->bus.ram[SRC + 0x1C00] = r->bus.ram[SRC + 0x1C01] = 0xC3;
            std::copy_n(r->bus.ram.begin() + SRC, 0x4000, r->bus.ram.begin() + SRC + 0x4000);
            // Flipping one bit gives `cmpc.b` a difference late in its 0x1F00 bytes. `cmpcs.h`
            // meets the stop at byte 0x1C00 before it gets that far.
            r->bus.ram[SRC + 0x4000 + 0x1E00] ^= 1;
            // This is bit 4 of byte 0x100, bit 2052 from ZEROS. The bit search starts at bit 3 and
            // finds it 2049 bits on, in its ninth execution of 256 bits.
            r->bus.ram[ZEROS + 0x100] = 0x10;
            for (uint32_t i = 0; i < 20; ++i) r->bus.ram[0x70000 + i] = uint8_t(i + 1);
            r->cpu.reg[1] = SRC;
            r->cpu.reg[2] = SRC + 0x8000;
            r->cpu.reg[3] = SRC + 0x4000;
            r->cpu.reg[4] = ZEROS;
            // 0x1F00 elements are 31 full steps. The fill moves have a source of 0x900, so they
            // change from copying to filling after nine steps and must resume correctly in either
            // phase.
            r->cpu.reg[5] = 0x1F00;
            r->cpu.reg[6] = 0x0900;
            r->cpu.reg[26] = 0xC3C3;
            r->cpu.reg[10] = 0x70000;
            r->cpu.reg[11] = 0x60000;
            assembler a(CODE), other(OTHER);
            c.build(a);
            other.op("movcu.b", ind(10), count(20), ind(11), count(20));
            r->load(a);
            r->load(other);
        }
        // The handler's work, once before the long string.
        once.cpu.reg[v60_device::R_PC] = OTHER;
        // The short move runs in both rigs so that its 20 bytes at 0x60000 match as well. It comes
        // before the long string here, so R27 and R28 are last written by the long string in both
        // rigs.
        once.cpu.step();
        once.cpu.reg[v60_device::R_PC] = CODE;
        once.cpu.step();
        // PC has moved on, so the reference really finished in its one execution.
        ASSERT_NE(once.cpu.reg[v60_device::R_PC], CODE);

        steps.cpu.reg[v60_device::R_PC] = CODE;
        int executions = 0;
        // PC still at CODE means that the instruction has elements left. The limit of 100 lies
        // well above the 31 steps needed and ends the loop if an instruction never finishes.
        do {
            steps.cpu.step();
            // After 512 elements another string instruction runs to its end, and PC is then put
            // back as a return from an interrupt would do. The long string must resume where it
            // was and not take over the short one's progress.
            if (++executions == 2) {
                steps.cpu.reg[v60_device::R_PC] = OTHER;
                steps.cpu.step();
                steps.cpu.reg[v60_device::R_PC] = CODE;
            }
        } while (steps.cpu.reg[v60_device::R_PC] == CODE && executions < 100);
        // More than two executions prove that the other instruction came in the middle of the long
        // one; otherwise the row would test nothing.
        EXPECT_GT(executions, 2);
        EXPECT_EQ(steps.cpu.reg[v60_device::R_PC], once.cpu.reg[v60_device::R_PC]);
        // Comparing all registers also covers the autoincrement row: R1 and R2 must end as after
        // one execution, not be advanced again by each step.
        for (int i = 0; i < 32; ++i) EXPECT_EQ(steps.cpu.reg[i], once.cpu.reg[i]) << "R" << i;
        EXPECT_EQ(steps.flags(), once.flags());
        EXPECT_EQ(steps.cpu.string_state.active, 0);
        // The whole RAM is compared, so a stray write far from the destination fails too.
        EXPECT_TRUE(steps.bus.ram == once.bus.ram);
    }
}

// S is set when the first string is greater and Z when both are equal; with neither, the first is
// smaller. If one string is a prefix of the other, the longer one is greater. For `cmpcs`, CY
// tells that no stop character was met. OV starts set and must stay so.
TEST(V60Strings, CompareLeavesMemoryAndDecidesByCounts) {
    struct cmp_case {
        const char* op;
        const char* s1;
        uint8_t n1;
        const char* s2;
        uint8_t n2;
        const char* flags; // CY OV S Z, preset "0100"
    };
    const cmp_case cases[] = {
        {"cmpc.b", "abc", 3, "abc", 3, "0101"},
        {"cmpc.b", "abcd", 4, "abc", 3, "0110"},
        {"cmpc.b", "abc", 3, "abcd", 4, "0100"},
        {"cmpc.b", "abd", 3, "abc", 3, "0110"},
        {"cmpc.b", "abb", 3, "abc", 3, "0100"},
        {"cmpcs.b", "ab$x", 4, "ab$y", 4, "0100"}, // stops at the stop character
        {"cmpcs.b", "abc", 3, "abc", 3, "1101"},
        {"cmpcf.b", "ab", 2, "abzz", 4, "0100"},
    };
    for (const cmp_case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.s1 + " " + c.s2);
        rig r;
        r.set_flags("0100");
        // Dots fill both texts up to eight bytes, so a write just past a count would be seen. In
        // the `cmpcf` row "ab" is compared as if followed by R26's '$', which is below 'z', so the
        // first string is smaller.
        const std::string before1 = (std::string(c.s1) + "........").substr(0, 8);
        const std::string before2 = (std::string(c.s2) + "........").substr(0, 8);
        put_text(r, SRC, before1);
        put_text(r, DST, before2);
        r.cpu.reg[1] = SRC;
        r.cpu.reg[2] = DST;
        r.cpu.reg[26] = '$';
        r.one([&](assembler& a) { a.op(c.op, ind(1), count(c.n1), ind(2), count(c.n2)); });
        EXPECT_EQ(r.flags(), c.flags);
        EXPECT_EQ(text_at(r, SRC, 8), before1);
        EXPECT_EQ(text_at(r, DST, 8), before2);
    }
}

// Bit fields at every bit offset 0-31 from a base and every width, against
// the word at the byte holding the first bit.
TEST(V60BitFields, ExtractAndInsertAtEveryOffsetAndWidth) {
    // The fixed seed gives the same bytes on each run, so a failing offset and width can be
    // repeated.
    std::mt19937 random(60);
    for (uint32_t offset = 0; offset < 32; ++offset) {
        for (uint32_t width = 0; width < 32; ++width) {
            SCOPED_TRACE("offset " + std::to_string(offset) + " width " + std::to_string(width));
            rig r;
            for (uint32_t i = 0; i < 16; ++i) r.bus.load(SRC + i, {uint8_t(random())});
            r.cpu.reg[1] = SRC;
            r.cpu.reg[4] = width;
            // The word starts at the byte holding the field's first bit. For offset 13 that is SRC
            // + 1, with the field at bit 5 of the word.
            const uint32_t at = SRC + offset / 8, p = offset % 8;
            const uint32_t word = r.bus.peek32(at);
            // Width 0 is handled apart because shifting a 32-bit value by 32 is undefined in C++.
            const uint32_t mask = width ? 0xFFFFFFFFu >> (32 - width) : 0;
            const uint32_t f = word >> p;

            r.one([&](assembler& a) { a.op("extbfz", disp(offset, 1), count_reg(4), reg(5)); });
            EXPECT_EQ(r.cpu.reg[5], f & mask);
            r.one([&](assembler& a) { a.op("extbfs", disp(offset, 1), count_reg(4), reg(5)); });
            // The sign is the field's top bit. When the field runs past bit 31 of the word, the
            // shift has already brought in zeros there, so such a field counts as positive.
            const bool negative = width && ((f >> (width - 1)) & 1);
            EXPECT_EQ(r.cpu.reg[5], negative ? f | ~mask : f & mask);
            r.one([&](assembler& a) { a.op("extbfl", disp(offset, 1), count_reg(4), reg(5)); });
            // The field is moved up against bit 31: width 8 shifts by 24. For width 0 the masked
            // shift is 0, so the word from the field's position on comes through unchanged.
            EXPECT_EQ(r.cpu.reg[5], f << ((32 - width) & 31));

            const uint32_t v = random();
            // The bytes on either side of the word are noted because an insertion may change
            // nothing outside those four bytes, even when the field would reach beyond them.
            const uint8_t before = r.bus.peek8(at - 1), after = r.bus.peek8(at + 4);
            r.cpu.reg[6] = v;
            EXPECT_EQ(r.one([&](assembler& a) { a.op("insbfr", reg(6), disp(offset, 1), count_reg(4)); }), 6u);
            const uint32_t inserted = (word & ~(mask << p)) | ((v & mask) << p);
            EXPECT_EQ(r.bus.peek32(at), inserted);
            EXPECT_EQ(r.bus.peek8(at - 1), before);
            EXPECT_EQ(r.bus.peek8(at + 4), after);
            // The original word is put back so that the second insertion is checked against the
            // same starting bits as the first.
            r.bus.poke32(at, word);
            r.one([&](assembler& a) { a.op("insbfl", reg(6), disp(offset, 1), count_reg(4)); });
            // This form takes the top `width` bits of the register: for width 8, bits 24 to 31.
            // With width 0 the mask is empty, so the value chosen here has no effect.
            const uint32_t top = width ? v >> (32 - width) : v;
            EXPECT_EQ(r.bus.peek32(at), (word & ~(mask << p)) | ((top & mask) << p));
        }
    }
}

TEST(V60BitFields, EdgeValues) {
    rig r;
    r.cpu.reg[1] = SRC;
    r.bus.poke32(SRC, 0x00008000);
    r.one([](assembler& a) { a.op("extbfs", disp(8, 1), count(8), reg(5)); });
    EXPECT_EQ(r.cpu.reg[5], 0xFFFFFF80u);
    r.one([](assembler& a) { a.op("extbfz", disp(8, 1), count(0), reg(5)); });
    EXPECT_EQ(r.cpu.reg[5], 0u);
    r.bus.poke32(SRC, 0xF0);
    r.one([](assembler& a) { a.op("extbfl", disp(4, 1), count(0), reg(5)); });
    EXPECT_EQ(r.cpu.reg[5], 0xFu); // width 0: the word shifted right by the bit position
    r.cpu.reg[6] = 0xFFFFFFFF;
    r.one([](assembler& a) { a.op("insbfr", reg(6), disp(4, 1), count(0)); });
    EXPECT_EQ(r.bus.peek32(SRC), 0xF0u);
    // Only the field's bits of the word change; a field through the top of
    // the word loses its bits beyond bit 31.
    r.bus.poke32(SRC + 4, 0xAAAAAAAA);
    // Bit 15 is bit 7 of the byte at SRC + 1, so a width of 30 would end at bit 36. Bits 7 to 31
    // of that word are set and the last five are dropped, which is why SRC + 5 keeps 0xAA.
    r.one([](assembler& a) { a.op("insbfr", reg(6), disp(7 + 8, 1), count(30)); });
    EXPECT_EQ(r.bus.peek32(SRC + 1), 0xFFFFFF80u);
    EXPECT_EQ(r.bus.peek8(SRC), 0xF0);
    EXPECT_EQ(r.bus.peek8(SRC + 5), 0xAA);
}

// Moves of bit strings against a bit-by-bit copy, on random offsets and
// lengths, upwards and downwards.
TEST(V60BitStrings, MovesMatchABitByBitCopy) {
    std::mt19937 random(1960);
    // Bits are numbered from the lowest bit of the first byte upwards, so bit 13 is bit 5 of byte
    // 1.
    auto bit_at = [](rig& r, uint32_t base, uint32_t i) { return (r.bus.peek8(base + i / 8) >> (i % 8)) & 1; };
    for (int trial = 0; trial < 400; ++trial) {
        // The last bit touched is at most 63 + 118 = 181, in byte 22, so the 32 random bytes hold
        // each string with room to show stray writes.
        const uint32_t o1 = random() % 64, o2 = random() % 64, n = random() % 120;
        const char* op = trial % 2 ? "movbsd" : "movbsu";
        SCOPED_TRACE(std::string(op) + " " + std::to_string(o1) + " " + std::to_string(o2) + " " + std::to_string(n));
        rig r;
        for (uint32_t i = 0; i < 32; ++i) {
            r.bus.load(SRC + i, {uint8_t(random())});
            r.bus.load(DST + i, {uint8_t(random())});
        }
        // The copy's RAM becomes the expected result; its CPU is not run. Source and destination
        // lie 0x1000 apart and cannot overlap, so one upward copy predicts both directions.
        rig expected = r;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t at = DST + (o2 + i) / 8, bit = (o2 + i) % 8;
            const uint8_t old = expected.bus.peek8(at);
            expected.bus.load(at, {uint8_t((old & ~(1u << bit)) | (bit_at(r, SRC, o1 + i) << bit))});
        }
        r.cpu.reg[1] = SRC;
        r.cpu.reg[2] = DST;
        r.cpu.reg[3] = o1;
        r.cpu.reg[4] = o2;
        r.cpu.reg[5] = n;
        // A marker that no move would leave behind, so an empty move that still sets R28 is
        // noticed.
        r.cpu.reg[27] = r.cpu.reg[28] = 0x5555;
        // Index registers hold bit numbers.
        EXPECT_EQ(r.one([&](assembler& a) { a.op(op, indexed(ind(1), 3), count_reg(5), indexed(ind(2), 4)); }), 7u);
        for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(r.bus.peek8(DST + i), expected.bus.peek8(DST + i)) << "byte " << i;
        if (n == 0) {
            EXPECT_EQ(r.cpu.reg[28], 0x5555u); // no bits, no registers changed
        }
    }
}

TEST(V60BitStrings, SearchForASetOrClearBit) {
    rig r;
    r.cpu.reg[1] = SRC;
    r.bus.poke32(SRC, 0x00000100);
    r.cpu.flag_z = 1;
    EXPECT_EQ(r.one([](assembler& a) { a.op("sch1bsu", disp(2, 1), count(20), reg(5)); }), 6u);
    EXPECT_EQ(r.cpu.reg[5], 6u); // bit 8 is six bits past bit 2
    EXPECT_EQ(r.cpu.flag_z, 0);
    EXPECT_EQ(r.cpu.reg[28], SRC + 1);
    // Bits 9 to 28 are all clear, so the search fails and gives the full count of 20.
    r.one([](assembler& a) { a.op("sch1bsu", disp(9, 1), count(20), reg(5)); });
    EXPECT_EQ(r.cpu.reg[5], 20u); // n zero bits: Z set, n stored
    EXPECT_EQ(r.cpu.flag_z, 1);
    // Bit 8 is the set one, so the first clear bit is the next, one bit on.
    r.one([](assembler& a) { a.op("sch0bsu", disp(8, 1), count(20), reg(5)); });
    EXPECT_EQ(r.cpu.reg[5], 1u);
}

// CY is carry or borrow in and out. Z is cleared by a nonzero result or a carry and otherwise
// kept, so it can cover a number of several bytes: 0x01 + 0x99 gives 0x00 but clears it. `subdc`
// takes source and borrow from the destination: 42 - 19 - 1 = 22.
TEST(V60Decimal, AddSubtractAndConvert) {
    struct dec_case {
        const char* op;
        uint8_t src, dst;
        int cy_in, z_in;
        uint8_t result;
        int cy, z;
    };
    const dec_case cases[] = {
        {"adddc", 0x01, 0x99, 0, 1, 0x00, 1, 0},
        {"adddc", 0x00, 0x00, 0, 1, 0x00, 0, 1},   // Z kept
        {"adddc", 0x00, 0x00, 0, 0, 0x00, 0, 0},
        {"adddc", 0x45, 0x38, 1, 1, 0x84, 0, 0},
        {"adddc", 0x0A, 0x00, 0, 1, 0x10, 0, 0},   // a digit above 9 counts with its value
        {"subdc", 0x01, 0x00, 0, 1, 0x99, 1, 0},
        {"subdc", 0x19, 0x42, 1, 1, 0x22, 0, 0},
        {"subdc", 0x42, 0x42, 0, 1, 0x00, 0, 1},
        {"subrdc", 0x42, 0x19, 0, 1, 0x23, 0, 0},  // source - destination
        {"subrdc", 0x19, 0x42, 0, 1, 0x77, 1, 0},
    };
    for (const dec_case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.src) + " " + std::to_string(c.dst));
        rig r;
        r.cpu.flag_cy = uint8_t(c.cy_in);
        r.cpu.flag_z = uint8_t(c.z_in);
        r.cpu.reg[3] = 0xABCDEF00 | c.dst; // a register keeps its other bits
        EXPECT_EQ(r.one([&](assembler& a) { a.op(c.op, imm_long(c.src), reg(3), count(0)); }), 6u);
        EXPECT_EQ(r.cpu.reg[3], 0xABCDEF00u | c.result);
        EXPECT_EQ(r.cpu.flag_cy != 0, c.cy != 0);
        EXPECT_EQ(r.cpu.flag_z != 0, c.z != 0);
    }

    rig r;
    // Logging is turned off first, so a setting inherited from the environment does not affect the
    // first conversion.
    unsetenv("V60_LOG");
    r.cpu.reg[1] = SRC;
    r.cpu.flag_z = 1;
    // The two digits of 0x42 become one byte each, the high digit first, with 0x30 added as their
    // upper half: 0x34, then 0x32.
    r.one([](assembler& a) { a.op("cvtd.pz", imm_long(0x42), ind(1), length_raw(0x30)); });
    EXPECT_EQ(r.bus.peek8(SRC), 0x34);
    EXPECT_EQ(r.bus.peek8(SRC + 1), 0x32);
    EXPECT_EQ(r.cpu.flag_z, 0);
    testing::internal::CaptureStderr();
    setenv("V60_LOG", "1", 1);
    r.one([](assembler& a) { a.op("cvtd.zp", ind(1), reg(4), length_raw(0x30)); });
    EXPECT_EQ(r.cpu.reg[4] & 0xFF, 0x42u);
    // 0x3A has a low digit above 9, and 0x42 has an upper half other than the 3 asked for. These
    // two faults give the two numbered messages, while the valid conversion before them adds
    // nothing to the log.
    r.bus.load(SRC, {0x3A, 0x42});
    r.one([](assembler& a) { a.op("cvtd.zp", ind(1), reg(4), length_raw(0x30)); });
    r.one([](assembler& a) { a.op("adddc", imm(1), reg(4), length_raw(0x12)); });
    // The variable belongs to the whole process, so it is removed before later tests run.
    unsetenv("V60_LOG");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "CVTD.ZP Decimal exception #1!\nCVTD.ZP Decimal exception #2!\nADDDC 1 (pat: 12)\n");
}

} // namespace
