#pragma once
// Sound-board test material: the assembled 68000 test program, a synthetic
// sample ROM, state snapshots of a board and a pitch meter.
#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <vector>

#include "lib/m68k/m68k.h"
#include "sound/m1audio.h"

namespace sound_test {

// programs/sound_test.s, assembled at build time.
std::vector<uint8_t> test_program();

// A 256 KB program image: reset vectors (stack at the top of RAM, start at
// 0x400), the given 68000 words at 0x400 and zeros elsewhere.
std::vector<uint8_t> code_image(std::initializer_list<uint16_t> code);
inline constexpr uint16_t BRA_SELF = 0x60FE;

// Chip 2's sample ROM for the test program: sample 0 is a looping square
// wave of 32 samples a period at chip address 0x101000, which bank 2 shows
// from ROM offset 0x201000.
std::vector<uint8_t> sample_rom();
inline constexpr int square_period = 32;

// RAM words the test program keeps.
inline constexpr uint32_t received_counter = 0x10;
inline constexpr uint32_t handled_counter = 0x12;
inline constexpr uint32_t tick_counter = 0x14;
uint16_t ram_word(const m1audio& board, uint32_t offset);

// A board with its own images.
struct rig {
    explicit rig(std::vector<uint8_t> program_image = test_program(),
                 std::vector<uint8_t> samples2_image = sample_rom());
    rig(const rig&) = delete;
    rig& operator=(const rig&) = delete;
    std::vector<uint8_t> program, samples1, samples2;
    std::unique_ptr<m1audio> board;
};

// A 68000 register of a board, current or not.
uint32_t cpu_reg(m1audio& board, m68k_register_t reg);

// What a board shows after a call of run(): RAM (hashed), D0-D7, A0-A7, PC
// and SR, the reply bytes waiting and the samples of the call.
struct snapshot {
    uint64_t ram_hash = 0;
    std::array<uint32_t, 18> regs{};
    std::deque<uint8_t> to_main;
    std::vector<int16_t> out;
    bool operator==(const snapshot&) const = default;
};
snapshot take(m1audio& board, std::vector<int16_t> out);
void PrintTo(const snapshot& s, std::ostream* os);

// The link byte the feed sends before call `line`, or -1.
int feed_byte(int line, int seed);

// Frequency of the left channel of interleaved stereo 48 kHz samples, from
// its rising zero crossings (interpolated between samples).
double left_frequency(const std::vector<int16_t>& stereo);

} // namespace sound_test
