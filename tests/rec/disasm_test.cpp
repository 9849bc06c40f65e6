// The disassembler's text is a contract with the analysis: exact texts and
// result words for hand-picked instructions, every operand form, and the
// whole opcode map (first bytes and sub-tables) against the processor's
// published map.
#include "rec/disasm.h"
#include "tests/rec/rec_test_program.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Bytes at `origin`; anything else reads as zero.
util::disasm_interface::data_buffer bytes_at(uint32_t origin, std::vector<uint8_t> bytes) {
    // The lambda owns a copy of the vector, so the source still works when the caller passed a
    // temporary.
    return util::disasm_interface::data_buffer([origin, bytes](uint32_t a) -> uint8_t {
        // Unsigned subtraction lets one comparison cover both sides: with origin 0x2000, address
        // 0x1FFF gives index 0xFFFFFFFF, which fails the size test and reads as zero.
        const uint32_t i = a - origin;
        return i < bytes.size() ? bytes[i] : 0;
    });
}

// Operands start in column 8. The mnemonic must not exceed 8 characters: a longer one would wrap
// the unsigned count and make the string constructor throw. Instructions without operands are
// printed bare, so their cases don't use this.
std::string pad(const std::string& mnemonic) { return mnemonic + std::string(8 - mnemonic.size(), ' '); }

// `result` packs the length into the low bits and flags into the top four: 0x10000000 is present
// in each case, 0x20000000 marks a conditional instruction, 0x40000000 step-over and 0x80000000
// step-out. So 0x70000001 for brkv is one byte, conditional and step-over.
struct text_case {
    uint32_t address;
    std::vector<uint8_t> bytes;
    std::string text;
    uint32_t result;
};

TEST(V60Disassembler, TextsAndResultWords) {
    // Relative targets count from the instruction's first byte, not from its end or from the
    // displacement, and wrap at 32 bits: br at 0x1000 with 0xFE (-2) gives FFE, and at 0x10 with
    // 0xE0 (-32) gives FFFFFFF0. An undefined opcode or sub-code prints as "$" and the first byte,
    // with length 1.
    const text_case cases[] = {
        {0x1000, {0xCD}, "nop", 0x10000001},
        {0x1000, {0x6A, 0xFE}, pad("br") + "FFE", 0x10000002},
        {0x1000, {0x6F, 0x05}, pad("bgt") + "1005", 0x30000002},
        {0x10, {0x6A, 0xE0}, pad("br") + "FFFFFFF0", 0x10000002},
        {0x1000, {0x7A, 0x00, 0x80}, pad("br") + "FFFF9000", 0x10000003},
        {0x2000, {0xD6, 0xF0, 0x10}, pad("jmp") + "2010[PC]", 0x10000003},
        {0x2000, {0xD6, 0xF3, 0x78, 0x56, 0x34, 0x12}, pad("jmp") + "12345678", 0x10000006},
        {0x2000, {0xD7, 0x65}, pad("jmp") + "R5", 0x10000002},
        {0x100, {0xC6, 0x22, 0xFE, 0xFF}, pad("dbl") + "R2, FE[PC]", 0x30000004},
        {0x100, {0xC7, 0xA5, 0x10, 0x00}, pad("tb") + "R5, 110[PC]", 0x30000004},
        {0x100, {0x48, 0x00, 0x01}, pad("bsr") + "200", 0x50000003},
        {0x100, {0xE3, 0x61}, pad("ret") + "R1", 0x90000002},
        {0x100, {0xC9}, "brkv", 0x70000001},
        {0x100, {0xCA}, "rsr", 0x90000001},
        {0x0, {0x06}, "$06", 0x10000001},
        {0x0, {0x58, 0x03}, "$58", 0x10000001},
        {0x0, {0x59, 0x08}, "$59", 0x10000001},
        {0x0, {0x59, 0x70, 0x61, 0x62, 0x05}, pad("cvtd.pz") + "R1, R2, #5", 0x10000005},
        {0x0, {0x5D, 0x78, 0x61, 0x62, 0x83}, pad("insbfr") + "R1, R2, R3", 0x10000005},
        // An 8-character mnemonic runs straight into its first operand.
        {0x0, {0x58, 0x6A, 0x61, 0x85, 0x62, 0x05}, "movcfu.bR1, R5, R2, #5", 0x10000006},
        // F1: the register comes first when code bit 5 is clear, last when set.
        {0x0, {0x09, 0x41, 0x62}, pad("mov.b") + "R1, R2", 0x10000003},
        {0x0, {0x09, 0x61, 0x62}, pad("mov.b") + "R2, R1", 0x10000003},
        // F2 with an immediate sized by the first size code.
        {0x0, {0x2D, 0x80, 0xF4, 0x78, 0x56, 0x34, 0x12, 0x62}, pad("mov.w") + "#12345678, [R2]", 0x10000008},
        // mov.d has no immediate form.
        {0x0, {0x3F, 0x80, 0xF4, 0x62}, pad("mov.d") + "!ERRAM6, [R2]", 0x10000004},
        // xch with code bit 7 set takes two general operands (as the
        // interpreter runs it); caxi stays F1.
        {0x0, {0x41, 0xE0, 0x61, 0x62}, pad("xch.b") + "R1, R2", 0x10000004},
        {0x0, {0x4C, 0xE1, 0x62}, pad("caxi") + "R2, R1", 0x10000003},
        // call's first operand is the target; JSR with a register operand.
        {0x100, {0x49, 0xA0, 0xF1, 0x00, 0x10, 0x61}, pad("call") + "1100[PC], R1", 0x50000006},
        {0x100, {0xE9, 0x64}, pad("jsr") + "R4", 0x50000002},
        // Bit-address operands carry the marker.
        {0x0, {0x5B, 0x28, 0x62, 0x03, 0x84}, pad("movbsu") + "@[R2], #3, @[R4+]", 0x10000005},
        {0x0, {0x5D, 0x28, 0x03, 0x10, 0x02, 0x65}, pad("extbfs") + "10@[R3], #2, R5", 0x10000006},
    };
    v60_disassembler d;
    for (const text_case& c : cases) {
        std::ostringstream s;
        const auto b = bytes_at(c.address, c.bytes);
        // The last argument is an empty source, so a case passes only if the instruction's bytes
        // all come through `b`.
        const uint32_t r = d.disassemble(s, c.address, b, util::disasm_interface::data_buffer());
        EXPECT_EQ(s.str(), c.text) << c.text;
        EXPECT_EQ(r, c.result) << std::hex << c.text;
    }
}

// `m` picks one of the two mode tables. `size` is 0, 1, 2 or 3 for immediates of one, two or four
// bytes or none at all, and 0x80 for a bit address, which puts "@" into the text of memory
// operands.
struct mode_case {
    int m, size;
    std::vector<uint8_t> bytes; // from the mode byte on
    std::string text;
    uint32_t length;
};

TEST(V60Disassembler, EveryOperandForm) {
    // The instruction address differs from the operand's own address, 0x2000, so PC-relative texts
    // show which one is the base: displacement 0xF0 (-16) must print FF0, not 1FF0.
    const uint32_t ipc = 0x1000;
    // The top three bits of a mode byte choose the form and the low five the register: 0x9E is
    // form 4 with register 30, FP. Below 0xE0 in the first table, forms 0 to 2 carry 8, 16 and
    // 32-bit displacements, printed as signed hex, and 4 to 6 repeat them with one more
    // indirection. From 0xF0 on, the whole byte selects a PC-relative, absolute or immediate form.
    const mode_case cases[] = {
        // Table for m zero.
        {0, 2, {0x01, 0x10}, "10[R1]", 2},
        {0, 2, {0x01, 0x80}, "-80[R1]", 2},
        {0, 2, {0x21, 0x00, 0x80}, "-8000[R1]", 3},
        {0, 2, {0x41, 0x00, 0x00, 0x00, 0x80}, "-80000000[R1]", 5},
        {0, 0x80, {0x01, 0x10}, "10@[R1]", 2},
        {0, 2, {0x7F}, "[SP]", 1},
        {0, 0x80, {0x7D}, "@[AP]", 1},
        {0, 2, {0x9E, 0xFC}, "[-4[FP]]", 2},
        {0, 0x80, {0xA1, 0x00, 0x01}, "@[100[R1]]", 3},
        {0, 2, {0xC1, 0x04, 0x00, 0x00, 0x00}, "[4[R1]]", 5},
        {0, 2, {0xE5}, "#5", 1},
        {0, 0x80, {0xEF}, "#F", 1},
        {0, 2, {0xF0, 0xF0}, "FF0[PC]", 2},
        {0, 2, {0xF1, 0x00, 0x01}, "1100[PC]", 3},
        {0, 0x80, {0xF2, 0x00, 0x00, 0x01, 0x00}, "11000@[PC]", 5},
        {0, 2, {0xF3, 0x44, 0x33, 0x22, 0x11}, "11223344", 5},
        {0, 0x80, {0xF3, 0x44, 0x33, 0x22, 0x11}, "@11223344", 5},
        {0, 0, {0xF4, 0xFF}, "#FF", 2},
        {0, 1, {0xF4, 0xFF, 0xFF}, "#FFFF", 3},
        {0, 2, {0xF4, 0x01, 0x00, 0x00, 0x80}, "#80000001", 5},
        {0, 3, {0xF4, 0x01}, "!ERRAM6", 1},
        {0, 2, {0xF5}, "!ERRAM5", 1},
        {0, 2, {0xFF}, "!ERRAM5", 1},
        {0, 2, {0xF8, 0x10}, "[1010[PC]]", 2},
        {0, 0x80, {0xF9, 0x10, 0x00}, "@[1010[PC]]", 3},
        {0, 2, {0xFB, 0x00, 0x00, 0x20, 0x00}, "[200000]", 5},
        {0, 2, {0xFC, 0x08, 0xFE}, "-2[1008[PC]]", 3},
        {0, 0x80, {0xFD, 0x08, 0x00, 0x03, 0x00}, "3@[1008[PC]]", 5},
        // Table for m non-zero.
        {1, 2, {0x03, 0x10, 0xFF}, "-1[10[R3]]", 3},
        {1, 0x80, {0x23, 0x10, 0x00, 0x20, 0x00}, "20@[10[R3]]", 5},
        {1, 2, {0x43, 1, 0, 0, 0, 2, 0, 0, 0}, "2[1[R3]]", 9},
        {1, 0x80, {0x64}, "R4", 1},
        {1, 2, {0x84}, "[R4+]", 1},
        {1, 0x80, {0xA4}, "@[-R4]", 1},
        {1, 2, {0xE0}, "!ERRAM1", 1},
        // Indexed forms: index R5 in the mode byte, base in the second byte.
        {1, 2, {0xC5, 0x02, 0x10}, "10[R2](R5)", 3},
        {1, 0x80, {0xC5, 0x02, 0xF0}, "R5@-10[R2]", 3},
        {1, 2, {0xC5, 0x22, 0x00, 0x01}, "100[R2](R5)", 4},
        {1, 2, {0xC5, 0x42, 0x00, 0x00, 0x01, 0x00}, "10000[R2](R5)", 6},
        {1, 2, {0xC5, 0x62}, "[R2](R5)", 2},
        {1, 0x80, {0xC5, 0x62}, "R5@[R2]", 2},
        {1, 2, {0xC5, 0x82, 0x04}, "[4[R2]](R5)", 3},
        {1, 0x80, {0xC5, 0xC2, 0x04, 0, 0, 0}, "R5@[4[R2]]", 6},
        {1, 2, {0xC5, 0xF0, 0x10}, "1010[PC](R5)", 3},
        {1, 0x80, {0xC5, 0xF1, 0x10, 0x00}, "R5@1010[PC]", 4},
        {1, 2, {0xC5, 0xF3, 0x00, 0x00, 0x20, 0x00}, "200000(R5)", 6},
        {1, 0x80, {0xC5, 0xF3, 0x00, 0x00, 0x20, 0x00}, "R5@200000", 6},
        {1, 2, {0xC5, 0xF8, 0x10}, "[1010[PC]](R5)", 3},
        {1, 0x80, {0xC5, 0xFA, 0x10, 0, 0, 0}, "R5@[1010[PC]]", 6},
        {1, 2, {0xC5, 0xFB, 0x00, 0x00, 0x20, 0x00}, "[200000](R5)", 6},
        {1, 0x80, {0xC5, 0xFB, 0x00, 0x00, 0x20, 0x00}, "R5@[200000]", 6},
        {1, 2, {0xC5, 0xF4}, "!ERRAM3", 1},
        {1, 0x80, {0xC5, 0xE0}, "!ERRAM3", 1},
    };
    for (const mode_case& c : cases) {
        std::string text;
        // The return value is the operand's length counted from its mode byte; the text comes back
        // through the last argument.
        const uint32_t n = v60_disassembler::decode_AM(ipc, 0x2000, c.m, c.size, bytes_at(0x2000, c.bytes), text);
        EXPECT_EQ(text, c.text) << c.text;
        EXPECT_EQ(n, c.length) << c.text;
        // Error texts begin with "!" and report length 1 whatever follows, as with {0xF4, 0x01} at
        // size 3, so they are exempt. For the rest this also catches a table row whose bytes and
        // length disagree.
        if (c.text[0] != '!') {
            EXPECT_EQ(n, c.bytes.size()) << c.text << " (case consumes all its bytes)";
        }
    }
}

TEST(V60Disassembler, ReadsOnlyThroughTheSourceAndNeedsOne) {
    // Addresses go to the source unmasked, and never beyond the instruction.
    std::set<uint32_t> seen;
    // The source records each address it is asked for. It captures `seen` by reference, so it must
    // not outlive this test's body.
    const util::disasm_interface::data_buffer source([&](uint32_t a) -> uint8_t {
        seen.insert(a);
        static const uint8_t b[] = {0xD6, 0xF3, 0x78, 0x56, 0x34, 0x12};
        // The subtraction again serves as a range check: 0xFFFFFFF0 to 0xFFFFFFF5 map to 0 to 5,
        // and anything else yields 0xEE.
        return a - 0xFFFFFFF0u < 6 ? b[a - 0xFFFFFFF0u] : 0xEE;
    });
    // The address lies at the top of the 32-bit space so that masking would show: cut to 24 bits,
    // the first read would be recorded as 0x00FFFFF0.
    const v60dis::decoded d = v60dis::disassemble(0xFFFFFFF0u, source);
    EXPECT_EQ(d.text, pad("jmp") + "12345678");
    // A set ignores order and repeats, so reading a byte twice is allowed; reading a seventh
    // address, or skipping one of the six, is not.
    EXPECT_EQ(seen, (std::set<uint32_t>{0xFFFFFFF0u, 0xFFFFFFF1u, 0xFFFFFFF2u, 0xFFFFFFF3u, 0xFFFFFFF4u,
                                        0xFFFFFFF5u}));
    // With no source the first read must throw, rather than decode made-up zero bytes.
    EXPECT_THROW(v60dis::disassemble(0, util::disasm_interface::data_buffer()), std::bad_function_call);
}

// ---- The whole map ----

// The processor's opcode map, row by row ("-" undefined, "G" grouped).
const char* const FIRST_ROWS[16] = {
    "halt ldtask stpr getra getpte getate - - rvbit mov.b movs.bh movz.bh movs.bw movz.bw - -",
    "clrtlba - ldpr updpsw.w updpte update - - - movt.hb - mov.h movs.hw movz.hw - -",
    "in.b out.b in.h out.h in.w out.w - - - movt.wb - movt.wh rvbyt mov.w - -",
    "- - - - - - - - not.b neg.b not.h neg.h not.w neg.w - mov.d",
    "movea.b xch.b movea.h xch.h movea.w xch.w - setf bsr call updpsw.h chlvl caxi chkar chkaw chkae",
    "rem.b remu.b rem.h remu.h rem.w remu.w - - G G G G G G G G",
    "bv bnv bl bnl be bne bnh bh bn bp br - blt bge ble bgt",
    "bv bnv bl bnl be bne bnh bh bn bp br - blt bge ble bgt",
    "add.b mul.b add.h mul.h add.w mul.w mulx test1 or.b rot.b or.h rot.h or.w rot.w - -",
    "addc.b mulu.b addc.h mulu.h addc.w mulu.w mulux set1 subc.b rotc.b subc.h rotc.h subc.w rotc.w - -",
    "and.b div.b and.h div.h and.w div.w divx clr1 sub.b shl.b sub.h shl.h sub.w shl.w - -",
    "xor.b divu.b xor.h divu.h xor.w divu.w divux not1 cmp.b sha.b cmp.h sha.h cmp.w sha.w - -",
    "- - - - - - G G brk brkv rsr trapfl dispose nop - -",
    "dec.b dec.b dec.h dec.h dec.w dec.w jmp jmp inc.b inc.b inc.h inc.h inc.w inc.w prepare prepare",
    "tasi tasi ret ret popm popm pop pop jsr jsr retiu retiu pushm pushm push push",
    "test.b test.b test.h test.h test.w test.w getpsw getpsw trap trap retis retis sttask sttask clrtlb clrtlb",
};

// Indexed by first byte minus 0x58, then keyed by the low five bits of the second byte: 59 70 has
// key 0x10 in the second map, cvtd.pz. A key absent from its map is an undefined instruction.
const std::map<int, std::string> GROUPS[8] = {
    {{0x00, "cmpc.b"}, {0x01, "cmpcf.b"}, {0x02, "cmpcs.b"}, {0x08, "movcu.b"}, {0x09, "movcd.b"},
     {0x0A, "movcfu.b"}, {0x0B, "movcfd.b"}, {0x0C, "movcs.b"}, {0x18, "schcu.b"}, {0x19, "schcd.b"},
     {0x1A, "skpcu.b"}, {0x1B, "skpcd.b"}},
    {{0x00, "adddc"}, {0x01, "subdc"}, {0x02, "subrdc"}, {0x10, "cvtd.pz"}, {0x18, "cvtd.zp"}},
    {{0x00, "cmpc.h"}, {0x01, "cmpcf.h"}, {0x02, "cmpcs.h"}, {0x08, "movcu.h"}, {0x09, "movcd.h"},
     {0x0A, "movcfu.h"}, {0x0B, "movcfd.h"}, {0x0C, "movcs.h"}, {0x18, "schcu.h"}, {0x19, "schcd.h"},
     {0x1A, "skpcu.h"}, {0x1B, "skpcd.h"}},
    {{0x00, "sch0bsu"}, {0x01, "sch0bsd"}, {0x02, "sch1bsu"}, {0x03, "sch1bsd"}, {0x08, "movbsu"},
     {0x09, "movbsd"}, {0x0A, "notbsu"}, {0x0B, "notbsd"}, {0x10, "andbsu"}, {0x11, "andbsd"},
     {0x12, "andnbsu"}, {0x13, "andnbsd"}, {0x14, "orbsu"}, {0x15, "orbsd"}, {0x16, "ornbsu"},
     {0x17, "ornbsd"}, {0x18, "xorbsu"}, {0x19, "xorbsd"}, {0x1A, "xornbsu"}, {0x1B, "xornbsd"}},
    {{0x00, "cmpf.s"}, {0x08, "movf.s"}, {0x09, "negf.s"}, {0x0A, "absf.s"}, {0x10, "sclf.s"},
     {0x18, "addf.s"}, {0x19, "subf.s"}, {0x1A, "mulf.s"}, {0x1B, "divf.s"}},
    {{0x00, "cmpbfs"}, {0x01, "cmpbfz"}, {0x02, "cmpbfl"}, {0x08, "extbfs"}, {0x09, "extbfz"},
     {0x0A, "extbfl"}, {0x18, "insbfr"}, {0x19, "insbfl"}},
    {{0x00, "cmpf.l"}, {0x08, "movf.l"}, {0x09, "negf.l"}, {0x0A, "absf.l"}, {0x10, "sclf.l"},
     {0x18, "addf.l"}, {0x19, "subf.l"}, {0x1A, "mulf.l"}, {0x1B, "divf.l"}},
    {{0x00, "cvt.ws"}, {0x01, "cvt.sw"}, {0x08, "cvt.ls"}, {0x09, "cvt.lw"}, {0x10, "cvt.sl"}, {0x11, "cvt.wl"}},
};
// The row is the first byte minus 0xC6 and the column is bits 5 to 7 of the second byte, whose low
// five bits hold the register: C7 A5 gives column 5, tb, with R5.
const char* const C6_C7[2][8] = {{"dbv", "dbl", "dbe", "dbnh", "dbn", "dbr", "dblt", "dble"},
                                 {"dbnv", "dbnl", "dbne", "dbh", "dbp", "tb", "dbge", "dbgt"}};

using rec_test::words;

// Compares whole words, which matters for names that begin alike: clrtlb must not match clrtlba,
// nor ret match retis.
bool in_list(const std::string& m, const char* list) {
    for (const std::string& w : words(list))
        if (w == m) return true;
    return false;
}

// With every byte after the opcode zero, each general operand is the
// two-byte "0[R0]" (or the three-byte double displacement where m is set),
// so the length shows the format: F1 4, F2 6, F3 3 or 4, F7a 8, F7b/F7c 7.
uint32_t zero_tail_length(const std::string& m, uint8_t first) {
    // These have no operands. They go by name because their opcodes are scattered over the map and
    // would otherwise fall through to the 4 at the end.
    if (in_list(m, "clrtlba dispose halt nop trapfl brk brkv rsr")) return 1;
    // Opcode and an 8-bit displacement; the next line is the same with 16 bits, which bsr (0x48)
    // shares.
    if (first >= 0x60 && first <= 0x6F) return 2;
    if ((first >= 0x70 && first <= 0x7F) || first == 0x48) return 3;
    // Opcode, the byte with condition and register, and a 16-bit displacement.
    if (first == 0xC6 || first == 0xC7) return 4;
    // Bit 0 of the opcode is m here. Clear, the zero mode byte takes one displacement byte (1 +
    // 2); set, it takes two (1 + 3).
    if (first >= 0xD0) return (first & 1) ? 4 : 3;
    // Opcode, sub-code, then an operand and a length byte, twice: 1 + 1 + 2 + 1 + 2 + 1 = 8. The
    // searches and skips have no second length byte, hence 7.
    if (first == 0x58 || first == 0x5A) return m.rfind("sch", 0) == 0 || m.rfind("skp", 0) == 0 ? 7 : 8;
    // Two operands but a single length byte: 1 + 1 + 2 + 2 + 1.
    if (first == 0x59 || first == 0x5B || first == 0x5D) return 7;
    // Opcode, sub-code and two operands, with no length byte.
    if (first == 0x5C || first == 0x5E || first == 0x5F) return 6;
    // The zero second byte has bit 7 clear, which selects F1: opcode, code byte and one two-byte
    // operand, the other being a register named in the code byte.
    return 4;
}

uint32_t expected_flags(const std::string& m, uint8_t first) {
    uint32_t f = v60dis::FLAGS_VALID;
    // br is exempt in both its short and long encodings, 0x6A and 0x7A. The whole of C6 and C7
    // counts as conditional, dbr and tb included.
    if ((first >= 0x60 && first <= 0x7F && m != "br") || first == 0xC6 || first == 0xC7 || m == "brkv")
        f |= v60dis::CONDITIONAL;
    // The tests are independent, so flags add up: brkv has the conditional bit from above and gets
    // this one too.
    if (in_list(m, "bsr call jsr trap brk brkv")) f |= v60dis::STEP_OVER;
    if (in_list(m, "ret retiu retis rsr")) f |= v60dis::STEP_OUT;
    return f;
}

// Checks one map entry. A negative `second` means the first byte alone decides and leaves the
// second byte zero; "-" means the entry must come out as undefined, and adds to the caller's
// count.
void check_entry(uint8_t first, int second, const std::string& m, int& undefined) {
    std::vector<uint8_t> b(16, 0);
    b[0] = first;
    if (second >= 0) b[1] = uint8_t(second);
    const v60dis::decoded d = v60dis::disassemble(0, bytes_at(0, b));
    char where[16];
    // For an ungrouped opcode, -1 shows as FF in this label, although the byte decoded was zero.
    std::snprintf(where, sizeof where, "%02X %02X", first, second & 0xFF);
    if (m == "-") {
        ++undefined;
        // Exactly "$", two hex digits and the terminator.
        char dollar[4];
        std::snprintf(dollar, sizeof dollar, "$%02X", first);
        EXPECT_EQ(d.text, dollar) << where;
        // The length stays 1 even for a grouped opcode whose second byte had to be read to find it
        // undefined.
        EXPECT_EQ(d.result, 0x10000001u) << where;
        return;
    }
    // Compares a prefix because an 8-character mnemonic has no space after it: the first word is
    // then "movcfu.b0[R0]".
    EXPECT_EQ(words(d.text).at(0).substr(0, m.size()), m) << where << ": " << d.text;
    // The prefix alone would accept retis where ret is expected; comparing the padded column rules
    // that out. Text no longer than the mnemonic has no operands and so no padding.
    if (d.text.size() > m.size() && m.size() < 8) {
        EXPECT_EQ(d.text.substr(0, 8), pad(m)) << where;
    }
    EXPECT_EQ(d.length(), zero_tail_length(m, first)) << where << ": " << d.text;
    // Clearing the length bits leaves the flags, compared as a whole, so an extra flag fails as
    // well as a missing one.
    EXPECT_EQ(d.result & ~v60dis::LENGTH_MASK, expected_flags(m, first)) << where << ": " << d.text;
}

TEST(V60Disassembler, WholeOpcodeMap) {
    int undefined_first = 0, undefined_second = 0;
    for (int row = 0; row < 16; ++row) {
        const std::vector<std::string> names = words(FIRST_ROWS[row]);
        // Must stop the test, not just record a failure: the loop below indexes 16 names, and a
        // short row would be read past its end.
        ASSERT_EQ(names.size(), 16u) << row;
        for (int col = 0; col < 16; ++col) {
            const uint8_t first = uint8_t(row * 16 + col);
            if (names[col] != "G") {
                check_entry(first, -1, names[col], undefined_first);
            } else if (first == 0xC6 || first == 0xC7) {
                // Shifting by 5 puts the condition into the top three bits and leaves register 0
                // in the low ones.
                for (int k = 0; k < 8; ++k) check_entry(first, k << 5, C6_C7[first - 0xC6][k], undefined_second);
            } else {
                for (int k = 0; k < 32; ++k) {
                    // Stays within 0 to 7, because the remaining "G" entries are the eight at 0x58
                    // to 0x5F.
                    const auto& g = GROUPS[first - 0x58];
                    check_entry(first, k, g.count(k) ? g.at(k) : "-", undefined_second);
                }
            }
        }
    }
    // The two totals guard the tables themselves: an entry dropped here and in the disassembler
    // alike would pass its own check, but change the count.
    EXPECT_EQ(undefined_first, 47);
    // Eight groups of 32 sub-codes less the 81 defined ones leave 175. C6 and C7 add nothing,
    // since all 16 of their entries are defined.
    EXPECT_EQ(undefined_second, 8 * 32 - (12 + 5 + 12 + 20 + 9 + 8 + 9 + 6));
}

} // namespace
