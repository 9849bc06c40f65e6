// The 3D pipeline's registers and memories on the board: list control and
// status, and the memories the vertical-blank scan fills.
#include "board/lanes.h"
#include "board/model1.h"

void model1::video_start() {
    render_memories.texture_ram.assign(0xC0000, 0);
    render_memories.polygon_ram.assign(0x400000, 0);
    render_memories.state_table.fill(0);
    render_memories.list_control = 0;
    render_memories.current_list = list_data[0];
}

// The display-list scan itself is not run yet; the list selection still
// flips on odd frames when the game asks for double buffering (bit 2).
void model1::screen_vblank_model1(int) {
    if ((render_memories.list_control & 0x0004) && (frame_number & 1)) render_memories.list_control ^= 0x0040;
}

uint16_t model1::model1_listctl_r(unsigned index) {
    return index == 0 ? static_cast<uint16_t>(render_memories.list_control | 0x30) : render_memories.list_status;
}

void model1::model1_listctl_w(unsigned index, uint16_t data, uint16_t mask) {
    uint16_t& reg = index == 0 ? render_memories.list_control : render_memories.list_status;
    reg = merge_lanes(reg, data, mask);
}

// The display-list walk that draws the 3D comes with the polygon pipeline;
// until then a picture has no 3D.
void model1::tgp_render(bitmap_rgb32&, const rectangle&, int) {}

// Until the ray tracer arrives nothing turns it on by itself: only an
// override set by the game host does.
bool model1::rt_shadows_enabled() const { return rt_shadows_override.value_or(false); }
bool model1::rt_reflections_enabled() const { return rt_reflections_override.value_or(false); }
