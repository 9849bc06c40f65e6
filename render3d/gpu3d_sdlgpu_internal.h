#pragma once
// What tests and benchmarks see of the SDL GPU back end beyond its interface.
#include <cstddef>
#include <cstdint>

#include "render3d/gpu3d.h"

class row_pool;

// The bytes of GPU and transfer buffers the back end holds now (0 for
// another kind of back end).
uint64_t gpu3d_sdlgpu_buffer_bytes(const gpu3d& back_end);
// Whether a device of this name is a software rasteriser.
bool gpu3d_name_is_software(const char* device_name);
// Merges `rows` read-back rows into pixels (rows first.. of a picture
// `width` wide) on the pool, one job per row: `res` holds a colour per pixel,
// `kinds` a word per four pixels whose byte i is pixel i's kind (0 nothing,
// 1 drawn, 2 translucent only).
void gpu3d_merge_rows(uint32_t* pixels, size_t width, int first, int rows, const uint32_t* res,
                      const uint32_t* kinds, row_pool& pool);
