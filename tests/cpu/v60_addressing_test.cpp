// The addressing-mode decoders: every mode of the tables in each family
// (field length, the value, address or bit position it yields, register side
// effects), and the modes that stop the run.
#include "cpu/v60.h"
#include "tests/support/flat_ram_bus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using test_support::flat_ram_bus;

// PC-relative modes count from the start of the instruction, not from the mode field: a
// displacement of 0x40 gives 0x1040 although the field starts at 0x1002. The error messages print
// this address too.
constexpr uint32_t PC = 0x1000;
constexpr uint32_t FIELD = 0x1002; // where the mode field sits, as in a two-operand instruction

// A device with known registers and pointers; each case gets a fresh one.
struct addressing_rig {
    // One mebibyte covers the highest address the tables touch, 0x1200C.
    flat_ram_bus bus{1u << 20};
    v60_device cpu;

    addressing_rig() {
        test_support::attach(cpu, bus, PC);
        cpu.reg[1] = 0x2000;
        cpu.reg[2] = 3; // index register
        cpu.reg[3] = 0x11223344;
        cpu.reg[5] = 0x3000;
        cpu.reg[v60_device::R_SP] = 0x8000;
        // These words serve as pointers for the indirect modes. Their targets all differ, so a
        // decoder that follows the wrong displacement ends at another address and the case fails.
        bus.poke32(0x2010, 0x5000); // [R1 + 0x10]
        bus.poke32(0x2100, 0x5100); // [R1 + 0x100]
        bus.poke32(0x12000, 0x5200); // [R1 + 0x10000]
        bus.poke32(0x1040, 0x6000); // [PC + 0x40]
        bus.poke32(0x7000, 0x7100); // [0x7000]
    }

    // Runs one dispatcher on a hand-written mode field. The bytes go into RAM, then the device
    // gets the field's address, the m bit that picks between two meanings of the mode byte, and
    // the operand size. The return value is the number of bytes the field took; the operand itself
    // is left in m_am_value, m_amflag and, for the bit families, m_am_bit_offset. The m bit
    // matters: 0x61 with m clear is memory at R1, while 0x63 with m set is register R3 itself.
    uint32_t decode(uint32_t (v60_device::*dispatcher)(), bool m, const std::vector<uint8_t>& field, uint8_t size) {
        bus.load(FIELD, field);
        cpu.m_mode_address = FIELD;
        cpu.m_mode_m = m ? 1 : 0;
        // Size codes: 0 is a byte, 1 a halfword, 2 a word and 3 a doubleword. Bit operands use 10
        // and 11, which differ in how far an autoincrement steps.
        cpu.m_operand_size = size;
        return (cpu.*dispatcher)();
    }
};

// Memory modes: every family computes the same address A. Word size, index
// R2 = 3 scaled by 4.
struct memory_case {
    const char* name;
    bool m;
    std::vector<uint8_t> field;
    // Counts the mode byte, the index byte if there is one, and the displacement or address bytes
    // that follow.
    uint32_t length;
    uint32_t address;
};

// Multi-byte values are little-endian and displacements are signed: 0xF8 is -8, so Displacement8
// turns 0x2000 into 0x1FF8. A double displacement follows a pointer and then adds:
// PCDoubleDisplacement16 loads 0x6000 from 0x1040 and adds 0xFFF8, again -8, for 0x5FF8. In the
// indexed rows 0xC2 names R2 and the next byte gives the base mode. The index is added after the
// pointer is followed, so DisplacementIndirectIndexed8 is 0x5000 + 3 * 4 = 0x500C.
const memory_case MEMORY_CASES[] = {
    {"Displacement8", false, {0x01, 0x10}, 2, 0x2010},
    {"Displacement8 negative", false, {0x01, 0xF8}, 2, 0x1FF8},
    {"Displacement16", false, {0x21, 0x00, 0x01}, 3, 0x2100},
    {"Displacement32", false, {0x41, 0x00, 0x00, 0x01, 0x00}, 5, 0x12000},
    {"RegisterIndirect", false, {0x61}, 1, 0x2000},
    {"DisplacementIndirect8", false, {0x81, 0x10}, 2, 0x5000},
    {"DisplacementIndirect16", false, {0xA1, 0x00, 0x01}, 3, 0x5100},
    {"DisplacementIndirect32", false, {0xC1, 0x00, 0x00, 0x01, 0x00}, 5, 0x5200},
    {"PCDisplacement8", false, {0xF0, 0x40}, 2, 0x1040},
    {"PCDisplacement16", false, {0xF1, 0x10, 0x00}, 3, 0x1010},
    {"PCDisplacement32", false, {0xF2, 0x40, 0x00, 0x00, 0x00}, 5, 0x1040},
    {"DirectAddress", false, {0xF3, 0x00, 0x70, 0x00, 0x00}, 5, 0x7000},
    {"PCDisplacementIndirect8", false, {0xF8, 0x40}, 2, 0x6000},
    {"PCDisplacementIndirect16", false, {0xF9, 0x40, 0x00}, 3, 0x6000},
    {"PCDisplacementIndirect32", false, {0xFA, 0x40, 0x00, 0x00, 0x00}, 5, 0x6000},
    {"DirectAddressDeferred", false, {0xFB, 0x00, 0x70, 0x00, 0x00}, 5, 0x7100},
    {"PCDoubleDisplacement8", false, {0xFC, 0x40, 0x08}, 3, 0x6008},
    {"PCDoubleDisplacement16", false, {0xFD, 0x40, 0x00, 0xF8, 0xFF}, 5, 0x5FF8},
    {"PCDoubleDisplacement32", false, {0xFE, 0x40, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}, 9, 0x6008},
    {"DoubleDisplacement8", true, {0x01, 0x10, 0x04}, 3, 0x5004},
    {"DoubleDisplacement16", true, {0x21, 0x00, 0x01, 0x04, 0x00}, 5, 0x5104},
    {"DoubleDisplacement32", true, {0x41, 0x00, 0x00, 0x01, 0x00, 0xFC, 0xFF, 0xFF, 0xFF}, 9, 0x51FC},
    {"DisplacementIndexed8", true, {0xC2, 0x01, 0x10}, 3, 0x201C},
    {"DisplacementIndexed16", true, {0xC2, 0x21, 0x00, 0x01}, 4, 0x210C},
    {"DisplacementIndexed32", true, {0xC2, 0x41, 0x00, 0x00, 0x01, 0x00}, 6, 0x1200C},
    {"RegisterIndirectIndexed", true, {0xC2, 0x61}, 2, 0x200C},
    {"DisplacementIndirectIndexed8", true, {0xC2, 0x81, 0x10}, 3, 0x500C},
    {"DisplacementIndirectIndexed16", true, {0xC2, 0xA1, 0x00, 0x01}, 4, 0x510C},
    {"DisplacementIndirectIndexed32", true, {0xC2, 0xC1, 0x00, 0x00, 0x01, 0x00}, 6, 0x520C},
    {"PCDisplacementIndexed8", true, {0xC2, 0xF0, 0x40}, 3, 0x104C},
    {"PCDisplacementIndexed16", true, {0xC2, 0xF1, 0x40, 0x00}, 4, 0x104C},
    {"PCDisplacementIndexed32", true, {0xC2, 0xF2, 0x40, 0x00, 0x00, 0x00}, 6, 0x104C},
    {"DirectAddressIndexed", true, {0xC2, 0xF3, 0x00, 0x70, 0x00, 0x00}, 6, 0x700C},
    {"PCDisplacementIndirectIndexed8", true, {0xC2, 0xF8, 0x40}, 3, 0x600C},
    {"PCDisplacementIndirectIndexed16", true, {0xC2, 0xF9, 0x40, 0x00}, 4, 0x600C},
    {"PCDisplacementIndirectIndexed32", true, {0xC2, 0xFA, 0x40, 0x00, 0x00, 0x00}, 6, 0x600C},
    {"DirectAddressDeferredIndexed", true, {0xC2, 0xFB, 0x00, 0x70, 0x00, 0x00}, 6, 0x710C},
};

// Sends the whole table through three dispatchers that must agree on length and address. ReadAM
// shows the address by the word it fetches from there, ReadAMAddress by returning it, and WriteAM
// by where its word lands.
TEST(V60Addressing, MemoryModesInTheReadAddressAndWriteFamilies) {
    for (const memory_case& c : MEMORY_CASES) {
        SCOPED_TRACE(c.name);
        {
            addressing_rig r;
            // In some rows this overwrites a pointer from the rig, such as the one at 0x2010 for
            // Displacement8. That mode does not follow the pointer, and the next block builds a
            // new rig, so nothing carries over.
            r.bus.poke32(c.address, 0xA1B2C3D4);
            EXPECT_EQ(r.decode(&v60_device::ReadAM, c.m, c.field, 2), c.length);
            EXPECT_EQ(r.cpu.m_am_value, 0xA1B2C3D4u);
        }
        {
            addressing_rig r;
            // Set to 1 beforehand so that the check for 0 proves the decoder cleared it. A 0 here
            // says that m_am_value does not hold a register number.
            r.cpu.m_amflag = 1;
            EXPECT_EQ(r.decode(&v60_device::ReadAMAddress, c.m, c.field, 2), c.length);
            EXPECT_EQ(r.cpu.m_am_value, c.address);
            EXPECT_EQ(r.cpu.m_amflag, 0);
        }
        {
            addressing_rig r;
            r.cpu.m_write_word = 0x0BADF00D;
            EXPECT_EQ(r.decode(&v60_device::WriteAM, c.m, c.field, 2), c.length);
            EXPECT_EQ(r.bus.peek32(c.address), 0x0BADF00Du);
        }
    }
}

TEST(V60Addressing, OperandSizeScalesIndexAndSelectsTheAccess) {
    struct sized {
        uint8_t size;
        uint32_t address; // RegisterIndirectIndexed on R1 with R2 = 3
        uint32_t value;
    };
    // The index is shifted left by the size code: 3 becomes 3, 6 or 12 bytes past 0x2000. Values
    // narrower than a word come back zero-extended, so the byte case expects 0xD4 with no sign
    // bits above it.
    for (const sized& s : {sized{0, 0x2003, 0xD4}, sized{1, 0x2006, 0xC3D4}, sized{2, 0x200C, 0xA1B2C3D4}}) {
        SCOPED_TRACE(int(s.size));
        addressing_rig r;
        r.bus.poke32(s.address, 0xA1B2C3D4);
        EXPECT_EQ(r.decode(&v60_device::ReadAM, true, {0xC2, 0x61}, s.size), 2u);
        EXPECT_EQ(r.cpu.m_am_value, s.value);
    }
    addressing_rig r; // the address family also scales doublewords
    // A doubleword index moves 3 * 8 = 24 bytes, hence 0x2018.
    r.decode(&v60_device::ReadAMAddress, true, {0xC2, 0x61}, 3);
    EXPECT_EQ(r.cpu.m_am_value, 0x2018u);
}

TEST(V60Addressing, AddressesWrapAt24BitsForAccessesButNotInTheAddressFamily) {
    addressing_rig r;
    r.cpu.reg[1] = 0xFF002000; // top byte ignored by memory, kept by the address family
    r.bus.poke32(0x2010, 0x12345678);
    // The sum is 0xFF002010, and the bus access drops its top byte and reads 0x2010, where the
    // value was placed. The address family must hand back all 32 bits, because its result can be
    // used as a plain number.
    r.decode(&v60_device::ReadAM, false, {0x01, 0x10}, 2);
    EXPECT_EQ(r.cpu.m_am_value, 0x12345678u);
    r.decode(&v60_device::ReadAMAddress, false, {0x01, 0x10}, 2);
    EXPECT_EQ(r.cpu.m_am_value, 0xFF002010u);
}

TEST(V60Addressing, RegisterAndImmediateModes) {
    // One rig serves the whole test on purpose: the three writes to R3 build on each other, from
    // 0x112233AA to 0x1122BBCC to 0xCAFEF00D. Reordering them changes the expected values.
    addressing_rig r;
    // Register R3: low bits for the read family, the number for the address family.
    const uint32_t expect_read[] = {0x44, 0x3344, 0x11223344};
    for (uint8_t size = 0; size < 3; ++size) {
        EXPECT_EQ(r.decode(&v60_device::ReadAM, true, {0x63}, size), 1u);
        EXPECT_EQ(r.cpu.m_am_value, expect_read[size]);
    }
    EXPECT_EQ(r.decode(&v60_device::ReadAMAddress, true, {0x63}, 2), 1u);
    // A register has no memory address, so the decoder returns its number and raises m_amflag. A
    // caller has to look at the flag before using m_am_value, or it would take R3 for address 3.
    EXPECT_EQ(r.cpu.m_amflag, 1);
    EXPECT_EQ(r.cpu.m_am_value, 3u);
    // Writes of a byte or halfword keep the register's other bits.
    r.cpu.m_write_byte = 0xAA;
    r.decode(&v60_device::WriteAM, true, {0x63}, 0);
    EXPECT_EQ(r.cpu.reg[3], 0x112233AAu);
    r.cpu.m_write_half = 0xBBCC;
    r.decode(&v60_device::WriteAM, true, {0x63}, 1);
    EXPECT_EQ(r.cpu.reg[3], 0x1122BBCCu);
    r.cpu.m_write_word = 0xCAFEF00D;
    r.decode(&v60_device::WriteAM, true, {0x63}, 2);
    EXPECT_EQ(r.cpu.reg[3], 0xCAFEF00Du);

    // ImmediateQuick 0xE7 and Immediate 0xF4 at each size.
    r.cpu.m_amflag = 1;
    // The constant 7 sits inside the mode byte, so the field is one byte long at any operand size.
    EXPECT_EQ(r.decode(&v60_device::ReadAMAddress, false, {0xE7}, 2), 1u);
    EXPECT_EQ(r.cpu.m_am_value, 7u);
    EXPECT_EQ(r.cpu.m_amflag, 0);
    EXPECT_EQ(r.decode(&v60_device::ReadAM, false, {0xE7}, 0), 1u);
    EXPECT_EQ(r.cpu.m_am_value, 7u);
    const std::vector<uint8_t> imm = {0xF4, 0x78, 0x56, 0x34, 0x12};
    // One mode byte plus 1, 2 or 4 bytes of constant. The same five bytes are loaded each time, so
    // a decoder that ignores the size would report 5 throughout.
    const uint32_t lengths[] = {2, 3, 5}, values[] = {0x78, 0x5678, 0x12345678};
    for (uint8_t size = 0; size < 3; ++size) {
        EXPECT_EQ(r.decode(&v60_device::ReadAM, false, imm, size), lengths[size]);
        EXPECT_EQ(r.cpu.m_am_value, values[size]);
        // For a constant the address family returns the value itself, the same result as the read
        // family.
        EXPECT_EQ(r.decode(&v60_device::ReadAMAddress, false, imm, size), lengths[size]);
        EXPECT_EQ(r.cpu.m_am_value, values[size]);
    }
}

// Autoincrement uses the old register value and adds the size afterwards; autodecrement subtracts
// first and uses the new value. With R1 = 0x2000 and a word operand, 0x81 accesses 0x2000 and
// leaves 0x2004, while 0xA1 accesses 0x1FFC and leaves 0x1FFC. The decoder itself updates the
// register, so decoding a field twice would step it twice.
TEST(V60Addressing, AutoincrementAndAutodecrementStepByTheOperandSize) {
    struct step_case {
        const char* name;
        uint32_t (v60_device::*dispatcher)();
        uint8_t mode_byte;
        uint8_t size;
        uint32_t access;   // where the operand is read or written, or the address yielded
        uint32_t reg_after;
    };
    const step_case cases[] = {
        {"read +B", &v60_device::ReadAM, 0x81, 0, 0x2000, 0x2001},
        {"read +H", &v60_device::ReadAM, 0x81, 1, 0x2000, 0x2002},
        {"read +W", &v60_device::ReadAM, 0x81, 2, 0x2000, 0x2004},
        {"read -W", &v60_device::ReadAM, 0xA1, 2, 0x1FFC, 0x1FFC},
        {"address +D", &v60_device::ReadAMAddress, 0x81, 3, 0x2000, 0x2008},
        {"address -H", &v60_device::ReadAMAddress, 0xA1, 1, 0x1FFE, 0x1FFE},
        {"write +W", &v60_device::WriteAM, 0x81, 2, 0x2000, 0x2004},
        {"write -B", &v60_device::WriteAM, 0xA1, 0, 0x1FFF, 0x1FFF},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(c.name);
        addressing_rig r;
        r.bus.poke32(c.access, 0x01020304);
        // Both write sources end in 0xEE, and the word already in RAM ends in 0x04. One byte check
        // therefore serves the byte and the word row, and fails if nothing was stored.
        r.cpu.m_write_byte = 0xEE;
        r.cpu.m_write_word = 0xEEEEEEEE;
        EXPECT_EQ(r.decode(c.dispatcher, true, {c.mode_byte}, c.size), 1u);
        EXPECT_EQ(r.cpu.reg[1], c.reg_after);
        // The member pointer also selects the check, since the families leave their results in
        // different places. Read rows must keep to sizes 0 to 2, the entries that masks has.
        if (c.dispatcher == &v60_device::ReadAM) {
            const uint32_t masks[] = {0xFF, 0xFFFF, 0xFFFFFFFF};
            EXPECT_EQ(r.cpu.m_am_value, 0x01020304u & masks[c.size]);
        } else if (c.dispatcher == &v60_device::ReadAMAddress) {
            EXPECT_EQ(r.cpu.m_am_value, c.access);
        } else {
            EXPECT_EQ(r.bus.peek8(c.access), 0xEE);
        }
    }
    // The stack pointer as a word-size source: reads at SP and pops it.
    addressing_rig r;
    r.bus.poke32(0x8000, 0x55AA55AA);
    // 0x9F is autoincrement with register number 31 in its low five bits, which is the stack
    // pointer.
    r.decode(&v60_device::ReadAM, true, {0x9F}, 2);
    EXPECT_EQ(r.cpu.m_am_value, 0x55AA55AAu);
    EXPECT_EQ(r.cpu.reg[v60_device::R_SP], 0x8004u);
}

// Bit families: the word holding the field and the bit where it starts
// (bit read), or a byte address and a signed bit offset (bit address).
struct bit_case {
    const char* name;
    bool m;
    std::vector<uint8_t> field;
    uint32_t length;
    uint32_t read_at;    // BitReadAM: the word's address
    uint32_t read_bit;
    uint32_t base;       // BitReadAMAddress
    uint32_t offset;
};

// Bit displacements split into whole bytes and a remainder: 11 bits past 0x2000 is byte 0x2001,
// bit 3. The two families treat short displacements differently. BitReadAM takes 8-bit and 16-bit
// ones as unsigned, so 0xF8 is 248 bits, or 31 bytes, giving 0x201F, and 0xFF00 is 8160 bytes,
// giving 0x5100 + 0x1FE0 = 0x70E0. BitReadAMAddress returns the same bytes as -8 and -256. A
// 32-bit displacement is signed in both. Before a pointer is followed, the displacement counts
// bytes.
const bit_case BIT_CASES[] = {
    {"Displacement8 0xF8", false, {0x01, 0xF8}, 2, 0x201F, 0, 0x2000, uint32_t(-8)},
    {"Displacement8 11", false, {0x01, 0x0B}, 2, 0x2001, 3, 0x2000, 11},
    {"Displacement16", false, {0x21, 0x00, 0x01}, 3, 0x2020, 0, 0x2000, 0x100},
    {"Displacement32 -8", false, {0x41, 0xF8, 0xFF, 0xFF, 0xFF}, 5, 0x1FFF, 0, 0x2000, uint32_t(-8)},
    {"RegisterIndirect", false, {0x61}, 1, 0x2000, 0, 0x2000, 0},
    {"DisplacementIndirect8", false, {0x81, 0x10}, 2, 0x5000, 0, 0x5000, 0},
    {"PCDisplacement8", false, {0xF0, 0x7B}, 2, 0x100F, 3, 0x1000, 123},
    {"DirectAddress", false, {0xF3, 0x00, 0x70, 0x00, 0x00}, 5, 0x7000, 0, 0x7000, 0},
    {"DirectAddressDeferred", false, {0xFB, 0x00, 0x70, 0x00, 0x00}, 5, 0x7100, 0, 0x7100, 0},
    {"PCDisplacementIndirect8", false, {0xF8, 0x40}, 2, 0x6000, 0, 0x6000, 0},
    {"PCDoubleDisplacement8", false, {0xFC, 0x40, 0x0B}, 3, 0x6001, 3, 0x6000, 11},
    {"DoubleDisplacement16 +256", true, {0x21, 0x00, 0x01, 0x00, 0x01}, 5, 0x5120, 0, 0x5100, 256},
    {"DoubleDisplacement16 -256", true, {0x21, 0x00, 0x01, 0x00, 0xFF}, 5, 0x70E0, 0, 0x5100, uint32_t(-256)},
    {"DisplacementIndexed8", true, {0xC2, 0x01, 0x10}, 3, 0x2011, 5, 0x2010, 13},
    {"RegisterIndirectIndexed", true, {0xC2, 0x61}, 2, 0x2001, 5, 0x2000, 13},
    {"DisplacementIndirectIndexed8", true, {0xC2, 0x81, 0x10}, 3, 0x5001, 5, 0x5000, 13},
    {"PCDisplacementIndexed8", true, {0xC2, 0xF0, 0x40}, 3, 0x1041, 5, 0x1040, 13},
    {"DirectAddressIndexed", true, {0xC2, 0xF3, 0x00, 0x70, 0x00, 0x00}, 6, 0x7001, 5, 0x7000, 13},
    {"DirectAddressDeferredIndexed", true, {0xC2, 0xFB, 0x00, 0x70, 0x00, 0x00}, 6, 0x7101, 5, 0x7100, 13},
};

// In the indexed modes R2 counts bits and is not scaled by a size: 13 past 0x2010 is byte 0x2011,
// bit 5. The address family leaves that split to its caller and returns 0x2010 with offset 13.
TEST(V60Addressing, BitFamilies) {
    for (const bit_case& c : BIT_CASES) {
        SCOPED_TRACE(c.name);
        {
            addressing_rig r;
            r.cpu.reg[2] = 13; // a bit index: byte 1, bit 5
            // The word is read from that exact byte address, aligned or not (0x201F is one case),
            // and is returned whole. Shifting it down by the bit offset is the caller's work.
            r.bus.poke32(c.read_at, 0xA1B2C3D4);
            EXPECT_EQ(r.decode(&v60_device::BitReadAM, c.m, c.field, 11), c.length);
            EXPECT_EQ(r.cpu.m_am_value, 0xA1B2C3D4u);
            EXPECT_EQ(r.cpu.m_am_bit_offset, c.read_bit);
        }
        {
            addressing_rig r;
            r.cpu.reg[2] = 13;
            r.cpu.m_amflag = 1;
            EXPECT_EQ(r.decode(&v60_device::BitReadAMAddress, c.m, c.field, 11), c.length);
            EXPECT_EQ(r.cpu.m_am_value, c.base);
            EXPECT_EQ(r.cpu.m_am_bit_offset, c.offset);
            EXPECT_EQ(r.cpu.m_amflag, 0);
        }
    }
}

// Checks the two bit size codes: 10 moves the register by one byte, 11 by four. Both start at bit
// 0 of the addressed byte.
TEST(V60Addressing, BitAutoincrementStepsByteForStringsAndWordForFields) {
    for (uint8_t size : {10, 11}) {
        SCOPED_TRACE(int(size));
        const uint32_t step = size == 10 ? 1 : 4;
        addressing_rig r;
        r.bus.poke32(0x2000, 0x11111111);
        r.decode(&v60_device::BitReadAM, true, {0x81}, size);
        EXPECT_EQ(r.cpu.m_am_value, 0x11111111u);
        EXPECT_EQ(r.cpu.reg[1], 0x2000 + step);
        // The decrement undoes the increment from the read above, so the register and the returned
        // base are both 0x2000 again whichever step applies.
        r.decode(&v60_device::BitReadAMAddress, true, {0xA1}, size);
        EXPECT_EQ(r.cpu.reg[1], 0x2000u);
        EXPECT_EQ(r.cpu.m_am_value, 0x2000u);
        EXPECT_EQ(r.cpu.m_am_bit_offset, 0u);
    }
}

// Covers the one family for which an undefined mode byte with m set is not fatal. The other four
// dispatchers stop the run on such a byte, as the death test below expects.
TEST(V60Addressing, AddressFamilyError1OnlyLogsAndTakesNoBytes) {
    unsetenv("V60_LOG");
    addressing_rig r;
    r.cpu.m_am_value = 0x1234;
    r.cpu.m_amflag = 1;
    testing::internal::CaptureStderr();
    // A length of 0 means that no field bytes were consumed. The value and the flag set above must
    // survive, because the decoder leaves its outputs untouched on this path.
    EXPECT_EQ(r.decode(&v60_device::ReadAMAddress, true, {0xE5}, 2), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.cpu.m_am_value, 0x1234u);
    EXPECT_EQ(r.cpu.m_amflag, 1);

    // The variable changes after a decode has already run without it, so the device cannot fix its
    // logging choice at the first message.
    setenv("V60_LOG", "1", 1);
    testing::internal::CaptureStderr();
    // With m set, 0xFF takes the same quiet path as 0xE5. With m clear it is Error2 and ends the
    // run. The expected text has no line break at its end.
    r.decode(&v60_device::ReadAMAddress, true, {0xFF}, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CPU - AM2 - 1 (PC=001000)");
    unsetenv("V60_LOG");
}

struct fatal_case {
    const char* name;
    uint32_t (v60_device::*dispatcher)();
    bool m;
    std::vector<uint8_t> field;
    uint8_t size;
    // Searched for within the dying process's stderr, so it may match a part of the output;
    // literal parentheses need the double backslash.
    const char* message; // regular expression
};

TEST(V60AddressingDeathTest, ModesWithoutMeaningStopTheRun) {
    // This style starts the test program again for each death check, so the child does not inherit
    // a half-used process. The test body runs again up to that check.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto R = &v60_device::ReadAM, BR = &v60_device::BitReadAM, A = &v60_device::ReadAMAddress,
               BA = &v60_device::BitReadAMAddress, W = &v60_device::WriteAM;
    // The number in a message tells the kind of failure. 1 is an undefined mode byte with m set, 2
    // one with m clear. 4 and 5 come from the second byte of an indexed field: 5 covers the 0xF
    // group, including 0xF4, because a constant cannot be indexed. 6 is a bit operand in a
    // register or constant, which has no bit address, and 7 is a bit autoincrement or
    // autodecrement whose size is neither 10 nor 11.
    const fatal_case cases[] = {
        {"read Error1", R, true, {0xE0}, 2, "CPU - AM1 - 1 \\(PC=001000\\)"},
        {"bit read Error1", BR, true, {0xE0}, 11, "CPU - BAM1 - 1 \\(PC=001000\\)"},
        {"bit address Error1", BA, true, {0xE0}, 11, "CPU - BAM2 - 1 \\(PC=001000\\)"},
        {"write Error1", W, true, {0xE0}, 2, "CPU - AM3 - 1 \\(PC=001000\\)"},
        {"read Error2", R, false, {0xF5}, 2, "CPU - AM1 - 2 \\(PC=001000\\)"},
        {"address Error2", A, false, {0xFF}, 2, "CPU - AM2 - 2 \\(PC=001000\\)"},
        {"bit read Error2", BR, false, {0xF6}, 11, "CPU - BAM1 - 2 \\(PC=001000\\)"},
        {"bit address Error2", BA, false, {0xF7}, 11, "CPU - BAM2 - 2 \\(PC=001000\\)"},
        {"write Error2", W, false, {0xF5}, 2, "CPU - AM3 - 2 \\(PC=001000\\)"},
        {"read Error4", R, true, {0xC2, 0xE5}, 2, "CPU - AM1 - 4 \\(PC=001000\\)"},
        {"address Error4", A, true, {0xC2, 0xE5}, 2, "CPU - AM2 - 4 \\(PC=001000\\)"},
        {"write Error4", W, true, {0xC2, 0xE5}, 2, "CPU - AM3 - 4 \\(PC=001000\\)"},
        {"read Error5", R, true, {0xC2, 0xF4}, 2, "CPU - AM1 - 5 \\(PC=001000\\)"},
        {"bit address Error5", BA, true, {0xC2, 0xFF}, 11, "CPU - BAM2 - 5 \\(PC=001000\\)"},
        {"write Error5", W, true, {0xC2, 0xF7}, 2, "CPU - AM3 - 5 \\(PC=001000\\)"},
        {"bit read of a register", BR, true, {0x63}, 11, "CPU - BAM1 - 6 \\(PC=001000\\)"},
        {"bit address of a quick immediate", BA, false, {0xE3}, 11, "CPU - BAM2 - 6 \\(PC=001000\\)"},
        {"bit read of an immediate", BR, false, {0xF4, 0, 0, 0, 0}, 11, "CPU - BAM1 - 6 \\(PC=001000\\)"},
        {"write to a quick immediate", W, false, {0xE3}, 2, "CPU - AM3 - IMMQ \\(PC=001000\\)"},
        {"write to an immediate", W, false, {0xF4, 0, 0, 0, 0}, 2, "CPU - AM3 - IMM \\(PC=001000\\)"},
        {"doubleword immediate", A, false, {0xF4, 0, 0, 0, 0}, 3, "CPU - AM2 - IMM size 3 \\(PC=001000\\)"},
        {"bit read autoincrement of a word", BR, true, {0x81}, 2, "CPU - BAM1 - 7"},
        {"bit read autodecrement of a word", BR, true, {0xA1}, 2, "CPU - BAM1 - 7"},
        {"bit address autoincrement of a word", BA, true, {0x81}, 2, "CPU - AM2 - 7 \\(t0 PC=1000\\)"},
        {"bit address autodecrement of a word", BA, true, {0xA1}, 2, "CPU - BAM2 - 7 \\(PC=001000\\)"},
    };
    for (const fatal_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rig is built inside the statement so that it lives in the child process and leaves
        // this one unchanged.
        EXPECT_DEATH(
            {
                addressing_rig r;
                r.decode(c.dispatcher, c.m, c.field, c.size);
            },
            c.message);
    }
}

} // namespace
