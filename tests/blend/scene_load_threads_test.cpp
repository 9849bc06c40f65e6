// A playback machine loading the scenes a racing machine captures at the same
// time into the same storage, as a replay shown while the race goes on does.
// Every load must give back exactly the captured state. Run under
// ThreadSanitizer (label "threads").
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "blend/render_scene.h"
#include "tests/support/video_board.h"

namespace {

test_support::video_game threads_game{"m1sthr"};

using scene_ptr = std::shared_ptr<const model1::render_scene>;

TEST(scene_load_threads, loads_while_the_storage_is_captured_into) {
    constexpr int scenes = 12;
    auto racing = threads_game.make_board({}, true);
    auto playback = threads_game.make_board({}, true);
    playback->frame_output = false;  // the picture is not what this test is about

    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::pair<scene_ptr, std::vector<uint8_t>>> queue;  // with the work RAM it was captured from
    bool done = false;
    std::thread recorder([&] {
        scene_ptr scene;
        for (int i = 0; i < scenes; ++i) {
            // A few pages change each frame; the rest is shared with the scene before.
            racing->work_ram[static_cast<std::size_t>(i) * 5000 % racing->work_ram.size()] = static_cast<uint8_t>(i + 1);
            const std::size_t word = static_cast<std::size_t>(i) * 999;
            racing->render_memories.polygon_ram[word] = static_cast<uint32_t>(i);
            racing->render_memories.polygon_written.note(word * 4);
            racing->display_lists[0][static_cast<std::size_t>(i)] = static_cast<uint16_t>(i);
            std::size_t bytes = 0;
            ASSERT_EQ(racing->capture_render_scene(scene, bytes), "");
            std::lock_guard<std::mutex> hold(lock);
            queue.emplace_back(scene, racing->work_ram);
            ready.notify_one();
        }
        std::lock_guard<std::mutex> hold(lock);
        done = true;
        ready.notify_one();
    });

    int loaded = 0;
    for (;;) {
        std::unique_lock<std::mutex> hold(lock);
        ready.wait(hold, [&] { return !queue.empty() || done; });
        if (queue.empty()) break;
        auto [scene, work_ram] = std::move(queue.front());
        queue.pop_front();
        hold.unlock();
        ASSERT_EQ(playback->load_render_scene(*scene), "") << "scene " << loaded;
        EXPECT_TRUE(playback->work_ram == work_ram) << "scene " << loaded;
        EXPECT_EQ(playback->display_lists[0][static_cast<std::size_t>(loaded)], loaded) << "scene " << loaded;
        EXPECT_EQ(playback->render_memories.polygon_ram[static_cast<std::size_t>(loaded) * 999], uint32_t(loaded))
            << "scene " << loaded;
        ++loaded;
    }
    recorder.join();
    EXPECT_EQ(loaded, scenes);
}

} // namespace
