#pragma once
// A Zilog Z80 core: every documented and undocumented opcode, the undocumented
// X/Y flag bits (including the SCF/CCF "Q" behaviour and MEMPTR), exact
// T-state counts, interrupt modes 0/1/2 and NMI.
//
// The processor is one plain, trivially copyable record: saving a machine's
// state is a copy of it (re-point `user` after a load). The owner installs its
// memory and port callbacks after z80_init and drives the core one
// instruction at a time with z80_step.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t (*z80_read_fn)(void* user, uint16_t address);
typedef void (*z80_write_fn)(void* user, uint16_t address, uint8_t value);

struct z80_cpu {
    // Register pairs; the high byte is the first-named register (A of AF,
    // B of BC, ...). Alternates carry a trailing underscore.
    uint16_t af, bc, de, hl;
    uint16_t af_, bc_, de_, hl_;
    uint16_t ix, iy, sp, pc;
    uint16_t wz; // MEMPTR: the hidden address latch that leaks into BIT n,(HL)'s X/Y flags
    uint8_t i, r; // R counts opcode fetches in its low 7 bits; bit 7 only changes by LD R,A
    uint8_t iff1, iff2;
    uint8_t im;     // interrupt mode 0, 1 or 2
    uint8_t ei;     // 1 right after EI: a maskable interrupt waits one more instruction
    uint8_t p;      // 1 right after LD A,I / LD A,R: accepting an interrupt then clears P/V
    uint8_t q;      // the flags the last instruction wrote (0 when it wrote none)
    uint8_t halted; // 1 while HALT repeats internal NOPs until an interrupt

    // Interrupt requests. The maskable one is a level the owner may raise with
    // z80_gen_int and drop again by clearing int_pending; it is cleared when
    // the processor accepts it. int_data is the byte the interrupting device
    // puts on the bus (mode 0: an RST opcode; mode 2: the vector's low byte).
    uint8_t int_pending;
    uint8_t int_data;
    uint8_t nmi_pending; // edge: set by z80_gen_nmi, cleared when taken

    // T-states run since z80_init. During a callback it holds the count at the
    // start of the current instruction.
    uint64_t cycles;

    // Bus. Memory and ports both see 16-bit addresses (IN/OUT put A or B on
    // the high byte). z80_init installs callbacks of an unconnected bus (reads
    // 0xFF, writes ignored) and a null user pointer.
    z80_read_fn read;
    z80_write_fn write;
    z80_read_fn port_in;
    z80_write_fn port_out;
    void* user;
};

// Power-on reset: PC, I, R, IFF1/2, IM, the requests and the cycle counter
// become 0, AF and SP 0xFFFF, other registers 0; callbacks as described above.
void z80_init(struct z80_cpu* cpu);

// Accepts a pending NMI or (when enabled) maskable interrupt, else runs one
// instruction (or one HALT cycle); adds the T-states to `cycles` and returns them.
int z80_step(struct z80_cpu* cpu);

// Raises the maskable interrupt request with the data byte the device supplies.
void z80_gen_int(struct z80_cpu* cpu, uint8_t data);

// Requests a non-maskable interrupt (taken before the next instruction).
void z80_gen_nmi(struct z80_cpu* cpu);

#ifdef __cplusplus
}
#endif
