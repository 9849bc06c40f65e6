// Reading code maps: which lines count, which are skipped, which end the
// reading; and a written map reads back to the same map.
#include "rec/analysis.h"
#include "rec/code_map.h"

#include "tests/startup/temp_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rec::code_range;
using set = std::set<uint32_t>;
using edge_map = std::map<uint32_t, set>;

// One map text with the results expected from reading it. The containers default to empty, so a
// row names only what its text should yield, and anything extra that gets recorded fails the row.
// Rows are filled by position: an edges-only row still needs {} for entries.
struct read_case {
    const char* name;
    std::string text;
    bool ok;
    set entries = {};
    edge_map edges = {};
    set pcs = {};
    std::vector<code_range> ram = {};
};

// A malformed entry, irq, edge or pc line is skipped and the read still succeeds. A ram line is
// stricter: with one number it is skipped, but with two it must form a valid range or the read
// fails. The end may equal 1000000 (16 MiB), while 1000001 is refused.
TEST(CodeMap, ReadsLinesAsTheFormatSays) {
    // No newline follows these 255 characters in the case below, so "entry 42" sits on the same
    // line of the file yet arrives as a second piece and counts.
    const std::string long_comment = "#" + std::string(254, 'x'); // fills the 255-character buffer
    const read_case cases[] = {
        {"empty file", "", true},
        {"only comments", "# a code map\n#entry 100\n\n", true},
        {"entry with and without 0x", "entry 0x1F00\nentry 1F00\nentry 0X2000\n", true, {0x1F00, 0x2000}},
        {"entry without a number, keyword not at the start", "entry\n entry 300\nentry zz\n", true},
        {"irq level is not used", "irq 3 FFF100\nirq 4\n", true, {0xFFF100}},
        {"edges gather per site", "edge 1234 5678\nedge 1234 5678\nedge 1234 9ABC\nedge 99\n", true, {},
         {{0x1234, {0x5678, 0x9ABC}}}},
        {"pc needs its count", "pc 4000\npc 4010 17\n", true, {}, {}, {0x4010}},
        {"ram ranges: kept once, overlaps kept",
         "ram 500000 1000000\nram 500000 1000000\nram 500000 600000\nram 500000\n", true, {}, {}, {},
         {{0x500000, 0x1000000}, {0x500000, 0x600000}}},
        {"numbers out of range make the line malformed",
         "entry 123456789\nedge 1 100000000\npc 100 99999999999999999999999\nirq 100000000 5\nentry -5\n", true},
        {"a long line is read in pieces", long_comment + "entry 42\n", true, {0x42}},
        {"empty ram range stops the reading", "entry 10\nram 500000 500000\nentry 20\n", false, {0x10}},
        {"ram range past 16 MiB", "ram 500000 1000001\n", false},
        {"ram number out of range", "ram 500000 123456789\n", false},
        {"ram with a sign", "ram -1 500000\n", false},
    };
    for (const read_case& c : cases) {
        startup_test::temp_tree dir;
        const std::string path = dir.file("map.txt", c.text);
        // Fresh for each case, because read adds to what the object already holds.
        rec::hints h;
        testing::internal::CaptureStderr();
        EXPECT_EQ(h.read(path), c.ok) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        // Ties the message to the result: a failed read must print something, and skipped lines
        // must stay silent.
        EXPECT_EQ(err.empty(), c.ok) << c.name << ": " << err;
        // Compared after a failed read too: entry 10 stays recorded, while entry 20, after the bad
        // range, is never reached.
        EXPECT_EQ(h.entries, c.entries) << c.name;
        EXPECT_EQ(h.edges, c.edges) << c.name;
        EXPECT_EQ(h.pcs, c.pcs) << c.name;
        EXPECT_EQ(h.ram, c.ram) << c.name;
    }
}

TEST(CodeMap, InvalidRamLineIsReportedWithThePathAndTheLine) {
    startup_test::temp_tree dir;
    // Here the start lies above the end; the table above covers equal ends.
    const std::string path = dir.file("game.map", "ram 400000 300000\n");
    rec::hints h;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(h.read(path));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "rec: invalid RAM code range in " + path + ": ram 400000 300000\n");
}

TEST(CodeMap, AddsToWhatIsThereAndRefusesAMissingFile) {
    startup_test::temp_tree dir;
    rec::hints h;
    h.entries = {0x100};
    EXPECT_TRUE(h.read(dir.file("a", "entry 200\n")));
    EXPECT_EQ(h.entries, (set{0x100, 0x200}));
    EXPECT_FALSE(h.read(dir.path("missing")));
}

TEST(CodeMap, WrittenMapReadsBack) {
    rec::program p;
    // Only the starts reach the file, as six lower-case hex digits padded with zeros: 0x100
    // becomes 000100.
    p.functions = {{0x100, {0x100}}, {0xFFFFF0, {0xFFFFF0}}, {0x400010, {0x400010}}};
    p.ram = {{0x400000, 0x410000}, {0x500000, 0x500100}};
    // Listed out of order on purpose: the text below expects sites and targets ascending.
    p.edges = {{0x104, {0x300, 0x200}}, {0x102, {0x120}}};
    startup_test::temp_tree dir;
    const std::string path = dir.path("out.map");
    rec::write_map(p, path.c_str());
    const std::string text = startup_test::read_text(path);
    const std::string header = "# Model 1 code map for the recompiler: where the functions start\n"
                               "# and where the indirect jumps and calls lead. Addresses only, nothing from the ROM.\n";
    // Measures the literal above, not the written file, so rewording the header means updating
    // this number too.
    EXPECT_EQ(header.size(), 150u);
    EXPECT_EQ(text, header +
                        "entry 000100\nentry fffff0\nentry 400010\n"
                        "ram 400000 410000\nram 500000 500100\n"
                        "edge 000102 000120\nedge 000104 000200\nedge 000104 000300\n");
    rec::hints h;
    ASSERT_TRUE(h.read(path));
    EXPECT_EQ(h.entries, (set{0x100, 0xFFFFF0, 0x400010}));
    EXPECT_EQ(h.ram, p.ram);
    EXPECT_EQ(h.edges, p.edges);
    EXPECT_TRUE(h.pcs.empty());

    rec::write_map(p, dir.path("no/such/folder/out.map").c_str()); // nothing to write into: no crash
    // The writer must not create the missing parent folders either.
    EXPECT_FALSE(std::filesystem::exists(dir.path("no")));
}

} // namespace
