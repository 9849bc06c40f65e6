#pragma once
// The digital sound board: a 4 MHz Z80 with its own 32 KB program and 32 KB
// of RAM hears every byte the sound board's 68000 sends to the main board
// (through an 8251-style receiver) and plays MPEG audio from its data ROM at
// 32,000 stereo samples a second.
#include "lib/z80/z80.h"
#include "sound/mpeg_audio.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class dsbz80 {
public:
    static constexpr size_t ROM_SIZE = 0x8000;
    static constexpr size_t MIN_DATA_SIZE = 0x800000;
    static constexpr double Z80_HZ = 4'000'000.0;
    static constexpr double CYCLES_PER_SAMPLE = 125.0; // 32 kHz
    static constexpr double CYCLES_PER_BYTE = 1280.0;  // serial line rate

    dsbz80(const std::vector<uint8_t>& z80_program, const std::vector<uint8_t>& mpeg_data);
    dsbz80(const dsbz80&) = delete;
    dsbz80& operator=(const dsbz80&) = delete;

    void reset();
    // Runs the Z80 for `microseconds` and appends the samples made meanwhile.
    void run(double microseconds, std::vector<float>& left, std::vector<float>& right);

    uint8_t io_r(uint8_t port);
    void io_w(uint8_t port, uint8_t data);
    // One 32 kHz output sample.
    void sample(float& left, float& right);
    // The serial receiver, before every Z80 instruction.
    void uart_tick();

    std::vector<uint8_t> rom;  // 8000 bytes at 0000-7FFF, 0xFF beyond the image
    std::vector<uint8_t> data; // MPEG data, at least 8 MB
    std::vector<uint8_t> ram;  // 8000-FFFF
    z80_cpu cpu{};
    double cycle_carry = 0;
    double sample_clock = 0;
    std::deque<uint8_t> uart_queue; // bytes sent by the 68000, not yet received
    int32_t rx = -1;                // -1 empty
    uint8_t overrun = 0;
    uint8_t skip_control = 1;
    uint8_t control = 0; // bit 2 enables the receiver
    double next_byte_time = 0;
    std::unique_ptr<mpeg_audio> decoder;
    int32_t start = 0;
    uint32_t end = 0;
    int32_t loop_start = 0;
    uint32_t loop_end = 0;
    int32_t start_latch = 0, end_latch = 0;
    int32_t position = 0; // bits
    uint8_t volume = 127;
    uint8_t channel_mode = 0;
    uint32_t mode = 0; // 0 stopped, 2 loop, others play once
    int16_t frame[1152 * 2] = {};
    int32_t frame_pos = 0, frame_count = 0;

private:
    // Channels of the last decoded frame: single-channel frames are played
    // on both sides.
    int frame_channels = 2;
};
