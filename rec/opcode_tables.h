#pragma once
// The V60 disassembler's vocabulary: for every first opcode byte, and for
// the second byte of the grouped opcodes (58-5F by its low five bits, C6/C7
// by its top three), the mnemonic, the instruction format, the two operand
// size codes and the result flags. Built at compile time from a short list
// of handler classes and the opcode maps; the disassembler interprets an
// entry the way a per-opcode handler would.
#include <array>
#include <cstdint>
#include <string_view>

namespace v60dis {

enum class format : uint8_t {
    undefined, // "$XX" of the first byte, length 1
    group,     // look the second byte up in the group's sub-table
    F1,        // register and one general operand
    F2,        // two general operands
    F1F2,      // F2 when bit 7 of the code byte is set, else F1
    F3,        // one general operand, m = bit 0 of the first byte
    F4a,       // 8-bit PC-relative branch
    F4b,       // 16-bit PC-relative branch
    F5,        // no operands
    F6,        // register and 16-bit PC-relative target (decrement and branch)
    F7a,       // operand, length, operand, length
    F7b,       // operand, length, operand
    F7c,       // operand, operand, length
};

// Operand-size codes: 0 byte, 1 half-word, 2 word, 3 double word; bit 7
// marks a bit-address operand.
constexpr uint8_t SIZE_MASK = 0x7F;
constexpr uint8_t BIT_ADDRESS = 0x80;

// Result-word flags.
constexpr uint32_t FLAGS_VALID = 0x10000000;
constexpr uint32_t CONDITIONAL = 0x20000000;
constexpr uint32_t STEP_OVER = 0x40000000; // transfers that come back to the next instruction
constexpr uint32_t STEP_OUT = 0x80000000;  // returns
constexpr uint32_t LENGTH_MASK = 0xFFFF;

struct opcode {
    std::string_view mnemonic; // empty for undefined and group entries
    format fmt = format::undefined;
    uint8_t size1 = 0, size2 = 0;
    uint32_t flags = 0;
};

using first_table = std::array<opcode, 256>;
using group_table = std::array<opcode, 32>;
using db_table = std::array<opcode, 8>;

extern const first_table dasm_optable;
// dasm_optable_5x[first - 0x58] serves first bytes 58 to 5F.
extern const std::array<group_table, 8> dasm_optable_5x;
extern const db_table dasm_optable_C6, dasm_optable_C7;

// The entry that decodes an instruction whose first two bytes are given:
// the sub-table entry for grouped opcodes, else the first-byte entry.
const opcode& lookup(uint8_t first, uint8_t second);

} // namespace v60dis
