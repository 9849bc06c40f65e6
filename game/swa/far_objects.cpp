// The far objects of the space battles and the battle station's surface:
// collected per display list into a batch, tested against the view, faded
// towards the far limit and filed under the scene's display-list entry.
#include "game/swa/far_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace game::swa::far {

namespace {

// Type words of the game's instances (the 32-bit word at + 36).
constexpr uint32_t scene_model = 0x1F46A4;  // low 23 bits of the scene entry's model word
constexpr uint32_t surface_type = 0xDB88C;  // repeats on the battle station's surface
constexpr uint32_t table_type = 0xDB200;    // of the type table, with a stand-in model of its own
constexpr uint32_t copied_type = 0xDB502;
constexpr uint32_t ship_type = 0xDD612;     // capital ships, drawn part by part
constexpr uint32_t anchor_type = 0xDBEDC;   // a record listing the capital ships
constexpr uint32_t ship_list = 0xDF2EE;
constexpr uint32_t type_table = 0xDF38A;  // 38 entries of 28 bytes
constexpr int type_entries = 38;
constexpr uint32_t surface_table = 0xDF7B2;  // 5 entries of 20 bytes
constexpr int surface_entries = 5;

// Spacing of a periodic scenery per axis, its reach and its vertical wrap.
struct lattice {
    // A spacing of 0 leaves the axis unrepeated, and a wrap of 0 means no second vertical copy.
    double spacing[3] = {};
    double radius = 0;
    double wrap = 0;
};

// The offset is added to the object's position; the weight multiplies its colour scale.
struct copy {
    vec3 offset{};
    float weight = 1.0f;
};

lattice space_lattice(model1& m, const gameplay_state& s) {
    // Without deep the scenery repeats along x alone.
    const bool deep = s.far_active || (m.read16(reg(m, 25) + 0x77C4) & 0x8001);
    return {{131072, 0, deep ? 131072.0 : 0.0}, 262144, 0};
}
lattice surface_lattice(model1& m) {
    return {{32768, 0, m.read8(reg(m, 25) + 0x7009) < 4 ? 65536.0 : 0.0}, 65536, 8192};
}

// The copies of position p within the lattice's radius of camera c. A
// position read from memory may be anything: one that is not finite, or
// whose copy counts don't fit an int, has none.
std::vector<copy> copies(const lattice& l, const vec3& p, const vec3& c, bool with_zero) {
    std::vector<copy> out;
    double d[3];
    int low[3] = {}, high[3] = {};
    for (int a = 0; a < 3; ++a) {
        d[a] = double(p[a]) - double(c[a]);
        if (!std::isfinite(d[a])) return out;
        if (l.spacing[a] == 0) continue;
        // Solves -radius <= d + k * spacing <= radius for whole k. With d = 100000, spacing 131072
        // and radius 262144, k runs from ceil(-2.76) = -2 to floor(1.24) = 1.
        const double from = std::ceil((-l.radius - d[a]) / l.spacing[a]);
        const double to = std::floor((l.radius - d[a]) / l.spacing[a]);
        // Tested before the casts, since converting a double outside int's range is undefined.
        if (from < std::numeric_limits<int>::min() || to > std::numeric_limits<int>::max()) return out;
        low[a] = int(from), high[a] = int(to);
    }
    struct shift {
        double y;
        float weight;
    };
    std::vector<shift> shifts{{0, 1.0f}};
    // With a wrap of 8192 the margin is 2048. At d[1] = 3072 a second copy appears 8192 lower, at
    // -5120, with weight (3072 - 2048) / 2048 = 0.5; it reaches full weight at 4096. The first
    // copy keeps weight 1.
    const double margin = l.wrap / 2 - 2048;
    if (l.wrap != 0 && std::fabs(d[1]) - margin > 0)
        shifts.push_back({d[1] > 0 ? -l.wrap : l.wrap, float(std::min((std::fabs(d[1]) - margin) / 2048, 1.0))});
    for (const shift& y : shifts)
        for (int kz = low[2]; kz <= high[2]; ++kz)
            for (int ky = low[1]; ky <= high[1]; ++ky)
                for (int kx = low[0]; kx <= high[0]; ++kx) {
                    if (kx == 0 && ky == 0 && kz == 0 && y.y == 0 && !with_zero) continue;
                    const double o[3] = {kx * l.spacing[0], ky * l.spacing[1] + y.y, kz * l.spacing[2]};
                    // The ranges above bound each axis separately; this cuts the box down to a
                    // sphere around the camera.
                    if (std::hypot(d[0] + o[0], d[1] + o[1], d[2] + o[2]) > l.radius) continue;
                    out.push_back({{float(o[0]), float(o[1]), float(o[2])}, y.weight});
                }
    return out;
}

// The game's camera this frame, read from its records at R25.
struct camera {
    mat3 rotation;
    vec3 position;
    // Decides which copies are in reach, with x and z from integer fields; position is what places
    // them in the view.
    vec3 lattice_position;
};

camera camera_of(model1& m) {
    const uint32_t r = reg(m, 25);
    float c[9];
    for (uint32_t i = 0; i < 9; ++i) c[i] = read_float(m, r + 0x7570 + 4 * i);
    return {from_layout(c),
            {read_float(m, r + 0x7700), read_float(m, r + 0x7704), read_float(m, r + 0x7708)},
            {float(int32_t(m.read32(r + 0x7724))), read_float(m, r + 0x7704), float(int32_t(m.read32(r + 0x7728)))}};
}

vec3 plus(const vec3& a, const vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
vec3 minus(const vec3& a, const vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// Placement rotation, camera-space position, the object, the far limit.
void view_test(model1& m, gameplay_state& s, const mat3& rotation, const vec3& q, const game::render_object& part,
               float far_limit, uint32_t tag, float weight) {
    const float e = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    // Written as a negated less-than so that a NaN distance is rejected too.
    if (!(e < far_limit)) return;
    // The longest column is the largest stretch the matrix gives a model axis, so the bounding
    // radius times it still encloses the model after scaling.
    float column = 0;
    for (int c = 0; c < 3; ++c)
        column = std::max(column, std::sqrt(rotation[0][c] * rotation[0][c] + rotation[1][c] * rotation[1][c] +
                                            rotation[2][c] * rotation[2][c]));
    const game::model_bounds& bounds = bounds_of(m, s.far, part.polygon);
    const float r = bounds.radius * column;
    if (q[2] < -r) return;
    // Horizontal slope of the view's edge, 1.5 for the game's 496 columns, 248 on either side.
    // With 62 extra columns it is (62 + 248) * 1.5 / 248 = 1.875.
    const float d = m.wide && m.extra_columns > 0 ? (float(m.extra_columns) + 248) * 1.5f / 248 : 1.5f;
    // The distance of the centre from the plane |x| = d * z is (|x| - d * z) / sqrt(d * d + 1);
    // multiplied out, the object goes when its whole sphere lies outside. The vertical test is the
    // same with slope 1.
    if (std::fabs(q[0]) - d * q[2] > std::sqrt(d * d + 1) * r) return;
    if (std::fabs(q[1]) - q[2] > 1.4142135f * r) return;
    game::render_object o = part;
    // Full colour up to three quarters of the limit, then a linear fade to 0: with a limit of
    // 65536, a distance of 57344 gives 8192 / 16384 = 0.5.
    o.colour_scale = std::min((far_limit - e) / (0.25f * far_limit), 1.0f) * part.colour_scale * weight;
    to_layout(rotation, o.matrix.data());
    o.matrix[9] = q[0], o.matrix[10] = q[1], o.matrix[11] = q[2];
    o.has_matrix = true;
    o.bounds = bounds;
    o.has_bounds = true;
    // The polygon fills the low 24 bits and the tag the bits above. The copy's offset has no part
    // in it, so copies of one object share an identity.
    o.identity = (part.polygon & 0xFFFFFFu) | uint64_t{tag} << 24;
    s.far.batch.collected.push_back(o);
    s.far.batch.dirty = true;
}

// Copies of an object at p (world space) with rotation R, every part.
void collect_copies(model1& m, gameplay_state& s, const camera& cam, const lattice& l, const vec3& p,
                    const vec3& lattice_camera, const mat3& rotation, const std::vector<game::render_object>& parts,
                    uint32_t tag) {
    // The unshifted position counts as a copy here, unlike in own_object.
    for (const copy& k : copies(l, p, lattice_camera, true)) {
        const vec3 q = mul(cam.rotation, minus(plus(p, k.offset), cam.position));
        for (const game::render_object& part : parts)
            view_test(m, s, rotation, q, part, float(l.radius), tag, k.weight);
    }
}

vec3 floats_at(model1& m, uint32_t a) { return {read_float(m, a), read_float(m, a + 4), read_float(m, a + 8)}; }
vec3 integers_at(model1& m, uint32_t a) {
    return {float(int32_t(m.read32(a))), float(int32_t(m.read32(a + 4))), float(int32_t(m.read32(a + 8)))};
}

void far_ships(model1& m, gameplay_state& s, const camera& cam) {
    const lattice l = space_lattice(m, s);
    const mat3 rotation = scaled(cam.rotation, 2.48f);
    auto ship = [&](const vec3& p, uint8_t flags, uint32_t tag) {
        collect_copies(m, s, cam, l, p, cam.lattice_position, rotation, ship_parts(m, s.game_lod, flags), tag);
    };
    const uint32_t anchor = s.anchor_record;
    if (anchor != 0 && m.read32(anchor + 36) == anchor_type) {
        // While the anchor record is valid, the live instances supply positions and flags, and the
        // return below keeps the ship list from adding the same ships again.
        const uint32_t n = m.read16(anchor + 50);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t instance = 0x400000u + m.read16(anchor + 54 + 2 * i);
            ship(floats_at(m, instance + 12), m.read8(instance + 0x3B), object_type_of(m, s, instance));
        }
        return;
    }
    const uint32_t n = m.read16(ship_list);
    const float lift = float(int32_t(m.read32(reg(m, 25) + 0x773A)));
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t e = ship_list + 2 + 20 * i;
        vec3 p = integers_at(m, e + 8);
        p[1] += lift;
        // The entry's address is also what object_type_of returns for a listed ship, so the tag
        // stays the same when the game switches from list to instances.
        ship(p, 0, e);
    }
}

void type_table_objects(model1& m, gameplay_state& s, const camera& cam) {
    const lattice l = space_lattice(m, s);
    for (int i = 0; i < type_entries; ++i) {
        const uint32_t e = type_table + 28 * uint32_t(i);
        const uint32_t type = m.read32(e);
        const auto it = s.object_types.find(e);
        const uint32_t instance = it != s.object_types.end() ? it->second : 0;
        vec3 p;
        float scale;
        uint32_t a = 0, b = 0, texture, polygon;
        if (instance != 0) {
            // Left out when the batch already has this instance, drawn by the game or recorded on
            // its drop, and when the instance no longer carries the entry's type.
            if (s.far.batch.drawn.count(instance) || m.read32(instance + 36) != type) continue;
            p = floats_at(m, instance + 12);
            scale = read_float(m, instance + 56);
            a = m.read16(instance + 64), b = m.read16(instance + 66);
            texture = m.read32(instance + 6), polygon = m.read32(m.read32(instance + 2));
        } else {
            // With no instance yet, the table entry itself gives position and scale, and both
            // angles stay 0.
            p = integers_at(m, e + 8);
            scale = read_float(m, e + 20);
            const bool own_model = type == table_type;
            polygon = m.read32(own_model ? 0x23BA7A : 0x23BA76);
            texture = own_model ? 0x51962 : 0x51961;
        }
        // Negated angles in the order y, z are the transpose of collect's rot_z * rot_y, which
        // place_records arrives at through from_layout.
        const mat3 rotation = mul(mul(scaled(cam.rotation, scale), rot_y(-angle(a))), rot_z(-angle(b)));
        collect_copies(m, s, cam, l, p, cam.lattice_position, rotation, {part_template(texture, polygon)}, e);
    }
}

// The low `bits` bits of v as a signed number.
int32_t signed_bits(int64_t v, int bits) {
    // Flipping the sign bit and subtracting it extends the sign. With 13 bits, 5000 becomes 904 -
    // 4096 = -3192, which is 5000 - 8192. bits must lie between 1 and 31.
    const uint32_t mask = (1u << bits) - 1, sign = 1u << (bits - 1);
    const uint32_t low = uint32_t(v) & mask;
    return int32_t(low ^ sign) - int32_t(sign);
}

void surface_table_objects(model1& m, gameplay_state& s, const camera& cam) {
    const lattice l = surface_lattice(m);
    const vec3& c = cam.position;
    // The conversions to integers below are undefined for NaN, infinity or values too large, so
    // such a camera places nothing.
    if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) return;
    const double limit = 2147483647.0;
    if (std::fabs(c[0]) > limit || std::fabs(c[1]) > limit || std::fabs(c[2]) > limit) return;
    const int64_t cx = int64_t(std::trunc(c[0])), cy = std::llround(c[1]), cz = int64_t(std::trunc(c[2]));
    // The complement of the test in surface_lattice: z is then taken as stored, and the lattice
    // does not repeat it.
    const bool upright = m.read8(reg(m, 25) + 0x7009) >= 4;
    for (int i = 0; i < surface_entries; ++i) {
        const uint32_t e = surface_table + 20 * uint32_t(i);
        const auto it = s.object_types.find(e);
        const uint32_t instance = it != s.object_types.end() ? it->second : 0;
        int64_t wx, wy;
        float z;
        uint32_t a = 0, texture, polygon;
        if (instance != 0) {
            const bool surface = m.read32(instance + 36) == surface_type;
            // Remembers that the instance has been a surface object. If it later shows another
            // type it is skipped, while one never seen as a surface object is still placed.
            if (surface) s.far_objects[instance] = 1;
            if (s.far.batch.drawn.count(instance) || (!surface && s.far_objects.count(instance))) continue;
            wx = m.read16(instance + 48), wy = m.read16(instance + 50);
            z = upright ? read_float(m, instance + 20) : float(cz + signed_bits(wx - cz, 16));
            a = m.read16(instance + 28);
            texture = m.read32(instance + 6), polygon = m.read32(m.read32(instance + 2));
        } else {
            wx = m.read32(e + 8), wy = m.read32(e + 12);
            z = upright ? float(int32_t(m.read32(e + 16))) : float(cz + signed_bits(wx - cz, 16));
            polygon = m.read32(0x23BEBA), texture = 0x5222B;
        }
        // Picks the repeat nearest the camera, modulo 32768 in x and 8192 in y, matching the
        // lattice's spacing and wrap. With cx = 40000 and wx = 1000 the difference -39000 folds to
        // -6232, so x = 33768. The copies are therefore chosen around cam.position, not the
        // lattice position.
        const vec3 p{float(cx + signed_bits(wx - cx, 15)), float(cy + signed_bits(wy - cy, 13)), z};
        const mat3 rotation = mul(scaled(cam.rotation, 2.5f), rot_z(-angle(a)));
        collect_copies(m, s, cam, l, p, cam.position, rotation, {part_template(texture, polygon)}, e);
    }
}

// The far-object records the TGP read hook made, placed in this batch.
void place_records(model1& m, gameplay_state& s, const camera& cam) {
    far_batch& b = s.far.batch;
    // Taking the records out places each of them once; the clear is needed because a moved-from
    // vector's contents are unspecified.
    std::vector<far_object_record> records = std::move(b.records);
    b.records.clear();
    // Either value turns a rotated world position into camera space. The offset taken from an
    // entry the game itself wrote is preferred, the camera's own position being the fallback.
    const vec3 base = b.camera_offset_valid ? b.camera_offset : mul(scaled(cam.rotation, -1.0f), cam.position);
    for (const far_object_record& r : records) {
        const mat3 rotation = mul(cam.rotation, from_layout(r.rotation.data()));
        const lattice l = r.surface_kind ? surface_lattice(m) : space_lattice(m, s);
        for (const copy& k : copies(l, r.position, cam.lattice_position, true)) {
            const vec3 q = plus(mul(cam.rotation, plus(r.position, k.offset)), base);
            for (const game::render_object& part : r.parts)
                view_test(m, s, rotation, q, part, float(l.radius), r.tag, k.weight);
        }
    }
}

std::vector<game::render_object> emission(model1& m, gameplay_state& s, uint32_t& index) {
    far_batch& b = s.far.batch;
    // Comes before the dirty test, since placing the records may be what sets dirty.
    if (!b.records.empty()) place_records(m, s, camera_of(m));
    // Without a scene entry the objects stay collected and dirty, so a later call can still file
    // them.
    if (b.scene_index == 0 || !b.dirty) return {};
    b.dirty = false;
    const mat3 e = from_layout(b.scene.data());
    const double det = double(e[0][0]) * (double(e[1][1]) * e[2][2] - double(e[1][2]) * e[2][1]) -
                       double(e[0][1]) * (double(e[1][0]) * e[2][2] - double(e[1][2]) * e[2][0]) +
                       double(e[0][2]) * (double(e[1][0]) * e[2][1] - double(e[1][1]) * e[2][0]);
    // A scene matrix that cannot be inverted yields no objects, as the division below would blow
    // up.
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return {};
    mat3 inverse;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // The cyclic indices give each cofactor its sign without a separate factor, and the
            // swap of r and c transposes them as an inverse requires.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inverse[r][c] = float((double(e[r1][c1]) * e[r2][c2] - double(e[r1][c2]) * e[r2][c1]) / det);
        }
    const vec3 t{b.scene[9], b.scene[10], b.scene[11]};
    // Works on a copy: the batch keeps its camera-space matrices, and each emission hands out
    // everything collected so far, not just the additions.
    std::vector<game::render_object> out = b.collected;
    for (game::render_object& o : out) {
        // Expresses the object relative to the scene entry it is filed under. With scene matrix E
        // and translation t, the new position is v = inverse(E) * (q - t), so E * v + t gives q
        // back.
        const mat3 placement = mul(inverse, from_layout(o.matrix.data()));
        const vec3 moved = mul(inverse, minus({o.matrix[9], o.matrix[10], o.matrix[11]}, t));
        to_layout(placement, o.matrix.data());
        o.matrix[9] = moved[0], o.matrix[10] = moved[1], o.matrix[11] = moved[2];
    }
    index = b.scene_index;
    return out;
}

std::array<float, 12> entry_words(model1& m, uint32_t entry) {
    std::array<float, 12> w;
    // Skips the entry's first word; nine matrix floats in column layout and three of translation
    // follow.
    for (uint32_t k = 0; k < 12; ++k) w[k] = read_float(m, entry + 4 + 4 * k);
    return w;
}

// The instance the game draws now (R20), with the object command at R11 - 16 when it has one.
void own_object(model1& m, gameplay_state& s, const camera& cam, uint32_t pc, uint32_t entry, bool command) {
    const uint32_t instance = reg(m, 20);
    const uint32_t type = m.read32(instance + 36);
    const bool ship = type == ship_type;
    if (ship) {
        // Ships count here while they are hidden or far_active is set, and while the byte at
        // 0x7009 is below 4; copro_read tests the same before it records one.
        if (!((s.hide_far || s.far_active) && m.read8(reg(m, 25) + 0x7009) < 4)) return;
    } else if (type != surface_type && type != table_type && type != copied_type) {
        return;
    }
    far_scenery_state& f = s.far;
    if (!ship) f.batch.drawn.insert(instance);
    const vec3 position = floats_at(m, instance + 12);
    if (pc == 0xC18C1 || (pc == 0xC1A63 && ship)) {
        const std::array<float, 12> w = entry_words(m, f.current_entry);
        // The entry's translation is rotation * position + offset, so subtracting the rotated
        // position leaves the offset that place_records applies to other objects.
        f.batch.camera_offset = minus({w[9], w[10], w[11]}, mul(cam.rotation, position));
        f.batch.camera_offset_valid = true;
    }
    if (pc == 0xC1A63 && ship) {
        // A new entry for the ship restarts its part list; the commands that follow under this
        // entry fill it again.
        f.parts_entry = entry;
        f.parts[instance].clear();
    }
    if (!command) return;
    const uint32_t at = reg(m, 11) - 16;
    game::render_object part = part_template(m.read32(at + 4), m.read32(at + 8));
    part.size = m.read32(at + 12);
    const std::array<float, 12> w = entry_words(m, f.current_entry);
    // Parts under a different entry are not recorded. current_parts keeps the latest ship's list
    // as the fallback for ships in collect that have none.
    if (ship && f.current_entry == f.parts_entry) {
        f.parts[instance].push_back(part);
        f.current_parts = f.parts[instance];
    }
    const lattice l = type == surface_type ? surface_lattice(m) : space_lattice(m, s);
    const mat3 rotation = from_layout(w.data());
    const uint32_t tag = object_type_of(m, s, instance);
    // The game draws the nearest copy itself.
    for (const copy& k : copies(l, position, cam.lattice_position, false)) {
        // The entry's matrix and translation already include the camera, so just the copy's offset
        // has to be rotated.
        const vec3 q = plus({w[9], w[10], w[11]}, mul(cam.rotation, k.offset));
        view_test(m, s, rotation, q, part, float(l.radius), tag, k.weight);
    }
}

} // namespace

std::vector<game::render_object> far_objects(model1& m, gameplay_state& s, uint32_t& index) {
    const uint32_t pc = reg(m, v60_device::R_PC), r11 = reg(m, 11);
    if (pc == 0xC18C1 && s.injected_object) {
        // Display-list indices count 16-bit words within 64 KB: an R11 ending in 0x1044 gives
        // 0x1000 >> 1 = 0x800.
        const uint32_t i = ((r11 - 68) >> 1) & 0x7FFF;
        // The object is put in when the index stands one past the entry, and the index is set back
        // to that entry. The flag is cleared so that it happens once for each substitution by
        // on_read32.
        if (index == i + 1) {
            s.injected_object = false;
            index = i;
            game::render_object o = part_template(0x53777, m.read32(0x23C022));
            return {o};
        }
    }
    if (!s.full_draw_distance) return {};
    // An entry takes 52 bytes and an object command 16. Group 1 has both behind R11 (68 bytes),
    // group 2 the entry alone, and group 3 a command alone, which belongs to the entry seen
    // before.
    int group = 0;
    uint32_t entry = 0;
    switch (pc) {
    case 0xC18C1: case 0xC191B: case 0xC1995: case 0xC1A12: case 0xC1AE6: group = 1, entry = r11 - 68; break;
    case 0xC1A63: group = 2, entry = r11 - 52; break;
    case 0xC19B4: case 0xC1A88: group = 3, entry = r11 - 16; break;
    default: break;
    }
    far_scenery_state& f = s.far;
    if (group != 0 && index == ((entry >> 1) & 0x7FFF) + 1) {
        const camera cam = camera_of(m);
        if (group < 3) {
            // Runs before anything is collected, because it may empty the batch and forget the
            // scene.
            start_or_continue(f.batch, entry);
            f.current_entry = entry;
        }
        // The scene's own entry is the point where the table objects are added and the batch gets
        // the entry it is filed under.
        if (group == 1 && (m.read32(r11 - 8) & 0x7FFFFF) == scene_model) {
            f.batch.scene_index = (entry >> 1) & 0x7FFF;
            f.batch.scene = entry_words(m, entry);
            if (s.far_active && !s.hide_far) far_ships(m, s, cam);
            if (s.far_active) {
                type_table_objects(m, s, cam);
                surface_table_objects(m, s, cam);
            }
            // Set even if nothing was added just now, so that objects collected before the scene
            // entry was known are emitted with it.
            f.batch.dirty = true;
            return emission(m, s, index);
        }
        if (group == 1) own_object(m, s, cam, pc, entry, true);
        else if (group == 2) own_object(m, s, cam, pc, entry, false);
        else if (f.current_entry != 0) own_object(m, s, cam, pc, entry, true);
    }
    // Objects collected after the scene entry are still filed under it, as long as R11 points into
    // the same 64 KB as the batch.
    if ((r11 & 0xFFFF0000u) == f.batch.key && f.batch.scene_index != 0) return emission(m, s, index);
    return {};
}

} // namespace game::swa::far
