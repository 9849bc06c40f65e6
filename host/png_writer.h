#pragma once
// Pictures as PNG files: one small writer for screenshots, frame captures and
// window read-backs. RGB, 8 bits a channel, no filter, one zlib stream at
// level 6 in a single IDAT chunk.
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>

// Pixels 0xXXRRGGBB, `width` a row, no padding; the top byte is dropped.
// False when the file can't be opened or any write or the close fails; a
// file that failed part way is removed.
bool write_png(const std::string& path, const uint32_t* pixels, int width, int height);

// Length (big-endian), the four type letters, the data, then the CRC-32 of
// the type and data. False when a write failed.
bool write_png_chunk(std::FILE* file, const char* type, const uint8_t* data, uint32_t length);

// The next screenshot's path in `folder` for the game id, after `counter`
// (the run's last number, 0 at the start): numbers run upward past files that
// exist. Empty when every number up to 9999 is taken (nothing is overwritten);
// `counter` takes the number used. With `error`, a name whose existence
// can't be checked stops the search too: empty, with `error` set.
std::string next_screenshot_path(const std::string& folder, const std::string& game_id, int& counter,
                                 std::error_code* error = nullptr);
