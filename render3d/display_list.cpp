// The display lists: their control register, the vertical-blank scan that
// keeps the 3D memories current on frames that are not drawn, and the walk
// that draws a list's 3D.
//
// The walks end at an unrecognised code. A list made only of known commands
// (all zero words, say) or a data command whose length is a multiple of the
// ring would never end, so every walk stops after `command_limit` commands.
// A data command with a huge count writes at most the memory it targets, but
// a few such commands repeated that often would still take minutes: a walk
// also stops once its data commands have written `data_word_limit` words,
// far more than the 16,384 values a whole list can carry.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "board/lanes.h"
#include "board/model1.h"
#include "common/scope_exit.h"
#include "game/video_profile.h"

namespace {

constexpr int command_limit = 65536;
constexpr uint64_t data_word_limit = 0x800000;

constexpr uint32_t texture_base = 0x40000;
constexpr uint32_t polygon_base = 0x800000;

// Positions advance in 32-bit unsigned arithmetic: a count from the list
// may make a command any length, and only position & 0x7FFF is ever read.
uint32_t data_command_length(uint32_t code, uint32_t count) {
    return code == 4 ? 8u + 2u * count : 6u + 2u * count;
}

// The k range [first, end) of a data command whose targets lie inside a
// memory of `size` words starting at list address `base`, for targets
// address - base + k with k below `count`.
struct target_range {
    uint64_t first = 0;
    uint64_t end = 0;
};
target_range targets_inside(int32_t address, uint64_t count, int64_t base, int64_t size) {
    const int64_t start = int64_t{address} - base;  // target of k = 0
    const int64_t first = std::max<int64_t>(0, -start);
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(count), size - start);
    if (end <= first) return {};
    return {static_cast<uint64_t>(first), static_cast<uint64_t>(end)};
}

// Takes the range's words from the walk's budget, shortening the range when
// the budget runs out.
target_range spend(target_range r, uint64_t& budget) {
    const uint64_t words = std::min(r.end - r.first, budget);
    budget -= words;
    return {r.first, r.first + words};
}

bool hud_point_at(const std::vector<game::hud_point>& points, float x, float y) {
    return std::any_of(points.begin(), points.end(), [&](const game::hud_point& p) { return p.x == x && p.y == y; });
}

} // namespace

bool model1::read_list_as_selected() {
    static const bool on = std::getenv("M1_LIST_AS_SELECTED") != nullptr;
    return on;
}

void model1::video_start() {
    view = std::make_unique<view_t>();
    render_memories.texture_ram.assign(0xC0000, 0);
    render_memories.polygon_ram = zero_page_array<uint32_t>(0x400000);
    render_memories.texture_written.note_all();
    render_memories.polygon_written.note_all();
    render_memories.list_control = 0;
    render_memories.list_status = 0;
    render_memories.current_list = list_data[0];
    points = make_zeroed_buffer<point_t>(point_capacity);
    quads = make_zeroed_buffer<quad_t>(quad_capacity);
    sorted_quads = make_zeroed_buffer<quad_t*>(quad_capacity);
    point_end = point_batch = points.get();
    quad_end = quad_batch = quads.get();
    sorted_count = 0;
}

// ---- The list-control register ----

uint16_t model1::model1_listctl_r(unsigned index) {
    return index == 0 ? static_cast<uint16_t>(render_memories.list_control | 0x30) : render_memories.list_status;
}

void model1::model1_listctl_w(unsigned index, uint16_t data, uint16_t mask) {
    uint16_t& reg = index == 0 ? render_memories.list_control : render_memories.list_status;
    reg = merge_lanes(reg, data, mask);
}

namespace {
// Bit 2 clear: the list follows bit 3, copied into bit 6 and written back.
void normalise_list_control(uint16_t& control) {
    if (control & 0x0004) return;
    control = static_cast<uint16_t>((control & ~0x0044) | ((control & 0x0008) << 3));
}
} // namespace

const uint16_t* model1::set_current_render_list() {
    normalise_list_control(render_memories.list_control);
    render_memories.current_list = list_data[(render_memories.list_control & 0x40) ? 1 : 0];
    return render_memories.current_list;
}

int model1::get_list_number() {
    normalise_list_control(render_memories.list_control);
    return (render_memories.list_control & 0x40) ? 0 : 1;
}

void model1::end_frame() {
    if ((render_memories.list_control & 0x0004) && (frame_number & 1)) render_memories.list_control ^= 0x0040;
}

void model1::screen_vblank_model1(int flag) {
    if (!flag) return;
    tgp_scan();
    end_frame();
}

const uint16_t* model1::picture_list() {
    set_current_render_list();
    int s = (render_memories.list_control & 0x40) ? 1 : 0;
    if (!list_as_selected) {
        // A list the game stopped writing while it fills the other one is
        // stale: show the one it is writing.
        constexpr uint64_t never = ~uint64_t{0};
        auto age = [this](int list) { return frame_number - list_write_frame[list]; };
        const int other = 1 - s;
        const bool stale = list_write_frame[s] == never || age(s) >= 9;
        const bool fresh = list_write_frame[other] != never && age(other) < 3;
        if (stale && fresh) s = other;
    }
    picture_list_index = s;
    return list_data[s];
}

// ---- Reading the list ----

int32_t model1::readi(int position) const {
    const uint16_t* l = render_memories.current_list;
    const uint32_t p = static_cast<uint32_t>(position);
    return static_cast<int32_t>(uint32_t{l[p & list_ring_mask]} | uint32_t{l[(p + 1) & list_ring_mask]} << 16);
}

int32_t model1::readi16(int position) const {
    return static_cast<int16_t>(render_memories.current_list[static_cast<uint32_t>(position) & list_ring_mask]);
}

float model1::readf(int position) const { return std::bit_cast<float>(readi(position)); }

// ---- Walks ----

int model1::list_objects() {
    if (!list_ready(render_memories.list_status)) return 0;
    set_current_render_list();
    int objects = 0;
    uint32_t pos = 0;
    for (int n = 0; n < command_limit; ++n) {
        const uint32_t code = static_cast<uint32_t>(readi(static_cast<int>(pos)));
        const uint32_t low_count = static_cast<uint16_t>(readi(static_cast<int>(pos + 4)));
        switch (code) {
        case 0: pos += 2; break;
        case 1: case 65: ++objects; pos += 8; break;
        case 2: pos = static_cast<uint32_t>(skip_direct(static_cast<int>(pos))); break;
        case 3: pos += 16; break;
        case 4: case 5: case 6: pos += data_command_length(code, low_count); break;
        case 7: case 8: pos += 4; break;
        case 9: case 12: pos += 6; break;
        case 10: pos += 8; break;
        case 11: pos += 26; break;
        default: return objects;
        }
    }
    return objects;
}

// Carries out command 4, 5 or 6 at pos the same way in the walk and the
// scan, and returns its length.
static uint32_t run_data_command(model1& m, uint32_t code, uint32_t pos, bool write_memories, uint64_t& budget) {
    const int32_t address = m.readi(static_cast<int>(pos + 2));
    const uint32_t count = static_cast<uint32_t>(m.readi(static_cast<int>(pos + 4)));
    auto value = [&m, pos](uint64_t k) { return m.readi(static_cast<int>(pos + 6 + 2 * static_cast<uint32_t>(k))); };
    if (code == 4) {
        // n + 1 values; "count" here is n.
        if (write_memories && count < 0x7FFFFFFF) {
            const target_range r = spend(targets_inside(address, uint64_t{count} + 1, texture_base, 0xC0000), budget);
            uint16_t* ram = m.render_memories.texture_ram.data();
            const int64_t start = static_cast<int64_t>(address) - texture_base;
            for (uint64_t k = r.first; k < r.end; ++k)
                ram[start + static_cast<int64_t>(k)] = static_cast<uint16_t>(value(k));
            m.render_memories.texture_written.note_range(static_cast<std::size_t>(start + int64_t(r.first)) * 2,
                                                         static_cast<std::size_t>(start + int64_t(r.end)) * 2);
        }
    } else if (static_cast<int32_t>(count) > 0) {
        const uint64_t n = count;
        if (code == 5 && write_memories) {
            const target_range r = spend(targets_inside(address, n, polygon_base, 0x400000), budget);
            uint32_t* ram = m.render_memories.polygon_ram.data();
            const int64_t start = static_cast<int64_t>(address) - polygon_base;
            for (uint64_t k = r.first; k < r.end; ++k)
                ram[start + static_cast<int64_t>(k)] = static_cast<uint32_t>(value(k));
            m.render_memories.polygon_written.note_range(static_cast<std::size_t>(start + int64_t(r.first)) * 4,
                                                         static_cast<std::size_t>(start + int64_t(r.end)) * 4);
        } else if (code == 6) {
            const target_range r = spend(targets_inside(address, n, 0, 256), budget);
            for (uint64_t k = r.first; k < r.end; ++k) {
                const uint32_t v = static_cast<uint32_t>(value(k));
                const uint32_t lo = v & 0xFFFF, hi = v >> 16;
                m.view->set_lightparam(address + static_cast<int>(k), float(lo & 0xFF) / 255.0f,
                                       float(lo >> 8) / 255.0f, float(hi & 0xFF) / 255.0f, static_cast<int>(hi >> 8));
            }
        }
    }
    return data_command_length(code, count);
}

void model1::tgp_scan() {
    if (render_done) {
        // A walk has run since the last scan and carried out the data commands itself.
        render_done = false;
        return;
    }
    render_done = false;
    if (!list_ready(render_memories.list_status)) return;
    set_current_render_list();
    uint64_t budget = data_word_limit;
    uint32_t pos = 0;
    for (int n = 0; n < command_limit; ++n) {
        const uint32_t code = static_cast<uint32_t>(readi(static_cast<int>(pos)));
        switch (code) {
        case 0: pos += 2; break;
        case 1: case 65: pos += 8; break;
        case 2: pos = static_cast<uint32_t>(skip_direct(static_cast<int>(pos))); break;
        case 3: pos += 16; break;
        case 4: case 5: case 6:
            pos += run_data_command(*this, code, pos, true, budget);
            if (!budget) return;
            break;
        case 7: case 8: pos += 4; break;
        case 9: case 12: pos += 6; break;
        case 10: pos += 8; break;
        case 11: pos += 26; break;
        default: return;
        }
    }
}

namespace {

// What one walk keeps between its commands.
struct walk_state {
    float last_depth = 0.0f;
    uint32_t zoom_key[8] = {};
    bool hud_viewport = false;
    bool hud_translation = false;
    bool has_zoom = false;
    float zoom_x = 0.0f, zoom_y = 0.0f;
    uint32_t record = 0;
    bool hud() const { return hud_viewport || hud_translation; }
};

// Calls the module's after-walk hook however the walk is left.
struct after_walk {
    const std::function<void()>& hook;
    bool armed;
    ~after_walk() {
        if (armed && hook) hook();
    }
};

// A light direction as the view takes it: kept when it points up (y > 0),
// made unit length otherwise.
std::array<float, 3> unit_light(const std::array<float, 3>& l) {
    if (l[1] > 0.0f) return l;
    const float n = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
    return n > 0.0f ? std::array<float, 3>{l[0] / n, l[1] / n, l[2] / n} : l;
}

// The extra object of the earlier frame that the blend paired with extra
// object `index` of the slot being drawn; none when it has no partner.
const game::render_object* paired_extra(const model1& m, size_t index) {
    if (m.blend_slot < 0) return nullptr;
    const size_t u = static_cast<size_t>(m.blend_slot);
    if (u >= m.extra_pairs.size() || u >= m.extra_origins.size() || !m.extra_origins[u]) return nullptr;
    const std::vector<int32_t>& pairs = m.extra_pairs[u];
    if (index >= pairs.size() || pairs[index] < 0 || static_cast<size_t>(pairs[index]) >= m.extra_origins[u]->size())
        return nullptr;
    return &(*m.extra_origins[u])[static_cast<size_t>(pairs[index])];
}

} // namespace

void model1::next_batch() {
    sorted_count = 0;
    scene_triangles.clear();
    // A recorded frame keeps every batch until the GPU hand-off at its end.
    if (gpu3d_recording && !gather_only) {
        point_batch = point_end;
        quad_batch = quad_end;
        return;
    }
    point_end = point_batch;
    quad_end = quad_batch;
}

void model1::draw_objects(bitmap_rgb32& picture, const rectangle& clip) {
    if (quad_end != quad_batch) {
        sort_quads();
        draw_quads(picture, clip);
    }
    next_batch();
}

int model1::draw_direct(bitmap_rgb32& picture, const rectangle& clip, int position) {
    draw_objects(picture, clip);
    const int next = push_direct(position);
    sorted_count = 0;
    for (quad_t* q = quad_batch; q != quad_end; ++q) sorted_quads[sorted_count++] = q;
    draw_quads(picture, clip);
    next_batch();
    return next;
}

void model1::tgp_render(bitmap_rgb32& picture, const rectangle& clip, int pass) {
    const bool main = pass == main_pass;
    // The picture's batches count from 0 again; hierarchies kept for more
    // batches than this picture drew are let go when the walk ends.
    const bool traced_walk = main && !gather_only;
    if (traced_walk) {
        rt_scene_calls = 0;
        if (!rt_shadows_enabled() && !rt_reflections_enabled()) rt_scenes.clear();
    }
    struct release_unused_scenes {
        model1& m;
        bool on;
        ~release_unused_scenes() {
            if (on && m.rt_scenes.size() > m.rt_scene_calls) m.rt_scenes.resize(m.rt_scene_calls);
        }
    } release{*this, traced_walk};
    view->yaw_cos = std::cos(view->yaw);
    view->yaw_sin = std::sin(view->yaw);
    render_done = true;
    const uint16_t* const live_list = render_memories.current_list;
    if (drawing_blend) {
        // A blended picture walks the copy its logic frame keeps (while an
        // older pair is drawn the frames are moved back one), and its record
        // ids and extra objects come from the frame's slots.
        if (current_frame.list.size() != list_ring_mask + 1) return;
        render_memories.current_list = current_frame.list.data();
        blend_slot = 0;
    } else {
        if (!list_ready(render_memories.list_status)) return;
        set_current_render_list();
    }
    const m1::scope_exit live_list_back{[&] {
        if (drawing_blend) render_memories.current_list = live_list;
    }};
    const int walked = render_memories.current_list == list_data[1] ? 1 : 0;
    const std::vector<object_slot>* blend_slots_drawn = drawing_blend ? &current_frame.slots : nullptr;

    update_rear_view_origin();
    if (playback_machine) update_replay_camera();
    view->init_translation_matrix();
    // Cached colours hold the light, the palette and the frame's channel
    // rotation of the picture they were lit in.
    object_cache.clear();
    walk_state w;
    if (!gather_only && callbacks.before_render) callbacks.before_render();
    after_walk spare{callbacks.spare_hook, !gather_only};

    const bool rt = rt_shadows_enabled() || rt_reflections_enabled();
    auto flush = [&] {
        if (gather_only) {
            point_end = point_batch;
            quad_end = quad_batch;
            return;
        }
        if (drawing_blend)
            close_steps();
        else
            steps.clear();
        draw_objects(picture, clip);
    };
    auto apply_zoom = [&] {
        float x = w.zoom_x, y = w.zoom_y;
        // A blended picture zooms between the two frames' zooms of this viewport.
        if (drawing_blend) {
            std::array<uint32_t, 8> key;
            std::copy(std::begin(w.zoom_key), std::end(w.zoom_key), key.begin());
            smooth_zoom(key, x, y);
        }
        // The broadcast camera's own lens, outside the HUD.
        if (playback_machine && replay_view_active && replay_zoom && !w.hud()) {
            x = (*replay_zoom)[0];
            y = (*replay_zoom)[1];
        }
        view->set_zoom(4.0f * x, 4.0f * y);
    };
    // Pushes one object and tags its polygons with the model address.
    auto push = [&](uint32_t texture, uint32_t polygon, uint32_t size, float& depth, uint32_t record,
                    const game::model_bounds* bounds, bool rear, bool not_hud) {
        quad_t* first = quad_end;
        if (!gather_only) ++drawn_3d_objects;
        push_object(texture, polygon, size, depth, record, bounds, rear, not_hud);
        for (quad_t* q = first; q != quad_end; ++q) q->object = polygon;
    };
    // Objects the game stopped drawing while their records are still in
    // sight (retained slots of the logic frame) are drawn once per walk, at
    // the first matrix command whose slot knows its record's visibility.
    bool retained_drawn = false;
    bool replay_object_drawn = false;
    auto draw_retained = [&](const std::vector<object_slot>& slots) {
        const std::array<float, 12> command_matrix = view->matrix;
        const int32_t command_slot = blend_slot;
        const float light[3] = {view->light[0], view->light[1], view->light[2]};
        float shared_depth = w.last_depth;
        for (size_t r = 0; r < slots.size(); ++r) {
            const object_slot& s = slots[r];
            if (!s.retained) continue;
            blend_slot = static_cast<int32_t>(r);
            object_cache.clear();
            if (s.has_light) std::copy(s.light.begin(), s.light.end(), view->light);
            for (const game::render_object& o : s.far_objects) {
                float blended[12];
                view->set_translation_matrix(smooth_matrix(o.polygon, blended) ? blended : s.matrix.data());
                push(o.texture, o.polygon, o.size, shared_depth, static_cast<uint32_t>(s.record), nullptr,
                     look_back && !free_cam && !s.hud, !s.hud);
                blend_context = {};
            }
            std::copy(std::begin(light), std::end(light), view->light);
        }
        object_cache.clear();
        blend_slot = command_slot;
        view->matrix = command_matrix;
    };
    const std::vector<uint32_t>& records = list_records.lists[static_cast<size_t>(walked)].records;
    const game::video_profile empty_profile{};
    const game::video_profile& profile_3d = video ? *video : empty_profile;

    uint64_t budget = data_word_limit;
    uint32_t pos = 0;
    for (int n = 0; n < command_limit; ++n) {
        rt_gather = main && !gather_only && !w.hud() && rt;
        const int p = static_cast<int>(pos);
        const uint32_t code = static_cast<uint32_t>(readi(p));
        switch (code) {
        case 0: pos += 2; break;
        case 1:
            if (main && playback_machine && replay_object && !replay_object_drawn && !w.hud()) {
                // The followed car's body, culled from the list, drawn once
                // where its rig puts it.
                replay_object_drawn = true;
                const std::array<float, 12> command_matrix = view->matrix;
                const blend_context_t saved_context = blend_context;
                blend_context = {};
                view->set_translation_matrix(replay_object->matrix.data());
                push(replay_object->texture, replay_object->polygon, replay_object->size, w.last_depth,
                     replay_object->record, nullptr, false, true);
                view->matrix = command_matrix;
                blend_context = saved_context;
            }
            if (main) {
                const bool rear = look_back && !free_cam && !w.hud();
                const uint32_t polygon = static_cast<uint32_t>(readi(p + 4));
                // A blended matrix stands in for the command's for this push only.
                float blended[12];
                const std::array<float, 12> command_matrix = view->matrix;
                const bool blends = drawing_blend && smooth_matrix(polygon, blended);
                if (blends) view->set_translation_matrix(blended);
                push(static_cast<uint32_t>(readi(p + 2)), polygon, static_cast<uint32_t>(readi(p + 6)), w.last_depth,
                     w.record, nullptr, rear, !w.hud());
                if (blends) view->matrix = command_matrix;
                blend_context = {};
            }
            pos += 8;
            break;
        case 2:
            if (main && !(playback_machine && w.hud()))
                pos = static_cast<uint32_t>(push_direct(p));
            else
                pos = static_cast<uint32_t>(skip_direct(p));
            break;
        case 3: {
            for (int k = 0; k < 6; ++k) w.zoom_key[k] = static_cast<uint32_t>(readi(p + 4 + 2 * k));
            flush();
            const float cx = float(readi16(p + 4)), cy = float(422 - readi16(p + 6));
            const float x1 = float(readi16(p + 8)), y1 = float(readi16(p + 10));
            const float x2 = float(readi16(p + 12)), y2 = float(readi16(p + 14));
            w.hud_viewport = hud_point_at(profile_3d.hud_viewports, cx, cy);
            const float pinned = hud_view_offset(cx, cy, true).offset;
            view->set_viewport(cx + pinned, cy, x1 + pinned, x2 + pinned, 422.0f - y2, 422.0f - y1);
            if (w.has_zoom) apply_zoom();
            pos += 16;
            break;
        }
        case 4: case 5: case 6:
            if (code == 6) object_cache.clear();
            pos += run_data_command(*this, code, pos, !drawing_blend, budget);
            if (!budget) n = command_limit;
            break;
        case 7: view->specular_on = readi16(p + 2) & 1; pos += 4; break;
        case 8: pos += 4; break;
        case 9:
            w.zoom_x = readf(p + 2);
            w.zoom_y = readf(p + 4);
            w.has_zoom = true;
            apply_zoom();
            pos += 6;
            break;
        case 10:
            view->set_light_direction(readf(p + 2), readf(p + 4), readf(p + 6));
            object_cache.clear();
            pos += 8;
            break;
        case 11: {
            float m[12];
            for (int k = 0; k < 12; ++k) m[k] = readf(p + 2 + 2 * k);
            view->set_translation_matrix(m);
            const std::vector<game::render_object>* extras = nullptr;
            if (blend_slots_drawn) {
                ++blend_slot;
                const size_t slot = static_cast<size_t>(blend_slot);
                w.record = slot < blend_slots_drawn->size() ? static_cast<uint32_t>((*blend_slots_drawn)[slot].record) : 0;
                if (slot < blend_slots_drawn->size()) extras = &(*blend_slots_drawn)[slot].extras;
                if (main && !retained_drawn && slot < blend_slots_drawn->size() && (*blend_slots_drawn)[slot].has_visibility) {
                    retained_drawn = true;
                    draw_retained(*blend_slots_drawn);
                }
            } else {
                w.record = (pos & list_ring_mask) < records.size() ? records[pos & list_ring_mask] : 0;
                const auto found = list_extras[static_cast<size_t>(walked)].find(pos & list_ring_mask);
                if (found != list_extras[static_cast<size_t>(walked)].end()) extras = &found->second;
            }
            if (main) {
                object_cache.clear();
                if (extras) {
                    const std::array<float, 12> command_matrix = view->matrix;
                    float shared_depth = w.last_depth;
                    // What blend_context points at while an extra object is pushed.
                    std::array<float, 12> extra_blend_from{}, extra_blend_to{};
                    blend_light extra_blend_light;
                    for (size_t index = 0; index < extras->size(); ++index) {
                        const game::render_object& o = (*extras)[index];
                        const float light[3] = {view->light[0], view->light[1], view->light[2]};
                        // While drawing a blend the slot's blended matrix stands in for the command's.
                        std::array<float, 12> base = command_matrix;
                        if (drawing_blend && smooth_matrix(o.polygon, base.data())) view->matrix = base;
                        if (o.has_matrix) {
                            std::array<float, 12> own = o.matrix;
                            if (drawing_blend) smooth_extra(index, o.matrix, own.data());
                            view->matrix = render3d::compose_matrices(base, own);
                            if (blend_context.from && blend_context.to) {
                                // The fetch sees the object's own two places: its partner's
                                // under the slot's earlier matrix, its own under the later.
                                const game::render_object* partner = paired_extra(*this, index);
                                extra_blend_from = render3d::compose_matrices(*blend_context.from, partner && partner->has_matrix ? partner->matrix : o.matrix);
                                extra_blend_to = render3d::compose_matrices(*blend_context.to, o.matrix);
                                blend_context.from = &extra_blend_from;
                                blend_context.to = &extra_blend_to;
                            }
                        }
                        const game::render_object* earlier = blend_context.from ? paired_extra(*this, index) : nullptr;
                        if (blend_context.from && (o.has_light || (earlier && earlier->has_light))) {
                            if (earlier && earlier->has_light)
                                extra_blend_light = {unit_light(earlier->light), 1.0f};
                            else if (earlier && blend_context.light && blend_context.light->weight > 0.0f)
                                extra_blend_light = *blend_context.light;
                            else
                                extra_blend_light = {{view->light[0], view->light[1], view->light[2]}, 1.0f};
                            blend_context.light = &extra_blend_light;
                        }
                        if (o.has_light) {
                            object_cache.clear();
                            view->set_light_direction(o.light[0], o.light[1], o.light[2]);
                        }
                        object_colour_scale = o.colour_scale;
                        const bool rear = look_back && !free_cam && !w.hud();
                        push(o.texture, o.polygon, o.size, shared_depth, o.record ? o.record : w.record,
                             o.has_bounds ? &o.bounds : nullptr, rear, !w.hud());
                        object_colour_scale = 1.0f;
                        if (o.has_light) object_cache.clear();
                        view->light[0] = light[0];
                        view->light[1] = light[1];
                        view->light[2] = light[2];
                        view->matrix = command_matrix;
                        blend_context = {};
                    }
                }
            }
            pos += 26;
            break;
        }
        case 12: {
            const float x = readf(p + 2), y = readf(p + 4);
            w.zoom_key[6] = static_cast<uint32_t>(readi(p + 2));
            w.zoom_key[7] = static_cast<uint32_t>(readi(p + 4));
            w.hud_translation = hud_point_at(profile_3d.hud_translations, x, y);
            view->set_view_translation(x + hud_view_offset(x, y, false).offset, y);
            if (w.has_zoom) apply_zoom();
            pos += 6;
            break;
        }
        case 65:
            if (!free_cam && !playback_machine) {
                overlay_requested = true;
                if (!main)
                    push(static_cast<uint32_t>(readi(p + 2)), static_cast<uint32_t>(readi(p + 4)),
                         static_cast<uint32_t>(readi(p + 6)), w.last_depth, w.record, nullptr, false, false);
            }
            pos += 8;
            break;
        default:
            n = command_limit;
            break;
        }
    }
    flush();
    rt_gather = false;
}
