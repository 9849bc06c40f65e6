#pragma once
// The scene that ray-traced shadows, reflections and local lights are traced
// against: the triangles of the polygons drawn in one batch, a bounding-volume
// hierarchy over them with its two ray queries (any hit for shadows and light
// visibility, nearest hit for reflections), refitting of a kept hierarchy
// from frame to frame, and the GPU form of nodes and triangles that a GPU
// back end traverses with the same rules. Everything is in view space (the
// eye at the origin).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <glm/vec3.hpp>
#include <cmath>

// One hierarchy node, also the GPU's node record (40 bytes, little-endian).
// The tree is implicit: node i has children 2i + 1 and 2i + 2.
struct gpu3d_rt_node {
    float min[3] = {};
    float max[3] = {};
    uint32_t first = 0;  // leaves: first index in the hierarchy's triangle order
    uint32_t count = 0;  // leaves: triangles; 0 for an inner node
    uint32_t left = 0;   // inner nodes: child indices; 0 for leaves
    uint32_t right = 0;
};
static_assert(sizeof(gpu3d_rt_node) == 40 && offsetof(gpu3d_rt_node, first) == 24 &&
              offsetof(gpu3d_rt_node, right) == 36);

// A triangle as the GPU reads it (44 bytes, little-endian).
struct gpu3d_rt_triangle {
    float corners[9] = {};
    uint32_t owner = 0;
    uint32_t flags = 0;  // colour (bits 0-23) | one_sided << 24 | lifted << 25
};
static_assert(sizeof(gpu3d_rt_triangle) == 44 && offsetof(gpu3d_rt_triangle, owner) == 36 &&
              offsetof(gpu3d_rt_triangle, flags) == 40);

namespace model1_raytrace {

// One scene triangle; every polygon gives two, which stand at entries
// 2 x owner and 2 x owner + 1 of the scene list.
struct triangle {
    std::array<glm::vec3, 3> corners{};
    uint32_t owner = 0;        // the polygon's triangle-pair index
    uint32_t colour = 0;       // 0xRRGGBB seen by reflection rays
    bool one_sided = false;    // seen from behind it reflects 0x202020
    bool lifted = false;       // moved off its surface; casts no shadow
    float weight = 0.0f;       // non-zero: the polygon is a local light
    int32_t group = -1;        // the object's first triangle when its lamps form one light
};
static_assert(sizeof(triangle) == 56);

// Finite corners, a non-degenerate area and a finite centroid.
bool usable(const triangle& t);
glm::vec3 centroid(const triangle& t);

// A ray direction with what the slab test needs precomputed.
struct ray_direction {
    glm::vec3 dir{0.0f};
    glm::vec3 inv{0.0f};  // 1 / component where not parallel
    std::array<bool, 3> parallel{};
    bool valid = false;

    ray_direction() = default;
    explicit ray_direction(glm::vec3 d);
};

struct hit {
    bool found = false;
    float distance = 0.0f;
    uint32_t owner = 0;
    uint32_t colour = 0;
};

class bvh {
public:
    struct box {
        glm::vec3 min{0.0f}, max{0.0f};
    };

    // How the tree is built; both ways give the same tree. by_size splits
    // the top levels in parallel from 8192 usable triangles on.
    enum class build_way { by_size, serial, parallel };

    bvh() = default;
    explicit bvh(std::span<const triangle> input, build_way way = build_way::by_size);

    // Moves the kept triangles to the input's positions and recomputes the
    // boxes without changing the tree. False when the input no longer has
    // the shape it was built from, or the refitted tree costs more than
    // twice the built one.
    bool refit(std::span<const triangle> input);
    // Refit, or a fresh build in place when the refit fails; the refit's result.
    bool update(std::span<const triangle> input);
    double cost() const;

    bool occluded(glm::vec3 origin, const ray_direction& d, unsigned skip_owner, float max_distance) const;
    bool occluded(glm::vec3 origin, glm::vec3 direction, unsigned skip_owner, float max_distance) const;
    hit nearest(glm::vec3 origin, glm::vec3 direction, unsigned skip_owner) const;

    // Appends the nodes unchanged and the triangles in the hierarchy's
    // order; indices count from this hierarchy's own first entries.
    void append_gpu(std::vector<gpu3d_rt_node>& out_nodes, std::vector<gpu3d_rt_triangle>& out_triangles) const;

    size_t source_count = 0;  // triangles it was built from, usable or not
    double build_cost = 0.0;
    std::vector<triangle> triangles;     // the usable ones, in input order
    std::vector<glm::vec3> centroids;
    std::vector<box> boxes;
    std::vector<uint32_t> input_index;   // each usable triangle's index in the input
    std::vector<uint32_t> order;         // permuted by the build; leaves take runs of it
    std::vector<gpu3d_rt_node> nodes;

private:
    // Sets node i over order[first, first + count) and, for an inner node,
    // partitions the range for its children.
    void split_node(uint32_t i, uint32_t first, uint32_t count);
    void build_subtree(uint32_t i, uint32_t first, uint32_t count);
};

inline bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace model1_raytrace
