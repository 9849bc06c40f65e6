#pragma once
// CRT colours, brightness and gamma: the colour transform the picture is
// drawn through. The GPU form is a render state of SDL's GPU renderer; the
// CPU form here computes the same steps and is what tests hold it to.
#include <SDL3/SDL_render.h>

#include <array>
#include <cstdint>

struct crt_profile {
    const char* name;
    float gamma;  // 0: the sRGB curve
    std::array<std::array<float, 3>, 3> matrix;  // rows, on linear RGB
};

inline constexpr std::array<crt_profile, 6> crt_profiles = {{
    {"Off", 0.0f, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
    {"Sega arcade (ARI, 9300 K)", 2.5f,
     {{{1.3272128f, -0.3802109f, -0.1003608f}, {-0.0241849f, 0.9544506f, 0.0807359f},
       {-0.0239586f, -0.0409736f, 1.4076564f}}}},
    {"Sony PVM-20M2U (9300 K)", 2.25f,
     {{{0.9241392f, -0.0690701f, -0.0084279f}, {0.0231962f, 0.9729222f, 0.0148832f},
       {-0.0054876f, 0.0098221f, 1.3383898f}}}},
    {"BT.601 NTSC (9300 K, Japan)", 0.0f,
     {{{0.7822491f, 0.0506169f, 0.0137752f}, {0.0147969f, 0.9741745f, 0.0220302f},
       {-0.0013501f, -0.0044077f, 1.348482f}}}},
    {"BT.601 NTSC (6500 K, US)", 0.0f,
     {{{0.9395421f, 0.0501814f, 0.0102766f}, {0.0177722f, 0.9657929f, 0.0164349f},
       {-0.0016216f, -0.0043697f, 1.0059913f}}}},
    {"BT.601 PAL (6500 K, Europe, Australia)", 0.0f,
     {{{1.0440432f, -0.0440432f, 0}, {0, 1, 0}, {0, 0.0117934f, 0.9882066f}}}},
}};

// The shader's uniform block: three rows of four floats, the gamma exponent
// in the first row's fourth value.
struct colour_uniforms {
    float rows[3][4];
};
static_assert(sizeof(colour_uniforms) == 48);

// Whether the picture needs the transform at all (profile 0 at brightness
// and gamma 100 is drawn plainly).
bool colour_transform_needed(int profile, int brightness, int gamma);
colour_uniforms colour_uniforms_for(int profile, int brightness, int gamma);
// The shader's steps on the CPU, for one 0xXXRRGGBB pixel (alpha dropped).
uint32_t crt_colour_cpu(uint32_t pixel, const colour_uniforms& u);

// The render state, made once per renderer.
struct colour_shader_state {
    SDL_GPURenderState* state = nullptr;
    SDL_GPUShader* shader = nullptr;
    SDL_Renderer* renderer = nullptr;  // the renderer it was made for
    bool failed = false;               // the shader can't be made on this renderer
    int profile = -1, brightness = -1, gamma = -1;  // the uniforms' inputs; -1 none
};

bool create_gpu_shader_state(colour_shader_state& s, SDL_Renderer* renderer);
// Draws the texture onto `destination` (null: the whole logical area) through
// the transform; the draw's result.
bool update_colour_transform(colour_shader_state& s, SDL_Renderer* renderer, SDL_Texture* texture,
                             const SDL_FRect* destination, int profile, int brightness, int gamma);
void release_colour_shader(colour_shader_state& s);
