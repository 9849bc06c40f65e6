// Emission of native functions through sljit, the helpers they call and the
// build that installs them.
#include "rec/native.h"

#include "cpu/v60.h"
#include "cpu/v60_internal.h"
#include "rec/native_internal.h"
#include "rec/runtime.h"

#include <sljitLir.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace rec {

compiled_function::~compiled_function() {
    if (code) sljit_free_code(reinterpret_cast<void*>(code), nullptr);
}

// ---- Called by native code ----

uint32_t read8_helper(uint32_t address) { return cpu->program->read8(address & 0xFFFFFF); }

void call_current() { call(*pc); }

void call_at(uint32_t address) { call(address); }

void* find_label(compiled_function* f) {
    const uint32_t at = *pc;
    const auto it = f->labels.find(at);
    if (it == f->labels.end() || !ram_code_unchanged(f, at)) return nullptr;
    return it->second;
}

void leave_and_call(uint32_t entry) {
    leave(entry, *pc);
    call(*pc);
}

uint32_t check_ram_insn(compiled_function* f, uint32_t address) {
    if (ram_code_unchanged(f, address)) return 1;
    ++f->overlay_stats->changed;
    return 0;
}

bool ram_code_unchanged(const compiled_function* f, uint32_t address) {
    if (f->snapshot.empty()) return true;
    const auto it = f->ram_insns.find(address);
    if (it == f->ram_insns.end()) return false;
    for (uint32_t i = 0; i < it->second; ++i)
        if (cpu->program->read8((address + i) & 0xFFFFFF) != f->snapshot[address + i - f->range.start]) return false;
    return true;
}

void native_bad(uint32_t address) { bad(address); }

void native_slow_path() { after_insn_slow(); }

// MOV from [Rs+] to [Rd+]: the source is read and its register stepped
// before the destination's address is taken, as the handler decodes them
// (so Rs = Rd writes one element further on).
template <class T> void move_autoincrement(uint32_t source, uint32_t destination) {
    v60_device& c = *cpu;
    const T v = v60_read<T>(*c.program, c.reg[source]);
    c.reg[source] += sizeof(T);
    v60_write<T>(*c.program, c.reg[destination], v);
    c.reg[destination] += sizeof(T);
}
template void move_autoincrement<uint8_t>(uint32_t, uint32_t);
template void move_autoincrement<uint16_t>(uint32_t, uint32_t);
template void move_autoincrement<uint32_t>(uint32_t, uint32_t);

namespace {

template <typename F>
sljit_sw address_of(F* function) {
    return reinterpret_cast<sljit_sw>(function);
}
template <typename T>
sljit_sw address_of_data(T* data) {
    return reinterpret_cast<sljit_sw>(data);
}

// The two inline forms found in the disassembler's text. Registers print as
// R0-R28, AP, FP and SP, so only R0-R28 can match.
const std::regex& byte_load_pattern() {
    static const std::regex r(R"(^mov\.b\s+([0-9A-F]+), R(\d+)$)");
    return r;
}
const std::regex& bit_test_pattern() {
    static const std::regex r(R"(^test1\s+#([0-9A-F]+), R(\d+)$)");
    return r;
}
// The forms tried on most instructions are read by hand, not by a regular
// expression: a build matches every member's text, and a sanitized build's
// regular expressions took most of a lockstep test's time.
// Two operands "A, B" after the mnemonic and its spaces.
bool two_operands(std::string_view text, std::string_view& mnemonic, std::string_view& a, std::string_view& b) {
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) return false;
    mnemonic = text.substr(0, space);
    std::string_view rest = text.substr(text.find_first_not_of(' ', space));
    const size_t comma = rest.find(", ");
    if (comma == std::string_view::npos) return false;
    a = rest.substr(0, comma);
    b = rest.substr(comma + 2);
    return a.find(',') == std::string_view::npos && b.find(',') == std::string_view::npos;
}
// "R" and decimal digits (R0-R28: the others print as AP, FP and SP).
bool register_operand(std::string_view s, unsigned& r) {
    if (s.size() < 2 || s.size() > 3 || s[0] != 'R') return false;
    r = 0;
    for (char ch : s.substr(1)) {
        if (ch < '0' || ch > '9') return false;
        r = r * 10 + unsigned(ch - '0');
    }
    return r < 32;
}
// "#" and up to eight hexadecimal digits.
bool immediate_operand(std::string_view s, uint32_t& v) {
    if (s.size() < 2 || s.size() > 9 || s[0] != '#') return false;
    v = 0;
    for (char ch : s.substr(1)) {
        const int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
        if (d < 0) return false;
        v = v << 4 | uint32_t(d);
    }
    return true;
}
// "[R<n>+]".
bool autoincrement_operand(std::string_view s, unsigned& r) {
    return s.size() >= 5 && s.front() == '[' && s.substr(s.size() - 2) == "+]" &&
           register_operand(s.substr(1, s.size() - 3), r);
}

// The conditional branches by their condition (the opcode's low nibble):
// BV BNV BL BNL BE BNE BNH BH BN BP, BR (10), none at 11, BLT BGE BLE BGT.
// The even conditions test a flag expression, the odd ones its negation.
constexpr bool is_branch(uint8_t opcode) { return (opcode & 0xE0) == 0x60 && (opcode & 0x0F) != 11; }
constexpr unsigned condition_of(uint8_t opcode) { return opcode & 0x0F; }

// An instruction done inline, decoded from its text at build time.
enum class form_kind : uint8_t { none, byte_load, bit_test, word, move_autoincrement, branch, idle_branch };

struct inline_form {
    form_kind kind = form_kind::none;
    word_op op = word_op::add; // word: the operation, unless `move`
    bool move = false;         // word: MOV (no flags)
    bool immediate = false;    // word: the source is `value`, else register `source`
    unsigned source = 0;       // word and move_autoincrement: source register
    unsigned destination = 0;  // the register written (byte_load, word, move_autoincrement) or tested (bit_test)
    uint32_t value = 0;        // word: immediate; byte_load: address; bit_test: bit
    char size = 'w';           // move_autoincrement: b, h or w
    unsigned condition = 0;    // branch
    uint32_t target = 0;       // branch
};

// Register forms and branches work on the CPU object alone: no bus access,
// no handler, nothing that can move the cycle balance or the interrupt
// line. A run of them can be charged at once when the balance covers the
// run and the line is down, since no check inside it could fire.
constexpr bool pure(form_kind k) { return k == form_kind::bit_test || k == form_kind::word || k == form_kind::branch; }

inline_form parse_form(const instruction& in) {
    inline_form f;
    if (is_branch(in.opcode)) {
        if (in.targets.size() != 1) return f;
        f.condition = condition_of(in.opcode);
        f.target = in.targets[0];
        f.kind = f.condition == 10 && f.target == in.address ? form_kind::idle_branch : form_kind::branch;
        return f;
    }
    if (in.text.empty()) return f;
    std::smatch m;
    if (in.text.starts_with("mov.b") && std::regex_match(in.text, m, byte_load_pattern())) {
        f.destination = unsigned(std::stoul(m[2].str()));
        f.value = uint32_t(std::stoul(m[1].str(), nullptr, 16));
        if (f.destination < 32) f.kind = form_kind::byte_load;
        return f;
    }
    if (in.text.starts_with("test1") && std::regex_match(in.text, m, bit_test_pattern())) {
        f.destination = unsigned(std::stoul(m[2].str()));
        const unsigned long bit = std::stoul(m[1].str(), nullptr, 16);
        f.value = uint32_t(bit);
        if (f.destination < 32 && bit < 32) f.kind = form_kind::bit_test;
        return f;
    }
    std::string_view mnemonic, a, b;
    if (!two_operands(in.text, mnemonic, a, b)) return f;
    struct named_op {
        std::string_view name;
        word_op op;
        bool move;
    };
    static constexpr named_op word_ops[] = {
        {"mov.w", word_op::add, true},   {"add.w", word_op::add, false}, {"sub.w", word_op::sub, false},
        {"cmp.w", word_op::cmp, false},  {"and.w", word_op::and_, false}, {"or.w", word_op::or_, false},
        {"xor.w", word_op::xor_, false},
    };
    const auto named = std::find_if(std::begin(word_ops), std::end(word_ops),
                                    [&](const named_op& n) { return n.name == mnemonic; });
    if (named != std::end(word_ops) && register_operand(b, f.destination)) {
        if (immediate_operand(a, f.value)) f.immediate = true;
        else if (!register_operand(a, f.source)) return f;
        f.op = named->op;
        f.move = named->move;
        f.kind = form_kind::word;
        return f;
    }
    if ((mnemonic == "mov.b" || mnemonic == "mov.h" || mnemonic == "mov.w") && autoincrement_operand(a, f.source) &&
        autoincrement_operand(b, f.destination)) {
        f.size = mnemonic[4];
        f.kind = form_kind::move_autoincrement;
    }
    return f;
}

class generator {
public:
    generator(const program& analysed, const function& f, bool native_ops, compiled_function& out)
        : m_program(analysed), m_function(f), m_native_ops(native_ops), m_out(out),
          m_members(f.members.begin(), f.members.end()) {
        v60_device& c = *cpu;
        m_pc = address_of_data(pc);
        m_cycles = address_of_data(&cycles);
        m_irq = address_of_data(&c.irq_line);
        m_regs = address_of_data(&c.reg[0]);
        m_flags[0] = address_of_data(&c.flag_cy);
        m_flags[1] = address_of_data(&c.flag_ov);
        m_flags[2] = address_of_data(&c.flag_s);
        m_flags[3] = address_of_data(&c.flag_z);
    }
    ~generator() {
        if (m_c) sljit_free_compiler(m_c);
    }
    generator(const generator&) = delete;
    generator& operator=(const generator&) = delete;

    bool compile(native_stats* stats);

private:
    sljit_sw reg_address(unsigned r) const { return m_regs + sljit_sw(4 * r); }
    bool member(uint32_t a) const { return m_members.count(a) != 0; }

    void icall(sljit_s32 types, sljit_sw function) { sljit_emit_icall(m_c, SLJIT_CALL, types, SLJIT_IMM, function); }
    void load_pc() { sljit_emit_op1(m_c, SLJIT_MOV32, SLJIT_R0, 0, SLJIT_MEM0(), m_pc); }
    void store_pc(uint32_t value) { sljit_emit_op1(m_c, SLJIT_MOV32, SLJIT_MEM0(), m_pc, SLJIT_IMM, sljit_sw(value)); }
    void to_tail(sljit_jump* j) { m_tail_jumps.push_back(j); }
    void jump_to(uint32_t target, sljit_jump* j) { m_pending.push_back({j, target}); }
    // R0 holds the PC: jump to `target`'s label when they are equal.
    void dispatch_if(uint32_t target) {
        if (member(target))
            jump_to(target, sljit_emit_cmp(m_c, SLJIT_EQUAL | SLJIT_32, SLJIT_R0, 0, SLJIT_IMM, sljit_sw(target)));
    }

    void charge(uint32_t expected);
    void go_to(uint32_t target);
    void continue_at(uint32_t next);
    void emit_slow_stubs();
    void emit_batched_runs();
    void fused_charge(size_t index, uint32_t next);
    struct batched_run;
    bool countdown_loop(const batched_run& run) const;
    void skip_countdown_turns(const batched_run& run);
    std::vector<size_t> run_lengths() const;
    bool native_form(size_t index, uint32_t next, bool& fall_through);
    void branch_form(const inline_form& f, uint32_t next, bool batched);
    void operation(const inline_form& f);
    void word_operation(const inline_form& f);
    void flag_from(sljit_sw flag, sljit_s32 type);
    void condition_into_r1(unsigned condition);
    void flag_truth(sljit_s32 r, sljit_sw flag);
    void interpreted(const instruction& in, uint32_t next);
    void fall_through(size_t index, uint32_t next);

    const program& m_program;
    const function& m_function;
    bool m_native_ops;
    compiled_function& m_out;
    std::set<uint32_t> m_members;
    sljit_compiler* m_c = nullptr;
    std::unordered_map<uint32_t, sljit_label*> m_labels;
    std::vector<std::pair<sljit_jump*, uint32_t>> m_pending;
    std::vector<sljit_jump*> m_tail_jumps;
    std::vector<inline_form> m_forms; // by member index
    // The out-of-line slow paths of the inline forms: the jumps that enter
    // one, the PC the code expects back and where it goes on with it.
    struct slow_stub {
        sljit_jump* spent;
        sljit_jump* line;
        uint32_t expected;
        sljit_label* back;
    };
    std::vector<slow_stub> m_stubs;
    // Runs of pure forms charged at once: the jump into the out-of-line
    // copy, the run's first member index and its length.
    struct batched_run {
        sljit_jump* enter;
        size_t first;
        size_t length;
    };
    std::vector<batched_run> m_batches;
    // Jumps into a run's copy past its charge, by the run's first member
    // index: from the bus form just before it, whose check also charged the
    // run (fused_charge).
    std::vector<std::pair<sljit_jump*, size_t>> m_fused;
    std::vector<size_t> m_runs; // run_lengths()
    sljit_sw m_pc = 0, m_cycles = 0, m_irq = 0, m_regs = 0;
    sljit_sw m_flags[4] = {};
    uint64_t m_native_ops_done = 0;
};

// cycles -= 8; to an out-of-line stub when the balance is spent or the line
// is up. The fast path is the subtraction and two tests; the stub calls the
// slow path, which may have moved PC (an interrupt handler that didn't
// return to it, a reset), and comes back to the code that follows here only
// with PC = `expected`; any other PC goes to the tail.
void generator::charge(uint32_t expected) {
    sljit_emit_op2(m_c, SLJIT_SUB32, SLJIT_MEM0(), m_cycles, SLJIT_MEM0(), m_cycles, SLJIT_IMM, 8);
    sljit_jump* spent = sljit_emit_cmp(m_c, SLJIT_SIG_LESS_EQUAL | SLJIT_32, SLJIT_MEM0(), m_cycles, SLJIT_IMM, 0);
    sljit_emit_op1(m_c, SLJIT_MOV32_U8, SLJIT_R1, 0, SLJIT_MEM0(), m_irq);
    sljit_jump* line = sljit_emit_cmp(m_c, SLJIT_NOT_EQUAL | SLJIT_32, SLJIT_R1, 0, SLJIT_IMM, 0);
    m_stubs.push_back({spent, line, expected, sljit_emit_label(m_c)});
}

// A jump to `target`'s member label, or to the tail when it has none.
void generator::go_to(uint32_t target) {
    sljit_jump* j = sljit_emit_jump(m_c, SLJIT_JUMP);
    if (member(target)) jump_to(target, j);
    else to_tail(j);
}

// On to the instruction at `next` (PC already holds it): its label, or the
// function it runs on into, which returns for this one.
void generator::continue_at(uint32_t next) {
    if (member(next)) {
        jump_to(next, sljit_emit_jump(m_c, SLJIT_JUMP));
        return;
    }
    sljit_emit_op1(m_c, SLJIT_MOV32, SLJIT_R0, 0, SLJIT_IMM, sljit_sw(next));
    icall(SLJIT_ARGS1(VOID, 32), address_of(&call_at));
    sljit_emit_return_void(m_c);
}

void generator::emit_slow_stubs() {
    for (const slow_stub& stub : m_stubs) {
        sljit_label* here = sljit_emit_label(m_c);
        sljit_set_label(stub.spent, here);
        sljit_set_label(stub.line, here);
        icall(SLJIT_ARGS0(VOID), address_of(&native_slow_path));
        load_pc();
        sljit_set_label(sljit_emit_cmp(m_c, SLJIT_EQUAL | SLJIT_32, SLJIT_R0, 0, SLJIT_IMM, sljit_sw(stub.expected)),
                        stub.back);
        to_tail(sljit_emit_jump(m_c, SLJIT_JUMP));
    }
}

// For each member index, the length of the run of pure forms charged at
// once that starts there (0: none). A run is straight-line code: members
// that follow one another in memory, none but the first a branch target,
// only the last a branch; runs of one gain nothing and are left out.
std::vector<size_t> generator::run_lengths() const {
    const auto& members = m_function.members;
    std::vector<size_t> lengths(members.size(), 0);
    if (!m_native_ops || !m_out.snapshot.empty()) return lengths; // RAM code checks its bytes each instruction
    std::set<uint32_t> targets;
    for (uint32_t a : members) {
        const instruction& in = m_program.instructions.at(a);
        targets.insert(in.targets.begin(), in.targets.end());
        targets.insert(in.edge_targets.begin(), in.edge_targets.end());
    }
    for (size_t i = 0; i < members.size();) {
        size_t k = 0;
        while (i + k < members.size() && pure(m_forms[i + k].kind)) {
            const uint32_t a = members[i + k];
            if (k > 0) {
                const uint32_t before = members[i + k - 1];
                if (targets.count(a) || before + m_program.instructions.at(before).length != a) break;
            }
            ++k;
            if (m_forms[i + k - 1].kind == form_kind::branch) break;
        }
        if (k >= 2) lengths[i] = k;
        i += k ? k : 1;
    }
    return lengths;
}

// Each run's copy without the per-instruction charge and PC stores: the
// whole run's cycles at once, its operations, then the PC it leaves and a
// jump to where it goes on.
void generator::emit_batched_runs() {
    const auto& members = m_function.members;
    for (const batched_run& run : m_batches) {
        sljit_set_label(run.enter, sljit_emit_label(m_c));
        if (countdown_loop(run)) skip_countdown_turns(run);
        sljit_emit_op2(m_c, SLJIT_SUB32, SLJIT_MEM0(), m_cycles, SLJIT_MEM0(), m_cycles, SLJIT_IMM,
                       sljit_sw(8 * run.length));
        sljit_label* charged = sljit_emit_label(m_c);
        for (const auto& [jump, first] : m_fused)
            if (first == run.first) sljit_set_label(jump, charged);
        for (size_t j = run.first; j < run.first + run.length; ++j) {
            const uint32_t a = members[j];
            const uint32_t next = a + m_program.instructions.at(a).length;
            const inline_form& f = m_forms[j];
            if (f.kind == form_kind::branch) {
                branch_form(f, next, true);
            } else {
                operation(f);
                if (j + 1 == run.first + run.length) {
                    store_pc(next);
                    continue_at(next);
                }
            }
        }
    }
}

// After a bus form (a byte load, an autoincrement move) straight before a
// run: its charge and check together with the run's. The bus access may
// have charged cycles or raised the line itself, so both are read after it;
// when the balance outlasts the form and the whole run and the line is
// down, the run's copy is entered past its own charge, else the form's
// charge and check are made alone and the run's label follows. Either way
// one write of the balance instead of two.
void generator::fused_charge(size_t index, uint32_t next) {
    const size_t run = m_runs[index + 1];
    sljit_emit_op1(m_c, SLJIT_MOV32, SLJIT_R1, 0, SLJIT_MEM0(), m_cycles);
    sljit_emit_op2(m_c, SLJIT_SUB32, SLJIT_R1, 0, SLJIT_R1, 0, SLJIT_IMM, sljit_sw(8 * (1 + run)));
    sljit_jump* short_balance = sljit_emit_cmp(m_c, SLJIT_SIG_LESS_EQUAL | SLJIT_32, SLJIT_R1, 0, SLJIT_IMM, 0);
    sljit_emit_op1(m_c, SLJIT_MOV32_U8, SLJIT_R2, 0, SLJIT_MEM0(), m_irq);
    sljit_jump* line = sljit_emit_cmp(m_c, SLJIT_NOT_EQUAL | SLJIT_32, SLJIT_R2, 0, SLJIT_IMM, 0);
    sljit_emit_op1(m_c, SLJIT_MOV32, SLJIT_MEM0(), m_cycles, SLJIT_R1, 0);
    m_fused.push_back({sljit_emit_jump(m_c, SLJIT_JUMP), index + 1});
    sljit_label* alone = sljit_emit_label(m_c);
    sljit_set_label(short_balance, alone);
    sljit_set_label(line, alone);
    store_pc(next);
    charge(next);
}

// SUB.W #1, Rn then BNE back to the SUB: a delay loop, whose turns but the
// last differ only in Rn and the balance.
bool generator::countdown_loop(const batched_run& run) const {
    if (run.length != 2) return false;
    const inline_form& sub = m_forms[run.first];
    const inline_form& branch = m_forms[run.first + 1];
    return sub.kind == form_kind::word && !sub.move && sub.op == word_op::sub && sub.immediate && sub.value == 1 &&
           branch.kind == form_kind::branch && branch.condition == 5 &&
           branch.target == m_function.members[run.first];
}

// Entered with the balance above one turn's 16 cycles and the line down
// (nothing in the loop can raise it): skips at once the turns that would
// leave Rn nonzero and the balance positive, since no check among them could
// fire and each would only take 1 from Rn and 16 from the balance; then back
// to the loop's label, where the next turn runs as code again (so the flags
// come from a real SUB, and a short balance stops where it would). PC
// already holds the loop's address.
void generator::skip_countdown_turns(const batched_run& run) {
    const uint32_t start = m_function.members[run.first];
    const sljit_sw counter = reg_address(m_forms[run.first].destination);
    // R1 = turns the balance allows (at least 1), R0 = turns before Rn's last.
    sljit_emit_op1(m_c, SLJIT_MOV32, SLJIT_R1, 0, SLJIT_MEM0(), m_cycles);
    sljit_emit_op2(m_c, SLJIT_SUB32, SLJIT_R1, 0, SLJIT_R1, 0, SLJIT_IMM, 1);
    sljit_emit_op2(m_c, SLJIT_LSHR32, SLJIT_R1, 0, SLJIT_R1, 0, SLJIT_IMM, 4);
    sljit_emit_op1(m_c, SLJIT_MOV32, SLJIT_R0, 0, SLJIT_MEM0(), counter);
    sljit_emit_op2(m_c, SLJIT_SUB32, SLJIT_R0, 0, SLJIT_R0, 0, SLJIT_IMM, 1);
    sljit_jump* balance_first = sljit_emit_cmp(m_c, SLJIT_LESS_EQUAL | SLJIT_32, SLJIT_R1, 0, SLJIT_R0, 0);
    sljit_emit_op1(m_c, SLJIT_MOV32, SLJIT_R1, 0, SLJIT_R0, 0);
    sljit_set_label(balance_first, sljit_emit_label(m_c));
    sljit_jump* none = sljit_emit_cmp(m_c, SLJIT_EQUAL | SLJIT_32, SLJIT_R1, 0, SLJIT_IMM, 0);
    sljit_emit_op2(m_c, SLJIT_SUB32, SLJIT_MEM0(), counter, SLJIT_MEM0(), counter, SLJIT_R1, 0);
    sljit_emit_op2(m_c, SLJIT_SHL32, SLJIT_R1, 0, SLJIT_R1, 0, SLJIT_IMM, 4);
    sljit_emit_op2(m_c, SLJIT_SUB32, SLJIT_MEM0(), m_cycles, SLJIT_MEM0(), m_cycles, SLJIT_R1, 0);
    jump_to(start, sljit_emit_jump(m_c, SLJIT_JUMP));
    sljit_set_label(none, sljit_emit_label(m_c));
}

// r = the flag byte read as a truth value (0 or 1).
void generator::flag_truth(sljit_s32 r, sljit_sw flag) {
    sljit_emit_op1(m_c, SLJIT_MOV32_U8, r, 0, SLJIT_MEM0(), flag);
    sljit_emit_op2u(m_c, SLJIT_SUB32 | SLJIT_SET_Z, r, 0, SLJIT_IMM, 0);
    sljit_emit_op_flags(m_c, SLJIT_MOV32, r, 0, SLJIT_NOT_ZERO);
}

// R1 = nonzero when the even condition (condition & ~1) holds; R0 is used.
void generator::condition_into_r1(unsigned condition) {
    const sljit_sw cy = m_flags[0], ov = m_flags[1], s = m_flags[2], z = m_flags[3];
    switch (condition >> 1) {
    case 0: sljit_emit_op1(m_c, SLJIT_MOV32_U8, SLJIT_R1, 0, SLJIT_MEM0(), ov); break;
    case 1: sljit_emit_op1(m_c, SLJIT_MOV32_U8, SLJIT_R1, 0, SLJIT_MEM0(), cy); break;
    case 2: sljit_emit_op1(m_c, SLJIT_MOV32_U8, SLJIT_R1, 0, SLJIT_MEM0(), z); break;
    case 3:
        sljit_emit_op1(m_c, SLJIT_MOV32_U8, SLJIT_R1, 0, SLJIT_MEM0(), cy);
        sljit_emit_op1(m_c, SLJIT_MOV32_U8, SLJIT_R0, 0, SLJIT_MEM0(), z);
        sljit_emit_op2(m_c, SLJIT_OR32, SLJIT_R1, 0, SLJIT_R1, 0, SLJIT_R0, 0);
        break;
    case 4: sljit_emit_op1(m_c, SLJIT_MOV32_U8, SLJIT_R1, 0, SLJIT_MEM0(), s); break;
    default: // 6: S != OV; 7: Z or S != OV. Flag bytes mean set when nonzero.
        flag_truth(SLJIT_R1, s);
        flag_truth(SLJIT_R0, ov);
        sljit_emit_op2(m_c, SLJIT_XOR32, SLJIT_R1, 0, SLJIT_R1, 0, SLJIT_R0, 0);
        if (condition >> 1 == 7) {
            sljit_emit_op1(m_c, SLJIT_MOV32_U8, SLJIT_R0, 0, SLJIT_MEM0(), z);
            sljit_emit_op2(m_c, SLJIT_OR32, SLJIT_R1, 0, SLJIT_R1, 0, SLJIT_R0, 0);
        }
        break;
    }
}

// A branch other than BR onto itself. Checked: PC stored and the charge
// made on each way; batched (the run was charged on entry): PC stored.
void generator::branch_form(const inline_form& f, uint32_t next, bool batched) {
    if (f.condition == 10) { // BR
        store_pc(f.target);
        if (!batched) charge(f.target);
        go_to(f.target);
        return;
    }
    condition_into_r1(f.condition);
    // Odd conditions are taken when the expression is false.
    sljit_jump* other = sljit_emit_cmp(m_c, ((f.condition & 1) ? SLJIT_NOT_EQUAL : SLJIT_EQUAL) | SLJIT_32,
                                       SLJIT_R1, 0, SLJIT_IMM, 0);
    store_pc(f.target);
    if (!batched) charge(f.target);
    go_to(f.target);
    sljit_set_label(other, sljit_emit_label(m_c));
    store_pc(next);
    if (batched) continue_at(next);
    else charge(next);
}

// flag byte = the condition `type` of the last operation that set it.
void generator::flag_from(sljit_sw flag, sljit_s32 type) {
    sljit_emit_op_flags(m_c, SLJIT_MOV32, SLJIT_R3, 0, type);
    sljit_emit_op1(m_c, SLJIT_MOV_U8, SLJIT_MEM0(), flag, SLJIT_R3, 0);
}

// A word operation into a register with the interpreter's flag rules: add
// and sub set all four (CY the carry or borrow, OV the signed overflow),
// the logic operations clear OV and leave CY, MOV sets none.
void generator::word_operation(const inline_form& f) {
    if (f.immediate) sljit_emit_op1(m_c, SLJIT_MOV32, SLJIT_R0, 0, SLJIT_IMM, sljit_sw(int32_t(f.value)));
    else sljit_emit_op1(m_c, SLJIT_MOV32, SLJIT_R0, 0, SLJIT_MEM0(), reg_address(f.source));
    if (f.move) {
        sljit_emit_op1(m_c, SLJIT_MOV32, SLJIT_MEM0(), reg_address(f.destination), SLJIT_R0, 0);
        return;
    }
    sljit_emit_op1(m_c, SLJIT_MOV32, SLJIT_R1, 0, SLJIT_MEM0(), reg_address(f.destination));
    switch (f.op) {
    case word_op::add:
        sljit_emit_op2(m_c, SLJIT_ADD32 | SLJIT_SET_CARRY, SLJIT_R2, 0, SLJIT_R1, 0, SLJIT_R0, 0);
        flag_from(m_flags[0], SLJIT_CARRY);
        sljit_emit_op2u(m_c, SLJIT_ADD32 | SLJIT_SET_OVERFLOW, SLJIT_R1, 0, SLJIT_R0, 0);
        flag_from(m_flags[1], SLJIT_OVERFLOW);
        break;
    case word_op::sub:
    case word_op::cmp:
        sljit_emit_op2(m_c, SLJIT_SUB32 | SLJIT_SET_LESS, SLJIT_R2, 0, SLJIT_R1, 0, SLJIT_R0, 0);
        flag_from(m_flags[0], SLJIT_LESS);
        sljit_emit_op2u(m_c, SLJIT_SUB32 | SLJIT_SET_OVERFLOW, SLJIT_R1, 0, SLJIT_R0, 0);
        flag_from(m_flags[1], SLJIT_OVERFLOW);
        break;
    case word_op::and_:
    case word_op::or_:
    case word_op::xor_: {
        const sljit_s32 op = f.op == word_op::and_ ? SLJIT_AND32 : f.op == word_op::or_ ? SLJIT_OR32 : SLJIT_XOR32;
        sljit_emit_op2(m_c, op, SLJIT_R2, 0, SLJIT_R1, 0, SLJIT_R0, 0);
        sljit_emit_op1(m_c, SLJIT_MOV_U8, SLJIT_MEM0(), m_flags[1], SLJIT_IMM, 0);
        break;
    }
    }
    sljit_emit_op2(m_c, SLJIT_LSHR32, SLJIT_R3, 0, SLJIT_R2, 0, SLJIT_IMM, 31);
    sljit_emit_op1(m_c, SLJIT_MOV_U8, SLJIT_MEM0(), m_flags[2], SLJIT_R3, 0);
    sljit_emit_op2u(m_c, SLJIT_SUB32 | SLJIT_SET_Z, SLJIT_R2, 0, SLJIT_IMM, 0);
    flag_from(m_flags[3], SLJIT_ZERO);
    if (f.op != word_op::cmp) sljit_emit_op1(m_c, SLJIT_MOV32, SLJIT_MEM0(), reg_address(f.destination), SLJIT_R2, 0);
}

// The operation of a form that isn't a branch, without PC or charge.
void generator::operation(const inline_form& f) {
    switch (f.kind) {
    case form_kind::byte_load:
        sljit_emit_op1(m_c, SLJIT_MOV32, SLJIT_R0, 0, SLJIT_IMM, sljit_sw(f.value));
        icall(SLJIT_ARGS1(32, 32), address_of(&read8_helper));
        sljit_emit_op1(m_c, SLJIT_MOV32, SLJIT_R1, 0, SLJIT_MEM0(), reg_address(f.destination));
        sljit_emit_op2(m_c, SLJIT_AND32, SLJIT_R1, 0, SLJIT_R1, 0, SLJIT_IMM, sljit_sw(0xFFFFFF00));
        sljit_emit_op2(m_c, SLJIT_AND32, SLJIT_R0, 0, SLJIT_R0, 0, SLJIT_IMM, 0xFF);
        sljit_emit_op2(m_c, SLJIT_OR32, SLJIT_R1, 0, SLJIT_R1, 0, SLJIT_R0, 0);
        sljit_emit_op1(m_c, SLJIT_MOV32, SLJIT_MEM0(), reg_address(f.destination), SLJIT_R1, 0);
        break;
    case form_kind::bit_test:
        sljit_emit_op1(m_c, SLJIT_MOV32, SLJIT_R1, 0, SLJIT_MEM0(), reg_address(f.destination));
        if (f.value) sljit_emit_op2(m_c, SLJIT_LSHR32, SLJIT_R1, 0, SLJIT_R1, 0, SLJIT_IMM, sljit_sw(f.value));
        sljit_emit_op2(m_c, SLJIT_AND32, SLJIT_R1, 0, SLJIT_R1, 0, SLJIT_IMM, 1);
        sljit_emit_op1(m_c, SLJIT_MOV_U8, SLJIT_MEM0(), m_flags[0], SLJIT_R1, 0);
        sljit_emit_op2(m_c, SLJIT_XOR32, SLJIT_R1, 0, SLJIT_R1, 0, SLJIT_IMM, 1);
        sljit_emit_op1(m_c, SLJIT_MOV_U8, SLJIT_MEM0(), m_flags[3], SLJIT_R1, 0);
        break;
    case form_kind::word: word_operation(f); break;
    case form_kind::move_autoincrement:
        sljit_emit_op1(m_c, SLJIT_MOV32, SLJIT_R0, 0, SLJIT_IMM, sljit_sw(f.source));
        sljit_emit_op1(m_c, SLJIT_MOV32, SLJIT_R1, 0, SLJIT_IMM, sljit_sw(f.destination));
        icall(SLJIT_ARGS2(VOID, 32, 32), f.size == 'b'   ? address_of(&move_autoincrement<uint8_t>)
                                         : f.size == 'h' ? address_of(&move_autoincrement<uint16_t>)
                                                         : address_of(&move_autoincrement<uint32_t>));
        break;
    case form_kind::none:
    case form_kind::branch:
    case form_kind::idle_branch: break;
    }
}

bool generator::native_form(size_t index, uint32_t next, bool& falls_through) {
    const inline_form& f = m_forms[index];
    falls_through = true;
    switch (f.kind) {
    case form_kind::none: return false;
    case form_kind::idle_branch:
        store_pc(f.target);
        icall(SLJIT_ARGS0(VOID), address_of(&idle_branch));
        load_pc();
        dispatch_if(f.target);
        to_tail(sljit_emit_jump(m_c, SLJIT_JUMP));
        falls_through = false;
        return true;
    case form_kind::branch:
        branch_form(f, next, false);
        falls_through = f.condition != 10;
        return true;
    default: {
        operation(f);
        const auto& members = m_function.members;
        if (!pure(f.kind) && index + 1 < members.size() && members[index + 1] == next && m_runs[index + 1]) {
            fused_charge(index, next);
        } else {
            store_pc(next);
            charge(next);
        }
        return true;
    }
    }
}

void generator::interpreted(const instruction& in, uint32_t next) {
    icall(SLJIT_ARGS0(32), address_of(&interpret_one));
    switch (in.kind) {
    case insn_kind::normal:
        // A length of 0: the instruction set PC itself (or runs again).
        to_tail(sljit_emit_cmp(m_c, SLJIT_EQUAL | SLJIT_32, SLJIT_R0, 0, SLJIT_IMM, 0));
        break;
    case insn_kind::branch:
    case insn_kind::jump: {
        sljit_jump* not_taken = sljit_emit_cmp(m_c, SLJIT_NOT_EQUAL | SLJIT_32, SLJIT_R0, 0, SLJIT_IMM, 0);
        load_pc();
        std::set<uint32_t> seen;
        for (uint32_t t : in.targets)
            if (seen.insert(t).second) dispatch_if(t);
        for (uint32_t t : in.edge_targets)
            if (seen.insert(t).second) dispatch_if(t);
        to_tail(sljit_emit_jump(m_c, SLJIT_JUMP));
        if (in.kind == insn_kind::jump) to_tail(not_taken);
        else sljit_set_label(not_taken, sljit_emit_label(m_c));
        break;
    }
    case insn_kind::call: {
        sljit_jump* stayed = sljit_emit_cmp(m_c, SLJIT_NOT_EQUAL | SLJIT_32, SLJIT_R0, 0, SLJIT_IMM, 0);
        icall(SLJIT_ARGS0(VOID), address_of(&call_current));
        load_pc();
        to_tail(sljit_emit_cmp(m_c, SLJIT_NOT_EQUAL | SLJIT_32, SLJIT_R0, 0, SLJIT_IMM, sljit_sw(next)));
        sljit_set_label(stayed, sljit_emit_label(m_c));
        break;
    }
    case insn_kind::ret: sljit_emit_return_void(m_c); break;
    case insn_kind::bad: break;
    }
}

void generator::fall_through(size_t index, uint32_t next) {
    const auto& members = m_function.members;
    // Members after the entry are ascending, so the entry's successor in
    // emission order is members[1] as well.
    if (index + 1 < members.size() && members[index + 1] == next) return;
    continue_at(next);
}

bool generator::compile(native_stats* stats) {
    m_c = sljit_create_compiler(nullptr, nullptr);
    if (!m_c) return false;
    sljit_emit_enter(m_c, 0, SLJIT_ARGS1(VOID, P), 4, 1, 0, 0, 0);
    const uint32_t entry = m_function.entry;
    const bool ram = !m_out.snapshot.empty();
    uint64_t instructions = 0;

    const auto& members = m_function.members;
    m_forms.resize(members.size());
    if (m_native_ops)
        for (size_t i = 0; i < members.size(); ++i) m_forms[i] = parse_form(m_program.instructions.at(members[i]));
    m_runs = run_lengths();
    const std::vector<size_t>& runs = m_runs;

    load_pc();
    to_tail(sljit_emit_cmp(m_c, SLJIT_NOT_EQUAL | SLJIT_32, SLJIT_R0, 0, SLJIT_IMM, sljit_sw(entry)));

    for (size_t i = 0; i < members.size(); ++i) {
        const uint32_t a = members[i];
        const instruction& in = m_program.instructions.at(a);
        const uint32_t next = a + in.length;
        m_labels[a] = sljit_emit_label(m_c);
        ++instructions;
        if (ram) {
            if (a < m_out.range.start || next > m_out.range.end) {
                std::fprintf(stderr, "rec: RAM instruction %06x crosses its executable range\n", a);
                return false;
            }
            m_out.ram_insns[a] = in.length;
            sljit_emit_op1(m_c, SLJIT_MOV, SLJIT_R0, 0, SLJIT_IMM, address_of_data(&m_out));
            sljit_emit_op1(m_c, SLJIT_MOV32, SLJIT_R1, 0, SLJIT_IMM, sljit_sw(a));
            icall(SLJIT_ARGS2(32, P, 32), address_of(&check_ram_insn));
            to_tail(sljit_emit_cmp(m_c, SLJIT_EQUAL | SLJIT_32, SLJIT_R0, 0, SLJIT_IMM, 0));
        }
        if (in.kind == insn_kind::bad) {
            sljit_emit_op1(m_c, SLJIT_MOV32, SLJIT_R0, 0, SLJIT_IMM, sljit_sw(a));
            icall(SLJIT_ARGS1(VOID, 32), address_of(&native_bad));
            sljit_emit_return_void(m_c);
            continue;
        }
        if (runs[i]) {
            // The whole run at once when the balance outlasts it and the
            // line is down; else one instruction at a time, below.
            sljit_jump* short_balance = sljit_emit_cmp(m_c, SLJIT_SIG_LESS_EQUAL | SLJIT_32, SLJIT_MEM0(), m_cycles,
                                                       SLJIT_IMM, sljit_sw(8 * runs[i]));
            sljit_emit_op1(m_c, SLJIT_MOV32_U8, SLJIT_R1, 0, SLJIT_MEM0(), m_irq);
            m_batches.push_back({sljit_emit_cmp(m_c, SLJIT_EQUAL | SLJIT_32, SLJIT_R1, 0, SLJIT_IMM, 0), i, runs[i]});
            sljit_set_label(short_balance, sljit_emit_label(m_c));
        }
        bool falls_through = in.kind == insn_kind::normal || in.kind == insn_kind::branch ||
                             in.kind == insn_kind::call;
        if (native_form(i, next, falls_through)) {
            ++m_native_ops_done;
        } else {
            interpreted(in, next);
        }
        if (falls_through) fall_through(i, next);
    }

    emit_slow_stubs();
    emit_batched_runs();

    // Control arrived somewhere unexpected: find the PC among the members,
    // else leave for whatever runs there.
    sljit_label* tail = sljit_emit_label(m_c);
    sljit_emit_op1(m_c, SLJIT_MOV, SLJIT_R0, 0, SLJIT_IMM, address_of_data(&m_out));
    icall(SLJIT_ARGS1(P, P), address_of(&find_label));
    sljit_jump* missing = sljit_emit_cmp(m_c, SLJIT_EQUAL, SLJIT_R0, 0, SLJIT_IMM, 0);
    sljit_emit_ijump(m_c, SLJIT_JUMP, SLJIT_R0, 0);
    sljit_set_label(missing, sljit_emit_label(m_c));
    sljit_emit_op1(m_c, SLJIT_MOV32, SLJIT_R0, 0, SLJIT_IMM, sljit_sw(entry));
    icall(SLJIT_ARGS1(VOID, 32), address_of(&leave_and_call));
    sljit_emit_return_void(m_c);

    for (sljit_jump* j : m_tail_jumps) sljit_set_label(j, tail);
    for (const auto& [j, target] : m_pending) sljit_set_label(j, m_labels.at(target));

    m_out.entry = entry;
    void* code = sljit_generate_code(m_c);
    if (!code) return false;
    m_out.code = reinterpret_cast<void (*)(v60_device*)>(code);
    for (const auto& [a, label] : m_labels)
        m_out.labels[a] = reinterpret_cast<void*>(sljit_get_label_addr(label));
    if (stats) {
        stats->instructions += instructions;
        stats->native_ops += m_native_ops_done;
        stats->code_bytes += sljit_get_generated_code_size(m_c);
    }
    return true;
}

bool valid_window(const code_range& r, size_t image_size) {
    const bool inside = (r.start >= 0x400000 && r.end <= 0x410000) || (r.start >= 0x500000 && r.end <= 0x540000);
    return inside && r.start < r.end && r.end <= image_size;
}

} // namespace

bool compile_function(const program& analysed, const function& f, bool native_ops, compiled_function& out,
                      native_stats* stats) {
    generator g(analysed, f, native_ops, out);
    return g.compile(stats);
}

std::vector<uint8_t> read_program_image(v60_device& cpu) {
    std::vector<uint8_t> image(IMAGE_SIZE);
    for (auto [from, to] : {std::pair{0x000000u, 0x100000u}, {0x200000u, 0x300000u}, {0xF80000u, 0x1000000u}})
        for (uint32_t a = from; a < to; ++a) image[a] = cpu.program->read8(a);
    return image;
}

bool build_native(const std::vector<uint8_t>& image, const hints& map, native_stats* stats) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < map.ram.size(); ++i) {
        const code_range& r = map.ram[i];
        if (!valid_window(r, image.size())) {
            std::fprintf(stderr, "rec: invalid mutable code range %06x..%06x\n", r.start, r.end);
            return false;
        }
        for (size_t j = 0; j < i; ++j) {
            if (r.start < map.ram[j].end && map.ram[j].start < r.end) {
                std::fprintf(stderr, "rec: overlapping mutable code ranges at %06x\n", r.start);
                return false;
            }
        }
    }
    program analysed;
    if (!analyse(image, map, true, {}, analysed)) return false;

    auto p = std::make_shared<native_program>();
    p->overlay_stats = std::make_shared<native_overlay_stats>();
    p->ram = map.ram;
    p->overlays_made.assign(p->ram.size(), 0);
    p->cap_reported.assign(p->ram.size(), false);
    native_stats counted;
    if (!p->ram.empty()) {
        p->image = image;
        counted.overlays = p->overlay_stats;
    }
    for (const function& f : analysed.functions) {
        p->functions.push_back(std::make_unique<compiled_function>());
        if (!compile_function(analysed, f, !std::getenv("M1_NO_NATIVE_OPS"), *p->functions.back(), &counted)) {
            std::fprintf(stderr, "rec: couldn't make native code for %06x\n", f.entry);
            return false;
        }
        ++counted.functions;
    }
    for (const auto& f : p->functions) p->rows.push_back({f->entry, f->code});
    std::sort(p->rows.begin(), p->rows.end(),
              [](const rec_entry& a, const rec_entry& b) { return a.address < b.address; });
    const rec_entry* rows = p->rows.data();
    const size_t count = p->rows.size();
    use_table(rows, count, p, [p](uint32_t address) { return compile_ram_code(*p, address); });
    counted.milliseconds =
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()) /
        1000000.0;
    if (stats) *stats = counted;
    return true;
}

} // namespace rec
