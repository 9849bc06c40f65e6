#version 450
#extension GL_GOOGLE_include_directive : require
// Ray tracing at half resolution: one query per 2 x 2 block, at its sample
// pixel (its first column, its first drawn row), when the block's drawn
// pixels all belong to one polygon. The answers go to the block's two words
// after the receiver indices; a block not traced gets 0 and its pixels
// trace on their own.
layout(local_size_x = 8, local_size_y = 8) in;
#include "gpu3d_common.glsl"
#include "gpu3d_rt_records.glsl"

layout(std430, set = 0, binding = 0) readonly buffer owner_buffer { uint owner[]; };
layout(std430, set = 0, binding = 1) readonly buffer receiver_buffer { rt_receiver receivers[]; };
layout(std430, set = 0, binding = 2) readonly buffer batch_buffer { rt_batch batches[]; };
layout(std430, set = 0, binding = 3) readonly buffer node_buffer { rt_node nodes[]; };
layout(std430, set = 0, binding = 4) readonly buffer triangle_buffer { rt_triangle triangles[]; };
layout(std430, set = 1, binding = 0) buffer index_buffer { int indices[]; };
layout(std140, set = 2, binding = 0) uniform params {
    uvec4 u;  // width, height, first row, last row
    uvec4 v;  // polygon count, mode (bit 0 reflections, bit 1 shadows)
};
#define rt_polygons v.x
#include "gpu3d_rt.glsl"

void main() {
    uint width = u.x, height = u.y;
    int first_row = int(u.z), last_row = int(u.w);
    uint bx = gl_GlobalInvocationID.x, by = gl_GlobalInvocationID.y;
    if (bx >= (width + 1u) >> 1 || by >= (height + 1u) >> 1) return;
    uint at = rt_block_word(2u * bx, 2u * by, width);
    uint word = 0u;
    int ys = max(int(2u * by), first_row);
    uint o = 0u;
    uint r = rt_none;
    if (ys <= int(2u * by) + 1 && ys <= last_row && ys < int(height)) {
        o = owner[uint(ys) * width + 2u * bx];
        r = rt_receiver_of(o);
    }
    if (r != rt_none) {
        uint rmode = receivers[r].mode;
        bool reflection = (rmode & 6u) != 0u && (v.y & 1u) != 0u;
        bool shadow = (rmode & 1u) != 0u && (v.y & 2u) != 0u;
        bool lamps = (v.y & 2u) != 0u && batches[receivers[r].batch].light_count > 0;
        bool same = true;
        for (uint k = 0u; k < 4u; ++k) {
            uint x = 2u * bx + (k & 1u), y = 2u * by + (k >> 1);
            if (x >= width || y >= height || int(y) < first_row || int(y) > last_row) continue;
            same = same && owner[y * width + x] == o;
        }
        if (same && (reflection || shadow || lamps)) {
            precise float xc = float(2u * bx) + 0.5;
            precise float yc = float(ys) + 0.5;
            rt_answers a = rt_trace(r, xc, yc, shadow, reflection, lamps);
            if (reflection) {
                word |= half_reflection;
                if (a.seen != rt_none) word |= half_reflection_hit | (a.seen & 0xFFFFFFu);
            }
            if (shadow) {
                word |= half_shadow;
                if (a.shadowed) word |= half_shadowed;
            }
            if (lamps) word |= half_lamps;
            indices[at + 1u] = floatBitsToInt(a.strength);
        }
    }
    indices[at] = int(word);
}
