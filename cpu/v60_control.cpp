// Control, branch and system instructions: the single-operand format
// (D0-FF), branches, decrement-and-branch, traps and exception returns,
// PUSHM/POPM, task store, the one-byte instructions, the sub-table
// dispatchers and the reports of opcodes without a meaning.
#include "cpu/v60.h"
#include "cpu/v60_internal.h"

using namespace v60_detail;

namespace {


// Runs the instructions that steer the program, along with the stack and task transfers around
// them. Handlers start with reg[R_PC] on their own opcode and return the bytes to step over, or 0
// once they have set reg[R_PC] themselves. Those with an operand go through decode_single, which
// leaves a value or a place in m_am_value and m_amflag. Traps push a frame and load PC from the
// table addressed here; return_from_exception takes such a frame off again.
uint32_t vector_address(const v60_device& c, uint32_t offset) {
    return ((c.reg[v60_device::R_SBR] & 0xFFF000) + offset) & 0xFFFFFC;
}

// Single-operand format: the mode field at PC + 1, m from the opcode's low
// bit (already in m_mode_m). Leaves the field length in m_am_length1 and
// returns it.
template <v60_device::am_decoder DECODER> uint32_t decode_single(v60_device& c, uint8_t size) {
    // The decoder takes its input from these fields and m_mode_m, so they must be set before the
    // call.
    c.m_mode_address = pc(c) + 1;
    c.m_operand_size = size;
    c.m_am_length1 = (c.*DECODER)();
    return c.m_am_length1;
}

// ReadAM gives the operand's value, ReadAMAddress its place: a register number when m_amflag is
// set, otherwise a memory address.
uint32_t read_value(v60_device& c, uint8_t size) { return decode_single<&v60_device::ReadAM>(c, size); }
uint32_t read_address(v60_device& c, uint8_t size) { return decode_single<&v60_device::ReadAMAddress>(c, size); }
uint32_t write_operand(v60_device& c, uint8_t size) { return decode_single<&v60_device::WriteAM>(c, size); }


// INC and DEC on a register (low bits only) or memory place.
template <class T, int DELTA> uint32_t step_place(v60_device& c) {
    const uint32_t length = read_address(c, size_code<T>);
    const T old = v60_load_place<T>(c, c.m_am_value, c.m_amflag);
    const T r = T(old + DELTA);
    // For a byte DEC, 0x00 borrows and gives 0xFF, 0x80 overflows to 0x7F, and 0x01 reaches zero.
    // For INC, 0xFF carries to 0x00 and 0x7F overflows to 0x80.
    if constexpr (DELTA < 0) {
        c.flag_cy = old == 0;
        c.flag_ov = old == sign_bit<T>;
        c.flag_z = old == 1;
    } else {
        c.flag_cy = old == T(~T(0));
        c.flag_ov = old == T(sign_bit<T> - 1);
        c.flag_z = r == 0;
    }
    c.flag_s = sign_of(r);
    v60_store_place<T>(c, c.m_am_value, c.m_amflag, r);
    return length + 1;
}

template <class T> uint32_t test(v60_device& c) {
    const uint32_t length = read_value(c, size_code<T>);
    set_sz(c, T(c.m_am_value));
    c.flag_cy = 0;
    c.flag_ov = 0;
    return length + 1;
}

// A jump target must be a memory place; a register has no address.
uint32_t jump_target(v60_device& c, const char* name) {
    if (c.m_amflag) v60_fatal("%s to a register operand (PC=%06x)", name, pc(c));
    return c.m_am_value;
}

// The signed displacement counts from the opcode's own address, not from the next instruction:
// 0xFE at PC 0x1000 leads to 0x0FFE.
uint32_t branch8(v60_device& c, bool taken) {
    if (!taken) return 2;
    c.reg[v60_device::R_PC] += uint32_t(int32_t(int8_t(c.fetch_bus->fetch<uint8_t>(pc(c) + 1))));
    return 0;
}

uint32_t branch16(v60_device& c, bool taken) {
    if (!taken) return 3;
    c.reg[v60_device::R_PC] += uint32_t(int32_t(int16_t(c.fetch_bus->fetch<uint16_t>(pc(c) + 1))));
    return 0;
}

// The counter drops by one even when the branch is then refused, and the condition is not tested
// once it reaches zero. A counter of 1 falls through, while 0 wraps to 0xFFFFFFFF and can still
// loop. The 4 bytes are opcode, register byte and 16-bit displacement.
uint32_t decrement_and_branch(v60_device& c, int r, unsigned cond) {
    uint32_t& counter = c.reg[r & 31];
    if (--counter == 0) return 4;
    if (!v60_condition(c, cond)) return 4;
    c.reg[v60_device::R_PC] += uint32_t(int32_t(int16_t(c.fetch_bus->fetch<uint16_t>(pc(c) + 2))));
    return 0;
}

// Pops PC, then the PSW, then drops n more bytes for words pushed before them: 4 for the code word
// of opTRAP, 8 for the two extra words of opBRKV.
uint32_t return_from_exception(v60_device& c) {
    read_value(c, SIZE_H);
    const uint32_t n = c.m_am_value;
    uint32_t& sp = c.reg[v60_device::R_SP];
    c.reg[v60_device::R_PC] = v60_read<uint32_t>(*c.program, sp);
    sp += 4;
    const uint32_t psw = v60_read<uint32_t>(*c.program, sp);
    sp += 4 + n;
    // Writing the PSW can switch stacks, and sp refers to the live reg[R_SP], so the frame must be
    // fully popped first.
    c.v60WritePSW(psw);
    return 0;
}

} // namespace

// ---- Single-operand instructions: even opcode m = 0, odd m = 1 ----

#define V60_PAIR(name)                                                   \
    uint32_t v60_device::name##_0() { m_mode_m = 0; return name(); }     \
    uint32_t v60_device::name##_1() { m_mode_m = 1; return name(); }

V60_PAIR(opDECB) V60_PAIR(opDECH) V60_PAIR(opDECW) V60_PAIR(opJMP)
V60_PAIR(opINCB) V60_PAIR(opINCH) V60_PAIR(opINCW) V60_PAIR(opPREPARE)
V60_PAIR(opTASI) V60_PAIR(opRET) V60_PAIR(opPOPM) V60_PAIR(opPOP)
V60_PAIR(opJSR) V60_PAIR(opRETIU) V60_PAIR(opPUSHM) V60_PAIR(opPUSH)
V60_PAIR(opTESTB) V60_PAIR(opTESTH) V60_PAIR(opTESTW) V60_PAIR(opGETPSW)
V60_PAIR(opTRAP) V60_PAIR(opRETIS) V60_PAIR(opSTTASK) V60_PAIR(opCLRTLB)

uint32_t v60_device::opDECB() { return step_place<uint8_t, -1>(*this); }
uint32_t v60_device::opDECH() { return step_place<uint16_t, -1>(*this); }
uint32_t v60_device::opDECW() { return step_place<uint32_t, -1>(*this); }
uint32_t v60_device::opINCB() { return step_place<uint8_t, 1>(*this); }
uint32_t v60_device::opINCH() { return step_place<uint16_t, 1>(*this); }
uint32_t v60_device::opINCW() { return step_place<uint32_t, 1>(*this); }
uint32_t v60_device::opTESTB() { return test<uint8_t>(*this); }
uint32_t v60_device::opTESTH() { return test<uint16_t>(*this); }
uint32_t v60_device::opTESTW() { return test<uint32_t>(*this); }

uint32_t v60_device::opJMP() {
    read_address(*this, SIZE_B);
    reg[R_PC] = jump_target(*this, "JMP");
    return 0;
}

uint32_t v60_device::opJSR() {
    const uint32_t length = read_address(*this, SIZE_B);
    const uint32_t target = jump_target(*this, "JSR");
    // The return address is the next instruction: an opcode at 0x1000 with a 2-byte operand field
    // pushes 0x1003. The target is already worked out, so one based on SP uses the old SP.
    v60_push(*this, reg[R_PC] + length + 1);
    reg[R_PC] = target;
    return 0;
}

// Opens a stack frame: FP ends up pointing at the saved FP, with m_am_value bytes of room below
// it.
uint32_t v60_device::opPREPARE() {
    const uint32_t length = read_value(*this, SIZE_W);
    v60_push(*this, reg[R_FP]);
    reg[R_FP] = reg[R_SP];
    reg[R_SP] -= m_am_value;
    return length + 1;
}

// Counterpart of opCALL, which pushes AP and then the return address, so they come back in
// reverse. The operand is read before any pop, and then n more bytes are dropped.
uint32_t v60_device::opRET() {
    read_value(*this, SIZE_W);
    const uint32_t n = m_am_value;
    reg[R_PC] = v60_pop(*this);
    reg[R_AP] = v60_pop(*this);
    reg[R_SP] += n;
    return 0;
}

uint32_t v60_device::opTASI() {
    const uint32_t length = read_address(*this, SIZE_B);
    const uint8_t b = v60_load_place<uint8_t>(*this, m_am_value, m_amflag);
    // Flags of b - 0xFF.
    flag_cy = b != 0xFF;
    // 0xFF is -1 as a signed byte, so the subtraction amounts to b + 1, and 127 is the one value
    // that overflows.
    flag_ov = b == 0x7F;
    flag_s = sign_of(uint8_t(b + 1));
    flag_z = b == 0xFF;
    v60_store_place<uint8_t>(*this, m_am_value, m_amflag, 0xFF);
    return length + 1;
}

// Registers come back in rising order and the PSW last, the reverse of opPUSHM, so one mask serves
// both.
uint32_t v60_device::opPOPM() {
    const uint32_t length = read_value(*this, SIZE_W);
    const uint32_t mask = m_am_value;
    for (int i = 0; i <= 30; ++i)
        if (mask & (1u << i)) reg[i] = v60_pop(*this);
    if (mask & 0x80000000u) {
        // Only the low half of the saved PSW comes back, so the stack never
        // switches here.
        const uint32_t psw = v60ReadPSW();
        const uint16_t low = v60_read<uint16_t>(*program, reg[R_SP]);
        v60WritePSW((psw & 0xFFFF0000) | low);
        // The PSW occupies a whole stack word, so SP moves by 4 although 2 bytes are read.
        reg[R_SP] += 4;
    }
    return length + 1;
}

// Bit 31 of the mask stands for the PSW, bits 0 to 30 for the registers. Mask 0x80000003 pushes
// the PSW, R1 and R0, leaving R0 at the lowest address.
uint32_t v60_device::opPUSHM() {
    const uint32_t length = read_value(*this, SIZE_W);
    const uint32_t mask = m_am_value;
    if (mask & 0x80000000u) v60_push(*this, v60ReadPSW());
    for (int i = 30; i >= 0; --i)
        if (mask & (1u << i)) v60_push(*this, reg[i]);
    return length + 1;
}

uint32_t v60_device::opPOP() {
    // Pop first: a destination that uses SP sees it advanced.
    m_write_word = v60_pop(*this);
    return write_operand(*this, SIZE_W) + 1;
}

uint32_t v60_device::opPUSH() {
    // The value is read first, so pushing SP itself stores what it held before the push.
    const uint32_t length = read_value(*this, SIZE_W);
    v60_push(*this, m_am_value);
    return length + 1;
}

uint32_t v60_device::opGETPSW() {
    m_write_word = v60ReadPSW();
    return write_operand(*this, SIZE_W) + 1;
}

// The operand byte holds a condition in its high nibble and the trap number in its low one. 0xA3
// tests condition 10, the one BR uses, then pushes code word 0x33000004 and loads PC from table
// offset 0xCC.
uint32_t v60_device::opTRAP() {
    const uint32_t length = read_value(*this, SIZE_B);
    const uint32_t v = m_am_value;
    if (!v60_condition(*this, (v >> 4) & 15)) return length + 1;
    const uint32_t n = v & 15;
    // The PSW changes before the pushes, so the frame lands on the stack the new PSW selects.
    const uint32_t old_psw = v60_update_psw_for_exception(0, 0);
    v60_push(*this, 0x30000004 | (n << 24));
    v60_push(*this, old_psw);
    v60_push(*this, reg[R_PC] + length + 1);
    reg[R_PC] = v60_read<uint32_t>(*program, vector_address(*this, 0xC0 + 4 * n));
    return 0;
}

uint32_t v60_device::opRETIU() { return return_from_exception(*this); }
uint32_t v60_device::opRETIS() { return return_from_exception(*this); }

// Writes the task block at TR in the order opLDTASK reads it: TKCW, the stack pointers chosen by
// SYCW bits 8 to 11, then the registers in the mask. With bit 8 alone and mask 0x3 the block is 16
// bytes: TKCW, L0SP, R0, R1.
uint32_t v60_device::opSTTASK() {
    const uint32_t length = read_value(*this, SIZE_W);
    const uint32_t mask = m_am_value;
    uint32_t a = reg[R_TR];
    v60WritePSW(v60ReadPSW() | PSW_IS);
    reg[R_ISP] = reg[R_SP];
    auto put = [&](uint32_t v) {
        v60_write<uint32_t>(*program, a, v);
        a += 4;
    };
    put(reg[R_TKCW]);
    for (int i = 0; i < 4; ++i)
        if (reg[R_SYCW] & (0x100u << i)) put(reg[R_L0SP + i]);
    for (int i = 0; i <= 30; ++i)
        if (mask & (1u << i)) put(reg[i]);
    return length + 1;
}

uint32_t v60_device::opCLRTLB() { return read_value(*this, SIZE_W) + 1; }

// ---- Branches ----

#define V60_BRANCH(name, cond)                                                \
    uint32_t v60_device::op##name##8() { return branch8(*this, v60_condition(*this, cond)); } \
    uint32_t v60_device::op##name##16() { return branch16(*this, v60_condition(*this, cond)); }

V60_BRANCH(BV, 0) V60_BRANCH(BNV, 1) V60_BRANCH(BL, 2) V60_BRANCH(BNL, 3)
V60_BRANCH(BE, 4) V60_BRANCH(BNE, 5) V60_BRANCH(BNH, 6) V60_BRANCH(BH, 7)
V60_BRANCH(BN, 8) V60_BRANCH(BP, 9) V60_BRANCH(BR, 10) V60_BRANCH(BLT, 12)
V60_BRANCH(BGE, 13) V60_BRANCH(BLE, 14) V60_BRANCH(BGT, 15)

uint32_t v60_device::opBSR() {
    // The 3 covers the opcode and its 16-bit displacement. The push must come before PC changes,
    // since it needs the address of the BSR.
    v60_push(*this, reg[R_PC] + 3);
    reg[R_PC] += uint32_t(int32_t(int16_t(fetch_bus->fetch<uint16_t>(reg[R_PC] + 1))));
    return 0;
}

uint32_t v60_device::opRSR() {
    reg[R_PC] = v60_pop(*this);
    return 0;
}

// Moving SP back to FP discards the frame whatever its size and puts SP on the FP saved by
// opPREPARE, ready to pop.
uint32_t v60_device::opDISPOSE() {
    reg[R_SP] = reg[R_FP];
    reg[R_FP] = v60_pop(*this);
    return 1;
}

// ---- Decrement and branch ----

uint32_t v60_device::opC6() {
    const uint8_t b = fetch_bus->fetch<uint8_t>(reg[R_PC] + 1);
    // The top three bits pick the handler and the low five the register: 0x45 calls entry 2 with
    // register 5.
    return (this->*s_OpC6Table[b >> 5])(b & 0x1F);
}

uint32_t v60_device::opC7() {
    const uint8_t b = fetch_bus->fetch<uint8_t>(reg[R_PC] + 1);
    return (this->*s_OpC7Table[b >> 5])(b & 0x1F);
}

uint32_t v60_device::opDBV(int r) { return decrement_and_branch(*this, r, 0); }
uint32_t v60_device::opDBNV(int r) { return decrement_and_branch(*this, r, 1); }
uint32_t v60_device::opDBL(int r) { return decrement_and_branch(*this, r, 2); }
uint32_t v60_device::opDBNL(int r) { return decrement_and_branch(*this, r, 3); }
uint32_t v60_device::opDBE(int r) { return decrement_and_branch(*this, r, 4); }
uint32_t v60_device::opDBNE(int r) { return decrement_and_branch(*this, r, 5); }
uint32_t v60_device::opDBNH(int r) { return decrement_and_branch(*this, r, 6); }
uint32_t v60_device::opDBH(int r) { return decrement_and_branch(*this, r, 7); }
uint32_t v60_device::opDBN(int r) { return decrement_and_branch(*this, r, 8); }
uint32_t v60_device::opDBP(int r) { return decrement_and_branch(*this, r, 9); }
uint32_t v60_device::opDBR(int r) { return decrement_and_branch(*this, r, 10); }
uint32_t v60_device::opDBLT(int r) { return decrement_and_branch(*this, r, 12); }
uint32_t v60_device::opDBGE(int r) { return decrement_and_branch(*this, r, 13); }
uint32_t v60_device::opDBLE(int r) { return decrement_and_branch(*this, r, 14); }
uint32_t v60_device::opDBGT(int r) { return decrement_and_branch(*this, r, 15); }

// Branches when the register is zero, without decrementing it.
uint32_t v60_device::opTB(int r) {
    if (reg[r & 31] != 0) return 4;
    reg[R_PC] += uint32_t(int32_t(int16_t(fetch_bus->fetch<uint16_t>(reg[R_PC] + 2))));
    return 0;
}

// ---- One-byte system instructions ----

uint32_t v60_device::opHALT() { return 1; }
uint32_t v60_device::opNOP() { return 1; }

uint32_t v60_device::opCLRTLBA() {
    v60_log("Skipping CLRTLBA opcode! PC=%x\n", reg[R_PC]);
    return 1;
}

uint32_t v60_device::opBRK() {
    v60_log("Skipping BRK opcode! PC=%x", reg[R_PC]);
    return 1;
}

// Pushes four words: the address of the BRKV itself, the code word, the old PSW and the address of
// the next instruction.
uint32_t v60_device::opBRKV() {
    const uint32_t old_psw = v60_update_psw_for_exception(0, 0);
    v60_push(*this, reg[R_PC]);
    v60_push(*this, 0x15010004);
    v60_push(*this, old_psw);
    v60_push(*this, reg[R_PC] + 1);
    reg[R_PC] = v60_read<uint32_t>(*program, vector_address(*this, 0x54));
    return 0;
}

uint32_t v60_device::opTRAPFL() {
    const uint32_t psw = v60ReadPSW();
    // The shift lines PSW bits 8 to 12 up with TKCW bits 4 to 8, and a bit set in both is
    // reported: PSW 0x100 with TKCW 0x10, for example.
    if ((psw >> 4) & reg[R_TKCW] & 0x1F0) v60_fatal("Hit TRAPFL! PC=%x\n", reg[R_PC]);
    return 1;
}

// ---- Sub-table dispatch ----

namespace {

// The whole byte is kept in scratch before the call, while its low five bits choose the entry:
// 0xE3 calls entry 3.
uint32_t sub_dispatch(v60_device& c, uint8_t& scratch, const v60_device::handler (&table)[32]) {
    scratch = c.fetch_bus->fetch<uint8_t>(pc(c) + 1);
    return (c.*table[scratch & 0x1F])();
}

} // namespace

uint32_t v60_device::op58() { return sub_dispatch(*this, m_sub_opcode, s_Op58Table); }
uint32_t v60_device::op59() { return sub_dispatch(*this, m_sub_opcode, s_Op59Table); }
uint32_t v60_device::op5A() { return sub_dispatch(*this, m_sub_opcode, s_Op5ATable); }
uint32_t v60_device::op5B() { return sub_dispatch(*this, m_sub_opcode, s_Op5BTable); }
uint32_t v60_device::op5D() { return sub_dispatch(*this, m_sub_opcode, s_Op5DTable); }
uint32_t v60_device::op5C() { return sub_dispatch(*this, m_format_byte, s_Op5CTable); }
uint32_t v60_device::op5F() { return sub_dispatch(*this, m_format_byte, s_Op5FTable); }

// ---- Opcodes without a meaning ----

uint32_t v60_device::opUNHANDLED() {
    v60_fatal("Unhandled OpCode found : %02x at %08x\n", fetch_bus->fetch<uint16_t>(reg[R_PC]), reg[R_PC]);
}

uint32_t v60_device::op58UNHANDLED() { v60_fatal("Unhandled 58 opcode at PC: /%06x\n", reg[R_PC]); }
uint32_t v60_device::op59UNHANDLED() { v60_fatal("Unhandled 59 opcode at PC: /%06x\n", reg[R_PC]); }
uint32_t v60_device::op5AUNHANDLED() { v60_fatal("Unhandled 5A opcode at PC: /%06x\n", reg[R_PC]); }
uint32_t v60_device::op5BUNHANDLED() { v60_fatal("Unhandled 5B opcode at PC: /%06x\n", reg[R_PC]); }
uint32_t v60_device::op5DUNHANDLED() { v60_fatal("Unhandled 5D opcode at PC: /%06x\n", reg[R_PC]); }
uint32_t v60_device::op5CUNHANDLED() { v60_fatal("Unhandled 5C opcode at %08x\n", reg[R_PC]); }
uint32_t v60_device::op5FUNHANDLED() { v60_fatal("Unhandled 5F opcode at %08x\n", reg[R_PC]); }
