// The CP/M instruction exercisers: each group of instructions is run over
// many operand combinations and its CRC compared with a real Z80's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "tests/support/shared_data.h"
#include "tests/z80/cpm_shim.h"

namespace {

void run_exerciser(const char* file) {
    M1_REQUIRE_SHARED(folder, "vectors/z80-zex");
    std::vector<uint8_t> program;
    ASSERT_TRUE(z80_test::read_file((folder / file).string(), program)) << file;
    auto start = std::chrono::steady_clock::now();
    z80_test::cpm_result r = z80_test::run_cpm(program, 20'000'000'000ull);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s\n%s: %llu instructions, %llu T-states in %.1f s\n", r.output.c_str(), file,
                static_cast<unsigned long long>(r.instructions), static_cast<unsigned long long>(r.t_states),
                seconds);
    EXPECT_TRUE(r.finished) << "did not return to CP/M";
    EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Tests complete"), std::string::npos) << r.output;
}

TEST(Z80Exerciser, Zexdoc) { run_exerciser("zexdoc.com"); }
TEST(Z80Exerciser, Zexall) { run_exerciser("zexall.com"); }

} // namespace
