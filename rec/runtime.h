#pragma once
// Runs a machine's V60 program in the cycle slices the board hands out, on
// a coroutine of its own, so that a slice can end after any instruction and
// the next one resumes exactly there, however deep in nested V60 calls.
// Each address is looked up in a table of native functions, then offered to
// the RAM-code handler, and otherwise interpreted with the V60's own opcode
// handlers until the interpreted function returns; such addresses are noted
// in the runtime-entries file so that the next code map can list them.
//
// One state is active at a time: the process-wide default state, which the
// plain operations use, or a rec::context that a multi-machine host
// activates in turn. Nothing here is synchronised: all operations come from
// one thread at a time.
//
// Frames on the coroutine stack may be dropped without unwinding (reset,
// re-attach, detach), so no code that runs on it may keep an owning object
// (a string, a vector, a copy of a callback) alive across rec::call or
// rec::after_insn_slow. RAM-code handlers and native code follow the same
// rule.
#include "rec/coroutine.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

class v60_device;

// One row of a native table: a V60 function's entry and its native code.
struct rec_entry {
    uint32_t address;
    void (*native)(v60_device*);
};

// The built-in native table: no rows. Every new state starts on it.
extern "C" {
extern const rec_entry rec_table[];
extern const size_t rec_table_size;
}

namespace rec {

// Bytes of coroutine stack per state: deep V60 call chains each nest a
// native or rec::call frame. Mapped once and committed only as used.
constexpr size_t stack_size = 0x10000000;
// rec::call frames nested deeper than this end the process with a message
// instead of running off the stack (an interrupt handler that re-enables
// interrupts under a held line nests without bound).
constexpr int max_call_depth = 1 << 16;

struct run_state {
    v60_device* cpu = nullptr;
    int32_t saved_cycles = 0;
    coro_ctx host_side;
    coro_ctx coroutine_side;
    coro_stack stack;
    std::string entries_path;
    std::set<uint32_t> noted;
    std::set<std::pair<uint32_t, uint32_t>> leaves;
    const rec_entry* table = rec_table;
    size_t rows = rec_table_size;
    std::shared_ptr<const void> owner;
    std::function<bool(uint32_t)> ram_handler;
    uint64_t fallbacks = 0;
    uint32_t first_fallback = 0xFFFFFFFF;

    // rec::call frames now on the coroutine stack.
    int depth = 0;
    // The coroutine yielded from a BR onto itself with no interrupt line up:
    // until the line rises, a slice needs no switch (rec::run spends it).
    bool idle = false;
    // Sanitizer bookkeeping of the two stacks.
    fiber_note host_fiber;
    const void* host_stack_bottom = nullptr;
    size_t host_stack_size = 0;
};

// The active state's CPU, the address of its PC and its cycle balance.
extern v60_device* cpu;
extern uint32_t* pc;
extern int32_t cycles;

// ---- Operations on the active state ----
void attach(v60_device& cpu, std::string_view game);
void detach(v60_device& cpu);
// Adds `cycles` to the balance and runs until it is spent. A coroutine
// parked on a BR onto itself with the interrupt line down is not entered:
// the balance is spent here as the branch's turns would spend it.
void run(int cycles);
// Restarts the coroutine at the CPU's PC (after a machine reset).
void reset_run_state();
// Runs the V60 function at `address` (the current PC) until it returns.
void call(uint32_t address);
// After an instruction whose charge left no balance, or with the interrupt
// line raised: takes an interrupt, yields until the balance is positive,
// runs a taken interrupt's handler.
void after_insn_slow();
void use_table(const rec_entry* rows, size_t count, std::shared_ptr<const void> owner,
               std::function<bool(uint32_t)> ram_handler);
uint64_t fallback_count();
uint32_t first_fallback_address();
void reset_fallbacks();

// ---- Diagnostics called by native code ----
void leave(uint32_t function, uint32_t target);
[[noreturn]] void bad(uint32_t pc);
[[noreturn]] void len_mismatch(uint32_t pc, uint32_t length, uint32_t expected);
// Ends the process with a failure status after a fatal "rec: " message.
[[noreturn]] void die();

// A state of its own for one machine of several in one process.
class context {
public:
    context();
    ~context();
    context(const context&) = delete;
    context& operator=(const context&) = delete;

    void activate();
    void attach(v60_device& cpu, std::string_view game);
    void reset_run_state();
    void run(int cycles);

    const run_state& state() const { return *m_state; }

private:
    std::unique_ptr<run_state> m_state;
};

} // namespace rec
