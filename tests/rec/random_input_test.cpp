// Random input through the disassembler, the code map reader and the
// analysis, bounded in count so it stays cheap in the sanitizer pass (the
// libFuzzer targets in fuzz/ go further in a clang build). Whatever the
// bytes, each must answer sensibly without touching memory it doesn't own.
#include "rec/analysis.h"
#include "rec/code_map.h"
#include "rec/disasm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

TEST(RandomInput, DisassemblerAlwaysGivesOneLineAndALengthCoveringItsReads) {
    std::mt19937 rng(60);
    uint8_t code[32];
    for (int i = 0; i < 50000; ++i) {
        for (uint8_t& b : code) b = uint8_t(rng());
        const uint32_t pc = rng();
        uint32_t highest = 0;
        const util::disasm_interface::data_buffer source([&](uint32_t a) -> uint8_t {
            const uint32_t offset = a - pc;
            if (offset > highest) highest = offset;
            return offset < sizeof code ? code[offset] : 0;
        });
        const v60dis::decoded d = v60dis::disassemble(pc, source);
        const v60dis::decoded again = v60dis::disassemble(pc, source);
        ASSERT_GE(d.length(), 1u) << d.text;
        ASSERT_LE(d.length(), 22u) << d.text; // F7a with two nine-byte operands
        // One byte past the length is read only to find an undefined group
        // entry or indexed mode.
        ASSERT_LE(highest, d.length()) << d.text;
        ASSERT_NE(d.result & v60dis::FLAGS_VALID, 0u);
        ASSERT_FALSE(d.text.empty());
        ASSERT_EQ(d.text.find('\n'), std::string::npos) << d.text;
        ASSERT_EQ(d.text, again.text);
        ASSERT_EQ(d.result, again.result);
    }
}

// Lines built from the format's own words with numbers of every kind:
// short and long, signed, with and without "0x", missing, and junk.
std::string random_map(std::mt19937& rng) {
    static const char* const KEYS[] = {"entry", "irq", "edge", "pc", "ram", "#", "", " entry", "ramp"};
    auto number = [&]() -> std::string {
        char text[64];
        switch (rng() % 6) {
        case 0: std::snprintf(text, sizeof text, "%x", unsigned(rng() & 0xFFFFFF)); break;
        case 1: std::snprintf(text, sizeof text, "0x%X", unsigned(rng())); break;
        case 2: std::snprintf(text, sizeof text, "%llx", (unsigned long long)rng() << 32 | rng()); break;
        case 3: std::snprintf(text, sizeof text, "-%u", unsigned(rng() % 100)); break;
        case 4: return std::string(1, char('!' + rng() % 90));
        default: return std::string(rng() % 300, char('0' + rng() % 10));
        }
        return text;
    };
    std::string map;
    const int lines = int(rng() % 20);
    for (int i = 0; i < lines; ++i) {
        map += KEYS[rng() % std::size(KEYS)];
        for (int n = int(rng() % 4); n > 0; --n) map += std::string(rng() % 3, ' ') + number();
        if (rng() % 8) map += '\n';
    }
    return map;
}

TEST(RandomInput, CodeMapReaderKeepsOnlyValidRamRanges) {
    std::mt19937 rng(61);
    for (int i = 0; i < 3000; ++i) {
        std::string text = random_map(rng);
        std::FILE* file = fmemopen(text.data(), text.size(), "r");
        if (text.empty() || !file) continue;
        rec::hints h;
        testing::internal::CaptureStderr();
        const bool ok = h.read(file, "random");
        const std::string err = testing::internal::GetCapturedStderr();
        std::fclose(file);
        ASSERT_EQ(ok, err.empty()) << text;
        for (size_t a = 0; a < h.ram.size(); ++a) {
            ASSERT_LT(h.ram[a].start, h.ram[a].end) << text;
            ASSERT_LE(h.ram[a].end, 0x1000000u) << text;
            for (size_t b = a + 1; b < h.ram.size(); ++b) ASSERT_FALSE(h.ram[a] == h.ram[b]) << text;
        }
    }
}

TEST(RandomInput, AnalysisOfARandomImage) {
    std::mt19937 rng(62);
    std::vector<uint8_t> image(rec::IMAGE_SIZE);
    for (uint8_t& b : image) b = uint8_t(rng());
    rec::hints map;
    for (int i = 0; i < 200; ++i) {
        map.entries.insert(rng() & 0xFFFFF); // the first ROM window
        map.edges[rng() & 0xFFFFF].insert(rng() & 0xFFFFF);
    }
    rec::program p;
    ASSERT_TRUE(rec::analyse(image, map, false, {}, p));
    // Every member of every function was decoded, is no bad record, and lies
    // in the accepted windows.
    for (const rec::function& f : p.functions) {
        ASSERT_FALSE(f.members.empty());
        EXPECT_EQ(f.members.front(), f.entry);
        for (uint32_t a : f.members) {
            ASSERT_TRUE(p.instructions.count(a)) << std::hex << a;
            EXPECT_NE(p.instructions.at(a).kind, rec::insn_kind::bad) << std::hex << a;
            EXPECT_TRUE(a <= 0xFFFFF || (a >= 0x200000 && a <= 0x2FFFFF) || a >= 0xF80000) << std::hex << a;
        }
    }
    EXPECT_GT(p.instructions.size(), 200u);
}

} // namespace
