// Receivers, lamps and the colour rules of ray-traced shading. A receiver
// finds the view-space point under a pixel from the pixel's position in its
// screen triangles (perspective-correct weights), and every ray leaves that
// point slightly off the surface so that it does not hit the surface itself.
#include "render3d/receiver.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <glm/geometric.hpp>

namespace model1_raytrace {

namespace {

// Screen weights may stray this far outside a triangle and still count, so
// that pixel centres on a shared edge find one of the two triangles.
constexpr float edge_tolerance = 0.01f;

// Expects a unit normal. The offset grows with distance because float precision falls with it: a
// point 100 units away moves by 0.01, while anything nearer than 20 units gets the floor of 0.002.
glm::vec3 offset_point(glm::vec3 point, glm::vec3 normal) {
    const float eps = std::max(glm::length(point) * 1e-4f, 0.002f);
    return point + normal * eps;
}

// Lamps light the surface within this distance, fading with its square.
constexpr float lamp_reach = 16.0f;

uint32_t channel(uint32_t c, int shift) { return (c >> shift) & 0xFF; }

} // namespace

// Splits the quad along the diagonal from corner 0 to corner 2 and precomputes what surface()
// needs for each half. A half that fails the checks is left without an inverse determinant, which
// is how surface() knows to pass over it, so one bad half doesn't disable the other.
receiver::receiver(const std::array<glm::vec3, 4>& corners, const std::array<glm::vec2, 4>& screen, glm::vec3 light_dir,
                   unsigned owner_index, glm::vec3 reflect)
    : light(light_dir), owner(owner_index) {
    const float length = glm::length(reflect);
    // A zero or non-finite vector leaves reflect_normal unset, and reflected() then falls back on
    // the half's geometric normal.
    if (std::isfinite(length) && length > 1e-6f) reflect_normal = reflect / length;
    constexpr int pick[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int t = 0; t < 2; ++t) {
        part& p = parts[static_cast<size_t>(t)];
        for (int k = 0; k < 3; ++k) {
            p.corners[static_cast<size_t>(k)] = corners[static_cast<size_t>(pick[t][k])];
            p.screen[static_cast<size_t>(k)] = screen[static_cast<size_t>(pick[t][k])];
        }
        p.edge1 = p.screen[1] - p.screen[0];
        p.edge2 = p.screen[2] - p.screen[0];
        // Twice the signed screen area. Either sign is accepted, because dividing by it in
        // surface() gives positive weights inside the triangle for both windings.
        const float det = p.edge1.x * p.edge2.y - p.edge1.y * p.edge2.x;
        const glm::vec3 n = glm::cross(p.corners[1] - p.corners[0], p.corners[2] - p.corners[0]);
        const float n_length = glm::length(n);
        // surface() divides by each corner's depth, so a half that touches or crosses the eye
        // plane can't be used.
        const bool in_front = p.corners[0].z > 0.0f && p.corners[1].z > 0.0f && p.corners[2].z > 0.0f;
        if (!std::isfinite(det) || std::fabs(det) < 1e-6f || !std::isfinite(n_length) || n_length < 1e-6f || !in_front)
            continue;
        p.normal = n / n_length;
        // Turns the normal towards the eye at the origin, so that offset_point() moves to the
        // visible side. For a corner at (0,0,10) a normal of (0,0,1) becomes (0,0,-1). This must
        // come before the lit test, which depends on the sign.
        if (glm::dot(p.normal, -p.corners[0]) < 0.0f) p.normal = -p.normal;
        p.inverse_determinant = 1.0f / det;
        p.lit = glm::dot(light.dir, p.normal) > 1e-4f;
    }
}

bool receiver::surface(float x, float y, glm::vec3& point, glm::vec3& normal, bool for_shadow) const {
    for (const part& p : parts) {
        if (p.inverse_determinant == 0.0f || (for_shadow && !p.lit)) continue;
        const glm::vec2 d = glm::vec2(x, y) - p.screen[0];
        const float r = p.inverse_determinant;
        const float a = r * (d.x * p.edge2.y - d.y * p.edge2.x);
        const float b = r * (p.edge1.x * d.y - p.edge1.y * d.x);
        // Written as a negated condition so that NaN weights are rejected as well.
        if (!(a >= -edge_tolerance && b >= -edge_tolerance && a + b <= 1.0f + edge_tolerance)) continue;
        // Depth isn't linear across the screen, so the weights are divided by z and normalised by
        // h. Halfway between corners at z 10 and z 30 this gives z = 15, not 20.
        const float w0 = (1.0f - a - b) / p.corners[0].z, w1 = a / p.corners[1].z, w2 = b / p.corners[2].z;
        const float h = w0 + w1 + w2;
        if (!(h > 0.0f) || !std::isfinite(h)) continue;
        point = (w0 * p.corners[0] + w1 * p.corners[1] + w2 * p.corners[2]) / h;
        normal = p.normal;
        return true;
    }
    return false;
}

// False also for a pixel on no usable half or on one turned from the light. The light is a
// direction without a position, hence the unlimited distance. Skipping by owner leaves out both
// triangles of the polygon itself.
bool receiver::shadowed(const bvh& scene, float x, float y) const {
    glm::vec3 point, normal;
    if (!surface(x, y, point, normal, true)) return false;
    return scene.occluded(offset_point(point, normal), light, owner, FLT_MAX);
}

// An empty result means no surface or no hit, which keeps it distinct from a black reflection.
std::optional<uint32_t> receiver::reflected(const bvh& scene, float x, float y) const {
    glm::vec3 point, normal;
    if (!surface(x, y, point, normal, false)) return std::nullopt;
    const float distance = glm::length(point);
    if (!std::isfinite(distance) || distance < 1e-6f) return std::nullopt;
    const glm::vec3 v = point / distance;
    const bool own_normal = reflect_normal != glm::vec3(0.0f);
    const glm::vec3 n = own_normal ? reflect_normal : normal;
    // The ray starts off the geometric normal even when reflect_normal steers it, since the start
    // has to clear the real surface. A view ray (0,0,1) on a normal (0,0,-1) returns as (0,0,-1);
    // the sign of n makes no difference.
    const hit h = scene.nearest(offset_point(point, normal), v - 2.0f * glm::dot(v, n) * n, owner);
    if (!h.found) return std::nullopt;
    return h.colour;
}

// Adds up the visible lamps without an upper limit; local_light_color() clamps the sum. A lamp of
// weight 0.5 straight ahead at distance 8 gives 1 x 1.0 x 0.5 x 0.5 = 0.25.
float receiver::local_illumination(const bvh& scene, std::span<const local_light> lights, float x, float y) const {
    glm::vec3 point, normal;
    if (lights.empty() || !surface(x, y, point, normal, false)) return 0.0f;
    const glm::vec3 o = offset_point(point, normal);
    float strength = 0.0f;
    for (const local_light& lamp : lights) {
        if (lamp.owner == owner) continue;
        const glm::vec3 to = lamp.position - o;
        const float d = glm::length(to);
        if (!(d > 1e-4f && d < lamp_reach)) continue;
        const glm::vec3 l = to / d;
        const float facing = glm::dot(normal, l);
        // The cheap facing test comes first and saves the ray. The ray ends at the lamp, so
        // geometry behind the lamp doesn't block it.
        if (!(facing > 0.0f) || scene.occluded(o, l, owner, d)) continue;
        const float fade = 1.0f - d / lamp_reach;
        strength += facing * (2.0f * lamp.weight) * fade * fade;
    }
    return strength;
}

gpu3d_rt_receiver receiver::gpu_data(unsigned batch, unsigned mode, bool has_local_lights) const {
    gpu3d_rt_receiver g;
    std::memset(&g, 0, sizeof g);
    for (size_t t = 0; t < 2; ++t) {
        const part& p = parts[t];
        gpu3d_rt_receiver::half& h = g.triangles[t];
        for (size_t k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) h.corners[3 * k + size_t(a)] = p.corners[k][a];
        h.screen_corner[0] = p.screen[0].x;
        h.screen_corner[1] = p.screen[0].y;
        h.screen_edge1[0] = p.edge1.x;
        h.screen_edge1[1] = p.edge1.y;
        h.screen_edge2[0] = p.edge2.x;
        h.screen_edge2[1] = p.edge2.y;
        for (int a = 0; a < 3; ++a) h.normal[a] = p.normal[a];
        // Shadows alone don't need a half that faces away from the light, so its inverse
        // determinant is sent as zero, matching the for_shadow test in surface(). In mode 1
        // without lamps an unlit half is switched off; in mode 3 it stays.
        const bool wanted = (mode & 6) != 0 || has_local_lights || p.lit;
        h.inverse_determinant = wanted ? p.inverse_determinant : 0.0f;
    }
    g.owner = owner;
    g.batch = batch;
    g.mode = mode;
    for (int a = 0; a < 3; ++a) g.reflect_normal[a] = reflect_normal[a];
    return g;
}

// The node and triangle offsets are needed because append_gpu() leaves indices counting from the
// hierarchy's own start. Lamps beyond max_local_lights are cut off.
gpu3d_rt_batch gpu_batch(glm::vec3 light, int32_t first_node, int32_t first_triangle, int32_t node_count,
                         std::span<const local_light> lamps) {
    gpu3d_rt_batch b{};
    for (int a = 0; a < 3; ++a) b.light[a] = light[a];
    b.first_node = first_node;
    b.first_triangle = first_triangle;
    b.node_count = node_count;
    const size_t count = std::min(lamps.size(), max_local_lights);
    b.light_count = static_cast<int32_t>(count);
    // Gives the slots beyond light_count a defined weight; the real lamps must be copied after
    // this.
    for (size_t i = 0; i < max_local_lights; ++i) b.lights[i].weight = 1.0f;
    for (size_t i = 0; i < count; ++i) b.lights[i] = lamps[i];
    return b;
}

// Walks the triangles in pairs. An ungrouped lamp polygon becomes a light of its own, grouped ones
// are averaged into one light per group, and the list is then cut to the limit.
std::vector<local_light> local_lights(std::span<const triangle> triangles) {
    std::vector<local_light> singles;
    struct group_sum {
        int32_t group;
        glm::vec3 centroids{0.0f};
        float weights = 0.0f;
        int pairs = 0;
        uint32_t owner = 0;
    };
    std::vector<group_sum> groups;
    // Comparing i + 1 avoids the unsigned wrap that size() - 1 would have on an empty list, and
    // ignores an odd last triangle.
    for (size_t i = 0; i + 1 < triangles.size(); i += 2) {
        const triangle& a = triangles[i];
        const triangle& b = triangles[i + 1];
        // A NaN weight counts as a lamp's; its light is dropped below.
        if (a.weight == 0.0f || b.weight == 0.0f || a.owner != b.owner) continue;
        const glm::vec3 n = glm::cross(a.corners[1] - a.corners[0], a.corners[2] - a.corners[0]);
        const float length = glm::length(n);
        if (!std::isfinite(length) || length < 1e-6f) continue;
        if (a.group == -1) {
            // The first triangle's corners and the second's last one are the polygon's four. The
            // light stands 0.15 along the winding normal, clear of the polygon's plane.
            const glm::vec3 middle = (a.corners[0] + a.corners[1] + a.corners[2] + b.corners[2]) / 4.0f;
            const local_light lamp{middle + 0.15f * (n / length), a.owner, a.weight};
            if (finite(lamp.position) && std::isfinite(lamp.weight)) singles.push_back(lamp);
            continue;
        }
        if (a.group != b.group) continue;
        // Groups stay in order of first appearance. The light takes the owner of its first
        // polygon, which local_illumination() compares with the receiver's.
        auto found = std::find_if(groups.begin(), groups.end(), [&](const group_sum& g) { return g.group == a.group; });
        if (found == groups.end()) {
            groups.push_back({a.group});
            groups.back().owner = a.owner;
            found = groups.end() - 1;
        }
        found->centroids += centroid(a);
        found->weights += a.weight;
        ++found->pairs;
    }
    std::vector<local_light> lights = std::move(singles);
    for (const group_sum& g : groups) {
        // The division can't be by zero: a group is created only by a pair that is then counted.
        // Weights 0.2, 0.4 and 0.6 give a light of 0.4.
        const local_light lamp{g.centroids / float(g.pairs), g.owner, g.weights / float(g.pairs)};
        if (finite(lamp.position) && std::isfinite(lamp.weight)) lights.push_back(lamp);
    }
    if (lights.size() > max_local_lights) {
        // Beyond the limit the lamps nearest the eye are kept, and equal distances keep their
        // order so the choice is repeatable. Non-finite positions were dropped earlier, as NaN
        // would break the ordering the sort relies on.
        std::stable_sort(lights.begin(), lights.end(), [](const local_light& a, const local_light& b) {
            return glm::dot(a.position, a.position) < glm::dot(b.position, b.position);
        });
        lights.resize(max_local_lights);
    }
    return lights;
}

// Scales the channels by 128/255, rounded to nearest by the 127, and keeps the top byte: 200
// becomes 25727 / 255 = 100.
uint32_t shadow_color(uint32_t c) {
    auto dark = [&](int shift) { return ((channel(c, shift) * 128 + 127) / 255) << shift; };
    return (c & 0xFF000000u) | dark(16) | dark(8) | dark(0);
}

uint32_t local_light_color(uint32_t c, float strength) {
    // NaN is tested separately because clamp would pass it on, and converting it to an integer is
    // undefined. Strength 0.5 adds 50 to red, 41 to green and 4 to blue, each stopping at 255.
    const float s = std::isnan(strength) ? 0.0f : std::clamp(strength, 0.0f, 1.0f);
    auto gain = [&](int shift, float scale) {
        const uint32_t v = channel(c, shift) + static_cast<uint32_t>(std::trunc(scale * s + 0.5f));
        return std::min(v, 255u) << shift;
    };
    return (c & 0xFF000000u) | gain(16, 100.0f) | gain(8, 82.0f) | gain(0, 8.0f);
}

// Mixes c towards r by w / 255; w = 0 returns c exactly and w = 255 takes all of r's colour. The
// limit on w keeps the unsigned 255 - w from wrapping. Channels 100 and 200 at w = 64 give 32027 /
// 255 = 125.
uint32_t reflection_color(uint32_t c, uint32_t r, uint32_t w) {
    w = std::min(w, 255u);
    auto mix = [&](int shift) {
        return ((channel(c, shift) * (255 - w) + channel(r, shift) * w + 127) / 255) << shift;
    };
    return (c & 0xFF000000u) | mix(16) | mix(8) | mix(0);
}

} // namespace model1_raytrace
