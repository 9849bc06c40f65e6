#pragma once
// A tiny MB86233 instruction encoder for hand-assembled test programs, and a
// flat bus with a FIFO that stalls the core when empty.
#include "board/tgp/mb86233.h"

#include <bit>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <vector>

namespace mb86233_asm {

// Register numbers.
enum dsp_register : uint32_t {
    R_B0 = 0, R_B1 = 1, R_X0 = 2, R_X1 = 3, R_I0 = 5, R_I1 = 6, R_LATCH8 = 8, R_MASK = 10,
    R_C0 = 12, R_C1 = 13, R_NONE = 15,
    R_A = 16, R_AE = 17, R_AM = 18, R_B = 19, R_BE = 20, R_BM = 21,
    R_D = 25, R_DE = 26, R_DM = 27, R_P = 28, R_PE = 29, R_PM = 30,
    R_SHIFT = 31, R_EXT0 = 32, R_LATCH52 = 52, R_LATCH60 = 60,
};

// Branch conditions and kinds.
enum cond : uint32_t { C_ZERO = 0, C_NOT_NEG = 1, C_ZERO_OR_NEG = 2, C_C0 = 16, C_C1 = 17, C_ALWAYS = 22 };
enum branch_kind : uint32_t { JUMP = 0, JUMP_INDIRECT = 1, CALL = 2, CALL_INDIRECT = 3, RET = 5, LOAD = 6 };

// Address fields (9 bits).
constexpr uint32_t at(uint32_t address) { return address & 0x7F; }                // address
constexpr uint32_t based(uint32_t offset) { return 0x080 | (offset & 0x7F); }      // offset + B + X
constexpr uint32_t based_inc(uint32_t offset) { return 0x100 | (offset & 0x7F); }  // offset + B + X, X += I
// how: 0 B + X, 1 X, 2 B + (X & mask), 3 X & mask; then X += step (-16..15).
constexpr uint32_t stepped(uint32_t how, int step) { return 0x180 | (how << 5) | (uint32_t(step) & 0x1F); }

// Class 0: ALU op with loads of A and B.
constexpr uint32_t lab(uint32_t op, uint32_t sub, uint32_t first, uint32_t second) {
    return (op << 21) | (sub << 18) | (second << 9) | first;
}
// Class 7, subs 0-6: ALU op with a move between spaces.
constexpr uint32_t mov(uint32_t op, uint32_t sub, uint32_t first, uint32_t second) {
    return (7u << 26) | (op << 21) | (sub << 18) | (second << 9) | first;
}
// Class 7, sub 7: ALU op with a register move of the given kind (bits 15-17).
constexpr uint32_t regmov(uint32_t op, uint32_t kind, uint32_t r, uint32_t field) {
    return (7u << 26) | (op << 21) | (7u << 18) | (kind << 15) | ((r & 0x3F) << 9) | field;
}
constexpr uint32_t store(uint32_t r, uint32_t field) { return regmov(0, 0, r, field); }  // data[field] <- r
constexpr uint32_t load(uint32_t r, uint32_t field) { return regmov(0, 3, r, field); }   // r <- data[field]
constexpr uint32_t set_mode(uint32_t mode) { return (13u << 26) | (5u << 17) | (mode & 0xFFFF); }
// Class 14: dest 0 = P's low 24 bits, 1 = A, 2 = B, 3 = D.
constexpr uint32_t imm(uint32_t dest, uint32_t value) { return (14u << 26) | (dest << 24) | (value & 0xFFFFFF); }
// Class 15: ALU op (first group completes), kind, low bits.
constexpr uint32_t alu(uint32_t op, uint32_t kind = 0, uint32_t low = 0) {
    return (15u << 26) | (op << 20) | (kind << 17) | low;
}
constexpr uint32_t rep(uint32_t count) { return alu(0, 2, count & 0xFF); }
constexpr uint32_t rep_reg(uint32_t r) { return alu(0, 2, 0x8000 | r); }
// Register <- 24-bit immediate, sign-extended.
constexpr uint32_t ldi(uint32_t r, uint32_t value) { return (1u << 30) | ((r & 0x3F) << 24) | (value & 0xFFFFFF); }
constexpr uint32_t br(uint32_t c, uint32_t kind, uint32_t low, bool invert = false) {
    return (0x2Fu << 26) | (invert ? 1u << 30 : 0) | (c << 20) | (kind << 17) | (low & 0x1FFFF);
}

constexpr uint32_t fbits(float value) { return std::bit_cast<uint32_t>(value); }

// Data address served by the test bus's FIFO; reading it while empty stalls.
constexpr uint16_t FIFO = 0x7E;
// Waits on the empty FIFO: ends a test program (the core stalls there).
constexpr uint32_t HALT = load(R_NONE, at(FIFO));

struct flat_bus : mb86233_bus {
    mb86233_device* dsp = nullptr;
    std::vector<uint32_t> program = std::vector<uint32_t>(0x10000);
    std::vector<uint32_t> data = std::vector<uint32_t>(0x10000);
    std::vector<uint32_t> io = std::vector<uint32_t>(0x10000);
    uint32_t external[16] = {};
    std::deque<uint32_t> fifo;
    uint64_t fetches = 0;

    void load(std::initializer_list<uint32_t> words, uint16_t address = 0) {
        for (uint32_t word : words) program[address++] = word;
    }
    uint32_t read_program(uint16_t address) override {
        fetches++;
        return program[address];
    }
    uint32_t read_data(uint16_t address) override {
        if (address != FIFO) return data[address];
        if (fifo.empty()) {
            dsp->stall = dsp->stalled = true;
            return 0;
        }
        const uint32_t word = fifo.front();
        fifo.pop_front();
        return word;
    }
    void write_data(uint16_t address, uint32_t value) override { data[address] = value; }
    uint32_t read_io(uint16_t address) override { return io[address]; }
    void write_io(uint16_t address, uint32_t value) override { io[address] = value; }
    uint32_t read_external(unsigned r) override { return external[r]; }
    void write_external(unsigned r, uint32_t value) override { external[r] = value; }
};

} // namespace mb86233_asm
