/*
 * Checks the zip reader against archives from the zip command and from zip_builder, from opening a
 * file through parsing its directory to extracting and looking up members. The damage tests first
 * show that an intact archive is accepted, then change one thing and expect a refusal, so the
 * change must be the cause. Fixed header sizes (30 bytes local, 46 central, 22 end record) give
 * the offsets they overwrite.
 */
#include "startup/zip_reader.h"

#include "tests/startup/temp_tree.h"
#include "tests/support/romset_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

using startup_test::temp_tree;
using test_support::zip_builder;

namespace {

std::vector<uint8_t> text_bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Zip numbers are little-endian, so the lowest byte goes first: 0x11223344 is stored as 44 33 22
// 11. The caller must leave four bytes of room from `at`, as nothing is checked here.
void poke32(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
}
void poke16(std::vector<uint8_t>& b, std::size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

TEST(ZipReader, ArchivesMadeByZip) {
    if (std::system("zip -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "zip is not installed";
    temp_tree t;
    const std::vector<uint8_t> random = test_support::forged_image(3000, 0x12345678, 7);
    std::string repeated;
    // Seven different lines repeat, so zip has a reason to choose deflate for this member.
    for (int i = 0; i < 500; ++i) repeated += "line " + std::to_string(i % 7) + "\n";
    test_support::write_bytes(t.folder("in") + "/stored.bin", random);
    test_support::write_bytes(t.path("in/deflated.txt"), text_bytes(repeated));
    test_support::write_bytes(t.folder("in/sub/deeper") + "/inner.bin", {1, 2, 3});
    test_support::write_bytes(t.path("in/empty.bin"), {});
    // zip takes the comment line by line and stores CRLF line ends: this text
    // becomes the longest comment a zip can carry, 65,535 bytes.
    std::string comment;
    // Each of the 642 lines takes 102 bytes once its end is stored as CRLF, which makes 65,484.
    // The last line adds 51 characters and its own line end is not stored: 65,535 in all.
    for (int i = 0; i < 642; ++i) comment += std::string(100, 'c') + "\n";
    t.file("comment.txt", comment + std::string(51, 'c') + "\n");
    // -0 stores and -9 compresses, so both methods end up in one archive. -r adds the folders
    // under sub as entries of their own, and -z reads the comment from standard input.
    const std::string cmd = "cd '" + t.path("in") + "' && zip -q -0 ../set.zip stored.bin && zip -q -9 ../set.zip " +
                            "deflated.txt empty.bin && zip -q -r ../set.zip sub && zip -q -z ../set.zip < ../comment.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    const auto archive = zip_archive_open(t.path("set.zip"));
    ASSERT_TRUE(archive);
    // The keys are bare names, so members with the same name in different folders share a slot.
    // Both folder entries land on the empty key, which is why its count is 1.
    std::map<std::string, std::vector<uint8_t>> contents;
    std::map<std::string, uint16_t> methods;
    for (const zip_entry& e : archive->entries) {
        const auto bytes = zip_extract(*archive, e);
        ASSERT_TRUE(bytes) << e.name;
        contents[e.name] = *bytes;
        methods[e.name] = e.method;
    }
    EXPECT_EQ(contents["stored.bin"], random);
    EXPECT_EQ(methods["stored.bin"], 0);
    EXPECT_EQ(contents["deflated.txt"], text_bytes(repeated));
    EXPECT_EQ(methods["deflated.txt"], 8);
    EXPECT_EQ(contents["inner.bin"], (std::vector<uint8_t>{1, 2, 3}));  // found under its bare name
    EXPECT_TRUE(contents["empty.bin"].empty());
    EXPECT_EQ(contents.count(""), 1u);  // the folder entries have empty bare names
    // The end record really sits 65,535 bytes before the end of its comment.
    const std::size_t end = archive->bytes.size() - 65535 - 22;
    // The 22 bytes subtracted are the end record's fixed part, which starts with this signature.
    EXPECT_EQ(std::string(archive->bytes.begin() + end, archive->bytes.begin() + end + 4), "PK\x05\x06");
}

TEST(ZipReader, CommentLimitAndEmptyArchive) {
    // The comment length is a 16-bit field, so 65,535 is the largest value and the farthest the
    // end record can lie from the end of the file.
    std::vector<uint8_t> bytes = zip_builder().add("a.bin", {9, 8, 7}).comment(std::string(65535, 'x')).bytes();
    auto archive = zip_archive_parse(bytes);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->entries.size(), 1u);
    bytes.push_back('x');  // the end record is now beyond the comment's reach
    EXPECT_FALSE(zip_archive_parse(bytes));

    // An archive without members is just the end record of 22 bytes and is valid. 21 bytes can't
    // hold one.
    archive = zip_archive_parse(zip_builder().bytes());
    ASSERT_TRUE(archive);
    EXPECT_TRUE(archive->entries.empty());
    EXPECT_FALSE(zip_archive_parse(std::vector<uint8_t>(21, 0)));
}

TEST(ZipReader, FileSizeBounds) {
    temp_tree t;
    EXPECT_FALSE(zip_archive_open(t.path("missing.zip")));
    EXPECT_FALSE(zip_archive_open(t.folder("folder.zip")));
    const std::string big = t.path("big.zip");
    zip_builder().add("a", {1}).write(big);
    // The limit itself is allowed by this test's choice of size: the file is made one byte larger
    // than zip_max_archive.
    std::filesystem::resize_file(big, zip_max_archive + 1);  // sparse: nothing is written
    EXPECT_FALSE(zip_archive_open(big));
    zip_builder().add("a", {1}).write(t.path("ok.zip"));
    EXPECT_TRUE(zip_archive_open(t.path("ok.zip")));
}

// Offsets in an archive of one member "m.bin" (5 characters) with no extras.
constexpr std::size_t local_at = 0, data_at = 30 + 5;

TEST(ZipReader, DamagedDirectoriesAreRejected) {
    const std::vector<uint8_t> good = zip_builder().add("m.bin", std::vector<uint8_t>(100, 0x55)).bytes();
    // The archive has no comment, so the end record is its last 22 bytes. The single directory
    // entry just before it is 46 bytes plus the 5 of the name.
    const std::size_t end_at = good.size() - 22;
    const std::size_t central_at = end_at - 46 - 5;
    // In the end record, offset 10 is the entry count and 16 the directory's position; in a
    // directory entry, 28 is the name length. The far position 0xFFFFFFF0 tests the arithmetic:
    // adding 46 in 32 bits would wrap to 30 and look like a place inside the file.
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        {"no end record", [&](auto& b) { b[end_at] = 0; }},
        {"directory past the end", [&](auto& b) { poke32(b, end_at + 16, uint32_t(b.size())); }},
        {"directory far away", [&](auto& b) { poke32(b, end_at + 16, 0xFFFFFFF0u); }},
        {"wrong header signature", [&](auto& b) { b[central_at] ^= 1; }},
        {"more entries than headers", [&](auto& b) { poke16(b, end_at + 10, 2); }},
        {"name runs past the end", [&](auto& b) { poke16(b, central_at + 28, 0xFFFF); }},
        {"truncated inside the directory", [&](auto& b) { b.erase(b.begin() + central_at + 10, b.begin() + end_at); }},
    };
    ASSERT_TRUE(zip_archive_parse(good));
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        c.damage(b);
        EXPECT_FALSE(zip_archive_parse(b)) << c.name;
    }
}

TEST(ZipReader, DamagedMembersAreNotExtracted) {
    const std::vector<uint8_t> data = test_support::forged_image(100, 0xdeadbeef, 3);
    struct Case {
        const char* name;
        bool deflate;
        // A case may damage the archive's bytes, the parsed entry, or both. Changing the entry
        // reaches checks that the directory parser might otherwise answer first.
        std::function<void(std::vector<uint8_t>&, zip_entry&)> damage;
    } cases[] = {
        {"local header outside", true, [](auto& b, auto& e) { e.local_offset = uint32_t(b.size() - 10); }},
        {"local header far away", true, [](auto&, auto& e) { e.local_offset = 0xFFFFFFFFu; }},
        {"local signature", true, [](auto& b, auto&) { b[local_at] = 'X'; }},
        {"name length past the end", false, [](auto& b, auto&) { poke16(b, local_at + 26, 0xFFFF); }},
        {"data past the end", false, [](auto&, auto& e) { e.compressed_size = 0xFFFFFFF0u; }},
        {"member over 64 MiB", true, [](auto&, auto& e) { e.uncompressed_size = uint32_t(zip_max_member + 1); }},
        {"unknown method", false, [](auto&, auto& e) { e.method = 12; }},
        {"stored sizes differ", false, [](auto&, auto& e) { e.uncompressed_size -= 1; }},
        {"deflate stream broken", true, [](auto& b, auto&) { b[data_at] ^= 0xFF; b[data_at + 1] ^= 0xFF; }},
        {"deflate longer than announced", true, [](auto&, auto& e) { e.uncompressed_size -= 1; }},
        {"deflate shorter than announced", true, [](auto&, auto& e) { e.uncompressed_size += 1; }},
        {"deflate cut short", true, [](auto&, auto& e) { e.compressed_size -= 3; }},
        {"CRC mismatch", false, [](auto& b, auto&) { b[data_at + 50] ^= 1; }},
    };
    // The archive is built anew for each case, so damage doesn't carry over. Cases about stored
    // data use no compression, so that a flipped byte is left for the CRC to catch.
    for (const Case& c : cases) {
        auto archive = zip_archive_parse(zip_builder().add("m.bin", data, c.deflate).bytes());
        ASSERT_TRUE(archive) << c.name;
        ASSERT_EQ(zip_extract(*archive, archive->entries[0]), data) << c.name;
        // The buffer must have exactly the member's size: 101 bytes for 100 of data is refused,
        // and one byte less is accepted.
        std::vector<uint8_t> into(data.size() + 1);
        EXPECT_FALSE(zip_extract_into(*archive, archive->entries[0], into.data(), into.size()))
            << c.name << ": a buffer of another size";
        into.pop_back();
        EXPECT_TRUE(zip_extract_into(*archive, archive->entries[0], into.data(), into.size())) << c.name;
        EXPECT_EQ(into, data) << c.name;
        // The entry is copied because the damage functions change it, while the bytes are changed
        // in the archive itself.
        zip_entry entry = archive->entries[0];
        c.damage(archive->bytes, entry);
        // Both ways of extracting must refuse, since callers may use either.
        EXPECT_FALSE(zip_extract(*archive, entry)) << c.name;
        EXPECT_FALSE(zip_extract_into(*archive, entry, into.data(), into.size())) << c.name;
    }
}

TEST(ZipReader, MemberLookupOrder) {
    std::vector<zip_archive> archives;
    // Several members share the content {1} and so its CRC, under different names and in both
    // archives. That lets the lookups below tell a match by name from one by CRC alone.
    archives.push_back(*zip_archive_parse(
        zip_builder().add("other.bin", {1}).add("right.bin", {2}).add("dir/alt.bin", {3}).bytes()));
    archives.push_back(*zip_archive_parse(zip_builder().add("late.bin", {1}).add("right.bin", {1}).bytes()));
    const uint32_t crc1 = test_support::crc32_of({1}), crc3 = test_support::crc32_of({3});

    // Gives "archive index:name". The result points into `archives`, which is why comparing
    // addresses is enough to find the index.
    auto found = [&](const char* name, const char* alt, uint32_t crc) -> std::string {
        const auto m = zip_find_member(archives, name, alt, crc);
        if (!m) return "none";
        return std::to_string(m->archive == &archives[0] ? 0 : 1) + ":" + m->entry->name;
    };
    // The right.bin in archive 0 holds {2}, so its CRC differs. The one in archive 1 matches in
    // both and wins over other.bin, which comes earlier but matches by CRC only.
    EXPECT_EQ(found("right.bin", nullptr, crc1), "1:right.bin");  // name and CRC beat CRC alone
    EXPECT_EQ(found("nothing.bin", nullptr, crc1), "0:other.bin");  // else the first with the CRC
    // The member was added as dir/alt.bin and is found under its bare name.
    EXPECT_EQ(found("nothing.bin", "alt.bin", crc3), "0:alt.bin");
    // The alternative name counts as much as the first: other.bin in archive 0 comes before
    // late.bin in archive 1.
    EXPECT_EQ(found("late.bin", "other.bin", crc1), "0:other.bin");  // first match in list order
    // A matching name with the wrong CRC is not enough.
    EXPECT_EQ(found("right.bin", nullptr, 0x11111111), "none");
}

} // namespace
