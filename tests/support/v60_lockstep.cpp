/*
 * Runs one program on two V60 devices, one interpreted and one driven by the recompiler's runtime,
 * each with its own RAM and bus, and reports the first difference after a slice. Setup calls
 * change both machines alike, since any setting given to one alone would show up as a difference.
 * The buses log writes and make up I/O input by a fixed rule, so both sides see the same input as
 * long as they behave the same.
 */
#include "tests/support/v60_lockstep.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace test_support {

// The cycles come off the counter of the device that is reading, so a charge can use up its slice
// partway through.
void lockstep_bus::charge_read(uint32_t address) const {
    if (page_charge && (address >> PAGE_BITS) == charging_page) *cpu->cycle_counter -= page_charge;
}

void lockstep_bus::note_line(uint32_t address, uint32_t data, unsigned size) const {
    // The subtraction is unsigned: a register below the address wraps to a huge offset and fails
    // the size test. With the register at 0x102, a 32-bit write at 0x100 gives offset 2, so bits
    // 16-23 become the line. A register of 0 turns this off.
    if (line_register && line_register - address < size) cpu->irq_line = uint8_t(data >> (8 * (line_register - address)));
}

uint8_t lockstep_bus::read8(uint32_t address) {
    charge_read(address);
    return flat_ram_bus::read8(address);
}

uint16_t lockstep_bus::read16(uint32_t address) {
    charge_read(address);
    return flat_ram_bus::read16(address);
}

uint32_t lockstep_bus::read32(uint32_t address) {
    charge_read(address);
    return flat_ram_bus::read32(address);
}

void lockstep_bus::write8(uint32_t address, uint8_t data) {
    // Logged before the ROM test, so a write that ROM drops is still compared.
    writes.push_back({address, data, 1, false});
    note_line(address, data, 1);
    if (!rom(address)) flat_ram_bus::write8(address, data);
}

void lockstep_bus::write16(uint32_t address, uint16_t data) {
    writes.push_back({address, data, 2, false});
    note_line(address, data, 2);
    if (!rom(address)) flat_ram_bus::write16(address, data);
}

void lockstep_bus::write32(uint32_t address, uint32_t data) {
    writes.push_back({address, data, 4, false});
    note_line(address, data, 4);
    if (!rom(address)) flat_ram_bus::write32(address, data);
}

uint16_t lockstep_bus::io_read16(uint32_t address) {
    *cpu->cycle_counter -= io_charge;
    // Each IN instruction is refused `io_retries` times before it gets data.
    const uint32_t pc = cpu->reg[v60_device::R_PC];
    // The count restarts only when the PC differs from that of the previous I/O read. With
    // io_retries at 2, the first two reads at a PC are refused and the third gets data.
    if (pc != m_refused_pc) {
        m_refused_pc = pc;
        m_refused = 0;
    }
    if (!cpu->io_retry && m_refused < io_retries) {
        ++m_refused;
        cpu->io_retry = 1;
        return 0;
    }
    // Depends only on the previous value and the address: from 0, two reads of port 0 give 74,
    // then 5624. A refused read returns earlier and leaves the sequence where it was.
    m_next_value = uint16_t(m_next_value * 75 + 74 + address);
    return m_next_value;
}

void lockstep_bus::io_write16(uint32_t address, uint16_t data) { writes.push_back({address, data, 2, true}); }

// The callbacks capture this and the buses hold pointers to the member devices, so the object must
// stay where it was built. Both devices read vector_offset when they acknowledge, so it must not
// change between their two runs of a slice.
v60_lockstep::v60_lockstep(size_t ram_size, uint32_t reset_address) : m_ram_size(ram_size) {
    auto wire = [&](v60_device& cpu, lockstep_bus& bus) {
        attach(cpu, bus, int32_t(reset_address));
        bus.cpu = &cpu;
        cpu.irq_acknowledge = [this] { return vector_offset; };
    };
    wire(interp, interp_bus);
    wire(recomp, rec_bus);
    interp.instruction_hook = [this](uint32_t) { ++instructions; };
    ctx.attach(recomp, "lockstep");
}

v60_lockstep::~v60_lockstep() = default;

void v60_lockstep::load(uint32_t address, const std::vector<uint8_t>& bytes) {
    interp_bus.load(address, bytes);
    rec_bus.load(address, bytes);
}

void v60_lockstep::poke32(uint32_t address, uint32_t value) {
    interp_bus.poke32(address, value);
    rec_bus.poke32(address, value);
}

void v60_lockstep::set_rom_end(uint32_t end) { interp_bus.rom_end = rec_bus.rom_end = end; }

void v60_lockstep::set_board_registers(uint32_t charging_page, int charge, uint32_t line_register) {
    for (lockstep_bus* bus : {&interp_bus, &rec_bus}) {
        bus->charging_page = charging_page;
        bus->page_charge = charge;
        bus->line_register = line_register;
        // Without a direct pointer the page's reads go through the read functions, where
        // charge_read takes its cycles.
        bus->read_page[charging_page] = nullptr;
        bus->pages_changed();
    }
}

void v60_lockstep::set_io(int charge, int retries) {
    for (lockstep_bus* b : {&interp_bus, &rec_bus}) {
        b->io_charge = charge;
        b->io_retries = retries;
    }
}

void v60_lockstep::set_reg(int r, uint32_t value) { interp.reg[r] = recomp.reg[r] = value; }

bool v60_lockstep::build_native(const rec::hints& map, rec::native_stats* stats) {
    std::vector<uint8_t> image(rec::IMAGE_SIZE);
    // RAM repeats through the image: a quarter-size RAM is copied four times. Its size must divide
    // IMAGE_SIZE, or the last copy runs past the end.
    for (size_t a = 0; a < image.size(); a += rec_bus.ram.size())
        std::copy(rec_bus.ram.begin(), rec_bus.ram.end(), image.begin() + ptrdiff_t(a));
    ctx.activate();
    return rec::build_native(image, map, stats);
}

// Seeds the map with the reset address and those of the 256 vectors that point into the code
// range, end excluded. The gathering machine takes over only RAM and rom_end; charges, line
// register and I/O settings keep their defaults. If no temporary file can be made, the seeds alone
// are returned.
rec::hints v60_lockstep::code_map(uint32_t code_start, uint32_t code_end, int cycles) const {
    rec::hints map;
    map.entries.insert(uint32_t(interp.reset_address));
    for (uint32_t v = 0; v < 0x400; v += 4) {
        const uint32_t target = interp_bus.peek32(v);
        if (target >= code_start && target < code_end) map.entries.insert(target);
    }
    // A third machine on a copy of the memory, on the runtime with an empty
    // table, pulsing the line: every address it interprets goes to its
    // runtime-entries file, which is read back as a code map.
    lockstep_bus bus(m_ram_size);
    bus.ram = rec_bus.ram;
    bus.rom_end = rec_bus.rom_end;
    v60_device cpu;
    attach(cpu, bus, interp.reset_address);
    bus.cpu = &cpu;
    cpu.irq_acknowledge = [this] { return vector_offset; };
    char path[] = "/tmp/m1-code-map-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return map;
    close(fd);
    setenv("REC_RUNTIME_ENTRIES", path, 1);
    {
        rec::context gather;
        gather.attach(cpu, "lockstep");
        // Whole slices of 1000 are run, so 2500 cycles become 3000.
        for (int done = 0; done < cycles; done += 1000) {
            cpu.irq_line = 2;
            gather.run(1000);
        }
    }
    unsetenv("REC_RUNTIME_ENTRIES");
    map.read(path);
    std::remove(path);
    return map;
}

// The line is raised to 2 or 1 in one case of eight each, cleared in two, and left alone in four.
// With one_cycle set the length draw is skipped, so the same seed gives a different sequence in
// the two modes.
std::string v60_lockstep::random_slice(std::mt19937& rng, bool one_cycle, int& cycles) {
    int line = -1;
    switch (rng() % 8) {
    case 0: line = 2; break;
    case 1: line = 1; break;
    case 2: case 3: line = 0; break;
    default: break;
    }
    vector_offset = int32_t(rng() % 4);
    cycles = one_cycle ? 1 : 1 + int(rng() % 1200);
    return slice(cycles, line);
}

// A negative line leaves both interrupt lines as they are. An empty result means the machines
// agree. The logs are cleared after comparing, so each slice is judged on its own writes;
// registers are not realigned after a difference.
std::string v60_lockstep::slice(int cycles, int line) {
    if (line >= 0) interp.irq_line = recomp.irq_line = uint8_t(line);
    interp.run(cycles);
    ctx.run(cycles);
    std::string difference = compare();
    interp_bus.writes.clear();
    rec_bus.writes.clear();
    return difference;
}

std::string v60_lockstep::compare() const {
    char text[64];
    auto differ = [&](const std::string& what, uint32_t a, uint32_t b) {
        char values[96];
        std::snprintf(values, sizeof values, ": interpreter %08x, runtime %08x (interpreter PC %06x)", a, b,
                      interp.reg[v60_device::R_PC]);
        return what + values;
    };
    for (int r = 0; r < v60_device::REGISTER_COUNT; ++r) {
        if (interp.reg[r] != recomp.reg[r]) {
            std::snprintf(text, sizeof text, "register %d", r);
            return differ(text, interp.reg[r], recomp.reg[r]);
        }
    }
    const uint8_t* a[] = {&interp.flag_cy, &interp.flag_ov, &interp.flag_s, &interp.flag_z, &interp.irq_line};
    const uint8_t* b[] = {&recomp.flag_cy, &recomp.flag_ov, &recomp.flag_s, &recomp.flag_z, &recomp.irq_line};
    const char* names[] = {"CY", "OV", "S", "Z", "interrupt line"};
    // A flag byte means set when nonzero: the native BE and BNE leave the
    // four at 0 or 1 where a handler may have left another nonzero value.
    for (int i = 0; i < 4; ++i)
        if (bool(*a[i]) != bool(*b[i])) return differ(names[i], *a[i], *b[i]);
    if (*a[4] != *b[4]) return differ(names[4], *a[4], *b[4]);
    if (interp_balance() != rec_balance())
        return differ("cycle balance", uint32_t(interp_balance()), uint32_t(rec_balance()));
    const auto& wa = interp_bus.writes;
    const auto& wb = rec_bus.writes;
    // Runs to the longer log, so a differing write in the common part is reported before a
    // differing count.
    for (size_t i = 0; i < wa.size() || i < wb.size(); ++i) {
        if (i >= wa.size() || i >= wb.size())
            return differ("number of writes", uint32_t(wa.size()), uint32_t(wb.size()));
        if (!(wa[i] == wb[i])) {
            std::snprintf(text, sizeof text, "write %zu address", i);
            if (wa[i].address != wb[i].address) return differ(text, wa[i].address, wb[i].address);
            std::snprintf(text, sizeof text, "write %zu value/size/space at %06x", i, wa[i].address);
            // Packs size from bit 24 and the I/O flag in bit 31: a 16-bit I/O write of 0x1234
            // shows as 82001234.
            return differ(text, wa[i].value | uint32_t(wa[i].size) << 24 | uint32_t(wa[i].io) << 31,
                          wb[i].value | uint32_t(wb[i].size) << 24 | uint32_t(wb[i].io) << 31);
        }
    }
    return {};
}

} // namespace test_support
