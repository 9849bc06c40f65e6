#pragma once
// A 16 MB V60 program image for board tests: erased (0xFF) except for `code`
// at `code_at` and a jump there at the V60's reset address 0xFFFFF0; without
// code the V60 idles at the reset address.
#include <cstdint>
#include <vector>

namespace v60asm {

inline constexpr uint32_t reset_address = 0xFFFFF0;

std::vector<uint8_t> boot_image(const std::vector<uint8_t>& code = {}, uint32_t code_at = 0x1000);

} // namespace v60asm
