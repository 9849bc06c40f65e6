/*
 * Splits a range of items into chunks that the calling thread and a fixed set of workers take from
 * one shared counter. run() publishes a job under state_mutex, works on it too, and returns once
 * every worker has checked in. Small or nested runs stay on the calling thread.
 */
#include "video/row_pool.h"

#include <algorithm>
#include <cstdlib>

#include "platform/platform.h"
#include "video/picture_gate.h"

thread_local bool row_pool::t_in_pool = false;

row_pool& row_pool::get() {
    static row_pool p(workers_for(std::getenv("M1_THREADS"), std::thread::hardware_concurrency()));
    return p;
}

// The setting counts the caller as well: "4" gives 3 workers, and 0 or text that is no number
// gives none. Without it, 8 processors give 6 workers.
int row_pool::workers_for(const char* threads_setting, unsigned processors) {
    if (threads_setting) {
        const int value = std::atoi(threads_setting);
        return value <= 0 ? 0 : std::min(value, 64) - 1;
    }
    if (processors < 2) return 0;
    if (processors <= 8) return static_cast<int>(processors) - 2;
    return 7;
}

row_pool::row_pool(int worker_threads) {
    try {
        for (int i = 0; i < worker_threads; ++i) workers.emplace_back([this] { worker_main(); });
    } catch (...) {
        {
            std::lock_guard lock(state_mutex);
            stopping = true;
        }
        // No destructor runs after a throwing constructor, and destroying a joinable thread
        // terminates the process, so the started workers are joined here.
        work_ready.notify_all();
        for (std::thread& t : workers) t.join();
        throw;
    }
}

row_pool::~row_pool() {
    {
        std::lock_guard lock(state_mutex);
        stopping = true;
    }
    work_ready.notify_all();
    for (std::thread& t : workers) t.join();
}

void row_pool::take_chunks(const range_job& run_job, int32_t run_count) {
    std::unique_lock lock(state_mutex);
    while (next_chunk < chunks) {
        // Chunks are claimed under the lock and run outside it. 10 items in 4 chunks become 0-2,
        // 2-5, 5-7 and 7-10, ends excluded.
        const int32_t k = next_chunk++;
        const int32_t total = chunks;
        lock.unlock();
        try {
            // The product before the division: chunk sizes differ by at most one.
            run_job(static_cast<int32_t>(int64_t{k} * run_count / total),
                    static_cast<int32_t>(int64_t{k + 1} * run_count / total));
            lock.lock();
        } catch (...) {
            lock.lock();
            if (!error) error = std::current_exception();
            next_chunk = chunks;  // nothing more is handed out
        }
    }
}

void row_pool::run(int32_t run_count, const range_job& run_job, int32_t grain, bool heavy_items, const char*) {
    // Work on the pool is picture work: background jobs wait while it runs.
    const picture_gate::drawing picture;
    const int32_t w = worker_count();
    const int32_t threshold = heavy_items ? 2 : 2 * w + 2;
    // A nested run must stay inline: its thread would otherwise wait for a job that cannot end
    // before it returns.
    if (w == 0 || run_count < threshold || t_in_pool) {
        run_job(0, run_count);
        return;
    }
    std::lock_guard run_lock(run_mutex);
    t_in_pool = true;
    {
        std::lock_guard lock(state_mutex);
        job = &run_job;
        count = run_count;
        chunks = std::min(run_count, (w + 1) * std::max(grain, 1));
        next_chunk = 0;
        // Counts workers, not chunks: even one that finds nothing left must check in, since job
        // points to the caller's object.
        pending = w;
        error = nullptr;
        ++generation;
    }
    work_ready.notify_all();
    take_chunks(run_job, run_count);
    std::exception_ptr failure;
    {
        std::unique_lock lock(state_mutex);
        all_done.wait(lock, [this] { return pending == 0; });
        job = nullptr;
        failure = std::exchange(error, nullptr);
    }
    t_in_pool = false;
    if (failure) std::rethrow_exception(failure);
}

void row_pool::worker_main() {
    platform::set_thread_user_interactive();
    int32_t seen = 0;
    std::unique_lock lock(state_mutex);
    for (;;) {
        // Comparing generations keeps a worker from taking the same job twice, and from missing
        // one published before it waits.
        work_ready.wait(lock, [&] { return stopping || generation != seen; });
        if (stopping) return;
        seen = generation;
        const range_job* run_job = job;
        const int32_t run_count = count;
        lock.unlock();
        t_in_pool = true;
        take_chunks(*run_job, run_count);
        t_in_pool = false;
        lock.lock();
        if (--pending == 0) all_done.notify_one();
    }
}

void parallel_jobs(int32_t count, const std::function<void(int32_t)>& job, const char* name) {
    const row_pool::range_job range = [&job](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) job(i);
    };
    row_pool::get().run(count, range, 1, true, name);
}
