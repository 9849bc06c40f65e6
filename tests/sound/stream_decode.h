#pragma once
// A whole MPEG stream through our decoder, frame after frame as a player
// takes them (tests and benchmarks).
#include "sound/mpeg_audio.h"

#include <cstdint>
#include <vector>

struct decoded_stream {
    std::vector<int16_t> samples; // interleaved
    int rate = 0, channels = 0, frames = 0;
};

inline decoded_stream decode_stream(const std::vector<uint8_t>& stream,
                                    uint32_t accepted = mpeg_audio::L2_MPEG1 | mpeg_audio::L2_MPEG2) {
    decoded_stream d;
    mpeg_audio decoder(stream.data(), accepted, false, 0);
    std::vector<int16_t> frame(1152 * 2);
    int64_t position = 0;
    int count = 0;
    while (decoder.decode_buffer(position, static_cast<int64_t>(stream.size()) * 8, frame.data(), count, d.rate,
                                 d.channels, 0)) {
        d.samples.insert(d.samples.end(), frame.begin(), frame.begin() + count * d.channels);
        ++d.frames;
    }
    return d;
}
