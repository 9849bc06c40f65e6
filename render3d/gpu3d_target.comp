#version 450
#extension GL_GOOGLE_include_directive : require
// Resolves the picture straight into a texture the compositor shows. Alpha
// is transparency: 0 drawn, 128/255 a translucent over nothing, 1 nothing.
layout(local_size_x = 8, local_size_y = 8) in;
#include "gpu3d_common.glsl"

layout(std430, set = 0, binding = 0) readonly buffer poly_buffer { poly_record polys[]; };
layout(std430, set = 0, binding = 1) readonly buffer owner_buffer { uint owner[]; };
layout(std430, set = 0, binding = 2) readonly buffer shade_buffer { uint shade[]; };
layout(set = 1, binding = 0, rgba8) uniform writeonly image2D target;
layout(std140, set = 2, binding = 0) uniform params { ivec4 u; };  // width, height, first row, last row

vec3 channels(uint c) {
    return vec3(float((c >> 16) & 0xFFu), float((c >> 8) & 0xFFu), float(c & 0xFFu));
}

void main() {
    ivec2 at = ivec2(gl_GlobalInvocationID.xy);
    if (at.x >= u.x || at.y >= u.y) return;
    vec4 texel = vec4(0.0, 0.0, 0.0, 1.0);
    if (at.y >= u.z && at.y <= u.w) {
        uint i = uint(at.y) * uint(u.x) + uint(at.x);
        uint o = owner[i], s = shade[i];
        if (s == 0xFFFFFFFFu) {
            if (o != 0u) texel = vec4(channels(polys[o - 1u].colour) / 255.0, 0.0);
        } else {
            uint sh = half_colour(polys[s].colour);
            if (o != 0u)
                texel = vec4(channels(half_colour(polys[o - 1u].colour) + sh) / 255.0, 0.0);
            else
                texel = vec4(min(channels(sh) / 127.0, vec3(1.0)), 128.0 / 255.0);
        }
    }
    imageStore(target, at, texel);
}
