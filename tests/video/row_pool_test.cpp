/*
 * Runs real pools of threads and checks how a run is cut into ranges, which threads work on it and
 * how it ends. The calling thread works too, so a pool of w workers splits a run over w + 1
 * threads. The chunk log collects the ranges a job receives, and the tests read it after run has
 * returned. Other tests make jobs wait, nest, compete or throw, and use atomics or a mutex for
 * what several threads touch. The process-wide pool behind parallel_jobs is covered alongside the
 * local ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "video/row_pool.h"

namespace {

struct chunk_log {
    std::mutex mutex;
    std::vector<std::pair<int32_t, int32_t>> chunks;
    row_pool::range_job job() {
        // The job keeps a pointer to this log, so the log has to outlive the run.
        return [this](int32_t begin, int32_t end) {
            // Chunks arrive from several threads at once, and emplace_back on a shared vector
            // needs the lock.
            std::lock_guard lock(mutex);
            chunks.emplace_back(begin, end);
        };
    }
    // Takes no lock, so call it once the run has returned. Sorting is needed because chunks are
    // logged in whatever order the threads reach them.
    std::vector<std::pair<int32_t, int32_t>> sorted() {
        std::sort(chunks.begin(), chunks.end());
        return chunks;
    }
};

// A setting counts threads, caller included, and overrides the processor count: "5" on one
// processor gives 4 workers. It is capped at 63 workers, and text that is no positive number gives
// none. Unset, it is the processors less two, held to 0..7.
TEST(row_pool, worker_count_from_the_setting_and_the_processors) {
    struct Case {
        const char* setting;
        unsigned processors;
        int workers;
    };
    const Case cases[] = {
        {"1", 8, 0},    {"0", 8, 0},       {"-3", 8, 0},      {"abc", 8, 0}, {"200", 8, 63}, {"64", 2, 63},
        {"5", 1, 4},    {nullptr, 1, 0},   {nullptr, 2, 0},   {nullptr, 4, 2}, {nullptr, 8, 6}, {nullptr, 9, 7},
        {nullptr, 64, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(row_pool::workers_for(c.setting, c.processors), c.workers)
            << (c.setting ? c.setting : "unset") << " on " << c.processors;
}

TEST(row_pool, chunks_cover_every_item_once_and_differ_by_at_most_one) {
    struct Case {
        int workers, count, grain;
        bool heavy;
        size_t chunks;
    };
    const Case cases[] = {
        {2, 10, 1, false, 3},    // [0,3) [3,6) [6,10)
        {3, 1000, 4, false, 16},  // grain 4: four chunks a thread
        {3, 8, 0, false, 4},      // a grain below 1 counts as 1
        {2, 6, 1, false, 3},      // at the threshold 2w + 2
        {2, 5, 1, false, 1},      // below it: inline
        {2, 2, 1, true, 2},       // heavy items split from 2 on
        {0, 9, 4, false, 1},      // no workers: inline
        {3, 0, 1, false, 1},      // an empty run still calls the job once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.count << " items");
        row_pool pool(c.workers);
        chunk_log log;
        pool.run(c.count, log.job(), c.grain, c.heavy, "test");
        const auto chunks = log.sorted();
        ASSERT_EQ(chunks.size(), c.chunks);
        // In sorted order each chunk must begin where the last one ended, which rules out gaps and
        // overlaps together. Ten items in three chunks give sizes 3, 3 and 4, a spread of 1.
        int32_t next = 0, smallest = INT32_MAX, largest = 0;
        for (auto [begin, end] : chunks) {
            EXPECT_EQ(begin, next);
            next = end;
            smallest = std::min(smallest, end - begin);
            largest = std::max(largest, end - begin);
        }
        EXPECT_EQ(next, c.count);
        EXPECT_LE(largest - smallest, 1);
    }
    // The loop above accepts any even split; this pins the exact edges, 10 * i / 3 rounded down.
    row_pool pool(2);
    chunk_log log;
    pool.run(10, log.job(), 1, false, "test");
    EXPECT_EQ(log.sorted(), (std::vector<std::pair<int32_t, int32_t>>{{0, 3}, {3, 6}, {6, 10}}));
}

// One worker plus the caller makes exactly two threads, one for each job. The ten second limit
// turns a serial run into a failure instead of a hang.
TEST(row_pool, two_heavy_jobs_run_side_by_side) {
    row_pool pool(1);
    std::mutex mutex;
    std::condition_variable both;
    int started = 0;
    bool met = true;
    pool.run(
        2,
        [&](int32_t, int32_t) {
            // wait_for gives the mutex up while it waits, which lets the second job in to raise
            // the count.
            std::unique_lock lock(mutex);
            ++started;
            both.notify_all();
            // Each job waits for the other: only two threads at once can finish.
            if (!both.wait_for(lock, std::chrono::seconds(10), [&] { return started == 2; })) met = false;
        },
        1, true, "test");
    EXPECT_TRUE(met);
}

TEST(row_pool, nested_runs_finish_inline) {
    row_pool pool(3);
    std::atomic<int> items{0};
    std::atomic<bool> inline_inside{true};
    pool.run(
        16,
        [&](int32_t begin, int32_t end) {
            EXPECT_TRUE(row_pool::t_in_pool);
            for (int32_t i = begin; i < end; ++i) {
                // A plain int is enough, as an inner run that stays inline calls its job on this
                // same thread. Its 100 items would otherwise be split, being well over the
                // threshold of 2 * 3 + 2 = 8.
                int calls = 0;
                pool.run(
                    100, [&](int32_t b, int32_t e) { ++calls, items += e - b; }, 1, false, "inner");
                if (calls != 1) inline_inside = false;
            }
        },
        1, false, "outer");
    // 16 outer items times 100 inner ones.
    EXPECT_EQ(items, 1600);
    EXPECT_TRUE(inline_inside);
    EXPECT_FALSE(row_pool::t_in_pool);

    // The same through parallel_jobs on the process-wide pool.
    std::atomic<int> jobs{0};
    parallel_jobs(
        4, [&](int32_t) { parallel_jobs(3, [&](int32_t) { ++jobs; }, "inner"); }, "outer");
    EXPECT_EQ(jobs, 12);
}

TEST(row_pool, concurrent_callers_take_turns) {
    row_pool pool(2);
    std::atomic<int> active[2] = {0, 0};
    std::atomic<bool> overlapped{false};
    auto caller = [&](int me) {
        for (int run = 0; run < 20; ++run)
            pool.run(
                12,
                [&](int32_t, int32_t) {
                    // Counted before looking at the other caller, so if two runs overlap at least
                    // one of them sees it. The short sleep widens that window.
                    ++active[me];
                    if (active[1 - me] > 0) overlapped = true;
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                    --active[me];
                },
                1, false, "caller");
    };
    std::thread other(caller, 1);
    caller(0);
    other.join();
    EXPECT_FALSE(overlapped);
}

TEST(row_pool, a_throwing_job_ends_the_run_and_reaches_the_caller) {
    row_pool pool(3);
    std::atomic<int> calls{0};
    auto thrower = [&](int32_t begin, int32_t) {
        ++calls;
        // Four chunks for each of four threads make 16 chunks of 4 items, so each start is even
        // and whichever chunk runs will throw.
        if (begin % 2 == 0) throw std::runtime_error("band " + std::to_string(begin));
    };
    try {
        pool.run(64, thrower, 4, false, "throws");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        // rfind with position 0 tests the prefix. The band number is left open, since it depends
        // on which chunk's exception is passed on.
        EXPECT_EQ(std::string(e.what()).rfind("band ", 0), 0u);
    }
    // No exact count, because a run that ends early may leave chunks uncalled.
    EXPECT_GE(calls, 1);
    EXPECT_FALSE(row_pool::t_in_pool) << "the caller leaves the run";
    // The pool is whole afterwards: the next run covers everything.
    chunk_log log;
    pool.run(64, log.job(), 4, false, "after");
    EXPECT_EQ(log.sorted().back().second, 64);
    std::atomic<int> sum{0};
    parallel_jobs(8, [&](int32_t i) { sum += i; }, "after");
    EXPECT_EQ(sum, 28);
}

} // namespace
