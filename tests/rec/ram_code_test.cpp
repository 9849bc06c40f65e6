// Code in RAM against the interpreter: functions in the 0x500000 window
// called from ROM, compiled when first called, reused, recompiled when their
// range changes (also by themselves), capped, and the stops for code that
// can't be compiled.
#include <gtest/gtest.h>

#include "rec/native.h"
#include "tests/rec/rec_test_program.h"
#include "tests/support/v60_asm.h"
#include "tests/support/v60_lockstep.h"

#include <functional>
#include <random>

namespace {

using namespace v60asm;
using test_support::v60_lockstep;

using rec_test::CODE;
using rec_test::COUNT;
using rec_test::SP;
constexpr uint32_t RAM = 0x500000;
// Half open: 0x500000 up to but not including 0x500100. Only code inside a listed range is
// compiled, which is why the first test's call to RAM + 0x200 ends up in the interpreter.
constexpr rec::code_range RANGE{RAM, RAM + 0x100};

// ROM: enables interrupts, runs `body`, then spins; the interrupt handler
// counts at COUNT + 12. RAM: `ram` at 0x500000.
struct ram_machine {
    v60_lockstep ls{size_t(1) << 24};
    rec::native_stats stats;

    // `body` is emitted after the stack pointer is set and interrupts are enabled, so it can call
    // functions and be interrupted at once. It has to fall through at its end to reach the spin
    // loop, where run() can go on for any number of slices without repeating the calls.
    ram_machine(const std::function<void(assembler&)>& body, const assembler& ram,
                std::vector<rec::code_range> ranges = {RANGE}) {
        assembler a(CODE);
        label handler = a.new_label();
        a.op("mov.w", imm_long(0x80000), reg(SP));
        a.op("updpsw.w", imm_long(1u << 18), imm_long(1u << 18));
        body(a);
        label spin = a.bind_new();
        a.branch("br", spin);
        a.bind(handler);
        a.op("add.w", imm(1), at(COUNT + 12));
        a.op("retis", imm(0));
        // The image is loaded at address 0, so CODE zero bytes come first and an index into `rom`
        // is also an address.
        std::vector<uint8_t> rom(CODE, 0);
        rom.insert(rom.end(), a.bytes().begin(), a.bytes().end());
        // The interrupt vector is a little-endian word at 4 * 64 = 0x100: a handler at 0x1040
        // would be stored as 40 10 00 00.
        for (int i = 0; i < 4; ++i) rom[4 * 64 + i] = uint8_t(a.address_of(handler) >> (8 * i));
        ls.load(0, rom);
        ls.load(ram.origin(), ram.bytes());
        ls.set_rom_end(0x2000);
        rec::hints map = ls.code_map(CODE, 0x2000, 0);
        map.ram = std::move(ranges);
        // ASSERT_* returns from its function and can't be used in a constructor, so a refused
        // build is recorded here and the test body still runs.
        if (!ls.build_native(map, &stats)) ADD_FAILURE() << "build refused";
    }

    // Runs until the program spins, one-cycle slices first, with interrupts.
    void run(int slices = 3000) {
        std::mt19937 rng(11);
        for (int s = 0; s < slices; ++s) {
            const int line = rng() % 50 == 0 ? 2 : -1;
            const int cycles = s < 1000 ? 1 : 1 + int(rng() % 300);
            const std::string difference = ls.slice(cycles, line);
            // This leaves run() only. The caller's own checks still follow and may fail as a
            // consequence, so look at the slice reported here first.
            ASSERT_EQ(difference, "") << "slice " << s;
        }
    }
    const rec::native_overlay_stats& overlays() const { return *stats.overlays; }
    uint32_t count(uint32_t offset = 0) const { return ls.rec_bus.peek32(COUNT + offset); }
};

assembler counting_function(uint32_t at_address = RAM) {
    assembler r(at_address);
    r.op("add.w", imm(1), at(COUNT));
    r.op("rsr");
    return r;
}

TEST(ram_code, compiled_once_then_reused_and_calls_outside_fall_back) {
    assembler ram = counting_function();
    // Pads up to offset 0x200, so that the next instruction is assembled at the address the ROM
    // calls.
    ram.space(0x200 - ram.bytes().size());
    ram.op("add.w", imm(1), at(COUNT + 4)); // at 0x500200, outside the range
    ram.op("rsr");
    ram_machine m([](assembler& a) {
        for (int i = 0; i < 3; ++i) a.op("jsr", at(RAM));
        a.op("jsr", at(RAM + 0x200));
    }, ram);
    m.run();
    EXPECT_EQ(m.count(), 3u);
    EXPECT_EQ(m.count(4), 1u);
    EXPECT_GT(m.count(12), 0u) << "interrupts were taken";
    EXPECT_EQ(m.overlays().compiled, 1u);
    EXPECT_EQ(m.overlays().reused, 2u);
    EXPECT_EQ(m.overlays().changed, 0u);
    EXPECT_EQ(rec::first_fallback_address(), RAM + 0x200);
}

TEST(ram_code, a_data_byte_changed_in_the_range_makes_a_second_overlay) {
    ram_machine m([](assembler& a) {
        a.op("jsr", at(RAM));
        // This byte is in the range but after the function's two instructions, so it shows that
        // the whole range is compared and not just the code that runs. Call 1 compiles, this write
        // makes call 2 compile again, and call 3 reuses the second version.
        a.op("mov.b", imm(1), at(RAM + 0x80));
        a.op("jsr", at(RAM));
        a.op("jsr", at(RAM));
    }, counting_function());
    m.run();
    EXPECT_EQ(m.count(), 3u);
    EXPECT_EQ(m.overlays().compiled, 2u);
    EXPECT_EQ(m.overlays().reused, 1u);
    EXPECT_EQ(rec::fallback_count(), 0u);
}

// The function rewrites the immediate of its next instruction: the check
// before that instruction sees it, and a new overlay runs from there.
TEST(ram_code, self_patching_code_continues_in_a_new_overlay) {
    assembler one(0), five(0);
    one.op("add.w", imm_long(1), reg(1));
    five.op("add.w", imm_long(5), reg(1));
    ASSERT_EQ(one.bytes().size(), five.bytes().size());
    // Ends as the offset of the first byte in which the encodings differ, the low byte of the
    // immediate. The loop stops because 1 and 5 differ there.
    size_t k = 0;
    while (one.bytes()[k] == five.bytes()[k]) ++k;

    assembler ram(RAM);
    label next = ram.new_label();
    assembler probe(RAM);
    // The patching instruction holds the address of a byte that comes after it, so its length is
    // measured first on a throwaway instruction with the same operand forms. Adding 3 for the
    // one-byte nops gives the offset of `next`.
    probe.op("mov.b", imm_long(0), at(0));
    const uint32_t patch_length = uint32_t(probe.bytes().size());
    ram.op("mov.b", imm_long(five.bytes()[k]), at(RAM + patch_length + 3 + uint32_t(k)));
    ram.op("nop");
    ram.op("nop");
    ram.op("nop");
    ram.bind(next);
    ASSERT_EQ(ram.address_of(next), RAM + patch_length + 3) << "the patch's address assumes this length";
    // Assembled as an add of 1, but already an add of 5 when it is reached. As r1 starts at 0, a
    // count of 5 shows that the new bytes ran; the stale overlay would leave 1.
    ram.op("add.w", imm_long(1), reg(1));
    ram.op("mov.w", reg(1), at(COUNT));
    ram.op("rsr");
    ram_machine m([](assembler& a) {
        a.op("mov.w", imm(0), reg(1));
        a.op("jsr", at(RAM));
    }, ram);
    m.run();
    EXPECT_EQ(m.count(), 5u);
    EXPECT_EQ(m.overlays().changed, 1u);
    EXPECT_EQ(m.overlays().compiled, 2u);
}

// A conditional branch that ends the range falls through out of it: the
// code calls what follows (interpreted) and returns for it.
TEST(ram_code, falling_through_the_range_end_calls_on) {
    assembler ram(RAM);
    label top = ram.bind_new();
    ram.op("mov.w", imm(0), reg(2));
    ram.op("cmp.w", imm(1), reg(2));
    ram.branch("be", top);
    // Comparing 0 with 1 leaves the branch untaken. `end` is both the exclusive end of the range
    // and the address of the next instruction, so the compiled code stops exactly where execution
    // has to go on.
    const uint32_t end = ram.here();
    ram.op("add.w", imm(1), at(COUNT + 4));
    ram.op("rsr");
    ram_machine m([](assembler& a) { a.op("jsr", at(RAM)); }, ram, {{RAM, end}});
    m.run();
    EXPECT_EQ(m.count(4), 1u);
    EXPECT_EQ(rec::first_fallback_address(), end);
    EXPECT_EQ(m.overlays().compiled, 1u);
}

// A range whose code changes before every call keeps at most
// max_overlays_per_range versions; later calls are interpreted, logged once.
TEST(ram_code, overlays_per_range_are_capped) {
    // With the cap of 64 that the expected message names, this is 70 calls: 64 compile and 6 are
    // interpreted. Keep it at 256 or below, because the byte at RAM + 0x80 goes up by one per call
    // and its values would then recur and match a version already kept.
    constexpr int calls = int(rec::max_overlays_per_range) + 6;
    ram_machine m([](assembler& a) {
        label top = a.bind_new();
        a.op("add.b", imm(1), at(RAM + 0x80));
        a.op("jsr", at(RAM));
        a.op("add.w", imm(1), reg(8));
        a.op("cmp.w", imm_long(calls), reg(8));
        a.branch("bne", top);
    }, counting_function());
    testing::internal::CaptureStderr();
    m.run(6000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.count(), uint32_t(calls));
    EXPECT_EQ(m.overlays().compiled, rec::max_overlays_per_range);
    EXPECT_EQ(rec::fallback_count(), 6u);
    EXPECT_EQ(err, "rec: RAM code range 500000..500100 changed more than 64 times; interpreting further calls "
                   "that match no compiled version\n");
}

TEST(ram_code, code_that_cannot_be_compiled_stops_the_process) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        rec::code_range range;
        const char* message;
    };
    assembler crossing(RAM);
    // The immediate alone takes four bytes, so the whole instruction can't fit into RAM..RAM + 4.
    crossing.op("mov.w", imm_long(0x12345678), reg(1));
    const Case cases[] = {
        {"an instruction crossing the range's end", crossing.bytes(), {RAM, RAM + 4},
         "rec: RAM instruction 500000 crosses its executable range\nrec: couldn't compile RAM code at 500000\n"},
        {"an undecodable entry", {0x06, 0x06, 0x06, 0x06}, RANGE, "rec: cannot decode RAM code at 500000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        assembler ram(RAM);
        for (uint8_t b : c.bytes) ram.byte(b);
        // Code is compiled when first called, so the machine builds even for these cases. The stop
        // comes in ctx.run(), inside the child process of EXPECT_EXIT, and the loop can go on to
        // the next case.
        ram_machine m([](assembler& a) { a.op("jsr", at(RAM)); }, ram, {c.range});
        EXPECT_EXIT(m.ls.ctx.run(200), testing::ExitedWithCode(EXIT_FAILURE), std::string("^") + c.message + "$");
    }
}

} // namespace
