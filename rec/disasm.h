#pragma once
// V60 disassembler: one instruction, read byte by byte through a caller's
// byte source, becomes one line of assembler text and a result word (length
// in bits 0-15, flags above). The recompiler's analysis parses the text, so
// its mnemonics, spacing, hexadecimal style and the "[PC]", "$XX" and
// "!ERRAMn" markers are fixed:
//   - numbers print as upper-case hexadecimal without prefix or padding;
//   - the mnemonic is left-justified in 8 columns (none for operand-less
//     instructions), operands are separated by ", ";
//   - PC-relative operands print their absolute target followed by "[PC]";
//   - an undefined opcode prints "$" and its first byte; an undefined
//     addressing mode prints "!ERRAM1", "!ERRAM3", "!ERRAM5" or "!ERRAM6".
// The disassembler never masks or wraps addresses and keeps no state, so
// any number of calls may run at once.
#include "rec/opcode_tables.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace util {

class disasm_interface {
public:
    // Where the instruction bytes come from: one byte per call, at the plain
    // address. Reading through a source without a callable throws
    // std::bad_function_call.
    class data_buffer {
    public:
        data_buffer() = default;
        explicit data_buffer(std::function<uint8_t(uint32_t)> read) : m_read(std::move(read)) {}
        uint8_t r8(uint32_t address) const { return m_read(address); }

    private:
        std::function<uint8_t(uint32_t)> m_read;
    };

    virtual ~disasm_interface() = default;
    virtual uint32_t opcode_alignment() const = 0;
    // Writes the text of the instruction at `pc` to `stream` (no line end)
    // and returns the result word.
    virtual uint32_t disassemble(std::ostream& stream, uint32_t pc, const data_buffer& opcodes,
                                 const data_buffer& params) = 0;
};

} // namespace util

class v60_disassembler : public util::disasm_interface {
public:
    uint32_t opcode_alignment() const override { return 1; }
    // `params` is never read.
    uint32_t disassemble(std::ostream& stream, uint32_t pc, const data_buffer& opcodes,
                         const data_buffer& params) override;

    // Register names in the CPU's numbering; operands index only the first 32.
    static const char* const v60_reg_names[69];

    static const v60dis::first_table& dasm_optable;
    static const std::array<v60dis::group_table, 8>& dasm_optable_5x; // 58 to 5F
    static const v60dis::db_table& dasm_optable_C6;
    static const v60dis::db_table& dasm_optable_C7;

    // One general operand whose mode byte is at `mode_address`: writes its
    // text to `out` and returns the bytes it occupies, mode byte included.
    static uint32_t decode_AM(uint32_t ipc, uint32_t mode_address, int m, int size, const data_buffer& bytes,
                              std::string& out);
};

namespace v60dis {

// Convenience for callers that want a string: the text and the result word.
struct decoded {
    std::string text;
    uint32_t result = 0;
    uint32_t length() const { return result & LENGTH_MASK; }
};
decoded disassemble(uint32_t pc, const util::disasm_interface::data_buffer& bytes);

} // namespace v60dis
