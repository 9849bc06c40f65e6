#pragma once
// Crack-closing steps. A blended picture draws every object between two logic
// frames, so level surfaces of neighbouring objects that met at a common
// edge open into gaps or steps. Each such model's open edges (edges of its
// nearly level polygons that nothing else in the model closes) are found
// once; every drawn instance turns them into step records in view space, and
// at the flush the records of different instances that now lie one behind
// the other are bridged by a step polygon drawn behind the rest of the batch.
#include <array>
#include <cstdint>
#include <vector>

namespace render3d {

using vec3 = std::array<float, 3>;

// An open edge of a model, in model space.
struct edge_t {
    vec3 start{}, end{};  // the ends of the open piece
    vec3 centre{};        // the mean of the polygon's four corners
    vec3 normal{};        // the polygon's normal, normalised
    int32_t polygon = 0;  // the polygon's index over all records walked
};

// One open edge of one drawn instance, in view space.
struct step_t {
    vec3 start{}, end{}, centre{};
    vec3 down{};             // unit reversed normal of the polygon
    float tolerance = 0.0f;  // twice the object's scale in view space
    int64_t colour = -1;     // 0xRRGGBB of the polygon in this instance; -1: none recorded
    uint32_t group = 0;      // the instance's number
    int32_t polygon = 0;
    bool foreground = false;
};

// Two records to bridge: u is the lower-numbered one, sep how far v lies
// along u's `down`, [t0, t1] the overlap along u's edge from its start.
struct step_pair {
    uint32_t u = 0, v = 0;
    float sep = 0.0f, t0 = 0.0f, t1 = 0.0f;
    bool operator==(const step_pair&) const = default;
};

// The open edges of the model at word `index` of `memory` (`count` words),
// walking at most `size` polygon records.
std::vector<edge_t> find_open_edges(const float* memory, unsigned index, unsigned long count, unsigned size);

// The pairs to bridge, in drawing order: each record looks up only records
// of nearly the same direction, line and position through a sorted key list.
std::vector<step_pair> pair_steps(const std::vector<step_t>& steps);
// The same pairs with every record compared with every other: the reference
// the keyed lookup must agree with.
std::vector<step_pair> pair_steps_everywhere(const std::vector<step_t>& steps);

} // namespace render3d
