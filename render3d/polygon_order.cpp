// The painter's order of a batch: farthest first with a fixed class rule and
// tie-break (a radix sort for large batches), then repairs inside the game's
// object parts and between them and the loose polygons around them; and the
// drawing of the ordered batch.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <map>
#include <numeric>

#include "board/model1.h"
#include "game/video_profile.h"

namespace {

using point_t = model1::point_t;
using quad_t = model1::quad_t;

// Ascending keys are descending depth; zero of either sign sits between the
// positive and the negative depths.
uint32_t depth_key(float depth) {
    // Adjacent float bit patterns of one sign are ordered by magnitude, so integer keys can stand
    // in for depths. Depth 2.0 (0x40000000) gives 0x3FFFFFFF and 1.0 (0x3F800000) gives
    // 0x407FFFFF, so the farther one sorts first.
    const int32_t b = std::bit_cast<int32_t>(depth);
    // Both zeros share one key, because compare_quads also sees them as equal and goes on to the
    // tie-break.
    if ((b & 0x7FFFFFFF) == 0) return 0x7FFFFFFFu;
    // A negative pattern already grows with distance below zero: -1.0 is 0xBF800000 and -2.0 is
    // 0xC0000000, so -2.0 comes last.
    if (b < 0) return static_cast<uint32_t>(b);
    return static_cast<uint32_t>(b ^ 0x7FFFFFFF);
}

// ---- Object parts ----

struct vec3 {
    float x, y, z;
};
vec3 operator-(const vec3& a, const vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vec3 cross(const vec3& a, const vec3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(const vec3& a, const vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length(const vec3& a) { return std::sqrt(dot(a, a)); }
// The index wraps, so callers may pass c + 1 or c + 3 for the next and the previous corner.
vec3 corner(const quad_t* q, int i) { return {q->p[i & 3]->x, q->p[i & 3]->y, q->p[i & 3]->z}; }

struct box {
    float min_x, min_y, max_x, max_y;
};
box screen_box(const quad_t* q) {
    box b{q->p[0]->fx, q->p[0]->fy, q->p[0]->fx, q->p[0]->fy};
    for (int i = 1; i < 4; ++i) {
        b.min_x = std::min(b.min_x, q->p[i]->fx);
        b.min_y = std::min(b.min_y, q->p[i]->fy);
        b.max_x = std::max(b.max_x, q->p[i]->fx);
        b.max_y = std::max(b.max_y, q->p[i]->fy);
    }
    return b;
}
bool boxes_overlap(const box& a, const box& b) {
    // Strict comparisons: boxes that merely share an edge do not overlap.
    return a.min_x < b.max_x && b.min_x < a.max_x && a.min_y < b.max_y && b.min_y < a.max_y;
}
box union_of(const box& a, const box& b) {
    return {std::min(a.min_x, b.min_x), std::min(a.min_y, b.min_y), std::max(a.max_x, b.max_x),
            std::max(a.max_y, b.max_y)};
}

// The points v with dot(normal, v) == d. A default plane is unusable, which is how plane_of
// reports a degenerate normal.
struct plane {
    vec3 normal{0, 0, 0};
    float d = 0.0f;
    bool usable = false;  // normal length finite and above 1e-6
};
// Oriented so that d >= 0: the eye is never on the positive side.
plane plane_of(const vec3& n) {
    const float len = length(n);
    if (!std::isfinite(len) || !(len > 1e-6f)) return {};
    // d is still a placeholder here; the plane has a position only after orient() is given a point
    // on it.
    plane p{{n.x / len, n.y / len, n.z / len}, 0.0f, true};
    return p;
}
// Flipping the normal and d together keeps the same plane but turns its positive side away from
// the origin. A point with dot(normal, v) - d > 0 is therefore behind the plane as seen from the
// eye.
void orient(plane& p, const vec3& on) {
    p.d = dot(p.normal, on);
    if (p.d < 0.0f) {
        p.normal = {-p.normal.x, -p.normal.y, -p.normal.z};
        p.d = -p.d;
    }
}
// The slack grows with the plane's distance and has a floor: d = 500 allows 0.05, any d up to 1
// allows 0.0001.
float tolerance(const plane& p) { return std::max(p.d, 1.0f) * 1e-4f; }

// One polygon with its plane and screen box worked out once, since the pair loop in
// order_object_parts uses them against every other member of the group. pl may decide an order
// only when planar is set.
struct plane_record {
    const quad_t* quad;
    plane pl;
    box screen;
    bool planar = false;
};
plane_record record_of(const quad_t* q) {
    plane_record r{q, {}, screen_box(q), false};
    const vec3 c0 = corner(q, 0);
    vec3 n = cross(corner(q, 1) - c0, corner(q, 2) - c0);
    // Corners 0, 1 and 2 give no normal when two of them coincide or they lie in a line; the
    // triangle 0, 2, 3 may still give one.
    if (length(n) < 1e-6f) n = cross(corner(q, 2) - c0, corner(q, 3) - c0);
    r.pl = plane_of(n);
    if (!r.pl.usable) return r;
    orient(r.pl, c0);
    // A plane passing through the eye is seen edge-on and has no front or back to sort by, so it
    // does not count as planar.
    r.planar = r.pl.d > 1e-6f;
    // All four corners must lie within a fixed 1e-4 of the plane; a bent quad is left without a
    // usable side test.
    for (int i = 0; i < 4 && r.planar; ++i)
        if (std::fabs(dot(r.pl.normal, corner(q, i)) - r.pl.d) > 1e-4f) r.planar = false;
    return r;
}

// +1: a lies behind b's plane, -1: in front of it, 0: across or no plane.
int plane_side(const quad_t* a, const plane_record& b) {
    if (!b.planar) return 0;
    float lo = INFINITY, hi = -INFINITY;
    for (int i = 0; i < 4; ++i) {
        const float dist = dot(b.pl.normal, corner(a, i)) - b.pl.d;
        lo = std::min(lo, dist);
        hi = std::max(hi, dist);
    }
    // With d = 10 the slack is 0.001: corner distances 0, 0, 2, 2 give +1, distances -1, 0, 0, 0
    // give -1, and -1 with 2 gives 0. Coplanar polygons stay within the slack and also give 0.
    const float t = tolerance(b.pl);
    if (lo >= -t && hi > t) return 1;
    if (lo < -t && hi <= t) return -1;
    return 0;
}

// Screen boxes overlapping strictly and no edge of either polygon separating them.
bool parts_overlap(const quad_t* a, const box& box_a, const quad_t* b, const box& box_b) {
    if (!boxes_overlap(box_a, box_b)) return false;
    for (const quad_t* owner : {a, b})
        for (int k = 1; k <= 4; ++k) {
            // k & 3 closes the outline: k = 4 takes the edge from corner 3 back to corner 0.
            const point_t* p = owner->p[k - 1];
            const point_t* q = owner->p[k & 3];
            const float ex = q->fx - p->fx, ey = q->fy - p->fy;
            // A repeated corner makes an edge without direction; every projection onto it would be
            // 0 and would wrongly read as a separation.
            if (ex * ex + ey * ey < 1e-12f) continue;
            float a_lo = INFINITY, a_hi = -INFINITY, b_lo = INFINITY, b_hi = -INFINITY;
            for (int i = 0; i < 4; ++i) {
                // Projects the corners onto the edge's perpendicular. If the two ranges do not
                // cross on this axis, a line parallel to the edge parts the polygons.
                const float pa = a->p[i]->fx * ey - a->p[i]->fy * ex;
                const float pb = b->p[i]->fx * ey - b->p[i]->fy * ex;
                a_lo = std::min(a_lo, pa), a_hi = std::max(a_hi, pa);
                b_lo = std::min(b_lo, pb), b_hi = std::max(b_hi, pb);
            }
            // Equality counts as apart, so polygons that just touch along an edge, like neighbours
            // in a mesh, get no order imposed on them.
            if (a_hi <= b_lo || b_hi <= a_lo) return false;
        }
    return true;
}

} // namespace

// Lower foreground first, then the greater depth, then the lower address. The address makes the
// order total for distinct quads of one batch, so equal depths keep their batch order.
int model1::compare_quads(const quad_t* a, const quad_t* b) {
    if (a->foreground != b->foreground) return a->foreground < b->foreground ? -1 : 1;
    if (a->depth > b->depth) return -1;
    if (a->depth < b->depth) return 1;
    return a < b ? -1 : a > b ? 1 : 0;
}

void model1::unsort_quads() {
    // sorted_quads must have room for the whole batch; nothing here checks it.
    sorted_count = quad_end - quad_batch;
    for (std::ptrdiff_t i = 0; i < sorted_count; ++i) sorted_quads[i] = quad_batch + i;
}

void model1::sort_quads() {
    // The radix sort relies on this starting order: being stable, it leaves equal keys in batch
    // order, which is the address tie-break of compare_quads.
    unsort_quads();
    quad_t** order = sorted_quads.get();
    const std::ptrdiff_t n = sorted_count;
    bool finite = true;
    // Infinities also clear the flag, so they take the last branch along with NaN.
    for (std::ptrdiff_t i = 0; i < n && finite; ++i) finite = std::isfinite(order[i]->depth);

    if (n >= 256 && finite) {
        // Stable LSD radix sort: three 8-bit passes, then 9 bits whose top
        // bit is the sort class.
        std::vector<uint32_t> keys(static_cast<size_t>(n));
        // The four histograms lie end to end at 0, 256, 512 and 768. One scan can fill them all
        // because a count does not depend on the order of the quads.
        std::vector<uint32_t> counts(3 * 256 + 512, 0);
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            const uint32_t k = depth_key(order[i]->depth);
            // Keys are stored by batch index, not by sorted position, so a quad's key can still be
            // found after the passes have moved it.
            keys[static_cast<size_t>(order[i] - quad_batch)] = k;
            ++counts[k & 0xFF];
            ++counts[256 + (k >> 8 & 0xFF)];
            ++counts[512 + (k >> 16 & 0xFF)];
            // The class bit sits above the depth's top byte and so outranks the whole depth. It
            // takes bit 0 of foreground alone, which agrees with compare_quads as long as the
            // field holds 0 or 1.
            ++counts[768 + ((k >> 24) | uint32_t(order[i]->foreground & 1) << 8)];
        }
        sort_scratch.resize(static_cast<size_t>(n));
        quad_t** from = order;
        quad_t** to = sort_scratch.data();
        for (int pass = 0; pass < 4; ++pass) {
            const size_t buckets = pass < 3 ? 256 : 512;
            uint32_t* count = counts.data() + 256 * pass;
            auto digit = [&](const quad_t* q) {
                const uint32_t k = keys[static_cast<size_t>(q - quad_batch)];
                return pass < 3 ? (k >> (8 * pass) & 0xFF) : ((k >> 24) | uint32_t(q->foreground & 1) << 8);
            };
            // When one bucket holds all n quads the pass would change nothing. This must be tested
            // before the counts are turned into offsets below.
            if (std::find(count, count + buckets, static_cast<uint32_t>(n)) != count + buckets) continue;
            uint32_t start = 0;
            // Turns counts into first output slots: 3, 0, 2 becomes 0, 3, 3.
            for (size_t b = 0; b < buckets; ++b) {
                const uint32_t c = count[b];
                count[b] = start;
                start += c;
            }
            // Reading forwards and filling each bucket upwards keeps the pass stable, without
            // which the earlier digits would be lost.
            for (std::ptrdiff_t i = 0; i < n; ++i) to[count[digit(from[i])]++] = from[i];
            std::swap(from, to);
        }
        // After an odd number of passes that were not skipped, the result lies in the scratch
        // buffer.
        if (from != order) std::copy(from, from + n, order);
    } else if (finite) {
        std::sort(order, order + n, [](const quad_t* a, const quad_t* b) { return compare_quads(a, b) < 0; });
    } else {
        // A NaN is neither nearer nor farther than anything, which is no
        // order a sort can keep: here it counts as the farthest depth, so
        // the comparison stays a strict order and the sort stays in the array.
        auto depth = [](const quad_t* q) { return std::isnan(q->depth) ? INFINITY : q->depth; };
        std::sort(order, order + n, [&](const quad_t* a, const quad_t* b) {
            if (a->foreground != b->foreground) return a->foreground < b->foreground;
            const float da = depth(a), db = depth(b);
            if (da != db) return da > db;
            return a < b;
        });
    }
    // Needs the finished depth order, whichever sort produced it, as the starting point of its
    // repairs.
    order_object_parts();
}

void model1::order_object_parts() {
    if (!video || !video->object_part) return;
    quad_t** order = sorted_quads.get();
    const std::ptrdiff_t n = sorted_count;

    // First phase: inside each object part, by plane tests.
    std::map<uint16_t, std::vector<std::ptrdiff_t>> groups;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const quad_t* q = order[i];
        // Positions are gathered in ascending order, so a lower index inside a group means earlier
        // in the depth order.
        if (q->foreground == 0 && q->part != 0 && !(q->colour & 0x1000000)) groups[q->part].push_back(i);
    }
    for (auto& [id, positions] : groups) {
        const size_t m = positions.size();
        if (m < 2) continue;
        std::vector<plane_record> records;
        for (std::ptrdiff_t pos : positions) records.push_back(record_of(order[pos]));
        std::vector<std::vector<size_t>> after(m);
        std::vector<int> pending(m, 0);
        auto precede = [&](size_t first, size_t second) {
            // Records that first must be drawn before second; pending counts the predecessors a
            // member still waits for.
            after[first].push_back(second);
            ++pending[second];
        };
        for (size_t i = 0; i < m; ++i)
            for (size_t j = i + 1; j < m; ++j) {
                const plane_record& a = records[i];
                const plane_record& b = records[j];
                if (!parts_overlap(a.quad, a.screen, b.quad, b.screen)) continue;
                // Within one object the depth order is kept as a constraint, so moving other
                // members cannot swap these two.
                if (a.quad->object == b.quad->object) {
                    precede(i, j);
                    continue;
                }
                const int s1 = plane_side(a.quad, b), s2 = plane_side(b.quad, a);
                // Equal answers are either no information or a contradiction, so the pair is left
                // free.
                if (s1 == s2) continue;
                // Behind means drawn first. The test of i against j's plane decides if it has an
                // answer; otherwise j against i's plane does: s1 = 0 with s2 = -1 puts j in front,
                // so i goes first.
                const bool i_first = s1 != 0 ? s1 == 1 : s2 == -1;
                if (i_first) precede(i, j);
                else precede(j, i);
            }
        // Kahn's method, always taking the earliest member that is free.
        std::vector<size_t> sorted;
        std::vector<bool> placed(m, false);
        for (size_t round = 0; round < m; ++round) {
            size_t pick = m;
            for (size_t k = 0; k < m; ++k)
                if (!placed[k] && pending[k] == 0) {
                    pick = k;
                    break;
                }
            // Nobody is free although members remain, so the constraints form a cycle and sorted
            // stays shorter than m.
            if (pick == m) break;
            placed[pick] = true;
            sorted.push_back(pick);
            for (size_t next : after[pick]) --pending[next];
        }
        if (sorted.size() != m) continue;  // a cycle: the depth order stays
        std::vector<quad_t*> members;
        for (size_t k : sorted) members.push_back(const_cast<quad_t*>(records[k].quad));
        // The members are dealt back into the slots the group already held, so polygons outside
        // the group keep their positions.
        for (size_t k = 0; k < m; ++k) order[positions[k]] = members[k];
    }

    // Second phase: loose polygons drawn after object-part polygons that lie
    // in front of them move before those.
    struct member {
        // Index into order; it has to be updated whenever a loose polygon is moved past this
        // member.
        std::ptrdiff_t position;
        box screen;
    };
    struct part_group {
        std::vector<member> members;
        box bounds;
    };
    std::map<uint16_t, part_group> parts;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const quad_t* q = order[i];
        // Unlike the first phase, this takes in members with colour bit 0x1000000 too, and it
        // reads positions as the first phase left them.
        if (q->foreground != 0 || q->part == 0 || !q->p[0]) continue;
        const box b = screen_box(q);
        auto [it, fresh] = parts.try_emplace(q->part, part_group{{}, b});
        it->second.members.push_back({i, b});
        if (!fresh) it->second.bounds = union_of(it->second.bounds, b);
    }
    if (parts.empty()) return;
    std::ptrdiff_t first = n;
    box all = parts.begin()->second.bounds;
    for (auto& [id, g] : parts) {
        // Members are stored in ascending position, so the front one is the earliest. A loose
        // polygon ahead of every part member has nothing to move before.
        first = std::min(first, g.members.front().position);
        all = union_of(all, g.bounds);
    }
    for (std::ptrdiff_t j = first + 1; j < n; ++j) {
        quad_t* p = order[j];
        if (p->part != 0 || p->foreground != 0 || !p->p[0]) continue;
        const box pb = screen_box(p);
        if (!boxes_overlap(pb, all)) continue;
        // The slot p should move to; r == j means it stays.
        std::ptrdiff_t r = j;
        std::vector<plane> planes;
        bool planes_made = false, stuck = false;
        auto make_planes = [&] {
            planes_made = true;
            for (int c = 0; c < 4; ++c) {
                const vec3 at = corner(p, c);
                // One plane per corner, from its two neighbours, so a bent quad is described by
                // several planes. A corner that gives no normal is passed over.
                plane pl = plane_of(cross(corner(p, c + 1) - at, corner(p, c + 3) - at));
                if (!pl.usable) continue;
                orient(pl, at);
                // With a plane through the eye, or no plane at all, front and back cannot be told,
                // and p is left where it is.
                if (pl.d <= 1e-6f) stuck = true;
                planes.push_back(pl);
            }
            if (planes.empty()) stuck = true;
        };
        for (auto& [id, g] : parts) {
            if (stuck || !boxes_overlap(g.bounds, pb)) continue;
            for (const member& mb : g.members) {
                // Positions ascend within a group, so members from here on cannot bring r any
                // lower.
                if (mb.position >= r) break;
                const quad_t* q = order[mb.position];
                if (!boxes_overlap(mb.screen, pb) || !parts_overlap(q, mb.screen, p, pb)) continue;
                if (!planes_made) make_planes();
                if (stuck) break;
                // The member must have no corner behind any of p's planes, beyond the tolerance,
                // to count as in front.
                bool in_front = true;
                for (const plane& pl : planes)
                    for (int i = 0; i < 4 && in_front; ++i)
                        if (dot(pl.normal, corner(q, i)) - pl.d > tolerance(pl)) in_front = false;
                if (in_front) r = mb.position;
            }
        }
        if (stuck || r >= j) continue;
        // Going back from p towards the wanted slot, the first overlapping polygon with a corner
        // behind p stops the move: p has to stay after it. If that is the direct neighbour j - 1,
        // r becomes j again and nothing moves.
        for (std::ptrdiff_t k = j - 1; k >= r; --k) {
            const quad_t* q = order[k];
            if (!q->p[0]) continue;
            const box qb = screen_box(q);
            if (!boxes_overlap(qb, pb) || !parts_overlap(q, qb, p, pb)) continue;
            bool behind = false;
            for (const plane& pl : planes)
                for (int i = 0; i < 4 && !behind; ++i)
                    if (dot(pl.normal, corner(q, i)) - pl.d > tolerance(pl)) behind = true;
            if (behind) {
                r = k + 1;
                break;
            }
        }
        if (r == j) continue;
        // With r = 3 and j = 7, entries 3 to 6 shift to 4 to 7 and p takes slot 3. Copying
        // backwards keeps the overlapping ranges from overwriting each other.
        std::move_backward(order + r, order + j, order + j + 1);
        order[r] = p;
        for (auto& [id, g] : parts)
            for (member& mb : g.members)
                if (mb.position >= r && mb.position < j) ++mb.position;
    }
}

void model1::draw_quads(bitmap_rgb32& picture, const rectangle& clip) {
    const int n = static_cast<int>(sorted_count);
    polygons_drawn += n;
    if (n >= 1 && overlay_as_part) {
        // The overlay pass drawn as its own part: its box grows by the batch,
        // and a translucent polygon, which must mix with the layers below,
        // cannot be expressed as a part.
        const int left = std::max(clip.left, view->clip_left), right = std::min(clip.right, view->clip_right);
        const int top = std::max(clip.top, view->clip_top), bottom = std::min(clip.bottom, view->clip_bottom);
        // A right edge below the left one marks the box as empty, so the first batch sets it
        // instead of growing it. The order is left, right, top, bottom.
        if (overlay_box[1] < overlay_box[0]) {
            overlay_box[0] = left, overlay_box[1] = right, overlay_box[2] = top, overlay_box[3] = bottom;
        } else {
            overlay_box[0] = std::min(overlay_box[0], left), overlay_box[1] = std::max(overlay_box[1], right);
            overlay_box[2] = std::min(overlay_box[2], top), overlay_box[3] = std::max(overlay_box[3], bottom);
        }
        // The flag is only ever raised here, so one such polygon settles it for the batches that
        // follow until something else resets it.
        for (int i = 0; i < n && !parts_abandoned; ++i)
            if (sorted_quads[i]->colour & 0x01000000u) parts_abandoned = true;
    } else if (n >= 1) {
        // Widens the range of rows touched so far: the smallest top and the largest bottom, each
        // limited to the part of the clip inside the view's window.
        drawn_rows[0] = std::min(drawn_rows[0], std::max(clip.top, view->clip_top));
        drawn_rows[1] = std::max(drawn_rows[1], std::min(clip.bottom, view->clip_bottom));
    }
    const view_t saved = *view;
    // The view's window is narrowed in place because the drawing calls below receive the view and,
    // on the recording path, no separate clip.
    view->clip_left = std::max(view->clip_left, clip.left);
    view->clip_top = std::max(view->clip_top, clip.top);
    view->clip_right = std::min(view->clip_right, clip.right);
    view->clip_bottom = std::min(view->clip_bottom, clip.bottom);
    if (gpu3d_recording) {
        if (n >= 1) record_quads(view.get(), n);
    } else {
        const auto start = std::chrono::steady_clock::now();
        raster_quads(picture, view.get(), n, nullptr);
        // Time adds up over batches in milliseconds; the recording path does not count towards it.
        cpu_raster_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    // Restores just the four clip fields, so the next batch starts from the full window. The
    // narrowing must not outlive this call, or successive clips would keep shrinking it.
    view->clip_left = saved.clip_left;
    view->clip_top = saved.clip_top;
    view->clip_right = saved.clip_right;
    view->clip_bottom = saved.clip_bottom;
}
