#pragma once
// What tests and benchmarks see of the SDL GPU back end beyond its interface.
#include <cstddef>
#include <cstdint>

#include "render3d/gpu3d.h"

class row_pool;

// The bytes of GPU and transfer buffers the back end holds now (0 for
// another kind of back end).
uint64_t gpu3d_sdlgpu_buffer_bytes(const gpu3d& back_end);
// Command buffers the back end has handed to the GPU (0 for another kind).
uint64_t gpu3d_sdlgpu_submissions(const gpu3d& back_end);
// Whether a device of this name is a software rasteriser.
bool gpu3d_name_is_software(const char* device_name);
// Merges `rows` read-back rows into pixels (rows first.. of a picture
// `width` wide) on the pool, one job per row: `res` holds a colour per pixel,
// `kinds` a word per four pixels whose byte i is pixel i's kind (0 nothing,
// 1 drawn, 2 translucent only).
void gpu3d_merge_rows(uint32_t* pixels, size_t width, int first, int rows, const uint32_t* res,
                      const uint32_t* kinds, row_pool& pool);

// What a drawing holds: record counts and the picture's shape.
struct gpu3d_draw_counts {
    uint64_t polys = 0, spans = 0;  // polygon records, the CPU's span records
    uint64_t span_slots = 0;        // the slots the GPU fills after the CPU's spans
    uint64_t jobs = 0;              // polygons the GPU cuts into rows
    uint32_t width = 0, height = 0;
    bool ray_traced = false;        // receivers and rows: the ray-tracing arrays go up too
    uint32_t mode = 0;              // half resolution: bit 0 reflections, bit 1 shadows
    uint64_t receivers = 0, batches = 0, nodes = 0, triangles = 0;
};
// The bytes of a drawing's buffers, and of its upload (every input array).
struct gpu3d_draw_sizes {
    uint64_t polys = 0, spans = 0, jobs = 0;  // spans: every slot; jobs: each of the two job arrays
    uint64_t plane = 0;                       // one per-pixel buffer
    uint64_t indices = 0, receivers = 0, batches = 0, nodes = 0, triangles = 0;
    uint64_t upload = 0;
};
gpu3d_draw_sizes gpu3d_sizes(const gpu3d_draw_counts& counts);
// False, with the back end's line on standard error, when a buffer or the
// upload would pass what 32-bit capacities grown by half again can hold.
bool gpu3d_within_limits(const gpu3d_draw_sizes& sizes);
// The ray-tracing records of a frame of `polys` polygon records point only
// inside themselves: receiver indices, batches, hierarchy ranges, and the
// children of node i at 2i + 1 and 2i + 2. False, with a line on standard
// error, when not.
bool gpu3d_rt_records_valid(const gpu3d_rt_frame& rt, size_t polys);
