// The game worker: one job at a time on its own thread, waited for by the
// loop.
#include "host/game_worker.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(GameWorker, RunsEachPostedJobOnItsThreadBeforeTheWaitReturns) {
    game_worker w;
    worker_create(w);
    const std::thread::id main = std::this_thread::get_id();
    int runs = 0;  // touched by the worker between post and wait only
    bool elsewhere = true;
    for (int i = 0; i < 300; ++i) {
        worker_post(w, [&] {
            ++runs;
            elsewhere = elsewhere && std::this_thread::get_id() != main;
        });
        worker_wait_done(w);
        ASSERT_EQ(runs, i + 1) << "the wait returned before the job ran";
    }
    EXPECT_TRUE(elsewhere);
    worker_wait_done(w);  // nothing posted: returns at once
    worker_stop(w);
    EXPECT_FALSE(w.thread.joinable());
    EXPECT_FALSE(w.job);
}

} // namespace
