// Side art of the widened screen: a picture attached to a screen the game
// can name fills the columns left and right of the 496-column picture,
// centred on it, scaled to its height, and tinted per side so that it
// continues the colours at the board picture's edges.
#include <algorithm>
#include <cmath>

#include "board/model1.h"
#include "common/picture.h"
#include "video/row_pool.h"

namespace {

// Source index for an output position: truncated toward zero, kept inside.
int art_index(double position, int size) {
    return std::clamp(static_cast<int>(position), 0, size - 1);
}

uint32_t channel(uint32_t pixel, int c) { return (pixel >> (16 - 8 * c)) & 0xFFu; }

} // namespace

bool model1::load_screen(const std::string& name, std::vector<uint32_t> pixels, int width, int height) {
    if (!callbacks.screen_hashes) return false;
    if (width <= 0 || height <= 0 || pixels.size() < uint64_t(uint32_t(width)) * uint64_t(uint32_t(height)))
        return false;
    if (callbacks.screen_hashes(name).empty()) return false;
    std::erase_if(side_screens, [&](const side_art& a) { return a.name == name; });
    side_screens.push_back({name, std::move(pixels), width, height});
    side_screen = nullptr;
    // The new entry may sit where the erased one was: a side picture keyed
    // by that address would otherwise never be redrawn.
    side_key.entry = nullptr;
    return true;
}

const side_art* model1::side_candidate() const {
    if (!callbacks.screen_name || side_screens.empty()) return nullptr;
    const std::optional<std::string_view> name = callbacks.screen_name(backdrop_hash());
    if (!name) return nullptr;
    for (const side_art& a : side_screens)
        if (a.name == *name) return &a;
    return nullptr;
}

std::array<float, 6> model1::side_gains(const side_art& art) const {
    std::array<float, 6> gains{1, 1, 1, 1, 1, 1};
    const bitmap_rgb32& back = backdrop.picture;
    const int extra = extra_columns;
    if (back.width != 2 * extra + 496 || back.height != 384) return gains;
    const double q = art.height / 384.0;
    for (int side = 0; side < 2; ++side) {
        double back_sum[3] = {}, art_sum[3] = {};
        int n = 0;
        for (int j = 0; j < 384; j += 2) {
            const int art_row = art_index((j + 0.5) * q, art.height);
            for (int k = 0; k < 8; ++k) {
                const int column = side == 0 ? extra + k : extra + 495 - k;
                const int board_column = side == 0 ? -1 - k : 496 + k;
                const uint32_t b = back.at(column, j);
                if (b == undrawn_pixel) continue;
                const int art_column = art_index((board_column + 0.5 - 248) * q + art.width * 0.5, art.width);
                const uint32_t a = art.pixels[size_t(art_row) * size_t(art.width) + size_t(art_column)];
                for (int c = 0; c < 3; ++c) {
                    back_sum[c] += channel(b, c);
                    art_sum[c] += channel(a, c);
                }
                ++n;
            }
        }
        float* g = &gains[size_t(3 * side)];
        for (int c = 0; c < 3; ++c) {
            double gain = art_sum[c] > 0.0 ? back_sum[c] / art_sum[c] : 1.0;
            if (std::fabs(gain - 1.0) <= 0.08) gain = 1.0;
            g[c] = static_cast<float>(std::clamp(gain, 0.0, 2.0));
        }
        if (n == 0) continue;
        // Bright channels that need very different gains: tinting would
        // show as a false colour, so the side is drawn black instead.
        float low = 3.0f, high = -1.0f;
        for (int c = 0; c < 3; ++c)
            if (art_sum[c] / n >= 16.0) low = std::min(low, g[c]), high = std::max(high, g[c]);
        if (high - low > 0.5f) std::fill(g, g + 3, 0.0f);
    }
    return gains;
}

void model1::draw_screen_sides(bitmap_rgb32& target) {
    const side_art* art = side_screen;
    if (!art) return;
    const int s = render_scale, fw = target.width;
    const int left = extra_columns * s, right = (extra_columns + 496) * s;
    const std::array<float, 6> gains = side_gains(*art);
    if (&target == &side_picture) {
        if (side_key.entry == art && side_key.gains == gains) return;
        side_key = {art, gains};
        ++side_generation;
    }
    const double q = art->height / 384.0;
    row_pool::get().run(
        std::min(384 * s, target.height),
        [&](int32_t begin, int32_t end) {
            for (int y = begin; y < end; ++y) {
                const uint32_t* src = &art->pixels[size_t(art_index(((y + 0.5) / s) * q, art->height)) * size_t(art->width)];
                uint32_t* out = target.row(y);
                for (int x = 0; x < fw; ++x) {
                    if (x == left) x = std::max(x, right);
                    if (x >= fw) break;
                    const uint32_t a =
                        src[art_index(((x + 0.5) / s - extra_columns - 248) * q + art->width * 0.5, art->width)];
                    const float* g = &gains[x >= right ? 3 : 0];
                    uint32_t pixel = 0;
                    for (int c = 0; c < 3; ++c) {
                        const float v = std::min(255.0f, float(channel(a, c)) * g[c] + 0.5f);
                        pixel |= static_cast<uint32_t>(v) << (16 - 8 * c);
                    }
                    out[x] = pixel;
                }
            }
        },
        1, false, "M1 side art");
}
