#pragma once
// The records of a 3D frame drawn on the GPU: one polygon record per drawn
// polygon (its exact corners when the GPU cuts it into rows), span records for
// the rows the CPU cut, and one batch record per flushed batch for the CPU's
// replay of the frame. The compute kernels read the first two byte for byte:
// their layouts are fixed and checked here, and the GLSL structs in
// render3d/gpu3d_*.comp mirror them.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "render3d/raytrace.h"

// Flags of a polygon record. The low bits are its translucency kind.
namespace gpu3d_flags {
constexpr uint32_t blend = 0x01;         // translucent, mixed half and half (render scale above 1)
constexpr uint32_t stipple = 0x02;       // translucent as a checkerboard (render scale 1), or a stippled line
constexpr uint32_t model_shadow = 0x05;  // blend plus bit 2: darkens only what the depth rule allows
constexpr uint32_t shadow_bit = 0x04;
constexpr uint32_t receiver = 0x08;      // address below the game's model-shadow threshold
constexpr uint32_t gpu_rows = 0x10;      // exact corners in the record: the GPU cuts the rows
constexpr uint32_t line = 0x20;          // merged runs of a line's pixels
} // namespace gpu3d_flags

struct gpu3d_poly {
    float x[4];  // exact screen corners (GPU-cut polygons; else 0)
    float y[4];
    int32_t clip_left, clip_right, clip_top, clip_bottom;  // the batch's narrowed clip; 0 for a line
    int32_t first_row;   // GPU-cut polygons; else 0
    int32_t row_count;
    int32_t span_base;   // twice the GPU rows of the records before it
    uint32_t colour;
    uint32_t flags;
    int32_t batch;       // index of the frame's gpu3d_batch
};
static_assert(sizeof(gpu3d_poly) == 72 && std::is_trivially_copyable_v<gpu3d_poly>);
static_assert(offsetof(gpu3d_poly, y) == 16 && offsetof(gpu3d_poly, clip_left) == 32 &&
              offsetof(gpu3d_poly, clip_bottom) == 44 && offsetof(gpu3d_poly, first_row) == 48 &&
              offsetof(gpu3d_poly, row_count) == 52 && offsetof(gpu3d_poly, span_base) == 56 &&
              offsetof(gpu3d_poly, colour) == 60 && offsetof(gpu3d_poly, flags) == 64 &&
              offsetof(gpu3d_poly, batch) == 68);

// One row of a polygon: columns first to last inclusive (first > last: empty).
struct gpu3d_span {
    int32_t poly;
    int32_t row;
    int32_t first;
    int32_t last;
};
static_assert(sizeof(gpu3d_span) == 16 && offsetof(gpu3d_span, row) == 4 && offsetof(gpu3d_span, first) == 8 &&
              offsetof(gpu3d_span, last) == 12 && std::is_trivially_copyable_v<gpu3d_span>);

// One flushed batch, kept so that the CPU can draw the recorded frame again.
struct gpu3d_batch {
    int32_t clip_left, clip_right, clip_top, clip_bottom;
    uint64_t first_quad;  // index of its first polygon pointer in the frame's list
    uint64_t quad_count;
    float light[3];       // the ray-tracing light (zero without GPU ray tracing)
    // The scene triangles its hierarchy was built from (none without one):
    // the walk empties the scene after each batch, and the CPU's replay
    // traces against these.
    std::vector<model1_raytrace::triangle> triangles;
};
