#pragma once
// A thread that runs one posted job at a time while its owner goes on with
// other work, and lets the owner wait until the job is done. Each machine
// keeps one for the tile-layer work that runs beside its 3D pass; two-cabinet
// play keeps one as its game thread.
//
// An owner posts, does its own work, waits, and only then posts again; it
// touches nothing the job uses between the post and the end of its wait.
// Everything written before the post is visible to the job, and everything
// the job wrote is visible after the wait (both pass through the mutex).
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

struct one_job_worker {
    one_job_worker() = default;
    one_job_worker(const one_job_worker&) = delete;
    one_job_worker& operator=(const one_job_worker&) = delete;
    ~one_job_worker();

    std::thread thread;  // started by the first post
    std::mutex mutex;    // guards everything below
    std::condition_variable job_ready;
    std::condition_variable job_done;
    std::function<void()> job;  // empty when no job waits to be taken
    bool pending = false;       // from a post until its job has finished
    bool quit = false;
    std::exception_ptr failure;  // what the last job threw, until a wait hands it on
};

// A job that does nothing: posting it starts the thread.
inline void empty_job() {}

// Posts one job (a job still waiting in the slot is dropped unrun; an empty
// function counts as empty_job). Starts the thread on the first post; a
// thread that can't be started throws std::system_error and nothing is
// posted. A stopped worker takes no more jobs: std::logic_error.
void worker_start_job(one_job_worker& worker, std::function<void()> job);
// Returns when no job is pending; at once for a worker that never got one.
// `label` names the hand-off for a reader of a trace. A job that threw has
// its exception thrown here, on the owner's thread, once.
void worker_wait(one_job_worker& worker, const char* label);
// Ends the thread after the job that is running; a job posted but not yet
// taken never runs. Safe on a worker that never started and when repeated.
void stop_worker_thread(one_job_worker& worker);
