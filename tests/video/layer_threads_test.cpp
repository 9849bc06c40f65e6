// Layer preparation on the worker pool: the same pictures as one layer after
// the other, with the game's hooks called from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "board/model1.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"
#include "video/row_pool.h"
#include "video/tile_memory.h"

namespace {

using namespace test_support;

video_game threads_game{"m1layers"};

std::mutex threads_mutex;
std::condition_variable threads_joined;
std::set<std::thread::id> hook_threads;  // the threads the layer hooks ran on

// On a loaded machine the calling thread can drain every job before a worker
// wakes. A hook that waits (a bounded while) for a second thread to arrive
// keeps the calling thread busy, so a worker must take one of the others.
std::unique_ptr<model1> wide_board(std::atomic<int>& hook_calls, bool wait_for_company = false) {
    auto m = threads_game.make_board();
    fill_random(m->tile_memory, {.seed = 5, .line_scroll = true, .masks = true}, &m->palette_colours);
    m->set_render_scale(2);
    m->set_aspect(16.0f / 9.0f);
    m->wide = true;
    model1* machine = m.get();
    // The hooks read machine state only, as a game's do.
    m->callbacks.layer_revision_extra = [machine, &hook_calls](int layer) {
        ++hook_calls;
        return uint64_t{machine->work_ram[0x100 + layer]};
    };
    m->callbacks.layer_cache_policy = [&hook_calls](int, bool) {
        ++hook_calls;
        return game::tile_cache_policy::on_revision;
    };
    m->callbacks.sky_on_layer = [machine](int layer) { return layer == 2 && machine->work_ram[0x10] == 0; };
    m->callbacks.fill_layer_sides = [&hook_calls, wait_for_company](int layer, uint32_t* pixels, int, int, int) {
        ++hook_calls;
        {
            std::unique_lock lock(threads_mutex);
            hook_threads.insert(std::this_thread::get_id());
            threads_joined.notify_all();
            if (wait_for_company)
                threads_joined.wait_for(lock, std::chrono::seconds(10), [] { return hook_threads.size() > 1; });
        }
        pixels[0] = 0x00010203u + static_cast<uint32_t>(layer);
        return layer == 7;
    };
    return m;
}

TEST(layer_threads, parallel_preparation_equals_the_serial_run) {
    std::atomic<int> calls_parallel{0}, calls_serial{0};
    auto parallel = wide_board(calls_parallel, true);
    auto serial = wide_board(calls_serial);
    ASSERT_GT(row_pool::get().worker_count(), 0) << "run with M1_THREADS set above 1";
    hook_threads.clear();
    parallel->prepare_layers();
    EXPECT_EQ(parallel->prepared_layer_count, 7u);
    EXPECT_GT(hook_threads.size(), 1u) << "the layers were prepared on several threads";
    for (int layer : {6, 2, 0, 7, 5, 3, 1}) serial->cached_layer(layer, layer == 6 ? LAYER_OPAQUE : 0);
    EXPECT_EQ(serial->prepared_layer_count, 0u);
    for (int layer : {6, 2, 0, 7, 5, 3, 1}) {
        const model1::layer_cache& a = parallel->layer_caches[layer];
        const model1::layer_cache& b = serial->layer_caches[layer];
        EXPECT_EQ(a.redraw_count, 1u) << layer;
        EXPECT_TRUE(a.picture.pixels == b.picture.pixels) << "layer " << layer;
        EXPECT_EQ(a.row_first, b.row_first) << layer;
        EXPECT_EQ(a.row_end, b.row_end) << layer;
        EXPECT_EQ(a.sides_filled, b.sides_filled) << layer;
    }
    EXPECT_EQ(parallel->tile_memory.extra_in_use, 0);
    EXPECT_GT(calls_parallel.load(), 7);
    // Nothing changed: a second preparation redraws nothing.
    parallel->prepare_layers();
    EXPECT_EQ(parallel->prepared_layer_count, 7u);
}

} // namespace
