// Single-precision floating point (opcodes 5C and 5F): IEEE-754 bit
// patterns in registers and memory words, host single-precision arithmetic
// with its default rounding, no traps. Only CY, OV, S and Z change.
#include "cpu/v60.h"
#include "cpu/v60_internal.h"

#include <bit>
#include <cmath>
#include <cstdint>

using namespace v60_detail;

namespace {

float as_float(uint32_t bits) { return std::bit_cast<float>(bits); }
uint32_t bits_of(float f) { return std::bit_cast<uint32_t>(f); }

uint32_t f2_length(const v60_device& c) { return 2 + c.m_am_length1 + c.m_am_length2; }

// Arithmetic form: x = first operand (a value), d = the float at the second
// operand's place, r = op(d, x) stored back there.
template <class OP> uint32_t arithmetic(v60_device& c, uint8_t first_size, OP op) {
    c.F2DecodeFirstOperand(&v60_device::ReadAM, first_size);
    c.F2DecodeSecondOperand(&v60_device::ReadAMAddress, SIZE_W);
    const uint32_t d = v60_load_place<uint32_t>(c, c.m_operand2, c.m_operand2_is_reg);
    const uint32_t r = bits_of(op(as_float(d), c.m_operand1));
    c.flag_cy = 0;
    c.flag_ov = 0;
    c.flag_s = r >> 31;
    c.flag_z = r == 0; // all 32 bits: -0 leaves Z clear
    v60_store_place<uint32_t>(c, c.m_operand2, c.m_operand2_is_reg, r);
    return f2_length(c);
}

// Sign-bit operations: r computed from x alone, flags from x and r.
template <class OP> uint32_t sign_op(v60_device& c, OP op) {
    c.F2DecodeFirstOperand(&v60_device::ReadAM, SIZE_W);
    c.F2DecodeSecondOperand(&v60_device::ReadAMAddress, SIZE_W);
    const uint32_t r = op(c.m_operand1);
    v60_store_place<uint32_t>(c, c.m_operand2, c.m_operand2_is_reg, r);
    return f2_length(c);
}

// One-way form: the first operand's word becomes `result`, written to the
// second operand.
uint32_t write_result(v60_device& c, uint32_t result) {
    c.m_write_word = result;
    c.F2WriteSecondOperand(SIZE_W);
    return f2_length(c);
}

} // namespace

uint32_t v60_device::opADDFS() {
    return arithmetic(*this, SIZE_W, [](float d, uint32_t x) { return d + as_float(x); });
}

uint32_t v60_device::opSUBFS() {
    return arithmetic(*this, SIZE_W, [](float d, uint32_t x) { return d - as_float(x); });
}

uint32_t v60_device::opMULFS() {
    return arithmetic(*this, SIZE_W, [](float d, uint32_t x) { return d * as_float(x); });
}

uint32_t v60_device::opDIVFS() {
    return arithmetic(*this, SIZE_W, [](float d, uint32_t x) { return d / as_float(x); });
}

uint32_t v60_device::opSCLFS() {
    // A power-of-two scale rounded once (ldexp is exact but for the final
    // rounding of an overflowing or subnormal result).
    return arithmetic(*this, SIZE_H, [](float d, uint32_t n) { return std::ldexp(d, int(int16_t(n))); });
}

uint32_t v60_device::opNEGFS() {
    return sign_op(*this, [this](uint32_t xb) {
        const uint32_t rb = xb ^ 0x80000000;
        const float x = as_float(xb), r = as_float(rb);
        flag_cy = x > r;
        flag_ov = 0;
        flag_s = rb >> 31;
        flag_z = r == x;
        return rb;
    });
}

uint32_t v60_device::opABSFS() {
    return sign_op(*this, [this](uint32_t xb) {
        const float x = as_float(xb), minus = -x;
        const uint32_t rb = minus > x ? bits_of(minus) : xb;
        flag_cy = 0;
        flag_ov = 0;
        flag_s = rb >> 31;
        flag_z = minus == x;
        return rb;
    });
}

uint32_t v60_device::opMOVFS() {
    F2DecodeFirstOperand(&v60_device::ReadAM, SIZE_W);
    return write_result(*this, m_operand1);
}

uint32_t v60_device::opCMPF() {
    F2DecodeFirstOperand(&v60_device::ReadAM, SIZE_W);
    F2DecodeSecondOperand(&v60_device::ReadAM, SIZE_W);
    const float t = as_float(m_operand2) - as_float(m_operand1);
    flag_z = t == 0.0f;
    flag_s = t < 0.0f;
    flag_cy = 0;
    flag_ov = 0;
    return f2_length(*this);
}

uint32_t v60_device::opCVTWS() {
    F2DecodeFirstOperand(&v60_device::ReadAM, SIZE_W);
    const int32_t i = int32_t(m_operand1);
    const uint32_t r = bits_of(float(i));
    flag_cy = i < 0;
    flag_ov = 0;
    flag_s = r >> 31;
    flag_z = i == 0;
    return write_result(*this, r);
}

uint32_t v60_device::opCVTSW() {
    F2DecodeFirstOperand(&v60_device::ReadAM, SIZE_W);
    const float x = as_float(m_operand1);
    float y;
    switch (reg[R_TKCW] & 7) {
    case 0: y = std::round(x); break; // halfway cases away from zero
    case 1: y = std::floor(x); break;
    case 2: y = std::ceil(x); break;
    default: y = std::trunc(x); break;
    }
    // NaN and magnitudes of 2^63 or more give the most negative 64-bit
    // value; converting them directly would be undefined on the host.
    const int64_t wide = (std::isnan(y) || std::fabs(y) >= 9223372036854775808.0f) ? INT64_MIN : int64_t(y);
    const uint32_t word = uint32_t(uint64_t(wide));
    flag_s = word >> 31;
    flag_z = word == 0;
    // OV: the 32-bit result's sign disagrees with y.
    flag_ov = (flag_s && y >= 0.0f) || (!flag_s && y <= -1.0f);
    return write_result(*this, word);
}
