// MB86233 instruction execution. This file is compiled with -frounding-math:
// the DSP's arithmetic runs under the rounding mode its mode word selects, so
// the compiler must neither fold float operations at compile time nor move
// them across the fesetround calls.
#include "board/tgp/mb86233.h"

#include "common/log.h"

#include <atomic>
#include <bit>
#include <cfenv>
#include <cmath>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <cstdlib>

namespace {

std::atomic<int> g_logging{-1};  // -1: not yet read from the environment

float f(uint32_t bits) { return std::bit_cast<float>(bits); }
uint32_t u(float value) { return std::bit_cast<uint32_t>(value); }

uint32_t sext24(uint32_t value) { return (value & 0x800000u) ? (value | 0xFF000000u) : (value & 0xFFFFFFu); }
uint16_t sext5(uint32_t value) { return (value & 0x10) ? uint16_t(value | 0xFFE0) : uint16_t(value & 0x1F); }

// Which retire stage completes each ALU operation.
enum : uint8_t { NONE, FIRST, SECOND };
// Must agree with alu_pre: the NONE entries are operation 0 and the numbers alu_pre has no case
// for, so an unhandled operation retires nothing. SECOND operations also cost an extra cycle.
constexpr uint8_t ALU_GROUP[32] = {
    NONE,   FIRST,  FIRST,  FIRST,  FIRST,  SECOND, SECOND, SECOND,  // 0-7
    SECOND, SECOND, SECOND, SECOND, SECOND, SECOND, FIRST,  FIRST,   // 8-15
    SECOND, SECOND, NONE,   SECOND, SECOND, NONE,   FIRST,  FIRST,   // 16-23
    FIRST,  FIRST,  FIRST,  FIRST,  NONE,   NONE,   NONE,   NONE,    // 24-31
};

constexpr uint32_t ALU_ST_MASK = 0x8AA;

// Address field decode for one generator (base, index, increment).
uint16_t ea_address(uint32_t field, uint16_t base, uint16_t index, uint16_t mask) {
    // Bits 7-8 select the form. In form 3, bits 0-4 are not an offset but the signed step that
    // ea_step applies, and bits 5-6 say how base and index combine.
    const uint16_t offset = field & 0x7F;
    switch ((field >> 7) & 3) {
    case 0: return offset;
    case 1:
    case 2: return uint16_t(offset + base + index);
    default:
        switch ((field >> 5) & 3) {
        case 0: return uint16_t(base + index);
        case 1: return index;
        // The mask wraps only the address, not the index register itself. With base 0x100, index 9
        // and mask 7 the address is 0x101, while the index goes on counting from 9.
        case 2: return uint16_t(base + (index & mask));
        default: return uint16_t(index & mask);
        }
    }
}

// Kept apart from ea_address so that a stalled instruction leaves the index alone. Bit 8 asks for
// a step and bit 7 picks its source: field 0x19F steps by -1, field 0x100 by the increment
// register.
void ea_step(uint32_t field, uint16_t& index, uint16_t increment) {
    if (field & 0x100)
        index = uint16_t(index + ((field & 0x80) ? sext5(field) : increment));
}

// Float to signed integer, rounded as mode bits 1-2 say. Values beyond the
// integer range saturate and NaN gives 0, instead of the host's undefined
// conversion.
uint32_t float_to_int(uint32_t bits, unsigned rounding) {
    float value = f(bits);
    switch (rounding) {
    // std::round ignores the host's rounding mode, so 2.5 gives 3 here although arithmetic under
    // mode 0 rounds ties to even.
    case 0: value = std::round(value); break;  // halves away from zero
    case 1: value = std::ceil(value); break;
    case 2: value = std::floor(value); break;
    default: value = std::trunc(value); break;
    }
    if (std::isnan(value)) return 0;
    // 2^31 is exact as a float but the largest int32_t is not, so the upper test includes
    // equality. -2^31 itself converts, so the lower test excludes it.
    if (value >= 2147483648.0f) return 0x7FFFFFFFu;
    if (value < -2147483648.0f) return 0x80000000u;
    return uint32_t(int32_t(value));
}

} // namespace

// Reads the environment on first use, unless set_logging came earlier. Only the variable's
// presence counts, so a value of 0 also turns logging on. Threads that race here store the same
// answer.
bool mb86233::logging() {
    int on = g_logging.load(std::memory_order_relaxed);
    if (on < 0) {
        on = std::getenv("MB86233_LOG") != nullptr ? 1 : 0;
        g_logging.store(on, std::memory_order_relaxed);
    }
    return on != 0;
}

void mb86233::set_logging(bool on) { g_logging.store(on ? 1 : 0, std::memory_order_relaxed); }

void mb86233_log(const char* format, ...) {
    if (!mb86233::logging()) return;
    va_list args;
    va_start(args, format);
    m1::log_line_v(format, args);
    va_end(args);
}

void mb86233_device::unhandled(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    if (mb86233::logging()) {
        // vsnprintf below walks args again, and a va_list cannot be reused after a call has
        // consumed it, so the log gets a copy.
        va_list again;
        va_copy(again, args);
        m1::log_line_v(format, again);
        va_end(again);
    }
    if (bus) {
        char text[96];
        const int length = std::vsnprintf(text, sizeof text, format, args);
        // vsnprintf returns the length the whole text would have had, which can exceed the buffer:
        // 200 is cut to the 95 characters stored. An error return gives an empty line.
        std::string_view line(text, length < 0 ? 0 : std::min<std::size_t>(std::size_t(length), sizeof text - 1));
        while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        bus->unhandled(line);
    }
    va_end(args);
}

void mb86233_device::reset() {
    pc = ppc = 0;
    latch8 = 0;
    a = b = d = p = 0;
    alu_mask = alu_flags = alu_result = alu_product = 0;
    b0 = b1 = x0 = x1 = i0 = i1 = 0;
    for (auto& entry : pcs) entry = 0;
    latch60 = 0;
    shift = 0;
    mask_bits = 0;
    stall = stalled = false;
    st = 0xF8000003u;
    // Has to match mask_bits 0 above, as write_reg would derive it: (8 << 0) - 1.
    mask = 7;
    mode = 1;
    // For these counters 1, not 0, is the idle value: repeat 1 runs an instruction once, and c0 or
    // c1 at 1 has expired.
    repeat = latch52 = c0 = c1 = 1;
}

int mb86233_device::host_rounding() const {
    // Same order as in float_to_int: mode bits 1-2 as 0, 1, 2 and 3 mean nearest, up, down and
    // towards zero.
    static constexpr int MODES[4] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    return MODES[(mode >> 1) & 3];
}

// Returns the cycles used. That can be fewer than asked when an instruction stalls, or one more
// when the last one is an ALU operation of the SECOND group, which takes two.
int mb86233_device::run(int cycles) {
    cycles_left = cycles;
    stalled = false;
    // The board runs the DSP on every V60 access to its window, mostly for a
    // cycle or two: switch the mode only when it differs.
    const int host_mode = std::fegetround();
    const int dsp_mode = host_rounding();
    if (dsp_mode != host_mode) std::fesetround(dsp_mode);
    execute_run();
    // Checks the actual mode rather than dsp_mode, since an instruction may have changed the mode
    // word during the run. The caller's own float code must not inherit the DSP's rounding.
    if (std::fegetround() != host_mode) std::fesetround(host_mode);
    return cycles - cycles_left;
}

// The host rounding mode needs no field here, because run sets it from mode each time. A register
// added to the class has to be added here and in load_state alike.
mb86233_device::state mb86233_device::save_state() const {
    state s{};
    s.st = st; s.a = a; s.b = b; s.d = d; s.p = p;
    s.alu_mask = alu_mask; s.alu_flags = alu_flags; s.alu_result = alu_result; s.alu_product = alu_product;
    s.ppc = ppc; s.pc = pc; s.latch8 = latch8; s.b0 = b0; s.b1 = b1; s.x0 = x0; s.x1 = x1;
    s.i0 = i0; s.i1 = i1; s.mask = mask;
    for (int i = 0; i < 4; i++) s.pcs[i] = pcs[i];
    s.latch60 = latch60; s.mode = mode;
    s.repeat = repeat; s.latch52 = latch52; s.c0 = c0; s.c1 = c1; s.shift = shift; s.mask_bits = mask_bits;
    s.cycles_left = cycles_left;
    s.stalled = stalled; s.stall = stall;
    for (int i = 0; i < 4; i++) s.inputs[i] = inputs[i];
    return s;
}

void mb86233_device::load_state(const state& s) {
    st = s.st; a = s.a; b = s.b; d = s.d; p = s.p;
    alu_mask = s.alu_mask; alu_flags = s.alu_flags; alu_result = s.alu_result; alu_product = s.alu_product;
    ppc = s.ppc; pc = s.pc; latch8 = s.latch8; b0 = s.b0; b1 = s.b1; x0 = s.x0; x1 = s.x1;
    i0 = s.i0; i1 = s.i1; mask = s.mask;
    for (int i = 0; i < 4; i++) pcs[i] = s.pcs[i];
    latch60 = s.latch60; mode = s.mode;
    repeat = s.repeat; latch52 = s.latch52; c0 = s.c0; c1 = s.c1; shift = s.shift; mask_bits = s.mask_bits;
    cycles_left = s.cycles_left;
    stalled = s.stalled; stall = s.stall;
    for (int i = 0; i < 4; i++) inputs[i] = s.inputs[i];
}

// pc already points past the call, since execute_run advances it first, so this stores the return
// address. The stack is four deep and a fifth push drops the oldest.
void mb86233_device::pcs_push() {
    pcs[3] = pcs[2];
    pcs[2] = pcs[1];
    pcs[1] = pcs[0];
    pcs[0] = pc;
}

// pcs[3] keeps its value, so popping past the bottom goes on returning the oldest address.
void mb86233_device::pcs_pop() {
    pc = pcs[0];
    pcs[0] = pcs[1];
    pcs[1] = pcs[2];
    pcs[2] = pcs[3];
}

// ALU ------------------------------------------------------------------------

namespace {

uint32_t int_flags(uint32_t value) {
    return (value == 0 ? mb86233_device::ST_ZERO : 0) | ((value & 0x80000000u) ? mb86233_device::ST_NEGATIVE : 0);
}

// Differs from int_flags for 0x80000000: as a float it is minus zero and counts as zero, as an
// integer it is negative.
uint32_t float_flags(uint32_t value) {
    if ((value & 0x7FFFFFFFu) == 0) return mb86233_device::ST_ZERO;
    return (value & 0x80000000u) ? mb86233_device::ST_NEGATIVE : 0;
}

} // namespace

// Works only into alu_result, alu_product, alu_mask and alu_flags. The registers and st stay put
// until alu_post_1 or alu_post_2, which lets execute load A and B in between without disturbing
// the operation.
void mb86233_device::alu_pre(unsigned op) {
    uint32_t result = 0;
    bool as_float = false;
    switch (op) {
    case 0: return;
    case 1: result = a & d; break;
    case 2: result = a | d; break;
    case 3: result = a ^ d; break;
    case 4: result = ~d; break;
    case 5:
        // A comparison of D with A: only the flags are kept, and alu_result and D stay as they
        // were.
        alu_mask = ALU_ST_MASK;
        alu_flags = float_flags(u(f(d) - f(a)));
        return;
    case 6: result = u(f(d) + f(a)); as_float = true; break;
    case 7: result = u(f(d) - f(a)); as_float = true; break;
    case 8:
        // The product is bound for P, and st keeps its flags because alu_post_2 skips the update
        // for this operation.
        alu_result = u(f(a) * f(b));
        alu_mask = 0;
        alu_flags = 0;
        return;
    case 9:
        // The sum takes P before the new product reaches it, so a product enters D one operation
        // later. With D 10, P 6, A 4 and B 5, D becomes 16 and P 20.
        result = u(f(d) + f(p));
        alu_product = u(f(a) * f(b));
        as_float = true;
        break;
    case 10:
        result = u(f(d) - f(p));
        alu_product = u(f(a) * f(b));
        as_float = true;
        break;
    case 11:
        alu_result = d & 0x7FFFFFFFu;
        alu_mask = ALU_ST_MASK;
        alu_flags = alu_result == 0 ? ST_ZERO : 0;
        return;
    case 12: result = u(f(d) + f(p)); as_float = true; break;
    case 13:
        result = p;
        alu_product = u(f(a) * f(b));
        as_float = true;
        break;
    case 14: result = u(float(int32_t(d))); as_float = true; break;
    case 15: result = float_to_int(d, (mode >> 1) & 3); break;
    case 16: result = u(f(d) / f(a)); as_float = true; break;
    case 17:
        // Negates by flipping the sign bit, except that either zero gives plus zero.
        result = (d & 0x7FFFFFFFu) == 0 ? 0 : d ^ 0x80000000u;
        as_float = true;
        break;
    case 19: result = u(f(b) + f(a)); as_float = true; break;
    case 20: result = u(f(b) - f(a)); as_float = true; break;
    // shift can hold any byte, and C++ leaves shifts of 32 or more undefined, so only five bits
    // count: 33 shifts by 1. Operation 22 fills with zeros, 24 with the sign.
    case 22: result = d >> (shift & 31); break;
    case 23:
    case 25: result = d << (shift & 31); break;
    case 24: result = uint32_t(int32_t(d) >> (shift & 31)); break;
    case 26: result = a + d; break;
    case 27: result = d - a; break;
    default:
        unhandled("unhandled alu pre %02x\n", op);
        return;
    }
    alu_result = result;
    alu_mask = ALU_ST_MASK;
    alu_flags = as_float ? float_flags(result) : int_flags(result);
}

// Completes the FIRST group at no extra cost in cycles. Instruction type 15 calls only this stage,
// so a SECOND operation there stores nothing.
void mb86233_device::alu_post_1(unsigned op) {
    if (ALU_GROUP[op & 31] != FIRST) return;
    d = alu_result;
    alu_update_st();
}

void mb86233_device::alu_post_2(unsigned op) {
    if (ALU_GROUP[op & 31] != SECOND) return;
    switch (op) {
    case 5: alu_update_st(); break;
    case 8: p = alu_result; break;
    case 9:
    case 10:
    case 13:
        d = alu_result;
        p = alu_product;
        alu_update_st();
        break;
    default:
        d = alu_result;
        alu_update_st();
        break;
    }
    // The second cycle of these operations; execute_run charges the first. It can take cycles_left
    // to -1, which ends the loop just as 0 does.
    cycles_left--;
}

// Addressing -------------------------------------------------------------------

uint16_t mb86233_device::ea_pre_0(uint32_t field) const { return ea_address(field, b0, x0, mask); }
void mb86233_device::ea_post_0(uint32_t field) { ea_step(field, x0, i0); }
uint16_t mb86233_device::ea_pre_1(uint32_t field) const { return ea_address(field, b1, x1, mask); }
void mb86233_device::ea_post_1(uint32_t field) { ea_step(field, x1, i1); }

void mb86233_device::write_mem_internal_1(uint32_t field, uint32_t value, bool bank_b) {
    bus->write_data(uint16_t(ea_pre_1(field) + (bank_b ? 0x200 : 0)), value);
    ea_post_1(field);
}

void mb86233_device::write_mem_io_1(uint32_t field, uint32_t value) {
    bus->write_io(ea_pre_1(field), value);
    ea_post_1(field);
}

// Reads data space (bank B at +512) through generator 0 or 1 without the
// post-increment, which waits until the instruction can no longer stall.
uint32_t mb86233_device::read_ea_data(uint32_t field, bool second, bool bank_b) {
    const uint16_t address = second ? ea_pre_1(field) : ea_pre_0(field);
    return bus->read_data(uint16_t(address + (bank_b ? 0x200 : 0)));
}

// Registers ----------------------------------------------------------------------

// Registers 16-21 and 25-30: A, B, D and P, each whole, as its exponent and
// as its mantissa. Returns the register and which view the number selects.
uint32_t* mb86233_device::float_register(unsigned r, unsigned& view) {
    static constexpr uint8_t FIRST[4] = {16, 19, 25, 28};
    uint32_t* const registers[4] = {&a, &b, &d, &p};
    // Register 26 falls in the range that starts at 25, so it is D with view 1, its exponent.
    // Numbers outside the four ranges give nullptr and leave view alone.
    for (int i = 0; i < 4; i++) {
        if (r >= FIRST[i] && r < FIRST[i] + 3u) {
            view = r - FIRST[i];
            return registers[i];
        }
    }
    return nullptr;
}

uint32_t mb86233_device::read_reg(unsigned r) {
    r &= 0x3F;
    unsigned view = 0;
    if (const uint32_t* f = float_register(r, view)) return view == 0 ? *f : view == 1 ? get_exp(*f) : get_mant(*f);
    switch (r) {
    case 0: return b0;
    case 1: return b1;
    case 2: return x0;
    case 3: return x1;
    case 12: return c0;
    case 13: return c1;
    case 31: return shift;
    case 52: return latch52;
    default:
        if (r >= 32 && r < 48) return bus->read_external(r & 15);
        unhandled("unimplemented read_reg(%02x) (%x)\n", r, ppc);
        return 0;
    }
}

void mb86233_device::write_reg(unsigned r, uint32_t value) {
    r &= 0x3F;
    unsigned view = 0;
    if (uint32_t* f = float_register(r, view)) {
        *f = view == 0 ? value : view == 1 ? set_exp(*f, value) : set_mant(*f, value);
        return;
    }
    switch (r) {
    case 0: b0 = uint16_t(value); break;
    case 1: b1 = uint16_t(value); break;
    case 2: x0 = uint16_t(value); break;
    case 3: x1 = uint16_t(value); break;
    case 5: i0 = uint16_t(value); break;
    case 6: i1 = uint16_t(value); break;
    case 8: latch8 = uint16_t(value); break;
    case 10:
        mask_bits = value & 7;
        // The low three bits give 7 for 0, 31 for 2 and 1023 at most: always a run of ones, as the
        // masked address forms need.
        mask = uint16_t((8u << mask_bits) - 1);
        break;
    case 12:
        c0 = uint8_t(value);
        // A count of 1 is expired because the counting in execute_branch stops there. The flag has
        // to follow every load, or a loop would test what the one before it left behind.
        st = c0 == 1 ? (st | ST_C0_EXPIRED) : (st & ~ST_C0_EXPIRED);
        break;
    case 13:
        c1 = uint8_t(value);
        st = c1 == 1 ? (st | ST_C1_EXPIRED) : (st & ~ST_C1_EXPIRED);
        break;
    case 15: break;
    case 31: shift = uint8_t(value); break;
    case 52: latch52 = uint8_t(value); break;
    case 60: latch60 = uint16_t(value); break;
    default:
        if (r >= 32 && r < 48) {
            bus->write_external(r & 15, value);
            break;
        }
        unhandled("unimplemented write_reg(%02x, %08x) (%x)\n", r, value, ppc);
        break;
    }
}

// Instructions ---------------------------------------------------------------------
//
// Every instruction first does all of its reads (any of which may stall), then
// computes its ALU operation from the registers as they were, then stores what
// it read and post-increments the index registers, and retires the ALU result
// last. A stalled instruction therefore changes nothing and can simply run
// again, and an ALU result bound for D replaces a value moved into D by the
// same instruction.

mb86233_device::outcome mb86233_device::execute(uint32_t opcode) {
    const unsigned type = opcode >> 26;
    const unsigned op5 = (opcode >> 21) & 0x1F;
    const unsigned sub = (opcode >> 18) & 7;
    const uint32_t first = opcode & 0x1FF;
    const uint32_t second = (opcode >> 9) & 0x1FF;

    // Has to be decoded first: the register number in bits 24-29 overlaps the low bits of type, so
    // types 16 to 31 all belong here.
    if ((type & 0x30) == 0x10) {  // bits 31-30 = 01: load a register with an immediate
        write_reg((opcode >> 24) & 0x3F, sext24(opcode));
        return outcome::next;
    }
    // The two types differ in bit 30 alone, which execute_branch uses to invert the condition.
    if ((type & 0x2F) == 0x2F)  // 47 and 63
        return execute_branch(opcode);

    switch (type) {
    case 0: {  // ALU with two loads into A and B
        // Where each sub-operation loads from: A from data (bank A or B), B
        // from I/O or data (bank A or B).
        struct load_form {
            bool valid, a_bank_b, b_from_io, b_bank_b;
        };
        static constexpr load_form FORMS[8] = {
            {true, false, true, false}, {true, false, true, false}, {}, {true, false, false, true},
            {true, true, false, false}, {}, {}, {},
        };
        const load_form form = FORMS[sub];
        uint32_t va = 0, vb = 0;
        if (form.valid) {
            va = read_ea_data(first, false, form.a_bank_b);
            if (stall) return outcome::stalled;
            // If B's read stalls after A's has succeeded, A is read again on the retry, from the
            // same address because x0 has not stepped yet.
            vb = form.b_from_io ? bus->read_io(ea_pre_1(second)) : read_ea_data(second, true, form.b_bank_b);
            if (stall) return outcome::stalled;
        } else {
            unhandled("unhandled lab subop %x\n", sub);
            mb86233_log("%x\n", ppc);
        }
        alu_pre(op5);
        if (form.valid) {
            a = va;
            b = vb;
            ea_post_0(first);
            ea_post_1(second);
        }
        alu_post_1(op5);
        alu_post_2(op5);
        return outcome::next;
    }

    case 7: {  // ALU with a move
        uint32_t value = 0;
        if (sub == 7) {
            const unsigned kind = (opcode >> 15) & 7;
            const unsigned reg = (opcode >> 9) & 0xFF;
            switch (kind) {
            case 0:
            case 1: value = read_reg(reg); break;
            case 2: value = read_ea_data(first, true, true); break;
            case 3: value = read_ea_data(first, true, false); break;
            case 4: value = bus->read_io(ea_pre_1(first)); break;
            case 5: value = bus->read_program(ea_pre_0(first)); break;
            case 6: value = read_reg(opcode & 0x3F); break;
            default: unhandled("unhandled ld/mov subop 7/%x (%x)\n", kind, ppc); break;
            }
            if (stall) return outcome::stalled;
            alu_pre(op5);
            switch (kind) {
            // The value was read before the ALU operation, so storing D here stores D as it was
            // before the result retires.
            case 0: write_mem_internal_1(first, value, false); break;
            case 1: write_mem_io_1(first, value); break;
            // The index register steps before the load, so a load into the
            // same index register keeps the loaded value.
            case 2:
            case 3:
            case 4:
                ea_post_1(first);
                write_reg(reg, value);
                break;
            case 5:
                ea_post_0(first);
                write_reg(reg, value);
                break;
            case 6: write_reg(reg, value); break;
            default: break;
            }
        } else {
            switch (sub) {
            case 0:
            case 1:
            case 3: value = read_ea_data(first, false, false); break;
            case 2: value = bus->read_io(ea_pre_0(first)); break;
            case 4: value = read_ea_data(first, false, true); break;
            case 5: value = bus->read_program(ea_pre_0(first)); break;
            default: unhandled("unhandled ld/mov subop %x (%x)\n", sub, ppc); break;
            }
            if (stall) return outcome::stalled;
            alu_pre(op5);
            switch (sub) {
            case 0:
            case 1: write_mem_io_1(second, value); break;
            case 2:
            case 4:
            case 5: write_mem_internal_1(second, value, false); break;
            case 3: write_mem_internal_1(second, value, true); break;
            default: break;
            }
            if (sub != 6) ea_post_0(first);
        }
        alu_post_1(op5);
        alu_post_2(op5);
        return outcome::next;
    }

    case 13: {
        const unsigned kind = (opcode >> 17) & 7;
        if (kind == 5) {
            mode = uint16_t(opcode);
            // Takes effect at once, so later instructions of the same run round the new way; run
            // puts the host's mode back.
            std::fesetround(host_rounding());
        } else {
            unhandled("unimplemented opcode 0d/%x (%x)\n", kind, ppc);
        }
        return outcome::next;
    }

    case 14:
        switch ((opcode >> 24) & 3) {
        // P alone keeps its top byte; A, B and D are replaced whole by the sign-extended value.
        case 0: p = (p & 0xFF000000u) | (opcode & 0xFFFFFFu); break;
        case 1: a = sext24(opcode); break;
        case 2: b = sext24(opcode); break;
        default: d = sext24(opcode); break;
        }
        return outcome::next;

    case 15: {
        const unsigned op = (opcode >> 20) & 0x1F;
        const unsigned kind = (opcode >> 17) & 7;
        if (kind == 2) {  // repeat the next instruction
            uint32_t count = opcode & 0xFF;
            if (opcode & 0x8000) {
                count = read_reg(opcode & 0xFF);
                if (stall) return outcome::stalled;
            }
            // A count of 3 runs the next instruction three times, because execute_run moves on
            // when repeat reaches 1. A count of 0 wraps through 255 and gives 256 passes.
            repeat = uint8_t(count);
            // no_repeat keeps execute_run from applying the new count to this instruction itself.
            return outcome::no_repeat;
        }
        // The operation number sits one bit lower here than op5. The clears below come after it
        // has read the registers, and an ALU result bound for D then replaces a cleared D.
        alu_pre(op);
        if (opcode & 0x80000) {
            unhandled("unimplemented opcode 0f/%x (%x)\n", kind, ppc);
        } else if (kind == 0) {
            if (opcode & 0x04) a = 0;
            if (opcode & 0x08) b = 0;
            if (opcode & 0x10) d = 0;
        }
        alu_post_1(op);
        return outcome::next;
    }

    default:
        unhandled("unimplemented opcode type %02x (%x)\n", type, ppc);
        return outcome::next;
    }
}

bool mb86233_device::condition(unsigned cond) const {
    switch (cond) {
    case 0: return (st & ST_ZERO) != 0;
    case 1: return (st & ST_NEGATIVE) == 0;
    case 2: return (st & (ST_ZERO | ST_NEGATIVE)) != 0;
    case 10: return inputs[0] != 0;
    case 11: return inputs[1] != 0;
    case 12: return inputs[2] != 0;
    case 18: return inputs[3] != 0;
    case 16: return (st & ST_C0_EXPIRED) == 0;
    case 17: return (st & ST_C1_EXPIRED) == 0;
    case 22: return true;
    default:
        unhandled("unimplemented condition %x (%x)\n", cond, ppc);
        return false;
    }
}

mb86233_device::outcome mb86233_device::execute_branch(uint32_t opcode) {
    const unsigned cond = (opcode >> 20) & 0x1F;
    const unsigned kind = (opcode >> 17) & 7;
    const uint32_t first = opcode & 0x1FF;
    const bool taken = condition(cond) != ((opcode >> 30) & 1);

    // Kinds 1 and 3 take their target from a register or from data space.
    auto indirect_target = [&](uint16_t& target) {
        if (opcode & 0x4000) {
            target = uint16_t(read_reg(opcode & 0xFF));
            return !stall;
        }
        target = uint16_t(read_ea_data(first, false, false));
        if (stall) return false;
        ea_post_0(first);
        return true;
    };

    switch (kind) {
    case 0:
        if (taken) pc = uint16_t(opcode);
        break;
    case 1:
        if (taken) {
            uint16_t target;
            if (!indirect_target(target)) return outcome::stalled;
            pc = target;
        }
        break;
    case 2:
        if (taken) {
            pcs_push();
            pc = uint16_t(opcode);
        }
        break;
    case 3:
        if (taken) {
            uint16_t target;
            if (!indirect_target(target)) return outcome::stalled;
            // Pushed only once the target is known: a stalled call runs again and would otherwise
            // push its return address twice.
            pcs_push();
            pc = target;
        }
        break;
    case 5:
        if (taken) pcs_pop();
        break;
    case 6:
        if (taken) {
            const uint32_t value = read_ea_data(first, false, false);
            if (stall) return outcome::stalled;
            ea_post_0(first);
            write_reg((opcode >> 9) & 0x3F, value);
        }
        break;
    default:
        unhandled("unimplemented branch subtype %x (%x)\n", kind, ppc);
        break;
    }

    // A jump on a counter condition counts the counter down, whether or not it
    // jumped: loaded with N it jumps back N - 1 times.
    if (kind <= 1) {
        // With c0 loaded as 3, the first two tests jump and count 3 to 2 to 1, which sets the
        // flag; the third falls through. A stalled jump has returned before this, so it counts
        // just once.
        if (cond == 16 && c0 > 1 && --c0 == 1) st |= ST_C0_EXPIRED;
        if (cond == 17 && c1 > 1 && --c1 == 1) st |= ST_C1_EXPIRED;
    }
    return outcome::next;
}

void mb86233_device::execute_run() {
    if (cycles_left < 1) return;
    do {
        // ppc keeps the address of the instruction being run, for messages and for running it
        // again. pc moves on before execute so that a branch can overwrite it.
        ppc = pc;
        pc = uint16_t(ppc + 1);
        const outcome result = execute(bus->read_program(ppc));
        if (result == outcome::stalled) {
            // The rest of the budget is left unspent and the next run retries this instruction.
            // stall is cleared, or the retry would be taken for stalled too. repeat is untouched,
            // so a stalled pass does not count.
            pc = ppc;
            stall = false;
            cycles_left--;
            return;
        }
        if (result == outcome::next && repeat != 1) {
            pc = ppc;
            repeat--;
        }
        cycles_left--;
    } while (cycles_left > 0);
}
