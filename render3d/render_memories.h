#pragma once
// The 3D pipeline's memories that live in the board: what the display-list
// scan fills at the vertical blank and the walk draws from, and the point and
// polygon buffers the walk fills.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "board/written_pages.h"
#include "common/zero_pages.h"

struct render_memories {
    std::vector<uint16_t> texture_ram;  // 0xC0000 words once video_start ran; list address A is word A - 0x40000
    zero_page_array<uint32_t> polygon_ram;  // 0x400000 words once video_start ran; list address A is word A - 0x800000
    uint16_t list_control = 0;  // V60 680000; bit 6 selects the list drawn
    uint16_t list_status = 0;   // V60 680002; bits 0-4 all set: the list is complete (`list_ready`)
    const uint16_t* current_list = nullptr;
    // Pages written since the render-scene capture stored them: every
    // writer of the two memories above notes what it writes here.
    written_pages<0x400000 * 4 / 4096> polygon_written;
    written_pages<0xC0000 * 2 / 4096> texture_written;
};

inline bool list_ready(uint16_t status) { return (status & 0x1F) == 0x1F; }
// Display list positions wrap at 32768 words.
inline constexpr uint32_t list_ring_mask = 0x7FFF;

