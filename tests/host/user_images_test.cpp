// Pictures a user places: sizes checked before anything is allocated, and
// backgrounds handed to the machine in the listed extensions' order.
#include "host/png_writer.h"
#include "host/user_images.h"
#include "tests/startup/temp_tree.h"
#include "tests/video/sky_fixture.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>

using startup_test::temp_tree;

namespace {

// A PNG whose header claims `width` x `height`, with one tiny IDAT.
void write_claiming_png(const std::string& path, uint32_t width, uint32_t height) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A fatal assertion returns from this helper alone; the calling test is marked failed but
    // carries on with its next statement.
    ASSERT_NE(f, nullptr);
    static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::fwrite(signature, 1, 8, f);
    // Width and height go out high byte first, as PNG stores them: 100000 is 0x000186A0, so 00 01
    // 86 A0. The tail means 8 bits a channel, colour type 6 (RGBA), no interlacing.
    uint8_t header[13] = {uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width),
                          uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height),
                          8, 6, 0, 0, 0};
    write_png_chunk(f, "IHDR", header, 13);
    // Just the two-byte zlib header, with no compressed data behind it: the file can claim any
    // size and stay tiny.
    const uint8_t data[2] = {0x78, 0x9C};
    write_png_chunk(f, "IDAT", data, 2);
    write_png_chunk(f, "IEND", nullptr, 0);
    std::fclose(f);
}

TEST(UserImages, SizesAreCheckedBeforeLoading) {
    temp_tree t;
    const struct {
        // Each size strains a different check: 100000x10 is only a million pixels but very wide;
        // 16384x16384 needs 1 GiB at four bytes a pixel; the last is PNG's largest side, and its
        // pixel count wraps round to 1 in 32 bits.
        uint32_t w, h;
    } huge[] = {{100000, 10}, {16384, 16384}, {0x7FFFFFFF, 0x7FFFFFFF}};
    for (const auto& c : huge) {
        write_claiming_png(t.path("big.png"), c.w, c.h);
        // Fresh for each size, so that the empty bytes below speak for this load alone.
        rgba_image image;
        std::string why;
        EXPECT_FALSE(load_user_image(t.path("big.png"), image, why)) << c.w << "x" << c.h;
        EXPECT_FALSE(why.empty());
        EXPECT_TRUE(image.bytes.empty());
    }
    const uint32_t pixels[2] = {0x112233, 0x445566};
    ASSERT_TRUE(write_png(t.path("small.png"), pixels, 2, 1));
    rgba_image image;
    std::string why;
    ASSERT_TRUE(load_user_image(t.path("small.png"), image, why)) << why;
    EXPECT_EQ(image.width, 2);
    // Bytes lie in R, G, B, A order whatever the host's byte order; the source pixels' zero top
    // byte doesn't become alpha, which reads back as FF.
    EXPECT_EQ(image.bytes, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0xFF, 0x44, 0x55, 0x66, 0xFF}));
}

TEST(UserImages, BackgroundsGoToTheMachineOpaque) {
    temp_tree t;
    const std::string folder = t.folder("backgrounds");
    // The AB in the first pixel's top byte must not reach the machine: 0x112233 is expected below.
    const uint32_t pixels[2] = {0xAB112233, 0x445566};
    ASSERT_TRUE(write_png(folder + "/sunset.png", pixels, 2, 1));
    std::vector<uint32_t> got;
    int calls = 0;
    // Stands in for the machine; the returned bool says whether it takes the picture.
    auto take = [&](const std::string& sky, std::vector<uint32_t> p, int w, int h) {
        ++calls;
        EXPECT_EQ(sky, "sky 1");
        EXPECT_EQ(w * h, 2);
        got = std::move(p);
        return true;
    };
    EXPECT_TRUE(load_background_picture(folder, "sunset", "sky 1", take));
    EXPECT_EQ(got, (std::vector<uint32_t>{0x112233, 0x445566}));
    EXPECT_FALSE(load_background_picture(folder, "missing", "sky 1", take));
    // Still 1: a name without a file never reaches the callback.
    EXPECT_EQ(calls, 1);
    // Refused by the machine: no further extension is tried.
    std::ofstream(folder + "/sunset.jpg") << "not looked at";
    EXPECT_FALSE(load_background_picture(folder, "sunset", "sky 1",
                                         [&](const std::string&, std::vector<uint32_t>, int, int) {
                                             ++calls;
                                             return false;
                                         }));
    EXPECT_EQ(calls, 2);
}

// Every sky the game names is looked for as "stage_<name>"; what the folder
// lacks is skipped.
sky_fixture::video_game two_skies{"m1bgsky", sky_fixture::sky_profile({{"beginner", sky_fixture::map_address, 0},
                                                                       {"expert", sky_fixture::map_address, 0}})};

TEST(UserImages, BackgroundsOfTheGamesSkies) {    auto m = two_skies.make_board({}, false, sky_fixture::program_with({{.entry = sky_fixture::repeating16}}));
    temp_tree t;
    const std::string folder = t.folder("backgrounds");
    const uint32_t pixels[2] = {0x112233, 0x445566};
    ASSERT_TRUE(write_png(folder + "/stage_beginner.png", pixels, 2, 1));
    // Capture starts before the load, and the exact comparison also proves that the missing
    // "expert" picture logs nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_backgrounds(*m, folder), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "background: " + folder + "/stage_beginner.png (2x1)\n");
    // This folder was never created; that counts as no backgrounds, not as an error.
    EXPECT_EQ(load_backgrounds(*m, t.path("none")), 0);
}

} // namespace
