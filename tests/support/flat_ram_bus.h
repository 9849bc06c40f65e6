#pragma once
// A V60 bus over one flat block of RAM (addresses wrap at its size, a power
// of two; 16 MiB covers the whole 24-bit space) with a separate I/O space
// whose halfword accesses tests can intercept. attach() wires a device to
// it the way a board does. The RAM is mapped as direct read pages (when it
// spans at least one page); clear_read_pages() puts every read through the
// slots instead.
#include "cpu/v60.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

namespace test_support {

class flat_ram_bus : public v60_bus {
public:
    explicit flat_ram_bus(size_t size = size_t(1) << 24);
    // A copy reads its own RAM through its pages, mapped as the original's.
    flat_ram_bus(const flat_ram_bus& other);
    flat_ram_bus& operator=(const flat_ram_bus& other);

    // Points every page at the RAM it reads (the RAM repeats past its size).
    void map_read_pages();

    uint8_t read8(uint32_t address) override;
    void write8(uint32_t address, uint8_t data) override;
    uint16_t read16(uint32_t address) override;
    void write16(uint32_t address, uint16_t data) override;
    uint32_t read32(uint32_t address) override;
    void write32(uint32_t address, uint32_t data) override;
    uint16_t io_read16(uint32_t address) override;
    void io_write16(uint32_t address, uint16_t data) override;

    // Direct access for setting up and checking, little-endian.
    void load(uint32_t address, const std::vector<uint8_t>& bytes);
    void load(uint32_t address, std::initializer_list<uint8_t> bytes);
    void poke32(uint32_t address, uint32_t value);
    uint32_t peek32(uint32_t address) const;
    uint16_t peek16(uint32_t address) const;
    uint8_t peek8(uint32_t address) const { return ram[address & mask]; }

    std::vector<uint8_t> ram;
    uint32_t mask;

    // I/O space: a 64 KiB block of halfwords unless the hooks are set.
    std::vector<uint16_t> io_ram;
    std::function<uint16_t(uint32_t)> on_io_read16;
    std::function<void(uint32_t, uint16_t)> on_io_write16;
};

// Sets a device's owner-supplied members to use `bus` for everything (or
// `fetch`, when given, for opcode and instruction-field fetches), with the
// given reset address, then resets it.
void attach(v60_device& cpu, v60_bus& bus, int32_t reset_address = 0, v60_bus* fetch = nullptr);

} // namespace test_support
