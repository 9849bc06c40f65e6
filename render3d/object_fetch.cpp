// Objects of the display list: models read from polygon memory or the
// polygon ROM, shaped by the game module's hooks, transformed through the
// object matrix and the camera steps, culled, lit from the light parameters
// and the colour table, and handed to the clipper.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <glm/geometric.hpp>

#include "board/model1.h"
#include "common/scope_exit.h"
#include "game/video_profile.h"

namespace {

using point_t = model1::point_t;
using quad_t = model1::quad_t;
using edge_t = model1::edge_t;

// A model's memory: polygon RAM (address bit 23 set) or the polygon ROM,
// both as 32-bit little-endian words.
struct model_memory {
    // Start of the whole memory, not of one model: indices below are word addresses counted from
    // here.
    const uint8_t* bytes = nullptr;
    uint64_t words = 0;
    // No range check here, so callers compare an index with `words` first. The memcpy reads the
    // word without needing an aligned pointer.
    uint32_t word(uint64_t i) const {
        uint32_t w;
        std::memcpy(&w, bytes + 4 * i, 4);
        return w;
    }
    // Reinterprets the word's bits as a float; the number is not converted.
    float real(uint64_t i) const { return std::bit_cast<float>(word(i)); }
};

// A linear search; an empty list contains nothing, so profiles without entries give false.
bool listed(const std::vector<uint32_t>& list, uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// A model-space point through a 12-float object matrix, the eye offset and
// the yaw, as the view transforms it with its own matrix.
void view_point(const model1::view_t& v, const std::array<float, 12>& m, float x, float y, float z, float (&out)[3]) {
    // The matrix is stored by columns: 0-2, 3-5 and 6-8 are the images of the x, y and z axes,
    // 9-11 the translation. The eye offset must be added before the yaw, because the yaw turns
    // about the eye.
    const float vx = ((m[0] * x + m[3] * y) + m[6] * z) + m[9] + v.eye_offset[0];
    const float vy = ((m[1] * x + m[4] * y) + m[7] * z) + m[10] + v.eye_offset[1];
    const float vz = ((m[2] * x + m[5] * y) + m[8] * z) + m[11] + v.eye_offset[2];
    // The yaw turns about the vertical axis, so it mixes x and z and leaves y alone.
    out[0] = v.yaw_cos * vx - v.yaw_sin * vz;
    out[1] = vy;
    out[2] = v.yaw_sin * vx + v.yaw_cos * vz;
}

float span_of(const float (&a)[3], const float (&b)[3]) {
    const float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Whether the segment from the eye (the origin) to `to` passes through the
// polygon: the ends on both sides of its plane (Newell's normal) and the
// crossing on the inner side of every edge.
bool segment_meets(const model1::point_t* const (&corners)[4], const float (&to)[3]) {
    // Worked in doubles because the sign tests below depend on small differences between large
    // products.
    glm::dvec3 c[4];
    for (size_t i = 0; i < 4; ++i) c[i] = glm::dvec3(corners[i]->x, corners[i]->y, corners[i]->z);
    glm::dvec3 n(0.0);
    // Summing over all four edges still gives a normal when corner 3 repeats corner 2, as it does
    // for triangles: the repeated pair adds a zero cross product.
    for (size_t i = 0; i < 4; ++i) n += glm::cross(c[i], c[(i + 1) % 4]);
    const glm::dvec3 end(to[0], to[1], to[2]);
    const double from_eye = glm::dot(n, -c[0]), from_end = glm::dot(n, end - c[0]);
    // Written as a negated comparison so that a NaN, a degenerate polygon with a zero normal or an
    // end lying exactly on the plane counts as no hit.
    if (!(from_eye * from_end < 0.0)) return false;
    // The eye is the origin, so the crossing is the end point scaled down. With from_eye 3 and
    // from_end -1 it lies at 3 / 4 of the way.
    const glm::dvec3 x = end * (from_eye / (from_eye - from_end));
    // A zero-length edge gives a product of 0, which passes, so a triangle's repeated corner
    // rejects nothing.
    for (size_t i = 0; i < 4; ++i)
        if (glm::dot(glm::cross(c[(i + 1) % 4] - c[i], x - c[i]), n) < 0.0) return false;
    return true;
}

// Two half-open ranges: the lower bound belongs to the range, the upper does not, and equal bounds
// make an empty range.
bool in_step_ranges(const game::video_profile& vp, uint32_t polygon) {
    const auto& r = vp.step_ranges;
    return (r[0] <= polygon && polygon < r[1]) || (r[2] <= polygon && polygon < r[3]);
}

} // namespace

// Looks up each channel in its own table, 0x2000 entries apart: 32 components of 256 entries each.
// Component 31 at level 63 reads entry 31 * 256 + 63 = 7999 of its table. The level is not clamped
// here, so callers pass 0 to 63.
uint32_t model1::table_colour(int red, int green, int blue, int level) const {
    auto channel = [this, level](int table, int component) {
        // Components a module's colour step returns stay inside the table.
        const int c = std::clamp(component, 0, 31);
        const uint32_t v = colour_table_ram[static_cast<size_t>(table + c * 256 + level)] & 0xFFu;
        // Keeps the top five bits and repeats the top three below them, so that 0xFF stays 0xFF
        // and 0x87 becomes 0x84.
        return (v & 0xF8u) | (v >> 5);
    };
    return channel(0, red) << 16 | channel(0x2000, green) << 8 | channel(0x4000, blue);
}

// Moves a view-space point to the camera in use. The replay camera takes precedence over the rear
// view, and the free camera is applied last, on top of either. It must run after the view's
// transform and before projection.
void model1::free_cam_point(point_t* p, bool rear_view, bool main) const {
    if (main && replay_view_active) {
        float v[3] = {p->x, p->y, p->z};
        replay_camera_point(v);
        p->x = v[0], p->y = v[1], p->z = v[2];
    } else if (rear_view) {
        const float d[3] = {p->x - rear_origin[0], p->y - rear_origin[1], p->z - rear_origin[2]};
        // Twice the projection on the axis minus the offset is a half turn about that axis, given
        // a unit axis. With axis (0, 1, 0) the offset (1, 5, 2) becomes (-1, 5, -2).
        const float along = 2.0f * (d[0] * rear_axis[0] + d[1] * rear_axis[1] + d[2] * rear_axis[2]);
        p->x = rear_origin[0] + along * rear_axis[0] - d[0];
        p->y = rear_origin[1] + along * rear_axis[1] - d[1];
        p->z = rear_origin[2] + along * rear_axis[2] - d[2];
    }
    if (free_cam) {
        const std::array<float, 12>& f = free_cam_matrix;
        // Copies are needed because p is overwritten while the later rows still read the old
        // position. Unlike the object matrices, this one is stored by rows.
        const float x = p->x, y = p->y, z = p->z;
        p->x = f[0] * x + f[1] * y + f[2] * z + f[9];
        p->y = f[3] * x + f[4] * y + f[5] * z + f[10];
        p->z = f[6] * x + f[7] * y + f[8] * z + f[11];
    }
}

// Adds one polygon to the ray tracer's scene as exactly two triangles. Callers index the scene in
// such pairs, so nothing may push a single triangle in between.
void model1::gather_rt_triangles(point_t* const (&corners)[4], uint32_t header, const game::surface_effects& surface,
                                 bool coloured, int32_t object_first_triangle) {
    // Working on copies keeps the lift below from moving points that neighbouring polygons share.
    std::array<glm::vec3, 4> c;
    for (size_t i = 0; i < 4; ++i) c[i] = glm::vec3(corners[i]->x, corners[i]->y, corners[i]->z);
    if (surface.rt_lift) {
        // Lifted triangles stand just off their surface, towards the eye,
        // so that the polygon drawn on them is not hidden in reflections.
        glm::vec3 n = glm::cross(c[1] - c[0], c[2] - c[0]);
        // Corners 0, 1 and 2 may coincide or lie on one line; the other half of the polygon then
        // supplies the normal.
        if (glm::dot(n, n) < 1e-12f) n = glm::cross(c[2] - c[0], c[3] - c[0]);
        const float length = glm::length(n);
        // When both halves are degenerate the polygon stays where it is, which also avoids
        // dividing by zero.
        if (std::isfinite(length) && length > 1e-6f) {
            n /= length;
            // The eye is the origin, so -c[0] points from the surface to it; the normal is flipped
            // when it faces away.
            if (glm::dot(n, -c[0]) < 0.0f) n = -n;
            for (glm::vec3& corner : c) corner += 0.002f * n;
        }
    }
    uint32_t colour = 0;
    if (coloured) {
        // A provisional unlit colour from the palette. push_object replaces it with the lit colour
        // if the polygon gets that far; one culled earlier keeps this one for reflections.
        const uint16_t p = palette_ram[4096 + (surface.texture_word & 0x3FF)];
        auto expand = [](uint32_t v) { return (v << 3) | (v >> 2); };
        colour = expand(p & 0x1F) << 16 | expand((p >> 5) & 0x1F) << 8 | expand((p >> 10) & 0x1F);
    }
    // The pair's number in the scene, the same value push_object stores in rt_first just before
    // calling, so a quad and its triangles can be matched.
    const auto owner = static_cast<uint32_t>(scene_triangles.size() / 2);
    // Split along the diagonal 0-2. A triangle has corner 3 equal to corner 2, so its second half
    // is empty, yet it is pushed too to keep the pairs intact.
    for (const std::array<size_t, 3>& k : {std::array<size_t, 3>{0, 1, 2}, std::array<size_t, 3>{0, 2, 3}}) {
        model1_raytrace::triangle t;
        t.corners = {c[k[0]], c[k[1]], c[k[2]]};
        t.owner = owner;
        t.colour = colour;
        // The same header bit exempts a polygon from back-face culling in push_object.
        t.one_sided = !(header & 0x4000);
        t.lifted = surface.rt_lift;
        t.weight = surface.rt_weight;
        t.group = surface.rt_group ? object_first_triangle : -1;
        scene_triangles.push_back(t);
    }
}

// Draws the objects a module attaches to this one by calling push_object again with a composed
// matrix. The view matrix and blend context are shared state, so they are put back before the
// caller goes on with its own object.
void model1::push_attached(uint32_t record, uint32_t polygon, float& last_depth, bool rear_view) {
    // Objects drawn with an attached object bring none of their own.
    if (pushing_attached) return;
    const std::vector<game::render_object> objects = callbacks.attached_objects(record, polygon);
    if (objects.empty()) return;
    pushing_attached = true;
    // Clears the flag on every way out; left set, it would silence attached objects from then on.
    const m1::scope_exit done{[&] { pushing_attached = false; }};
    // The logic frame drawn already holds what the game drew itself.
    const logic_frame& drawn = current_frame;
    // An object counts as present when a slot of the same record, neither HUD nor overlay, lists
    // its polygon address among its models or its extras.
    auto present = [&](const game::render_object& o) {
        return std::any_of(drawn.slots.begin(), drawn.slots.end(), [&](const object_slot& s) {
            if (s.hud || s.overlay || static_cast<uint32_t>(s.record) != record) return false;
            return std::find(s.models.begin(), s.models.end(), o.polygon) != s.models.end() ||
                   std::any_of(s.extras.begin(), s.extras.end(),
                               [&](const game::render_object& e) { return e.record == record && e.polygon == o.polygon; });
        });
    };
    const std::array<float, 12> saved = view->matrix;
    const blend_context_t saved_context = blend_context;
    for (const game::render_object& o : objects) {
        if (!o.has_matrix || present(o)) continue;
        // Each object starts from the saved matrix, not from the one composed for the object
        // before it.
        view->matrix = render3d::compose_matrices(saved, o.matrix);
        // With no earlier and later matrix in the context, attached objects are lit once and skip
        // the torn-polygon test.
        blend_context = {};
        // No bounds are passed, so these objects skip the box test and the side tests. The depth
        // they leave in last_depth carries over to whatever is drawn next.
        push_object(o.texture, o.polygon, o.size, last_depth, record, nullptr, rear_view, true);
    }
    view->matrix = saved;
    blend_context = saved_context;
}

// Walks one model and either hands its polygons to the clipper or, with gather_only set, just
// tests the line of sight. last_depth belongs to the caller and persists between objects, because
// a polygon may reuse the depth of the one before.
void model1::push_object(uint32_t texture, uint32_t polygon, uint32_t size, float& last_depth, uint32_t record,
                         const game::model_bounds* bounds, bool rear_view, bool not_hud) {
    // An empty profile stands in when none is set, so the lookups below need no null checks.
    static const game::video_profile no_profile{};
    const game::video_profile& vp = video ? *video : no_profile;

    // 1-2. Request class; a playback machine draws only the main scene.
    const bool foreground = listed(vp.foreground_objects, polygon);
    const bool main = !foreground && not_hud;
    if (playback_machine && !main) return;

    // 3-4. Under the replay camera the module may draw objects with this one
    // and substitute or drop it.
    const bool replay = main && replay_view_active;
    // Comes before the substitution, which may return early: attached objects are drawn even if
    // their carrier is dropped.
    if (replay && callbacks.attached_objects) push_attached(record, polygon, last_depth, rear_view);
    if (replay && callbacks.substitute_object && !callbacks.substitute_object(record, texture, polygon, size)) return;

    // 5. Rear view and remaps.
    rear_view = replay ? false : rear_view && !foreground;
    if (rear_view && callbacks.remap_object_1) callbacks.remap_object_1(record, texture, polygon, size);
    if (callbacks.remap_object_2) callbacks.remap_object_2(record, texture, polygon, size);

    // Follow the walk below so that a report names the polygon it stopped at as well as the
    // request.
    uint32_t cursor_texture = texture, cursor_polygon = polygon;
    auto report = [&](const char* message) {
        std::fprintf(stderr,
                     "Model 1 renderer: %s (frame %llu, object texture %08x polygon %08x size %08x, cursor texture "
                     "%08x polygon %08x)\n",
                     message, static_cast<unsigned long long>(frame_number), texture, polygon, size, cursor_texture,
                     cursor_polygon);
    };

    // 6. Validation.
    if (texture < 0x3FFFF || texture > 0xFFFFF || size >= 0x1000000) {
        // 0x3FFFF, one below texture memory, is let through: a first polygon with header bit
        // 0x1000 advances the texture address to 0x40000 before it is read.
        report("invalid object request");
        return;
    }
    model_memory memory;
    if (polygon & 0x800000) {
        memory.bytes = reinterpret_cast<const uint8_t*>(render_memories.polygon_ram.data());
        memory.words = render_memories.polygon_ram.size();
    } else {
        memory.bytes = rom_regions[regions::polygons].data();
        memory.words = rom_regions[regions::polygons].size() / 4;
    }
    const uint32_t index = polygon & 0x7FFFFF;
    // Six words hold the two starting corners. The first comparison keeps the subtraction from
    // wrapping around when the index lies past the end.
    if (index >= memory.words || memory.words - index < 6) {
        cursor_polygon = index;
        report("truncated object vertices");
        return;
    }

    // 7. Fill colour for texture words 0xFFFF.
    uint16_t fill = 0;
    // The ranges include both ends and the last match wins. A fill of 0 means none.
    for (const game::colour_fill& f : vp.colour_fills)
        if (f.low <= polygon && polygon <= f.high && f.texture == texture) fill = f.colour;

    // 8-10.
    if (free_cam && foreground) return;
    game::object_effects effects;
    // A gather-only walk keeps the default effects, so its geometry is the model as stored. The
    // hook gets the index without bit 23, plus the start of the memory that index counts from.
    if (!gather_only && callbacks.effects_for_object)
        effects = callbacks.effects_for_object(record, texture, index, size,
                                               reinterpret_cast<const float*>(memory.bytes));
    if (effects.skip) return;
    const uint16_t part = static_cast<uint16_t>(vp.object_part ? vp.object_part(record) : 0);

    // 11. Box test and the object cache.
    bool box_outside = false;
    // The box describes the stored model under the view's own transform, so it is not consulted
    // when a replay camera, a rear view or a vertex hook moves the points elsewhere.
    if (bounds && !replay && !effects.vertex && !rear_view) box_outside = view->outside(*bounds);
    // Colours are cached only for objects without hooks that could alter them per polygon or per
    // frame.
    std::vector<uint32_t>* cached = nullptr;
    if (!box_outside && !effects.vertex && !effects.normal && !effects.part && !effects.texture && !effects.surface &&
        !effects.colour && effects.light_index < 0) {
        // Nine matrix elements are enough: lighting uses the rotation, not the translation in 9 to
        // 11, so an object that merely moves keeps its colours. Light, palette and blend state are
        // not in the key, so an entry holds only while those stay the same.
        std::array<uint32_t, 12> key{texture, polygon, size};
        for (int i = 0; i < 9; ++i) key[3 + i] = std::bit_cast<uint32_t>(view->matrix[i]);
        cached = &object_cache[key];
    }
    // Size 0 means no limit: the walk then runs to the header of type 0 that ends the model.
    if (size == 0) size = 0xFFFFFFFF;

    // Blend preparations: an object of the step ranges drawn between two
    // logic frames leaves step records for the open edges of its model (only
    // ROM models, which never change under the cache).
    const std::vector<edge_t>* crack_edges = nullptr;
    std::vector<int64_t> crack_colours;  // by polygon index; -1: not drawn
    if (drawing_blend && blend_alpha < 1.0 && !gather_only && !box_outside && !effects.vertex && !(polygon & 0x800000) &&
        in_step_ranges(vp, polygon) && !listed(vp.world_object_ids, polygon)) {
        const std::vector<edge_t>* edges =
            open_edges(reinterpret_cast<const float*>(memory.bytes), index, memory.words, size, polygon);
        if (!edges->empty()) crack_edges = edges;
    }

    // 2.2. A blended object whose corners pass the eye's plane between the
    // two logic frames is torn by the blend: the pair of matrices to test.
    const size_t slot = static_cast<size_t>(blend_slot);
    // True only while the view still holds this slot's blended matrix. An object drawn under a
    // matrix composed since then must not be judged by the slot's data.
    const bool drawn_blended = blend_slot >= 0 && slot < blend_matrices.size() && view->matrix == blend_matrices[slot];
    const std::array<float, 12>* torn_a = nullptr;
    const std::array<float, 12>* torn_b = nullptr;
    if (drawing_blend && vp.camera_tracking && blend_context.from && blend_context.to && blend_alpha < 1.0 &&
        !game::object_filter_contains(vp, polygon) && drawn_blended) {
        torn_a = blend_context.from;
        torn_b = blend_context.to;
    }

    // 2.3. The sight test of a gather-only walk: where the eye lies for this
    // object in the newer logic frame, seen through its blended matrix. A
    // blended stop is held only while no polygon of its objects comes
    // between the eye and that point.
    bool sight_on = false;
    float sight[3] = {};
    if (gather_only && !sight_blocked && drawn_blended && slot < blend_valid.size() && blend_valid[slot] &&
        slot < blend_own.size()) {
        const std::array<float, 12>& m = blend_own[slot];
        // The three columns of the newer frame's matrix. Cramer's rule solves for the model-space
        // point which that matrix and the eye offset carry to the origin, that is, to the eye.
        const glm::dvec3 c0(m[0], m[1], m[2]), c1(m[3], m[4], m[5]), c2(m[6], m[7], m[8]);
        const double det = glm::dot(c0, glm::cross(c1, c2));
        // A flattened matrix has no inverse; the sight test then stays off and the walk ends
        // below.
        if (std::fabs(det) > 1e-12) {
            const glm::dvec3 b(-(double(m[9]) + view->eye_offset[0]), -(double(m[10]) + view->eye_offset[1]),
                               -(double(m[11]) + view->eye_offset[2]));
            point_t p{};
            p.x = static_cast<float>(glm::dot(b, glm::cross(c1, c2)) / det);
            p.y = static_cast<float>(glm::dot(c0, glm::cross(b, c2)) / det);
            p.z = static_cast<float>(glm::dot(c0, glm::cross(c1, b)) / det);
            // Passing the point through the current matrix and cameras puts it in the same space
            // as the corners it is tested against.
            view->transform_point(&p);
            free_cam_point(&p, rear_view, main);
            sight[0] = p.x, sight[1] = p.y, sight[2] = p.z;
            // A point that lands on the eye itself leaves a segment of no length, which nothing
            // can block.
            sight_on = p.x != 0.0f || p.y != 0.0f || p.z != 0.0f;
        }
    }
    // A gather-only walk has no other purpose, so without a sight line the model need not be read.
    if (gather_only && !sight_on) return;

    // 12. HUD objects follow the right screen edge while the HUD is pinned.
    struct hud_shift {
        view_t& v;
        const float kept;
        const bool on;
        // Restores the shift on each return that follows, along with the frustum derived from it;
        // otherwise later objects would be drawn shifted.
        ~hud_shift() {
            if (!on) return;
            v.shift_x = kept;
            v.recompute_frustum();
        }
    } pinned{*view, view->shift_x, hud_edge_pinning_active() && listed(vp.hud_objects, polygon)};
    if (pinned.on) {
        view->shift_x += static_cast<float>(extra_columns);
        // The side tests and the clipper use the frustum, so it has to follow the new shift before
        // any point is handled.
        view->recompute_frustum();
    }

    // 4. Fetching.
    const bool rt_reflections = rt_gather && rt_reflections_enabled();
    // Names the object's lamp group: the scene's size when it began.
    const auto object_first_triangle = static_cast<int32_t>(scene_triangles.size());
    // Points behind the eye get position 0; the clipper cuts them away.
    auto project = [this](point_t* p) {
        // Projection divides by z, so only points in front of the eye may go through it.
        if (p->z > 0.0f) {
            view->project_point(p);
        } else {
            p->fx = p->fy = 0.0f;
            p->ix = p->iy = 0;
        }
    };
    // Every corner is projected once, when it is made: the polygons that
    // share it find it ready.
    // With the torn pair: per point of the object, the distance its corner
    // travels between the two frames when it passes the eye's plane near
    // the eye on the way, else 0.
    const point_t* const first_point = point_end;
    // Runs parallel to the points made from first_point on. Whatever adds a point while the torn
    // pair is set must also add an entry here, or later lookups read the wrong corner.
    std::vector<float> crossing_travel;
    auto travel_of = [&](const point_t* p) { return crossing_travel[static_cast<size_t>(p - first_point)]; };
    // Reads three floats and makes a finished point. The order matters: the module's hook works in
    // model space, the cameras in view space, and projection needs the final position.
    auto vertex = [&](uint64_t w) {
        point_t* p = point_end++;
        *p = point_t{};
        float x = memory.real(w), y = memory.real(w + 1), z = memory.real(w + 2);
        if (effects.vertex) effects.vertex(x, y, z);
        if (torn_a) {
            float a[3], b[3];
            view_point(*view, *torn_a, x, y, z, a);
            view_point(*view, *torn_b, x, y, z, b);
            float crossing = 0.0f;
            // A corner in front of the eye's plane in one frame and on or behind it in the other.
            // The differing signs also keep the division below from being by zero.
            if ((a[2] > 0.0f) != (b[2] > 0.0f)) {
                // The fraction of the way at which z reaches 0: from z = 3 to z = -1 it is 3 / 4.
                const float f = a[2] / (a[2] - b[2]);
                const float travel = span_of(a, b);
                const float at[3] = {a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1]), a[2] + f * (b[2] - a[2])};
                const float eye[3] = {};
                // Near is relative: the crossing must lie within 16 times the corner's own travel
                // from the eye.
                if (span_of(eye, at) < 16.0f * travel) crossing = travel;
            }
            crossing_travel.push_back(crossing);
        }
        p->x = x, p->y = y, p->z = z;
        view->transform_point(p);
        free_cam_point(p, rear_view, main);
        project(p);
        return p;
    };
    // Each polygon adds at most two points, as do the two starting corners, so one check before
    // each pair is enough.
    auto room_for_two = [&] {
        if (point_end - points.get() > point_capacity - 2 || quad_end - quads.get() > quad_capacity)
            geometry_capacity_failure();
    };
    room_for_two();
    // The edge the first polygon starts from, stored with corner b ahead of corner a.
    point_t* b_corner = vertex(index);
    point_t* a_corner = vertex(uint64_t{index} + 3);
    // Each polygon takes ten words: the header, a normal and two corners of three floats each. The
    // 64-bit cursor cannot wrap at the end of memory.
    uint64_t cursor = uint64_t{index} + 6;
    uint32_t t = texture;
    for (uint32_t count = 0; count < size; ++count, cursor += 10) {
        cursor_texture = t;
        cursor_polygon = static_cast<uint32_t>(cursor);
        if (cursor >= memory.words) {
            report("unterminated object");
            break;
        }
        const uint32_t header = memory.word(cursor);
        const uint32_t type = header & 3;
        // Tested before the length check below, because the closing header may be among the last
        // words of memory with no full polygon behind it.
        if (type == 0) break;
        if (memory.words - cursor < 10) {
            report("truncated object polygon");
            break;
        }
        if (header & 0x1000) {
            ++t;
            cursor_texture = t;
            if (t > 0xFFFFF) {
                report("object texture address out of range");
                break;
            }
        }
        // Header bits 17 to 20 give 0 to 15 and bit 22 adds 128: a field of 5 with bit 22 set
        // selects 133. A module's index of 0 or more replaces it.
        const int light_index =
            effects.light_index >= 0 ? effects.light_index : static_cast<int>(((header >> 17) & 15) + ((header >> 22) & 1) * 128);
        room_for_two();
        float normal[3] = {memory.real(cursor + 1), memory.real(cursor + 2), memory.real(cursor + 3)};
        if (effects.normal) effects.normal(normal[0], normal[1], normal[2]);
        point_t* n2 = vertex(cursor + 4);
        point_t* n3;
        if (type == 2) {
            // A triangle repeats its third corner as a separate point, so the code below can treat
            // every polygon as four-cornered. The last three words of its record are not read.
            n3 = point_end++;
            *n3 = *n2;
            if (torn_a) crossing_travel.push_back(travel_of(n2));
        } else {
            n3 = vertex(cursor + 7);
        }
        // In order around the polygon: the edge a-b comes from the walk so far, n2 and n3 are new.
        point_t* corners[4] = {a_corner, b_corner, n2, n3};
        const uint32_t link = (header >> 8) & 3;
        const uint32_t polygon_index = count;

        // Whether drawn or culled, the next polygon shares corners by the link.
        auto share = [&] {
            // Links 0 and 2 continue from the far edge n3-n2. Link 1 keeps b and moves a to n2;
            // link 3 keeps a and moves b to n3, so polygons can fan around a fixed corner.
            switch (link) {
            case 1: a_corner = n2; break;
            case 2: a_corner = n3; b_corner = n2; break;
            case 3: b_corner = n3; break;
            default: a_corner = n3; b_corner = n2; break;
            }
        };
        // Steps the corners in its destructor, so that every `continue` below still advances them.
        // A cull that skipped the step would misplace all polygons that follow.
        struct advance {
            decltype(share)& step;
            ~advance() { step(); }
        } next{share};
        // Link 0 draws nothing: the record only moves the shared edge to a new place.
        if (link == 0) continue;
        // 6. The line of sight through this polygon.
        if (sight_on && !sight_blocked && segment_meets(corners, sight)) {
            // One hit settles the question: the member flag also makes later gather-only objects
            // return early.
            sight_blocked = true;
            sight_on = false;
        }
        if (gather_only) continue;

        // 7. Surface.
        auto surface_of = [&](uint16_t word) {
            game::surface_effects s;
            // The texture hook runs first, so the surface hook sees its result. The normal and the
            // gather flag are handed over as copies, which keeps the hook from changing the values
            // used further down.
            s.texture_word = effects.texture ? effects.texture(word) : word;
            if (!foreground && effects.surface) {
                float n[3] = {normal[0], normal[1], normal[2]};
                bool gather = rt_gather;
                effects.surface(polygon_index, header, n, gather, s);
            }
            return s;
        };
        // Below 0x40000 there is no texture word yet, so 0 stands in. Such a polygon is reported
        // later if it needs a colour worked out.
        const uint16_t raw_word = t >= 0x40000 ? render_memories.texture_ram[t - 0x40000] : 0;
        game::surface_effects surface = surface_of(raw_word);

        // 8. Ray-tracing triangles.
        int32_t rt_first = -1;
        int32_t reflect = 0;
        float reflect_normal[3] = {};
        // Gathered ahead of the back-face and frustum culls, since a polygon the eye cannot see
        // may still cast a shadow or appear in a reflection.
        if (rt_gather && effects.ray_traced && surface.ray_traced && !foreground && !(header & 0x2000)) {
            rt_first = static_cast<int32_t>(scene_triangles.size() / 2);
            const bool textured = t >= 0x40000;
            gather_rt_triangles(corners, header, surface, rt_reflections && textured, object_first_triangle);
            if (rt_reflections && textured) {
                // Turns the module's choice into flag values: 1 becomes 2, 2 becomes 4, and
                // anything else means no reflection.
                reflect = surface.reflection == 1 ? 2 : surface.reflection == 2 ? 4 : 0;
                if (surface.has_reflect_normal) {
                    float n[3] = {surface.reflect_normal[0], surface.reflect_normal[1], surface.reflect_normal[2]};
                    view->transform_vector(n);
                    std::copy(n, n + 3, reflect_normal);
                }
            }
        }

        // 9. Back faces.
        if (!(header & 0x4000) && view_determinant(a_corner, b_corner, n2) > 0.0f) continue;

        // 10. Depth.
        float depth = 0.0f;
        // Header bits 10 and 11 choose the sorting depth: the previous polygon's, the smallest z,
        // the largest z, or 0. Choices 1 and 2 also set last_depth, even if a cull further down
        // drops this polygon; 0 leaves it untouched.
        switch ((header >> 10) & 3) {
        case 0: depth = last_depth; break;
        case 1: depth = last_depth = min4f(a_corner->z, b_corner->z, n2->z, n3->z); break;
        case 2: depth = last_depth = max4f(a_corner->z, b_corner->z, n2->z, n3->z); break;
        default: depth = 0.0f; break;
        }
        if (surface.depth_bias != 0.0f) {
            // The bias is a distance along the normal in model units; its length after the view's
            // transform is the shift in view units. It changes this polygon's depth but not
            // last_depth, so it does not add up along a chain.
            const float length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
            float v[3] = {normal[0] / length * surface.depth_bias, normal[1] / length * surface.depth_bias,
                          normal[2] / length * surface.depth_bias};
            view->transform_vector(v);
            const float shift = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            depth -= surface.depth_bias < 0.0f ? -shift : shift;
        }

        // 11. Culls.
        if (surface.hidden) continue;
        if (torn_a) {
            // Torn: a small polygon whose corner swept past the eye further
            // than the polygon is wide would be drawn across the screen.
            float t = 0.0f;
            for (const point_t* c : corners) t = std::max(t, travel_of(c));
            const auto span = [](const point_t* a, const point_t* b) {
                return std::sqrt((b->x - a->x) * (b->x - a->x) + (b->y - a->y) * (b->y - a->y) +
                                 (b->z - a->z) * (b->z - a->z));
            };
            // Both diagonals must be shorter than the sweep, so large polygons close to the eye,
            // such as ground, are kept.
            if (t > 0.0f && span(corners[0], corners[2]) < t && span(corners[1], corners[3]) < t) continue;
        }
        int level = 0;
        unsigned mask = 0;
        if (bounds) {
            if (box_outside) continue;
            unsigned all = 0xF, any = 0;
            for (const point_t* c : corners) {
                // One bit per side of the view. Comparing against z times the slope avoids a
                // division, so corners at or behind the eye can be tested too.
                unsigned code = 0;
                if (c->x < c->z * view->frustum_left) code |= 1;
                if (c->x > c->z * view->frustum_right) code |= 2;
                if (c->y > c->z * view->frustum_bottom) code |= 4;
                if (c->y < c->z * view->frustum_top) code |= 8;
                all &= code;
                any |= code;
            }
            // All four corners lie beyond the same side, so no part can be visible. Corners
            // outside different sides prove nothing and go on to the clipper.
            if (all) continue;
            // No corner is outside any side, so the clipper starts at level 4 and the early probe
            // below is skipped.
            if (!any) level = 4;
        }

        // 12. Colour, from the cache when this object was lit before.
        uint32_t colour;
        // 0xFFFFFFFF marks an entry not lit yet. Stored colours have a zero top byte, so none can
        // equal it.
        const bool have_cached = cached && polygon_index < cached->size() && (*cached)[polygon_index] != 0xFFFFFFFFu;
        if (have_cached) {
            colour = (*cached)[polygon_index];
        } else {
            const int part_value = effects.part ? effects.part(static_cast<int>(polygon_index)) : 0;
            if (part_value < 0) continue;
            // 7.1. The texture cursor must point into texture memory now.
            if (t < 0x40000) {
                // Ends the object rather than skipping one polygon. A cached colour does not reach
                // this point, as it needs no texture word.
                report("object texture address out of range");
                break;
            }
            // 7.2.
            if (fill != 0 && raw_word == 0xFFFF) surface = surface_of(static_cast<uint16_t>(fill | 0xFC00));
            // Read after the fill may have replaced the surface. The fill sets bits 0xFC00, and
            // the 0x400 among them makes the polygon unlit at full intensity unless the texture
            // hook changes the word.
            const uint16_t word = surface.texture_word;
            int intensity = 255, second_intensity = 255;
            // While a blend is drawn the polygon is lit as in both logic
            // frames and the two colours mixed: a light or a turn between
            // them changes the colour smoothly, not at the newer frame.
            const bool lit_twice = blend_context.from && blend_context.to && blend_alpha < 1.0;
            if (!(word & 0x400)) {
                // Skips the lighting of polygons the clipper would drop. Not done when a cache,
                // step records or a colour hook are in play, since those take the colour whether
                // or not the polygon is visible.
                if (!cached && !crack_edges && !effects.colour && early_cull && level < 4) {
                    quad_t probe;
                    for (int i = 0; i < 4; ++i) probe.p[i] = corners[i];
                    int probe_level = level;
                    const unsigned probe_mask = fclip_classify(probe_level, probe);
                    if (probe_mask == 0xF) continue;
                    // What the probe found is passed to the clipper at the end, so the
                    // classification is not repeated.
                    level = probe_level;
                    mask = probe_mask;
                }
                const render3d::light_param& e = view->light_params[static_cast<size_t>(light_index & 0xFF)];
                const auto intensity_of = [&](const std::array<float, 12>& m, const float (&l)[3]) {
                    float n[3];
                    // The rotation part alone, with the same column layout as in view_point: a
                    // normal is a direction and takes no translation.
                    n[0] = (m[0] * normal[0] + m[3] * normal[1]) + m[6] * normal[2];
                    n[1] = (m[1] * normal[0] + m[4] * normal[1]) + m[7] * normal[2];
                    n[2] = (m[2] * normal[0] + m[5] * normal[1]) + m[8] * normal[2];
                    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                    for (float& c : n) c /= length;
                    const float d = n[0] * l[0] + n[1] * l[1] + n[2] * l[2];
                    const float spec = compute_specular(n, l, d, light_index & 0xFF);
                    const float lit = std::max(d, 0.0f) * e.diffuse + e.ambient + spec;
                    // A NaN (a zero normal) counts as full light, as min(1, NaN) gives.
                    const float clamped = lit < 1.0f ? lit : 1.0f;
                    return render3d::pixel_of(clamped * 255.0f);
                };
                const float view_light[3] = {view->light[0], view->light[1], view->light[2]};
                if (lit_twice) {
                    const blend_light* own = blend_context.light;
                    // The earlier frame is lit with the light saved for it if that has weight, and
                    // otherwise with the current light, so that only the turn of the object shows.
                    const float earlier_light[3] = {
                        own && own->weight > 0.0f ? own->direction[0] : view_light[0],
                        own && own->weight > 0.0f ? own->direction[1] : view_light[1],
                        own && own->weight > 0.0f ? own->direction[2] : view_light[2]};
                    intensity = intensity_of(*blend_context.from, earlier_light);
                    second_intensity = intensity_of(*blend_context.to, view_light);
                } else {
                    intensity = intensity_of(view->matrix, view_light);
                }
            }
            const uint16_t palette_word = palette_ram[4096 + (word & 0x3FF)];
            int red = palette_word & 0x1F, green = (palette_word >> 5) & 0x1F, blue = (palette_word >> 10) & 0x1F;
            if ((word & 0xC00) == 0x400 && (frame_number & 1)) {
                // On odd frames these words rotate their channels: (1, 2, 3) becomes (2, 3, 1), so
                // the colour alternates from frame to frame.
                const int r = red;
                red = green;
                green = blue;
                blue = r;
            }
            if (effects.colour) effects.colour(static_cast<uint32_t>(cursor), part_value, red, green, blue);
            // Brings 0-255 down to the table's 64 levels: 255 gives 63, 100 gives 25.
            colour = table_colour(red, green, blue, std::clamp(intensity / 4, 0, 63));
            if (lit_twice && second_intensity != intensity) {
                const uint32_t later = table_colour(red, green, blue, std::clamp(second_intensity / 4, 0, 63));
                const float a = static_cast<float>(blend_alpha);
                uint32_t mixed = 0;
                for (int shift = 0; shift < 24; shift += 8) {
                    const float c1 = static_cast<float>((colour >> shift) & 0xFF);
                    const float c2 = static_cast<float>((later >> shift) & 0xFF);
                    // Each channel is mixed on its own so that nothing carries into its neighbour:
                    // from 100 to 200 at alpha 0.25 gives 125.
                    mixed |= static_cast<uint32_t>(std::lroundf(c1 + (c2 - c1) * a)) << shift;
                }
                colour = mixed;
            }
            if (cached) {
                // Culled polygons leave gaps, so the new entries are filled with the unlit marker.
                // The colour is stored before the scaling and the translucency bit, which are
                // applied afresh on each draw.
                if (cached->size() <= polygon_index) cached->resize(polygon_index + 1, 0xFFFFFFFFu);
                (*cached)[polygon_index] = colour;
            }
        }
        // 13.
        if (object_colour_scale < 1.0f) {
            auto scaled = [this](uint32_t c) {
                return static_cast<uint32_t>(std::lroundf(static_cast<float>(c) * object_colour_scale)) & 0xFF;
            };
            // Scales each channel separately and keeps the top byte: at 0.5, 0x80 becomes 0x40.
            colour = (colour & 0xFF000000u) | scaled(colour >> 16 & 0xFF) << 16 | scaled(colour >> 8 & 0xFF) << 8 |
                     scaled(colour & 0xFF);
        }
        if (rt_first >= 0 && rt_reflections) {
            // Gives both triangles of the pair the lit and scaled colour, so reflections match
            // what is drawn directly.
            scene_triangles[2 * size_t(rt_first)].colour = colour;
            scene_triangles[2 * size_t(rt_first) + 1].colour = colour;
        }
        if (crack_edges) {
            if (crack_colours.size() <= polygon_index) crack_colours.resize(polygon_index + 1, -1);
            // Polygons culled on the way here keep -1, which tells the step records that they were
            // not drawn.
            crack_colours[polygon_index] = colour;
        }
        // Bit 24 marks a translucent polygon for the fill. Added last, so the cache, the ray
        // tracer and the step records hold the plain colour.
        if (header & 0x2000) colour |= 0x1000000;

        // 14.
        quad_t q;
        // The quad refers to the shared points instead of copying them, so the point buffer must
        // stay untouched until the quads have been drawn.
        for (int i = 0; i < 4; ++i) q.p[i] = corners[i];
        q.depth = depth;
        q.colour = colour;
        q.foreground = foreground ? 1 : 0;
        q.part = part;
        q.rt_first = rt_first;
        q.reflect = reflect;
        std::copy(reflect_normal, reflect_normal + 3, q.reflect_normal);
        fclip_push_quad(level, q, mask);
    }
    // However the walk ended.
    if (crack_edges) add_step_records(*crack_edges, crack_colours, rear_view, foreground, main);
}
