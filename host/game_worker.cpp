/*
 * Runs posted jobs one at a time on a second thread. A post sets pending and the thread clears it
 * once the job has returned, which is what the waiter watches for. Create comes first, then post
 * and wait in turn, and stop last.
 */
#include "host/game_worker.h"

#include "platform/platform.h"

#include <utility>

namespace {

void worker_loop(game_worker& w) {
    platform::set_thread_user_interactive();
    std::unique_lock lock(w.mutex);
    for (;;) {
        w.changed.wait(lock, [&] { return w.pending || w.quit; });
        if (w.quit) return;
        std::function<void()> job = std::move(w.job);
        w.job = nullptr;
        lock.unlock();
        job();
        lock.lock();
        w.pending = false;
        // Notified unlocked, so the woken loop does not block on the mutex.
        lock.unlock();
        w.changed.notify_all();
        // The job is destroyed without the mutex and after the notice, so what it captured can
        // outlive the return of worker_wait_done.
        job = nullptr;
        lock.lock();
    }
}

} // namespace

void worker_create(game_worker& w) {
    w.pending = w.quit = false;
    w.job = nullptr;
    w.thread = std::thread(worker_loop, std::ref(w));
}

void worker_post(game_worker& w, std::function<void()> job) {
    std::function<void()> old;
    {
        std::lock_guard lock(w.mutex);
        // The replaced job moves to old so that its destructor runs after the mutex is released.
        old = std::exchange(w.job, std::move(job));
        w.pending = true;
    }
    w.changed.notify_all();
}

void worker_wait_done(game_worker& w) {
    std::unique_lock lock(w.mutex);
    w.changed.wait(lock, [&] { return !w.pending; });
}

void worker_stop(game_worker& w) {
    {
        std::lock_guard lock(w.mutex);
        w.quit = true;
    }
    w.changed.notify_all();
    if (w.thread.joinable()) w.thread.join();
    w.job = nullptr;
    w.pending = false;
}
