#version 450
#extension GL_GOOGLE_include_directive : require
// Cuts the polygons with exact corners into rows: the same pixel-centre rule
// and the same float operations, in the same order, as the CPU's
// high-resolution fill, so both light exactly the same pixels.
layout(local_size_x = 64) in;
#include "gpu3d_common.glsl"

layout(std430, set = 0, binding = 0) readonly buffer poly_buffer { poly_record polys[]; };
layout(std430, set = 0, binding = 1) readonly buffer jobpoly_buffer { int jobpoly[]; };
layout(std430, set = 0, binding = 2) readonly buffer jobbase_buffer { uint jobbase[]; };
layout(std430, set = 1, binding = 0) buffer span_buffer { span_record spans[]; };
layout(std140, set = 2, binding = 0) uniform params { uvec4 u; };  // items, jobs, first span slot

void main() {
    uint i = work_index();
    if (i >= u.x) return;
    // The last job whose base is at most i.
    uint lo = 0u, hi = u.y - 1u;
    while (lo < hi) {
        uint mid = (lo + hi + 1u) >> 1;
        if (jobbase[mid] <= i) lo = mid; else hi = mid - 1u;
    }
    int p = jobpoly[lo];
    uint k = i - jobbase[lo];
    int r = polys[p].first_row + int(k);
    uint s = u.z + uint(polys[p].span_base) + 2u * k;
    spans[s] = span_record(p, r, 1, 0);
    spans[s + 1u] = span_record(p, r, 1, 0);

    precise float yc = float(r) + 0.5;
    float crossings[4];
    int n = 0;
    for (int e = 0; e < 4; ++e) {
        int f = (e + 1) & 3;
        float ay = polys[p].y[e], by = polys[p].y[f];
        if (ay == by) continue;
        bool a_top = ay < by;
        float top_x = a_top ? polys[p].x[e] : polys[p].x[f];
        float top_y = a_top ? ay : by;
        float bottom_x = a_top ? polys[p].x[f] : polys[p].x[e];
        float bottom_y = a_top ? by : ay;
        if (!(top_y <= yc && bottom_y > yc)) continue;
        precise float dx = bottom_x - top_x;
        precise float dy = bottom_y - top_y;
        precise float t = (yc - top_y) * dx;
        precise float x = exact_div(t, dy) + top_x;
        crossings[n++] = x;
    }
    for (int a = 1; a < n; ++a)
        for (int b = a; b > 0 && crossings[b] < crossings[b - 1]; --b) {
            float keep = crossings[b];
            crossings[b] = crossings[b - 1];
            crossings[b - 1] = keep;
        }
    for (int pair = 0; pair + 1 < n; pair += 2) {
        precise float left = crossings[pair] - 0.5;
        precise float right = crossings[pair + 1] - 0.5;
        float first = max(ceil(left), float(polys[p].clip_left));
        float last = min(ceil(right) - 1.0, float(polys[p].clip_right));
        if (!(first <= last)) continue;
        spans[s + uint(pair >> 1)] = span_record(p, r, int(first), int(last));
    }
}
