/*
 * Gives a V60 device flat, wrapping memory and a separate I/O space to run against. Each memory
 * access masks its address into one vector, little-endian, and the peek and poke helpers share
 * that path with the bus slots. The read pages are raw pointers into the same vector, so writes
 * show through them at once, but resizing the vector calls for a new mapping.
 */
#include "tests/support/flat_ram_bus.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace test_support {

// The mask is size - 1, which wraps addresses correctly only when the size has a single bit set.
flat_ram_bus::flat_ram_bus(size_t size) : ram(size), mask(uint32_t(size - 1)), io_ram(0x8000) {
    if (size == 0 || (size & (size - 1)) != 0) throw std::invalid_argument("flat_ram_bus: size must be a power of two");
    map_read_pages();
}

flat_ram_bus::flat_ram_bus(const flat_ram_bus& other) : v60_bus(other) { *this = other; }

// The base part isn't assigned: its page pointers lead into the other object's RAM, so they are
// rebuilt over this one's.
flat_ram_bus& flat_ram_bus::operator=(const flat_ram_bus& other) {
    if (this == &other) return *this;
    ram = other.ram;
    mask = other.mask;
    io_ram = other.io_ram;
    on_io_read16 = other.on_io_read16;
    on_io_write16 = other.on_io_write16;
    if (other.read_page[0]) map_read_pages();
    else clear_read_pages();
    return *this;
}

void flat_ram_bus::map_read_pages() {
    // A page pointer would run past the end of a RAM smaller than a page, so such a RAM is read
    // through the slots only.
    if (ram.size() < PAGE_SIZE) return clear_read_pages();
    for (uint32_t i = 0; i < PAGE_COUNT; ++i) read_page[i] = &ram[(i << PAGE_BITS) & mask];
    pages_changed();
}

uint8_t flat_ram_bus::read8(uint32_t address) { return ram[address & mask]; }
void flat_ram_bus::write8(uint32_t address, uint8_t data) { ram[address & mask] = data; }

uint16_t flat_ram_bus::read16(uint32_t address) { return peek16(address); }

void flat_ram_bus::write16(uint32_t address, uint16_t data) {
    ram[address & mask] = uint8_t(data);
    ram[(address + 1) & mask] = uint8_t(data >> 8);
}

uint32_t flat_ram_bus::read32(uint32_t address) { return peek32(address); }
void flat_ram_bus::write32(uint32_t address, uint32_t data) { poke32(address, data); }

uint16_t flat_ram_bus::io_read16(uint32_t address) {
    if (on_io_read16) return on_io_read16(address);
    // Byte addresses become halfword indices that repeat every 64 KiB: 0x10002 gives 0x8001,
    // masked to 1, the same cell as address 2.
    return io_ram[(address >> 1) & 0x7FFF];
}

void flat_ram_bus::io_write16(uint32_t address, uint16_t data) {
    if (on_io_write16) return on_io_write16(address, data);
    io_ram[(address >> 1) & 0x7FFF] = data;
}

void flat_ram_bus::load(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) ram[(address + i) & mask] = bytes[i];
}

void flat_ram_bus::load(uint32_t address, std::initializer_list<uint8_t> bytes) {
    load(address, std::vector<uint8_t>(bytes));
}

void flat_ram_bus::poke32(uint32_t address, uint32_t value) {
    const uint32_t a = address & mask;
    if constexpr (std::endian::native == std::endian::little) {
        // The fast copy needs all four bytes before the end. With a 16 MiB RAM, address 0xFFFFFE
        // fails this and the loop below puts the last two bytes at 0 and 1.
        if (a + 3 <= mask) {
            std::memcpy(&ram[a], &value, 4);
            return;
        }
    }
    for (int i = 0; i < 4; ++i) ram[(address + i) & mask] = uint8_t(value >> (8 * i));
}

uint32_t flat_ram_bus::peek32(uint32_t address) const {
    const uint32_t a = address & mask;
    if constexpr (std::endian::native == std::endian::little) {
        if (a + 3 <= mask) {
            uint32_t v;
            std::memcpy(&v, &ram[a], 4);
            return v;
        }
    }
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(ram[(address + i) & mask]) << (8 * i);
    return v;
}

uint16_t flat_ram_bus::peek16(uint32_t address) const {
    return uint16_t(ram[address & mask] | (ram[(address + 1) & mask] << 8));
}

// The device keeps pointers to the buses and to its own members, so the buses must outlive its
// use. The reset comes last, once the buses and the reset address are in place.
void attach(v60_device& cpu, v60_bus& bus, int32_t reset_address, v60_bus* fetch) {
    cpu.cycle_counter = &cpu.own_cycles;
    cpu.irq_acknowledge = nullptr;
    cpu.instruction_hook = nullptr;
    cpu.interrupt_hook = nullptr;
    cpu.irq_taken = 0;
    cpu.fetch_bus = fetch ? fetch : &bus;
    cpu.program_space = {&bus, false};
    cpu.io_space = {&bus, true};
    cpu.program = &cpu.program_space;
    cpu.io = &cpu.io_space;
    cpu.reset_address = reset_address;
    cpu.reset();
}

} // namespace test_support
