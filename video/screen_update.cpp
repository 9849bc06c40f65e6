// One picture of the machine: the tile layers behind the 3D, the 3D main
// pass, the tile layers in front and the 3D overlay pass; letting the
// machine go on to its next frame as early as the picture allows; redraws.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "board/model1.h"
#include "common/picture.h"
#include "common/scope_exit.h"
#include "game/video_profile.h"
#include "video/picture_gate.h"
#include "video/row_pool.h"
#include "video/tile_memory.h"

namespace {

// No 3D at all, for looking at the tile layers alone.
bool no_polys() {
    static const bool on = std::getenv("M1_NO_POLYS") != nullptr;
    return on;
}

// The layer work always runs before the 3D pass, on this thread.
bool no_layer_overlap() {
    static const bool on = std::getenv("M1_NO_LAYER_OVERLAP") != nullptr;
    return on;
}

// Log lines for following the tile scroll, the wide decision and the
// backdrop picture by picture.
bool log_scroll() {
    static const bool on = std::getenv("M1_LOG_SCROLL") != nullptr;
    return on;
}
bool log_wide() {
    static const bool on = std::getenv("M1_LOG_WIDE") != nullptr;
    return on;
}
bool log_backdrop() {
    static const bool on = std::getenv("M1_LOG_BACKDROP") != nullptr;
    return on;
}
} // namespace

void model1::screen_update(bitmap_rgb32& picture, const rectangle& clip) {
    // Background jobs (the sky's scaling) wait while the picture is drawn.
    const picture_gate::drawing drawing;
    // The replay camera is placed before anything is drawn: the tile layers
    // read its view and sky too.
    if (playback_machine) {
        view->yaw_cos = std::cos(view->yaw);
        view->yaw_sin = std::sin(view->yaw);
        update_replay_camera();
    }
    // A restored state marks every cache and the planes' frame as unknown.
    if (screen_revision == ~uint64_t{0}) {
        planes_frame = -1;
        backdrop.frame = -1;
        screen_revision = 0;
    }
    for (int layer = 0; layer < 8; ++layer)
        if (layer_revisions[layer] == ~uint64_t{0}) layer_caches[layer].drawn_frame = -1;

    if (planes_frame != static_cast<int64_t>(frame_number)) {
        const uint64_t t0 = trace_ns();
        if (tile_memory.refresh_planes(palette_colours.data())) ++full_plane_refreshes;
        plane_refresh_ns += trace_ns() - t0;
        planes_frame = static_cast<int64_t>(frame_number);
    }

    const rectangle c{std::max(clip.left, 0), std::min(clip.right, picture.width - 1), std::max(clip.top, 0),
                      std::min(clip.bottom, picture.height - 1)};
    gpu_parts* const parts = parts_target;
    if (parts) {
        parts_begin(picture);
    } else {
        frame_cleared = true;  // draw_back_layers clears it, unless the backdrop hides it whole
        // The frame the parts reuse is drawn whole now (a redraw, a picture
        // the parts could not express): the spans no longer describe it.
        if (&picture == &frame_picture) spans_stale = true;
    }

    const uint16_t* const tiles = tile_memory.tile_ram.data();
    if (log_scroll())
        std::fprintf(stderr, "frame %llu tm2 h %04x v %04x tm3 h %04x v %04x ctrl %04x %04x\n",
                     static_cast<unsigned long long>(frame_number), tiles[0x5002], tiles[0x5006], tiles[0x5003],
                     tiles[0x5007], tiles[0x5004], tiles[0x5006]);
    uint32_t boot = 0;
    if (profile && profile->boot_word && *profile->boot_word + 4 <= work_ram.size()) {
        const uint8_t* w = &work_ram[*profile->boot_word];
        boot = uint32_t{w[0]} | uint32_t{w[1]} << 8 | uint32_t{w[2]} << 16 | uint32_t{w[3]} << 24;
    }
    const side_art* candidate = nullptr;
    if (extra_columns > 0) {
        candidate = side_candidate();
        if (callbacks.wide_allowed) wide_next = callbacks.wide_allowed(boot, wide_next);
        // A screen with side art keeps its 4:3 picture; one showing a known
        // sky is widened.
        if (candidate && boot == 0)
            wide_next = false;
        else if (!candidate && boot == 0 && !wide_next && sky_identity() >= 0)
            wide_next = true;
        if (log_wide() && wide_next != wide)
            std::fprintf(stderr, "frame %llu: %s\n", static_cast<unsigned long long>(frame_number),
                         wide_next ? "wide" : "4:3");
        wide = wide_next;
    }
    if (log_backdrop()) {
        const uint32_t hash = backdrop_hash();
        if (!logged_backdrop || hash != *logged_backdrop) {
            logged_backdrop = hash;
            std::fprintf(stderr, "frame %llu backdrop %08x scroll %04x %04x cam %08x\n",
                         static_cast<unsigned long long>(frame_number), hash, tiles[0x5002], tiles[0x5006], boot);
        }
    }
    side_screen = wide || extra_columns == 0 ? nullptr : candidate;
    const bool real_front_layers = !free_cam && !playback_machine;

    // The 3D on the GPU records the frame instead of drawing into it, so the
    // layer work can run beside a 3D pass long enough to hide it; it writes
    // only the layer caches, the composites and the first parts placements,
    // which this thread leaves alone until it has waited for the job.
    const bool gpu_3d = gpu3d_on() && !no_polys();
    const bool overlap = parts && gpu_3d && !no_layer_overlap() && last_3d_ns >= 1500000;
    if (overlap) {
        worker_start_job(layer_worker, [this, &picture, c, real_front_layers] {
            prepare_layers();
            draw_back_layers(picture, c, real_front_layers);
            if (real_front_layers)
                parts_composite(front_composite.bitmap, front_composite.key, front_composite.generation,
                                {7, 5, 3, 1});
        });
    } else {
        prepare_layers();
        draw_back_layers(picture, c, real_front_layers);
    }
    overlay_requested = false;
    polygons_drawn = 0;
    // Edge smoothing tells the 3D from what was laid before it by this mark.
    if (edge_smoothing && !parts && !no_polys())
        row_pool::get().run(
            picture.height,
            [&](int32_t begin, int32_t end) {
                for (uint32_t* p = picture.row(begin); p != picture.row(end); ++p) *p |= 0x40000000u;
            },
            1, false, "M1 edge marks");
    // The side art lies over the 3D: the side columns are kept aside while
    // the 3D is drawn and put back before the front layers.
    const int side_width = side_screen && !parts ? std::min(extra_columns * render_scale, picture.width) : 0;
    const int side_right = std::min((extra_columns + 496) * render_scale, picture.width);
    std::vector<uint32_t> kept_sides;
    const auto each_side_span = [&](auto&& act) {
        for (int y = c.top; y <= c.bottom; ++y)
            for (auto [from, to] : {std::pair{0, side_width}, std::pair{side_right, picture.width}})
                if (to > from) act(picture.row(y) + from, picture.row(y) + to);
    };
    if (side_width > 0)
        each_side_span([&](uint32_t* from, uint32_t* to) { kept_sides.insert(kept_sides.end(), from, to); });

    {
        // The job draws into this picture: it is waited for even when the
        // 3D pass throws (whose exception then wins over the job's).
        struct layer_wait {
            one_job_worker* worker;
            // The job's own exception comes out here.
            void now() {
                if (one_job_worker* w = std::exchange(worker, nullptr)) worker_wait(*w, "M1 layer work");
            }
            ~layer_wait() {
                if (!worker) return;
                try {
                    worker_wait(*worker, "M1 layer work");
                } catch (...) {
                }
            }
        } wait{overlap ? &layer_worker : nullptr};
        const auto started = std::chrono::steady_clock::now();
        // Each picture's 3D figures are its own.
        cpu_raster_ms = 0.0;
        gpu3d_stats.gpu_ms = gpu3d_stats.elapsed_ms = 0.0;
        gpu3d_stats.polygons = 0;
        drawn_on_gpu = false;
        picture_3d_frame = frame_number;
        drawn_3d_objects = 0;
        if (gpu_3d) gpu3d_begin(picture);
        if (!no_polys()) tgp_render(picture, c, 0);
        last_3d_ns = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count());
        wait.now();
    }

    const int s = render_scale;
    if (parts) {
        // Front layers as parts: their composite, or the replay overlay.
        bool front = false;
        if (real_front_layers) {
            parts_composite(front_composite.bitmap, front_composite.key, front_composite.generation, {7, 5, 3, 1});
            front = true;
        } else {
            front = replay_overlay_image(front_composite.bitmap, front_composite.key, front_composite.generation);
        }
        if (front) {
            const bitmap_rgb32& f = front_composite.bitmap;
            parts->images[gpu_parts::front_composite] = image_of(f, front_composite.generation);
            parts->placements.push_back(full_placement(gpu_parts::front_composite, f.width, f.height, s));
        }
    }

    const bool black_sides = extra_columns > 0 && !wide && !side_screen && callbacks.sky_allowed && !callbacks.sky_allowed();
    bool let_go = false;
    if (!overlay_requested) let_go = let_machine_go();
    if (gpu_3d)
        gpu3d_end(picture);
    picture_3d_ms = gpu_3d ? gpu3d_stats.elapsed_ms : cpu_raster_ms;
    clear_moire_marks(picture, c);
    if (edge_smoothing && !no_polys()) {
        if (parts && parts->target_3d >= 0) parts->host_edge = true;
        if (!parts || !parts->host_edge) {
            const uint64_t t0 = trace_ns();
            edge_smooth(picture, parts != nullptr);
            edge_ms += static_cast<double>(trace_ns() - t0) / 1e6;
        }
    }
    if (side_width > 0) {
        auto next = kept_sides.cbegin();
        each_side_span([&](uint32_t* from, uint32_t* to) {
            std::copy(next, next + (to - from), from);
            next += to - from;
        });
    }
    const bool overlay_part = video && video->overlay_part;
    if (!parts)
        draw_front_layers(picture, c);
    else if (overlay_requested && !overlay_part)
        parts_abandoned = true;
    if (overlay_requested) {
        if (!parts || !overlay_part) {
            build_overlay_mask(picture, c);
            tgp_render(picture, c, 1);
            apply_overlay_stencil(picture, c);
        } else {
            bitmap_rgb32& o = overlay_picture.bitmap;
            if (o.width != picture.width || o.height != picture.height)
                o = bitmap_rgb32(picture.width, picture.height, 0xFF000000u);
            else
                std::fill(o.pixels.begin(), o.pixels.end(), 0xFF000000u);
            overlay_box[0] = 0, overlay_box[1] = -1, overlay_box[2] = 0, overlay_box[3] = -1;
            overlay_as_part = true;
            tgp_render(o, c, 1);
            overlay_as_part = false;
            if (!parts_abandoned) add_overlay_parts(c);
        }
        if (!let_go) let_go = let_machine_go();
    }
    clear_moire_marks(picture, c);
    if (!let_go) polygons_shown = polygons_drawn;

    if (parts && !black_sides) parts_end(picture);
    if (black_sides) {
        const int left = std::min(c.right + 1, extra_columns * s);
        const int right = std::max(c.left, (extra_columns + 496) * s);
        if (parts) {
            part_placement side;
            side.dst = {0.0f, 0.0f, float(extra_columns * s), float(picture.height)};
            parts->placements.push_back(side);
            side.dst = {float((extra_columns + 496) * s), 0.0f, float(picture.width - (extra_columns + 496) * s),
                        float(picture.height)};
            parts->placements.push_back(side);
            parts_end(picture);
        } else {
            for (int y = c.top; y <= c.bottom; ++y) {
                std::fill(picture.row(y) + c.left, picture.row(y) + std::max(c.left, left), 0u);
                std::fill(picture.row(y) + right, picture.row(y) + c.right + 1, 0u);
            }
        }
    }
}

void model1::draw_back_layers(bitmap_rgb32& picture, const rectangle& clip, bool real_front_layers) {
    static constexpr std::pair<int, int> back[] = {{6, LAYER_OPAQUE}, {4, LAYER_OPAQUE}, {2, 0}, {0, 0}};
    if (parts_target) {
        // Layers 6 and 4 become image slots of their own; 2 and 0 one composite.
        draw_tiles(picture, clip, 6, LAYER_OPAQUE);
        draw_tiles(picture, clip, 4, LAYER_OPAQUE);
        if (side_screen) {
            // A new size is drawn again; its generation goes on counting
            // (never back to a number the host may hold for the old size).
            if (side_picture.width != picture.width || side_picture.height != picture.height) {
                side_key.entry = nullptr;
                side_picture = bitmap_rgb32(picture.width, picture.height, undrawn_pixel);
            }
            draw_screen_sides(side_picture);
            parts_target->images[gpu_parts::sides] = image_of(side_picture, side_generation);
            parts_target->placements.push_back(full_placement(gpu_parts::sides, picture.width, picture.height, 1));
        }
        if (real_front_layers) {
            parts_composite(back_composite.bitmap, back_composite.key, back_composite.generation, {2, 0});
            const bitmap_rgb32& b = back_composite.bitmap;
            parts_target->images[gpu_parts::back_composite] = image_of(b, back_composite.generation);
            parts_target->placements.push_back(full_placement(gpu_parts::back_composite, b.width, b.height, render_scale));
        }
        parts_target->placements.push_back(full_placement(gpu_parts::frame, picture.width, picture.height, 1));
        // Again over the 3D, as in a whole picture.
        if (side_screen)
            parts_target->placements.push_back(full_placement(gpu_parts::sides, picture.width, picture.height, 1));
        return;
    }
    // Only a whole-frame draw makes every pixel from the layers alone.
    const bool whole = clip.left == 0 && clip.top == 0 && clip.right == picture.width - 1 &&
                       clip.bottom == picture.height - 1;
    std::vector<uint64_t> key;
    if (whole)
        key = {uint64_t(uint32_t(picture.width)), uint64_t(uint32_t(picture.height)), uint64_t(uint32_t(render_scale)),
               palette_colours[0]};
    // An opaque backdrop over the whole frame leaves nothing of the cleared
    // frame or of layer 6 to be seen: neither is drawn (layer 6's cache still
    // follows its revisions).
    bool hidden = false;
    for (auto [layer, flags] : back) {
        const bool covers = draw_tiles(picture, clip, layer, flags, false, &key);
        if (layer == 4) hidden = covers;
    }
    // Side art depends on more than the layers' pictures: never reused.
    if (side_screen) key.clear();
    const bool same = !key.empty() && key == back_frame_key;
    if (same && back_frame_kept && back_frame.width == picture.width && back_frame.height == picture.height) {
        row_pool::get().run(
            picture.height,
            [&](int32_t begin, int32_t end) {
                std::copy(back_frame.row(begin), back_frame.row(begin) + size_t(end - begin) * size_t(picture.width),
                          picture.row(begin));
            },
            16, false, "M1 tile blit");
        return;
    }
    if (!hidden)
        for (int y = clip.top; y <= clip.bottom; ++y)
            std::fill(picture.row(y) + clip.left, picture.row(y) + clip.right + 1, palette_colours[0]);
    for (auto [layer, flags] : back) {
        if (!(hidden && layer == 6)) draw_tiles(picture, clip, layer, flags);
        if (layer == 4 && side_screen) draw_screen_sides(picture);
    }
    // Kept only the second time running, so that a moving screen never pays for the copy.
    back_frame_kept = same;
    if (same) back_frame = picture;
    back_frame_key = std::move(key);
}

void model1::draw_front_layers(bitmap_rgb32& picture, const rectangle& clip) {
    static constexpr int front[] = {7, 5, 3, 1};
    const int s = render_scale;
    const int width = 2 * extra_columns + 496;
    std::vector<uint64_t> key;
    if (!free_cam && !playback_machine && picture.width == width * s && picture.height == 384 * s)
        key = {uint64_t(uint32_t(picture.width)), uint64_t(uint32_t(s))};
    for (int layer : front) draw_tiles(picture, clip, layer, 0, false, &key);
    if (key.empty()) {
        for (int layer : front) draw_tiles(picture, clip, layer, 0);
        return;
    }
    if (key != front_layers_key) {
        front_layers_key = key;
        front_layers_usable = true;
        front_layers.reset(width, 384, undrawn_pixel);
        for (int layer : front) {
            if (tile_skip & (1u << layer)) continue;
            const layer_cache& cache = layer_caches[layer];
            const bool curtains = !cache.sides_filled && extra_columns > 0;
            for (int y = 0; y < 384 && front_layers_usable; ++y) {
                const uint32_t* src = cache.picture.row(y);
                uint32_t* out = front_layers.row(y);
                if (cache.picture.width != width || (curtains && cache.curtain_rows[y])) front_layers_usable = false;
                for (int x = cache.row_first[y]; x < cache.row_end[y]; ++x) {
                    const uint32_t a = src[x] >> 24;
                    if (a == 0) out[x] = src[x];
                    else if (a != 0xFF) front_layers_usable = false;
                }
            }
        }
    }
    if (!front_layers_usable) {
        for (int layer : front) draw_tiles(picture, clip, layer, 0);
        return;
    }
    blit_plain(picture, front_layers, nullptr, false);
}

bool model1::let_machine_go() {
    if (!continuation || !parts_target || parts_abandoned || redrawing || slide_redraw_layer >= 0) return false;
    polygons_shown = polygons_drawn;
    if (pending_finish) {
        auto finish = std::move(pending_finish);
        pending_finish = nullptr;
        finish();
    }
    auto go = std::move(continuation);
    continuation = nullptr;
    go();
    return true;
}

void model1::clear_moire_marks(bitmap_rgb32& picture, const rectangle& clip) {
    if (!scaled_render) return;
    const int top = std::max(blend_top, clip.top), bottom = std::min(blend_bottom, clip.bottom);
    blend_top = 0x40000000;
    blend_bottom = -1;
    for (int y = top; y <= bottom; ++y) {
        uint32_t* row = picture.row(y);
        for (int x = clip.left; x <= clip.right; ++x) {
            uint32_t& p = row[x];
            if (p == 0xFF000000u) continue;
            // Half of a translucent 3D pixel's colour still waits for what
            // lies below: in a picture drawn as parts that is the parts under
            // the frame.
            if ((p >> 24) == 0xFD)
                p = (p & 0x7F7F7F) + (parts_target ? (parts_below(x, y) >> 1) & 0x7F7F7F : 0);
            else
                p &= 0x40FFFFFF;
        }
    }
}

void model1::redraw() {
    const bool done = render_done;
    const int32_t shown = polygons_shown;
    const m1::scope_exit restore{[&] {
        redrawing = false;
        render_done = done;
        polygons_shown = shown;
        picture_ready = picture_in_parts = false;
    }};
    if (!blending_on) {
        redrawing = true;
        screen_update(frame_picture, rectangle::of(frame_picture));
    } else if (!keep_request) {
        // No blended presentation has been made yet: the picture is black.
        std::fill(frame_picture.pixels.begin(), frame_picture.pixels.end(), 0u);
    } else if (keep_request_frame != frame_number && kept_picture.valid && keep_request_frame == kept_picture.still_frame) {
        // The machine ran on since: the presented picture comes from the kept state.
        swap_still();
        const m1::scope_exit swap_back{[&] { swap_still(); }};
        redrawing = true;
        render_smooth(shown_time, true);
    } else {
        redrawing = true;
        render_smooth(shown_time, true);
    }
}

bool model1::copy_picture_from(const model1& other) {
    if (frame_picture.width != other.frame_picture.width || frame_picture.height != other.frame_picture.height)
        return false;
    frame_picture.pixels = other.frame_picture.pixels;
    picture_ready = true;
    return true;
}

bool model1::replay_overlay_image(bitmap_rgb32& image, uint64_t& hash, uint64_t& generation) {
    if (!playback_machine || free_cam || !callbacks.replay_overlay_tiles) return false;
    const std::vector<game::replay_tiles> blocks = callbacks.replay_overlay_tiles();
    if (blocks.empty()) return false;
    constexpr uint64_t prime = 0x100000001b3ull;
    const uint64_t extra = static_cast<uint64_t>(extra_columns);
    uint64_t h = (extra ^ 0x7265706c61790000ull) * prime;
    h = (h ^ palette_revision) * prime;
    h = (h ^ tile_memory.character_changes) * prime;
    auto pin_of = [&](const game::replay_tiles& b) {
        if (b.column + b.width <= 27) return -extra_columns;
        if (b.column >= 36) return extra_columns;
        return 0;
    };
    for (const game::replay_tiles& b : blocks) {
        h = (h ^ (uint64_t(uint32_t(b.column)) << 48 | uint64_t(uint32_t(b.row)) << 32 |
                  uint64_t(uint32_t(b.width)) << 16 | uint64_t(uint32_t(b.height)))) *
            prime;
        h = (h ^ static_cast<uint64_t>(static_cast<int64_t>(pin_of(b)))) * prime;
        for (uint16_t e : b.entries) h = (h ^ e) * prime;
    }
    const int width = 2 * extra_columns + 496;
    if (h == hash && image.width == width && image.height == 384) return true;
    hash = h;
    image.reset(width, 384, 0xFF000000u);
    for (const game::replay_tiles& b : blocks) {
        const int pin = pin_of(b);
        for (int j = 0; j < b.height; ++j)
            for (int k = 0; k < b.width; ++k) {
                const size_t index = static_cast<size_t>(j) * static_cast<size_t>(b.width) + static_cast<size_t>(k);
                if (index >= b.entries.size()) continue;
                const uint16_t e = b.entries[index];
                const uint16_t* character = &tile_memory.character_ram[(e & 0x3FFFu) * 16];
                for (int r = 0; r < 8; ++r) {
                    const int y = (b.row + j) * 8 + r;
                    if (b.row + j < 0 || y > 383) continue;
                    const uint32_t pens = uint32_t{character[2 * r]} << 16 | character[2 * r + 1];
                    for (int px = 0; px < 8; ++px) {
                        const uint32_t pen = (pens >> (28 - 4 * px)) & 15;
                        const int x = (b.column + k) * 8 + extra_columns + pin + px;
                        if (pen == 0 || x < 0 || x >= width) continue;
                        image.at(x, y) = palette_colours[((e >> 7) & 0xFFu) * 16 + pen];
                    }
                }
            }
    }
    ++generation;
    return true;
}
