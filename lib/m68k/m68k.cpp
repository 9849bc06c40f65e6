// Motorola 68000 interpreter: a 64K-entry table of handlers indexed by the
// opcode word, built once; each handler runs one whole instruction and
// charges its cycle count from the 68000 timing tables.
#include "lib/m68k/m68k.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace {

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using s8 = int8_t;
using s16 = int16_t;
using s32 = int32_t;

constexpr u32 kAddressMask = 0xFFFFFF;

// The complete state: plain fixed-width fields, copied whole by the context
// calls. A7 (r[15]) is always the active stack pointer; the inactive one is
// kept in usp or ssp.
struct State {
    u32 r[16];
    u32 pc;
    u32 ppc;  // address of the instruction being run
    u32 ir;
    u32 usp;
    u32 ssp;
    u32 t, s, mask;           // SR system byte: trace, supervisor, interrupt mask
    u32 x, n, z, v, c;        // condition codes, each 0 or 1
    u32 irq_level;            // requested level
    u32 nmi_pending;          // level 7 is edge triggered
    u32 irq_check;            // the request or the mask changed since the last look
    u32 stopped;              // kStopped or kHalted
    u32 trace_pending;
    s32 initial_cycles;
    s32 remaining_cycles;
};
static_assert(std::is_trivially_copyable_v<State>);
enum : u32 { kRunning = 0, kStopped = 1, kHalted = 2 };

State st;

using Handler = void (*)();
std::array<Handler, 0x10000> table;
bool table_built = false;

// Address errors unwind the running handler; the execute loop builds the
// group 0 frame. status holds the frame's R/W bit and function code; pc is
// the PC value the frame saves; elapsed the instruction's cycles before the
// faulting bus cycle.
struct AddressError {
    u32 address;
    u32 status;
    u32 pc;
    int elapsed;
};

// Bookkeeping of the running instruction, only meaningful inside a handler
// (never part of a saved context): the cycles of the bus cycles and internal
// steps so far, and the PC an address error would save. The 68000 saves
// the PC as its prefetch logic had advanced it, which lags behind
// displacement words until the operand has been read.
struct InFlight {
    int clock;
    u32 fault_pc;
    u32 program_space;  // PC-relative operands are read as program space
    u32 ir;             // the frame's instruction register
};
InFlight inflight;

enum : u32 { kFcUserData = 1, kFcUserProgram = 2, kFcSuperData = 5, kFcSuperProgram = 6 };

inline void use(int cycles) { st.remaining_cycles -= cycles; }
inline u32 ry() { return st.ir & 7; }
inline u32 rx() { return (st.ir >> 9) & 7; }
inline u32& D(u32 n) { return st.r[n]; }
inline u32& A(u32 n) { return st.r[8 + n]; }

template <int S> constexpr u32 kMask = S == 1 ? 0xFFu : S == 2 ? 0xFFFFu : 0xFFFFFFFFu;
template <int S> constexpr u32 kMsb = S == 1 ? 0x80u : S == 2 ? 0x8000u : 0x80000000u;
template <int S> constexpr int kBits = S * 8;

template <int S> inline s32 sext(u32 v) {
    if constexpr (S == 1) return static_cast<s8>(v);
    else if constexpr (S == 2) return static_cast<s16>(v);
    else return static_cast<s32>(v);
}

// ---------------------------------------------------------------- bus

[[noreturn]] void data_fault(u32 address, bool write) {
    u32 fc = inflight.program_space ? (st.s ? kFcSuperProgram : kFcUserProgram) : (st.s ? kFcSuperData : kFcUserData);
    throw AddressError{address, (write ? 0u : 0x10u) | fc, inflight.fault_pc, inflight.clock};
}

// A jump to an odd address faults on the prefetch at the target, after
// the instruction's internal cycles (its cost less the two prefetches).
[[noreturn]] void program_fault(u32 address, u32 pushed_pc, int cost) {
    u32 fc = st.s ? kFcSuperProgram : kFcUserProgram;
    throw AddressError{address, 0x10u | fc, pushed_pc, cost - 8};
}

template <int S> inline u32 read(u32 a) {
    if constexpr (S == 1) {
        inflight.clock += 4;
        return m68k_read_memory_8(a & kAddressMask) & 0xFF;
    } else {
        if (a & 1) data_fault(a, false);
        inflight.clock += S * 2;
        if constexpr (S == 2) return m68k_read_memory_16(a & kAddressMask) & 0xFFFF;
        else return m68k_read_memory_32(a & kAddressMask);
    }
}

template <int S> inline void write(u32 a, u32 v) {
    if constexpr (S == 1) {
        inflight.clock += 4;
        m68k_write_memory_8(a & kAddressMask, v & 0xFF);
    } else {
        if (a & 1) data_fault(a, true);
        inflight.clock += S * 2;
        if constexpr (S == 2) m68k_write_memory_16(a & kAddressMask, v & 0xFFFF);
        else m68k_write_memory_32(a & kAddressMask, v);
    }
}

inline u32 fetch16() {
    u32 w = m68k_read_memory_16(st.pc & kAddressMask) & 0xFFFF;
    st.pc += 2;
    inflight.clock += 4;
    return w;
}

// Immediate data and absolute addresses advance the saved PC at once.
inline u32 fetch16_counted() {
    u32 w = fetch16();
    inflight.fault_pc = st.pc;
    return w;
}

inline u32 fetch32() {
    u32 hi = fetch16_counted();
    return (hi << 16) | fetch16_counted();
}

inline void push16(u32 v) { st.r[15] -= 2; write<2>(st.r[15], v); }
inline void push32(u32 v) { st.r[15] -= 4; write<4>(st.r[15], v); }
inline u32 pop16() { u32 v = read<2>(st.r[15]); st.r[15] += 2; return v; }
inline u32 pop32() { u32 v = read<4>(st.r[15]); st.r[15] += 4; return v; }

inline void jump(u32 target, u32 pushed_pc, int cost) {
    if (target & 1) program_fault(target, pushed_pc, cost);
    st.pc = target;
}

// ---------------------------------------------------------------- status register

inline u32 ccr() { return (st.x << 4) | (st.n << 3) | (st.z << 2) | (st.v << 1) | st.c; }
inline u32 sr() { return (st.t << 15) | (st.s << 13) | (st.mask << 8) | ccr(); }

inline void set_ccr(u32 v) {
    st.x = (v >> 4) & 1;
    st.n = (v >> 3) & 1;
    st.z = (v >> 2) & 1;
    st.v = (v >> 1) & 1;
    st.c = v & 1;
}

inline void set_supervisor(u32 s) {
    if (s == st.s) return;
    if (s) {
        st.usp = st.r[15];
        st.r[15] = st.ssp;
    } else {
        st.ssp = st.r[15];
        st.r[15] = st.usp;
    }
    st.s = s;
}

inline void set_sr(u32 v) {
    set_ccr(v);
    st.t = (v >> 15) & 1;
    set_supervisor((v >> 13) & 1);
    st.mask = (v >> 8) & 7;
    st.irq_check = 1;
}

inline bool condition(u32 cc) {
    switch (cc & 15) {
    case 0: return true;
    case 1: return false;
    case 2: return !st.c && !st.z;
    case 3: return st.c || st.z;
    case 4: return !st.c;
    case 5: return st.c;
    case 6: return !st.z;
    case 7: return st.z;
    case 8: return !st.v;
    case 9: return st.v;
    case 10: return !st.n;
    case 11: return st.n;
    case 12: return st.n == st.v;
    case 13: return st.n != st.v;
    case 14: return !st.z && st.n == st.v;
    default: return st.z || st.n != st.v;
    }
}

// ---------------------------------------------------------------- exceptions

enum : u32 {
    kVecAddressError = 3, kVecIllegal = 4, kVecZeroDivide = 5, kVecChk = 6, kVecTrapv = 7,
    kVecPrivilege = 8, kVecTrace = 9, kVecLineA = 10, kVecLineF = 11, kVecAutovector = 24,
    kVecTrap = 32
};

// Enters supervisor mode and returns the SR from before.
inline u32 enter_exception() {
    u32 old = sr();
    st.t = 0;
    set_supervisor(1);
    return old;
}

inline void load_vector(u32 vector) {
    u32 target = read<4>(vector * 4);
    jump(target, target, 8);
}

// Group 1 and 2 exceptions: a six-byte frame of SR and the return PC.
void exception(u32 vector, u32 return_pc) {
    u32 old = enter_exception();
    push32(return_pc);
    push16(old);
    load_vector(vector);
}

// Faults of the instruction itself: the frame returns to the instruction
// and a pending trace is dropped.
void instruction_fault(u32 vector) {
    st.trace_pending = 0;
    exception(vector, st.ppc);
    use(34);
}

void privilege_violation() { instruction_fault(kVecPrivilege); }

void take_address_error(const AddressError& e) {
    st.trace_pending = 0;
    u32 old = enter_exception();
    push32(e.pc);
    push16(old);
    push16(inflight.ir);
    push32(e.address);
    push16((inflight.ir & 0xFFE0) | e.status);
    load_vector(kVecAddressError);
    use(e.elapsed + 58);
}

void take_interrupt(u32 level) {
    st.stopped = kRunning;
    u32 old = enter_exception();
    st.mask = level;
    push32(st.pc);
    push16(old);
    load_vector(kVecAutovector + level);
    use(44);
}

void check_interrupts() {
    st.irq_check = 0;
    if (st.nmi_pending) {
        st.nmi_pending = 0;
        st.irq_level = 0;
        take_interrupt(7);
    } else if (st.irq_level > st.mask) {
        u32 level = st.irq_level;
        st.irq_level = 0;
        take_interrupt(level);
    }
}

// ---------------------------------------------------------------- flags

template <int S> inline void set_nz(u32 r) {
    st.n = (r & kMsb<S>) != 0;
    st.z = (r & kMask<S>) == 0;
}

template <int S> inline u32 logic(u32 r) {
    set_nz<S>(r);
    st.v = st.c = 0;
    return r & kMask<S>;
}

// d + s + carry_in; extend_z keeps Z unless the result is non-zero (ADDX).
template <int S, bool SetX = true, bool ExtendZ = false>
inline u32 add(u32 s, u32 d, u32 carry_in = 0) {
    s &= kMask<S>;
    d &= kMask<S>;
    u64 wide = static_cast<u64>(s) + d + carry_in;
    u32 r = static_cast<u32>(wide) & kMask<S>;
    st.c = static_cast<u32>(wide >> kBits<S>) & 1;
    if (SetX) st.x = st.c;
    st.v = (((s ^ r) & (d ^ r)) & kMsb<S>) != 0;
    st.n = (r & kMsb<S>) != 0;
    if (ExtendZ) st.z &= r == 0;
    else st.z = r == 0;
    return r;
}

// d - s - borrow_in.
template <int S, bool SetX = true, bool ExtendZ = false>
inline u32 sub(u32 s, u32 d, u32 borrow_in = 0) {
    s &= kMask<S>;
    d &= kMask<S>;
    u64 wide = static_cast<u64>(d) - s - borrow_in;
    u32 r = static_cast<u32>(wide) & kMask<S>;
    st.c = static_cast<u32>(wide >> 63) & 1;
    if (SetX) st.x = st.c;
    st.v = (((s ^ d) & (r ^ d)) & kMsb<S>) != 0;
    st.n = (r & kMsb<S>) != 0;
    if (ExtendZ) st.z &= r == 0;
    else st.z = r == 0;
    return r;
}

// ---------------------------------------------------------------- addressing

// Effective-address modes as handler template parameters: 0 Dn, 1 An,
// 2 (An), 3 (An)+, 4 -(An), 5 (d16,An), 6 (d8,An,Xn), 7 abs.W, 8 abs.L,
// 9 (d16,PC), 10 (d8,PC,Xn), 11 #imm.
constexpr int kEaCycles[12][2] = {{0, 0}, {0, 0}, {4, 8}, {4, 8}, {6, 10}, {8, 12},
                                  {10, 14}, {8, 12}, {12, 16}, {8, 12}, {10, 14}, {4, 8}};
template <int M, int S> constexpr int kEa = kEaCycles[M][S == 4];
template <int M> constexpr bool kRegisterOrImmediate = M == 0 || M == 1 || M == 11;

// Byte steps on A7 keep the stack word aligned.
template <int S> inline u32 step(u32 reg) { return (S == 1 && reg == 7) ? 2 : S; }

inline u32 indexed(u32 base) {
    u32 ext = fetch16();
    inflight.clock += 2;
    u32 xn = st.r[ext >> 12];
    if (!(ext & 0x800)) xn = static_cast<u32>(static_cast<s16>(xn));
    return base + static_cast<u32>(static_cast<s8>(ext)) + xn;
}

template <int M, int S> inline u32 ea_address(u32 reg) {
    if constexpr (M == 2) {
        return A(reg);
    } else if constexpr (M == 3) {
        u32 a = A(reg);
        A(reg) = a + step<S>(reg);
        return a;
    } else if constexpr (M == 4) {
        u32 a = A(reg) - step<S>(reg);
        A(reg) = a;
        // Two internal cycles, in which a byte or word predecrement has
        // already moved the saved PC on.
        inflight.clock += 2;
        if constexpr (S != 4) inflight.fault_pc += 2;
        return a;
    } else if constexpr (M == 5) {
        u32 base = A(reg);
        return base + static_cast<u32>(static_cast<s16>(fetch16()));
    } else if constexpr (M == 6) {
        return indexed(A(reg));
    } else if constexpr (M == 7) {
        return static_cast<u32>(static_cast<s16>(fetch16_counted()));
    } else if constexpr (M == 8) {
        return fetch32();
    } else if constexpr (M == 9) {
        u32 base = st.pc;
        return base + static_cast<u32>(static_cast<s16>(fetch16()));
    } else if constexpr (M == 10) {
        return indexed(st.pc);
    } else {
        (void)reg;
        return 0;
    }
}

template <int M, int S> inline u32 ea_read(u32 reg) {
    if constexpr (M == 0) {
        return D(reg) & kMask<S>;
    } else if constexpr (M == 1) {
        return A(reg) & kMask<S>;
    } else if constexpr (M == 11) {
        return S == 4 ? fetch32() : fetch16_counted() & kMask<S>;
    } else if constexpr (M == 3 && S == 4) {
        // A long postincrement steps the register only once the operand
        // has been read.
        u32 a = A(reg);
        u32 v = read<4>(a);
        A(reg) = a + 4;
        return v;
    } else if constexpr (M == 9 || M == 10) {
        u32 a = ea_address<M, S>(reg);
        inflight.program_space = 1;
        u32 v = read<S>(a);
        inflight.program_space = 0;
        return v;
    } else {
        return read<S>(ea_address<M, S>(reg));
    }
}

template <int S> inline void set_d(u32 reg, u32 v) {
    if constexpr (S == 4) D(reg) = v;
    else D(reg) = (D(reg) & ~kMask<S>) | (v & kMask<S>);
}

// Read-modify-write of a data register or memory operand.
template <int M, int S, class F> inline void ea_modify(u32 reg, F f) {
    if constexpr (M == 0) {
        set_d<S>(reg, f(D(reg) & kMask<S>));
    } else if constexpr (M == 3 && S == 4) {
        u32 a = A(reg);
        u32 v = read<4>(a);
        A(reg) = a + 4;
        write<4>(a, f(v));
    } else {
        u32 a = ea_address<M, S>(reg);
        write<S>(a, f(read<S>(a)));
    }
}

// Every handler with template parameters is a struct <P, S, M>: P an
// operation or second mode, S the operand size in bytes, M the EA mode.
#define M68K_HANDLER(name)                          \
    template <int P, int S, int M> struct name {    \
        static void run();                          \
    };                                              \
    template <int P, int S, int M> void name<P, S, M>::run()

// ---------------------------------------------------------------- moves

// A long write that faults has its flags part-way: a register source
// writing to (An) or (An)+ has not touched them yet, one writing to a
// displaced address has N and Z only, a memory source writing to (An), (An)+
// or an absolute long has them from the low word, and the rest from the
// whole value.
template <int P, int M> void long_write_fault_flags(u32 v) {
    constexpr bool register_source = kRegisterOrImmediate<M>;
    constexpr bool plain_destination = P == 2 || P == 3;
    if constexpr (register_source && plain_destination) return;
    else if constexpr (register_source && (P == 5 || P == 6)) set_nz<4>(v);
    else if constexpr (!register_source && (plain_destination || P == 8)) logic<2>(v);
    else logic<4>(v);
}

// MOVE: P is the destination mode. A predecrement destination costs no
// more than (An).
M68K_HANDLER(Move) {
    u32 v = ea_read<M, S>(ry());
    constexpr int dst_cost = kEa<P == 4 ? 2 : P, S>;
    if constexpr (P == 0) {
        set_d<S>(rx(), v);
        logic<S>(v);
    } else {
        // By the write the saved PC has passed the source's words and the
        // next prefetch; a register source with an absolute long
        // destination also passes the address's words.
        constexpr bool register_source = M == 0 || M == 1;
        const u32 after_source = st.pc;
        const u32 reg = rx();
        u32 a;
        if constexpr (P == 3) {
            a = A(reg);  // stepped after the write
        } else if constexpr (P == 4 && S == 4) {
            // The long goes out low word first; the register is only
            // lowered once that write has been accepted.
            if (A(reg) & 1) {
                inflight.clock += 4;
                inflight.fault_pc = after_source + 2;
                long_write_fault_flags<P, M>(v);
                data_fault(A(reg) - 2, true);
            }
            a = ea_address<P, S>(reg);
        } else {
            a = ea_address<P, S>(reg);
        }
        inflight.fault_pc = (P == 8 && register_source) ? st.pc : after_source + 2;
        // After a memory source, the write to an absolute long address
        // starts before the address's second word is fetched.
        if constexpr (P == 8 && !register_source) inflight.clock -= 4;
        if constexpr (P == 4 && S != 4) {
            // A predecrement destination prefetches the next opcode before
            // the write, so a fault reports that opcode.
            inflight.clock += 2;
            inflight.ir = m68k_read_memory_16(st.pc & kAddressMask) & 0xFFFF;
        }
        if (S == 4 && (a & 1)) long_write_fault_flags<P, M>(v);
        else logic<S>(v);
        write<S>(a, v);
        if constexpr (P == 3) A(reg) = a + step<S>(reg);
    }
    use(4 + kEa<M, S> + dst_cost);
}

M68K_HANDLER(Movea) {
    u32 v = ea_read<M, S>(ry());
    A(rx()) = S == 2 ? static_cast<u32>(sext<2>(v)) : v;
    use(4 + kEa<M, S>);
}

void op_moveq() {
    u32 v = static_cast<u32>(static_cast<s8>(st.ir));
    D(rx()) = v;
    logic<4>(v);
    use(4);
}

M68K_HANDLER(MoveFromSr) {
    if constexpr (M == 0) {
        set_d<2>(ry(), sr());
        use(6);
    } else {
        ea_modify<M, 2>(ry(), [](u32) { return sr(); });  // reads before it writes
        use(8 + kEa<M, 2>);
    }
}

M68K_HANDLER(MoveToCcr) {
    set_ccr(ea_read<M, 2>(ry()));
    use(12 + kEa<M, 2>);
}

M68K_HANDLER(MoveToSr) {
    if (!st.s) return privilege_violation();
    set_sr(ea_read<M, 2>(ry()));
    use(12 + kEa<M, 2>);
}

void op_move_usp() {
    if (!st.s) return privilege_violation();
    if (st.ir & 8) A(ry()) = st.usp;
    else st.usp = A(ry());
    use(4);
}

// P bit 0: 0 registers to memory, 1 memory to registers.
M68K_HANDLER(Movem) {
    u32 list = fetch16();
    u32 reg = ry();
    int count = 0;
    inflight.fault_pc = st.pc + 2;
    if constexpr (P == 0 && M == 4) {
        // Predecrement stores the list backwards (bit 0 is A7) and writes
        // the address register's value from before the instruction. Longs
        // go out low word first.
        u32 a = A(reg);
        if (S == 4 && (a & 1) && list) data_fault(a - 2, true);
        for (int i = 0; i < 16; ++i) {
            if (list & (1u << i)) {
                a -= S;
                write<S>(a, st.r[15 - i]);
                ++count;
            }
        }
        A(reg) = a;
    } else if constexpr (P == 0) {
        u32 a = ea_address<M, S>(reg);
        inflight.fault_pc = st.pc + 2;
        for (int i = 0; i < 16; ++i) {
            if (list & (1u << i)) {
                write<S>(a, st.r[i]);
                a += S;
                ++count;
            }
        }
    } else {
        u32 a = M == 3 ? A(reg) : ea_address<M, S>(reg);
        inflight.fault_pc = st.pc + 2;
        inflight.program_space = M == 9 || M == 10;
        for (int i = 0; i < 16; ++i) {
            if (list & (1u << i)) {
                u32 v = read<S>(a);
                st.r[i] = S == 2 ? static_cast<u32>(sext<2>(v)) : v;
                a += S;
                ++count;
            }
        }
        if constexpr (M == 3) A(reg) = a;
    }
    constexpr int per = S == 4 ? 8 : 4;
    constexpr int base = P == 0 ? (M == 2 || M == 4 ? 8 : 4 + kEa<M, 2>)
                                : (M == 2 || M == 3 ? 12 : 8 + kEa<M, 2>);
    use(base + per * count);
}

// P: 0 word to register, 1 long to register, 2 word to memory, 3 long to memory.
M68K_HANDLER(Movep) {
    u32 a = A(ry()) + static_cast<u32>(static_cast<s16>(fetch16()));
    u32& d = D(rx());
    if constexpr (P == 0) {
        u32 v = read<1>(a) << 8;
        v |= read<1>(a + 2);
        set_d<2>(rx(), v);
    } else if constexpr (P == 1) {
        u32 v = read<1>(a) << 24;
        v |= read<1>(a + 2) << 16;
        v |= read<1>(a + 4) << 8;
        v |= read<1>(a + 6);
        d = v;
    } else if constexpr (P == 2) {
        write<1>(a, d >> 8);
        write<1>(a + 2, d);
    } else {
        write<1>(a, d >> 24);
        write<1>(a + 2, d >> 16);
        write<1>(a + 4, d >> 8);
        write<1>(a + 6, d);
    }
    use(P & 1 ? 24 : 16);
}

M68K_HANDLER(Lea) {
    A(rx()) = ea_address<M, 4>(ry());
    constexpr int cost[12] = {0, 0, 4, 0, 0, 8, 12, 8, 12, 8, 12, 0};
    use(cost[M]);
}

M68K_HANDLER(Pea) {
    u32 a = ea_address<M, 4>(ry());
    push32(a);
    constexpr int cost[12] = {0, 0, 12, 0, 0, 16, 20, 16, 20, 16, 20, 0};
    use(cost[M]);
}

void op_exg() {
    u32 x = rx(), y = ry();
    switch ((st.ir >> 3) & 0x1F) {
    case 0x08: std::swap(D(x), D(y)); break;
    case 0x09: std::swap(A(x), A(y)); break;
    default: std::swap(D(x), A(y)); break;
    }
    use(6);
}

void op_ext_w() {
    u32 v = static_cast<u32>(sext<1>(D(ry())));
    set_d<2>(ry(), v);
    logic<2>(v);
    use(4);
}

void op_ext_l() {
    u32 v = static_cast<u32>(sext<2>(D(ry())));
    D(ry()) = v;
    logic<4>(v);
    use(4);
}

void op_swap() {
    u32 v = (D(ry()) << 16) | (D(ry()) >> 16);
    D(ry()) = v;
    logic<4>(v);
    use(4);
}

// ---------------------------------------------------------------- arithmetic and logic

enum Alu { kAdd, kSub, kAnd, kOr, kEor, kCmp };

template <int Op, int S> inline u32 alu(u32 s, u32 d) {
    if constexpr (Op == kAdd) return add<S>(s, d);
    else if constexpr (Op == kSub) return sub<S>(s, d);
    else if constexpr (Op == kCmp) return sub<S, false>(s, d);
    else if constexpr (Op == kAnd) return logic<S>(s & d);
    else if constexpr (Op == kOr) return logic<S>(s | d);
    else return logic<S>(s ^ d);
}

// <ea>,Dn
M68K_HANDLER(AluToReg) {
    u32 s = ea_read<M, S>(ry());
    u32 reg = rx();
    u32 r = alu<P, S>(s, D(reg));
    if constexpr (P != kCmp) set_d<S>(reg, r);
    if constexpr (S != 4) use(4 + kEa<M, S>);
    else if constexpr (P == kCmp) use(6 + kEa<M, S>);
    else use(6 + kEa<M, S> + (kRegisterOrImmediate<M> ? 2 : 0));
}

// Dn,<ea>
M68K_HANDLER(AluToEa) {
    u32 s = D(rx());
    ea_modify<M, S>(ry(), [s](u32 d) { return alu<P, S>(s, d); });
    if constexpr (M == 0) use(S == 4 ? 8 : 4);
    else use((S == 4 ? 12 : 8) + kEa<M, S>);
}

// ADDI, SUBI, ANDI, ORI, EORI, CMPI
M68K_HANDLER(AluImm) {
    u32 s = S == 4 ? fetch32() : fetch16_counted() & kMask<S>;
    if constexpr (P == kCmp) {
        alu<P, S>(s, ea_read<M, S>(ry()));
        if constexpr (M == 0) use(S == 4 ? 14 : 8);
        else use((S == 4 ? 12 : 8) + kEa<M, S>);
    } else {
        ea_modify<M, S>(ry(), [s](u32 d) { return alu<P, S>(s, d); });
        if constexpr (M == 0) use(S == 4 ? 16 : 8);
        else use((S == 4 ? 20 : 12) + kEa<M, S>);
    }
}

// ADDA, SUBA, CMPA: word sources are sign-extended; no flags for ADDA/SUBA.
M68K_HANDLER(AluAddr) {
    u32 s = ea_read<M, S>(ry());
    if constexpr (S == 2) s = static_cast<u32>(sext<2>(s));
    u32& a = A(rx());
    if constexpr (P == kAdd) a += s;
    else if constexpr (P == kSub) a -= s;
    else sub<4, false>(s, a);
    if constexpr (P == kCmp) use(6 + kEa<M, S>);
    else if constexpr (S == 2) use(8 + kEa<M, S>);
    else use(6 + kEa<M, S> + (kRegisterOrImmediate<M> ? 2 : 0));
}

// ADDQ, SUBQ: on an address register the whole register changes, no flags.
M68K_HANDLER(AluQuick) {
    u32 q = rx();
    if (q == 0) q = 8;
    if constexpr (M == 1) {
        if constexpr (P == kAdd) A(ry()) += q;
        else A(ry()) -= q;
        use(8);
    } else {
        ea_modify<M, S>(ry(), [q](u32 d) { return alu<P, S>(q, d); });
        if constexpr (M == 0) use(S == 4 ? 8 : 4);
        else use((S == 4 ? 12 : 8) + kEa<M, S>);
    }
}

// The predecrement operands of ADDX, SUBX, ABCD and SBCD: the first one
// costs two internal cycles; a long one reads its low word first and leaves
// the register alone when that faults. The saved PC has passed the next
// prefetch.
template <int S> inline u32 read_predecrement(u32 reg) {
    if (inflight.clock == 0) {
        inflight.clock = 2;
        inflight.fault_pc = st.pc + 2;
    }
    if (S == 4 && (A(reg) & 1)) data_fault(A(reg) - 2, false);
    u32 a = A(reg) - step<S>(reg);
    A(reg) = a;
    return read<S>(a);
}

// ADDX, SUBX: P bit 0 selects add, M is 0 (registers) or 4 (predecrement).
M68K_HANDLER(AluExtend) {
    auto op = [](u32 s, u32 d) {
        return P == kAdd ? add<S, true, true>(s, d, st.x) : sub<S, true, true>(s, d, st.x);
    };
    if constexpr (M == 0) {
        set_d<S>(rx(), op(D(ry()), D(rx())));
        use(S == 4 ? 8 : 4);
    } else {
        u32 s = read_predecrement<S>(ry());
        u32 d = read_predecrement<S>(rx());
        write<S>(A(rx()), op(s, d));
        use(S == 4 ? 30 : 18);
    }
}

M68K_HANDLER(Cmpm) {
    inflight.fault_pc = st.pc + 2;
    u32 a = A(ry());
    // The source register has taken its first step when its read faults.
    A(ry()) = a + (S == 4 ? 2 : step<S>(ry()));
    u32 s = read<S>(a);
    A(ry()) = a + step<S>(ry());
    u32 b = A(rx());
    u32 d = read<S>(b);
    A(rx()) = b + step<S>(rx());
    sub<S, false>(s, d);
    use(S == 4 ? 20 : 12);
}

enum Unary { kNeg, kNegx, kClr, kNot };

M68K_HANDLER(UnaryOp) {
    ea_modify<M, S>(ry(), [](u32 d) {
        if constexpr (P == kNeg) return sub<S>(d, 0);
        else if constexpr (P == kNegx) return sub<S, true, true>(d, 0, st.x);
        else if constexpr (P == kClr) return logic<S>(0);
        else return logic<S>(~d);
    });
    if constexpr (M == 0) use(S == 4 ? 6 : 4);
    else use((S == 4 ? 12 : 8) + kEa<M, S>);
}

M68K_HANDLER(Tst) {
    logic<S>(ea_read<M, S>(ry()));
    use(4 + kEa<M, S>);
}

M68K_HANDLER(Tas) {
    ea_modify<M, 1>(ry(), [](u32 d) { return logic<1>(d) | 0x80; });
    use(M == 0 ? 4 : 10 + kEa<M, 1>);
}

M68K_HANDLER(Scc) {
    bool t = condition(st.ir >> 8);
    ea_modify<M, 1>(ry(), [t](u32) { return t ? 0xFFu : 0u; });
    if constexpr (M == 0) use(t ? 6 : 4);
    else use(8 + kEa<M, 1>);
}

// MULU / MULS (P = 1 signed): 38 cycles plus two per one-bit of the source
// (unsigned) or per 01/10 pair in the source with a zero appended (signed).
M68K_HANDLER(Mul) {
    u32 s = ea_read<M, 2>(ry());
    u32 reg = rx();
    u32 r;
    int bits;
    if constexpr (P) {
        r = static_cast<u32>(sext<2>(s) * sext<2>(D(reg)));
        bits = __builtin_popcount((s ^ (s << 1)) & 0xFFFF);
    } else {
        r = s * (D(reg) & 0xFFFF);
        bits = __builtin_popcount(s);
    }
    D(reg) = r;
    logic<4>(r);
    use(38 + 2 * bits + kEa<M, 2>);
}

int divu_cycles(u32 dividend, u32 divisor) {
    if ((dividend >> 16) >= divisor) return 10;
    int cycles = 38;
    u32 hdivisor = divisor << 16;
    for (int i = 0; i < 15; ++i) {
        u32 before = dividend;
        dividend <<= 1;
        if (before & 0x80000000u) {
            dividend -= hdivisor;
        } else {
            cycles += 2;
            if (dividend >= hdivisor) {
                dividend -= hdivisor;
                cycles -= 1;
            }
        }
    }
    return cycles * 2;
}

int divs_cycles(s32 dividend, s16 divisor) {
    int cycles = 6;
    if (dividend < 0) ++cycles;
    u32 adividend = dividend < 0 ? 0u - static_cast<u32>(dividend) : static_cast<u32>(dividend);
    u32 adivisor = divisor < 0 ? 0u - static_cast<u32>(static_cast<s32>(divisor)) : static_cast<u32>(divisor);
    adivisor &= 0xFFFF;
    if ((adividend >> 16) >= adivisor) return (cycles + 2) * 2;
    u32 quotient = adividend / adivisor;
    cycles += 55;
    if (divisor >= 0) cycles += dividend >= 0 ? -1 : 1;
    for (int i = 0; i < 15; ++i) {
        if (!(quotient & 0x8000)) ++cycles;
        quotient <<= 1;
    }
    return cycles * 2;
}

// An overflowing quotient leaves the register alone.
inline void div_overflow() {
    st.n = st.v = 1;
    st.z = st.c = 0;
}

// DIVU / DIVS (P = 1 signed).
M68K_HANDLER(Div) {
    u32 s = ea_read<M, 2>(ry());
    u32 reg = rx();
    u32 dividend = D(reg);
    if (s == 0) {
        st.c = 0;
        exception(kVecZeroDivide, st.pc);
        use(38 + kEa<M, 2>);
        return;
    }
    if constexpr (P) {
        s32 sd = static_cast<s32>(dividend);
        s32 sv = sext<2>(s);
        use(divs_cycles(sd, static_cast<s16>(sv)) + kEa<M, 2>);
        if (sd == INT32_MIN && sv == -1) {
            div_overflow();
            return;
        }
        s32 q = sd / sv;
        s32 rem = sd % sv;
        if (q < -32768 || q > 32767) {
            div_overflow();
            return;
        }
        D(reg) = (static_cast<u32>(rem) << 16) | (static_cast<u32>(q) & 0xFFFF);
        logic<2>(static_cast<u32>(q));
    } else {
        use(divu_cycles(dividend, s) + kEa<M, 2>);
        u32 q = dividend / s;
        if (q > 0xFFFF) {
            div_overflow();
            return;
        }
        D(reg) = ((dividend % s) << 16) | q;
        logic<2>(q);
    }
}

// The bound test subtracts Dn from the bound; a negative Dn whose
// difference comes out positive takes two cycles more to trap.
M68K_HANDLER(Chk) {
    u32 bound = ea_read<M, 2>(ry());
    u32 v = D(rx()) & 0xFFFF;
    st.z = v == 0;
    st.v = st.c = 0;
    if (v & 0x8000) {
        st.n = 1;
        exception(kVecChk, st.pc);
        use(((bound - v) & 0x8000 ? 38 : 40) + kEa<M, 2>);
    } else if (static_cast<s32>(v) > sext<2>(bound)) {
        st.n = 0;
        exception(kVecChk, st.pc);
        use(38 + kEa<M, 2>);
    } else {
        st.n = 0;
        use(10 + kEa<M, 2>);
    }
}

// ---------------------------------------------------------------- BCD

// The 68000 adds in binary and then applies the decimal correction; V
// reports a sign change caused by the correction.
u32 bcd_add(u32 s, u32 d) {
    u32 x = st.x;
    u32 bin = s + d + x;
    u32 corr = ((s & 15) + (d & 15) + x > 9) ? 6 : 0;
    u32 carry = bin > 0x99;
    if (carry) corr |= 0x60;
    u32 r = (bin + corr) & 0xFF;
    st.c = st.x = carry;
    st.v = ((~bin & r) & 0x80) != 0;
    st.n = (r >> 7) & 1;
    st.z &= r == 0;
    return r;
}

u32 bcd_sub(u32 s, u32 d) {
    u32 x = st.x;
    s32 bin = static_cast<s32>(d) - static_cast<s32>(s) - static_cast<s32>(x);
    s32 r = bin;
    if ((d & 15) < (s & 15) + x) r -= 6;
    if (bin < 0) r -= 0x60;
    // The low-digit correction alone can borrow out of the byte too.
    st.c = st.x = r < 0;
    u32 out = static_cast<u32>(r) & 0xFF;
    st.v = ((static_cast<u32>(bin) & ~out) & 0x80) != 0;
    st.n = (out >> 7) & 1;
    st.z &= out == 0;
    return out;
}

// ABCD / SBCD (P = 1 subtract), M 0 registers or 4 predecrement.
M68K_HANDLER(Bcd) {
    auto op = [](u32 s, u32 d) { return P ? bcd_sub(s, d) : bcd_add(s, d); };
    if constexpr (M == 0) {
        set_d<1>(rx(), op(D(ry()) & 0xFF, D(rx()) & 0xFF));
        use(6);
    } else {
        u32 s = read_predecrement<1>(ry());
        u32 d = read_predecrement<1>(rx());
        write<1>(A(rx()), op(s, d));
        use(18);
    }
}

M68K_HANDLER(Nbcd) {
    ea_modify<M, 1>(ry(), [](u32 d) { return bcd_sub(d, 0); });
    use(M == 0 ? 6 : 8 + kEa<M, 1>);
}

// ---------------------------------------------------------------- bits

enum BitOp { kBtst, kBchg, kBclr, kBset };

// P: operation, S: 1 for a static (immediate) bit number, else from Dn.
M68K_HANDLER(Bit) {
    u32 bit = S == 1 ? fetch16() : D(rx());
    auto apply = [](u32 v, u32 m) {
        st.z = (v & m) == 0;
        if constexpr (P == kBchg) return v ^ m;
        else if constexpr (P == kBclr) return v & ~m;
        else if constexpr (P == kBset) return v | m;
        else return v;
    };
    if constexpr (M == 0) {
        bit &= 31;
        u32 reg = ry();
        D(reg) = apply(D(reg), 1u << bit);
        // Register forms spend two more cycles on the upper half.
        constexpr int base = P == kBtst ? 6 : P == kBclr ? 8 : 6;
        int extra = P == kBtst ? 0 : (bit >= 16 ? 2 : 0);
        use(base + extra + (S == 1 ? 4 : 0));
    } else {
        bit &= 7;
        if constexpr (P == kBtst) {
            apply(ea_read<M, 1>(ry()), 1u << bit);
            // BTST Dn,#imm costs as much as a register operand.
            use(M == 11 ? 10 : 4 + kEa<M, 1> + (S == 1 ? 4 : 0));
        } else {
            ea_modify<M, 1>(ry(), [&](u32 v) { return apply(v, 1u << bit); });
            use(8 + kEa<M, 1> + (S == 1 ? 4 : 0));
        }
    }
}

// ---------------------------------------------------------------- shifts and rotates

enum Shift { kAs, kLs, kRox, kRo };

// P = type * 2 + left.
template <int P, int S> u32 shift(u32 v, u32 count) {
    constexpr int kType = P >> 1;
    constexpr bool kLeft = P & 1;
    constexpr u32 B = kBits<S>;
    v &= kMask<S>;
    u32 r = v;
    st.v = 0;
    if (count == 0) {
        st.c = kType == kRox ? st.x : 0;
    } else if constexpr (kType == kAs && kLeft) {
        if (count >= B) {
            r = 0;
            st.c = count == B ? v & 1 : 0;
            st.v = v != 0;
        } else {
            r = (v << count) & kMask<S>;
            st.c = (v >> (B - count)) & 1;
            u64 top = static_cast<u64>(v) >> (B - count - 1);
            u64 ones = (u64{1} << (count + 1)) - 1;
            st.v = top != 0 && top != ones;
        }
        st.x = st.c;
    } else if constexpr (kType == kAs) {
        s32 sv = sext<S>(v);
        if (count >= B) {
            r = sv < 0 ? kMask<S> : 0;
            st.c = sv < 0;
        } else {
            r = static_cast<u32>(sv >> count) & kMask<S>;
            st.c = (sv >> (count - 1)) & 1;
        }
        st.x = st.c;
    } else if constexpr (kType == kLs) {
        if (count > B) {
            r = 0;
            st.c = 0;
        } else if constexpr (kLeft) {
            r = static_cast<u32>(static_cast<u64>(v) << count) & kMask<S>;
            st.c = (v >> (B - count)) & 1;
        } else {
            r = static_cast<u32>(static_cast<u64>(v) >> count);
            st.c = (v >> (count - 1)) & 1;
        }
        st.x = st.c;
    } else if constexpr (kType == kRo) {
        u32 k = count & (B - 1);
        if constexpr (kLeft) {
            r = k ? ((v << k) | (v >> (B - k))) & kMask<S> : v;
            st.c = r & 1;
        } else {
            r = k ? ((v >> k) | (v << (B - k))) & kMask<S> : v;
            st.c = (r >> (B - 1)) & 1;
        }
    } else {
        // Rotation through X: a (B+1)-bit rotate.
        u32 k = count % (B + 1);
        u64 full = (static_cast<u64>(st.x) << B) | v;
        u64 all = (u64{1} << (B + 1)) - 1;
        if (k) {
            if constexpr (kLeft) full = ((full << k) | (full >> (B + 1 - k))) & all;
            else full = ((full >> k) | (full << (B + 1 - k))) & all;
        }
        r = static_cast<u32>(full) & kMask<S>;
        st.c = st.x = static_cast<u32>(full >> B) & 1;
    }
    set_nz<S>(r);
    return r;
}

// Register shifts: M 0 for an immediate count (1-8), 1 for a count in Dn.
M68K_HANDLER(ShiftReg) {
    u32 count = M ? D(rx()) & 63 : ((rx() + 7) & 7) + 1;
    u32 reg = ry();
    set_d<S>(reg, shift<P, S>(D(reg), count));
    use((S == 4 ? 8 : 6) + 2 * static_cast<int>(count));
}

M68K_HANDLER(ShiftMem) {
    ea_modify<M, 2>(ry(), [](u32 v) { return shift<P, 2>(v, 1); });
    use(8 + kEa<M, 2>);
}

// ---------------------------------------------------------------- immediate to CCR / SR

// P: kAnd, kOr or kEor; S 1 for CCR, 2 for SR.
M68K_HANDLER(LogicToSr) {
    if (S == 2 && !st.s) return privilege_violation();
    u32 imm = fetch16();
    u32 cur = S == 2 ? sr() : ccr();
    u32 r = P == kAnd ? cur & imm : P == kOr ? cur | imm : cur ^ imm;
    if (S == 2) set_sr(r);
    else set_ccr(r);
    use(20);
}

// ---------------------------------------------------------------- flow

void op_bcc() {
    u32 base = st.pc;
    s32 disp = static_cast<s8>(st.ir);
    bool word = disp == 0;
    if (word) disp = static_cast<s16>(fetch16());
    u32 target = base + static_cast<u32>(disp);
    u32 cc = (st.ir >> 8) & 15;
    if (cc == 1) {  // BSR: the PC already holds the target when it faults
        push32(st.pc);
        jump(target, target, 18);
        use(18);
    } else if (condition(cc)) {
        jump(target, base, 10);
        use(10);
    } else {
        use(word ? 12 : 8);
    }
}

void op_dbcc() {
    u32 base = st.pc;
    s32 disp = static_cast<s16>(fetch16());
    if (condition(st.ir >> 8)) {
        use(12);
        return;
    }
    u32 reg = ry();
    u32 count = (D(reg) - 1) & 0xFFFF;
    if (count != 0xFFFF) {
        // A faulting branch leaves the counter as it was.
        jump(base + static_cast<u32>(disp), st.pc, 10);
        set_d<2>(reg, count);
        use(10);
    } else {
        set_d<2>(reg, count);
        use(14);
    }
}

M68K_HANDLER(Jmp) {
    u32 start = st.pc;
    u32 target = ea_address<M, 4>(ry());
    constexpr int cost[12] = {0, 0, 8, 0, 0, 10, 14, 10, 12, 10, 14, 0};
    jump(target, start, cost[M]);
    use(cost[M]);
}

M68K_HANDLER(Jsr) {
    u32 target = ea_address<M, 4>(ry());
    constexpr int cost[12] = {0, 0, 16, 0, 0, 18, 22, 18, 20, 18, 22, 0};
    // The target's prefetch comes before the return address is pushed.
    if (target & 1) program_fault(target, st.pc, cost[M] - 8);
    push32(st.pc);
    st.pc = target;
    use(cost[M]);
}

void op_rts() {
    jump(pop32(), st.pc, 16);
    use(16);
}

void op_rtr() {
    u32 ccr_word = pop16();
    u32 target = pop32();
    set_ccr(ccr_word);
    jump(target, st.pc, 20);
    use(20);
}

void op_rte() {
    if (!st.s) return privilege_violation();
    u32 new_sr = pop16();
    u32 target = pop32();
    set_sr(new_sr);
    jump(target, st.pc, 20);
    use(20);
}

void op_link() {
    u32 reg = ry();
    s32 disp = static_cast<s16>(fetch16());
    push32(A(reg));
    A(reg) = st.r[15];
    st.r[15] += static_cast<u32>(disp);
    use(16);
}

void op_unlk() {
    inflight.fault_pc = st.pc + 2;
    u32 reg = ry();
    u32 a = A(reg);
    u32 v = read<4>(a);
    st.r[15] = a + 4;
    A(reg) = v;
    use(12);
}

void op_trap() {
    exception(kVecTrap + (st.ir & 15), st.pc);
    use(34);
}

void op_trapv() {
    if (st.v) {
        exception(kVecTrapv, st.pc);
        use(34);
    } else {
        use(4);
    }
}

void op_reset() {
    if (!st.s) return privilege_violation();
    use(132);
}

void op_nop() { use(4); }

void op_stop() {
    if (!st.s) return privilege_violation();
    set_sr(fetch16());
    st.stopped = kStopped;
    use(4);
}

void op_illegal() { instruction_fault(kVecIllegal); }
void op_line_a() { instruction_fault(kVecLineA); }
void op_line_f() { instruction_fault(kVecLineF); }

// ---------------------------------------------------------------- decode table

template <template <int, int, int> class F, int P, int S, std::size_t... M>
constexpr std::array<Handler, 12> make_row(std::index_sequence<M...>) {
    return {&F<P, S, static_cast<int>(M)>::run...};
}

// The handler of F<P, S, m> for a run-time mode m.
template <template <int, int, int> class F, int P, int S> Handler pick(int m) {
    static constexpr std::array<Handler, 12> row = make_row<F, P, S>(std::make_index_sequence<12>{});
    return row[m];
}

// Size code 0/1/2 (byte/word/long) to the handler of that size.
template <template <int, int, int> class F, int P> Handler pick_sized(int size, int m) {
    switch (size) {
    case 0: return pick<F, P, 1>(m);
    case 1: return pick<F, P, 2>(m);
    default: return pick<F, P, 4>(m);
    }
}

template <template <int, int, int> class F, int S> Handler pick_move(int dst, int src) {
    switch (dst) {
    case 0: return pick<F, 0, S>(src);
    case 2: return pick<F, 2, S>(src);
    case 3: return pick<F, 3, S>(src);
    case 4: return pick<F, 4, S>(src);
    case 5: return pick<F, 5, S>(src);
    case 6: return pick<F, 6, S>(src);
    case 7: return pick<F, 7, S>(src);
    default: return pick<F, 8, S>(src);
    }
}

template <template <int, int, int> class F> Handler pick_alu(int op, int size, int m) {
    switch (op) {
    case kAdd: return pick_sized<F, kAdd>(size, m);
    case kSub: return pick_sized<F, kSub>(size, m);
    case kAnd: return pick_sized<F, kAnd>(size, m);
    case kOr: return pick_sized<F, kOr>(size, m);
    case kEor: return pick_sized<F, kEor>(size, m);
    default: return pick_sized<F, kCmp>(size, m);
    }
}

template <int S> Handler pick_shift_reg(int type_left, int m) {
    switch (type_left) {
    case 0: return pick<ShiftReg, 0, S>(m);
    case 1: return pick<ShiftReg, 1, S>(m);
    case 2: return pick<ShiftReg, 2, S>(m);
    case 3: return pick<ShiftReg, 3, S>(m);
    case 4: return pick<ShiftReg, 4, S>(m);
    case 5: return pick<ShiftReg, 5, S>(m);
    case 6: return pick<ShiftReg, 6, S>(m);
    default: return pick<ShiftReg, 7, S>(m);
    }
}

Handler pick_shift_mem(int type_left, int m) {
    switch (type_left) {
    case 0: return pick<ShiftMem, 0, 2>(m);
    case 1: return pick<ShiftMem, 1, 2>(m);
    case 2: return pick<ShiftMem, 2, 2>(m);
    case 3: return pick<ShiftMem, 3, 2>(m);
    case 4: return pick<ShiftMem, 4, 2>(m);
    case 5: return pick<ShiftMem, 5, 2>(m);
    case 6: return pick<ShiftMem, 6, 2>(m);
    default: return pick<ShiftMem, 7, 2>(m);
    }
}

template <int S> Handler pick_bit(int op, int m) {
    switch (op) {
    case kBtst: return pick<Bit, kBtst, S>(m);
    case kBchg: return pick<Bit, kBchg, S>(m);
    case kBclr: return pick<Bit, kBclr, S>(m);
    default: return pick<Bit, kBset, S>(m);
    }
}

// Sets of EA modes, one bit per mode index.
constexpr u32 kAll = 0xFFF;
constexpr u32 kData = kAll & ~2u;
constexpr u32 kAlterable = 0x1FF;
constexpr u32 kDataAlterable = 0x1FD;
constexpr u32 kMemoryAlterable = 0x1FC;
constexpr u32 kControl = 0x7E4;
constexpr u32 kControlAlterable = 0x1E4;

int ea_index(int mode, int reg) {
    if (mode < 7) return mode;
    return reg <= 4 ? 7 + reg : -1;
}

Handler decode(u32 op) {
    const int line = op >> 12;
    const int reg9 = (op >> 9) & 7;
    const int opmode = (op >> 6) & 7;
    const int size = (op >> 6) & 3;
    const int mode = (op >> 3) & 7;
    const int m = ea_index(mode, op & 7);
    auto in = [m](u32 set) { return m >= 0 && ((set >> m) & 1); };

    switch (line) {
    case 0x0: {
        if (op & 0x100) {
            if (mode == 1) {
                switch (size) {
                case 0: return &Movep<0, 2, 0>::run;
                case 1: return &Movep<1, 4, 0>::run;
                case 2: return &Movep<2, 2, 0>::run;
                default: return &Movep<3, 4, 0>::run;
                }
            }
            if (size == 0 ? in(kData) : in(kDataAlterable)) return pick_bit<4>(size, m);
            return nullptr;
        }
        if (reg9 == 4) {  // static bit operations
            if (size == 0 ? in(kData & ~(1u << 11)) : in(kDataAlterable)) return pick_bit<1>(size, m);
            return nullptr;
        }
        if (op == 0x003C) return &LogicToSr<kOr, 1, 0>::run;
        if (op == 0x007C) return &LogicToSr<kOr, 2, 0>::run;
        if (op == 0x023C) return &LogicToSr<kAnd, 1, 0>::run;
        if (op == 0x027C) return &LogicToSr<kAnd, 2, 0>::run;
        if (op == 0x0A3C) return &LogicToSr<kEor, 1, 0>::run;
        if (op == 0x0A7C) return &LogicToSr<kEor, 2, 0>::run;
        if (size == 3 || !in(kDataAlterable)) return nullptr;
        static constexpr int kImmOps[8] = {kOr, kAnd, kSub, kAdd, -1, kEor, kCmp, -1};
        if (kImmOps[reg9] < 0) return nullptr;
        return pick_alu<AluImm>(kImmOps[reg9], size, m);
    }
    case 0x1:
    case 0x2:
    case 0x3: {
        const int dst = ea_index((op >> 6) & 7, reg9);
        const int s = line == 1 ? 1 : line == 3 ? 2 : 4;
        if (!in(s == 1 ? kData : kAll)) return nullptr;
        if (dst == 1) {
            if (s == 1) return nullptr;
            return s == 2 ? pick<Movea, 0, 2>(m) : pick<Movea, 0, 4>(m);
        }
        if (dst < 0 || !((kDataAlterable >> dst) & 1)) return nullptr;
        return s == 1 ? pick_move<Move, 1>(dst, m) : s == 2 ? pick_move<Move, 2>(dst, m) : pick_move<Move, 4>(dst, m);
    }
    case 0x4: {
        if (op & 0x100) {
            if (opmode == 6 && in(kData)) return pick<Chk, 0, 2>(m);
            if (opmode == 7 && in(kControl)) return pick<Lea, 0, 4>(m);
            return nullptr;
        }
        switch (reg9) {
        case 0:
            if (!in(kDataAlterable)) return nullptr;
            return size == 3 ? pick<MoveFromSr, 0, 2>(m) : pick_sized<UnaryOp, kNegx>(size, m);
        case 1:
            if (size == 3 || !in(kDataAlterable)) return nullptr;
            return pick_sized<UnaryOp, kClr>(size, m);
        case 2:
            if (size == 3) return in(kData) ? pick<MoveToCcr, 0, 2>(m) : nullptr;
            return in(kDataAlterable) ? pick_sized<UnaryOp, kNeg>(size, m) : nullptr;
        case 3:
            if (size == 3) return in(kData) ? pick<MoveToSr, 0, 2>(m) : nullptr;
            return in(kDataAlterable) ? pick_sized<UnaryOp, kNot>(size, m) : nullptr;
        case 4:
            if (size == 0) return in(kDataAlterable) ? pick<Nbcd, 0, 1>(m) : nullptr;
            if (size == 1) {
                if (mode == 0) return &op_swap;
                return in(kControl) ? pick<Pea, 0, 4>(m) : nullptr;
            }
            if (mode == 0) return size == 2 ? &op_ext_w : &op_ext_l;
            if (in(kControlAlterable) || mode == 4)
                return size == 2 ? pick<Movem, 0, 2>(m) : pick<Movem, 0, 4>(m);
            return nullptr;
        case 5:
            if (op == 0x4AFC) return &op_illegal;
            if (size == 3) return in(kDataAlterable) ? pick<Tas, 0, 1>(m) : nullptr;
            return in(kDataAlterable) ? pick_sized<Tst, 0>(size, m) : nullptr;
        case 6:
            if (size >= 2 && (in(kControl) || mode == 3))
                return size == 2 ? pick<Movem, 1, 2>(m) : pick<Movem, 1, 4>(m);
            return nullptr;
        case 7:
            if (size == 1) {
                switch ((op >> 3) & 7) {
                case 0:
                case 1: return &op_trap;
                case 2: return &op_link;
                case 3: return &op_unlk;
                case 4:
                case 5: return &op_move_usp;
                case 6:
                    switch (op & 7) {
                    case 0: return &op_reset;
                    case 1: return &op_nop;
                    case 2: return &op_stop;
                    case 3: return &op_rte;
                    case 5: return &op_rts;
                    case 6: return &op_trapv;
                    case 7: return &op_rtr;
                    default: return nullptr;
                    }
                default: return nullptr;
                }
            }
            if (size == 2 && in(kControl)) return pick<Jsr, 0, 4>(m);
            if (size == 3 && in(kControl)) return pick<Jmp, 0, 4>(m);
            return nullptr;
        }
        return nullptr;
    }
    case 0x5:
        if (size == 3) {
            if (mode == 1) return &op_dbcc;
            return in(kDataAlterable) ? pick<Scc, 0, 1>(m) : nullptr;
        }
        if (!in(kAlterable) || (size == 0 && mode == 1)) return nullptr;
        return pick_alu<AluQuick>(op & 0x100 ? kSub : kAdd, size, m);
    case 0x6: return &op_bcc;
    case 0x7: return (op & 0x100) ? nullptr : &op_moveq;
    case 0x8:
    case 0xC: {
        const bool is_and = line == 0xC;
        if (opmode == 3 || opmode == 7) {
            if (!in(kData)) return nullptr;
            const bool sign = opmode == 7;
            if (is_and) return sign ? pick<Mul, 1, 2>(m) : pick<Mul, 0, 2>(m);
            return sign ? pick<Div, 1, 2>(m) : pick<Div, 0, 2>(m);
        }
        if (opmode == 4 && mode <= 1) {
            const bool sbcd = !is_and;
            if (mode == 0) return sbcd ? &Bcd<1, 1, 0>::run : &Bcd<0, 1, 0>::run;
            return sbcd ? &Bcd<1, 1, 4>::run : &Bcd<0, 1, 4>::run;
        }
        if (is_and && (opmode == 5 || opmode == 6) && mode <= 1) {
            if (opmode == 5) return &op_exg;  // Dx,Dy or Ax,Ay
            return mode == 1 ? &op_exg : nullptr;
        }
        const int alu_op = is_and ? kAnd : kOr;
        if (opmode < 3) return in(kData) ? pick_alu<AluToReg>(alu_op, size, m) : nullptr;
        return in(kMemoryAlterable) ? pick_alu<AluToEa>(alu_op, size, m) : nullptr;
    }
    case 0x9:
    case 0xD: {
        const int alu_op = line == 0xD ? kAdd : kSub;
        if (opmode == 3 || opmode == 7) {
            if (!in(kAll)) return nullptr;
            return pick_alu<AluAddr>(alu_op, opmode == 3 ? 1 : 2, m);
        }
        if (opmode >= 4 && mode <= 1) {
            auto x = [&](auto mem) -> Handler {
                constexpr int M = decltype(mem)::value;
                if (alu_op == kAdd) return pick_sized<AluExtend, kAdd>(size, M);
                return pick_sized<AluExtend, kSub>(size, M);
            };
            return mode == 0 ? x(std::integral_constant<int, 0>{}) : x(std::integral_constant<int, 4>{});
        }
        if (opmode < 3) {
            if (!in(kAll) || (size == 0 && mode == 1)) return nullptr;
            return pick_alu<AluToReg>(alu_op, size, m);
        }
        return in(kMemoryAlterable) ? pick_alu<AluToEa>(alu_op, size, m) : nullptr;
    }
    case 0xA: return &op_line_a;
    case 0xB:
        if (opmode == 3 || opmode == 7) return in(kAll) ? pick_alu<AluAddr>(kCmp, opmode == 3 ? 1 : 2, m) : nullptr;
        if (opmode < 3) {
            if (!in(kAll) || (size == 0 && mode == 1)) return nullptr;
            return pick_alu<AluToReg>(kCmp, size, m);
        }
        if (mode == 1) return pick_sized<Cmpm, 0>(size, 3);
        return in(kDataAlterable) ? pick_alu<AluToEa>(kEor, size, m) : nullptr;
    case 0xE: {
        if (size == 3) {
            if (op & 0x800) return nullptr;
            if (!in(kMemoryAlterable)) return nullptr;
            return pick_shift_mem(((op >> 9) & 3) * 2 + ((op >> 8) & 1), m);
        }
        const int type_left = ((op >> 3) & 3) * 2 + ((op >> 8) & 1);
        const int count_reg = (op >> 5) & 1;
        switch (size) {
        case 0: return pick_shift_reg<1>(type_left, count_reg);
        case 1: return pick_shift_reg<2>(type_left, count_reg);
        default: return pick_shift_reg<4>(type_left, count_reg);
        }
    }
    default: return &op_line_f;
    }
}

void build_table() {
    for (u32 op = 0; op < 0x10000; ++op) {
        Handler h = decode(op);
        table[op] = h ? h : &op_illegal;
    }
    table_built = true;
}

void trace_exception() {
    st.trace_pending = 0;
    st.stopped = kRunning;
    exception(kVecTrace, st.pc);
    use(34);
}

}  // namespace

extern "C" {

void m68k_init(void) {
    if (!table_built) build_table();
    st = State{};
}

void m68k_set_cpu_type(unsigned int) {}

void m68k_pulse_reset(void) {
    st.stopped = kRunning;
    st.trace_pending = 0;
    st.nmi_pending = 0;
    set_sr(0x2700);
    st.r[15] = read<4>(0);
    st.pc = read<4>(4);
    st.ppc = st.pc;
    st.remaining_cycles = 0;
}

void m68k_set_irq(unsigned int int_level) {
    u32 old = st.irq_level;
    st.irq_level = int_level & 7;
    if (st.irq_level == 7 && old != 7) st.nmi_pending = 1;
    st.irq_check = 1;
}

int m68k_execute(int num_cycles) {
    st.initial_cycles = num_cycles;
    st.remaining_cycles = num_cycles;
    do {
        try {
            if (st.stopped != kHalted) {
                if (st.trace_pending) trace_exception();
                if (st.irq_check) check_interrupts();
            }
            if (st.stopped) {
                // Asleep until an interrupt (or halted until reset): the
                // rest of the slice passes.
                if (st.remaining_cycles > 0) st.remaining_cycles = 0;
                break;
            }
            u32 pc = st.pc;
            if (pc <= M68K_WATCH_LIMIT && m68k_watch[pc >> 1]) m68k_watch_hit(pc);
            st.ppc = st.pc;
            st.trace_pending = st.t;
            st.ir = fetch16();
            inflight = {0, st.pc, 0, st.ir};
            table[st.ir]();
        } catch (const AddressError& e) {
            try {
                take_address_error(e);
            } catch (const AddressError&) {
                // A fault while stacking a fault halts the 68000 until reset.
                st.stopped = kHalted;
            }
        }
    } while (st.remaining_cycles > 0);
    return st.initial_cycles - st.remaining_cycles;
}

int m68k_cycles_run(void) { return st.initial_cycles - st.remaining_cycles; }
int m68k_cycles_remaining(void) { return st.remaining_cycles; }

void m68k_modify_timeslice(int cycles) {
    st.initial_cycles += cycles;
    st.remaining_cycles += cycles;
}

unsigned int m68k_get_reg(void* context, m68k_register_t reg) {
    const State& c = context ? *static_cast<const State*>(context) : st;
    switch (reg) {
    case M68K_REG_PC: return c.pc;
    case M68K_REG_SR:
        return (c.t << 15) | (c.s << 13) | (c.mask << 8) | (c.x << 4) | (c.n << 3) | (c.z << 2) | (c.v << 1) | c.c;
    case M68K_REG_SP: return c.r[15];
    case M68K_REG_USP: return c.s ? c.usp : c.r[15];
    case M68K_REG_ISP: return c.s ? c.r[15] : c.ssp;
    case M68K_REG_PPC: return c.ppc;
    case M68K_REG_IR: return c.ir;
    default: return static_cast<unsigned>(reg) < 16 ? c.r[reg] : 0;
    }
}

void m68k_set_reg(m68k_register_t reg, unsigned int value) {
    switch (reg) {
    case M68K_REG_PC: st.pc = value; break;
    case M68K_REG_SR: set_sr(value); break;
    case M68K_REG_SP: st.r[15] = value; break;
    case M68K_REG_USP:
        if (st.s) st.usp = value;
        else st.r[15] = value;
        break;
    case M68K_REG_ISP:
        if (st.s) st.r[15] = value;
        else st.ssp = value;
        break;
    case M68K_REG_PPC: st.ppc = value; break;
    case M68K_REG_IR: st.ir = value & 0xFFFF; break;
    default:
        if (static_cast<unsigned>(reg) < 16) st.r[reg] = value;
        break;
    }
}

unsigned int m68k_context_size(void) { return sizeof(State); }

unsigned int m68k_get_context(void* dst) {
    if (dst) std::memcpy(dst, &st, sizeof(State));
    return sizeof(State);
}

void m68k_set_context(void* src) {
    if (src) std::memcpy(&st, src, sizeof(State));
}

}  // extern "C"
