#pragma once
// The single-cabinet game worker: one thread that runs one posted machine
// frame at a time, so that the next frame can run while the main thread
// finishes and presents the picture. A job is posted and waited for within
// one pass of the loop; the main thread touches neither the machine nor the
// frame counters in between (except the picture work the board allows after
// letting the machine go).
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

struct game_worker {
    // The mutex guards the job slot and both flags; the worker thread and the
    // loop share nothing else through this record.
    std::mutex mutex;
    std::condition_variable changed;  // a posted job, a finished job, quitting
    std::function<void()> job;        // the one posted job; empty when none
    bool pending = false;             // posted and not finished yet
    bool quit = false;
    std::thread thread;
};

// Starts the thread; throws std::system_error when it cannot be created.
void worker_create(game_worker& w);
// Replaces whatever job the slot held and wakes the thread.
void worker_post(game_worker& w, std::function<void()> job);
// Waits until the posted job has finished.
void worker_wait_done(game_worker& w);
// Ends the thread; a job still in the slot never runs.
void worker_stop(game_worker& w);
