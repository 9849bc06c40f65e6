#pragma once
// MPEG-1 Layer II streams made at test time by Debian's encoders (twolame,
// ffmpeg) from a synthetic signal. Nothing is stored in the repository.
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// Interleaved 16-bit signal: a few tones per channel, a rising sweep and a
// little noise, so that the encoder spreads bits over many subbands.
std::vector<int16_t> mp2_test_signal(int rate, int channels, double seconds);

struct mp2_encoding {
    enum tool { twolame, ffmpeg };
    tool encoder = twolame;
    int rate = 48000;
    int channels = 2;
    int kbps = 192;
    char mode = 's'; // twolame modes: s stereo, j joint stereo, d dual, m mono
    bool crc = false;
};

// "twolame 48000 Hz stereo 192 kbit/s" and the like.
std::string describe(const mp2_encoding& e);

// Encodes `pcm` (interleaved, e.channels wide). On failure returns an empty
// vector with the reason in `error` (a missing encoder lets a test skip).
std::vector<uint8_t> encode_mp2(const mp2_encoding& e, const std::vector<int16_t>& pcm, std::string& error);

} // namespace test_support
