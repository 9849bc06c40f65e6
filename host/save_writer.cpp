/*
 * Hands copied save bytes from callers to one writer thread. Callers fill `pending` under the
 * lock; run() takes the whole map as a batch, writes it unlocked, then returns buffers to
 * `spares`. One condition variable wakes both the thread for work and wait_idle() for completion,
 * hence notify_all. Stopping refuses new bytes but still writes those accepted earlier.
 */
#include "host/save_writer.h"

#include "common/log.h"

#include <utility>

// `thread` is declared last, so the members run() uses exist before it starts.
save_writer::save_writer(writer_fn w) : writer(std::move(w)), thread([this] { run(); }) {}

save_writer::~save_writer() { stop(); }

// Under the lock. Into a buffer of an earlier write when one is free: a
// periodic save then neither allocates nor touches fresh pages on the
// caller's thread.
void save_writer::store(const std::string& path, const uint8_t* data, std::size_t size, done_fn done) {
    entry& e = pending[path];
    if (e.bytes.capacity() < size && !spares.empty()) {
        e.bytes = std::move(spares.back());
        spares.pop_back();
    }
    e.bytes.assign(data, data + size);
    e.done = std::move(done);
}

void save_writer::queue(const std::string& path, const uint8_t* data, std::size_t size, done_fn done) {
    {
        std::lock_guard lock(mutex);
        if (stopping) {
            m1::log_line("couldn't queue save %s: writer has stopped\n", path.c_str());
            return;
        }
        store(path, data, size, std::move(done));
    }
    changed.notify_all();
}

void save_writer::queue_all(const std::vector<bytes_of_file>& files) {
    {
        std::lock_guard lock(mutex);
        for (const bytes_of_file& f : files) {
            if (stopping)
                m1::log_line("couldn't queue save %s: writer has stopped\n", f.path.c_str());
            else
                store(f.path, f.data, f.size, {});
        }
    }
    changed.notify_all();
}

void save_writer::stop() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    // The destructor comes here again after an explicit stop; the thread is then no longer
    // joinable.
    if (thread.joinable()) thread.join();
}

void save_writer::wait_idle() {
    std::unique_lock lock(mutex);
    // `busy` covers the batch already taken out of `pending`. Called from a done callback this
    // would wait for ever, as `busy` falls only after the callbacks return.
    changed.wait(lock, [this] { return pending.empty() && !busy; });
}

void save_writer::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return !pending.empty() || stopping; });
        if (pending.empty()) return;  // stopping, and everything written
        // Bytes queued for the same path during the write go into the emptied map and follow in
        // the next batch.
        std::map<std::string, entry> batch = std::exchange(pending, {});
        busy = true;
        lock.unlock();
        // Without the lock: queueing never waits for the disk.
        for (auto& [path, e] : batch) {
            const bool written = writer(path, e.bytes.data(), e.bytes.size());
            if (!written) m1::log_line("couldn't save %s\n", path.c_str());
            if (e.done) e.done(written);
        }
        lock.lock();
        for (auto& [path, e] : batch)
            if (spares.size() < most_spares) spares.push_back(std::move(e.bytes));
        // Destroys the callbacks before wait_idle() can return.
        batch.clear();
        busy = false;
        lock.unlock();
        changed.notify_all();
        lock.lock();
    }
}
