// Virtua Racing's extended draw distance, through the hooks create_gameplay
// puts on a machine: the game's cell list published at its program counter,
// then the extra objects built at the scenery point of its list writer.
#include "game/vr/draw_distance.h"

#include "tests/support/vr_machine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

using namespace game::vr;
using namespace test_support;

namespace {



// The game publishes its visible cells with the camera cell in R21.
void publish(model1& m, const std::vector<uint8_t>& cells, uint32_t camera) {
    // The list and registers are in place before the callback runs, because its only argument is
    // the write mask and it has to find everything else in the machine. The count is one byte, so
    // a list of 256 cells would be published as 0.
    poke8(m, 0x501CC0, static_cast<uint8_t>(cells.size()));
    for (size_t i = 0; i < cells.size(); ++i) poke8(m, 0x501CC1 + static_cast<uint32_t>(i), cells[i]);
    m.cpu.reg[v60_device::R_PC] = 0xFF7DC5;
    m.cpu.reg[21] = camera;
    m.callbacks.on_watched_write(0x00FF);
}

// One list word written by the game's list writer, called from `ret`.
std::vector<game::render_object> list_word(model1& m, uint32_t ret, uint32_t position = 40, uint32_t anchor = 0) {
    // Callers are told apart by the return address on top of the stack, so the PC can stay the
    // same for scenery, car and unrelated callers. Position 0 stands for the start of a new list,
    // 40 for a word further on.
    m.cpu.reg[v60_device::R_PC] = 0xFF8500;
    m.cpu.reg[v60_device::R_SP] = vr_stack;
    m.cpu.reg[22] = anchor;
    poke32(m, vr_stack, ret);
    return m.callbacks.extra_objects(position);
}
// Extra objects are built only for this return address; 0xFF8470, one byte on, yields nothing in
// TheGateWaitsForTheScenery.
std::vector<game::render_object> scenery_point(model1& m, uint32_t anchor = 0) { return list_word(m, 0xFF846F, 40, anchor); }

// Keeps the order of the objects, so comparing the result checks the drawing order as well as the
// selection.
std::vector<uint32_t> polygons(const std::vector<game::render_object>& objects) {
    std::vector<uint32_t> p;
    for (const game::render_object& o : objects) p.push_back(o.polygon);
    return p;
}

TEST(VrDrawDistance, VisibleCellsAreTheBlockAroundTheCamera) {
    // The block reaches two cells each way on a 16 by 16 grid, one hex digit per axis, and is cut
    // at the edges. Camera 0x55 gets 5 x 5 = 25, 0x01 gets 3 x 4 = 12, 0x11 gets 4 x 4 = 16 and a
    // corner gets 3 x 3 = 9.
    const struct Case {
        uint32_t camera;
        size_t cells;
    } cases[] = {{0x00, 9}, {0x0F, 9}, {0xF0, 9}, {0xFF, 9}, {0x01, 12}, {0x11, 16}, {0x55, 25}};
    auto m = make_vr_machine();
    for (const Case& c : cases) {
        publish(*m, {7, 9}, c.camera);
        EXPECT_EQ(state_of(*m)->visible_cells.count(), c.cells) << c.camera;
        EXPECT_TRUE(state_of(*m)->visible_cells[c.camera]) << c.camera;
        EXPECT_TRUE(state_of(*m)->cells_ready);
        EXPECT_TRUE(state_of(*m)->listed_cells[7] && state_of(*m)->listed_cells[9] && !state_of(*m)->listed_cells[8]);
    }
    // Only the count byte's own write at the publishing routine counts.
    publish(*m, {1}, 0x22);
    // Cleared by hand so that a wrongly accepted write would show. Each of the two writes below
    // differs from the good one in a single point: first the mask with the PC still right, then
    // the PC with the mask right.
    state_of(*m)->cells_ready = false;
    m->callbacks.on_watched_write(0xFF00);
    m->cpu.reg[v60_device::R_PC] = 0xFF7DC6;
    m->callbacks.on_watched_write(0x00FF);
    EXPECT_FALSE(state_of(*m)->cells_ready);
}

TEST(VrDrawDistance, FurtherCellsComeNearestFirstTiesByCellNumber) {
    vr_rom rom;
    // Each cell's scenery has its own polygon: the cell number + 0x100.
    for (uint32_t cell : {0x55u, 0x45u, 0x54u, 0x56u, 0x65u, 0x44u, 0x33u, 0x57u})
        rom.cell_scenery(cell, {{0x100 + cell, 0x40000, 1}});
    // Two entries in one cell show that a cell's objects stay together and in list order.
    rom.cell_scenery(0x66, {{0x200, 0x40000, 1}, {0x201, 0x40001, 1}});
    auto m = rom.machine();
    set_vr_course(*m);
    publish(*m, {0x57}, 0x55);  // the game draws 0x57 itself
    const auto objects = scenery_point(*m, 0x55);
    // Squared distances from 0x55 are 0 for itself, 1 for 0x45, 0x54, 0x56 and 0x65, 2 for 0x44
    // and 0x66, and 8 for 0x33. 0x57 has a distance of 4 but is missing because it is on the
    // published list.
    EXPECT_EQ(polygons(objects), (std::vector<uint32_t>{0x155, 0x145, 0x154, 0x156, 0x165, 0x144, 0x200, 0x201, 0x133}));
    EXPECT_EQ(objects[7].texture, 0x40001u);
    EXPECT_FALSE(objects[0].has_matrix);
    EXPECT_EQ(objects[0].record, 0u);
    EXPECT_FALSE(state_of(*m)->cells_ready) << "one batch per published list";
    EXPECT_TRUE(scenery_point(*m, 0x55).empty());
}

TEST(VrDrawDistance, WithLodTheGameStopsAtItsBudget) {
    for (const bool lod : {false, true}) {
        vr_rom rom;
        rom.cell_scenery(1, {{0x101, 0x40000, 60}});
        rom.cell_scenery(2, {{0x102, 0x40000, 60}});
        rom.cell_scenery(3, {{0x103, 0x40000, 60}});
        rom.cell_scenery(4, {{0x104, 0x40000, 60}});
        rom.cell_scenery(5, {{0x105, 0x40000, 1}});
        auto m = rom.machine();
        set_lod(*m, lod);
        set_vr_course(*m, /*cost*/ 150, /*budget*/ 100);
        // The first cell already exceeds the budget.
        publish(*m, {1, 2, 3}, 0);
        // With LOD the game is taken to stop after cell 1, so the listed cells 2 and 3 have to be
        // added or they would be missing from the picture. Without LOD the budget plays no part
        // and only the unlisted cells 4 and 5 are added.
        std::vector<uint32_t> expected = lod ? std::vector<uint32_t>{0x102, 0x103, 0x104, 0x105}
                                             : std::vector<uint32_t>{0x104, 0x105};
        EXPECT_EQ(polygons(scenery_point(*m, 1)), expected) << "lod " << lod;
    }
    // Within budget every listed cell is the game's.
    vr_rom rom;
    for (uint32_t c = 1; c <= 3; ++c) rom.cell_scenery(c, {{0x100 + c, 0x40000, 10}});
    auto m = rom.machine();
    set_lod(*m, true);
    // Three cells of 10 from a starting cost of 0 make 30, well under the budget of 100.
    set_vr_course(*m, 0, 100);
    publish(*m, {1, 2, 3}, 0);
    EXPECT_TRUE(scenery_point(*m, 1).empty());
}

TEST(VrDrawDistance, CarsTheGameShowsAreLeftToIt) {
    vr_rom rom;
    const uint32_t body = rom.model_entry(0x300), lod_body = rom.model_entry(0x301);
    rom.model_entry(0x302, 0x40000, 0x2E06A0);  // the shadow
    // Eight different polygons in the table show which entry was picked: the cars' part_bits of 6
    // must lead to 0x313, the fourth one.
    for (uint32_t i = 0; i < 8; ++i) rom.put32(0xFF13B9 + 4 * i, rom.model_entry(0x310 + i));
    auto m = rom.machine();
    set_vr_course(*m);
    set_vr_game_state(*m, 20);
    poke32(*m, vr_player_pointer, vr_car_record(0));
    for (int k : {0, 1, 2}) put_vr_car(*m, k, {.cell = 0x40, .lod_entry = lod_body, .body_entry = body, .part_bits = 6});
    // Marks the cell all three cars stand in as one the game shows, which is what keeps them out
    // of the first batch.
    set_vr_game_cell(*m, 0x40);

    // No car noted yet: the bitmap stands for the game's cars.
    publish(*m, {}, 0);
    EXPECT_TRUE(list_word(*m, 0x123456, 0).empty()) << "a new list";
    EXPECT_TRUE(scenery_point(*m).empty());

    // The game drew car 1: car 2 is the one it left out (car 0 is the player's).
    publish(*m, {}, 0);
    // A car counts as drawn by the game when its record is in R19 and the list writer is called
    // from one of the car routines. Once one car is noted, the notes decide and the bitmap no
    // longer does, so car 2 is added although its cell is still marked.
    m->cpu.reg[19] = vr_car_record(1);
    EXPECT_TRUE(list_word(*m, 0xFEFCA4, 0).empty());
    const auto objects = scenery_point(*m);
    ASSERT_EQ(polygons(objects), (std::vector<uint32_t>{0x302, 0x300, 0x313}));
    for (size_t part : {0u, 1u, 2u}) {
        const game::render_object& o = objects[part];
        EXPECT_EQ(o.record, vr_car_record(2));
        EXPECT_TRUE(o.has_matrix);
        // The identity is the record address times 4 plus a part number: 0 for the body, 1 for the
        // shadow, 2 for the piece. The shadow is drawn first, so part numbers don't follow the
        // drawing order.
        EXPECT_EQ(o.identity, uint64_t{vr_car_record(2)} * 4 + (part == 0 ? 1 : part == 1 ? 0 : 2));
    }
    EXPECT_NEAR(objects[2].matrix[10], -0.15f, 1e-6f) << "the car piece 0.15 down its second row";

    // With LOD one object, the simpler model.
    set_lod(*m, true);
    // A new list needs its own note of car 1, given here from a second car routine's return
    // address. Shadow and piece are dropped along with the full body.
    publish(*m, {}, 0);
    m->cpu.reg[19] = vr_car_record(1);
    list_word(*m, 0xFEFD18, 0);
    EXPECT_EQ(polygons(scenery_point(*m)), std::vector<uint32_t>{0x301});
}

TEST(VrDrawDistance, TheGateWaitsForTheScenery) {
    vr_rom rom;
    rom.cell_scenery(0x30, {{0x130, 0x40000, 1}});
    auto m = rom.machine();
    set_vr_course(*m);
    set_extended_draw_distance(*m, false);
    // This single publish serves every call below. A call that is turned away must leave the cells
    // waiting, or the last one would have nothing to build from.
    publish(*m, {}, 0x31);
    EXPECT_TRUE(scenery_point(*m, 0x31).empty()) << "arcade, not looking back";
    EXPECT_TRUE(state_of(*m)->cells_ready);
    EXPECT_TRUE(list_word(*m, 0xFF8470, 40, 0x31).empty()) << "another caller";
    m->look_back = true;
    m->free_cam = true;
    EXPECT_TRUE(scenery_point(*m, 0x31).empty()) << "the free camera looks its own way";
    m->free_cam = false;
    // Looking back opens the gate even with the extended distance off, and this first successful
    // build uses up the batch.
    EXPECT_EQ(polygons(scenery_point(*m, 0x31)), std::vector<uint32_t>{0x130});
    EXPECT_FALSE(state_of(*m)->cells_ready);
}

TEST(VrDrawDistance, ArcadeLookingBackAddsOnlyTheBlock) {
    vr_rom rom;
    // The block around 0x22 covers digits 0 to 4 on both axes, so 0x33 is inside and 0x55 is one
    // cell too far.
    rom.cell_scenery(0x33, {{0x133, 0x40000, 1}});  // in the block around 0x22
    rom.cell_scenery(0x55, {{0x155, 0x40000, 1}});  // outside it
    const uint32_t entry = rom.model_entry(0x400);
    // Every slot holds the same entry, so the cows' model doesn't depend on which slot is chosen.
    for (uint32_t i = 0; i < 16; ++i) rom.put32(0xFD9503 + 4 * i, entry);
    auto m = rom.machine();
    set_vr_course(*m);
    // The address given to put_vr_trackside sets the kind of object, and each kind keeps its data
    // elsewhere: the post its model entry at +0x18, the cows their count at +0x5A, and the
    // 0xFFCC7D objects their model entry at +0x4C.
    const uint32_t post = put_vr_trackside(*m, 0, 0xFFACF0, 0x23);
    poke32(*m, post + 0x18, entry);
    const uint32_t cows = put_vr_trackside(*m, 1, 0xFFC380, 0x23);
    poke8(*m, cows + 0x5A, 2);
    const uint32_t inside = put_vr_trackside(*m, 2, 0xFFCC7D, 0x23);
    const uint32_t outside = put_vr_trackside(*m, 3, 0xFFCC7D, 0x66);
    const uint32_t shown = put_vr_trackside(*m, 4, 0xFFCC7D, 0x24);
    set_vr_game_cell(*m, 0x24);
    for (uint32_t h : {inside, outside, shown}) poke32(*m, h + 0x4C, entry);

    for (const bool extended : {false, true}) {
        set_extended_draw_distance(*m, extended);
        m->look_back = true;
        publish(*m, {}, 0x22);
        const auto objects = scenery_point(*m, 0x22);
        std::vector<uint32_t> records;
        // Scenery has record 0, so this keeps just the trackside objects.
        for (const auto& o : objects)
            if (o.record) records.push_back(o.record);
        if (extended) {
            // Two scenery objects, then one post, two cows and three 0xFFCC7D objects. The distant
            // one in 0x66 and the one in the game's own cell 0x24 are both included.
            EXPECT_EQ(objects.size(), 2 + 6u);
            EXPECT_EQ(records, (std::vector<uint32_t>{post, cows, cows, inside, outside, shown}));
        } else {
            // In arcade mode `outside` is beyond the block and `shown` is in a cell the game
            // draws. The post and the cows are left out although their cell 0x23 is in the block.
            EXPECT_EQ(polygons(objects), (std::vector<uint32_t>{0x133, 0x400}));
            EXPECT_EQ(records, std::vector<uint32_t>{inside});
        }
    }
}

TEST(VrDrawDistance, CowsStandInACircleTheLastOneSized) {
    vr_rom rom;
    const uint32_t entry = rom.model_entry(0x400);
    for (uint32_t i = 0; i < 16; ++i) rom.put32(0xFD9503 + 4 * i, entry);
    for (const uint8_t count : {1, 3}) {
        auto m = rom.machine();
        set_vr_course(*m);
        const uint32_t h = put_vr_trackside(*m, 0, 0xFFC380, 0x10, 10, 2, 30);
        poke8(*m, h + 0x5A, count);
        poke8(*m, h + 0x5B, 100);
        publish(*m, {}, 0x10);
        const auto objects = scenery_point(*m, 0x10);
        ASSERT_EQ(objects.size(), count);
        // The stored size of 100 enters as 99, giving 175.5 / 331.5, or about 0.53.
        const float s = (99 + 76.5f) / 331.5f;
        // Angle 0 turned half a turn: the first row is (-1, 0, 0) at full size.
        for (uint8_t j = 0; j < count; ++j) {
            // A lone cow is also the last one, so it gets the reduced size.
            const float size = j == count - 1 ? s : 1.0f;
            EXPECT_NEAR(objects[j].matrix[0], -size, 1e-5f) << int(count) << " cows, cow " << int(j);
            // Cow numbers run from 0 to 2 at most, since a count of 4 is rejected, so they fit in
            // the two low bits the factor of 4 leaves free.
            EXPECT_EQ(objects[j].identity, uint64_t{h} * 4 + j);
            const float dx = objects[j].matrix[9] - 10, dz = objects[j].matrix[11] - 30;
            // A single cow stands on the record's own position (10, 30); three stand 2 away from
            // it.
            EXPECT_NEAR(std::sqrt(dx * dx + dz * dz), count == 1 ? 0.0f : 2.0f, 1e-5f);
        }
    }
}

TEST(VrDrawDistance, PoseIsRzRxRyOfTheRecord) {
    auto m = make_vr_machine();
    const uint32_t r = vr_car_record(3);
    poke_float(*m, r + 0x1E, 12.5f), poke_float(*m, r + 0x22, -3.0f), poke_float(*m, r + 0x26, 800.25f);
    // A full turn is 65536, so 16384 is a quarter turn and -32768 half a turn. The order is y, x,
    // z, as the unpacking below shows.
    const std::array<int32_t, 3> angle_sets[] = {{0, 0, 0}, {16384, 0, 0}, {1000, -2000, 3000}, {-32768, 12345, -7}};
    for (const auto& a : angle_sets) {
        const auto pose = vr_record_pose(*m, r, a, 1.5f, -0.15f);
        ASSERT_TRUE(pose);
        auto rad = [](int32_t v) { return double(int16_t(v)) * 2 * std::numbers::pi / 65536; };
        const double y = rad(a[0]), x = rad(a[1]), z = rad(a[2]);
        const double Rz[3][3] = {{cos(z), -sin(z), 0}, {sin(z), cos(z), 0}, {0, 0, 1}};
        const double Rx[3][3] = {{1, 0, 0}, {0, cos(x), -sin(x)}, {0, sin(x), cos(x)}};
        const double Ry[3][3] = {{cos(y), 0, sin(y)}, {0, 1, 0}, {-sin(y), 0, cos(y)}};
        double zx[3][3] = {}, p[3][3] = {};
        // The expected rotation is built in double from plain matrices, first Rz times Rx, then
        // that times Ry. Swapping the factors would change the result for the sets with more than
        // one angle.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) zx[i][j] += Rz[i][k] * Rx[k][j];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) p[i][j] += zx[i][k] * Ry[k][j];
        for (int i = 0; i < 9; ++i) EXPECT_NEAR((*pose)[i], p[i / 3][i % 3], 1e-6) << a[0] << " " << a[1] << " " << a[2] << " float " << i;
        // The fourth argument, 1.5, is added to the height alone, while the fifth, -0.15, moves
        // the position along the second row of the rotation. That is why 1.5 appears in float 10
        // only and -0.15 in all three.
        EXPECT_NEAR((*pose)[9], 12.5 - 0.15 * p[1][0], 1e-5);
        EXPECT_NEAR((*pose)[10], -3.0 + 1.5 - 0.15 * p[1][1], 1e-5);
        // Neighbouring floats near 800 are about 0.00006 apart, so a tolerance of 1e-5 would be
        // too tight here.
        EXPECT_NEAR((*pose)[11], 800.25 - 0.15 * p[1][2], 1e-4);
    }
    poke32(*m, r + 0x22, 0x7FC00000);  // NaN
    testing::internal::CaptureStderr();
    EXPECT_FALSE(vr_record_pose(*m, r, {0, 0, 0}, 0, 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "VR draw distance: non-finite pose for record 401480\n");
}

// Checks of the game's own data: the line, once a run, and nothing built.
TEST(VrDrawDistance, BadGameDataGivesUpTheCall) {
    // `rom` and `ram` damage one thing each before the run, and `anchor` changes only for the case
    // that tests it. Messages give cells in decimal, so 0x12 appears as 18 and 0x13 as 19. A
    // scenery list of 4097 entries counts as unterminated.
    const struct Case {
        const char* message;
        void (*rom)(vr_rom&);
        void (*ram)(model1&);
        uint32_t anchor = 0x11;
    } cases[] = {
        {"VR draw distance: invalid anchor cell 256", [](vr_rom&) {}, [](model1&) {}, 0x100},
        {"VR draw distance: invalid scenery ROM address 00400000", [](vr_rom&) {},
         [](model1& m) { poke32(m, 0x501948, 0x400000); }},
        {"VR draw distance: invalid scenery ROM address 002ffc04", [](vr_rom&) {},
         [](model1& m) { poke32(m, 0x501948, 0x2FFC04); }},
        {"VR draw distance: invalid scenery polygon 00040000 in cell 18",
         [](vr_rom& r) { r.cell_scenery(0x12, {{0x40000, 0x40000, 1}}); }, [](model1&) {}},
        {"VR draw distance: unterminated scenery cell 19",
         [](vr_rom& r) { r.cell_scenery(0x13, std::vector<vr_scenery_entry>(4097, {5, 0x40000, 0})); }, [](model1&) {}},
        {"VR draw distance: invalid scenery records end 407910", [](vr_rom&) {},
         [](model1& m) { poke32(m, 0x501368, 0x407910); }},
        {"VR draw distance: invalid trackside object cell 256", [](vr_rom&) {},
         [](model1& m) { put_vr_trackside(m, 0, 0xFFCC7D, 256); }},
        {"VR draw distance: invalid cow count 4 for record 407900", [](vr_rom&) {},
         [](model1& m) { poke8(m, put_vr_trackside(m, 0, 0xFFC380, 1) + 0x5A, 4); }},
        {"VR draw distance: invalid car cell 300 for record 400f80", [](vr_rom&) {},
         [](model1& m) {
             set_vr_game_state(m, 3);
             put_vr_car(m, 1, {.cell = 300});
         }},
        {"VR draw distance: invalid car polygon 00000000 for record 400f80",
         [](vr_rom& r) {
             // The body entry at 0x2B8000 gets polygon 0. The shadow entry is made valid because
             // the shadow comes before the body, and a bad one there could be reported first.
             r.model_entry(0, 0x40000, 0x2B8000);
             r.model_entry(0x300, 0x40000, 0x2E06A0);
         },
         [](model1& m) {
             set_vr_game_state(m, 20);
             put_vr_car(m, 1, {.cell = 5, .body_entry = 0x2B8000});
         }},
    };
    // Cases that change only RAM share a machine, its RAM put back between them.
    vr_rom plain;
    // Good scenery in the anchor cell means an undamaged run would return an object. An empty
    // result therefore shows that the whole call is given up, not just the bad item.
    plain.cell_scenery(0x11, {{0x111, 0x40000, 1}});
    const auto shared = plain.machine();
    set_vr_course(*shared);
    // Taken after set_vr_course, so restoring these copies brings the course back too. A machine
    // made for its own ROM gets its course from them, as set_vr_course isn't called for it.
    const std::vector<uint8_t> work = shared->work_ram, backup = shared->backup_ram;
    for (const Case& c : cases) {
        vr_rom rom = plain;
        c.rom(rom);
        const bool own_rom = rom.program != plain.program;
        std::unique_ptr<model1> made = own_rom ? rom.machine() : nullptr;
        model1* m = own_rom ? made.get() : shared.get();
        m->work_ram = work, m->backup_ram = backup;
        c.ram(*m);
        testing::internal::CaptureStderr();
        // The second run must print nothing. Two cases on the shared machine report an invalid
        // scenery ROM address with different values and both must print, so a line is held back
        // only when its value repeats as well.
        for (int run = 0; run < 2; ++run) {
            publish(*m, {}, 0x11);
            EXPECT_TRUE(scenery_point(*m, c.anchor).empty()) << c.message;
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.message) + "\n");
    }

    // These lists are refused when published, before any scenery point is reached. The 26 zeros
    // are duplicates too, yet the count is what gets reported, so it is checked first; 25 is the
    // size of a full block.
    const struct Published {
        const char* message;
        std::vector<uint8_t> cells;
        uint32_t camera;
    } lists[] = {{"VR draw distance: duplicate scenery cell 4", {3, 4, 4}, 0},
                 {"VR draw distance: invalid camera cell 256", {1}, 256},
                 {"VR draw distance: invalid scenery count 26", std::vector<uint8_t>(26, 0), 0}};
    for (const Published& p : lists) {
        auto m = make_vr_machine();
        testing::internal::CaptureStderr();
        publish(*m, p.cells, p.camera);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(p.message) + "\n");
        EXPECT_FALSE(state_of(*m)->cells_ready) << p.message;
    }

    auto m = make_vr_machine();
    // Car records are 0x280 apart, with car 1 at 0x400F80, so car 0 starts at 0x400D00 and this
    // address falls inside it rather than on a record start.
    m->cpu.reg[19] = 0x400D10;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(list_word(*m, 0xFEFC3C).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "VR draw distance: invalid drawn car record 400d10\n");
}

TEST(VrDrawDistance, ResetForgetsTheCellsAndProps) {
    auto m = make_vr_machine();
    // Everything reset has to clear is first given a value that differs from its cleared one;
    // otherwise the checks below would pass without reset doing anything.
    publish(*m, {1}, 0x11);
    state_of(*m)->collected_props.push_back({vr_trackside_record(0), false});
    state_of(*m)->pending_props.push_back({vr_trackside_record(1), false});
    state_of(*m)->sky_view_valid = true;
    state_of(*m)->monitor_racer_count = 3;
    m->look_back = true;
    m->reset();
    const gameplay_state& s = *state_of(*m);
    EXPECT_FALSE(s.cells_ready);
    // Unlike the other fields this one is set by the reset, not cleared.
    EXPECT_TRUE(s.reset_frame_pending);
    EXPECT_EQ(s.visible_cells.count(), 0u);
    EXPECT_TRUE(s.collected_props.empty() && s.pending_props.empty());
    EXPECT_FALSE(s.sky_view_valid);
    EXPECT_EQ(s.monitor_racer_count, 0u);
    EXPECT_FALSE(m->look_back);
    EXPECT_EQ(m->callbacks.layer_cache_policy(2, true), game::tile_cache_policy::on_revision);
}

} // namespace
