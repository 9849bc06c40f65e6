/*
 * Builds a machine picture on an SDL renderer from image slots and an ordered list of placements,
 * aiming at the same pixels as the CPU's composition. compose_parts_on_gpu uploads the images that
 * changed, draws the placements into c.target, and may pass the lower layers through an edge
 * shader on the way. draw_scaled can then shrink the result, and read_render_target copies it back
 * for checks. renderer_can_compose has to accept a renderer first; setup_edge_pass and
 * make_gpu3d_textures add the optional shader and 3D textures. The self-test and the speed
 * comparison at the end run through the same path.
 */
#include "common/picture.h"
#include "host/gpu_compositor.h"

#include "board/model1.h"
#include "common/log.h"
#include "common/scope_exit.h"
#include "host/gpu_shader.h"
#include "render3d/gpu3d.h"
#include "video/sky_art.h"

#include "edge_smooth_frag.h"

#include <SDL3/SDL_gpu.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Null on failure, with SDL's error left for the caller to report. Blend and scale mode belong to
// the texture, so they are set once here and hold for later draws unless changed.
SDL_Texture* make_texture(gpu_compositor& c, SDL_TextureAccess access, int w, int h, SDL_BlendMode blend,
                          SDL_ScaleMode scale) {
    SDL_Texture* t = SDL_CreateTexture(c.renderer, SDL_PIXELFORMAT_ARGB8888, access, w, h);
    if (!t) return nullptr;
    ++c.textures_created;
    SDL_SetTextureBlendMode(t, blend);
    SDL_SetTextureScaleMode(t, scale);
    return t;
}

// Takes the pointer by reference and clears it, so releasing twice does nothing and a null pointer
// elsewhere means the texture has to be made.
void destroy(SDL_Texture*& t) {
    if (t) SDL_DestroyTexture(t);
    t = nullptr;
}

// Uploads the rectangle of an image; rectangles reaching outside the image
// are cut to it first, since their pixels would be read from beyond it.
bool upload(gpu_compositor& c, SDL_Texture* texture, const part_image& image, part_rect r) {
    r.x0 = std::max(r.x0, 0);
    r.y0 = std::max(r.y0, 0);
    r.x1 = std::min(r.x1, image.width);
    r.y1 = std::min(r.y1, image.height);
    // A rectangle with nothing left after the cut is a success, so an update lying wholly outside
    // the image doesn't fail the picture.
    if (r.x1 <= r.x0 || r.y1 <= r.y0) return true;
    // The pitch is in pixels and SDL wants bytes as an int, so anything above INT32_MAX / 4 would
    // overflow in the multiplication by 4 below. SDL_SetError returns false, which makes it usable
    // as the result.
    if (image.pitch < image.width || image.pitch > INT32_MAX / 4) return SDL_SetError("an image row pitch of %lld", static_cast<long long>(image.pitch));
    const SDL_Rect area{r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0};
    // The row offset is worked out in 64 bits. With a pitch of 300, a rectangle starting at x 10,
    // y 5 begins 1510 pixels into the image.
    const uint32_t* first = image.pixels + static_cast<int64_t>(r.y0) * image.pitch + r.x0;
    if (!SDL_UpdateTexture(texture, &area, first, static_cast<int>(image.pitch * 4))) return false;
    c.pixels_uploaded += static_cast<uint64_t>(area.w) * static_cast<uint64_t>(area.h);
    return true;
}

// Brings one slot's texture up to date in the cheapest way that fits: swap in the spare that was
// filled ahead, update the existing texture, or make a new one. The frame slot goes by the update
// rectangles, the others by generation number.
bool upload_slot(gpu_compositor& c, const gpu_parts& parts, int slot) {
    const part_image& image = parts.images[static_cast<size_t>(slot)];
    gpu_compositor::slot_texture& t = c.slots[static_cast<size_t>(slot)];
    const int64_t generation = static_cast<int64_t>(image.generation);
    const part_rect whole{0, 0, image.width, image.height};
    gpu_compositor::spare_texture& spare = c.spare;
    // The spare is taken only when it is complete (rows equals the height), has the wanted
    // generation and size, and the slot doesn't hold that generation already. A half-filled spare
    // stays where it is and the slot uploads the image itself.
    if (slot != gpu_parts::frame && spare.texture && spare.generation == generation && spare.rows == image.height &&
        spare.width == image.width && spare.height == image.height && t.generation != generation) {
        // Filled ahead of time: it takes the slot's place, nothing to upload.
        std::swap(t.texture, spare.texture);
        // After the swap the spare holds the slot's old texture, so it takes over the slot's size
        // before that is overwritten below. Generation -1 and 0 rows mark its contents as useless.
        spare.width = t.width;
        spare.height = t.height;
        spare.generation = -1;
        spare.rows = 0;
        t.width = image.width;
        t.height = image.height;
        t.generation = generation;
        return true;
    }
    if (t.texture && t.width == image.width && t.height == image.height) {
        // Without whole_update only the listed rectangles are sent, so the texture keeps its
        // earlier pixels everywhere else. A change that isn't listed doesn't reach the screen.
        if (slot == gpu_parts::frame) {
            if (parts.whole_update) return upload(c, t.texture, image, whole);
            for (const part_rect& r : parts.updates)
                if (!upload(c, t.texture, image, r)) return false;
            return true;
        }
        if (t.generation == generation) return true;
        // The generation is noted only after a successful upload, so a failed one is tried again
        // with the next picture.
        if (!upload(c, t.texture, image, whole)) return false;
        t.generation = generation;
        return true;
    }
    destroy(t.texture);
    // Resetting the whole slot before making the texture leaves a clean, empty slot if that fails,
    // and the next picture starts over from here.
    t = {};
    t.texture = make_texture(c, SDL_TEXTUREACCESS_STREAMING, image.width, image.height, c.layer_blend,
                             SDL_SCALEMODE_NEAREST);
    if (!t.texture) return false;
    t.width = image.width;
    t.height = image.height;
    if (!upload(c, t.texture, image, whole)) return false;
    // The frame picture goes by its changed rectangles, never by generation.
    t.generation = slot == gpu_parts::frame ? -1 : generation;
    return true;
}

// The CPU's sample position, in the same single precision.
int sample(float src_pos, float src_len, float dst_len, float out_pos, float dst_pos) {
    // The half added to out_pos samples at the pixel's centre. With 64 texels over 192 pixels from
    // x 30, pixel 30 gives 0.17 and texel 0, pixel 33 gives 1.17 and texel 1. Rounding down rather
    // than towards zero turns -0.3 into -1, which counts as outside the image.
    return static_cast<int>(std::floor(src_pos + (src_len / dst_len) * (out_pos + 0.5f - dst_pos)));
}

// The output pixels [first, end) of one axis that a placement covers: the
// pixel's corner inside the destination, its sampled texel inside the image,
// and within [lo, hi). The ends are found with the CPU's own arithmetic.
void covered(float src_pos, float src_len, float dst_pos, float dst_len, int texels, int lo, int hi, int& first,
             int& end) {
    // Clamping as a double before the cast keeps far-off positions from overflowing int. The upper
    // bound is raised to lo when hi lies below it, since std::clamp needs ordered bounds; the
    // range then comes out empty.
    const auto clamped = [&](double v) { return static_cast<int>(std::clamp<double>(v, lo, std::max(lo, hi))); };
    const int corner_first = clamped(std::ceil(dst_pos));
    const int corner_end = clamped(std::ceil(dst_pos + dst_len));  // the CPU's float sum
    first = corner_first;
    end = corner_end;
    if (texels < 0 || end <= first) return;  // a solid colour, or nothing
    const auto inside = [&](int x) {
        const int s = sample(src_pos, src_len, dst_len, static_cast<float>(x), dst_pos);
        return s >= 0 && s < texels;
    };
    // Only a shortcut: it jumps near the ends so the walks don't have to step over every pixel. It
    // divides by k, so without positive lengths it is skipped and the walks do all the work.
    if (src_len > 0.0f && dst_len > 0.0f) {
        // Close to the image's edges at once; the walks below settle them.
        const double k = static_cast<double>(src_len / dst_len);
        // Example with src_pos -10, src_len 100, 50 texels and 100 pixels from 0: k is 1, lead is
        // 10 and tail is 60. One pixel of slack makes that 9 and 61, and the walks settle on [10,
        // 60), where the samples run from texel 0 to 49.
        const double lead = std::ceil(dst_pos + (0.0 - src_pos) / k - 0.5);
        const double tail = std::ceil(dst_pos + (texels - static_cast<double>(src_pos)) / k - 0.5);
        if (lead > first) first = clamped(std::min<double>(lead - 1, end));
        if (tail < end) end = clamped(std::max<double>(tail + 1, first));
    }
    while (first < end && !inside(first)) ++first;
    while (first > corner_first && inside(first - 1)) --first;
    while (end > first && !inside(end - 1)) --end;
    while (end < corner_end && inside(end)) ++end;
}

// One placement as a quad whose texture coordinates give each covered
// pixel's centre the CPU's sample position; false when it covers nothing.
bool placement_quad(const part_placement& p, int texture_w, int texture_h, int W, int H, SDL_FRect& rect,
                    std::array<SDL_Vertex, 4>& quad) {
    // Columns are cut to the placement's own limits as well as the picture, rows to the picture
    // alone. A solid colour passes -1 as its texel count, which makes covered stop after the
    // destination's corners.
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    covered(p.src.x, p.src.w, p.dst.x, p.dst.w, p.image < 0 ? -1 : texture_w, std::max(p.first_column, 0),
            std::min(p.end_column, W), x0, x1);
    covered(p.src.y, p.src.h, p.dst.y, p.dst.h, p.image < 0 ? -1 : texture_h, 0, H, y0, y1);
    if (x1 <= x0 || y1 <= y0) return false;
    rect = {float(x0), float(y0), float(x1 - x0), float(y1 - y0)};
    // A solid colour needs only the rectangle, so quad is left unfilled and must not be drawn.
    if (p.image < 0) return true;
    // Coordinates are taken at pixel corners, without the half that sample adds; interpolation
    // across the quad supplies that half at each centre. With 64 texels over 192 pixels from x 30,
    // the ends at 30 and 222 get 0 and 1.
    const auto u = [&](int x) {
        return (p.src.x + (p.src.w / p.dst.w) * (static_cast<float>(x) - p.dst.x)) / static_cast<float>(texture_w);
    };
    const auto v = [&](int y) {
        return (p.src.y + (p.src.h / p.dst.h) * (static_cast<float>(y) - p.dst.y)) / static_cast<float>(texture_h);
    };
    // Vertex colours multiply the texture, so white leaves its pixels unchanged.
    const SDL_FColor white{1.0f, 1.0f, 1.0f, 1.0f};
    quad[0] = {{float(x0), float(y0)}, white, {u(x0), v(y0)}};
    quad[1] = {{float(x1), float(y0)}, white, {u(x1), v(y0)}};
    quad[2] = {{float(x1), float(y1)}, white, {u(x1), v(y1)}};
    quad[3] = {{float(x0), float(y1)}, white, {u(x0), v(y1)}};
    return true;
}

bool draw_image(SDL_Renderer* r, SDL_Texture* texture, const part_placement& p, int tw, int th, int W, int H) {
    SDL_FRect rect;
    std::array<SDL_Vertex, 4> quad;
    // A placement that covers no pixel counts as drawn, so it doesn't fail the whole picture.
    if (!placement_quad(p, tw, th, W, H, rect, quad)) return true;
    static constexpr int indices[] = {0, 1, 2, 0, 2, 3};
    return SDL_RenderGeometry(r, texture, quad.data(), 4, indices, 6);
}

SDL_GPUTexture* gpu_texture_of(SDL_Texture* t) {
    return static_cast<SDL_GPUTexture*>(
        SDL_GetPointerProperty(SDL_GetTextureProperties(t), SDL_PROP_TEXTURE_GPU_TEXTURE_POINTER, nullptr));
}

// The render state that samples this 3D texture beside the picture.
bool edge_state_for(gpu_compositor& c, int index) {
    gpu_compositor::edge_state& e = c.edge_states[static_cast<size_t>(index)];
    SDL_Texture* tex = c.tex3d[static_cast<size_t>(index)];
    // The state is bound to one particular texture and is kept while that pointer stays the same.
    // Each of the 3D textures has its own state, so switching between them doesn't rebuild
    // anything.
    if (e.state && e.made_for == tex) return true;
    if (e.state) SDL_DestroyGPURenderState(e.state);
    e = {};
    SDL_GPUTexture* gpu = gpu_texture_of(tex);
    if (!gpu) return SDL_SetError("the edge pass's render state: %s", "the 3D texture isn't on the GPU");
    // This is an extra sampler beside the one SDL binds for the texture being drawn, so the shader
    // sees both the picture so far and the 3D image.
    SDL_GPUTextureSamplerBinding binding{gpu, c.edge_sampler};
    SDL_GPURenderStateCreateInfo info{};
    info.fragment_shader = c.edge_shader;
    info.num_sampler_bindings = 1;
    info.sampler_bindings = &binding;
    e.state = SDL_CreateGPURenderState(c.renderer, &info);
    if (!e.state) {
        // SDL_GetError points into SDL's own buffer, which SDL_SetError writes to, so the text is
        // copied before it goes into the new message.
        const std::string why = SDL_GetError();
        return SDL_SetError("the edge pass's render state: %s", why.c_str());
    }
    e.made_for = tex;
    return true;
}

// Draws all of edge_source through the shader into the target. The render state is taken off again
// even when drawing failed, or later draws would run through the shader too.
bool run_edge_pass(gpu_compositor& c, int index) {
    if (!SDL_SetRenderTarget(c.renderer, c.target)) return false;
    if (!SDL_SetGPURenderState(c.renderer, c.edge_states[static_cast<size_t>(index)].state)) return false;
    const bool drawn = SDL_RenderTexture(c.renderer, c.edge_source, nullptr, nullptr);
    SDL_SetGPURenderState(c.renderer, nullptr);
    return drawn;
}

// With an edge pass, drawing starts in edge_source and moves to the target once the 3D is in and a
// placement from another layer follows. Layers above the 3D are therefore drawn after the pass and
// stay unfiltered.
bool draw_placements(gpu_compositor& c, const gpu_parts& parts, int W, int H, bool edge_pass) {
    SDL_Renderer* r = c.renderer;
    if (!SDL_SetRenderTarget(r, edge_pass ? c.edge_source : c.target)) return false;
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    if (!SDL_RenderClear(r)) return false;
    c.drew_3d = false;
    for (const part_placement& p : parts.placements) {
        // Clearing edge_pass makes the pass run once. run_edge_pass has left c.target as the
        // render target, so this placement and the rest go straight onto it.
        if (edge_pass && p.image != gpu_parts::frame && c.drew_3d) {
            if (!run_edge_pass(c, parts.target_3d)) return false;
            edge_pass = false;
        }
        if (p.image < 0) {
            SDL_FRect rect;
            std::array<SDL_Vertex, 4> unused;
            if (!placement_quad(p, 0, 0, W, H, rect, unused)) continue;
            SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
            // The colour is 0xRRGGBB: 0x123456 sets red 0x12, green 0x34 and blue 0x56. Blending
            // is off, so the fill replaces what lies below.
            SDL_SetRenderDrawColor(r, (p.colour >> 16) & 0xFF, (p.colour >> 8) & 0xFF, p.colour & 0xFF, 255);
            if (!SDL_RenderFillRect(r, &rect)) return false;
            continue;
        }
        if (p.image >= gpu_parts::slot_count) continue;
        if (p.image == gpu_parts::frame && parts.target_3d >= 0) {
            // When the 3D was drawn on the GPU, its texture stands in for the frame slot's image.
            // There are two such textures, so any higher index ends in the error below.
            SDL_Texture* t = parts.target_3d <= 1 ? c.tex3d[static_cast<size_t>(parts.target_3d)] : nullptr;
            if (!t) return SDL_SetError("no texture for the GPU's 3D");
            if (!draw_image(r, t, p, c.tex3d_width, c.tex3d_height, W, H)) return false;
            c.drew_3d = true;
            continue;
        }
        const gpu_compositor::slot_texture& s = c.slots[static_cast<size_t>(p.image)];
        // The slot may still hold a texture from an earlier picture, so an image without pixels
        // this time is skipped instead of showing the old one.
        if (!s.texture || !parts.images[static_cast<size_t>(p.image)].pixels) continue;
        if (!draw_image(r, s.texture, p, s.width, s.height, W, H)) return false;
    }
    // If no other layer followed the 3D, the picture is still in edge_source, and this last pass
    // is what brings it to the target.
    return !edge_pass || run_edge_pass(c, parts.target_3d);
}

} // namespace

bool renderer_can_compose(gpu_compositor& c, SDL_Renderer* renderer) {
    const char* name = renderer ? SDL_GetRendererName(renderer) : nullptr;
    // Cleared before the tests, so after a refusal c.renderer is null and compose_parts_on_gpu and
    // setup_edge_pass refuse as well.
    c.renderer = nullptr;
    if (!name || std::string_view(name) == "software") return false;
    c.renderer = renderer;
    c.gpu_max = static_cast<int>(
        SDL_GetNumberProperty(SDL_GetRendererProperties(renderer), SDL_PROP_RENDERER_MAX_TEXTURE_SIZE_NUMBER, 0));
    // Overrides the renderer's own limit. Text that isn't a number gives 0, which turns the size
    // checks off, as a missing renderer property does.
    if (const char* max = std::getenv("M1_GPU_MAX")) c.gpu_max = std::atoi(max);
    // Alpha works the other way round from usual: 0 is opaque and 255 shows only what lies below.
    // At 0x80, a value of 200 over 100 gives about 200 x 127/255 + 100 x 128/255, roughly 150. The
    // target's own alpha is kept.
    c.layer_blend = SDL_ComposeCustomBlendMode(SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDFACTOR_SRC_ALPHA,
                                               SDL_BLENDOPERATION_ADD, SDL_BLENDFACTOR_ZERO, SDL_BLENDFACTOR_ONE,
                                               SDL_BLENDOPERATION_ADD);
    return true;
}

// Frees what depends on the picture but leaves the 3D textures, the edge shader, its sampler and
// the list of failed scales. Composing again afterwards is fine, since the missing target makes
// compose_parts_on_gpu build everything anew.
void release_gpu_composition(gpu_compositor& c) {
    destroy(c.target);
    destroy(c.scaled);
    destroy(c.intermediate);
    destroy(c.edge_source);
    c.target_width = c.target_height = c.scaled_width = c.scaled_height = c.edge_width = c.edge_height = 0;
    for (gpu_compositor::edge_state& e : c.edge_states) {
        if (e.state) SDL_DestroyGPURenderState(e.state);
        e = {};
    }
    for (gpu_compositor::slot_texture& s : c.slots) {
        destroy(s.texture);
        s = {};
    }
    destroy(c.spare.texture);
    c.spare = {};
}

bool setup_edge_pass(gpu_compositor& c) {
    // The pass needs SDL's "gpu" renderer, because render states and the device pointer come from
    // it. The device belongs to the renderer and is only borrowed here.
    if (std::getenv("M1_CPU_EDGE") || !c.renderer) return false;
    const char* name = SDL_GetRendererName(c.renderer);
    if (!name || std::string_view(name) != "gpu") return false;
    c.device = static_cast<SDL_GPUDevice*>(SDL_GetPointerProperty(SDL_GetRendererProperties(c.renderer),
                                                                  SDL_PROP_RENDERER_GPU_DEVICE_POINTER, nullptr));
    if (!c.device) return false;
    // Only the SPIR-V form is built here; a device that takes DXIL or Metal
    // source only gets no edge pass (the CPU smooths the edges).
    if (!(SDL_GetGPUShaderFormats(c.device) & SDL_GPU_SHADERFORMAT_SPIRV)) return false;
    c.edge_shader = make_spirv_fragment_shader(c.device, edge_smooth_frag, sizeof(edge_smooth_frag), 2, 0);
    if (!c.edge_shader) return false;
    SDL_GPUSamplerCreateInfo sampler{};
    // Nearest filtering hands the shader exact pixels without mixing neighbours, and clamping
    // makes a lookup past the border return the edge pixel.
    sampler.min_filter = sampler.mag_filter = SDL_GPU_FILTER_NEAREST;
    sampler.mipmap_mode = SDL_GPU_SAMPLERMIPMAPMODE_NEAREST;
    sampler.address_mode_u = sampler.address_mode_v = sampler.address_mode_w = SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
    c.edge_sampler = SDL_CreateGPUSampler(c.device, &sampler);
    // compose_parts_on_gpu takes a present shader to mean the pass is ready, so the shader can't
    // stay behind without its sampler.
    if (!c.edge_sampler) {
        SDL_ReleaseGPUShader(c.device, c.edge_shader);
        c.edge_shader = nullptr;
        return false;
    }
    return true;
}

void release_edge_pass(gpu_compositor& c) {
    // The render states were made with the shader and the sampler, so they are destroyed before
    // those two.
    for (gpu_compositor::edge_state& e : c.edge_states) {
        if (e.state) SDL_DestroyGPURenderState(e.state);
        e = {};
    }
    if (c.device && c.edge_sampler) SDL_ReleaseGPUSampler(c.device, c.edge_sampler);
    if (c.device && c.edge_shader) SDL_ReleaseGPUShader(c.device, c.edge_shader);
    c.edge_sampler = nullptr;
    c.edge_shader = nullptr;
}

bool compose_parts_on_gpu(gpu_compositor& c, const gpu_parts& parts, int W, int H, bool linear) {
    if (!c.renderer) return SDL_SetError("no renderer");
    // A limit of 0 means it isn't known, and nothing is refused for its size. Images without
    // pixels are not looked at, since they are not uploaded either.
    if (c.gpu_max > 0) {
        for (const part_image& image : parts.images)
            if (image.pixels && (image.width > c.gpu_max || image.height > c.gpu_max))
                return SDL_SetError("a %dx%d part is larger than this GPU's %d", image.width, image.height, c.gpu_max);
        if (W > c.gpu_max || H > c.gpu_max)
            return SDL_SetError("a %dx%d picture is larger than this GPU's %d", W, H, c.gpu_max);
    }
    if (!c.target || c.target_width != W || c.target_height != H) {
        // A new picture size: none of the textures fits any more.
        release_gpu_composition(c);
        c.target = make_texture(c, SDL_TEXTUREACCESS_TARGET, W, H, SDL_BLENDMODE_NONE, SDL_SCALEMODE_NEAREST);
        if (!c.target) return false;
        c.target_width = W;
        c.target_height = H;
    }
    // The mode matters when the finished target is itself drawn at another size. It is set for
    // every picture because linear can change while the size, and so the texture, stays the same.
    SDL_SetTextureScaleMode(c.target, linear ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
    // Uploads and the edge pass's preparations come before the render target is switched, so the
    // early returns up to there have nothing to restore.
    for (int slot = 0; slot < gpu_parts::slot_count; ++slot)
        if (parts.images[static_cast<size_t>(slot)].pixels && !upload_slot(c, parts, slot)) return false;

    // The pass needs the 3D in one of the two textures, parts that ask for it, and a shader that
    // could be made. Otherwise the placements are drawn directly into the target.
    const bool edge_pass = (parts.target_3d == 0 || parts.target_3d == 1) && parts.host_edge && c.edge_shader;
    if (edge_pass) {
        if (!c.tex3d[static_cast<size_t>(parts.target_3d)]) return SDL_SetError("no texture for the GPU's 3D");
        if (!c.edge_source || c.edge_width != W || c.edge_height != H) {
            destroy(c.edge_source);
            c.edge_source = make_texture(c, SDL_TEXTUREACCESS_TARGET, W, H, SDL_BLENDMODE_NONE, SDL_SCALEMODE_NEAREST);
            if (!c.edge_source) return false;
            c.edge_width = W;
            c.edge_height = H;
        }
        if (!edge_state_for(c, parts.target_3d)) return false;
    }
    SDL_Texture* previous = SDL_GetRenderTarget(c.renderer);
    const bool drawn = draw_placements(c, parts, W, H, edge_pass);
    // The message is copied before the cleanup calls, which could replace it, and set again below
    // so the caller logs the real cause.
    const std::string error = drawn ? std::string() : SDL_GetError();
    SDL_SetRenderDrawBlendMode(c.renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderTarget(c.renderer, previous);
    if (!drawn) SDL_SetError("%s", error.c_str());
    return drawn;
}

// Shrinks with linear filtering, which mixes at most four texels per pixel. Halving a picture
// averages each 2 x 2 block, but a larger step would skip texels, so factors from 3 up go through
// an intermediate of twice the display size. At factor 4, a 1984 x 1536 target goes to 992 x 768
// and then to 496 x 384.
bool draw_scaled(gpu_compositor& c, int factor, int width, int height) {
    if (factor < 2 || !c.target) return true;
    if (!c.scaled || c.scaled_width != width || c.scaled_height != height) {
        // The intermediate's size follows from the display size, so it goes too and is made again
        // when a factor needs it.
        destroy(c.scaled);
        destroy(c.intermediate);
        c.scaled = make_texture(c, SDL_TEXTUREACCESS_TARGET, width, height, SDL_BLENDMODE_NONE, SDL_SCALEMODE_LINEAR);
        if (!c.scaled) return false;
        c.scaled_width = width;
        c.scaled_height = height;
    }
    if (factor >= 3 && !c.intermediate) {
        c.intermediate =
            make_texture(c, SDL_TEXTUREACCESS_TARGET, 2 * width, 2 * height, SDL_BLENDMODE_NONE, SDL_SCALEMODE_LINEAR);
        if (!c.intermediate) return false;
    }
    // The target's own mode is put back at the end, because it may be shown unscaled later and
    // compose_parts_on_gpu chose it for that.
    SDL_ScaleMode before = SDL_SCALEMODE_NEAREST;
    SDL_GetTextureScaleMode(c.target, &before);
    SDL_SetTextureScaleMode(c.target, SDL_SCALEMODE_LINEAR);
    SDL_Texture* previous = SDL_GetRenderTarget(c.renderer);
    bool ok = true;
    if (factor >= 3) {
        ok = SDL_SetRenderTarget(c.renderer, c.intermediate) && SDL_RenderTexture(c.renderer, c.target, nullptr, nullptr);
        ok = ok && SDL_SetRenderTarget(c.renderer, c.scaled) &&
             SDL_RenderTexture(c.renderer, c.intermediate, nullptr, nullptr);
    } else {
        ok = SDL_SetRenderTarget(c.renderer, c.scaled) && SDL_RenderTexture(c.renderer, c.target, nullptr, nullptr);
    }
    // Restored whether or not the steps above worked, so a failure doesn't leave later drawing
    // going into one of these textures.
    SDL_SetRenderTarget(c.renderer, previous);
    SDL_SetTextureScaleMode(c.target, before);
    return ok;
}

// Has to be given the factor that draw_scaled got. Without a scaled texture it falls back to the
// target at full size.
SDL_Texture* presented_texture(const gpu_compositor& c, int factor) {
    return factor >= 2 && c.scaled ? c.scaled : c.target;
}

bool read_render_target(gpu_compositor& c) {
    // Emptied first, so after a failure the callers' size check can't mistake an older picture for
    // this one.
    c.pixels.clear();
    if (!c.target) return SDL_SetError("nothing composed");
    SDL_Texture* previous = SDL_GetRenderTarget(c.renderer);
    SDL_Surface* shot = SDL_SetRenderTarget(c.renderer, c.target) ? SDL_RenderReadPixels(c.renderer, nullptr) : nullptr;
    SDL_SetRenderTarget(c.renderer, previous);
    if (!shot) return false;
    // The renderer chooses the format of what it reads back; converting gives each pixel as
    // 0xRRGGBB in the low 24 bits, the layout the comparisons use.
    SDL_Surface* rgb = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_XRGB8888);
    SDL_DestroySurface(shot);
    if (!rgb) return false;
    c.pixels.resize(static_cast<size_t>(rgb->w) * static_cast<size_t>(rgb->h));
    for (int y = 0; y < rgb->h; ++y) {
        // A surface's pitch is in bytes and may be larger than the width, so rows are copied one
        // at a time into the tightly packed buffer.
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(rgb->pixels) + y * rgb->pitch);
        uint32_t* out = c.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(rgb->w);
        for (int x = 0; x < rgb->w; ++x) out[x] = row[x] & 0xFFFFFF;
    }
    SDL_DestroySurface(rgb);
    return true;
}

bool make_gpu3d_textures(gpu_compositor& c, gpu3d& backend, int width, int height, bool log_failure) {
    // The wrappers are kept only while size and target generation both match. The generation
    // catches targets that were made anew at the same size, when the old wrappers would point at
    // the wrong textures.
    if (c.tex3d[0] && c.tex3d_width == width && c.tex3d_height == height &&
        c.tex3d_generation == backend.target_generation())
        return true;
    destroy_gpu3d_textures(c);
    bool ok = backend.make_targets(width, height, 2);
    for (int i = 0; ok && i < 2; ++i) {
        SDL_PropertiesID props = SDL_CreateProperties();
        SDL_SetNumberProperty(props, SDL_PROP_TEXTURE_CREATE_FORMAT_NUMBER, SDL_PIXELFORMAT_ABGR8888);
        SDL_SetNumberProperty(props, SDL_PROP_TEXTURE_CREATE_ACCESS_NUMBER, SDL_TEXTUREACCESS_STATIC);
        SDL_SetNumberProperty(props, SDL_PROP_TEXTURE_CREATE_WIDTH_NUMBER, width);
        SDL_SetNumberProperty(props, SDL_PROP_TEXTURE_CREATE_HEIGHT_NUMBER, height);
        SDL_SetPointerProperty(props, SDL_PROP_TEXTURE_CREATE_GPU_TEXTURE_POINTER, backend.target_texture(i));
        SDL_Texture* t = SDL_CreateTextureWithProperties(c.renderer, props);
        SDL_DestroyProperties(props);
        if (!t) {
            ok = false;
            break;
        }
        // Stored before the checks below, so that destroy_gpu3d_textures also frees a texture that
        // fails them.
        c.tex3d[static_cast<size_t>(i)] = t;
        // A renderer may ignore the texture it was given and make one of its
        // own, which the 3D never draws into.
        const void* wrapped = SDL_GetPointerProperty(SDL_GetTextureProperties(t), SDL_PROP_TEXTURE_GPU_TEXTURE_POINTER,
                                                     nullptr);
        if (wrapped != backend.target_texture(i)) {
            ok = SDL_SetError("the renderer made a texture of its own instead of wrapping the 3D's target");
            break;
        }
        if (!SDL_SetTextureBlendMode(t, c.layer_blend) || !SDL_SetTextureScaleMode(t, SDL_SCALEMODE_NEAREST)) {
            ok = false;
            break;
        }
    }
    // The caller asked for silence: the textures are freed and false is returned as below, without
    // the log line.
    if (!ok && !log_failure) {
        destroy_gpu3d_textures(c);
        return false;
    }
    if (!ok) {
        m1::log_line("the 3D on the GPU: no %dx%d textures on the renderer for it (%s): its pictures come back to the "
                     "CPU from now on\n",
                     width, height, SDL_GetError());
        destroy_gpu3d_textures(c);
        return false;
    }
    // Recorded only once both textures are ready, so a failed attempt can't pass the reuse test at
    // the top.
    c.tex3d_width = width;
    c.tex3d_height = height;
    c.tex3d_generation = backend.target_generation();
    return true;
}

void destroy_gpu3d_textures(gpu_compositor& c) {
    for (SDL_Texture*& t : c.tex3d) destroy(t);
    c.tex3d_width = c.tex3d_height = 0;
    c.tex3d_generation = 0;
}

void preload_sky_texture(gpu_compositor& c, const gpu_image& image, int64_t budget) {
    // Fills the spare texture a few rows per call, so a large image doesn't cost one picture a
    // long upload. upload_slot swaps it in when that image is wanted and all its rows are there.
    if (!c.renderer || !image.pixels || image.width <= 0 || image.height <= 0) return;
    if (c.gpu_max > 0 && (image.width > c.gpu_max || image.height > c.gpu_max)) return;
    const uint64_t started = SDL_GetTicksNS();
    // Runs on every return from here on, so the time is also counted when the texture can't be
    // made or nothing is missing.
    const m1::scope_exit timed{[&] { c.handover_ns += SDL_GetTicksNS() - started; }};
    gpu_compositor::spare_texture& s = c.spare;
    const int64_t identity = static_cast<int64_t>(image.identity);
    // Another image or size drops the spare and its partly filled rows. This also replaces the old
    // texture that upload_slot left behind with generation -1.
    if (!s.texture || s.generation != identity || s.width != image.width || s.height != image.height) {
        destroy(s.texture);
        s = {};
        s.texture = make_texture(c, SDL_TEXTUREACCESS_STREAMING, image.width, image.height, c.layer_blend,
                                 SDL_SCALEMODE_NEAREST);
        if (!s.texture) return;
        s.width = image.width;
        s.height = image.height;
        s.generation = identity;
    }
    const int missing = s.height - s.rows;
    if (missing <= 0) return;
    // The budget is in pixels: 10000 at a width of 512 allows 19 rows. At least one row is sent,
    // so a budget smaller than a row still gets to the end.
    const int rows = static_cast<int>(std::clamp<int64_t>(budget / image.width, 1, missing));
    const part_image rows_of{image.pixels, image.width, image.height, image.pitch, image.identity};
    // The row count moves on only after a successful upload, so the same rows are tried again on
    // the next call.
    if (upload(c, s.texture, rows_of, {0, s.rows, image.width, s.rows + rows})) s.rows += rows;
}

void note_failed_scale(gpu_compositor& c, int scale) { c.failed_scales.insert(scale); }

// Judges the start-up test by an absolute number of pixels beyond rounding, not by a share of the
// picture. The reason is written only when false is returned.
bool composition_matches(const uint32_t* gpu, const uint32_t* cpu, size_t count, std::string& reason) {
    size_t differing = 0, beyond = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t a = gpu[i] & 0xFFFFFF, b = cpu[i] & 0xFFFFFF;
        if (a == b) continue;
        ++differing;
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) >
                composition_rounding) {
                ++beyond;
                // One bad channel is enough, so a pixel counts once however many channels are off.
                break;
            }
    }
    if (beyond > composition_beyond_allowed) {
        reason = std::to_string(beyond) + " of " + std::to_string(count) +
                 " pixels differ from the CPU's by more than rounding";
        return false;
    }
    if (differing > 0)
        m1::log_line("pictures put together on the GPU: %zu of %zu pixels differ from the CPU's by rounding (%zu by "
                     "more than %d, up to %zu kept): kept\n",
                     differing, count, beyond, composition_rounding, composition_beyond_allowed);
    return true;
}

namespace {

// Two fixed number sequences for the test pictures. Unsigned arithmetic wraps at 32 bits by
// definition, so every machine gets the same pixels.
uint32_t step_a(uint32_t s) { return s * 1664525u + 1013904223u; }
uint32_t step_b(uint32_t s) { return s * 389569705u + 1196435762u; }

// Each pixel either nothing drawn (p percent of them) or a colour.
void sparse_fill(std::vector<uint32_t>& pixels, uint32_t& s, uint32_t p) {
    for (uint32_t& px : pixels) {
        // The choice uses step_a and the colour step_b from the same state, and bits from 8 up
        // because the low bits of such sequences repeat quickly. Shifting the colour down by 8
        // leaves its top byte 0, which layer_blend treats as opaque.
        const uint32_t c = step_a(s);
        if ((c >> 8) % 100 < p) {
            px = undrawn_pixel;
            s = c;
        } else {
            s = step_b(s);
            px = s >> 8;
        }
    }
}

void colour_fill(std::vector<uint32_t>& pixels, uint32_t& s) {
    for (uint32_t& px : pixels) {
        s = step_b(s);
        px = s >> 8;
    }
}

void paint_rectangles(std::vector<uint32_t>& frame, uint32_t& s, int count) {
    constexpr int W = composition_test_frame::width, H = composition_test_frame::height;
    for (int i = 0; i < count; ++i) {
        // Position and size all come from the same s, which moves on only after the four are
        // drawn. Rectangles are 1 to 40 rows by 1 to 60 columns and are cut at the picture's
        // edges.
        const int top = static_cast<int>((step_b(s) >> 8) % H);
        const int rows = 1 + static_cast<int>((step_b(step_b(s)) >> 8) % 40);
        const int left = static_cast<int>((step_a(s) >> 8) % W);
        const int columns = 1 + static_cast<int>((step_a(step_b(s)) >> 8) % 60);
        s = step_a(step_b(step_b(s)));
        for (int y = top; y < std::min(top + rows, H); ++y)
            for (int x = left; x < std::min(left + columns, W); ++x) frame[static_cast<size_t>(y * W + x)] = s >> 8;
    }
}

part_placement placed(int32_t image, part_area src, part_area dst) {
    part_placement p;
    p.image = image;
    p.src = src;
    p.dst = dst;
    return p;
}

part_placement solid(uint32_t colour, part_area dst) {
    part_placement p;
    p.dst = dst;
    p.colour = colour;
    return p;
}

} // namespace

composition_test_frame::composition_test_frame() {
    const auto make = [&](int slot, int w, int h) -> std::vector<uint32_t>& {
        images[static_cast<size_t>(slot)].assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
        return images[static_cast<size_t>(slot)];
    };
    colour_fill(make(0, 84, 48), s);
    sparse_fill(make(1, 128, 112), s, 40);
    sparse_fill(make(4, 64, 48), s, 50);
    std::vector<uint32_t>& five = make(5, 64, 48);
    sparse_fill(five, s, 80);
    // Gives the drawn pixels a top byte from 0 to 254, so this layer tests the partial blends as
    // well as opaque pixels.
    for (uint32_t& px : five)
        if (px != undrawn_pixel) {
            s = step_a(s);
            px = (px & 0xFFFFFF) | ((s >> 8) % 255) << 24;
        }
    colour_fill(make(6, 300, 20), s);
    std::vector<uint32_t>& frame = make(7, width, height);
    // The pixels all become undrawn, but s still takes one step for each. Leaving the steps out
    // would change every rectangle painted below.
    for (uint32_t& px : frame) {
        s = step_a(s);
        px = undrawn_pixel;
    }
    paint_rectangles(frame, s, 12);

    // The parts point into the vectors in images, so those must not be resized afterwards and a
    // copied frame would still point at the first one's pixels. Slots 2 and 3 stay empty and get
    // no part.
    const int sizes[][2] = {{84, 48}, {128, 112}, {0, 0}, {0, 0}, {64, 48}, {64, 48}, {300, 20}, {width, height}};
    for (int slot = 0; slot < 8; ++slot)
        if (!images[static_cast<size_t>(slot)].empty())
            parts.images[static_cast<size_t>(slot)] = {images[static_cast<size_t>(slot)].data(), sizes[slot][0],
                                                       sizes[slot][1], sizes[slot][0], 1};
    const part_area all{0, 0, width, height};
    auto& list = parts.placements;
    list.push_back(solid(0x123456, all));
    list.push_back(placed(0, {0, 0, 84, 48}, all));
    list.push_back(placed(1, {32, 32, 66, 48}, all));
    // Three times enlarged from a corner outside the picture and limited to columns 30 to 221,
    // which tests the clipping in covered.
    part_placement limited = placed(1, {0, 0, 128, 112}, {-73, -101, 384, 336});
    limited.first_column = 30;
    limited.end_column = 222;
    list.push_back(limited);
    // Twenty strips one row high, each shifted on its own: strip 8 starts at source x 56 % 50 = 6
    // and lands at x 24, y 33.
    for (int j = 0; j < 20; ++j)
        list.push_back(placed(6, {float((7 * j % 256) % 50), float(j), 126, 1}, {float(3 * j), float(3 * j + 9), 126, 1}));
    list.push_back(placed(4, {0, 0, 64, 48}, {30, 0, 192, 144}));
    list.push_back(placed(7, all, all));
    list.push_back(placed(5, {0, 0, 64, 48}, {30, 0, 192, 144}));
    list.push_back(solid(0, {0, 0, 30, 144}));
    list.push_back(solid(0, {222, 0, 30, 144}));
}

void composition_test_frame::second_pass() {
    paint_rectangles(images[7], s, 6);
    // Some of the new rectangles may fall outside these two areas, and those pixels must not show
    // up. That tests the frame slot's partial update.
    parts.updates = {{0, 0, 252, 48}, {63, 72, 126, 144}};
    for (uint32_t& px : images[4]) {
        uint32_t t = step_a(s);
        if (((t >> 8) & 3) == 0) {
            t = step_b(s);
            px = t >> 8;
        }
        s = t;
    }
    // Slot 4 changed in about a quarter of its pixels, and the new number is what makes
    // upload_slot send it again. The other slots keep generation 1 and should be reused.
    parts.images[4].generation = 2;
}

bool test_gpu_composition(gpu_compositor& c, std::string& reason) {
    composition_test_frame frame;
    constexpr int W = composition_test_frame::width, H = composition_test_frame::height;
    constexpr size_t count = size_t(W) * size_t(H);
    std::vector<uint32_t> cpu;
    std::vector<uint32_t> kept;  // slot 7 as the first pass left it
    bool passed = true;
    // Starts without textures, so the first pass tests making them and the second tests updating
    // them.
    release_gpu_composition(c);
    for (int pass = 1; passed && pass <= 2; ++pass) {
        if (pass == 2) {
            frame.second_pass();
        }
        if (!compose_parts_on_gpu(c, frame.parts, W, H, false)) {
            reason = std::string("couldn't put the picture together (") + SDL_GetError() + ")";
            passed = false;
            break;
        }
        if (!read_render_target(c) || c.pixels.size() != count) {
            reason = std::string("couldn't read the picture back (") + SDL_GetError() + ")";
            passed = false;
            break;
        }
        // A copy, so that swapping in other frame pixels for the CPU doesn't touch the parts given
        // to the GPU.
        gpu_parts reference = frame.parts;
        std::vector<uint32_t> seen;
        if (pass == 1) {
            kept = frame.images[7];
        } else {
            // Only the changed rectangles reach the screen.
            seen = kept;
            for (const part_rect& r : frame.parts.updates)
                for (int y = r.y0; y < r.y1; ++y)
                    for (int x = r.x0; x < r.x1; ++x)
                        seen[static_cast<size_t>(y * W + x)] = frame.images[7][static_cast<size_t>(y * W + x)];
            // seen has to outlive compose_cpu, which reads through this pointer; it lasts until
            // the end of the pass.
            reference.images[7].pixels = seen.data();
        }
        model1::compose_cpu(reference, W, H, cpu);
        passed = composition_matches(c.pixels.data(), cpu.data(), count, reason);
    }
    release_gpu_composition(c);
    c.pixels.clear();
    c.pixels.shrink_to_fit();
    return passed;
}

composition_race race_composition(gpu_compositor& c, SDL_Renderer* renderer, int width, int height) {
    composition_race race;
    if (width <= 0 || height <= 0) return race;
    const size_t count = size_t(width) * size_t(height);
    std::vector<uint32_t> layer(count), frame(count);
    uint32_t s = 0x2545F491u;
    for (size_t i = 0; i < count; ++i) {
        s = s * 1664525u + 1013904223u;
        // The top three bits give eight kinds: one in eight pixels is undrawn, one in eight has
        // the top byte 0x80 and is blended, and the other six are opaque.
        const uint32_t kind = s >> 29;
        layer[i] = kind == 0 ? undrawn_pixel : ((s >> 4) & 0xFFFFFF) | (kind == 1 ? 0x80000000u : 0u);
        frame[i] = (i / size_t(width)) % 3 == 0 ? undrawn_pixel : (s & 0xFFFFFF);
    }
    gpu_parts parts;
    parts.images[gpu_parts::back_composite] = {layer.data(), width, height, width, 1};
    parts.images[gpu_parts::frame] = {frame.data(), width, height, width, 1};
    part_placement background;
    background.dst = {0.0f, 0.0f, float(width), float(height)};
    background.colour = 0x102030;
    parts.placements = {background, full_placement(gpu_parts::back_composite, width, height, 1),
                        full_placement(gpu_parts::frame, width, height, 1)};
    // The CPU's picture has to reach the GPU to be shown, so its time includes the upload into
    // this texture.
    SDL_Texture* upload = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!upload) return race;
    release_gpu_composition(c);
    const auto ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
    std::vector<uint32_t> cpu;
    constexpr int rounds = 4;
    bool ok = true;
    // Round 0 makes the textures and warms both up; it isn't counted.
    for (int round = 0; ok && round <= rounds; ++round) {
        // A new 3D picture every round, uploaded whole as a pass's would be.
        parts.whole_update = true;
        // Starts at 2, one above the generation set earlier. The back layer keeps its 1, so it is
        // uploaded in round 0 and then reused, while the frame is sent every round.
        parts.images[gpu_parts::frame].generation = uint64_t(round) + 2;
        const auto t0 = std::chrono::steady_clock::now();
        // Reading the picture back makes the renderer finish its drawing, so the time covers the
        // real work and not just the queueing; the copy itself is counted too.
        ok = compose_parts_on_gpu(c, parts, width, height, false) && read_render_target(c);
        const auto t1 = std::chrono::steady_clock::now();
        model1::compose_cpu(parts, width, height, cpu);
        SDL_UpdateTexture(upload, nullptr, cpu.data(), width * 4);
        SDL_FlushRenderer(renderer);
        const auto t2 = std::chrono::steady_clock::now();
        if (round > 0) {
            // Dividing by the number of counted rounds while adding gives the mean of rounds 1 to
            // 4.
            race.gpu_ms += ms(t0, t1) / rounds;
            race.cpu_ms += ms(t1, t2) / rounds;
        }
    }
    SDL_DestroyTexture(upload);
    release_gpu_composition(c);
    c.pixels.clear();
    c.pixels.shrink_to_fit();
    // False when any round failed. The times may then hold only part of the rounds, so ran has to
    // be tested before they are compared.
    race.ran = ok;
    return race;
}
