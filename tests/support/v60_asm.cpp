/*
 * Turns V60 mnemonics and operand values into machine code for tests, one instruction per call,
 * appended to a byte vector. The operand helpers only describe an addressing mode; the op()
 * overloads look the mnemonic up in the tables, write the opcode and m bits, and let emit_field()
 * encode each operand. Branches and PC-relative operands may name a label before it is bound:
 * add_fixup() leaves zeros and bind() patches them, so bytes() must be called after the labels in
 * use are bound. Bad input throws std::invalid_argument.
 */
#include "tests/support/v60_asm.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace v60asm {

namespace {

// Because it never returns, the lookups below can end in a call to it instead of a return value.
[[noreturn]] void fail(const std::string& what) { throw std::invalid_argument("v60asm: " + what); }

// One row stands for three instructions: op() splits the size suffix off and uses it as index into
// the opcodes, so shl.w picks 0xAD. With count_byte set, a long immediate count takes one byte
// even in the word form: shl.w of 20 into register 3 is AD 23 F4 14.
struct f12_form {
    const char* name;  // without size suffix
    int op[3];         // B, H, W forms (-1: none)
    bool count_byte;   // first operand is a byte count whatever the size
};

// Two-operand instructions that come in byte, halfword and word forms.
constexpr f12_form F12_SIZED[] = {
    {"add", {0x80, 0x82, 0x84}, false},  {"addc", {0x90, 0x92, 0x94}, false}, {"sub", {0xA8, 0xAA, 0xAC}, false},
    {"subc", {0x98, 0x9A, 0x9C}, false}, {"cmp", {0xB8, 0xBA, 0xBC}, false},  {"and", {0xA0, 0xA2, 0xA4}, false},
    {"or", {0x88, 0x8A, 0x8C}, false},   {"xor", {0xB0, 0xB2, 0xB4}, false},  {"not", {0x38, 0x3A, 0x3C}, false},
    {"neg", {0x39, 0x3B, 0x3D}, false},  {"mul", {0x81, 0x83, 0x85}, false},  {"mulu", {0x91, 0x93, 0x95}, false},
    {"div", {0xA1, 0xA3, 0xA5}, false},  {"divu", {0xB1, 0xB3, 0xB5}, false}, {"rem", {0x50, 0x52, 0x54}, false},
    {"remu", {0x51, 0x53, 0x55}, false}, {"mov", {0x09, 0x1B, 0x2D}, false},  {"movea", {0x40, 0x42, 0x44}, false},
    {"xch", {0x41, 0x43, 0x45}, false},  {"in", {0x20, 0x22, 0x24}, false},   {"sha", {0xB9, 0xBB, 0xBD}, true},
    {"shl", {0xA9, 0xAB, 0xAD}, true},   {"rot", {0x89, 0x8B, 0x8D}, true},   {"rotc", {0x99, 0x9B, 0x9D}, true},
};

// Here the name is matched with its suffix, since the two operands may differ in size: movs.bw has
// a byte source and a word destination.
struct f12_single {
    const char* name; // full mnemonic
    int op;
    uint8_t size1, size2;
};

// Two-operand instructions with fixed operand sizes (0 B, 1 H, 2 W, 3 D).
constexpr f12_single F12_FIXED[] = {
    {"mov.d", 0x3F, 3, 3},    {"movs.bh", 0x0A, 0, 1}, {"movs.bw", 0x0C, 0, 2}, {"movs.hw", 0x1C, 1, 2},
    {"movz.bh", 0x0B, 0, 1},  {"movz.bw", 0x0D, 0, 2}, {"movz.hw", 0x1D, 1, 2}, {"movt.hb", 0x19, 1, 0},
    {"movt.wb", 0x29, 2, 0},  {"movt.wh", 0x2B, 2, 1}, {"mulx", 0x86, 2, 3},    {"mulux", 0x96, 2, 3},
    {"divx", 0xA6, 2, 3},     {"divux", 0xB6, 2, 3},   {"test1", 0x87, 2, 2},   {"set1", 0x97, 2, 2},
    {"clr1", 0xA7, 2, 2},     {"not1", 0xB7, 2, 2},    {"rvbit", 0x08, 0, 0},   {"rvbyte", 0x2C, 2, 2},
    {"setf", 0x47, 0, 0},     {"ldpr", 0x12, 2, 2},    {"stpr", 0x02, 2, 2},    {"updpsw.w", 0x13, 2, 2},
    {"updpsw.h", 0x4A, 2, 2}, {"ldtask", 0x01, 2, 2}, {"chlvl", 0x4B, 0, 0},
    {"chkar", 0x4D, 0, 0},    {"chkaw", 0x4E, 0, 0},   {"chkae", 0x4F, 0, 0},   {"call", 0x49, 0, 2},
    {"out.b", 0x21, 0, 2},    {"out.h", 0x23, 1, 2},   {"out.w", 0x25, 2, 2},   {"out", 0x25, 2, 2},
};

// The operand's m bit has no second byte to live in, so it becomes bit 0 of the opcode: push of
// register 4 is EF 64, push through register 4 is EE 64.
struct single_form {
    const char* name;
    int op; // even opcode; the odd one carries m = 1
    uint8_t size;
};

constexpr single_form SINGLE[] = {
    {"dec.b", 0xD0, 0},  {"dec.h", 0xD2, 1},    {"dec.w", 0xD4, 2},   {"dec", 0xD4, 2},    {"jmp", 0xD6, 0},
    {"inc.b", 0xD8, 0},  {"inc.h", 0xDA, 1},    {"inc.w", 0xDC, 2},   {"inc", 0xDC, 2},    {"prepare", 0xDE, 2},
    {"tasi", 0xE0, 0},   {"ret", 0xE2, 2},      {"popm", 0xE4, 2},    {"pop", 0xE6, 2},    {"jsr", 0xE8, 0},
    {"retiu", 0xEA, 1},  {"pushm", 0xEC, 2},    {"push", 0xEE, 2},    {"test.b", 0xF0, 0}, {"test.h", 0xF2, 1},
    {"test.w", 0xF4, 2}, {"test", 0xF4, 2},     {"getpsw", 0xF6, 2},  {"trap", 0xF8, 0},   {"retis", 0xFA, 1},
    {"sttask", 0xFC, 2}, {"clrtlb", 0xFE, 2},
};

// These instructions share a few opcodes, and the row in the low bits of the second byte tells
// them apart. The layout says where length bytes go: 'a' after both operands, 'b' after the first,
// 'c' after the second, 2 for none.
struct two_field_form {
    const char* name;
    uint8_t op, sub; // opcode and the row in the second byte
    int layout;      // 2: float (two mode fields); 'a', 'b', 'c': format 7 layouts
    uint8_t size1, size2;
};

// Sizes: 0 B, 1 H, 2 W, 10 bit string, 11 bit field.
constexpr two_field_form TWO_FIELD[] = {
    {"cmpf.s", 0x5C, 0x00, 2, 2, 2},    {"movf.s", 0x5C, 0x08, 2, 2, 2},    {"negf.s", 0x5C, 0x09, 2, 2, 2},
    {"absf.s", 0x5C, 0x0A, 2, 2, 2},    {"sclf.s", 0x5C, 0x10, 2, 1, 2},    {"addf.s", 0x5C, 0x18, 2, 2, 2},
    {"subf.s", 0x5C, 0x19, 2, 2, 2},    {"mulf.s", 0x5C, 0x1A, 2, 2, 2},    {"divf.s", 0x5C, 0x1B, 2, 2, 2},
    {"cvt.ws", 0x5F, 0x00, 2, 2, 2},    {"cvt.sw", 0x5F, 0x01, 2, 2, 2},
    {"cmpc.b", 0x58, 0x00, 'a', 0, 0},  {"cmpcf.b", 0x58, 0x01, 'a', 0, 0}, {"cmpcs.b", 0x58, 0x02, 'a', 0, 0},
    {"movcu.b", 0x58, 0x08, 'a', 0, 0}, {"movcd.b", 0x58, 0x09, 'a', 0, 0}, {"movcfu.b", 0x58, 0x0A, 'a', 0, 0},
    {"movcfd.b", 0x58, 0x0B, 'a', 0, 0}, {"movcs.b", 0x58, 0x0C, 'a', 0, 0}, {"schcu.b", 0x58, 0x18, 'b', 0, 0},
    {"schcd.b", 0x58, 0x19, 'b', 0, 0}, {"skpcu.b", 0x58, 0x1A, 'b', 0, 0}, {"skpcd.b", 0x58, 0x1B, 'b', 0, 0},
    {"cmpc.h", 0x5A, 0x00, 'a', 1, 1},  {"cmpcf.h", 0x5A, 0x01, 'a', 1, 1}, {"cmpcs.h", 0x5A, 0x02, 'a', 1, 1},
    {"movcu.h", 0x5A, 0x08, 'a', 1, 1}, {"movcd.h", 0x5A, 0x09, 'a', 1, 1}, {"movcfu.h", 0x5A, 0x0A, 'a', 1, 1},
    {"movcfd.h", 0x5A, 0x0B, 'a', 1, 1}, {"movcs.h", 0x5A, 0x0C, 'a', 1, 1}, {"schcu.h", 0x5A, 0x18, 'b', 1, 1},
    {"schcd.h", 0x5A, 0x19, 'b', 1, 1}, {"skpcu.h", 0x5A, 0x1A, 'b', 1, 1}, {"skpcd.h", 0x5A, 0x1B, 'b', 1, 1},
    {"adddc", 0x59, 0x00, 'c', 0, 0},   {"subdc", 0x59, 0x01, 'c', 0, 0},   {"subrdc", 0x59, 0x02, 'c', 0, 0},
    {"cvtd.pz", 0x59, 0x10, 'c', 0, 1}, {"cvtd.zp", 0x59, 0x18, 'c', 1, 0},
    {"sch0bsu", 0x5B, 0x00, 'b', 10, 2}, {"sch1bsu", 0x5B, 0x02, 'b', 10, 2}, {"movbsu", 0x5B, 0x08, 'b', 10, 10},
    {"movbsd", 0x5B, 0x09, 'b', 10, 10},
    {"extbfs", 0x5D, 0x08, 'b', 11, 2}, {"extbfz", 0x5D, 0x09, 'b', 11, 2}, {"extbfl", 0x5D, 0x0A, 'b', 11, 2},
    {"insbfr", 0x5D, 0x18, 'c', 2, 11}, {"insbfl", 0x5D, 0x19, 'c', 2, 11},
};

// The layout must match as well as the name, so a known mnemonic called with its length byte in
// the wrong place is refused rather than encoded with its fields out of order.
const two_field_form& two_field(std::string_view mnemonic, int layout) {
    for (const auto& f : TWO_FIELD)
        if (mnemonic == f.name && f.layout == layout) return f;
    fail("unknown instruction for this operand layout: " + std::string(mnemonic));
}

struct fixed_byte {
    const char* name;
    uint8_t op;
};

// An instruction here is complete in its opcode, so op() writes it with byte().
constexpr fixed_byte ONE_BYTE[] = {
    {"halt", 0x00}, {"clrtlba", 0x10}, {"brk", 0xC8},     {"brkv", 0xC9},
    {"rsr", 0xCA},  {"trapfl", 0xCB},  {"dispose", 0xCC}, {"nop", 0xCD},
};

struct condition_name {
    const char* name;
    int code;
};

// Several names may share a code (e and z are both 4). The low bit selects between opposites up to
// code 9, as with e 4 and ne 5, and r (10) is the unconditional one, giving br and dbr.
constexpr condition_name CONDITIONS[] = {
    {"v", 0},  {"nv", 1}, {"l", 2},  {"c", 2},  {"nl", 3},  {"nc", 3},  {"e", 4},  {"z", 4},
    {"ne", 5}, {"nz", 5}, {"nh", 6}, {"h", 7},  {"n", 8},   {"p", 9},   {"r", 10}, {"lt", 12},
    {"ge", 13}, {"le", 14}, {"gt", 15},
};

int condition_code(std::string_view name) {
    for (const auto& c : CONDITIONS)
        if (name == c.name) return c.code;
    fail("unknown condition " + std::string(name));
}

// Splits "add.w" into ("add", "w").
std::pair<std::string_view, std::string_view> split(std::string_view mnemonic) {
    // The first dot separates. Without one the suffix is empty, which op() reads as word size and
    // branch() as leave to choose the form by distance.
    const size_t dot = mnemonic.find('.');
    if (dot == std::string_view::npos) return {mnemonic, {}};
    return {mnemonic.substr(0, dot), mnemonic.substr(dot + 1)};
}

// Displacements are signed, so 127 fits in 8 bits but 128 needs 16, and 40000 needs 32.
int fitting_width(int64_t d) {
    if (d >= -128 && d <= 127) return 8;
    if (d >= -32768 && d <= 32767) return 16;
    return 32;
}

int width_code(int width) { return width == 8 ? 0 : width == 16 ? 1 : 2; }

// Such an operand can sit in the low five bits of the second byte and needs no mode field of its
// own.
bool is_plain_register(const operand& o) { return o.kind == operand::REG && o.index < 0; }

} // namespace

// ---- Operands ----

length_byte count(uint8_t n) {
    // Bit 7 of a length byte marks a register number, as count_reg() sets it: register 5 gives
    // 0x85. A literal count must therefore leave that bit clear.
    if (n > 127) fail("a count byte holds 0-127; larger counts need a register");
    return {n};
}

// Takes the byte unchecked, for encodings that count() and count_reg() do not produce.
length_byte length_raw(uint8_t byte) { return {byte}; }

length_byte count_reg(int r) {
    if (r < 0 || r > 31) fail("register out of range");
    return {uint8_t(0x80 | r)};
}

operand reg(int r) {
    if (r < 0 || r > 31) fail("register out of range");
    operand o;
    o.kind = operand::REG;
    o.r = r;
    return o;
}

// The size is not known yet; emit_field() takes it from the instruction and keeps that many low
// bytes of the value.
operand imm(uint32_t v) {
    operand o;
    o.kind = operand::IMM;
    o.value = v;
    return o;
}

// Forces the F4 form with its full-size value even for 0-15, which otherwise shrink into the mode
// byte.
operand imm_long(uint32_t v) {
    operand o = imm(v);
    o.long_imm = true;
    return o;
}

// Shared by the register and PC-relative modes. Width 0 means the smallest width that fits is
// chosen when the operand is emitted. The PC modes pass register 0 just to satisfy the range
// check; their encoding does not use it.
static operand with_reg(operand::kind_t kind, int r, int64_t d1 = 0, int64_t d2 = 0, int width = 0) {
    if (r < 0 || r > 31) fail("register out of range");
    if (width != 0 && width != 8 && width != 16 && width != 32) fail("displacement width must be 8, 16 or 32");
    operand o;
    o.kind = kind;
    o.r = r;
    o.d1 = d1;
    o.d2 = d2;
    o.width = width;
    return o;
}

operand ind(int r) { return with_reg(operand::IND, r); }
operand inc(int r) { return with_reg(operand::INC, r); }
operand dec(int r) { return with_reg(operand::DEC, r); }
operand disp(int64_t d, int r, int width) { return with_reg(operand::DISP, r, d, 0, width); }
operand disp_ind(int64_t d, int r, int width) { return with_reg(operand::DISP_IND, r, d, 0, width); }
// The outer displacement comes first in the arguments, but the inner one, d1, comes first in the
// encoding; the swap happens in this call.
operand dbl(int64_t d2, int64_t d1, int r, int width) { return with_reg(operand::DBL_DISP, r, d1, d2, width); }
operand pc_disp(int64_t d, int width) { return with_reg(operand::PC_DISP, 0, d, 0, width); }
operand pc_disp_ind(int64_t d, int width) { return with_reg(operand::PC_DISP_IND, 0, d, 0, width); }
operand pc_dbl(int64_t d2, int64_t d1, int width) { return with_reg(operand::PC_DBL_DISP, 0, d1, d2, width); }

// The fixed 32-bit width keeps the instruction's length the same whether or not the label is bound
// yet.
operand pc_to(label target) {
    operand o = pc_disp(0, 32);
    o.target = target.id;
    return o;
}

operand at(uint32_t address) {
    operand o;
    o.kind = operand::ABS;
    o.value = address;
    return o;
}

operand at_ind(uint32_t address) {
    operand o = at(address);
    o.kind = operand::ABS_IND;
    return o;
}

// Works on its own copy of the base, so the caller's operand stays unindexed. Modes whose m bit is
// already 1 are refused, because the index byte needs that bit and the base mode that follows is
// read with m = 0.
operand indexed(operand base, int index_register) {
    if (index_register < 0 || index_register > 31) fail("register out of range");
    switch (base.kind) {
    case operand::IND: case operand::DISP: case operand::DISP_IND: case operand::PC_DISP:
    case operand::PC_DISP_IND: case operand::ABS: case operand::ABS_IND:
        break;
    default:
        fail("this mode has no indexed form");
    }
    base.index = index_register;
    return base;
}

// Passes mode bytes through untouched, with the m bit chosen by the caller, so a test can encode
// modes that the other helpers do not build.
operand raw_mode(bool m, std::vector<uint8_t> bytes) {
    operand o;
    o.kind = operand::RAW;
    o.m = m;
    o.raw = std::move(bytes);
    return o;
}

// The mode byte alone is ambiguous: register 3 and memory through register 3 both encode as 0x63,
// and only m (1 and 0) tells them apart. DISP and DBL_DISP share bytes in the same way, so this
// must stay in step with emit_field().
bool mode_m(const operand& o) {
    if (o.index >= 0) return true;
    switch (o.kind) {
    case operand::REG: case operand::INC: case operand::DEC: case operand::DBL_DISP: return true;
    case operand::RAW: return o.m;
    default: return false;
    }
}

// ---- Assembler ----

assembler::assembler(uint32_t origin) : m_origin(origin) {}

// Only labels that something refers to need binding; an unused one is harmless. The reference is
// to the live buffer, so later calls that emit code change what it shows.
const std::vector<uint8_t>& assembler::bytes() const {
    for (const fixup& f : m_fixups)
        if (m_labels[f.label] < 0) fail("branch to a label that is never bound");
    return m_bytes;
}

// A label's id is its index in m_labels, and -1 there means not bound yet.
label assembler::new_label() {
    m_labels.push_back(-1);
    return label{int(m_labels.size() - 1)};
}

void assembler::bind(label l) {
    if (l.id < 0 || size_t(l.id) >= m_labels.size()) fail("unknown label");
    if (m_labels[l.id] >= 0) fail("label bound twice");
    // The address must be stored before the loop, since resolve() reads it from m_labels. Resolved
    // fixups stay in the list, where bytes() finds their label bound and passes them; a second
    // binding is refused above, so each is patched once.
    m_labels[l.id] = here();
    for (const fixup& f : m_fixups)
        if (f.label == l.id) resolve(f);
}

// For backward branches: the label is bound before the branch is written, so branch() can pick the
// short form when the distance allows.
label assembler::bind_new() {
    label l = new_label();
    bind(l);
    return l;
}

uint32_t assembler::address_of(label l) const {
    if (l.id < 0 || size_t(l.id) >= m_labels.size() || m_labels[l.id] < 0) fail("label not bound");
    return uint32_t(m_labels[l.id]);
}

// Low byte first, as the V60 stores words. The shift is done unsigned so negative values come out
// in two's complement: -2 in 16 bits gives FE FF.
void assembler::put(int64_t v, int width) {
    for (int i = 0; i < width / 8; ++i) m_bytes.push_back(uint8_t(uint64_t(v) >> (8 * i)));
}

void assembler::add_fixup(int width, uint32_t base, int label_id, int64_t addend) {
    if (label_id < 0 || size_t(label_id) >= m_labels.size()) fail("unknown label");
    // The position is recorded before put() grows the buffer, so it points at the first
    // placeholder byte. A label that is already bound is resolved at once and never enters the
    // list.
    fixup f{m_bytes.size(), width, base, label_id, addend};
    put(0, width);
    if (m_labels[label_id] >= 0) resolve(f);
    else m_fixups.push_back(f);
}

void assembler::resolve(const fixup& f) {
    // The base is the instruction's first byte, not the field or the next instruction. A br at
    // 0x100 to 0x90 gives -112, which fits 8 bits and makes the code 6A 90.
    const int64_t d = m_labels[f.label] + f.addend - int64_t(f.base);
    // A field's width cannot change once code follows it, so a distance that has outgrown it is an
    // error. A 32-bit field wraps around the address space and needs no check.
    if (f.width < 32 && fitting_width(d) > f.width) fail("branch out of range");
    for (int i = 0; i < f.width / 8; ++i) m_bytes[f.at + i] = uint8_t(uint64_t(d) >> (8 * i));
}

// Writes an operand's mode byte and the values after it; the m bit goes into the caller's opcode
// or second byte. The size matters for long immediates only, and insn is the address that
// PC-relative labels are measured from.
void assembler::emit_field(const operand& o, uint8_t size, uint32_t insn) {
    auto w_of = [&](int64_t d) { return o.width ? o.width : fitting_width(d); };
    // A PC-relative displacement: literal, or from a label (then 32 bits
    // while the label is unbound).
    auto pc_field = [&](int64_t d, int width) {
        if (o.target < 0) put(d, width);
        else add_fixup(width, insn, o.target, d);
    };
    // The width has to be known before the mode byte is written, because that byte encodes it.
    // With an unbound label the distance is unknown, so the widest form is taken.
    auto pc_width = [&](int64_t d) {
        if (o.target < 0) return w_of(d);
        if (m_labels[o.target] >= 0) return o.width ? o.width : fitting_width(m_labels[o.target] + d - insn);
        return 32;
    };
    if (o.index >= 0) {
        // The index register's byte, then the base mode's own m = 0 byte and
        // fields (indexed() admitted only modes that have one).
        m_bytes.push_back(uint8_t(0xC0 | o.index));
        // Clearing the index makes the nested call encode the base mode instead of coming back
        // here. Register 2 indirect indexed by register 5 gives C5 62.
        operand base = o;
        base.index = -1;
        emit_field(base, size, insn);
        return;
    }
    switch (o.kind) {
    case operand::REG: m_bytes.push_back(uint8_t(0x60 | o.r)); return;
    case operand::IMM:
        // Values 0-15 fit in the mode byte itself, whatever the operand size: 5 becomes E5. As a
        // word, 16 becomes F4 10 00 00 00.
        if (o.value <= 15 && !o.long_imm) {
            m_bytes.push_back(uint8_t(0xE0 | o.value));
            return;
        }
        // Doublewords, bit strings and bit fields (sizes 3, 10 and 11) have no long immediate, and
        // the shift below would give them a meaningless width.
        if (size > 2) fail("no immediate of this size");
        m_bytes.push_back(0xF4);
        put(o.value, 8 << size);
        return;
    case operand::IND: m_bytes.push_back(uint8_t(0x60 | o.r)); return;
    case operand::INC: m_bytes.push_back(uint8_t(0x80 | o.r)); return;
    case operand::DEC: m_bytes.push_back(uint8_t(0xA0 | o.r)); return;
    case operand::DISP: {
        // The top three bits of the mode byte hold the width code, 0 to 2, and the low five the
        // register: displacement 4 from register 3 is 03 04.
        const int w = w_of(o.d1);
        m_bytes.push_back(uint8_t((width_code(w) << 5) | o.r));
        put(o.d1, w);
        return;
    }
    case operand::DISP_IND: {
        const int w = w_of(o.d1);
        // Adding 4 to the width code selects the indirect variant, so an 8-bit displacement on
        // register 3 starts with 0x83.
        m_bytes.push_back(uint8_t(((4 + width_code(w)) << 5) | o.r));
        put(o.d1, w);
        return;
    }
    case operand::DBL_DISP: {
        // One mode byte describes both displacements, so they share the wider of the two widths: 4
        // and 300 are both written in 16 bits.
        const int w = o.width ? o.width : std::max(fitting_width(o.d1), fitting_width(o.d2));
        m_bytes.push_back(uint8_t((width_code(w) << 5) | o.r));
        put(o.d1, w);
        put(o.d2, w);
        return;
    }
    case operand::PC_DISP: {
        const int w = pc_width(o.d1);
        m_bytes.push_back(uint8_t(0xF0 + width_code(w)));
        pc_field(o.d1, w);
        return;
    }
    case operand::PC_DISP_IND: {
        const int w = pc_width(o.d1);
        m_bytes.push_back(uint8_t(0xF8 + width_code(w)));
        pc_field(o.d1, w);
        return;
    }
    case operand::PC_DBL_DISP: {
        const int w = o.width ? o.width : std::max(fitting_width(o.d1), fitting_width(o.d2));
        m_bytes.push_back(uint8_t(0xFC + width_code(w)));
        put(o.d1, w);
        put(o.d2, w);
        return;
    }
    case operand::ABS: m_bytes.push_back(0xF3); put(o.value, 32); return;
    case operand::ABS_IND: m_bytes.push_back(0xFB); put(o.value, 32); return;
    case operand::RAW: m_bytes.insert(m_bytes.end(), o.raw.begin(), o.raw.end()); return;
    }
}

assembler& assembler::op(std::string_view mnemonic) {
    for (const auto& f : ONE_BYTE)
        if (mnemonic == f.name) return byte(f.op);
    fail("unknown instruction without operands: " + std::string(mnemonic));
}

assembler& assembler::op(std::string_view mnemonic, const operand& a) {
    for (const auto& f : SINGLE) {
        if (mnemonic != f.name) continue;
        // Taken before the opcode is pushed, because PC-relative operands count from the
        // instruction's first byte.
        const uint32_t start = here();
        m_bytes.push_back(uint8_t(f.op | (mode_m(a) ? 1 : 0)));
        emit_field(a, f.size, start);
        return *this;
    }
    fail("unknown one-operand instruction: " + std::string(mnemonic));
}

assembler& assembler::op(std::string_view mnemonic, const operand& a, const operand& b) {
    int opcode = -1;
    uint8_t size1 = 0, size2 = 0;
    for (const auto& f : F12_FIXED) {
        if (mnemonic == f.name) {
            opcode = f.op;
            size1 = f.size1;
            size2 = f.size2;
        }
    }
    if (opcode < 0) {
        // Reached only when the full name had no fixed-size entry. An unknown suffix leaves the
        // opcode at -1, so the search goes on to the float table and then fails.
        const auto [base, suffix] = split(mnemonic);
        for (const auto& f : F12_SIZED) {
            if (base != f.name) continue;
            const int s = suffix.empty() || suffix == "w" ? 2 : suffix == "h" ? 1 : suffix == "b" ? 0 : -1;
            if (s < 0) break;
            opcode = f.op[s];
            size1 = f.count_byte ? 0 : uint8_t(s);
            size2 = uint8_t(s);
        }
    }
    if (opcode < 0) {
        for (const auto& f : TWO_FIELD) {
            if (f.layout != 2 || mnemonic != f.name) continue;
            // Both operands always in mode fields.
            const uint32_t start = here();
            // Unlike the integer instructions below, a register gets a mode field too: addf.s of
            // registers 1 and 2 is 5C F8 61 62.
            head(f.op, f.sub, a, b);
            emit_field(a, f.size1, start);
            emit_field(b, f.size2, start);
            return *this;
        }
        fail("unknown two-operand instruction: " + std::string(mnemonic));
    }
    const uint32_t start = here();
    m_bytes.push_back(uint8_t(opcode));
    // The short format needs one plain register; the other operand goes into a mode field. Bit
    // 0x20 says the register is the destination and 0x40 is the field's m bit. With two registers
    // the source takes the short place: mov.w from 1 to 2 is 2D 41 62.
    if (is_plain_register(a)) {
        m_bytes.push_back(uint8_t(a.r | (mode_m(b) ? 0x40 : 0)));
        emit_field(b, size2, start);
    } else if (is_plain_register(b)) {
        m_bytes.push_back(uint8_t(0x20 | b.r | (mode_m(a) ? 0x40 : 0)));
        emit_field(a, size1, start);
    } else {
        // With no plain register, bit 7 announces two mode fields, and 0x40 and 0x20 become the m
        // bits of the first and second. A mov.w from memory through register 1 to memory through
        // register 2 is 2D 80 61 62.
        m_bytes.push_back(uint8_t(0x80 | (mode_m(a) ? 0x40 : 0) | (mode_m(b) ? 0x20 : 0)));
        emit_field(a, size1, start);
        emit_field(b, size2, start);
    }
    return *this;
}

// Opcode and second byte of the float and format 7 instructions: the row,
// both m bits, and bit 7 (unused) set, as assemblers emit it.
void assembler::head(uint8_t opcode, uint8_t sub, const operand& a, const operand& b) {
    m_bytes.push_back(opcode);
    m_bytes.push_back(uint8_t(0x80 | (mode_m(a) ? 0x40 : 0) | (mode_m(b) ? 0x20 : 0) | sub));
}

assembler& assembler::op(std::string_view mnemonic, const operand& a, length_byte n1, const operand& b,
                          length_byte n2) {
    // Each length byte directly follows its own operand's field: movcu.b of 16 characters through
    // registers 1 and 2 is 58 88 61 10 62 10.
    const auto& f = two_field(mnemonic, 'a');
    const uint32_t start = here();
    head(f.op, f.sub, a, b);
    emit_field(a, f.size1, start);
    m_bytes.push_back(n1.byte);
    emit_field(b, f.size2, start);
    m_bytes.push_back(n2.byte);
    return *this;
}

assembler& assembler::op(std::string_view mnemonic, const operand& a, length_byte n, const operand& b) {
    const auto& f = two_field(mnemonic, 'b');
    const uint32_t start = here();
    head(f.op, f.sub, a, b);
    emit_field(a, f.size1, start);
    m_bytes.push_back(n.byte);
    emit_field(b, f.size2, start);
    return *this;
}

assembler& assembler::op(std::string_view mnemonic, const operand& a, const operand& b, length_byte n) {
    const auto& f = two_field(mnemonic, 'c');
    const uint32_t start = here();
    // The length belongs to the second operand here and ends the instruction: insbfr from register
    // 1 into 8 bits through register 2 is 5D D8 61 62 08.
    head(f.op, f.sub, a, b);
    emit_field(a, f.size1, start);
    emit_field(b, f.size2, start);
    m_bytes.push_back(n.byte);
    return *this;
}

assembler& assembler::branch(std::string_view mnemonic, label target) {
    const uint32_t start = here();
    const auto [base, suffix] = split(mnemonic);
    if (base == "bsr") {
        // The call form has a 16-bit displacement only, so a suffix has no effect on it.
        m_bytes.push_back(0x48);
        add_fixup(16, start, target.id, 0);
        return *this;
    }
    if (base.size() < 2 || base[0] != 'b') fail("unknown branch " + std::string(mnemonic));
    const int c = condition_code(base.substr(1));
    if (c == 11) fail("no branch for condition 11");
    // A suffix forces the form, and resolve() then throws if the distance does not fit. Without
    // one, the short form is used only for a bound label within 8 bits; a forward branch takes 16
    // bits because its length must be settled now.
    bool short_form;
    if (suffix == "s" || suffix == "b") short_form = true;
    else if (suffix == "l" || suffix == "h") short_form = false;
    else if (!suffix.empty()) fail("unknown branch suffix " + std::string(mnemonic));
    else if (target.id < 0 || size_t(target.id) >= m_labels.size()) fail("unknown label");
    else short_form = m_labels[target.id] >= 0 && fitting_width(m_labels[target.id] - int64_t(start)) == 8;
    m_bytes.push_back(uint8_t((short_form ? 0x60 : 0x70) + c));
    add_fixup(short_form ? 8 : 16, start, target.id, 0);
    return *this;
}

assembler& assembler::branch(std::string_view mnemonic, uint32_t target) {
    // Wraps the address in a private label that is bound from the start, so the displacement is
    // worked out and range-checked by the same path and nothing is left waiting.
    label l = new_label();
    m_labels[l.id] = target;
    return branch(mnemonic, l);
}

assembler& assembler::db(std::string_view mnemonic, int counter, label target) {
    if (counter < 0 || counter > 31) fail("register out of range");
    int opcode, row;
    // tb takes the slot that condition 11 would have: odd opcode, row 5.
    if (mnemonic == "tb") {
        opcode = 0xC7;
        row = 5;
    } else {
        if (mnemonic.substr(0, 2) != "db") fail("unknown decrement-and-branch " + std::string(mnemonic));
        const int c = condition_code(mnemonic.substr(2));
        if (c == 11) fail("no decrement-and-branch for condition 11");
        // The condition is split in two: its low bit goes into the opcode and the rest into the
        // row above the counter register. For dbne (5) on register 3 that gives C7 43.
        opcode = 0xC6 | (c & 1);
        row = c >> 1;
    }
    const uint32_t start = here();
    m_bytes.push_back(uint8_t(opcode));
    m_bytes.push_back(uint8_t((row << 5) | counter));
    add_fixup(16, start, target.id, 0);
    return *this;
}

assembler& assembler::db(std::string_view mnemonic, int counter, uint32_t target) {
    label l = new_label();
    m_labels[l.id] = target;
    return db(mnemonic, counter, l);
}

assembler& assembler::byte(uint8_t v) {
    m_bytes.push_back(v);
    return *this;
}

assembler& assembler::half(uint16_t v) {
    put(v, 16);
    return *this;
}

assembler& assembler::word(uint32_t v) {
    put(v, 32);
    return *this;
}

// Pads with zero bytes until here() is a multiple of n, which must not be 0. At 0x1003 with n = 4
// one byte is added. Zero is also the opcode of halt, so execution should not run into the
// padding.
assembler& assembler::align(unsigned n) {
    while (here() % n) m_bytes.push_back(0);
    return *this;
}

assembler& assembler::space(size_t n) {
    // The added bytes are zero, because resize() value-initialises new elements.
    m_bytes.resize(m_bytes.size() + n);
    return *this;
}

} // namespace v60asm
