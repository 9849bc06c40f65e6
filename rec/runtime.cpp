// The fall-back interpreter loop, the interrupt and yield slow path, the
// coroutine's entry, states and their activation.
#include "rec/runtime.h"

#include "cpu/v60.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

extern "C" {
const rec_entry rec_table[1] = {{0, nullptr}};
const size_t rec_table_size = 0;
}

namespace rec {

v60_device* cpu = nullptr;
uint32_t* pc = nullptr;
int32_t cycles = 0;

namespace {

run_state g_default;
run_state* g_active = &g_default;

// How the interpreted call depth moves when an instruction set PC itself.
enum class flow : uint8_t { other, call, ret };

constexpr std::array<flow, 256> make_flows() {
    std::array<flow, 256> f{};
    for (int op : {0xCA, 0xE2, 0xE3, 0xEA, 0xEB, 0xFA, 0xFB}) f[op] = flow::ret;  // RSR RET RETIU RETIS
    for (int op : {0x48, 0x49, 0xC9, 0xE8, 0xE9, 0xF8, 0xF9}) f[op] = flow::call; // BSR CALL BRKV JSR TRAP
    return f;
}
constexpr std::array<flow, 256> flows = make_flows();

// Kept out of line: the strings it builds must be gone before the
// interpretation that follows can yield.
[[gnu::noinline]] void note_fallback(run_state& s, uint32_t address) {
    if (s.fallbacks == 0) s.first_fallback = address;
    ++s.fallbacks;
    if (!s.noted.insert(address).second) return;
    const char* path = std::getenv("REC_RUNTIME_ENTRIES");
    if (!path) path = s.entries_path.c_str();
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "entry %06x\n", address);
        std::fclose(f);
    }
    if (std::getenv("REC_VERBOSE"))
        std::fprintf(stderr, "rec: interpreting %06x (not recompiled yet; noted for the next build)\n", address);
}

constexpr uint8_t op_br8 = 0x6A, op_br16 = 0x7A;

// The instruction at PC through its handler, charged and checked as native
// code does after each instruction: returns its length (0 when it set PC
// itself). The opcode comes through the fetch page, as the interpreter's
// own loop reads it, not through the bus's slot.
[[gnu::always_inline]] inline uint32_t interpret_at_pc(v60_device& c, uint8_t& opcode) {
    uint32_t& program_counter = c.reg[v60_device::R_PC];
    const uint32_t at = program_counter;
    opcode = c.fetch_bus->fetch<uint8_t>(at);
    const uint32_t length = (c.*v60_device::s_OpCodeTable[opcode])();
    program_counter += length;
    cycles -= 8;
    if (length == 0 && program_counter == at && (opcode == op_br8 || opcode == op_br16))
        c.spend_idle_turns(cycles);
    if (cycles <= 0 || c.irq_line) after_insn_slow();
    return length;
}

// Runs from the CPU's PC until the interpreted function returns.
void interpret() {
    v60_device& c = *cpu;
    int depth = 0;
    for (;;) {
        uint8_t opcode;
        const uint32_t length = interpret_at_pc(c, opcode);
        if (length) continue;
        switch (flows[opcode]) {
        case flow::ret:
            if (depth == 0) return;
            --depth;
            break;
        case flow::call: ++depth; break;
        case flow::other: break;
        }
    }
}

void yield() {
    run_state& s = *g_active;
    fiber_note note;
    note.start_switch(s.host_stack_bottom, s.host_stack_size);
    coro_switch(&s.coroutine_side, &s.host_side);
    note.finish_switch(&s.host_stack_bottom, &s.host_stack_size);
}

bool try_interrupt(v60_device& c) {
    c.irq_taken = 0;
    c.v60_try_irq();
    return c.irq_taken != 0;
}

void coroutine_main(void*) {
    // A new fiber has no fake stack of its own yet: handing the host's here
    // would have both sides allocate their frames on it, and the host's later
    // calls would find them freed under their feet.
    fiber_note first_entry;
    first_entry.finish_switch(&g_active->host_stack_bottom, &g_active->host_stack_size);
    // A balance already spent or an interrupt already waiting is dealt with
    // before the first instruction, as the interpreter's own loop does.
    if (cycles <= 0 || cpu->irq_line) after_insn_slow();
    for (;;) call(*pc);
}

void start_coroutine(run_state& s) {
    s.stack.forget_frames();
    s.depth = 0;
    s.idle = false;
    coro_init(&s.coroutine_side, s.stack.base(), s.stack.size(), coroutine_main, nullptr);
}

void activate(run_state& s) {
    if (g_active == &s) return;
    g_active->saved_cycles = cycles;
    if (cpu) cpu->cycle_counter = &g_active->saved_cycles;
    g_active = &s;
    cpu = s.cpu;
    cycles = s.saved_cycles;
    if (cpu) {
        pc = &cpu->reg[v60_device::R_PC];
        cpu->cycle_counter = &cycles;
    } else {
        pc = nullptr;
    }
}

} // namespace

// These are usually reached on the coroutine stack, which the exit-time
// destructors would unmap under our feet, so the process ends without
// running them.
void die() {
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
}

void attach(v60_device& c, std::string_view game) {
    run_state& s = *g_active;
    if (s.cpu && s.cpu != &c) s.cpu->cycle_counter = &s.cpu->own_cycles;
    s.entries_path = "build/cov/" + std::string(game) + "/runtime_entries.txt";
    s.cpu = cpu = &c;
    pc = &c.reg[v60_device::R_PC];
    cycles = 0;
    c.cycle_counter = &cycles;
    s.fallbacks = 0;
    s.first_fallback = 0xFFFFFFFF;
    if (!s.stack.reserve(stack_size)) {
        std::fprintf(stderr, "rec: cannot map %zu bytes of coroutine stack\n", stack_size);
        die();
    }
    start_coroutine(s);
}

void detach(v60_device& c) {
    run_state& s = *g_active;
    c.cycle_counter = &c.own_cycles;
    s.stack.release();
    s.depth = 0;
    s.cpu = nullptr;
    cpu = nullptr;
    pc = nullptr;
}

void run(int n) {
    run_state& s = *g_active;
    cycles += n;
    if (s.idle && !s.cpu->irq_line) {
        // What resuming would do: the slow path's wait ends once the balance
        // is positive, the branch runs again and spends the turns left.
        s.cpu->spend_idle_turns(cycles);
        return;
    }
    // Whatever the coroutine does now (an interrupt handler, say), it is no
    // longer parked on the branch until the branch parks it again.
    s.idle = false;
    s.host_fiber.start_switch(s.stack.base(), s.stack.size());
    coro_switch(&s.host_side, &s.coroutine_side);
    s.host_fiber.finish_switch();
}

void reset_run_state() {
    run_state& s = *g_active;
    if (s.cpu && !s.stack.empty()) start_coroutine(s);
}

uint32_t interpret_one() {
    uint8_t opcode;
    return interpret_at_pc(*cpu, opcode);
}

void idle_branch() {
    v60_device& c = *cpu;
    cycles -= 8;
    c.spend_idle_turns(cycles);
    if (cycles <= 0 || c.irq_line) {
        g_active->idle = !c.irq_line;
        after_insn_slow();
    }
}

void call(uint32_t address) {
    run_state& s = *g_active;
    if (++s.depth > max_call_depth) {
        std::fprintf(stderr, "rec: calls nested deeper than %d at %06x\n", max_call_depth, address);
        die();
    }
    const rec_entry* end = s.table + s.rows;
    const rec_entry* row =
        std::lower_bound(s.table, end, address, [](const rec_entry& e, uint32_t a) { return e.address < a; });
    if (row != end && row->address == address) {
        row->native(cpu);
    } else if (!s.ram_handler || !s.ram_handler(address)) {
        note_fallback(s, address);
        interpret();
    }
    --s.depth;
}

void after_insn_slow() {
    v60_device& c = *cpu;
    bool taken = c.irq_line && try_interrupt(c);
    while (cycles <= 0) {
        yield();
        if (!taken && c.irq_line) taken = try_interrupt(c);
    }
    if (taken) call(*pc);
}

void use_table(const rec_entry* rows, size_t count, std::shared_ptr<const void> owner,
               std::function<bool(uint32_t)> ram_handler) {
    run_state& s = *g_active;
    s.table = rows;
    s.rows = count;
    s.owner = std::move(owner);
    s.ram_handler = std::move(ram_handler);
}

uint64_t fallback_count() { return g_active->fallbacks; }
uint32_t first_fallback_address() { return g_active->first_fallback; }
void reset_fallbacks() {
    g_active->fallbacks = 0;
    g_active->first_fallback = 0xFFFFFFFF;
}

void leave(uint32_t function, uint32_t target) {
    if (!std::getenv("REC_LOG_LEAVE")) return;
    if (!g_active->leaves.insert({function, target}).second) return;
    std::fprintf(stderr, "rec: f_%06x jumps out to %06x\n", function, target);
}

// The interpreter stops on the same bytes: through the CPU's fatal path, so
// the program's handler tells the player (a box) before the process ends.
void bad(uint32_t address) { v60_fatal("rec: reached undecodable code at %06x", address); }

void len_mismatch(uint32_t address, uint32_t length, uint32_t expected) {
    std::fprintf(stderr, "rec: instruction at %06x had length %u, the recompiler expected %u\n", address, length,
                 expected);
    die();
}

// ---- Contexts ----

context::context() : m_state(std::make_unique<run_state>()) {}

context::~context() {
    run_state& s = *m_state;
    if (s.cpu) s.cpu->cycle_counter = &s.cpu->own_cycles;
    if (g_active == &s) {
        cpu = nullptr;
        s.cpu = nullptr;
        rec::activate(g_default);
    }
}

void context::activate() { rec::activate(*m_state); }

void context::attach(v60_device& c, std::string_view game) {
    activate();
    rec::attach(c, game);
}

void context::reset_run_state() {
    activate();
    rec::reset_run_state();
}

void context::run(int n) {
    activate();
    rec::run(n);
}

} // namespace rec
