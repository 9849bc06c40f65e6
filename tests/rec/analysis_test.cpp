// Program analysis on synthetic 16 MiB images: how the walk follows code,
// how the code map's edges are pruned, which addresses are accepted, how bad
// code ends a path, and how functions are formed; and one whole listing.
#include "rec/analysis.h"

#include "tests/startup/temp_tree.h"
#include "tests/support/v60_asm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace v60asm;
using u32s = std::vector<uint32_t>;

// An image whose every byte outside the assembled code is the undefined
// opcode 06, so a path that strays from the code ends at once.
struct image {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(rec::IMAGE_SIZE, 0x06);

    image& put(const assembler& a) {
        const std::vector<uint8_t>& b = a.bytes();
        std::copy(b.begin(), b.end(), bytes.begin() + a.origin());
        return *this;
    }
};

rec::program analyse(const image& img, const rec::hints& map = {}, const std::vector<rec::code_range>& ranges = {}) {
    rec::program p;
    EXPECT_TRUE(rec::analyse(img.bytes, map, true, ranges, p));
    return p;
}

// The member list of the function at `entry`, empty when there is none.
u32s members(const rec::program& p, uint32_t entry) {
    for (const rec::function& f : p.functions)
        if (f.entry == entry) return f.members;
    return {};
}

u32s entries(const rec::program& p) {
    u32s e;
    for (const rec::function& f : p.functions) e.push_back(f.entry);
    return e;
}

// A function body: one register move, then `ret #0` (3 + 2 bytes).
assembler body(uint32_t at) {
    assembler a(at);
    a.op("mov.w", reg(1), reg(2)).op("ret", imm(0));
    return a;
}

TEST(ProgramAnalysis, ResetEntryAndAddressWindows) {
    image img;
    img.put(body(0xFFFFF0)).put(body(0x400100)).put(body(0x300000));
    rec::hints map;
    map.entries = {0x400100, 0x300000};

    // No entries at all: the reset entry still makes a function.
    const rec::program bare = analyse(img);
    EXPECT_EQ(entries(bare), u32s{0xFFFFF0});
    EXPECT_EQ(members(bare, 0xFFFFF0), (u32s{0xFFFFF0, 0xFFFFF3}));

    // RAM and the gap between the ROM windows are outside the default windows.
    const rec::program rom = analyse(img, map);
    EXPECT_EQ(entries(rom), u32s{0xFFFFF0});
    EXPECT_FALSE(rom.instructions.count(0x400100));
    EXPECT_FALSE(rom.instructions.count(0x300000));

    // Given ranges replace the windows: the RAM entry is decoded, the reset entry not.
    const rec::program ram = analyse(img, map, {{0x400000, 0x410000}});
    EXPECT_EQ(entries(ram), u32s{0x400100});
    EXPECT_FALSE(ram.instructions.count(0xFFFFF0));
}

TEST(ProgramAnalysis, CodeMapEdgesArePruned) {
    assembler a(0x1000);
    a.op("jmp", ind(1));           // 1000: indirect jump
    a.op("mov.w", reg(1), reg(2)); // 1002: normal
    a.op("jmp", ind(3));           // 1005: indirect jump
    a.op("jmp", ind(4));           // 1007: indirect jump
    image img;
    img.put(a).put(body(0x2000)).put(body(0x3000)).put(body(0x3100));
    rec::hints map;
    map.entries = {0x1000};
    map.pcs = {0x1002, 0x1007}; // roots that are not functions
    map.edges = {
        {0x1000, {0x1002, 0x2000}}, // the fall-through target goes, 2000 stays
        {0x1002, {0x3000}},         // on a normal instruction: dropped
        {0x1005, {0x1007}},         // only its fall-through: dropped
        {0x1007, {0x3100}},         // kept
        {0x5000, {0x2000}},         // never decoded: dropped
    };
    const rec::program p = analyse(img, map);
    EXPECT_EQ(p.edges, (std::map<uint32_t, std::set<uint32_t>>{{0x1000, {0x2000}}, {0x1007, {0x3100}}}));
    EXPECT_EQ(p.instructions.at(0x1000).edge_targets, u32s{0x2000});
    EXPECT_EQ(p.instructions.at(0x1007).edge_targets, u32s{0x3100});
    EXPECT_TRUE(p.instructions.at(0x1005).edge_targets.empty());
    // The second walk follows only the edges that survived: 3000 was reached
    // through the dropped edge on the normal instruction alone.
    EXPECT_FALSE(p.instructions.count(0x3000));
    EXPECT_TRUE(p.instructions.count(0x3100));
    // A jump's edges join the jumping function.
    EXPECT_EQ(members(p, 0x1000), (u32s{0x1000, 0x2000, 0x2003}));
    EXPECT_EQ(entries(p), u32s{0x1000});
}

TEST(ProgramAnalysis, CallsMakeEntriesAndOnlyDirectOperandsGiveTargets) {
    struct expect {
        uint32_t at;
        rec::insn_kind kind;
        u32s targets;
    };
    std::vector<expect> cases;
    assembler a(0x1000);
    auto next = [&](rec::insn_kind kind, u32s targets) { cases.push_back({a.here(), kind, targets}); };
    next(rec::insn_kind::call, {});
    a.op("jsr", ind(3)); // through a register: no target; the code map's edge names one
    next(rec::insn_kind::call, {0x2000});
    a.op("jsr", at(0x2000));
    next(rec::insn_kind::call, {a.here() + 0x1100});
    a.op("jsr", pc_disp(0x1100));
    next(rec::insn_kind::call, {a.here() + 0x1200});
    a.op("call", pc_disp(0x1200), reg(0));
    next(rec::insn_kind::call, {});
    a.op("call", reg(0), reg(1)); // the register comes first: no target
    next(rec::insn_kind::call, {0x2300});
    a.branch("bsr", 0x2300u);
    next(rec::insn_kind::call, {});
    a.op("trap", imm(1));
    next(rec::insn_kind::jump, {});
    a.op("jmp", disp(0, 5)); // register-relative: no target
    image img;
    img.put(a);
    for (const expect& c : cases)
        for (uint32_t t : c.targets) img.put(body(t));
    img.put(body(0x2400));
    rec::hints map;
    map.entries = {0x1000};
    map.edges = {{0x1000, {0x2400}}};
    const rec::program p = analyse(img, map);
    u32s want_entries = {0x1000, 0x2400};
    u32s want_members;
    for (const expect& c : cases) {
        ASSERT_TRUE(p.instructions.count(c.at)) << std::hex << c.at;
        const rec::instruction& in = p.instructions.at(c.at);
        EXPECT_EQ(in.kind, c.kind) << std::hex << c.at << " " << in.text;
        EXPECT_EQ(in.targets, c.targets) << std::hex << c.at << " " << in.text;
        want_members.push_back(c.at);
        want_entries.insert(want_entries.end(), c.targets.begin(), c.targets.end());
    }
    std::sort(want_entries.begin(), want_entries.end());
    // Every callee, the code map's one included, is a function of its own;
    // the caller goes on after each call but never into the callee.
    EXPECT_EQ(entries(p), want_entries);
    EXPECT_EQ(members(p, 0x1000), want_members);
    // Edge targets are kept for branch and jump sites only.
    EXPECT_EQ(p.edges.count(0x1000), 1u);
    EXPECT_TRUE(p.instructions.at(0x1000).edge_targets.empty());
}

TEST(ProgramAnalysis, BranchesOutsideAndIntoOtherFunctions) {
    assembler f(0xFFF00);
    f.branch("bne", 0x100100u); // FFF00: just past the first window
    f.branch("br", 0xFFE03u);   // FFF03: into the middle of FFE00's body
    image img;
    img.put(f).put(body(0xFFE00)).put(body(0x100100));
    rec::hints map;
    map.entries = {0xFFF00, 0xFFE00};
    const rec::program p = analyse(img, map);
    EXPECT_EQ(p.instructions.at(0xFFF00).kind, rec::insn_kind::branch);
    EXPECT_EQ(p.instructions.at(0xFFF00).targets, u32s{0x100100});
    EXPECT_EQ(p.instructions.at(0xFFF03).kind, rec::insn_kind::jump);
    EXPECT_FALSE(p.instructions.count(0x100100));
    EXPECT_EQ(members(p, 0xFFF00), (u32s{0xFFF00, 0xFFE03, 0xFFF03}));
    EXPECT_EQ(members(p, 0xFFE00), (u32s{0xFFE00, 0xFFE03}));
}

TEST(ProgramAnalysis, BadCodeEndsThePathAndBelongsNowhere) {
    struct bad_case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const bad_case cases[] = {
        {"undefined opcode", {0x6B, 0x00}},
        {"undefined group entry", {0x59, 0x08}},
        {"undefined operand mode", {0x2D, 0x40, 0xE0, 0x61}}, // mov.w with mode E0 under m set: !ERRAM1
    };
    for (const bad_case& c : cases) {
        image img;
        assembler a(0x1000);
        a.op("mov.w", reg(1), reg(2));
        for (uint8_t b : c.bytes) a.byte(b);
        a.op("ret", imm(0));
        img.put(a);
        rec::hints map;
        map.entries = {0x1000, 0x1003};
        const rec::program p = analyse(img, map);
        ASSERT_TRUE(p.instructions.count(0x1003)) << c.name;
        EXPECT_EQ(p.instructions.at(0x1003).kind, rec::insn_kind::bad)
            << c.name << ": " << p.instructions.at(0x1003).text;
        EXPECT_EQ(members(p, 0x1000), u32s{0x1000}) << c.name;
        EXPECT_EQ(entries(p), u32s{0x1000}) << c.name << ": a bad entry makes no function";
    }
}

TEST(ProgramAnalysis, SharedTailsBelongToEveryFunctionThatReachesThem) {
    assembler a(0x1000);
    a.op("mov.w", reg(1), reg(2)); // 1000: first entry
    a.op("mov.w", reg(3), reg(4)); // 1003: second entry, falls into the same tail
    a.op("ret", imm(0));           // 1006
    image img;
    img.put(a);
    rec::hints map;
    map.entries = {0x1003, 0x1000};
    map.pcs = {0x5000, 0x1006}; // seen executing: roots, not entries
    const rec::program p = analyse(img, map);
    EXPECT_EQ(members(p, 0x1000), (u32s{0x1000, 0x1003, 0x1006}));
    EXPECT_EQ(members(p, 0x1003), (u32s{0x1003, 0x1006}));
    EXPECT_EQ(entries(p), (u32s{0x1000, 0x1003}));
}

TEST(ProgramAnalysis, RefusesAnImageSmallerThanTheAddressSpace) {
    rec::program p;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(rec::analyse(std::vector<uint8_t>(0x100000, 0xCD), {}, true, {}, p));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("rec: "), std::string::npos);
    EXPECT_TRUE(p.instructions.empty());
}

TEST(ProgramAnalysis, TextOnlyWhenAsked) {
    image img;
    img.put(body(0xFFFFF0));
    rec::program p;
    ASSERT_TRUE(rec::analyse(img.bytes, {}, false, {}, p));
    EXPECT_EQ(p.instructions.at(0xFFFFF0).text, "");
    EXPECT_EQ(p.instructions.at(0xFFFFF3).kind, rec::insn_kind::ret);
}

// A small program through the analysis and the listing writer: the reset
// code jumps to a main loop that calls a helper directly, calls through a
// table (the code map names the target), and loops back with a branch.
TEST(ProgramAnalysis, GoldenListing) {
    assembler boot(0xFFFFF0);
    boot.op("jmp", at(0x1000));
    assembler main(0x1000);
    const label loop = main.bind_new();
    main.branch("bsr", 0x1100u);                 // 1000
    main.op("jsr", disp_ind(0, 3));              // 1003: table call
    main.op("add.w", imm(1), reg(1));            // 1006
    main.op("cmp.w", imm(9), reg(1));            // 1009
    main.branch("bne", loop);                    // 100C
    main.op("jmp", ind(2));                      // 100E: indirect, no map edge
    assembler helper(0x1100);
    helper.op("mov.w", reg(1), reg(2)).op("ret", imm(0));
    assembler table_target(0x1200);
    table_target.op("ret", imm(4));
    image img;
    img.put(boot).put(main).put(helper).put(table_target);
    rec::hints map;
    map.edges = {{0x1003, {0x1200}}};
    map.ram = {{0x500000, 0x500100}};
    const rec::program p = analyse(img, map);

    startup_test::temp_tree dir;
    const std::string path = dir.path("listing.txt");
    rec::write_listing(p, path.c_str());
    EXPECT_EQ(startup_test::read_text(path),
              "F 001100\n"
              "I 001100 3 normal ; mov.w   R1, R2\n"
              "I 001103 2 ret ; ret     #0\n"
              "F 001200\n"
              "I 001200 2 ret ; ret     #4\n"
              "F fffff0\n"
              "I fffff0 6 jump 001000 ; jmp     1000\n"
              "I 001000 3 call 001100 ; bsr     1100\n"
              "I 001003 3 call ; jsr     [0[R3]]\n"
              "I 001006 3 normal ; add.w   #1, R1\n"
              "I 001009 3 normal ; cmp.w   #9, R1\n"
              "I 00100c 2 branch 001000 ; bne     1000\n"
              "I 00100e 2 jump ; jmp     [R2]\n");
    EXPECT_EQ(p.ram, map.ram);

    rec::write_listing(p, dir.path("missing/listing.txt").c_str()); // can't be created: nothing happens
    EXPECT_FALSE(std::filesystem::exists(dir.path("missing")));
}

} // namespace
