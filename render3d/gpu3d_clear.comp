#version 450
#extension GL_GOOGLE_include_directive : require
// Empties the per-pixel buffers of the rows to be drawn.
layout(local_size_x = 64) in;
#include "gpu3d_common.glsl"

layout(std430, set = 1, binding = 0) buffer owner_buffer { uint owner[]; };
layout(std430, set = 1, binding = 1) buffer depth_buffer { uint depth[]; };
layout(std430, set = 1, binding = 2) buffer shade_buffer { uint shade[]; };
layout(std140, set = 2, binding = 0) uniform params { uvec4 u; };  // offset, count

void main() {
    uint i = work_index();
    if (i >= u.y) return;
    uint j = u.x + i;
    owner[j] = 0u;
    depth[j] = 0u;
    shade[j] = 0xFFFFFFFFu;
}
