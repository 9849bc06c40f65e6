#pragma once
// A fragment shader of SDL's GPU renderer from our SPIR-V (compiled from GLSL
// at build time, host/shaders/): the picture's sampler first, then the
// render state's own samplers and uniform blocks.
#include <SDL3/SDL_gpu.h>

#include <cstddef>
#include <cstdint>

inline SDL_GPUShader* make_spirv_fragment_shader(SDL_GPUDevice* device, const uint32_t* code, size_t bytes,
                                                 uint32_t samplers, uint32_t uniform_buffers) {
    SDL_GPUShaderCreateInfo si{};
    si.code = reinterpret_cast<const Uint8*>(code);
    si.code_size = bytes;
    si.entrypoint = "main";
    si.format = SDL_GPU_SHADERFORMAT_SPIRV;
    si.stage = SDL_GPU_SHADERSTAGE_FRAGMENT;
    si.num_samplers = samplers;
    si.num_uniform_buffers = uniform_buffers;
    return SDL_CreateGPUShader(device, &si);
}
