#pragma once
// Cabinets for the LAN link's tests: each runs a small V60 program that
// enables its link, sets its mode and byte 4, and writes a pattern of its
// own into link RAM bytes 6-467.
#include "tests/support/v60_asm.h"
#include "tests/support/v60_boot_image.h"

#include <cstdint>
#include <vector>

namespace test_support {

// Cabinet c's link RAM byte b (6 to 467) as its program writes it.
inline uint8_t link_pattern(uint32_t cabinet, int byte) { return uint8_t(cabinet * 40 + 22 + byte); }

inline std::vector<uint8_t> link_writer(uint32_t cabinet) {
    using namespace v60asm;
    assembler a(0x1000);
    a.op("mov.h", imm(1), at(0xB01000));
    a.op("mov.b", imm(cabinet == 1 ? 1 : 2), at(0xB00001));
    a.op("mov.b", imm(1), at(0xB00004));
    a.op("mov.w", imm_long(0xB00006), reg(2));
    a.op("mov.w", imm_long(link_pattern(cabinet, 6)), reg(4));
    a.op("mov.w", imm_long(462), reg(1));
    const label fill = a.bind_new();
    a.op("mov.b", reg(4), inc(2));
    a.op("add.w", imm(1), reg(4));
    a.op("sub.w", imm(1), reg(1));
    a.branch("bne", fill);
    const label idle = a.bind_new();
    a.branch("br", idle);
    return boot_image(a.bytes(), 0x1000);
}

} // namespace test_support
