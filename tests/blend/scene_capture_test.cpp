// Capturing render scenes from a board: sharing between captures, the byte
// count, refusals, logging, and streams that load back to what was captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "blend/render_scene.h"
#include "tests/blend/scene_capture.h"
#include "tests/support/scene_board.h"
#include "tests/support/video_board.h"

namespace {

// Boards of two games are filled and captured through capture(), which passes the earlier scene in
// and returns the new one. The sharing checks compare the pointers held by two scenes: equal ones
// mean that the later capture reused storage, pages or logic packets, unequal ones that it made
// its own. Packets are also unpacked with load_packet and compared with streams written from the
// board at that moment, so the board must not change between a capture and that comparison. The
// second game provides a board that a scene of the first does not fit.
test_support::video_game scene_game{"m1scene"};
test_support::video_game other_game{"m1scene2"};

using blend_test::scene_ptr;

using blend_test::capture;

using test_support::fill_scene_board;

TEST(SceneCapture, AnUnchangedCaptureSharesEverything) {
    auto m = scene_game.make_board();
    fill_scene_board(*m);
    std::size_t first_bytes = 0, second_bytes = 0;
    const auto first = capture(*m, nullptr, &first_bytes);
    const auto second = capture(*m, first, &second_bytes);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->storage, first->storage);
    EXPECT_EQ(second->nvram, first->nvram);
    EXPECT_EQ(second->work_ram, first->work_ram);
    EXPECT_EQ(second->polygon_pages, first->polygon_pages);
    EXPECT_EQ(second->texture_pages, first->texture_pages);
    EXPECT_EQ(second->character_pages, first->character_pages);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(second->logic[j], first->logic[j]) << "logic frame " << j;
    EXPECT_EQ(second->presentation.indices, first->presentation.indices);
    // Each index counts the references of the live packets: both
    // presentations and the three shared logic packets (equal chunks, such
    // as zero-filled ones, are one chunk wherever they occur).
    std::map<uint32_t, uint32_t> expected;
    // The two presentations are separate packets with equal indices, so both count; the logic
    // packets are the same objects in both scenes, so each counts once. An index found once in
    // each presentation and in no logic packet gives 2, the least possible here.
    for (const auto* packet : {&first->presentation, &second->presentation, first->logic[0].get(),
                               first->logic[1].get(), first->logic[2].get()})
        for (uint32_t i : packet->indices) ++expected[i];
    for (uint32_t i : first->presentation.indices) {
        EXPECT_EQ(first->storage->table->count(i), expected[i]) << "index " << i;
        EXPECT_GE(expected[i], 2u);
    }
    // An unchanged capture pays for the scene object and its own index list. The list is charged
    // by capacity, not size, because the count is of memory taken: with room for 100 indices of 4
    // bytes it is 232 + 400 = 632.
    EXPECT_EQ(second_bytes, 232 + second->presentation.indices.capacity() * sizeof(uint32_t));
    // The storage, and all-zero memory pages found again by content.
    EXPECT_GT(first_bytes, 8768u + 4168 * 10);
    EXPECT_LT(first_bytes, 0x400000u);
    // Three logic packets were made by the first capture, none by the second.
    EXPECT_EQ(model1::render_scene_3d_records(*second), 3u);
}

TEST(SceneCapture, StreamsLoadBackAndOneRamByteMakesOnePage) {
    auto m = scene_game.make_board();
    fill_scene_board(*m);
    const auto first = capture(*m, nullptr);
    std::vector<uint8_t> out;
    ASSERT_EQ(load_packet(first->presentation, out), "");
    EXPECT_EQ(out, presentation_stream(*m).bytes);
    // The order is that of logic[]: 0 is the previous frame, 1 the current one and 2 the older
    // one.
    const logic_frame* frames[3] = {&m->previous_frame, &m->current_frame, &m->older_frame};
    for (int j = 0; j < 3; ++j) {
        ASSERT_EQ(load_packet(*first->logic[j], out), "");
        EXPECT_EQ(out, logic_stream(*frames[j]).bytes) << "logic frame " << j;
    }

    // At 0x1000 a page, offset 0x20000 is the start of page 0x20, the one expected to differ
    // below.
    m->work_ram[0x20000] ^= 1;
    m->frame_number = 1;
    const auto second = capture(*m, first);
    ASSERT_EQ(second->work_ram->pages.size(), 64u);
    int fresh = 0;
    for (std::size_t p = 0; p < 64; ++p) fresh += second->work_ram->pages[p] != first->work_ram->pages[p];
    EXPECT_EQ(fresh, 1);
    EXPECT_NE(second->work_ram->pages[0x20], first->work_ram->pages[0x20]);
    EXPECT_EQ(second->nvram, first->nvram);
    // The frame counter changed: the "frame" chunk is new, the lists' are shared.
    EXPECT_NE(second->presentation.indices[0], first->presentation.indices[0]);
    EXPECT_EQ(second->presentation.indices[1], first->presentation.indices[1]);
}

TEST(SceneCapture, LogicFramesMovingAlongAreFoundAgain) {
    auto m = scene_game.make_board();
    fill_scene_board(*m);
    const auto first = capture(*m, nullptr);
    // A new logic frame arrives: current becomes previous, previous older.
    m->older_frame = m->previous_frame;
    // Must follow the copy into older_frame. The other way round, older_frame would receive the
    // current frame as well and the old previous frame would be lost.
    m->previous_frame = m->current_frame;
    m->current_frame.frame = 2;
    m->current_frame.slots[0].models = {0x3333};
    const auto second = capture(*m, first);
    EXPECT_EQ(second->logic[0], first->logic[1]);
    EXPECT_EQ(second->logic[2], first->logic[0]);
    EXPECT_NE(second->logic[1], first->logic[1]);
    // Two of the three packets only moved to another index, so the changed current frame alone
    // costs a new record.
    EXPECT_EQ(model1::render_scene_3d_records(*second), model1::render_scene_3d_records(*first) + 1);
    std::vector<uint8_t> out;
    ASSERT_EQ(load_packet(*second->logic[1], out), "");
    EXPECT_EQ(out, logic_stream(m->current_frame).bytes);
}

TEST(SceneCapture, RefusalsLeaveTheSceneInPlace) {
    auto m = scene_game.make_board();
    auto other = other_game.make_board();
    const auto first = capture(*m, nullptr);
    struct refusal {
        const char* name;
        model1* board;
        int scanline;
        const char* message;
    };
    const refusal cases[] = {
        {"mid-frame", m.get(), 200, "replay scene capture requires a frame boundary"},
        {"another game's recording", other.get(), 0, "replay scene capture game differs"},
    };
    for (const auto& c : cases) {
        c.board->scanline = c.scanline;
        // Each case starts from its own copy, because a capture that succeeds replaces the scene
        // passed in. The 77 is a marker that a refusal must leave alone. capture() cannot be used
        // here, as it expects an empty message.
        scene_ptr scene = first;
        std::size_t bytes = 77;
        EXPECT_EQ(c.board->capture_render_scene(scene, bytes), c.message) << c.name;
        EXPECT_EQ(scene, first) << c.name;
        EXPECT_EQ(bytes, 77u) << c.name;
    }
}

TEST(SceneCapture, LoggingEveryThreeHundredFrames) {
    auto m = scene_game.make_board();
    ::setenv("M1_LOG_REPLAY_SCENES", "1", 1);
    scene_ptr scene;
    std::vector<uint64_t> logged;
    // The frames expected in the log are those that leave 0 or 1 when divided by 300: 301 leaves 1
    // and is logged, 299 and 302 are silent.
    for (const uint64_t frame : {0, 1, 2, 299, 300, 301, 302, 600}) {
        m->frame_number = frame;
        testing::internal::CaptureStderr();
        scene = capture(*m, scene);
        const std::string log = testing::internal::GetCapturedStderr();
        if (log.empty()) continue;
        logged.push_back(frame);
        // A backward search from position 0 can match only at the start, so this tests the prefix.
        EXPECT_EQ(log.rfind("replay scene frame=" + std::to_string(frame) + " presentation=", 0), 0u) << log;
        EXPECT_NE(log.find("replay scene section=scene-wrapper allocated=232\n"), std::string::npos) << log;
        EXPECT_NE(log.find("replay scene section=presentation-frame allocated="), std::string::npos) << log;
    }
    ::unsetenv("M1_LOG_REPLAY_SCENES");
    EXPECT_EQ(logged, (std::vector<uint64_t>{0, 1, 300, 301, 600}));
}

TEST(SceneCapture, RecordedModels) {
    auto m = scene_game.make_board();
    EXPECT_FALSE(m->recorded_scene_has_model(0x2222)) << "a frame without slots";
    fill_scene_board(*m);
    EXPECT_TRUE(m->recorded_scene_has_model(0x2222));
    EXPECT_TRUE(m->recorded_scene_has_model(0x100EDE));
    EXPECT_FALSE(m->recorded_scene_has_model(0x2223));
}

} // namespace
