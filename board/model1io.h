#pragma once
// The two low-level I/O boards' shells: the input block the main board fills
// before each 41-microsecond run and reads the output latch from afterwards,
// the board's ROM and RAM, and the shared I/O window memory. The boards'
// Z80 program does not run yet: run() lets time pass without effect.
#include <cstdint>
#include <vector>

// The first 140 bytes of both I/O boards, laid out the same way.
struct model1io_inputs {
    uint8_t digital[3];
    uint8_t analog[8];
    uint8_t output_latch;
    uint16_t eeprom[64];  // the 93C46, host byte order
};
static_assert(sizeof(model1io_inputs) == 140);

class model1io {
public:
    model1io(const std::vector<uint8_t>& rom, uint8_t* shared_ram);
    void reset();
    void run(double microseconds);

    model1io_inputs inputs{};
    std::vector<uint8_t> rom;
    std::vector<uint8_t> ram;
    uint8_t* shared_ram;  // the main board's 2048-byte I/O window, not owned
};

class model1io2 {
public:
    model1io2(const std::vector<uint8_t>& rom, uint8_t* shared_ram);
    void reset();
    void run(double microseconds);

    model1io_inputs inputs{};
    std::vector<uint8_t> rom;
    std::vector<uint8_t> ram;
    uint8_t* shared_ram;
};
