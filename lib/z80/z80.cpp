// Z80 core. Opcodes are decoded by their bit fields (x = bits 7-6, y = bits
// 5-3, z = bits 2-0, p = y >> 1, q = y & 1), which is how the chip's own
// decoder groups them; T-states are the sum of the bus cycles each
// instruction makes (opcode fetch 4, memory 3, port 4) plus its internal
// cycles, written next to the access they follow.
#include "lib/z80/z80.h"

#include <array>
#include <cstddef>
#include <utility>

namespace {

enum : uint8_t {
    CF = 0x01,
    NF = 0x02,
    PF = 0x04, // parity / overflow
    XF = 0x08, // undocumented copy of result bit 3
    HF = 0x10,
    YF = 0x20, // undocumented copy of result bit 5
    ZF = 0x40,
    SF = 0x80,
};

struct flag_tables {
    uint8_t sz53[256];  // S, Z, Y, X of a byte
    uint8_t sz53p[256]; // the same plus even parity in P/V
};

constexpr flag_tables make_flag_tables() {
    flag_tables t{};
    for (int v = 0; v < 256; ++v) {
        uint8_t f = static_cast<uint8_t>(v & (SF | YF | XF));
        if (v == 0) f |= ZF;
        t.sz53[v] = f;
        int bits = 0;
        for (int b = 0; b < 8; ++b) bits += (v >> b) & 1;
        t.sz53p[v] = static_cast<uint8_t>(f | ((bits & 1) ? 0 : PF));
    }
    return t;
}

constexpr flag_tables flags = make_flag_tables();

uint8_t open_bus_read(void*, uint16_t) { return 0xFF; }
void open_bus_write(void*, uint16_t, uint8_t) {}

inline uint8_t hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
inline uint8_t lo(uint16_t v) { return static_cast<uint8_t>(v); }
inline void set_hi(uint16_t& r, uint8_t v) { r = static_cast<uint16_t>((r & 0x00FF) | (v << 8)); }
inline void set_lo(uint16_t& r, uint8_t v) { r = static_cast<uint16_t>((r & 0xFF00) | v); }
inline uint16_t word(uint8_t l, uint8_t h) { return static_cast<uint16_t>(l | (h << 8)); }
inline uint8_t parity_flag(uint8_t v) { return flags.sz53p[v] & PF; }

// One instruction (or interrupt acceptance) in progress.
struct exec {
    z80_cpu& c;
    int t = 0;
    uint8_t q_prev = 0; // flags written by the previous instruction (SCF/CCF read it)

    explicit exec(z80_cpu& cpu) : c(cpu) {}

    // ---- bus ----
    [[gnu::always_inline]] uint8_t rd(uint16_t a) {
        t += 3;
        return c.read(c.user, a);
    }
    [[gnu::always_inline]] void wr(uint16_t a, uint8_t v) {
        t += 3;
        c.write(c.user, a, v);
    }
    [[gnu::always_inline]] void bump_r() { c.r = static_cast<uint8_t>((c.r & 0x80) | ((c.r + 1) & 0x7F)); }
    [[gnu::always_inline]] uint8_t fetch() {
        t += 4;
        bump_r();
        return c.read(c.user, c.pc++);
    }
    [[gnu::always_inline]] uint8_t imm() { return rd(c.pc++); }
    [[gnu::always_inline]] uint16_t imm16() {
        uint8_t l = imm();
        return word(l, imm());
    }
    uint8_t in(uint16_t port) {
        t += 4;
        return c.port_in(c.user, port);
    }
    void out(uint16_t port, uint8_t v) {
        t += 4;
        c.port_out(c.user, port, v);
    }
    [[gnu::always_inline]] void push(uint16_t v) {
        wr(--c.sp, hi(v));
        wr(--c.sp, lo(v));
    }
    [[gnu::always_inline]] uint16_t pop() {
        uint8_t l = rd(c.sp++);
        return word(l, rd(c.sp++));
    }

    // ---- registers ----
    uint8_t a() const { return hi(c.af); }
    uint8_t f() const { return lo(c.af); }
    void set_a(uint8_t v) { set_hi(c.af, v); }
    void set_f(uint8_t v) {
        set_lo(c.af, v);
        c.q = v;
    }

    // r[i] of the opcode tables: B C D E H L - A (6, the memory operand, is
    // handled by the caller). H and L follow the index prefix.
    uint8_t get_r(int i, uint16_t& h) const {
        switch (i) {
        case 0: return hi(c.bc);
        case 1: return lo(c.bc);
        case 2: return hi(c.de);
        case 3: return lo(c.de);
        case 4: return hi(h);
        case 5: return lo(h);
        default: return hi(c.af);
        }
    }
    void put_r(int i, uint16_t& h, uint8_t v) {
        switch (i) {
        case 0: set_hi(c.bc, v); break;
        case 1: set_lo(c.bc, v); break;
        case 2: set_hi(c.de, v); break;
        case 3: set_lo(c.de, v); break;
        case 4: set_hi(h, v); break;
        case 5: set_lo(h, v); break;
        default: set_hi(c.af, v); break;
        }
    }
    // The instruction's HL: HL itself (X = 0), or IX (1) / IY (2) under a
    // DD/FD prefix. Every handler is built for each, so this folds away.
    template <int X>
    uint16_t& xy() {
        if constexpr (X == 0)
            return c.hl;
        else if constexpr (X == 1)
            return c.ix;
        else
            return c.iy;
    }
    template <int X>
    uint8_t reg(int i) {
        return get_r(i, xy<X>());
    }
    template <int X>
    void set_reg(int i, uint8_t v) {
        put_r(i, xy<X>(), v);
    }

    // rp[p]: BC DE HL SP; rp2[p]: BC DE HL AF.
    template <int X>
    uint16_t& rp(int p) {
        switch (p) {
        case 0: return c.bc;
        case 1: return c.de;
        case 2: return xy<X>();
        default: return c.sp;
        }
    }
    template <int X>
    uint16_t& rp2(int p) {
        return p == 3 ? c.af : rp<X>(p);
    }

    bool cond(int y) const {
        switch (y) {
        case 0: return !(f() & ZF);
        case 1: return f() & ZF;
        case 2: return !(f() & CF);
        case 3: return f() & CF;
        case 4: return !(f() & PF);
        case 5: return f() & PF;
        case 6: return !(f() & SF);
        default: return f() & SF;
        }
    }

    // Address of the (HL) / (IX+d) operand; `internal` is the T-states the
    // chip spends adding the displacement (5, or 2 when an immediate byte is
    // fetched in between).
    template <int X>
    uint16_t operand_address(int internal) {
        if constexpr (X == 0) {
            return c.hl;
        } else {
            int8_t d = static_cast<int8_t>(imm());
            t += internal;
            c.wz = static_cast<uint16_t>(xy<X>() + d);
            return c.wz;
        }
    }

    // ---- arithmetic ----
    void add8(uint8_t v, int carry) {
        uint8_t x = a();
        unsigned r = x + v + carry;
        uint8_t res = static_cast<uint8_t>(r);
        set_a(res);
        set_f(static_cast<uint8_t>(flags.sz53[res] | ((r >> 8) & CF) | ((x ^ v ^ res) & HF) |
                                   ((((x ^ ~v) & (x ^ res)) >> 5) & PF)));
    }
    uint8_t sub8(uint8_t v, int carry) {
        uint8_t x = a();
        unsigned r = x - v - carry;
        uint8_t res = static_cast<uint8_t>(r);
        set_f(static_cast<uint8_t>(flags.sz53[res] | ((r >> 8) & CF) | NF | ((x ^ v ^ res) & HF) |
                                   ((((x ^ v) & (x ^ res)) >> 5) & PF)));
        return res;
    }
    void alu(int op, uint8_t v) {
        switch (op) {
        case 0: add8(v, 0); break;
        case 1: add8(v, f() & CF); break;
        case 2: set_a(sub8(v, 0)); break;
        case 3: set_a(sub8(v, f() & CF)); break;
        case 4:
            set_a(a() & v);
            set_f(flags.sz53p[a()] | HF);
            break;
        case 5:
            set_a(a() ^ v);
            set_f(flags.sz53p[a()]);
            break;
        case 6:
            set_a(a() | v);
            set_f(flags.sz53p[a()]);
            break;
        default: { // CP: X and Y come from the operand, not the result
            sub8(v, 0);
            set_f(static_cast<uint8_t>((f() & ~(XF | YF)) | (v & (XF | YF))));
            break;
        }
        }
    }
    uint8_t inc8(uint8_t v) {
        uint8_t r = static_cast<uint8_t>(v + 1);
        set_f(static_cast<uint8_t>((f() & CF) | flags.sz53[r] | ((v & 0x0F) == 0x0F ? HF : 0) |
                                   (v == 0x7F ? PF : 0)));
        return r;
    }
    uint8_t dec8(uint8_t v) {
        uint8_t r = static_cast<uint8_t>(v - 1);
        set_f(static_cast<uint8_t>((f() & CF) | flags.sz53[r] | NF | ((v & 0x0F) == 0 ? HF : 0) |
                                   (v == 0x80 ? PF : 0)));
        return r;
    }
    void add16(uint16_t& d, uint16_t v) {
        c.wz = static_cast<uint16_t>(d + 1);
        unsigned r = d + v;
        set_f(static_cast<uint8_t>((f() & (SF | ZF | PF)) | ((r >> 16) & CF) | (((d ^ v ^ r) >> 8) & HF) |
                                   ((r >> 8) & (XF | YF))));
        d = static_cast<uint16_t>(r);
        t += 7;
    }
    void adc16(uint16_t v) {
        uint16_t d = c.hl;
        c.wz = static_cast<uint16_t>(d + 1);
        unsigned r = d + v + (f() & CF);
        uint16_t res = static_cast<uint16_t>(r);
        set_f(static_cast<uint8_t>(((r >> 16) & CF) | (((d ^ v ^ r) >> 8) & HF) | (hi(res) & (SF | XF | YF)) |
                                   (res == 0 ? ZF : 0) | ((((d ^ ~v) & (d ^ r)) >> 13) & PF)));
        c.hl = res;
        t += 7;
    }
    void sbc16(uint16_t v) {
        uint16_t d = c.hl;
        c.wz = static_cast<uint16_t>(d + 1);
        unsigned r = d - v - (f() & CF);
        uint16_t res = static_cast<uint16_t>(r);
        set_f(static_cast<uint8_t>(((r >> 16) & CF) | NF | (((d ^ v ^ r) >> 8) & HF) | (hi(res) & (SF | XF | YF)) |
                                   (res == 0 ? ZF : 0) | ((((d ^ v) & (d ^ r)) >> 13) & PF)));
        c.hl = res;
        t += 7;
    }
    // CB rotates and shifts: RLC RRC RL RR SLA SRA SLL SRL.
    uint8_t rot(int op, uint8_t v) {
        uint8_t r, carry;
        switch (op) {
        case 0: r = static_cast<uint8_t>((v << 1) | (v >> 7)); carry = v >> 7; break;
        case 1: r = static_cast<uint8_t>((v >> 1) | (v << 7)); carry = v & 1; break;
        case 2: r = static_cast<uint8_t>((v << 1) | (f() & CF)); carry = v >> 7; break;
        case 3: r = static_cast<uint8_t>((v >> 1) | (f() << 7)); carry = v & 1; break;
        case 4: r = static_cast<uint8_t>(v << 1); carry = v >> 7; break;
        case 5: r = static_cast<uint8_t>((v >> 1) | (v & 0x80)); carry = v & 1; break;
        case 6: r = static_cast<uint8_t>((v << 1) | 1); carry = v >> 7; break;
        default: r = v >> 1; carry = v & 1; break;
        }
        set_f(flags.sz53p[r] | carry);
        return r;
    }
    // BIT n: X and Y come from `xy_source` (the register, or MEMPTR's high
    // byte for memory operands).
    void bit(int n, uint8_t v, uint8_t xy_source) {
        uint8_t r = v & (1 << n);
        set_f(static_cast<uint8_t>((f() & CF) | HF | (r ? (r & SF) : (ZF | PF)) | (xy_source & (XF | YF))));
    }

    // ---- instruction groups ----
    void run();
    template <int X>
    [[gnu::always_inline]] inline void base(uint8_t op);
    [[gnu::always_inline]] inline void cb(uint8_t op);
    void index_cb(uint16_t base_register);
    [[gnu::always_inline]] inline void ed(uint8_t op);
    void block(int y, int z);
    void accept_nmi();
    void accept_int();
};

template <int X>
void exec::base(uint8_t op) {
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
    switch (x) {
    case 0:
        switch (z) {
        case 0:
            switch (y) {
            case 0: break; // NOP
            case 1: {
                uint16_t tmp = c.af;
                c.af = c.af_;
                c.af_ = tmp;
                break;
            }
            case 2: { // DJNZ
                t += 1;
                int8_t d = static_cast<int8_t>(imm());
                set_hi(c.bc, static_cast<uint8_t>(hi(c.bc) - 1));
                if (hi(c.bc)) {
                    c.pc = c.wz = static_cast<uint16_t>(c.pc + d);
                    t += 5;
                }
                break;
            }
            default: { // JR, JR cc
                int8_t d = static_cast<int8_t>(imm());
                if (y == 3 || cond(y - 4)) {
                    c.pc = c.wz = static_cast<uint16_t>(c.pc + d);
                    t += 5;
                }
                break;
            }
            }
            break;
        case 1:
            if (q)
                add16(xy<X>(), rp<X>(p));
            else
                rp<X>(p) = imm16();
            break;
        case 2:
            switch (y) {
            case 0:
            case 2: { // LD (BC),A / LD (DE),A
                uint16_t addr = y ? c.de : c.bc;
                wr(addr, a());
                c.wz = word(static_cast<uint8_t>(addr + 1), a());
                break;
            }
            case 1:
            case 3: { // LD A,(BC) / LD A,(DE)
                uint16_t addr = y == 3 ? c.de : c.bc;
                set_a(rd(addr));
                c.wz = static_cast<uint16_t>(addr + 1);
                break;
            }
            case 4: { // LD (nn),HL
                uint16_t addr = imm16();
                wr(addr, lo(xy<X>()));
                c.wz = static_cast<uint16_t>(addr + 1);
                wr(c.wz, hi(xy<X>()));
                break;
            }
            case 5: { // LD HL,(nn)
                uint16_t addr = imm16();
                uint8_t l = rd(addr);
                c.wz = static_cast<uint16_t>(addr + 1);
                xy<X>() = word(l, rd(c.wz));
                break;
            }
            case 6: { // LD (nn),A
                uint16_t addr = imm16();
                wr(addr, a());
                c.wz = word(static_cast<uint8_t>(addr + 1), a());
                break;
            }
            default: { // LD A,(nn)
                uint16_t addr = imm16();
                set_a(rd(addr));
                c.wz = static_cast<uint16_t>(addr + 1);
                break;
            }
            }
            break;
        case 3:
            rp<X>(p) = static_cast<uint16_t>(rp<X>(p) + (q ? -1 : 1));
            t += 2;
            break;
        case 4:
        case 5:
            if (y == 6) {
                uint16_t addr = operand_address<X>(5);
                uint8_t v = rd(addr);
                t += 1;
                wr(addr, z == 4 ? inc8(v) : dec8(v));
            } else {
                set_reg<X>(y, z == 4 ? inc8(reg<X>(y)) : dec8(reg<X>(y)));
            }
            break;
        case 6:
            if (y == 6) {
                uint16_t addr = operand_address<X>(2);
                wr(addr, imm());
            } else {
                set_reg<X>(y, imm());
            }
            break;
        default: {
            uint8_t v = a(), fl = f();
            switch (y) {
            case 0:
            case 1:
            case 2:
            case 3: // RLCA RRCA RLA RRA: the CB rotates of A, keeping S, Z and P/V
                v = rot(y, v);
                set_f(static_cast<uint8_t>((fl & (SF | ZF | PF)) | (f() & (XF | YF | CF))));
                break;
            case 4: { // DAA
                uint8_t diff = 0, carry = fl & CF;
                uint8_t low = v & 0x0F;
                if ((fl & HF) || low > 9) diff = 0x06;
                if (carry || v > 0x99) {
                    diff |= 0x60;
                    carry = CF;
                }
                uint8_t half = (fl & NF) ? ((fl & HF) && low < 6 ? HF : 0) : (low > 9 ? HF : 0);
                v = static_cast<uint8_t>((fl & NF) ? v - diff : v + diff);
                set_f(static_cast<uint8_t>(flags.sz53p[v] | (fl & NF) | half | carry));
                break;
            }
            case 5: // CPL
                v = static_cast<uint8_t>(~v);
                set_f(static_cast<uint8_t>((fl & (SF | ZF | PF | CF)) | HF | NF | (v & (XF | YF))));
                break;
            case 6: // SCF: X/Y are A's bits, or'ed with F's when the last instruction left F alone
                set_f(static_cast<uint8_t>((fl & (SF | ZF | PF)) | CF | (((q_prev ^ fl) | v) & (XF | YF))));
                break;
            default: // CCF
                set_f(static_cast<uint8_t>((fl & (SF | ZF | PF)) | ((fl & CF) ? HF : CF) |
                                           (((q_prev ^ fl) | v) & (XF | YF))));
                break;
            }
            set_a(v);
            break;
        }
        }
        break;
    case 1:
        if (y == 6 && z == 6) { // HALT: PC stays past it; internal NOPs follow
            c.halted = 1;
        } else if (z == 6) { // LD r,(HL) reads into the real H/L even under a prefix
            uint16_t addr = operand_address<X>(5);
            put_r(y, c.hl, rd(addr));
        } else if (y == 6) {
            uint16_t addr = operand_address<X>(5);
            wr(addr, get_r(z, c.hl));
        } else {
            set_reg<X>(y, reg<X>(z));
        }
        break;
    case 2:
        if (z == 6)
            alu(y, rd(operand_address<X>(5)));
        else
            alu(y, reg<X>(z));
        break;
    default:
        switch (z) {
        case 0: // RET cc
            t += 1;
            if (cond(y)) c.pc = c.wz = pop();
            break;
        case 1:
            if (!q) {
                rp2<X>(p) = pop();
            } else {
                switch (p) {
                case 0: c.pc = c.wz = pop(); break; // RET
                case 1: {                            // EXX
                    uint16_t b = c.bc, d = c.de, h = c.hl;
                    c.bc = c.bc_;
                    c.de = c.de_;
                    c.hl = c.hl_;
                    c.bc_ = b;
                    c.de_ = d;
                    c.hl_ = h;
                    break;
                }
                case 2: c.pc = xy<X>(); break; // JP (HL)
                default:
                    c.sp = xy<X>();
                    t += 2;
                    break;
                }
            }
            break;
        case 2: // JP cc,nn
            c.wz = imm16();
            if (cond(y)) c.pc = c.wz;
            break;
        case 3:
            switch (y) {
            case 0: c.pc = c.wz = imm16(); break;
            case 2: { // OUT (n),A
                uint8_t n = imm();
                out(word(n, a()), a());
                c.wz = word(static_cast<uint8_t>(n + 1), a());
                break;
            }
            case 3: { // IN A,(n)
                uint16_t port = word(imm(), a());
                set_a(in(port));
                c.wz = static_cast<uint16_t>(port + 1);
                break;
            }
            case 4: { // EX (SP),HL
                uint8_t l = rd(c.sp);
                uint8_t h = rd(static_cast<uint16_t>(c.sp + 1));
                t += 1;
                wr(static_cast<uint16_t>(c.sp + 1), hi(xy<X>()));
                wr(c.sp, lo(xy<X>()));
                t += 2;
                xy<X>() = c.wz = word(l, h);
                break;
            }
            case 5: { // EX DE,HL never uses IX/IY
                uint16_t tmp = c.de;
                c.de = c.hl;
                c.hl = tmp;
                break;
            }
            case 6: c.iff1 = c.iff2 = 0; break;
            case 7:
                c.iff1 = c.iff2 = 1;
                c.ei = 1;
                break;
            default: break; // CB is dispatched before
            }
            break;
        case 4: // CALL cc,nn
            c.wz = imm16();
            if (cond(y)) {
                t += 1;
                push(c.pc);
                c.pc = c.wz;
            }
            break;
        case 5:
            if (!q) {
                t += 1;
                push(rp2<X>(p));
            } else { // CALL nn (DD, ED, FD are dispatched before)
                c.wz = imm16();
                t += 1;
                push(c.pc);
                c.pc = c.wz;
            }
            break;
        case 6: alu(y, imm()); break;
        default: // RST
            t += 1;
            push(c.pc);
            c.pc = c.wz = static_cast<uint16_t>(y * 8);
            break;
        }
        break;
    }
}

void exec::cb(uint8_t op) {
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    if (z != 6) {
        uint8_t v = reg<0>(z);
        switch (x) {
        case 0: set_reg<0>(z, rot(y, v)); break;
        case 1: bit(y, v, v); break;
        case 2: set_reg<0>(z, static_cast<uint8_t>(v & ~(1 << y))); break;
        default: set_reg<0>(z, static_cast<uint8_t>(v | (1 << y))); break;
        }
        return;
    }
    uint8_t v = rd(c.hl);
    t += 1;
    switch (x) {
    case 0: wr(c.hl, rot(y, v)); break;
    case 1: bit(y, v, hi(c.wz)); break;
    case 2: wr(c.hl, static_cast<uint8_t>(v & ~(1 << y))); break;
    default: wr(c.hl, static_cast<uint8_t>(v | (1 << y))); break;
    }
}

// DD CB d op / FD CB d op: the operation always works on (IX+d); forms naming
// a register also copy the result into that register (the real H/L).
void exec::index_cb(uint16_t base_register) {
    int8_t d = static_cast<int8_t>(imm());
    uint8_t op = imm();
    t += 2;
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    uint16_t addr = c.wz = static_cast<uint16_t>(base_register + d);
    uint8_t v = rd(addr);
    t += 1;
    uint8_t r;
    switch (x) {
    case 0: r = rot(y, v); break;
    case 1: bit(y, v, hi(addr)); return;
    case 2: r = static_cast<uint8_t>(v & ~(1 << y)); break;
    default: r = static_cast<uint8_t>(v | (1 << y)); break;
    }
    wr(addr, r);
    if (z != 6) put_r(z, c.hl, r);
}

void exec::ed(uint8_t op) {
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
    if (x == 2 && z <= 3 && y >= 4) {
        block(y, z);
        return;
    }
    if (x != 1) return; // the rest of ED is an 8 T-state NOP
    switch (z) {
    case 0: { // IN r,(C); r = 6 sets the flags only
        uint8_t v = in(c.bc);
        c.wz = static_cast<uint16_t>(c.bc + 1);
        if (y != 6) put_r(y, c.hl, v);
        set_f(static_cast<uint8_t>((f() & CF) | flags.sz53p[v]));
        break;
    }
    case 1: // OUT (C),r; r = 6 puts 0 on the bus
        out(c.bc, y == 6 ? 0 : get_r(y, c.hl));
        c.wz = static_cast<uint16_t>(c.bc + 1);
        break;
    case 2:
        if (q)
            adc16(rp<0>(p));
        else
            sbc16(rp<0>(p));
        break;
    case 3: {
        uint16_t addr = imm16();
        if (q) {
            uint8_t l = rd(addr);
            c.wz = static_cast<uint16_t>(addr + 1);
            rp<0>(p) = word(l, rd(c.wz));
        } else {
            wr(addr, lo(rp<0>(p)));
            c.wz = static_cast<uint16_t>(addr + 1);
            wr(c.wz, hi(rp<0>(p)));
        }
        break;
    }
    case 4: { // NEG
        uint8_t v = a();
        set_a(0);
        set_a(sub8(v, 0));
        break;
    }
    case 5: // RETN / RETI: both restore IFF1 from IFF2
        c.iff1 = c.iff2;
        c.pc = c.wz = pop();
        break;
    case 6: {
        static constexpr uint8_t modes[8] = {0, 0, 1, 2, 0, 0, 1, 2};
        c.im = modes[y];
        break;
    }
    default:
        switch (y) {
        case 0:
            t += 1;
            c.i = a();
            break;
        case 1:
            t += 1;
            c.r = a();
            break;
        case 2:
        case 3: { // LD A,I / LD A,R: P/V shows IFF2
            t += 1;
            uint8_t v = y == 2 ? c.i : c.r;
            set_a(v);
            set_f(static_cast<uint8_t>((f() & CF) | flags.sz53[v] | (c.iff2 ? PF : 0)));
            c.p = 1;
            break;
        }
        case 4:
        case 5: { // RRD / RLD
            uint8_t m = rd(c.hl), acc = a();
            t += 4;
            if (y == 4) {
                wr(c.hl, static_cast<uint8_t>((acc << 4) | (m >> 4)));
                acc = static_cast<uint8_t>((acc & 0xF0) | (m & 0x0F));
            } else {
                wr(c.hl, static_cast<uint8_t>((m << 4) | (acc & 0x0F)));
                acc = static_cast<uint8_t>((acc & 0xF0) | (m >> 4));
            }
            set_a(acc);
            set_f(static_cast<uint8_t>((f() & CF) | flags.sz53p[acc]));
            c.wz = static_cast<uint16_t>(c.hl + 1);
            break;
        }
        default: break; // ED 77 / ED 7F: NOP
        }
        break;
    }
}

// LDI CPI INI OUTI (y = 4), LDD CPD IND OUTD (5), and their repeating forms
// (6, 7). A repeating form that goes round again rewinds PC and spends 5
// T-states more; during those the chip leaks PC bits 13 and 11 into Y and X.
void exec::block(int y, int z) {
    const bool dec = y & 1;
    const bool repeat = y >= 6;
    const uint16_t step = dec ? 0xFFFF : 1;
    bool again = false;
    switch (z) {
    case 0: { // LD
        uint8_t v = rd(c.hl);
        wr(c.de, v);
        t += 2;
        c.hl = static_cast<uint16_t>(c.hl + step);
        c.de = static_cast<uint16_t>(c.de + step);
        c.bc = static_cast<uint16_t>(c.bc - 1);
        uint8_t n = static_cast<uint8_t>(v + a());
        set_f(static_cast<uint8_t>((f() & (SF | ZF | CF)) | (c.bc ? PF : 0) | (n & XF) | ((n << 4) & YF)));
        again = repeat && c.bc;
        break;
    }
    case 1: { // CP
        uint8_t v = rd(c.hl);
        t += 5;
        uint8_t res = static_cast<uint8_t>(a() - v);
        uint8_t half = (a() ^ v ^ res) & HF;
        uint8_t n = static_cast<uint8_t>(res - (half ? 1 : 0));
        c.hl = static_cast<uint16_t>(c.hl + step);
        c.bc = static_cast<uint16_t>(c.bc - 1);
        c.wz = static_cast<uint16_t>(c.wz + step);
        set_f(static_cast<uint8_t>((f() & CF) | (flags.sz53[res] & (SF | ZF)) | half | NF | (c.bc ? PF : 0) |
                                   (n & XF) | ((n << 4) & YF)));
        again = repeat && c.bc && res != 0;
        break;
    }
    case 2: { // IN
        t += 1;
        uint8_t v = in(c.bc);
        c.wz = static_cast<uint16_t>(c.bc + step);
        wr(c.hl, v);
        set_hi(c.bc, static_cast<uint8_t>(hi(c.bc) - 1));
        c.hl = static_cast<uint16_t>(c.hl + step);
        unsigned k = v + static_cast<uint8_t>(lo(c.bc) + step);
        uint8_t b = hi(c.bc);
        set_f(static_cast<uint8_t>(flags.sz53[b] | ((v >> 6) & NF) | (k > 255 ? (HF | CF) : 0) |
                                   parity_flag(static_cast<uint8_t>((k & 7) ^ b))));
        again = repeat && b;
        break;
    }
    default: { // OUT
        t += 1;
        uint8_t v = rd(c.hl);
        set_hi(c.bc, static_cast<uint8_t>(hi(c.bc) - 1));
        out(c.bc, v);
        c.wz = static_cast<uint16_t>(c.bc + step);
        c.hl = static_cast<uint16_t>(c.hl + step);
        unsigned k = v + lo(c.hl);
        uint8_t b = hi(c.bc);
        set_f(static_cast<uint8_t>(flags.sz53[b] | ((v >> 6) & NF) | (k > 255 ? (HF | CF) : 0) |
                                   parity_flag(static_cast<uint8_t>((k & 7) ^ b))));
        again = repeat && b;
        break;
    }
    }
    if (!again) return;
    c.pc = static_cast<uint16_t>(c.pc - 2);
    c.wz = static_cast<uint16_t>(c.pc + 1);
    t += 5;
    uint8_t fl = static_cast<uint8_t>((f() & ~(XF | YF)) | (hi(c.pc) & (XF | YF)));
    if (z >= 2) {
        // I/O repeats also redo the half-carry and parity from B during the
        // extra cycles.
        uint8_t b = hi(c.bc);
        fl &= static_cast<uint8_t>(~HF);
        if (fl & CF) {
            if (fl & NF) {
                fl ^= static_cast<uint8_t>(parity_flag(static_cast<uint8_t>((b - 1) & 7)) ^ PF);
                if ((b & 0x0F) == 0x00) fl |= HF;
            } else {
                fl ^= static_cast<uint8_t>(parity_flag(static_cast<uint8_t>((b + 1) & 7)) ^ PF);
                if ((b & 0x0F) == 0x0F) fl |= HF;
            }
        } else {
            fl ^= static_cast<uint8_t>(parity_flag(static_cast<uint8_t>(b & 7)) ^ PF);
        }
    }
    set_f(fl);
}

// One handler per opcode: the group decoders above with the opcode a
// compile-time constant, so their field switches fold away.
using handler = void (*)(exec&);
enum class group { base, ix, iy, cb, ed };

template <group g, int op>
void handle(exec& e) {
    if constexpr (g == group::base)
        e.base<0>(op);
    else if constexpr (g == group::ix)
        e.base<1>(op);
    else if constexpr (g == group::iy)
        e.base<2>(op);
    else if constexpr (g == group::cb)
        e.cb(op);
    else
        e.ed(op);
}

template <group g, std::size_t... op>
constexpr std::array<handler, 256> make_table(std::index_sequence<op...>) {
    return {&handle<g, static_cast<int>(op)>...};
}

constexpr std::array<handler, 256> base_tables[3] = {
    make_table<group::base>(std::make_index_sequence<256>{}),
    make_table<group::ix>(std::make_index_sequence<256>{}),
    make_table<group::iy>(std::make_index_sequence<256>{}),
};
constexpr auto cb_table = make_table<group::cb>(std::make_index_sequence<256>{});
constexpr auto ed_table = make_table<group::ed>(std::make_index_sequence<256>{});

void exec::run() {
    q_prev = c.q;
    c.q = 0;
    c.ei = 0;
    c.p = 0;
    int index = 0; // 0 HL, 1 IX, 2 IY
    uint8_t op = fetch();
    if (op == 0xDD || op == 0xFD) {
        index = op == 0xDD ? 1 : 2;
        op = fetch();
        if (op == 0xDD || op == 0xFD) {
            // A prefix followed by another prefix does nothing; the later one
            // counts. It ends here so a long chain of prefixes cannot hold
            // one step forever; like EI it keeps a maskable interrupt out.
            c.pc--;
            c.r = static_cast<uint8_t>((c.r & 0x80) | ((c.r - 1) & 0x7F));
            t -= 4;
            c.ei = 1;
            return;
        }
        if (op == 0xED) index = 0; // ED ignores an index prefix
    }
    switch (op) {
    case 0xCB:
        if (index == 0)
            cb_table[fetch()](*this);
        else
            index_cb(index == 1 ? c.ix : c.iy);
        break;
    case 0xED: ed_table[fetch()](*this); break;
    default: base_tables[index][op](*this); break;
    }
}

void exec::accept_nmi() {
    c.nmi_pending = 0;
    c.halted = 0;
    c.iff1 = 0;
    c.ei = c.p = c.q = 0;
    bump_r();
    t += 5;
    push(c.pc);
    c.pc = c.wz = 0x0066;
}

void exec::accept_int() {
    // An interrupt taken right after LD A,I / LD A,R finds P/V already
    // cleared: the chip samples IFF2 after the acknowledge has reset it.
    if (c.p) set_lo(c.af, static_cast<uint8_t>(f() & ~PF));
    c.int_pending = 0;
    c.halted = 0;
    c.iff1 = c.iff2 = 0;
    c.ei = c.p = c.q = 0;
    bump_r();
    switch (c.im) {
    case 0: // the device's byte is executed as an RST
        t += 6 + 1;
        push(c.pc);
        c.pc = c.wz = c.int_data & 0x38;
        break;
    case 1:
        t += 7;
        push(c.pc);
        c.pc = c.wz = 0x0038;
        break;
    default: {
        t += 7;
        push(c.pc);
        uint16_t vector = word(c.int_data, c.i);
        uint8_t l = rd(vector);
        c.pc = c.wz = word(l, rd(static_cast<uint16_t>(vector + 1)));
        break;
    }
    }
}

} // namespace

extern "C" {

void z80_init(z80_cpu* cpu) {
    *cpu = z80_cpu{};
    cpu->af = cpu->sp = 0xFFFF;
    cpu->read = open_bus_read;
    cpu->write = open_bus_write;
    cpu->port_in = open_bus_read;
    cpu->port_out = open_bus_write;
}

int z80_step(z80_cpu* cpu) {
    exec e(*cpu);
    if (cpu->nmi_pending) {
        e.accept_nmi();
    } else if (cpu->int_pending && cpu->iff1 && !cpu->ei) {
        e.accept_int();
    } else if (cpu->halted) {
        // HALT re-fetches the byte after itself and discards it.
        cpu->ei = cpu->p = cpu->q = 0;
        e.bump_r();
        e.t = 4;
    } else {
        e.run();
    }
    cpu->cycles += static_cast<uint64_t>(e.t);
    return e.t;
}

void z80_gen_int(z80_cpu* cpu, uint8_t data) {
    cpu->int_pending = 1;
    cpu->int_data = data;
}

void z80_gen_nmi(z80_cpu* cpu) { cpu->nmi_pending = 1; }

} // extern "C"
