// Blending two logic frames on the board: the cut decision, jumps, the carry
// past C, zooms, re-pairing by identified extras and the extra objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "blend/camera_solver.h"
#include "blend/matrix_blend.h"
#include "tests/blend/blend_fixture.h"
#include "tests/support/jacobi_svd.h"

namespace {

using blend_test::slot_at;

test_support::video_game plain_game{"m1blendpair", [] {
    game::video_profile v;
    v.blend_frames = true;
    return v;
}()};
test_support::video_game tracking_game{"m1blendtrack", [] {
    game::video_profile v;
    v.blend_frames = true;
    v.camera_tracking = true;
    return v;
}()};

int count_valid(const model1& m) { return int(std::count(m.blend_valid.begin(), m.blend_valid.end(), 1)); }

TEST(BlendSlots, CutDecisionCountsJumpsAndMissingObjects) {
    struct Case {
        bool tracking;
        int paired, jumps, missing;
        bool cut;
    } cases[] = {
        {false, 10, 6, 0, true},   // 12 > 10
        {false, 10, 5, 0, false},  // 10 > 10 fails
        {false, 10, 0, 2, true},   // 16 > 10
        {false, 16, 0, 2, false},  // 16 > 16 fails
        {true, 8, 6, 0, false},    // 24 > 24 fails
        {true, 8, 7, 0, true},     // 28 > 24
    };
    for (const Case& c : cases) {
        auto m = (c.tracking ? tracking_game : plain_game).make_board();
        logic_frame p, cf;
        for (int i = 0; i < c.paired; ++i) {
            p.slots.push_back(slot_at(uint32_t(1 + i), 0.1f * float(i), 0, 10));
            // A jump: 8 across at depth 10 is beyond 0.3 (0.6 tracked) of the scale.
            cf.slots.push_back(slot_at(uint32_t(1 + i), 0.1f * float(i) + (i < c.jumps ? 8.0f : 0.5f), 0, 10));
        }
        for (int i = 0; i < c.missing; ++i) cf.slots.push_back(slot_at(uint32_t(1000 + i), 0, 0, 10));
        m->blend_slots(p, cf, 0.5);
        const std::string name = std::string(c.tracking ? "tracked " : "") + std::to_string(c.paired) + " paired " +
                                 std::to_string(c.jumps) + " jumps " + std::to_string(c.missing) + " missing";
        EXPECT_EQ(m->blend_cut, c.cut) << name;
        EXPECT_EQ(m->blend_jumped, c.jumps) << name;
        // A cut blends nothing; with camera tracking a jumped slot is not
        // blended either; without, it is.
        const int valid = c.cut ? 0 : c.paired - (c.tracking ? c.jumps : 0);
        EXPECT_EQ(count_valid(*m), valid) << name;
        EXPECT_EQ(m->blend_blended, valid) << name;
        EXPECT_EQ(m->blend_unmatched, int(cf.slots.size()) - valid) << name;
    }
}

TEST(BlendSlots, BlendsEachPairByTheFactorAndTurnsTurnedAxes) {
    auto m = plain_game.make_board();
    logic_frame p, c;
    p.slots = {slot_at(1, 0, 0, 10), slot_at(2, 5, 0, 20), slot_at(3, -5, 0, 30)};
    p.slots[1].light = {0, 1, 0};
    p.slots[1].has_light = true;
    c.slots = {slot_at(1, 1, 0, 10), slot_at(2, 5, 0, 20), slot_at(3, -5, 0, 30)};
    const test_support::matrix3 r = test_support::axis_angle({0, 1, 0}, 60);
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) c.slots[1].matrix[3 * col + row] = float(r[row][col]);
    m->blend_slots(p, c, 0.25);
    ASSERT_FALSE(m->blend_cut);
    EXPECT_EQ(m->blend_jumped, 1);  // the 60-degree turn
    EXPECT_EQ(count_valid(*m), 3);
    EXPECT_FLOAT_EQ(m->blend_matrices[0][9], 0.25f);
    EXPECT_EQ(m->blend_from[0], p.slots[0].matrix);
    EXPECT_EQ(m->blend_to[0], c.slots[0].matrix);
    // Turned by a quarter of 60 degrees about the same axis.
    const test_support::matrix3 q = test_support::axis_angle({0, 1, 0}, 15);
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) EXPECT_NEAR(m->blend_matrices[1][3 * col + row], q[row][col], 1e-5);
    EXPECT_EQ(m->blend_lights[1].direction, (std::array<float, 3>{0, 1, 0}));
    EXPECT_EQ(m->blend_lights[1].weight, 1.0f);
    EXPECT_EQ(m->blend_lights[0].weight, 0.0f);
    EXPECT_EQ(m->blend_alpha, 0.25);
}

TEST(BlendSlots, EasingPastCCarriesEverySlotByHalfTheMeanStep) {
    auto m = plain_game.make_board();
    logic_frame p, c;
    const float steps[] = {1, 1, 2, 0, 5};  // the last is a jump (5 at depth 10)
    for (int i = 0; i < 5; ++i) {
        p.slots.push_back(slot_at(uint32_t(1 + i), float(i), 0, 10));
        c.slots.push_back(slot_at(uint32_t(1 + i), float(i) + steps[i], 0, 10));
    }
    m->blend_slots(p, c, 1.5);
    EXPECT_EQ(count_valid(*m), 0) << "beyond C outside an ease nothing is blended";
    m->ease_frames = true;
    m->blend_slots(p, c, 1.5);
    ASSERT_FALSE(m->blend_cut);
    EXPECT_EQ(m->blend_jumped, 1);
    ASSERT_EQ(count_valid(*m), 5);
    for (int i = 0; i < 5; ++i) {
        std::array<float, 12> want = c.slots[size_t(i)].matrix;
        want[9] += 0.5f;  // (1.5 - 1) × the mean step (4 / 4) of the four that did not jump
        EXPECT_EQ(m->blend_matrices[size_t(i)], want) << "slot " << i;
    }
}

TEST(BlendSlots, ZoomsBlendWhereBothFramesHoldASteadyZoom) {
    auto m = plain_game.make_board();
    logic_frame p, c;
    p.slots = {slot_at(1, 0, 0, 10)};
    c.slots = {slot_at(1, 0, 0, 10)};
    const std::array<uint32_t, 8> k1{1}, k2{2}, k3{3};
    p.view_zooms[k1] = {2.0f, 4.0f, true};
    c.view_zooms[k1] = {3.0f, 8.0f, true};
    p.view_zooms[k2] = {2.0f, 2.0f, false};
    c.view_zooms[k2] = {3.0f, 3.0f, true};
    c.view_zooms[k3] = {3.0f, 3.0f, true};
    m->ease_frames = true;
    m->blend_slots(p, c, 1.5);  // the factor is clamped for zooms
    ASSERT_EQ(m->blend_zooms.size(), 1u);
    EXPECT_EQ(m->blend_zooms.at(k1), (std::array<float, 2>{3.0f, 8.0f}));
    m->blend_slots(p, c, 0.25);
    EXPECT_EQ(m->blend_zooms.at(k1), (std::array<float, 2>{2.25f, 5.0f}));
    // P without slots: nothing at all.
    m->blend_slots(logic_frame{}, c, 0.25);
    EXPECT_TRUE(m->blend_zooms.empty());
    EXPECT_EQ(count_valid(*m), 0);
}

TEST(BlendSlots, BlendsTheLogicFramesTheBoardRecorded) {
    // Two lists the game wrote: in the second every object is 1 nearer and
    // one object is inserted after the third (8 paired, 1 missing: 8 > 8
    // fails, no cut). The slot before the first matrix command draws nothing
    // and counts for nothing.
    auto m = plain_game.make_board();
    m->set_smooth(true);
    std::vector<std::array<float, 3>> places;
    for (int i = 0; i < 8; ++i) places.push_back({2.0f * float(i), 0, 20});
    blend_test::record(*m, blend_test::objects_at(places), 10);
    test_support::display_list later;
    for (uint32_t i = 0; i < 8; ++i) {
        later.matrix(blend_test::translation(2.0f * float(i), 0, 19)).object(0x40000, 0x1000 + i, 0);
        if (i == 2) later.matrix(blend_test::translation(5, 0, 19)).object(0x40000, 0x5000, 0);
    }
    later.end();
    blend_test::record(*m, later, 12);
    const logic_frame& p = m->previous_frame;
    const logic_frame& c = m->current_frame;
    ASSERT_EQ(c.slots.size(), 10u);
    m->blend_slots(p, c, 0.5);
    ASSERT_FALSE(m->blend_cut);
    EXPECT_EQ(m->blend_valid, (std::vector<uint8_t>{0, 1, 1, 1, 0, 1, 1, 1, 1, 1}));
    EXPECT_EQ(m->blend_blended, 8);
    EXPECT_EQ(m->blend_unmatched, 1);  // the inserted object
    for (size_t u = 1; u < 10; ++u) {
        if (u == 4) continue;
        EXPECT_FLOAT_EQ(m->blend_matrices[u][11], 19.5f) << u;
        EXPECT_EQ(m->blend_matrices[u][9], c.slots[u].matrix[9]) << u;
    }
}

game::render_object extra(uint64_t identity, uint32_t polygon, float x) {
    game::render_object o;
    o.identity = identity;
    o.polygon = polygon;
    o.has_matrix = true;
    o.matrix = blend_test::translation(x, 0, 0);
    return o;
}

TEST(BlendSlots, IdentifiedExtrasFindTheirSlotAndTheirPartners) {
    auto m = plain_game.make_board();
    constexpr uint32_t B = 0x20, C0 = 0x30, D = 0x40;
    logic_frame p, c;
    p.slots = {slot_at(B, 0, 0, 10), slot_at(C0, 1, 0, 10), slot_at(B, 2, 0, 10), slot_at(D, 3, 0, 10),
               slot_at(B, 50, 0, 10)};
    p.slots[2].extras = {extra(77, 0x100, 9)};
    p.slots[4].extras = {extra(77, 0x100, 0.5f), extra(78, 0x200, 10), extra(0, 0x300, 0), extra(55, 0x100, 0.1f)};
    c.slots = {slot_at(B, 0, 0, 10), slot_at(C0, 1, 0, 10)};
    c.slots[0].extras = {extra(77, 0x100, 0), extra(78, 0x200, 0), extra(99, 0x400, 0)};
    m->blend_slots(p, c, 0.5);
    // The list order paired C's B with P's first B, which has no extras; the
    // P slot of that model with the most identified extras takes its place,
    // and 50 away is no jump for an identified object that did not turn.
    EXPECT_EQ(m->blend_from[0], p.slots[4].matrix);
    EXPECT_EQ(m->blend_jumped, 0);
    ASSERT_EQ(count_valid(*m), 2);
    // 77 by identity (0.5 away), then the same polygon nearer still (4 × 0.1
    // < 0.5); 78 lies 10 away, beyond 0.6 of its scale; 99 has no partner.
    EXPECT_EQ(m->extra_pairs[0], (std::vector<int32_t>{3, -1, -1}));
    EXPECT_EQ(m->extra_origins[0], &p.slots[4].extras);
    EXPECT_TRUE(m->extra_pairs[1].empty());

    m->drawing_blend = true;
    m->blend_slot = 0;
    std::array<float, 12> out{};
    m->smooth_extra(0, c.slots[0].extras[0].matrix, out.data());
    EXPECT_FLOAT_EQ(out[9], 0.05f);  // halfway from 0.1 to 0
    m->smooth_extra(2, c.slots[0].extras[2].matrix, out.data());
    EXPECT_EQ(out, c.slots[0].extras[2].matrix);
    m->blend_extra_from[2] = blend_test::translation(4, 0, 0);
    m->smooth_extra(2, c.slots[0].extras[2].matrix, out.data());
    EXPECT_FLOAT_EQ(out[9], 2.0f);
    m->drawing_blend = false;
    m->smooth_extra(0, c.slots[0].extras[0].matrix, out.data());
    EXPECT_EQ(out, c.slots[0].extras[0].matrix);
}

} // namespace
