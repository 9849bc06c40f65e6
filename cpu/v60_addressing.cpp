// The five addressing-mode decoder families. Every mode is written once as a
// template over the family; the families differ only in what they do with
// the place a mode names:
//   - a byte address A (indirect, direct, autoincrement ... modes),
//   - a base plus a displacement (displacement and double-displacement
//     modes: the bit-read family counts that displacement in bits),
//   - a base plus an index register (indexed modes: the bit families take
//     the index as a bit number instead of scaling it).
#include "cpu/v60.h"
#include "cpu/v60_internal.h"

using namespace v60_detail;

namespace {

// The values double as template arguments and as indexes into FAMILY_NAME, so the order here and
// the order there must change together.
enum family : int { F_READ, F_BIT_READ, F_ADDRESS, F_BIT_ADDRESS, F_WRITE };

constexpr const char* FAMILY_NAME[] = {"AM1", "BAM1", "AM2", "BAM2", "AM3"};

constexpr bool is_bit(int f) { return f == F_BIT_READ || f == F_BIT_ADDRESS; }

// Being noreturn lets the error templates below keep the uint32_t signature of a decoder without
// returning a value. The number n tells in the message which error slot was reached.
[[noreturn]] void mode_error(const v60_device& c, int f, int n) {
    v60_fatal("CPU - %s - %d (PC=%06x)\n", FAMILY_NAME[f], n, c.reg[v60_device::R_PC]);
}

// D is an unsigned field type. Going through the signed type of the same width makes the widening
// copy the sign bit: the byte 0xFE becomes 0xFFFFFFFE, and adding that to base 0x1000 wraps to
// 0x0FFE, which is base - 2.
template <class D> uint32_t sign_extend(D raw) {
    return uint32_t(int32_t(std::make_signed_t<D>(raw)));
}

// Index scale and autoincrement step of the operand size; 0 = no step.
template <int F> uint32_t scale(uint8_t size) {
    switch (size) {
    case SIZE_B: return 1;
    case SIZE_H: return 2;
    case SIZE_W: return 4;
    // Doubleword has a step in the address family alone, which hands out a place without moving
    // data. at_address has no doubleword transfer for reads and writes, so the 0 tells at_index
    // and the auto modes to skip the access.
    case SIZE_D: return F == F_ADDRESS ? 8 : 0;
    default: return 0;
    }
}

// Bit-string (10) and bit-field (11) operands step by a byte or a word.
uint32_t bit_step(uint8_t size) { return size == 10 ? 1 : size == 11 ? 4 : 0; }

// ---- What each family does with a place ----

template <int F> void at_address(v60_device& c, uint32_t a) {
    // Byte and half operands are read at their own width, so they arrive in m_am_value without
    // sign extension. With a size outside the three cases there is no bus access and m_am_value
    // keeps its earlier contents.
    if constexpr (F == F_READ) {
        switch (c.m_operand_size) {
        case SIZE_B: c.m_am_value = v60_read<uint8_t>(*c.program, a); break;
        case SIZE_H: c.m_am_value = v60_read<uint16_t>(*c.program, a); break;
        case SIZE_W: c.m_am_value = v60_read<uint32_t>(*c.program, a); break;
        default: break;
        }
    } else if constexpr (F == F_WRITE) {
        // The value comes from the member that matches the operand size, so that member must be
        // filled before the decoder runs: decoding the operand is what performs the store.
        switch (c.m_operand_size) {
        case SIZE_B: v60_write<uint8_t>(*c.program, a, c.m_write_byte); break;
        case SIZE_H: v60_write<uint16_t>(*c.program, a, c.m_write_half); break;
        case SIZE_W: v60_write<uint32_t>(*c.program, a, c.m_write_word); break;
        default: break;
        }
    } else if constexpr (F == F_ADDRESS) {
        // m_amflag 0 says that m_am_value does not hold a register number; register_mode sets 1
        // for that case.
        c.m_amflag = 0;
        c.m_am_value = a;
    } else if constexpr (F == F_BIT_READ) {
        // The result is the whole 32-bit word at the place plus the bit number where the operand
        // starts in it. Both must be set, or a stale offset from an earlier operand would be used.
        c.m_am_value = v60_read<uint32_t>(*c.program, a);
        c.m_am_bit_offset = 0;
    } else {
        // The bit-address family reads nothing at the place itself. It reports byte address and
        // bit offset separately.
        c.m_amflag = 0;
        c.m_am_value = a;
        c.m_am_bit_offset = 0;
    }
}

template <int F, class D> void at_displacement(v60_device& c, uint32_t base, D raw) {
    // The displacement splits into whole bytes and a remaining bit: 0x1D (29) reads the word at
    // base + 3 and gives bit offset 5. Since nothing is sign-extended, the byte 0xFF means 255
    // bits forward, that is base + 31, bit 7.
    if constexpr (F == F_BIT_READ) {
        // A bit displacement: narrow fields are unsigned here.
        c.m_am_value = v60_read<uint32_t>(*c.program, base + (uint32_t(raw) >> 3));
        c.m_am_bit_offset = raw & 7;
    } else if constexpr (F == F_BIT_ADDRESS) {
        // Unlike the bit read, this keeps the base as it is and passes on the full signed bit
        // count, not reduced to 0..7. The byte 0xFF gives -1 here, where the bit read takes it as
        // 255.
        c.m_amflag = 0;
        c.m_am_value = base;
        c.m_am_bit_offset = sign_extend(raw);
    } else {
        at_address<F>(c, base + sign_extend(raw));
    }
}

// The index register number is in the first mode byte, which is still intact here because group6
// keeps the second byte in m_mode_byte2. Callers resolve any displacement or pointer first, so
// base is final apart from the index.
template <int F> void at_index(v60_device& c, uint32_t base) {
    const uint32_t x = c.reg[c.m_mode_byte & 0x1F];
    if constexpr (F == F_BIT_READ) {
        // An index of 29 reads the word at base + 3 with bit offset 5.
        c.m_am_value = v60_read<uint32_t>(*c.program, base + (x >> 3));
        c.m_am_bit_offset = x & 7;
    } else if constexpr (F == F_BIT_ADDRESS) {
        // The index is passed on unsplit, so the offset can be far larger than 31 and the user of
        // the pair has to apply it to the address.
        c.m_amflag = 0;
        c.m_am_value = base;
        c.m_am_bit_offset = x;
    } else {
        // The index counts operands, not bytes: with a half operand, base 0x2000 and index 3, the
        // place is 0x2006.
        const uint32_t s = scale<F>(c.m_operand_size);
        // Without a scale there is no place to compute. The value families do nothing, and the
        // address family clears m_amflag but leaves m_am_value as it was. The calling mode still
        // returns its full length, so decoding of the instruction stays in step.
        if (s == 0) {
            if constexpr (F == F_ADDRESS) c.m_amflag = 0;
            return;
        }
        at_address<F>(c, base + x * s);
    }
}

// ---- Fields ----

template <class D> D field(const v60_device& c, uint32_t offset) {
    // Offsets count from the first mode byte. Fields start at 1 in the plain modes and at 2 in the
    // indexed ones, where a second mode byte comes in between. Fields are part of the instruction
    // and so use the fetch bus.
    return v60_fetch<D>(c.fetch_bus, c.m_mode_address + offset);
}

// The pointers of the indirect modes are data, so they are read through the program space like
// operands, not through fetch_bus, even when their address is based on the PC.
uint32_t pointer(const v60_device& c, uint32_t a) { return v60_read<uint32_t>(*c.program, a); }

// Returns a reference because the auto modes and register writes change the register in place. The
// mask keeps the number within 0..31.
uint32_t& mode_reg(v60_device& c) { return c.reg[c.m_mode_byte & 0x1F]; }
// Valid only once group6 has stored the second mode byte; before that it would pick a register
// from an older operand.
uint32_t& base_reg2(v60_device& c) { return c.reg[c.m_mode_byte2 & 0x1F]; }

// ---- Modes ----

template <int F, class D, bool PC_BASE> uint32_t displacement(v60_device& c) {
    // With PC_BASE the mode was reached through group7, where the low five bits of the mode byte
    // select the mode and so cannot name a base register.
    at_displacement<F>(c, PC_BASE ? pc(c) : mode_reg(c), field<D>(c, 1));
    // Every mode returns the number of instruction bytes its operand takes, mode byte included: a
    // 16-bit displacement gives 3.
    return 1 + sizeof(D);
}

template <int F, class D, bool PC_BASE> uint32_t displacement_indirect(v60_device& c) {
    const uint32_t base = PC_BASE ? pc(c) : mode_reg(c);
    // This displacement locates a pointer, so it is a signed byte count in the bit families too.
    // The pointer's value is then the place itself, which gives those families bit offset 0.
    at_address<F>(c, pointer(c, base + sign_extend(field<D>(c, 1))));
    return 1 + sizeof(D);
}

template <int F, class D, bool PC_BASE> uint32_t double_displacement(v60_device& c) {
    const uint32_t base = PC_BASE ? pc(c) : mode_reg(c);
    // The first displacement finds the pointer and is in bytes for all families.
    const uint32_t p = pointer(c, base + sign_extend(field<D>(c, 1)));
    // The second displacement is applied to the pointer's value and goes through at_displacement,
    // so it is the one the bit families count in bits. With 16-bit fields the two sit at offsets 1
    // and 3, and the operand is 5 bytes long.
    at_displacement<F>(c, p, field<D>(c, 1 + sizeof(D)));
    return 1 + 2 * sizeof(D);
}

template <int F> uint32_t register_indirect(v60_device& c) {
    at_address<F>(c, mode_reg(c));
    return 1;
}

template <int F> uint32_t direct_address(v60_device& c) {
    at_address<F>(c, field<uint32_t>(c, 1));
    return 5;
}

template <int F> uint32_t direct_address_deferred(v60_device& c) {
    // The 32-bit field holds the address of a pointer, so this does one more memory read than
    // direct_address for the same 5 bytes.
    at_address<F>(c, pointer(c, field<uint32_t>(c, 1)));
    return 5;
}

template <int F> uint32_t error6(v60_device& c) { mode_error(c, F, 6); }

template <int F> uint32_t register_mode(v60_device& c) {
    // A register has no bit address, so the bit families end in error6. The branch is still needed
    // although their tables hold Error6 in this slot, because V60_AM_MODES defines a Register
    // member for each family.
    if constexpr (is_bit(F)) {
        return error6<F>(c);
    } else {
        uint32_t& r = mode_reg(c);
        if constexpr (F == F_READ) {
            switch (c.m_operand_size) {
            // Byte and half operands take the low part of the register and clear the rest,
            // matching what a memory read of that size delivers.
            case SIZE_B: c.m_am_value = r & 0xFF; break;
            case SIZE_H: c.m_am_value = r & 0xFFFF; break;
            case SIZE_W: c.m_am_value = r; break;
            default: break;
            }
        } else if constexpr (F == F_ADDRESS) {
            // m_am_value now holds the register number 0..31, not an address. Code that uses the
            // result must test m_amflag first, or it would access memory at a tiny address.
            c.m_amflag = 1;
            c.m_am_value = c.m_mode_byte & 0x1F;
        } else {
            switch (c.m_operand_size) {
            case SIZE_B: v60_reg_set<uint8_t>(r, c.m_write_byte); break;
            case SIZE_H: v60_reg_set<uint16_t>(r, c.m_write_half); break;
            case SIZE_W: r = c.m_write_word; break;
            default: break;
            }
        }
        return 1;
    }
}

// The operand is at the old register value and the step comes afterwards. For a word operand with
// the register at 0x1000, the access is at 0x1000 and the register ends at 0x1004.
template <int F> uint32_t autoincrement(v60_device& c) {
    uint32_t& r = mode_reg(c);
    if constexpr (F == F_BIT_READ) {
        c.m_am_value = v60_read<uint32_t>(*c.program, r);
        c.m_am_bit_offset = 0;
        const uint32_t s = bit_step(c.m_operand_size);
        // A size that is neither bit string nor bit field has no step, and execution stops before
        // the register changes.
        if (!s) v60_fatal("CPU - BAM1 - 7\n");
        r += s;
    } else if constexpr (F == F_BIT_ADDRESS) {
        c.m_amflag = 0;
        c.m_am_value = r;
        c.m_am_bit_offset = 0;
        const uint32_t s = bit_step(c.m_operand_size);
        if (!s) v60_fatal("CPU - AM2 - 7 (t0 PC=%x)\n", pc(c));
        r += s;
    } else if constexpr (F == F_ADDRESS) {
        c.m_amflag = 0;
        // The address is copied out before r changes, so m_am_value keeps the place from before
        // the step. A doubleword steps by 8 here.
        c.m_am_value = r;
        r += scale<F>(c.m_operand_size);
    } else {
        const uint32_t s = scale<F>(c.m_operand_size);
        // With no step for the size, both the access and the register update are skipped, but the
        // mode byte still counts as consumed.
        if (s) {
            at_address<F>(c, r);
            r += s;
        }
    }
    return 1;
}

// The mirror of autoincrement: the register moves first and the operand is at the new value. For a
// word operand with the register at 0x1000, the register becomes 0x0FFC and the access is there.
template <int F> uint32_t autodecrement(v60_device& c) {
    uint32_t& r = mode_reg(c);
    if constexpr (is_bit(F)) {
        // The size is checked before the subtraction, so a fatal stop leaves the register as it
        // was.
        const uint32_t s = bit_step(c.m_operand_size);
        if (!s) {
            if constexpr (F == F_BIT_READ) v60_fatal("CPU - BAM1 - 7\n");
            else v60_fatal("CPU - BAM2 - 7 (PC=%06x)\n", pc(c));
        }
        r -= s;
        // at_address also sets the bit offset to 0, and for the bit-address family clears
        // m_amflag.
        at_address<F>(c, r);
    } else if constexpr (F == F_ADDRESS) {
        r -= scale<F>(c.m_operand_size);
        c.m_amflag = 0;
        c.m_am_value = r;
    } else {
        const uint32_t s = scale<F>(c.m_operand_size);
        if (s) {
            r -= s;
            at_address<F>(c, r);
        }
    }
    return 1;
}

template <int F> uint32_t immediate_quick(v60_device& c) {
    // There is no else after this return, so the rest of the body is still compiled for the bit
    // families and must stay valid for them, although it does not run.
    if constexpr (is_bit(F)) return error6<F>(c);
    // An immediate is a value inside the instruction and gives a write no destination.
    if constexpr (F == F_WRITE) v60_fatal("CPU - AM3 - IMMQ (PC=%06x)\n", pc(c));
    if constexpr (F == F_ADDRESS) c.m_amflag = 0;
    // The value is in the mode byte itself, so no field follows and the length is 1. The first 16
    // entries of the group 7 tables lead here, so the range is 0..15 whatever the operand size:
    // low bits 0x0B give 11.
    c.m_am_value = c.m_mode_byte & 0x0F;
    return 1;
}

template <int F> uint32_t immediate(v60_device& c) {
    if constexpr (is_bit(F)) return error6<F>(c);
    if constexpr (F == F_WRITE) v60_fatal("CPU - AM3 - IMM (PC=%06x)\n", pc(c));
    if constexpr (F == F_ADDRESS) c.m_amflag = 0;
    // The operand size decides how many bytes follow the mode byte, so a wrong m_operand_size
    // would also shift the decoding of whatever comes next.
    switch (c.m_operand_size) {
    case SIZE_B: c.m_am_value = field<uint8_t>(c, 1); return 2;
    case SIZE_H: c.m_am_value = field<uint16_t>(c, 1); return 3;
    case SIZE_W: c.m_am_value = field<uint32_t>(c, 1); return 5;
    default:
        // A doubleword (or bit) immediate has no encoding.
        v60_fatal("CPU - %s - IMM size %u (PC=%06x)\n", FAMILY_NAME[F], unsigned(c.m_operand_size), pc(c));
    }
}

// Indexed modes: the index register is in the first mode byte, the base
// register in the second; fields follow both bytes.
template <int F, class D, bool PC_BASE> uint32_t displacement_indexed(v60_device& c) {
    // The displacement is in signed bytes for every family; only the index counts bits in the bit
    // families. For a bit read with base 0x1000, byte displacement 0xFC (-4) and index 29, the
    // word is read at 0x0FFC + 3 = 0x0FFF with bit offset 5.
    at_index<F>(c, (PC_BASE ? pc(c) : base_reg2(c)) + sign_extend(field<D>(c, 2)));
    return 2 + sizeof(D);
}

template <int F> uint32_t register_indirect_indexed(v60_device& c) {
    at_index<F>(c, base_reg2(c));
    return 2;
}

template <int F, class D, bool PC_BASE> uint32_t displacement_indirect_indexed(v60_device& c) {
    const uint32_t base = PC_BASE ? pc(c) : base_reg2(c);
    // The index is applied after the pointer is loaded: it selects an element of what the pointer
    // refers to, not an entry in a table of pointers.
    at_index<F>(c, pointer(c, base + sign_extend(field<D>(c, 2))));
    return 2 + sizeof(D);
}

template <int F> uint32_t direct_address_indexed(v60_device& c) {
    at_index<F>(c, field<uint32_t>(c, 2));
    // Two mode bytes plus the four-byte address.
    return 6;
}

template <int F> uint32_t direct_address_deferred_indexed(v60_device& c) {
    at_index<F>(c, pointer(c, field<uint32_t>(c, 2)));
    return 6;
}

// ---- Groups and errors ----

struct family_tables {
    // 32 entries, chosen by the low five bits of the first mode byte.
    const v60_device::am_decoder* g7;
    // 8 entries, chosen by the top three bits of the second mode byte.
    const v60_device::am_decoder* g6;
    // 16 entries, chosen by the low four bits of the second mode byte. The pointers carry no
    // sizes, so the masks and shifts in group7, group6 and group7a are what keep the indexes in
    // range.
    const v60_device::am_decoder* g7a;
};

// Keeps a second-level dispatch within its own family. A table from another family would store
// results in a different form from the one the instruction expects.
template <int F> family_tables tables() {
    if constexpr (F == F_READ) return {v60_device::s_AMTable1_G7, v60_device::s_AMTable1_G6, v60_device::s_AMTable1_G7a};
    if constexpr (F == F_BIT_READ) return {v60_device::s_BAMTable1_G7, v60_device::s_BAMTable1_G6, v60_device::s_BAMTable1_G7a};
    if constexpr (F == F_ADDRESS) return {v60_device::s_AMTable2_G7, v60_device::s_AMTable2_G6, v60_device::s_AMTable2_G7a};
    if constexpr (F == F_BIT_ADDRESS) return {v60_device::s_BAMTable2_G7, v60_device::s_BAMTable2_G6, v60_device::s_BAMTable2_G7a};
    if constexpr (F == F_WRITE) return {v60_device::s_AMTable3_G7, v60_device::s_AMTable3_G6, v60_device::s_AMTable3_G7a};
}

// The subscript binds tighter than .*, so the table entry is picked first and then called on c.
// The outer parentheses are required for that call.
template <int F> uint32_t group7(v60_device& c) { return (c.*tables<F>().g7[c.m_mode_byte & 0x1F])(); }

template <int F> uint32_t group6(v60_device& c) {
    // The second byte must be stored before the dispatch, since base_reg2 and group7a read it from
    // the device.
    c.m_mode_byte2 = field<uint8_t>(c, 1);
    // The top three bits pick the mode and the low five the base register: 0x23 gives entry 1,
    // DisplacementIndexed16, with base register 3.
    return (c.*tables<F>().g6[c.m_mode_byte2 >> 5])();
}

template <int F> uint32_t error4(v60_device& c) { mode_error(c, F, 4); }

template <int F> uint32_t group7a(v60_device& c) {
    // Only second bytes with the top three bits set reach this point. 0xE0 to 0xEF stop here with
    // an error, while 0xF0 to 0xFF go on to the table; 0xF3, for example, selects
    // DirectAddressIndexed.
    if (!(c.m_mode_byte2 & 0x10)) return error4<F>(c);
    return (c.*tables<F>().g7a[c.m_mode_byte2 & 0x0F])();
}

template <int F> uint32_t error1(v60_device& c) {
    if constexpr (F == F_ADDRESS) {
        // Only logged: the operand takes no bytes and the instruction goes on
        // with the previous decoding's outputs (register numbers taken from
        // them are masked to the 32 general registers by their users).
        v60_log("CPU - AM2 - 1 (PC=%06x)", pc(c));
        return 0;
    } else {
        mode_error(c, F, 1);
    }
}

// Fills entries 21 to 23 and 31 of the group 7 tables.
template <int F> uint32_t error2(v60_device& c) { mode_error(c, F, 2); }
// Fills entries 4 to 7 and 12 to 15 of the group 7a tables.
template <int F> uint32_t error5(v60_device& c) { mode_error(c, F, 5); }

// ---- The modes by name ----

#define V60_MODE(name, ...) template <int F> uint32_t mode_##name(v60_device& c) { return __VA_ARGS__(c); }
// These wrappers fix the field width and the kind of base, leaving the family as the one
// parameter, so the member macros can build the name mode_X from a bare mode name. The macro takes
// the target as __VA_ARGS__ because the preprocessor splits the template argument list at its
// commas.
V60_MODE(Displacement8, displacement<F, uint8_t, false>)
V60_MODE(Displacement16, displacement<F, uint16_t, false>)
V60_MODE(Displacement32, displacement<F, uint32_t, false>)
V60_MODE(RegisterIndirect, register_indirect<F>)
V60_MODE(DisplacementIndirect8, displacement_indirect<F, uint8_t, false>)
V60_MODE(DisplacementIndirect16, displacement_indirect<F, uint16_t, false>)
V60_MODE(DisplacementIndirect32, displacement_indirect<F, uint32_t, false>)
V60_MODE(Group7, group7<F>)
V60_MODE(DoubleDisplacement8, double_displacement<F, uint8_t, false>)
V60_MODE(DoubleDisplacement16, double_displacement<F, uint16_t, false>)
V60_MODE(DoubleDisplacement32, double_displacement<F, uint32_t, false>)
V60_MODE(Register, register_mode<F>)
V60_MODE(Autoincrement, autoincrement<F>)
V60_MODE(Autodecrement, autodecrement<F>)
V60_MODE(Group6, group6<F>)
V60_MODE(Error1, error1<F>)
V60_MODE(ImmediateQuick, immediate_quick<F>)
V60_MODE(PCDisplacement8, displacement<F, uint8_t, true>)
V60_MODE(PCDisplacement16, displacement<F, uint16_t, true>)
V60_MODE(PCDisplacement32, displacement<F, uint32_t, true>)
V60_MODE(DirectAddress, direct_address<F>)
V60_MODE(Immediate, immediate<F>)
V60_MODE(Error2, error2<F>)
V60_MODE(PCDisplacementIndirect8, displacement_indirect<F, uint8_t, true>)
V60_MODE(PCDisplacementIndirect16, displacement_indirect<F, uint16_t, true>)
V60_MODE(PCDisplacementIndirect32, displacement_indirect<F, uint32_t, true>)
V60_MODE(DirectAddressDeferred, direct_address_deferred<F>)
V60_MODE(PCDoubleDisplacement8, double_displacement<F, uint8_t, true>)
V60_MODE(PCDoubleDisplacement16, double_displacement<F, uint16_t, true>)
V60_MODE(PCDoubleDisplacement32, double_displacement<F, uint32_t, true>)
V60_MODE(DisplacementIndexed8, displacement_indexed<F, uint8_t, false>)
V60_MODE(DisplacementIndexed16, displacement_indexed<F, uint16_t, false>)
V60_MODE(DisplacementIndexed32, displacement_indexed<F, uint32_t, false>)
V60_MODE(RegisterIndirectIndexed, register_indirect_indexed<F>)
V60_MODE(DisplacementIndirectIndexed8, displacement_indirect_indexed<F, uint8_t, false>)
V60_MODE(DisplacementIndirectIndexed16, displacement_indirect_indexed<F, uint16_t, false>)
V60_MODE(DisplacementIndirectIndexed32, displacement_indirect_indexed<F, uint32_t, false>)
V60_MODE(Group7a, group7a<F>)
V60_MODE(Error4, error4<F>)
V60_MODE(PCDisplacementIndexed8, displacement_indexed<F, uint8_t, true>)
V60_MODE(PCDisplacementIndexed16, displacement_indexed<F, uint16_t, true>)
V60_MODE(PCDisplacementIndexed32, displacement_indexed<F, uint32_t, true>)
V60_MODE(DirectAddressIndexed, direct_address_indexed<F>)
V60_MODE(Error5, error5<F>)
V60_MODE(PCDisplacementIndirectIndexed8, displacement_indirect_indexed<F, uint8_t, true>)
V60_MODE(PCDisplacementIndirectIndexed16, displacement_indirect_indexed<F, uint16_t, true>)
V60_MODE(PCDisplacementIndirectIndexed32, displacement_indirect_indexed<F, uint32_t, true>)
V60_MODE(DirectAddressDeferredIndexed, direct_address_deferred_indexed<F>)
V60_MODE(Error6, error6<F>)
#undef V60_MODE

} // namespace

// ---- Named members of each family ----

#define V60_AM_DEFINE_ONE(prefix, fam, mode) \
    uint32_t v60_device::prefix##mode() { return mode_##mode<fam>(*this); }
// V60_AM_MODES applies a macro that takes just the mode name, so each family needs its own
// one-argument macro that supplies the member prefix and the family.
#define V60_AM_DEFINE_AM1(mode) V60_AM_DEFINE_ONE(am1, F_READ, mode)
#define V60_AM_DEFINE_BAM1(mode) V60_AM_DEFINE_ONE(bam1, F_BIT_READ, mode)
#define V60_AM_DEFINE_AM2(mode) V60_AM_DEFINE_ONE(am2, F_ADDRESS, mode)
#define V60_AM_DEFINE_BAM2(mode) V60_AM_DEFINE_ONE(bam2, F_BIT_ADDRESS, mode)
#define V60_AM_DEFINE_AM3(mode) V60_AM_DEFINE_ONE(am3, F_WRITE, mode)
// Each line defines one member function for every mode in the list, giving the tables plain member
// pointers to hold. A mode added to the list therefore needs a mode_ template that compiles for
// all five families, including those that can only report an error for it.
V60_AM_MODES(V60_AM_DEFINE_AM1)
V60_AM_MODES(V60_AM_DEFINE_BAM1)
V60_AM_MODES(V60_AM_DEFINE_AM2)
V60_AM_MODES(V60_AM_DEFINE_BAM2)
V60_AM_MODES(V60_AM_DEFINE_AM3)

// ---- Tables ----
// The families put the same modes in the same rows; the bit families hold
// Error6 where a register or an immediate would be.

#define V60_AM_TABLES(T, p, REG, IMMQ, IMM)                                                        \
    const v60_device::am_decoder v60_device::T[2][8] = {                                          \
        {&v60_device::p##Displacement8, &v60_device::p##Displacement16,                            \
         &v60_device::p##Displacement32, &v60_device::p##RegisterIndirect,                        \
         &v60_device::p##DisplacementIndirect8, &v60_device::p##DisplacementIndirect16,            \
         &v60_device::p##DisplacementIndirect32, &v60_device::p##Group7},                          \
        {&v60_device::p##DoubleDisplacement8, &v60_device::p##DoubleDisplacement16,                \
         &v60_device::p##DoubleDisplacement32, &v60_device::p##REG, &v60_device::p##Autoincrement, \
         &v60_device::p##Autodecrement, &v60_device::p##Group6, &v60_device::p##Error1}};          \
    const v60_device::am_decoder v60_device::T##_G7[32] = {                                       \
        &v60_device::p##IMMQ, &v60_device::p##IMMQ, &v60_device::p##IMMQ, &v60_device::p##IMMQ,    \
        &v60_device::p##IMMQ, &v60_device::p##IMMQ, &v60_device::p##IMMQ, &v60_device::p##IMMQ,    \
        &v60_device::p##IMMQ, &v60_device::p##IMMQ, &v60_device::p##IMMQ, &v60_device::p##IMMQ,    \
        &v60_device::p##IMMQ, &v60_device::p##IMMQ, &v60_device::p##IMMQ, &v60_device::p##IMMQ,    \
        &v60_device::p##PCDisplacement8, &v60_device::p##PCDisplacement16,                         \
        &v60_device::p##PCDisplacement32, &v60_device::p##DirectAddress, &v60_device::p##IMM,      \
        &v60_device::p##Error2, &v60_device::p##Error2, &v60_device::p##Error2,                    \
        &v60_device::p##PCDisplacementIndirect8, &v60_device::p##PCDisplacementIndirect16,         \
        &v60_device::p##PCDisplacementIndirect32, &v60_device::p##DirectAddressDeferred,           \
        &v60_device::p##PCDoubleDisplacement8, &v60_device::p##PCDoubleDisplacement16,             \
        &v60_device::p##PCDoubleDisplacement32, &v60_device::p##Error2};                           \
    const v60_device::am_decoder v60_device::T##_G6[8] = {                                        \
        &v60_device::p##DisplacementIndexed8, &v60_device::p##DisplacementIndexed16,               \
        &v60_device::p##DisplacementIndexed32, &v60_device::p##RegisterIndirectIndexed,            \
        &v60_device::p##DisplacementIndirectIndexed8, &v60_device::p##DisplacementIndirectIndexed16, \
        &v60_device::p##DisplacementIndirectIndexed32, &v60_device::p##Group7a};                   \
    const v60_device::am_decoder v60_device::T##_G7a[16] = {                                      \
        &v60_device::p##PCDisplacementIndexed8, &v60_device::p##PCDisplacementIndexed16,           \
        &v60_device::p##PCDisplacementIndexed32, &v60_device::p##DirectAddressIndexed,             \
        &v60_device::p##Error5, &v60_device::p##Error5, &v60_device::p##Error5,                    \
        &v60_device::p##Error5, &v60_device::p##PCDisplacementIndirectIndexed8,                    \
        &v60_device::p##PCDisplacementIndirectIndexed16,                                           \
        &v60_device::p##PCDisplacementIndirectIndexed32,                                           \
        &v60_device::p##DirectAddressDeferredIndexed, &v60_device::p##Error5,                      \
        &v60_device::p##Error5, &v60_device::p##Error5, &v60_device::p##Error5};

V60_AM_TABLES(s_AMTable1, am1, Register, ImmediateQuick, Immediate)
V60_AM_TABLES(s_BAMTable1, bam1, Error6, Error6, Error6)
V60_AM_TABLES(s_AMTable2, am2, Register, ImmediateQuick, Immediate)
V60_AM_TABLES(s_BAMTable2, bam2, Error6, Error6, Error6)
V60_AM_TABLES(s_AMTable3, am3, Register, ImmediateQuick, Immediate)
