#include "video/picture_gate.h"

#include <condition_variable>
#include <mutex>

namespace picture_gate {
namespace {

// A picture's start and end touch only the counter; the mutex is taken when
// the last picture ends and by background work that has to wait.
std::atomic<int> pictures{0};
std::mutex wait_mutex;
std::condition_variable turn;

void wake_all() {
    // Taking the mutex orders the change before a waiter's check of its
    // condition: a waiter is either past its check or already asleep.
    { std::lock_guard lock(wait_mutex); }
    turn.notify_all();
}

} // namespace

drawing::drawing() { pictures.fetch_add(1, std::memory_order_acq_rel); }

drawing::~drawing() {
    if (pictures.fetch_sub(1, std::memory_order_acq_rel) == 1) wake_all();
}

bool busy() { return pictures.load(std::memory_order_acquire) > 0; }

void wait_turn(const std::atomic<bool>& hurry) {
    if (!busy() || hurry.load(std::memory_order_acquire)) return;
    std::unique_lock lock(wait_mutex);
    turn.wait(lock, [&] { return !busy() || hurry.load(std::memory_order_acquire); });
}

void hurry(std::atomic<bool>& flag) {
    flag.store(true, std::memory_order_release);
    wake_all();
}

} // namespace picture_gate
