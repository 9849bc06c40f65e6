#pragma once
// The outside assembler's V60 encoding list (vectors/v60/encodings.tsv in
// the shared data): its rows, the rows whose bytes it got wrong or sized
// otherwise than this processor, and a bus that keeps code apart from data
// so one instruction of a row can run on the interpreter.
#include "cpu/v60.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace test_support {

struct encoding_row {
    uint32_t address;
    std::vector<uint8_t> bytes;
    std::string source; // the assembler's line, without its comment
};

std::vector<encoding_row> read_encoding_rows(const std::filesystem::path& file);

// "2d 4c 6e " style.
std::string hex_bytes(const std::vector<uint8_t>& bytes);

// Rows not to take as expected values (the data's own notes list them):
// immediates sized by a suffix the processor ignores,
extern const std::set<uint32_t> ENCODINGS_SIZED_OTHERWISE;
// sch1bsu rows whose mode byte the assembler corrupted,
extern const std::set<uint32_t> ENCODINGS_CORRUPT_MODE_BYTE;
// movt.wb/.wh in the long form with operand 2's m bit forced on.
extern const std::set<uint32_t> ENCODINGS_MOVT_M_BIT;

// Code and data apart: instruction fetches (through `fetch`) see only
// `code`, data reads see `data` and zeros elsewhere (so operands such as
// counts and privileged-register numbers stay small), and data writes land
// in `data`, so an instruction never overwrites itself. I/O reads zero.
class split_bus : public v60_bus {
public:
    std::unordered_map<uint32_t, uint8_t> code, data;
    struct fetch_view : v60_bus {
        split_bus* owner = nullptr;
        uint8_t read8(uint32_t a) override;
        uint16_t read16(uint32_t a) override;
        uint32_t read32(uint32_t a) override;
        void write8(uint32_t, uint8_t) override {}
        void write16(uint32_t, uint16_t) override {}
        void write32(uint32_t, uint32_t) override {}
        uint16_t io_read16(uint32_t) override { return 0; }
        void io_write16(uint32_t, uint16_t) override {}
    } fetch;

    split_bus() { fetch.owner = this; }
    void load_code(uint32_t address, const std::vector<uint8_t>& bytes);
    uint8_t read8(uint32_t a) override;
    uint16_t read16(uint32_t a) override;
    uint32_t read32(uint32_t a) override;
    void write8(uint32_t a, uint8_t d) override;
    void write16(uint32_t a, uint16_t d) override;
    void write32(uint32_t a, uint32_t d) override;
    uint16_t io_read16(uint32_t) override { return 0; }
    void io_write16(uint32_t, uint16_t) override {}
};

} // namespace test_support
