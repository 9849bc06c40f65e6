// The runtime against the interpreter's own run loop, slice by slice, on
// three paths: an empty table (everything through the fall-back loop),
// native code from a code map, and native code with the inline forms off. A
// fixture program runs under a table of slice and interrupt scripts, then
// seeded random programs.
#include <gtest/gtest.h>

#include "tests/support/v60_asm.h"
#include "tests/rec/rec_test_program.h"
#include "tests/support/v60_lockstep.h"
#include "tests/support/v60_random_program.h"
#include "tests/support/sanitizer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>

namespace {

using namespace v60asm;
using test_support::v60_lockstep;

using rec_test::CODE;
using rec_test::FP;
using rec_test::SP;

enum class path { fallback, native, native_without_inline_forms };
struct path_case {
    path p;
    const char* name;
};
constexpr path_case paths[] = {
    {path::fallback, "empty table"},
    {path::native, "native code"},
    {path::native_without_inline_forms, "native code, M1_NO_NATIVE_OPS"},
};

// Installs the path's code for what `ls` holds now, from a code map that
// names the vector table's handlers.
void install(v60_lockstep& ls, path p, uint32_t code_end) {
    if (p == path::fallback) return;
    if (p == path::native_without_inline_forms) setenv("M1_NO_NATIVE_OPS", "1", 1);
    rec::native_stats stats;
    const bool built = ls.build_native(ls.code_map(CODE, code_end), &stats);
    unsetenv("M1_NO_NATIVE_OPS");
    ASSERT_TRUE(built);
    EXPECT_GT(stats.functions, 1u);
    EXPECT_GT(stats.instructions, stats.functions);
    if (p == path::native) {
        EXPECT_GT(stats.native_ops, 0u);
    } else {
        EXPECT_EQ(stats.native_ops, 0u);
    }
}

// The sanitizer build runs a fraction of the work.
const int work_divisor = test_support::address_sanitized() ? 8 : 1;

// Nested BSR, JSR and CALL with PREPARE/DISPOSE frames, TRAP (taken and not)
// into a handler that returns with RETIS, IN from a port, and an interrupt
// handler; every step leaves a trace in memory.
std::vector<uint8_t> fixture_program() {
    assembler a(CODE);
    label main = a.new_label(), leaf = a.new_label(), framed = a.new_label(), called = a.new_label();
    label trap_handler = a.new_label(), irq_handler = a.new_label();
    a.op("mov.w", imm_long(0x80000), reg(SP));
    a.op("updpsw.w", imm_long(1u << 18), imm_long(1u << 18));
    a.branch("br", main);

    a.bind(leaf);  // entered by BSR and JSR
    a.op("add.w", imm(3), at(0x9000));
    a.op("in.h", at(0x40), reg(3));
    a.op("mov.h", reg(3), at(0x9010));
    a.op("rsr");

    a.bind(framed);
    a.op("prepare", imm(8));
    a.op("mov.w", reg(1), disp(-4, FP));
    a.op("add.w", imm(7), disp(-4, FP));
    a.op("mov.w", disp(-4, FP), at(0x9004));
    a.op("jsr", pc_to(leaf));
    a.op("trap", imm(0xA2));  // always: vector 2
    a.op("trap", imm(0xB1));  // never
    a.op("dispose");
    a.op("rsr");

    a.bind(called);  // entered by CALL: returns with RET
    a.op("mov.w", ind(29), at(0x9008));
    a.branch("bsr", framed);
    a.op("ret", imm(0));

    a.bind(trap_handler);
    a.op("add.w", imm(1), at(0x900C));
    a.op("retis", imm(4));  // and the word of exception information

    a.bind(irq_handler);
    a.op("add.w", imm(1), at(0x9014));
    a.op("in.w", at(0x42), reg(4));
    a.branch("bsr", leaf);
    a.op("retis", imm(0));

    a.bind(main);
    a.op("add.w", imm(1), reg(1));
    a.branch("bsr", leaf);
    a.op("call", pc_to(called), at(0x9100));
    a.op("out.h", reg(1), at(0x44));
    a.branch("br", main);

    std::vector<uint8_t> image(CODE, 0);
    const auto& code = a.bytes();
    image.insert(image.end(), code.begin(), code.end());
    auto word = [&](uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) image[at + i] = uint8_t(v >> (8 * i));
    };
    word(4 * 64, a.address_of(irq_handler));
    word(4 * 65, a.address_of(irq_handler));
    word(0xC0 + 4 * 2, a.address_of(trap_handler));
    return image;
}

TEST(lockstep, fixture_program_under_every_slice_and_line_script) {
    enum line_mode { off, held, pulsed, toggled };
    struct Case {
        const char* name;
        int min_slice, max_slice;
        line_mode line;
        int io_charge, io_retries;
        int initial_debt;
        int slices;
    };
    const Case cases[] = {
        {"slices of 1-1200, no interrupt", 1, 1200, off, 0, 0, 0, 2000},
        {"slices of one cycle", 1, 1, pulsed, 0, 0, 0, 40000},
        {"line held at 1", 1, 1200, held, 0, 0, 0, 2000},
        {"line pulsed at 2", 1, 1200, pulsed, 0, 0, 0, 2000},
        {"line raised and lowered", 1, 300, toggled, 0, 0, 0, 4000},
        {"IN asked again", 1, 1200, pulsed, 0, 3, 0, 2000},
        {"charges through the counter", 1, 200, pulsed, 5, 1, 0, 4000},
        {"debt larger than a slice", 1, 40, pulsed, 700, 0, 0, 40000},
        {"debt before the first slice", 10, 30, pulsed, 0, 0, -100, 10000},
    };
    const std::vector<uint8_t> image = fixture_program();
    for (const path_case& pc : paths) for (const Case& c : cases) {
        SCOPED_TRACE(pc.name);
        SCOPED_TRACE(c.name);
        v60_lockstep ls;
        ls.load(0, image);
        ls.set_rom_end(CODE + 0x800);
        install(ls, pc.p, CODE + 0x800);
        ls.set_io(c.io_charge, c.io_retries);
        *ls.interp.cycle_counter += c.initial_debt;
        *ls.recomp.cycle_counter += c.initial_debt;
        std::mt19937 rng(1234);
        bool line_up = false;
        int quiet = 0;  // cycles since the line last changed
        for (int s = 0; s < c.slices / work_divisor; ++s) {
            int line = -1;
            if (quiet > int(rng() % 2000) + 10 * c.io_charge) {
                quiet = 0;
                switch (c.line) {
                case off: break;
                case held: line = 1; break;
                case pulsed: line = 2; break;
                case toggled: line = (line_up = !line_up) ? 1 : 0; break;
                }
            }
            ls.vector_offset = int32_t(rng() % 2);
            const int cycles = c.min_slice + int(rng() % uint32_t(c.max_slice - c.min_slice + 1));
            quiet += cycles;
            const std::string difference = ls.slice(cycles, line);
            ASSERT_EQ(difference, "") << "slice " << s << " of " << cycles << " cycles";
        }
        EXPECT_GT(ls.interp_bus.peek32(0x9000), 10u) << "the program ran its calls";
        if (c.line != off) {
            EXPECT_GT(ls.interp_bus.peek32(0x9014), 0u) << "and took interrupts";
        }
        EXPECT_GT(ls.interp_bus.peek32(0x900C), 0u) << "and traps";
    }
}

const uint64_t random_instructions = 10'000'000 / work_divisor;

TEST(lockstep, seeded_random_programs_never_differ) {
    using P = test_support::random_v60_program;
    constexpr int programs = 20;
    uint64_t total = 0;
    for (const path_case& pc : paths) for (uint32_t seed = 1; seed <= programs; ++seed) {
        SCOPED_TRACE(pc.name);
        SCOPED_TRACE("seed " + std::to_string(seed));
        const P p = test_support::make_random_v60_program(seed);
        v60_lockstep ls;
        ls.load(0, p.rom);
        ls.load(P::data, p.data_bytes);
        ls.set_rom_end(P::rom_end);
        install(ls, pc.p, P::rom_end);
        ls.set_io(int(seed % 4), int(seed % 3));
        std::mt19937 rng(seed * 7919);
        uint32_t interrupts = 0;
        ls.interp.interrupt_hook = [&](int32_t, uint32_t, uint32_t) { ++interrupts; };
        int s = 0;
        while (ls.instructions < random_instructions / programs) {
            // One-cycle slices first: a yield after every instruction.
            int cycles = 0;
            const std::string difference = ls.random_slice(rng, s < 2000, cycles);
            ASSERT_EQ(difference, "") << "slice " << s << " of " << cycles << " cycles";
            ++s;
        }
        EXPECT_GT(interrupts, 0u);
        total += ls.instructions;
    }
    EXPECT_GE(total, random_instructions * std::size(paths));
}

} // namespace

// Choices a fuzzer found: the interrupt that came between main's loading of
// the interrupt stack's top into a register and its LDPR ran a handler that
// wrote that register, so the interrupt stack pointed at a PSW value, the
// next interrupt's frame went to the read-only bottom of memory and its
// RETIS returned to address 0, where the CPU's fatal path ends the process.
// Run as the fuzz target runs an input: a code map gathered with the line
// pulsed, native code, then lockstep slices.
TEST(lockstep, random_programs_survive_an_interrupt_during_their_stack_set_up) {
    using P = test_support::random_v60_program;
    constexpr uint8_t found[] = {0xda, 0xda, 0x4a, 0xda, 0x37, 0xd2, 0x01, 0x00, 0x15, 0x10, 0x00,
                                 0xde, 0x14, 0x48, 0x1f, 0x00, 0x08, 0xa2, 0x5a, 0x2a, 0x7e, 0x00};
    constexpr uint32_t run_seed = 0xda4ade00;
    EXPECT_EXIT(
        {
            const P p = test_support::make_random_v60_program(found, sizeof found);
            v60_lockstep ls;
            ls.load(0, p.rom);
            ls.load(P::data, p.data_bytes);
            ls.set_rom_end(P::rom_end);
            if (!ls.build_native(ls.code_map(P::entry, P::rom_end, 20000))) std::exit(2);
            ls.set_io(int(run_seed % 4), int(run_seed / 4 % 3));
            std::mt19937 rng(run_seed);
            for (int s = 0; ls.instructions < 10000; ++s) {
                int cycles = 0;
                if (!ls.random_slice(rng, s < 300, cycles).empty()) std::exit(3);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
