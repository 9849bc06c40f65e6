// The resolve into a texture the compositor shows, shared by the target
// kernels. Alpha is transparency: 0 drawn, 128/255 a translucent over
// nothing, 1 nothing. The including kernel declares polys, owner, shade, the
// image `target`, the uniform words `u` (width, height, first row, last row)
// and drawn_colour(owner, x, y), the colour its owner gives a pixel.

vec3 channels(uint c) {
    return vec3(float((c >> 16) & 0xFFu), float((c >> 8) & 0xFFu), float(c & 0xFFu));
}

void resolve_target() {
    ivec2 at = ivec2(gl_GlobalInvocationID.xy);
    if (at.x >= int(u.x) || at.y >= int(u.y)) return;
    vec4 texel = vec4(0.0, 0.0, 0.0, 1.0);
    if (at.y >= int(u.z) && at.y <= int(u.w)) {
        uint i = uint(at.y) * uint(u.x) + uint(at.x);
        uint o = owner[i], s = shade[i];
        // One call site: the traced colour is a large function.
        uint c = o != 0u ? drawn_colour(o, uint(at.x), uint(at.y)) : 0u;
        if (s == 0xFFFFFFFFu) {
            if (o != 0u) texel = vec4(channels(c) / 255.0, 0.0);
        } else {
            uint sh = half_colour(polys[s].colour);
            if (o != 0u)
                texel = vec4(channels(half_colour(c) + sh) / 255.0, 0.0);
            else
                texel = vec4(min(channels(sh) / 127.0, vec3(1.0)), 128.0 / 255.0);
        }
    }
    imageStore(target, at, texel);
}
