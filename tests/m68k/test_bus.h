#pragma once
// A flat 16 MiB RAM behind the 68000 core's host callbacks, shared by every
// test program that links the core. Each program links test_bus.cpp once.
#include <cstdint>
#include <functional>
#include <vector>

namespace m68k_test {

struct TestBus {
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x1000000, 0);
    // Addresses of every byte written since the last clear_written().
    std::vector<uint32_t> written;
    // Called by m68k_watch_hit.
    std::function<void(uint32_t)> on_watch;

    void poke16(uint32_t address, uint16_t value);
    uint16_t peek16(uint32_t address) const;
    void poke32(uint32_t address, uint32_t value);
    void load(uint32_t address, const std::vector<uint8_t>& bytes);
    // Zeroes the bytes written since the last call (cheap reset between tests).
    void clear_written();
};

TestBus& bus();

}  // namespace m68k_test
