// Slot pairing between two logic frames: the walk in list order, run
// assignment by least cost, run slides, and the record-id index.
#include "blend/slot_pairing.h"

#include <algorithm>
#include <cmath>

// Matrix entries 0-8 are the rotation and 9-11 the translation. The small weight lets rotation
// decide mainly between slots at nearly the same place: an offset of (3, 4, 0) with a summed turn
// of 2 costs 5.002.
double pair_cost(const object_slot& rotation_a, const object_slot& position_a, const object_slot& rotation_b,
                 const object_slot& position_b) {
    double turn = 0.0;
    for (int i = 0; i < 9; ++i) turn += std::fabs(double(rotation_a.matrix[i]) - double(rotation_b.matrix[i]));
    double d2 = 0.0;
    for (int i = 9; i < 12; ++i) {
        const double d = double(position_a.matrix[i]) - double(position_b.matrix[i]);
        d2 += d * d;
    }
    return 0.001 * turn + std::sqrt(d2);
}

// A negative `best` means no complete matching has been found yet, and -1 in an assignment means
// no partner. The shorter run must not be longer than the other, or the recursion cannot reach a
// complete matching.
run_assignment_search::run_assignment_search(run_side shorter_run, run_side longer_run)
    : shorter(shorter_run), longer(longer_run), best_assignment(shorter_run.length, -1),
      assignment(shorter_run.length, -1), used(longer_run.length, 0) {}

// i and j count from the start of their runs; adding `first` turns them into indices into the
// frame's slot lists.
double run_assignment_search::cost(size_t i, size_t j) const {
    const size_t a = shorter.first + i, b = longer.first + j;
    return pair_cost((*shorter.rotations)[a], (*shorter.positions)[a], (*longer.rotations)[b], (*longer.positions)[b]);
}

// Depth-first search that places shorter slot `index` and recurses for the next. Cutting a branch
// by its partial cost is sound because pair costs are not negative, so adding further pairs cannot
// lower the total.
void run_assignment_search::operator()(size_t index, double partial) {
    if (best >= 0.0 && !(partial < best)) return;
    if (index == shorter.length) {
        best = partial;
        best_assignment = assignment;
        return;
    }
    for (size_t i = 0; i < longer.length; ++i) {
        if (used[i]) continue;
        used[i] = 1;
        assignment[index] = static_cast<int32_t>(i);
        (*this)(index + 1, partial + cost(index, i));
        // Frees the slot again so that sibling branches can try it.
        used[i] = 0;
    }
    assignment[index] = -1;
}

// Cheaper to run than the full search, but the total need not be the least. With costs 1 and 2 for
// the first slot and 2 and 10 for the second, it takes 1 and is then left with 10, a total of 11
// where 4 was possible.
std::vector<int32_t> greedy_assignment(const run_side& shorter, const run_side& longer) {
    std::vector<pairing_candidate> candidates;
    candidates.reserve(shorter.length * longer.length);
    for (size_t i = 0; i < shorter.length; ++i)
        for (size_t j = 0; j < longer.length; ++j) {
            const size_t a = shorter.first + i, b = longer.first + j;
            candidates.push_back({pair_cost((*shorter.rotations)[a], (*shorter.positions)[a],
                                            (*longer.rotations)[b], (*longer.positions)[b]),
                                  i, j});
        }
    // Stable, so that equal costs go in the order the pairs were listed.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const pairing_candidate& x, const pairing_candidate& y) { return x.cost < y.cost; });
    std::vector<int32_t> partner(shorter.length, -1);
    std::vector<uint8_t> used(longer.length, 0);
    for (const pairing_candidate& c : candidates) {
        if (partner[c.shorter] >= 0 || used[c.longer]) continue;
        partner[c.shorter] = static_cast<int32_t>(c.longer);
        used[c.longer] = 1;
    }
    return partner;
}

// Pairs by cost alone, so the list order within a run may be crossed. Surplus C slots keep the
// pair_none they were given in pair_slots.
void assign_run(const std::vector<object_slot>& p, size_t r, size_t np, const std::vector<object_slot>& c,
                size_t s, size_t nc, std::vector<int32_t>& pairing) {
    const run_side ps{&p, &p, r, np}, cs{&c, &c, s, nc};
    const bool p_shorter = np <= nc;
    const run_side& shorter = p_shorter ? ps : cs;
    const run_side& longer = p_shorter ? cs : ps;
    std::vector<int32_t> chosen;
    // The search grows factorially: 8 slots against 8 already have 40320 complete matchings.
    if (longer.length <= 8) {
        run_assignment_search search(shorter, longer);
        search(0, 0.0);
        chosen = std::move(search.best_assignment);
    } else {
        chosen = greedy_assignment(shorter, longer);
    }
    // `chosen` maps shorter to longer, while `pairing` maps C to P, so the direction depends on
    // which side is shorter. With r = 10, s = 20 and chosen[1] = 3, the result is pairing[23] = 11
    // if P is shorter, else pairing[21] = 13.
    for (size_t i = 0; i < chosen.size(); ++i) {
        if (chosen[i] < 0) continue;
        const size_t j = static_cast<size_t>(chosen[i]);
        if (p_shorter)
            pairing[s + j] = static_cast<int32_t>(r + i);
        else
            pairing[s + i] = static_cast<int32_t>(r + j);
    }
}

// Unlike assign_run, this keeps list order and moves the whole shorter run as one block, judged by
// translation only.
size_t slide_run(const std::vector<object_slot>& p, size_t r, size_t np, const std::vector<object_slot>& c,
                 size_t s, size_t nc, std::vector<int32_t>& pairing) {
    const bool p_shorter = np < nc;
    // `span` is the largest offset at which the shorter run still fits: lengths 5 and 7 give
    // offsets 0 to 2. This keeps the index l0 + i + k inside the longer run.
    const size_t n = std::min(np, nc), span = std::max(np, nc) - n;
    const std::vector<object_slot>& shorter = p_shorter ? p : c;
    const std::vector<object_slot>& longer = p_shorter ? c : p;
    const size_t s0 = p_shorter ? r : s, l0 = p_shorter ? s : r;
    size_t best_offset = 0;
    double best = 0.0;
    for (size_t k = 0; k <= std::min<size_t>(span, 64); ++k) {
        double sum = 0.0;
        for (size_t i = 0; i < n; ++i)
            for (int e = 9; e < 12; ++e) {
                const double d = double(shorter[s0 + i].matrix[e]) - double(longer[l0 + i + k].matrix[e]);
                sum += d * d;
            }
        if (k == 0 || sum < best) best = sum, best_offset = k;
    }
    // The offset applies to whichever side is longer. C slots outside the block stay unpaired.
    for (size_t i = 0; i < n; ++i) {
        if (p_shorter)
            pairing[s + i + best_offset] = static_cast<int32_t>(r + i);
        else
            pairing[s + i] = static_cast<int32_t>(r + i + best_offset);
    }
    return best_offset;
}

// Both cursors only move forward and each pass advances at least one, so the walk ends. C slots
// that are stepped over, or remain when P runs out, keep pair_none.
int pair_slots(const logic_frame& p, const logic_frame& c, bool camera_tracking, std::vector<int32_t>& pairing,
               std::vector<char>& repairable) {
    const std::vector<object_slot>& ps = p.slots;
    const std::vector<object_slot>& cs = c.slots;
    pairing.assign(cs.size(), pair_none);
    repairable.assign(cs.size(), 0);
    int shifted = 0;
    size_t r = 0, s = 0;
    // The nearest slot within 8 ahead of `from` that has model id `id`; 0 none.
    auto ahead = [](const std::vector<object_slot>& slots, size_t from, uint32_t id) -> size_t {
        // k starts at 1, which leaves 0 free to mean that nothing was found.
        for (size_t k = 1; k <= 8 && from + k < slots.size(); ++k)
            if (slot_model_id(slots[from + k]) == id) return k;
        return 0;
    };
    while (r < ps.size() && s < cs.size()) {
        const uint32_t a = slot_model_id(ps[r]), b = slot_model_id(cs[s]);
        if (a != b) {
            // Resynchronise on the nearer of the two, skipping in P on a tie.
            const size_t kp = ahead(ps, r, b), kc = ahead(cs, s, a);
            // With ids 5, 7, 9 in P and 7, 9 in C, kp is 1 and P's first slot is skipped, after
            // which the lists line up again.
            if (kp && (!kc || kp <= kc)) {
                r += kp;
            } else if (kc) {
                s += kc;
            } else {
                // Neither id turns up nearby, so the two slots are paired despite their different
                // models and the walk moves on.
                pairing[s++] = static_cast<int32_t>(r++);
            }
            continue;
        }
        // Slots that draw nothing, or whose id is 0, are paired singly and do not form runs.
        if (ps[r].models.empty() || a == 0) {
            pairing[s++] = static_cast<int32_t>(r++);
            continue;
        }
        size_t np = 1, nc = 1;
        while (r + np < ps.size() && slot_model_id(ps[r + np]) == a) ++np;
        while (s + nc < cs.size() && slot_model_id(cs[s + nc]) == a) ++nc;
        // One slot against one needs no search and goes to the equal-length branch, even with
        // camera tracking.
        if (std::max(np, nc) >= 2 && camera_tracking) {
            assign_run(ps, r, np, cs, s, nc, pairing);
        } else if (np == nc) {
            for (size_t i = 0; i < np; ++i) pairing[s + i] = static_cast<int32_t>(r + i);
        } else {
            // Reached only for unequal lengths without camera tracking. C's whole run is marked,
            // including the slots slide_run pairs.
            std::fill(repairable.begin() + s, repairable.begin() + s + nc, 1);
            if (slide_run(ps, r, np, cs, s, nc, pairing) != 0) shifted += static_cast<int>(std::min(np, nc));
        }
        // Both runs are consumed whole, whether or not every slot found a partner.
        r += np;
        s += nc;
    }
    return shifted;
}

// The values are indices into frame.slots, in rising order because the scan is. Several slots may
// share a record, and a record whose slots draw nothing has no key, so look records up with find
// rather than at.
std::unordered_map<int32_t, std::vector<uint64_t>> index_by_record(const logic_frame& frame) {
    std::unordered_map<int32_t, std::vector<uint64_t>> index;
    for (size_t i = 0; i < frame.slots.size(); ++i)
        if (!frame.slots[i].models.empty()) index[frame.slots[i].record].push_back(i);
    return index;
}
