#pragma once
// What tests and benchmarks see of the SDL GPU back end beyond its interface.
#include <cstdint>

#include "render3d/gpu3d.h"

// The bytes of GPU and transfer buffers the back end holds now (0 for
// another kind of back end).
uint64_t gpu3d_sdlgpu_buffer_bytes(const gpu3d& back_end);
// Whether a device of this name is a software rasteriser.
bool gpu3d_name_is_software(const char* device_name);
