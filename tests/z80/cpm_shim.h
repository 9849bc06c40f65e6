#pragma once
// Runs a CP/M-80 .COM program on the flat machine with just enough BDOS for
// the instruction exercisers: console output (function 2) and string output
// (function 9). BDOS is entered at 0005 as a JP to F000, which also makes the
// word at 0006 the top of the program's memory; F000 hands the call to the
// host with an OUT and returns. A jump to 0000 (warm boot) halts the machine.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/z80/flat_machine.h"

namespace z80_test {

struct cpm_result {
    std::string output;
    uint64_t instructions = 0;
    uint64_t t_states = 0;
    bool finished = false; // reached the warm boot before the instruction limit
};

inline bool read_file(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

inline cpm_result run_cpm(const std::vector<uint8_t>& program, uint64_t max_instructions) {
    constexpr uint8_t bdos_port = 0xFF;
    auto machine = std::make_unique<flat_machine>();
    flat_machine& m = *machine;
    cpm_result result;
    for (size_t i = 0; i < program.size() && 0x100 + i < 0xF000; ++i) m.ram[0x100 + i] = program[i];
    m.load(0x0000, {0x76});                  // warm boot: HALT
    m.load(0x0005, {0xC3, 0x00, 0xF0});      // JP F000
    m.load(0xF000, {0xD3, bdos_port, 0xC9}); // OUT (FF),A; RET
    m.cpu.pc = 0x0100;
    m.cpu.sp = 0xF000;
    m.on_out = [&](uint16_t port, uint8_t) {
        if ((port & 0xFF) != bdos_port) return;
        uint8_t function = m.cpu.bc & 0xFF;
        if (function == 2) {
            result.output.push_back(static_cast<char>(m.cpu.de & 0xFF));
        } else if (function == 9) {
            // A string without its '$' stops after one pass over memory.
            uint16_t a = m.cpu.de;
            for (int n = 0; n < 0x10000 && m.ram[a] != '$'; ++n, ++a) result.output.push_back(static_cast<char>(m.ram[a]));
        }
    };
    uint64_t n = 0;
    while (!m.cpu.halted && n < max_instructions) {
        z80_step(&m.cpu);
        ++n;
    }
    result.instructions = n;
    result.t_states = m.cpu.cycles;
    result.finished = m.cpu.halted && m.cpu.pc == 0x0001;
    return result;
}

} // namespace z80_test
