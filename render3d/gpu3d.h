#pragma once
// The 3D back end a machine hands a recorded frame to: it draws the polygon
// and span records of render3d/gpu3d_records.h either back into a CPU picture
// or into one of the target textures the host's compositor shows. The host
// creates it, owns it and lends it to its machines.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "render3d/gpu3d_records.h"

struct SDL_GPUTexture;

// The ray-tracing inputs of a drawing; their record formats belong to the
// ray tracer.
struct gpu3d_rt_frame {
    const int32_t* receiver_index = nullptr;  // one per polygon record, -1: no receiver
    const void* receivers = nullptr;
    size_t receiver_count = 0;
    const void* batches = nullptr;
    size_t batch_count = 0;
    const void* nodes = nullptr;
    size_t node_count = 0;
    const void* triangles = nullptr;
    size_t triangle_count = 0;
    uint8_t reflections_half = 0;
    uint8_t shadows_half = 0;
};

class gpu3d {
public:
    // How many times each drawing's compute passes run (a benchmark's knob).
    int32_t repeat = 1;

    virtual ~gpu3d() = default;
    virtual const char* name() const = 0;
    virtual bool is_software() const = 0;
    // Draws the records into `pixels` (width x height, `bytes` long) for rows
    // first_row to last_row. GPU span slots are the slots the GPU fills after
    // the CPU's spans, two per row of every polygon it cuts. False when the
    // shape is empty or the pixels too short, or when the GPU failed.
    virtual bool render(const gpu3d_poly* polys, size_t poly_count, const gpu3d_span* spans, size_t span_count,
                        size_t gpu_span_slots, uint32_t* pixels, size_t bytes, int width, int height, int first_row,
                        int last_row, double* gpu_ms) = 0;
    virtual bool has_raytrace() const = 0;
    virtual bool enable_raytrace() = 0;
    virtual bool render_raytraced(const gpu3d_poly* polys, size_t poly_count, const gpu3d_span* spans,
                                  size_t span_count, size_t gpu_span_slots, uint32_t* pixels, size_t bytes, int width,
                                  int height, int first_row, int last_row, const gpu3d_rt_frame& rt,
                                  double* gpu_ms) = 0;
    // Makes `count` target textures; true at once when they already exist
    // with that size and count.
    virtual bool make_targets(int width, int height, int count) = 0;
    virtual SDL_GPUTexture* target_texture(int index) const = 0;
    // Counts the times the targets were made again.
    virtual uint64_t target_generation() const = 0;
    // Draws into target `index`, not waiting for the GPU: drawing the same
    // target again waits for this drawing first.
    virtual bool render_to_target(const gpu3d_poly* polys, size_t poly_count, const gpu3d_span* spans,
                                  size_t span_count, size_t gpu_span_slots, int width, int height, int first_row,
                                  int last_row, int index) = 0;
    virtual bool has_raytrace_target() const = 0;
    virtual bool render_raytraced_to_target(const gpu3d_poly* polys, size_t poly_count, const gpu3d_span* spans,
                                            size_t span_count, size_t gpu_span_slots, int width, int height,
                                            int first_row, int last_row, const gpu3d_rt_frame& rt, int index) = 0;
};

// A back end on an SDL GPU device of its own (driver null: SDL's choice);
// GPU3D_VALIDATE set makes it a debug device. Null, with a line on standard
// error, when there is no device or the kernels can't be built.
std::unique_ptr<gpu3d> gpu3d_create_sdlgpu(const char* driver);
// The same on the SDL_GPUDevice of the host's renderer (not owned); only
// such a back end draws into target textures.
std::unique_ptr<gpu3d> gpu3d_create_sdlgpu_on(void* device);
// Whether the host should ask SDL for the Vulkan driver.
bool gpu3d_prefer_vulkan();
