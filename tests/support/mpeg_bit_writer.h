#pragma once
// Synthetic MPEG audio frames for the decoder's tests and the fuzz seeds,
// written bit by bit (most significant bit first).
#include "sound/mpeg_audio.h"

#include <cstdint>
#include <vector>

namespace test_support {

struct mpeg_bit_writer {
    std::vector<uint8_t> bytes;
    int64_t bits = 0;
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if ((bits >> 3) >= static_cast<int64_t>(bytes.size())) bytes.push_back(0);
            if ((value >> i) & 1) bytes[static_cast<size_t>(bits >> 3)] |= static_cast<uint8_t>(0x80 >> (bits & 7));
            ++bits;
        }
    }
    // MPEG-1 header without CRC; kind = ID and layer bits (6 = Layer II, 7 = Layer I).
    void header(int kind, int bitrate, int rate, int mode, int extension = 0) {
        put(0xFFF, 12);
        put(static_cast<uint32_t>(kind), 3);
        put(1, 1); // no CRC
        put(static_cast<uint32_t>(bitrate), 4);
        put(static_cast<uint32_t>(rate), 2);
        put(0, 2);
        put(static_cast<uint32_t>(mode), 2);
        put(static_cast<uint32_t>(extension), 2);
        put(0, 4);
    }
    // Layer II audio data with table `t`: subband 0 of every channel at the
    // 15-level class with scale factor 0 (both scfsi 2), all codes `code`.
    void layer2_body(int table, int channels, uint32_t code) {
        const int limit = mpeg_audio::s_total_band_counts[table];
        for (int sb = 0; sb < limit; ++sb)
            for (int ch = 0; ch < channels; ++ch)
                put(sb == 0 ? allocation_code_for(table, 5) : 0, mpeg_audio::s_band_parameter_index_bits_count[table][sb]);
        for (int ch = 0; ch < channels; ++ch) put(2, 2);
        for (int ch = 0; ch < channels; ++ch) put(0, 6);
        for (int g = 0; g < 12; ++g)
            for (int ch = 0; ch < channels; ++ch)
                for (int k = 0; k < 3; ++k) put(code, 4);
    }
    static uint32_t allocation_code_for(int table, int cls) {
        for (uint32_t code = 0; code < 16; ++code)
            if (mpeg_audio::s_band_parameter_indexed_values[table][0][code] == cls) return code;
        return 0;
    }
};

} // namespace test_support
