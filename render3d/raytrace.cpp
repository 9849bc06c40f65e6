// The batch's ray-tracing hierarchy: built by median splits of the centroids
// into leaves of at most eight triangles, balanced by count so that its node
// array can be sized before the build, and traversed with a slab test and the
// Moller-Trumbore triangle test.
#include "render3d/raytrace.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <numeric>

#include <glm/geometric.hpp>

#include "video/row_pool.h"

namespace model1_raytrace {

namespace {

// The build splits the top levels in parallel from this many triangles on.
constexpr size_t parallel_from = 8192;
constexpr uint32_t leaf_size = 8;

bvh::box box_of(const triangle& t) {
    bvh::box b{t.corners[0], t.corners[0]};
    for (int k = 1; k < 3; ++k) {
        b.min = glm::min(b.min, t.corners[k]);
        b.max = glm::max(b.max, t.corners[k]);
    }
    return b;
}

// Half the surface area, in double.
double half_area(const gpu3d_rt_node& n) {
    const double dx = double(n.max[0]) - n.min[0], dy = double(n.max[1]) - n.min[1], dz = double(n.max[2]) - n.min[2];
    return dx * dy + dy * dz + dz * dx;
}

void set_box(gpu3d_rt_node& n, const bvh::box& b) {
    for (int k = 0; k < 3; ++k) {
        n.min[k] = b.min[k];
        n.max[k] = b.max[k];
    }
}

bvh::box node_box(const gpu3d_rt_node& n) {
    return {{n.min[0], n.min[1], n.min[2]}, {n.max[0], n.max[1], n.max[2]}};
}

bvh::box merge(const bvh::box& a, const bvh::box& b) { return {glm::min(a.min, b.min), glm::max(a.max, b.max)}; }

// The slab test: the node is entered when the ray's interval inside its box
// is not empty and ends beyond the surface-acne distance.
bool enters(const gpu3d_rt_node& n, glm::vec3 o, const ray_direction& d, float far_limit) {
    float near_t = 0.0f, far_t = far_limit;
    for (int k = 0; k < 3; ++k) {
        if (d.parallel[k]) {
            if (o[k] < n.min[k] || o[k] > n.max[k]) return false;
            continue;
        }
        const float t1 = (n.min[k] - o[k]) * d.inv[k];
        const float t2 = (n.max[k] - o[k]) * d.inv[k];
        near_t = std::max(near_t, std::min(t1, t2));
        far_t = std::min(far_t, std::max(t1, t2));
    }
    return near_t <= far_t && far_t > 1e-4f;
}

// Moller-Trumbore; the distance along d, or a negative value for no hit.
float intersect(const triangle& t, glm::vec3 o, glm::vec3 d) {
    const glm::vec3 e1 = t.corners[1] - t.corners[0], e2 = t.corners[2] - t.corners[0];
    const glm::vec3 p = glm::cross(d, e2);
    const float det = glm::dot(e1, p);
    if (!std::isfinite(det) || std::fabs(det) < 1e-8f) return -1.0f;
    const glm::vec3 s = o - t.corners[0];
    const float u = glm::dot(s, p) / det;
    if (!(u >= 0.0f && u <= 1.0f)) return -1.0f;
    const glm::vec3 q = glm::cross(s, e1);
    const float v = glm::dot(d, q) / det;
    if (!(v >= 0.0f) || !(u + v <= 1.0f)) return -1.0f;
    const float dist = glm::dot(e2, q) / det;
    if (!std::isfinite(dist) || !(dist > 1e-4f)) return -1.0f;
    return dist;
}

constexpr int stack_size = 64;

} // namespace

glm::vec3 centroid(const triangle& t) {
    return (t.corners[0] / 3.0f + t.corners[1] / 3.0f) + t.corners[2] / 3.0f;
}

bool usable(const triangle& t) {
    for (const glm::vec3& c : t.corners)
        if (!finite(c)) return false;
    const glm::vec3 n = glm::cross(t.corners[1] - t.corners[0], t.corners[2] - t.corners[0]);
    const float length2 = glm::dot(n, n);
    return length2 > 1e-12f && finite(centroid(t));
}

ray_direction::ray_direction(glm::vec3 d) {
    if (!finite(d)) return;
    dir = d;
    valid = glm::dot(d, d) >= 1e-12f;
    if (!valid) return;
    for (int k = 0; k < 3; ++k) {
        parallel[static_cast<size_t>(k)] = std::fabs(d[k]) < 1e-8f;
        if (!parallel[static_cast<size_t>(k)]) inv[k] = 1.0f / d[k];
    }
}

bvh::bvh(std::span<const triangle> input, build_way way) {
    source_count = input.size();
    for (size_t i = 0; i < input.size(); ++i) {
        const triangle& t = input[i];
        if (!usable(t)) continue;
        triangles.push_back(t);
        centroids.push_back(centroid(t));
        boxes.push_back(box_of(t));
        input_index.push_back(static_cast<uint32_t>(i));
    }
    const auto n = static_cast<uint32_t>(triangles.size());
    order.resize(n);
    std::iota(order.begin(), order.end(), 0u);
    if (n == 0) return;
    const uint32_t d = std::bit_ceil((n + leaf_size - 1) / leaf_size);
    nodes.assign(size_t{2} * d - 1, gpu3d_rt_node{});

    if (way == build_way::serial || (way == build_way::by_size && n < parallel_from)) {
        build_subtree(0, 0, n);
    } else {
        // The top three levels split one node per job, then every remaining
        // subtree is one job; the jobs write disjoint nodes and disjoint
        // ranges of the order, and each split sees exactly the range the
        // serial build would, so both give the same tree.
        struct range {
            uint32_t node, first, count;
        };
        std::vector<range> level{{0, 0, n}};
        // One job per listed range, running split_node or build_subtree.
        auto each_range = [&](void (bvh::*step)(uint32_t, uint32_t, uint32_t)) {
            parallel_jobs(
                static_cast<int32_t>(level.size()),
                [&](int32_t j) {
                    const range& r = level[size_t(j)];
                    (this->*step)(r.node, r.first, r.count);
                },
                "ray-tracing build");
        };
        for (int round = 0; round < 3; ++round) {
            each_range(&bvh::split_node);
            std::vector<range> next;
            for (const range& r : level) {
                const gpu3d_rt_node& node = nodes[r.node];
                if (node.count != 0) continue;
                const uint32_t half = r.count / 2;
                next.push_back({node.left, r.first, half});
                next.push_back({node.right, r.first + half, r.count - half});
            }
            level = std::move(next);
        }
        each_range(&bvh::build_subtree);
    }
    build_cost = cost();
}

void bvh::split_node(uint32_t i, uint32_t first, uint32_t count) {
    gpu3d_rt_node& node = nodes[i];
    box b = boxes[order[first]];
    for (uint32_t k = 1; k < count; ++k) b = merge(b, boxes[order[first + k]]);
    node = gpu3d_rt_node{};
    set_box(node, b);
    if (count <= leaf_size) {
        node.first = first;
        node.count = count;
        return;
    }
    glm::vec3 lo = centroids[order[first]], hi = lo;
    for (uint32_t k = 1; k < count; ++k) {
        lo = glm::min(lo, centroids[order[first + k]]);
        hi = glm::max(hi, centroids[order[first + k]]);
    }
    const glm::vec3 extent = hi - lo;
    const int axis = extent.x > extent.y && extent.x > extent.z ? 0 : extent.y > extent.z ? 1 : 2;
    // Ties by triangle index make the median, and so the tree, independent
    // of the selection algorithm.
    auto* range = order.data() + first;
    std::nth_element(range, range + count / 2, range + count, [&](uint32_t a, uint32_t b) {
        const float ca = centroids[a][axis], cb = centroids[b][axis];
        return ca < cb || (ca == cb && a < b);
    });
    node.left = 2 * i + 1;
    node.right = 2 * i + 2;
}

void bvh::build_subtree(uint32_t i, uint32_t first, uint32_t count) {
    split_node(i, first, count);
    const gpu3d_rt_node& node = nodes[i];
    if (node.count != 0) return;
    const uint32_t half = count / 2, left = node.left, right = node.right;
    build_subtree(left, first, half);
    build_subtree(right, first + half, count - half);
}

double bvh::cost() const {
    if (nodes.empty()) return 0.0;
    const double root = half_area(nodes[0]);
    if (!(root > 0.0)) return 0.0;
    double sum = 0.0;
    for (const gpu3d_rt_node& n : nodes) {
        if (n.count != 0) sum += double(n.count) * half_area(n);
        else if (n.left != 0) sum += half_area(n);
    }
    return sum / root;
}

bool bvh::refit(std::span<const triangle> input) {
    if (input.size() != source_count || nodes.empty()) return false;
    // The whole input is checked before anything changes, so a refused
    // refit leaves the hierarchy as it was.
    size_t kept = 0;
    for (size_t i = 0; i < input.size(); ++i) {
        if (!usable(input[i])) continue;
        if (kept >= triangles.size() || input_index[kept] != i) return false;
        ++kept;
    }
    if (kept != triangles.size()) return false;
    for (size_t k = 0; k < triangles.size(); ++k) {
        // The whole record is taken, not only the corners: the colour a
        // reflection sees follows the polygon's lighting from frame to frame.
        triangles[k] = input[input_index[k]];
        boxes[k] = box_of(triangles[k]);
    }
    for (size_t i = nodes.size(); i-- > 0;) {
        gpu3d_rt_node& n = nodes[i];
        if (n.count != 0) {
            box b = boxes[order[n.first]];
            for (uint32_t k = 1; k < n.count; ++k) b = merge(b, boxes[order[n.first + k]]);
            set_box(n, b);
        } else if (n.left != 0) {
            set_box(n, merge(node_box(nodes[n.left]), node_box(nodes[n.right])));
        }
    }
    return cost() <= 2.0 * build_cost;
}

bool bvh::update(std::span<const triangle> input) {
    const bool refitted = refit(input);
    if (!refitted) *this = bvh(input);
    return refitted;
}

bool bvh::occluded(glm::vec3 origin, glm::vec3 direction, unsigned skip_owner, float max_distance) const {
    return occluded(origin, ray_direction(direction), skip_owner, max_distance);
}

namespace {

// The traversal both queries share: nodes whose slab the ray enters within
// the far limit (read again at every node, so a nearest-hit search narrows
// it as it goes), inner nodes pushing left then right, so that the right
// child is visited first. `leaf` sees each leaf entered and returns true to
// stop.
template <class Leaf>
void traverse(const std::vector<gpu3d_rt_node>& nodes, glm::vec3 origin, const ray_direction& d,
              const float& far_limit, Leaf&& leaf) {
    uint32_t stack[stack_size];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const gpu3d_rt_node& n = nodes[stack[--top]];
        if (!enters(n, origin, d, far_limit)) continue;
        if (n.count != 0) {
            if (leaf(n)) return;
        } else {
            if (top < stack_size) stack[top++] = n.left;
            if (top < stack_size) stack[top++] = n.right;
        }
    }
}

} // namespace

bool bvh::occluded(glm::vec3 origin, const ray_direction& d, unsigned skip_owner, float max_distance) const {
    if (!finite(origin) || nodes.empty() || !(max_distance > 0.0f) || !d.valid) return false;
    bool hit_found = false;
    traverse(nodes, origin, d, max_distance, [&](const gpu3d_rt_node& n) {
        for (uint32_t k = 0; k < n.count; ++k) {
            const triangle& t = triangles[order[n.first + k]];
            if (t.lifted || t.owner == skip_owner) continue;
            const float dist = intersect(t, origin, d.dir);
            if (dist > 0.0f && dist < max_distance) return hit_found = true;
        }
        return false;
    });
    return hit_found;
}

hit bvh::nearest(glm::vec3 origin, glm::vec3 direction, unsigned skip_owner) const {
    hit best;
    const ray_direction d(direction);
    if (!finite(origin) || nodes.empty() || !d.valid) return best;
    float best_t = FLT_MAX;
    traverse(nodes, origin, d, best_t, [&](const gpu3d_rt_node& n) {
        for (uint32_t k = 0; k < n.count; ++k) {
            const triangle& t = triangles[order[n.first + k]];
            if (t.owner == skip_owner) continue;
            const float dist = intersect(t, origin, d.dir);
            if (!(dist > 0.0f) || !(dist < best_t)) continue;
            best_t = dist;
            const glm::vec3 face = glm::cross(t.corners[1] - t.corners[0], t.corners[2] - t.corners[0]);
            best = {true, dist, t.owner, t.one_sided && glm::dot(face, d.dir) > 0.0f ? 0x202020u : t.colour};
        }
        return false;
    });
    return best;
}

void bvh::append_gpu(std::vector<gpu3d_rt_node>& out_nodes, std::vector<gpu3d_rt_triangle>& out_triangles) const {
    out_nodes.insert(out_nodes.end(), nodes.begin(), nodes.end());
    out_triangles.reserve(out_triangles.size() + order.size());
    for (uint32_t k : order) {
        const triangle& t = triangles[k];
        gpu3d_rt_triangle g;
        for (int c = 0; c < 3; ++c)
            for (int a = 0; a < 3; ++a) g.corners[3 * c + a] = t.corners[static_cast<size_t>(c)][a];
        g.owner = t.owner;
        g.flags = (t.colour & 0xFFFFFFu) | uint32_t{t.one_sided} << 24 | uint32_t{t.lifted} << 25;
        out_triangles.push_back(g);
    }
}

} // namespace model1_raytrace
