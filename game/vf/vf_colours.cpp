// Virtua Fighter's outfit and skin colours: made fighters are stitched from
// several fighters' parts, so their polygons are recoloured as they are
// drawn to look like one person. Hair and heads take a tint, clothes an
// outfit scheme, skin is moved towards the skin of the fighter the part now
// belongs to, Dural-like fighters are lit like metal, and the build-up
// paints its polygons white and grey.
#include "game/vf/vf_hooks.h"

#include "board/model1.h"

#include <algorithm>
#include <cmath>

namespace game::vf {

namespace {

// Truncation goes towards zero, so 1.055 gives 0.055, but a negative input keeps its sign and
// gives a negative fraction.
double frac(double x) { return x - std::trunc(x); }

int channel(double x) { return std::clamp(int(std::round(x * 31.0)), 0, 31); }

// Hue is a fraction of a turn here: 0.015 to 0.13 is roughly 5 to 47 degrees, orange-red to
// yellow-orange.
bool skin_like(const hsv& c) { return c.v > 0.45 && c.s > 0.15 && c.s < 0.75 && c.h > 0.015 && c.h < 0.13; }

struct median_walk {
    uint32_t median = 0;
    uint64_t below = 0, total = 0;
};
// Stops at the first bin where the samples up to and including it make at least half of the total;
// below counts the samples in lower bins. With 3 samples in bin 5 and 1 in bin 9 the median is 5
// and below is 0. An empty histogram gives median 0 and total 0.
median_walk walk(const std::array<uint32_t, 512>& bins) {
    median_walk w;
    for (uint32_t b : bins) w.total += b;
    uint64_t running = 0;
    for (uint32_t b = 0; b < bins.size(); ++b) {
        if ((running + bins[b]) * 2 >= w.total) {
            w.median = b;
            w.below = running;
            break;
        }
        running += bins[b];
    }
    return w;
}

// The fields hold sums, so a reader must divide by count to get a mean. Once the limit is reached
// further colours are ignored and the mean no longer moves.
void add_sample(skin_sample& s, const hsv& c) {
    if (s.count >= skin_sample_limit) return;
    s.hue += c.h, s.saturation += c.s, s.value += c.v;
    ++s.count;
}

} // namespace

hsv to_hsv(int red, int green, int blue) {
    const double r = red / 31.0, g = green / 31.0, b = blue / 31.0;
    hsv c;
    c.v = std::max({r, g, b});
    const double delta = c.v - std::min({r, g, b});
    c.s = c.v > 0.0 ? delta / c.v : 0.0;
    // Grey has no hue and would divide by zero, so it gets hue 0.
    if (delta == 0.0) c.h = 0.0;
    else if (c.v == r) c.h = (g - b) / delta;
    else if (c.v == g) c.h = (b - r) / delta + 2.0;
    else c.h = (r - g) / delta + 4.0;
    c.h /= 6.0;
    // Reds that lean towards blue come out below zero: 31, 0, 31 gives -1 / 6, which wraps to
    // 0.833.
    if (c.h < 0.0) c.h += 1.0;
    return c;
}

void from_hsv(const hsv& in, int& red, int& green, int& blue) {
    const double c = in.v * in.s, h6 = in.h * 6.0;
    const double x = c * (1.0 - std::fabs(std::fmod(h6, 2.0) - 1.0)), m = in.v - c;
    double r = 0, g = 0, b = 0;
    // The second modulo brings a negative sector back into 0 to 5, since % keeps the sign of its
    // left side.
    switch (((int(h6) % 6) + 6) % 6) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
    }
    red = channel(r + m), green = channel(g + m), blue = channel(b + m);
}

// Tells whether a colour belongs to the brighter half of the outfit. The median is searched once
// per frame number and then stays put while new colours are still counted, so the counts of one
// frame move the split of the next.
bool outfit_bright(outfit_histogram& hist, uint64_t frame, const hsv& c) {
    // Brightness is the high part of the bin and hue the low part, so comparing bins compares
    // brightness first. Hue 0.6 and value 0.5 give 9 + 16 * 16 = 265.
    const uint32_t bin = uint32_t(std::clamp(int(c.h * 16.0), 0, 15) + 16 * channel(c.v));
    if (hist.median_frame != int64_t(frame)) {
        const median_walk w = walk(hist.bins);
        hist.median = w.median, hist.below = w.below, hist.total = w.total;
        hist.median_frame = int64_t(frame);
        ++hist.searches;
    }
    median_walk w{hist.median, hist.below, hist.total};
    ++hist.bins[bin];
    // An empty histogram has no median yet: take the one of the colour just added.
    if (w.total == 0) w = walk(hist.bins);
    if (bin != w.median) return bin > w.median;
    // A colour in the median bin itself is bright when about a quarter of the samples or more lie
    // below it: of 10 samples, 3 below gives 5 <= 6, bright, and 2 below gives 5 <= 4, dark.
    return w.total / 2 <= 2 * w.below;
}

// Remembers the last colour and its result, because neighbouring polygons often share one. The
// shortcut is left out when recolour must count or sample the colour, as skipping the call would
// lose that entry, and when a channel does not fit the five bits the key gives it.
void colour_effect::operator()(uint32_t polygon, int polygon_class, int& red, int& green, int& blue) const {
    const bool counts = outfit_value >= 0.0f && tint_hue < 0.0f && histogram && (outfit_theme == 1 || outfit_theme == 2);
    const bool samples = skin_source != 0 && tint_saturation < 0.0f &&
                         (tint_hue >= 0.0f ? !own_sample : skin_target && skin_target->count > 0);
    if (counts || samples || red < 0 || red > 31 || green < 0 || green > 31 || blue < 0 || blue > 31) {
        recolour(polygon, polygon_class, red, green, blue);
        return;
    }
    // The polygon number is not in the key: recolour uses it only for the own-skin samples, and
    // those calls never get here. The other settings are not in it either, so a remembered result
    // holds only while they stay the same.
    const uint32_t key = uint32_t(red | green << 5 | blue << 10) | uint32_t(polygon_class + 1) << 15;
    if (key != last_key) {
        recolour(polygon, polygon_class, red, green, blue);
        last_key = key;
        last_result = uint32_t(red | green << 5 | blue << 10);
        return;
    }
    red = int(last_result & 31), green = int((last_result >> 5) & 31), blue = int(last_result >> 10);
}

// The stages run in a fixed order: tint or outfit, then skin for colours neither has changed, then
// metal, then the build-up paint, each working on the result of the one before.
void colour_effect::recolour(uint32_t polygon, int polygon_class, int& red, int& green, int& blue) const {
    bool recoloured = false;
    const double hue = tint_hue;
    if (hue >= 0.0) {
        hsv c = to_hsv(red, green, blue);
        if (tint_saturation < 0.0f) {
            // Near-white, strongly saturated red and skin-like colours keep their own look under a
            // hair tint, and as recoloured stays false they can still reach the skin stage.
            const bool keep = (c.v > 0.55 && c.s < 0.2) || (c.s > 0.9 && c.h < 0.04) || skin_like(c);
            if (!keep) {
                from_hsv({hue, std::max(c.s, 0.6), std::max(c.v, 0.3)}, red, green, blue);
                recoloured = true;
            }
        } else {
            from_hsv({hue, double(tint_saturation), c.v * tint_value}, red, green, blue);
            recoloured = true;
        }
    } else if (outfit_value >= 0.0f) {
        hsv c = to_hsv(red, green, blue);
        // Dark, greyish and skin-like colours stay out of the scheme and out of the histogram, so
        // they do not shift the median.
        if (!(c.v <= 0.12 || c.s <= 0.28 || skin_like(c))) {
            const double d = outfit_value;
            bool bright = true;
            if ((outfit_theme == 1 || outfit_theme == 2) && histogram && state)
                bright = outfit_bright(*histogram, state->machine.frame_number, c);
            switch (outfit_theme) {
            case 1:
                c.v = bright ? 0.95 : 0.12, c.s = 0.0;
                break;
            case 2:
                // Through from_hsv this becomes 29, 23, 7, a gold.
                if (bright) c = {0.125, 0.75, 0.92};
                else c.v = 0.12, c.s = 0.0;
                break;
            // Squeezes the whole hue circle into 0.47 to 0.77, so different colours stay apart
            // within the blues.
            case 3: c.h = c.h * 0.3 + 0.47, c.s = std::max(c.s, 0.6); break;
            case 4:
                c.h = frac(c.h * 0.17 + 0.97), c.s = std::max(c.s, 0.65), c.v = std::max(c.v, 0.45);
                break;
            case 5: c.h = c.h >= 0.5 ? frac(d + 0.5) : frac(d), c.s = std::max(c.s, 0.65); break;
            case 6: c.h = frac(d + c.h), c.v = std::max(c.v, 0.9), c.s = 1.0; break;
            case 7: c.h = frac(d + c.h), c.v = std::max(c.v, 0.85), c.s = 0.32; break;
            default:
                c.h = frac(d + c.h);
                // Dim yellows and greens are lifted: value 0.5 becomes 0.5 * 0.4 + 0.6 = 0.8.
                if (c.v < 0.7 && c.h > 0.07 && c.h < 0.28) c.v = std::min(c.v * 0.4 + 0.6, 1.0), c.s = std::max(c.s, 0.7);
                break;
            }
            from_hsv(c, red, green, blue);
            recoloured = true;
        }
    }
    if (skin_source != 0 && !recoloured && tint_saturation < 0.0f && state) {
        const hsv c = to_hsv(red, green, blue);
        const bool keep = c.v <= 0.28 || c.s <= 0.15 || c.s >= 0.8 || c.h <= 0.015 || c.h >= 0.13 ||
                          (hue >= 0.0 && c.s > 0.6 && c.h < 0.04);
        if (!keep) {
            if (hue >= 0.0) {
                // A tinted part only supplies samples for its skin source; its own skin colour is
                // left as it is.
                if (!own_sample) add_sample(state->skin_samples[skin_source], c);
            } else if (skin_target && skin_target->count > 0) {
                skin_sample& own = state->own_skin_samples[polygon];
                // The colour is added before the means are taken, so that own.count is not zero in
                // the division below.
                add_sample(own, c);
                const double n = double(skin_target->count);
                // Moves the brightness by the difference of the two means, which keeps the part's
                // shading. With a target mean of 0.8 and an own mean of 0.6, a value of 0.5
                // becomes 0.7.
                const double shift = skin_target->value / n - own.value / double(own.count);
                const double v = std::clamp(c.v + shift, 0.05, 1.0);
                from_hsv({skin_target->hue / n, skin_target->saturation / n, v}, red, green, blue);
            }
        }
    }
    if (light_mode >= 0) {
        // The brightest channel is squeezed into 0.8 to 1.0, so black ends at 23, 24, 25 and full
        // brightness at 29, 30, 31.
        const double l = std::max({red, green, blue}) / 31.0 * 0.2 + 0.8;
        red = channel(l * 0.93), green = channel(l * 0.96), blue = channel(l);
    }
    if (polygon_class == 2) {
        red = green = blue = 31;
    } else if (polygon_class == 3) {
        // Weighted brightness at half scale on a floor of 9: black gives 9 and full white 3100 /
        // 200 + 9 = 24.
        red = green = blue = std::min((11 * blue + 30 * red + 59 * green) / 200, 22) + 9;
    }
}

} // namespace game::vf
