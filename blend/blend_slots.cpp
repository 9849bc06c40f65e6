// Blending two logic frames: pair their slots, let the camera repair the
// pairing, decide per pair whether the object moved or jumped, judge whether
// the step is a cut, and write one blended matrix per slot of the later frame.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "blend/matrix_blend.h"
#include "blend/slot_pairing.h"
#include "board/model1.h"
#include "game/video_profile.h"

namespace {

// The variable is looked up once per process, so setting it later changes nothing. Its presence is
// what counts, whatever its value.
bool log_smooth() {
    static const bool on = std::getenv("M1_LOG_SMOOTH") != nullptr;
    return on;
}

bool no_turn_blend() { return !turn_blend_enabled(); }

// An identity of 0 means none. The matrix is required as well because extras are matched by the
// distance between their translations.
bool identified(const game::render_object& o) { return o.identity != 0 && o.has_matrix; }

bool has_identified_extra(const object_slot& s) { return std::any_of(s.extras.begin(), s.extras.end(), identified); }

double length3(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

double translation_length(const std::array<float, 12>& m) { return length3(m[9], m[10], m[11]); }

// Left squared so that callers can compare it with a squared limit without taking a root.
double translation_distance2(const std::array<float, 12>& a, const std::array<float, 12>& b) {
    double d2 = 0.0;
    for (int i = 9; i < 12; ++i) {
        const double d = double(a[i]) - double(b[i]);
        d2 += d * d;
    }
    return d2;
}

float triple_length2(const std::array<float, 12>& m, int k) {
    return m[3 * k] * m[3 * k] + m[3 * k + 1] * m[3 * k + 1] + m[3 * k + 2] * m[3 * k + 2];
}

// Some axis triple turned by more than about 40 degrees (cosine 0.77). With
// camera tracking a triple that is tiny beside the whole matrix is not looked
// at: its direction means little.
bool turned_far(const std::array<float, 12>& f, const std::array<float, 12>& t, bool camera_tracking) {
    // Squared lengths of the whole 3x3 part, the measure a triple is held against below.
    float f_all = 0.0f, t_all = 0.0f;
    for (int i = 0; i < 9; ++i) f_all += f[i] * f[i], t_all += t[i] * t[i];
    for (int k = 0; k < 3; ++k) {
        const float ff = triple_length2(f, k), tt = triple_length2(t, k);
        // Written as a negated test so that a NaN length is skipped along with a zero one: neither
        // has a direction to compare.
        if (!(ff > 0.0f && tt > 0.0f)) continue;
        // The lengths are squared, so 1e-6 drops a triple shorter than a thousandth of the whole.
        if (camera_tracking && (ff < 1e-6f * f_all || tt < 1e-6f * t_all)) continue;
        const float ft = f[3 * k] * t[3 * k] + f[3 * k + 1] * t[3 * k + 1] + f[3 * k + 2] * t[3 * k + 2];
        // The dot product is both lengths times the cosine, so no division is needed. Unit triples
        // 30 degrees apart give 0.87 and pass; at 90 degrees the 0 falls below 0.77 and counts as
        // turned.
        if (std::sqrt(ff * tt) * 0.77f > ft) return true;
    }
    return false;
}

// Alpha is not clamped here: 1.25 carries each element a quarter of its step past the later
// matrix.
void lerp_matrix(const std::array<float, 12>& from, const std::array<float, 12>& to, double alpha, float* out) {
    for (int i = 0; i < 12; ++i) out[i] = float(double(from[i]) + double(to[i] - from[i]) * alpha);
}

} // namespace

bool turn_blend_enabled() {
    static const bool off = std::getenv("M1_NO_TURN_BLEND") != nullptr;
    return !off;
}

// Results are indexed by the slots of c, the later frame. A slot's blended matrix may be used only
// where blend_valid is 1; every return before the slot loop, the records path aside, leaves all
// flags 0. The order matters: pairing, repair, the search by extras, the blend of each pair, the
// cut decision, and only then the extras, which need the final flags.
void model1::blend_slots(const logic_frame& p, const logic_frame& c, double alpha) {
    const size_t n = c.slots.size();
    blend_matrices.assign(n, {});
    blend_from.assign(n, {});
    blend_to.assign(n, {});
    // Every element is overwritten just below, so unlike its neighbours this array need not be
    // cleared.
    blend_own.resize(n);
    for (size_t i = 0; i < n; ++i) blend_own[i] = c.slots[i].matrix;
    blend_valid.assign(n, 0);
    blend_lights.assign(n, {});
    extra_pairs.assign(n, {});
    extra_origins.assign(n, nullptr);
    blend_extra_from.clear();
    blend_alpha = alpha;
    blend_cut = false;
    blend_zooms.clear();
    blend_camera_valid = false;

    // At the later frame itself, or with no earlier slots, nothing is blended. The return must
    // come after the resets above, or the previous call's pairs would still look valid.
    if ((alpha >= 1.0 && !ease_frames) || p.slots.empty()) return;

    // Zooms stop at the later frame's value, while the matrices below take alpha as given and may
    // go past 1.
    const double a = std::clamp(alpha, 0.0, 1.0);
    for (const auto& [key, cz] : c.view_zooms) {
        const auto it = p.view_zooms.find(key);
        // A zoom missing or unsteady in either frame gets no entry in blend_zooms.
        if (it == p.view_zooms.end() || !it->second.steady || !cz.steady) continue;
        const view_zoom& pz = it->second;
        blend_zooms[key] = {float(pz.x + double(cz.x - pz.x) * a), float(pz.y + double(cz.y - pz.y) * a)};
    }

    static const game::video_profile empty_profile;
    const game::video_profile& vp = video ? *video : empty_profile;
    const bool tracking = vp.camera_tracking;
    if (vp.record_blending && p.camera_valid && c.camera_valid) {
        blend_by_records(p, c, alpha);
        return;
    }

    std::vector<int32_t> pairing;
    std::vector<char> repairable;
    const int shifted = pair_slots(p, c, tracking, pairing, repairable);

    // Cleared before the repair so that no camera verdict from an earlier pair of frames survives.
    // A residual of -1 means none is known and fails every range test below.
    camera_step_cut = camera_step_continuous = camera_matrices_ready = false;
    camera_residuals.assign(n, -1.0f);
    loose_pairs.assign(n, 0);
    const int repaired = repair_by_camera(p, c, pairing, repairable);

    // Objects whose identified extras say who they are find their partner by
    // model id and the most extras, wherever the list order put them.
    for (size_t u = 0; u < n; ++u) {
        const object_slot& cs = c.slots[u];
        // A partner without extras counts as no partner here, since it has nothing to confirm the
        // match.
        const bool unpaired = pairing[u] < 0 || p.slots[size_t(pairing[u])].extras.empty();
        if (!unpaired || cs.models.empty() || !has_identified_extra(cs)) continue;
        int32_t choice = -1;
        size_t most = 0;
        for (size_t j = 0; j < p.slots.size(); ++j) {
            const object_slot& ps = p.slots[j];
            if (ps.models.empty() || ps.models[0] != cs.models[0] || !has_identified_extra(ps)) continue;
            // Only a larger count replaces the choice, so the first of equals wins: with 2, 3 and
            // 3 extras the second slot is taken. Partners are not reserved, so two slots may
            // choose the same one.
            if (choice < 0 || ps.extras.size() > most) choice = int32_t(j), most = ps.extras.size();
        }
        if (choice >= 0) {
            pairing[u] = choice;
            // The old residual judged the replaced pairing. Left in place, a small one would make
            // the loop below blend from the camera's matrix instead of the new partner's.
            camera_residuals[u] = -1.0f;
        }
    }

    if (log_smooth() && !redrawing && repaired + shifted != 0)
        std::fprintf(stderr, "P frame %d repaired %d\n", c.frame, repaired + shifted);

    // Per-slot blend.
    int paired = 0, missing = 0, jumps = 0;
    std::vector<uint8_t> jumped(n, 0);
    for (size_t u = 0; u < n; ++u) {
        const object_slot& cs = c.slots[u];
        const int32_t k = pairing[u];
        // Slots left out weigh neither as paired nor as missing in the cut decision.
        if (k == pair_left_out) continue;
        if (k == pair_none) {
            if (!cs.models.empty()) ++missing;
            continue;
        }
        if (cs.models.empty()) continue;
        const float r = camera_residuals[u];
        // A residual up to 0.02 means the camera step alone explains the object, so the blend
        // starts from the camera-derived matrix even when there is a partner.
        const bool camera_exact = camera_matrices_ready && r >= 0.0f && r <= 0.02f;
        const bool from_camera = camera_exact || k == pair_camera;
        // A camera-derived matrix the repair did not write leaves nothing to
        // blend from.
        if (from_camera && u >= camera_matrices.size()) continue;
        if (!from_camera && (k < 0 || size_t(k) >= p.slots.size())) continue;
        const std::array<float, 12>& f = from_camera ? camera_matrices[u] : p.slots[size_t(k)].matrix;
        const std::array<float, 12>& t = cs.matrix;

        const bool turned = turned_far(f, t, tracking);
        // Distances are judged relative to how far out the object lies, with a floor of 1 so that
        // objects near the origin are not held to a tiny limit.
        const double scale = tracking ? std::max({1.0, translation_length(f), translation_length(t)})
                                      : std::max({1.0, std::fabs(double(f[11])), std::fabs(double(t[11]))});
        // Squared fractions of the scale: 0.3 without tracking, 0.6 with it, 0.8 for a loose pair.
        // Without tracking, at scale 10, a move of more than 3 is a jump.
        const double limit = !tracking ? 0.09 : (u < loose_pairs.size() && loose_pairs[u] ? 0.64 : 0.36);
        ++paired;
        // For a slot with identified extras distance is no evidence of a jump, only a far turn is.
        // A pair the camera explains never jumps.
        const bool jump = has_identified_extra(cs)
                              ? turned && !camera_exact
                              : !camera_exact && (turned || translation_distance2(t, f) > limit * scale * scale);
        if (jump) {
            ++jumps;
            jumped[u] = 1;
            // With tracking a jumped slot stays invalid. Without it the slot is still blended, but
            // is kept out of the mean step below.
            if (tracking) continue;
        }
        float* out = blend_matrices[u].data();
        // The straight blend comes first as the fall-back. It shortens a turning axis: halfway
        // from (1, 0) to (0, 1) lies (0.5, 0.5), of length 0.71, which is why turned pairs get a
        // further step.
        lerp_matrix(f, t, alpha, out);
        if (!(tracking && screw_blend(f, t, out, alpha)) && !no_turn_blend() && matrix_turned(f, t))
            blend_pair_matrix(f, t, out, alpha);
        blend_from[u] = f;
        blend_to[u] = t;
        // A pair known only through the camera has no earlier slot to take a light from and keeps
        // the cleared entry.
        if (k >= 0) {
            const object_slot& ps = p.slots[size_t(k)];
            blend_lights[u] = {ps.light, ps.has_light ? 1.0f : 0.0f};
        }
        blend_valid[u] = 1;
    }

    // Cut decision. After a continuous camera step the jumps that count are
    // the objects the camera does not explain.
    int counted = jumps;
    if (camera_step_continuous) {
        counted = 0;
        for (size_t u = 0; u < n; ++u) {
            if (!blend_valid[u]) continue;
            const double r = camera_residuals[u];
            // Also skips slots with no residual (-1) and NaN.
            if (!(r > 0.3)) continue;
            const int32_t k = pairing[u];
            if (k < 0) {
                ++counted;
                continue;
            }
            const std::array<float, 12>& own = c.slots[u].matrix;
            const std::array<float, 12>& partner = p.slots[size_t(k)].matrix;
            const double scale = std::max({1.0, std::fabs(double(own[11])), std::fabs(double(partner[11]))});
            // A poor camera fit counts only if the object itself moved noticeably: with residual
            // 0.4 and scale 10, from a distance of 1 up.
            if (std::sqrt(translation_distance2(own, partner)) >= r * scale / 4.0) ++counted;
        }
        bool any_world = false, all_fit = true;
        for (size_t u = 0; u < n; ++u) {
            const uint32_t id = slot_model_id(c.slots[u]);
            if (std::find(vp.world_object_ids.begin(), vp.world_object_ids.end(), id) == vp.world_object_ids.end())
                continue;
            any_world = true;
            const float r = camera_residuals[u];
            // A world object without a residual also fails the fit, so one unknown is enough to
            // keep the count.
            if (!(r >= 0.0f && r <= 0.02f)) all_fit = false;
        }
        // any_world guards the case of no listed object in the frame, where all_fit would be true
        // without evidence.
        if (any_world && all_fit) counted = 0;
    }
    // With tracking, 8 jumps among 10 pairs cut and 7 do not. Without it, more than half jumping
    // cuts, or more than an eighth missing: of 16 pairs, 3 missing cut and 2 do not.
    const bool cut = tracking ? 4 * counted > 3 * paired : (2 * counted > paired || 8 * missing > paired);
    if (cut) {
        blend_cut = true;
    } else {
        blend_cut = camera_step_cut;
        if (!tracking && alpha > 1.0 && !blend_cut && n > 0) {
            // Carried past C: every blended slot moves on by the mean step of
            // the objects that moved smoothly.
            double sum[3] = {}, count = 0.0;
            for (size_t u = 0; u < n; ++u) {
                if (!blend_valid[u] || jumped[u]) continue;
                for (int i = 0; i < 3; ++i) sum[i] += double(blend_to[u][9 + i]) - double(blend_from[u][9 + i]);
                count += 1.0;
            }
            // Dividing here turns the sums into means. At alpha 1.5, with two objects that moved 2
            // and 4, the sum 6 times 0.25 carries every slot on by 1.5, half the mean step of 3.
            // With no smooth object the sums are 0 and the slots rest at the later matrix.
            const double over = (alpha - 1.0) / std::max(1.0, count);
            for (size_t u = 0; u < n; ++u) {
                if (!blend_valid[u]) continue;
                blend_matrices[u] = blend_to[u];
                for (int i = 0; i < 3; ++i) blend_matrices[u][9 + i] = float(blend_to[u][9 + i] + over * sum[i]);
            }
        }
    }

    blend_jumped = jumps;
    if (log_smooth() && (jumps != 0 || missing != 0))
        std::fprintf(stderr, "M jumps %d missing %d paired %d slots %zu/%zu\n", jumps, missing, paired,
                     p.slots.size(), n);

    if (blend_cut)
        std::fill(blend_valid.begin(), blend_valid.end(), 0);
    else
        pair_extras(p, c, pairing);

    // These totals are added to, not reset, here; slots without models enter neither.
    for (size_t u = 0; u < n; ++u) {
        if (c.slots[u].models.empty()) continue;
        if (blend_valid[u])
            ++blend_blended;
        else
            ++blend_unmatched;
    }
}

// Matches each identified extra of a blended slot with one in the partner slot, first by identity,
// then refined by polygon. extra_origins keeps pointers into p, so p's slots must stay alive and
// unmoved for as long as smooth_extra may use them.
void model1::pair_extras(const logic_frame& p, const logic_frame& c, const std::vector<int32_t>& partners) {
    const size_t n = c.slots.size();
    if (extra_pairs.size() < n) extra_pairs.resize(n);
    if (extra_origins.size() < n) extra_origins.resize(n, nullptr);
    std::multimap<uint64_t, size_t> by_identity;
    std::multimap<uint32_t, size_t> by_polygon;
    for (size_t j = 0; j < n && j < partners.size(); ++j) {
        if (j >= blend_valid.size() || !blend_valid[j] || partners[j] < 0 || size_t(partners[j]) >= p.slots.size())
            continue;
        const std::vector<game::render_object>& mine = c.slots[j].extras;
        const std::vector<game::render_object>& e = p.slots[size_t(partners[j])].extras;
        if (mine.empty() || e.empty()) continue;
        by_identity.clear();
        by_polygon.clear();
        for (size_t k = 0; k < e.size(); ++k) {
            if (!identified(e[k])) continue;
            by_identity.emplace(e[k].identity, k);
            by_polygon.emplace(e[k].polygon, k);
        }
        if (by_identity.empty()) continue;
        std::vector<int32_t>& pairs = extra_pairs[j];
        // -1 marks an extra without a partner.
        pairs.assign(mine.size(), -1);
        for (size_t i = 0; i < mine.size(); ++i) {
            const game::render_object& o = mine[i];
            if (!identified(o)) continue;
            const double x = length3(o.matrix[9], o.matrix[10], o.matrix[11]);
            auto distance = [&](size_t k) {
                return length3(double(o.matrix[9]) - e[k].matrix[9], double(o.matrix[10]) - e[k].matrix[10],
                               double(o.matrix[11]) - e[k].matrix[11]);
            };
            double best = std::numeric_limits<double>::infinity();
            auto [lo, hi] = by_identity.equal_range(o.identity);
            for (auto it = lo; it != hi; ++it) {
                const size_t k = it->second;
                const double d = distance(k);
                // The partner may lie up to 0.6 of the larger distance from the origin away: at 10
                // out, a move of 6 is still accepted.
                if (d < best && d <= 0.6 * std::max({1.0, x, translation_length(e[k].matrix)}))
                    pairs[i] = int32_t(k), best = d;
            }
            // The polygon search can only improve on a match; without one by identity the extra
            // stays unpaired.
            if (pairs[i] < 0) continue;
            // The same part (polygon address and record) nearer still wins,
            // at a fourth of the distance.
            auto [plo, phi] = by_polygon.equal_range(o.polygon);
            for (auto it = plo; it != phi; ++it) {
                const size_t k = it->second;
                // A record of 0 on the later extra accepts any record.
                if (o.record != 0 && e[k].record != o.record) continue;
                // With an identity match at distance 4, a part of the same polygon must lie closer
                // than 1 to replace it.
                const double d4 = 4.0 * distance(k);
                if (d4 < best) pairs[i] = int32_t(k), best = d4;
            }
        }
        extra_origins[j] = &e;
    }
}

// Writes the matrix to draw for extra number index of the slot being drawn. The unblended matrix
// is copied out first, so each early return leaves a usable result.
void model1::smooth_extra(uint64_t index, const std::array<float, 12>& matrix, float* out) const {
    std::copy(matrix.begin(), matrix.end(), out);
    if (!drawing_blend || (ease_frames && !stop_drawn)) return;
    const int32_t u = blend_slot;
    if (u < 0 || size_t(u) >= blend_valid.size() || size_t(u) >= extra_pairs.size() || !blend_valid[u]) return;
    const std::array<float, 12>* earlier = nullptr;
    const std::vector<int32_t>& pairs = extra_pairs[size_t(u)];
    if (index < pairs.size() && pairs[index] >= 0 && size_t(u) < extra_origins.size() && extra_origins[u] &&
        size_t(pairs[index]) < extra_origins[u]->size()) {
        earlier = &(*extra_origins[u])[size_t(pairs[index])].matrix;
    } else {
        // Without a pair, an earlier matrix may be stored under the slot in the high 32 bits and
        // the index in the low ones: slot 2, extra 5 is 0x200000005.
        const auto it = blend_extra_from.find(uint64_t(uint32_t(u)) << 32 | index);
        if (it == blend_extra_from.end()) return;
        earlier = &it->second;
    }
    lerp_matrix(*earlier, matrix, blend_alpha, out);
    if (matrix_turned(*earlier, matrix)) blend_pair_matrix(*earlier, matrix, out, blend_alpha);
}
