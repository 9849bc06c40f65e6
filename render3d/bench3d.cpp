// The start-up benchmark: a synthetic frame drawn by the CPU fill and by the
// GPU back end through the same records a game's frame takes, timed both
// ways and compared pixel for pixel so the host can decide whether to trust
// the GPU before any game picture depends on it.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "board/model1.h"
#include "render3d/bench_scene.h"
#include "render3d/gpu3d.h"
#include "render3d/gpu_check.h"

// One generator feeds the random groups in turn, so adding or removing a draw in one group changes
// the quads of the groups after it.
std::vector<bench_quad> bench_scene(int w, int h) {
    const float fw = float(w), fh = float(h);
    std::vector<bench_quad> out;
    out.reserve(60 + 64 + 16 + 1000);
    bench_random r;
    // The colour is taken from the state left by the fourth draw, and the mask holds each channel
    // to 127 or less. Tops lie between 0.2 and 0.4 of the height.
    for (int i = 0; i < 60; ++i) {
        const float r1 = r.next(), r2 = r.next(), r3 = r.next(), r4 = r.next();
        out.push_back({r1 * fw, 0.2f * fh + 0.2f * fh * r2, (0.05f + 0.1f * r3) * fw, 4.0f + 0.1f * fh * r4, 0.0f,
                       r.state & 0x7F7F7Fu, 0x10000});
    }
    // The lattice draws no random numbers. It overshoots the picture on both sides, with column 0
    // starting at -0.2 of the width and column 7 at 1.06, so the sideways clip is exercised too.
    // Column 0 leans left by 0.08 of the width, column 7 right by 0.06.
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j)
            out.push_back({-0.2f * fw + 0.18f * fw * float(j), 0.4f * fh + 0.075f * float(k) * fh, 0.18f * fw,
                           0.075f * fh, float(j - 4) * 0.02f * fw, uint32_t(0x405067 - 7 + j + k * 0x010101),
                           0x10000});
    // This colour has a bit set above its 24 colour bits, unlike those of the other groups.
    for (int i = 0; i < 16; ++i) {
        const float r1 = r.next(), r2 = r.next();
        out.push_back({0.3f * fw + 0.4f * fw * r1, 0.78f * fh + 0.05f * fh * r2, 0.03f * fw, 0.02f * fh, 0.0f,
                       0x1202020u, 0x90000});
    }
    // Even quads gather around 0.6 of the width and odd ones around 0.4, each up to 0.06 to either
    // side. The bottom edge shifts by at most three pixels.
    for (int i = 0; i < 1000; ++i) {
        const float r1 = r.next(), r2 = r.next(), r3 = r.next(), r4 = r.next(), r5 = r.next();
        const float centre = (i % 2 == 0 ? 0.6f : 0.4f) * fw;
        out.push_back({(r1 - 0.5f) * 0.12f * fw + centre, 0.25f * fh + 0.55f * fh * r2, (0.004f + 0.012f * r3) * fw,
                       (0.006f + 0.02f * r4) * fh, (r5 - 0.5f) * 6.0f, r.state & 0x7F7F7Fu, 0x90000});
    }
    return out;
}

namespace {

// Sorts its own copy, so the caller's times keep their order. An even count gives the upper of the
// two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The top byte is tested first, so a pixel that differs there is a "marker" even if its colour
// differs as well. 0xFF000000 against 0xFF102030 has equal top bytes and one black side, which
// makes it "black/coverage".
const char* difference_kind(uint32_t c, uint32_t g) {
    if ((c ^ g) > 0xFFFFFFu) return "marker";
    if (((c & 0xFFFFFFu) == 0) != ((g & 0xFFFFFFu) == 0)) return "black/coverage";
    return "colour";
}

} // namespace

// The result says whether the GPU drew each run, not whether the pictures agree; that is told
// through `differing`, which stays -1 if no comparison was made. The two times are written on
// success alone. The call overwrites the start of the point and quad buffers and leaves the sorted
// list empty.
bool model1::bench3d(int runs, double& cpu_ms, double& gpu_ms, long long* differing) {
    if (differing) *differing = -1;
    if (!gpu3d_renderer) return false;
    const int w = frame_picture.width, h = frame_picture.height;
    if (w <= 0 || h <= 0) return false;

    // The scene sits at the start of the buffers, where a recorded frame
    // starts too; the benchmark runs between pictures, never inside a walk.
    const std::vector<bench_quad> scene = bench_scene(w, h);
    const int count = static_cast<int>(scene.size());
    for (int i = 0; i < count; ++i) {
        const bench_quad& b = scene[size_t(i)];
        // Corners go round the outline from the top left; the shift moves the bottom two alone.
        const float at[4][2] = {{b.x, b.y},
                                {b.x + b.width, b.y},
                                {b.x + b.width + b.shift, b.y + b.height},
                                {b.x + b.shift, b.y + b.height}};
        quad_t q;
        for (int k = 0; k < 4; ++k) {
            // Quad i owns points 4i to 4i+3, so quad 2 uses 8 to 11. The quad keeps pointers into
            // this buffer, which is why the corners cannot live in a local array.
            point_t& p = points.get()[4 * i + k];
            p = point_t{};
            p.fx = at[k][0], p.fy = at[k][1];
            p.ix = render3d::pixel_of(p.fx), p.iy = render3d::pixel_of(p.fy);
            q.p[k] = &p;
        }
        q.colour = b.colour;
        q.object = b.object;
        quads.get()[i] = q;
    }
    // Lists the quads in scene order before each run, so both renderers start from the same list.
    auto fill_sort = [&] {
        for (int i = 0; i < count; ++i) sorted_quads[i] = &quads.get()[i];
        sorted_count = count;
    };

    // The clip bounds are inclusive, hence w - 1 and h - 1 below. They and the parts target are
    // put back at the end.
    const view_t saved_view = *view;
    gpu_parts* const saved_parts = parts_target;
    parts_target = nullptr;
    view->clip_left = 0, view->clip_right = w - 1, view->clip_top = 0, view->clip_bottom = h - 1;
    scene_triangles.clear();

    bitmap_rgb32 cpu_picture(w, h, 0xFF000000u), gpu_picture(w, h, 0xFF000000u);
    bool cpu_drawn = false;
    // Clearing the picture and filling the list stay outside the timed stretch, here and in
    // gpu_run.
    auto cpu_run = [&] {
        std::fill(cpu_picture.pixels.begin(), cpu_picture.pixels.end(), 0xFF000000u);
        fill_sort();
        const auto t0 = std::chrono::steady_clock::now();
        raster_quads(cpu_picture, view.get(), count, nullptr);
        cpu_drawn = true;
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    double last_gpu_ms = 0.0;
    auto gpu_run = [&] {
        std::fill(gpu_picture.pixels.begin(), gpu_picture.pixels.end(), 0xFF000000u);
        fill_sort();
        // The picture checks are turned off for the run so that they do not count towards its
        // time. These settings and the picture count are restored afterwards, but gpu3d_failures
        // is not, so a failure remains counted.
        const int32_t checks = gpu3d_checks_left, interval = gpu3d_check_interval;
        const bool enabled = gpu3d_enabled;
        const uint64_t pictures = gpu3d_pictures, failures = gpu3d_failures;
        gpu3d_checks_left = 0;
        gpu3d_check_interval = 0;
        const auto t0 = std::chrono::steady_clock::now();
        gpu3d_begin(gpu_picture);
        record_quads(view.get(), count);
        gpu3d_end(gpu_picture);
        last_gpu_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        // Must be worked out before the restoring below. A run counts only if the picture was
        // drawn on the GPU and no new failure was recorded.
        const bool ok = drawn_on_gpu && gpu3d_failures == failures;
        gpu3d_checks_left = checks;
        gpu3d_check_interval = interval;
        gpu3d_enabled = enabled;
        gpu3d_pictures = pictures;
        return ok;
    };

    std::vector<double> cpu_times, gpu_times;
    // This first run is left out of the times, so one-time set-up costs do not reach the median.
    // If it fails, nothing is timed.
    bool works = gpu_run();
    if (works) {
        for (int i = 0; i < runs; ++i) {
            cpu_times.push_back(cpu_run());
            if (!gpu_run()) {
                works = false;
                break;
            }
            gpu_times.push_back(last_gpu_ms);
        }
    }

    if (works && differing) {
        // With `runs` at zero the loop drew no CPU picture, so one is drawn here for the
        // comparison.
        if (!cpu_drawn) cpu_run();
        const int64_t pixels = int64_t(w) * h;
        const picture_difference actual = compare_pictures(cpu_picture, gpu_picture);
        // The measured difference is kept apart from the copy that may receive a test difference,
        // so the message can report the injected share separately.
        bench_difference = actual;
        gpu_check::add_test_difference(bench_difference, pixels);
        *differing = bench_difference.differing;
        if (!gpu_check::within_limits(bench_difference, pixels, gpu3d_loose_check)) {
            std::fprintf(stderr,
                         "GPU startup mismatch samples: backend=%s size=%dx%d actual_differ=%lld injected=%lld\n",
                         gpu3d_renderer->name(), w, h, static_cast<long long>(actual.differing),
                         static_cast<long long>(bench_difference.differing - actual.differing));
            // Spreads up to eight samples over the differing pixels: 100 of them give a step of 13
            // and samples 0, 13, 26 up to 91. The lower bound of 1 keeps the remainder below from
            // dividing by zero when the whole difference was injected.
            const int64_t step = std::max<int64_t>(1, (actual.differing + 7) / 8);
            int64_t seen = 0;
            int sample = 0;
            for (size_t i = 0; i < cpu_picture.pixels.size() && sample < 8; ++i) {
                const uint32_t c = cpu_picture.pixels[i], g = gpu_picture.pixels[i];
                // `seen` advances on differing pixels alone, because equal ones leave the test
                // before it.
                if (c == g || seen++ % step != 0) continue;
                std::fprintf(stderr,
                             "GPU startup mismatch: sample=%d x=%zu y=%zu cpu=0x%08x gpu=0x%08x xor=0x%08x kind=%s\n",
                             sample++, i % size_t(w), i / size_t(w), c, g, c ^ g, difference_kind(c, g));
            }
            std::fflush(stderr);
        }
    }

    view->clip_left = saved_view.clip_left, view->clip_right = saved_view.clip_right;
    view->clip_top = saved_view.clip_top, view->clip_bottom = saved_view.clip_bottom;
    parts_target = saved_parts;
    sorted_count = 0;
    if (works) {
        cpu_ms = median(cpu_times);
        gpu_ms = median(gpu_times);
    }
    return works;
}
