// The pairing of two logic frames' object slots into the blend tables, as
// presentation asks for it. Until pairing by runs of models, by camera
// motion and by records is in, slot i of the newer frame pairs with slot i of
// the older one when both draw the same model; a step where most objects
// find no partner counts as a cut. blend_pair is the one place to switch.
#include <algorithm>

#include "board/model1.h"

namespace {

std::array<float, 12> mix(const std::array<float, 12>& a, const std::array<float, 12>& b, double alpha) {
    std::array<float, 12> m;
    for (size_t k = 0; k < 12; ++k) m[k] = float(a[k] + (double(b[k]) - a[k]) * alpha);
    return m;
}

uint32_t model_id(const object_slot& s) { return s.models.empty() ? 0 : s.models[0]; }

} // namespace

void model1::blend_pair(const logic_frame& p, const logic_frame& c, double alpha) {
    const size_t n = c.slots.size();
    blend_matrices.assign(n, {});
    blend_from.assign(n, {});
    blend_to.assign(n, {});
    blend_valid.assign(n, 0);
    blend_lights.assign(n, {});
    blend_alpha = alpha;
    blend_cut = false;
    blend_zooms.clear();
    if ((alpha >= 1.0 && !ease_frames) || p.slots.empty()) return;

    const double a = std::clamp(alpha, 0.0, 1.0);
    for (const auto& [key, z] : c.view_zooms) {
        const auto q = p.view_zooms.find(key);
        if (q == p.view_zooms.end() || !q->second.steady || !z.steady) continue;
        blend_zooms[key] = {float(q->second.x + (double(z.x) - q->second.x) * a),
                            float(q->second.y + (double(z.y) - q->second.y) * a)};
    }

    int paired = 0, missing = 0;
    for (size_t u = 0; u < n; ++u) {
        const object_slot& to = c.slots[u];
        if (to.models.empty()) continue;
        if (u >= p.slots.size() || p.slots[u].models.empty() || model_id(p.slots[u]) != model_id(to)) {
            ++missing;
            continue;
        }
        const object_slot& from = p.slots[u];
        blend_from[u] = from.matrix;
        blend_to[u] = to.matrix;
        blend_matrices[u] = mix(from.matrix, to.matrix, alpha);
        blend_valid[u] = 1;
        if (from.has_light) blend_lights[u] = {from.light, 1.0f};
        ++paired;
    }
    blend_cut = missing > paired;
    blend_blended += paired;
    blend_unmatched += missing;
}
