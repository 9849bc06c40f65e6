#version 450
#extension GL_GOOGLE_include_directive : require
// Marks each pixel with its topmost polygon (owner) and its topmost plain
// opaque polygon (depth); translucent blends are left to the shadow kernel.
// Eight threads share a span's columns.
layout(local_size_x = 64) in;
#include "gpu3d_common.glsl"

layout(std430, set = 0, binding = 0) readonly buffer poly_buffer { poly_record polys[]; };
layout(std430, set = 0, binding = 1) readonly buffer span_buffer { span_record spans[]; };
layout(std430, set = 1, binding = 0) buffer owner_buffer { uint owner[]; };
layout(std430, set = 1, binding = 1) buffer depth_buffer { uint depth[]; };
layout(std140, set = 2, binding = 0) uniform params {
    uvec4 u;  // spans, width, height, polygons
    uvec4 v;  // whether depth is kept (only model shadows read it)
};

// Owners only grow: a pixel already held by a later polygon needs no atomic.
#define RAISE(buf, at, value) \
    if (buf[at] < value) atomicMax(buf[at], value)

void main() {
    uint i = work_index();
    if (i >= u.x * 8u) return;
    span_record sp = spans[i >> 3];
    int lane = int(i & 7u);
    int width = int(u.y);
    if (sp.first > sp.last || sp.poly < 0 || uint(sp.poly) >= u.w) return;
    if (sp.row < 0 || sp.row >= int(u.z)) return;
    uint flags = polys[sp.poly].flags;
    if ((flags & flag_blend) != 0u) return;
    int first = max(sp.first, 0), last = min(sp.last, width - 1);
    uint id = uint(sp.poly) + 1u;
    uint row = uint(sp.row) * uint(width);
    if ((flags & flag_stipple) != 0u) {
        // The checkerboard: columns of the row's parity.
        int start = first + ((first ^ sp.row) & 1);
        for (int x = start + 2 * lane; x <= last; x += 16) RAISE(owner, row + uint(x), id);
    } else if ((flags & flag_line) != 0u) {
        for (int x = first + lane; x <= last; x += 8) RAISE(owner, row + uint(x), id);
    } else if (v.x == 0u) {
        for (int x = first + lane; x <= last; x += 8) RAISE(owner, row + uint(x), id);
    } else {
        for (int x = first + lane; x <= last; x += 8) {
            RAISE(owner, row + uint(x), id);
            RAISE(depth, row + uint(x), id);
        }
    }
}
