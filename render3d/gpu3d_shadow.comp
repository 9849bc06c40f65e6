#version 450
#extension GL_GOOGLE_include_directive : require
// Finds each pixel's earliest translucent polygon that no later polygon
// covers. A model shadow leaves alone what an opaque non-receiver of its own
// batch drew last.
layout(local_size_x = 64) in;
#include "gpu3d_common.glsl"

layout(std430, set = 0, binding = 0) readonly buffer poly_buffer { poly_record polys[]; };
layout(std430, set = 0, binding = 1) readonly buffer span_buffer { span_record spans[]; };
layout(std430, set = 0, binding = 2) readonly buffer owner_buffer { uint owner[]; };
layout(std430, set = 0, binding = 3) readonly buffer depth_buffer { uint depth[]; };
layout(std430, set = 1, binding = 0) buffer shade_buffer { uint shade[]; };
layout(std140, set = 2, binding = 0) uniform params { uvec4 u; };  // spans, width, height, polygons

void main() {
    uint i = work_index();
    if (i >= u.x * 8u) return;
    span_record sp = spans[i >> 3];
    int lane = int(i & 7u);
    int width = int(u.y);
    if (sp.first > sp.last || sp.poly < 0 || uint(sp.poly) >= u.w) return;
    if (sp.row < 0 || sp.row >= int(u.z)) return;
    uint flags = polys[sp.poly].flags;
    if ((flags & flag_blend) == 0u) return;
    int batch = polys[sp.poly].batch;
    uint p = uint(sp.poly);
    int first = max(sp.first, 0), last = min(sp.last, width - 1);
    uint row = uint(sp.row) * uint(width);
    for (int x = first + lane; x <= last; x += 8) {
        uint at = row + uint(x);
        if (owner[at] > p) continue;
        if ((flags & flag_shadow) != 0u) {
            uint d = depth[at];
            if (d != 0u && polys[d - 1u].batch == batch && (polys[d - 1u].flags & flag_receiver) == 0u) continue;
        }
        atomicMin(shade[at], p);
    }
}
