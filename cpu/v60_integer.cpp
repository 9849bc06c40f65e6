// Two-operand integer instructions: arithmetic, logic, moves, multiply and
// divide, shifts and rotates, single bits, port I/O, privileged registers,
// task loading, level change, PSW update, access checks and CALL.
#include "cpu/v60.h"
#include "cpu/v60_internal.h"

#include <limits>

using namespace v60_detail;

namespace {

// Carries out the two-operand integer instructions. The shape templates decode both operands, hand
// plain values to an operation such as mul or sha, which sets flags and returns the result, then
// store it and return the instruction's length. rmw serves destinations that are read and
// rewritten, one_way those that are just written. Operands travel in m_operand1 and m_operand2
// with their is_reg marks, and the length is complete only after both are decoded. opCHLVL and
// opCALL return 0 because they set PC themselves; a port read without data returns 0 to run again.
constexpr v60_decoder READ = v60_decoder::value;
constexpr v60_decoder ADDRESS = v60_decoder::address;


// ---- Shapes ----

// Read-modify-write: the source is a value of size S, the destination a
// place of size T that is read, combined and written back.
template <class S, class T, class OP> uint32_t rmw(v60_device& c, OP op) {
    // The destination is decoded once, as a place, so the load and the store use the same register
    // or address. op receives the destination first, which matters for subtraction, division and
    // shifts.
    v60_f12_decode<READ, ADDRESS>(c, size_code<S>, size_code<T>);
    const T d = v60_load_place<T>(c, c.m_operand2, c.m_operand2_is_reg);
    const T r = op(d, S(c.m_operand1));
    v60_store_place<T>(c, c.m_operand2, c.m_operand2_is_reg, r);
    return v60_f12_length(c);
}

// One-way: a value of size S becomes a result of size D in the second operand.
template <class S, class D, class OP> uint32_t one_way(v60_device& c, OP op) {
    // The result is computed and parked before the second operand is decoded;
    // F12WriteSecondOperand then stores the parked value.
    v60_f12_decode_first<READ>(c, size_code<S>);
    v60_set_write_value<D>(c, op(S(c.m_operand1)));
    c.F12WriteSecondOperand(size_code<D>);
    return v60_f12_length(c);
}

// ---- Arithmetic with flags ----

template <class T> T mul(v60_device& c, T d, T s) {
    // Bytes 0x10 * 0x10 give 0x100, so OV is set and 0x00 stored. For -1 * 1 the product reads as
    // 0xFFFFFFFF, so OV is set as well and 0xFF stored. CY keeps its value.
    const int64_t p = int64_t(as_signed(d)) * int64_t(as_signed(s));
    // The product is taken as an unsigned 32-bit (byte, halfword) or 64-bit
    // (word) number, so every negative product counts as an overflow.
    if constexpr (sizeof(T) == 4) c.flag_ov = uint64_t(p) > 0xFFFFFFFFull;
    else c.flag_ov = uint32_t(p) > uint32_t(T(~T(0)));
    const T r = T(p);
    set_sz(c, r);
    return r;
}

template <class T> T mulu(v60_device& c, T d, T s) {
    const uint64_t p = uint64_t(d) * s;
    // A bit above the operand width means overflow: bytes 0x20 * 0x08 give 0x100, so OV is set and
    // the stored 0x00 sets Z.
    c.flag_ov = (p >> width<T>) != 0;
    const T r = T(p);
    set_sz(c, r);
    return r;
}

// The most negative value divided by -1 does not fit, and a zero divisor has no quotient; both
// leave d unchanged, the first with OV set. Otherwise the quotient rounds toward zero: byte 0xF9 /
// 0x02, that is -7 / 2, gives 0xFD, or -3.
template <class T> T div(v60_device& c, T d, T s) {
    const T all = T(~T(0));
    c.flag_ov = d == sign_bit<T> && s == all;
    if (s != 0 && !c.flag_ov) d = T(as_signed(d) / as_signed(s));
    set_sz(c, d);
    return d;
}

template <class T> T divu(v60_device& c, T d, T s) {
    c.flag_ov = 0;
    if (s != 0) d = T(d / s);
    set_sz(c, d);
    return d;
}

// The remainder takes the sign of d: byte 0xF9 by 0x03, that is -7 rem 3, gives 0xFF, or -1. A
// zero divisor leaves d as it was.
template <class T> T rem(v60_device& c, T d, T s) {
    c.flag_ov = 0;
    // x rem -1 is 0 for every x; computed directly, the most negative x
    // would trap on the host.
    if (s == T(~T(0))) d = 0;
    else if (s != 0) d = T(as_signed(d) % as_signed(s));
    set_sz(c, d);
    return d;
}

template <class T> T remu(v60_device& c, T d, T s) {
    c.flag_ov = 0;
    if (s != 0) d = T(d % s);
    set_sz(c, d);
    return d;
}

// ---- Shifts and rotates (count: a signed byte) ----

template <class T> T sha(v60_device& c, T x, uint8_t count) {
    constexpr unsigned W = width<T>;
    // The work is done in 64 bits so that shifting a word by its full width of 32 stays defined;
    // ALL trims the result to W bits.
    constexpr uint64_t ALL = (uint64_t(1) << W) - 1;
    const int n = int8_t(count);
    const uint64_t ux = x;
    const bool negative = sign_of(x);
    uint64_t r;
    if (n == 0) {
        r = ux;
        c.flag_cy = c.flag_ov = 0;
    } else if (n > 0) {
        if (unsigned(n) <= W) {
            r = (ux << n) & ALL;
            c.flag_cy = (ux >> (W - n)) & 1;
            // top_mask covers the n bits about to leave, and OV stays clear if they all equal the
            // sign bit. Byte 0xC1 shifted by 2 loses 11 and gives 0x04 with CY set and OV clear,
            // while 0x81 loses 10 and sets OV.
            const uint64_t top_mask = ALL & ~((uint64_t(1) << (W - n)) - 1);
            const uint64_t top = ux & top_mask;
            c.flag_ov = negative ? top != top_mask : top != 0;
        } else {
            // Every bit shifted out; the last ones out were zeros shifted in.
            r = 0;
            c.flag_cy = 0;
            c.flag_ov = ux != 0;
        }
    } else {
        const unsigned m = unsigned(-n);
        const uint64_t fill = negative ? ALL : 0;
        if (m < W) {
            // Widening through the signed type copies the sign into the freed bits: byte 0x86
            // shifted right by 2 gives 0xE1, and CY takes bit 1, the last one out.
            r = uint64_t(int64_t(as_signed(x)) >> m) & ALL;
            c.flag_cy = (ux >> (m - 1)) & 1;
        } else {
            r = fill;
            // At m == W the last bit out is the old sign bit; beyond that, copies of the sign keep
            // leaving.
            c.flag_cy = m == W ? ((ux >> (W - 1)) & 1) : negative;
        }
        c.flag_ov = 0;
    }
    set_sz(c, T(r));
    return T(r);
}

// Logical shift: zeros enter from either side. Byte 0x81 with count 0xFF, that is -1, gives 0x40
// with CY set. With count 8 it gives 0, and CY is the old bit 0, here 1.
template <class T> T shl(v60_device& c, T x, uint8_t count) {
    constexpr unsigned W = width<T>;
    constexpr uint64_t ALL = (uint64_t(1) << W) - 1;
    const int n = int8_t(count);
    const uint64_t ux = x;
    uint64_t r;
    if (n == 0) {
        r = ux;
        c.flag_cy = 0;
    } else if (n > 0) {
        // Counts past the width shift everything out, one bit at a time.
        r = unsigned(n) <= W ? (ux << n) & ALL : 0;
        c.flag_cy = unsigned(n) <= W ? (ux >> (W - n)) & 1 : 0;
    } else {
        const unsigned m = unsigned(-n);
        r = m <= W ? ux >> m : 0;
        c.flag_cy = m <= W ? (ux >> (m - 1)) & 1 : 0;
    }
    c.flag_ov = 0;
    set_sz(c, T(r));
    return T(r);
}

// A count of 0 returns x directly, because the other branch would shift by the full width, which
// is undefined for a 32-bit value.
template <class T> T rotate_left(T x, unsigned k) {
    k %= width<T>;
    return k ? T((x << k) | (x >> (width<T> - k))) : x;
}

template <class T> T rot(v60_device& c, T x, uint8_t count) {
    const int n = int8_t(count);
    T r = x;
    if (n > 0) {
        r = rotate_left(x, unsigned(n));
        // After a left rotation the last bit to go round sits in bit 0, after a right one in the
        // top bit, and CY copies it from there.
        c.flag_cy = r & 1;
    } else if (n < 0) {
        const unsigned steps = unsigned(-n) % width<T>;
        // A right rotation is done as a left one by the rest of the width: 3 to the right on a
        // byte is 5 to the left. The outer modulo turns a full width back into 0.
        r = rotate_left(x, (width<T> - steps) % width<T>);
        c.flag_cy = sign_of(r);
    } else {
        c.flag_cy = 0;
    }
    c.flag_ov = 0;
    set_sz(c, r);
    return r;
}

template <class T> T rotc(v60_device& c, T x, uint8_t count) {
    // The carry joins the value as its top bit: a rotation of W + 1 bits.
    constexpr unsigned W = width<T>;
    constexpr uint64_t ALL = (uint64_t(1) << (W + 1)) - 1;
    const int n = int8_t(count);
    // Byte 0x01 with CY set starts as 0x101. One step left gives 0x003 within 9 bits, so the
    // result is 0x03 with CY clear.
    uint64_t v = (uint64_t(c.flag_cy ? 1 : 0) << W) | x;
    if (n > 0) {
        const unsigned k = unsigned(n) % (W + 1);
        v = ((v << k) | (v >> (W + 1 - k))) & ALL;
    } else if (n < 0 && n != -128) {
        const unsigned k = unsigned(-n) % (W + 1);
        v = ((v >> k) | (v << (W + 1 - k))) & ALL;
    } else if (n == 0) {
        v &= ~(uint64_t(1) << W);
    }
    const T r = T(v);
    c.flag_cy = (v >> W) & 1;
    c.flag_ov = 0;
    set_sz(c, r);
    return r;
}

// ---- 64-bit operands: a register pair (Rn low, Rn+1 high) or two words ----

uint64_t load64(v60_device& c, uint32_t place, uint8_t is_reg) {
    if (is_reg) {
        const unsigned n = place & 31;
        return c.reg[n] | (uint64_t(c.reg[n + 1]) << 32);
    }
    // The low word sits at the lower address; store64 has to keep the same order.
    return v60_read<uint32_t>(*c.program, place) | (uint64_t(v60_read<uint32_t>(*c.program, place + 4)) << 32);
}

void store64(v60_device& c, uint32_t place, uint8_t is_reg, uint32_t low, uint32_t high) {
    if (is_reg) {
        const unsigned n = place & 31;
        c.reg[n] = low;
        c.reg[n + 1] = high;
    } else {
        v60_write<uint32_t>(*c.program, place, low);
        v60_write<uint32_t>(*c.program, place + 4, high);
    }
}

template <bool SIGNED> uint32_t mulx(v60_device& c) {
    v60_f12_decode<READ, ADDRESS>(c, SIZE_W, SIZE_D);
    const uint32_t s = c.m_operand1;
    // The low word of the destination is the factor; the high word is overwritten, unread, by the
    // upper half of the product.
    const uint32_t d = v60_load_place<uint32_t>(c, c.m_operand2, c.m_operand2_is_reg);
    const uint64_t p = SIGNED ? uint64_t(int64_t(int32_t(s)) * int64_t(int32_t(d))) : uint64_t(s) * d;
    // S and Z describe all 64 bits. 0xFFFFFFFF * 2 is -2 when signed, so S is set, but 0x1FFFFFFFE
    // when unsigned, so S is clear.
    c.flag_s = (p >> 63) & 1;
    c.flag_z = p == 0;
    store64(c, c.m_operand2, c.m_operand2_is_reg, uint32_t(p), uint32_t(p >> 32));
    return v60_f12_length(c);
}

template <bool SIGNED> uint32_t divx(v60_device& c) {
    v60_f12_decode<READ, ADDRESS>(c, SIZE_W, SIZE_D);
    const uint32_t s = c.m_operand1;
    const uint64_t a = load64(c, c.m_operand2, c.m_operand2_is_reg);
    // A zero divisor leaves the destination as it is and sets S and Z from its low half.
    if (s == 0) {
        set_sz(c, uint32_t(a));
        return v60_f12_length(c);
    }
    uint64_t q, rm;
    if constexpr (SIGNED) {
        const int64_t sa = int64_t(a), sb = int32_t(s);
        if (sb == -1) {
            // Negation in unsigned arithmetic: -2^63 / -1 must not trap.
            q = 0 - a;
            rm = 0;
        } else {
            q = uint64_t(sa / sb);
            rm = uint64_t(sa % sb);
        }
    } else {
        q = a / s;
        rm = a % s;
    }
    // The low half and the flags take the low 32 bits of the quotient, and the high half takes the
    // remainder: 100 / 7 stores 14 low and 2 high.
    set_sz(c, uint32_t(q));
    store64(c, c.m_operand2, c.m_operand2_is_reg, uint32_t(q), uint32_t(rm));
    return v60_f12_length(c);
}

// ---- Single bits ----

template <class OP> uint32_t bit_rmw(v60_device& c, OP op) {
    // CY reports the bit as it was before op changes it, and Z is its inverse. The bit number
    // wraps at 32, so 35 means bit 3.
    return rmw<uint32_t, uint32_t>(c, [&](uint32_t d, uint32_t s) {
        const uint32_t bit = uint32_t(1) << (s & 31);
        c.flag_cy = (d & bit) != 0;
        c.flag_z = !c.flag_cy;
        return op(d, bit);
    });
}

// ---- Port I/O ----

template <class T> T io_read(v60_device& c, uint32_t port) {
    return v60_read<T>(*c.io, port);
}

template <class T> uint32_t in(v60_device& c) {
    v60_f12_decode_first<ADDRESS>(c, size_code<T>);
    const T v = io_read<T>(c, c.m_operand1);
    // This check comes before the second operand is decoded or written, so a repeat finds the
    // destination untouched.
    if (c.io_retry) {
        // No data yet: run the whole instruction again.
        c.io_retry = 0;
        return 0;
    }
    v60_set_write_value<T>(c, v);
    c.F12WriteSecondOperand(size_code<T>);
    return v60_f12_length(c);
}

template <class T> uint32_t out(v60_device& c) {
    v60_f12_decode<READ, ADDRESS>(c, size_code<T>, SIZE_W);
    v60_write<T>(*c.io, c.m_operand2, T(c.m_operand1));
    return v60_f12_length(c);
}

template <class T> uint32_t xch(v60_device& c) {
    v60_f12_decode<ADDRESS, ADDRESS>(c, size_code<T>, size_code<T>);
    // Both values are loaded before either is stored, or the first store would destroy a value
    // still needed.
    const T first = v60_load_place<T>(c, c.m_operand1, c.m_operand1_is_reg);
    const T second = v60_load_place<T>(c, c.m_operand2, c.m_operand2_is_reg);
    v60_store_place<T>(c, c.m_operand1, c.m_operand1_is_reg, second);
    v60_store_place<T>(c, c.m_operand2, c.m_operand2_is_reg, first);
    return v60_f12_length(c);
}

template <class T> uint32_t movea(v60_device& c) {
    v60_f12_decode_first<ADDRESS>(c, size_code<T>);
    c.m_write_word = c.m_operand1;
    c.F12WriteSecondOperand(SIZE_W);
    return v60_f12_length(c);
}

// Truncating move: OV tells whether the signed value fits the smaller size.
template <class S, class D> uint32_t movt(v60_device& c) {
    return one_way<S, D>(c, [&](S s) {
        const auto v = as_signed(s);
        // Halfword 0x0080 is 128, above the byte maximum of 127, so OV is set; 0xFF80 is -128 and
        // fits. Both store 0x80.
        c.flag_ov = v < std::numeric_limits<std::make_signed_t<D>>::min() ||
                    v > std::numeric_limits<std::make_signed_t<D>>::max();
        return D(s);
    });
}

// Compare: the flags of destination - source, nothing stored.
template <class T> uint32_t cmp(v60_device& c) {
    v60_f12_decode<READ, READ>(c, size_code<T>, size_code<T>);
    alu_sub<T>(c, T(c.m_operand2), T(c.m_operand1), 0);
    return v60_f12_length(c);
}

// Only the PSW bits in the mask change; bits 24-31 are never in it, so the
// stack pointer never switches here.
uint32_t updpsw(v60_device& c, uint32_t mask_bits) {
    v60_f12_decode<READ, READ>(c, SIZE_W, SIZE_W);
    // The second operand is the mask and the first supplies the new bits: 0x0F with mask 0x03 sets
    // PSW bits 0 and 1 and leaves the rest.
    const uint32_t mask = c.m_operand2 & mask_bits;
    const uint32_t value = c.m_operand1 & mask;
    c.v60WritePSW((c.v60ReadPSW() & ~mask) | value);
    return v60_f12_length(c);
}

// The operands matter for the length alone; the answer is fixed at Z set, CY and S clear.
uint32_t chka(v60_device& c) {
    v60_f12_decode<READ, READ>(c, SIZE_B, SIZE_B);
    c.flag_cy = 0;
    c.flag_s = 0;
    c.flag_z = 1;
    return v60_f12_length(c);
}

// body is the name of a macro that takes a type, so one line yields the byte, halfword and word
// methods.
#define V60_BHW(name, body)                                     \
    uint32_t v60_device::name##B() { return body(uint8_t); }    \
    uint32_t v60_device::name##H() { return body(uint16_t); }   \
    uint32_t v60_device::name##W() { return body(uint32_t); }

} // namespace

// ---- Arithmetic and logic ----

#define ADD_BODY(T) rmw<T, T>(*this, [this](T d, T s) { return alu_add<T>(*this, d, s, 0); })
// The old carry is passed as an argument, so it is read before alu_add sets the new one.
#define ADDC_BODY(T) rmw<T, T>(*this, [this](T d, T s) { return alu_add<T>(*this, d, s, flag_cy ? 1 : 0); })
#define SUB_BODY(T) rmw<T, T>(*this, [this](T d, T s) { return alu_sub<T>(*this, d, s, 0); })
#define SUBC_BODY(T) rmw<T, T>(*this, [this](T d, T s) { return alu_sub<T>(*this, d, s, flag_cy ? 1 : 0); })
#define AND_BODY(T) rmw<T, T>(*this, [this](T d, T s) { return alu_logic<T>(*this, T(d & s)); })
#define OR_BODY(T) rmw<T, T>(*this, [this](T d, T s) { return alu_logic<T>(*this, T(d | s)); })
#define XOR_BODY(T) rmw<T, T>(*this, [this](T d, T s) { return alu_logic<T>(*this, T(d ^ s)); })
#define MUL_BODY(T) rmw<T, T>(*this, [this](T d, T s) { return mul<T>(*this, d, s); })
#define MULU_BODY(T) rmw<T, T>(*this, [this](T d, T s) { return mulu<T>(*this, d, s); })
#define DIV_BODY(T) rmw<T, T>(*this, [this](T d, T s) { return div<T>(*this, d, s); })
#define DIVU_BODY(T) rmw<T, T>(*this, [this](T d, T s) { return divu<T>(*this, d, s); })
#define REM_BODY(T) rmw<T, T>(*this, [this](T d, T s) { return rem<T>(*this, d, s); })
#define REMU_BODY(T) rmw<T, T>(*this, [this](T d, T s) { return remu<T>(*this, d, s); })
// The shift count is a byte for each destination size, hence uint8_t as the source type.
#define SHA_BODY(T) rmw<uint8_t, T>(*this, [this](T d, uint8_t n) { return sha<T>(*this, d, n); })
#define SHL_BODY(T) rmw<uint8_t, T>(*this, [this](T d, uint8_t n) { return shl<T>(*this, d, n); })
#define ROT_BODY(T) rmw<uint8_t, T>(*this, [this](T d, uint8_t n) { return rot<T>(*this, d, n); })
#define ROTC_BODY(T) rmw<uint8_t, T>(*this, [this](T d, uint8_t n) { return rotc<T>(*this, d, n); })

V60_BHW(opADD, ADD_BODY)
V60_BHW(opADDC, ADDC_BODY)
V60_BHW(opSUB, SUB_BODY)
V60_BHW(opSUBC, SUBC_BODY)
V60_BHW(opAND, AND_BODY)
V60_BHW(opOR, OR_BODY)
V60_BHW(opXOR, XOR_BODY)
V60_BHW(opMUL, MUL_BODY)
V60_BHW(opMULU, MULU_BODY)
V60_BHW(opDIV, DIV_BODY)
V60_BHW(opDIVU, DIVU_BODY)
V60_BHW(opREM, REM_BODY)
V60_BHW(opREMU, REMU_BODY)
V60_BHW(opSHA, SHA_BODY)
V60_BHW(opSHL, SHL_BODY)
V60_BHW(opROT, ROT_BODY)
V60_BHW(opROTC, ROTC_BODY)

uint32_t v60_device::opCMPB() { return cmp<uint8_t>(*this); }
uint32_t v60_device::opCMPH() { return cmp<uint16_t>(*this); }
uint32_t v60_device::opCMPW() { return cmp<uint32_t>(*this); }

#define NOT_BODY(T) one_way<T, T>(*this, [this](T s) { return alu_logic<T>(*this, T(~s)); })
// Flags of 0 - s: a nonzero s borrows, and the most negative value overflows, as byte 0x80 negates
// to 0x80.
#define NEG_BODY(T)                                  \
    one_way<T, T>(*this, [this](T s) {               \
        const T r = T(0 - s);                        \
        flag_cy = s != 0;                            \
        flag_ov = s == sign_bit<T>;                  \
        set_sz(*this, r);                            \
        return r;                                    \
    })
#define MOV_BODY(T) one_way<T, T>(*this, [](T s) { return s; })
V60_BHW(opNOT, NOT_BODY)
V60_BHW(opNEG, NEG_BODY)
V60_BHW(opMOV, MOV_BODY)

uint32_t v60_device::opMULX() { return mulx<true>(*this); }
uint32_t v60_device::opMULUX() { return mulx<false>(*this); }
uint32_t v60_device::opDIVX() { return divx<true>(*this); }
uint32_t v60_device::opDIVUX() { return divx<false>(*this); }

// ---- Single bits ----

uint32_t v60_device::opTEST1() {
    v60_f12_decode<READ, READ>(*this, SIZE_W, SIZE_W);
    flag_cy = (m_operand2 >> (m_operand1 & 31)) & 1;
    flag_z = !flag_cy;
    return v60_f12_length(*this);
}

uint32_t v60_device::opSET1() { return bit_rmw(*this, [](uint32_t d, uint32_t bit) { return d | bit; }); }
uint32_t v60_device::opCLR1() { return bit_rmw(*this, [](uint32_t d, uint32_t bit) { return d & ~bit; }); }
uint32_t v60_device::opNOT1() { return bit_rmw(*this, [](uint32_t d, uint32_t bit) { return d ^ bit; }); }

// ---- Moves ----

uint32_t v60_device::opMOVSBH() { return one_way<uint8_t, uint16_t>(*this, [](uint8_t s) { return uint16_t(int8_t(s)); }); }
// Going through int8_t copies the sign: 0x80 becomes 0xFFFFFF80, where opMOVZBW gives 0x00000080.
uint32_t v60_device::opMOVSBW() { return one_way<uint8_t, uint32_t>(*this, [](uint8_t s) { return uint32_t(int8_t(s)); }); }
uint32_t v60_device::opMOVSHW() { return one_way<uint16_t, uint32_t>(*this, [](uint16_t s) { return uint32_t(int16_t(s)); }); }
uint32_t v60_device::opMOVZBH() { return one_way<uint8_t, uint16_t>(*this, [](uint8_t s) { return uint16_t(s); }); }
uint32_t v60_device::opMOVZBW() { return one_way<uint8_t, uint32_t>(*this, [](uint8_t s) { return uint32_t(s); }); }
uint32_t v60_device::opMOVZHW() { return one_way<uint16_t, uint32_t>(*this, [](uint16_t s) { return uint32_t(s); }); }
uint32_t v60_device::opMOVTHB() { return movt<uint16_t, uint8_t>(*this); }
uint32_t v60_device::opMOVTWB() { return movt<uint32_t, uint8_t>(*this); }
uint32_t v60_device::opMOVTWH() { return movt<uint32_t, uint16_t>(*this); }
uint32_t v60_device::opMOVEAB() { return movea<uint8_t>(*this); }
uint32_t v60_device::opMOVEAH() { return movea<uint16_t>(*this); }
uint32_t v60_device::opMOVEAW() { return movea<uint32_t>(*this); }
uint32_t v60_device::opXCHB() { return xch<uint8_t>(*this); }
uint32_t v60_device::opXCHH() { return xch<uint16_t>(*this); }
uint32_t v60_device::opXCHW() { return xch<uint32_t>(*this); }

uint32_t v60_device::opMOVD() {
    v60_f12_decode<ADDRESS, ADDRESS>(*this, SIZE_D, SIZE_D);
    // The whole source is loaded before the first store, so overlapping pairs such as R0:R1 to
    // R1:R2 copy correctly.
    const uint64_t v = load64(*this, m_operand1, m_operand1_is_reg);
    store64(*this, m_operand2, m_operand2_is_reg, uint32_t(v), uint32_t(v >> 32));
    return v60_f12_length(*this);
}

uint32_t v60_device::opRVBIT() {
    return one_way<uint8_t, uint8_t>(*this, [](uint8_t s) {
        uint8_t r = 0;
        // Bit i moves to bit 7 - i, so 0x16 becomes 0x68.
        for (int i = 0; i < 8; ++i) r |= uint8_t(((s >> i) & 1) << (7 - i));
        return r;
    });
}

uint32_t v60_device::opRVBYT() {
    return one_way<uint32_t, uint32_t>(*this, [](uint32_t s) { return __builtin_bswap32(s); });
}

uint32_t v60_device::opSETF() {
    return one_way<uint8_t, uint8_t>(*this, [this](uint8_t s) {
        // The flags are brought to 0 or 1 before v60_condition sees them. With s = 4 the result is
        // 1 exactly when BE would branch.
        flag_cy = flag_cy != 0;
        flag_ov = flag_ov != 0;
        flag_s = flag_s != 0;
        flag_z = flag_z != 0;
        return uint8_t(v60_condition(*this, s & 15) ? 1 : 0);
    });
}

// ---- Ports ----

uint32_t v60_device::opINB() { return in<uint8_t>(*this); }
uint32_t v60_device::opINH() { return in<uint16_t>(*this); }
uint32_t v60_device::opINW() { return in<uint32_t>(*this); }
uint32_t v60_device::opOUTB() { return out<uint8_t>(*this); }
uint32_t v60_device::opOUTH() { return out<uint16_t>(*this); }
uint32_t v60_device::opOUTW() { return out<uint32_t>(*this); }

// ---- System ----

uint32_t v60_device::opLDPR() {
    v60_f12_decode<ADDRESS, READ>(*this, SIZE_W, SIZE_W);
    // Numbers 0 to 28 select reg[36] to reg[64], here and in opSTPR; the check keeps the index in
    // that range.
    if (m_operand2 > 28) v60_fatal("Invalid operand on LDPR PC=%x\n", reg[R_PC]);
    // A memory operand loads its address, as the chip's microcode does.
    reg[36 + m_operand2] = m_operand1_is_reg ? reg[m_operand1 & 31] : m_operand1;
    return v60_f12_length(*this);
}

uint32_t v60_device::opSTPR() {
    v60_f12_decode_first<READ>(*this, SIZE_W);
    if (m_operand1 > 28) v60_fatal("Invalid operand on STPR PC=%x\n", reg[R_PC]);
    m_write_word = reg[36 + m_operand1];
    F12WriteSecondOperand(SIZE_W);
    return v60_f12_length(*this);
}

// The word form can change the low 24 bits of the PSW, the halfword form the low 16.
uint32_t v60_device::opUPDPSWW() { return updpsw(*this, 0xFFFFFF); }
uint32_t v60_device::opUPDPSWH() { return updpsw(*this, 0xFFFF); }

uint32_t v60_device::opLDTASK() {
    v60_f12_decode<ADDRESS, READ>(*this, SIZE_W, SIZE_W);
    const uint32_t mask = m_operand1;
    // A PSW write can switch stacks, so it is done before the new stack pointers arrive.
    v60WritePSW(v60ReadPSW() & ~PSW_IS);
    reg[R_TR] = m_operand2;
    uint32_t a = m_operand2;
    auto next = [&] {
        const uint32_t v = v60_read<uint32_t>(*program, a);
        a += 4;
        return v;
    };
    // The reads must follow the write order of opSTTASK, with the same registers and SYCW bits
    // selected, or later words land in the wrong registers.
    reg[R_TKCW] = next();
    for (int i = 0; i < 4; ++i)
        if (reg[R_SYCW] & (0x100u << i)) reg[R_L0SP + i] = next();
    // The banked stack pointers are loaded by now, so the working SP can be taken from them.
    v60ReloadStack();
    for (int i = 0; i <= 30; ++i)
        if (mask & (1u << i)) reg[i] = next();
    return v60_f12_length(*this);
}

uint32_t v60_device::opCHLVL() {
    v60_f12_decode<READ, READ>(*this, SIZE_B, SIZE_B);
    const uint32_t level = m_operand1;
    if (level > 3) v60_fatal("Illegal data field on opCHLVL, PC=%x\n", reg[R_PC]);
    // Changing the PSW first puts the frame on the stack it selects. For level 2 the code word is
    // 0x1A000008 and PC comes from table offset 0x68. The second operand is one word more than
    // opTRAP pushes, so a return has to drop 8 bytes.
    const uint32_t old_psw = v60_update_psw_for_exception(0, int(level));
    v60_push(*this, m_operand2);
    v60_push(*this, 0x18000008 + level * 0x1000000);
    v60_push(*this, old_psw);
    v60_push(*this, reg[R_PC] + v60_f12_length(*this));
    reg[R_PC] = v60_read<uint32_t>(*program, ((reg[R_SBR] & 0xFFF000) + 0x60 + 4 * level) & 0xFFFFFC);
    return 0;
}

uint32_t v60_device::opCHKAR() { return chka(*this); }
uint32_t v60_device::opCHKAW() { return chka(*this); }
uint32_t v60_device::opCHKAE() { return chka(*this); }

uint32_t v60_device::opCALL() {
    v60_f12_decode<ADDRESS, ADDRESS>(*this, SIZE_B, SIZE_W);
    // Both operands are resolved before SP and AP change, so they see the old values. AP is pushed
    // before the return address because opRET pops them in reverse.
    v60_push(*this, reg[R_AP]);
    reg[R_AP] = m_operand2;
    v60_push(*this, reg[R_PC] + v60_f12_length(*this));
    reg[R_PC] = m_operand1;
    return 0;
}
