/*
 * Assembles the reset stub and lays it over the image last, so it wins where the code overlaps it.
 */
#include "tests/support/v60_boot_image.h"

#include <algorithm>

#include "tests/support/v60_asm.h"

namespace v60asm {

std::vector<uint8_t> boot_image(const std::vector<uint8_t>& code, uint32_t code_at) {
    std::vector<uint8_t> image(0x1000000, 0xFF);
    assembler reset(reset_address);
    if (code.empty()) {
        reset.branch("br", reset_address);
    } else {
        reset.op("jmp", at(code_at));
        // The code must end within the image: code_at plus its size is at most 0x1000000.
        std::copy(code.begin(), code.end(), image.begin() + code_at);
    }
    std::copy(reset.bytes().begin(), reset.bytes().end(), image.begin() + reset_address);
    return image;
}

} // namespace v60asm
