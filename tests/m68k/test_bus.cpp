/*
 * Backs the 68000 core's memory callbacks with one flat RAM that lives for the whole process.
 * Addresses wrap at 24 bits and words are stored high byte first, as the 68000 expects. Core
 * writes of any size split down to the byte write, which logs the address so that clear_written
 * can zero it later; poke16, poke32 and load leave no log entry.
 */
#include "tests/m68k/test_bus.h"

#include "lib/m68k/m68k.h"

namespace m68k_test {

TestBus& bus() {
    static TestBus b;
    return b;
}

void TestBus::poke16(uint32_t address, uint16_t value) {
    ram[address & 0xFFFFFF] = static_cast<uint8_t>(value >> 8);
    // The low byte wraps on its own: a word at 0xFFFFFF ends at address 0.
    ram[(address + 1) & 0xFFFFFF] = static_cast<uint8_t>(value);
}

uint16_t TestBus::peek16(uint32_t address) const {
    return static_cast<uint16_t>((ram[address & 0xFFFFFF] << 8) | ram[(address + 1) & 0xFFFFFF]);
}

void TestBus::poke32(uint32_t address, uint32_t value) {
    poke16(address, static_cast<uint16_t>(value >> 16));
    poke16(address + 2, static_cast<uint16_t>(value));
}

void TestBus::load(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) ram[(address + i) & 0xFFFFFF] = bytes[i];
}

void TestBus::clear_written() {
    // An address logged twice is only zeroed twice. Bytes that were poked but not written by the
    // core keep their value.
    for (uint32_t a : written) ram[a] = 0;
    written.clear();
}

}  // namespace m68k_test

using m68k_test::bus;

extern "C" {

unsigned char m68k_watch[M68K_WATCH_SIZE];

void m68k_watch_hit(unsigned int pc) {
    if (bus().on_watch) bus().on_watch(pc);
}

unsigned int m68k_read_memory_8(unsigned int address) { return bus().ram[address & 0xFFFFFF]; }
unsigned int m68k_read_memory_16(unsigned int address) { return bus().peek16(address); }
unsigned int m68k_read_memory_32(unsigned int address) {
    return (static_cast<unsigned>(bus().peek16(address)) << 16) | bus().peek16(address + 2);
}

void m68k_write_memory_8(unsigned int address, unsigned int value) {
    // Masked before it is logged, because clear_written indexes ram with the logged address as it
    // stands.
    address &= 0xFFFFFF;
    bus().ram[address] = static_cast<uint8_t>(value);
    bus().written.push_back(address);
}
void m68k_write_memory_16(unsigned int address, unsigned int value) {
    m68k_write_memory_8(address, value >> 8);
    m68k_write_memory_8(address + 1, value);
}
void m68k_write_memory_32(unsigned int address, unsigned int value) {
    m68k_write_memory_16(address, value >> 16);
    m68k_write_memory_16((address + 2) & 0xFFFFFF, value);
}

unsigned int m68k_read_disassembler_8(unsigned int address) { return m68k_read_memory_8(address); }
unsigned int m68k_read_disassembler_16(unsigned int address) { return m68k_read_memory_16(address); }
unsigned int m68k_read_disassembler_32(unsigned int address) { return m68k_read_memory_32(address); }

}  // extern "C"
