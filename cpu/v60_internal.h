#pragma once
// Helpers shared by the V60's source files: memory access at an operand
// size, flag setting, conditions, the stack, and the operand decoders of the
// two-operand formats (inline so that the constant decoder arguments fold).
#include "cpu/v60.h"

#include <type_traits>

namespace v60_detail {

constexpr uint32_t ADDRESS_MASK = 0xFFFFFF;

constexpr uint32_t PSW_IE = 1u << 18;  // maskable interrupts enabled
constexpr uint32_t PSW_IS = 1u << 28;  // interrupt stack selected

// The unconditional short and long branches.
constexpr uint8_t OP_BR8 = 0x6A, OP_BR16 = 0x7A;

// Operand sizes as the decoders take them.
constexpr uint8_t SIZE_B = 0, SIZE_H = 1, SIZE_W = 2, SIZE_D = 3;

template <class T> constexpr uint8_t size_code = sizeof(T) == 1 ? SIZE_B : sizeof(T) == 2 ? SIZE_H : SIZE_W;
template <class T> constexpr unsigned width = sizeof(T) * 8;
template <class T> constexpr T sign_bit = T(T(1) << (width<T> - 1));

template <class T> constexpr uint8_t sign_of(T v) { return (v & sign_bit<T>) ? 1 : 0; }

// Two's complement view of an unsigned value of the same width.
template <class T> constexpr std::make_signed_t<T> as_signed(T v) { return static_cast<std::make_signed_t<T>>(v); }

inline uint32_t pc(const v60_device& c) { return c.reg[v60_device::R_PC]; }

// S and Z from a result; the instruction sets CY and OV itself.
template <class T> void set_sz(v60_device& c, T r) {
    c.flag_s = sign_of(r);
    c.flag_z = r == 0;
}

// The flag rules of addition, subtraction and the logic operations: the
// interpreter's handlers and the recompiler's inline forms share them.
template <class T> T alu_add(v60_device& c, T d, T s, unsigned carry) {
    const uint64_t full = uint64_t(d) + s + carry;
    const T r = T(full);
    c.flag_cy = (full >> width<T>) != 0;
    c.flag_ov = sign_of(T((d ^ r) & (s ^ r)));
    set_sz(c, r);
    return r;
}

template <class T> T alu_sub(v60_device& c, T d, T s, unsigned borrow) {
    const T r = T(d - s - borrow);
    c.flag_cy = uint64_t(d) < uint64_t(s) + borrow;
    c.flag_ov = sign_of(T((d ^ r) & (d ^ s)));
    set_sz(c, r);
    return r;
}

template <class T> T alu_logic(v60_device& c, T r) {
    c.flag_ov = 0;
    set_sz(c, r);
    return r;
}

} // namespace v60_detail

// ---- Memory through the program space, address masked to 24 bits ----

template <class T> inline T v60_read(const v60_space& s, uint32_t address) {
    address &= v60_detail::ADDRESS_MASK;
    if constexpr (sizeof(T) == 1) return s.read8(address);
    else if constexpr (sizeof(T) == 2) return s.read16(address);
    else return s.read32(address);
}

template <class T> inline void v60_write(const v60_space& s, uint32_t address, T value) {
    address &= v60_detail::ADDRESS_MASK;
    if constexpr (sizeof(T) == 1) s.write8(address, value);
    else if constexpr (sizeof(T) == 2) s.write16(address, value);
    else s.write32(address, value);
}

// Instruction-stream fields: through the fetch bus, address as computed.
template <class T> inline T v60_fetch(v60_bus* bus, uint32_t address) { return bus->fetch<T>(address); }

// A register viewed at an operand size: reads take the low bits, writes
// replace only them.
template <class T> inline T v60_reg_get(const uint32_t& r) { return static_cast<T>(r); }
template <class T> inline void v60_reg_set(uint32_t& r, T v) {
    if constexpr (sizeof(T) == 4) r = v;
    else r = (r & ~uint32_t(T(~T(0)))) | v;
}

// The sixteen branch conditions (flags may hold any non-zero value).
inline bool v60_condition(const v60_device& c, unsigned cond) {
    const bool cy = c.flag_cy, ov = c.flag_ov, s = c.flag_s, z = c.flag_z;
    switch (cond & 15) {
    case 0: return ov;
    case 1: return !ov;
    case 2: return cy;
    case 3: return !cy;
    case 4: return z;
    case 5: return !z;
    case 6: return cy || z;
    case 7: return !(cy || z);
    case 8: return s;
    case 9: return !s;
    case 10: return true;
    case 11: return false;
    case 12: return s != ov;
    case 13: return s == ov;
    case 14: return z || (s != ov);
    default: return !(z || (s != ov));
    }
}

inline void v60_push(v60_device& c, uint32_t value) {
    c.reg[v60_device::R_SP] -= 4;
    v60_write<uint32_t>(*c.program, c.reg[v60_device::R_SP], value);
}

inline uint32_t v60_pop(v60_device& c) {
    const uint32_t v = v60_read<uint32_t>(*c.program, c.reg[v60_device::R_SP]);
    c.reg[v60_device::R_SP] += 4;
    return v;
}

// ---- Two-operand formats (format byte at PC + 1) ----

// A register named in the format byte, read as a value zero-extended from
// the operand size; other sizes leave `current` as it is.
inline uint32_t v60_reg_value(const v60_device& c, unsigned r, uint8_t size, uint32_t current) {
    switch (size) {
    case 0: return c.reg[r] & 0xFF;
    case 1: return c.reg[r] & 0xFFFF;
    case 2: return c.reg[r];
    default: return current;
    }
}

// The operand decoders with the mode decoder fixed at compile time: the
// handlers' hot path. The members taking decoder pointers forward to them.
enum class v60_decoder { value, address };

template <v60_decoder D> [[gnu::always_inline]] inline uint32_t v60_decode_with(v60_device& c) {
    if constexpr (D == v60_decoder::value) return c.dispatch_am_quick<v60_device::AM_READ>();
    else return c.dispatch_am_quick<v60_device::AM_ADDRESS>();
}

template <v60_decoder D1>
[[gnu::always_inline]] inline void v60_f12_decode_first(v60_device& c, uint8_t size1) {
    const uint32_t pc = c.reg[v60_device::R_PC];
    c.m_format_byte = c.fetch_bus->fetch<uint8_t>(pc + 1);
    if (c.m_format_byte & 0xA0) {
        c.m_operand_size = size1;
        c.m_mode_m = (c.m_format_byte >> 6) & 1;
        c.m_mode_address = pc + 2;
        c.m_am_length1 = v60_decode_with<D1>(c);
        c.m_operand1 = c.m_am_value;
        c.m_operand1_is_reg = c.m_amflag;
    } else {
        const unsigned r = c.m_format_byte & 0x1F;
        if constexpr (D1 == v60_decoder::value) {
            c.m_operand1 = v60_reg_value(c, r, size1, c.m_operand1);
            c.m_operand1_is_reg = 0;
        } else {
            c.m_operand1 = r;
            c.m_operand1_is_reg = 1;
        }
        c.m_am_length1 = 0;
    }
}

template <v60_decoder D1, v60_decoder D2>
[[gnu::always_inline]] inline void v60_f12_decode(v60_device& c, uint8_t size1, uint8_t size2) {
    const uint32_t pc = c.reg[v60_device::R_PC];
    const uint8_t format = c.fetch_bus->fetch<uint8_t>(pc + 1);
    const unsigned r = format & 0x1F;
    auto field1 = [&](uint32_t address, uint8_t m) __attribute__((always_inline)) {
        c.m_operand_size = size1;
        c.m_mode_m = m;
        c.m_mode_address = address;
        c.m_am_length1 = v60_decode_with<D1>(c);
        c.m_operand1 = c.m_am_value;
        c.m_operand1_is_reg = c.m_amflag;
    };
    auto field2 = [&](uint32_t address, uint8_t m) __attribute__((always_inline)) {
        c.m_operand_size = size2;
        c.m_mode_m = m;
        c.m_mode_address = address;
        c.m_am_length2 = v60_decode_with<D2>(c);
        c.m_operand2 = c.m_am_value;
        c.m_operand2_is_reg = c.m_amflag;
    };
    if (format & 0x80) {
        field1(pc + 2, (format >> 6) & 1);
        field2(pc + 2 + c.m_am_length1, (format >> 5) & 1);
    } else if (format & 0x20) {
        // Register second operand: its number for the address decoder, its
        // value (the flag left as it was) otherwise.
        if constexpr (D2 == v60_decoder::address) {
            c.m_operand2 = r;
            c.m_operand2_is_reg = 1;
        } else {
            c.m_operand2 = v60_reg_value(c, r, size2, c.m_operand2);
        }
        c.m_am_length2 = 0;
        field1(pc + 2, (format >> 6) & 1);
    } else {
        if constexpr (D1 == v60_decoder::address) {
            c.m_operand1 = r;
            c.m_operand1_is_reg = 1;
        } else {
            c.m_operand1 = v60_reg_value(c, r, size1, c.m_operand1);
        }
        c.m_am_length1 = 0;
        field2(pc + 2, (format >> 6) & 1);
    }
}

inline v60_decoder v60_decoder_of(v60_device::am_decoder d) {
    return d == &v60_device::ReadAM ? v60_decoder::value : v60_decoder::address;
}

inline void v60_device::F12DecodeFirstOperand(am_decoder decoder1, uint8_t size1) {
    if (v60_decoder_of(decoder1) == v60_decoder::value) v60_f12_decode_first<v60_decoder::value>(*this, size1);
    else v60_f12_decode_first<v60_decoder::address>(*this, size1);
}

inline void v60_device::F12DecodeOperands(am_decoder decoder1, uint8_t size1, am_decoder decoder2, uint8_t size2) {
    using enum v60_decoder;
    const v60_decoder d1 = v60_decoder_of(decoder1), d2 = v60_decoder_of(decoder2);
    if (d1 == value && d2 == value) v60_f12_decode<value, value>(*this, size1, size2);
    else if (d1 == value) v60_f12_decode<value, address>(*this, size1, size2);
    else if (d2 == value) v60_f12_decode<address, value>(*this, size1, size2);
    else v60_f12_decode<address, address>(*this, size1, size2);
}

inline void v60_device::F12WriteSecondOperand(uint8_t size2) {
    const uint32_t pc = reg[R_PC];
    m_operand_size = size2;
    if (m_format_byte & 0x80) {
        m_mode_address = pc + 2 + m_am_length1;
        m_mode_m = (m_format_byte >> 5) & 1;
    } else if (m_format_byte & 0x20) {
        uint32_t& r = reg[m_format_byte & 0x1F];
        switch (size2) {
        case 0: v60_reg_set<uint8_t>(r, m_write_byte); break;
        case 1: v60_reg_set<uint16_t>(r, m_write_half); break;
        case 2: r = m_write_word; break;
        default: break;
        }
        m_am_length2 = 0;
        return;
    } else {
        m_mode_address = pc + 2;
        m_mode_m = (m_format_byte >> 6) & 1;
    }
    m_am_length2 = WriteAM();
}

// Length of a decoded two-operand instruction.
inline uint32_t v60_f12_length(const v60_device& c) { return 2 + c.m_am_length1 + c.m_am_length2; }

// Value and store of a decoded operand that is a register number (masked to
// the 32 general registers) or a memory address.
template <class T> inline T v60_load_place(v60_device& c, uint32_t place, uint8_t is_reg) {
    return is_reg ? v60_reg_get<T>(c.reg[place & 31]) : v60_read<T>(*c.program, place);
}

template <class T> inline void v60_store_place(v60_device& c, uint32_t place, uint8_t is_reg, T value) {
    if (is_reg) v60_reg_set<T>(c.reg[place & 31], value);
    else v60_write<T>(*c.program, place, value);
}

// The value to store by size, as the write decoders take it.
template <class T> inline void v60_set_write_value(v60_device& c, T v) {
    if constexpr (sizeof(T) == 1) c.m_write_byte = v;
    else if constexpr (sizeof(T) == 2) c.m_write_half = v;
    else c.m_write_word = v;
}

// ---- Floating-point format: both operands always in mode fields ----

inline void v60_device::F2DecodeFirstOperand(am_decoder decoder, uint8_t size) {
    m_operand_size = size;
    m_mode_m = (m_format_byte >> 6) & 1;
    m_mode_address = reg[R_PC] + 2;
    m_am_length1 = (this->*decoder)();
    m_operand1 = m_am_value;
    m_operand1_is_reg = m_amflag;
}

inline void v60_device::F2DecodeSecondOperand(am_decoder decoder, uint8_t size) {
    m_operand_size = size;
    m_mode_m = (m_format_byte >> 5) & 1;
    m_mode_address = reg[R_PC] + 2 + m_am_length1;
    m_am_length2 = (this->*decoder)();
    m_operand2 = m_am_value;
    m_operand2_is_reg = m_amflag;
}

inline void v60_device::F2WriteSecondOperand(uint8_t size) {
    m_operand_size = size;
    m_mode_address = reg[R_PC] + 2 + m_am_length1;
    m_mode_m = (m_format_byte >> 5) & 1;
    m_am_length2 = WriteAM();
}
