// Logic frames: what a recorded frame holds, when a frame is dropped or the
// frames are emptied, the stop test, movement between frames, keeping culled
// records for one more frame, the camera cut and switching blending.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "blend/camera.h"
#include "tests/blend/blend_fixture.h"

namespace {

using namespace blend_test;
using test_support::display_list;

// Records display lists on a blending board and checks the logic frames that result. A test builds
// a list, record hands it to the board under a frame number, and an accepted frame pushes the
// earlier ones from current_frame to previous_frame and on to older_frame. The frames are thus
// shared history, and a test's expectations depend on what it recorded before. The rules for
// movement, camera cuts and culled records are tested on frames and matrices built by hand,
// without recording a list.
test_support::video_game frames_game{"m1frames", [] {
    game::video_profile v;
    v.blend_frames = true;
    v.cut_distance = 8.0f;
    v.hud_viewports = {{100.0f, 322.0f, 1}};
    return v;
}()};

std::unique_ptr<model1> frames_board() {
    auto m = frames_game.make_board();
    m->set_smooth(true);
    return m;
}

TEST(logic_frames, a_recorded_frame_indexes_its_list) {
    auto m = frames_board();
    m->tile_memory.tile_ram[0x5002] = 0x123;
    m->tile_memory.tile_ram[0x5006] = 0x045;
    display_list l;
    l.object(0, 0x500, 0)                                   // before any matrix: slot 0
        .matrix(translation(1, 2, 3))                       // word 8: slot 1
        .viewport(100, 100, 0, 0, 200, 200)                 // the HUD viewport (centre 100, 422 - 100)
        .matrix(translation(4, 5, 6))                       // word 50: slot 2
        .zoom(2.0f, 3.0f)
        .object(0, 0x600, 0)
        .light_direction(0.0f, -2.0f, 0.0f)
        .overlay_object(0, 0x601, 0)
        .matrix(translation(7, 8, 9))
        .zoom(2.5f, 3.0f)
        .object(0, 0x602, 0)
        .end();
    // The hook below names word 50. If the builder's command lengths changed, the test would stop
    // here and not fail later with a missing extra object.
    ASSERT_EQ(l.words[50], 11);
    // An extra object hangs on slot 2's matrix command.
    m->callbacks.extra_objects = [](uint32_t& word) {
        if (word != 50) return std::vector<game::render_object>{};
        game::render_object o;
        o.polygon = 0x7777;
        return std::vector<game::render_object>{o};
    };
    record(*m, l, 40);

    const logic_frame& f = m->current_frame;
    // Three matrix commands, and slot 0 for what is drawn before the first of them.
    ASSERT_EQ(f.slots.size(), 4u) << "matrix commands + 1";
    EXPECT_EQ(f.frame, 40);
    EXPECT_EQ(f.scroll_x, 0x123);
    EXPECT_EQ(f.scroll_y, 0x045);
    EXPECT_EQ(f.list.size(), 32768u);
    // The list's own objects, overlay included: 0x500, 0x600, 0x601 and 0x602. The extra 0x7777 is
    // in the slot's models but not in this count.
    EXPECT_EQ(f.object_count, 4);
    EXPECT_TRUE(f.has_overlay);
    EXPECT_EQ(f.slots[0].models, std::vector<uint32_t>{0x500});
    EXPECT_TRUE(f.slots[0].tracked);
    EXPECT_TRUE(f.slots[1].models.empty());
    EXPECT_FALSE(f.slots[1].hud);
    EXPECT_EQ(f.slots[2].matrix, translation(4, 5, 6));
    EXPECT_EQ(f.slots[2].models, (std::vector<uint32_t>{0x600, 0x601, 0x7777})) << "objects, then extras";
    ASSERT_EQ(f.slots[2].extras.size(), 1u);
    // The viewport in force at the matrix command decides this: slot 1 came before the HUD
    // viewport and isn't marked, slot 2 came after it.
    EXPECT_TRUE(f.slots[2].hud);
    EXPECT_TRUE(f.slots[2].overlay);
    EXPECT_TRUE(f.slots[2].tracked) << "no records were gathered: every slot is followed";
    EXPECT_FALSE(f.slots[2].has_light) << "the light came after the matrix";
    EXPECT_TRUE(f.slots[3].has_light);
    // The direction (0, -2, 0) is stored at unit length.
    EXPECT_FLOAT_EQ(f.slots[3].light[1], -1.0f);
    // Both zooms fell under one viewport and share an entry, which keeps the first x zoom, 2.0.
    // The later 2.5 only clears steady.
    ASSERT_EQ(f.view_zooms.size(), 1u);
    const view_zoom& z = f.view_zooms.begin()->second;
    EXPECT_EQ(z.x, 2.0f);
    EXPECT_FALSE(z.steady) << "the same viewport met two zooms";
    EXPECT_EQ(m->blend_objects, 4);
    EXPECT_FALSE(f.camera_valid) << "no records are blended in this profile";
}

TEST(logic_frames, an_equal_list_is_dropped_but_changed_extras_are_not) {
    auto m = frames_board();
    const display_list a = objects_at({{0, 0, 10}}), b = objects_at({{0, 0, 11}});
    record(*m, a, 10);
    record(*m, b, 12);
    record(*m, b, 14);
    EXPECT_EQ(m->current_frame.frame, 12) << "the equal list is dropped";
    EXPECT_EQ(m->previous_frame.frame, 10);
    // Had the repeated list at 14 been taken as a frame, the one from 10 would have moved down to
    // here.
    EXPECT_TRUE(m->older_frame.list.empty());

    // An extra object at a word that is no matrix command hangs on no slot:
    // the hash, and so the frames, stay.
    m->callbacks.extra_objects = [](uint32_t& word) {
        game::render_object o;
        o.polygon = 0x42;
        return word == 5 ? std::vector<game::render_object>{o} : std::vector<game::render_object>{};
    };
    record(*m, b, 15);
    // Proves that the hook did deliver its object, so the frames stayed because the extra was
    // ignored and not because it was absent.
    ASSERT_EQ(m->list_extras[0].count(5), 1u);
    EXPECT_EQ(m->current_frame.frame, 12);

    // The same words with an extra object now hanging on the matrix: a new frame.
    m->callbacks.extra_objects = [](uint32_t& word) {
        game::render_object o;
        o.polygon = 0x42;
        return word == 0 ? std::vector<game::render_object>{o} : std::vector<game::render_object>{};
    };
    record(*m, b, 16);
    // The words equal those of frame 12, so the extra object alone makes this a new frame and
    // moves 12 and 10 down one place each.
    EXPECT_EQ(m->current_frame.frame, 16);
    EXPECT_EQ(m->previous_frame.frame, 12);
    EXPECT_EQ(m->older_frame.frame, 10);
}

TEST(logic_frames, a_list_without_objects_empties_the_frames_and_is_drawn_at_once) {
    for (bool draw : {false, true}) {
        auto m = frames_board();
        m->resize_frame();
        record(*m, objects_at({{0, 0, 10}}), 10);
        record(*m, objects_at({{0, 0, 11}}), 12);
        // Both flags start opposite to what drawing leaves, so each value of draw gives a visible
        // result: drawn turns them round, not drawn leaves them.
        m->picture_ready = false;
        m->picture_in_parts = true;
        display_list empty;
        // A matrix opens a slot but draws nothing, so the list is complete and still has no
        // objects.
        empty.matrix(translation(0, 0, 1)).end();
        record(*m, empty, 14, draw);
        EXPECT_TRUE(m->current_frame.list.empty() && m->previous_frame.list.empty() && m->older_frame.list.empty())
            << "draw " << draw;
        EXPECT_EQ(m->blend_objects, 0);
        EXPECT_EQ(m->picture_ready, draw);
        EXPECT_EQ(m->picture_in_parts, !draw);
    }
    // An incomplete list leaves the frames alone.
    auto m = frames_board();
    record(*m, objects_at({{0, 0, 10}}), 10);
    // A complete list is signalled with 0x1F, as in random_lists. With 0x0F record_frame returns
    // with frames and object count as they were.
    m->model1_listctl_w(1, 0x0F, 0xFFFF);
    m->frame_number = 11;
    m->record_frame(false);
    EXPECT_EQ(m->current_frame.frame, 10);
    EXPECT_EQ(m->blend_objects, 1);
}

TEST(logic_frames, stop_frames) {
    struct Case {
        const char* name;
        float first_move, second_move;  // distances the object moves into frames 2 and 3
        // 12 keeps the spacing of two frames. 13 makes it two and then three, and moves over
        // unequal times can't be compared.
        uint64_t third_frame;  // the first two are 8 and 10
        bool stop;
    };
    // The 5% rule in numbers: after a move of 0.29 the limit is 0.0145, so 0.01 is a stop. After
    // 0.2 the limit is 0.01, so 0.0105 is not.
    const Case cases[] = {
        {"slowing to a stop", 0.29f, 0.01f, 12, true},
        {"a move of exactly 0.3 is no stop", 0.3f, 0.001f, 12, false},
        {"the previous move must be above 0.01", 0.01f, 0.0001f, 12, false},
        {"the new move must be below 5% of it", 0.2f, 0.0105f, 12, false},
        {"unevenly spaced frames", 0.2f, 0.001f, 13, false},
    };
    for (const Case& c : cases) {
        auto m = frames_board();
        record(*m, objects_at({{0, 0, 10}}), 8);
        record(*m, objects_at({{c.first_move, 0, 10}}), 10);
        // Positions are absolute, so the moves add up: 0.29 and then 0.01 puts the object at x
        // 0.30.
        record(*m, objects_at({{c.first_move + c.second_move, 0, 10}}), c.third_frame);
        const logic_frame& f = m->current_frame;
        EXPECT_EQ(f.stopping, c.stop) << c.name;
        // On a stop the frame keeps the size of the move before it, the last real movement;
        // otherwise the value is 0.
        EXPECT_EQ(f.stop_move, c.stop ? m->previous_frame.move : 0.0) << c.name;
        EXPECT_NEAR(m->previous_frame.move, c.first_move, 1e-6) << c.name;
    }
}

TEST(logic_frames, list_move) {
    auto frame_of = [](std::vector<object_slot> slots) {
        logic_frame f;
        f.slots = std::move(slots);
        return f;
    };
    const object_slot none;
    const logic_frame four = frame_of({none, slot_at(1, 0, 0, 0), slot_at(2, 0, 0, 0), slot_at(3, 0, 0, 0),
                                       slot_at(4, 0, 0, 0)});
    struct Case {
        const char* name;
        logic_frame a, b;
        // The median distance between matching slots, or -1 when the frames can't be compared or
        // no slot has a model to measure.
        double want;
    };
    // With four distances the median is the third in order, so 1, 2, 3, 4 gives 3. Slots without
    // models add no distance, and a single slot that doesn't match rejects the whole pair.
    const Case cases[] = {
        {"distances 1, 2, 3, 4: the upper median", four,
         frame_of({none, slot_at(1, 1, 0, 0), slot_at(2, 0, 2, 0), slot_at(3, 0, 0, 3), slot_at(4, 0, 0, -4)}), 3.0},
        {"odd count", frame_of({slot_at(1, 0, 0, 0), slot_at(2, 0, 0, 0), slot_at(3, 0, 0, 0)}),
         frame_of({slot_at(1, 5, 0, 0), slot_at(2, 1, 0, 0), slot_at(3, 2, 0, 0)}), 2.0},
        {"different slot counts", four, frame_of({none, slot_at(1, 0, 0, 0)}), -1.0},
        {"first model differs", four,
         frame_of({none, slot_at(1, 0, 0, 0), slot_at(9, 0, 0, 0), slot_at(3, 0, 0, 0), slot_at(4, 0, 0, 0)}), -1.0},
        {"one side without models", frame_of({none, slot_at(1, 0, 0, 0)}), frame_of({none, none}), -1.0},
        {"nothing to measure", frame_of({none}), frame_of({none}), -1.0},
        {"no slots", frame_of({}), frame_of({}), -1.0},
    };
    // The distances are whole numbers along one axis, so exact comparison holds.
    for (const Case& c : cases) EXPECT_EQ(model1::list_move(c.a, c.b), c.want) << c.name;
}

TEST(logic_frames, camera_cut_at_25_degrees_and_the_cut_distance) {
    struct Case {
        const char* name;
        matrix12 a, b;
        bool cut;
    };
    const Case cases[] = {
        {"24.9 degrees", yaw_camera(0), yaw_camera(24.9f), false},
        {"25.1 degrees", yaw_camera(0), yaw_camera(25.1f), true},
        {"-25.1 degrees", yaw_camera(10), yaw_camera(-15.1f), true},
        {"7.9 away", yaw_camera(0), yaw_camera(0, 7.9f, 0, 0), false},
        {"8.1 away", yaw_camera(0), yaw_camera(0, 0, 0, 8.1f), true},
        // A turned camera at the same place has another translation: the
        // positions are the translations taken back through the rotations.
        {"turned in place", yaw_camera(0, 10, 0, 0), [] {
             // With its translation left at zero this camera would stand 10 away from the first,
             // beyond the distance of 8, and the case would be a cut for the wrong reason.
             matrix12 c = yaw_camera(20);
             const matrix4 m = camera_matrix4(yaw_camera(20));
             for (int r = 0; r < 3; ++r) c[9 + r] = m[r] * 10.0f;  // R * (10, 0, 0)
             return c;
         }(), false},
        {"a NaN camera", yaw_camera(0), yaw_camera(NAN), true},
    };
    // Comparisons with NaN are false, so the NaN case checks that a camera which can't be measured
    // counts as a cut and doesn't slip through as a small turn.
    for (const Case& c : cases)
        EXPECT_EQ(is_camera_cut(camera_matrix4(c.a), camera_matrix4(c.b), 8.0f), c.cut) << c.name;
}

// Keeping a record the game stopped drawing for one more frame.
TEST(logic_frames, retention_of_culled_records) {
    constexpr uint32_t record_id = 0x508000;
    struct Case {
        const char* name;
        bool visible;
        float moved;        // how far the record moved in the world
        int32_t new_frame;  // the old frame is 10
        float turn;         // degrees the camera turned
        bool hook;
        bool kept;
    };
    // The first case passes on each condition at its edge, a move of exactly 8.0 and a gap of two
    // frames. The others each break one condition, so a wrong result points at a single rule.
    const Case cases[] = {
        {"visible, moved 8.0", true, 8.0f, 12, 0.0f, true, true},
        {"not visible", false, 1.0f, 12, 0.0f, true, false},
        {"moved more than 8.0", true, 8.01f, 12, 0.0f, true, false},
        {"three frames later", true, 1.0f, 13, 0.0f, true, false},
        {"across a camera cut", true, 1.0f, 12, 26.0f, true, false},
        {"without the visibility hook", true, 1.0f, 12, 0.0f, false, false},
    };
    for (const Case& c : cases) {
        auto m = frames_board();
        // The hook's answer is empty because its presence is what counts here; the visibility
        // entries are put into new_frame by hand below.
        if (c.hook) m->callbacks.record_visibility_list = [](uint32_t) { return std::vector<game::record_visibility>{}; };
        logic_frame old_frame, new_frame;
        old_frame.frame = 10;
        old_frame.camera = yaw_camera(0, 0, 0, -5);
        old_frame.camera_valid = true;
        // Agrees with the world position in s.visibility: z 25 with the camera's translation of -5
        // gives 20.
        object_slot s = slot_at(0x900, 1, 2, 20);  // camera space: at z 20 under the old camera
        s.record = record_id;
        s.has_visibility = true;
        s.visibility = {record_id, {1, 2, 25}, true};
        s.far_objects.resize(1);
        old_frame.slots = {object_slot{}, s};
        new_frame.frame = c.new_frame;
        new_frame.camera = yaw_camera(c.turn, 0, 0, -5);
        new_frame.camera_valid = true;
        // The record has no slot in the new frame, only a visibility entry. This is what makes it
        // culled.
        new_frame.slots = {object_slot{}};
        new_frame.visibility = {{record_id, {1 + c.moved, 2, 25}, c.visible}};
        m->retain_culled_records(new_frame, old_frame);
        ASSERT_EQ(new_frame.slots.size(), c.kept ? 2u : 1u) << c.name;
        if (!c.kept) continue;
        const object_slot& kept = new_frame.slots[1];
        EXPECT_TRUE(kept.retained && kept.has_visibility) << c.name;
        // The kept slot takes the new frame's position, not the one it had when last drawn.
        EXPECT_EQ(kept.visibility.position[0], 1 + c.moved) << c.name;
        // Same camera: the object moves in camera space as it moved in the world.
        EXPECT_NEAR(kept.matrix[9], 1 + c.moved, 1e-5) << c.name;
        EXPECT_NEAR(kept.matrix[11], 20, 1e-5) << c.name;

        // A retained slot is not retained again, and a present record keeps its own slot.
        logic_frame later;
        later.frame = c.new_frame + 2;
        later.camera = new_frame.camera;
        later.camera_valid = true;
        later.visibility = new_frame.visibility;
        // The record is still listed as visible, so without the retained mark it would be carried
        // on from frame to frame and not for one frame.
        m->retain_culled_records(later, new_frame);
        EXPECT_TRUE(later.slots.empty()) << c.name;
    }
}

TEST(logic_frames, set_smooth) {
    auto m = frames_board();
    record(*m, objects_at({{0, 0, 10}}), 10);
    // State that switching blending off must clear. It is set first so that the call with an
    // unchanged value can be seen to leave it alone.
    m->tile_slides[3].resize(2);
    m->keep_request = true;
    m->set_smooth(true);
    EXPECT_EQ(m->current_frame.frame, 10) << "unchanged: nothing happens";
    EXPECT_EQ(m->tile_slides[3].size(), 2u);
    EXPECT_TRUE(m->keep_request);

    m->list_records.gathered[1].rigs.resize(1);
    m->list_records.gathered[1].rigs_frame = 10;
    m->set_smooth(false);
    EXPECT_FALSE(m->blending_on);
    EXPECT_TRUE(m->current_frame.list.empty());
    EXPECT_TRUE(m->tile_slides[3].empty());
    EXPECT_FALSE(m->keep_request);
    EXPECT_TRUE(m->list_records.gathered[1].rigs.empty());
    // -1 equals no frame number, so rigs count as not yet fetched for whichever frame comes next.
    EXPECT_EQ(m->list_records.gathered[1].rigs_frame, -1);
}

// A random list of known commands with random operands, counts now and then
// near the 32-bit limits, direct polygons with record chains, an unknown code
// at the end or not.
display_list random_list(uint32_t seed) {
    // A seed repeats its list within one build. Another standard library or compiler may give
    // other lists, since the distribution's results and the order in which arguments are evaluated
    // are left to them.
    std::mt19937 random(seed);
    // Gives 0 to n - 1. n must be at least 1, because n - 1 would wrap round for 0.
    auto below = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random); };
    auto real = [&] {
        // Zero, NaN and 1e30 are among the values so that the walk meets light directions without
        // length and matrices it can't measure.
        const float values[] = {0.0f, 1.0f, -1.0f, 400.0f, 1e30f, NAN, 248.0f, -7.5f};
        return values[below(8)];
    };
    display_list l;
    const int commands = 1 + static_cast<int>(below(80));
    for (int c = 0; c < commands; ++c) {
        switch (below(14)) {
        case 0: l.nop(); break;
        case 1: l.object(below(0x1000), below(16), below(4)); break;
        case 2: {
            std::vector<test_support::direct_record> records(below(4));
            for (auto& r : records) r.flags = static_cast<uint16_t>(1 + below(3));
            l.direct(0, {real(), real(), real()}, {real(), real(), real()}, records, below(8) == 0);
            break;
        }
        case 3: l.viewport(below(400), below(400), 0, 0, below(500), below(400)); break;
        case 4: case 5: case 6: {
            // Data commands: a real one, or a count the walk must step over by arithmetic.
            const uint32_t counts[] = {0, 1, 3, 0x7FFFFFFF, 0xFFFFFFFF, 0x8000};
            if (below(2)) {
                l.polygon_data(0x800000, std::vector<uint32_t>(below(6), 7));
            } else {
                // A code from 4 to 6, a zero and a count, with no data behind them. The count
                // therefore reaches over the commands that follow, or with the large values past
                // the end of the list, and 0xFFFFFFFF wraps in 32 bits as soon as anything is
                // added to it.
                l.word32(4 + below(3)).word32(0).word32(counts[below(6)]);
            }
            break;
        }
        case 7: l.specular(below(2)); break;
        case 8: l.zoom(real(), real()); break;
        case 9: l.light_direction(real(), real(), real()); break;
        case 10: case 11: {
            std::array<float, 12> m{};
            for (float& f : m) f = real();
            l.matrix(m);
            break;
        }
        case 12: l.view_translation(real(), real()); break;
        default: l.overlay_object(0, below(16), 0); break;
        }
    }
    // About one list in four gets no end command and runs on into the zeros that random_lists puts
    // behind it.
    if (below(4)) l.end();
    return l;
}

// Random lists through the indexing walk: every list ends, and the same list
// with the same extras recorded again is dropped whichever way the drop is
// found.
TEST(logic_frames, random_lists) {
    auto board = frames_board();
    model1& m = *board;
    int with_objects = 0;
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        // Clears what the last seed left, since a shorter list would otherwise run on into older
        // commands.
        std::fill(m.display_lists[0].begin(), m.display_lists[0].end(), 0);
        const display_list l = random_list(seed);
        std::copy_n(l.words.begin(), std::min<size_t>(l.words.size(), 0x8000), m.list_data[0]);
        m.model1_listctl_w(1, 0x1F, 0xFFFF);
        game::render_object extra;
        extra.polygon = seed;
        m.list_extras[0].clear();
        // Put straight into the map, with no hook involved. The word may or may not be a matrix
        // command, so extras that hang on a slot and extras that hang on none are both possible.
        m.list_extras[0][seed % 64].push_back(extra);
        // Even numbers for the first recording and the odd one after it for the repeat, so a
        // current frame still at 2 * seed shows that the repeat was dropped.
        m.frame_number = 2 * seed;
        m.record_frame(false);
        const int32_t objects = m.blend_objects;
        // A list without objects empties the frames, which leaves nothing to compare.
        if (objects == 0) continue;
        ++with_objects;
        ASSERT_EQ(m.current_frame.frame, static_cast<int32_t>(2 * seed)) << "seed " << seed;
        ASSERT_GE(m.current_frame.slots.size(), 1u) << "seed " << seed;
        const uint64_t hash = m.current_frame.hash;
        m.frame_number = 2 * seed + 1;
        m.record_frame(false);
        EXPECT_EQ(m.current_frame.frame, static_cast<int32_t>(2 * seed)) << "seed " << seed << ": dropped";
        // Spoils the remembered hash so that it can't match. The repeat then has to be found equal
        // by the hash of the frame itself.
        m.recorded_hash = ~hash;  // the slow way must come to the same answer
        m.record_frame(false);
        EXPECT_EQ(m.current_frame.frame, static_cast<int32_t>(2 * seed)) << "seed " << seed << ": dropped by its hash";
        EXPECT_EQ(m.blend_objects, objects) << "seed " << seed;
    }
    // Guards against a generator that yields hardly any objects, when the loop would skip its
    // checks and still pass.
    EXPECT_GT(with_objects, 30) << "most random lists hold objects";
}

} // namespace
