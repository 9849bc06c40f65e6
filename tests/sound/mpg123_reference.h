/*
 * Feeds a whole compressed stream to libmpg123 in one call, then reads until it stops, gathering
 * 16-bit samples and the last reported rate and channel count.
 */
#pragma once
// The reference decoder, libmpg123, over an in-memory stream; for tests and
// benchmarks only (the program itself never links a decoder library).
#include <mpg123.h>

#include <cstdint>
#include <vector>

struct mpg123_reference {
    std::vector<int16_t> samples; // interleaved
    long rate = 0;
    int channels = 0;
    bool ok = false;
};

inline mpg123_reference mpg123_decode_all(const std::vector<uint8_t>& stream) {
    mpg123_reference out;
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    if (!h) return out;
    mpg123_param(h, MPG123_FLAGS, MPG123_QUIET, 0);
    // Clears the accepted output formats, so that just the signed 16-bit ones added below can come
    // out.
    mpg123_format_none(h);
    for (long rate : {16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
        mpg123_format(h, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(h) == MPG123_OK && mpg123_feed(h, stream.data(), stream.size()) == MPG123_OK) {
        std::vector<unsigned char> buffer(1 << 16);
        for (;;) {
            size_t done = 0;
            const int r = mpg123_read(h, buffer.data(), buffer.size(), &done);
            const int16_t* p = reinterpret_cast<const int16_t*>(buffer.data());
            // Appended before the result is checked, so samples delivered with the final status
            // are kept; done counts bytes, so 4608 bytes give 2304 values.
            out.samples.insert(out.samples.end(), p, p + done / 2);
            if (r == MPG123_NEW_FORMAT) {
                int encoding = 0;
                mpg123_getformat(h, &out.rate, &out.channels, &encoding);
                continue;
            }
            // With everything already fed, running out of input (MPG123_NEED_MORE) also ends the
            // loop here.
            if (r != MPG123_OK) break;
        }
        out.ok = out.channels > 0;
    }
    mpg123_delete(h);
    return out;
}
