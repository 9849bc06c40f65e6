/*
 * Assembles the main code and then both interrupt handlers into one stretch of bytes starting at
 * 0x1000, which boot_image turns into a bootable image. Each handler's address is known only once
 * the assembler has reached it, so the two vectors are patched into the finished image last. At
 * run time the main code ends in a branch to itself, and the handlers are entered only through
 * those vectors.
 */
#include "tests/board/counting_program.h"

#include "tests/support/v60_asm.h"
#include "tests/support/v60_boot_image.h"

namespace board_test {

std::vector<uint8_t> counting_program(uint8_t irq_mask) {
    using namespace v60asm;
    constexpr uint32_t main_at = 0x1000;
    constexpr uint32_t sbr = 0x2000;
    constexpr int r0 = 0, sp = 31;
    constexpr int sbr_register = 5;  // privileged register 36 + 5

    assembler a(main_at);
    a.op("mov.w", imm_long(0x50F000), reg(sp));
    a.op("mov.w", imm_long(sbr), reg(r0));
    a.op("ldpr", reg(r0), imm(sbr_register));
    a.op("mov.w", imm(0), at(0x400000 + timer_counter));
    a.op("mov.w", imm(0), at(0x400000 + vblank_counter));
    a.op("mov.b", imm_long(0x41), at(0xC40000));
    a.op("mov.b", imm_long(0x42), at(0xC40000));
    a.op("mov.h", imm(timer_period), at(0xE00008));
    a.op("mov.b", imm_long(irq_mask), at(0xE00002));
    a.op("updpsw.w", imm_long(1u << 18), imm_long(1u << 18));  // interrupts on
    label idle = a.bind_new();
    a.branch("br", idle);

    auto handler = [&](uint32_t counter) {
        const uint32_t at_address = a.here();
        a.op("inc.w", at(0x400000 + counter));
        a.op("mov.b", imm_long(0x20), at(0xE00000));  // clear the source just taken
        a.op("retis", imm(0));
        return at_address;
    };
    const uint32_t timer_handler = handler(timer_counter);
    const uint32_t vblank_handler = handler(vblank_counter);

    std::vector<uint8_t> image = boot_image(a.bytes(), main_at);

    auto put_word = [&](uint32_t at_address, uint32_t value) {
        // Writes the least significant byte first, straight into the image, which must already
        // reach past the last vector byte at 0x2107.
        for (int i = 0; i < 4; ++i) image[at_address + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put_word(sbr + 4 * 64, timer_handler);   // interrupt source 0
    put_word(sbr + 4 * 65, vblank_handler);  // interrupt source 1
    return image;
}

} // namespace board_test
