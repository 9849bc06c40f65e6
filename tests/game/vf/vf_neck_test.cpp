// Virtua Fighter's neck fit on the small fighter scene: a torso 1 high whose
// neck top is at y 1, and a borrowed head whose chin is at its origin, so a
// head placed at height y has a gap of y - 0.95 (the collar lies 0.05 below
// the top).
#include "game/vf/vf_game.h"

#include "board/model1.h"
#include "render3d/view.h"
#include "tests/support/synthetic_machine.h"
#include "tests/support/vf_fighter_scene.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace test_support;

// Runs the neck fit without a game loop: a placement goes into the machine, neck_torso and
// neck_head measure the model there, and neck_settle moves the record's offset towards the
// measured gap. An offset therefore reaches a head only in the pass after the one that settled it.
// The tests steer the head's height and read the offset and the measurements back from
// neck_records.
struct neck_scene {
    // Must stay the first member: s and rom are initialised from it and point into it.
    synthetic_machine m{"vf", {.polygons = vf_fighter_polygons(1.0f)}};
    game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
    const float* rom = reinterpret_cast<const float*>(m->rom_regions[model1::regions::polygons].data());

    // Only player 0 gets a borrowed head here; a test that needs player 1's neck has to add its
    // own.
    neck_scene() { vf_borrowed_head(s, 0); }
    // The matrix is nine axis values, then the position. It has to be in the machine before the
    // call, because neck_torso is handed only the model.
    void torso(int player, const std::array<float, 12>& at) {
        vf_place(m.machine(), at);
        s.neck_torso(player, rom, vf_torso_model);
    }
    bool head(int player, const std::array<float, 12>& at, float* offset) {
        vf_place(m.machine(), at);
        return s.neck_head(player, false, rom, vf_head_model, 1.0f, 0.0f, offset);
    }
    // One frame's measurements and the settling before the next pass.
    void frame(float head_y) {
        // What the head call writes here is dropped; frame is only after the settled offset in the
        // record.
        float offset[3];
        torso(0, vf_at(0, 0, 0));
        head(0, vf_at(0, head_y, 0), offset);
        s.neck_settle();
    }
    float offset() const { return s.neck_records[0].offset; }
};

TEST(VfNeck, OffsetSettlesTowardsTheGapAndIgnoresFarGaps) {
    // Each settling covers 0.35 of what is left. For a gap of 0.2 the first gives 0.35 * 0.2 =
    // 0.07, the second 0.07 + 0.35 * (0.2 - 0.07) = 0.1155. A gap above 0.25, a zero gap and a
    // negative one (0.80 - 0.95 = -0.15) all leave the offset at 0.
    const struct {
        const char* name;
        float head_y;
        float first, second;
    } cases[] = {
        {"gap 0.2", 1.15f, 0.07f, 0.1155f},
        {"gap 0.3 beyond a quarter of the height", 1.25f, 0.0f, 0.0f},
        {"head on the collar", 0.95f, 0.0f, 0.0f},
        {"head sunk into the torso", 0.80f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        neck_scene n;
        n.frame(c.head_y);
        EXPECT_NEAR(n.offset(), c.first, 1e-5) << c.name;
        n.frame(c.head_y);
        EXPECT_NEAR(n.offset(), c.second, 1e-5) << c.name;
    }
}

TEST(VfNeck, HeadMovesBySettledGapInItsOwnModelSpace) {
    neck_scene n;
    n.frame(1.15f);
    n.frame(1.15f);
    // A third pass without settling, so the head is moved by exactly the 0.1155 that the two
    // frames before it reached.
    n.torso(0, vf_at(0, 0, 0));
    float offset[3] = {};
    ASSERT_TRUE(n.head(0, vf_at(0, 1.15f, 0), offset));
    EXPECT_NEAR(offset[0], 0.0f, 1e-6);
    EXPECT_NEAR(offset[1], -0.1155f, 1e-5);
    EXPECT_NEAR(offset[2], 0.0f, 1e-6);
    // A head turned a quarter about z: the world's -y is its model's -x.
    ASSERT_TRUE(n.head(0, {0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 1.15f, 0}, offset));
    EXPECT_NEAR(offset[0], -0.1155f, 1e-5);
    EXPECT_NEAR(offset[1], 0.0f, 1e-6);
    // A hair strand takes the offset without being measured.
    const float before = n.s.neck_records[0].head_bottom;
    // At height 5 a measured head would give a very different head_bottom, so the equality below
    // shows that the strand was left out.
    vf_place(n.m.machine(), vf_at(0, 5.0f, 0));
    EXPECT_TRUE(n.s.neck_head(0, true, n.rom, vf_head_model, 1.0f, 0.0f, offset));
    EXPECT_EQ(n.s.neck_records[0].head_bottom, before);
}

TEST(VfNeck, HeadBelowTheTorsoMeasuresAlongMinusY) {
    neck_scene n;
    float offset[3];
    n.torso(0, vf_at(0, 0, 0));
    // With the head under the torso, heights count along -y: the chin at y -1.5 becomes 1.5 and
    // the crown, 0.3 above it, becomes 1.2.
    n.head(0, vf_at(0, -1.5f, 0), offset);
    const game::vf::neck_record& r = n.s.neck_records[0];
    EXPECT_TRUE(r.head_seen);
    EXPECT_EQ(r.axis, 1);
    EXPECT_EQ(r.sign, -1.0f);
    EXPECT_NEAR(r.head_bottom, 1.2f, 1e-6);  // the lowest of -y over the chin (1.5) and the crown (1.2)
}

TEST(VfNeck, NoFitSwitchKeepsTheOffsetAtZero) {
    neck_scene n;
    n.s.video.no_neck_fit = true;
    // Three frames with the 0.2 gap that would otherwise settle, so a zero offset can only come
    // from the switch.
    for (int i = 0; i < 3; ++i) n.frame(1.15f);
    EXPECT_EQ(n.offset(), 0.0f);
    n.torso(0, vf_at(0, 0, 0));
    float offset[3];
    EXPECT_FALSE(n.head(0, vf_at(0, 1.15f, 0), offset));
}

TEST(VfNeck, OffsetHeldWhileTheBoardRedrawsAFrame) {
    neck_scene n;
    n.frame(1.15f);
    // Frames drawn while this is set may not advance the settling. If they did, the two below
    // would carry the offset past 0.07, and the frame after them would miss 0.1155.
    n.m->redrawing = true;
    n.frame(1.15f);
    n.frame(1.15f);
    EXPECT_NEAR(n.offset(), 0.07f, 1e-6);
    n.m->redrawing = false;
    n.frame(1.15f);
    EXPECT_NEAR(n.offset(), 0.1155f, 1e-5);
}

TEST(VfNeck, SingularMatrixChangesNothing) {
    neck_scene n;
    n.torso(0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3});
    EXPECT_FALSE(n.s.neck_records[0].valid);
    // A good measurement first, so that the next refused matrix has something to spoil: its
    // position 9, 9, 9 must not replace 4, 0, 0, and valid must stay set.
    n.torso(0, vf_at(4, 0, 0));
    n.torso(0, {1, 0, 0, 2, 0, 0, 0, 0, 1, 9, 9, 9});  // two equal columns
    EXPECT_TRUE(n.s.neck_records[0].valid);
    EXPECT_EQ(n.s.neck_records[0].torso_position, (std::array<float, 3>{4, 0, 0}));
    float offset[3];
    // Planted so that the refusal below can't be put down to a zero offset.
    n.s.neck_records[0].offset = 0.1f;
    EXPECT_FALSE(n.head(0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, offset));
}

TEST(VfNeck, SharedTorsoPolygonGoesToPlayerZeroThenOne) {
    neck_scene n;
    vf_borrowed_head(n.s, 1);
    // Goes through the board's callback instead of neck_torso, so the code under test has to pick
    // the player. Nothing in the call says whose torso it is; only the order within a frame does.
    auto push = [&](float x) {
        vf_place(n.m.machine(), vf_at(x, 0, 0));
        n.m->callbacks.effects_for_object(0, vf_scene_texture, vf_torso_model, 0, n.rom);
    };
    push(-2.0f);
    push(3.0f);
    EXPECT_EQ(n.s.neck_records[0].torso_position[0], -2.0f);
    EXPECT_EQ(n.s.neck_records[1].torso_position[0], 3.0f);
    // Starts the count again: the next torso is player 0's, while player 1 keeps the 3.0 from the
    // frame before.
    n.m->callbacks.before_render();
    push(-7.0f);
    EXPECT_EQ(n.s.neck_records[0].torso_position[0], -7.0f);
    EXPECT_EQ(n.s.neck_records[1].torso_position[0], 3.0f);
}

TEST(VfNeck, SharedModelStaysWithItsOwnerUnlessTheOtherIsTwiceAsNear) {
    neck_scene n;
    constexpr uint32_t shared = 0x90000, only_second = 0x90100;
    // One model belongs to both players, the other to player 1 alone. A model in neither set, such
    // as 0x12345, has owner -1.
    for (int p = 0; p < 2; ++p) n.s.part_models[std::size_t(p)].insert(shared);
    n.s.part_models[1].insert(only_second);
    n.torso(0, vf_at(0, 0, 0));
    n.torso(1, vf_at(10, 0, 0));
    auto owner = [&](uint32_t polygon, float x) {
        vf_place(n.m.machine(), vf_at(x, 0, 0));
        return n.s.model_owner(polygon);
    };
    EXPECT_EQ(owner(0x12345, 0), -1);
    EXPECT_EQ(owner(shared, 4.0f), 0) << "no owner yet: the nearer torso";
    // Drawn nearer to player 0 but found only in player 1's set, so distance doesn't count. It
    // also makes player 1 the last owner, which the shared model then follows.
    EXPECT_EQ(owner(only_second, 4.0f), 1);
    EXPECT_EQ(n.s.last_owner, 1);
    // The torsos stand at 0 and 10. At 3.4 the distances are 3.4 and 6.6, and twice 3.4 is more
    // than 6.6, so player 1 keeps the model; at 3.2 they are 3.2 and 6.8, and 6.4 is less, so it
    // changes hands. At 4.0 the same model went to player 0 while there was no owner.
    const struct {
        float x;
        int owner;
    } cases[] = {{6.0f, 1}, {4.0f, 1}, {3.4f, 1}, {3.2f, 0}, {0.0f, 0}};  // 3.33: player 0 twice as near
    for (const auto& c : cases) EXPECT_EQ(owner(shared, c.x), c.owner) << "at x " << c.x;
    EXPECT_EQ(n.s.last_owner, 1) << "a shared model never becomes the last owner";
    n.s.neck_records[1].valid = false;
    EXPECT_EQ(owner(shared, 9.0f), 0) << "without both torsos the first player keeps it";
}

TEST(VfNeck, LogLinesForTheGapAndTheHeadsOrientation) {
    neck_scene n;
    n.s.video.neck_log = true;
    n.s.video.head_log = true;
    // This value, the lean and the word poked below come back in the HEAD line as f42, lean 12.5
    // and move 01ab.
    n.m->frame_number = 42;
    n.s.head_lean_smoothed[0] = 12.5f;
    n.m.poke16(0x4006C8, 0x01AB);
    testing::internal::CaptureStderr();
    n.frame(1.15f);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log,
              "NECK pl0 gap 0.200 (head 1.150 top 1.000 axis 1+, torso height 1.000)\n"
              "HEAD f42 pl0 move 01ab lean 12.5 r 1.0000 0.0000 0.0000 0.0000 1.0000 0.0000 0.0000 0.0000 1.0000"
              " v 1.0000 0.0000 0.0000 0.0000 1.0000 0.0000 0.0000 0.0000 1.0000\n");
    testing::internal::CaptureStderr();
    n.s.neck_settle();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing measured since the last settling";
}

} // namespace
