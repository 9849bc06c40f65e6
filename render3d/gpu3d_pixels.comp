#version 450
#extension GL_GOOGLE_include_directive : require
// Resolves the drawn rows for the read-back.
layout(local_size_x = 8, local_size_y = 8) in;
#include "gpu3d_common.glsl"

layout(std430, set = 0, binding = 0) readonly buffer poly_buffer { poly_record polys[]; };
layout(std430, set = 0, binding = 1) readonly buffer owner_buffer { uint owner[]; };
layout(std430, set = 0, binding = 2) readonly buffer shade_buffer { uint shade[]; };
layout(std430, set = 1, binding = 0) buffer res_buffer { uint res[]; };
layout(std430, set = 1, binding = 1) buffer kind_buffer { uint kind[]; };
layout(std140, set = 2, binding = 0) uniform params { uvec4 u; };  // width, first row, rows

uint drawn_colour(uint o, uint x, uint y) { return polys[o - 1u].colour; }

#include "gpu3d_pixels.glsl"

void main() { resolve_pixels(); }
