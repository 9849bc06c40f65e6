#pragma once
// The machine's picture put together on the GPU: its frame parts (image slots
// and placements, video/frame_parts.h) drawn with the renderer into one
// target texture, the 3D's edges optionally smoothed by a fragment shader on
// the way, and the result shrunk when the picture was drawn supersampled. The
// CPU's composition (model1::compose_cpu) is the reference: a start-up
// self-test decides whether this renderer may compose at all.
//
// Main thread only, between the machine's frame and the present.
#include "video/frame_parts.h"

#include <SDL3/SDL.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

class gpu3d;
struct gpu_image;

struct gpu_compositor {
    // What the loop's trace line reads (and clears).
    int textures_created = 0;
    uint64_t pixels_uploaded = 0;
    uint64_t compose_ns = 0;   // putting pictures together, shrinking included
    uint64_t handover_ns = 0;  // uploading a coming sky ahead of its use
    std::vector<uint32_t> pixels;  // the read-back buffer

    // A texture filled ahead of time (a new replacement sky), swapped into
    // the slot that shows that generation once all its rows are there.
    struct spare_texture {
        SDL_Texture* texture = nullptr;
        int width = 0, height = 0;
        int rows = 0;               // rows uploaded so far
        int64_t generation = -1;    // of the image it holds; -1 none
    } spare;

    SDL_Renderer* renderer = nullptr;
    SDL_Texture* target = nullptr;  // the composition target
    int target_width = 0, target_height = 0;
    SDL_Texture* scaled = nullptr;        // the target shrunk to display size
    SDL_Texture* intermediate = nullptr;  // twice the display size, for a factor of 3
    int scaled_width = 0, scaled_height = 0;

    // Renderer textures wrapping the GPU 3D back end's two target textures.
    std::array<SDL_Texture*, 2> tex3d{};
    int tex3d_width = 0, tex3d_height = 0;
    uint64_t tex3d_generation = 0;

    int gpu_max = 0;  // the largest texture side allowed; 0 or less: no limit

    struct slot_texture {
        SDL_Texture* texture = nullptr;
        int width = 0, height = 0;
        int64_t generation = -1;  // -1 none
    };
    std::array<slot_texture, gpu_parts::slot_count> slots{};

    // Layers go over what lies below as the CPU's blend_over does: alpha 0
    // is opaque, 0xFF transparent; the target's own alpha is kept.
    SDL_BlendMode layer_blend = SDL_BLENDMODE_INVALID;

    // The edge pass.
    SDL_GPUDevice* device = nullptr;
    SDL_GPUShader* edge_shader = nullptr;
    SDL_GPUSampler* edge_sampler = nullptr;
    SDL_Texture* edge_source = nullptr;  // the picture up to the 3D, at its size
    int edge_width = 0, edge_height = 0;
    bool drew_3d = false;
    struct edge_state {
        SDL_GPURenderState* state = nullptr;
        SDL_Texture* made_for = nullptr;
    };
    std::array<edge_state, 2> edge_states{};

    std::set<int> failed_scales;  // render scales at which composition failed
};

// False for no renderer name and for "software"; otherwise reads the largest
// texture side (M1_GPU_MAX overrides it) and makes the layer blend mode.
bool renderer_can_compose(gpu_compositor& c, SDL_Renderer* renderer);
// The start-up self-test: two pictures composed on both sides and compared;
// on failure `reason` says why.
bool test_gpu_composition(gpu_compositor& c, std::string& reason);
// A picture of `width` x `height` as a pass makes one (a background, a
// full-size layer with holes and see-through texels, the 3D's frame picture
// over it) put together each way a few times: on the GPU and read back, and
// on the CPU and uploaded. The times are a round's mean in milliseconds;
// `ran` false when the GPU couldn't, or no texture could be made.
struct composition_race {
    bool ran = false;
    double gpu_ms = 0.0;
    double cpu_ms = 0.0;
};
composition_race race_composition(gpu_compositor& c, SDL_Renderer* renderer, int width, int height);
// Everything sized to the picture goes; the 3D wrappers, the edge shader and
// its sampler stay.
void release_gpu_composition(gpu_compositor& c);
// The edge shader and its sampler on the renderer's GPU device (not with
// M1_CPU_EDGE, and only on SDL's "gpu" renderer).
bool setup_edge_pass(gpu_compositor& c);
// The shader and sampler, at the end of the program.
void release_edge_pass(gpu_compositor& c);
// Draws `parts` into the W x H target; false with SDL's error text saying why.
bool compose_parts_on_gpu(gpu_compositor& c, const gpu_parts& parts, int width, int height, bool linear);
// Shrinks the target by `factor` (2 or 3) into a `width` x `height` texture.
bool draw_scaled(gpu_compositor& c, int factor, int width, int height);
// The texture to show: the shrunk one when there is one for `factor`, else the target.
SDL_Texture* presented_texture(const gpu_compositor& c, int factor);
// Reads the composition target back into c.pixels (0x00RRGGBB).
bool read_render_target(gpu_compositor& c);
// Renderer textures wrapping the 3D back end's two targets at the picture
// size; false (logged unless `log_failure` is off, SDL's error saying why)
// when the renderer can't wrap them.
bool make_gpu3d_textures(gpu_compositor& c, gpu3d& backend, int width, int height, bool log_failure = true);
void destroy_gpu3d_textures(gpu_compositor& c);
// Uploads up to `budget` further pixels of a coming image into the spare texture.
void preload_sky_texture(gpu_compositor& c, const gpu_image& image, int64_t budget);
void note_failed_scale(gpu_compositor& c, int scale);

// The self-test's comparison: pixels with another RGB differ; a channel off
// by more than 8 is beyond rounding, and more than 64 such fail with `reason`.
inline constexpr int composition_rounding = 8;
inline constexpr size_t composition_beyond_allowed = 64;
bool composition_matches(const uint32_t* gpu, const uint32_t* cpu, size_t count, std::string& reason);

// The self-test's frame: the parts of one pass and what its slots point at.
struct composition_test_frame {
    std::array<std::vector<uint32_t>, gpu_parts::slot_count> images;
    gpu_parts parts;
    uint32_t s = 12345;  // the generator's state
    static constexpr int width = 252, height = 144;
    composition_test_frame();
    // The second pass: more paint in slot 7 (only two rectangles of it
    // marked changed) and slot 4 partly repainted.
    void second_pass();
};
