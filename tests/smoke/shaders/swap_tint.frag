#version 450
// A render-state fragment shader: swaps red and blue of the drawn texture and
// multiplies by a tint from uniform buffer 0.
layout(location = 0) in vec4 v_color;
layout(location = 1) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
layout(set = 2, binding = 0) uniform sampler2D u_texture;
layout(set = 3, binding = 0, std140) uniform Params { vec4 tint; };
void main() {
    vec4 c = texture(u_texture, v_uv);
    o_color = vec4(c.b, c.g, c.r, c.a) * tint;
}
