// Native code against the interpreter on small programs that each show one
// thing: a polling loop in the inline forms under one-cycle slices and
// interrupts, an idle branch to itself, the word operations, autoincrement
// moves and every branch condition inline, delay loops, bus forms checked
// with the run after them, the build's statistics and the switch that turns
// the inline forms off, every condition on flag bytes of any value, a callee
// that changes its return address, and builds that must be refused.
#include <gtest/gtest.h>

#include "rec/native.h"
#include "tests/rec/rec_test_program.h"
#include "tests/support/v60_asm.h"
#include "tests/support/v60_lockstep.h"

#include <algorithm>
#include <cstdlib>
#include <random>

namespace {

using namespace v60asm;
using test_support::v60_lockstep;

using rec_test::CODE;
using rec_test::COUNT;
using rec_test::SP;
constexpr uint32_t FLAG = 0x9020;

std::vector<uint8_t> image_of(const assembler& a) {
    std::vector<uint8_t> image(a.origin(), 0);
    image.insert(image.end(), a.bytes().begin(), a.bytes().end());
    return image;
}

// Polls a byte for bit 3 with the three inline forms; the interrupt
// handler sets the bit, the loop counts and clears it.
std::vector<uint8_t> polling_program() {
    assembler a(CODE);
    label poll = a.new_label(), handler = a.new_label();
    a.op("mov.w", imm_long(0x80000), reg(SP));
    a.op("updpsw.w", imm_long(1u << 18), imm_long(1u << 18));
    a.bind(poll);
    a.op("mov.b", at(FLAG), reg(5));
    a.op("test1", imm(3), reg(5));
    a.branch("be", poll);
    a.op("add.w", imm(1), at(COUNT));
    a.op("mov.b", imm(0), at(FLAG));
    a.branch("br", poll);
    a.bind(handler);
    a.op("mov.b", imm(8), at(FLAG));
    a.op("retis", imm(0));
    std::vector<uint8_t> image = image_of(a);
    for (int i = 0; i < 4; ++i) image[4 * 64 + i] = uint8_t(a.address_of(handler) >> (8 * i));
    return image;
}

struct env_switch {
    env_switch(const char* name, bool on) : m_name(name) {
        if (on) setenv(name, "1", 1);
    }
    ~env_switch() { unsetenv(m_name); }
    const char* m_name;
};

TEST(native, polling_loop_yields_and_takes_interrupts_at_every_instruction) {
    for (bool no_ops : {false, true}) {
        SCOPED_TRACE(no_ops ? "M1_NO_NATIVE_OPS" : "inline forms");
        v60_lockstep ls;
        ls.load(0, polling_program());
        ls.set_rom_end(0x2000);
        rec::native_stats stats;
        {
            env_switch e("M1_NO_NATIVE_OPS", no_ops);
            ASSERT_TRUE(ls.build_native(ls.code_map(CODE, 0x2000), &stats));
        }
        // mov.b, test1, be and br, twice over (the loop's head is in both
        // the reset function and nowhere else): at least four inline forms.
        if (no_ops) {
            EXPECT_EQ(stats.native_ops, 0u);
        } else {
            EXPECT_GE(stats.native_ops, 4u);
        }
        std::mt19937 rng(7);
        for (int s = 0; s < 20000; ++s) {
            const int line = rng() % 40 == 0 ? 2 : -1;
            const int cycles = s < 10000 ? 1 : 1 + int(rng() % 50);
            ASSERT_EQ(ls.slice(cycles, line), "") << "slice " << s;
        }
        EXPECT_GT(ls.interp_bus.peek32(COUNT), 50u) << "the loop saw the handler's bit";
        EXPECT_EQ(rec::fallback_count(), 0u) << "everything ran as native code";
    }
}

// A BR onto itself spends the rest of the slice at once (the interpreter's
// loop does the same); the balance it leaves, and when a waiting interrupt
// is taken, must not differ from the turns run one by one. The interpreter
// side of the lockstep runs every turn. Native code with and without the
// inline forms and the fall-back; interrupts enabled with the line pulsed,
// or disabled with a level-1 line held up (the idle loop goes on under it).
// A waiting interrupt is always taken before the branch runs again, so the
// skip never meets an enabled line; its count is what this checks.
TEST(native, idle_branch_spends_the_slice_as_its_turns_would) {
    for (bool enabled : {true, false}) {
        assembler a(CODE);
        label idle = a.new_label(), handler = a.new_label();
        a.op("mov.w", imm_long(0x80000), reg(SP));
        if (enabled) a.op("updpsw.w", imm_long(1u << 18), imm_long(1u << 18));
        a.bind(idle);
        a.branch("br", idle);
        a.bind(handler);
        a.op("add.w", imm(1), at(COUNT));
        a.op("retis", imm(0));
        std::vector<uint8_t> image = image_of(a);
        for (int i = 0; i < 4; ++i) image[4 * 64 + i] = uint8_t(a.address_of(handler) >> (8 * i));
        struct Code {
            const char* name;
            bool native;
            bool no_ops;
        };
        for (const Code& code : {Code{"inline forms", true, false}, Code{"M1_NO_NATIVE_OPS", true, true},
                                 Code{"interpreted", false, false}}) {
            SCOPED_TRACE(std::string(code.name) + (enabled ? ", interrupts on" : ", interrupts off, line held"));
            v60_lockstep ls;
            ls.load(0, image);
            ls.set_rom_end(0x2000);
            if (code.native) {
                env_switch e("M1_NO_NATIVE_OPS", code.no_ops);
                ASSERT_TRUE(ls.build_native(ls.code_map(CODE, 0x2000, 0)));
            }
            std::mt19937 rng(11);
            for (int s = 0; s < 3000; ++s) {
                int line = -1;
                if (enabled && rng() % 8 == 0) line = 2;
                if (!enabled) line = s < 5 ? 0 : 1;
                const int cycles = s % 3 == 0 ? 1 + int(rng() % 16) : 1 + int(rng() % 1200);
                ASSERT_EQ(ls.slice(cycles, line), "") << "slice " << s;
            }
            if (enabled) {
                EXPECT_GT(ls.rec_bus.peek32(COUNT), 100u) << "pulses were taken";
            } else {
                EXPECT_EQ(ls.rec_bus.peek32(COUNT), 0u);
            }
        }
    }
}

// The word operations from an immediate or a register into a register, on
// operands at the carry, overflow, sign and zero edges, each followed by
// every conditional branch (each taken one sets a bit of R5), and MOV
// between autoincremented registers at each size, also with one register
// for both, compared with the interpreter after each slice, and every one
// of these forms inline.
TEST(native, word_operations_moves_and_every_condition_inline) {
    const char* const ops[] = {"add.w", "sub.w", "cmp.w", "and.w", "or.w", "xor.w", "mov.w"};
    const char* const branches[] = {"bv", "bnv", "bl", "bnl", "be", "bne", "bnh", "bh",
                                    "bn", "bp", "blt", "bge", "ble", "bgt"};
    struct Operands {
        uint32_t d, s;
    };
    const Operands operands[] = {{0, 0},          {1, 0xFFFFFFFF}, {0x7FFFFFFF, 1}, {0x80000000, 1},
                                 {5, 7},          {0xFFFFFFFF, 0xFFFFFFFF}, {0x80000000, 0x80000000}};
    assembler a(CODE);
    a.op("mov.w", imm_long(0x80000), reg(SP));
    size_t forms = 0;
    for (const char* op : ops) {
        for (const Operands& o : operands) {
            for (bool from_register : {false, true}) {
                a.op("mov.w", imm_long(o.d), reg(1));
                a.op("mov.w", imm_long(o.s), reg(2));
                a.op("mov.w", imm(0), reg(5));
                if (from_register) a.op(op, reg(2), reg(1));
                else a.op(op, o.s < 16 ? imm(o.s) : imm_long(o.s), reg(1));
                forms += 4;
                for (size_t b = 0; b < std::size(branches); ++b) {
                    const label skip = a.new_label();
                    a.branch(branches[b], skip);
                    a.op("or.w", imm_long(1u << b), reg(5));
                    a.bind(skip);
                    forms += 2;
                }
                a.op("mov.w", reg(5), at(COUNT));
                a.op("mov.w", reg(1), at(COUNT + 4));
            }
        }
    }
    for (const char* size : {"mov.b", "mov.h", "mov.w"}) {
        a.op("mov.w", imm_long(0x9100), reg(3));
        a.op("mov.w", imm_long(0x9200), reg(4));
        for (int i = 0; i < 3; ++i) a.op(size, inc(3), inc(4));
        a.op(size, inc(3), inc(3));
        forms += 2 + 4;
    }
    const label end = a.bind_new();
    a.branch("br", end);
    forms += 1;

    // One instruction a slice; then slices of up to 100 cycles with the
    // interrupt line often held (interrupts stay disabled), so that runs of
    // register forms are entered whole, stopped short by the balance or
    // kept to one instruction at a time by the line.
    for (bool long_slices : {false, true}) {
        SCOPED_TRACE(long_slices ? "long slices, line held at times" : "one instruction a slice");
        v60_lockstep ls;
        ls.load(0, image_of(a));
        for (uint32_t i = 0; i < 64; i += 4) ls.poke32(0x9100 + i, 0x11223344u * (i + 1));
        rec::native_stats stats;
        ASSERT_TRUE(ls.build_native(ls.code_map(CODE, 0x8000, 0), &stats));
        EXPECT_EQ(stats.native_ops, forms) << "every instruction but the two stores of each case";
        std::mt19937 rng(5);
        for (int s = 0; s < 8000 && ls.recomp.reg[v60_device::R_PC] != a.address_of(end); ++s) {
            if (long_slices) ASSERT_EQ(ls.slice(1 + int(rng() % 100), rng() % 4 == 0 ? 1 : 0), "") << "slice " << s;
            else ASSERT_EQ(ls.slice(8), "") << "instruction " << s;
        }
        EXPECT_EQ(ls.recomp.reg[v60_device::R_PC], a.address_of(end));
        EXPECT_EQ(rec::fallback_count(), 0u);
    }
}

// Delay loops (SUB.W #1 then BNE back) from several counts, the last from
// 0 (it wraps: 2^32 turns), under slices of any length and pulsed
// interrupts whose handler counts and sometimes shortens the loop: the turns
// skipped at once must leave the counter, flags, PC and balance where the
// turns run one by one would, at every slice's end.
TEST(native, countdown_loop_skips_turns_as_they_would_run) {
    assembler a(CODE);
    const label handler = a.new_label();
    a.op("mov.w", imm_long(0x80000), reg(SP));
    a.op("updpsw.w", imm_long(1u << 18), imm_long(1u << 18));
    for (uint32_t count : {1u, 2u, 17u, 1000u, 100000u, 0u}) {
        a.op("mov.w", imm_long(count), reg(9));
        const label loop = a.bind_new();
        a.op("sub.w", imm(1), reg(9));
        a.branch("bne", loop);
        a.op("add.w", imm(1), at(COUNT + 4));
    }
    const label end = a.bind_new();
    a.branch("br", end);
    a.bind(handler);
    a.op("add.w", imm(1), at(COUNT));
    const label keep = a.new_label();
    a.op("cmp.w", imm_long(5000), reg(9));
    a.branch("bl", keep); // counts above 5000 drop to 5000 once in a while
    a.op("mov.w", imm_long(5000), reg(9));
    a.bind(keep);
    a.op("retis", imm(0));
    std::vector<uint8_t> image = image_of(a);
    for (int i = 0; i < 4; ++i) image[4 * 64 + i] = uint8_t(a.address_of(handler) >> (8 * i));

    v60_lockstep ls;
    ls.load(0, image);
    ls.set_rom_end(0x2000);
    ASSERT_TRUE(ls.build_native(ls.code_map(CODE, 0x2000, 0)));
    std::mt19937 rng(3);
    for (int s = 0; s < 6000; ++s) {
        const int line = rng() % 64 == 0 ? 2 : -1;
        const int cycles = s % 4 == 0 ? 1 + int(rng() % 40) : 1 + int(rng() % 3000);
        ASSERT_EQ(ls.slice(cycles, line), "") << "slice " << s;
    }
    EXPECT_EQ(ls.rec_bus.peek32(COUNT + 4), 6u) << "every loop ran out, the wrapping one once an interrupt cut it";
    EXPECT_GT(ls.rec_bus.peek32(COUNT), 20u) << "interrupts were taken inside the loops";
    EXPECT_EQ(rec::fallback_count(), 0u);
}

// A bus form straight before a run of register forms is checked together
// with the run, after its access: here an autoincrement copy whose bytes
// reach a register that raises the interrupt line (a one-shot, mid-copy),
// and a byte load from a page whose reads charge cycles, each followed by
// SUB and BNE. An interrupt must be taken right after the instruction that
// raised it, and a charged read must shorten the slice where it does in the
// interpreter.
TEST(native, bus_forms_checked_with_the_run_after_them) {
    constexpr uint32_t SOURCE = 0x9000, DESTINATION = 0x9400, LINE = DESTINATION + 5, PAGE = 7;
    assembler a(CODE);
    const label handler = a.new_label();
    a.op("mov.w", imm_long(0x80000), reg(SP));
    a.op("updpsw.w", imm_long(1u << 18), imm_long(1u << 18));
    const label outer = a.bind_new();
    a.op("mov.w", imm_long(SOURCE), reg(1));
    a.op("mov.w", imm_long(DESTINATION), reg(2));
    a.op("mov.w", imm(12), reg(3));
    const label copy = a.bind_new();
    a.op("mov.b", inc(1), inc(2));
    a.op("sub.w", imm(1), reg(3));
    a.branch("bne", copy);
    a.op("mov.w", imm(9), reg(6));
    const label poll = a.bind_new();
    a.op("mov.b", at(PAGE << 16 | 0x10), reg(5));
    a.op("sub.w", imm(1), reg(6));
    a.branch("bne", poll);
    a.branch("br", outer);
    a.bind(handler);
    a.op("add.w", imm(1), at(COUNT));
    a.op("retis", imm(0));
    std::vector<uint8_t> image = image_of(a);
    for (int i = 0; i < 4; ++i) image[4 * 64 + i] = uint8_t(a.address_of(handler) >> (8 * i));

    v60_lockstep ls;
    ls.load(0, image);
    ls.set_rom_end(0x2000);
    for (uint32_t i = 0; i < 12; ++i) ls.poke32(SOURCE + 4 * i, 0x01010101u * (i + 1));
    ls.load(LINE - DESTINATION + SOURCE, {2}); // the copy raises a one-shot line
    ls.set_board_registers(PAGE, 3, LINE);
    rec::native_stats stats;
    ASSERT_TRUE(ls.build_native(ls.code_map(CODE, 0x2000, 0), &stats));
    std::mt19937 rng(9);
    for (int s = 0; s < 6000; ++s) {
        const int cycles = s % 4 == 0 ? 1 + int(rng() % 20) : 1 + int(rng() % 400);
        ASSERT_EQ(ls.slice(cycles), "") << "slice " << s;
    }
    EXPECT_GT(ls.rec_bus.peek32(COUNT), 100u) << "the copies raised the line";
    EXPECT_EQ(rec::fallback_count(), 0u);
}

TEST(native, statistics_count_what_was_compiled) {
    v60_lockstep ls;
    ls.load(0, polling_program());
    const rec::hints map = ls.code_map(CODE, 0x2000);
    std::vector<uint8_t> image(rec::IMAGE_SIZE);
    std::copy(ls.rec_bus.ram.begin(), ls.rec_bus.ram.end(), image.begin());
    rec::program analysed;
    ASSERT_TRUE(rec::analyse(image, map, true, {}, analysed));
    size_t members = 0;
    for (const rec::function& f : analysed.functions) members += f.members.size();

    rec::native_stats stats;
    ASSERT_TRUE(ls.build_native(map, &stats));
    EXPECT_EQ(stats.functions, analysed.functions.size());
    EXPECT_EQ(stats.instructions, members);
    EXPECT_GT(stats.code_bytes, 0u);
    EXPECT_GE(stats.milliseconds, 0.0);
    EXPECT_EQ(stats.overlays, nullptr) << "no RAM ranges";
}

// A flag byte means set when nonzero: UPDPSW and a loaded PSW leave 8, 4
// and 2 in CY, OV and S. Every condition on every combination of the four
// flags, stored as 1, as a PSW leaves them, or as 0xFF: each taken branch
// marks its own byte (a store leaves the flags alone).
TEST(native, every_condition_on_flag_bytes_of_any_value) {
    const char* const branches[] = {"bv", "bnv", "bl", "bnl", "be", "bne", "bnh", "bh",
                                    "bn", "bp", "blt", "bge", "ble", "bgt"};
    assembler a(CODE);
    for (size_t b = 0; b < std::size(branches); ++b) {
        const label taken = a.new_label(), next = a.new_label();
        a.branch(branches[b], taken);
        a.branch("br", next);
        a.bind(taken);
        a.op("mov.b", imm(1), at(COUNT + uint32_t(b)));
        a.bind(next);
    }
    const label end = a.bind_new();
    a.branch("br", end);
    const std::vector<uint8_t> image = image_of(a);

    struct Style {
        const char* name;
        uint8_t cy, ov, s, z;
    };
    const Style styles[] = {{"PSW bytes", 8, 4, 2, 1}, {"0xFF", 0xFF, 0xFF, 0xFF, 0xFF}};
    v60_lockstep ls;
    ls.load(0, image);
    rec::native_stats stats;
    ASSERT_TRUE(ls.build_native(ls.code_map(CODE, 0x2000, 0), &stats));
    ASSERT_GE(stats.native_ops, 2 * std::size(branches));
    for (const Style& style : styles) {
        for (unsigned set = 0; set < 16; ++set) {
            SCOPED_TRACE(std::string(style.name) + ", flags " + std::to_string(set));
            // Each case from the top, on the same machines.
            for (uint32_t b = 0; b < std::size(branches); b += 4) ls.poke32(COUNT + b, 0);
            ls.interp.reg[v60_device::R_PC] = ls.recomp.reg[v60_device::R_PC] = CODE;
            ls.ctx.reset_run_state();
            for (v60_device* cpu : {&ls.interp, &ls.recomp}) {
                cpu->flag_cy = set & 8 ? style.cy : 0;
                cpu->flag_ov = set & 4 ? style.ov : 0;
                cpu->flag_s = set & 2 ? style.s : 0;
                cpu->flag_z = set & 1 ? style.z : 0;
            }
            ASSERT_EQ(ls.slice(2000), "");
            EXPECT_EQ(ls.recomp.reg[v60_device::R_PC], a.address_of(end));
            const bool cy = set & 8, ov = set & 4, s = set & 2, z = set & 1;
            const bool expected[] = {ov, !ov, cy, !cy, z, !z, cy || z, !(cy || z),
                                     s, !s, s != ov, s == ov, z || s != ov, !(z || s != ov)};
            for (size_t b = 0; b < std::size(branches); ++b)
                EXPECT_EQ(ls.rec_bus.peek8(COUNT + uint32_t(b)), expected[b] ? 1 : 0) << branches[b];
        }
    }
}

// A callee that replaces its return address: the caller's code finds the
// new PC among no members of its own and leaves for it, once logged.
TEST(native, callee_changing_its_return_address_leaves_once) {
    assembler a(CODE);
    label loop = a.new_label(), caller = a.new_label(), callee = a.new_label(), other = a.new_label();
    a.op("mov.w", imm_long(0x80000), reg(SP));
    a.bind(loop);
    a.op("jsr", pc_to(caller));
    a.op("add.w", imm(1), at(COUNT));
    a.branch("br", loop);
    a.bind(caller);
    a.op("jsr", pc_to(callee));
    a.op("add.w", imm(1), at(COUNT + 4)); // never reached
    a.op("rsr");
    a.bind(other);
    a.op("add.w", imm(1), at(COUNT + 8));
    a.op("rsr");
    a.bind(callee);
    a.op("mov.w", imm_long(a.address_of(other)), ind(SP));
    a.op("rsr");

    v60_lockstep ls;
    ls.load(0, image_of(a));
    rec::hints map;
    map.entries.insert(CODE);
    ASSERT_TRUE(ls.build_native(map));
    env_switch log("REC_LOG_LEAVE", true);
    testing::internal::CaptureStderr();
    for (int s = 0; s < 200; ++s) ASSERT_EQ(ls.slice(37), "") << "slice " << s;
    const std::string log_text = testing::internal::GetCapturedStderr();
    char expected[64];
    std::snprintf(expected, sizeof expected, "rec: f_%06x jumps out to %06x\n", a.address_of(caller),
                  a.address_of(other));
    EXPECT_EQ(log_text, expected);
    EXPECT_GT(ls.rec_bus.peek32(COUNT), 10u);
    EXPECT_EQ(ls.rec_bus.peek32(COUNT + 4), 0u);
    EXPECT_EQ(ls.rec_bus.peek32(COUNT + 8), ls.rec_bus.peek32(COUNT));
}

// Refused builds print their reason and keep the table already installed.
TEST(native, refused_builds_keep_the_old_table) {
    struct Case {
        const char* name;
        std::vector<rec::code_range> ram;
        size_t image_size;
        const char* message; // null: accepted
    };
    const Case cases[] = {
        {"one byte past the first window", {{0x400000, 0x410001}}, rec::IMAGE_SIZE,
         "rec: invalid mutable code range 400000..410001\n"},
        {"the whole second window", {{0x500000, 0x540000}}, rec::IMAGE_SIZE, nullptr},
        {"outside both windows", {{0x300000, 0x300100}}, rec::IMAGE_SIZE,
         "rec: invalid mutable code range 300000..300100\n"},
        {"empty", {{0x500100, 0x500100}}, rec::IMAGE_SIZE, "rec: invalid mutable code range 500100..500100\n"},
        {"second starts inside the first", {{0x500000, 0x500100}, {0x500080, 0x500200}}, rec::IMAGE_SIZE,
         "rec: overlapping mutable code ranges at 500080\n"},
        {"image too small", {}, 0x100000,
         "rec: the program image holds 1048576 bytes; the analysis needs 16 MiB\n"},
    };
    v60_lockstep ls;
    ls.load(0, polling_program());
    rec::hints map = ls.code_map(CODE, 0x2000, 0);
    ASSERT_TRUE(ls.build_native(map));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const rec_entry* before = ls.ctx.state().table;
        map.ram = c.ram;
        std::vector<uint8_t> image(c.image_size);
        std::copy_n(ls.rec_bus.ram.begin(), std::min(image.size(), ls.rec_bus.ram.size()), image.begin());
        rec::native_stats stats;
        testing::internal::CaptureStderr();
        const bool built = rec::build_native(image, map, &stats);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.message) {
            EXPECT_FALSE(built);
            EXPECT_EQ(err, c.message);
            EXPECT_EQ(ls.ctx.state().table, before);
        } else {
            EXPECT_TRUE(built);
            EXPECT_EQ(err, "");
            EXPECT_NE(ls.ctx.state().table, before);
            EXPECT_NE(stats.overlays, nullptr);
        }
    }
}

} // namespace
