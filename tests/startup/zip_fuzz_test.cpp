// Random mutations of valid archives through the zip reader: whatever the
// bytes, it must answer (an archive, a member or none) without reading or
// writing outside its buffers; the sanitizer build checks the latter. The run
// is bounded in inputs and in time, and says how many inputs it tried.
#include "startup/zip_reader.h"

#include "tests/support/romset_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>

using test_support::zip_builder;

namespace {

std::vector<std::vector<uint8_t>> seeds() {
    const std::vector<uint8_t> data = test_support::forged_image(300, 0xcafef00d, 1);
    std::string text;
    for (int i = 0; i < 40; ++i) text += "row " + std::to_string(i % 5) + "\n";
    return {
        zip_builder().add("a.bin", data, false).add("b/c.txt", {text.begin(), text.end()}).bytes(),
        zip_builder().add_folder("dir/").add("dir/x", data).comment("a comment").bytes(),
        zip_builder().add("empty", {}, true).add("one", {7}, false).bytes(),
        zip_builder().bytes(),
    };
}

// Where the header fields of a seed lie: all little-endian numbers that the
// reader trusts, for targeted overwrites.
constexpr uint32_t interesting[] = {0,          1,          2,          21,         22,         30,
                                    46,         0x7F,       0xFF,       0x100,      0xFFFF,     0x10000,
                                    0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, 0x04000001, 0x0FFFFFFF};

TEST(ZipReaderFuzz, MutatedArchives) {
    const auto pool = seeds();
    std::mt19937 rng(20261216);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    constexpr int max_inputs = 1000000;
    int inputs = 0, opened = 0, extracted = 0;
    for (; inputs < max_inputs; ++inputs) {
        if ((inputs & 255) == 0 && std::chrono::steady_clock::now() > deadline) break;
        std::vector<uint8_t> b = pool[rng() % pool.size()];
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits && !b.empty(); ++e) {
            const std::size_t at = rng() % b.size();
            switch (rng() % 6) {
            case 0: b[at] ^= uint8_t(1u << (rng() % 8)); break;
            case 1: b[at] = uint8_t(rng()); break;
            case 2: {  // a header-sized number somewhere
                const uint32_t v = interesting[rng() % std::size(interesting)];
                const int width = rng() % 2 ? 2 : 4;
                for (int k = 0; k < width && at + k < b.size(); ++k) b[at + k] = uint8_t(v >> (8 * k));
                break;
            }
            case 3: b.resize(at); break;
            case 4: b.insert(b.begin() + at, std::size_t(1 + rng() % 8), uint8_t(rng())); break;
            default: b.erase(b.begin() + at, b.begin() + std::min(b.size(), at + 1 + rng() % 8)); break;
            }
        }
        const auto archive = zip_archive_parse(b);
        if (!archive) continue;
        ++opened;
        for (const zip_entry& entry : archive->entries) {
            const auto bytes = zip_extract(*archive, entry);
            if (!bytes) continue;
            ++extracted;
            ASSERT_EQ(bytes->size(), entry.uncompressed_size) << "input " << inputs;
            ASSERT_EQ(test_support::crc32_of(*bytes), entry.crc) << "input " << inputs;
        }
        const std::vector<zip_archive> list{*archive};
        if (!archive->entries.empty()) {
            const auto found = zip_find_member(list, "a.bin", "x", archive->entries.back().crc);
            ASSERT_TRUE(found) << "input " << inputs;
        }
    }
    std::printf("zip reader: %d mutated inputs, %d opened, %d members extracted\n", inputs, opened, extracted);
    RecordProperty("inputs", inputs);
    EXPECT_GT(opened, 0);
    EXPECT_GT(extracted, 0);
}

} // namespace
