// Instructions encoded by an independent assembler: our test encoder must
// produce the same bytes, and the interpreter must consume exactly as many
// bytes as each row holds.
#include "cpu/v60.h"
#include "tests/support/flat_ram_bus.h"
#include "tests/support/shared_data.h"
#include "tests/support/v60_asm.h"
#include "tests/support/v60_encodings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using row = test_support::encoding_row;
using test_support::read_encoding_rows;
std::string hex(const std::vector<uint8_t>& bytes) { return test_support::hex_bytes(bytes); }

// ---- The assembler's operand syntax ----

struct unsupported : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Recursive-descent reader for one operand whose spaces are already gone. m_pos moves forward
// only, so an object serves for one parse() call. The address is that of the instruction: "$"
// stands for it, and PC-relative targets become displacements by subtracting it. Text outside the
// known syntax throws unsupported, which makes the encoder test skip the row.
class operand_parser {
public:
    operand_parser(std::string text, uint32_t address) : m_s(std::move(text)), m_address(address) {}

    // primary() reads the operand proper. A following "(rN)" wraps that result as an indexed
    // operand, so "8[r3](r4)" is displacement 8 on r3, indexed by r4.
    v60asm::operand parse() {
        v60asm::operand o = primary();
        if (peek('(')) {
            expect('(');
            const int x = register_name();
            expect(')');
            o = v60asm::indexed(o, x);
        }
        // Without this check a half-understood operand would be encoded from its readable front
        // part and show up as a byte mismatch instead of a skipped row.
        if (m_pos != m_s.size()) throw unsupported("trailing text in " + m_s);
        return o;
    }

private:
    struct value {
        int64_t v;
        int width; // forced width (.8/.16/.32) or 0
    };

    bool peek(char c) const { return m_pos < m_s.size() && m_s[m_pos] == c; }
    // Matches a prefix only, not a whole word, so a table holding both a word and its beginning
    // must list the longer one first.
    bool peek_word(const char* w) const { return m_s.compare(m_pos, std::strlen(w), w) == 0; }
    void expect(char c) {
        if (!peek(c)) throw unsupported(std::string("expected ") + c + " in " + m_s);
        ++m_pos;
    }

    // Register names, the test's symbolic ones included; -1 for "pc".
    std::optional<int> try_register() {
        // These names are tried before the plain "rN" form. -1 marks pc, which has no register
        // number here; callers test for a negative result and choose a PC-relative operand or
        // reject it.
        static const std::pair<const char*, int> names[] = {
            {"regop0", 4}, {"regop1", 12}, {"regop2", 14}, {"sp", 31}, {"fp", 30}, {"ap", 29}, {"pc", -1}};
        for (const auto& [name, n] : names) {
            if (peek_word(name)) {
                m_pos += std::strlen(name);
                return n;
            }
        }
        if (peek('r') && m_pos + 1 < m_s.size() && std::isdigit(uint8_t(m_s[m_pos + 1]))) {
            ++m_pos;
            int n = 0;
            while (m_pos < m_s.size() && std::isdigit(uint8_t(m_s[m_pos]))) n = n * 10 + (m_s[m_pos++] - '0');
            return n;
        }
        // Nothing has been consumed at this point, so the caller can go on to read the same text
        // as a number.
        return std::nullopt;
    }

    // For places where only a numbered register makes sense, such as an index or a pre-decrement;
    // pc is rejected along with text that is no register.
    int register_name() {
        auto r = try_register();
        if (!r || *r < 0) throw unsupported("expected a register in " + m_s);
        return *r;
    }

    // Reads an optional minus, then "$", "port1" or digits, then an optional ".width". At address
    // 1000h, "$+10h" gives 1010h with width 0, and "-4.16" gives -4 with width 16.
    value number() {
        int64_t sign = 1, v = 0;
        if (peek('-')) {
            sign = -1;
            ++m_pos;
        }
        if (peek('$')) {
            ++m_pos;
            v = m_address;
            if (peek('+') || peek('-')) {
                const int64_t s = m_s[m_pos++] == '-' ? -1 : 1;
                const value offset = number(); // "$-100.16": the width belongs to the whole
                return {int64_t(m_address) + s * offset.v, offset.width};
            }
        } else if (peek_word("port1")) {
            m_pos += 5;
            v = 0x22;
        } else {
            // The base is known only from the character after the digits, so the scan accepts hex
            // digits first: "10h" becomes 16 and "10" becomes 10.
            size_t end = m_pos;
            while (end < m_s.size() && std::isxdigit(uint8_t(m_s[end]))) ++end;
            if (end == m_pos) throw unsupported("expected a number in " + m_s);
            std::string digits = m_s.substr(m_pos, end - m_pos);
            if (end < m_s.size() && m_s[end] == 'h') {
                v = int64_t(std::stoull(digits, nullptr, 16));
                ++end;
            } else {
                v = int64_t(std::stoull(digits, nullptr, 10));
            }
            m_pos = end;
        }
        int width = 0;
        if (peek('.')) {
            ++m_pos;
            // The recursive call reads the width as an ordinary decimal number, so ".16" yields
            // 16.
            width = int(number().v);
        }
        return {sign * v, width};
    }

    // "[pc]" or "[rN]" after a displacement: the base register.
    int base() {
        expect('[');
        auto r = try_register();
        if (!r) throw unsupported("expected a base register in " + m_s);
        expect(']');
        return *r;
    }

    // Entered with the cursor on the "[" after the outer displacement. With pc as base the text
    // gives a target address, so at 1000h "1010h[pc]" becomes displacement 10h.
    v60asm::operand displaced(value d) {
        // d[base] or d2[d1[base]].
        expect('[');
        if (auto r = try_register()) {
            expect(']');
            if (*r < 0) return v60asm::pc_disp(d.v - m_address, d.width);
            return v60asm::disp(d.v, *r, d.width);
        }
        const value d1 = number();
        const int b = base();
        expect(']');
        // Both displacements share one width. 0 means not forced, so taking the larger lets a
        // width written on either one apply to both.
        const int width = std::max(d.width, d1.width);
        // Only the inner displacement is relative to the instruction; the outer one is passed on
        // as written.
        if (b < 0) return v60asm::pc_dbl(d.v, d1.v - m_address, width);
        return v60asm::dbl(d.v, d1.v, b, width);
    }

    // The first character selects the form: "#" immediate, "/" absolute address, "[" indirect
    // forms, otherwise a register or a number. A number followed by "[" is a displacement, and a
    // number alone is a target.
    v60asm::operand primary() {
        if (peek('#')) {
            ++m_pos;
            // "trmod" has to precede "tr": peek_word compares prefixes, so the shorter name would
            // match first and leave "mod" behind as trailing text.
            static const std::pair<const char*, uint32_t> symbols[] = {{"trmod", 24}, {"tr", 6}, {"ge", 13}};
            for (const auto& [name, v] : symbols) {
                if (peek_word(name)) {
                    m_pos += std::strlen(name);
                    return v60asm::imm(v);
                }
            }
            return v60asm::imm(uint32_t(number().v));
        }
        if (peek('/')) {
            ++m_pos;
            return v60asm::at(uint32_t(number().v));
        }
        if (peek('[')) {
            ++m_pos;
            if (peek('/')) {
                ++m_pos;
                const value a = number();
                expect(']');
                return v60asm::at_ind(uint32_t(a.v));
            }
            // A minus right after the bracket is taken as the pre-decrement form, so a register
            // name must follow it.
            if (peek('-')) {
                ++m_pos;
                const int r = register_name();
                expect(']');
                return v60asm::dec(r);
            }
            if (peek('[')) { // [[r]] and [[pc]]: displacement 0, 8 bits
                const int b = base();
                expect(']');
                return b < 0 ? v60asm::pc_disp_ind(0, 8) : v60asm::disp_ind(0, b, 8);
            }
            if (auto r = try_register()) {
                if (peek('+')) {
                    ++m_pos;
                    expect(']');
                    return v60asm::inc(*r);
                }
                expect(']');
                // A plain "[pc]" is expressed as a PC displacement of 0 in 8 bits, because ind()
                // is given a register number and pc has none.
                return *r < 0 ? v60asm::pc_disp(0, 8) : v60asm::ind(*r);
            }
            const value d = number();
            const int b = base();
            expect(']');
            return b < 0 ? v60asm::pc_disp_ind(d.v - m_address, d.width) : v60asm::disp_ind(d.v, b, d.width);
        }
        // Registers must be tried before numbers: "ap" and "fp" start with hex digits, which
        // number() would consume.
        if (auto r = try_register()) {
            if (*r < 0) throw unsupported("bare pc");
            return v60asm::reg(*r);
        }
        const value v = number();
        if (peek('[')) return displaced(v);
        // At address 1000h the text "1010h" gives displacement 10h. encode() relies on this for
        // branches: it adds the address back to d1 to recover the target.
        return v60asm::pc_disp(v.v - m_address, v.width); // a bare target
    }

    std::string m_s;
    uint32_t m_address;
    // Never goes beyond m_s.size(), since each advance follows a successful match. peek_word
    // depends on that, as std::string::compare throws for a start position past the end.
    size_t m_pos = 0;
};

// Drops spaces and splits at commas outside brackets and parentheses, so "#5, 8[r3](r4)" gives
// "#5" and "8[r3](r4)". An empty text gives no operands, which encode() reads as an instruction
// without any.
std::vector<std::string> split_operands(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    int depth = 0;
    for (char ch : text) {
        if (ch == ' ') continue;
        if (ch == '[' || ch == '(') ++depth;
        if (ch == ']' || ch == ')') --depth;
        if (ch == ',' && depth == 0) {
            out.push_back(current);
            current.clear();
        } else {
            current += ch;
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

// Accepts "10h" as 16 and "-4" as -4. Text without leading digits makes std::stoll throw
// std::invalid_argument, which encode() treats as a failed attempt.
int64_t plain_number(const std::string& t) {
    const bool hex = !t.empty() && t.back() == 'h';
    return int64_t(std::stoll(hex ? t.substr(0, t.size() - 1) : t, nullptr, hex ? 16 : 10));
}

std::optional<int> register_number(const std::string& t) {
    if (t.size() < 2 || t[0] != 'r' || !std::isdigit(uint8_t(t[1]))) return std::nullopt;
    return std::stoi(t.substr(1));
}

// An operand, bit addresses ("offset@base") included: "@base" is the base
// itself, "n@[r]" the displacement n[r], "n@[d[r]]" the double
// displacement n[d[r]], "rX@base" the base indexed by rX.
v60asm::operand parse_operand(const std::string& text, uint32_t address) {
    const size_t at = text.find('@');
    if (at == std::string::npos) return operand_parser(text, address).parse();
    const std::string prefix = text.substr(0, at);
    const v60asm::operand base = operand_parser(text.substr(at + 1), address).parse();
    if (prefix.empty()) return base;
    // The register form is tested before the number, since plain_number would throw on "r3".
    if (auto x = register_number(prefix)) return v60asm::indexed(base, *x);
    const int64_t n = plain_number(prefix);
    // Examples: "5@[r3]" becomes 5[r3], and "5@[8[r3]]" becomes 5[8[r3]] with the inner
    // displacement's width kept.
    if (base.kind == v60asm::operand::IND) return v60asm::disp(n, base.r);
    if (base.kind == v60asm::operand::DISP_IND) return v60asm::dbl(n, base.d1, base.r, base.width);
    throw unsupported("bit offset on this base: " + text);
}

// A count or pattern byte: "#n" and bare numbers as written, "rN" as a
// register count.
v60asm::length_byte parse_length(const std::string& text) {
    if (auto r = register_number(text)) return v60asm::count_reg(*r);
    const std::string digits = text[0] == '#' ? text.substr(1) : text;
    // The exception type matters: std::invalid_argument, not unsupported, lets the three-operand
    // case in encode() try again with the count in last place.
    if (digits.empty() || !std::isdigit(uint8_t(digits[0]))) throw std::invalid_argument("not a count: " + text);
    return v60asm::length_raw(uint8_t(plain_number(digits)));
}

// Encodes one row with the test encoder; throws unsupported for
// instructions it does not know.
std::vector<uint8_t> encode(const row& r) {
    std::string mnemonic = r.source.substr(0, r.source.find(' '));
    const std::string rest = r.source.size() > mnemonic.size() ? r.source.substr(mnemonic.size() + 1) : "";
    const std::vector<std::string> texts = split_operands(rest);
    const std::string base = mnemonic.substr(0, mnemonic.find('.'));
    // Loop instructions: the first operand is "rN", whose number follows the letter, and the
    // second is the target. The assembler takes an absolute target, hence the address added back
    // to d1.
    if ((base.size() > 2 && base.substr(0, 2) == "db") || base == "tb") {
        if (texts.size() != 2) throw unsupported("db operands");
        v60asm::assembler a(r.address);
        a.db(base, int(std::stoi(texts[0].substr(1))), uint32_t(parse_operand(texts[1], r.address).d1 + r.address));
        return a.bytes();
    }
    static const std::set<std::string> conditions = {"v", "nv", "l", "c", "nl", "nc", "e", "z", "ne", "nz",
                                                     "nh", "h", "n", "p", "r", "lt", "ge", "le", "gt", "sr"};
    // The rest of the mnemonic must be a listed condition, which keeps other instructions starting
    // with "b" out of the branch path.
    if (base.size() >= 2 && base[0] == 'b' && conditions.count(base.substr(1))) {
        v60asm::assembler a(r.address);
        a.branch(mnemonic, uint32_t(parse_operand(texts.at(0), r.address).d1 + r.address));
        return a.bytes();
    }
    auto op = [&](size_t i) { return parse_operand(texts[i], r.address); };
    auto len = [&](size_t i) { return parse_length(texts[i]); };
    // One attempt with a fresh assembler: a failed one may leave bytes.
    auto emit = [&](const std::string& m) {
        v60asm::assembler a(r.address);
        switch (texts.size()) {
        case 0: a.op(m); break;
        case 1: a.op(m, op(0)); break;
        case 2: a.op(m, op(0), op(1)); break;
        case 3:
            // The count may stand second or third. The middle operand is tried as a count first;
            // if that fails, the last one is. An std::invalid_argument from the second try leaves
            // emit() and moves the loop below to the next name.
            try {
                a.op(m, op(0), len(1), op(2));
            } catch (const std::invalid_argument&) {
                v60asm::assembler c(r.address);
                c.op(m, op(0), op(1), len(2));
                return c.bytes();
            }
            break;
        case 4: a.op(m, op(0), len(1), op(2), len(3)); break;
        default: throw unsupported("operand count");
        }
        return a.bytes();
    };
    // Without a suffix the assembler takes UPDPSW as the halfword form,
    // strings as bytes and reals as short reals; single-size instructions
    // may carry their size.
    std::vector<std::string> names = {mnemonic == "updpsw" ? "updpsw.h" : mnemonic, mnemonic + ".b", mnemonic + ".s",
                                      base};
    if (mnemonic.size() > 2 && mnemonic.substr(mnemonic.size() - 2) == ".b")
        names.push_back(mnemonic.substr(0, mnemonic.size() - 2));
    std::string error;
    // The first spelling that encodes wins. For "add.w" the order is "add.w", "add.w.b",
    // "add.w.s", "add". Only std::invalid_argument leads to the next name; unsupported passes
    // straight out, because another spelling would not make the operand readable.
    for (const std::string& name : names) {
        try {
            return emit(name);
        } catch (const std::invalid_argument& e) {
            error = e.what();
        }
    }
    throw unsupported(error);
}

bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// The three sets hold row addresses. The encoder test skips the first two, the interpreter test
// all three.
const std::set<uint32_t>& SIZED_OTHERWISE = test_support::ENCODINGS_SIZED_OTHERWISE;
const std::set<uint32_t>& CORRUPT_MODE_BYTE = test_support::ENCODINGS_CORRUPT_MODE_BYTE;
const std::set<uint32_t>& MOVT_M_BIT = test_support::ENCODINGS_MOVT_M_BIT;

// The assembler puts IN at 31/33/35; this processor has it at 20/22/24.
std::vector<uint8_t> with_our_in_opcode(const row& r) {
    std::vector<uint8_t> b = r.bytes;
    // The dot or space after "in" keeps longer mnemonics such as "inc" from having their opcode
    // changed.
    if (starts_with(r.source, "in.") || starts_with(r.source, "in ")) {
        if (b[0] == 0x31) b[0] = 0x20;
        else if (b[0] == 0x33) b[0] = 0x22;
        else if (b[0] == 0x35) b[0] = 0x24;
    }
    return b;
}

// Tests bit 7 of the second byte, so the row must hold at least two bytes. Only the encoder test
// leaves these rows out; the interpreter test still measures their length.
bool is_long_form_extension_move(const row& r) {
    return (starts_with(r.source, "movs.") || starts_with(r.source, "movz.") || starts_with(r.source, "movt.")) &&
           (r.bytes[1] & 0x80);
}

TEST(V60Encodings, EncoderMatchesTheIndependentAssembler) {
    M1_REQUIRE_SHARED(dir, "vectors/v60");
    const std::vector<row> rows = read_encoding_rows(dir / "encodings.tsv");
    // A missing or cut-off table would otherwise let the loop pass with little or nothing
    // compared.
    ASSERT_GT(rows.size(), 4000u);
    size_t compared = 0;
    for (const row& r : rows) {
        if (SIZED_OTHERWISE.count(r.address) || CORRUPT_MODE_BYTE.count(r.address) || is_long_form_extension_move(r))
            continue;
        std::vector<uint8_t> expected = with_our_in_opcode(r);
        row source = r;
        // For xch the assembler puts the register operand first.
        if (starts_with(r.source, "xch")) {
            // Turns "xch.w [r1],r2" into "xch.w r2,[r1]" in the copy only. With two registers the
            // order stays as written.
            auto ops = split_operands(r.source.substr(r.source.find(' ') + 1));
            if (ops.size() == 2 && ops[1][0] == 'r' && ops[0][0] != 'r')
                source.source = r.source.substr(0, r.source.find(' ')) + " " + ops[1] + "," + ops[0];
        }
        std::vector<uint8_t> got;
        try {
            got = encode(source);
        } catch (const unsupported&) {
            continue; // instructions this processor does not have (long reals, bit-string logic ...)
        }
        ++compared;
        EXPECT_EQ(hex(got), hex(expected)) << std::hex << r.address << ": " << r.source;
    }
    // Guards the parser: nearly every integer and control row must be read.
    EXPECT_GE(compared, 3501u);
}

// ---- Lengths as the interpreter decodes them ----

using test_support::split_bus;

// Opcodes whose handler sets PC and never returns a length.
bool always_transfers(uint8_t op) {
    return (op >= 0x60 && op <= 0x7F) || op == 0xC6 || op == 0xC7 || op == 0xCA || op == 0xD6 || op == 0xD7 ||
           op == 0xE2 || op == 0xE3 || op == 0xEA || op == 0xEB || op == 0xFA || op == 0xFB;
}

// Calls leave their return address (the next instruction) at SP.
bool is_call(uint8_t op) {
    return op == 0x48 || op == 0x49 || op == 0x4B || op == 0xC9 || op == 0xE8 || op == 0xE9 || op == 0xF8 ||
           op == 0xF9;
}

// Rows without a handler (main or second-level table) would stop the run.
bool handled(const std::vector<uint8_t>& b) {
    // The main table is checked first; for the opcodes below, the low five bits of the second byte
    // select the entry in a second-level table.
    if (v60_device::s_OpCodeTable[b[0]] == &v60_device::opUNHANDLED) return false;
    const uint8_t row = b.size() > 1 ? b[1] & 0x1F : 0;
    switch (b[0]) {
    case 0x58: return v60_device::s_Op58Table[row] != &v60_device::op58UNHANDLED;
    case 0x59: return v60_device::s_Op59Table[row] != &v60_device::op59UNHANDLED;
    case 0x5A: return v60_device::s_Op5ATable[row] != &v60_device::op5AUNHANDLED;
    case 0x5B: return v60_device::s_Op5BTable[row] != &v60_device::op5BUNHANDLED;
    case 0x5C: return v60_device::s_Op5CTable[row] != &v60_device::op5CUNHANDLED;
    case 0x5D: return v60_device::s_Op5DTable[row] != &v60_device::op5DUNHANDLED;
    case 0x5F: return v60_device::s_Op5FTable[row] != &v60_device::op5FUNHANDLED;
    default: return true;
    }
}

// Calls each row's handler directly through the opcode table instead of using run(), so the length
// it returns can be compared with the row's byte count.
TEST(V60Encodings, InterpreterConsumesEachRowsBytes) {
    M1_REQUIRE_SHARED(dir, "vectors/v60");
    const std::vector<row> rows = read_encoding_rows(dir / "encodings.tsv");
    size_t checked = 0;
    for (const row& r : rows) {
        const std::vector<uint8_t> bytes = with_our_in_opcode(r);
        // Known differences: the assembler's immediate sizes, its corrupted rows,
        // and a level above 3 (which stops the run by design).
        if (SIZED_OTHERWISE.count(r.address) || MOVT_M_BIT.count(r.address) || CORRUPT_MODE_BYTE.count(r.address) ||
            r.address == 0x007754)
            continue;
        if (always_transfers(bytes[0])) continue;
        // A new bus and CPU for each row keep registers and memory changed by one instruction from
        // affecting the next.
        split_bus bus;
        v60_device cpu;
        test_support::attach(cpu, bus, int32_t(r.address), &bus.fetch);
        if (!handled(bytes)) continue;
        // Must be set before the handler runs, because calls store their return address through SP
        // and the check below reads it there.
        cpu.reg[v60_device::R_SP] = 0x800000;
        for (size_t i = 0; i < bytes.size(); ++i) bus.code[r.address + uint32_t(i)] = bytes[i];
        const uint32_t length = (cpu.*v60_device::s_OpCodeTable[bytes[0]])();
        ++checked;
        // A call that returns 0 has no length to compare, so its return address stands in: a
        // 3-byte call at 1000h must leave 1003h. Any other handler returning 0 fails the length
        // comparison.
        if (length == 0 && is_call(bytes[0])) {
            EXPECT_EQ(bus.read32(cpu.reg[v60_device::R_SP]), r.address + bytes.size())
                << std::hex << r.address << ": " << r.source << " (return address)";
        } else {
            EXPECT_EQ(length, bytes.size()) << std::hex << r.address << ": " << r.source << " [" << hex(bytes) << "]";
        }
    }
    // Keeps the filters above from quietly skipping so many rows that the test proves little.
    EXPECT_GE(checked, 3173u);
}

} // namespace
