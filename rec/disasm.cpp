/*
 * Turns the bytes of one V60 instruction into assembly text and a length. The first opcode byte
 * picks a table entry, run() lays out the operands by that entry's format, and decode_AM() prints
 * each operand and returns how many bytes it took, which is how the start of the next one is
 * found. Text gathers in a string handed down by reference, and the table's flags are ORed into
 * the length at the end. No state is kept between calls.
 */
#include "rec/disasm.h"

#include <cstdarg>
#include <cstdio>
#include <ostream>
#include <sstream>

using v60dis::format;
using buffer = util::disasm_interface::data_buffer;

// Operand decoding goes through reg_name(), which masks to five bits and so reaches just the first
// 32 names, R0 to SP.
const char* const v60_disassembler::v60_reg_names[69] = {
    "R0",    "R1",    "R2",    "R3",    "R4",    "R5",    "R6",    "R7",    "R8",    "R9",     "R10",    "R11",
    "R12",   "R13",   "R14",   "R15",   "R16",   "R17",   "R18",   "R19",   "R20",   "R21",    "R22",    "R23",
    "R24",   "R25",   "R26",   "R27",   "R28",   "AP",    "FP",    "SP",    "PC",    "PSW",    "Unk",    "Unk",
    "ISP",   "L0SP",  "L1SP",  "L2SP",  "L3SP",  "SBR",   "TR",    "SYCW",  "TKCW",  "PIR",    "Reserved", "Reserved",
    "Reserved", "Reserved", "Reserved", "PSW2", "ATBR0", "ATLR0", "ATBR1", "ATLR1", "ATBR2", "ATLR2", "ATBR3",
    "ATLR3", "TRMODE", "ADTR0", "ADTR1", "ADTMR0", "ADTMR1", "Reserved", "Reserved", "Reserved", "Unk",
};

// These are references, so the class and v60dis share the same tables without a copy.
const v60dis::first_table& v60_disassembler::dasm_optable = v60dis::dasm_optable;
const std::array<v60dis::group_table, 8>& v60_disassembler::dasm_optable_5x = v60dis::dasm_optable_5x;
const v60dis::db_table& v60_disassembler::dasm_optable_C6 = v60dis::dasm_optable_C6;
const v60dis::db_table& v60_disassembler::dasm_optable_C7 = v60dis::dasm_optable_C7;

namespace {

// Each piece of text is formatted into a bounded local buffer, then appended
// (the longest operand text is a few dozen characters).
__attribute__((format(printf, 2, 3))) void put(std::string& out, const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    out += text;
}

// The mask lets callers pass a whole mode or code byte: 65 hex gives R5.
const char* reg_name(uint32_t n) { return v60_disassembler::v60_reg_names[n & 0x1F]; }

// Values are assembled from single bytes, little-endian.
uint32_t read16(const buffer& b, uint32_t a) { return b.r8(a) | uint32_t(b.r8(a + 1)) << 8; }
uint32_t read32(const buffer& b, uint32_t a) { return read16(b, a) | read16(b, a + 2) << 16; }

// A displacement field of 1, 2 or 4 bytes, sign-extended.
int32_t read_disp(const buffer& b, uint32_t a, int bytes) {
    // The narrowing casts do the sign extension: a single byte FE becomes -2.
    switch (bytes) {
    case 1: return int8_t(b.r8(a));
    case 2: return int16_t(read16(b, a));
    default: return int32_t(read32(b, a));
    }
}

// Sign and magnitude of a register-relative displacement; the most negative
// values print their full magnitude (80, 8000, 80000000).
struct signed_hex {
    const char* sign;
    uint32_t magnitude;
};
// The subtraction is unsigned because negating the lowest int32_t as a signed value would
// overflow.
signed_hex split(int32_t d) {
    return d < 0 ? signed_hex{"-", 0u - uint32_t(d)} : signed_hex{"", uint32_t(d)};
}

constexpr int WIDTH[3] = {1, 2, 4}; // displacement bytes of the 8/16/32-bit forms

// The indexed forms: mode byte's n is the index, the second byte picks the base.
uint32_t indexed(uint32_t ipc, uint32_t a, bool marked, const buffer& b, std::string& out) {
    const char* rx = reg_name(b.r8(a));
    const uint8_t second = b.r8(a + 1);
    const int h = second >> 5;
    const char* rb = reg_name(second);
    // For example C1 02 10 has index R1, base R2 and displacement 10, prints "10[R2](R1)" and
    // takes 3 bytes.
    if (h <= 2) {
        const signed_hex d = split(read_disp(b, a + 2, WIDTH[h]));
        if (marked) put(out, "%s@%s%X[%s]", rx, d.sign, d.magnitude, rb);
        else put(out, "%s%X[%s](%s)", d.sign, d.magnitude, rb, rx);
        return 2 + WIDTH[h];
    }
    if (h == 3) {
        if (marked) put(out, "%s@[%s]", rx, rb);
        else put(out, "[%s](%s)", rb, rx);
        return 2;
    }
    // The same three widths again, with the base and displacement now locating a pointer, hence
    // the extra brackets.
    if (h <= 6) {
        const signed_hex d = split(read_disp(b, a + 2, WIDTH[h - 4]));
        if (marked) put(out, "%s@[%s%X[%s]]", rx, d.sign, d.magnitude, rb);
        else put(out, "[%s%X[%s]](%s)", d.sign, d.magnitude, rb, rx);
        return 2 + WIDTH[h - 4];
    }
    // With the top three bits all set, the low five no longer name a base register but select a
    // PC-relative or absolute form, so rb is not used from here on.
    const int k = second & 0x1F;
    if (k >= 16 && k <= 18) {
        const uint32_t t = ipc + uint32_t(read_disp(b, a + 2, WIDTH[k - 16]));
        if (marked) put(out, "%s@%X[PC]", rx, t);
        else put(out, "%X[PC](%s)", t, rx);
        return 2 + WIDTH[k - 16];
    }
    if (k >= 24 && k <= 26) {
        const uint32_t t = ipc + uint32_t(read_disp(b, a + 2, WIDTH[k - 24]));
        if (marked) put(out, "%s@[%X[PC]]", rx, t);
        else put(out, "[%X[PC]](%s)", t, rx);
        return 2 + WIDTH[k - 24];
    }
    if (k == 19 || k == 27) {
        const uint32_t address = read32(b, a + 2);
        if (k == 19) {
            if (marked) put(out, "%s@%X", rx, address);
            else put(out, "%X(%s)", address, rx);
        } else {
            if (marked) put(out, "%s@[%X]", rx, address);
            else put(out, "[%X](%s)", address, rx);
        }
        // Mode byte, second byte and a four-byte address.
        return 6;
    }
    out += "!ERRAM3";
    return 1;
}

// Group 7 of the table for m zero: immediates, PC-relative and absolute forms.
uint32_t group7(uint32_t ipc, uint32_t a, int n, int size, const char* marker, const buffer& b, std::string& out) {
    // The value sits in the mode byte itself: E5 prints "#5" and nothing follows it.
    if (n < 16) {
        put(out, "#%X", n);
        return 1;
    }
    if (n <= 18) {
        // PC-relative targets count from the first byte of the instruction, not from the operand,
        // so ipc has to be passed all the way down. With ipc 1000 and a displacement byte FE the
        // target is FFE.
        const uint32_t t = ipc + uint32_t(read_disp(b, a + 1, WIDTH[n - 16]));
        put(out, "%X%s[PC]", t, marker);
        return 1 + WIDTH[n - 16];
    }
    if (n == 19 || n == 27) {
        out += marker;
        put(out, n == 19 ? "%X" : "[%X]", read32(b, a + 1));
        return 5;
    }
    if (n == 20) {
        // An immediate has no width of its own; the operand size from the opcode table decides how
        // many bytes follow, and with it where the next operand starts.
        switch (size & v60dis::SIZE_MASK) {
        case 0: put(out, "#%X", b.r8(a + 1)); return 2;
        case 1: put(out, "#%X", read16(b, a + 1)); return 3;
        case 2: put(out, "#%X", read32(b, a + 1)); return 5;
        default: out += "!ERRAM6"; return 1;
        }
    }
    if (n >= 24 && n <= 26) {
        const uint32_t t = ipc + uint32_t(read_disp(b, a + 1, WIDTH[n - 24]));
        put(out, "%s[%X[PC]]", marker, t);
        return 1 + WIDTH[n - 24];
    }
    // Two displacements of equal width: the first locates the pointer relative to ipc, the second
    // is added to what it points at and so is printed outside the brackets.
    if (n >= 28 && n <= 30) {
        const int w = WIDTH[n - 28];
        const uint32_t t = ipc + uint32_t(read_disp(b, a + 1, w));
        const signed_hex d2 = split(read_disp(b, a + 1 + w, w));
        put(out, "%s%X%s[%X[PC]]", d2.sign, d2.magnitude, marker, t);
        return 1 + 2 * w;
    }
    out += "!ERRAM5";
    return 1;
}

} // namespace

// Appends one operand's text to out and returns the bytes it used, mode byte included. The bit m
// comes from outside the mode byte and chooses between two meanings for it: 65 is "[R5]" with m
// clear and plain "R5" with m set.
uint32_t v60_disassembler::decode_AM(uint32_t ipc, uint32_t a, int m, int size, const buffer& b, std::string& out) {
    const uint8_t mode = b.r8(a);
    const int g = mode >> 5;
    const int n = mode & 0x1F;
    // The address bit only adds "@" to the text; the length is the same with or without it.
    const bool marked = size & v60dis::BIT_ADDRESS;
    const char* marker = marked ? "@" : "";
    const char* rn = reg_name(n);
    if (!m) {
        if (g <= 2) {
            const signed_hex d = split(read_disp(b, a + 1, WIDTH[g]));
            put(out, "%s%X%s[%s]", d.sign, d.magnitude, marker, rn);
            return 1 + WIDTH[g];
        }
        if (g == 3) {
            put(out, "%s[%s]", marker, rn);
            return 1;
        }
        if (g <= 6) {
            const signed_hex d = split(read_disp(b, a + 1, WIDTH[g - 4]));
            put(out, "%s[%s%X[%s]]", marker, d.sign, d.magnitude, rn);
            return 1 + WIDTH[g - 4];
        }
        return group7(ipc, a, n, size, marker, b, out);
    }
    switch (g) {
    case 0:
    case 1:
    case 2: {
        const int w = WIDTH[g];
        // The inner displacement comes first in the bytes but is printed last: 02 10 04 gives
        // "4[10[R2]]".
        const signed_hex d1 = split(read_disp(b, a + 1, w));
        const signed_hex d2 = split(read_disp(b, a + 1 + w, w));
        put(out, "%s%X%s[%s%X[%s]]", d2.sign, d2.magnitude, marker, d1.sign, d1.magnitude, rn);
        return 1 + 2 * w;
    }
    case 3: out += rn; return 1;
    case 4: put(out, "%s[%s+]", marker, rn); return 1;
    case 5: put(out, "%s[-%s]", marker, rn); return 1;
    case 6: return indexed(ipc, a, marked, b, out);
    default: out += "!ERRAM1"; return 1;
    }
}

namespace {

// An F7 length byte: a register when bit 7 is set, else the count itself.
void length_byte(uint8_t v, std::string& out) {
    if (v & 0x80) out += reg_name(v);
    else put(out, "#%X", v);
}

// Returns the instruction's length with the entry's flags ORed in, and appends its text to out.
uint32_t run(const v60dis::opcode& op, uint32_t ipc, const buffer& b, std::string& out) {
    const uint32_t opc = ipc + 1;
    // An unknown opcode is shown as one data byte with no flags, so a caller can step past it.
    if (op.fmt == format::undefined) {
        put(out, "$%02X", b.r8(ipc));
        return 1;
    }
    // Here the first byte alone doesn't settle the instruction. Starting again with the same ipc
    // keeps lengths and PC-relative targets counted from the first byte.
    if (op.fmt == format::group) {
        // The sub-table entry counts both opcode bytes itself.
        return run(v60dis::lookup(b.r8(ipc), b.r8(opc)), ipc, b, out);
    }
    if (op.fmt == format::F5) {
        out += op.mnemonic;
        return 1 | op.flags;
    }
    // The precision bounds the read to the mnemonic's own size, so it needs no terminating null;
    // the padding lines up the operands.
    put(out, "%-8.*s", int(op.mnemonic.size()), op.mnemonic.data());
    auto am = [&](uint32_t a, int m, int size) { return v60_disassembler::decode_AM(ipc, a, m, size, b, out); };
    switch (op.fmt) {
    // Branch targets also count from the opcode byte: displacement FE at 1000 leads to FFE.
    case format::F4a: put(out, "%X", ipc + uint32_t(int8_t(b.r8(opc)))); return 2 | op.flags;
    case format::F4b: put(out, "%X", ipc + uint32_t(int16_t(read16(b, opc)))); return 3 | op.flags;
    case format::F6:
        put(out, "%s, %X[PC]", reg_name(b.r8(opc)), ipc + uint32_t(int16_t(read16(b, ipc + 2))));
        return 4 | op.flags;
    // This format has no code byte, so the lowest opcode bit serves as m.
    case format::F3: return (1 + am(opc, b.r8(ipc) & 1, op.size1)) | op.flags;
    default: break;
    }
    const uint8_t code = b.r8(opc);
    // Bit 6 is m for the first general operand. Bit 5 is m for the second one, except in F1, which
    // has a single general operand and uses bit 5 for the direction.
    const int m1 = (code >> 6) & 1, m2 = (code >> 5) & 1;
    // F1F2 entries leave the choice to bit 7 of the code byte: set means two general operands,
    // clear means one and a register.
    const bool f2 = op.fmt == format::F2 || (op.fmt == format::F1F2 && (code & 0x80));
    if (op.fmt == format::F1 || (op.fmt == format::F1F2 && !f2)) {
        const char* r = reg_name(code);
        uint32_t len;
        // The register is the destination side of the text when bit 5 is set: code 65 prints the
        // operand, then R5, while 45 prints R5 first. The general operand takes size1 or size2
        // according to its place.
        if (code & 0x20) {
            len = am(ipc + 2, m1, op.size1);
            out += ", ";
            out += r;
        } else {
            out += r;
            out += ", ";
            len = am(ipc + 2, m1, op.size2);
        }
        return (len + 2) | op.flags;
    }
    // From here a walks through the bytes. The operands must be decoded in order, since the second
    // starts wherever the first ended.
    uint32_t a = ipc + 2;
    a += am(a, m1, op.size1);
    out += ", ";
    if (f2) {
        a += am(a, m2, op.size2);
        return (a - ipc) | op.flags;
    }
    // F7c has a length byte after its second operand only.
    if (op.fmt == format::F7c) {
        a += am(a, m2, op.size2);
        out += ", ";
        length_byte(b.r8(a++), out);
        return (a - ipc) | op.flags;
    }
    // F7a and F7b: a length byte after the first operand.
    length_byte(b.r8(a++), out);
    out += ", ";
    a += am(a, m2, op.size2);
    // F7b ends with the second operand; F7a has one more length byte for it.
    if (op.fmt == format::F7a) {
        out += ", ";
        length_byte(b.r8(a++), out);
    }
    return (a - ipc) | op.flags;
}

} // namespace

// The result is a length combined with flag bits, so it must be masked before it is used to
// advance pc. The second buffer is ignored: operands are read from opcodes too.
uint32_t v60_disassembler::disassemble(std::ostream& stream, uint32_t pc, const data_buffer& opcodes,
                                       const data_buffer&) {
    std::string text;
    const uint32_t result = run(v60dis::dasm_optable[opcodes.r8(pc)], pc, opcodes, text);
    stream << text;
    return result | v60dis::FLAGS_VALID;
}

namespace v60dis {

decoded disassemble(uint32_t pc, const util::disasm_interface::data_buffer& bytes) {
    std::ostringstream s;
    v60_disassembler d;
    decoded r;
    r.result = d.disassemble(s, pc, bytes, bytes);
    r.text = s.str();
    return r;
}

} // namespace v60dis
