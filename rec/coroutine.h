#pragma once
// Stackful coroutines for x86-64 (System V): one saved stack pointer per
// side, a switch that keeps the callee-saved registers and each side's own
// floating-point control state (MXCSR and the x87 control word).
#include <cstddef>

namespace rec {

// One saved stack pointer.
struct coro_ctx {
    void* sp = nullptr;
};

extern "C" {
// Prepares `ctx` so that the first switch to it calls fn(arg) on `stack`
// (`size` bytes, growing down from stack + size). The new side starts with
// the default MXCSR (0x1F80) and x87 control word (0x37F). fn must never
// return; if it does, the process traps.
void coro_init(coro_ctx* ctx, void* stack, size_t size, void (*fn)(void*), void* arg);
// Saves the running side into `from` and resumes `to`.
void coro_switch(coro_ctx* from, coro_ctx* to);
}

// A coroutine stack: mapped once, committed only where it is touched, with
// an inaccessible guard page below it so that an overflow faults instead of
// writing over whatever lies beneath.
class coro_stack {
public:
    coro_stack() = default;
    coro_stack(const coro_stack&) = delete;
    coro_stack& operator=(const coro_stack&) = delete;
    ~coro_stack() { release(); }

    // Maps `size` usable bytes (a multiple of the page size) unless a
    // mapping of at least that size is already there. Returns false when
    // the mapping fails.
    bool reserve(size_t size);
    void release();
    // Forgets whatever frames lived on the stack (they were dropped without
    // returning), so that sanitizer bookkeeping starts clean.
    void forget_frames();

    bool empty() const { return m_base == nullptr; }
    void* base() const { return m_base; } // lowest usable byte
    size_t size() const { return m_size; }

private:
    void* m_mapping = nullptr;
    size_t m_mapping_size = 0;
    void* m_base = nullptr;
    size_t m_size = 0;
};

// Fiber annotations for AddressSanitizer; nothing in other builds. A switch
// is bracketed as start_switch(target stack), coro_switch, finish_switch.
struct fiber_note {
    void* fake_stack = nullptr;
    void start_switch(const void* bottom, size_t size);
    // Stores the bounds of the stack that was left in *bottom/*size when
    // they are not null.
    void finish_switch(const void** bottom = nullptr, size_t* size = nullptr);
};

} // namespace rec
