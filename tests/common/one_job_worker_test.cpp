/*
 * Tests a worker that runs jobs one at a time on a single thread and keeps at most one more
 * waiting. Posting replaces the waiting job, waiting blocks until nothing is pending and passes on
 * a job's exception, and stopping ends the thread. Where the timing matters, a gate holds the
 * worker inside a job while the test posts or stops, so the outcome does not depend on the
 * scheduler.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/one_job_worker.h"

namespace {

// A job that holds the worker until the test lets it go.
struct gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, open = false;
    // The job keeps a pointer to this gate, so it must have finished before the gate is destroyed.
    // The tests make sure of that by waiting or stopping before they return.
    std::function<void()> job() {
        return [this] {
            std::unique_lock lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait(lock, [this] { return open; });
        };
    }
    void wait_entered() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return entered; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

TEST(one_job_worker, no_thread_before_the_first_post) {
    one_job_worker w;
    worker_wait(w, "test");
    EXPECT_FALSE(w.thread.joinable());
    stop_worker_thread(w);
    EXPECT_FALSE(w.thread.joinable());
    EXPECT_THROW(worker_start_job(w, empty_job), std::logic_error) << "stopped";
}

TEST(one_job_worker, jobs_run_in_order_on_one_thread) {
    one_job_worker w;
    std::vector<std::string> ran;
    std::thread::id first, second;
    // The plain locals need no lock: the test reads them only after worker_wait, when the job has
    // finished.
    worker_start_job(w, [&] { ran.push_back("a"), first = std::this_thread::get_id(); });
    worker_wait(w, "test");
    worker_start_job(w, [&] { ran.push_back("b"), second = std::this_thread::get_id(); });
    worker_wait(w, "test");
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(first, second);
    EXPECT_NE(first, std::this_thread::get_id());

    worker_start_job(w, std::function<void()>{});  // an empty function is a job that does nothing
    worker_wait(w, "test");
}

TEST(one_job_worker, a_second_post_replaces_a_job_not_yet_taken) {
    one_job_worker w;
    gate g;
    std::vector<std::string> ran;
    worker_start_job(w, g.job());
    // Without this the worker might not have taken the gate's job yet, and the next post would
    // replace that one.
    g.wait_entered();
    worker_start_job(w, [&] { ran.push_back("replaced"); });
    worker_start_job(w, [&] { ran.push_back("second"); });
    g.release();
    worker_wait(w, "test");
    EXPECT_EQ(ran, (std::vector<std::string>{"second"})) << "the wait lasts until the newest job has run";
}

TEST(one_job_worker, stop_finishes_the_running_job_and_drops_the_waiting_one) {
    one_job_worker w;
    gate g;
    std::atomic<bool> dropped_ran{false};
    worker_start_job(w, g.job());
    g.wait_entered();
    worker_start_job(w, [&] { dropped_ran = true; });
    std::thread stopper([&] { stop_worker_thread(w); });
    // The gate may open only once the stop is under way; earlier, the worker could finish and take
    // the waiting job. The lock is dropped on each pass so that the stopping thread can get in to
    // set quit.
    for (;;) {
        std::lock_guard lock(w.mutex);
        if (w.quit) break;
    }
    g.release();
    stopper.join();
    EXPECT_FALSE(dropped_ran);
    EXPECT_FALSE(w.thread.joinable());
    worker_wait(w, "after stop") ;  // returns: nothing is pending any more
}

// A job that throws hands its exception to the owner's wait, once; the
// worker takes the next job as before.
TEST(one_job_worker, a_jobs_exception_comes_out_of_the_wait) {
    one_job_worker w;
    worker_start_job(w, [] { throw std::runtime_error("layer failed"); });
    try {
        worker_wait(w, "test");
        ADD_FAILURE() << "the wait returned";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "layer failed");
    }
    worker_wait(w, "test");  // handed on once
    bool ran = false;
    worker_start_job(w, [&] { ran = true; });
    worker_wait(w, "test");
    EXPECT_TRUE(ran);
}

TEST(one_job_worker, many_hand_offs) {
    one_job_worker w;
    uint64_t counter = 0;  // written by the job, read by the owner after each wait
    // So many short rounds give a lost wake-up a chance to show, as a wait that hangs or a count
    // that lags.
    for (int i = 0; i < 100000; ++i) {
        worker_start_job(w, [&counter] { ++counter; });
        worker_wait(w, "test");
        ASSERT_EQ(counter, static_cast<uint64_t>(i + 1));
    }
}

} // namespace
