// The digital sound board's player: any Z80 program (its length in the first
// two bytes), up to 16 bytes from the 68000 on the serial line, and any MPEG
// data after them, for 3 ms of sound.
#include "fuzz/fuzz_target.h"
#include "sound/dsbz80.h"
#include "tests/support/mpeg_bit_writer.h"

namespace {

fuzz::input compose(const fuzz::input& program, const fuzz::input& line, const fuzz::input& mpeg) {
    fuzz::input bytes{uint8_t(program.size()), uint8_t(program.size() >> 8), uint8_t(line.size())};
    bytes.insert(bytes.end(), program.begin(), program.end());
    bytes.insert(bytes.end(), line.begin(), line.end());
    bytes.insert(bytes.end(), mpeg.begin(), mpeg.end());
    return bytes;
}

} // namespace

std::vector<fuzz::input> fuzz::seeds() {
    test_support::mpeg_bit_writer w;
    for (int frame = 0; frame < 2; ++frame) {
        w.header(6, 8, 2, 0);  // 32 kHz stereo
        w.layer2_body(3, 2, 9);
    }
    const uint8_t end = static_cast<uint8_t>(w.bytes.size());
    const input play = {
        0x3E, 0x00, 0xD3, 0xE2, 0xD3, 0xE3, 0xD3, 0xE4, // start 0
        0xD3, 0xE5, 0xD3, 0xE6, 0x3E, end,  0xD3, 0xE7, // end
        0x3E, 0x04, 0xD3, 0xF1, 0xD3, 0xF1,             // receiver on (after the mode byte)
        0x3E, 0x02, 0xD3, 0xE0,                         // loop playback
        0xDB, 0xF0, 0xD3, 0xE8, 0x18, 0xFA,             // volume from the line, forever
    };
    // (Restarting in bad data over the whole 8 MB is the sound tests' case:
    // every input would search it once, too slowly for fuzzing.)
    return {compose(play, {0x10, 0x40}, w.bytes), compose(play, {}, {})};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::reader in(data, size);
    const size_t program_size = in.take<uint16_t>() % 0x8001;
    const size_t line_size = in.take<uint8_t>() % 17;
    const fuzz::input program = in.rest(program_size);
    const fuzz::input line = in.rest(line_size);
    dsbz80 board(program, in.rest());
    board.uart_queue.assign(line.begin(), line.end());
    std::vector<float> left, right;
    board.run(3000, left, right);
    if (left.size() != right.size() || left.size() > 100) __builtin_trap();
    return 0;
}
