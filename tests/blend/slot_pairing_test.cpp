// Slot pairing: the walk in list order, least-cost run assignment (against a
// brute force over all orders), the greedy order beyond 8 slots, run slides
// and the record-id index.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "blend/slot_pairing.h"
#include "tests/blend/blend_fixture.h"

namespace {

using blend_test::slot_at;

logic_frame frame_of(const std::vector<uint32_t>& models) {
    logic_frame f;
    for (size_t i = 0; i < models.size(); ++i) f.slots.push_back(slot_at(models[i], float(i), 0, 10));
    return f;
}

TEST(SlotPairing, WalkResynchronisesOnInsertedAndSwappedObjects) {
    constexpr uint32_t A = 1, B = 2, C = 3, X = 9;
    struct Case {
        const char* name;
        std::vector<uint32_t> p, c;
        std::vector<int32_t> pairing;
    } cases[] = {
        // C's next slot holds B (kc = 1) while no P slot holds X: X stays unpaired.
        {"inserted", {A, B, C}, {A, X, B, C}, {0, -1, 1, 2}},
        // kp = kc = 1: the tie skips P's A; C's A then finds nothing.
        {"swapped", {A, B, C}, {B, A, C}, {1, -1, 2}},
        // Nothing ahead on either side within 8: paired where they stand.
        {"replaced", {A, B, C}, {A, X, C}, {0, 1, 2}},
        // A dropped object of P is skipped.
        {"dropped", {A, X, B, C}, {A, B, C}, {0, 2, 3}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> pairing;
        std::vector<char> repairable;
        EXPECT_EQ(pair_slots(frame_of(c.p), frame_of(c.c), false, pairing, repairable), 0) << c.name;
        EXPECT_EQ(pairing, c.pairing) << c.name;
        EXPECT_EQ(std::count(repairable.begin(), repairable.end(), 1), 0) << c.name;
    }
}

TEST(SlotPairing, RunSlideTakesTheOffsetOfLeastSquaredDistance) {
    // Three P slots of one model against five C slots: laid at offsets 0-2.
    logic_frame p, c;
    for (int i = 0; i < 3; ++i) p.slots.push_back(slot_at(7, float(10 * i), 0, 10));
    for (int i = 0; i < 5; ++i) c.slots.push_back(slot_at(7, float(10 * i - 20), 0, 10));
    std::vector<int32_t> pairing;
    std::vector<char> repairable;
    EXPECT_EQ(pair_slots(p, c, false, pairing, repairable), 3);  // offset 2: three slots shifted
    EXPECT_EQ(pairing, (std::vector<int32_t>{-1, -1, 0, 1, 2}));
    EXPECT_EQ(repairable, std::vector<char>(5, 1));

    // Equal sums: the smaller offset.
    logic_frame same;
    for (int i = 0; i < 5; ++i) same.slots.push_back(slot_at(7, 0, 0, 10));
    for (auto& s : p.slots) s.matrix[9] = 0;
    EXPECT_EQ(pair_slots(p, same, false, pairing, repairable), 0);
    EXPECT_EQ(pairing, (std::vector<int32_t>{0, 1, 2, -1, -1}));

    // The longer run in P: C's slots find their P slots at the offset.
    EXPECT_EQ(pair_slots(c, frame_of({7, 7, 7}), false, pairing, repairable), 3);
    EXPECT_EQ(pairing, (std::vector<int32_t>{1, 2, 3}));  // sums 525, 165, 405
}

// Every injective map of the shorter run into the longer one, in the search's
// order; a total replaces the best only when it is smaller.
std::vector<int32_t> brute_force(const std::vector<object_slot>& shorter, const std::vector<object_slot>& longer) {
    std::vector<int32_t> current(shorter.size()), best;
    std::vector<bool> used(longer.size());
    double best_total = -1.0;
    std::function<void(size_t)> walk = [&](size_t i) {
        if (i == shorter.size()) {
            double total = 0.0;
            for (size_t k = 0; k < shorter.size(); ++k)
                total += pair_cost(shorter[k], shorter[k], longer[size_t(current[k])], longer[size_t(current[k])]);
            if (best_total < 0.0 || total < best_total) best_total = total, best = current;
            return;
        }
        for (size_t j = 0; j < longer.size(); ++j) {
            if (used[j]) continue;
            used[j] = true;
            current[i] = int32_t(j);
            walk(i + 1);
            used[j] = false;
        }
    };
    walk(0);
    return best;
}

TEST(SlotPairing, ExhaustiveSearchEqualsBruteForce) {
    std::mt19937 random(30);
    std::uniform_int_distribution<int> length(1, 5), coordinate(0, 3);
    std::uniform_real_distribution<float> turn(-1.0f, 1.0f);
    for (int round = 0; round < 100; ++round) {
        const size_t n = size_t(length(random)), m = n + size_t(length(random)) % (9 - n);
        std::vector<object_slot> shorter, longer;
        // Coarse coordinates make equal totals common: ties must go to the
        // first assignment found.
        auto make = [&] {
            object_slot s = slot_at(5, float(coordinate(random)), float(coordinate(random)), 10);
            if (round % 2) s.matrix[1] = std::round(turn(random) * 2.0f) / 2.0f;
            return s;
        };
        for (size_t i = 0; i < n; ++i) shorter.push_back(make());
        for (size_t i = 0; i < m; ++i) longer.push_back(make());
        run_assignment_search search({&shorter, &shorter, 0, n}, {&longer, &longer, 0, m});
        search(0, 0.0);
        ASSERT_EQ(search.best_assignment, brute_force(shorter, longer)) << "round " << round;
    }
}

TEST(SlotPairing, IdenticalRunsPairIndexForIndex) {
    std::vector<object_slot> run(6, slot_at(5, 1, 2, 3));
    run_assignment_search search({&run, &run, 0, 6}, {&run, &run, 0, 6});
    search(0, 0.0);
    EXPECT_EQ(search.best, 0.0);
    EXPECT_EQ(search.best_assignment, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(SlotPairing, RunsOfMoreThanEightSlotsAreMatchedGreedily) {
    // Two P slots against a C run: least total is a0-b1, a1-b0 (2 + 2); the
    // greedy order takes the cheapest pair a0-b0 (1) first and ends with a1-b1 (5).
    for (const size_t longer : {8u, 9u}) {
        logic_frame p, c;
        p.slots = {slot_at(5, 0, 0, 10), slot_at(5, 3, 0, 10)};
        c.slots = {slot_at(5, 1, 0, 10), slot_at(5, -2, 0, 10)};
        while (c.slots.size() < longer) c.slots.push_back(slot_at(5, 100.0f + float(c.slots.size()), 0, 10));
        std::vector<int32_t> pairing;
        std::vector<char> repairable;
        pair_slots(p, c, true, pairing, repairable);
        const std::vector<int32_t> expected = longer == 8 ? std::vector<int32_t>{1, 0} : std::vector<int32_t>{0, 1};
        EXPECT_EQ(std::vector<int32_t>(pairing.begin(), pairing.begin() + 2), expected) << longer;
        EXPECT_EQ(std::count(pairing.begin(), pairing.end(), -1), int(longer) - 2) << longer;
    }
    // A longer P run: the C slots get their P partners.
    logic_frame p, c;
    for (int i = 0; i < 9; ++i) p.slots.push_back(slot_at(5, float(9 - i), 0, 10));
    c.slots = {slot_at(5, 1, 0, 10), slot_at(5, 9, 0, 10)};
    std::vector<int32_t> pairing;
    std::vector<char> repairable;
    pair_slots(p, c, true, pairing, repairable);
    EXPECT_EQ(pairing, (std::vector<int32_t>{8, 0}));
}

TEST(SlotPairing, PairCostWeighsRotationsAThousandthOfPositions) {
    object_slot a = slot_at(1, 0, 0, 0), b = slot_at(1, 3, 4, 0);
    b.matrix[0] = -1.0f;  // |Δ| 2
    b.matrix[4] = 0.5f;   // |Δ| 0.5
    EXPECT_DOUBLE_EQ(pair_cost(a, a, b, b), 0.0025 + 5.0);
    // Rotations of one slot, positions of another.
    EXPECT_DOUBLE_EQ(pair_cost(a, b, b, b), 0.0025);
}

TEST(SlotPairing, RecordIndexLeavesOutSlotsThatDrawNothing) {
    logic_frame f = frame_of({1, 2, 3, 4});
    f.slots[0].record = 0x500;
    f.slots[1].record = 7;
    f.slots[2].record = 0x500;
    f.slots[3].record = 9;
    f.slots[3].models.clear();
    const auto index = index_by_record(f);
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(index.at(0x500), (std::vector<uint64_t>{0, 2}));
    EXPECT_EQ(index.at(7), (std::vector<uint64_t>{1}));
    EXPECT_FALSE(index.contains(9));
}

} // namespace
