#pragma once
// Seeded random V60 programs for lockstep tests: a main loop that calls a
// set of functions (BSR, JSR and CALL; PREPARE/DISPOSE frames; forward
// branches; counted loops; TRAP and BRKV into handlers; IN and OUT), four
// interrupt handlers and a wide mix of integer, float, bit, string and
// addressing-mode work. Control flow only ever reaches instruction starts
// and every store lands in the data area or on the stacks, so a program
// runs for ever without undefined opcodes whatever the interrupt line does.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support {

struct random_v60_program {
    static constexpr uint32_t entry = 0x1000;        // reset address
    static constexpr uint32_t rom_end = 0x20000;     // vectors and code below; read-only
    static constexpr uint32_t data = 0x40000;        // random initial contents
    static constexpr uint32_t data_size = 0x20000;
    static constexpr uint32_t user_stack = 0xC0000;  // level 0 stack top
    static constexpr uint32_t interrupt_stack = 0xE0000;

    std::vector<uint8_t> rom;  // loaded at 0
    std::vector<uint8_t> data_bytes;
};

random_v60_program make_random_v60_program(uint32_t seed);
// The same kind of program with its choices taken from bytes (a fuzzer's
// input), four a choice; past their end the choices go on from an engine.
random_v60_program make_random_v60_program(const uint8_t* choices, size_t size);

} // namespace test_support
