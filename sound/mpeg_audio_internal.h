#pragma once
// Internals of the MPEG audio synthesis that the tests check on their own.
#include <algorithm>
#include <cstdint>

namespace mpeg_synthesis {

// out[i] = sum over k of in[k] * cos(i * (2k + 1) * pi / 64), i, k = 0..31:
// the matrixing of the synthesis filterbank, as 32 x 32 products (the form
// the synthesis uses, where it vectorises whole).
void dct32(const float* in, float* out);

// A synthesised value in [-1, 1) to 16 bits: x * 32768 + 0.5, saturated at
// both ends, else truncated towards zero.
// Written without branches so that the synthesis converts whole vectors.
inline int16_t to_pcm(float x) {
    const float y = std::min(std::max(x * 32768.0f + 0.5f, -32768.0f), 32767.0f);
    return static_cast<int16_t>(static_cast<int32_t>(y));
}

} // namespace mpeg_synthesis
