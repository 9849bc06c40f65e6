/*
 * Draws a texture through a fragment shader that applies a colour matrix, brightness and gamma,
 * and works the same steps out for one pixel on the CPU. update_colour_transform draws plainly
 * when the settings are neutral or the shader can't be made; otherwise it uploads uniforms from
 * colour_uniforms_for when their inputs differ and sets the render state around the draw. The
 * colour_shader_state passed in carries the shader, the last inputs and a remembered failure from
 * one draw to the next, until release_colour_shader or another renderer clears it.
 */
#include "host/crt_colours.h"

#include "common/log.h"
#include "host/gpu_shader.h"

#include "crt_colours_frag.h"

#include <SDL3/SDL_gpu.h>

#include <algorithm>
#include <cmath>

bool colour_transform_needed(int profile, int brightness, int gamma) {
    return !(profile == 0 && brightness == 100 && gamma == 100);
}

colour_uniforms colour_uniforms_for(int profile, int brightness, int gamma) {
    const crt_profile& p = crt_profiles[static_cast<size_t>(std::clamp(profile, 0, 5))];
    // Brightness scales linear light, so the percentage goes through a 2.2 power first: 50 gives
    // 0.5^2.2, about 0.22.
    const float g = std::pow(static_cast<float>(brightness) / 100.0f, 2.2f);
    colour_uniforms u{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) u.rows[r][c] = p.matrix[r][c] * g;
    // At gamma 100 the profile's exponent passes unchanged, and 0 keeps the sRGB curve. Any other
    // gamma needs a real exponent, so a 0 profile starts from 2.2: gamma 110 gives 2.2 / 1.1 =
    // 2.0.
    u.rows[0][3] = gamma == 100 ? p.gamma
                                : (p.gamma > 0.0f ? p.gamma : 2.2f) / (static_cast<float>(std::max(gamma, 1)) / 100.0f);
    return u;
}

uint32_t crt_colour_cpu(uint32_t pixel, const colour_uniforms& u) {
    float l[3];
    for (int k = 0; k < 3; ++k) {
        const float c = static_cast<float>((pixel >> (16 - 8 * k)) & 0xFF) / 255.0f;
        if (u.rows[0][3] > 0.0f) l[k] = std::pow(c, u.rows[0][3]);
        else l[k] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) * 0.947867333889f, 2.4f);
    }
    uint32_t out = 0;
    for (int r = 0; r < 3; ++r) {
        // The matrices have negative entries, so a saturated colour can land outside 0 to 1; the
        // clamp keeps a negative value out of the power below.
        const float v = std::clamp(u.rows[r][0] * l[0] + u.rows[r][1] * l[1] + u.rows[r][2] * l[2], 0.0f, 1.0f);
        const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 0.4166666567f) - 0.055f;
        out |= static_cast<uint32_t>(std::lround(std::clamp(e, 0.0f, 1.0f) * 255.0f)) << (16 - 8 * r);
    }
    return out;
}

bool create_gpu_shader_state(colour_shader_state& s, SDL_Renderer* renderer) {
    if (s.renderer != renderer) {
        release_colour_shader(s);
        s.renderer = renderer;
    }
    if (s.state) return true;
    // The failure is remembered, so the message below is logged once and not on each draw.
    if (s.failed) return false;
    SDL_GPUDevice* device = SDL_GetGPURendererDevice(renderer);
    const char* why = nullptr;
    if (!device) {
        why = "SDL's GPU renderer only";
    } else {
        // Only the SPIR-V form is built here; DXIL and Metal source would be
        // picked in that order on devices that take them.
        if (!(SDL_GetGPUShaderFormats(device) & SDL_GPU_SHADERFORMAT_SPIRV)) {
            why = "no SPIR-V on this device";
        } else {
            s.shader = make_spirv_fragment_shader(device, crt_colours_frag, sizeof(crt_colours_frag), 1, 1);
            if (s.shader) {
                SDL_GPURenderStateCreateInfo rs{};
                rs.fragment_shader = s.shader;
                s.state = SDL_CreateGPURenderState(renderer, &rs);
            }
            if (!s.state) why = SDL_GetError();
        }
    }
    if (s.state) return true;
    m1::log_line("CRT colours, brightness and gamma: not on this renderer (%s)\n", why);
    if (s.shader && device) SDL_ReleaseGPUShader(device, s.shader);
    s.shader = nullptr;
    s.failed = true;
    return false;
}

bool update_colour_transform(colour_shader_state& s, SDL_Renderer* renderer, SDL_Texture* texture,
                             const SDL_FRect* destination, int profile, int brightness, int gamma) {
    if (!colour_transform_needed(profile, brightness, gamma) || !create_gpu_shader_state(s, renderer))
        return SDL_RenderTexture(renderer, texture, nullptr, destination);
    // A failed upload returns before the inputs are stored, so the next draw tries it again.
    if (s.profile != profile || s.brightness != brightness || s.gamma != gamma) {
        const colour_uniforms u = colour_uniforms_for(profile, brightness, gamma);
        if (!SDL_SetGPURenderStateFragmentUniforms(s.state, 0, &u, sizeof u)) return false;
        s.profile = profile;
        s.brightness = brightness;
        s.gamma = gamma;
    }
    if (!SDL_SetGPURenderState(renderer, s.state)) return false;
    const bool drawn = SDL_RenderTexture(renderer, texture, nullptr, destination);
    // Taken off again even when the draw failed, or later draws on this renderer would go through
    // the shader too.
    SDL_SetGPURenderState(renderer, nullptr);
    return drawn;
}

void release_colour_shader(colour_shader_state& s) {
    if (s.state) SDL_DestroyGPURenderState(s.state);
    if (s.shader && s.renderer)
        if (SDL_GPUDevice* device = SDL_GetGPURendererDevice(s.renderer)) SDL_ReleaseGPUShader(device, s.shader);
    // Puts the inputs back to -1, so a newly made state gets its uniforms on its first draw.
    s = {};
}
