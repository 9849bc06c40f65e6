/*
 * Places each view's picture in its window and looks after the SDL textures drawn there. An area
 * is narrowed in steps, from window to centred group, to the view's share, to the letterboxed
 * picture, and the screen filter covers that last rectangle in whole pixels. The GPU target
 * textures and the filter textures are kept between frames and remade only when their size, mode
 * or generation no longer matches. When the GPU targets can't be wrapped, the cabinet is switched
 * to readback for good rather than tried again each frame.
 */
#include "link/view_pictures.h"

#include "host/png_writer.h"
#include "host/presentation.h"
#include "host/split_screen.h"
#include "render3d/gpu3d.h"
#include "video/row_pool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

int round_half_away(double v) { return static_cast<int>(std::lround(v)); }

// The filter's own blend: twice the product of picture and filter, the
// picture's alpha kept, so a texel of 128 leaves the picture as it was.
SDL_BlendMode doubling_blend() {
    // SDL adds source times destination to destination times source. A picture value of 200 under
    // a texel of 64 becomes 2 x 200 x 64 / 255, about 100.
    return SDL_ComposeCustomBlendMode(SDL_BLENDFACTOR_DST_COLOR, SDL_BLENDFACTOR_SRC_COLOR, SDL_BLENDOPERATION_ADD,
                                      SDL_BLENDFACTOR_ZERO, SDL_BLENDFACTOR_ONE, SDL_BLENDOPERATION_ADD);
}

void clear_filter(screen_filter_state& f) {
    if (f.texture) SDL_DestroyTexture(f.texture);
    // Size and mode are reset with the pointer, so the next draw sees a mismatch and builds a new
    // texture.
    f = {};
}

} // namespace

SDL_Rect fit_aspect_rect(cabinet_layout layout, int width, int height, int view, int count, bool monitor_shares,
                         float aspect) {
    if (width <= 0 || height <= 0) return {0, 0, 0, 0};
    double a = aspect;
    // Written as a negation so that NaN lands here along with zero and negative values. The
    // window's own shape is then used within limits: 1920x1080 is filled whole, while 1000x1000 is
    // raised to 4:3 and gets a 1000x750 group.
    if (!(a > 0.0)) a = std::clamp(static_cast<double>(width) / height, 4.0 / 3.0, 32.0 / 9.0);
    double group_w = width, group_h = height, x = 0.0, y = 0.0;
    // A window too wide for the aspect gets bars left and right: 2560x1080 at 16:9 gives a 1920
    // wide group starting at x 320. Otherwise the bars go above and below.
    if (width > a * height) {
        group_w = a * height;
        x = (width - group_w) / 2.0;
    } else {
        group_h = width / a;
        y = (height - group_h) / 2.0;
    }
    const viewport_rect r = split_screen_viewport(static_cast<int>(layout), round_half_away(group_w),
                                                  round_half_away(group_h), view, count, monitor_shares);
    // The split is computed as if the group began at the origin, so the centring offset is added
    // to each view afterwards.
    return {r.x + round_half_away(x), r.y + round_half_away(y), r.w, r.h};
}

// Centres the largest picture of the given aspect in the area: 960x1080 at 4:3 gives 960x720, 180
// down. The aspect must be above zero, as it is a divisor. Fractions are kept for the caller to
// round.
SDL_FRect letterbox_rect(SDL_Rect area, float aspect) {
    if (area.w <= 0 || area.h <= 0) return {0, 0, 0, 0};
    const float aw = static_cast<float>(area.w), ah = static_cast<float>(area.h);
    if (aw > ah * aspect) {
        const float w = ah * aspect;
        return {static_cast<float>(area.x) + (aw - w) / 2.0f, static_cast<float>(area.y), w, ah};
    }
    const float h = aw / aspect;
    return {static_cast<float>(area.x), static_cast<float>(area.y) + (ah - h) / 2.0f, aw, h};
}

SDL_Texture* make_picture_texture(SDL_Renderer* renderer, int width, int height) {
    SDL_Texture* t =
        SDL_CreateTexture(renderer, picture_texture_format(renderer), SDL_TEXTUREACCESS_STREAMING, width, height);
    // Blending is off so that the picture replaces what lies under it, whatever its alpha bytes
    // hold. If that can't be set the texture is destroyed, leaving null as the one sign of
    // failure; otherwise the caller owns it.
    if (t && !SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE)) {
        SDL_DestroyTexture(t);
        return nullptr;
    }
    return t;
}

void free_display_textures(session_cabinet& c) {
    // The compositor's references are the cabinet's textures: they go once.
    gpu_compositor& g = c.composition.compositor;
    g.tex3d = {};
    g.tex3d_width = g.tex3d_height = 0;
    g.tex3d_generation = 0;
    for (SDL_Texture*& t : c.target_textures.textures)
        if (t) c.release_calls.destroy_texture(t);
    // This also clears the recorded size and generation, so make_display_texture can't take the
    // freed set for a current one.
    c.target_textures = {};
}

void make_display_texture(session_cabinet& c) {
    if (!c.gpu_3d || !c.gpu_3d_shared || !c.composes || !c.gpu3d_target_mode || !c.gpu3d_renderer) return;
    const int width = c.frame_picture.width, height = c.frame_picture.height;
    gpu3d& back_end = *c.gpu3d_renderer;
    const cabinet_target_textures& t = c.target_textures;
    // The first texture stands for the whole set. A changed generation forces a rebuild even at
    // the same size, because the old textures wrap targets the back end has since replaced.
    if (t.textures[0] && t.width == width && t.height == height && t.generation == back_end.target_generation()) return;
    free_display_textures(c);
    gpu_compositor& g = c.composition.compositor;
    // A stand-in for a renderer that can't wrap the targets, which the test
    // machines' drivers all can.
    const bool made = std::getenv("M1_TEST_FAIL_WRAP") ? SDL_SetError("M1_TEST_FAIL_WRAP")
                                                        : make_gpu3d_textures(g, back_end, width, height, false);
    if (!made) {
        std::fprintf(stderr, "two cabinets: no %dx%d renderer textures for the GPU's 3D (%s); using readback\n", width,
                     height, SDL_GetError());
        free_display_textures(c);
        // With these flags off the guard at the top returns at once on later calls, so the message
        // is printed once and not every frame.
        c.gpu3d_target_mode = false;
        c.gpu_3d_shared = false;
        return;
    }
    c.target_textures.textures = g.tex3d;
    c.target_textures.width = width;
    c.target_textures.height = height;
    c.target_textures.generation = back_end.target_generation();
}

// False means that SDL failed. A view without a cabinet, a filter or any visible area has nothing
// to draw and answers true.
bool draw_view_filter(session_state& s, SDL_Renderer* renderer, int view, SDL_Rect viewport, float aspect) {
    if (view < 0 || view >= session_slots || !s.cabinets[view]) return true;
    session_cabinet& c = *s.cabinets[view];
    const int mode = c.settings.screen_filter;
    if (mode != 1 && mode != 2) return true;
    if (!c.display) return true;
    const SDL_FRect area = letterbox_rect(viewport, aspect);
    const int left = round_half_away(area.x), top = round_half_away(area.y);
    // Both edges are rounded and then subtracted, so the filter ends on the pixel where the
    // picture's edge rounds. With x 0.4 and width 100.4 the edges are 0 and 101, giving 101;
    // rounding the width alone would give 100.
    const int width = round_half_away(static_cast<double>(area.x) + area.w) - left;
    const int height = round_half_away(static_cast<double>(area.y) + area.h) - top;
    if (width <= 0 || height <= 0) return true;

    // The display keeps one filter per view, so split views of different sizes don't rebuild each
    // other's texture every frame.
    screen_filter_state& f = c.display->filters[static_cast<size_t>(view)];
    if (!f.texture || f.width != width || f.height != height || f.mode != mode) {
        clear_filter(f);
        f.texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, width, height);
        if (!f.texture) {
            std::fprintf(stderr, "two cabinets: screen filter texture: %s\n", SDL_GetError());
            return false;
        }
        f.width = width;
        f.height = height;
        f.mode = mode;
        // Without the doubling blend the filter is a plain multiply, which
        // darkens the picture a little more.
        const bool custom = SDL_SetTextureBlendMode(f.texture, doubling_blend());
        // Only when both blend modes are refused does the filter fail. The outcome in custom also
        // goes to the texel maker, as the same values would look different under the other blend.
        if (!custom && !SDL_SetTextureBlendMode(f.texture, SDL_BLENDMODE_MOD)) {
            std::fprintf(stderr, "two cabinets: screen filter blend mode: %s\n", SDL_GetError());
            clear_filter(f);
            return false;
        }
        const std::vector<uint32_t> texels = screen_filter_texels(width, height, mode, custom, row_pool::get());
        if (!SDL_UpdateTexture(f.texture, nullptr, texels.data(), width * 4) ||
            !SDL_SetTextureScaleMode(f.texture, SDL_SCALEMODE_NEAREST)) {
            std::fprintf(stderr, "two cabinets: screen filter upload: %s\n", SDL_GetError());
            // The size and mode were recorded before the upload. Unless they are cleared, the next
            // frame would take this unfinished texture as ready.
            clear_filter(f);
            return false;
        }
    }
    // The target has the same whole-pixel size as the texture, so each texel covers one pixel and
    // the filter's pattern isn't stretched.
    const SDL_FRect target{static_cast<float>(left), static_cast<float>(top), static_cast<float>(width),
                           static_cast<float>(height)};
    if (!SDL_RenderTexture(renderer, f.texture, nullptr, &target)) {
        std::fprintf(stderr, "two cabinets: screen filter draw: %s\n", SDL_GetError());
        return false;
    }
    return true;
}

bool save_screenshot(SDL_Renderer* renderer, const std::string& path) {
    // Reads the renderer's current target, so it has to run after the drawing and before the
    // present, which leaves the back buffer's contents undefined.
    SDL_Surface* shot = SDL_RenderReadPixels(renderer, nullptr);
    if (!shot) {
        std::fprintf(stderr, "two cabinets: screenshot readback: %s\n", SDL_GetError());
        return false;
    }
    // The readback's pixel format depends on the renderer. Converting it gives the fixed 32-bit
    // layout that the copy below relies on.
    SDL_Surface* rgb = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_XRGB8888);
    SDL_DestroySurface(shot);
    if (!rgb) {
        std::fprintf(stderr, "two cabinets: screenshot conversion: %s\n", SDL_GetError());
        return false;
    }
    std::vector<uint32_t> pixels(static_cast<size_t>(rgb->w) * static_cast<size_t>(rgb->h));
    for (int y = 0; y < rgb->h; ++y) {
        // Surface rows may be padded, so each is found by the pitch in bytes and copied into a
        // tightly packed buffer. A 100 pixel row needs 400 bytes, but the next may start further
        // on.
        const auto* row = static_cast<const uint8_t*>(rgb->pixels) + static_cast<ptrdiff_t>(y) * rgb->pitch;
        std::copy_n(reinterpret_cast<const uint32_t*>(row), rgb->w, pixels.data() + static_cast<size_t>(y) * rgb->w);
    }
    const bool written = write_png(path, pixels.data(), rgb->w, rgb->h);
    SDL_DestroySurface(rgb);
    if (!written) std::fprintf(stderr, "two cabinets: could not save screenshot %s\n", path.c_str());
    return written;
}

std::string player_label(int slot) { return "Player " + std::to_string(slot + 1); }
