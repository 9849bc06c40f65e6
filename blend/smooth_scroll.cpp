// The tile layers between machine frames: the sliding layer's per-line
// scroll and the sky scroll at the presentation moment, from the rings and
// tile slides each machine frame leaves. A step too large to be motion (a
// jump of the scroll, a new screen) is never interpolated.
#include <algorithm>
#include <cmath>
#include <optional>

#include "board/model1.h"
#include "game/video_profile.h"

namespace {

// A scroll difference wrapped to the nearest value in [-period/2, period/2];
// halves round away from zero.
double wrap_step(double d, double period) { return d - period * std::round(d / period); }

// Steps larger than this are jumps, not motion.
constexpr double line_step_limit = 128.0;
constexpr double sky_step_limit = 24.0;
constexpr double sky_jump_limit = 160.0;

} // namespace

bool model1::tile_slide_scroll(int line, uint8_t mode, double t, float& out) const {
    const int64_t n = static_cast<int64_t>(frame_number);
    if (line < 0 || line > 383 || n == 0 || !(t >= 0.0) || !std::isfinite(t)) return false;
    // The ring's entry for frame k, when it still holds that frame in this mode.
    auto entry = [&](int64_t k) -> const line_scroll_entry* {
        if (k < 0 || k < n - 16) return nullptr;
        const line_scroll_entry& e = line_scroll_ring[static_cast<size_t>(k) & 15];
        return e.frame == k && e.mode == mode ? &e : nullptr;
    };
    auto word = [&](const line_scroll_entry* e) { return double(e->words[static_cast<size_t>(line)] & 0x1FF); };
    const line_scroll_entry* newest = entry(n - 1);
    if (!newest) return false;

    const double g = std::min(double(n), t);
    const int64_t k = static_cast<int64_t>(std::floor(g));
    const double f = g - double(k);
    double v;
    if (k < n - 1) {
        const line_scroll_entry *a = entry(k), *b = entry(k + 1);
        if (!a || !b) return false;
        const double r = word(a);
        const double m = wrap_step(word(b) - r, 512.0);
        v = std::fabs(m) <= line_step_limit ? r + f * m : r;
    } else {
        // At or past the newest frame the last step continues.
        const double r = word(newest);
        v = r;
        const line_scroll_entry* before = n > 1 && f > 0.0 ? entry(n - 2) : nullptr;
        if (before) {
            const double s = wrap_step(r - word(before), 512.0);
            if (std::fabs(s) <= line_step_limit) v = r + s * f;
        }
    }
    out = float(v - 512.0 * std::floor(v / 512.0));
    return true;
}

bool model1::smooth_tile_slide(int layer, float* offsets) {
    if (!blending_on || !drawing_blend || !wide || layer < 0 || layer > 7) return false;
    const std::vector<tile_slide>& slides = tile_slides[static_cast<size_t>(layer)];
    if (slides.size() < 2) return false;
    // The slides hold only while the layer's state is the one they were taken in.
    const tile_slide& last = slides.back();
    const std::vector<uint16_t>& tiles = tile_memory.tile_ram;
    const int plane = layer / 2;
    if (last.mode != hud_state() || last.horizontal != tiles[0x5000 + plane] || last.vertical != tiles[0x5004 + plane] ||
        last.window != tiles[layer < 4 ? 0x5004 : 0x5006])
        return false;

    const double b = slide_time;
    size_t i = 1;
    while (i + 1 < slides.size() && slides[i].frame < b) ++i;
    const tile_slide &lo = slides[i - 1], &hi = slides[i];
    const double span = double(hi.frame) - lo.frame;
    const double phase = span > 0.0 ? std::clamp((b - lo.frame) / span, 0.0, 1.0) : 1.0;
    for (size_t j = 0; j < 384; ++j) {
        const uint16_t l = lo.words[j], h = hi.words[j];
        const double step = wrap_step(double(h & 0x1FF) - double(l & 0x1FF), 512.0);
        if ((h ^ l) > 511 || std::fabs(step) > line_step_limit)
            offsets[j] = float(last.words[j] & 0x1FF);
        else
            offsets[j] = float((l & 0x1FF) + step * phase);
    }
    slide_phase = phase;
    return true;
}

bool model1::sky_reaches(const sky_sample& s) {
    // A replacement sky in use is wide enough to show a long pan; the game's
    // own sky plane is not.
    const int limit = active_sky ? 160 : 24;
    const int dx = static_cast<int>(s.settled_x) - (s.x_word & 0x1FF);
    const int dy = static_cast<int>(s.settled_y) - (s.y_word & 0x3FF);
    // As signed 9- and 10-bit values.
    const int sx = ((dx & 0x1FF) ^ 0x100) - 0x100;
    const int sy = ((dy & 0x3FF) ^ 0x200) - 0x200;
    return std::abs(sx) <= limit && std::abs(sy) <= limit;
}

void model1::smooth_sky_shift(float& x, float& y, int view) {
    x = y = 0.0f;
    if (!drawing_blend || frame_number == 0) return;
    const double t = slide_time + 2.0;
    const int64_t last = static_cast<int64_t>(frame_number) - 1;
    auto entry = [&](int64_t k) -> const sky_sample* {
        if (k < 0 || k <= last - 16) return nullptr;
        const sky_sample& s = sky_ring[static_cast<size_t>(k) & 15];
        return s.frame == k ? &s : nullptr;
    };
    const sky_sample* newest = entry(last);
    if (!newest) return;
    const bool replay = newest->replay_valid && view >= 0 && view <= 3;

    // One axis's value at frame k, and the estimate of how far it has moved
    // from the newest frame's at moment t.
    auto estimate = [&](int axis, double period) -> double {
        auto value = [&](const sky_sample& s) {
            return axis == 0 && replay ? double(s.replay_secondary[static_cast<size_t>(view)]) : double(s.exact[size_t(axis)]);
        };
        auto from_newest = [&](int64_t k) -> std::optional<double> {
            const sky_sample* s = entry(k);
            if (!s) return std::nullopt;
            return wrap_step(value(*s) - value(*newest), period);
        };
        const int64_t m = std::min(last, static_cast<int64_t>(std::floor(t)));
        const std::optional<double> at_m = m < 0 ? std::nullopt : from_newest(m);
        if (!at_m) return 0.0;
        double e = *at_m;
        double a = t - double(m);
        if (a <= 0.0) return e;
        const std::optional<double> u = m > 0 ? from_newest(m - 1) : std::nullopt;
        const double step = u ? e - *u : 0.0;
        auto continues = [&](double s, double previous) {
            return std::fabs(s) <= sky_step_limit ||
                   (u && std::fabs(s) <= sky_jump_limit && std::fabs(s - previous) <= sky_step_limit);
        };
        if (std::floor(t) >= double(last)) {
            a = std::min(a, 1.0);
            const bool other = newest->other_valid && (axis == 0 || newest->variant);
            if (other) {
                const double w = wrap_step(double(newest->other_exact[size_t(axis)]) - value(*newest), period);
                return continues(w, step) ? a * w : 0.0;
            }
            if (u) {
                const std::optional<double> u2 = m > 1 ? from_newest(m - 2) : std::nullopt;
                if (std::fabs(step) <= sky_step_limit ||
                    (u2 && std::fabs(step) <= sky_jump_limit && std::fabs(step - (*u - *u2)) <= sky_step_limit))
                    e += a * step;
            }
            return e;
        }
        if (const std::optional<double> next = from_newest(m + 1)) {
            const double b = *next - e;
            if (continues(b, step)) e += a * b;
        }
        return e;
    };

    double sx = replay ? double(newest->replay_secondary[static_cast<size_t>(view)]) : double(newest->exact[0]);
    double sy = double(newest->exact[1]);
    sx += estimate(0, 512.0);
    sy += estimate(1, 1024.0);
    if (sky_catch_up) {
        sy = double(newest->settled_y);
        if (!replay) sx = double(newest->settled_x);
    }
    const double ox = wrap_step(double(tile_memory.tile_ram[0x5002] & 0x1FF) - sx, 512.0);
    const double oy = wrap_step(sy - double(tile_memory.tile_ram[0x5006] & 0x3FF), 1024.0);
    if (std::fabs(oy) > sky_jump_limit || (!replay && std::fabs(ox) > sky_jump_limit)) return;
    x = float(ox);
    y = float(oy);
}
