#version 450
// The CRT colour transform: decode to linear light (a power curve, or the
// sRGB curve when m0.w is 0), apply the profile's matrix (brightness already
// folded in), encode back with the sRGB curve.
layout(location = 0) in vec4 v_color;
layout(location = 1) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
layout(set = 2, binding = 0) uniform sampler2D u_texture;
layout(set = 3, binding = 0, std140) uniform Rows { vec4 m0; vec4 m1; vec4 m2; };

float decode(float c) {
    if (m0.w > 0.0) return pow(c, m0.w);
    return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) * 0.947867333889, 2.4);
}

float encode(float v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * pow(v, 0.4166666567) - 0.055; }

void main() {
    vec4 s = texture(u_texture, v_uv);
    vec3 c = clamp(s.rgb, 0.0, 1.0);
    vec3 l = vec3(decode(c.r), decode(c.g), decode(c.b));
    vec3 v = clamp(vec3(dot(m0.xyz, l), dot(m1.xyz, l), dot(m2.xyz, l)), 0.0, 1.0);
    o_color = vec4(encode(v.r), encode(v.g), encode(v.b), s.a) * v_color;
}
