// Record pairing. Records say which game object a slot draws, but not every
// object has one: record 1 marks objects written by known code outside the
// record range, which stand still in the world unless the camera motion says
// otherwise, and the HUD and foreground objects keep their list order.
#include "blend/record_pairing.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <utility>

#include "blend/slot_pairing.h"

namespace {

constexpr matrix4 identity4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Beyond this many world units a record's object has not moved, it is
// another one: the pair is dropped.
constexpr float same_object_reach = 20.0f;

bool listed(const std::vector<uint32_t>& ids, uint32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

float distance3(const matrix4& a, const matrix4& b) {
    const float dx = a[12] - b[12], dy = a[13] - b[13], dz = a[14] - b[14];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Slot indices with models, by record id, ascending.
std::map<int32_t, std::vector<size_t>> record_groups(const logic_frame& f) {
    std::map<int32_t, std::vector<size_t>> groups;
    for (size_t i = 0; i < f.slots.size(); ++i)
        if (!f.slots[i].models.empty()) groups[f.slots[i].record].push_back(i);
    return groups;
}

} // namespace

std::optional<matrix4> inverse4(const matrix4& m) {
    // Cofactors of the column-major matrix, in double so that a badly scaled
    // camera loses little.
    double a[16];
    for (int i = 0; i < 16; ++i) a[i] = m[i];
    double inv[16];
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
             a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
             a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
             a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
              a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
             a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
             a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
             a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
              a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
             a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
              a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
              a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
             a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
              a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
    const double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    // A singular matrix (or one holding NaN or infinity) has no inverse worth
    // drawing with: dividing by its determinant would spread NaN.
    if (!std::isfinite(det) || det == 0.0) return std::nullopt;
    matrix4 r{};
    for (int i = 0; i < 16; ++i) r[i] = float(inv[i] / det);
    return r;
}

void pair_records(const std::vector<uint32_t>& foreground_objects, const logic_frame& f0, const logic_frame& f1,
                  record_pairing& out) {
    const size_t n = f1.slots.size();
    out.partners.assign(n, -1);
    out.from_matrices.assign(n, identity4);
    out.from_valid.assign(n, 0);
    std::vector<int32_t>& partners = out.partners;

    const matrix4 cam0 = camera_matrix4(f0.camera), cam1 = camera_matrix4(f1.camera);
    const std::optional<matrix4> inv0 = inverse4(cam0), inv1 = inverse4(cam1);
    if (!inv0 || !inv1) return;
    auto m_of = [](const object_slot& s) { return camera_matrix4(s.matrix); };
    auto foreground = [&](const object_slot& s) { return listed(foreground_objects, slot_model_id(s)); };
    auto ordered = [&](const object_slot& s) { return s.hud || (!s.models.empty() && foreground(s)); };

    // Record groups: a record drawn by as many slots as before keeps its
    // order; otherwise each model finds its own kind within the group.
    const auto groups0 = record_groups(f0), groups1 = record_groups(f1);
    for (const auto& [record, g1] : groups1) {
        const auto it = groups0.find(record);
        if (it == groups0.end()) continue;
        const std::vector<size_t>& g0 = it->second;
        if (record >= 2 && g0.size() == g1.size()) {
            for (size_t k = 0; k < g1.size(); ++k) partners[g1[k]] = int32_t(g0[k]);
            continue;
        }
        std::unordered_map<uint32_t, std::vector<size_t>> by_model;
        for (size_t s : g0) by_model[slot_model_id(f0.slots[s])].push_back(s);
        std::unordered_map<uint32_t, size_t> met;
        for (size_t s : g1) {
            const uint32_t model = slot_model_id(f1.slots[s]);
            const size_t k = met[model]++;
            const auto m = by_model.find(model);
            if (m != by_model.end() && k < m->second.size()) partners[s] = int32_t(m->second[k]);
        }
    }

    // The HUD and the foreground keep their order among their own kind.
    std::map<std::pair<bool, uint32_t>, std::vector<size_t>> ordered0;
    for (size_t s = 0; s < f0.slots.size(); ++s)
        if (ordered(f0.slots[s])) ordered0[{f0.slots[s].hud, slot_model_id(f0.slots[s])}].push_back(s);
    std::map<std::pair<bool, uint32_t>, size_t> ordered_met;
    for (size_t j = 0; j < n; ++j) {
        const object_slot& s = f1.slots[j];
        if (!ordered(s)) continue;
        const std::pair<bool, uint32_t> key{s.hud, slot_model_id(s)};
        const size_t k = ordered_met[key]++;
        const auto it = ordered0.find(key);
        partners[j] = it != ordered0.end() && k < it->second.size() ? int32_t(it->second[k]) : -1;
    }

    // Part entries: record objects that F0 drew as attached parts of a
    // record-1 object, in F0's camera space, in the order they were met.
    std::multimap<std::pair<uint32_t, uint32_t>, matrix4> parts;
    for (const object_slot& s : f0.slots) {
        if (s.record != 1 || s.hud) continue;
        for (const game::render_object& e : s.extras)
            if (e.record >= 2 && e.has_matrix)
                parts.emplace(std::pair{e.record, e.polygon}, multiply(m_of(s), camera_matrix4(e.matrix)));
    }

    std::unordered_map<uint32_t, int> model_count;
    std::unordered_map<uint32_t, size_t> last_in_f0;
    for (size_t s = 0; s < f0.slots.size(); ++s)
        if (!f0.slots[s].models.empty()) {
            ++model_count[slot_model_id(f0.slots[s])];
            last_in_f0[slot_model_id(f0.slots[s])] = s;
        }
    for (const object_slot& s : f1.slots)
        if (!s.models.empty()) ++model_count[slot_model_id(s)];
    auto unique_in_each = [&](const object_slot& s) { return model_count[slot_model_id(s)] == 2; };

    // A fixed object whose model is drawn once in each frame is the same
    // object, whatever record the earlier frame gave it.
    for (size_t j = 0; j < n; ++j) {
        const object_slot& s = f1.slots[j];
        if (s.record != 1 || partners[j] != -1 || s.models.empty() || !unique_in_each(s)) continue;
        const auto it = last_in_f0.find(slot_model_id(s));
        if (it != last_in_f0.end()) partners[j] = int32_t(it->second);
    }

    auto world = [](const matrix4& inverse_camera, const matrix4& m) { return multiply(inverse_camera, m); };
    std::vector<uint8_t> part_matched(n, 0);
    for (size_t j = 0; j < n; ++j) {
        const object_slot& s = f1.slots[j];
        if (s.models.empty()) continue;
        const matrix4 mj = m_of(s);
        if (ordered(s)) {
            if (partners[j] >= 0) {
                out.from_matrices[j] = m_of(f0.slots[size_t(partners[j])]);
                out.from_valid[j] = 1;
            }
            continue;
        }
        if (s.record == 1) {
            // Held still in the world, as F0's camera saw it.
            const matrix4 still = multiply(cam0, multiply(*inv1, mj));
            out.from_matrices[j] = still;
            out.from_valid[j] = 1;
            if (partners[j] < 0) continue;
            const float tolerance = 0.01f * std::max(std::fabs(mj[14]), 0.1f);
            const float d1 = distance3(still, mj);
            const matrix4 partner = m_of(f0.slots[size_t(partners[j])]);
            bool keep = false;
            if (d1 > tolerance) {
                // Kept when it stayed put on screen, or moved with the camera
                // while its model says it is the same object.
                const float d2 = distance3(partner, mj);
                keep = d2 <= tolerance || (unique_in_each(s) && d2 < 0.25f * d1);
            }
            if (keep)
                out.from_matrices[j] = partner;
            else
                partners[j] = -1;
            continue;
        }
        if (s.record != 0 && partners[j] == -1) {
            const auto [lo, hi] = parts.equal_range({uint32_t(s.record), slot_model_id(s)});
            if (lo != hi) {
                const matrix4 here = world(*inv1, mj);
                const matrix4* nearest = nullptr;
                float best = 0.0f;
                for (auto it = lo; it != hi; ++it) {
                    const float d = distance3(world(*inv0, it->second), here);
                    if (!nearest || d < best) nearest = &it->second, best = d;
                }
                out.from_matrices[j] = *nearest;
                out.from_valid[j] = 1;
                part_matched[j] = 1;
            }
        }
        if (!out.from_valid[j] && partners[j] >= 0) {
            const matrix4 partner = m_of(f0.slots[size_t(partners[j])]);
            out.from_matrices[j] = partner;
            out.from_valid[j] = 1;
            if (s.record >= 2 && distance3(world(*inv0, partner), world(*inv1, mj)) > same_object_reach) {
                partners[j] = -1;
                out.from_valid[j] = 0;
            }
        }
    }

    // Rigid groups: the slots of one record that found nothing move as one
    // body with the record's anchor.
    for (const auto& [record, group] : groups1) {
        if (record < 2) continue;
        auto free_to_move = [&](size_t k) { return !f1.slots[k].hud && !foreground(f1.slots[k]); };
        std::optional<size_t> anchor;
        for (size_t k : group)
            if (part_matched[k]) {
                anchor = k;
                break;
            }
        if (!anchor)
            for (size_t k : group)
                if (partners[k] >= 0 && free_to_move(k)) {
                    anchor = k;
                    break;
                }
        if (!anchor) continue;
        const std::optional<matrix4> inv_anchor = inverse4(m_of(f1.slots[*anchor]));
        if (!inv_anchor) continue;
        const matrix4 body = multiply(out.from_matrices[*anchor], *inv_anchor);
        for (size_t k : group) {
            if (partners[k] != -1 || out.from_valid[k] || !free_to_move(k)) continue;
            out.from_matrices[k] = multiply(body, m_of(f1.slots[k]));
            out.from_valid[k] = 1;
        }
    }
}
