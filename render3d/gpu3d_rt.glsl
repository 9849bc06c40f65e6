// Ray tracing in the 3D kernels: the receivers, batch records, hierarchy nodes
// and triangles of render3d/receiver.h and render3d/raytrace.h, and the same
// queries as the CPU's, operation for operation: every float result is
// `precise` (no fused multiply-adds), products and sums keep the CPU's order,
// and divisions go through the exact division, so a traced pixel comes out
// as the CPU traces it.
//
// The including kernel declares, before this file: the uniform word
// `rt_polygons` (the polygon count), and the buffers `indices` (a receiver
// index per polygon record, then two words per 2 x 2 block), `receivers`,
// `batches`, `nodes` and `triangles` of the structs in gpu3d_rt_records.glsl.

const uint rt_none = 0xFFFFFFFFu;
const float rt_far = 3.402823466e+38;  // FLT_MAX

// Block word 0 of the half-resolution results.
const uint half_reflection = 0x80000000u;
const uint half_reflection_hit = 0x40000000u;
const uint half_shadow = 0x20000000u;
const uint half_shadowed = 0x10000000u;
const uint half_lamps = 0x08000000u;

bool rt_finite(float v) { return !isnan(v) && !isinf(v); }
bool rt_finite3(vec3 v) { return rt_finite(v.x) && rt_finite(v.y) && rt_finite(v.z); }

// IEEE division, also where the exact division does not reach (zero,
// infinite or NaN operands, whose results every division agrees on).
float rt_div(float a, float b) {
    if (!rt_finite(a) || !rt_finite(b) || b == 0.0) {
        precise float q = a / b;
        return q;
    }
    return exact_div(a, b);
}

vec3 rt_div3(vec3 v, float s) { return vec3(rt_div(v.x, s), rt_div(v.y, s), rt_div(v.z, s)); }

float rt_dot(vec3 a, vec3 b) {
    precise float x = a.x * b.x;
    precise float y = a.y * b.y;
    precise float z = a.z * b.z;
    precise float r = (x + y) + z;
    return r;
}

vec3 rt_cross(vec3 a, vec3 b) {
    precise vec3 r = vec3(a.y * b.z - b.y * a.z, a.z * b.x - b.z * a.x, a.x * b.y - b.x * a.y);
    return r;
}

float rt_length(vec3 v) {
    precise float r = sqrt(rt_dot(v, v));
    return r;
}

vec3 rt_corner(float c[9], int k) { return vec3(c[3 * k], c[3 * k + 1], c[3 * k + 2]); }

// A ray direction with the slab test's reciprocals.
struct rt_ray {
    vec3 dir;
    vec3 inv;
    bvec3 parallel;
    bool valid;
};

rt_ray rt_make_ray(vec3 d) {
    rt_ray r;
    r.dir = vec3(0.0);
    r.inv = vec3(0.0);
    r.parallel = bvec3(false);
    r.valid = false;
    if (!rt_finite3(d)) return r;
    r.dir = d;
    r.valid = rt_dot(d, d) >= 1e-12;
    if (!r.valid) return r;
    for (int k = 0; k < 3; ++k) {
        r.parallel[k] = abs(d[k]) < 1e-8;
        if (!r.parallel[k]) r.inv[k] = rt_div(1.0, d[k]);
    }
    return r;
}

// One axis of the slab test: false when a ray parallel to the axis starts
// outside the box's slab; else the interval is narrowed to the slab.
bool rt_slab(float o, float lo, float hi, bool parallel, float inv, inout float near_t, inout float far_t) {
    if (parallel) return !(o < lo || o > hi);
    precise float t1 = (lo - o) * inv;
    precise float t2 = (hi - o) * inv;
    float smaller = t2 < t1 ? t2 : t1;
    float larger = t1 < t2 ? t2 : t1;
    near_t = near_t < smaller ? smaller : near_t;
    far_t = larger < far_t ? larger : far_t;
    return true;
}

// The slab test of a node (axes written out: lavapipe miscompiles indexing
// a vector by a loop counter inside the traversal's loop).
bool rt_enters(uint node, vec3 o, rt_ray d, float far_limit) {
    float near_t = 0.0, far_t = far_limit;
    if (!rt_slab(o.x, nodes[node].lo[0], nodes[node].hi[0], d.parallel.x, d.inv.x, near_t, far_t)) return false;
    if (!rt_slab(o.y, nodes[node].lo[1], nodes[node].hi[1], d.parallel.y, d.inv.y, near_t, far_t)) return false;
    if (!rt_slab(o.z, nodes[node].lo[2], nodes[node].hi[2], d.parallel.z, d.inv.z, near_t, far_t)) return false;
    return near_t <= far_t && far_t > 1e-4;
}

// Moller-Trumbore: the distance along d, or -1 for no hit.
float rt_intersect(uint t, vec3 o, vec3 d) {
    vec3 c0 = rt_corner(triangles[t].corners, 0);
    precise vec3 e1 = rt_corner(triangles[t].corners, 1) - c0;
    precise vec3 e2 = rt_corner(triangles[t].corners, 2) - c0;
    vec3 p = rt_cross(d, e2);
    float det = rt_dot(e1, p);
    if (!rt_finite(det) || abs(det) < 1e-8) return -1.0;
    precise vec3 s = o - c0;
    float u = rt_div(rt_dot(s, p), det);
    if (!(u >= 0.0 && u <= 1.0)) return -1.0;
    vec3 q = rt_cross(s, e1);
    float v = rt_div(rt_dot(d, q), det);
    precise float uv = u + v;
    if (!(v >= 0.0) || !(uv <= 1.0)) return -1.0;
    float dist = rt_div(rt_dot(e2, q), det);
    if (!rt_finite(dist) || !(dist > 1e-4)) return -1.0;
    return dist;
}

// The walk both queries share, without a stack: the tree is implicit (node i
// has children 2i + 1 and 2i + 2), so after a subtree the next node is the
// left sibling of the nearest right child on the way up. It visits the nodes
// in the CPU's order (right child first), and a nearest-hit search enters a
// node only within the best distance so far, as the CPU's does: equally near
// hits resolve as on the CPU.
uint rt_next(uint i) {
    while (i != 0u && (i & 1u) == 1u) i = (i - 1u) >> 1;
    return i == 0u ? 0u : i - 1u;
}

// The two queries: with `any`, whether anything but lifted triangles is hit
// before `limit`; else the nearest hit, `limit` shrinking to each hit found
// (a node is entered only within it), and the colour that hit sees (0x202020
// on the back of a one-sided triangle). The receiver's own triangles are
// always left out.
bool rt_walk(uint batch, vec3 o, rt_ray d, uint skip_owner, float limit, bool any, out uint seen) {
    seen = rt_none;
    if (!rt_finite3(o) || batches[batch].node_count == 0 || !(limit > 0.0) || !d.valid) return false;
    uint first_node = uint(batches[batch].first_node), first_triangle = uint(batches[batch].first_triangle);
    bool found = false;
    uint i = 0u;
    do {
        uint node = first_node + i;
        bool down = false;
        if (rt_enters(node, o, d, limit)) {
            uint count = nodes[node].count;
            for (uint k = 0u; k < count; ++k) {
                uint t = first_triangle + nodes[node].first + k;
                if ((any && (triangles[t].flags & 0x2000000u) != 0u) || triangles[t].owner == skip_owner) continue;
                float dist = rt_intersect(t, o, d.dir);
                if (!(dist > 0.0) || !(dist < limit)) continue;
                if (any) return true;
                found = true;
                limit = dist;
                vec3 c0 = rt_corner(triangles[t].corners, 0);
                precise vec3 e1 = rt_corner(triangles[t].corners, 1) - c0;
                precise vec3 e2 = rt_corner(triangles[t].corners, 2) - c0;
                bool behind = (triangles[t].flags & 0x1000000u) != 0u && rt_dot(rt_cross(e1, e2), d.dir) > 0.0;
                seen = behind ? 0x202020u : (triangles[t].flags & 0xFFFFFFu);
            }
            down = count == 0u && nodes[node].left != 0u;  // left 0: a node the build never reached
        }
        i = down ? 2u * i + 2u : rt_next(i);
    } while (i != 0u);
    return found;
}

vec3 rt_batch_light(uint batch) {
    return vec3(batches[batch].light[0], batches[batch].light[1], batches[batch].light[2]);
}

// The receiver's point under pixel centre (x, y) and its normal: the first
// triangle that holds it (for a shadow query, only one facing the light).
bool rt_surface(uint r, float x, float y, bool for_shadow, vec3 light, out vec3 point, out vec3 normal) {
    point = vec3(0.0);
    normal = vec3(0.0);
    for (int t = 0; t < 2; ++t) {
        float inv = receivers[r].parts[t].inverse_determinant;
        if (inv == 0.0 || isnan(inv)) continue;
        vec3 n = vec3(receivers[r].parts[t].normal[0], receivers[r].parts[t].normal[1],
                      receivers[r].parts[t].normal[2]);
        if (for_shadow && !(rt_dot(light, n) > 1e-4)) continue;
        precise float dx = x - receivers[r].parts[t].screen[0];
        precise float dy = y - receivers[r].parts[t].screen[1];
        float e1x = receivers[r].parts[t].edge1[0], e1y = receivers[r].parts[t].edge1[1];
        float e2x = receivers[r].parts[t].edge2[0], e2y = receivers[r].parts[t].edge2[1];
        precise float a = inv * (dx * e2y - dy * e2x);
        precise float b = inv * (e1x * dy - e1y * dx);
        precise float ab = a + b;
        if (!(a >= -0.01 && b >= -0.01 && ab <= 1.01)) continue;
        vec3 c0 = rt_corner(receivers[r].parts[t].corners, 0);
        vec3 c1 = rt_corner(receivers[r].parts[t].corners, 1);
        vec3 c2 = rt_corner(receivers[r].parts[t].corners, 2);
        precise float rest = (1.0 - a) - b;
        float w0 = rt_div(rest, c0.z), w1 = rt_div(a, c1.z), w2 = rt_div(b, c2.z);
        precise float h = (w0 + w1) + w2;
        if (!(h > 0.0) || !rt_finite(h)) continue;
        precise vec3 sum = (w0 * c0 + w1 * c1) + w2 * c2;
        point = rt_div3(sum, h);
        normal = n;
        return true;
    }
    return false;
}

// Rays leave the surface a little off it.
vec3 rt_offset(vec3 point, vec3 normal) {
    precise float scaled = rt_length(point) * 1e-4;
    float eps = scaled < 0.002 ? 0.002 : scaled;
    precise vec3 o = point + normal * eps;
    return o;
}

// What a receiver's pixel asks at (x, y): whether it lies in shadow, the
// colour its reflection sees (rt_none: nothing) and the light its lamps give.
struct rt_answers {
    bool shadowed;
    uint seen;
    float strength;
};

// Answers the effects asked for as the CPU's receiver does, every ray through
// one call of the walk: the kernels inline every call, and the walk is the
// largest part of them. Ray 0 is the shadow ray, ray 1 the reflection, ray
// 2 + i the way to lamp i.
rt_answers rt_trace(uint r, float x, float y, bool shadow, bool reflection, bool lamps) {
    rt_answers a;
    a.shadowed = false;
    a.seen = rt_none;
    a.strength = 0.0;
    uint batch = receivers[r].batch, owner = receivers[r].owner;
    rt_ray light = rt_make_ray(rt_batch_light(batch));
    int count = lamps ? min(batches[batch].light_count, 64) : 0;
    // The shadow's point lies on a triangle facing the light; the others'
    // on any.
    vec3 shadow_point, shadow_normal, point, normal;
    bool on_shadow = shadow && rt_surface(r, x, y, true, light.dir, shadow_point, shadow_normal);
    bool on_surface = (reflection || count > 0) && rt_surface(r, x, y, false, vec3(0.0), point, normal);
    vec3 shadow_start = on_shadow ? rt_offset(shadow_point, shadow_normal) : vec3(0.0);
    vec3 start = on_surface ? rt_offset(point, normal) : vec3(0.0);
    float strength = 0.0;
    for (int q = 0; q < count + 2; ++q) {
        // The ray's direction is a vector divided by its length.
        bool ask = false;
        vec3 along = vec3(0.0);
        float length = 1.0, facing = 0.0, weight = 0.0;
        if (q == 0) {
            ask = on_shadow;
        } else if (q == 1) {
            if (reflection && on_surface) {
                length = rt_length(point);
                along = point;
                ask = rt_finite(length) && !(length < 1e-6);
            }
        } else if (on_surface && batches[batch].lamps[q - 2].owner != owner) {
            vec3 position = vec3(batches[batch].lamps[q - 2].position[0], batches[batch].lamps[q - 2].position[1],
                                 batches[batch].lamps[q - 2].position[2]);
            precise vec3 to = position - start;
            length = rt_length(to);
            along = to;
            weight = batches[batch].lamps[q - 2].weight;
            ask = length > 1e-4 && length < 16.0;
        }
        if (!ask) continue;
        rt_ray ray = light;
        if (q != 0) {
            vec3 unit = rt_div3(along, length);
            if (q == 1) {
                vec3 own = vec3(receivers[r].reflect_normal[0], receivers[r].reflect_normal[1],
                                receivers[r].reflect_normal[2]);
                vec3 n = own != vec3(0.0) ? own : normal;
                precise float twice = 2.0 * rt_dot(unit, n);
                precise vec3 bounced = unit - twice * n;
                unit = bounced;
            } else {
                facing = rt_dot(normal, unit);
                if (!(facing > 0.0)) continue;
            }
            ray = rt_make_ray(unit);
        }
        uint seen;
        bool hit = rt_walk(batch, q == 0 ? shadow_start : start, ray, owner, q < 2 ? rt_far : length, q != 1, seen);
        if (q == 0) {
            a.shadowed = hit;
        } else if (q == 1) {
            a.seen = seen;
        } else if (!hit) {
            precise float fade = 1.0 - rt_div(length, 16.0);
            precise float twice_weight = 2.0 * weight;
            strength = strength + ((facing * twice_weight) * fade) * fade;
        }
    }
    a.strength = strength;
    return a;
}

uint rt_channel(uint c, uint shift) { return (c >> shift) & 0xFFu; }

uint rt_shadow_colour(uint c) {
    uint out_c = c & 0xFF000000u;
    for (uint shift = 0u; shift < 24u; shift += 8u) out_c |= ((rt_channel(c, shift) * 128u + 127u) / 255u) << shift;
    return out_c;
}

uint rt_lamp_colour(uint c, float strength) {
    float s = isnan(strength) ? 0.0 : (strength < 0.0 ? 0.0 : (1.0 < strength ? 1.0 : strength));
    precise float red = 100.0 * s + 0.5;
    precise float green = 82.0 * s + 0.5;
    precise float blue = 8.0 * s + 0.5;
    uint r = min(rt_channel(c, 16u) + uint(trunc(red)), 255u);
    uint g = min(rt_channel(c, 8u) + uint(trunc(green)), 255u);
    uint b = min(rt_channel(c, 0u) + uint(trunc(blue)), 255u);
    return (c & 0xFF000000u) | (r << 16) | (g << 8) | b;
}

uint rt_reflection_colour(uint c, uint seen, uint w) {
    uint out_c = c & 0xFF000000u;
    for (uint shift = 0u; shift < 24u; shift += 8u)
        out_c |= ((rt_channel(c, shift) * (255u - w) + rt_channel(seen, shift) * w + 127u) / 255u) << shift;
    return out_c;
}

// The receiver of a pixel's owner (0: none), or rt_none.
uint rt_receiver_of(uint owner) {
    if (owner == 0u || owner > rt_polygons) return rt_none;
    return uint(indices[owner - 1u]);
}

uint rt_block_word(uint x, uint y, uint width) {
    return rt_polygons + 2u * ((y >> 1) * ((width + 1u) >> 1) + (x >> 1));
}

// The colour of pixel (x, y) whose owner's colour is c, shaded as the CPU
// fill shades a receiver; with a half-resolution mode, the effects its
// block traced come from the block.
uint rt_shade(uint owner, uint c, uint x, uint y, uint width, uint mode) {
    uint r = rt_receiver_of(owner);
    if (r == rt_none) return c;
    uint rmode = receivers[r].mode;
    bool lamps = batches[receivers[r].batch].light_count > 0;
    uint block = 0u;
    uint at = 0u;
    if (mode != 0u) {
        at = rt_block_word(x, y, width);
        block = uint(indices[at]);
    }
    // The pixel's own centre answers what its block did not.
    bool shadow = (rmode & 1u) != 0u, reflection = (rmode & 6u) != 0u;
    precise float xc = float(x) + 0.5;
    precise float yc = float(y) + 0.5;
    rt_answers own = rt_trace(r, xc, yc, shadow && (block & half_shadow) == 0u,
                              reflection && (block & half_reflection) == 0u, lamps && (block & half_lamps) == 0u);
    uint g = c;
    if (shadow) {
        bool dark = (block & half_shadow) != 0u ? (block & half_shadowed) != 0u : own.shadowed;
        if (dark) g = rt_shadow_colour(c);
    }
    if (lamps) {
        float strength = (block & half_lamps) != 0u ? intBitsToFloat(indices[at + 1u]) : own.strength;
        if (strength > 0.0) g = rt_lamp_colour(g, strength);
    }
    if (reflection) {
        uint seen;
        if ((block & half_reflection) != 0u)
            seen = (block & half_reflection_hit) != 0u ? (block & 0xFFFFFFu) : rt_none;
        else
            seen = own.seen;
        if (seen != rt_none) g = rt_reflection_colour(g, seen, (rmode & 2u) != 0u ? 96u : 64u);
    }
    return g;
}
