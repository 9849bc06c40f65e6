#pragma once
// The one process-wide pool of worker threads. Every part of the picture
// pipeline that cuts its work into rows or bands runs them here: a run splits
// a counted range into chunks that the workers and the calling thread take one
// at a time, and returns when the whole range is done.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class row_pool {
public:
    // Processes items [begin, end).
    using range_job = std::function<void(int32_t begin, int32_t end)>;

    // The pool, built on first use with the worker count of workers_for().
    static row_pool& get();

    // A pool of its own with `workers` threads besides the caller (tests and
    // benchmarks; everything else goes through get()). A thread that can't
    // be started throws std::system_error.
    explicit row_pool(int workers);
    ~row_pool();
    row_pool(const row_pool&) = delete;
    row_pool& operator=(const row_pool&) = delete;

    // Runs job over [0, count) cut into at most (workers + 1) x grain chunks
    // whose sizes differ by at most one. Small runs, runs on a pool without
    // workers and runs started from inside a run call job(0, count) once on
    // the calling thread. `name` labels the run for a reader of a trace.
    // The first exception a job throws stops the handing out of chunks; the
    // run still ends on every worker and the exception is rethrown here.
    void run(int32_t count, const range_job& job, int32_t grain, bool heavy_items, const char* name);

    int worker_count() const { return static_cast<int>(workers.size()); }

    // Workers for an M1_THREADS text (null when unset) on a machine with
    // `processors` processors: the text as atoi reads it, at most 64 threads
    // in all; otherwise two processors are left free and at most 7 workers run.
    static int workers_for(const char* threads_setting, unsigned processors);

    // True on a worker while it runs chunks and on a caller for its whole run.
    static thread_local bool t_in_pool;

private:
    void worker_main();
    // Takes chunks until none is left; the first exception is kept in `error`.
    void take_chunks(const range_job& job, int32_t count);

    std::vector<std::thread> workers;
    std::mutex state_mutex;  // guards every field below
    std::mutex run_mutex;    // held by a caller for its whole run
    std::condition_variable work_ready;
    std::condition_variable all_done;
    const range_job* job = nullptr;
    int32_t count = 0;
    int32_t chunks = 0;
    int32_t next_chunk = 0;
    int32_t pending = 0;
    int32_t generation = 0;
    bool stopping = false;
    std::exception_ptr error;
};

// Runs job(i) for every i in [0, count) on the pool, each item its own chunk
// where there are threads enough.
void parallel_jobs(int32_t count, const std::function<void(int32_t)>& job, const char* name);
