/* Motorola 68000 core: a plain 68000 with one process-wide context.
 *
 * The host supplies the memory callbacks, the watch table and its hook below
 * (as unmangled symbols); every address passed to them is already cut to the
 * 68000's 24-bit bus. Several machines may share the core by swapping the
 * whole state with m68k_get_context / m68k_set_context between calls of
 * m68k_execute. */
#ifndef M1_LIB_M68K_M68K_H
#define M1_LIB_M68K_M68K_H

#ifdef __cplusplus
extern "C" {
#endif

#define M68K_IRQ_NONE 0
#define M68K_IRQ_1 1
#define M68K_IRQ_2 2
#define M68K_IRQ_3 3
#define M68K_IRQ_4 4
#define M68K_IRQ_5 5
#define M68K_IRQ_6 6
#define M68K_IRQ_7 7

/* The watch table covers the words of 000000-03FFFF. */
#define M68K_WATCH_LIMIT 0x3FFFFu
#define M68K_WATCH_SIZE 0x20000u

enum { M68K_CPU_TYPE_INVALID = 0, M68K_CPU_TYPE_68000 = 1 };

typedef enum {
    M68K_REG_D0 = 0, M68K_REG_D1, M68K_REG_D2, M68K_REG_D3,
    M68K_REG_D4, M68K_REG_D5, M68K_REG_D6, M68K_REG_D7,
    M68K_REG_A0 = 8, M68K_REG_A1, M68K_REG_A2, M68K_REG_A3,
    M68K_REG_A4, M68K_REG_A5, M68K_REG_A6, M68K_REG_A7,
    M68K_REG_PC = 16,  /* address of the next instruction */
    M68K_REG_SR = 17,
    M68K_REG_SP = 18,  /* the active stack pointer (same as A7) */
    M68K_REG_USP = 19,
    M68K_REG_ISP = 20, /* supervisor stack pointer */
    M68K_REG_SSP = M68K_REG_ISP,
    M68K_REG_PPC = 21, /* address of the last instruction started */
    M68K_REG_IR = 22   /* its first opcode word */
} m68k_register_t;

/* Builds the decode table (first call only) and clears the core's state. */
void m68k_init(void);
/* Only the plain 68000 exists; other types are taken as it. */
void m68k_set_cpu_type(unsigned int cpu_type);
/* Supervisor mode, interrupts masked, SSP and PC from addresses 0 and 4. */
void m68k_pulse_reset(void);
/* Interrupt request level 0-7; autovectored; the level is cleared when the
 * interrupt is taken. Level 7 is taken on each rise to 7 whatever the mask. */
void m68k_set_irq(unsigned int int_level);
/* Runs whole instructions until the budget is used (at least one
 * instruction); returns the cycles used, which may exceed the budget.
 * A stopped core uses the whole budget. */
int m68k_execute(int num_cycles);
int m68k_cycles_run(void);
int m68k_cycles_remaining(void);
/* Adds to both the running slice's budget and its remaining cycles. */
void m68k_modify_timeslice(int cycles);

/* context NULL means the current state. */
unsigned int m68k_get_reg(void* context, m68k_register_t reg);
void m68k_set_reg(m68k_register_t reg, unsigned int value);

unsigned int m68k_context_size(void);
unsigned int m68k_get_context(void* dst);
void m68k_set_context(void* src);

/* Supplied by the host. */
unsigned int m68k_read_memory_8(unsigned int address);
unsigned int m68k_read_memory_16(unsigned int address);
unsigned int m68k_read_memory_32(unsigned int address);
void m68k_write_memory_8(unsigned int address, unsigned int value);
void m68k_write_memory_16(unsigned int address, unsigned int value);
void m68k_write_memory_32(unsigned int address, unsigned int value);
unsigned int m68k_read_disassembler_8(unsigned int address);
unsigned int m68k_read_disassembler_16(unsigned int address);
unsigned int m68k_read_disassembler_32(unsigned int address);

/* Before each instruction at an address <= M68K_WATCH_LIMIT whose byte
 * m68k_watch[pc / 2] is non-zero, the core calls m68k_watch_hit(pc), then
 * carries on from the (possibly changed) PC and budget. */
extern unsigned char m68k_watch[M68K_WATCH_SIZE];
void m68k_watch_hit(unsigned int pc);

#ifdef __cplusplus
}
#endif

#endif
