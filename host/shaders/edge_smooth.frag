#version 450
// Edge smoothing of the 3D as the compositor's last step before the layers
// in front: the picture so far (the layers behind with the 3D over them) is
// read one texel per output pixel, and a pixel on a strong brightness edge
// that the 3D drew (or that touches one it drew) is pulled part of the way
// towards the neighbour that differs most. Integer arithmetic as on the CPU,
// so both sides agree to the level.
layout(location = 0) in vec4 v_color;
layout(location = 1) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
layout(set = 2, binding = 0) uniform sampler2D u_picture;
layout(set = 2, binding = 1) uniform sampler2D u_3d;

ivec3 levels(ivec2 p) { return ivec3(floor(clamp(texelFetch(u_picture, p, 0).rgb, 0.0, 1.0) * 255.0 + 0.5)); }
int luma(ivec3 c) { return 77 * c.r + 150 * c.g + 29 * c.b; }
// The 3D target leaves alpha 1 where it drew nothing.
bool drawn(ivec2 p) { return texelFetch(u_3d, p, 0).a < 0.5; }

void main() {
    const ivec2 size = textureSize(u_picture, 0);
    const ivec2 p = ivec2(gl_FragCoord.xy);
    const ivec3 c = levels(p);
    o_color = vec4(vec3(c) / 255.0, 1.0);
    if (p.x <= 0 || p.y <= 0 || p.x >= size.x - 1 || p.y >= size.y - 1) return;
    const ivec2 up = p + ivec2(0, -1), down = p + ivec2(0, 1), left = p + ivec2(-1, 0), right = p + ivec2(1, 0);
    if (!drawn(p) && !drawn(up) && !drawn(down) && !drawn(left) && !drawn(right)) return;

    const ivec3 u = levels(up), d = levels(down), l = levels(left), r = levels(right);
    const int lc = luma(c), lu = luma(u), ld = luma(d), ll = luma(l), lr = luma(r);
    const int contrast = max(max(max(lc, lu), max(ld, ll)), lr) - min(min(min(lc, lu), min(ld, ll)), lr);
    if (contrast < 8192) return;
    const bool vertical = abs(lu + ld - 2 * lc) >= abs(ll + lr - 2 * lc);
    const float t = min(1.0, abs(float(lu + ld + ll + lr) * 0.25 - float(lc)) / float(contrast));
    const float s = t * t * (3.0 - 2.0 * t);
    const int w = int(floor(s * s * 96.0 + 0.5));  // halves away from zero, as lround
    if (w == 0) return;
    ivec3 partner;
    if (vertical) partner = abs(lu - lc) >= abs(ld - lc) ? u : d;
    else partner = abs(ll - lc) >= abs(lr - lc) ? l : r;
    const ivec3 moved = c + (((partner - c) * w + 128) >> 8);
    o_color = vec4(vec3(moved) / 255.0, 1.0);
}
