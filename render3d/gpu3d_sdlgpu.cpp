// The 3D back end on SDL's GPU compute API: one compute pipeline per stage of
// the drawing (clear, rows, solid, shadow, then pixels for a read-back or
// target for a texture the compositor shows). The kernels rasterise the
// records with the CPU rasteriser's own order and arithmetic, so a frame drawn
// here equals the CPU's pixel for pixel. With ray tracing, rt_pixels or
// rt_target resolve instead and shade the receivers with the CPU's queries,
// after rt_half has traced the 2 x 2 blocks one receiver holds when half
// resolution is asked for.
//
// Only SPIR-V is built: a device that takes no SPIR-V gets no back end, and
// the machine draws its 3D on the CPU.
#include <SDL3/SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render3d/gpu3d.h"
#include "render3d/gpu3d_sdlgpu_internal.h"
#include "render3d/receiver.h"
#include "video/row_pool.h"

#include "gpu3d_clear.h"
#include "gpu3d_pixels.h"
#include "gpu3d_rows.h"
#include "gpu3d_rt_half.h"
#include "gpu3d_rt_pixels.h"
#include "gpu3d_rt_target.h"
#include "gpu3d_shadow.h"
#include "gpu3d_solid.h"
#include "gpu3d_target.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Integer division that rounds up: ceil_div(10, 4) is (10 + 3) / 4 = 3. b must not be zero, and a
// + b - 1 has to fit in 32 bits because the sum is formed first.
uint32_t ceil_div(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// Every kernel's uniform block: two vectors of four words, most use the first.
using uniforms = std::array<uint32_t, 8>;

// One compute shader: its SPIR-V words, their size in bytes, and the binding counts SDL wants when
// the pipeline is made. The counts have to agree with the shader and with the lists draw hands to
// dispatch. The dispatches rely on the thread counts as well: dispatch_1d divides by 64, and the
// kernels laid out over the picture are divided by 8 each way.
struct kernel {
    const char* name;
    const uint32_t* code;
    size_t bytes;
    uint32_t readonly_buffers, readwrite_buffers, readwrite_textures;
    uint32_t threads_x, threads_y;
};

// The values index both kernels and pipelines, so their order must match the table below. The
// ray-tracing entries have to stay last: ray_tracing tests with >=, and enable_raytrace runs from
// rt_half_pipe to the end.
enum pipeline_id { clear_pipe, rows_pipe, solid_pipe, shadow_pipe, pixels_pipe, target_pipe, rt_half_pipe,
                   rt_pixels_pipe, rt_target_pipe, pipeline_count };
// The ray-tracing pipelines are built on the first call that asks for them.
constexpr bool ray_tracing(int pipe) { return pipe >= rt_half_pipe; }

const std::array<kernel, pipeline_count> kernels{{
    {"clear", gpu3d_clear, sizeof(gpu3d_clear), 0, 3, 0, 64, 1},
    {"rows", gpu3d_rows, sizeof(gpu3d_rows), 3, 1, 0, 64, 1},
    {"solid", gpu3d_solid, sizeof(gpu3d_solid), 2, 2, 0, 64, 1},
    {"shadow", gpu3d_shadow, sizeof(gpu3d_shadow), 4, 1, 0, 64, 1},
    {"pixels", gpu3d_pixels, sizeof(gpu3d_pixels), 3, 2, 0, 8, 8},
    {"target", gpu3d_target, sizeof(gpu3d_target), 3, 0, 1, 8, 8},
    {"rt_half", gpu3d_rt_half, sizeof(gpu3d_rt_half), 5, 1, 0, 8, 8},
    {"rt_pixels", gpu3d_rt_pixels, sizeof(gpu3d_rt_pixels), 8, 2, 0, 8, 8},
    {"rt_target", gpu3d_rt_target, sizeof(gpu3d_rt_target), 8, 0, 1, 8, 8},
}};

// The values index buffers, and draw names its bindings by them. The entries from indices_buf on
// are grown and filled just for a frame that traces rays.
enum buffer_id { polys_buf, spans_buf, jobpoly_buf, jobbase_buf, owner_buf, depth_buf, shade_buf, res_buf, kind_buf,
                 indices_buf, receivers_buf, batches_buf, nodes_buf, triangles_buf, buffer_count };
// Kernels write these; the others are only read.
constexpr bool written(int id) {
    // grow adds the storage-write usage for these. indices_buf is both uploaded and written: draw
    // copies the polygons' receiver indices to its start, and rt_half writes to the same buffer
    // later.
    return id == spans_buf || id == owner_buf || id == depth_buf || id == shade_buf || id == res_buf ||
           id == kind_buf || id == indices_buf;
}

// The four render calls check their arguments and pass a frame to draw, which does the work for
// both destinations. A null pipeline means that the feature is not available, so the has_ and can_
// queries just test pointers. build must have succeeded before anything is drawn.
class gpu3d_sdlgpu final : public gpu3d {
public:
    gpu3d_sdlgpu(SDL_GPUDevice* device, bool owns) : device(device), owns_device(owns) {}
    ~gpu3d_sdlgpu() override;

    bool build();
    SDL_GPUComputePipeline* make_pipeline(int pipe);
    // Sums in 64 bits, since each capacity alone may come close to the 32-bit limit. The target
    // textures are not counted.
    uint64_t buffer_bytes() const {
        uint64_t bytes = uint64_t(upload.capacity) + readback.capacity;
        for (const buffer& b : buffers) bytes += b.capacity;
        return bytes;
    }

    const char* name() const override { return name_text.c_str(); }
    bool is_software() const override { return software; }
    bool render(const gpu3d_poly* polys, size_t poly_count, const gpu3d_span* spans, size_t span_count,
                size_t gpu_span_slots, uint32_t* pixels, size_t bytes, int width, int height, int first_row,
                int last_row, double* gpu_ms) override {
        if (gpu_ms) *gpu_ms = 0.0;
        // The buffer must hold the whole picture even when few rows are drawn, because the merge
        // writes each row at its absolute position. A 640 x 480 picture needs 307200 words, so
        // bytes must be at least 1228800.
        if (width <= 0 || height <= 0 || !pixels || bytes / 4 < size_t(width) * size_t(height)) return false;
        return draw({polys, poly_count, spans, span_count, gpu_span_slots, width, height, first_row, last_row}, -1,
                    pixels, gpu_ms);
    }
    // Stays false until enable_raytrace has run. It speaks for the full-resolution read-back; the
    // half-resolution modes need rt_half too, which can_trace checks for each frame.
    bool has_raytrace() const override { return pipelines[rt_pixels_pipe] != nullptr; }
    bool enable_raytrace() override;
    bool render_raytraced(const gpu3d_poly* polys, size_t poly_count, const gpu3d_span* spans, size_t span_count,
                          size_t gpu_span_slots, uint32_t* pixels, size_t bytes, int width, int height, int first_row,
                          int last_row, const gpu3d_rt_frame& rt, double* gpu_ms) override {
        if (gpu_ms) *gpu_ms = 0.0;
        if (!can_trace(rt, rt_pixels_pipe)) return false;
        if (width <= 0 || height <= 0 || !pixels || bytes / 4 < size_t(width) * size_t(height)) return false;
        return draw({polys, poly_count, spans, span_count, gpu_span_slots, width, height, first_row, last_row, &rt},
                    -1, pixels, gpu_ms);
    }
    bool make_targets(int width, int height, int count) override;
    // The texture stays owned by this object: make_targets releases it when the size or count
    // changes, and so does the destructor.
    SDL_GPUTexture* target_texture(int index) const override {
        return index >= 0 && size_t(index) < targets.size() ? targets[size_t(index)] : nullptr;
    }
    uint64_t target_generation() const override { return generation; }
    bool render_to_target(const gpu3d_poly* polys, size_t poly_count, const gpu3d_span* spans, size_t span_count,
                          size_t gpu_span_slots, int width, int height, int first_row, int last_row,
                          int index) override {
        // The picture has to match the targets exactly, as draw sizes its dispatch from the
        // picture and not from the texture. Before make_targets has succeeded, targets is empty
        // and each index is refused.
        if (index < 0 || size_t(index) >= targets.size() || width != target_width || height != target_height)
            return false;
        // Returns once the work is submitted, without waiting for it. The fence is kept in
        // target_fences, so a failure on the GPU shows up at a later wait and not in this result.
        return draw({polys, poly_count, spans, span_count, gpu_span_slots, width, height, first_row, last_row}, index,
                    nullptr, nullptr);
    }
    bool has_raytrace_target() const override { return pipelines[rt_target_pipe] != nullptr; }
    bool render_raytraced_to_target(const gpu3d_poly* polys, size_t poly_count, const gpu3d_span* spans,
                                    size_t span_count, size_t gpu_span_slots, int width, int height, int first_row,
                                    int last_row, const gpu3d_rt_frame& rt, int index) override {
        if (!can_trace(rt, rt_target_pipe)) return false;
        if (index < 0 || size_t(index) >= targets.size() || width != target_width || height != target_height)
            return false;
        return draw({polys, poly_count, spans, span_count, gpu_span_slots, width, height, first_row, last_row, &rt},
                    index, nullptr, nullptr);
    }

private:
    // The arguments of one drawing. The pointers are borrowed and read during the call to draw;
    // what outlives it is the copy in the transfer buffer and, for a cached read-back, the copy in
    // the key.
    struct frame {
        const gpu3d_poly* polys;
        size_t poly_count;
        const gpu3d_span* spans;
        size_t span_count;
        size_t gpu_span_slots;
        int width, height, first_row, last_row;
        const gpu3d_rt_frame* rt = nullptr;  // ray-traced drawings only
    };
    // capacity is in bytes and may exceed what the current frame uses, because grow never shrinks
    // a buffer.
    struct buffer {
        SDL_GPUBuffer* handle = nullptr;
        uint32_t capacity = 0;
    };
    struct transfer {
        SDL_GPUTransferBuffer* handle = nullptr;
        uint32_t capacity = 0;
    };

    // The common worker: target index -1 reads the picture back into pixels.
    bool draw(const frame& f, int target, uint32_t* pixels, double* gpu_ms);
    bool grow(int id, uint64_t bytes);
    bool grow_transfer(transfer& t, SDL_GPUTransferBufferUsage usage, uint64_t bytes);
    bool wait_fence(SDL_GPUFence*& fence);
    void dispatch(SDL_GPUCommandBuffer* cmd, int pipe, std::initializer_list<int> readonly,
                  std::initializer_list<int> readwrite, const uniforms& params, uint32_t groups_x, uint32_t groups_y,
                  SDL_GPUTexture* texture = nullptr);
    void dispatch_1d(SDL_GPUCommandBuffer* cmd, int pipe, std::initializer_list<int> readonly,
                     std::initializer_list<int> readwrite, const uniforms& params, uint64_t threads);
    bool finish_readback(const frame& f, int first, int rows, uint32_t* pixels);
    // The resolve pipeline, and for a half-resolution mode rt_half, exist.
    bool can_trace(const gpu3d_rt_frame& rt, int resolve) const {
        if (!pipelines[size_t(resolve)]) return false;
        // With no receivers draw traces nothing and uses the plain resolve, so a half-resolution
        // mode needs rt_half only when there is a receiver.
        return !rt.receiver_count || !(rt.reflections_half || rt.shadows_half) || pipelines[rt_half_pipe];
    }
    // The inputs of the last ray-traced read-back, and whether the read-back
    // buffer still holds its result.
    struct readback_key {
        int width = 0, height = 0, first = 0, last = 0;
        size_t slots = 0;
        uint32_t mode = 0;
        // Byte copies of the arrays, one entry per array in a fixed order. Comparing contents and
        // not pointers notices a caller that refills the same memory with a new frame.
        std::vector<std::vector<uint8_t>> inputs;
        bool operator==(const readback_key&) const = default;
    };
    static readback_key key_of(const frame& f, int first, int last, uint32_t mode);
    readback_key cached;
    // True only while the read-back buffer holds the result that belongs to cached. Drawings to a
    // target leave that buffer alone and so keep the entry.
    bool cached_valid = false;

public:
    // Goes up at each submission in draw, even if no fence comes back. A read-back answered from
    // the cache does not change it.
    uint64_t submissions = 0;  // command buffers handed to the GPU

    SDL_GPUDevice* device;
    bool owns_device;
    std::string name_text = "sdl_gpu";
    bool software = false;
    // Set on the first attempt whatever its outcome, so a device that refuses the pipelines is not
    // asked again.
    bool raytrace_tried = false;
    std::array<SDL_GPUComputePipeline*, pipeline_count> pipelines{};
    std::vector<SDL_GPUTexture*> targets;
    // Parallel to targets: the fence of the last drawing into each one, or null when there is
    // nothing to wait for.
    std::vector<SDL_GPUFence*> target_fences;
    int target_width = 0, target_height = 0;
    // Goes up when a new set of target textures has been made. Asking again for the size and count
    // already there keeps both the textures and the number.
    uint64_t generation = 0;
    std::array<buffer, buffer_count> buffers{};
    transfer upload, readback;
    // Reused between drawings.
    std::vector<int32_t> job_poly;
    // For each entry of job_poly, the number of rows before it in the frame's running total. The
    // bases never decrease, which lets a row number be traced back to its polygon.
    std::vector<uint32_t> job_base;
};

bool gpu3d_sdlgpu::enable_raytrace() {
    if (raytrace_tried) return has_raytrace();
    raytrace_tried = true;
    for (int i = rt_half_pipe; i < pipeline_count; ++i) {
        // Without the plain target pipeline make_targets refuses, so there could be no texture for
        // rt_target to write.
        if (i == rt_target_pipe && !pipelines[target_pipe]) continue;
        // A failure leaves a null entry and the loop goes on, so one missing kernel disables just
        // the modes that need it.
        pipelines[size_t(i)] = make_pipeline(i);
    }
    return has_raytrace();
}

// Needs f.rt to be set, as it is read without a test; draw calls this for cacheable frames alone.
// The clamped row range and the mode are part of the key because they change what the kernels
// write.
gpu3d_sdlgpu::readback_key gpu3d_sdlgpu::key_of(const frame& f, int first, int last, uint32_t mode) {
    readback_key k{f.width, f.height, first, last, f.gpu_span_slots, mode, {}};
    auto bytes = [&](const void* data, size_t size) {
        const auto* b = static_cast<const uint8_t*>(data);
        // A null array still adds an empty entry, so later arrays keep their positions and two
        // keys compare like with like.
        k.inputs.emplace_back(b, b + (data ? size : 0));
    };
    const gpu3d_rt_frame& rt = *f.rt;
    bytes(f.polys, f.poly_count * sizeof(gpu3d_poly));
    bytes(f.spans, f.span_count * sizeof(gpu3d_span));
    bytes(rt.receiver_index, rt.receiver_index ? f.poly_count * 4 : 0);
    bytes(rt.receivers, rt.receiver_count * sizeof(gpu3d_rt_receiver));
    bytes(rt.batches, rt.batch_count * sizeof(gpu3d_rt_batch));
    bytes(rt.nodes, rt.node_count * sizeof(gpu3d_rt_node));
    bytes(rt.triangles, rt.triangle_count * sizeof(gpu3d_rt_triangle));
    return k;
}

// The order matters: drawings still running into targets are waited for first, then the objects
// are released, and the device goes last because each release needs it. Read-backs need no wait
// here, since draw waits for them itself.
gpu3d_sdlgpu::~gpu3d_sdlgpu() {
    for (SDL_GPUFence*& fence : target_fences)
        if (fence) wait_fence(fence);
    for (SDL_GPUComputePipeline* p : pipelines)
        if (p) SDL_ReleaseGPUComputePipeline(device, p);
    for (SDL_GPUTexture* t : targets) SDL_ReleaseGPUTexture(device, t);
    for (buffer& b : buffers)
        if (b.handle) SDL_ReleaseGPUBuffer(device, b.handle);
    for (transfer* t : {&upload, &readback})
        if (t->handle) SDL_ReleaseGPUTransferBuffer(device, t->handle);
    if (owns_device) SDL_DestroyGPUDevice(device);
}

// Makes the pipelines needed for plain drawing and returns false if one cannot be made; those
// already made are then released by the destructor. Two things do not fail the build: a missing
// target pipeline, which takes away drawing to textures, and ray tracing, which is left to
// enable_raytrace.
bool gpu3d_sdlgpu::build() {
    const auto started = clock_type::now();
    const char* driver = SDL_GetGPUDeviceDriver(device);
    if (!driver) driver = "?";
    const SDL_GPUShaderFormat formats = SDL_GetGPUShaderFormats(device);
    if (!(formats & SDL_GPU_SHADERFORMAT_SPIRV)) {
        if (formats & (SDL_GPU_SHADERFORMAT_DXIL | SDL_GPU_SHADERFORMAT_MSL))
            std::fprintf(stderr, "gpu3d sdl_gpu: %s takes no SPIR-V, the only shader form built here\n", driver);
        else
            std::fprintf(stderr, "gpu3d sdl_gpu: %s takes none of SPIR-V, DXIL or MSL\n", driver);
        return false;
    }
    // A texture can be used just on the device that made it, so targets are offered only on a
    // device the caller shares. The format must allow both uses at once: the kernel writes the
    // texture as storage and the compositor samples it.
    const bool target_ok =
        !owns_device && SDL_GPUTextureSupportsFormat(device, SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM,
                                                     SDL_GPU_TEXTURETYPE_2D,
                                                     SDL_GPU_TEXTUREUSAGE_SAMPLER |
                                                         SDL_GPU_TEXTUREUSAGE_COMPUTE_STORAGE_WRITE);
    for (int i = 0; i < pipeline_count; ++i) {
        if ((i == target_pipe && !target_ok) || ray_tracing(i)) continue;
        pipelines[size_t(i)] = make_pipeline(i);
        if (!pipelines[size_t(i)] && i != target_pipe) return false;
    }
    name_text = std::string(driver) + " (SPIR-V)";
    if (name_text.size() > 64) name_text.resize(64);
    const char* device_name = SDL_GetStringProperty(SDL_GetGPUDeviceProperties(device), SDL_PROP_GPU_DEVICE_NAME_STRING, "?");
    software = gpu3d_name_is_software(device_name);
    std::fprintf(stderr, "gpu3d sdl_gpu: %s on %s, its pipelines ready in %.0f ms\n", name_text.c_str(), device_name,
                 std::chrono::duration<double, std::milli>(clock_type::now() - started).count());
    return true;
}

// Returns null after printing SDL's message; callers store the null as the mark of a missing
// feature. The one uniform buffer is the block that dispatch pushes to slot 0.
SDL_GPUComputePipeline* gpu3d_sdlgpu::make_pipeline(int pipe) {
    const kernel& k = kernels[size_t(pipe)];
    SDL_GPUComputePipelineCreateInfo info{};
    info.code = reinterpret_cast<const Uint8*>(k.code);
    info.code_size = k.bytes;
    info.entrypoint = "main";
    info.format = SDL_GPU_SHADERFORMAT_SPIRV;
    info.num_readonly_storage_buffers = k.readonly_buffers;
    info.num_readwrite_storage_buffers = k.readwrite_buffers;
    info.num_readwrite_storage_textures = k.readwrite_textures;
    info.num_uniform_buffers = 1;
    info.threadcount_x = k.threads_x;
    info.threadcount_y = k.threads_y;
    info.threadcount_z = 1;
    SDL_GPUComputePipeline* made = SDL_CreateGPUComputePipeline(device, &info);
    if (!made) std::fprintf(stderr, "gpu3d sdl_gpu: %s: %s\n", k.name, SDL_GetError());
    return made;
}

// Blocks until the GPU has passed the fence, which must not be null. The fence is released and the
// caller's pointer cleared even when the wait fails, so a fence is never waited for or released
// twice.
bool gpu3d_sdlgpu::wait_fence(SDL_GPUFence*& fence) {
    const bool ok = SDL_WaitForGPUFences(device, true, &fence, 1);
    if (!ok) std::fprintf(stderr, "gpu3d sdl_gpu: a picture failed (%s)\n", SDL_GetError());
    SDL_ReleaseGPUFence(device, fence);
    fence = nullptr;
    return ok;
}

bool gpu3d_sdlgpu::make_targets(int width, int height, int count) {
    if (width <= 0 || height <= 0 || count <= 0 || !pipelines[target_pipe]) return false;
    // An unchanged request returns before anything is touched, so it can be repeated for each
    // picture without waiting for the GPU.
    if (width == target_width && height == target_height && targets.size() == size_t(count)) return true;
    // Drawings into the old textures may still be running; they are waited for before the textures
    // go.
    for (SDL_GPUFence*& fence : target_fences)
        if (fence) wait_fence(fence);
    for (SDL_GPUTexture* t : targets) SDL_ReleaseGPUTexture(device, t);
    targets.clear();
    target_fences.clear();
    // Zero matches no valid request, so if a texture below cannot be made, the next call does not
    // take the early return and tries again.
    target_width = target_height = 0;
    for (int i = 0; i < count; ++i) {
        SDL_GPUTextureCreateInfo info{};
        info.type = SDL_GPU_TEXTURETYPE_2D;
        info.format = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
        info.usage = SDL_GPU_TEXTUREUSAGE_SAMPLER | SDL_GPU_TEXTUREUSAGE_COMPUTE_STORAGE_WRITE;
        info.width = Uint32(width);
        info.height = Uint32(height);
        info.layer_count_or_depth = 1;
        info.num_levels = 1;
        SDL_GPUTexture* t = SDL_CreateGPUTexture(device, &info);
        if (!t) {
            std::fprintf(stderr, "gpu3d sdl_gpu: a %dx%d target: %s\n", width, height, SDL_GetError());
            // A partial set is never kept: either all count targets exist or targets is empty and
            // render_to_target refuses.
            for (SDL_GPUTexture* made : targets) SDL_ReleaseGPUTexture(device, made);
            targets.clear();
            return false;
        }
        targets.push_back(t);
    }
    target_fences.assign(size_t(count), nullptr);
    target_width = width;
    target_height = height;
    ++generation;
    return true;
}

// Makes sure that a buffer holds at least bytes. Growing replaces the handle and drops the old
// contents, so draw grows everything before it uploads or records a dispatch.
bool gpu3d_sdlgpu::grow(int id, uint64_t bytes) {
    buffer& b = buffers[size_t(id)];
    if (b.handle && b.capacity >= bytes) return true;
    // Half again as much is reserved, so slowly growing frames do not reallocate each time: 1000
    // bytes give a capacity of 1500. The minimum of 16 keeps the size above zero. The result is
    // narrowed to 32 bits below, so the caller has to bound bytes first.
    const uint64_t capacity = std::max<uint64_t>(16, bytes + bytes / 2);
    SDL_GPUBufferCreateInfo info{};
    info.usage = SDL_GPU_BUFFERUSAGE_COMPUTE_STORAGE_READ;
    if (written(id)) info.usage |= SDL_GPU_BUFFERUSAGE_COMPUTE_STORAGE_WRITE;
    info.size = Uint32(capacity);
    SDL_GPUBuffer* handle = SDL_CreateGPUBuffer(device, &info);
    if (!handle) {
        std::fprintf(stderr, "gpu3d sdl_gpu: a buffer of %u bytes: %s\n", unsigned(capacity), SDL_GetError());
        return false;
    }
    // The old buffer goes only after the new one exists, so a failed allocation leaves the
    // previous buffer and its capacity valid.
    if (b.handle) SDL_ReleaseGPUBuffer(device, b.handle);
    b = {handle, uint32_t(capacity)};
    return true;
}

// The counterpart of grow for the CPU-visible buffers, with the same growth rule. Replacing the
// read-back buffer loses the cached picture, which is why draw clears cached_valid before it comes
// here.
bool gpu3d_sdlgpu::grow_transfer(transfer& t, SDL_GPUTransferBufferUsage usage, uint64_t bytes) {
    if (t.handle && t.capacity >= bytes) return true;
    const uint64_t capacity = std::max<uint64_t>(16, bytes + bytes / 2);
    SDL_GPUTransferBufferCreateInfo info{usage, Uint32(capacity), 0};
    SDL_GPUTransferBuffer* handle = SDL_CreateGPUTransferBuffer(device, &info);
    if (!handle) {
        std::fprintf(stderr, "gpu3d sdl_gpu: a transfer buffer of %u bytes: %s\n", unsigned(capacity),
                     SDL_GetError());
        return false;
    }
    if (t.handle) SDL_ReleaseGPUTransferBuffer(device, t.handle);
    t = {handle, uint32_t(capacity)};
    return true;
}

// One compute pass: only the buffers the kernel writes are bound writable.
void gpu3d_sdlgpu::dispatch(SDL_GPUCommandBuffer* cmd, int pipe, std::initializer_list<int> readonly,
                            std::initializer_list<int> readwrite, const uniforms& params, uint32_t groups_x,
                            uint32_t groups_y, SDL_GPUTexture* texture) {
    // Room for 4 writable and 8 read-only buffers; the largest lists in draw have 3 and 8. The
    // position in a list is the binding slot the shader sees, so reordering a list changes what
    // the kernel reads.
    std::array<SDL_GPUStorageBufferReadWriteBinding, 4> rw{};
    size_t n = 0;
    // The false is SDL's cycle flag. Cycling could put fresh memory behind the handle, but the
    // kernels build on each other's results: solid, for example, writes over what clear left in
    // owner_buf.
    for (int id : readwrite) rw[n++] = {buffers[size_t(id)].handle, false, 0, 0, 0};
    SDL_GPUStorageTextureReadWriteBinding tex{};
    tex.texture = texture;
    // Each dispatch gets a pass of its own because SDL does not order storage writes between
    // dispatches inside one pass, while a later pass sees what an earlier one wrote.
    SDL_GPUComputePass* pass = SDL_BeginGPUComputePass(cmd, texture ? &tex : nullptr, texture ? 1 : 0, rw.data(),
                                                       Uint32(n));
    SDL_BindGPUComputePipeline(pass, pipelines[size_t(pipe)]);
    std::array<SDL_GPUBuffer*, 8> ro{};
    size_t m = 0;
    for (int id : readonly) ro[m++] = buffers[size_t(id)].handle;
    if (m) SDL_BindGPUComputeStorageBuffers(pass, 0, ro.data(), Uint32(m));
    // The whole block is pushed each time; words the caller did not set are zero. It has to come
    // before the dispatch that uses it.
    SDL_PushGPUComputeUniformData(cmd, 0, params.data(), sizeof(uniforms));
    SDL_DispatchGPUCompute(pass, groups_x, groups_y, 1);
    SDL_EndGPUComputePass(pass);
}

void gpu3d_sdlgpu::dispatch_1d(SDL_GPUCommandBuffer* cmd, int pipe, std::initializer_list<int> readonly,
                               std::initializer_list<int> readwrite, const uniforms& params, uint64_t threads) {
    // Spreads a flat list of threads over x and y, because one dimension may be limited to 65535
    // groups. 10000000 threads make 156250 groups, sent as 65535 x 3. Rounding up starts more
    // threads than there are items, so the kernel needs the real count in params to leave the
    // surplus out. Zero threads still send one group.
    const uint64_t groups = std::max<uint64_t>(1, (threads + 63) / 64);
    dispatch(cmd, pipe, readonly, readwrite, params, uint32_t(std::min<uint64_t>(groups, 65535)),
             uint32_t((groups + 65534) / 65535));
}

// Works in a fixed order: collect jobs, check sizes and records, try the cache, grow buffers,
// upload, record the kernels, then submit. The checks come before anything is allocated or mapped,
// so a refused frame costs no GPU work.
bool gpu3d_sdlgpu::draw(const frame& f, int target, uint32_t* pixels, double* gpu_ms) {
    if (gpu_ms) *gpu_ms = 0.0;
    // Both ends are inclusive. With a height of 384, rows -5 to 400 become 0 to 383.
    int first = std::max(0, f.first_row), last = std::min(f.height - 1, f.last_row);
    const bool has_rows = first <= last && f.poly_count > 0 && f.polys;
    // With no rows a read-back has nothing to merge, so pixels stay as they are and the call
    // succeeds. A target goes on, since its texture has to be written even for an empty picture.
    if (target < 0 && !has_rows) return true;
    // An empty range that still fits unsigned uniforms: first 1 and last 0 hold no row, while a
    // last of -1 would turn into a huge number.
    if (!has_rows) first = 1, last = 0;
    const uint32_t width = uint32_t(f.width), height = uint32_t(f.height);
    const uint32_t rows = has_rows ? uint32_t(last - first + 1) : 0;

    // Jobs: every row of a polygon the GPU cuts is one item of the rows kernel.
    // The span slots cover the furthest any record reaches, whatever the
    // caller counted, and only slots the rows kernel writes are drawn: a
    // slot beyond them would hold an earlier frame's span.
    job_poly.clear();
    job_base.clear();
    uint64_t items = 0, reach = 0;
    uint32_t all_flags = 0;
    const size_t poly_count = has_rows ? f.poly_count : 0;
    const size_t span_count = has_rows && f.spans ? f.span_count : 0;
    for (size_t i = 0; i < poly_count; ++i) {
        const gpu3d_poly& p = f.polys[i];
        all_flags |= p.flags;
        // Polygons without gpu_rows get no job here; their flags still count towards all_flags,
        // which decides below whether shadow runs.
        if (!(p.flags & gpu3d_flags::gpu_rows) || p.row_count <= 0) continue;
        // Checked before the cast below, where a negative base would become an enormous slot
        // number.
        if (p.span_base < 0) {
            std::fprintf(stderr, "gpu3d sdl_gpu: polygon %zu has a negative span base\n", i);
            return false;
        }
        job_poly.push_back(int32_t(i));
        // The base is the running total before this polygon. Row counts of 5, 3 and 4 give bases
        // 0, 5 and 8 and 12 items in all.
        job_base.push_back(uint32_t(items));
        items += uint64_t(p.row_count);
        // Each row has two span slots, so a polygon with base 10 and 4 rows reaches slot 18. The
        // maximum is taken rather than a sum, as the bases come from the caller and need not be in
        // order.
        reach = std::max<uint64_t>(reach, uint64_t(p.span_base) + 2 * uint64_t(p.row_count));
        // Stops before another base could be cut to 32 bits. The arrays are incomplete then, and
        // the limit test further down refuses the frame before they are used.
        if (items > 0xFFFFFFFFull) break;
    }

    // Ray tracing: only a frame with rows and receivers traces anything.
    const gpu3d_rt_frame* rt = has_rows && f.rt && f.rt->receiver_count ? f.rt : nullptr;
    // Bit 0 is half-resolution reflections and bit 1 half-resolution shadows, so 3 is both. The
    // same number goes into the uniforms, the buffer sizes and the cache key.
    const uint32_t mode = rt ? uint32_t(rt->reflections_half ? 1 : 0) | (rt->shadows_half ? 2u : 0u) : 0;
    // The records are checked on the CPU because the kernels follow their indices through the node
    // and triangle buffers.
    if (rt && !gpu3d_rt_records_valid(*rt, poly_count)) return false;
    gpu3d_draw_counts counts{poly_count, span_count, std::max<uint64_t>(reach, f.gpu_span_slots), job_poly.size(),
                             width, height, rt != nullptr, mode, 0, 0, 0, 0};
    if (rt) {
        counts.receivers = rt->receiver_count, counts.batches = rt->batch_count;
        counts.nodes = rt->node_count, counts.triangles = rt->triangle_count;
    }
    const gpu3d_draw_sizes sizes = gpu3d_sizes(counts);
    if (items > 0xFFFFFFFFull || !gpu3d_within_limits(sizes)) return false;

    // A ray-traced read-back of the frame just drawn: its result is merged
    // again without GPU work.
    const bool cacheable = f.rt && target < 0 && repeat == 1;
    readback_key key;
    // The key is built before the GPU work and moved into cached after it has succeeded. A hit
    // still merges into pixels, since translucent pixels mix with whatever the caller has there
    // now. gpu_ms stays 0 in that case.
    if (cacheable) {
        key = key_of(f, first, last, mode);
        if (cached_valid && key == cached) return finish_readback(f, first, int(rows), pixels);
    }
    // Cleared before the read-back buffer can be replaced or overwritten, so a failure later in
    // this call cannot leave an old key beside new contents.
    if (target < 0) cached_valid = false;

    // The kinds take one byte per pixel, four to a word, and each row starts on a new word: a
    // width of 10 takes 3 words. gpu3d_merge_rows computes the same stride.
    const uint32_t kind_groups = ceil_div(width, 4);
    const uint64_t res_bytes = uint64_t(width) * std::max<uint32_t>(rows, 1) * 4;
    const uint64_t kind_bytes = uint64_t(kind_groups) * std::max<uint32_t>(rows, 1) * 4;
    const uint64_t plane = uint64_t(width) * height * 4;
    if (!grow(polys_buf, sizes.polys) || !grow(spans_buf, sizes.spans) || !grow(jobpoly_buf, sizes.jobs) ||
        !grow(jobbase_buf, sizes.jobs) || !grow(owner_buf, plane) || !grow(depth_buf, plane) ||
        !grow(shade_buf, plane) || !grow(res_buf, res_bytes) || !grow(kind_buf, kind_bytes) ||
        !grow_transfer(upload, SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD, sizes.upload))
        return false;
    if (rt && (!grow(indices_buf, sizes.indices) || !grow(receivers_buf, sizes.receivers) ||
               !grow(batches_buf, sizes.batches) || !grow(nodes_buf, sizes.nodes) ||
               !grow(triangles_buf, sizes.triangles)))
        return false;
    if (target < 0 && !grow_transfer(readback, SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD, res_bytes + kind_bytes))
        return false;

    // One drawing at a time per target: the previous one into this texture has to finish before it
    // is written again. If it failed, this call fails too, but wait_fence has cleared the fence,
    // so the next call is not held up by it.
    if (target >= 0 && target_fences[size_t(target)] && !wait_fence(target_fences[size_t(target)])) return false;

    // Upload: polygons, the CPU's spans, the two job arrays, then the
    // ray-tracing arrays.
    auto* mapped = static_cast<uint8_t*>(SDL_MapGPUTransferBuffer(device, upload.handle, true));
    if (!mapped) {
        std::fprintf(stderr, "gpu3d sdl_gpu: a transfer buffer of %u bytes: %s\n", upload.capacity, SDL_GetError());
        return false;
    }
    struct placed {
        uint32_t at;
        int id;
        uint64_t bytes;
    };
    std::vector<placed> sends;
    uint64_t at = 0;
    // Packs the arrays one after another and notes where each went; empty ones add no copy. It
    // makes no bounds check: sizes.upload counts at least the bytes put here, so an array added
    // below must be added in gpu3d_sizes too.
    auto put = [&](int id, const void* data, uint64_t bytes) {
        if (bytes && data) std::memcpy(mapped + at, data, bytes);
        if (bytes && data) sends.push_back({uint32_t(at), id, bytes});
        at += bytes;
    };
    put(polys_buf, f.polys, poly_count * sizeof(gpu3d_poly));
    put(spans_buf, f.spans, span_count * sizeof(gpu3d_span));
    put(jobpoly_buf, job_poly.data(), job_poly.size() * 4);
    put(jobbase_buf, job_base.data(), job_base.size() * 4);
    if (rt) {
        put(indices_buf, rt->receiver_index, poly_count * 4);
        put(receivers_buf, rt->receivers, rt->receiver_count * sizeof(gpu3d_rt_receiver));
        put(batches_buf, rt->batches, rt->batch_count * sizeof(gpu3d_rt_batch));
        put(nodes_buf, rt->nodes, rt->node_count * sizeof(gpu3d_rt_node));
        put(triangles_buf, rt->triangles, rt->triangle_count * sizeof(gpu3d_rt_triangle));
    }
    SDL_UnmapGPUTransferBuffer(device, upload.handle);

    // The clock starts after the upload memory is filled, so gpu_ms is the wall time for
    // recording, submitting and waiting, not a GPU timer.
    const auto started = clock_type::now();
    SDL_GPUCommandBuffer* cmd = SDL_AcquireGPUCommandBuffer(device);
    if (!cmd) {
        std::fprintf(stderr, "gpu3d sdl_gpu: submit: %s\n", SDL_GetError());
        return false;
    }
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(cmd);
    for (const placed& p : sends) {
        SDL_GPUTransferBufferLocation src{upload.handle, p.at};
        // Each array lands at offset 0 of its buffer. For spans_buf this puts the CPU's spans
        // first, with the slots cut on the GPU after them.
        SDL_GPUBufferRegion dst{buffers[size_t(p.id)].handle, 0, uint32_t(p.bytes)};
        SDL_UploadToGPUBuffer(copy, &src, &dst, false);
    }
    SDL_EndGPUCopyPass(copy);

    // CPU spans come first and then the slots up to reach, not up to the caller's slot count. 100
    // spans and a reach of 18 give 118. The sum fits in 32 bits because the size of spans_buf has
    // passed the limit test.
    const uint32_t total_spans = uint32_t(span_count + reach);
    const uint32_t polygons = uint32_t(poly_count);
    // More passes repeat everything from the clear on within the same command buffer. Such runs
    // are kept out of the cache, which would otherwise answer without doing the work. The target
    // resolve below lies outside the loop and runs once.
    for (int pass = 0; pass < std::max(1, repeat) && has_rows; ++pass) {
        // The first pixel and the number of pixels. With a width of 100, first 10 and 20 rows
        // these are 1000 and 2000, sent as 32 groups of 64. Rows outside the range keep whatever
        // an earlier drawing left there.
        const uniforms clear{uint32_t(first) * width, rows * width};
        dispatch_1d(cmd, clear_pipe, {}, {owner_buf, depth_buf, shade_buf}, clear, uint64_t(rows) * width);
        if (!job_poly.empty()) {
            // The third word is the CPU's span count, which is where the slots written by this
            // kernel begin in spans_buf.
            const uniforms cut{uint32_t(items), uint32_t(job_poly.size()), uint32_t(span_count)};
            dispatch_1d(cmd, rows_pipe, {polys_buf, jobpoly_buf, jobbase_buf}, {spans_buf}, cut, items);
        }
        // Depth is only read by model shadows.
        const uniforms spans{total_spans, width, height, polygons, (all_flags & gpu3d_flags::shadow_bit) ? 1u : 0u};
        // Eight threads per span: 118 spans make 944 threads, or 15 groups. It must come after the
        // rows kernel, which fills part of spans_buf, and before shadow, which reads the owner and
        // depth written here.
        if (total_spans) dispatch_1d(cmd, solid_pipe, {polys_buf, spans_buf}, {owner_buf, depth_buf}, spans,
                                     uint64_t(total_spans) * 8);
        if (total_spans && (all_flags & gpu3d_flags::blend))
            dispatch_1d(cmd, shadow_pipe, {polys_buf, spans_buf, owner_buf, depth_buf}, {shade_buf}, spans,
                        uint64_t(total_spans) * 8);
        if (rt && mode) {
            // One thread per 2 x 2 block, in groups of 8 x 8: a 100 x 50 picture has 50 x 25
            // blocks and takes 7 x 4 groups. The kernel reads owner_buf, so it follows solid, and
            // the resolve below reads indices_buf, so it comes before that. The polygon count
            // tells it where the uploaded indices end.
            const uniforms half{width, height, uint32_t(first), uint32_t(last), polygons, mode};
            dispatch(cmd, rt_half_pipe, {owner_buf, receivers_buf, batches_buf, nodes_buf, triangles_buf},
                     {indices_buf}, half, ceil_div(ceil_div(width, 2), 8), ceil_div(ceil_div(height, 2), 8));
        }
        if (target < 0 && rt) {
            // One thread per word of kinds, that is per four pixels, so no two threads share a
            // word. A width of 100 gives 25 words and 4 groups across; 20 rows give 3 groups down.
            const uniforms resolve{width, uint32_t(first), rows, mode, polygons};
            dispatch(cmd, rt_pixels_pipe,
                     {polys_buf, owner_buf, shade_buf, indices_buf, receivers_buf, batches_buf, nodes_buf,
                      triangles_buf},
                     {res_buf, kind_buf}, resolve, ceil_div(kind_groups, 8), ceil_div(rows, 8));
        } else if (target < 0) {
            const uniforms resolve{width, uint32_t(first), rows};
            dispatch(cmd, pixels_pipe, {polys_buf, owner_buf, shade_buf}, {res_buf, kind_buf}, resolve,
                     ceil_div(kind_groups, 8), ceil_div(rows, 8));
        }
    }

    if (target >= 0) {
        // The target kernel covers the whole height and gets the drawn range as first and last,
        // while a read-back covers just the drawn rows and leaves the rest of pixels to the
        // caller.
        const uniforms shape{width, height, uint32_t(first), uint32_t(last), mode, polygons};
        if (rt)
            dispatch(cmd, rt_target_pipe,
                     {polys_buf, owner_buf, shade_buf, indices_buf, receivers_buf, batches_buf, nodes_buf,
                      triangles_buf},
                     {}, shape, ceil_div(width, 8), ceil_div(height, 8), targets[size_t(target)]);
        else
            dispatch(cmd, target_pipe, {polys_buf, owner_buf, shade_buf}, {}, shape, ceil_div(width, 8),
                     ceil_div(height, 8), targets[size_t(target)]);
        SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(cmd);
        ++submissions;
        if (!fence) {
            std::fprintf(stderr, "gpu3d sdl_gpu: submit: %s\n", SDL_GetError());
            return false;
        }
        // Not waited for here. The next drawing into this target, a change of targets or the
        // destructor does that.
        target_fences[size_t(target)] = fence;
        return true;
    }

    copy = SDL_BeginGPUCopyPass(cmd);
    // The transfer buffer holds the colours first and the kinds right behind them. A width of 100
    // and 20 rows give 8000 bytes of colour, then 25 x 20 words of kinds starting at byte 8000.
    // finish_readback depends on this layout.
    SDL_GPUBufferRegion res_src{buffers[res_buf].handle, 0, uint32_t(uint64_t(width) * rows * 4)};
    SDL_GPUTransferBufferLocation res_dst{readback.handle, 0};
    SDL_DownloadFromGPUBuffer(copy, &res_src, &res_dst);
    SDL_GPUBufferRegion kind_src{buffers[kind_buf].handle, 0, kind_groups * rows * 4};
    SDL_GPUTransferBufferLocation kind_dst{readback.handle, uint32_t(uint64_t(width) * rows * 4)};
    SDL_DownloadFromGPUBuffer(copy, &kind_src, &kind_dst);
    SDL_EndGPUCopyPass(copy);
    SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(cmd);
    ++submissions;
    if (!fence) {
        std::fprintf(stderr, "gpu3d sdl_gpu: submit: %s\n", SDL_GetError());
        return false;
    }
    // The download has to be complete before the buffer is mapped, and the cache entry may be set
    // only for a picture that succeeded.
    if (!wait_fence(fence)) return false;
    if (gpu_ms) *gpu_ms = std::chrono::duration<double, std::milli>(clock_type::now() - started).count();
    if (cacheable) {
        cached = std::move(key);
        cached_valid = true;
    }
    return finish_readback(f, first, int(rows), pixels);
}

// Merges the contents of the read-back buffer into pixels, either straight after a drawing or
// again for a cache hit. The caller must have waited for the download.
bool gpu3d_sdlgpu::finish_readback(const frame& f, int first, int rows, uint32_t* pixels) {
    // Mapped without cycling, because other memory would not hold the downloaded picture. If
    // mapping fails, the cache entry is dropped, so the next call draws again.
    const auto* mapped = static_cast<const uint32_t*>(SDL_MapGPUTransferBuffer(device, readback.handle, false));
    if (!mapped) {
        std::fprintf(stderr, "gpu3d sdl_gpu: map readback: %s\n", SDL_GetError());
        cached_valid = false;
        return false;
    }
    const size_t width = size_t(f.width);
    gpu3d_merge_rows(pixels, width, first, rows, mapped, mapped + width * size_t(rows), row_pool::get());
    // The merge reads mapped memory directly, so the unmapping has to stay behind it.
    SDL_UnmapGPUTransferBuffer(device, readback.handle);
    return true;
}

// Hands the object out only after build has succeeded. Otherwise g is destroyed on return, which
// releases its pipelines and, when it owns the device, the device too.
std::unique_ptr<gpu3d> finish(std::unique_ptr<gpu3d_sdlgpu> g, bool owned) {
    if (g->build()) return g;
    if (owned) std::fprintf(stderr, "gpu3d sdl_gpu: no device: %s\n", SDL_GetError());
    return nullptr;
}

} // namespace

// Creates a device of its own, which the back end destroys with itself. Such a back end draws for
// read-back only, as build makes no target pipeline on an owned device. Setting GPU3D_VALIDATE to
// anything, even an empty value, turns on SDL's debug mode.
std::unique_ptr<gpu3d> gpu3d_create_sdlgpu(const char* driver) {
    SDL_GPUDevice* device =
        SDL_CreateGPUDevice(SDL_GPU_SHADERFORMAT_SPIRV, std::getenv("GPU3D_VALIDATE") != nullptr, driver);
    if (!device) {
        std::fprintf(stderr, "gpu3d sdl_gpu: no device: %s\n", SDL_GetError());
        return nullptr;
    }
    return finish(std::make_unique<gpu3d_sdlgpu>(device, true), true);
}

// The pointer must be an SDL_GPUDevice; the void pointer hides the type and nothing checks it. The
// caller keeps ownership and must let the device outlive the back end, whose destructor still
// releases objects on it.
std::unique_ptr<gpu3d> gpu3d_create_sdlgpu_on(void* device) {
    if (!device) return nullptr;
    return finish(std::make_unique<gpu3d_sdlgpu>(static_cast<SDL_GPUDevice*>(device), false), false);
}

bool gpu3d_prefer_vulkan() { return false; }

// A translucent over nothing keeps the 0xFD mark the composition finishes;
// over a pixel it mixes half and half, unless the pixel is marked mixed
// already (bit 24), which the CPU fill leaves as it is too. Each job touches
// its own rows.
void gpu3d_merge_rows(uint32_t* pixels, size_t width, int first, int rows, const uint32_t* res,
                      const uint32_t* kinds, row_pool& pool) {
    // Words of kinds per row, rounded up exactly as draw does with kind_groups; a different
    // rounding would shift each row after the first.
    const size_t groups = (width + 3) / 4;
    pool.run(
        rows,
        [&](int32_t a, int32_t b) {
            for (int32_t y = a; y < b; ++y) {
                uint32_t* out = pixels + (size_t(first) + size_t(y)) * width;
                const uint32_t* colour = res + size_t(y) * width;
                const uint32_t* kind = kinds + size_t(y) * groups;
                for (size_t x = 0; x < width; ++x) {
                    // Picks the pixel's byte out of its word: for x = 6 it is word 1, shifted
                    // right by 16. Kind 1 replaces the pixel, kind 2 is translucent, and other
                    // values leave it alone.
                    const uint32_t k = (kind[x >> 2] >> (8 * (x & 3))) & 0xFF;
                    if (k == 1) {
                        out[x] = colour[x];
                    } else if (k == 2) {
                        const uint32_t p = out[x];
                        // Opaque black stands for nothing drawn yet. It has bit 24 set itself, so
                        // it must be tested before the mixed mark. 0xFD also has bit 24 set, so a
                        // later translucent leaves this pixel as it is.
                        if (p == 0xFF000000u) out[x] = colour[x] | 0xFD000000u;
                        else if (!(p & 0x1000000u)) out[x] = (colour[x] + ((p >> 1) & 0x7F7F7Fu)) | 0x1000000u;
                    }
                }
            }
        },
        1, false, "gpu3d read-back");
}

// A plain substring search that minds upper and lower case, so one mark anywhere in the name is
// enough. The name must not be null; build passes "?" when SDL knows none.
bool gpu3d_name_is_software(const char* device_name) {
    for (const char* mark : {"llvmpipe", "lavapipe", "softpipe", "SwiftShader", "Software", "Basic Render"})
        if (std::strstr(device_name, mark)) return true;
    return false;
}

// Takes any back end and answers 0 for one of another class, so callers need not know which they
// hold.
uint64_t gpu3d_sdlgpu_buffer_bytes(const gpu3d& back_end) {
    const auto* g = dynamic_cast<const gpu3d_sdlgpu*>(&back_end);
    return g ? g->buffer_bytes() : 0;
}

// Works out the bytes each buffer needs, in 64 bits so that oversized frames show up in
// gpu3d_within_limits instead of wrapping. Arrays count as at least one element, which keeps empty
// ones from asking for a buffer of no size.
gpu3d_draw_sizes gpu3d_sizes(const gpu3d_draw_counts& c) {
    gpu3d_draw_sizes s;
    s.polys = std::max<uint64_t>(1, c.polys) * sizeof(gpu3d_poly);
    s.spans = std::max<uint64_t>(1, c.spans + c.span_slots) * sizeof(gpu3d_span);
    s.jobs = std::max<uint64_t>(1, c.jobs) * 4;
    s.plane = uint64_t(c.width) * c.height * 4;
    // Counts just what is copied: the CPU's spans but not the slots the GPU fills, and the job
    // size twice because there are two job arrays.
    s.upload = s.polys + c.spans * sizeof(gpu3d_span) + 2 * s.jobs;
    if (c.ray_traced) {
        // Blocks of 2 x 2 pixels, with odd sizes rounded up: 5 x 3 pixels make 3 x 2 = 6 blocks.
        const uint64_t blocks = uint64_t((c.width + 1) / 2) * ((c.height + 1) / 2);
        // One word per polygon, then 8 bytes per block when a half-resolution mode is on. Ten
        // polygons and 6 blocks take 40 + 48 = 88 bytes. The block part is written on the GPU and
        // so is missing from the upload sum below.
        s.indices = std::max<uint64_t>(1, c.polys) * 4 + (c.mode ? 8 * blocks : 0);
        s.receivers = std::max<uint64_t>(1, c.receivers) * sizeof(gpu3d_rt_receiver);
        s.batches = std::max<uint64_t>(1, c.batches) * sizeof(gpu3d_rt_batch);
        s.nodes = std::max<uint64_t>(1, c.nodes) * sizeof(gpu3d_rt_node);
        s.triangles = std::max<uint64_t>(1, c.triangles) * sizeof(gpu3d_rt_triangle);
        s.upload += c.polys * 4 + s.receivers + s.batches + s.nodes + s.triangles;
    }
    return s;
}

bool gpu3d_within_limits(const gpu3d_draw_sizes& s) {
    // Capacities grow by half again, and must stay within 32 bits.
    constexpr uint64_t upload_limit = 0xAAAAAAABull, buffer_limit = 0xAAAAAAAAull;
    // The upload is the sum of the polygon, job, receiver, batch, node and triangle arrays, so
    // this test bounds their buffers as well.
    if (s.upload >= upload_limit) {
        std::fprintf(stderr, "gpu3d sdl_gpu: shadow data exceeds upload limit\n");
        return false;
    }
    // Needs its own test because the per-block part of this buffer is not in the upload sum.
    if (s.indices > buffer_limit) {
        std::fprintf(stderr, "gpu3d sdl_gpu: ray-tracing cache exceeds buffer limit\n");
        return false;
    }
    // The span slots and the per-pixel buffers are not uploaded, but their
    // capacities are bound by the same 32 bits.
    if (s.spans >= upload_limit || s.plane >= upload_limit) {
        std::fprintf(stderr, "gpu3d sdl_gpu: shadow data exceeds upload limit\n");
        return false;
    }
    return true;
}

// Follows the chain the records form, from polygon to receiver to batch to nodes and triangles,
// and refuses the first index that leaves its array. Each level relies on the counts tested before
// it, so the order of the loops and conditions matters.
bool gpu3d_rt_records_valid(const gpu3d_rt_frame& rt, size_t polys) {
    const auto* receivers = static_cast<const gpu3d_rt_receiver*>(rt.receivers);
    const auto* batches = static_cast<const gpu3d_rt_batch*>(rt.batches);
    const auto* nodes = static_cast<const gpu3d_rt_node*>(rt.nodes);
    auto refuse = [](const char* what, size_t i) {
        std::fprintf(stderr, "gpu3d sdl_gpu: ray-tracing record: %s %zu points outside the frame\n", what, i);
        return false;
    };
    if (!rt.receiver_index || !receivers || !batches) return refuse("receiver list", 0);
    // -1 marks a polygon that is no receiver; anything lower is refused. The sign is tested before
    // the cast to size_t.
    for (size_t i = 0; i < polys; ++i)
        if (rt.receiver_index[i] < -1 || (rt.receiver_index[i] >= 0 && size_t(rt.receiver_index[i]) >= rt.receiver_count))
            return refuse("polygon", i);
    for (size_t i = 0; i < rt.receiver_count; ++i)
        if (receivers[i].batch >= rt.batch_count) return refuse("receiver", i);
    for (size_t b = 0; b < rt.batch_count; ++b) {
        const gpu3d_rt_batch& batch = batches[b];
        // The negative tests come first, since the sums after them convert to unsigned 64 bits.
        // Those sums cannot wrap there, as both parts come from 32-bit values.
        if (batch.first_node < 0 || batch.node_count < 0 || batch.first_triangle < 0 || batch.light_count < 0 ||
            batch.light_count > int32_t(model1_raytrace::max_local_lights) ||
            uint64_t(batch.first_node) + uint64_t(batch.node_count) > rt.node_count ||
            uint64_t(batch.first_triangle) > rt.triangle_count || (batch.node_count && !nodes))
            return refuse("batch", b);
        // Triangles left from the batch's first one on; this cannot wrap because the start was
        // tested above. Leaves count from that start: with 100 triangles and a start of 40 there
        // are 60, so a leaf at 58 with 3 triangles is refused.
        const uint64_t triangles = rt.triangle_count - uint64_t(batch.first_triangle);
        for (uint32_t i = 0; i < uint32_t(batch.node_count); ++i) {
            // A node with a count is a leaf. One without has either both children zero or exactly
            // the implicit pair: node 3 must name 7 and 8, and the batch must have more than 8
            // nodes. Children always come after their parent, so a walk downwards cannot run in
            // circles.
            const gpu3d_rt_node& n = nodes[size_t(batch.first_node) + i];
            // The kernels walk the implicit tree: node i's children are 2i + 1 and 2i + 2.
            const bool fits = n.count ? uint64_t(n.first) + n.count <= triangles
                                      : (n.left == 0 && n.right == 0) ||
                                            (n.left == 2 * uint64_t(i) + 1 && n.right == 2 * uint64_t(i) + 2 &&
                                             n.right < uint32_t(batch.node_count));
            if (!fits) return refuse("node", size_t(batch.first_node) + i);
        }
    }
    return true;
}

// Comparing this number before and after a call tells whether GPU work was submitted or the cached
// picture was used again. A back end of another class gives 0.
uint64_t gpu3d_sdlgpu_submissions(const gpu3d& back_end) {
    const auto* g = dynamic_cast<const gpu3d_sdlgpu*>(&back_end);
    return g ? g->submissions : 0;
}
