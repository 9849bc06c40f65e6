#pragma once
// Pictures of tests as PNG files, and the comparison of a picture with a
// stored one. Pixels are R G B A bytes, row after row.
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct rgba_picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;  // width * height * 4
};

bool write_png(const std::string& path, const rgba_picture& picture);
// An empty picture when the file can't be read.
rgba_picture read_png(const std::string& path);

struct picture_difference {
    bool same_size = false;
    long long pixels_beyond = 0;  // pixels with a channel differing by more than the tolerance
    int largest = 0;              // largest channel difference
};

picture_difference compare_pictures(const rgba_picture& a, const rgba_picture& b, int channel_tolerance);

} // namespace test_support
