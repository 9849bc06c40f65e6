#version 450
#extension GL_GOOGLE_include_directive : require
// Resolves the drawn rows for the read-back, receivers shaded by their
// ray-traced shadows, lamps and reflections.
layout(local_size_x = 8, local_size_y = 8) in;
#include "gpu3d_common.glsl"

layout(std430, set = 0, binding = 0) readonly buffer poly_buffer { poly_record polys[]; };
layout(std430, set = 0, binding = 1) readonly buffer owner_buffer { uint owner[]; };
layout(std430, set = 0, binding = 2) readonly buffer shade_buffer { uint shade[]; };
layout(std430, set = 0, binding = 3) readonly buffer index_buffer { int indices[]; };
#include "gpu3d_rt_records.glsl"
layout(std430, set = 0, binding = 4) readonly buffer receiver_buffer { rt_receiver receivers[]; };
layout(std430, set = 0, binding = 5) readonly buffer batch_buffer { rt_batch batches[]; };
layout(std430, set = 0, binding = 6) readonly buffer node_buffer { rt_node nodes[]; };
layout(std430, set = 0, binding = 7) readonly buffer triangle_buffer { rt_triangle triangles[]; };
layout(std430, set = 1, binding = 0) buffer res_buffer { uint res[]; };
layout(std430, set = 1, binding = 1) buffer kind_buffer { uint kind[]; };
layout(std140, set = 2, binding = 0) uniform params {
    uvec4 u;  // width, first row, rows, half-resolution mode
    uvec4 v;  // polygon count
};
#define rt_polygons v.x
#include "gpu3d_rt.glsl"

uint drawn_colour(uint o, uint x, uint y) { return rt_shade(o, polys[o - 1u].colour, x, y, u.x, u.w); }

#include "gpu3d_pixels.glsl"

void main() { resolve_pixels(); }
