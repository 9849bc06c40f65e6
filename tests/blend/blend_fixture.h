#pragma once
// Boards and lists for frame-blending tests: a game whose profile blends by
// records, lists of matrix commands with one object each, and logic frames
// made by hand.
#include <array>
#include <cmath>
#include <vector>

#include "board/model1.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

namespace blend_test {

// The game mode byte of a race in the blending test games.
constexpr uint8_t race_mode = 5;

using matrix12 = std::array<float, 12>;

inline matrix12 translation(float x, float y, float z) { return {1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z}; }

// A camera turned by `degrees` about the vertical axis, at (x, y, z).
inline matrix12 yaw_camera(float degrees, float x = 0, float y = 0, float z = 0) {
    const float a = degrees * 3.14159265f / 180.0f;
    return {std::cos(a), 0, -std::sin(a), 0, 1, 0, std::sin(a), 0, std::cos(a), x, y, z};
}

// One matrix command per translation, each with one object of its model.
inline test_support::display_list objects_at(const std::vector<std::array<float, 3>>& places,
                                             uint32_t first_model = 0x1000) {
    test_support::display_list l;
    for (size_t i = 0; i < places.size(); ++i)
        l.matrix(translation(places[i][0], places[i][1], places[i][2]))
            .object(0x40000, first_model + static_cast<uint32_t>(i), 0);
    l.end();
    return l;
}

// Writes the list into list 0, marks it complete and ends the frame there.
inline void record(model1& m, const test_support::display_list& l, uint64_t frame, bool draw = false) {
    m.frame_number = frame;
    test_support::poke_display_list(m, 0, l);
    m.model1_listctl_w(1, 0x1F, 0xFFFF);
    m.record_frame(draw);
}

// Game RAM by V60 address, little-endian.
inline void put_game_ram(model1& m, uint32_t address, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) m.work_ram[(address + i) & 0x3FFFF] = static_cast<uint8_t>(value >> (8 * i));
}

// A slot with a model at a translation.
inline object_slot slot_at(uint32_t model, float x, float y, float z) {
    object_slot s;
    s.matrix = translation(x, y, z);
    s.models = {model};
    return s;
}

} // namespace blend_test
