// The camera repair of a slot pairing: one rigid camera motion fitted to the
// paired objects, a record of it per pair of logic frames, the cut verdict,
// and the pairing corrected where the camera's motion contradicts it.
//
// The list-order pairing goes wrong where objects of one model trade places,
// appear or vanish, or the camera swings; most objects stand still in the
// world, so the camera's motion tells which partner each one must have.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "blend/camera_solver.h"
#include "blend/slot_pairing.h"
#include "board/model1.h"
#include "game/video_profile.h"

namespace {


vector3 operator-(const vector3& a, const vector3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
vector3 operator+(const vector3& a, const vector3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
// r is row-major, so each output component is one row of r times v.
vector3 turned(const rotation9& r, const vector3& v) {
    return {r[0] * v[0] + r[1] * v[1] + r[2] * v[2], r[3] * v[0] + r[4] * v[1] + r[5] * v[2],
            r[6] * v[0] + r[7] * v[1] + r[8] * v[2]};
}
// Multiplies by the transpose of r, which undoes turned() as long as r is a rotation; a matrix
// with scale or shear in it would not be inverted by this.
vector3 turned_back(const rotation9& r, const vector3& v) {
    return {r[0] * v[0] + r[3] * v[1] + r[6] * v[2], r[1] * v[0] + r[4] * v[1] + r[7] * v[2],
            r[2] * v[0] + r[5] * v[1] + r[8] * v[2]};
}
// The row-major product a·b, which applies b first and then a. c has to start at zero because the
// loops add into it.
rotation9 multiply(const rotation9& a, const rotation9& b) {
    rotation9 c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) c[3 * i + j] += a[3 * i + k] * b[3 * k + j];
    return c;
}
double determinant(const rotation9& a) {
    return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) + a[2] * (a[3] * a[7] - a[4] * a[6]);
}
// The adjugate divided by det. The caller passes the determinant it has already tested, since
// nothing here guards the division by zero.
rotation9 inverse(const rotation9& a, double det) {
    return {(a[4] * a[8] - a[5] * a[7]) / det, (a[2] * a[7] - a[1] * a[8]) / det, (a[1] * a[5] - a[2] * a[4]) / det,
            (a[5] * a[6] - a[3] * a[8]) / det, (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
            (a[3] * a[7] - a[4] * a[6]) / det, (a[1] * a[6] - a[0] * a[7]) / det, (a[0] * a[4] - a[1] * a[3]) / det};
}

vector3 position(const object_slot& s) { return {s.matrix[9], s.matrix[10], s.matrix[11]}; }
// A slot without models yields 0, so two such slots compare as the same model; code that must tell
// them apart tests models.empty() itself.
uint32_t model_of(const object_slot& s) { return s.models.empty() ? 0 : s.models[0]; }

// The turn that carries slot p's axes onto slot c's: B·A⁻¹ of their axis
// matrices, when A is not singular and the result is a rotation within 0.001.
bool axes_turn(const object_slot& p, const object_slot& c, rotation9& out) {
    const rotation9 a = axis_matrix(p);
    const double det = determinant(a);
    // Written as a negated comparison so that a NaN determinant is refused along with one near
    // zero.
    if (!(std::fabs(det) >= 1e-12)) return false;
    out = multiply(axis_matrix(c), inverse(a, det));
    return rotation_within(out, 0.001);
}

float hypot3(float x, float y, float z) { return std::hypot(x, y, z); }

// The larger of 1 and the two positions' lengths, in single precision.
float pair_scale(const object_slot& p, const object_slot& c) {
    const auto& a = p.matrix;
    const auto& b = c.matrix;
    return std::max({1.0f, hypot3(a[9], a[10], a[11]), hypot3(b[9], b[10], b[11])});
}

float distance2(const std::array<float, 12>& a, const std::array<float, 12>& b) {
    const float dx = a[9] - b[9], dy = a[10] - b[10], dz = a[11] - b[11];
    return dx * dx + dy * dy + dz * dz;
}

} // namespace

// Changes pairing in place and returns how many slots step 8 gave another partner or mark.
// Partners replaced in step 1 are not in that number, so pairing can differ from what the caller
// passed even when 0 is returned. Step 6 must follow the fit, because the cut verdict chooses
// between the cautious repair 8b and the full repair 8a.
int model1::repair_by_camera(const logic_frame& previous, const logic_frame& current, std::vector<int32_t>& pairing,
                             const std::vector<char>& repairable) {
    static const game::video_profile no_profile{};
    const game::video_profile& vp = video ? *video : no_profile;
    const bool tracking = vp.camera_tracking;
    const std::vector<object_slot>& ps = previous.slots;
    const std::vector<object_slot>& cs = current.slots;
    const size_t np = ps.size(), nc = cs.size();
    // The fill value reaches new entries only; entries already in the vectors keep what they hold.
    // A residual of -1 marks a slot without a usable one, and the tests further down check for >=
    // 0 for that reason.
    if (pairing.size() < nc) pairing.resize(nc, pair_none);
    if (camera_residuals.size() < nc) camera_residuals.resize(nc, -1.0f);
    if (loose_pairs.size() < nc) loose_pairs.resize(nc, 0);
    // A partner index the caller could not have meant counts as none.
    auto partner = [&](size_t u) { return pairing[u] >= 0 && size_t(pairing[u]) < np ? pairing[u] : pair_none; };
    // Two different notions of a world object: world() asks the profile's filter, while
    // listed_world() looks in the explicit id list and serves only the anchors of step 4.
    auto world = [&](uint32_t id) { return game::object_filter_contains(vp, id); };
    auto listed_world = [&](uint32_t id) {
        return std::find(vp.world_object_ids.begin(), vp.world_object_ids.end(), id) != vp.world_object_ids.end();
    };
    // Errors are judged relative to depth, the larger |z| of the two points but at least 1. An
    // offset of 6 at depth 200 is an error of 0.03.
    auto distance_scale = [](const vector3& a, const vector3& b) {
        return std::max({1.0, std::fabs(a[2]), std::fabs(b[2])});
    };

    // 1. The last record predicts where each previous object stands now.
    std::optional<camera_motion> seed;
    // Takes the newest valid record that ended at the previous frame or up to 4 before it: with
    // previous.frame 100, a to_frame from 96 to 100. Requiring from_frame < to_frame also keeps
    // the divisor of the ratio below from being zero.
    if (tracking)
        for (const camera_motion& m : camera_motions)
            if (m.valid && m.from_frame < m.to_frame && previous.frame - 4 <= m.to_frame &&
                m.to_frame <= previous.frame && (!seed || m.to_frame > seed->to_frame))
                seed = m;
    camera_seed seed_fit;
    if (seed) {
        seed_fit.rotation = seed->rotation;
        seed_fit.translation = seed->translation;
        // Scales the old translation to the length of this step. A seed over frames 98 to 100 used
        // for a step from 100 to 103 gives 3 / 2 = 1.5.
        seed_fit.ratio = double(current.frame - previous.frame) / double(seed->to_frame - seed->from_frame);
    }
    // Only the translation is scaled by the ratio; the rotation is applied as it was recorded.
    auto predict = [&](const vector3& p) {
        const vector3 q = turned(seed_fit.rotation, p);
        return vector3{q[0] + seed_fit.ratio * seed_fit.translation[0], q[1] + seed_fit.ratio * seed_fit.translation[1],
                       q[2] + seed_fit.ratio * seed_fit.translation[2]};
    };
    if (seed) {
        // Candidates are grouped by their first model so that each slot is compared with its own
        // kind alone. Overlay slots stay out, as they do not follow the scene's camera.
        std::unordered_map<uint32_t, std::vector<int32_t>> by_model;
        for (size_t j = 0; j < np; ++j)
            if (!ps[j].models.empty() && !ps[j].overlay) by_model[ps[j].models[0]].push_back(int32_t(j));
        for (size_t u = 0; u < nc; ++u) {
            if (cs[u].models.empty() || cs[u].overlay) continue;
            const int32_t k = partner(u);
            const vector3 pc = position(cs[u]);
            auto error = [&](size_t j) {
                const vector3 pp = position(ps[j]);
                return length(predict(pp) - pc) / distance_scale(pp, pc);
            };
            // Without a partner the 0.03 limit alone decides; with one, a candidate must also beat
            // the error of the present partner.
            double best = std::numeric_limits<double>::infinity();
            if (k >= 0) {
                if (ps[size_t(k)].overlay) continue;
                best = error(size_t(k));
                // A partner within 3 percent of the prediction stays, even if another slot would
                // fit more closely.
                if (best <= 0.03) continue;
            }
            int32_t choice = -1;
            const auto found = by_model.find(cs[u].models[0]);
            if (found == by_model.end()) continue;
            for (int32_t j : found->second) {
                const double e = error(size_t(j));
                if (e < best && e <= 0.03) choice = j, best = e;
            }
            if (choice >= 0) pairing[u] = choice;
        }
    }

    // 2. Objects that the camera carries with it (a cockpit, a gun sight)
    // tell nothing of its motion.
    std::vector<char> fixed(nc, 0);
    // Without a seed there is no predicted shift to compare with, so no slot is marked as fixed.
    if (seed)
        for (size_t u = 0; u < nc; ++u) {
            const int32_t k = partner(u);
            if (cs[u].models.empty() || k < 0 || model_of(ps[size_t(k)]) != cs[u].models[0]) continue;
            const vector3 pp = position(ps[size_t(k)]);
            const vector3 g = predict(pp) - pp;
            const auto& a = ps[size_t(k)].matrix;
            const auto& b = cs[u].matrix;
            const float mx = b[9] - a[9], my = b[10] - a[10], mz = b[11] - a[11];
            const double m2 = double(mx * mx + my * my + mz * mz);
            const double p_len = std::max(1.0, length(pp));
            // The limits are squares: the object moved less than a quarter of the predicted shift,
            // and that shift exceeds 0.3 of its distance. At distance 10 with a predicted shift of
            // 4, an object that moved less than 1 is fixed. The second condition keeps small
            // camera motions from marking ordinary scenery.
            fixed[u] = m2 < 0.0625 * dot(g, g) && dot(g, g) > 0.09 * p_len * p_len;
        }

    // 3. Correspondences.
    camera_correspondences fit;
    // fit points at the caller's frames and at pairing instead of holding its own lists of slots,
    // while sources, destinations, slots and world_flags run in parallel: entry i belongs to
    // current slot fit.slots[i].
    fit.previous = &previous;
    fit.current = &current;
    fit.pairing = &pairing;
    std::vector<uint8_t> world_flags;
    for (size_t u = 0; u < nc; ++u) {
        const int32_t k = partner(u);
        if (k < 0 || cs[u].models.empty() || fixed[u] || cs[u].overlay || ps[size_t(k)].overlay) continue;
        fit.sources.push_back(position(ps[size_t(k)]));
        fit.destinations.push_back(position(cs[u]));
        fit.slots.push_back(int32_t(u));
        world_flags.push_back(world(cs[u].models[0]) ? 1 : 0);
    }
    const size_t n = fit.size();
    // Returning here leaves the ring of records and the cut verdict as they were before the call;
    // the same holds for a failed general fit in step 5.
    if (n == 0) return 0;
    // Looks the partner up in pairing on each call, whereas fit.sources keeps the position found
    // in step 3. It is therefore meant for the steps before 8, which replace partners.
    auto slot_p = [&](size_t i) -> const object_slot& { return ps[size_t(pairing[size_t(fit.slots[i])])]; };
    auto slot_c = [&](size_t i) -> const object_slot& { return cs[size_t(fit.slots[i])]; };
    size_t nworld = size_t(std::count(world_flags.begin(), world_flags.end(), 1));
    std::vector<uint8_t> allowed(n, 1), inliers(n, 1);
    std::vector<double> residuals(n, 0.0);
    rotation9 r = identity_rotation;
    vector3 t{};
    auto compute_residuals = [&] {
        for (size_t i = 0; i < n; ++i)
            residuals[i] = camera_residual(r, t, fit.sources[i], fit.destinations[i]).residual;
    };
    // A NaN residual fails the comparison and so is not counted as good.
    auto count_good = [&](double limit, bool world_only) {
        size_t c = 0;
        for (size_t i = 0; i < n; ++i) c += residuals[i] <= limit && (!world_only || world_flags[i]);
        return c;
    };

    // 4. Objects listed as fixed in the world fix the camera by their own axes.
    bool anchor_fit = false;
    if (!vp.world_object_ids.empty()) {
        std::vector<uint8_t> anchors(n, 0);
        size_t first = n;
        // Both sides of the pair must be listed, so a slot paired with something else cannot serve
        // as an anchor. first stays at n when there is none.
        for (size_t i = 0; i < n; ++i) {
            anchors[i] = listed_world(model_of(slot_p(i))) && listed_world(model_of(slot_c(i)));
            if (anchors[i] && first == n) first = i;
        }
        rotation9 turn;
        // The first anchor's axes give the rotation. The other anchors must lie within 1 unit of
        // it in both frames, otherwise they are not one fixed thing and the general fit takes
        // over.
        if (first < n && axes_turn(slot_p(first), slot_c(first), turn)) {
            bool together = true;
            for (size_t i = 0; i < n && together; ++i)
                together = !anchors[i] || (length(fit.sources[i] - fit.sources[first]) <= 1.0 &&
                                           length(fit.destinations[i] - fit.destinations[first]) <= 1.0);
            if (together) {
                r = turn;
                // Chosen so that the first anchor is mapped exactly onto its current position: t =
                // d − R·s.
                t = fit.destinations[first] - turned(r, fit.sources[first]);
                compute_residuals();
                // From here the record's mean shift and relative motion are taken over the anchors
                // alone.
                inliers = anchors;
                anchor_fit = true;
            }
        }
    }

    // 5. The general fit, refitted to the world objects and checked against
    // the turns their own axes propose.
    bool hypothesis_used = false, full_length = false;
    const camera_seed* seeded = seed ? &seed_fit : nullptr;
    if (!anchor_fit) {
        // Fewer than 8 correspondences are not fitted at all.
        if (n < 8 || !fit_camera_passes(fit, allowed, inliers, seeded, r, t, residuals)) return 0;
        // Too few world objects to outvote the rest. Zero switches off the refit below and the
        // world majority in accepted(); world_flags stay set, so these objects can still propose
        // turns.
        if (nworld < 8) nworld = 0;
        if (nworld != 0) {
            const size_t good_w = count_good(0.02, true);
            // Refits when at most half of the world objects are explained: 5 good of 10 triggers
            // it, 6 of 10 does not.
            if (2 * good_w <= nworld) {
                const rotation9 kept_r = r;
                const vector3 kept_t = t;
                const std::vector<double> kept_residuals = residuals;
                const std::vector<uint8_t> kept_inliers = inliers;
                // Holds for this refit only. It is reset below because step 8a hands the same fit
                // object to the solver again.
                fit.quaternion_only = true;
                const bool refit = fit_camera_passes(fit, world_flags, inliers, seeded, r, t, residuals);
                if (!refit || count_good(0.02, true) <= good_w) {
                    // r, t, residuals and inliers describe one motion and must be put back
                    // together. A tie also goes back to the first fit.
                    r = kept_r, t = kept_t, residuals = kept_residuals, inliers = kept_inliers;
                }
                fit.quaternion_only = false;
            }
        }
        // Counted again, since the refit may have replaced the residuals.
        const size_t good_w = count_good(0.02, true);
        size_t n_same = 0;
        for (size_t i = 0; i < n; ++i) n_same += world_flags[i] && model_of(slot_p(i)) == model_of(slot_c(i));
        size_t best_support = 0;
        rotation9 best_r{};
        vector3 best_t{};
        // Every world object whose model is unchanged proposes the turn of its own axes. The other
        // world objects vote for it if, under that turn, they need nearly the same translation.
        // This works where positions alone mislead the fit, at the cost of a loop over all pairs.
        for (size_t i = 0; i < n; ++i) {
            if (!world_flags[i] || model_of(slot_p(i)) != model_of(slot_c(i))) continue;
            rotation9 turn;
            if (!axes_turn(slot_p(i), slot_c(i), turn)) continue;
            const vector3 ti = fit.destinations[i] - turned(turn, fit.sources[i]);
            size_t support = 0;
            vector3 sum{};
            for (size_t j = 0; j < n; ++j) {
                if (!world_flags[j]) continue;
                const vector3 tj = fit.destinations[j] - turned(turn, fit.sources[j]);
                // The sum collects the supporters' translations, so best_t is their mean instead
                // of the proposer's own value.
                if (length(tj - ti) / distance_scale(fit.destinations[j], fit.sources[j]) <= 0.002)
                    ++support, sum = sum + tj;
            }
            if (support > best_support) {
                best_support = support;
                best_r = turn;
                best_t = {sum[0] / double(support), sum[1] / double(support), sum[2] / double(support)};
            }
        }
        // A proposal must have at least as many supporters as the fit has good world objects,
        // though its limit is 0.002 against 0.02. If the fit explains none, it needs a majority of
        // the objects able to propose: 5 of 9 are enough, 4 are not.
        if (best_support > 0 && best_support >= good_w && (good_w > 0 || 2 * best_support > n_same)) {
            r = best_r;
            t = best_t;
            compute_residuals();
            if (good_w == 0) {
                // The fit's inliers belong to a motion that explained no world object, so they are
                // rebuilt from the new residuals.
                for (size_t i = 0; i < n; ++i) inliers[i] = world_flags[i] && residuals[i] <= 0.002;
                full_length = true;
            }
            hypothesis_used = true;
        }
    }

    // 6. The record of this step and the cut verdict.
    const double turn_degrees = std::acos(std::clamp((r[0] + r[4] + r[8] - 1.0) / 2.0, -1.0, 1.0)) * degrees_per_radian;
    // Relative motion is total shift over total distance, so near and far objects share one
    // measure. Inliers at depth 100 and 300 that shift by 10 and 30 give 40 / 400 = 0.1. With no
    // inliers it stays 0, as does the mean shift.
    double weight_sum = 0.0, length_sum = 0.0;
    vector3 shift_sum{};
    size_t inlier_count = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!inliers[i]) continue;
        const vector3& s = fit.sources[i];
        const vector3 shift = fit.destinations[i] - s;
        // Depth is the usual weight; where the motion came from object axes without a usable
        // general fit, the full distance is used. The floor of 1 keeps the sum above zero for
        // objects at the camera.
        weight_sum += std::max(1.0, anchor_fit || full_length ? length(s) : std::fabs(s[2]));
        length_sum += length(shift);
        shift_sum = shift_sum + shift;
        ++inlier_count;
    }
    camera_motion made;
    made.from_frame = previous.frame;
    made.to_frame = current.frame;
    if (inlier_count)
        made.mean_shift = {shift_sum[0] / double(inlier_count), shift_sum[1] / double(inlier_count),
                           shift_sum[2] / double(inlier_count)};
    made.turn_degrees = turn_degrees;
    made.relative_motion = weight_sum > 0.0 ? length_sum / weight_sum : 0.0;
    // A repeated call for the same later frame overwrites its record instead of taking a second
    // place in the ring. The new record starts without residuals and as not valid until step 7.
    camera_motion* record = nullptr;
    for (camera_motion& m : camera_motions)
        if (m.to_frame == current.frame) record = &m;
    if (!record) {
        record = &camera_motions[size_t(camera_motion_next)];
        camera_motion_next = (camera_motion_next + 1) % int32_t(camera_motions.size());
    }
    *record = made;

    // The newest earlier record within the same 4 frames as the seed, but here it need not be
    // valid and tracking need not be on: it tells how the camera moved, not where objects go.
    const camera_motion* before = nullptr;
    for (const camera_motion& m : camera_motions)
        if (previous.frame - 4 <= m.to_frame && m.to_frame <= previous.frame && m.to_frame < current.frame &&
            (!before || m.to_frame > before->to_frame))
            before = &m;
    const double shift_now = length(made.mean_shift);
    // The step continues the one before if the mean shifts differ by less than half the larger and
    // the turn has not jumped. Shifts of 10 now and 7 before in one direction differ by 3, below
    // 5; a turn of 6 degrees after one of 2 is below 2 · 2 + 3 = 7.
    const bool consistent = before && inlier_count > 0 &&
                            length(made.mean_shift - before->mean_shift) <
                                0.5 * std::max(shift_now, length(before->mean_shift)) &&
                            turn_degrees < 2.0 * before->turn_degrees + 3.0;
    const bool moving_before = before && before->relative_motion > 0.03;
    // Turns up to 5 degrees are taken as shared by the scenery without a test.
    bool rotates_with = turn_degrees <= 5.0;
    if (!rotates_with) {
        // Static scenery turns with the camera: its own axes follow R.
        size_t as_columns = 0, as_rows = 0;
        for (size_t i = 0; i < n; ++i) {
            const auto& a = slot_p(i).matrix;
            const auto& b = slot_c(i).matrix;
            // The axes are tested both as columns and as rows of the matrix, and the reading that
            // fits more objects counts. Each of the three axes must follow the turn.
            auto aligned = [&](bool columns) {
                for (int k = 0; k < 3; ++k) {
                    auto triple = [&](const std::array<float, 12>& m) {
                        return columns ? vector3{m[3 * k], m[3 * k + 1], m[3 * k + 2]}
                                       : vector3{m[k], m[3 + k], m[6 + k]};
                    };
                    const vector3 moved = turned(r, triple(a)), target = triple(b);
                    const double lt = length(moved), lb = length(target);
                    // A cosine of 0.985 allows about 10 degrees. Axes of zero length or with NaN
                    // fail the test.
                    if (!(lt > 0.0 && lb > 0.0 && dot(moved, target) > 0.985 * lt * lb)) return false;
                }
                return true;
            };
            as_columns += aligned(true);
            as_rows += aligned(false);
        }
        rotates_with = 2 * std::max(as_columns, as_rows) > n;
    }
    const double motion = made.relative_motion;
    // Up to 15 degrees, a moderate motion is a cut only if nothing earlier accounts for it. A turn
    // of 3 degrees with motion 0.1 is a cut when there is no earlier record, but not after a step
    // with relative motion 0.05. Beyond 15 degrees, scenery turning along is enough.
    const bool cut = turn_degrees <= 15.0
                         ? motion > 0.25 || (rotates_with && !consistent && !moving_before && motion > 0.085)
                         : motion > 0.25 || rotates_with;
    camera_step_cut = cut;
    // Without an earlier record the step is neither a cut nor continuous, and it gets the cautious
    // repair below.
    camera_step_continuous = !cut && before != nullptr;

    // 7. Residuals and validity.
    auto write_residuals = [&] {
        for (size_t i = 0; i < n; ++i) camera_residuals[size_t(fit.slots[i])] = float(residuals[i]);
    };
    // Written before the branch so that the cautious repair leaves residuals behind too. Slots
    // outside the fit keep their old entry.
    write_residuals();
    auto accepted = [&] {
        // A strict majority within 0.02, of all correspondences or of the world objects: 11 of 20,
        // not 10.
        return 2 * count_good(0.02, false) > n || (nworld != 0 && 2 * count_good(0.02, true) > nworld);
    };
    record->valid = !cut && accepted();
    // Stored before step 8a refines r and t, so a later seed takes the motion the verdict was
    // based on.
    record->rotation = r;
    record->translation = t;

    if (!(tracking && camera_step_continuous)) {
        // 8b. Only the slots the pairing slid may change partner.
        std::unordered_map<uint32_t, size_t> c_models;
        for (const object_slot& s : cs) ++c_models[model_of(s)];
        int count = 0;
        for (size_t i = 0; i < n; ++i) {
            const size_t u = size_t(fit.slots[i]);
            if (!(residuals[i] > 0.02) || u >= repairable.size() || !repairable[u]) continue;
            const int32_t k = pairing[u];
            const uint32_t m = model_of(cs[u]);
            // A new partner must be at least four times better and within 0.01. A residual of 0.03
            // asks for less than 0.0075, one of 0.08 for less than 0.01.
            double limit = std::min(0.01, 0.25 * residuals[i]);
            int32_t choice = -1;
            for (size_t j = 0; j < np; ++j) {
                if (int32_t(j) == k || model_of(ps[j]) != m) continue;
                const double e = camera_residual(r, t, position(ps[j]), fit.destinations[i]).residual;
                if (e < limit) choice = int32_t(j), limit = e;
            }
            if (choice >= 0) {
                pairing[u] = choice;
                ++count;
            } else if (residuals[i] > 0.06 && c_models[m] > 2) {
                // No slot fits and the pair is far off. With more than two slots of the model in
                // the frame a mix-up is likely, so the slot is left out; rarer models keep their
                // doubtful partner.
                pairing[u] = pair_left_out;
                ++count;
            }
        }
        return count;
    }

    // 8a. The full repair.
    size_t good = count_good(0.02, false);
    // Motions taken from object axes are not refined from positions, which would weaken what the
    // axes fixed.
    if (!anchor_fit && !hypothesis_used) {
        // Near objects fix the motion best; everything nearer than 200 alike.
        std::vector<double> weights(n, 0.0);
        for (size_t i = 0; i < n; ++i) {
            const double z = std::max({200.0, std::fabs(fit.sources[i][2]), std::fabs(fit.destinations[i][2])});
            // Depths of 50 and 200 both weigh 1 / 40000, while 400 weighs a quarter of that. Pairs
            // above 0.02 get no weight.
            if (residuals[i] <= 0.02) weights[i] = 1.0 / (z * z);
        }
        const rotation9 kept_r = r;
        const vector3 kept_t = t;
        const std::vector<double> kept_residuals = residuals;
        if (solve_camera_motion(fit, weights, r, t)) {
            compute_residuals();
            // The refined motion stays on a tie and is dropped only if it explains fewer objects.
            if (count_good(0.02, false) < good) r = kept_r, t = kept_t, residuals = kept_residuals;
        }
    }
    write_residuals();
    good = count_good(0.02, false);
    // Stores the residuals in the record of exactly this pair of frames. The next step finds them
    // by to_frame and reads them by its previous slot index, so their number must equal its
    // previous slot count.
    auto share_residuals = [&](const std::vector<float>& values) {
        for (camera_motion& m : camera_motions)
            if (m.from_frame == previous.frame && m.to_frame == current.frame) m.residuals = values;
    };
    // The motion is not good enough to correct partners, but the residuals are still handed on.
    if (!accepted()) {
        share_residuals(camera_residuals);
        return 0;
    }

    // Models with at least one pair within 0.01, that is, models seen standing still in the world.
    // Gathered before the loop changes residuals, so the outcome does not depend on slot order.
    std::unordered_set<uint32_t> confirmed;
    for (size_t u = 0; u < nc; ++u)
        if (!cs[u].models.empty() && partner(u) >= 0 && camera_residuals[u] >= 0.0f && camera_residuals[u] <= 0.01f)
            confirmed.insert(cs[u].models[0]);
    if (camera_matrices.size() < nc) camera_matrices.resize(nc);
    const std::vector<float>* before_residuals = nullptr;
    for (const camera_motion& m : camera_motions)
        if (m.to_frame == previous.frame && m.residuals.size() == np) before_residuals = &m.residuals;
    // Needs before_residuals to be set; callers test that first.
    auto residual_before = [&](int32_t j) { return (*before_residuals)[size_t(j)]; };
    auto moving_then = [&](int32_t j) {
        return before_residuals && size_t(j) < before_residuals->size() && residual_before(j) > 0.05f;
    };
    // A negative residual counts neither as static nor as moving.
    auto static_then = [&](int32_t j) {
        return before_residuals && size_t(j) < before_residuals->size() && residual_before(j) >= 0.0f &&
               residual_before(j) <= 0.05f;
    };
    // The slot's matrix with the camera's motion undone.
    auto camera_previous_matrix = [&](size_t u) {
        // Inverts d = R·s + t as s = Rᵀ(d − t); the axes are only turned back. With no turn and t
        // = (0, 0, -5), an object now at z 100 was at z 105.
        const auto& m = cs[u].matrix;
        std::array<float, 12>& out = camera_matrices[u];
        for (int k = 0; k < 3; ++k) {
            const vector3 v = turned_back(r, {m[3 * k], m[3 * k + 1], m[3 * k + 2]});
            for (int e = 0; e < 3; ++e) out[size_t(3 * k + e)] = float(v[size_t(e)]);
        }
        const vector3 p = turned_back(r, position(cs[u]) - t);
        for (int e = 0; e < 3; ++e) out[size_t(9 + e)] = float(p[size_t(e)]);
    };
    // Filled at the first moving object that needs it. Until then partner changes need no marking,
    // because the fill reads pairing as it stands.
    std::vector<uint8_t> taken;
    std::vector<size_t> deferred;
    int count = 0;
    for (size_t u = 0; u < nc; ++u) {
        const int32_t k = partner(u);
        if (cs[u].models.empty() || fixed[u] || cs[u].overlay || (k >= 0 && ps[size_t(k)].overlay)) continue;
        const uint32_t m = cs[u].models[0];
        float& res = camera_residuals[u];
        const std::array<float, 12>& here = cs[u].matrix;
        const bool is_world = world(m);

        if (anchor_fit && k >= 0 && !is_world && model_of(ps[size_t(k)]) == m) {
            // The anchors fix the camera alone; other objects keep their
            // partners but are not blended from the camera.
            res = -1.0f;
            loose_pairs[u] = 1;
            continue;
        }
        if (k >= 0 && res >= 0.0f && res <= 0.02f) {
            camera_previous_matrix(u);
            const std::array<float, 12>& cm = camera_matrices[u];
            const std::array<float, 12>& was = ps[size_t(k)].matrix;
            for (int a = 0; a < 3; ++a) {
                const size_t o = size_t(3 * a);
                const float ll = cm[o] * cm[o] + cm[o + 1] * cm[o + 1] + cm[o + 2] * cm[o + 2];
                const float lw = was[o] * was[o] + was[o + 1] * was[o + 1] + was[o + 2] * was[o + 2];
                const float d = cm[o] * was[o] + cm[o + 1] * was[o + 1] + cm[o + 2] * was[o + 2];
                // The partner stays, but an axis more than about 5 degrees off after the camera is
                // undone means the object turned by itself, so its residual is withdrawn.
                if (ll > 1e-12f && lw > 1e-12f && d < 0.996f * std::sqrt(ll) * std::sqrt(lw)) res = -1.0f;
            }
            // An object that stayed put on the screen while the camera moved
            // goes with the camera, whatever its residual says.
            const float scale = std::max(1.0f, hypot3(here[9], here[10], here[11]));
            // At scale 500 this means a move of at most 0.05 on the screen where the camera's
            // motion amounts to more than 0.5.
            if (std::sqrt(distance2(here, was)) <= 1e-4f * scale && std::sqrt(distance2(cm, was)) > 0.001f * scale)
                res = -1.0f;
            continue;
        }

        // The partner the camera predicts, among the same model's slots.
        const vector3 pc = position(cs[u]);
        // Unlike the cautious repair this one does not ask repairable, and it also serves slots
        // that have no partner.
        double limit = k >= 0 ? std::min(0.01, 0.25 * double(res)) : 0.01;
        int32_t choice = -1;
        for (size_t j = 0; j < np; ++j) {
            if (int32_t(j) == k || model_of(ps[j]) != m || ps[j].overlay) continue;
            const double e = camera_residual(r, t, position(ps[j]), pc).residual;
            if (e < limit) choice = int32_t(j), limit = e;
        }
        if (choice >= 0) {
            pairing[u] = choice;
            res = float(limit);
            if (!taken.empty()) taken[size_t(choice)] = 1;
            ++count;
            camera_previous_matrix(u);
            continue;
        }
        if (is_world) {
            // A world object that was not there before: where the camera says it was.
            camera_previous_matrix(u);
            pairing[u] = pair_camera;
            res = 0.0f;
            ++count;
            continue;
        }
        const bool was_confirmed = confirmed.count(m) != 0;
        // A partner that stood still one step ago and now misses by more than 0.05 is more likely
        // the wrong partner than an object that has just started to move.
        const bool suspicious = before_residuals && k >= 0 && static_then(k) && residual_before(k) <= 0.02f && res > 0.05f;
        if (k >= 0 && model_of(ps[size_t(k)]) == m && !suspicious && (res <= 0.05f || !was_confirmed)) {
            const float limit_scale = pair_scale(ps[size_t(k)], cs[u]);
            // Keeps a plausible moving pair whose shift is at most 0.6 of its scale.
            if (distance2(here, ps[size_t(k)].matrix) <= 0.36f * limit_scale * limit_scale) continue;
        }
        // With no earlier residuals, movers of this model cannot be told from its standing
        // objects, so the slot is treated as standing.
        if (was_confirmed && !before_residuals) {
            camera_previous_matrix(u);
            pairing[u] = pair_camera;
            res = 0.0f;
            ++count;
            continue;
        }

        // A moving object: the nearest free slot of its model.
        if (taken.empty()) {
            taken.assign(np, 0);
            // Partners already repaired in this loop are included, and slot u's own partner is
            // left free for it.
            for (size_t w = 0; w < nc; ++w)
                if (w != u && partner(w) >= 0) taken[size_t(partner(w))] = 1;
        }
        int32_t winner = -1;
        float nearest = 0.0f;
        for (size_t j = 0; j < np; ++j) {
            if ((taken[j] && int32_t(j) != k) || model_of(ps[j]) != m || ps[j].overlay) continue;
            const int32_t jj = int32_t(j);
            // Standing objects of a confirmed model are left to the camera's prediction, so only
            // slots known to have moved are candidates here.
            if (was_confirmed && !moving_then(jj)) continue;
            if (!was_confirmed && static_then(jj) &&
                !(camera_residual(r, t, position(ps[j]), pc).residual <= 0.2))
                continue;
            // Squares of 0.6 and 0.8: at a reach of 100, a slot that stood still may have moved
            // 60, another one 80.
            const float factor = static_then(jj) ? 0.36f : 0.64f;
            const auto& pm = ps[j].matrix;
            const float reach = std::max({1.0f, hypot3(pm[9], pm[10], pm[11]), hypot3(here[9], here[10], here[11])});
            const float d2 = distance2(here, pm);
            if (d2 <= factor * reach * reach && (winner < 0 || d2 < nearest)) winner = jj, nearest = d2;
        }
        if (winner >= 0) {
            if (winner != k) ++count;
            pairing[u] = winner;
            taken[size_t(winner)] = 1;
            loose_pairs[u] = 1;
            // Keeps the residual clear of the 0.02 limit for a standing object, so a loose pair is
            // not read as a good camera fit.
            res = std::max(0.05f, res);
            continue;
        }
        // Slots of unconfirmed models take the camera's motion for now and get a second look once
        // all partners are settled.
        if (!was_confirmed) deferred.push_back(u);
        camera_previous_matrix(u);
        pairing[u] = pair_camera;
        res = 0.0f;
        ++count;
    }

    // Objects that appeared beside a moving one follow its motion.
    if (before_residuals)
        for (size_t u : deferred) {
            if (cs[u].models.size() != 1) continue;
            const auto& here = cs[u].matrix;
            int32_t chosen = -1;
            float nearest = 0.0f;
            for (size_t w = 0; w < nc; ++w) {
                const int32_t p = partner(w);
                // The neighbour must be a proven mover: paired, off the camera's motion now and in
                // the step before, and not of a confirmed model.
                if (p < 0 || cs[w].models.size() != 1 || !(camera_residuals[w] > 0.05f) ||
                    confirmed.count(cs[w].models[0]) || !moving_then(p))
                    continue;
                const auto& there = cs[w].matrix;
                const float z_min = std::min(std::fabs(here[11]), std::fabs(there[11]));
                const float d2 = distance2(here, there);
                // Depths may differ by half the smaller one, and the distance may reach 1.5 times
                // it but no more than 400. At depth 100 the limits are 50 and 150.
                if (std::fabs(here[11] - there[11]) <= 0.5f * z_min && d2 <= std::min(160000.0f, 2.25f * z_min * z_min) &&
                    (chosen < 0 || d2 < nearest))
                    chosen = int32_t(w), nearest = d2;
            }
            if (chosen < 0) continue;
            const auto& was = ps[size_t(partner(size_t(chosen)))].matrix;
            const auto& there = cs[size_t(chosen)].matrix;
            camera_matrices[u] = here;
            // Replaces the camera's guess by the neighbour's own step and keeps the present axes.
            // If the neighbour went from z 90 to 95, an object now at 100 is placed at 95.
            for (int e = 9; e < 12; ++e) camera_matrices[u][size_t(e)] = here[size_t(e)] + (was[size_t(e)] - there[size_t(e)]);
            loose_pairs[u] = 1;
        }

    std::vector<float> shared = camera_residuals;
    // The zero residual of a deferred slot is an assumption, so the next step is given -1 and
    // takes it neither as static nor as moving.
    for (size_t u : deferred) shared[u] = -1.0f;
    share_residuals(shared);
    camera_matrices_ready = true;
    return count;
}
