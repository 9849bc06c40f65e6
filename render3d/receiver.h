#pragma once
// A polygon that receives ray-traced effects: for a pixel it covers, where
// the point under the pixel lies in view space, whether that point is in
// shadow, how much light the scene's lamps give it and what it reflects;
// the lamps picked from the scene triangles; and the colour rules that turn
// the answers into pixels.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "render3d/raytrace.h"

// A receiver as the GPU reads it (176 bytes, little-endian).
struct gpu3d_rt_receiver {
    struct half {
        float corners[9];
        float screen_corner[2];
        float screen_edge1[2];
        float screen_edge2[2];
        float normal[3];
        float inverse_determinant;  // 0 where the GPU need not look at it
    };
    half triangles[2];
    uint32_t owner;
    uint32_t batch;
    uint32_t mode;  // bit 0 shadows, bit 1 strong reflection, bit 2 weak reflection
    float reflect_normal[3];
};
static_assert(sizeof(gpu3d_rt_receiver::half) == 76 && sizeof(gpu3d_rt_receiver) == 176 &&
              offsetof(gpu3d_rt_receiver, owner) == 152 && offsetof(gpu3d_rt_receiver, reflect_normal) == 164);

namespace model1_raytrace {

// A lamp: a polygon, or an object's group of polygons, that lights its
// surroundings.
struct local_light {
    glm::vec3 position{0.0f};
    uint32_t owner = 0;  // the lamp polygon's triangle-pair index
    float weight = 0.0f;
};
static_assert(sizeof(local_light) == 20);

// At most this many lamps light a batch: the nearest to the eye.
constexpr size_t max_local_lights = 64;

} // namespace model1_raytrace

// A batch's ray-tracing data as the GPU reads it (1308 bytes, little-endian):
// its light, where its hierarchy starts in the frame's node and triangle
// arrays, and its lamps. Unused lamp entries are zero with weight 1.
struct gpu3d_rt_batch {
    float light[3];
    int32_t first_node;
    int32_t first_triangle;
    int32_t node_count;   // nodes the batch's hierarchy added; 0 without one
    int32_t light_count;
    model1_raytrace::local_light lights[model1_raytrace::max_local_lights];
};
static_assert(sizeof(gpu3d_rt_batch) == 1308 && offsetof(gpu3d_rt_batch, first_node) == 12 &&
              offsetof(gpu3d_rt_batch, light_count) == 24 && offsetof(gpu3d_rt_batch, lights) == 28 &&
              std::is_trivially_copyable_v<gpu3d_rt_batch>);

namespace model1_raytrace {

// The GPU record of a batch; at most the first 64 lamps are kept.
gpu3d_rt_batch gpu_batch(glm::vec3 light, int32_t first_node, int32_t first_triangle, int32_t node_count,
                         std::span<const local_light> lamps);

class receiver {
public:
    receiver(const std::array<glm::vec3, 4>& corners, const std::array<glm::vec2, 4>& screen, glm::vec3 light,
             unsigned owner, glm::vec3 reflect_normal);

    // The point under pixel centre (x, y) and its surface normal; false
    // when neither triangle holds it (a shadow query looks only at
    // triangles that face the light).
    bool surface(float x, float y, glm::vec3& point, glm::vec3& normal, bool for_shadow) const;
    bool shadowed(const bvh& scene, float x, float y) const;
    std::optional<uint32_t> reflected(const bvh& scene, float x, float y) const;
    float local_illumination(const bvh& scene, std::span<const local_light> lights, float x, float y) const;
    gpu3d_rt_receiver gpu_data(unsigned batch, unsigned mode, bool has_local_lights) const;

    struct part {
        std::array<glm::vec3, 3> corners{};
        std::array<glm::vec2, 3> screen{};
        glm::vec2 edge1{0.0f}, edge2{0.0f};
        glm::vec3 normal{0.0f};         // unit, facing the eye
        float inverse_determinant = 0;  // 0: unusable
        bool lit = false;               // faces the light
    };
    std::array<part, 2> parts;  // corners (0, 1, 2) and (0, 2, 3)
    glm::vec3 reflect_normal{0.0f};
    ray_direction light;
    unsigned owner = 0;
};

// Results of one polygon's queries at half resolution: the four pixels of a
// 2 x 2 block share one query. Entry x / 2 holds the result of row pair y / 2.
template <class T>
struct half_cache {
    std::vector<int32_t> keys;
    std::vector<T> results;
    explicit half_cache(int picture_width)
        : keys(static_cast<size_t>((picture_width + 1) / 2), -1), results(keys.size()) {}
    template <class Query>
    T get(int x, int y, Query&& query) {
        const size_t i = static_cast<size_t>(x / 2);
        if (keys[i] != y / 2) {
            results[i] = query();
            keys[i] = y / 2;
        }
        return results[i];
    }
};

std::vector<local_light> local_lights(std::span<const triangle> triangles);

uint32_t shadow_color(uint32_t colour);
uint32_t local_light_color(uint32_t colour, float strength);
uint32_t reflection_color(uint32_t colour, uint32_t reflected, uint32_t weight);

} // namespace model1_raytrace
