// Virtua Fighter's neck fitting: a borrowed head sits at its donor's height,
// so each frame the lowest point of its neck region is measured against the
// top of the torso it now sits on, the gap is smoothed over frames, and the
// head pieces are drawn moved down by it. The same measurements decide which
// player a polygon that both fighters use belongs to.
#include "game/vf/vf_game.h"

#include "board/model1.h"
#include "game/vf/vf_ram.h"
#include "render3d/view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace game::vf {

namespace {

// Matrices as the board keeps them: element (row r, column c) at 3c + r.
using mat9 = std::array<double, 9>;
using vec3 = std::array<double, 3>;

// Matrices with a smaller determinant are treated as having no inverse, and callers test this
// before they call inverse, which divides by it.
constexpr double singular = 1e-12;
constexpr double neck_radius_share = 0.165;  // of the torso's width: the neck region
constexpr double collar_share = 0.05;        // of the torso's height, below its top
constexpr double gap_limit_share = 0.25;     // gaps beyond this are other parts, not the neck
// Each frame closes 35 percent of what remains: towards a steady gap of 1 the offset goes 0.35,
// 0.5775 and so on.
constexpr double settle_rate = 0.35;
constexpr double offset_floor = 0.000001;

// This reads through m.view without a test, so callers must have checked that it is set.
mat9 current_rotation(const model1& m) {
    mat9 r{};
    for (int i = 0; i < 9; ++i) r[std::size_t(i)] = m.view->matrix[std::size_t(i)];
    return r;
}
vec3 current_translation(const model1& m) {
    return {m.view->matrix[9], m.view->matrix[10], m.view->matrix[11]};
}

double determinant(const mat9& a) {
    return a[0] * (a[4] * a[8] - a[7] * a[5]) - a[3] * (a[1] * a[8] - a[7] * a[2]) + a[6] * (a[1] * a[5] - a[4] * a[2]);
}

// The determinant is passed in because callers have already worked it out to reject singular
// matrices.
mat9 inverse(const mat9& a, double det) {
    auto at = [&](int r, int c) { return a[std::size_t(3 * c + r)]; };
    mat9 inv{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // The cofactor of (c, r), transposed.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            // Taking the two other rows and columns in cyclic order puts the cofactor's sign into
            // the order of the factors, so no separate plus or minus is needed.
            inv[std::size_t(3 * c + r)] = (at(r1, c1) * at(r2, c2) - at(r1, c2) * at(r2, c1)) / det;
        }
    return inv;
}

vec3 rotate(const mat9& a, const vec3& v) {
    vec3 out{};
    for (int r = 0; r < 3; ++r) out[std::size_t(r)] = a[std::size_t(r)] * v[0] + a[std::size_t(3 + r)] * v[1] + a[std::size_t(6 + r)] * v[2];
    return out;
}

// The result applies b first and then a.
mat9 product(const mat9& a, const mat9& b) {
    mat9 out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) sum += a[std::size_t(3 * k + r)] * b[std::size_t(3 * c + k)];
            out[std::size_t(3 * c + r)] = sum;
        }
    return out;
}

template <std::size_t N>
std::array<double, N> widen(const std::array<float, N>& a) {
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = a[i];
    return out;
}
template <std::size_t N>
std::array<float, N> narrow(const std::array<double, N>& a) {
    std::array<float, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = float(a[i]);
    return out;
}

// Each column of a 3 x 3 matrix divided by its length.
void normalise_columns(const mat9& a, float* out) {
    for (int c = 0; c < 3; ++c) {
        const double* col = &a[std::size_t(3 * c)];
        const double length = std::sqrt(col[0] * col[0] + col[1] * col[1] + col[2] * col[2]);
        // A column of length zero is copied as it stands, which avoids dividing by zero.
        for (int r = 0; r < 3; ++r) out[3 * c + r] = float(length > 0.0 ? col[r] / length : col[r]);
    }
}

double squared_distance(const vec3& a, const std::array<float, 3>& b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// The words the polygon data holds: the board's polygon ROM or its polygon
// RAM; any other pointer holds nothing that may be read.
std::size_t data_words(const model1& m, const float* data) {
    const std::vector<uint8_t>& rom = m.rom_regions[model1::regions::polygons];
    // Only a pointer to the very start of a memory is recognised, since the polygon number is then
    // used as an index from there. The ROM is held in bytes, hence the division by 4; the RAM is
    // already counted in words.
    if (data && !rom.empty() && reinterpret_cast<const uint8_t*>(data) == rom.data()) return rom.size() / 4;
    const auto& ram = m.render_memories.polygon_ram;
    if (data && !ram.empty() && reinterpret_cast<const uint32_t*>(data) == ram.data()) return ram.size();
    return 0;
}

} // namespace

const std::vector<float>& gameplay_state::model_points(const float* data, uint32_t polygon, bool* made) {
    // The cache is keyed by the polygon number alone, and an empty list is kept as well, so data
    // that could not be read the first time is not tried again while its entry lasts.
    auto [entry, inserted] = model_points_cache.try_emplace(polygon);
    if (made) *made = inserted;
    if (!inserted) return entry->second;
    std::vector<float>& points = entry->second;
    const uint64_t words = data_words(machine, data);
    const uint64_t w = polygon;
    if (w + 6 > words) return points;
    points.assign(data + w, data + w + 6);
    // Six words give the first two points. After them come records of 10 words: for k = 0 the
    // flags are at w + 6 and two more points at w + 10 to w + 15, and for k = 1 the flags are at w
    // + 16. A record with both low flag bits clear ends the model, and the other two tests stop a
    // model that has no such end.
    for (uint64_t k = 0; k < 4096 && w + 10 * k + 16 <= words; ++k) {
        const uint32_t flags = std::bit_cast<uint32_t>(data[w + 10 * k + 6]);
        if ((flags & 3) == 0) break;
        points.insert(points.end(), data + w + 10 * k + 10, data + w + 10 * k + 16);
    }
    return points;
}

// Notes where the torso stands and its box in its own model space. It has to run before neck_head
// for the same player, which measures against this record and does nothing until it is valid.
void gameplay_state::neck_torso(int player, const float* data, uint32_t polygon) {
    if (player < 0 || player > 1 || !machine.view) return;
    const mat9 m = current_rotation(machine);
    const double det = determinant(m);
    // A flattened matrix leaves the earlier record untouched rather than half replaced.
    if (std::fabs(det) < singular) return;
    neck_record& r = neck_records[std::size_t(player)];
    r.torso_matrix = narrow(m);
    r.torso_inverse = narrow(inverse(m, det));
    r.torso_position = narrow(current_translation(machine));
    const std::vector<float>& points = model_points(data, polygon);
    r.box_min = {1e30f, 1e30f, 1e30f};
    r.box_max = {-1e30f, -1e30f, -1e30f};
    for (std::size_t i = 0; i + 3 <= points.size(); i += 3)
        for (std::size_t a = 0; a < 3; ++a) {
            r.box_min[a] = std::min(r.box_min[a], points[i + a]);
            r.box_max[a] = std::max(r.box_max[a], points[i + a]);
        }
    // Without points the box still holds its inverted starting values, so the record must not be
    // used.
    r.valid = points.size() >= 3;
    r.torso_polygon = polygon;
}

// Measures a head piece against the torso and, when there is an offset to apply, writes it to
// `offset` and returns true. The offset is the one neck_settle last worked out, so a measurement
// made now shows only after the next settling. Strand pieces are moved with the head but not
// measured, as hair hanging below the neck would falsify its lowest point.
bool gameplay_state::neck_head(int player, bool strand, const float* data, uint32_t polygon, float cos, float sin,
                               float* offset) {
    if (player < 0 || player > 1 || !machine.view) return false;
    neck_record& r = neck_records[std::size_t(player)];
    if (!r.valid) return false;
    const mat9 m = current_rotation(machine);
    const vec3 t = current_translation(machine);
    const mat9 torso_inverse = widen(r.torso_inverse);
    if (!strand) {
        // Only the first head piece after a settling fills the log: nine values relative to the
        // torso, then nine as seen in the view.
        if (!r.log_filled) {
            normalise_columns(product(torso_inverse, m), r.log_rows.data());
            normalise_columns(m, r.log_rows.data() + 9);
            r.log_filled = true;
        }
        const vec3 from_torso{t[0] - r.torso_position[0], t[1] - r.torso_position[1], t[2] - r.torso_position[2]};
        // The head's origin in torso space shows which way is up: the axis with the largest
        // component, with its sign. For (0.1, -0.9, 0.2) that is axis 1 with sign -1, so no fixed
        // orientation of the torso model is assumed.
        const vec3 l = rotate(torso_inverse, from_torso);
        int axis = 0;
        for (int a = 1; a < 3; ++a)
            if (std::fabs(l[std::size_t(a)]) > std::fabs(l[std::size_t(axis)])) axis = a;
        const double sign = l[std::size_t(axis)] >= 0.0 ? 1.0 : -1.0;
        const std::size_t a0 = std::size_t(axis), a1 = std::size_t((axis + 1) % 3), a2 = std::size_t((axis + 2) % 3);
        const double radius =
            neck_radius_share * std::max(double(r.box_max[a1]) - r.box_min[a1], double(r.box_max[a2]) - r.box_min[a2]);
        double lowest = 1e30;
        const std::vector<float>& points = model_points(data, polygon);
        for (std::size_t i = 0; i + 3 <= points.size(); i += 3) {
            double qx = points[i], qz = points[i + 2];
            const double qy = points[i + 1];
            // The extra turn is about the vertical model axis and is applied before the matrix, so
            // that the points are measured in their turned positions.
            if (sin != 0.0f) {
                const double x = cos * qx + sin * qz, z = cos * qz - sin * qx;
                qx = x, qz = z;
            }
            const vec3 world = rotate(m, {qx, qy, qz});
            const vec3 p = rotate(torso_inverse, {world[0] + t[0] - r.torso_position[0], world[1] + t[1] - r.torso_position[1],
                                                 world[2] + t[2] - r.torso_position[2]});
            const double d1 = p[a1] - l[a1], d2 = p[a2] - l[a2];
            // Only points within the radius of the line through the head's origin along the axis
            // count, which leaves out a chin or hair further out. Multiplying by the sign makes
            // larger values higher, so the minimum is the lowest point.
            if (d1 * d1 + d2 * d2 <= radius * radius) lowest = std::min(lowest, p[a0] * sign);
        }
        if (lowest < 1e29) {
            // Pieces measured along the same axis and sign share one lowest point; a piece with
            // another axis or sign starts afresh, as its numbers cannot be compared.
            if (r.head_seen && r.axis == axis && r.sign == float(sign)) r.head_bottom = std::min(r.head_bottom, float(lowest));
            else r.head_bottom = float(lowest);
            r.head_seen = true;
            r.axis = axis;
            r.sign = float(sign);
        }
    }
    const double det = determinant(m);
    if (!(r.offset > 0.0f) || std::fabs(det) < singular) return false;
    // The gap along the torso's axis, as a world displacement, in the head's model space.
    const double g = -double(r.sign) * r.offset;
    const std::size_t column = std::size_t(std::clamp(r.axis, 0, 2)) * 3;
    // A column of the torso matrix is that torso axis in view space. With axis 1, sign -1 and
    // offset 0.2, g is +0.2 and the head moves along +1, which is down here. The head's inverse
    // then turns this into its own model space, since the caller adds it to model coordinates.
    const vec3 d{g * r.torso_matrix[column], g * r.torso_matrix[column + 1], g * r.torso_matrix[column + 2]};
    const vec3 moved = rotate(inverse(m, det), d);
    for (int i = 0; i < 3; ++i) offset[i] = float(moved[std::size_t(i)]);
    return true;
}

// Turns the frame's measurements into the offset for the next one and clears them, so it must run
// after the frame's torso and head pieces have been through neck_torso and neck_head.
void gameplay_state::neck_settle() {
    shared_torso_count = 0;
    for (int p = 0; p < 2; ++p) {
        neck_record& r = neck_records[std::size_t(p)];
        double gap = 0.0, top = -1e30, height = 0.0;
        // If either part was not measured the gap stays 0 and the offset fades out instead of
        // jumping.
        if (r.valid && r.head_seen && torso_polys[std::size_t(p)] != 0) {
            const std::size_t a0 = std::size_t(std::clamp(r.axis, 0, 2)), a1 = (a0 + 1) % 3, a2 = (a0 + 2) % 3;
            std::array<double, 3> extent{}, centre{};
            for (std::size_t a = 0; a < 3; ++a) {
                extent[a] = double(r.box_max[a]) - r.box_min[a];
                centre[a] = (double(r.box_max[a]) + r.box_min[a]) / 2.0;
            }
            // The neck region of the torso has the same share of its width as in neck_head, but is
            // centred on the box, not on the head's origin.
            const double radius = neck_radius_share * std::max(extent[a2], extent[a1]);
            // The polygon data is not at hand here, so this relies on the points neck_torso put in
            // the cache.
            if (const auto cached = model_points_cache.find(r.torso_polygon); cached != model_points_cache.end()) {
                const std::vector<float>& points = cached->second;
                for (std::size_t i = 0; i + 3 <= points.size(); i += 3) {
                    const double d1 = points[i + a1] - centre[a1], d2 = points[i + a2] - centre[a2];
                    if (d1 * d1 + d2 * d2 <= radius * radius) top = std::max(top, double(r.sign) * points[i + a0]);
                }
            }
            if (top > -1e29) {
                height = extent[a0];
                // With a torso 2 high whose top is at 1, the collar is at 0.9; a head ending at
                // 1.1 gives a gap of 0.2, under the limit of 0.5. A head that already reaches
                // below the collar gives 0 and is not raised.
                gap = std::max(0.0, double(r.head_bottom) - (top - collar_share * height));
                if (gap > gap_limit_share * height) gap = 0.0;
            }
        }
        if (gap > 0.0 && video.neck_log)
            std::fprintf(stderr, "NECK pl%d gap %.3f (head %.3f top %.3f axis %d%c, torso height %.3f)\n", p, gap,
                         double(r.head_bottom), top, r.axis, r.sign >= 0.0f ? '+' : '-', height);
        // A held frame drawn again must not move the head a second time.
        if (!machine.redrawing) {
            r.offset = video.no_neck_fit ? 0.0f : float(r.offset + (gap - r.offset) * settle_rate);
            // Smoothing alone only creeps towards zero; the floor ends it, and neck_head then
            // reports no offset.
            if (r.offset < offset_floor) r.offset = 0.0f;
        } else if (r.offset < offset_floor) {
            r.offset = 0.0f;
        }
        if (video.head_log && r.log_filled) {
            std::fprintf(stderr, "HEAD f%llu pl%d move %04x lean %.1f r", static_cast<unsigned long long>(machine.frame_number),
                         p, unsigned(ram_u16(machine, 0x4006C8 + 0x1800 * uint32_t(p))),
                         double(head_lean_smoothed[std::size_t(p)]));
            for (int i = 0; i < 9; ++i) std::fprintf(stderr, " %.4f", double(r.log_rows[std::size_t(i)]));
            std::fprintf(stderr, " v");
            for (int i = 9; i < 18; ++i) std::fprintf(stderr, " %.4f", double(r.log_rows[std::size_t(i)]));
            std::fprintf(stderr, "\n");
        }
        r.log_filled = false;
        r.head_seen = false;
        // A torso record outlives the frame as long as the player has a torso polygon, so a head
        // drawn before the next torso still has something to be measured against.
        if (torso_polys[std::size_t(p)] == 0) r.valid = false;
    }
}

// Returns -1 when neither player has the polygon. When both have it, the nearer torso decides, or
// player 0 if the torsos cannot be compared.
int gameplay_state::model_owner(uint32_t polygon) {
    int result = -1, hits = 0;
    for (int p = 0; p < 2; ++p) {
        if (!part_models[std::size_t(p)].contains(polygon)) continue;
        ++hits;
        if (result == -1) {
            result = p;
        } else if (result == 0 && neck_records[0].valid && neck_records[1].valid && machine.view) {
            const vec3 at = current_translation(machine);
            const double d[2] = {squared_distance(at, neck_records[0].torso_position),
                                 squared_distance(at, neck_records[1].torso_position)};
            result = d[1] < d[0] ? 1 : 0;
            // The last owner keeps a shared part unless the other player is more than twice as near.
            if (last_owner >= 0) {
                const int other = 1 - last_owner;
                // The distances are squared, so a factor of 4 means twice as near. With the last
                // owner at 3 and the other at 2, 16 is not below 9 and the owner stays; with the
                // other at 1, 4 is below 9 and the part changes hands.
                if (!(4.0 * d[other] < d[last_owner])) result = last_owner;
            }
        }
    }
    // Only a polygon that is not shared sets the last owner, so a guess about a shared part does
    // not feed the next guess. A polygon nobody has resets it to -1.
    if (hits <= 1) last_owner = result;
    return result;
}

bool gameplay_state::build_info(uint32_t polygon, build_at& out) {
    const int p = model_owner(polygon);
    // A start of -1 means no build is under way for that player; `out` is left untouched on each
    // failure.
    if (p < 0 || build_start[std::size_t(p)] == -1) return false;
    const auto model = build_models[std::size_t(p)].find(polygon);
    if (model == build_models[std::size_t(p)].end()) return false;
    out.frames = int64_t(machine.frame_number) - build_start[std::size_t(p)];
    // Higher groups start later and take longer: group 0 runs from frame 0 for 70 frames, group 3
    // from frame 18 for 76.
    out.start = model->second.group * 6;
    out.length = model->second.group * 2 + 70;
    out.polygons = std::max(1, model->second.polygons);
    return true;
}

} // namespace game::vf
