// The CP/M instruction exercisers: each group of instructions is run over
// many operand combinations and its CRC compared with a real Z80's. Each
// program's 67 groups are run in four slices of similar length, one ctest
// entry a slice, so that no entry runs for minutes on a slow or busy machine.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "tests/support/shared_data.h"
#include "tests/z80/cpm_shim.h"

namespace {

// The program's table of group pointers, ended by a zero word.
constexpr std::size_t group_table = 0x013A - 0x0100;
constexpr int group_count = 67;

// Groups numbered from 1 as the programs print them, up to two inclusive
// ranges a slice. Group 6 (the 8-bit ALU over every register) alone is about
// 42% of a program's 5.8 billion instructions, group 7 another 22%.
struct slice {
    const char* file;
    const char* name;
    std::array<std::pair<int, int>, 2> ranges;
};

constexpr slice all_slices[] = {
    {"zexdoc.com", "zexdoc_alu", {{{6, 6}, {0, -1}}}},
    {"zexdoc.com", "zexdoc_alu_index", {{{7, 7}, {0, -1}}}},
    {"zexdoc.com", "zexdoc_wide", {{{1, 5}, {8, 8}}}},
    {"zexdoc.com", "zexdoc_rest", {{{9, 67}, {0, -1}}}},
    {"zexall.com", "zexall_alu", {{{6, 6}, {0, -1}}}},
    {"zexall.com", "zexall_alu_index", {{{7, 7}, {0, -1}}}},
    {"zexall.com", "zexall_wide", {{{1, 5}, {8, 8}}}},
    {"zexall.com", "zexall_rest", {{{9, 67}, {0, -1}}}},
};

class Z80Exerciser : public testing::TestWithParam<slice> {};

TEST_P(Z80Exerciser, GroupsMatchARealZ80) {
    const slice s = GetParam();
    M1_REQUIRE_SHARED(folder, "vectors/z80-zex");
    std::vector<uint8_t> program;
    ASSERT_TRUE(z80_test::read_file((folder / s.file).string(), program)) << s.file;
    ASSERT_GT(program.size(), group_table + 2 * group_count + 2);
    const std::vector<uint8_t> table(program.begin() + group_table, program.begin() + group_table + 2 * group_count + 2);
    auto word = [&](int i) { return table[2 * i] | table[2 * i + 1] << 8; };
    for (int i = 0; i < group_count; ++i) ASSERT_NE(word(i), 0) << "group " << i + 1;
    ASSERT_EQ(word(group_count), 0) << "the table ends after " << group_count << " groups";

    // This slice's groups move to the front of the table, ended by a zero word.
    int kept = 0;
    for (const auto& [first, last] : s.ranges)
        for (int g = first; g <= last; ++g, ++kept) {
            program[group_table + 2 * kept] = table[2 * (g - 1)];
            program[group_table + 2 * kept + 1] = table[2 * (g - 1) + 1];
        }
    program[group_table + 2 * kept] = program[group_table + 2 * kept + 1] = 0;

    const auto start = std::chrono::steady_clock::now();
    const z80_test::cpm_result r = z80_test::run_cpm(program, 20'000'000'000ull);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s\n%s, %d groups: %llu instructions, %llu T-states in %.1f s\n", r.output.c_str(), s.name, kept,
                static_cast<unsigned long long>(r.instructions), static_cast<unsigned long long>(r.t_states), seconds);
    EXPECT_TRUE(r.finished) << "did not return to CP/M";
    EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Tests complete"), std::string::npos) << r.output;
    int passed = 0;
    for (std::size_t at = r.output.find("OK"); at != std::string::npos; at = r.output.find("OK", at + 2)) ++passed;
    EXPECT_EQ(passed, kept) << r.output;
}

// The slices together run every group once.
TEST(Z80ExerciserSlices, CoverEveryGroupOnce) {
    for (const char* file : {"zexdoc.com", "zexall.com"}) {
        std::array<int, group_count + 1> runs{};
        for (const slice& s : all_slices)
            if (std::string(s.file) == file)
                for (const auto& [first, last] : s.ranges)
                    for (int g = first; g <= last; ++g) ++runs[g];
        for (int g = 1; g <= group_count; ++g) EXPECT_EQ(runs[g], 1) << file << " group " << g;
    }
}

INSTANTIATE_TEST_SUITE_P(Slices, Z80Exerciser, testing::ValuesIn(all_slices),
                         [](const testing::TestParamInfo<slice>& info) { return std::string(info.param.name); });

} // namespace
