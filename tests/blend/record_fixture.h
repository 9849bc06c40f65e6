#pragma once
// Logic frames of a game that blends by records: slots with a model, a
// record id and a place, under a camera.
#include <array>
#include <cstdint>
#include <vector>

#include "blend/camera.h"
#include "blend/logic_frame.h"
#include "tests/blend/blend_fixture.h"

namespace record_test {

// Two records' addresses the tests place objects at.
constexpr int32_t rec_a = 0x2000, rec_b = 0x2100;

using blend_test::matrix12;

inline object_slot slot(uint32_t model, int32_t record, float x, float y = 0, float z = 10) {
    object_slot s = blend_test::slot_at(model, x, y, z);
    s.record = record;
    return s;
}

inline logic_frame frame(std::vector<object_slot> slots, const matrix12& camera = blend_test::translation(0, 0, 0),
                         int32_t number = 10) {
    logic_frame f;
    f.slots = std::move(slots);
    f.camera = camera;
    f.camera_valid = true;
    f.frame = number;
    f.list.assign(16, 0);  // not a default frame
    return f;
}

// An extra object attached to a slot, at a place relative to it.
inline game::render_object part(uint32_t polygon, uint32_t record, float x, float y = 0, float z = 0,
                                uint64_t identity = 0) {
    game::render_object o;
    o.polygon = polygon;
    o.record = record;
    o.matrix = blend_test::translation(x, y, z);
    o.has_matrix = true;
    o.identity = identity;
    return o;
}

inline std::array<float, 3> place(const matrix4& m) { return {m[12], m[13], m[14]}; }
inline std::array<float, 3> place(const matrix12& m) { return {m[9], m[10], m[11]}; }

} // namespace record_test
