/*
 * Writes, reads and compares 8-bit RGBA pictures, with stb doing the PNG work.
 */
#include "tests/support/png_file.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_WINDOWS_UTF8
#include <stb/stb_image_write.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdlib>

namespace test_support {

bool write_png(const std::string& path, const rgba_picture& picture) {
    return stbi_write_png(path.c_str(), picture.width, picture.height, 4, picture.bytes.data(), picture.width * 4) != 0;
}

// Asking stb for 4 channels converts grey or RGB files to RGBA, whatever count the file itself
// has. A failed load gives an empty picture.
rgba_picture read_png(const std::string& path) {
    rgba_picture p;
    int channels = 0;
    stbi_uc* data = stbi_load(path.c_str(), &p.width, &p.height, &channels, 4);
    if (!data) return {};
    p.bytes.assign(data, data + static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4);
    stbi_image_free(data);
    return p;
}

picture_difference compare_pictures(const rgba_picture& a, const rgba_picture& b, int channel_tolerance) {
    picture_difference d;
    d.same_size = a.width == b.width && a.height == b.height && a.bytes.size() == b.bytes.size();
    // Returns before the loop, which indexes both pictures by the first one's size.
    if (!d.same_size) return d;
    for (size_t k = 0; k < a.bytes.size(); k += 4) {
        int worst = 0;
        for (size_t c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(a.bytes[k + c]) - int(b.bytes[k + c])));
        d.largest = std::max(d.largest, worst);
        // Counts a pixel once, by its worst channel: with tolerance 2, differences of 3, 0, 5 and
        // 0 add one.
        if (worst > channel_tolerance) ++d.pixels_beyond;
    }
    return d;
}

} // namespace test_support
