// The PNG writer: the file's layout byte for byte, pictures that decode to
// the same pixels and pass pngcheck, failed writes that leave no file, and
// screenshot numbering.
#include "host/png_writer.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/png_file.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

using startup_test::temp_tree;

namespace {

// A file that can't be opened gives an empty vector, which the size check in the layout test then
// catches.
std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Each byte is widened before its shift, so a first byte of 0x80 or more can't run into the sign
// bit of an int. Bytes 0, 0, 0, 13 give 13.
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// The fixed offsets follow from the chunk sizes: the signature takes 8 bytes and IHDR 25 (length
// 4, type 4, data 13, CRC 4), so IDAT's length is at 33, its type at 37 and its data at 41.
TEST(PngWriter, OnePixelFileLayout) {
    temp_tree t;
    const uint32_t pixel = 0x80FF0000;  // the top byte is dropped
    ASSERT_TRUE(write_png(t.path("one.png"), &pixel, 1, 1));
    const auto b = read_bytes(t.path("one.png"));
    // Signature, IHDR, an empty IDAT and IEND. It must stop the test on failure, since the reads
    // below index up to byte 40 unchecked.
    ASSERT_GT(b.size(), 8u + 25 + 12 + 12);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    EXPECT_EQ(be32(&b[8]), 13u);
    EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "IHDR");
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 16, b.begin() + 29),
              (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
    // The CRC leaves out the length field: 4 type bytes and 13 data bytes from offset 12 end at
    // 29, where the CRC is stored.
    EXPECT_EQ(be32(&b[29]), crc32(0, &b[12], 17)) << "CRC of the type and the data";
    const uint32_t idat_length = be32(&b[33]);
    EXPECT_EQ(std::string(b.begin() + 37, b.begin() + 41), "IDAT");
    uint8_t raw[16];
    uLongf raw_size = sizeof raw;
    ASSERT_EQ(uncompress(raw, &raw_size, &b[41], idat_length), Z_OK);
    // The single row is filter byte 0, then red, green and blue.
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + raw_size), (std::vector<uint8_t>{0, 0xFF, 0, 0}));
    // Skips IDAT's data and its 4-byte CRC. Comparing from here to the end of the file also shows
    // that nothing follows IEND.
    const size_t iend = 41 + idat_length + 4;
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + static_cast<long>(iend), b.end()),
              (std::vector<uint8_t>{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

TEST(PngWriter, PicturesPassPngcheckAndDecodeToTheSamePixels) {
    temp_tree t;
    // The fixed seed gives the same pixels on every run.
    std::mt19937 rng(3);
    const struct {
        int w, h;
    } sizes[] = {{1, 1}, {3, 2}, {496, 384}, {1000, 7}};
    for (const auto& s : sizes) {
        std::vector<uint32_t> pixels(static_cast<size_t>(s.w) * s.h);
        for (uint32_t& p : pixels) p = rng();
        const std::string path = t.path(std::to_string(s.w) + "x" + std::to_string(s.h) + ".png");
        ASSERT_TRUE(write_png(path, pixels.data(), s.w, s.h));
        // The test needs pngcheck on the path: a shell that can't find it returns nonzero, which
        // fails here too.
        EXPECT_EQ(std::system(("pngcheck -q '" + path + "' >/dev/null").c_str()), 0) << path;
        const auto decoded = test_support::read_png(path);
        ASSERT_EQ(decoded.width, s.w);
        ASSERT_EQ(decoded.height, s.h);
        // Mismatches are counted so that a bad picture gives one failure, not one per pixel.
        size_t wrong = 0;
        for (size_t i = 0; i < pixels.size(); ++i) {
            // Decoded pixels are 4 bytes apart with red first; the fourth byte isn't compared.
            const uint8_t* d = &decoded.bytes[i * 4];
            if ((uint32_t{d[0]} << 16 | uint32_t{d[1]} << 8 | d[2]) != (pixels[i] & 0xFFFFFF)) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << path;
    }
}

// A write that fails part way (a full device) is reported and leaves no cut
// file; a folder that doesn't exist is reported too.
TEST(PngWriter, FailedWritesAreReported) {
    temp_tree t;
    std::vector<uint32_t> pixels(64 * 64, 0x123456);
    EXPECT_FALSE(write_png(t.path("missing/x.png"), pixels.data(), 64, 64));
    // On Linux this device opens normally but fails writes as if the disk were full.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(write_png("/dev/full", pixels.data(), 64, 64));
    }
    EXPECT_FALSE(write_png(t.path("empty.png"), pixels.data(), 0, 64));
    EXPECT_FALSE(std::filesystem::exists(t.path("empty.png")));
}

TEST(PngWriter, ScreenshotNumbersRunPastExistingFilesAndNeverOverwrite) {
    temp_tree t;
    const std::string folder = t.folder("Screenshots");
    t.file("Screenshots/vr_0001.png");
    t.file("Screenshots/vr_0002.png");
    int counter = 0;
    EXPECT_EQ(next_screenshot_path(folder, "vr", counter), folder + "/vr_0003.png");
    t.file("Screenshots/vr_0003.png");
    EXPECT_EQ(next_screenshot_path(folder, "vr", counter), folder + "/vr_0004.png");
    EXPECT_EQ(counter, 4);

    counter = 9998;
    EXPECT_EQ(next_screenshot_path(folder, "vr", counter), folder + "/vr_9999.png");
    t.file("Screenshots/vr_9999.png");
    // Back to 9998 so that 9999, now taken, is the next number tried; the refused call must leave
    // the counter there.
    counter = 9998;
    EXPECT_EQ(next_screenshot_path(folder, "vr", counter), "") << "9999 exists: refused, not overwritten";
    EXPECT_EQ(counter, 9998);
}

} // namespace
