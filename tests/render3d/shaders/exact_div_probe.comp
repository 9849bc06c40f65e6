#version 450
#extension GL_GOOGLE_include_directive : require
// Divides pairs with the 3D kernels' exact division: quotient i of a[i] / b[i].
layout(local_size_x = 64) in;
#include "../../../render3d/gpu3d_common.glsl"

layout(std430, set = 0, binding = 0) readonly buffer pairs_buffer { vec2 pairs[]; };
layout(std430, set = 1, binding = 0) buffer quotients_buffer { uint quotients[]; };
layout(std140, set = 2, binding = 0) uniform params { uvec4 u; };  // count

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= u.x) return;
    quotients[i] = floatBitsToUint(exact_div(pairs[i].x, pairs[i].y));
}
