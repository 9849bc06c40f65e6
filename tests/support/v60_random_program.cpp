#include "tests/support/v60_random_program.h"

#include "tests/support/v60_asm.h"

#include <random>
#include <string>

namespace test_support {
namespace {

using namespace v60asm;
using P = random_v60_program;

// Register roles: random results go to r0-r19; r20 counts loops; r21-r24
// point into the data area; r25 is a small index; string instructions
// write r27 and r28 and read r26.
constexpr int LOOP = 20, BASE0 = 21, BASES = 4, INDEX = 25, SP = 31;
constexpr int FUNCTIONS = 14;

const char* const CONDITIONS[] = {"v", "nv", "l", "nl", "e", "ne", "nh", "h", "n", "p", "r", "lt", "ge", "le", "gt"};
const char SIZES[] = {'b', 'h', 'w'};

// Where the choices come from: a seeded engine, or a fuzzer's bytes (four a
// draw) and, once they run out, an engine seeded by their count.
class choices {
public:
    using result_type = uint32_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return UINT32_MAX; }
    explicit choices(uint32_t seed) : m_engine(seed) {}
    choices(const uint8_t* data, size_t size) : m_engine(uint32_t(size)), m_data(data), m_size(size) {}
    result_type operator()() {
        if (m_at + 4 > m_size) return m_engine();
        const uint32_t value = uint32_t(m_data[m_at]) | uint32_t(m_data[m_at + 1]) << 8 |
                               uint32_t(m_data[m_at + 2]) << 16 | uint32_t(m_data[m_at + 3]) << 24;
        m_at += 4;
        return value;
    }

private:
    std::mt19937 m_engine;
    const uint8_t* m_data = nullptr;
    size_t m_size = 0, m_at = 0;
};

class generator {
public:
    explicit generator(choices source) : m_rng(source), a(0) {}
    random_v60_program build();

private:
    // `handler`: code that interrupts others keeps the base registers put.
    struct where {
        bool handler = false;
        bool in_loop = false;
    };

    uint32_t rnd(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_rng); }
    bool chance(int percent) { return rnd(100) < uint32_t(percent); }
    int base() { return BASE0 + int(rnd(BASES)); }
    int64_t small_disp() { return int64_t(rnd(0x400)) - 0x200; }
    uint32_t data_address() { return P::data + 0x1000 + rnd(P::data_size - 0x2000); }

    operand memory(where w);
    operand source(where w);
    operand dest(where w);
    void op(where w);
    void block(where w, int count);
    void set_bases();
    void function();
    void handler(uint32_t vector_offset, uint32_t extra);

    choices m_rng;
    assembler a;
    std::vector<uint32_t> m_functions;
    std::vector<bool> m_uses_call;  // returns with RET (entered by CALL), else RSR
    std::vector<uint8_t> m_rom;

    void vector(uint32_t offset, uint32_t address) {
        for (int i = 0; i < 4; ++i) m_rom[offset + i] = uint8_t(address >> (8 * i));
    }
};

// Every choice is drawn in its own statement, in the order written: the
// operands of a call are evaluated in an order each compiler picks, and a
// program must not depend on the compiler that built the generator (a
// fuzzer's finding is replayed by tests built with another).
operand generator::memory(where w) {
    switch (rnd(w.handler ? 5 : 7)) {
    case 0: return ind(base());
    case 1: {
        const int64_t d = small_disp();
        return disp(d, base());
    }
    case 2: return at(data_address());
    case 3: {
        const int64_t d = small_disp();
        return indexed(disp(d, base()), INDEX);
    }
    case 4: return indexed(ind(base()), INDEX);
    case 5: return inc(base());
    default: return dec(base());
    }
}

operand generator::source(where w) {
    switch (rnd(9)) {
    case 0: case 1: return reg(int(rnd(29)));
    case 2: return imm(rnd(16));
    case 3: return imm_long(uint32_t(m_rng()) >> rnd(32));
    case 4: { // a pointer read from random data
        const int64_t d = small_disp();
        return disp_ind(d, base());
    }
    case 5: {
        const int64_t d2 = int64_t(rnd(64));
        const int64_t d1 = small_disp();
        return dbl(d2, d1, base());
    }
    case 6: return pc_disp(int64_t(rnd(64)) - 32);
    default: return memory(w);
    }
}

operand generator::dest(where w) { return chance(55) ? reg(int(rnd(20))) : memory(w); }

void generator::op(where w) {
    const std::string sz(1, SIZES[rnd(3)]);
    switch (rnd(w.handler ? 16 : 22)) {
    case 0: case 1: case 2: {
        static const char* const alu[] = {"add", "addc", "sub", "subc", "cmp", "and", "or", "xor",
                                          "mov", "not", "neg", "mul", "mulu", "div", "divu", "rem", "remu"};
        const std::string name = std::string(alu[rnd(17)]) + "." + sz;
        const operand from = source(w);
        a.op(name, from, dest(w));
        break;
    }
    case 3: {
        static const char* const shifts[] = {"sha", "shl", "rot", "rotc"};
        const std::string name = std::string(shifts[rnd(4)]) + "." + sz;
        const operand count = chance(50) ? imm(rnd(16)) : reg(int(rnd(20)));
        a.op(name, count, dest(w));
        break;
    }
    case 4: {
        static const char* const ext[] = {"movs.bh", "movs.bw", "movs.hw", "movz.bh", "movz.bw",
                                          "movz.hw", "movt.hb", "movt.wb", "movt.wh"};
        const char* const name = ext[rnd(9)];
        const operand from = source(w);
        a.op(name, from, dest(w));
        break;
    }
    case 5: {
        const operand from = memory(w);
        a.op("movea." + sz, from, reg(int(rnd(20))));
        break;
    }
    case 6: {
        const std::string name = std::string(chance(50) ? "inc." : "dec.") + sz;
        a.op(name, dest(w));
        break;
    }
    case 7: a.op("test." + sz, source(w)); break;
    case 8: {
        static const char* const bits[] = {"test1", "set1", "clr1", "not1"};
        const char* const name = bits[rnd(4)];
        const operand bit = imm(rnd(32));
        a.op(name, bit, reg(int(rnd(20))));
        break;
    }
    case 9: {
        static const char* const floats[] = {"addf.s", "subf.s", "mulf.s", "divf.s", "movf.s", "negf.s",
                                             "absf.s", "cmpf.s", "cvt.ws"};
        const char* const name = floats[rnd(9)];
        const operand from = chance(50) ? reg(int(rnd(20))) : memory(w);
        a.op(name, from, dest(w));
        break;
    }
    case 10: a.op("getpsw", reg(int(rnd(20)))); break;
    case 11: {
        const operand value = imm_long(uint32_t(m_rng()));
        a.op("updpsw.h", value, imm(rnd(16)));
        break;
    }
    case 12: {
        const operand r = reg(int(rnd(20)));
        a.op("xch." + sz, r, dest(w));
        break;
    }
    case 13: {
        const operand port = at(rnd(0x100) * 2);
        a.op("in." + sz, port, reg(int(rnd(20))));
        break;
    }
    case 14: {
        const operand r = reg(int(rnd(20)));
        a.op("out." + sz, r, at(rnd(0x100) * 2));
        break;
    }
    case 15: a.op(chance(50) ? "nop" : "halt"); break;
    case 16: {
        static const char* const strings[] = {"movcu.b", "movcfu.b", "cmpc.b", "movcu.h", "cmpcf.h"};
        const uint8_t n = uint8_t(rnd(24));
        const char* const name = strings[rnd(5)];
        const operand from = ind(base());
        const operand to = ind(base());
        a.op(name, from, count(n), to, count(uint8_t(rnd(24))));
        break;
    }
    case 17: { // a balanced push and pop
        const uint32_t mask = uint32_t(m_rng()) & 0xFFFFF;
        if (chance(50)) {
            a.op("pushm", imm_long(mask));
            op(w);
            a.op("popm", imm_long(mask));
        } else {
            a.op("push", source(w));
            a.op("pop", reg(int(rnd(20))));
        }
        break;
    }
    case 18: { // a conditional branch forward over a few instructions
        label skip = a.new_label();
        a.branch(std::string("b") + CONDITIONS[rnd(15)], skip);
        block(w, 1 + int(rnd(3)));
        a.bind(skip);
        break;
    }
    case 19: {
        const uint32_t condition = rnd(16);
        a.op("trap", imm(condition << 4 | rnd(16)));
        break;
    }
    case 20: a.op("brkv"); break;
    default: { // a call to an earlier function
        if (m_functions.empty() || w.in_loop) break;
        const size_t f = rnd(uint32_t(m_functions.size()));
        if (m_uses_call[f]) a.op("call", at(m_functions[f]), at(data_address()));
        else if (chance(50)) a.branch("bsr", m_functions[f]);
        else a.op("jsr", at(m_functions[f]));
        break;
    }
    }
}

void generator::block(where w, int count) {
    for (int i = 0; i < count; ++i) op(w);
}

void generator::set_bases() {
    for (int b = 0; b < BASES; ++b) a.op("mov.w", imm_long(P::data + 0x4000 + rnd(P::data_size - 0x8000)),
                    reg(BASE0 + b));
    a.op("mov.w", imm(rnd(16)), reg(INDEX));
}

void generator::function() {
    const uint32_t start = a.here();
    const bool uses_call = chance(30);
    const bool frame = chance(50);
    if (frame) a.op("prepare", imm(rnd(4) * 4));
    if (chance(50)) set_bases();
    const int parts = 2 + int(rnd(4));
    for (int p = 0; p < parts; ++p) {
        if (chance(25)) { // a counted loop
            a.op("mov.w", imm(1 + rnd(6)), reg(LOOP));
            label top = a.bind_new();
            block({false, true}, 2 + int(rnd(5)));
            a.db(std::string("db") + CONDITIONS[rnd(15)], LOOP, top);
        } else {
            block({}, 2 + int(rnd(8)));
        }
    }
    if (frame) a.op("dispose");
    if (uses_call) a.op("ret", imm(0));
    else a.op("rsr");
    m_functions.push_back(start);
    m_uses_call.push_back(uses_call);
}

// RETIS takes back PC and PSW and then `extra` bytes: none after an
// interrupt, the word of exception information after a TRAP, two more
// words after BRKV.
void generator::handler(uint32_t vector_offset, uint32_t extra) {
    vector(vector_offset, a.here());
    block({true, false}, 1 + int(rnd(6)));
    a.op("retis", imm(extra));
}

random_v60_program generator::build() {
    a = assembler(P::entry);
    m_rom.assign(P::rom_end, 0);

    // Start at level 0 off the interrupt stack with interrupts enabled:
    // RETIS into main with a prepared PSW.
    label main = a.new_label();
    a.op("mov.w", imm_long(P::interrupt_stack), reg(SP));
    a.op("mov.w", imm_long(P::user_stack), reg(0));
    a.op("ldpr", reg(0), imm(1));  // level 0 stack pointer
    a.op("push", imm(0));
    a.op("push", imm_long(1u << 18));
    a.op("movea.w", pc_to(main), reg(0));
    a.op("push", reg(0));
    a.op("retis", imm(0));

    for (int f = 0; f < FUNCTIONS; ++f) function();
    for (uint32_t v = 0; v < 4; ++v) handler(4 * (64 + v), 0);
    for (uint32_t t = 0; t < 16; ++t) handler(0xC0 + 4 * t, 4);
    handler(0x54, 8);

    // Interrupts are on from here: the interrupt stack pointer goes through
    // the loop counter, which no handler writes (they may write r0-r19).
    a.bind(main);
    a.op("mov.w", imm_long(P::user_stack), reg(SP));
    a.op("mov.w", imm_long(P::interrupt_stack), reg(LOOP));
    a.op("ldpr", reg(LOOP), imm(0));  // interrupt stack pointer
    set_bases();
    for (int i = 0; i < 12; ++i) {
        if (chance(60)) {
            const size_t f = rnd(FUNCTIONS);
            if (m_uses_call[f]) a.op("call", at(m_functions[f]), at(data_address()));
            else a.branch("bsr", m_functions[f]);
        } else {
            op({});
        }
    }
    a.branch("br", main);

    random_v60_program p;
    const auto& code = a.bytes();
    std::copy(code.begin(), code.end(), m_rom.begin() + P::entry);
    p.rom = m_rom;
    p.data_bytes.resize(P::data_size);
    for (auto& b : p.data_bytes) b = uint8_t(m_rng());
    return p;
}

} // namespace

random_v60_program make_random_v60_program(uint32_t seed) { return generator(choices(seed)).build(); }

random_v60_program make_random_v60_program(const uint8_t* choices_data, size_t size) {
    return generator(choices(choices_data, size)).build();
}

} // namespace test_support
