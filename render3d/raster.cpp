// Drawing an ordered batch on the CPU: serially, or, where the per-pixel
// work pays for it (the high-resolution raster, ray tracing), in bands of
// rows on the worker pool. Every band draws every polygon clipped to its own rows, so
// the painter's order holds in each band without any lock on pixels.
// Polygons that receive ray-traced shadows, reflections or lamp light are
// shaded pixel by pixel through a receiver made per band and polygon.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <glm/vec2.hpp>

#include "board/model1.h"
#include "game/video_profile.h"
#include "render3d/render_settings.h"
#include "video/row_pool.h"

// The environment is looked up on the first call and the answer kept for the life of the process.
// Only the presence of M1_SERIAL_POLYS counts, so an empty value or "0" also turns it on.
bool model1::read_serial_polys() {
    static const bool on = std::getenv("M1_SERIAL_POLYS") != nullptr;
    return on;
}

namespace {

// M1_PICK "x,y,frame": report the polygons that change that pixel on that frame.
struct pick_setting {
    // Negative defaults mean "no pick": raster_quads() requires x >= 0 before it compares the
    // frame. A text that yields fewer than three numbers is put back to these values, so a
    // half-read setting can't match.
    int x = -1, y = -1, frame = -1;
};
const pick_setting& pick() {
    static const pick_setting p = [] {
        pick_setting s;
        if (const char* text = std::getenv("M1_PICK"))
            if (std::sscanf(text, "%d,%d,%d", &s.x, &s.y, &s.frame) != 3) s = {};
        return s;
    }();
    return p;
}

} // namespace

// Draws one polygon through fill_quad(), first publishing the receiver, scene, lamps and caches in
// the s_ variables when the polygon takes ray-traced shading. Those variables are valid only
// during that fill_quad() call.
void model1::rt_quad_receivers(const rt_context& rt, bitmap_rgb32& picture, view_t* v, const quad_t& q) const {
    const bool translucent = q.colour & 0x1000000;
    // These polygons are filled without a receiver. Lamps don't enter the test: with shadows off,
    // a polygon that doesn't reflect gets no lamp light either.
    if (!rt.scene || q.rt_first == -1 || translucent || (!rt.shadows && q.reflect == 0)) {
        fill_quad(picture, v, q);
        return;
    }
    // Every band sees every polygon: the cheap test against the band's rows
    // comes before the receiver is made.
    if (!callbacks.quad_colour) {
        // A polygon is dropped only if all four corners lie on the same side of the band, by the
        // integer rows and, with a row to spare, by the exact ones. With clip_top 100, a corner at
        // iy 99 and fy 98.5 counts as above, but one at fy 99.2 keeps the polygon. NaN fails the
        // comparisons and so keeps it too.
        bool above = true, below = true;
        for (const point_t* p : q.p) {
            above = above && p->iy < v->clip_top && p->fy < float(v->clip_top) - 1.0f;
            below = below && p->iy > v->clip_bottom && p->fy > float(v->clip_bottom) + 1.0f;
        }
        if (above || below) return;
    }
    std::array<glm::vec3, 4> corners;
    std::array<glm::vec2, 4> screen;
    for (size_t i = 0; i < 4; ++i) {
        corners[i] = glm::vec3(q.p[i]->x, q.p[i]->y, q.p[i]->z);
        screen[i] = glm::vec2(q.p[i]->fx, q.p[i]->fy);
    }
    const model1_raytrace::receiver receiver(corners, screen, rt.light, static_cast<unsigned>(q.rt_first),
                                             glm::vec3(q.reflect_normal[0], q.reflect_normal[1], q.reflect_normal[2]));
    // The caches live for one polygon in one band, so no sample carries over to another surface.
    // The inner optional lets a reflection ray that hit nothing be stored as a result of its own.
    std::optional<model1_raytrace::half_cache<std::optional<uint32_t>>> reflection_cache;
    std::optional<model1_raytrace::half_cache<bool>> shadow_cache;
    std::optional<model1_raytrace::half_cache<float>> light_cache;
    if (rt_reflections_half && q.reflect != 0) reflection_cache.emplace(picture.width);
    if (rt_shadows_half && rt.shadows) shadow_cache.emplace(picture.width);
    if (rt_shadows_half && !rt.lamps.empty()) light_cache.emplace(picture.width);

    // The guard is declared after the receiver and the caches, so it is destroyed before them and
    // the pointers are cleared while their targets still exist. It also covers leaving by an
    // exception.
    struct receiver_state {
        ~receiver_state() {
            s_bvh = nullptr;
            s_receiver = nullptr;
            s_local_lights = nullptr;
            s_light_cache = nullptr;
            s_rt_mode = 0;
            s_reflection_cache = nullptr;
            s_shadow_cache = nullptr;
        }
    } guard;
    s_bvh = rt.scene;
    s_receiver = &receiver;
    s_local_lights = &rt.lamps;
    s_light_cache = light_cache ? &*light_cache : nullptr;
    // Bit 0 asks for shadows and the reflection bits come from the polygon: shadows with a reflect
    // value of 2 give mode 3.
    s_rt_mode = static_cast<uint8_t>((rt.shadows ? 1 : 0) | q.reflect);
    s_reflection_cache = reflection_cache ? &*reflection_cache : nullptr;
    s_shadow_cache = shadow_cache ? &*shadow_cache : nullptr;
    fill_quad(picture, v, q);
}

// Prepares what the whole batch shares (hierarchy, lamps, owner numbers), then draws sorted_quads
// in order, in bands or serially, and finally widens blend_top and blend_bottom by the rows
// blended.
void model1::raster_quads(bitmap_rgb32& picture, view_t* v, int count, const float* light) {
    // The batch's hierarchy: for shadows whenever the batch gathered
    // triangles, for reflections only when some polygon reflects.
    const bool shadows = rt_shadows_enabled();
    std::optional<model1_raytrace::bvh> scratch;
    rt_context rt{nullptr, light ? glm::vec3(light[0], light[1], light[2]) : rt_light(v), {}, shadows};
    // These are the conditions under which rt_quad_receivers() makes a receiver for reflections,
    // so no hierarchy is requested for polygons that would be filled plainly anyway.
    auto reflects = [](const quad_t* q) { return q->reflect != 0 && q->rt_first != -1 && !(q->colour & 0x1000000); };
    const bool reflections =
        rt_reflections_enabled() && std::any_of(sorted_quads.get(), sorted_quads.get() + count, reflects);
    if (!scene_triangles.empty() && (shadows || reflections)) rt.scene = rt_scene(scratch);
    // Lamps light only receivers, and there are none without a hierarchy.
    if (rt.scene) rt.lamps = model1_raytrace::local_lights(scene_triangles);

    const pick_setting& pk = pick();
    // The bounds are checked here because picture.at() is later called with these coordinates
    // without another test.
    const bool picking = pk.x >= 0 && static_cast<int64_t>(frame_number) == pk.frame && pk.x < picture.width &&
                         pk.y < picture.height && pk.y >= 0;

    const uint32_t threshold = video ? video->model_shadow_threshold : 0;
    // Owner numbers let the pixel buffer be reused between batches without clearing. Each batch
    // starts past the numbers of the one before: base 0 with 10 polygons is followed by base 11.
    // The buffer is cleared when the width changes, when it is too small, or when the numbers
    // would near the signed 32-bit limit; the sum is taken in 64 bits so that the test itself
    // can't wrap.
    if (hd_raster && scaled_render && !render_settings::no_shadow_depth() && threshold != 0) {
        const size_t pixels = size_t(picture.width) * size_t(picture.height);
        if (picture.width == owner_width && owner_ids.size() >= pixels &&
            int64_t{owner_base} + owner_count + count < 0x7FFFFFFD) {
            owner_base += static_cast<uint32_t>(owner_count) + 1;
        } else {
            owner_width = picture.width;
            owner_ids.assign(std::max(owner_ids.size(), pixels), 0);
            owner_base = 0;
        }
        owner_count = count;
        owner_receivers.assign(static_cast<size_t>(count), 0);
        for (int i = 0; i < count; ++i)
            owner_receivers[static_cast<size_t>(i)] = (sorted_quads[i]->object & 0x7FFFFF) < threshold;
        owner_active = true;
    }
    // The complement of the receiver flags above: a translucent polygon whose low 23 object bits
    // reach the threshold. It stays false while owner_active is off.
    auto model_shadow = [&](const quad_t* q) {
        return owner_active && (q->colour & 0x1000000) && (q->object & 0x7FFFFF) >= threshold;
    };

    // Picking needs the serial path, since it compares the pixel before and after one polygon at a
    // time.
    const bool bands =
        (hd_raster || rt.scene) && !picking && count > 0 && !serial_polys && v->clip_bottom >= v->clip_top;
    if (bands) {
        const view_t whole = *v;
        const rectangle clip{whole.clip_left, whole.clip_right, whole.clip_top, whole.clip_bottom};
        std::mutex merge;
        row_pool& pool = band_pool ? *band_pool : row_pool::get();
        pool.run(
            clip.bottom - clip.top + 1,
            [&](int32_t a, int32_t b) {
                view_t band = whole;
                // The job's range is half open, hence the - 1: with clip.top 8, a 0 and b 4, the
                // band covers rows 8 to 11. The undivided clip is kept apart in s_band_clip.
                band.clip_top = clip.top + a;
                band.clip_bottom = clip.top + b - 1;
                s_in_band = true;
                s_band_clip = clip;
                s_band_top = band.clip_top;
                s_band_bottom = band.clip_bottom;
                s_blend_top = 0x40000000;
                s_blend_bottom = -1;
                // The band limits go back to a range wide enough to exclude no row, so drawing
                // done later outside a band isn't cut to this one.
                struct restore {
                    ~restore() {
                        s_cur_mshadow = false;
                        s_in_band = false;
                        s_band_top = -0x40000000;
                        s_band_bottom = 0x40000000;
                    }
                } guard;
                for (int i = 0; i < count; ++i) {
                    s_cur_quad = i;
                    s_cur_mshadow = model_shadow(sorted_quads[i]);
                    rt_quad_receivers(rt, picture, &band, *sorted_quads[i]);
                }
                // Minimum and maximum don't depend on order, so the bands may finish in any
                // sequence; the lock only protects these two shared members.
                std::lock_guard<std::mutex> lock(merge);
                blend_top = std::min(blend_top, s_blend_top);
                blend_bottom = std::max(blend_bottom, s_blend_bottom);
            },
            4, true, "3D row bands");
        // The bands have already merged their rows. An empty range here keeps the common merge at
        // the end from adding any.
        s_blend_top = 0x40000000;
        s_blend_bottom = -1;
    } else {
        s_blend_top = 0x40000000;
        s_blend_bottom = -1;
        for (int i = 0; i < count; ++i) {
            const quad_t* q = sorted_quads[i];
            s_cur_quad = i;
            s_cur_mshadow = model_shadow(q);
            // A polygon that paints the pixel in the colour it already had is not reported.
            const uint32_t before = picking ? picture.at(pk.x, pk.y) : 0;
            rt_quad_receivers(rt, picture, v, *q);
            if (picking && picture.at(pk.x, pk.y) != before) {
                std::fprintf(stderr, "pick: quad %d/%d obj %06x col %06x z %.2f:", i, count, q->object,
                             q->colour & 0xFFFFFF, double(q->depth));
                for (const point_t* c : q->p) std::fprintf(stderr, " (%d,%d z%.2f)", c->ix, c->iy, double(c->z));
                std::fputc('\n', stderr);
            }
        }
    }
    blend_top = std::min(blend_top, s_blend_top);
    blend_bottom = std::max(blend_bottom, s_blend_bottom);
    owner_active = false;
    s_cur_mshadow = false;
}
