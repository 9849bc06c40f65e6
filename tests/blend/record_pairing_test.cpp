// Record pairing: record groups by order or by model, ordered HUD and
// foreground slots, fixed objects judged by the camera motion, attached parts
// found again, the 20-unit drop and rigid groups.
#include <gtest/gtest.h>

#include <string>

#include "blend/record_pairing.h"
#include "tests/blend/record_fixture.h"

namespace {

using blend_test::matrix12;
using blend_test::translation;
using record_test::frame;
using record_test::part;
using record_test::place;
using record_test::slot;

using record_test::rec_a;
using record_test::rec_b;

void expect_place(const matrix4& m, float x, float y, float z, const std::string& name) {
    EXPECT_NEAR(m[12], x, 1e-4) << name;
    EXPECT_NEAR(m[13], y, 1e-4) << name;
    EXPECT_NEAR(m[14], z, 1e-4) << name;
}

TEST(RecordPairing, RecordGroupsPairByOrderOrByModel) {
    struct Case {
        const char* name;
        std::vector<object_slot> f0, f1;
        std::vector<int32_t> partners;
        std::vector<uint8_t> valid;
    } cases[] = {
        {"a record on as many slots pairs by order, whatever the models",
         {slot(1, rec_a, 0), slot(2, rec_a, 1)}, {slot(3, rec_a, 0), slot(4, rec_a, 1)}, {0, 1}, {1, 1}},
        {"one slot more pairs by model; the surplus one moves with its group",
         {slot(1, rec_a, 0), slot(2, rec_a, 1)}, {slot(2, rec_a, 1), slot(1, rec_a, 0), slot(1, rec_a, 3)},
         {1, 0, -1}, {1, 1, 1}},
        {"one slot fewer pairs by model", {slot(1, rec_a, 0), slot(2, rec_a, 1), slot(1, rec_a, 2)},
         {slot(2, rec_a, 1), slot(1, rec_a, 0)}, {1, 0}, {1, 1}},
        {"record 0 pairs by model even on as many slots, and forms no rigid group",
         {slot(1, 0, 0), slot(2, 0, 1)}, {slot(2, 0, 1), slot(1, 0, 0), slot(1, 0, 4)}, {1, 0, -1}, {1, 1, 0}},
        {"records pair only within their own record", {slot(1, rec_a, 0), slot(1, rec_b, 1)},
         {slot(1, rec_b, 1), slot(1, rec_a, 0)}, {1, 0}, {1, 1}},
        {"a slot that draws nothing takes no part", {slot(1, rec_a, 0)}, {object_slot{}, slot(1, rec_a, 0)},
         {-1, 0}, {0, 1}},
        {"an empty later frame", {slot(1, rec_a, 0)}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        record_pairing out;
        pair_records({}, frame(c.f0), frame(c.f1), out);
        EXPECT_EQ(out.partners, c.partners) << c.name;
        EXPECT_EQ(out.from_valid, c.valid) << c.name;
        ASSERT_EQ(out.from_matrices.size(), c.f1.size()) << c.name;
        for (size_t j = 0; j < c.f1.size(); ++j) {
            if (!out.from_valid[j]) {
                EXPECT_EQ(out.from_matrices[j], camera_matrix4(translation(0, 0, 0))) << c.name << " slot " << j;
            } else if (out.partners[j] >= 0) {
                EXPECT_EQ(out.from_matrices[j], camera_matrix4(c.f0[size_t(out.partners[j])].matrix))
                    << c.name << " slot " << j;
            }
        }
    }
}

TEST(RecordPairing, OrderedSlotsPairOnlyWithTheirOwnKind) {
    const std::vector<uint32_t> foreground{9};
    auto hud = [](uint32_t model, int32_t record, float x) {
        object_slot s = slot(model, record, x);
        s.hud = true;
        return s;
    };
    object_slot empty_hud;
    empty_hud.hud = true;
    // The record group alone would pair F1's first HUD slot with F0's slot 1.
    const logic_frame f0 = frame({slot(5, rec_a, 0), hud(5, rec_a, 1), slot(9, rec_b, 2), hud(5, 0, 3), empty_hud});
    const logic_frame f1 =
        frame({hud(5, rec_a, 1), hud(5, 0, 3), hud(5, 0, 4), slot(9, rec_b, 2), slot(9, rec_b, 5), empty_hud});
    record_pairing out;
    pair_records(foreground, f0, f1, out);
    EXPECT_EQ(out.partners, (std::vector<int32_t>{1, 3, -1, 2, -1, 4}));
    // The HUD slot that draws nothing keeps its partner but has no matrix;
    // ordered slots never join a rigid group.
    EXPECT_EQ(out.from_valid, (std::vector<uint8_t>{1, 1, 0, 1, 0, 0}));
    expect_place(out.from_matrices[1], 3, 0, 10, "second HUD slot");
}

// Record-1 objects stand still in the world unless the camera motion shows
// that they moved with it.
TEST(RecordPairing, FixedObjectsAreJudgedByTheCameraMotion) {
    struct Case {
        const char* name;
        float camera_shift;       // the camera's translation in F1 along x (F0's is 0)
        float x0, x1;             // camera-space x of the object in F0 and F1, at depth 10
        bool model_elsewhere;     // another F0 slot draws the same model
        int32_t f0_record;        // record of the F0 slot
        int32_t partner;
    } cases[] = {
        // Tolerance at depth 10 is 0.1; the still matrix P lies camera_shift from the slot.
        {"the camera barely moved: d1 0.05 is within the tolerance", 0.05f, 0, 0, false, 1, -1},
        {"the camera moved, the object stayed put on screen: d2 0", 2.0f, 0, 0, false, 1, 0},
        {"d2 within the tolerance counts as put", 2.0f, 0, 0.08f, false, 1, 0},
        {"moved with the camera: d2 0.4 below a quarter of d1 2", 2.0f, 0, 0.4f, false, 1, 0},
        {"the same, but the model is drawn twice in F0", 2.0f, 0, 0.4f, true, 1, -1},
        {"d2 0.5 is not below a quarter of d1", 2.0f, 0, 0.5f, false, 1, -1},
        {"held still in the world: d2 = d1", 2.0f, 0, 2.0f, false, 1, -1},
        {"a model drawn once in each frame pairs across records", 2.0f, 0, 0, false, rec_a, 0},
        {"across records, then dropped by the camera test", 0.05f, 0, 0, false, rec_a, -1},
    };
    for (const Case& c : cases) {
        std::vector<object_slot> s0{slot(7, c.f0_record, c.x0)};
        if (c.model_elsewhere) s0.push_back(slot(7, rec_b, 30));
        const logic_frame f0 = frame(s0);
        const logic_frame f1 = frame({slot(7, 1, c.x1)}, translation(c.camera_shift, 0, 0));
        record_pairing out;
        pair_records({}, f0, f1, out);
        EXPECT_EQ(out.partners[0], c.partner) << c.name;
        ASSERT_EQ(out.from_valid[0], 1) << c.name;
        // Kept: blend from the partner; else from where the camera motion
        // alone would have put it (F1's view of it, less the camera shift).
        if (c.partner >= 0)
            expect_place(out.from_matrices[0], c.x0, 0, 10, c.name);
        else
            expect_place(out.from_matrices[0], c.x1 - c.camera_shift, 0, 10, c.name);
    }
    // The tolerance is 1% of the depth but never below 0.001.
    record_pairing out;
    pair_records({}, frame({slot(7, 1, 0, 0, 0.05f)}), frame({slot(7, 1, 0, 0, 0.05f)}, translation(0.0015f, 0, 0)),
                 out);
    EXPECT_EQ(out.partners[0], 0) << "d1 0.0015 is beyond the 0.001 floor; d2 0 keeps it";
}

TEST(RecordPairing, PartsOfRecordOneObjectsAreFoundAgainNearestFirst) {
    object_slot carrier = slot(0x40, 1, 0, 0, 10);
    carrier.extras = {part(0x77, rec_a, -3), part(0x77, rec_a, 3), part(0x77, rec_a, 3, 0, 0, 5),
                      part(0x78, rec_a, 0, 0, 0)};
    carrier.extras[3].has_matrix = false;  // a part without a matrix makes no entry
    const logic_frame f0 = frame({carrier});
    struct Case {
        const char* name;
        object_slot later;
        float x;      // where it is blended from
        bool valid;
    } cases[] = {
        {"nearest in the world", slot(0x77, rec_a, 2.5f), 3, true},
        {"equally near: the first entry", slot(0x77, rec_a, 0), -3, true},
        {"no entry of that model", slot(0x78, rec_a, 0), 0, false},
        {"record 0 never looks at parts", slot(0x77, 0, 2.5f), 0, false},
    };
    for (const Case& c : cases) {
        record_pairing out;
        pair_records({}, f0, frame({c.later}), out);
        EXPECT_EQ(out.partners[0], -1) << c.name;
        EXPECT_EQ(out.from_valid[0], c.valid) << c.name;
        if (c.valid) expect_place(out.from_matrices[0], c.x, 0, 10, c.name);
    }

    // The part-matched slot anchors its record's group: a slot of the group
    // that found nothing moves rigidly with it.
    record_pairing out;
    pair_records({}, f0, frame({slot(0x99, rec_a, 2.5f, 1), slot(0x77, rec_a, 2.5f)}), out);
    EXPECT_EQ(out.from_valid, (std::vector<uint8_t>{1, 1}));
    expect_place(out.from_matrices[0], 3, 1, 10, "moved with the anchor");
}

TEST(RecordPairing, PartnersFarApartInTheWorldAreDroppedAndGroupsMoveAsOneBody) {
    struct Case {
        const char* name;
        int32_t record;
        float moved;  // how far slot 0 moved along x
        int32_t partner;
        uint8_t valid;
        float from_x;
    } cases[] = {
        {"20.0 apart is the same object", rec_a, 20.0f, 0, 1, 0},
        {"beyond 20.0: dropped, but its group carries it", rec_a, 20.5f, -1, 1, 20.5f - 1.0f},
        {"record 0 is never dropped", 0, 25.0f, 0, 1, 0},
    };
    for (const Case& c : cases) {
        // Slot 1 of the group moved by 1 and is the anchor when slot 0 is dropped.
        const logic_frame f0 = frame({slot(1, c.record, 0), slot(2, c.record, 5)});
        const logic_frame f1 = frame({slot(1, c.record, c.moved), slot(2, c.record, 6)});
        record_pairing out;
        pair_records({}, f0, f1, out);
        EXPECT_EQ(out.partners[0], c.partner) << c.name;
        EXPECT_EQ(out.from_valid[0], c.valid) << c.name;
        expect_place(out.from_matrices[0], c.from_x, 0, 10, c.name);
    }
    // With no anchor left the dropped slot has nothing to blend from.
    record_pairing out;
    pair_records({}, frame({slot(1, rec_a, 0)}), frame({slot(1, rec_a, 25)}), out);
    EXPECT_EQ(out.partners[0], -1);
    EXPECT_EQ(out.from_valid[0], 0);

    // The world distance is measured through each frame's own camera: 25
    // across on screen under a camera that moved 25 along is no move.
    pair_records({}, frame({slot(1, rec_a, 0)}), frame({slot(1, rec_a, 25)}, translation(25, 0, 0)), out);
    EXPECT_EQ(out.partners[0], 0);
    pair_records({}, frame({slot(1, rec_a, 0)}), frame({slot(1, rec_a, 0)}, translation(-25, 0, 0)), out);
    EXPECT_EQ(out.partners[0], -1);
}

TEST(RecordPairing, ASingularCameraPairsNothing) {
    matrix12 flat = translation(0, 0, 0);
    flat[4] = 0;  // the y axis collapsed
    record_pairing out;
    pair_records({}, frame({slot(1, rec_a, 0)}), frame({slot(1, rec_a, 0)}, flat), out);
    EXPECT_EQ(out.partners, (std::vector<int32_t>{-1}));
    EXPECT_EQ(out.from_valid, (std::vector<uint8_t>{0}));
}

} // namespace
