#pragma once
// Native code for the analysed V60 program: one x86-64 function per V60
// function, made with sljit, installed as the active state's table together
// with the handler that compiles code running from RAM when it is called.
//
// The generated code keeps the V60's state in the CPU object itself. Each
// instruction either calls the interpreter's handler for it or, for the
// forms that polling, counting and copying loops are made of, is done
// without the handler's decoding: a byte load from a fixed address, a
// register bit test, word MOV, ADD, SUB, CMP, AND, OR and XOR from an
// immediate or a register into a register (flags computed in place by the
// interpreter's rules), MOV between two autoincremented registers, and
// every branch on a condition, BR among them; a BR onto itself spends the
// slice's idle turns at once, as the interpreter's loop does. No value lives
// in a host register from one instruction to the next, so every
// instruction's label is a valid place to enter, and every instruction ends
// with the runtime's cycle and interrupt check, where the function may
// yield; the inline forms take its slow path out of line. A straight run of
// register forms ending at most in one branch is also made a second time
// without those checks: entered when the balance outlasts the whole run and
// the interrupt line is down, when none of its checks could fire; a byte
// load or autoincrement move straight before such a run is checked with it,
// after its bus access.
//
// The code holds the addresses of the CPU it was built for (its PC, flag
// bytes, registers and interrupt line): build while that machine's state is
// active and attached, and don't move the CPU afterwards.
#include "rec/analysis.h"
#include "rec/code_map.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class v60_device;

namespace rec {

// Counters of code compiled from RAM.
struct native_overlay_stats {
    uint64_t compiled = 0;
    uint64_t reused = 0;
    uint64_t changed = 0; // byte checks that found RAM code changed
};

struct native_stats {
    uint64_t functions = 0;
    uint64_t instructions = 0; // an instruction shared by two functions counts twice
    uint64_t native_ops = 0;   // done inline, without the handler
    uint64_t code_bytes = 0;
    double milliseconds = 0;
    std::shared_ptr<native_overlay_stats> overlays; // only with RAM ranges
};

struct compiled_function {
    uint32_t entry = 0;
    void (*code)(v60_device*) = nullptr;
    std::unordered_map<uint32_t, void*> labels; // member address -> native address
    // RAM code only: the range, its bytes when compiled, and the compiled
    // instructions' lengths.
    code_range range;
    std::vector<uint8_t> snapshot;
    std::unordered_map<uint32_t, uint32_t> ram_insns;
    std::shared_ptr<native_overlay_stats> overlay_stats;

    compiled_function() = default;
    compiled_function(const compiled_function&) = delete;
    compiled_function& operator=(const compiled_function&) = delete;
    ~compiled_function();
};

// Checks the code map's RAM ranges, analyses the image (16 MiB, indexed by
// V60 address), compiles every function and installs the table into the
// active state. False (with a message, nothing installed, the old table
// kept) on invalid or overlapping RAM ranges or when code can't be made.
// M1_NO_NATIVE_OPS turns the inline forms off.
bool build_native(const std::vector<uint8_t>& image, const hints& map, native_stats* stats = nullptr);

// The image a build reads, from a running machine: the ROM windows the
// analysis decodes (000000-0FFFFF, 200000-2FFFFF, F80000-FFFFFF) read
// through the CPU's program space, zeros elsewhere; 16 MiB.
std::vector<uint8_t> read_program_image(v60_device& cpu);

// Compiles one analysed function into `out` (whose `snapshot` and `range`
// are already set for RAM code). `stats` may be null.
bool compile_function(const program& analysed, const function& f, bool native_ops, compiled_function& out,
                      native_stats* stats);

// How many versions of one RAM range's code are kept before further calls
// into it are interpreted: a game that writes data inside a named range
// between calls would otherwise compile one per call without bound.
constexpr size_t max_overlays_per_range = 64;

// ---- Called by native code ----
uint32_t interpret_one();
// The charge and check after a BR onto its own address, which spends the
// slice's idle turns at once as the interpreter's loop does.
void idle_branch();
uint32_t read8_helper(uint32_t address);
void call_current();
void call_at(uint32_t address);
void* find_label(compiled_function* f);
void leave_and_call(uint32_t entry);
uint32_t check_ram_insn(compiled_function* f, uint32_t address);
bool ram_code_unchanged(const compiled_function* f, uint32_t address);
void native_bad(uint32_t address);
enum class word_op : uint8_t { add, sub, cmp, and_, or_, xor_ };
template <class T> void move_autoincrement(uint32_t source_register, uint32_t destination_register);
void native_slow_path();

} // namespace rec
