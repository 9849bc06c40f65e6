#pragma once
// The sound board's side of the serial link: the byte queues the main board
// feeds and drains, and the two mix volumes. Its 68000 does not run yet, so
// it answers nothing and adds no samples.
#include <cstdint>
#include <deque>
#include <vector>

class m1audio {
public:
    m1audio(std::vector<uint8_t>& program, std::vector<uint8_t>& samples1, std::vector<uint8_t>& samples2);
    void attach_dsb(const std::vector<uint8_t>& z80_program, const std::vector<uint8_t>& mpeg_data);
    void reset();
    // Runs the board for that long and appends its 48 kHz stereo output.
    void run(double microseconds, std::vector<int16_t>& out);

    std::vector<uint8_t>& program;
    std::vector<uint8_t>& samples1;
    std::vector<uint8_t>& samples2;
    bool has_dsb = false;
    float volume1 = 1.0f;
    float volume2 = 1.0f;
    std::deque<uint8_t> to_sound;  // from the main board
    std::deque<uint8_t> to_main;   // to the main board
};
