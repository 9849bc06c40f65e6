// Handing a recorded frame's 3D to the GPU back end, and not trusting it
// blindly: the first pictures of a run (and, when asked, every N-th) are
// drawn by the CPU as well and compared pixel for pixel. A picture that
// differs too much moves the machine to the CPU for good; a back end that
// fails falls back picture by picture; a target texture that fails once is
// never tried again.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "board/model1.h"
#include "render3d/gpu3d.h"
#include "render3d/gpu_check.h"

namespace {

// Read once, at the first call, so changing the variable later in the run has no effect. Only its
// presence counts: an empty value also turns the checks off.
bool no_verify() {
    static const bool on = std::getenv("M1_G3_NO_VERIFY") != nullptr;
    return on;
}

// Rounds up to whole blocks of 16384 bytes: 1 gives 16384, 16384 stays, 16385 gives 32768.
size_t rounded_bytes(size_t bytes) { return (bytes + 16383) / 16384 * 16384; }

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

} // namespace

// Compares only the area both pictures share. A differing pixel counts in differing and then falls
// into one of two classes: drawn on one side only, or drawn on both with a colour distance that is
// held against rounding_limit. within_limits judges the two classes separately.
model1::picture_difference model1::compare_pictures(const bitmap_rgb32& cpu, const bitmap_rgb32& gpu) {
    picture_difference d;
    const int w = std::min(cpu.width, gpu.width), h = std::min(cpu.height, gpu.height);
    for (int y = 0; y < h; ++y) {
        const uint32_t* a = cpu.row(y);
        const uint32_t* b = gpu.row(y);
        for (int x = 0; x < w; ++x) {
            const uint32_t c = a[x], g = b[x];
            if (c == g) continue;
            // The count is still 0 at the first difference, so the position and both colours are
            // kept for that pixel alone, the topmost and then leftmost one.
            if (d.differing++ == 0) d.first_x = x, d.first_y = y, d.cpu = c, d.gpu = g;
            // An XOR above 0xFFFFFF means the top bytes differ, whatever the colours are. The
            // second test catches a colour of zero on exactly one side: FF000000 against FF000001
            // counts as one-sided although the values are only 1 apart.
            if ((c ^ g) > 0xFFFFFFu || ((c & 0xFFFFFFu) == 0) != ((g & 0xFFFFFFu) == 0)) {
                ++d.one_side;
                continue;
            }
            // The largest of the three channel differences, not their sum: 102030 against 112230
            // differs by 1, 2 and 0, so delta is 2. A delta equal to rounding_limit is still
            // tolerated.
            int delta = 0;
            for (int shift = 0; shift < 24; shift += 8)
                delta = std::max(delta, std::abs(int((c >> shift) & 0xFF) - int((g >> shift) & 0xFF)));
            d.max_delta = std::max(d.max_delta, delta);
            if (delta > rounding_limit) ++d.over_tolerance;
        }
    }
    return d;
}

namespace gpu_check {

// The pretended pixels go into one_side as well as differing, so they are judged by the one-sided
// limit; over_tolerance stays as measured. With 10 real differences, n = 100 and 1000 pixels,
// differing becomes 110 and one_side grows by 100. Text that isn't a number reads as 0 and changes
// nothing.
void add_test_difference(model1::picture_difference& d, int64_t pixels) {
    const char* text = std::getenv("M1_GPU3D_TEST_DIFF");
    if (!text) return;
    const long long n = std::atoll(text);
    const int64_t now = n < 0 ? pixels : std::min<int64_t>(d.differing + n, pixels);
    if (now > d.differing) d.one_side += now - d.differing;
    d.differing = std::max(d.differing, now);
}

// Both limits are inclusive and both must hold. For 496 x 384 = 190464 pixels the strict limits
// are 1904 and 9523, the loose ones 19046 and 47616. For 1000 pixels the strict shares would be 10
// and 50, so the floor of 64 replaces both.
bool within_limits(const model1::picture_difference& d, int64_t pixels, bool loose) {
    const double n = static_cast<double>(pixels);
    const int64_t colour_limit = std::max<int64_t>(64, static_cast<int64_t>(n * (loose ? 0.1 : 0.01)));
    const int64_t one_side_limit = std::max<int64_t>(64, static_cast<int64_t>(n * (loose ? 0.25 : 0.05)));
    return d.over_tolerance <= colour_limit && d.one_side <= one_side_limit;
}

} // namespace gpu_check

// Asks for three more start-up comparisons; gpu3d_end takes one off for each compared picture it
// accepts.
void model1::recheck_gpu3d() { gpu3d_checks_left = no_verify() ? 0 : 3; }

// Must run before the frame's first record_quads: records refer to one another by position in
// these lists, so the lists have to be emptied together. The picture's size is noted here because
// record_line bounds its pixels by it.
void model1::gpu3d_begin(const bitmap_rgb32& picture) {
    rt_scene_calls = 0;
    gpu_picture_width = picture.width;
    gpu_picture_height = picture.height;
    gpu3d_recording = true;
    // Decided once for the frame. record_quads adds a receiver index per polygon only when this is
    // set, and rec_replay and gpu3d_end rely on the same answer.
    rt_on_gpu = rt_gpu_enabled();
    // The hook draws outlines the GPU has no record for.
    gpu3d_gave_up = static_cast<bool>(callbacks.quad_colour);
    gpu_batches.clear();
    gpu_polys.clear();
    gpu_spans.clear();
    gpu_quad_list.clear();
    gpu_receiver_index.clear();
    gpu_receivers.clear();
    gpu_rt_batches.clear();
    gpu_rt_nodes.clear();
    gpu_rt_triangles.clear();
    // Every batch of the frame stays in the buffers until the end hands
    // them over: the walk appends instead of rewinding while recording.
    point_end = point_batch = points.get();
    quad_end = quad_batch = quads.get();
    gpu_span_rows = 0;
    // An empty range, with top below any bottom: the first recorded row replaces both ends through
    // min and max. If nothing is recorded, the bottom >= top test in gpu3d_end fails and the blend
    // range is left as it was.
    gpu_rows_top = gpu_blend_top = 0x40000000;
    gpu_rows_bottom = gpu_blend_bottom = -1;
    gpu_record_ms = 0.0;
}

// Draws the recorded batches in their order with the CPU's rasteriser. It reads quads through the
// pointers in gpu_quad_list, so it must run before gpu3d_end rewinds the point and quad buffers.
// It borrows the shared view's clip and sorted_quads; the clip is put back at the end and the
// sorted list is left empty.
void model1::rec_replay(bitmap_rgb32& picture) {
    rt_scene_calls = 0;
    const view_t saved = *view;
    for (gpu3d_batch& b : gpu_batches) {
        view->clip_left = b.clip_left, view->clip_right = b.clip_right;
        view->clip_top = b.clip_top, view->clip_bottom = b.clip_bottom;
        const int count = static_cast<int>(b.quad_count);
        for (int k = 0; k < count; ++k) sorted_quads[k] = const_cast<quad_t*>(gpu_quad_list[b.first_quad + size_t(k)]);
        sorted_count = count;
        // The walk emptied the scene after the batch; its copy is traced.
        scene_triangles.swap(b.triangles);
        raster_quads(picture, view.get(), count, rt_on_gpu ? b.light : nullptr);
        // Swapping back returns the copy to its batch and the scene's own list to its place,
        // without copying a triangle.
        scene_triangles.swap(b.triangles);
    }
    sorted_count = 0;
    view->clip_left = saved.clip_left, view->clip_right = saved.clip_right;
    view->clip_top = saved.clip_top, view->clip_bottom = saved.clip_bottom;
}

// Called once the start-up checks are used up. With periodic checks on, the buffers would soon be
// needed again, so they stay.
void model1::cpu_3d_let_go() {
    if (gpu3d_check_interval >= 1) return;
    // The byte count serves only the message below, and has to be taken before the buffers go.
    size_t bytes = check_picture.pixels.capacity() ? rounded_bytes(check_picture.pixels.capacity() * 4) : 0;
    bytes += owner_ids.capacity() * sizeof(uint32_t) + owner_receivers.capacity();
    check_picture = bitmap_rgb32();
    // The CPU fill makes its buffers again when it next draws.
    std::vector<uint32_t>().swap(owner_ids);
    // Swapping with an empty temporary frees the storage; clear() would keep the capacity.
    std::vector<uint8_t>().swap(owner_receivers);
    owner_width = 0;
    owner_active = false;
    std::fprintf(stderr, "the 3D on the GPU: the CPU's drawing buffers let go (%.1f MB; made again if it draws)\n",
                 double(bytes) / 1e6);
}

// Ends the recording and gets the frame drawn by the first way that works: into the renderer's
// texture, by the GPU with the pixels read back into picture, or by the CPU from the recorded
// batches. A due check rules out the first way, and afterwards draws the frame a second time on
// the CPU.
void model1::gpu3d_end(bitmap_rgb32& picture) {
    const auto started = std::chrono::steady_clock::now();
    gpu3d_recording = false;
    const size_t polys = gpu_polys.size();
    const int w = picture.width, h = picture.height;

    // A startup check can reject the GPU's picture and uses up gpu3d_checks_left; a periodic one
    // only counts and reports.
    enum class check_kind { none, startup, periodic };
    check_kind check = check_kind::none;
    // gpu3d_pictures counts pictures the GPU drew, so three checks fall at 0, 60 and 120 at the
    // earliest. If picture 60 has fewer than 200 polygons it passes unchecked, and the next chance
    // is 120. When both kinds are due, this one wins.
    if (gpu3d_checks_left >= 1 && !gpu3d_gave_up && polys >= 200 && gpu3d_pictures % 60 == 0)
        check = check_kind::startup;
    else if (gpu3d_check_interval >= 1 && !gpu3d_gave_up && gpu3d_pictures % uint64_t(gpu3d_check_interval) == 0)
        check = check_kind::periodic;
    // Copied before the GPU draws, so that the CPU's version starts from the same background.
    if (check != check_kind::none) check_picture = picture;

    gpu3d* const g = gpu3d_renderer;
    // Two span slots for every row the GPU cuts, matching the span_base values given out in
    // record_quads: 300 rows need 600 slots.
    const size_t slots = 2 * size_t(std::max(gpu_span_rows, 0));
    gpu3d_rt_frame rt;
    // These are bare pointers into the frame's lists, which must not grow or be cleared until the
    // back end calls below have returned.
    if (rt_on_gpu) {
        rt.receiver_index = gpu_receiver_index.data();
        rt.receivers = gpu_receivers.data();
        rt.receiver_count = gpu_receivers.size();
        rt.batches = gpu_rt_batches.data();
        rt.batch_count = gpu_rt_batches.size();
        rt.nodes = gpu_rt_nodes.data();
        rt.node_count = gpu_rt_nodes.size();
        rt.triangles = gpu_rt_triangles.data();
        rt.triangle_count = gpu_rt_triangles.size();
        rt.reflections_half = rt_reflections_half && rt_reflections_enabled();
        rt.shadows_half = rt_shadows_half && rt_shadows_enabled();
    }
    double gpu_ms = 0.0;
    bool on_gpu = false;

    // A comparison needs the pixels in memory, so a due check forces the read-back path. So do
    // edge smoothing without a GPU pass for it, and ray tracing on a back end that has no target
    // for it.
    const bool target_path = g && check == check_kind::none && (!rt_on_gpu || g->has_raytrace_target()) &&
                             gpu3d_target_mode && parts_target && !gpu3d_gave_up &&
                             (!edge_smoothing || gpu_edge_pass) && polys > 0;
    if (target_path) {
        const int index = gpu3d_target_index;
        bool ok = g->make_targets(w, h, 2);
        if (ok)
            ok = rt_on_gpu ? g->render_raytraced_to_target(gpu_polys.data(), polys, gpu_spans.data(), gpu_spans.size(),
                                                           slots, w, h, gpu_rows_top, gpu_rows_bottom, rt, index)
                           : g->render_to_target(gpu_polys.data(), polys, gpu_spans.data(), gpu_spans.size(), slots, w,
                                                 h, gpu_rows_top, gpu_rows_bottom, index);
        if (ok) {
            parts_target->target_3d = index;
            // Alternates between the two targets, 0 to 1 and back, so the next picture doesn't
            // draw over this one. A failed draw leaves the index alone.
            gpu3d_target_index = index ^ 1;
            ++gpu3d_pictures;
            ++gpu3d_target_pictures;
            on_gpu = true;
        } else {
            std::fprintf(stderr, "the 3D on the GPU: drawing into the renderer's texture failed: the pictures come "
                                 "back to the CPU from now on\n");
            // on_gpu is still false here, so this same frame goes on to the read-back path below.
            gpu3d_target_mode = false;
        }
    }

    if (!on_gpu) {
        bool gpu_drew = false;
        if (!gpu3d_gave_up && g) {
            // Nothing was recorded, so the picture is already complete; it counts as drawn by the
            // GPU without a call to the back end.
            if (polys == 0) {
                gpu_drew = true;
            } else {
                // The picture's real size: the back end checks it against the
                // shape and must never be told of bytes the picture lacks.
                const size_t bytes = picture.pixels.size() * sizeof(uint32_t);
                // On this path half resolution needs an override that is explicitly true. Without
                // one, a picture read back, and so a compared one, is traced in full even where
                // the target path would use half.
                if (rt_on_gpu) {
                    gpu3d_rt_frame half = rt;
                    half.reflections_half = rt_reflections_half && rt_reflections_override.value_or(false);
                    half.shadows_half = rt_shadows_half && rt_shadows_override.value_or(false);
                    gpu_drew = g->render_raytraced(gpu_polys.data(), polys, gpu_spans.data(), gpu_spans.size(), slots,
                                                   picture.pixels.data(), bytes, w, h, gpu_rows_top, gpu_rows_bottom,
                                                   half, &gpu_ms);
                } else {
                    gpu_drew = g->render(gpu_polys.data(), polys, gpu_spans.data(), gpu_spans.size(), slots,
                                         picture.pixels.data(), bytes, w, h, gpu_rows_top, gpu_rows_bottom, &gpu_ms);
                }
                if (!gpu_drew) {
                    ++gpu3d_failures;
                    std::fprintf(stderr, "the 3D on the GPU: a picture failed: drawn by the CPU\n");
                }
            }
        }
        // Also reached without a back end, or when recording gave up on the frame.
        if (!gpu_drew) {
            ++gpu3d_stats.cpu_pictures;
            rec_replay(picture);
        } else {
            ++gpu3d_pictures;
            on_gpu = true;
            // Both end rows are included: rows 10 to 19 of a picture 640 wide make 10 * 640 * 4 =
            // 25600 bytes.
            if (polys > 0 && gpu_rows_bottom >= gpu_rows_top)
                gpu3d_readback_bytes += uint64_t(gpu_rows_bottom - gpu_rows_top + 1) * uint64_t(w) * 4;
            // The GPU lays translucent pixels with the same marks as the CPU;
            // finishing them needs their rows.
            blend_top = std::min(blend_top, gpu_blend_top);
            blend_bottom = std::max(blend_bottom, gpu_blend_bottom);
            if (check != check_kind::none) {
                rec_replay(check_picture);
                picture_difference d = compare_pictures(check_picture, picture);
                const int64_t pixels = int64_t(w) * h;
                // If add_test_difference alone raised the count, no first pixel was noted; the
                // clamp keeps a negative position from printing as a huge unsigned number.
                auto report = [&] {
                    std::fprintf(stderr,
                                 "gpu3d check: frame %llu %dx%d: %zu pixels differ (first at %zu,%zu: cpu %08x gpu "
                                 "%08x)\n",
                                 static_cast<unsigned long long>(frame_number), w, h, size_t(d.differing),
                                 size_t(std::max(d.first_x, 0)), size_t(std::max(d.first_y, 0)), d.cpu, d.gpu);
                };
                // No limit applies here: the GPU's picture is kept however far it differs.
                if (check == check_kind::periodic) {
                    ++gpu3d_stats.checks;
                    if (d.differing) {
                        ++gpu3d_stats.checks_differing;
                        report();
                    }
                } else {
                    gpu_check::add_test_difference(d, pixels);
                    if (d.differing == 0) {
                        if (--gpu3d_checks_left == 0) {
                            std::fprintf(stderr, "the 3D on the GPU: the game's pictures checked against the CPU's, "
                                                 "pixel for pixel\n");
                            cpu_3d_let_go();
                        }
                    } else {
                        report();
                        if (!gpu_check::within_limits(d, pixels, gpu3d_loose_check)) {
                            // This picture shows the CPU's 3D; the host moves
                            // the rest of the run to the CPU.
                            picture.pixels = check_picture.pixels;
                            ++gpu3d_failures;
                            ++gpu3d_mismatches;
                            // No further start-up comparison runs unless recheck_gpu3d asks for
                            // one.
                            gpu3d_checks_left = 0;
                            on_gpu = false;
                            std::fprintf(stderr,
                                         "the 3D on the GPU: its picture isn't the CPU's (%zu pixels differ, %lld "
                                         "drawn on one only, %lld by more than %d): the CPU's 3D from now on\n",
                                         size_t(d.differing), static_cast<long long>(d.one_side),
                                         static_cast<long long>(d.over_tolerance), rounding_limit);
                        } else {
                            std::fprintf(stderr,
                                         "the 3D on the GPU: %zu of %d x %d pixels differ by rounding (%lld drawn on "
                                         "one only, %lld by more than %d, colours by %d at most): keeping the GPU\n",
                                         size_t(d.differing), w, h, static_cast<long long>(d.one_side),
                                         static_cast<long long>(d.over_tolerance), rounding_limit, d.max_delta);
                            // A picture that differs within the limits uses up a check just as an
                            // exact one does.
                            if (--gpu3d_checks_left == 0) {
                                std::fprintf(stderr, "the 3D on the GPU: the game's pictures checked against the "
                                                     "CPU's\n");
                                cpu_3d_let_go();
                            }
                        }
                    }
                }
            }
        }
    }

    drawn_on_gpu = on_gpu;
    // Stays 0 for a picture drawn into a target, since only the read-back calls are given gpu_ms
    // to fill.
    gpu3d_stats.gpu_ms = gpu_ms;
    gpu3d_stats.polygons = polys;
    gpu3d_stats.elapsed_ms = ms_since(started);
    // Both lists lead to quads in the buffers rewound below, so they are emptied along with them,
    // and only after the last possible replay.
    gpu_batches.clear();
    gpu_quad_list.clear();
    point_end = point_batch = points.get();
    quad_end = quad_batch = quads.get();
}
