// Any bytes at any address through the recompiler's V60 disassembler: the
// first four input bytes give the address, the rest are the bytes from there
// on (zero past the end). Whatever they hold, the result is one line of text
// and a length that covers every byte read, but for the one byte after an
// undefined group entry or indexed mode, which is read to tell that it is
// undefined and then not counted.
#include "fuzz/fuzz_target.h"
#include "rec/disasm.h"

std::vector<fuzz::input> fuzz::seeds() {
    return {
        {0x00, 0x10, 0x00, 0x00, 0xCD},                                           // nop
        {0x00, 0x20, 0x00, 0x00, 0xD6, 0xF3, 0x78, 0x56, 0x34, 0x12},             // jmp /12345678
        {0x00, 0x01, 0x00, 0x00, 0xC6, 0x22, 0xFE, 0xFF},                         // dbl r2, $-2
        {0x00, 0x00, 0x00, 0x00, 0x58, 0x6A, 0x61, 0x85, 0x62, 0x05},             // movcfu.b
        {0x00, 0x00, 0x00, 0x00, 0x49, 0xA0, 0xF1, 0x00, 0x10, 0x61},             // call
        {0x00, 0x00, 0x00, 0x00, 0x2D, 0xC0, 0xC5, 0xFB, 0x00, 0x00, 0x20, 0x00}, // indexed
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::reader in(data, size);
    const uint32_t pc = in.take<uint32_t>();
    const fuzz::input code = in.rest(64);
    uint32_t highest = 0; // furthest byte read, counted from pc
    const util::disasm_interface::data_buffer source([&](uint32_t a) -> uint8_t {
        const uint32_t offset = a - pc; // wraps with the address, as the instruction does
        if (offset > highest) highest = offset;
        return offset < code.size() ? code[offset] : 0;
    });
    const v60dis::decoded d = v60dis::disassemble(pc, source);
    const uint32_t length = d.length();
    if (length == 0 || length > 22 || highest > length) __builtin_trap();
    if ((d.result & v60dis::FLAGS_VALID) == 0) __builtin_trap();
    if (d.text.empty() || d.text.find('\n') != std::string::npos) __builtin_trap();
    return 0;
}
