#pragma once
// A board with something in every part a render scene keeps: both RAMs, the
// 3D and character memories, a display list with an extra object, recorded
// rigs and two logic frames. Header-only, like video_board.h.
#include "blend/render_scene.h"
#include "board/model1.h"

namespace test_support {

inline void fill_scene_board(model1& m) {
    for (std::size_t i = 0; i < m.work_ram.size(); ++i) m.work_ram[i] = static_cast<uint8_t>(i * 13 >> 4);
    for (std::size_t i = 0; i < 5000; ++i) m.render_memories.polygon_ram[i * 37] = static_cast<uint32_t>(i);
    m.tile_memory.character_ram[300] = 0x1234;
    m.display_lists[0][10] = 0x42;
    game::render_object extra;
    extra.polygon = 0x100EDE;
    extra.has_matrix = true;
    m.list_extras[0][12] = {extra};
    m.list_records.gathered[1].rigs.resize(2);
    logic_frame f;
    f.list.assign(32768, 1);
    f.slots.resize(3);
    f.slots[1].models = {0x2222};
    f.slots[2].extras = {extra};
    f.rigs.resize(1);
    m.current_frame = f;
    m.previous_frame = f;
    m.previous_frame.frame = 1;
}

} // namespace test_support
