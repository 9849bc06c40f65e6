// Presentation: the picture for a moment between the game's own frames. The
// two newest logic frames are paired and blended for the moment, cuts and
// stops ease out of the older pair, and the picture is drawn through the
// normal composition with the blended values standing in for the game's.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "blend/finish_hooks.h"
#include "board/model1.h"
#include "common/scope_exit.h"
#include "game/video_profile.h"

namespace {

bool log_smooth() {
    static const bool on = std::getenv("M1_LOG_SMOOTH") != nullptr;
    return on;
}

// Mean translation of the slots that draw something, taking the blended
// matrix where `blended` says a slot has one.
std::array<float, 3> mean_position(const logic_frame& f, const model1& m, bool use_blend) {
    double sum[3] = {};
    int count = 0;
    for (size_t i = 0; i < f.slots.size(); ++i) {
        const object_slot& s = f.slots[i];
        if (s.models.empty()) continue;
        const bool blended = use_blend && i < m.blend_valid.size() && m.blend_valid[i];
        const std::array<float, 12>& matrix = blended ? m.blend_matrices[i] : s.matrix;
        for (int k = 0; k < 3; ++k) sum[k] += matrix[9 + k];
        ++count;
    }
    if (count == 0) return {};
    return {float(sum[0] / count), float(sum[1] / count), float(sum[2] / count)};
}

} // namespace

namespace blend {

void render_smooth_finish_hook::operator()() const {
    model1& m = *machine;
    m.picture_in_parts = m.parts_target != nullptr;
    m.picture_ready = !*draw || m.picture_in_parts;
    if (*draw) {
        m.keep_request = true;
        m.shown_time = *time;
        m.keep_request_frame = m.frame_number;
    }
}

void render_smooth_blend_finish_hook::restore() const {
    model1& m = *machine;
    m.render_done = *saved_render_done;
    m.blend_objects = *saved_blend_objects;
    m.drawing_blend = m.ease_frames = m.stop_drawn = false;
}

void render_smooth_blend_finish_hook::operator()() const {
    restore();
    (*plain)();
}

} // namespace blend

bool model1::render_smooth(double t, bool draw) {
    slide_time = t - 2.0;
    const bool blends = video && video->blend_frames;
    if (!blends) drawing_blend = ease_frames = stop_drawn = false;
    const bool blended = blends && !current_frame.list.empty();

    // A playback machine that has a newer logic frame than the moment needs
    // draws the pair before it: the frames move back one for this call and
    // are put back however the call is left, and at the latest when the
    // finish hook runs: once the machine is let go its next frame may record
    // a logic frame on another thread.
    std::optional<logic_frame> shifted_out;
    auto put_frames_back = [&] {
        if (!shifted_out) return;
        older_frame = std::move(previous_frame);
        previous_frame = std::move(current_frame);
        current_frame = std::move(*shifted_out);
        shifted_out.reset();
    };
    bool done = false;  // the finish hook ran
    const int exceptions = std::uncaught_exceptions();
    const m1::scope_exit put_back{[&] {
        blend_factor = 1.0f;
        // Left by an exception before the hook ran: no blend flag stays set.
        if (std::uncaught_exceptions() > exceptions && !done) drawing_blend = ease_frames = stop_drawn = false;
        put_frames_back();
    }};
    if (blended && playback_machine && !older_frame.list.empty() && !previous_frame.list.empty() &&
        older_frame.frame < previous_frame.frame && previous_frame.frame < current_frame.frame &&
        t < double(previous_frame.frame) + std::max(2, current_frame.frame - previous_frame.frame)) {
        shifted_out = std::move(current_frame);
        current_frame = std::move(previous_frame);
        previous_frame = std::move(older_frame);
        older_frame = logic_frame{};
    }

    const logic_frame &o = older_frame, &p = previous_frame, &c = current_frame;
    bool log_flag = false;
    double alpha = 1.0;
    if (blended) {
        // The picture trails the newest logic frame by max(2, e) machine frames.
        const int32_t d = p.frame;
        const int32_t e = c.frame - d;
        if (!p.list.empty() && e > 0) alpha = std::clamp((t - std::max(2, e) - d) / e, 0.0, 1.0);
        blend_factor = float(alpha);
        if (!redrawing) smooth_factor = float(alpha);
        drawing_blend = true;

        // The pair before gives the camera's motion a start. A step whose
        // motion is already recorded needs none.
        const bool motion_known = std::any_of(camera_motions.begin(), camera_motions.end(),
                                              [d](const camera_motion& m) { return m.to_frame == d; });
        if (video->camera_tracking && !o.list.empty() && !p.list.empty() && o.frame < d && !motion_known)
            blend_slots(o, p, 0.5);

        blend_unmatched = blend_jumped = blend_blended = 0;
        blend_slots(p, c, alpha);
        const bool cut = blend_cut;

        bool ease = false;
        if (cut && alpha < 1.0) {
            ease_frames = ease = true;
            stop_drawn = false;
            log_flag = true;
        } else {
            if (!cut) {
                // Into a stop the last stretch is carried by the step before it.
                if (p.stopping && d == stop_frame && alpha < 1.0 && c.move > 0.0) {
                    alpha = std::min(p.stop_move * 0.5 / c.move, 0.5) * (1.0 - alpha) + alpha;
                    blend_slots(p, c, alpha);
                    blend_factor = float(alpha);
                    if (!redrawing) smooth_factor = float(alpha);
                }
                log_flag = alpha < 1.0;
            }
            ease_frames = ease = c.stopping;
            stop_drawn = false;
        }

        // Easing: the older pair is carried past P, decelerating; only frames
        // evenly spaced in time ease.
        if (ease && !o.list.empty() && c.frame - d == d - o.frame) {
            const double f = std::min(alpha, 1.0);
            const double factor = cut ? 1.0 + (f - 0.25 * f * f) : 1.0 + 0.5 * (1.0 - (1.0 - f) * (1.0 - f));
            blend_slots(o, p, factor);
            stop_drawn = !blend_cut;
            if (stop_drawn) {
                // A stop is drawn only while the blended objects stay in sight.
                const render3d::view_t saved_view = *view;
                const bool saved_done = render_done;
                sight_blocked = false;
                gather_only = true;
                {
                    const m1::scope_exit after_walk{[&] {
                        gather_only = false;
                        render_done = saved_done;
                        *view = saved_view;
                    }};
                    tgp_render(frame_picture, rectangle::of(frame_picture), main_pass);
                }
                if (sight_blocked) stop_drawn = false;
                sight_blocked = false;
                if (stop_drawn) stop_frame = c.frame;
            }
        }

        blend_cut = cut;
        if (cut) cut_frame = c.frame;

        sky_catch_up = false;
        if (ease_frames) {
            if (!redrawing) smooth_position = mean_position(p, *this, stop_drawn);
        } else {
            const int64_t last = static_cast<int64_t>(frame_number) - 1;
            if (cut_frame >= 0 && last <= int64_t{cut_frame} + 4) {
                const sky_sample& s = sky_ring[static_cast<size_t>(last) & 15];
                if (s.frame == last && (s.settled_x != (s.x_word & 0x1FFu) || s.settled_y != (s.y_word & 0x3FFu)))
                    sky_catch_up = sky_reaches(s);
            }
            if (!redrawing) smooth_position = mean_position(c, *this, true);
        }
    }

    // Drawing.
    const bool saved_render_done = render_done;
    const int32_t saved_blend_objects = blend_objects;
    auto* const saved_parts = parts_target;
    const logic_frame& shown = ease_frames && blended ? p : c;
    if (parts_target && !(video && video->overlay_part) && shown.has_overlay) {
        parts_target = nullptr;
        parts_abandoned = true;
    }
    const blend::render_smooth_finish_hook plain{this, &draw, &t};
    const blend::render_smooth_blend_finish_hook blend_hook{this, &saved_render_done, &saved_blend_objects, &plain};
    const std::function<void()> finish = blended ? std::function<void()>(blend_hook) : std::function<void()>(plain);
    const std::function<void()> hook = [&] {
        put_frames_back();
        finish();
    };
    const blend::render_smooth_chain_hook once{&done, &hook};
    {
        // Left by an exception, the picture is not taken, but the walk's notes
        // come back and no hook may stay behind pointing at this call.
        const m1::scope_exit unwind{[&] {
            pending_finish = nullptr;
            parts_target = saved_parts;
            if (std::uncaught_exceptions() > exceptions && !done && blended) blend_hook.restore();
        }};
        pending_finish = once;
        if (replay_probe)
            update_replay_camera();  // a probe only places the replay camera
        else
            smooth_screen_update(t);
        pending_finish = nullptr;
        once();
    }

    if (log_smooth() && log_flag)
        std::fprintf(stderr, "R %.2f a=%.2f unmatched %d jumped %d blended %d\n", t, alpha, blend_unmatched,
                     blend_jumped, blend_blended);
    return true;
}

void model1::smooth_screen_update(double t) {
    const rectangle whole = rectangle::of(frame_picture);
    if (!blending_on || !video || !video->blend_frames || redrawing) {
        screen_update(frame_picture, whole);
        return;
    }
    const uint8_t mode = hud_state();
    const game::wide_entry* entry = nullptr;
    for (const game::wide_entry& e : video->wide_entries)
        if (e.state == mode && e.count >= 1) {
            entry = &e;
            break;
        }
    std::vector<uint16_t>& tiles = tile_memory.tile_ram;
    if (!entry || entry->layer < 0 || entry->layer > 7 || !(tiles[0x5000 + entry->layer / 2] & 0x8000)) {
        screen_update(frame_picture, whole);
        return;
    }
    const int layer = entry->layer;
    float offsets[384];
    if (drawing_blend && wide && smooth_tile_slide(layer, offsets)) {
        // The layer drawing interpolates the slide itself.
        screen_update(frame_picture, whole);
        return;
    }

    // The sliding layer's line-scroll table is patched for this picture,
    // through the tile writer so that every cache notices, and written back.
    const uint32_t base = 0x4000u + 512u * static_cast<uint32_t>(layer / 2);
    std::array<uint16_t, 384> original;
    std::copy_n(tiles.begin() + base, 384, original.begin());
    bool changed = false;
    for (int i = 0; i < 384; ++i) {
        float v = 0.0f;
        slide_fractions[static_cast<size_t>(i)] = 0.0f;
        if (!tile_slide_scroll(i, mode, t, v)) continue;
        const float h = std::round(v);
        slide_fractions[static_cast<size_t>(i)] = v - h;
        const uint16_t w = original[static_cast<size_t>(i)];
        const uint16_t patched = static_cast<uint16_t>((w & 0xFE00) | (static_cast<int>(h) & 0x1FF));
        if (patched != w) {
            tile_memory.write_tile(base + static_cast<uint32_t>(i), patched, 0xFFFF);
            changed = true;
        }
        if (std::fabs(v - h) > 0.001f) changed = true;
    }
    if (!changed) {
        screen_update(frame_picture, whole);
        return;
    }
    if (parts_target) {
        parts_target = nullptr;
        parts_abandoned = true;
    }
    // The game's own table comes back whatever the drawing does: a sky job
    // may rethrow in the middle of it.
    const m1::scope_exit write_back{[&] {
        slide_fractions_on = false;
        slide_redraw_layer = -1;
        for (uint32_t i = 0; i < 384; ++i) tile_memory.write_tile(base + i, original[i], 0xFFFF);
        layer_caches[static_cast<size_t>(layer)].drawn_frame = -1;
    }};
    slide_fractions_on = true;
    slide_redraw_layer = layer;
    screen_update(frame_picture, whole);
}

void model1::draw_capture() {
    if (compose_parts) {
        render_parts(double(frame_number), own_parts, false);
        return;
    }
    screen_update(frame_picture, rectangle::of(frame_picture));
    picture_ready = true;
    picture_in_parts = false;
}

void model1::finish_capture() {
    if (!frame_end_pending) return;
    frame_end_pending = false;
    // The frame end is drawn with the counter it had at its frame end.
    --frame_number;
    const m1::scope_exit restore{[&] { ++frame_number; }};
    draw_capture();
}

void model1::smooth_cut() {
    previous_frame = current_frame;
    older_frame = logic_frame{};
}

void model1::smooth_zoom(const std::array<uint32_t, 8>& key, float& x, float& y) const {
    if (!drawing_blend || blend_cut || (ease_frames && !stop_drawn)) return;
    const auto z = blend_zooms.find(key);
    if (z == blend_zooms.end()) return;
    x = z->second[0];
    y = z->second[1];
}

bool model1::smooth_matrix(uint32_t, float* out) {
    if (ease_frames && !stop_drawn) return false;
    if (blend_slot < 0 || static_cast<size_t>(blend_slot) >= blend_valid.size() || !blend_valid[static_cast<size_t>(blend_slot)])
        return false;
    const size_t s = static_cast<size_t>(blend_slot);
    std::copy(blend_matrices[s].begin(), blend_matrices[s].end(), out);
    blend_context = stop_drawn ? blend_context_t{} : blend_context_t{&blend_from[s], &blend_to[s], &blend_lights[s]};
    return true;
}

void model1::smooth_state(float& factor, int& previous, int& current, float* position) const {
    factor = smooth_factor;
    if (position) std::copy(smooth_position.begin(), smooth_position.end(), position);
    previous = previous_frame.list.empty() ? -1 : previous_frame.frame;
    current = current_frame.list.empty() ? -1 : current_frame.frame;
}
