#include "sound/multipcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// A chip over a synthetic sample ROM; reads beyond it give 0 as the board's do.
struct chip_fixture : ::testing::Test {
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x20000, 0);
    multipcm_device chip;

    chip_fixture() {
        chip.sample_reader = [this](uint32_t a) -> uint8_t { return a < rom.size() ? rom[a] : 0; };
        chip.start();
    }

    struct header {
        uint32_t start = 0x1000;
        uint16_t loop = 0, end = 0x100;
        bool twelve_bit = false;
        uint8_t lfo = 0, attack = 15, decay1 = 0, decay_level = 0, decay2 = 0, key_rate_scale = 15,
                release = 15, amplitude_depth = 0;
    };
    void put_header(int number, const header& h) {
        uint8_t* p = &rom[static_cast<size_t>(number) * 12];
        p[0] = static_cast<uint8_t>((h.start >> 16) & 0x3F) | (h.twelve_bit ? 0x40 : 0);
        p[1] = static_cast<uint8_t>(h.start >> 8);
        p[2] = static_cast<uint8_t>(h.start);
        p[3] = static_cast<uint8_t>(h.loop >> 8);
        p[4] = static_cast<uint8_t>(h.loop);
        const uint16_t end = static_cast<uint16_t>(0x10000 - h.end);
        p[5] = static_cast<uint8_t>(end >> 8);
        p[6] = static_cast<uint8_t>(end);
        p[7] = h.lfo;
        p[8] = static_cast<uint8_t>(h.attack << 4 | h.decay1);
        p[9] = static_cast<uint8_t>(h.decay_level << 4 | h.decay2);
        p[10] = static_cast<uint8_t>(h.key_rate_scale << 4 | h.release);
        p[11] = h.amplitude_depth;
    }
    void reg(int voice_select, int r, uint8_t value) {
        chip.write(1, static_cast<uint8_t>(voice_select));
        chip.write(2, static_cast<uint8_t>(r));
        chip.write(0, value);
    }
    // Sample number, pitch (octave 1, F-number 0 = the sample's own rate), total
    // level jumped to at once, pan, then key on.
    void play(int voice, int number, uint8_t octave_reg = 0x10, uint8_t fnum_low = 0, uint8_t level = 0,
              uint8_t pan = 0) {
        reg(voice, 0, static_cast<uint8_t>(pan << 4));
        reg(voice, 2, fnum_low);
        reg(voice, 1, static_cast<uint8_t>(number));
        reg(voice, 3, octave_reg);
        reg(voice, 5, static_cast<uint8_t>(level << 1 | 1));
        reg(voice, 4, 0x80);
    }
    void run(int n, std::vector<int16_t>& left, std::vector<int16_t>& right) {
        left.assign(static_cast<size_t>(n), 0);
        right.assign(static_cast<size_t>(n), 0);
        chip.generate(left.data(), right.data(), n);
    }
};

TEST_F(chip_fixture, TablesHoldTheirSpotValues) {
    EXPECT_FLOAT_EQ(chip.rate, 44642.855f);
    EXPECT_EQ(chip.attack_rates[4], 244u);
    EXPECT_EQ(chip.decay_rates[4], 17u);
    EXPECT_EQ(chip.decay_rates[63], 236011u);
    EXPECT_EQ(chip.attack_rates[63], 0x4000000u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(chip.attack_rates[i] + chip.decay_rates[i], 0u) << i;
    EXPECT_EQ(chip.volume_table[0], 0);
    EXPECT_EQ(chip.volume_table[0x15F], 2);
    EXPECT_EQ(chip.volume_table[1023], 4052);
    EXPECT_EQ(chip.tl_steps[0], -152);
    EXPECT_EQ(chip.tl_steps[1], 76);
    // Level 0 at centre pan is a quarter of full scale; 16 steps of 0.375 dB halve it.
    EXPECT_EQ(chip.left_levels[0], 1024);
    EXPECT_EQ(chip.left_levels[16], 513);
    EXPECT_EQ(chip.right_levels[8 * 128], 0);
    // Triangle waves: pitch around 128 between 1 and 255, amplitude from 255 down to 0 and back.
    EXPECT_EQ(chip.pitch_waveform[0], 128);
    EXPECT_EQ(chip.pitch_waveform[64], 255);
    EXPECT_EQ(chip.pitch_waveform[192], 1);
    EXPECT_EQ(chip.amplitude_waveform[0], 255);
    EXPECT_EQ(chip.amplitude_waveform[128], 0);
    for (int j = 0; j < 256; ++j) {
        ASSERT_EQ(chip.pitch_scales[0][j], 256u) << j;
        ASSERT_EQ(chip.amplitude_scales[0][j], 256) << j;
    }
    EXPECT_EQ(chip.amplitude_scales[7][255], 16); // -23.9 dB
    EXPECT_GT(chip.pitch_scales[7][255], 256u);
    EXPECT_LT(chip.pitch_scales[7][1], 256u);
}

TEST_F(chip_fixture, StepFollowsOctaveAndFNumber) {
    struct Case { uint8_t octave_reg, fnum_low; uint32_t step; };
    // F-number = (reg 3 low nibble) * 64 + reg 2 / 4.
    const Case cases[] = {
        {0x10, 0x00, 4096}, {0x18, 0x00, 6144},  // octave 1, F-number 0 and 512
        {0x20, 0x00, 8192}, {0x28, 0x00, 12288}, // octave 2 doubles
        {0x00, 0x00, 2048},                      // octave 0 halves
        {0xF0, 0x00, 1024},                      // octave -1
        {0x90, 0x00, 15},                        // octave 9 (-7) divides by 256, truncated
    };
    for (const Case& c : cases) {
        reg(0, 2, c.fnum_low);
        reg(0, 3, c.octave_reg);
        EXPECT_EQ(chip.slots[0].step, c.step) << "octave reg " << int(c.octave_reg);
    }
}

TEST_F(chip_fixture, SlotSelectSkipsEveryEighthValue) {
    for (uint8_t value : {7, 15, 23, 31, 0x27}) {
        chip.write(1, value);
        EXPECT_EQ(chip.current_slot, -1) << int(value);
        chip.write(2, 0);
        chip.write(0, 0xF0);
        for (const auto& s : chip.slots) ASSERT_EQ(s.regs[0], 0) << int(value);
    }
    chip.write(1, 0x28);
    EXPECT_EQ(chip.current_slot, 7);
    chip.write(1, 0x1E);
    EXPECT_EQ(chip.current_slot, 27);
    // Registers above 10 are dropped.
    chip.write(2, 11);
    chip.write(0, 0x55);
    for (const auto& s : chip.slots) for (uint8_t r : s.regs) ASSERT_EQ(r, 0);
    EXPECT_EQ(chip.read(), 0);
}

TEST_F(chip_fixture, HeaderLoadFillsTheSampleAndRegisters) {
    header h;
    h.start = 0x123456;
    h.loop = 0x0102;
    h.end = 0x0300;
    h.twelve_bit = true;
    h.lfo = 0x2B; // frequency 5, pitch depth 3
    h.attack = 0xA;
    h.decay1 = 0x5;
    h.decay_level = 0x7;
    h.decay2 = 0x3;
    h.key_rate_scale = 0x4;
    h.release = 0x9;
    h.amplitude_depth = 0x0E;
    put_header(0x1A5, h);
    reg(3, 2, 0x01); // sample number bit 8
    reg(3, 1, 0xA5);
    const auto& s = chip.slots[3];
    EXPECT_EQ(s.sample.start, 0x123456u);
    EXPECT_EQ(s.sample.loop, 0x0102u);
    EXPECT_EQ(s.sample.end, 0x0300u);
    EXPECT_EQ(s.sample.format, 0x04);
    EXPECT_EQ(s.regs[6], 0x2B);
    EXPECT_EQ(s.regs[7], 0xA5);
    EXPECT_EQ(s.regs[8], 0x73);
    EXPECT_EQ(s.regs[9], 0x49);
    EXPECT_EQ(s.regs[10], 0x0E);
    EXPECT_EQ(s.pitch_depth, 3);
    EXPECT_EQ(s.amplitude_depth, 6);
    EXPECT_GT(s.pitch_lfo.phase_step, 0u);
    EXPECT_EQ(s.amplitude_lfo.phase_step, s.pitch_lfo.phase_step);
    EXPECT_EQ(s.pitch_lfo.scale, chip.pitch_scales[3].data());
    EXPECT_EQ(s.amplitude_lfo.scale, chip.amplitude_scales[6].data());
    EXPECT_EQ(s.sample.decay_level, 7);
    reg(3, 3, 0x10);
    reg(3, 4, 0x80); // the envelope takes the header's values at key on
    EXPECT_EQ(s.decay_level, 15 - 7);
    EXPECT_EQ(s.attack_rate, static_cast<int32_t>(chip.attack_rates[2 * (1 + 4) + 4 * 0xA]));

    multipcm_device bare;
    bare.start();
    multipcm_device::sample_t sample;
    EXPECT_THROW(bare.init_sample(sample, 0), std::bad_function_call);
}

TEST_F(chip_fixture, KeyedSampleIsPlayedAtItsPitchAndLevel) {
    // Eight 8-bit values looping over the last six: one sample per output
    // sample, the output one sample behind the position (the held value).
    const int8_t wave[8] = {10, 40, -60, 100, -128, 127, 0, -5};
    header h;
    h.end = 8;
    h.loop = 2;
    put_header(0, h);
    for (int i = 0; i < 8; ++i) rom[0x1000 + i] = static_cast<uint8_t>(wave[i]);
    play(0, 0);
    std::vector<int16_t> left, right;
    run(24, left, right);
    // Full envelope (4052 of 4096), level 0, centre pan: gain 0.98926 / 4.
    const double gain = 4052.0 / 1024.0 * 1024.0 / 4096.0;
    for (int k = 0; k < 24; ++k) {
        int index = k - 1;
        if (index >= 8) index = 2 + (index - 2) % 6;
        const double expect = k == 0 ? 0.0 : wave[index] * 256 * gain;
        ASSERT_NEAR(left[k], expect, 1.0) << k;
        ASSERT_EQ(left[k], right[k]) << k;
    }

    // At half the rate (octave 0) the odd outputs fall halfway between values.
    play(0, 0, 0x00);
    run(8, left, right);
    EXPECT_NEAR(left[2], 10 * 256 * gain, 1.0);
    EXPECT_NEAR(left[3], (10 + 40) * 128 * gain, 1.0);
    EXPECT_NEAR(left[4], 40 * 256 * gain, 1.0);

    // Total level 16 (6 dB) halves the output.
    play(0, 0, 0x10, 0, 16);
    run(3, left, right);
    EXPECT_NEAR(left[2], 40 * 256 * 4052 / 1024 * 513 / 4096.0, 1.0);
}

TEST_F(chip_fixture, TwelveBitSamplesUnpackInPairs) {
    header h;
    h.twelve_bit = true;
    put_header(0, h);
    rom[0x1000] = 0x12;
    rom[0x1001] = 0x34;
    rom[0x1002] = 0x56;
    play(0, 0);
    std::vector<int16_t> left, right;
    run(3, left, right);
    const double gain = 4052.0 / 4096.0;
    EXPECT_NEAR(left[1], 0x1240 * gain, 1.0);
    EXPECT_NEAR(left[2], 0x5630 * gain, 1.0);
}

TEST_F(chip_fixture, PanSilencesSides) {
    header h;
    put_header(0, h);
    std::fill(rom.begin() + 0x1000, rom.begin() + 0x1100, 0x40);
    struct Case { uint8_t pan; bool left_sounds, right_sounds; };
    const Case cases[] = {{0, true, true}, {7, false, true}, {8, false, false}, {9, true, false}, {4, true, true}};
    for (const Case& c : cases) {
        play(0, 0, 0x10, 0, 0, c.pan);
        std::vector<int16_t> left, right;
        run(4, left, right);
        EXPECT_EQ(left[3] != 0, c.left_sounds) << "pan " << int(c.pan);
        EXPECT_EQ(right[3] != 0, c.right_sounds) << "pan " << int(c.pan);
    }
    // Pan 4 is 12 dB down on the left only.
    std::vector<int16_t> left, right;
    run(1, left, right);
    EXPECT_NEAR(left[0] * 4.0, right[0], 0.05 * right[0]);
}

TEST_F(chip_fixture, EnvelopeAttackAndRelease) {
    header h;
    h.attack = 0;
    put_header(0, h);
    put_header(1, header{});
    h.attack = 15;
    h.release = 8;
    put_header(2, h);
    std::fill(rom.begin() + 0x1000, rom.begin() + 0x1100, 0x7F);
    std::vector<int16_t> left, right;

    // Attack 0 never leaves the start volume: gain 2 of 4096.
    play(0, 0);
    run(200, left, right);
    EXPECT_EQ(chip.slots[0].env_volume, 0x15F0000);
    EXPECT_EQ(left[199], ((0x7F00 * 2 >> 10) * 1024) >> 12);

    // Attack 15 is at full volume after the first sample.
    play(0, 1);
    run(1, left, right);
    EXPECT_EQ(chip.slots[0].env_volume, 0x3FF0000);

    // Key on while playing restarts from the start with a fresh attack.
    run(10, left, right);
    EXPECT_EQ(chip.slots[0].offset, 11u << 12);
    reg(0, 4, 0x80);
    EXPECT_EQ(chip.slots[0].offset, 0u);
    EXPECT_EQ(chip.slots[0].env_volume, 0x15F0000);

    // Release 15 stops the voice at once.
    reg(0, 4, 0x00);
    EXPECT_EQ(chip.slots[0].playing, 0);

    // Any other release runs down to 0 before the voice stops.
    play(0, 2);
    run(5, left, right);
    reg(0, 4, 0x00);
    EXPECT_EQ(chip.slots[0].playing, 1);
    EXPECT_EQ(chip.slots[0].env_state, 3);
    int samples = 0;
    int32_t last = chip.slots[0].env_volume;
    while (chip.slots[0].playing && samples < 100000) {
        run(1, left, right);
        ASSERT_LE(chip.slots[0].env_volume, last);
        last = chip.slots[0].env_volume;
        ++samples;
    }
    EXPECT_EQ(chip.slots[0].playing, 0);
    EXPECT_EQ(chip.slots[0].env_volume, 0);
    // Release nibble 8 with key rate scaling off: table index 32.
    EXPECT_EQ(samples, static_cast<int>((0x3FF0000 + chip.decay_rates[32] - 1) / chip.decay_rates[32]));
}

TEST_F(chip_fixture, TotalLevelSlidesOrJumps) {
    header h;
    put_header(0, h);
    play(0, 0, 0x10, 0, 0);
    // Bit 0 clear: slides towards the new level, 76/4096 of a step per sample getting quieter.
    reg(0, 5, 10 << 1);
    EXPECT_EQ(chip.slots[0].tl_current, 0u);
    std::vector<int16_t> left, right;
    run(100, left, right);
    EXPECT_EQ(chip.slots[0].tl_current, 7600u);
    run(500, left, right);
    EXPECT_EQ(chip.slots[0].tl_current >> 12, 10u);
    const uint32_t settled = chip.slots[0].tl_current;
    run(10, left, right);
    EXPECT_EQ(chip.slots[0].tl_current, settled);
    // Getting louder moves 152/4096 a sample.
    reg(0, 5, 2 << 1);
    run(10, left, right);
    EXPECT_EQ(chip.slots[0].tl_current, settled - 1520);
    // Bit 0 set jumps at once.
    reg(0, 5, 100 << 1 | 1);
    EXPECT_EQ(chip.slots[0].tl_current, 100u << 12);
}

TEST_F(chip_fixture, SumOfVoicesSaturates) {
    header h;
    put_header(0, h);
    std::fill(rom.begin() + 0x1000, rom.begin() + 0x1100, 0x7F);
    std::fill(rom.begin() + 0x2000, rom.begin() + 0x2100, 0x80);
    h.start = 0x2000;
    put_header(1, h);
    std::vector<int16_t> left, right;
    play(0, 0);
    play(1, 0);
    run(3, left, right);
    EXPECT_EQ(left[2], 32767);
    play(0, 1);
    play(1, 1);
    run(3, left, right);
    EXPECT_EQ(left[2], -32768);
    // Reset silences every voice and keeps the rest.
    chip.reset();
    EXPECT_EQ(chip.slots[0].playing, 0);
    EXPECT_EQ(chip.slots[0].offset, 3u << 12);
    run(2, left, right);
    EXPECT_EQ(left[1], 0);
}

TEST_F(chip_fixture, PitchLfoBendsTheStep) {
    header h;
    h.end = 0xFFFF;
    h.lfo = 7 << 3 | 7; // fastest, deepest
    put_header(0, h);
    play(0, 0);
    const multipcm_device::slot_t& s = chip.slots[0];
    std::vector<int16_t> left, right;
    uint32_t lowest = UINT32_MAX, highest = 0, previous = s.offset;
    for (int i = 0; i < 8000; ++i) {
        run(1, left, right);
        const uint32_t moved = s.offset - previous;
        previous = s.offset;
        lowest = std::min(lowest, moved);
        highest = std::max(highest, moved);
    }
    // About +-79 cents around 4096.
    EXPECT_LT(lowest, 4096u);
    EXPECT_GT(highest, 4096u);
    EXPECT_NEAR(highest, 4096 * std::pow(2.0, 79.307 / 1200), 24);
}

TEST_F(chip_fixture, EveryLfoSettingRunsAtItsRate) {
    // A constant sample with both LFOs at full depth: the output is loudest
    // at one point of the amplitude cycle, and the position moves fastest at
    // one point of the pitch cycle. The time between two arrivals at each is
    // the LFO's period, 1 / LFO_FREQ seconds.
    for (int i = 0; i < 8; ++i) rom[0x1000 + i] = 0x40;
    for (int f = 0; f < 8; ++f) {
        SCOPED_TRACE("LFO frequency " + std::to_string(f));
        header h;
        h.end = 8;
        h.lfo = static_cast<uint8_t>(f << 3 | 7);
        h.amplitude_depth = 7;
        put_header(0, h);
        play(0, 0);
        const multipcm_device::slot_t& s = chip.slots[0];
        const double period = chip.rate / multipcm_device::LFO_FREQ[f];
        const int n = static_cast<int>(period * 2.2);
        std::vector<int16_t> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
        std::vector<uint32_t> moved(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
            const uint32_t before = s.offset;
            chip.generate(&left[k], &right[k], 1);
            moved[k] = (s.offset - before) & 0x7FFF;  // across the loop too
        }
        // Samples at which each series first reaches its largest value in a cycle.
        auto arrivals = [](const auto& series) {
            const auto top = *std::max_element(series.begin() + 1, series.end());
            std::vector<int> at;
            for (size_t k = 2; k < series.size(); ++k)
                if (series[k] == top && series[k - 1] != top) at.push_back(static_cast<int>(k));
            return at;
        };
        for (const auto& [name, at] : {std::pair{"amplitude", arrivals(left)}, std::pair{"pitch", arrivals(moved)}}) {
            if (at.size() < 2)
                ADD_FAILURE() << name << ": the LFO does not cycle";
            else
                EXPECT_NEAR(at[1] - at[0], period, period * 0.001 + 1) << name;
        }
        reg(0, 4, 0x00);  // release 15: stops at once
    }
}

} // namespace
