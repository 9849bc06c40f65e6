#pragma once
// A compute pipeline from SPIR-V for GPU tests (SDL's binding sets: 0 read-only,
// 1 read-write, 2 uniforms). Header only: the tests that use it link SDL
// themselves.
#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>

namespace test_support {

struct compute_layout {
    uint32_t readonly_buffers = 0;
    uint32_t readwrite_buffers = 0;
    uint32_t uniform_buffers = 0;
    uint32_t threads_x = 64;
};

// Null, with SDL's error, when the device refuses it.
inline SDL_GPUComputePipeline* make_compute_pipeline(SDL_GPUDevice* device, const uint32_t* code, size_t bytes,
                                                     const compute_layout& layout) {
    SDL_GPUComputePipelineCreateInfo info{};
    info.code = reinterpret_cast<const Uint8*>(code);
    info.code_size = bytes;
    info.entrypoint = "main";
    info.format = SDL_GPU_SHADERFORMAT_SPIRV;
    info.num_readonly_storage_buffers = layout.readonly_buffers;
    info.num_readwrite_storage_buffers = layout.readwrite_buffers;
    info.num_uniform_buffers = layout.uniform_buffers;
    info.threadcount_x = layout.threads_x;
    info.threadcount_y = 1;
    info.threadcount_z = 1;
    return SDL_CreateGPUComputePipeline(device, &info);
}

} // namespace test_support
