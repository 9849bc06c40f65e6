// Recording an ordered batch for the GPU back end instead of filling it: a
// polygon at render scales above 1 keeps its exact corners and the GPU cuts
// its rows; a native-resolution polygon is cut into spans here by the CPU's
// own scan converter; a polygon that collapses to a line becomes merged runs
// of its pixels. Indices of polygons and batches count over the whole frame.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <glm/vec2.hpp>

#include "board/model1.h"
#include "game/video_profile.h"
#include "render3d/render_settings.h"
#include "render3d/polygon_fill_internal.h"

namespace {

using point_t = model1::point_t;
using quad_t = model1::quad_t;

// Corners this far out can't be cut in single precision the way the CPU cuts
// them; the frame goes to the CPU instead.
constexpr float corner_range = 1e7f;

// The comparison is strict, so 1e7 itself and both infinities fail too.
bool in_range(float v) { return std::fabs(v) < corner_range; }  // false for NaN

} // namespace

// Walks the clipped line and joins neighbouring pixels of a row into spans, then adds one polygon
// record that owns them. The spans carry the index the record is going to get, so nothing else may
// be added to gpu_polys in between.
void model1::record_line(const rectangle& clip, const point_t& from, const point_t& to, int colour, int32_t batch) {
    const bool stipple = colour & 0x1000000;
    // A stippled line keeps only pixels where x and y are both even or both odd, so neighbours on
    // a row lie 2 apart: on row 5 they are x = 1, 3, 5.
    const int step = stipple ? 2 : 1;
    const int32_t index = static_cast<int32_t>(gpu_polys.size());
    const size_t spans_before = gpu_spans.size();
    render3d::walk_clipped_line(clip, from.ix, from.iy, to.ix, to.iy, [&](int x, int y) {
        if (x < 0 || x >= gpu_picture_width || y < 0 || y >= gpu_picture_height || y < s_band_top ||
            y > s_band_bottom || (stipple && ((x ^ y) & 1)))
            return;
        // Only a span of this line may be extended; the last one in the list could belong to the
        // polygon before it.
        if (gpu_spans.size() > spans_before) {
            gpu3d_span& last = gpu_spans.back();
            // Pixels 10, 11 and 12 of row 4 end up as one span from 10 to 12. The test after this
            // one does the same for a line walked leftwards.
            if (last.row == y && x == last.last + step) {
                last.last = x;
                return;
            }
            if (last.row == y && x == last.first - step) {
                last.first = x;
                return;
            }
        }
        gpu_spans.push_back({index, y, x, x});
        gpu_rows_top = std::min(gpu_rows_top, y);
        gpu_rows_bottom = std::max(gpu_rows_bottom, y);
    });
    // No pixel survived, so no record is added and the index goes to the next polygon.
    if (gpu_spans.size() == spans_before) return;
    gpu3d_poly record{};
    // Clears bit 24, which marks stippling in the colour; the flag below carries it instead.
    record.colour = static_cast<uint32_t>(colour) & 0xFEFFFFFFu;
    record.flags = gpu3d_flags::line | (stipple ? gpu3d_flags::stipple : 0);
    record.batch = batch;
    gpu_polys.push_back(record);
    // One entry per polygon keeps this list in step with gpu_polys; -1 means the polygon receives
    // no rays.
    if (rt_on_gpu) gpu_receiver_index.push_back(-1);
}

// Turns the first count entries of sorted_quads into one batch. The batch and its quad pointers
// are stored before any polygon is examined, so rec_replay can draw the whole batch even if the
// loop below drops quads or gives up, and batches after a give-up are still kept for it.
void model1::record_quads(view_t* v, int count) {
    const auto started = std::chrono::steady_clock::now();
    const uint32_t threshold = video ? video->model_shadow_threshold : 0;
    // Without a video profile the threshold is 0, which turns this rule off and also leaves no
    // address low enough to be a receiver.
    const bool owner_rule = hd_raster && scaled_render && !render_settings::no_shadow_depth() && threshold != 0;

    const int32_t batch = static_cast<int32_t>(gpu_batches.size());
    gpu_batches.push_back({v->clip_left, v->clip_right, v->clip_top, v->clip_bottom, gpu_quad_list.size(),
                           static_cast<uint64_t>(count), {0.0f, 0.0f, 0.0f}, {}});
    // With ray tracing on the GPU: the batch's light, its hierarchy appended
    // to the frame's, and its lamps; the CPU's replay traces the same
    // triangles, so they are kept with the batch.
    const model1_raytrace::bvh* scene = nullptr;
    std::optional<model1_raytrace::bvh> scratch;
    std::vector<model1_raytrace::local_light> lamps;
    const bool shadows = rt_on_gpu && rt_shadows_enabled();
    glm::vec3 light(0.0f);
    if (rt_on_gpu) {
        light = rt_light(v);
        for (int a = 0; a < 3; ++a) gpu_batches.back().light[a] = light[a];
        // Where this batch's part of the shared lists begins. With 40 nodes already there and 15
        // appended, the batch gets first node 40 and count 15; with no scene the count is 0.
        const auto first_node = static_cast<int32_t>(gpu_rt_nodes.size());
        const auto first_triangle = static_cast<int32_t>(gpu_rt_triangles.size());
        // Looks for a quad that could reflect. With shadows off and no such quad, the batch has
        // nothing to trace and its hierarchy is left out.
        const bool candidates =
            std::any_of(sorted_quads.get(), sorted_quads.get() + count, [](const quad_t* q) {
                return q->rt_first != -1 && q->reflect != 0 && !(q->colour & 0x1000000);
            });
        if ((shadows || candidates) && !scene_triangles.empty()) {
            gpu_batches.back().triangles = scene_triangles;
            scene = rt_scene(scratch);
            scene->append_gpu(gpu_rt_nodes, gpu_rt_triangles);
            lamps = model1_raytrace::local_lights(scene_triangles);
        }
        // Added even for a batch without a scene, so that a batch number finds its own entry here.
        gpu_rt_batches.push_back(model1_raytrace::gpu_batch(
            light, first_node, first_triangle, static_cast<int32_t>(gpu_rt_nodes.size()) - first_node, lamps));
    }
    for (int i = 0; i < count; ++i) gpu_quad_list.push_back(sorted_quads[i]);

    const rectangle clip{v->clip_left, v->clip_right, v->clip_top, v->clip_bottom};
    bitmap_rgb32 placeholder;  // the captured fill draws nothing into it
    // A clip with its bottom above its top records no polygons, and neither does any batch after
    // the frame was given up.
    for (int i = 0; i < count && !gpu3d_gave_up && clip.bottom >= clip.top; ++i) {
        // Two stages: the quad is fetched 16 ahead, so that 8 ahead its corner pointers can be
        // read cheaply to fetch the points. This affects speed only.
        if (i + 16 < count) __builtin_prefetch(sorted_quads[i + 16]);
        if (i + 8 < count)
            for (const point_t* p : sorted_quads[i + 8]->p) __builtin_prefetch(p);
        const quad_t& quad = *sorted_quads[i];
        const int c = render3d::normalised_colour(quad.colour);
        if (const point_t* other = render3d::line_end(quad)) {
            record_line(clip, *quad.p[0], *other, c, batch);
            continue;
        }

        gpu3d_poly record{};
        const uint32_t address = quad.object & 0x7FFFFF;
        record.colour = static_cast<uint32_t>(c);
        // Tested first because such a quad may also have the translucent bit; as a model shadow it
        // must not be flagged as an ordinary blend.
        if (owner_rule && (quad.colour & 0x1000000) && address >= threshold) {
            record.flags = gpu3d_flags::model_shadow;
        } else if (c & 0x1000000) {
            // Translucency is blended when rendering is scaled and becomes a stipple pattern at
            // native resolution, where the marker bit is then removed from the colour.
            record.flags = scaled_render ? gpu3d_flags::blend : gpu3d_flags::stipple;
            if (!scaled_render) record.colour &= 0xFFFFFF;
        }
        if (address < threshold) record.flags |= gpu3d_flags::receiver;
        const int32_t index = static_cast<int32_t>(gpu_polys.size());

        int top = 0, bottom = 0;
        if (hd_raster) {
            bool usable = true;
            for (const point_t* p : quad.p) usable = usable && in_range(p->fx) && in_range(p->fy);
            if (!usable) {
                if (std::getenv("M1_LOG_GPU3D"))
                    std::fprintf(stderr,
                                 "gpu3d: a vertex out of range (frame %llu, obj %06x: %g,%g %g,%g %g,%g %g,%g)\n",
                                 static_cast<unsigned long long>(frame_number), quad.object,
                                 double(quad.p[0]->fx), double(quad.p[0]->fy), double(quad.p[1]->fx),
                                 double(quad.p[1]->fy), double(quad.p[2]->fx), double(quad.p[2]->fy),
                                 double(quad.p[3]->fx), double(quad.p[3]->fy));
                // One bad corner gives up the whole frame: gpu3d_end then replays every batch on
                // the CPU, including those already recorded.
                gpu3d_gave_up = true;
                break;
            }
            // The rows of the CPU's high-resolution fill, decided the same way.
            float ymin = quad.p[0]->fy, ymax = quad.p[0]->fy;
            for (const point_t* p : quad.p) {
                ymin = std::min(ymin, p->fy);
                ymax = std::max(ymax, p->fy);
            }
            // A row counts when its centre lies at or below ymin and above ymax on the screen.
            // From 10.2 to 13.7 that gives rows 10 to 13; an end at exactly 13.5 leaves row 13
            // out.
            const float first_row = std::fmax(std::ceil(ymin - 0.5f), float(clip.top));
            const float last_row = std::fmin(std::ceil(ymax - 0.5f) - 1.0f, float(clip.bottom));
            // A quad between two row centres covers none: 10.6 to 11.4 gives first row 11 and last
            // row 10. The clip can empty the range as well.
            if (!(first_row <= last_row)) continue;
            top = int(first_row), bottom = int(last_row);
            for (int k = 0; k < 4; ++k) {
                record.x[k] = quad.p[k]->fx;
                record.y[k] = quad.p[k]->fy;
            }
            record.flags |= gpu3d_flags::gpu_rows;
            record.first_row = top;
            record.row_count = bottom - top + 1;
            // Taken before the total grows: a first polygon of 4 rows owns slots 0 to 7 and the
            // next one starts at 8. The spans cut by the CPU are not part of this count.
            record.span_base = 2 * gpu_span_rows;
            gpu_span_rows += record.row_count;
        } else {
            const size_t spans_before = gpu_spans.size();
            // While the sink is set, fill_quad delivers spans instead of pixels. It has to be
            // unset afterwards, or a later CPU fill would go on adding to the list.
            s_span_sink = &gpu_spans;
            s_span_owner = index;
            fill_quad(placeholder, v, quad);
            s_span_sink = nullptr;
            if (gpu_spans.size() == spans_before) continue;
            top = bottom = gpu_spans[spans_before].row;
            // Takes the extremes over the quad's own spans, without relying on the order of their
            // rows.
            for (size_t k = spans_before; k < gpu_spans.size(); ++k) {
                top = std::min(top, gpu_spans[k].row);
                bottom = std::max(bottom, gpu_spans[k].row);
            }
        }
        gpu_rows_top = std::min(gpu_rows_top, top);
        gpu_rows_bottom = std::max(gpu_rows_bottom, bottom);
        // Only blended polygons widen this range, which gpu3d_end passes on as the rows whose
        // translucent pixels still need finishing.
        if (record.flags & gpu3d_flags::blend) {
            gpu_blend_top = std::min(gpu_blend_top, top);
            gpu_blend_bottom = std::max(gpu_blend_bottom, bottom);
        }
        record.clip_left = clip.left, record.clip_right = clip.right;
        record.clip_top = clip.top, record.clip_bottom = clip.bottom;
        record.batch = batch;
        gpu_polys.push_back(record);
        if (rt_on_gpu) {
            // A receiver as the CPU fill makes it (raster.cpp), in the GPU's form.
            const bool receives = scene && quad.rt_first != -1 && !(quad.colour & 0x1000000) &&
                                  (shadows || quad.reflect != 0);
            if (!receives) {
                gpu_receiver_index.push_back(-1);
                continue;
            }
            std::array<glm::vec3, 4> corners;
            std::array<glm::vec2, 4> screen;
            for (size_t k = 0; k < 4; ++k) {
                corners[k] = glm::vec3(quad.p[k]->x, quad.p[k]->y, quad.p[k]->z);
                screen[k] = glm::vec2(quad.p[k]->fx, quad.p[k]->fy);
            }
            const model1_raytrace::receiver r(
                corners, screen, light, static_cast<unsigned>(quad.rt_first),
                glm::vec3(quad.reflect_normal[0], quad.reflect_normal[1], quad.reflect_normal[2]));
            // Bit 0 asks for shadows and the quad's own reflect value is combined with it; a quad
            // that only receives shadows gives 1.
            const unsigned mode = (shadows ? 1u : 0u) | static_cast<unsigned>(quad.reflect);
            // The receiver's position is read before it is appended, so the index points at the
            // entry added next.
            gpu_receiver_index.push_back(static_cast<int32_t>(gpu_receivers.size()));
            gpu_receivers.push_back(r.gpu_data(static_cast<unsigned>(batch), mode, !lamps.empty()));
        }
    }
    // Summed over the frame's batches; gpu3d_begin sets it back to 0.
    gpu_record_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}
