// libFuzzer entry: any bytes at any address through the V60 disassembler.
// The first four input bytes give the address, the rest are the bytes from
// there on (zero past the end). Whatever the bytes, the disassembler must
// give one line of text and a length that covers every byte it read, but
// for the one byte after an undefined group entry or indexed mode, which is
// read to tell that it is undefined and then not counted.
#include "rec/disasm.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t pc;
    std::memcpy(&pc, data, 4);
    const uint8_t* code = data + 4;
    const size_t n = size - 4;
    uint32_t highest = 0; // furthest byte read, counted from pc
    const util::disasm_interface::data_buffer source([&](uint32_t a) -> uint8_t {
        const uint32_t offset = a - pc; // wraps with the address, as the instruction does
        if (offset > highest) highest = offset;
        return offset < n ? code[offset] : 0;
    });
    const v60dis::decoded d = v60dis::disassemble(pc, source);
    const uint32_t length = d.length();
    if (length == 0 || length > 64 || highest > length) __builtin_trap();
    if ((d.result & v60dis::FLAGS_VALID) == 0) __builtin_trap();
    if (d.text.empty() || d.text.find('\n') != std::string::npos) __builtin_trap();
    return 0;
}
