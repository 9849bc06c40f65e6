#pragma once
// Two V60s on identical buses, one on the interpreter's own run loop and
// one on the recompiler's runtime (through a rec::context of its own),
// driven slice by slice and compared after every slice: registers, flag
// bytes, PC, the interrupt line, the cycle balance and every bus write.
// Recompiler tests install their native tables into `ctx` and check that
// nothing changes.
//
// The buses are flat RAM with a read-only area at the bottom (code and
// vectors: writes there are logged but dropped) and an I/O space in which
// every halfword read charges extra cycles through the CPU's cycle-counter
// pointer and may ask for the IN instruction to be run again (io_retry);
// optionally, program-space registers that charge cycles when read or set
// the interrupt line when written, as a board's do.
#include "cpu/v60.h"
#include "rec/code_map.h"
#include "rec/native.h"
#include "rec/runtime.h"
#include "tests/support/flat_ram_bus.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace test_support {

struct bus_write {
    uint32_t address;
    uint32_t value;
    uint8_t size; // bytes
    bool io;
    bool operator==(const bus_write&) const = default;
};

class lockstep_bus : public flat_ram_bus {
public:
    explicit lockstep_bus(size_t size) : flat_ram_bus(size) {}

    uint8_t read8(uint32_t address) override;
    uint16_t read16(uint32_t address) override;
    uint32_t read32(uint32_t address) override;
    void write8(uint32_t address, uint8_t data) override;
    void write16(uint32_t address, uint16_t data) override;
    void write32(uint32_t address, uint32_t data) override;
    uint16_t io_read16(uint32_t address) override;
    void io_write16(uint32_t address, uint16_t data) override;

    v60_device* cpu = nullptr;
    uint32_t rom_end = 0;     // writes below this address are dropped
    int io_charge = 0;        // extra cycles per I/O halfword read
    int io_retries = 0;       // reads refused before each one that answers
    // A board's registers in program space, off unless set: each read in
    // the 64 KiB page `charging_page` charges `page_charge` cycles (the page
    // is read through the slots), and a byte written to `line_register`
    // sets the CPU's interrupt line to its value.
    uint32_t charging_page = 0;
    int page_charge = 0;
    uint32_t line_register = 0;
    std::vector<bus_write> writes;

private:
    bool rom(uint32_t address) const { return (address & mask) < rom_end; }
    void charge_read(uint32_t address) const;
    void note_line(uint32_t address, uint32_t data, unsigned size) const;
    int m_refused = 0;
    uint32_t m_refused_pc = 0xFFFFFFFF;
    uint16_t m_next_value = 0x1234;
};

class v60_lockstep {
    const size_t m_ram_size;

public:
    // RAM of `ram_size` bytes (a power of two) on each side; both CPUs are
    // reset to `reset_address` and the recompiler side is attached.
    explicit v60_lockstep(size_t ram_size = size_t(1) << 20, uint32_t reset_address = 0x1000);
    ~v60_lockstep();

    lockstep_bus interp_bus{m_ram_size}, rec_bus{m_ram_size};
    v60_device interp, recomp;
    rec::context ctx;

    // The same set-up on both sides.
    void load(uint32_t address, const std::vector<uint8_t>& bytes);
    void poke32(uint32_t address, uint32_t value);
    void set_rom_end(uint32_t end);
    void set_io(int charge, int retries);
    // Board registers on both sides (lockstep_bus::charging_page and
    // line_register); the charging page's reads leave the direct pages.
    void set_board_registers(uint32_t charging_page, int charge, uint32_t line_register);
    void set_reg(int r, uint32_t value);

    // Builds native code for the recompiler side from its RAM as it is now
    // (widened to the 16 MiB the analysis reads) and installs it into `ctx`.
    bool build_native(const rec::hints& map, rec::native_stats* stats = nullptr);
    // A code map as a run would gather it: the reset address, every
    // vector-table word pointing into [code_start, code_end), and the
    // addresses that a copy of this machine interprets in `cycles` on the
    // runtime with an empty table and the line pulsed (`vector_offset`).
    rec::hints code_map(uint32_t code_start, uint32_t code_end, int cycles = 200000) const;

    // Value returned by the interrupt-acknowledge hook (vector 64 + value).
    int32_t vector_offset = 0;
    // Interpreted instructions so far (the interpreter's own count).
    uint64_t instructions = 0;

    // Sets the interrupt line of both CPUs (unless `line` is negative), runs
    // one slice of `cycles` on each and compares. Returns an empty string,
    // or the first difference found, written for a failure message.
    std::string slice(int cycles, int line = -1);
    // A slice as the random-program runs drive them: the line raised at
    // level 2 or 1, lowered, or left (one in eight, eight, four, two), a
    // vector offset of 0 to 3, and `cycles` set to 1 while `one_cycle` (a
    // yield after every instruction), else 1 to 1200.
    std::string random_slice(std::mt19937& rng, bool one_cycle, int& cycles);
    int32_t interp_balance() const { return interp.own_cycles; }
    int32_t rec_balance() const { return *recomp.cycle_counter; }

private:
    std::string compare() const;
};

} // namespace test_support
