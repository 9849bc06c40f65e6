#version 450
#extension GL_GOOGLE_include_directive : require
// Resolves the drawn rows for the read-back: a colour per pixel and, per four
// pixels, a word of kinds (0 nothing, 1 drawn, 2 translucent over nothing).
layout(local_size_x = 8, local_size_y = 8) in;
#include "gpu3d_common.glsl"

layout(std430, set = 0, binding = 0) readonly buffer poly_buffer { poly_record polys[]; };
layout(std430, set = 0, binding = 1) readonly buffer owner_buffer { uint owner[]; };
layout(std430, set = 0, binding = 2) readonly buffer shade_buffer { uint shade[]; };
layout(std430, set = 1, binding = 0) buffer res_buffer { uint res[]; };
layout(std430, set = 1, binding = 1) buffer kind_buffer { uint kind[]; };
layout(std140, set = 2, binding = 0) uniform params { uvec4 u; };  // width, first row, rows

void main() {
    uint width = u.x;
    uint groups = (width + 3u) >> 2;
    uint gx = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
    if (gx >= groups || y >= u.z) return;
    uint kinds = 0u;
    for (uint k = 0u; k < 4u; ++k) {
        uint x = gx * 4u + k;
        if (x >= width) break;
        uint at = (u.y + y) * width + x;
        uint o = owner[at], s = shade[at];
        uint out_at = y * width + x;
        if (o == 0u && s == 0xFFFFFFFFu) continue;
        if (s == 0xFFFFFFFFu) {
            res[out_at] = polys[o - 1u].colour;
            kinds |= 1u << (8u * k);
        } else {
            uint sh = half_colour(polys[s].colour);
            if (o != 0u) {
                res[out_at] = 0x1000000u | (half_colour(polys[o - 1u].colour) + sh);
                kinds |= 1u << (8u * k);
            } else {
                res[out_at] = sh;
                kinds |= 2u << (8u * k);
            }
        }
    }
    kind[y * groups + gx] = kinds;
}
