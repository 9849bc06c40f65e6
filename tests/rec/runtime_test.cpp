// The runtime on its own: the runtime-entries file, fall-back counters,
// two contexts sharing the board's cycle charges, and the nesting cap.
#include <gtest/gtest.h>

#include "cpu/v60.h"
#include "tests/rec/rec_test_program.h"
#include "rec/runtime.h"
#include "tests/support/flat_ram_bus.h"
#include "tests/support/v60_asm.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

using namespace v60asm;
namespace fs = std::filesystem;

using rec_test::CODE;
using rec_test::SP;
// Programs that take interrupts pad with space() up to this address, so their main code has to end
// below it.
constexpr uint32_t HANDLER = 0x3000;

// One CPU with a megabyte of memory of its own, starting at CODE. Two of these share nothing but
// the runtime's global state, which the context tests depend on. The vector at 4 * 64 = 0x100 is
// written after the program is loaded and points to HANDLER even when the program has no handler.
struct machine {
    test_support::flat_ram_bus bus{1u << 20};
    v60_device cpu;
    explicit machine(const assembler& a) {
        test_support::attach(cpu, bus, int32_t(CODE));
        bus.load(a.origin(), a.bytes());
        bus.poke32(4 * 64, HANDLER);
    }
};

// Enables interrupts, runs g through a return at depth 0 (so that the next
// fall-back starts at `after`), then spins; the handler bumps a counter.
assembler entries_program(uint32_t& after) {
    assembler a(CODE);
    label g = a.new_label(), back = a.new_label(), f = a.new_label();
    a.op("mov.w", imm_long(0x80000), reg(SP));
    a.op("updpsw.w", imm_long(1u << 18), imm_long(1u << 18));
    // Pushes a return address by hand and then branches, so g is entered without a call that the
    // interpreter could count. The bsr to f and its rsr cancel out, and g's own rsr then returns
    // at depth 0 to `back`.
    a.op("movea.w", pc_to(back), reg(0));
    a.op("push", reg(0));
    a.branch("br", g);
    a.bind(g);
    a.branch("bsr", f);  // a call inside interpreted code: not noted
    a.op("rsr");         // returns at depth 0
    a.bind(f);
    a.op("rsr");
    a.bind(back);
    // Also the address of the spin loop. The caller needs it for the second line of the expected
    // file.
    after = a.here();
    label spin = a.bind_new();
    a.op("add.w", imm(1), reg(1));
    a.branch("br", spin);
    a.space(HANDLER - a.here());
    a.op("add.w", imm(1), at(0x9000));
    a.op("retis", imm(0));
    return a;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The default path of the entries file is relative, so each test runs inside an empty directory of
// its own. The process id keeps test processes running at the same time apart.
class in_temp_dir : public ::testing::Test {
protected:
    void SetUp() override {
        m_old = fs::current_path();
        m_dir = fs::temp_directory_path() / ("rec_test_" + std::to_string(getpid()));
        // Clears what a crashed run with the same process id may have left behind.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        fs::current_path(m_dir);
    }
    void TearDown() override {
        unsetenv("REC_RUNTIME_ENTRIES");
        // Go back before deleting, or the process would be left in a directory that no longer
        // exists.
        fs::current_path(m_old);
        fs::remove_all(m_dir);
    }
    fs::path m_old, m_dir;
};

TEST_F(in_temp_dir, runtime_entries_file_is_byte_exact_wherever_it_goes) {
    struct Case {
        const char* name;
        bool make_folder;
        bool use_variable;
    };
    const Case cases[] = {
        {"default path", true, false},
        {"REC_RUNTIME_ENTRIES", false, true},
        {"missing folder", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = m_dir / "build/cov/vr";
        // Removes the folder and file of the case before, so "missing folder" really starts
        // without one.
        fs::remove_all(m_dir / "build");
        if (c.make_folder) fs::create_directories(folder);
        const fs::path own = m_dir / c.name;
        if (c.use_variable) setenv("REC_RUNTIME_ENTRIES", own.c_str(), 1);
        else unsetenv("REC_RUNTIME_ENTRIES");

        uint32_t after = 0;
        machine m(entries_program(after));
        rec::context ctx;
        ctx.attach(m.cpu, "vr");
        testing::internal::CaptureStderr();
        ctx.run(200);
        // Each interrupt needs its own run() after it, since the line is taken and cleared while
        // the program runs.
        m.cpu.irq_line = 2;  // one-shot: taken once, cleared by the CPU
        ctx.run(200);
        m.cpu.irq_line = 2;
        ctx.run(200);
        const std::string messages = testing::internal::GetCapturedStderr();

        EXPECT_EQ(m.bus.peek32(0x9000), 2u) << "both interrupts were handled";
        // Three lines of 13 characters, 39 in all, fit easily. The handler is entered twice but
        // listed once, so the file has one line per address, in order of first use.
        char expected[80];
        std::snprintf(expected, sizeof expected, "entry %06x\nentry %06x\nentry %06x\n", CODE, after, HANDLER);
        const fs::path written = c.use_variable ? own : folder / "runtime_entries.txt";
        if (c.make_folder || c.use_variable) EXPECT_EQ(read_file(written), expected);
        else EXPECT_FALSE(fs::exists(m_dir / "build")) << "the folder is never created";
        EXPECT_EQ(messages, "") << "nothing is reported, not even a missing folder";
        // One for CODE, one for `after` and two for the handler, so repeats count here although
        // the file leaves them out.
        EXPECT_EQ(rec::fallback_count(), 4u) << "the handler fell back twice";
        EXPECT_EQ(rec::first_fallback_address(), CODE);
        // The counters are global to the process, and the next case expects to count from zero.
        rec::reset_fallbacks();
        EXPECT_EQ(rec::fallback_count(), 0u);
        EXPECT_EQ(rec::first_fallback_address(), 0xFFFFFFFFu);
    }
}

// A loop that counts in r1 for ever.
assembler counting_loop() {
    assembler a(CODE);
    label top = a.bind_new();
    a.op("add.w", imm(1), reg(1));
    a.branch("br", top);
    return a;
}

// The CPU's cycle_counter pointer moves: it points to rec::cycles while its context is active and
// to that context's saved_cycles otherwise. Charges therefore have to go through the pointer as it
// is at that moment, and a copy kept across a switch would charge the wrong machine.
TEST(rec_context, charges_to_an_inactive_machine_land_in_its_own_balance) {
    machine one(counting_loop()), two(counting_loop());
    rec::context a, b;
    a.attach(one.cpu, "one");
    b.attach(two.cpu, "two");
    EXPECT_EQ(two.cpu.cycle_counter, &rec::cycles) << "the last attached context is active";

    // Both instructions of the loop cost 8 cycles, so 80 cycles run ten of them, which is five
    // rounds. This call also makes `a` the active context in place of `b`.
    a.run(80);  // 10 instructions
    EXPECT_EQ(one.cpu.reg[1], 5u);
    *two.cpu.cycle_counter -= 30;  // the board charges the other machine
    EXPECT_EQ(b.state().saved_cycles, -30);
    EXPECT_EQ(rec::cycles, 0) << "the running machine's balance is untouched";

    // 46 - 30 = 16 cycles, enough for one add and one branch, so r1 ends at 1.
    b.run(46);  // 16 left after the debt: 2 instructions
    EXPECT_EQ(two.cpu.reg[1], 1u);
    EXPECT_EQ(rec::cycles, 0);
    EXPECT_EQ(one.cpu.reg[1], 5u) << "the first machine did not move";
    EXPECT_EQ(one.cpu.cycle_counter, &a.state().saved_cycles);
}

// rec::attach() and rec::run() use a default state that belongs to no context object. It waits
// while `c` is active and takes over again, with its debt of 8 cycles, when `c` is destroyed.
TEST(rec_context, destroying_the_active_context_falls_back_to_the_default_state) {
    machine dflt(counting_loop()), other(counting_loop());
    rec::attach(dflt.cpu, "default");
    rec::run(16);
    EXPECT_EQ(dflt.cpu.reg[1], 1u);
    {
        rec::context c;
        c.attach(other.cpu, "other");
        c.run(16);
        *dflt.cpu.cycle_counter -= 8;  // charged while the default state waits
    }
    EXPECT_EQ(other.cpu.cycle_counter, &other.cpu.own_cycles) << "the context's CPU is back on its own counter";
    EXPECT_EQ(rec::cpu, &dflt.cpu);
    EXPECT_EQ(rec::cycles, -8);
    rec::run(24);  // 16 after the debt: 2 instructions
    EXPECT_EQ(dflt.cpu.reg[1], 2u);
    // The default state outlives this test but `dflt` doesn't, so the CPU has to be detached
    // before it goes out of scope.
    rec::detach(dflt.cpu);
    EXPECT_EQ(rec::cpu, nullptr);
    EXPECT_EQ(dflt.cpu.cycle_counter, &dflt.cpu.own_cycles);
}

TEST(rec_runtime, reset_restarts_at_the_reset_address_from_deep_inside) {
    // Suspended inside an interrupt handler inside a call: a reset must drop
    // those frames and start afresh at the reset address.
    assembler a(CODE);
    label f = a.new_label();
    a.op("mov.w", imm_long(0x80000), reg(SP));
    a.op("updpsw.w", imm_long(1u << 18), imm_long(1u << 18));
    a.branch("bsr", f);
    // f is bound right after the bsr and never returns, so the call stays open while the loop
    // spins.
    a.bind(f);
    label spin = a.bind_new();
    a.op("add.w", imm(1), reg(1));
    a.branch("br", spin);
    a.space(HANDLER - a.here());
    label hspin = a.bind_new();
    a.op("add.w", imm(1), reg(2));
    a.branch("br", hspin);
    machine m(a);
    rec::context ctx;
    ctx.attach(m.cpu, "reset");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ctx.run(100);
        m.cpu.irq_line = 2;
        ctx.run(100);
        EXPECT_GT(m.cpu.reg[2], 0u) << "inside the handler";
        // The two calls belong together: the first resets the CPU's registers, the second the run
        // state that the context keeps. Three rounds show that the pair can be repeated.
        m.cpu.reset();
        ctx.reset_run_state();
        EXPECT_EQ(m.cpu.reg[2], 0u);
    }
    *m.cpu.cycle_counter = 0;  // a reset keeps the balance; start from none
    ctx.run(8 * 3);
    EXPECT_EQ(m.cpu.reg[1], 0u) << "three instructions from the reset address: mov, updpsw, bsr";
    EXPECT_EQ(m.cpu.reg[v60_device::R_PC], a.address_of(f));
}

// Native stand-ins: X counts in r5 one "instruction" at a time, charging
// and yielding as generated code does, then goes on at Y.
constexpr uint32_t X = 0x2000, Y = 0x2100, Z = 0x2200;
// Global because table entries are plain function pointers and can't carry a reference to the
// test's own data.
std::vector<uint32_t> g_calls;

// after_insn_slow() suspends the function in mid-loop and returns when the next run() resumes it,
// so `i` survives. With 20 cycles the balance goes 12, 4, -4 and the loop yields at r5 = 3; the
// next 100 cycles finish the other seven rounds without a second call.
void native_x(v60_device* c) {
    g_calls.push_back(X);
    for (int i = 0; i < 10; ++i) {
        ++c->reg[5];
        rec::cycles -= 8;
        if (rec::cycles <= 0 || c->irq_line) rec::after_insn_slow();
    }
    c->reg[v60_device::R_PC] = Y;
}
// Sits in the rows on both sides of X, so a lookup that picks a neighbour would show up as a 0 in
// g_calls.
void native_other(v60_device*) { g_calls.push_back(0); }

TEST(rec_runtime, table_then_ram_handler_then_interpreter) {
    assembler a(Z);
    label spin = a.bind_new();
    a.op("add.w", imm(1), reg(6));
    a.branch("br", spin);
    test_support::flat_ram_bus bus(1u << 20);
    v60_device cpu;
    test_support::attach(cpu, bus, int32_t(X));
    bus.load(a.origin(), a.bytes());

    static const rec_entry rows[] = {{0x1000, native_other}, {X, native_x}, {0x3000, native_other}};
    auto first_owner = std::make_shared<int>(1);
    rec::context ctx;
    ctx.attach(cpu, "table");
    // The table keeps a share of its owner, hence a use count of 2, until another table replaces
    // it.
    rec::use_table(rows, 3, first_owner, nullptr);
    EXPECT_EQ(first_owner.use_count(), 2);
    auto owner = std::make_shared<int>(2);
    std::vector<uint32_t> offered;
    // Asked only for addresses that aren't in the table. True means that it has dealt with the
    // address and set the PC to go on from, here from Y to Z; false passes the address to the
    // interpreter.
    rec::use_table(rows, 3, owner, [&](uint32_t address) {
        offered.push_back(address);
        if (address != Y) return false;
        cpu.reg[v60_device::R_PC] = Z;
        return true;
    });
    EXPECT_EQ(first_owner.use_count(), 1) << "the previous table's owner is released";

    g_calls.clear();
    ctx.run(20);
    EXPECT_EQ(cpu.reg[5], 3u) << "native code yields once the slice is spent";
    ctx.run(100);
    EXPECT_EQ(cpu.reg[5], 10u);
    EXPECT_EQ(g_calls, std::vector<uint32_t>{X});
    EXPECT_EQ(offered, (std::vector<uint32_t>{Y, Z}));
    EXPECT_GT(cpu.reg[6], 0u) << "Z runs on the interpreter";
    EXPECT_EQ(rec::fallback_count(), 1u);
    EXPECT_EQ(rec::first_fallback_address(), Z);
}

TEST(rec_runtime, stack_has_a_guard_page_and_survives_attaching_again) {
    machine m(counting_loop());
    rec::context ctx;
    ctx.attach(m.cpu, "guard");
    const void* base = ctx.state().stack.base();
    ctx.run(16);
    ctx.attach(m.cpu, "guard");
    EXPECT_EQ(ctx.state().stack.base(), base) << "mapped once per context";
    EXPECT_EQ(ctx.state().stack.size(), rec::stack_size);
    // A stack grows downwards, so an overflow would first touch the byte below its base.
    // `volatile` keeps the compiler from dropping the store.
    EXPECT_DEATH(*(static_cast<volatile char*>(const_cast<void*>(base)) - 1) = 0, "");
}

TEST(rec_runtime, diagnostics) {
    unsetenv("REC_LOG_LEAVE");
    testing::internal::CaptureStderr();
    // Made while the variable is unset, so it must neither print nor mark the pair as seen: the
    // same pair still has to be logged by the next call.
    rec::leave(0x1234, 0x5678);
    setenv("REC_LOG_LEAVE", "1", 1);
    rec::leave(0x1234, 0x5678);
    rec::leave(0x1234, 0x5678);
    rec::leave(0x1234, 0x9abc);
    unsetenv("REC_LOG_LEAVE");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "rec: f_001234 jumps out to 005678\nrec: f_001234 jumps out to 009abc\n")
        << "only while the variable is set, each pair once";
    EXPECT_EXIT(rec::bad(0xABCDEF), testing::ExitedWithCode(EXIT_FAILURE),
                "rec: reached undecodable code at abcdef");
    EXPECT_EXIT(rec::len_mismatch(0x10, 3, 4), testing::ExitedWithCode(EXIT_FAILURE),
                "rec: instruction at 000010 had length 3, the recompiler expected 4");
}

TEST(rec_runtime, nesting_without_bound_ends_with_a_message) {
    // A handler that enables interrupts again under a held line nests one
    // rec::call per instruction.
    assembler a(CODE);
    // The stack starts high because each nested interrupt pushes a frame and none is popped. It
    // has to reach the depth limit before it grows down into the handler.
    a.op("mov.w", imm_long(0xF0000), reg(SP));
    a.op("updpsw.w", imm_long(1u << 18), imm_long(1u << 18));
    label spin = a.bind_new();
    a.branch("br", spin);
    a.space(HANDLER - a.here());
    // The line is still held, so the interrupt is taken again as soon as this instruction enables
    // it, and the nop is never reached.
    a.op("updpsw.w", imm_long(1u << 18), imm_long(1u << 18));
    a.op("nop");
    EXPECT_EXIT(
        {
            machine m(a);
            rec::attach(m.cpu, "nest");
            m.cpu.irq_line = 1;
            rec::run(1 << 21);
        },
        testing::ExitedWithCode(EXIT_FAILURE), "rec: calls nested deeper than 65536 at 003000");
}

} // namespace
