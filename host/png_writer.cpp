/*
 * Builds a picture in memory, then writes it out in one pass. write_png lays out the rows and
 * compresses them before it touches the disk, then sends header, data and end mark through
 * write_png_chunk, which frames each with its length and checksum. next_screenshot_path stands
 * apart: it picks a free name but creates nothing.
 */
#include "host/png_writer.h"

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

void put32(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v >> 24);
    at[1] = static_cast<uint8_t>(v >> 16);
    at[2] = static_cast<uint8_t>(v >> 8);
    at[3] = static_cast<uint8_t>(v);
}

} // namespace

bool write_png_chunk(std::FILE* file, const char* type, const uint8_t* data, uint32_t length) {
    uint8_t head[8];
    put32(head, length);
    for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<uint8_t>(type[i]);
    uLong crc = crc32(0, head + 4, 4);
    // Given a null buffer, zlib's crc32 returns its starting value and loses the sum so far, so
    // the empty IEND chunk must skip this call to keep the checksum of its type.
    if (length) crc = crc32(crc, data, length);
    uint8_t tail[4];
    put32(tail, static_cast<uint32_t>(crc));
    return std::fwrite(head, 1, 8, file) == 8 && (length == 0 || std::fwrite(data, 1, length, file) == length) &&
           std::fwrite(tail, 1, 4, file) == 4;
}

bool write_png(const std::string& path, const uint32_t* pixels, int width, int height) {
    if (!pixels || width < 1 || height < 1) return false;
    // Three bytes a pixel plus the row's filter byte: a width of 320 gives 961.
    const size_t row_bytes = 3 * static_cast<size_t>(width) + 1;
    std::vector<uint8_t> raw(row_bytes * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        uint8_t* out = raw.data() + row_bytes * static_cast<size_t>(y);
        *out++ = 0;  // filter: none
        const uint32_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x) {
            *out++ = static_cast<uint8_t>(row[x] >> 16);
            *out++ = static_cast<uint8_t>(row[x] >> 8);
            *out++ = static_cast<uint8_t>(row[x]);
        }
    }
    // packed_size goes in as the buffer's capacity and comes back as the compressed length. The
    // vector keeps its larger size, so the IDAT chunk must be written with packed_size.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return false;

    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t header[13];
    put32(header, static_cast<uint32_t>(width));
    put32(header + 4, static_cast<uint32_t>(height));
    header[8] = 8;   // bit depth
    header[9] = 2;   // RGB
    header[10] = 0;  // deflate
    header[11] = 0;  // adaptive filtering (each row says None)
    header[12] = 0;  // not interlaced
    bool ok = std::fwrite(signature, 1, 8, f) == 8 && write_png_chunk(f, "IHDR", header, 13) &&
              write_png_chunk(f, "IDAT", packed.data(), static_cast<uint32_t>(packed_size)) &&
              write_png_chunk(f, "IEND", nullptr, 0);
    // Both calls stand left of the && so that they run even after a failed write, and the file is
    // closed before it is removed.
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    // A full disk would leave a cut file that looks like a picture.
    if (!ok) std::remove(path.c_str());
    return ok;
}

std::string next_screenshot_path(const std::string& folder, const std::string& game_id, int& counter,
                                 std::error_code* error) {
    if (error) error->clear();
    for (int n = counter + 1; n <= 9999; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "/%s_%04d.png", game_id.c_str(), n);
        const std::string path = folder + name;
        std::error_code checked;
        const bool exists = std::filesystem::exists(path, checked);
        if (checked && error) {
            *error = checked;
            return {};
        }
        if (!exists) {
            // From counter 2 with number 0003 on disk, the path ends in _0004.png and counter
            // becomes 4.
            counter = n;
            return path;
        }
    }
    return {};
}
