#include "common/one_job_worker.h"

#include "platform/platform.h"

#include <stdexcept>
#include <utility>

namespace {

void one_job_worker_loop(one_job_worker& w) {
    platform::set_thread_user_interactive();
    std::unique_lock lock(w.mutex);
    for (;;) {
        w.job_ready.wait(lock, [&] { return w.quit || (w.pending && w.job); });
        if (w.quit) return;
        std::function<void()> local = std::move(w.job);
        w.job = nullptr;
        lock.unlock();
        // An exception belongs to the owner, who waits for this job: thrown
        // here it would end the process.
        std::exception_ptr failure;
        try {
            local();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure) w.failure = failure;
        // A job posted while this one ran keeps the worker pending: its
        // poster's wait must not end before it has run.
        if (!w.job) {
            w.pending = false;
            w.job_done.notify_all();
        }
        local = nullptr;  // destroyed before any waiter can return
    }
}

} // namespace

one_job_worker::~one_job_worker() { stop_worker_thread(*this); }

void worker_start_job(one_job_worker& w, std::function<void()> job) {
    // An empty function would never be taken and its wait never end.
    if (!job) job = empty_job;
    {
        std::lock_guard lock(w.mutex);
        if (w.quit) throw std::logic_error("a job posted to a stopped worker");
        if (!w.thread.joinable()) w.thread = std::thread(one_job_worker_loop, std::ref(w));
        w.job = std::move(job);
        w.pending = true;
    }
    w.job_ready.notify_one();
}

void worker_wait(one_job_worker& w, const char*) {
    std::unique_lock lock(w.mutex);
    w.job_done.wait(lock, [&] { return !w.pending; });
    if (std::exception_ptr failure = std::exchange(w.failure, nullptr)) std::rethrow_exception(failure);
}

void stop_worker_thread(one_job_worker& w) {
    {
        std::lock_guard lock(w.mutex);
        w.quit = true;
    }
    w.job_ready.notify_one();
    if (w.thread.joinable()) w.thread.join();
    std::lock_guard lock(w.mutex);
    w.job = nullptr;
    // A dropped job never finishes: nobody may wait for it any more.
    w.pending = false;
    w.job_done.notify_all();
}
