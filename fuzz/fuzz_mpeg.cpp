// The MPEG audio decoder over any bytes, in any of its configurations: the
// first byte picks the accepted kinds, the bit order and the alignment, the
// second the caller's table; up to 64 frames are decoded from the rest.
#include "fuzz/fuzz_target.h"
#include "sound/mpeg_audio.h"
#include "tests/support/mpeg_bit_writer.h"

std::vector<fuzz::input> fuzz::seeds() {
    std::vector<input> seeds;
    for (const int mode : {0, 3}) {
        test_support::mpeg_bit_writer w;
        w.put(0x02, 8); // L2_MPEG1, MSB first, no alignment
        w.put(0, 8);
        for (int frame = 0; frame < 3; ++frame) {
            w.header(6, mode == 3 ? 3 : 8, 1, mode);
            w.layer2_body(mode == 3 ? 0 : 1, mode == 3 ? 1 : 2, 9);
        }
        seeds.push_back(w.bytes);
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t config = data[0];
    const int param = data[1] & 7;
    const std::vector<uint8_t> stream(data + 2, data + size);
    const int alignments[] = {0, 1, 8, 16};
    mpeg_audio decoder(stream.data(), config & 0x17, (config & 0x80) != 0, alignments[(config >> 5) & 3]);
    std::vector<int16_t> out(1152 * 2);
    int64_t position = 0;
    const int64_t limit = static_cast<int64_t>(stream.size()) * 8;
    for (int frame = 0; frame < 64; ++frame) {
        int count = 0, rate = 0, channels = 0;
        const int64_t before = position;
        if (!decoder.decode_buffer(position, limit, out.data(), count, rate, channels, param)) break;
        if (count < 0 || count > 1152 || (channels != 1 && channels != 2) || position <= before) __builtin_trap();
    }
    return 0;
}
