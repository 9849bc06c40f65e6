// Two independent checks of the disassembler's lengths and texts: random
// valid instructions run on the interpreter (whose handler returns the
// length it consumed), and the rows of an outside assembler's encoding list.
#include "cpu/v60.h"
#include "tests/rec/rec_test_program.h"
#include "rec/disasm.h"
#include "tests/support/flat_ram_bus.h"
#include "tests/support/shared_data.h"
#include "tests/support/v60_asm.h"
#include "tests/support/v60_encodings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace test_support;

v60dis::decoded disassemble(uint32_t address, const std::vector<uint8_t>& bytes) {
    return v60dis::disassemble(address, util::disasm_interface::data_buffer([&](uint32_t a) -> uint8_t {
                                   const uint32_t i = a - address;
                                   return i < bytes.size() ? bytes[i] : 0;
                               }));
}

std::string our_mnemonic(std::string m);

// ---- Random instructions on the interpreter ----

// What an operand is used for decides which modes are valid for it:
// r read (any mode), w written or an address (no immediate), g a register,
// b a bit address (no register, immediate, auto-increment or -decrement),
// n a count or pattern byte. Double-word reads are 'w' too: they have no immediate.
struct form {
    const char* mnemonics;
    const char* roles;
};

// Instructions the interpreter runs without leaving the straight line.
// Privileged and system instructions that stop the machine on unusual
// operands (ldpr, stpr, chlvl, trapfl) are left out.
const form FORMS[] = {
    {"add.b add.h add.w addc.b addc.h addc.w sub.b sub.h sub.w subc.b subc.h subc.w and.b and.h and.w "
     "or.b or.h or.w xor.b xor.h xor.w mov.b mov.h mov.w mul.b mul.h mul.w mulu.b mulu.h mulu.w div.b div.h "
     "div.w divu.b divu.h divu.w rem.b rem.h rem.w remu.b remu.h remu.w neg.b neg.h neg.w not.b not.h not.w "
     "movs.bh movs.bw movs.hw movz.bh movz.bw movz.hw movt.hb movt.wb movt.wh rot.b rot.h rot.w rotc.b "
     "rotc.h rotc.w sha.b sha.h sha.w shl.b shl.h shl.w setf rvbit rvbyte mulx mulux divx divux updpsw.w "
     "updpsw.h",
     "rw"},
    {"cmp.b cmp.h cmp.w", "rr"},
    {"mov.d", "ww"},
    {"movea.b movea.h movea.w in.b in.h in.w", "ww"},
    {"out.b out.h out.w", "rw"},
    {"xch.b xch.h xch.w", "gw"},
    {"test1 set1 clr1 not1", "rw"},
    {"inc.b inc.h inc.w dec.b dec.h dec.w pop getpsw tasi", "w"},
    {"test.b test.h test.w push pushm prepare", "r"},
    {"nop halt clrtlba dispose", ""},
    {"addf.s subf.s mulf.s divf.s movf.s negf.s absf.s sclf.s cvt.ws", "rw"},
    // The disassembler sizes cvt.sw's source as a byte (its table's size
    // code), the interpreter reads a 4-byte real: an immediate source would
    // differ by design, so the source is never an immediate here.
    {"cvt.sw", "ww"},
    {"cmpf.s", "rr"},
    {"movcu.b movcu.h movcd.b movcd.h movcfu.b movcfu.h movcfd.b movcfd.h movcs.b movcs.h cmpc.b cmpc.h "
     "cmpcf.b cmpcf.h cmpcs.b cmpcs.h",
     "wnwn"},
    {"schcu.b schcu.h schcd.b schcd.h skpcu.b skpcu.h skpcd.b skpcd.h", "wnr"},
    {"adddc subdc subrdc cvtd.pz cvtd.zp", "rwn"},
    {"movbsu movbsd", "bnb"},
    {"sch0bsu sch1bsu extbfs extbfz extbfl", "bnw"},
    {"insbfr insbfl", "rbn"},
    // Branches count when they fall through (random flags and counters).
    {"bv bnv bl bnl be bne bnh bh bn bp blt bge ble bgt", "B"},
    {"dbv dbnv dbl dbnl dbe dbne dbnh dbh dbn dbp dbr dblt dbge dble dbgt tb", "D"},
};

class generator {
public:
    explicit generator(uint32_t seed) : m_rng(seed) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    // Operands use R0-R23, AP, FP and SP; R24-R28 stay zero for register
    // counts (an operand that stepped one would make a string of four
    // billion elements; SP would make one of eight million).
    int any_reg() {
        const int r = pick(27);
        return r < 24 ? r : r + 5;
    }
    int64_t any_disp() {
        switch (pick(3)) {
        case 0: return pick(256) - 128;
        case 1: return pick(65536) - 32768;
        default: return int64_t(int32_t(m_rng()));
        }
    }

    v60asm::operand make_operand(char role) {
        using namespace v60asm;
        if (role == 'g') return reg(any_reg());
        for (;;) {
            v60asm::operand o;
            switch (pick(12)) {
            case 0: o = reg(any_reg()); break;
            case 1: o = pick(2) ? imm(uint32_t(pick(16))) : imm_long(m_rng() & 0x7F); break;
            case 2: o = ind(any_reg()); break;
            case 3: o = inc(any_reg()); break;
            case 4: o = dec(any_reg()); break;
            case 5: o = disp(any_disp(), any_reg()); break;
            case 6: o = disp_ind(any_disp(), any_reg()); break;
            case 7: o = dbl(any_disp() & 0x7F, any_disp() & 0x7F, any_reg()); break;
            case 8: o = pick(2) ? pc_disp(any_disp()) : pc_disp_ind(any_disp()); break;
            case 9: o = pc_dbl(pick(100), pick(100)); break;
            case 10: o = pick(2) ? at(m_rng() & 0xFFFFFF) : at_ind(m_rng() & 0xFFFFFF); break;
            default: {
                static const int bases = 5;
                v60asm::operand base;
                switch (pick(bases)) {
                case 0: base = ind(any_reg()); break;
                case 1: base = disp(any_disp(), any_reg()); break;
                case 2: base = disp_ind(any_disp(), any_reg()); break;
                case 3: base = pc_disp(any_disp()); break;
                default: base = at(m_rng() & 0xFFFFFF); break;
                }
                o = indexed(base, any_reg());
            }
            }
            if (role != 'r' && o.kind == v60asm::operand::IMM) continue;
            if (role == 'b' && (o.kind == v60asm::operand::REG || o.kind == v60asm::operand::INC ||
                                o.kind == v60asm::operand::DEC))
                continue;
            return o;
        }
    }

    v60asm::length_byte count() {
        return pick(3) ? v60asm::count(uint8_t(pick(64))) : v60asm::count_reg(24 + pick(5));
    }

private:
    std::mt19937 m_rng;
};

using rec_test::words;

// Assembles one instruction of `mnemonic` with operands for `roles`; throws
// std::invalid_argument when the encoder refuses the combination.
std::vector<uint8_t> assemble(generator& g, uint32_t address, const std::string& mnemonic, const std::string& roles) {
    std::vector<v60asm::operand> ops;
    std::vector<v60asm::length_byte> counts;
    for (char r : roles) {
        if (r == 'n') counts.push_back(g.count());
        else ops.push_back(g.make_operand(r));
    }
    v60asm::assembler a(address);
    if (roles == "B") {
        const bool short_form = g.pick(2);
        const int reach = short_form ? 128 : 32768;
        a.branch(mnemonic + (short_form ? ".s" : ".l"), address + uint32_t(g.pick(2 * reach) - reach));
        return a.bytes();
    }
    if (roles == "D") {
        a.db(mnemonic, g.any_reg(), address + uint32_t(g.pick(65536) - 32768));
        return a.bytes();
    }
    if (roles.empty()) a.op(mnemonic);
    else if (roles.size() == 1) a.op(mnemonic, ops[0]);
    else if (roles.size() == 2) a.op(mnemonic, ops[0], ops[1]);
    else if (roles == "wnwn") a.op(mnemonic, ops[0], counts[0], ops[1], counts[1]);
    else if (roles[1] == 'n') a.op(mnemonic, ops[0], counts[0], ops[1]);
    else a.op(mnemonic, ops[0], ops[1], counts[0]);
    return a.bytes();
}

TEST(V60DisassemblerCrossCheck, LengthsAgreeWithTheInterpreter) {
    std::vector<std::pair<std::string, std::string>> pool;
    for (const form& f : FORMS)
        for (const std::string& m : words(f.mnemonics)) pool.emplace_back(m, f.roles);
    generator g(0x5eed60);
    std::set<std::string> covered;
    int compared = 0;
    for (int i = 0; i < 20000; ++i) {
        const auto& [mnemonic, roles] = pool[size_t(g.pick(int(pool.size())))];
        const uint32_t address = 0x1000 + uint32_t(g.pick(0xF0000));
        std::vector<uint8_t> bytes;
        try {
            bytes = assemble(g, address, mnemonic, roles);
        } catch (const std::invalid_argument&) {
            continue; // a combination the form can't take (xch without a register ...)
        }
        test_support::split_bus bus;
        v60_device cpu;
        test_support::attach(cpu, bus, int32_t(address), &bus.fetch);
        cpu.reg[v60_device::R_SP] = 0x800000;
        bus.load_code(address, bytes);
        if (roles == "B" || roles == "D") {
            cpu.flag_cy = uint8_t(g.pick(2));
            cpu.flag_ov = uint8_t(g.pick(2));
            cpu.flag_s = uint8_t(g.pick(2));
            cpu.flag_z = uint8_t(g.pick(2));
        }
        if (roles == "D") cpu.reg[bytes[1] & 0x1F] = uint32_t(g.pick(3)); // the counter: 1 runs out
        const uint32_t length = (cpu.*v60_device::s_OpCodeTable[bytes[0]])();
        if (length == 0) continue; // it set PC itself
        const v60dis::decoded d = disassemble(address, bytes);
        ++compared;
        covered.insert(mnemonic);
        EXPECT_EQ(d.length(), length) << mnemonic << " [" << hex_bytes(bytes) << "] " << d.text;
        EXPECT_EQ(d.length(), bytes.size()) << mnemonic << " [" << hex_bytes(bytes) << "] " << d.text;
        EXPECT_EQ(d.text.rfind(our_mnemonic(mnemonic), 0), 0u) << mnemonic << " [" << hex_bytes(bytes) << "] " << d.text;
        EXPECT_EQ(d.text.find("ERR"), std::string::npos) << mnemonic << " [" << hex_bytes(bytes) << "] " << d.text;
    }
    // Guards the generator: nearly every drawn instruction is compared, and
    // every mnemonic of the pool has been.
    EXPECT_GT(compared, 16000);
    for (const auto& entry : pool) EXPECT_TRUE(covered.count(entry.first)) << entry.first << " never compared";
}

// The assembler never writes xch with code bit 7 set (two general operands),
// so the loop above can't meet it: lengths taken by the interpreter, which
// native code has to step with.
TEST(V60DisassemblerCrossCheck, XchWithTwoGeneralOperandsHasTheInterpretersLength) {
    const std::vector<std::vector<uint8_t>> cases = {
        {0x41, 0xE0, 0x61, 0x62},                                     // xch.b R1, R2
        {0x43, 0x80, 0x61, 0x62},                                     // xch.h [R1], [R2]
        {0x45, 0xA0, 0x01, 0x10, 0x62},                               // xch.w 10[R1], R2
        {0x45, 0x80, 0x21, 0x00, 0x10, 0x42, 0x34, 0x12, 0x00, 0x00}, // xch.w 1000[R1], 1234[R2]
    };
    for (const auto& bytes : cases) {
        test_support::split_bus bus;
        v60_device cpu;
        test_support::attach(cpu, bus, 0x1000, &bus.fetch);
        cpu.reg[v60_device::R_SP] = 0x800000;
        bus.load_code(0x1000, bytes);
        const uint32_t length = (cpu.*v60_device::s_OpCodeTable[bytes[0]])();
        EXPECT_EQ(length, bytes.size()) << hex_bytes(bytes);
        const v60dis::decoded d = disassemble(0x1000, bytes);
        EXPECT_EQ(d.length(), bytes.size()) << hex_bytes(bytes) << " " << d.text;
        EXPECT_EQ(d.text.rfind("xch.", 0), 0u) << d.text;
        EXPECT_EQ(d.text.find("ERR"), std::string::npos) << d.text;
    }
}

// ---- The outside assembler's encodings ----

// An assembler's mnemonic as this disassembler spells it: "rvbyte" as "rvbyt", condition
// aliases resolved, branch widths dropped, its default sizes made explicit
// (word for integers, short real for reals, byte for strings, half-word for
// updpsw) and the size of single-size instructions dropped.
std::string our_mnemonic(std::string m) {
    static const std::map<std::string, std::string> CONDITIONS = {{"c", "l"}, {"nc", "nl"}, {"z", "e"},
                                                                  {"nz", "ne"}};
    const size_t dot = m.find('.');
    std::string base = m.substr(0, dot);
    std::string suffix = dot == std::string::npos ? "" : m.substr(dot);
    if (base == "rvbyte") return "rvbyt";
    for (const char* prefix : {"db", "b"}) {
        const std::string p = prefix;
        if (base.rfind(p, 0) == 0 && CONDITIONS.count(base.substr(p.size())))
            base = p + CONDITIONS.at(base.substr(p.size()));
    }
    static const std::regex branch(R"(^(b(v|nv|l|nl|e|ne|nh|h|n|p|r|lt|ge|le|gt)|bsr)$)");
    if (std::regex_match(base, branch)) return base;
    static const std::set<std::string> MULTI = {"add", "addc", "sub", "subc", "and", "or", "xor", "cmp", "mov",
                                                "mul", "mulu", "div", "divu", "rem", "remu", "neg", "not", "rot",
                                                "rotc", "sha", "shl", "inc", "dec", "test", "movea", "xch", "in",
                                                "out", "movs", "movz", "movt", "cvt"};
    static const std::set<std::string> REALS = {"addf", "subf", "mulf", "divf", "movf", "negf", "absf",
                                                "cmpf", "sclf"};
    static const std::set<std::string> STRINGS = {"cmpc", "cmpcf", "cmpcs", "movcu", "movcd", "movcfu",
                                                  "movcfd", "movcs", "schcu", "schcd", "skpcu", "skpcd"};
    const bool sized = MULTI.count(base) || REALS.count(base) || STRINGS.count(base) || base == "updpsw" ||
                       base == "cvtd";
    if (!sized) return base; // single-size: the assembler may spell the size out
    if (!suffix.empty()) return base + suffix;
    if (base == "updpsw") return base + ".h";
    if (REALS.count(base)) return base + ".s";
    if (STRINGS.count(base)) return base + ".b";
    return base + ".w";
}

// The registers an operand list names, in order, as this disassembler
// prints them ("pc" is a mode, not a register).
std::vector<std::string> source_registers(const std::string& operands) {
    static const std::map<std::string, std::string> NAMED = {
        {"regop0", "R4"}, {"regop1", "R12"}, {"regop2", "R14"}, {"sp", "SP"}, {"fp", "FP"}, {"ap", "AP"}};
    std::vector<std::string> out;
    static const std::regex token(R"([A-Za-z_][A-Za-z0-9_]*)");
    for (auto it = std::sregex_iterator(operands.begin(), operands.end(), token); it != std::sregex_iterator();
         ++it) {
        std::string t = it->str();
        for (char& c : t) c = char(std::tolower(uint8_t(c)));
        static const std::regex rn(R"(r([0-9]+))");
        std::smatch m;
        if (std::regex_match(t, m, rn)) {
            const int n = std::stoi(m[1]);
            out.push_back(n == 29 ? "AP" : n == 30 ? "FP" : n == 31 ? "SP" : "R" + std::to_string(n));
        } else if (NAMED.count(t)) {
            out.push_back(NAMED.at(t));
        }
    }
    return out;
}

std::vector<std::string> text_registers(const std::string& operands) {
    std::vector<std::string> out;
    static const std::regex token(R"(\b(R[0-9]+|AP|FP|SP)\b)");
    for (auto it = std::sregex_iterator(operands.begin(), operands.end(), token); it != std::sregex_iterator();
         ++it)
        out.push_back(it->str());
    return out;
}

size_t operand_count(const std::string& operands) {
    if (operands.find_first_not_of(' ') == std::string::npos) return 0;
    size_t n = 1;
    int depth = 0;
    for (char c : operands) {
        if (c == '[' || c == '(') ++depth;
        if (c == ']' || c == ')') --depth;
        if (c == ',' && depth == 0) ++n;
    }
    return n;
}

TEST(V60DisassemblerCrossCheck, AgreesWithTheOutsideAssemblersEncodings) {
    M1_REQUIRE_SHARED(dir, "vectors/v60");
    const std::vector<encoding_row> rows = read_encoding_rows(dir / "encodings.tsv");
    ASSERT_GT(rows.size(), 4000u);
    size_t compared = 0;
    // Rows left out: lengths that follow the assembler's immediate sizes, not
    // this processor's (7); mode bytes it corrupted (6); movt long forms whose
    // operand 2 it encoded with the wrong m bit (10).
    const std::set<uint32_t> left_out = [] {
        std::set<uint32_t> s = ENCODINGS_SIZED_OTHERWISE;
        s.insert(ENCODINGS_CORRUPT_MODE_BYTE.begin(), ENCODINGS_CORRUPT_MODE_BYTE.end());
        s.insert(ENCODINGS_MOVT_M_BIT.begin(), ENCODINGS_MOVT_M_BIT.end());
        return s;
    }();
    for (const encoding_row& r : rows) {
        if (left_out.count(r.address)) continue;
        std::vector<uint8_t> bytes = r.bytes;
        const std::string mnemonic = r.source.substr(0, r.source.find(' '));
        const std::string operands = r.source.size() > mnemonic.size() ? r.source.substr(mnemonic.size() + 1) : "";
        // The assembler guesses IN at 31/33/35; this processor has it at 20/22/24.
        if (mnemonic.rfind("in", 0) == 0 && mnemonic.size() <= 4 && (bytes[0] == 0x31 || bytes[0] == 0x33 ||
                                                                     bytes[0] == 0x35))
            bytes[0] = uint8_t(bytes[0] - 0x11);
        const v60dis::decoded d = disassemble(r.address, bytes);
        const std::string where = [&] {
            char a[8];
            std::snprintf(a, sizeof a, "%06x", r.address);
            return std::string(a) + ": " + r.source + " [" + hex_bytes(bytes) + "] -> " + d.text;
        }();
        ++compared;
        EXPECT_EQ(d.length(), bytes.size()) << where;
        const std::string ours = words(d.text).empty() ? "" : d.text.substr(0, std::min<size_t>(8, d.text.size()));
        std::string our_name = ours.substr(0, ours.find(' '));
        EXPECT_EQ(our_name, our_mnemonic(mnemonic)) << where;
        const std::string our_operands = d.text.size() > 8 ? d.text.substr(8) : "";
        EXPECT_EQ(operand_count(our_operands), operand_count(operands)) << where;
        // The decimal instructions' pattern byte prints as a register when its
        // bit 7 is set (as every length byte does): compare the operands before it.
        auto before_pattern = [&](const std::string& list) {
            static const std::regex decimal(R"(^(adddc|subdc|subrdc|cvtd)\b.*)");
            return std::regex_match(mnemonic, decimal) ? list.substr(0, list.rfind(',')) : list;
        };
        std::vector<std::string> want = source_registers(before_pattern(operands)),
                                 got = text_registers(before_pattern(our_operands));
        if (mnemonic.rfind("xch", 0) == 0) { // the register field holds the register, whatever the order
            std::sort(want.begin(), want.end());
            std::sort(got.begin(), got.end());
        }
        EXPECT_EQ(got, want) << where;
    }
    EXPECT_EQ(compared, rows.size() - left_out.size());
}

} // namespace
