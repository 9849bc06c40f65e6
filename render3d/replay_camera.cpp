// The replay camera of a playback machine: the followed car's matrix, found
// in the display list or the logic frame being drawn (or given by the car's
// rig when its body is culled), combined with the camera of the chosen view
// into one transform for the picture.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "blend/matrix_blend.h"
#include "board/model1.h"
#include "common/scope_exit.h"

namespace {

using mat3d = std::array<std::array<double, 3>, 3>;  // [row][column]
using vec3d = std::array<double, 3>;

// The 3x3 part of a 12-float matrix (three columns, then the translation).
mat3d columns_of(const float* m) {
    // The source holds columns one after another, so element (r, c) is m[3 * c + r]; row 0, column
    // 2 comes from m[6]. Only the first nine floats are read, so a bare nine-float rotation works
    // as well.
    mat3d a{};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) a[r][c] = m[3 * c + r];
    return a;
}

// Matrices act on column vectors, so the product applies b first and then a.
mat3d product(const mat3d& a, const mat3d& b) {
    mat3d c{};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) c[r][k] = a[r][0] * b[0][k] + a[r][1] * b[1][k] + a[r][2] * b[2][k];
    return c;
}

vec3d apply(const mat3d& a, const vec3d& v) {
    return {a[0][0] * v[0] + a[0][1] * v[1] + a[0][2] * v[2], a[1][0] * v[0] + a[1][1] * v[1] + a[1][2] * v[2],
            a[2][0] * v[0] + a[2][1] * v[1] + a[2][2] * v[2]};
}

double determinant(const mat3d& a) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// By cofactors; the caller has checked the determinant.
mat3d inverse(const mat3d& a, double det) {
    mat3d i{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // The row indices come from c and the column indices from r, which transposes the
            // cofactors. Taking them cyclically also supplies the sign: for r = 0, c = 1 the
            // numerator is a[2][1] * a[0][2] - a[2][2] * a[0][1], already negated.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            i[r][c] = (a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1]) / det;
        }
    return i;
}

// (w, x, y, z) unit quaternion to a rotation matrix.
mat3d quaternion_matrix(const std::array<double, 4>& q) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
             {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
             {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
}

std::array<double, 4> normalised(std::array<double, 4> q) {
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // Written as a negated test so that a NaN length, as well as a zero one, gives the identity
    // rotation instead of a division.
    if (!(n > 0.0)) return {1.0, 0.0, 0.0, 0.0};
    for (double& v : q) v /= n;
    return q;
}

std::array<double, 4> slerp(const std::array<double, 4>& q0, std::array<double, 4> q1, double t) {
    double dot = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
    // q and -q are the same rotation; flipping one end when the dot product is negative makes the
    // blend take the shorter arc.
    if (dot < 0.0) {
        for (double& v : q1) v = -v;
        dot = -dot;
    }
    std::array<double, 4> out{};
    // Nearly equal rotations are mixed linearly. The sine below would be close to zero as a
    // divisor, and a dot product rounded above 1 would make acos return NaN.
    if (dot > 0.9999999) {
        for (int i = 0; i < 4; ++i) out[i] = (1.0 - t) * q0[i] + t * q1[i];
        return out;
    }
    const double theta = std::acos(dot), s = std::sin(theta);
    for (int i = 0; i < 4; ++i) out[i] = (std::sin((1.0 - t) * theta) * q0[i] + std::sin(t * theta) * q1[i]) / s;
    return out;
}

// Nine floats read as three columns.
mat3d rotation_of(const float* nine) { return columns_of(nine); }

// Half away from zero, as the sky's wrap needs.
double wrap(double d, double period) { return d - period * std::round(d / period); }


} // namespace

// Finds the matrix of the object with this record and returns the first match in slot order,
// testing a slot's own models before its extras. A strict search accepts a slot only through a
// model the hook recognises; otherwise the slot's marker_2 is enough. HUD and overlay slots never
// match. On false the matrix is left as the caller passed it, and the blend state is put back on
// every return.
bool model1::replay_camera_anchor(uint32_t record, std::array<float, 12>& matrix, bool strict) {
    const int32_t saved_slot = blend_slot;
    const blend_context_t saved_context = blend_context;
    const m1::scope_exit restore{[&] {
        blend_slot = saved_slot;
        blend_context = saved_context;
    }};
    const auto& hook = callbacks.is_replay_target;
    const std::vector<object_slot>& slots = current_frame.slots;
    // The slot's matrix, blended while a blend is drawn.
    auto slot_matrix = [&](const object_slot& s, uint32_t model) {
        std::array<float, 12> m = s.matrix;
        if (drawing_blend) smooth_matrix(model, m.data());
        return m;
    };
    for (size_t i = 0; i < slots.size(); ++i) {
        const object_slot& s = slots[i];
        if (s.hud || s.overlay) continue;
        // Set before slot_matrix or smooth_extra can run, so that the blend state names the slot
        // being examined.
        blend_slot = static_cast<int32_t>(i);
        const bool same = static_cast<uint32_t>(s.record) == record;
        std::optional<uint32_t> matched;
        if (same && hook)
            for (uint32_t model : s.models)
                if (hook(record, model)) {
                    matched = model;
                    break;
                }
        if (same && (matched || (!strict && s.marker_2))) {
            matrix = slot_matrix(s, matched.value_or(0));
            return true;
        }
        if (!hook) continue;
        // An extra is matched by its own record, which may differ from the slot's, so this search
        // also runs for slots whose record is not the wanted one.
        for (size_t k = 0; k < s.extras.size(); ++k) {
            const game::render_object& o = s.extras[k];
            if (!o.has_matrix || o.record != record || !hook(record, o.polygon)) continue;
            const std::array<float, 12> base = slot_matrix(s, o.polygon);
            std::array<float, 12> own = o.matrix;
            if (drawing_blend) smooth_extra(k, o.matrix, own.data());
            matrix = render3d::compose_matrices(base, own);  // the extra's own matrix applies first
            return true;
        }
    }
    return false;
}

void model1::update_replay_camera() {
    // What the tile layers read is written only when it changes: the walk
    // updates the camera again while the picture's layer job may be reading
    // it, and within a picture the answer is the same.
    bool active = false;
    std::optional<std::array<float, 2>> sky;
    const m1::scope_exit publish{[&] {
        if (replay_camera_running.view_in_force != active) replay_camera_running.view_in_force = active;
        if (replay_sky_shift != sky) replay_sky_shift = sky;
    }};
    // Everything is cleared before the first early return, so each way out that finds no camera
    // leaves the view inactive, with no zoom and no substitute body.
    replay_view_active = false;
    replay_view.heading = replay_view.vertical = 0.0f;
    replay_zoom.reset();
    replay_object.reset();
    if (!playback_machine || !replay_camera_override || free_cam) return;
    const replay_camera& cam = *replay_camera_override;

    // The list drawn: the logic frame's copy while a blend is drawn, else the
    // selected live list. The walk reads it through current_list.
    const uint16_t* const saved_list = render_memories.current_list;
    const m1::scope_exit list_back{[&] { render_memories.current_list = saved_list; }};
    int live = 0;
    if (drawing_blend) {
        // Positions are masked with list_ring_mask, so the copy must hold the full 32768 words
        // before it can stand in for the live list.
        if (current_frame.list.size() != list_ring_mask + 1) return;
        render_memories.current_list = current_frame.list.data();
    } else {
        if (!list_ready(render_memories.list_status)) return;
        set_current_render_list();
        live = render_memories.current_list == list_data[1] ? 1 : 0;
    }

    std::array<float, 12> m{};
    // A target of 0 means the object marked in the list itself; r then becomes that object's
    // record, which the anchor search and the rig lookup below both use.
    uint32_t r = cam.target;
    const bool search = cam.follow || cam.anchor_flag;
    bool found = false;
    if (r == 0 && !drawing_blend) {
        const list_bookkeeping& book = list_records.lists[static_cast<size_t>(live)];
        if (book.marker_set & 2) {
            const uint32_t p = book.marker_2;
            // Each float takes two list words and the matrix starts two words after the marker, so
            // element 0 is read at p + 2 and element 11 at p + 24.
            for (int k = 0; k < 12; ++k) m[static_cast<size_t>(k)] = readf(static_cast<int>(p) + 2 + 2 * k);
            if ((p & list_ring_mask) < book.records.size()) {
                r = book.records[p & list_ring_mask];
                found = search ? replay_camera_anchor(r, m, false) : true;
            } else {
                // Without a record for this position no search is possible; the matrix just read
                // serves only a camera that needs neither follow nor anchor_flag.
                found = !search;
            }
        }
    } else if (r == 0) {
        const auto& slots = current_frame.slots;
        const auto slot = std::find_if(slots.begin(), slots.end(), [](const object_slot& s) { return s.marker_2; });
        if (slot != slots.end()) {
            r = static_cast<uint32_t>(slot->record);
            blend_slot = static_cast<int32_t>(slot - slots.begin());
            // The slot's stored matrix is the fallback when smooth_matrix gives no blended one.
            // blend_slot has to be set before this call and is cleared again after it.
            if (!smooth_matrix(0, m.data())) m = slot->matrix;
            blend_context = {};
            blend_slot = 0;
            found = search ? replay_camera_anchor(r, m, false) : true;
        }
    } else {
        // For an explicit target, a following or anchored camera needs the recognised body itself,
        // so the search is strict; a plain pose camera may settle for the marked slot.
        found = replay_camera_anchor(r, m, search);
    }

    const std::vector<game::replay_camera_rig>& rigs =
        drawing_blend ? current_frame.rigs : list_records.gathered[static_cast<size_t>(live)].rigs;
    // The lambda copies r, so it must come after the target has been resolved. It is used again
    // below to find the same car in the previous frame.
    auto rig_of = [r](const std::vector<game::replay_camera_rig>& list) -> const game::replay_camera_rig* {
        const auto it = std::find_if(list.begin(), list.end(), [r](const auto& g) { return g.id == r; });
        return it == list.end() ? nullptr : &*it;
    };
    const game::replay_camera_rig* rig = rig_of(rigs);
    // An anchored camera takes its pose from the rig and cannot work without one, but it can do
    // without the body. A pose camera needs only the body's matrix.
    if (cam.anchor_flag) {
        if (!rig) return;
        if (!found) {
            // The car's body is not in the list: the rig places it and the
            // walk draws it once.
            if (!rig->has_car_matrix) return;
            m = rig->car_matrix;
            game::render_object body;
            body.texture = rig->texture;
            body.polygon = rig->model;
            body.record = r;
            body.matrix = m;
            body.has_matrix = true;
            replay_object = body;
        }
    } else if (!found) {
        return;
    }

    const bool rear = look_back && !free_cam;
    mat3d c{};
    vec3d o{};
    std::optional<std::array<float, 2>> sky_pair_found, zoom;
    if (!cam.anchor_flag) {
        double x = cam.pose[0], y = cam.pose[1], z = cam.pose[2], yaw = cam.pose[3];
        const double pitch = cam.pose[4];
        if (rear) {
            yaw += std::numbers::pi;
            // Negating x and z moves the eye to the opposite side of the car, so a camera behind
            // it looks back from the front. A following camera keeps its place and only turns.
            if (!cam.follow) x = -x, z = -z;
        }
        const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
        // The rows are the camera's axes in the car's space, so c takes car space to camera space;
        // zero yaw and pitch give the identity.
        c = {{{cy, 0.0, -sy}, {-sy * sp, cp, -cy * sp}, {sy * cp, sp, cy * cp}}};
        const vec3d eye = apply(c, {x, y, z});
        o = {-eye[0], -eye[1], -eye[2]};
    } else {
        // Rear views lie six entries after their forward ones: view 2 looking back uses entry 8 of
        // the cameras, shifts, zooms and identities.
        const size_t v = static_cast<size_t>(cam.view + (rear ? 6 : 0));
        std::array<float, 12> camera = rig->view_cameras[v];
        std::array<float, 2> sky_pair = rig->sky_shifts[v], zoom_pair = rig->zooms[v];
        // Stays null outside a blend, while ease_frames or stop_drawn is set, or when the car had
        // no rig in the previous frame; the current rig is then used unmixed.
        const game::replay_camera_rig* before = drawing_blend && !ease_frames && !stop_drawn ? rig_of(previous_frame.rigs) : nullptr;
        if (before) {
            const double t = blend_factor;
            auto mix = [t](float a, float b) { return static_cast<float>(a + (double(b) - a) * t); };
            if (replay_object && before->has_car_matrix) {
                // The mixed matrix goes both into m, from which the view is built, and into the
                // substitute body, so camera and car move together.
                for (size_t k = 0; k < 12; ++k) m[k] = mix(before->car_matrix[k], m[k]);
                replay_object->matrix = m;
            }
            // A different identity means the camera cut to another one, and mixing the two would
            // sweep the picture between them.
            if (before->view_identities[v] == rig->view_identities[v]) {
                const std::array<float, 12>& from = before->view_cameras[v];
                for (size_t k = 0; k < 12; ++k) camera[k] = mix(from[k], camera[k]);
                // Mixing matrix elements linearly distorts a rotation between its ends, so the
                // nine rotation floats are replaced by a quaternion blend; the translation keeps
                // its linear mix.
                if (turn_blend_enabled() && before->has_rotations && rig->has_rotations) {
                    const auto q0 = normalised(rotation_quaternion(rotation_of(before->view_rotations[v].data())));
                    const auto q1 = normalised(rotation_quaternion(rotation_of(rig->view_rotations[v].data())));
                    const mat3d blended = quaternion_matrix(slerp(q0, q1, t));
                    for (int col = 0; col < 3; ++col)
                        for (int row = 0; row < 3; ++row) camera[size_t(3 * col + row)] = float(blended[row][col]);
                }
                // The horizontal sky shift goes the short way round a turn.
                const double d = double(sky_pair[0]) - before->sky_shifts[v][0];
                // From 2000 to 20 the difference is -1980, which wraps to 68; halfway through the
                // blend the shift is 2034 rather than 1010.
                sky_pair[0] = static_cast<float>(before->sky_shifts[v][0] + wrap(d, 2048.0) * t);
                sky_pair[1] = mix(before->sky_shifts[v][1], sky_pair[1]);
                zoom_pair = {mix(before->zooms[v][0], zoom_pair[0]), mix(before->zooms[v][1], zoom_pair[1])};
            }
        }
        c = rotation_of(camera.data());
        o = {camera[9], camera[10], camera[11]};
        // Following the list's own car, the game's sky scroll keeps the
        // backdrop where the game put it, moved by the rig's shift.
        const int64_t last = static_cast<int64_t>(frame_number) - 1;
        // The ring has 16 entries that get reused, so the stored frame number must confirm that
        // the entry really belongs to the last frame.
        if (cam.target == 0 && cam.view < 4 && frame_number != 0 &&
            sky_ring[static_cast<size_t>(last) & 15].frame == last) {
            float sx = 0.0f, sy = 0.0f;
            smooth_sky_shift(sx, sy, cam.view);
            const double tile_x = tile_memory.tile_ram[0x5002] & 0x1FF, tile_y = tile_memory.tile_ram[0x5006] & 0x3FF;
            // The tile scroll repeats every 512, so the value nearest the rig's shift is chosen.
            // With h = 600, tile_x = 100 and sx = 0, d is -500 and wraps to 12, giving 612, which
            // is 100 modulo 512.
            const double h = sky_pair[0], d = tile_x - sx - h;
            sky_pair = {static_cast<float>(h + wrap(d, 512.0)), static_cast<float>(tile_y + sy)};
        }
        sky_pair_found = sky_pair;
        if (zoom_pair[0] > 0.0f && zoom_pair[1] > 0.0f) zoom = zoom_pair;
    }

    const mat3d car = columns_of(m.data());
    const double det = determinant(car);
    // The determinant does not involve the translation, so all twelve floats are checked
    // separately.
    const bool finite = std::all_of(m.begin(), m.end(), [](float f) { return std::isfinite(f); });
    if (!finite || !std::isfinite(det) || std::fabs(det) < 1e-12) {
        std::fputs("Replay camera: invalid car matrix\n", stderr);
        // The substitute body may already have been set from this same matrix, so it must go too.
        replay_object.reset();
        return;
    }
    // A point p lies at inverse(car) * (p - t) in car space, where t is the car's translation, and
    // the camera then applies c and adds o. Multiplied out, the rotation is c * inverse(car) and
    // the position is o - rot * t.
    const mat3d rot = product(c, inverse(car, det));
    const vec3d moved = apply(rot, {m[9], m[10], m[11]});
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) replay_view.rows[size_t(row)][size_t(col)] = float(rot[row][col]);
        replay_view.position[size_t(row)] = float(o[row] - moved[row]);
    }
    // A full turn is 2048 units, so with an unrotated car a yaw of a quarter turn gives 512. The
    // vertical value is 256 times the sine of the pitch when yaw is zero: 128 at 30 degrees.
    replay_view.heading = float(std::atan2(-rot[0][2], rot[0][0]) * 1024.0 / std::numbers::pi);
    replay_view.vertical = float(-256.0 * rot[1][2]);
    sky = sky_pair_found;
    replay_zoom = zoom;
    replay_view_active = active = true;
}

// Turns the point by the view's yaw and removes the eye offset, applies the replay transform, then
// adds the offset and turns back. An identity replay view therefore leaves the point unchanged.
void model1::replay_camera_point(float (&p)[3]) const {
    const float yc = view->yaw_cos, ys = view->yaw_sin;
    const float* e = view->eye_offset;
    const float x = yc * p[0] + ys * p[2] - e[0], y = p[1] - e[1], z = -ys * p[0] + yc * p[2] - e[2];
    const auto& r = replay_view.rows;
    const float vx = r[0][0] * x + r[0][1] * y + r[0][2] * z + replay_view.position[0] + e[0];
    const float vy = r[1][0] * x + r[1][1] * y + r[1][2] * z + replay_view.position[1] + e[1];
    const float vz = r[2][0] * x + r[2][1] * y + r[2][2] * z + replay_view.position[2] + e[2];
    p[0] = yc * vx - ys * vz;
    p[1] = vy;
    p[2] = ys * vx + yc * vz;
}

std::vector<uint32_t> model1::replay_camera_targets() const {
    const auto& hook = callbacks.is_replay_target;
    std::vector<uint32_t> ids;
    for (const object_slot& s : current_frame.slots) {
        if (s.hud || s.overlay) continue;
        const auto record = static_cast<uint32_t>(s.record);
        if (s.marker_2)
            ids.push_back(record);
        else if (hook && std::any_of(s.models.begin(), s.models.end(), [&](uint32_t model) { return hook(record, model); }))
            ids.push_back(record);
        if (!hook) continue;
        for (const game::render_object& o : s.extras)
            if (o.has_matrix && o.record != 0 && hook(o.record, o.polygon)) ids.push_back(o.record);
    }
    // Rigs are added so that a car whose body is absent from the slots can still be chosen.
    if (hook)
        for (const game::replay_camera_rig& g : current_frame.rigs)
            if (g.has_car_matrix && hook(g.id, g.model)) ids.push_back(g.id);
    // One record may be collected from a slot, an extra and a rig; unique removes only
    // neighbouring duplicates, so the sort must come first.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

const game::replay_camera_rig* model1::replay_camera_rig(uint32_t id) const {
    const auto& rigs = current_frame.rigs;
    const auto it = std::find_if(rigs.begin(), rigs.end(), [id](const auto& g) { return g.id == id; });
    // The pointer refers into current_frame.rigs and is valid only until that vector changes.
    return it == rigs.end() ? nullptr : &*it;
}

bool model1::replay_scene_ready() const {
    if (!list_ready(render_memories.list_status)) return false;
    const uint16_t control = render_memories.list_control;
    // Bit 2 decides which bit selects the list: bit 6 when set, bit 3 when clear. So 0x0044 and
    // 0x0008 pick the second list, and 0x0040 alone picks the first.
    const bool second = (control & 0x0004) ? (control & 0x0040) != 0 : (control & 0x0008) != 0;
    const size_t l = second ? 1 : 0;
    return (list_records.lists[l].marker_set & 2) && !list_records.gathered[l].rigs.empty();
}

// Runs the smooth renderer at time t with replay_probe set and reports the replay_view_active it
// leaves. Only replay_probe is restored here, so the replay view keeps what the probe computed.
bool model1::replay_camera_available_at(double t) {
    const bool saved = replay_probe;
    const m1::scope_exit restore{[&] { replay_probe = saved; }};
    replay_probe = true;
    render_smooth(t, false);
    return replay_view_active;
}
