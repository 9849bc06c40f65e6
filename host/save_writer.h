#pragma once
// Writes whole save files on a thread of its own so that saving never stalls
// a pass of the loop. The loop hands it bytes by path; the newest bytes of a
// path win and a path is written once per batch, in path order.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class save_writer {
public:
    using writer_fn = std::function<bool(const std::string& path, const uint8_t* data, std::size_t size)>;
    // Told on the writer thread whether the bytes reached the file; dropped
    // unheard when newer bytes for the path replace them before the write.
    using done_fn = std::function<void(bool written)>;

    explicit save_writer(writer_fn writer);
    ~save_writer();
    save_writer(const save_writer&) = delete;
    save_writer& operator=(const save_writer&) = delete;

    // Copies the bytes; after stop() it logs its refusal and drops them.
    void queue(const std::string& path, const uint8_t* data, std::size_t size, done_fn done = {});
    // Several files under one lock and one wake-up: a periodic save of
    // many machines. Each entry is (path, bytes, size).
    struct bytes_of_file {
        std::string path;
        const uint8_t* data;
        std::size_t size;
    };
    void queue_all(const std::vector<bytes_of_file>& files);
    // Writes everything still pending, then ends the thread.
    void stop();
    // Waits until nothing is pending or being written.
    void wait_idle();

private:
    struct entry {
        std::vector<uint8_t> bytes;
        done_fn done;
    };
    void run();
    void store(const std::string& path, const uint8_t* data, std::size_t size, done_fn done);

    // Shared with the thread, under `mutex`: pending, stopping, busy, spares.
    writer_fn writer;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, entry> pending;
    bool stopping = false;
    bool busy = false;
    // Buffers of written files, kept for the next bytes queued.
    static constexpr std::size_t most_spares = 32;
    std::vector<std::vector<uint8_t>> spares;
    std::thread thread;
};
