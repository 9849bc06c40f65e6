#pragma once
// Pictures come before background work. While any thread draws a picture or
// runs work on the row pool, background work that checks in between its
// small steps waits, so it takes no processors, cache or memory bandwidth
// from the picture; it runs in the time between pictures. Process-wide like
// the row pool whose cores it keeps free: a second machine's picture needs
// them just the same.
#include <atomic>

namespace picture_gate {

// A picture (or a pool run) in progress for the object's lifetime. Nests.
class drawing {
public:
    drawing();
    ~drawing();
    drawing(const drawing&) = delete;
    drawing& operator=(const drawing&) = delete;
};

// True while a picture is in progress on some thread.
bool busy();

// Background work's check between two steps: returns once no picture is in
// progress, or at once while `hurry` is set. Whoever waits for the work sets
// it (through hurry()), since the waiter may itself be drawing a picture.
void wait_turn(const std::atomic<bool>& hurry);

// Sets `flag` and wakes the work that waits in wait_turn on it.
void hurry(std::atomic<bool>& flag);

} // namespace picture_gate
