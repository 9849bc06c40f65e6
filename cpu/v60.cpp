// V60 core: reset, the run loop, interrupts, PSW and stack banking, saved
// state, the default I/O slots of the bus and the message functions.
#include "cpu/v60.h"
#include "cpu/v60_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace v60_detail;

// ---- Bus defaults ----

v60_bus::~v60_bus() = default;

// An odd address takes the upper half of the halfword below it: address 5 reads the halfword at 4
// and returns its bits 8 to 15.
uint8_t v60_bus::io_read8(uint32_t address) {
    const uint16_t w = io_read16(address & ~1u);
    return (address & 1) ? uint8_t(w >> 8) : uint8_t(w);
}

// The slot gets a whole halfword with the other byte zero: 0x12 written to address 5 arrives as
// 0x1200 at 4.
void v60_bus::io_write8(uint32_t address, uint8_t data) {
    io_write16(address & ~1u, (address & 1) ? uint16_t(data << 8) : uint16_t(data));
}

uint32_t v60_bus::io_read32(uint32_t address) {
    const uint32_t lo = io_read16(address);
    const uint32_t hi = io_read16(address + 2);
    return lo | (hi << 16);
}

void v60_bus::io_write32(uint32_t address, uint32_t data) {
    io_write16(address, uint16_t(data));
    io_write16(address + 2, uint16_t(data >> 16));
}

// ---- Messages ----

namespace {
v60_fatal_handler g_fatal_handler = nullptr;
} // namespace

void v60_set_fatal_handler(v60_fatal_handler handler) { g_fatal_handler = handler; }

void v60_fatal(const char* format, ...) {
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    if (g_fatal_handler) {
        // The box shows the message without the line breaks the formats carry.
        std::size_t n = std::strlen(message);
        while (n > 0 && message[n - 1] == '\n') message[--n] = '\0';
        // A handler that throws leaves from here, and the flush and exit below are skipped.
        g_fatal_handler(message);
    }
    // Other threads may still be running: leave without static destructors.
    std::fflush(nullptr);
    std::_Exit(1);
}

void v60_log(const char* format, ...) {
    if (!std::getenv("V60_LOG")) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// ---- PSW and stacks ----

namespace {

// The stack-pointer slot a PSW value selects.
int stack_slot(uint32_t psw) {
    // With PSW_IS clear, bits 24 and 25 are the level: 0x02000000 gives 37 + 2 = 39, R_L2SP.
    return (psw & PSW_IS) ? v60_device::R_ISP : v60_device::R_L0SP + int((psw >> 24) & 3);
}

// The level counts only off the interrupt stack: while PSW_IS stays set, both values select R_ISP
// and a new level moves nothing.
bool needs_stack_switch(uint32_t old_psw, uint32_t new_psw) {
    return ((old_psw ^ new_psw) & PSW_IS) || (!(old_psw & PSW_IS) && ((old_psw ^ new_psw) & 0x03000000));
}

} // namespace

uint32_t v60_device::v60ReadPSW() {
    reg[R_PSW] = (reg[R_PSW] & ~0xFu) | (flag_z ? 1 : 0) | (flag_s ? 2 : 0) | (flag_ov ? 4 : 0) | (flag_cy ? 8 : 0);
    return reg[R_PSW];
}

// Banks R_SP under the old PSW before loading it under the new one; the other order would lose the
// old stack pointer. Each flag keeps its masked bit, so a set carry is 8 here, not 1: test flags
// against zero.
void v60_device::v60WritePSW(uint32_t value) {
    const uint32_t old = reg[R_PSW];
    const bool switch_stack = needs_stack_switch(old, value);
    if (switch_stack) reg[stack_slot(old)] = reg[R_SP];
    reg[R_PSW] = value;
    flag_cy = value & 8;
    flag_ov = value & 4;
    flag_s = value & 2;
    flag_z = value & 1;
    if (switch_stack) reg[R_SP] = reg[stack_slot(value)];
}

// Brings the current PSW's slot up to date with the live R_SP, which is otherwise banked only when
// v60WritePSW switches stacks.
void v60_device::v60SaveStack() { reg[stack_slot(reg[R_PSW])] = reg[R_SP]; }

void v60_device::v60ReloadStack() { reg[R_SP] = reg[stack_slot(reg[R_PSW])]; }

// Returns the PSW as it was, live flags included, for the caller to push. The write may switch
// stacks, so that push lands on the new one. The mask clears bits 16 to 18, 24, 25, 27 and 29
// before the level goes in at bit 24.
uint32_t v60_device::v60_update_psw_for_exception(int is_interrupt, int level) {
    const uint32_t old = (reg[R_PSW] & ~0xFu) | (flag_z ? 1 : 0) | (flag_s ? 2 : 0) | (flag_ov ? 4 : 0) |
                         (flag_cy ? 8 : 0);
    const uint32_t updated = (old & 0xD4F8FFFF) | (uint32_t(level & 0xD7) << 24) |
                             (is_interrupt ? PSW_IS : 0) | 0x80000000;
    v60WritePSW(updated);
    return old;
}

// ---- Reset, run, interrupts ----

void v60_device::reset() {
    io_retry = 0;
    irq_line = nmi_line = 0;
    for (uint32_t& r : reg) r = 0;
    own_cycles = 0;
    m_operand1 = m_operand2 = 0;
    m_operand1_is_reg = m_operand2_is_reg = 0;
    m_format_byte = 0;
    m_length1 = m_length2 = 0;
    m_sub_opcode = 0;
    m_bit_offset1 = m_bit_offset2 = 0;
    m_amflag = 0;
    m_am_value = m_am_bit_offset = 0;
    m_am_length1 = m_am_length2 = 0;
    m_mode_address = 0;
    m_mode_m = m_mode_byte = m_mode_byte2 = 0;
    m_write_byte = 0;
    m_write_half = 0;
    m_write_word = 0;
    m_operand_size = 0;
    string_state = {};
    flag_cy = flag_ov = flag_s = flag_z = 0;

    reg[R_PIR] = 0x6000;
    reg[R_PSW] = 0x10000000;
    reg[R_SYCW] = 0x70;
    reg[R_TKCW] = 0xE000;
    reg[R_PSW2] = 0xF002;
    reg[R_PC] = uint32_t(reset_address) & ADDRESS_MASK;
}

// The PSW update comes first so that both pushes use the interrupt stack, the old PSW and then the
// PC. The handler's address comes from a table of 4-byte entries: with R_SBR at 0x20000, vector 64
// reads 0x20100.
void v60_device::v60_do_irq(int32_t vector) {
    const uint32_t old_psw = v60_update_psw_for_exception(1, 0);
    v60_push(*this, old_psw);
    v60_push(*this, reg[R_PC]);
    const uint32_t old_pc = reg[R_PC];
    reg[R_PC] = v60_read<uint32_t>(*program, ((reg[R_SBR] & 0xFFF000) + 4 * uint32_t(vector)) & 0xFFFFFC);
    irq_taken = 1;
    if (interrupt_hook) interrupt_hook(vector, old_pc, reg[R_PC]);
}

void v60_device::v60_try_irq() {
    if (!irq_line || !(reg[R_PSW] & PSW_IE)) return;
    // A level of 1 stays up until set_irq_line lowers it; any other value is a single request,
    // dropped before the acknowledge callback so that one raised there survives.
    if (irq_line != 1) irq_line = 0;
    v60_do_irq(64 + (irq_acknowledge ? irq_acknowledge() : 0));
}

void v60_device::set_irq_line(int32_t state) { irq_line = uint8_t(state); }

// Only a change from 0 to 1 enters vector 2, whatever PSW_IE says; the line must drop before it
// can fire again.
void v60_device::set_nmi_line(int32_t state) {
    if (state == 1) {
        if (nmi_line == 0) {
            nmi_line = 1;
            v60_do_irq(2);
        }
    } else {
        nmi_line = 0;
    }
}

// The overshoot carries into the next slice: at 8 cycles each, a slice of 20 from zero runs three
// instructions and ends at -4, so the next 20 start from 16 and run two. The result is the cycles
// asked for, not those spent.
int32_t v60_device::run(int32_t cycles) {
    own_cycles += cycles;
    if (irq_line && (reg[R_PSW] & PSW_IE)) v60_try_irq();
    while (own_cycles > 0) {
        prev_pc = reg[R_PC];
        if (instruction_hook) instruction_hook(reg[R_PC]);
        own_cycles -= 8;
        const uint8_t opcode = fetch_bus->fetch<uint8_t>(reg[R_PC]);
        // The handler runs before PC is read for the addition, so a PC it sets itself is kept and
        // its returned length is added to that.
        reg[R_PC] += (this->*s_OpCodeTable[opcode])();
        if (irq_line && (reg[R_PSW] & PSW_IE)) {
            // An unmoved PC alone does not prove an idle loop, since a long string instruction
            // also stays in place while it makes progress. With a hook installed each turn must
            // run, or the hook would miss it.
            v60_try_irq();
        } else if (reg[R_PC] == prev_pc && (opcode == OP_BR8 || opcode == OP_BR16) && !instruction_hook) {
            spend_idle_turns(own_cycles);
        }
    }
    return cycles;
}

// Rounds up to whole turns: a balance of 20 loses 24 and ends at -4, just as three single turns
// would leave it.
void v60_device::spend_idle_turns(int32_t& balance) const {
    if (balance > 0 && !(irq_line && (reg[R_PSW] & PSW_IE))) balance -= 8 * ((balance + 7) / 8);
}

// Charges no cycles and calls no instruction hook. The result is the address of the instruction
// run, which is the interrupt handler's first if one was entered.
uint32_t v60_device::step() {
    if (irq_line && (reg[R_PSW] & PSW_IE)) v60_try_irq();
    prev_pc = reg[R_PC];
    const uint8_t opcode = fetch_bus->fetch<uint8_t>(reg[R_PC]);
    reg[R_PC] += (this->*s_OpCodeTable[opcode])();
    return prev_pc;
}

// ---- Saved state ----

v60_device::state v60_device::save_state() const {
    state s{};
    for (int i = 0; i < REGISTER_COUNT; ++i) s.reg[i] = reg[i];
    s.flag_cy = flag_cy;
    s.flag_ov = flag_ov;
    s.flag_s = flag_s;
    s.flag_z = flag_z;
    s.irq_line = irq_line;
    s.nmi_line = nmi_line;
    s.prev_pc = prev_pc;
    s.own_cycles = own_cycles;
    s.io_retry = io_retry;
    s.cycles = cycle_counter ? *cycle_counter : own_cycles;
    s.m_operand1 = m_operand1;
    s.m_operand2 = m_operand2;
    s.m_operand1_is_reg = m_operand1_is_reg;
    s.m_operand2_is_reg = m_operand2_is_reg;
    s.m_format_byte = m_format_byte;
    s.m_length1 = m_length1;
    s.m_length2 = m_length2;
    s.m_sub_opcode = m_sub_opcode;
    s.m_bit_offset1 = m_bit_offset1;
    s.m_bit_offset2 = m_bit_offset2;
    s.m_amflag = m_amflag;
    s.m_am_value = m_am_value;
    s.m_am_bit_offset = m_am_bit_offset;
    s.m_am_length1 = m_am_length1;
    s.m_am_length2 = m_am_length2;
    s.m_mode_address = m_mode_address;
    s.m_mode_m = m_mode_m;
    s.m_mode_byte = m_mode_byte;
    s.m_mode_byte2 = m_mode_byte2;
    s.m_write_byte = m_write_byte;
    s.m_write_half = m_write_half;
    s.m_write_word = m_write_word;
    s.m_operand_size = m_operand_size;
    s.irq_taken = irq_taken;
    s.string_state = string_state;
    return s;
}

// Pointers, hooks and string_step_elements stay as the owner set them; the ranges of the record's
// values are tested separately, by holds().
void v60_device::load_state(const state& s) {
    for (int i = 0; i < REGISTER_COUNT; ++i) reg[i] = s.reg[i];
    flag_cy = s.flag_cy;
    flag_ov = s.flag_ov;
    flag_s = s.flag_s;
    flag_z = s.flag_z;
    irq_line = s.irq_line;
    nmi_line = s.nmi_line;
    prev_pc = s.prev_pc;
    own_cycles = s.own_cycles;
    io_retry = s.io_retry;
    // After own_cycles, so a counter that points at it gets the slice's count.
    if (cycle_counter) *cycle_counter = s.cycles;
    m_operand1 = s.m_operand1;
    m_operand2 = s.m_operand2;
    m_operand1_is_reg = s.m_operand1_is_reg;
    m_operand2_is_reg = s.m_operand2_is_reg;
    m_format_byte = s.m_format_byte;
    m_length1 = s.m_length1;
    m_length2 = s.m_length2;
    m_sub_opcode = s.m_sub_opcode;
    m_bit_offset1 = s.m_bit_offset1;
    m_bit_offset2 = s.m_bit_offset2;
    m_amflag = s.m_amflag;
    m_am_value = s.m_am_value;
    m_am_bit_offset = s.m_am_bit_offset;
    m_am_length1 = s.m_am_length1;
    m_am_length2 = s.m_am_length2;
    m_mode_address = s.m_mode_address;
    m_mode_m = s.m_mode_m;
    m_mode_byte = s.m_mode_byte;
    m_mode_byte2 = s.m_mode_byte2;
    m_write_byte = s.m_write_byte;
    m_write_half = s.m_write_half;
    m_write_word = s.m_write_word;
    m_operand_size = s.m_operand_size;
    irq_taken = s.irq_taken;
    string_state = s.string_state;
}

bool v60_device::holds(const state& s) {
    // A slice overshoots by an instruction or two and the board charges a
    // few cycles more; a count far beyond that would overflow the next
    // slice's sum or hold the processor for minutes.
    constexpr int32_t cycle_bound = 1 << 20;
    for (const int32_t count : {s.own_cycles, s.cycles})
        if (count < -cycle_bound || count > cycle_bound) return false;
    const string_progress& p = s.string_state;
    // The string fields matter only while a string is in progress, so an inactive record passes
    // whatever they contain.
    return !p.active || (p.phase <= 1 && p.ps < 8 && p.pd < 8);
}
