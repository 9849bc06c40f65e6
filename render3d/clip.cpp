// Geometry on the machine's buffers: the recursive clipper that cuts a
// polygon at the four frustum edges and appends the visible pieces, the
// capacity check that guards the buffers, the specular term and the
// rear view's turning point.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "board/model1.h"

namespace {

using view_t = model1::view_t;
using point_t = model1::point_t;

// Where segment a-b meets the edge plane q = z * s, computed in double so
// that long edges lose nothing; the point is then projected.
void clip_edge(const view_t* v, point_t* out, const point_t* a, const point_t* b, float s, bool on_y) {
    // t is the weight of a, so 1 gives a and 0 gives b; it solves q = z * s along the segment.
    // With s = 1, a at q = 0, z = 1 and b at q = 3, z = 1, t is 2/3 and the cut lies at q = 1. The
    // clipper passes one corner inside and one outside, which keeps the divisor from vanishing in
    // exact arithmetic.
    const double sd = s;
    const double aq = on_y ? a->y : a->x, bq = on_y ? b->y : b->x;
    const double t = (double(b->z) * sd - bq) / ((double(b->z) - double(a->z)) * sd - (bq - aq));
    out->x = static_cast<float>((1.0 - t) * double(b->x) + t * double(a->x));
    out->y = static_cast<float>((1.0 - t) * double(b->y) + t * double(a->y));
    out->z = static_cast<float>((1.0 - t) * double(b->z) + t * double(a->z));
    // The slot comes from the buffer without being cleared, so these fields are set here.
    // Projection comes last because it works from the new x, y and z.
    out->crossing = false;
    out->travel = 0.0f;
    v->project_point(out);
}

// Pairs the test and the cut of one edge. The order of the table must match the order of the masks
// in fclip_classify, since the level indexes both.
struct clip_edge_functions {
    bool (*is_outside)(const view_t*, const point_t*);
    void (*intersect)(const view_t*, point_t*, const point_t*, const point_t*);
};
// Levels 0-3 in the clipper's order.
constexpr clip_edge_functions clip_edges[4] = {
    {model1::fclip_isc_bottom, model1::fclip_clip_bottom},
    {model1::fclip_isc_top, model1::fclip_clip_top},
    {model1::fclip_isc_left, model1::fclip_clip_left},
    {model1::fclip_isc_right, model1::fclip_clip_right},
};

} // namespace

// The comparisons are strict and false on a NaN, so a non-number is never outside.
bool model1::fclip_isc_bottom(const view_t* v, const point_t* p) { return p->y > p->z * v->frustum_bottom; }
// Inside means z * top <= y <= z * bottom, and likewise left to right for x; a corner exactly on
// an edge is inside.
bool model1::fclip_isc_top(const view_t* v, const point_t* p) { return p->z * v->frustum_top > p->y; }
bool model1::fclip_isc_left(const view_t* v, const point_t* p) { return p->z * v->frustum_left > p->x; }
bool model1::fclip_isc_right(const view_t* v, const point_t* p) { return p->x > p->z * v->frustum_right; }

// The four cutters differ in the slope they pass and in the flag, which selects y for bottom and
// top and x for left and right.
void model1::fclip_clip_bottom(const view_t* v, point_t* out, const point_t* a, const point_t* b) {
    clip_edge(v, out, a, b, v->frustum_bottom, true);
}
void model1::fclip_clip_top(const view_t* v, point_t* out, const point_t* a, const point_t* b) {
    clip_edge(v, out, a, b, v->frustum_top, true);
}
void model1::fclip_clip_left(const view_t* v, point_t* out, const point_t* a, const point_t* b) {
    clip_edge(v, out, a, b, v->frustum_left, false);
}
void model1::fclip_clip_right(const view_t* v, point_t* out, const point_t* a, const point_t* b) {
    clip_edge(v, out, a, b, v->frustum_right, false);
}

// Moves `level` on to the first edge that still cuts the quad and returns its mask, bit i standing
// for corner i. If corners 1 and 2 lie beyond the right edge alone, level 0 becomes 3 and the
// result is 0110 in binary. A result of 0 comes with a level of at least 4: nothing is left to
// cut.
unsigned model1::fclip_classify(int& level, const quad_t& quad) const {
    if (level >= 4) return 0;
    // All four edges in one pass over the corners (the edge tests inline),
    // then the first edge from `level` on that has a corner outside.
    unsigned masks[4] = {};
    const view_t* v = view.get();
    for (int i = 0; i < 4; ++i) {
        const point_t* p = quad.p[i];
        masks[0] |= unsigned(fclip_isc_bottom(v, p)) << i;
        masks[1] |= unsigned(fclip_isc_top(v, p)) << i;
        masks[2] |= unsigned(fclip_isc_left(v, p)) << i;
        masks[3] |= unsigned(fclip_isc_right(v, p)) << i;
    }
    // Edges before `level` are ignored even if a corner fails them, so a cut point that rounding
    // leaves slightly outside is not cut again.
    for (; level < 4; ++level)
        if (masks[level]) return masks[level];
    return 0;
}

// Ends the process without running destructors or exit handlers, so stderr is flushed by hand
// first. Callers rely on it not returning.
void model1::geometry_capacity_failure() const {
    std::fprintf(stderr, "Model 1 renderer: geometry capacity exceeded (%td points, %td quads)\n",
                 point_end - points.get(), quad_end - quads.get());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

// Filling a buffer exactly is allowed: with three slots free, n = 3 passes and n = 4 ends the
// process.
void model1::require_geometry_space(int n, int q) const {
    if ((point_end - points.get()) + n > point_capacity || (quad_end - quads.get()) + q > quad_capacity)
        geometry_capacity_failure();
}

// The copy carries over the quad's other fields, such as its colour, while the corners are
// replaced. A triangle is passed by repeating a corner. The mask of 0 makes the next level
// classify the new corners afresh.
void model1::fclip_push_quad_next(int level, quad_t& quad, point_t* a, point_t* b, point_t* c, point_t* d) {
    quad_t piece = quad;
    piece.p[0] = a;
    piece.p[1] = b;
    piece.p[2] = c;
    piece.p[3] = d;
    fclip_push_quad(level + 1, piece, 0);
}

// A mask of 0 means "not classified yet"; any other mask must belong to exactly this level. Each
// cut passes its pieces to the next level, so the recursion ends after at most four cuts, where
// the piece is appended to the quads.
void model1::fclip_push_quad(int level, quad_t& quad, unsigned mask) {
    if (mask == 0) mask = fclip_classify(level, quad);
    if (level >= 4) {
        if (point_end - points.get() > point_capacity || quad_end - quads.get() > quad_capacity - 1)
            geometry_capacity_failure();
        *quad_end++ = quad;
        return;
    }
    // With the four corners beyond the same edge nothing is visible, and the piece is dropped.
    if (mask == 0xF) return;

    // Finds the outside corner whose predecessor is inside and renames the corners from there, so
    // c0 is outside and c3 inside in each case below. Mask 1001 gives k = 3: corner 0 is outside
    // too, but so is its predecessor 3. The winding order is kept.
    int k = 0;
    while (k < 4 && !((mask >> k & 1) && !(mask >> ((k + 3) & 3) & 1))) ++k;
    if (point_end - points.get() > point_capacity - 4 || quad_end - quads.get() > quad_capacity)
        geometry_capacity_failure();
    point_t* c0 = quad.p[k];
    point_t* c1 = quad.p[(k + 1) & 3];
    point_t* c2 = quad.p[(k + 2) & 3];
    point_t* c3 = quad.p[(k + 3) & 3];
    const bool out1 = mask >> ((k + 1) & 3) & 1, out2 = mask >> ((k + 2) & 3) & 1;
    const auto cut = clip_edges[level].intersect;
    // Takes the next buffer slot for the cut. Neighbouring pieces share such points by pointer,
    // and a slot is not handed back if its piece is dropped later.
    auto new_point = [&](const point_t* a, const point_t* b) {
        point_t* n = point_end++;
        cut(view.get(), n, a, b);
        return n;
    };
    // Only c3 is inside: what remains is one triangle at that corner.
    if (out1 && out2) {
        point_t* n1 = new_point(c2, c3);
        point_t* n2 = new_point(c3, c0);
        fclip_push_quad_next(level, quad, n1, c3, n2, n2);
    } else if (out1) {
        // c0 and c1 are outside: the cut leaves a single four-cornered piece.
        point_t* n1 = new_point(c1, c2);
        point_t* n2 = new_point(c3, c0);
        fclip_push_quad_next(level, quad, n1, c2, c3, n2);
    } else if (!out2) {
        // Only c0 is outside, which leaves five corners. They are split along the line from n1 to
        // c3 into a quad and a triangle.
        point_t* n1 = new_point(c0, c1);
        point_t* n2 = new_point(c3, c0);
        fclip_push_quad_next(level, quad, n1, c1, c2, c3);
        fclip_push_quad_next(level, quad, c3, n2, n1, n1);
    } else {
        // c0 and c2 are outside, opposite each other, which a flat convex quad cannot produce. The
        // inside corners c1 and c3 each keep a triangle of their own.
        point_t* n1 = new_point(c0, c1);
        point_t* n2 = new_point(c1, c2);
        fclip_push_quad_next(level, quad, n1, c1, n2, n2);
        point_t* n3 = new_point(c2, c3);
        point_t* n4 = new_point(c3, c0);
        fclip_push_quad_next(level, quad, n3, c3, n4, n4);
    }
}

// `out` must not be a or b: its x is written before the inputs' x is read for the other two
// components.
void model1::cross_product(point_t* out, const point_t* a, const point_t* b) const {
    out->x = a->y * b->z - b->y * a->z;
    out->y = a->z * b->x - b->z * a->x;
    out->z = a->x * b->y - b->x * a->y;
}

// The product a . ((b - a) x (c - a)), whose sign tells on which side of the triangle's plane the
// origin lies; 0 means the plane passes through it. (0,0,1), (1,0,1), (0,1,1) gives 1, and
// swapping the last two gives -1.
float model1::view_determinant(const point_t* a, const point_t* b, const point_t* c) const {
    const double ax = a->x, ay = a->y, az = a->z;
    const double ux = b->x - ax, uy = b->y - ay, uz = b->z - az;
    const double vx = c->x - ax, vy = c->y - ay, vz = c->z - az;
    return static_cast<float>(ax * (uy * vz - uz * vy) + ay * (uz * vx - ux * vz) + az * (ux * vy - uy * vx));
}

// A NaN in b, c or d is passed over because the comparison fails, but a NaN in a is returned. The
// same holds for max4f.
float model1::min4f(float a, float b, float c, float d) {
    float m = a;
    if (b < m) m = b;
    if (c < m) m = c;
    if (d < m) m = d;
    return m;
}

float model1::max4f(float a, float b, float c, float d) {
    float m = a;
    if (b > m) m = b;
    if (c > m) m = c;
    if (d > m) m = d;
    return m;
}

// Returns a term from 0 to 1 for ordinary numbers. The index is checked before the table is read,
// and a zero power or a non-positive strength switches the highlight off.
float model1::compute_specular(const float (&n)[3], const float (&l)[3], float d, int index) const {
    if (d <= 0.0f || !view->specular_on || index < 0 || index > 255) return 0.0f;
    const render3d::light_param& entry = view->light_params[static_cast<size_t>(index)];
    if (entry.power == 0 || entry.specular <= 0.0f) return 0.0f;
    // With d as the dot product of n and l, this is the z component of l mirrored about n. A value
    // of 0 or less gives no highlight.
    const float r = 2.0f * d * n[2] - l[2];
    if (r <= 0.0f) return 0.0f;
    // Exponents 1, 2, 4 and 8 by repeated squaring.
    int squarings = entry.power >= 7 ? 3 : entry.power >= 4 ? 2 : entry.power >= 2 ? 1 : 0;
    // Powers 2 and 3 square once, 4 to 6 twice, and 7 upwards three times. For r = 0.9, power 3
    // and strength 0.5 the result is 0.81 * 0.5 = 0.405.
    float e = r;
    while (squarings-- > 0) e *= e;
    const float s = entry.specular * e;
    return s < 1.0f ? s : 1.0f;
}

// Starts from the origin and the y axis, which stay in force when the view is not turned back, the
// free camera is on, or no marked object is found.
void model1::update_rear_view_origin() {
    rear_origin[0] = rear_origin[1] = rear_origin[2] = 0.0f;
    rear_axis[0] = 0.0f;
    rear_axis[1] = 1.0f;
    rear_axis[2] = 0.0f;
    if (!look_back || free_cam) return;
    // Elements 9 to 11 give the turning point and 3 to 5 the axis, scaled to unit length. The
    // negated test also catches a NaN length; the default axis then stays while the new origin is
    // kept.
    const auto turn_about = [this](const float* m) {
        rear_origin[0] = m[9];
        rear_origin[1] = m[10];
        rear_origin[2] = m[11];
        const float length = std::sqrt(m[3] * m[3] + m[4] * m[4] + m[5] * m[5]);
        if (!(length > 0.0f)) return;
        rear_axis[0] = m[3] / length;
        rear_axis[1] = m[4] / length;
        rear_axis[2] = m[5] / length;
    };
    if (drawing_blend) {
        // A blended picture turns about the car as it stands at this moment:
        // the marked object's matrix blended between the two logic frames
        // (the frame being drawn is current_frame, shifted back or not).
        const std::vector<object_slot>& slots = current_frame.slots;
        // The first marked slot wins. The matrix is a copy, so blending leaves the slot's own
        // untouched, and the blend state is reset before returning. Without a marked slot the
        // defaults stand; the display list is not consulted.
        for (size_t i = 0; i < slots.size(); ++i) {
            if (!slots[i].marker_1) continue;
            blend_slot = static_cast<int32_t>(i);
            std::array<float, 12> m = slots[i].matrix;
            smooth_matrix(0, m.data());
            turn_about(m.data());
            blend_context = {};
            blend_slot = 0;
            return;
        }
        return;
    }
    const int list = render_memories.current_list == list_data[1] ? 1 : 0;
    const list_bookkeeping& book = list_records.lists[static_cast<size_t>(list)];
    if (!(book.marker_set & 1)) return;
    const int p = static_cast<int>(book.marker);
    float m[12] = {};
    // Elements lie two addresses apart, from p + 8 for element 3 to p + 24 for element 11. The
    // first three are not needed by turn_about and stay zero.
    for (int i = 3; i < 12; ++i) m[i] = readf(p + 2 + 2 * i);
    turn_about(m);
}
