#pragma once
// Pairing the object slots of two logic frames: by model id and list order,
// with runs of look-alike objects matched by least cost (camera-tracked
// games) or laid against each other at the best offset (the others).
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "blend/logic_frame.h"

// A slot's model id: the first of its models, 0 when it draws nothing.
inline uint32_t slot_model_id(const object_slot& s) { return s.models.empty() ? 0 : s.models[0]; }

// Pairing codes besides a partner index.
inline constexpr int32_t pair_none = -1;    // no partner
inline constexpr int32_t pair_left_out = -2;  // left out of the blend
inline constexpr int32_t pair_camera = -3;  // blend from the camera-derived matrix

// The cost of pairing two slots: 0.001 × the summed absolute differences of
// the nine rotation entries plus the distance between the translations, in
// double. Rotations and positions may come from different slots.
double pair_cost(const object_slot& rotation_a, const object_slot& position_a, const object_slot& rotation_b,
                 const object_slot& position_b);

// Where one side of a run takes its slots: rotations from one list,
// positions from another (usually the same), starting at `first`.
struct run_side {
    const std::vector<object_slot>* rotations = nullptr;
    const std::vector<object_slot>* positions = nullptr;
    size_t first = 0;
    size_t length = 0;
};

// The exhaustive least-cost matching of a shorter run into a longer one (at
// most 8 slots on the longer side). Called with (0, 0.0); fills `best` and
// `best_assignment` (per shorter slot: the index in the longer run). A branch
// stops as soon as its partial cost is not below the best total, so of equal
// totals the first found wins.
struct run_assignment_search {
    run_side shorter, longer;
    double best = -1.0;
    std::vector<int32_t> best_assignment, assignment;
    std::vector<uint8_t> used;

    run_assignment_search(run_side shorter_run, run_side longer_run);
    void operator()(size_t index, double partial);
    double cost(size_t i, size_t j) const;
};

struct pairing_candidate {
    double cost = 0.0;
    uint64_t shorter = 0;
    uint64_t longer = 0;
};

// The greedy matching for longer runs: every pair by ascending cost, taken
// when both of its slots are still free. Per shorter slot, the index in the
// longer run or -1.
std::vector<int32_t> greedy_assignment(const run_side& shorter, const run_side& longer);

// Matches a run of np P slots from r with a run of nc C slots from s (same
// model id) by least cost: exhaustive up to 8 slots on the longer side,
// greedy beyond. Writes pairing[C slot] = P slot for each chosen pair.
void assign_run(const std::vector<object_slot>& p, size_t r, size_t np, const std::vector<object_slot>& c,
                size_t s, size_t nc, std::vector<int32_t>& pairing);

// Lays the shorter of two runs of different lengths against the longer at
// the offset with the least summed squared translation distance (the smaller
// offset on equal sums, at most 64) and pairs them one to one there. Returns
// the offset.
size_t slide_run(const std::vector<object_slot>& p, size_t r, size_t np, const std::vector<object_slot>& c,
                 size_t s, size_t nc, std::vector<int32_t>& pairing);

// The walk over both frames in list order. pairing and repairable are sized
// to C's slot count (-1 and 0) here. Returns the number of slots paired at a
// nonzero sliding offset.
int pair_slots(const logic_frame& p, const logic_frame& c, bool camera_tracking, std::vector<int32_t>& pairing,
               std::vector<char>& repairable);

// The slots of a frame by record id, ascending; slots that draw nothing are
// left out.
std::unordered_map<int32_t, std::vector<uint64_t>> index_by_record(const logic_frame& frame);
