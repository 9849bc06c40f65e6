#version 450
#extension GL_GOOGLE_include_directive : require
// Resolves the picture straight into a texture the compositor shows.
layout(local_size_x = 8, local_size_y = 8) in;
#include "gpu3d_common.glsl"

layout(std430, set = 0, binding = 0) readonly buffer poly_buffer { poly_record polys[]; };
layout(std430, set = 0, binding = 1) readonly buffer owner_buffer { uint owner[]; };
layout(std430, set = 0, binding = 2) readonly buffer shade_buffer { uint shade[]; };
layout(set = 1, binding = 0, rgba8) uniform writeonly image2D target;
layout(std140, set = 2, binding = 0) uniform params { uvec4 u; };  // width, height, first row, last row

uint drawn_colour(uint o, uint x, uint y) { return polys[o - 1u].colour; }

#include "gpu3d_target.glsl"

void main() { resolve_target(); }
