// Crack-closing steps: the open edges of a model, the step records of its
// drawn instances, and the step polygons that bridge records of different
// instances lying one behind the other.
#include "render3d/crack_steps.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "board/model1.h"

namespace render3d {

// Plain vector arithmetic on the records' three-float fields.
namespace vec_ops {

vec3 operator-(const vec3& a, const vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
vec3 operator+(const vec3& a, const vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
vec3 operator*(float s, const vec3& a) { return {s * a[0], s * a[1], s * a[2]}; }
float dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float length(const vec3& a) { return std::sqrt(dot(a, a)); }
vec3 cross(const vec3& a, const vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

} // namespace vec_ops

namespace {

using namespace vec_ops;

// The distance below which two corners count as one, and below which a
// piece of edge is too short to matter, in model units.
constexpr float near = 2.0f;

struct model_polygon {
    std::array<vec3, 4> corner;  // the drawn order (A, B, N2, N3)
    vec3 normal;
    int32_t index;
};

// Whether polygon q has an edge between two consecutive corners that joins
// o and p (either way round).
bool has_edge(const model_polygon& q, const vec3& o, const vec3& p) {
    for (int k = 0; k < 4; ++k) {
        const vec3& a = q.corner[static_cast<size_t>(k)];
        const vec3& b = q.corner[static_cast<size_t>((k + 1) & 3)];
        if ((length(a - o) < near && length(b - p) < near) || (length(a - p) < near && length(b - o) < near))
            return true;
    }
    return false;
}

// The keys a record is filed and looked up under.
struct record_keys {
    bool takes_part = false;
    int64_t angle = 0, line = 0, first = 0, last = 0;
};

// A record spanning more position cells than this takes no part: only
// corrupt model data (coordinates of 1e30 and the like) gets there, and it
// would otherwise file millions of keys.
constexpr int64_t cell_limit = 1 << 16;

uint64_t make_key(int64_t angle, int64_t line, int64_t cell) {
    return (static_cast<uint64_t>(angle) & 0xFFFF) << 48 | (static_cast<uint64_t>(line) & 0xFFFFFF) << 24 |
           (static_cast<uint64_t>(cell) & 0xFFFFFF);
}

struct keyed_records {
    std::vector<record_keys> keys;
    std::vector<std::pair<uint64_t, uint32_t>> list;  // sorted by key
};

// Files a record under its direction, line and position cells; false when
// the values do not make sane keys.
bool file_record(const step_t& r, float a1, float a2, const vec3& p, const vec3& q, record_keys& out) {
    const double s1 = dot(r.start, p), s2 = dot(r.start, q), e1 = dot(r.end, p), e2 = dot(r.end, q);
    const double tol = r.tolerance;
    const double line = (double(a1) * s2 - double(a2) * s1) / (4.0 * tol);
    const double ts = a1 * s1 + a2 * s2, te = a1 * e1 + a2 * e2;
    const double first = std::floor((std::min(ts, te) - tol) / (512.0 * tol));
    const double last = std::floor((std::max(ts, te) + tol) / (512.0 * tol));
    constexpr double bound = 0x1p40;
    if (!(std::fabs(line) < bound && std::fabs(first) < bound && std::fabs(last) < bound)) return false;
    if (last - first >= cell_limit) return false;
    out.angle = std::lround(std::atan2(a2, a1) / 0.01f);
    out.line = std::lround(line);
    out.first = static_cast<int64_t>(first);
    out.last = static_cast<int64_t>(last);
    return true;
}

keyed_records file_records(const std::vector<step_t>& steps) {
    keyed_records k;
    k.keys.resize(steps.size());
    for (uint32_t i = 0; i < steps.size(); ++i) {
        const step_t& r = steps[i];
        const vec3 d = r.end - r.start;
        // hypot: corrupt coordinates must not overflow into a short record.
        if (!(r.tolerance > std::fabs(dot(r.down, d)) && std::hypot(d[0], d[1], d[2]) > r.tolerance)) continue;
        // A frame across `down`.
        vec3 p{r.down[1], -r.down[0], 0.0f};
        if (length(p) < 0.1f) p = {0.0f, r.down[2], -r.down[1]};
        p = (1.0f / length(p)) * p;
        const vec3 q = cross(p, r.down);
        float a1 = dot(d, p), a2 = dot(d, q);
        const float a_length = std::hypot(a1, a2);
        a1 /= a_length;
        a2 /= a_length;
        if (a1 < 0.0f || (a1 == 0.0f && a2 < 0.0f)) a1 = -a1, a2 = -a2;
        record_keys own;
        if (!file_record(r, a1, a2, p, q, own)) continue;
        own.takes_part = true;
        k.keys[i] = own;
        for (int64_t c = own.first; c <= own.last; ++c) k.list.emplace_back(make_key(own.angle, own.line, c), i);
        // A line running nearly along Q is found under either sign of its direction.
        record_keys turned;
        if (std::fabs(a1) < 0.02f && file_record(r, -a1, -a2, p, q, turned))
            for (int64_t c = turned.first; c <= turned.last; ++c)
                k.list.emplace_back(make_key(turned.angle, turned.line, c), i);
    }
    std::sort(k.list.begin(), k.list.end());
    return k;
}

struct kept_pair {
    uint32_t v;
    float sep, t0, t1;
};

// The pair test of u against each candidate, then the pairs u draws: each
// pair once (from its lower record), and only to the nearest record on each
// side where several overlap.
void pair_record(const std::vector<step_t>& steps, uint32_t u, const std::vector<uint32_t>& candidates,
                 std::vector<kept_pair>& kept, std::vector<step_pair>& out) {
    const step_t& a = steps[u];
    const vec3 along = a.end - a.start;
    const float len = length(along);
    const vec3 dir = (1.0f / len) * along;
    kept.clear();
    for (uint32_t v : candidates) {
        const step_t& b = steps[v];
        if (a.group == b.group && a.polygon == b.polygon) continue;
        if (!(dot(a.down, b.down) >= 0.999f)) continue;
        const float tol = std::max(a.tolerance, b.tolerance);
        float t[2], h[2];
        bool on_line = true;
        for (int e = 0; e < 2; ++e) {
            const vec3 x = (e == 0 ? b.start : b.end) - a.start;
            h[e] = dot(a.down, x);
            const vec3 across = x - h[e] * a.down;
            t[e] = dot(dir, across);
            on_line = on_line && length(across - t[e] * dir) < tol;
        }
        if (!on_line) continue;
        const float t0 = std::max(0.0f, std::min(t[0], t[1])), t1 = std::min(len, std::max(t[0], t[1]));
        if (t1 - t0 > tol && std::fabs(h[0]) > tol) kept.push_back({v, h[0], t0, t1});
    }
    for (const kept_pair& k : kept) {
        if (k.v <= u) continue;
        const bool hidden = std::any_of(kept.begin(), kept.end(), [&](const kept_pair& w) {
            return &w != &k && (w.sep > 0.0f) == (k.sep > 0.0f) && std::fabs(w.sep) < std::fabs(k.sep) &&
                   w.t0 < k.t1 && w.t1 > k.t0;
        });
        if (!hidden) out.push_back({u, k.v, k.sep, k.t0, k.t1});
    }
}

} // namespace

std::vector<edge_t> find_open_edges(const float* memory, unsigned index, unsigned long count, unsigned size) {
    std::vector<edge_t> out;
    if (size == 0 || uint64_t{count} < uint64_t{index} + 16) return out;
    auto word = [memory](uint64_t w) {
        uint32_t v;
        std::memcpy(&v, memory + w, 4);
        return v;
    };
    auto point = [memory](uint64_t w) {
        vec3 v;
        std::memcpy(v.data(), memory + w, 12);
        return v;
    };

    // The walk shares corners exactly as the object fetch draws them, so the
    // edges are those of the drawn polygons.
    std::vector<model_polygon> polygons;
    vec3 a = point(uint64_t{index} + 3), b = point(index);
    uint64_t cursor = uint64_t{index} + 6;
    for (uint32_t n = 0; n < size && cursor + 10 <= count; ++n, cursor += 10) {
        const uint32_t header = word(cursor);
        const uint32_t type = header & 3;
        if (type == 0) break;
        const uint32_t link = (header >> 8) & 3;
        const vec3 n2 = point(cursor + 4);
        const vec3 n3 = type == 2 ? n2 : point(cursor + 7);
        if (link != 0) polygons.push_back({{a, b, n2, n3}, point(cursor + 1), static_cast<int32_t>(n)});
        switch (link) {
        case 1: a = n2; break;
        case 2: a = n3; b = n2; break;
        case 3: b = n3; break;
        default: a = n3; b = n2; break;
        }
    }

    struct piece {
        float lo, hi;
    };
    std::vector<piece> pieces;
    for (size_t i = 0; i < polygons.size(); ++i) {
        const model_polygon& p = polygons[i];
        const float n_length = length(p.normal);
        if (!(n_length > 0.0f) || std::fabs(p.normal[1]) < 0.95f * n_length) continue;
        const vec3 centre = 0.25f * (p.corner[0] + p.corner[1] + p.corner[2] + p.corner[3]);
        const vec3 normal = (1.0f / n_length) * p.normal;
        for (int k = 0; k < 4; ++k) {
            const vec3 o = p.corner[static_cast<size_t>(k)], q = p.corner[static_cast<size_t>((k + 1) & 3)];
            const float len = length(q - o);
            if (len < near) continue;
            bool closed = false;
            for (size_t j = 0; j < polygons.size() && !closed; ++j) closed = j != i && has_edge(polygons[j], o, q);
            if (closed) continue;
            const vec3 u = (1.0f / len) * (q - o);
            vec3 side{-u[2], 0.0f, u[0]};
            const float side_length = length(side);
            // An upright edge has no upright plane of its own: nothing covers it.
            const bool can_cover = side_length > 0.0f;
            if (can_cover) side = (1.0f / side_length) * side;
            pieces.clear();
            for (size_t j = 0; j < polygons.size() && can_cover; ++j) {
                if (j == i) continue;
                bool in_plane = true, at_height = false;
                float lo = len, hi = 0.0f;
                for (const vec3& c : polygons[j].corner) {
                    in_plane = in_plane && std::fabs(dot(side, c - o)) < near;
                    at_height = at_height || std::fabs(c[1] - o[1]) < near;
                    const float t = dot(u, c - o);
                    lo = std::min(lo, t);
                    hi = std::max(hi, t);
                }
                if (in_plane && at_height && hi > lo) pieces.push_back({lo, hi});
            }
            std::sort(pieces.begin(), pieces.end(), [](const piece& x, const piece& y) { return x.lo < y.lo; });
            auto emit = [&](float from, float to) { out.push_back({o + from * u, o + to * u, centre, normal, p.index}); };
            float m = 0.0f;
            for (const piece& c : pieces) {
                if (c.lo > m) {
                    const float e = std::min(c.lo, len);
                    if (e - m > near) emit(m, e);
                }
                m = std::max(m, c.hi);
            }
            if (len > m && len - m > near) emit(m, len);
        }
    }
    return out;
}

namespace {

// Every record that takes part is paired with the candidates `gather` names.
template <class Gather>
std::vector<step_pair> pair_records(const std::vector<step_t>& steps, Gather gather) {
    const keyed_records k = file_records(steps);
    std::vector<step_pair> out;
    std::vector<uint32_t> candidates;
    std::vector<kept_pair> kept;
    for (uint32_t u = 0; u < steps.size(); ++u) {
        if (!k.keys[u].takes_part) continue;
        candidates.clear();
        gather(k, u, candidates);
        pair_record(steps, u, candidates, kept, out);
    }
    return out;
}

} // namespace

std::vector<step_pair> pair_steps(const std::vector<step_t>& steps) {
    return pair_records(steps, [](const keyed_records& k, uint32_t u, std::vector<uint32_t>& candidates) {
        const record_keys& own = k.keys[u];
        for (int64_t di = -1; di <= 1; ++di)
            for (int64_t dj = -1; dj <= 1; ++dj)
                for (int64_t c = own.first; c <= own.last; ++c) {
                    const uint64_t key = make_key(own.angle + di, own.line + dj, c);
                    auto it = std::lower_bound(k.list.begin(), k.list.end(), std::pair<uint64_t, uint32_t>{key, 0});
                    for (; it != k.list.end() && it->first == key; ++it)
                        if (it->second != u) candidates.push_back(it->second);
                }
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    });
}

std::vector<step_pair> pair_steps_everywhere(const std::vector<step_t>& steps) {
    return pair_records(steps, [](const keyed_records& k, uint32_t u, std::vector<uint32_t>& candidates) {
        for (uint32_t v = 0; v < k.keys.size(); ++v)
            if (v != u && k.keys[v].takes_part) candidates.push_back(v);
    });
}

} // namespace render3d

using namespace render3d::vec_ops;

const std::vector<model1::edge_t>* model1::open_edges(const float* memory, unsigned index, unsigned long count,
                                                      unsigned size, unsigned polygon) {
    // Only polygon-ROM models ask, whose contents never change.
    auto [it, made] = edge_cache.try_emplace(polygon);
    if (made) it->second = render3d::find_open_edges(memory, index, count, size);
    return &it->second;
}

void model1::add_step_records(const std::vector<edge_t>& edges, const std::vector<int64_t>& colours, bool rear_view,
                              bool foreground, bool main) {
    using render3d::vec3;
    // Through the same camera steps as the object's own corners (the replay
    // camera's too), or the steps would not meet the object.
    auto view_of = [&](const vec3& v) {
        point_t p{};
        p.x = v[0], p.y = v[1], p.z = v[2];
        view->transform_point(&p);
        free_cam_point(&p, rear_view, main);
        return vec3{p.x, p.y, p.z};
    };
    const vec3 o = view_of({0.0f, 0.0f, 0.0f});
    const float s = length(view_of({1.0f, 0.0f, 0.0f}) - o);
    const uint32_t group = next_step_group++;
    // An object far beyond its own size leaves nothing worth bridging.
    if (!(length(o) <= 16000.0f * s)) return;
    for (const edge_t& e : edges) {
        step_t r;
        r.start = view_of(e.start);
        r.end = view_of(e.end);
        r.centre = view_of(e.centre);
        const vec3 down = view_of({-e.normal[0], -e.normal[1], -e.normal[2]}) - o;
        r.down = (1.0f / length(down)) * down;
        r.tolerance = 2.0f * s;
        const size_t at = static_cast<size_t>(e.polygon);
        r.colour = at < colours.size() ? colours[at] : -1;
        r.group = group;
        r.polygon = e.polygon;
        r.foreground = foreground;
        steps.push_back(r);
    }
}

void model1::close_steps() {
    using render3d::vec3;
    const std::vector<render3d::step_pair> pairs = render3d::pair_steps(steps);
    for (const render3d::step_pair& pair : pairs) {
        const step_t& u = steps[pair.u];
        const step_t& v = steps[pair.v];
        const step_t& front = pair.sep > 0.0f ? u : v;
        const step_t& back = pair.sep > 0.0f ? v : u;
        const int64_t colour = front.colour >= 0 ? front.colour : back.colour;
        if (colour < 0) continue;
        const vec3 along = u.end - u.start;
        const vec3 dir = (1.0f / length(along)) * along;
        const vec3 c0 = u.start + pair.t0 * dir, c1 = u.start + pair.t1 * dir;
        const vec3 c2 = c1 + pair.sep * u.down, c3 = c0 + pair.sep * u.down;
        // Drawn only from the side the eye sees the front polygon's surface:
        // seen from the other side the step would stand in front of it.
        const vec3 n = cross(c1 - c0, c3 - c0);
        const double to_surface = dot(n, front.centre - c0);
        const double to_eye = -dot(n, c0);
        if (!(to_surface * to_eye > 0.0)) continue;

        if (point_end - points.get() > point_capacity - 4 || quad_end - quads.get() > quad_capacity)
            geometry_capacity_failure();
        point_t* corners[4];
        const vec3* at[4] = {&c0, &c1, &c2, &c3};
        unsigned common = 0x1F;
        for (int i = 0; i < 4; ++i) {
            point_t* p = point_end++;
            *p = point_t{};
            p->x = (*at[i])[0], p->y = (*at[i])[1], p->z = (*at[i])[2];
            unsigned code = 0;
            if (p->x < p->z * view->frustum_left) code |= 1;
            if (p->x > p->z * view->frustum_right) code |= 2;
            if (p->y > p->z * view->frustum_bottom) code |= 4;
            if (p->y < p->z * view->frustum_top) code |= 8;
            if (p->z <= 0.0f) code |= 16;
            common &= code;
            corners[i] = p;
        }
        if (common) {
            point_end -= 4;
            continue;
        }
        for (point_t* p : corners)
            if (p->z > 0.0f) view->project_point(p);
        quad_t q;
        for (int i = 0; i < 4; ++i) q.p[i] = corners[i];
        // Before everything else of its class: the batch paints over the
        // step, which shows only through the gap.
        q.depth = FLT_MAX;
        q.colour = static_cast<uint32_t>(colour) & 0xFFFFFF;
        q.object = 0;
        q.foreground = front.foreground ? 1 : 0;
        q.part = 0;
        fclip_push_quad(0, q, 0);
    }
    steps.clear();
}
