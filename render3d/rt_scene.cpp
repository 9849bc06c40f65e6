// The machine's side of ray tracing: one hierarchy per batch of a picture,
// kept and refitted across pictures for the first batches, and the light
// direction the picture's rays are traced towards.
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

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
    glm::vec3 l(v->light[0], v->light[1], v->light[2]);
    if (playback_machine && drawing_blend && blend_camera_valid && (!ease_frames || stop_drawn)) {
        // The light turns with the blended camera: back out of the shown
        // frame's camera, into the blend's. Nine floats are three columns.
        const logic_frame& shown = ease_frames ? previous_frame : current_frame;
        const glm::mat3 a(shown.camera[0], shown.camera[1], shown.camera[2], shown.camera[3], shown.camera[4],
                          shown.camera[5], shown.camera[6], shown.camera[7], shown.camera[8]);
        const auto& b9 = blend_camera_rotation;
        const glm::mat3 b(b9[0], b9[1], b9[2], b9[3], b9[4], b9[5], b9[6], b9[7], b9[8]);
        l = b * glm::inverse(a) * l;
    }
    const glm::vec3 p(v->yaw_cos * l.x - v->yaw_sin * l.z, l.y, v->yaw_sin * l.x + v->yaw_cos * l.z);
    glm::vec3 d = -p;
    if (replay_view_active) {
        // Through the broadcast camera, with the yaw taken off and put back.
        const glm::vec3 q(v->yaw_cos * d.x + v->yaw_sin * d.z, d.y, -v->yaw_sin * d.x + v->yaw_cos * d.z);
        const auto& r = replay_view.rows;
        const glm::vec3 t(r[0][0] * q.x + r[0][1] * q.y + r[0][2] * q.z, r[1][0] * q.x + r[1][1] * q.y + r[1][2] * q.z,
                          r[2][0] * q.x + r[2][1] * q.y + r[2][2] * q.z);
        d = glm::vec3(v->yaw_cos * t.x - v->yaw_sin * t.z, t.y, v->yaw_sin * t.x + v->yaw_cos * t.z);
    } else if (look_back && !free_cam) {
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
