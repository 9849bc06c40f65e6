// The machine's side of ray tracing: one hierarchy per batch of a picture,
// kept and refitted across pictures for the first batches, and the light
// direction the picture's rays are traced towards.
#include <cmath>

#include <glm/geometric.hpp>

#include "board/model1.h"

namespace {
// Batches past this many in one picture get a hierarchy of their own that
// is not kept: a game that draws many small batches would otherwise keep
// a hierarchy for each.
constexpr uint64_t kept_batches = 4;
} // namespace

model1_raytrace::bvh* model1::rt_scene(std::optional<model1_raytrace::bvh>& scratch) {
    const uint64_t k = rt_scene_calls++;
    if (k >= kept_batches) {
        scratch.emplace(scene_triangles);
        return &*scratch;
    }
    if (k < rt_scenes.size()) {
        rt_scenes[k].update(scene_triangles);
        return &rt_scenes[k];
    }
    // Room for every kept batch at once: a batch's hierarchy stays where it
    // is while later batches are added.
    rt_scenes.reserve(kept_batches);
    rt_scenes.emplace_back(scene_triangles);
    return &rt_scenes.back();
}

glm::vec3 model1::rt_light(const view_t* v) const {
    const glm::vec3 l(v->light[0], v->light[1], v->light[2]);
    const glm::vec3 p(v->yaw_cos * l.x - v->yaw_sin * l.z, l.y, v->yaw_sin * l.x + v->yaw_cos * l.z);
    glm::vec3 d = -p;
    if (look_back && !free_cam) {
        // The rear view turns the scene half a turn about the rear axis.
        const glm::vec3 a(rear_axis[0], rear_axis[1], rear_axis[2]);
        d = p - 2.0f * glm::dot(p, a) * a;
    }
    if (free_cam) {
        const std::array<float, 12>& f = free_cam_matrix;
        d = glm::vec3(f[0] * d.x + f[1] * d.y + f[2] * d.z, f[3] * d.x + f[4] * d.y + f[5] * d.z,
                      f[6] * d.x + f[7] * d.y + f[8] * d.z);
    }
    const float length = glm::length(d);
    if (!std::isfinite(length) || !(length > 1e-6f)) return glm::vec3(0.0f);
    return d / length;
}
