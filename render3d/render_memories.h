#pragma once
// The 3D pipeline's memories that live in the board: what the display-list
// scan fills at the vertical blank and the walk draws from.
#include <array>
#include <cstdint>
#include <vector>

struct render_memories {
    std::vector<uint16_t> texture_ram;  // 0xC0000 words once video_start ran
    std::vector<uint32_t> polygon_ram;  // 0x400000 words once video_start ran
    std::array<uint8_t, 4096> state_table{};
    uint16_t list_control = 0;  // V60 680000; bit 6 selects the list drawn
    uint16_t list_status = 0;   // V60 680002
    const uint16_t* current_list = nullptr;
};
