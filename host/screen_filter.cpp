/*
 * Draws a screen mask over the picture as one texture that multiplies it. draw_screen_filter
 * rebuilds the texture only when the size or mode changes: make_screen_filter_job fixes line
 * depth, period and brightness, and the row pool fills separate rows from that shared job. Whether
 * the renderer accepts the doubling blend is settled before the texels are made, because their
 * brightness depends on it. The state doesn't record its renderer, so release_screen_filter has to
 * run before that renderer is destroyed or replaced.
 */
#include "host/screen_filter.h"

#include "common/log.h"
#include "video/row_pool.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;

double row_gain(const screen_filter_job& f, int y) {
    // With period 3 and depth -0.6 the rows gain 0.7, 1.0 and 0.7. A period of 2 taken at row
    // centres would give u = 0.25 and 0.75, whose sines are equal, so no lines would show;
    // two_rows uses 0 and 0.5 instead, for gains of 1 + depth and 1.
    const double u = f.two_rows ? (y % 2) * 0.5 : ((y % f.period) + 0.5) / f.period;
    return 1.0 + f.depth * (1.0 + std::sin(-pi * u));
}

// Gains of red, green and blue at (x, y).
void gains(const screen_filter_job& f, int x, int y, double out[3]) {
    const double r = row_gain(f, y);
    if (f.mode != 2) {
        out[0] = out[1] = out[2] = r;
        return;
    }
    const double dx = 2.0 * (x + 0.5) / f.width - 1.0, dy = 2.0 * (y + 0.5) / f.height - 1.0;
    const double q = std::min(1.0, (dx * dx + dy * dy) / 2.0);
    // Squaring q keeps the middle flat: 1.0 at the centre, about 0.99 halfway to a corner and 0.78
    // at the corner.
    const double vignette = 1.0 - 0.22 * q * q;
    for (int c = 0; c < 3; ++c) out[c] = (c == x % 3 ? r : 0.78 * r) * vignette;
}

} // namespace

screen_filter_job make_screen_filter_job(uint32_t* texels, int width, int height, int mode, bool custom_blend) {
    screen_filter_job f;
    f.texels = texels;
    f.width = width;
    f.height = height;
    f.mode = mode;
    const double p = height / 384.0;
    // Lines fade in with height: none up to 576 rows, full depth from 1152; 768 gives a third, so
    // -0.2 in mode 1.
    const double d = std::clamp((p - 1.5) / 1.5, 0.0, 1.0);
    f.depth = d * (mode == 2 ? -0.45 : -0.6);
    f.period = std::max(static_cast<int>(std::lround(p)), 1);
    f.two_rows = std::lround(p) == 2;
    if (custom_blend && width > 0 && height > 0) {
        // Every third row and seventh column is enough to find the average.
        double sum = 0.0, n = 0.0;
        for (int y = 0; y < height; y += 3)
            for (int x = 0; x < width; x += 7) {
                double g[3];
                gains(f, x, y, g);
                sum += g[0] + g[1] + g[2];
                n += 3.0;
            }
        // The blend doubles, so 127.5 leaves the picture unchanged; dividing by the average gain
        // makes up for the darkening, by 1.4 times at most. At an average of 0.9 the scale is
        // 141.7, and gains of 0.8 and 1.0 become texels 113 and 142.
        f.scale = 255.0 * 0.5 * std::min(1.4, sum > 0.0 ? n / sum : 1.4);
    }
    return f;
}

void session_filter_rows(const screen_filter_job& f, int first, int end) {
    for (int y = first; y < end; ++y) {
        uint32_t* row = f.texels + static_cast<size_t>(y) * static_cast<size_t>(f.width);
        for (int x = 0; x < f.width; ++x) {
            double g[3];
            gains(f, x, y, g);
            uint32_t t = 0xFF000000u;
            // Rounded, and capped at 255 so that no colour spills into its neighbour's bits.
            for (int c = 0; c < 3; ++c) t |= static_cast<uint32_t>(std::min(g[c] * f.scale + 0.5, 255.0)) << (16 - 8 * c);
            row[x] = t;
        }
    }
}

std::vector<uint32_t> screen_filter_texels(int width, int height, int mode, bool custom_blend, row_pool& pool) {
    std::vector<uint32_t> texels(static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)));
    if (width < 1 || height < 1) return texels;
    const screen_filter_job job = make_screen_filter_job(texels.data(), width, height, mode, custom_blend);
    pool.run(height, [&job](int32_t begin, int32_t end) { session_filter_rows(job, begin, end); }, 4, false,
             "screen filter rows");
    return texels;
}

void draw_screen_filter(screen_filter_state& s, SDL_Renderer* renderer, int mode) {
    if (mode != 1 && mode != 2) return;
    SDL_FRect area{};
    if (!SDL_GetRenderLogicalPresentationRect(renderer, &area)) {
        m1::log_line("screen filter: window pixel coordinates: %s\n", SDL_GetError());
        return;
    }
    const int left = static_cast<int>(std::lround(area.x)), top = static_cast<int>(std::lround(area.y));
    // Rounding both edges, not the width, keeps the mask on the picture's pixels: x 10.4 and width
    // 100.3 span 10 to 111, so 101 pixels.
    const int width = static_cast<int>(std::lround(area.x + area.w)) - left;
    const int height = static_cast<int>(std::lround(area.y + area.h)) - top;
    if (width < 1 || height < 1) return;

    // Source times destination plus destination times source is twice the product, so a texel can
    // brighten as well as darken; the target's alpha stays.
    static const SDL_BlendMode doubling =
        SDL_ComposeCustomBlendMode(SDL_BLENDFACTOR_DST_COLOR, SDL_BLENDFACTOR_SRC_COLOR, SDL_BLENDOPERATION_ADD,
                                   SDL_BLENDFACTOR_ZERO, SDL_BLENDFACTOR_ONE, SDL_BLENDOPERATION_ADD);
    if (!s.texture || s.width != width || s.height != height || s.mode != mode) {
        release_screen_filter(s);
        s.texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, width, height);
        if (!s.texture) {
            m1::log_line("screen filter: draw: %s\n", SDL_GetError());
            return;
        }
        const bool custom = SDL_SetTextureBlendMode(s.texture, doubling);
        // Plain multiplying, which can only darken.
        if (!custom) SDL_SetTextureBlendMode(s.texture, SDL_BLENDMODE_MOD);
        const std::vector<uint32_t> texels = screen_filter_texels(width, height, mode, custom, row_pool::get());
        SDL_UpdateTexture(s.texture, nullptr, texels.data(), width * 4);
        SDL_SetTextureScaleMode(s.texture, SDL_SCALEMODE_NEAREST);
        s.width = width;
        s.height = height;
        s.mode = mode;
    }
    int lw = 0, lh = 0;
    SDL_RendererLogicalPresentation presentation = SDL_LOGICAL_PRESENTATION_DISABLED;
    if (!SDL_GetRenderLogicalPresentation(renderer, &lw, &lh, &presentation) ||
        !SDL_SetRenderLogicalPresentation(renderer, 0, 0, SDL_LOGICAL_PRESENTATION_DISABLED)) {
        m1::log_line("screen filter: window pixel coordinates: %s\n", SDL_GetError());
        return;
    }
    const SDL_FRect target{static_cast<float>(left), static_cast<float>(top), static_cast<float>(width),
                           static_cast<float>(height)};
    // A failed draw still goes on to the restore, or later drawing would lose its logical
    // coordinates.
    if (!SDL_RenderTexture(renderer, s.texture, nullptr, &target)) m1::log_line("screen filter: draw: %s\n", SDL_GetError());
    if (!SDL_SetRenderLogicalPresentation(renderer, lw, lh, presentation))
        m1::log_line("screen filter: restore logical presentation: %s\n", SDL_GetError());
}

void release_screen_filter(screen_filter_state& s) {
    if (s.texture) SDL_DestroyTexture(s.texture);
    s = {};
}
