#pragma once
// Yamaha GEW-family sample player: 28 voices reading 8-bit or packed 12-bit
// samples, each with an envelope generator, pitch and amplitude LFOs, a
// sliding total level and a stereo pan. The register interface of a real chip
// (the MultiPCM) sits on top of this engine.
#include <cstdint>
#include <functional>
#include <vector>

class gew_pcm_device {
public:
    // The LFO phase runs over 16 bits a cycle, with LFO_FRACTION_BITS below
    // them: at a 44.6 kHz output rate the slowest setting moves less than one
    // phase unit a sample, and whole units alone would run every setting slow.
    struct lfo_t {
        uint32_t phase = 0;      // 16.16 fixed point; wraps once a cycle
        uint32_t phase_step = 0; // added each output sample
        const int32_t* waveform = nullptr;
        const void* scale = nullptr; // uint32_t[256] for pitch, int32_t[256] for amplitude
    };

    struct sample_t {
        uint32_t start = 0; // 22 bits
        uint32_t loop = 0;
        uint32_t end = 0;
        uint8_t attack = 0, decay1 = 0, decay2 = 0, decay_level = 0, release = 0, key_rate_scale = 0;
        uint8_t lfo = 0;
        uint8_t amplitude_depth = 0;
        uint8_t format = 0; // bit 2: packed 12-bit samples
    };

    struct slot_t {
        uint8_t regs[11] = {};
        uint8_t playing = 0;
        sample_t sample;
        uint32_t offset = 0; // samples, TL_SHIFT fraction bits
        uint8_t octave = 0;
        uint16_t fnum = 0;
        uint32_t step = 0;
        uint32_t pan = 0;
        uint32_t tl_current = 0; // level x 4096
        uint32_t tl_target = 0;
        int32_t tl_step = 0;
        int32_t previous = 0;
        int32_t env_volume = 0;
        uint8_t env_state = 0; // 0 attack, 1 first decay, 2 second decay, 3 release
        int32_t attack_rate = 0, decay1_rate = 0, decay2_rate = 0, release_rate = 0;
        int32_t decay_level = 0;
        lfo_t pitch_lfo;
        uint8_t pitch_depth = 0;
        lfo_t amplitude_lfo;
        uint8_t amplitude_depth = 0;
    };

    static constexpr double BASE_TIMES[64] = {
        0, 0, 0, 0, 6222.95, 4978.37, 4148.66, 3556.01, 3111.47, 2489.21, 2074.33, 1778.0, 1555.74,
        1244.63, 1037.19, 889.02, 777.87, 622.31, 518.59, 444.54, 388.93, 311.16, 259.32, 222.27, 194.47,
        155.6, 129.66, 111.16, 97.23, 77.82, 64.85, 55.6, 48.62, 38.91, 32.43, 27.8, 24.31, 19.46, 16.24,
        13.92, 12.15, 9.75, 8.12, 6.98, 6.08, 4.9, 4.08, 3.49, 3.04, 2.49, 2.13, 1.9, 1.72, 1.41, 1.18,
        1.04, 0.91, 0.73, 0.59, 0.5, 0.45, 0.45, 0.45, 0.45};
    static constexpr float LFO_FREQ[8] = {0.168f, 2.019f, 3.196f, 4.206f, 5.215f, 5.888f, 6.224f, 7.066f};
    static constexpr float PHASE_SCALE_LIMIT[8] = {0, 3.378f, 5.065f, 6.75f, 10.114f, 20.17f, 40.18f, 79.307f};
    static constexpr float AMPLITUDE_SCALE_LIMIT[8] = {0, 0.4f, 0.8f, 1.5f, 3, 6, 12, 24};
    static constexpr int TL_SHIFT = 12;
    static constexpr int EG_SHIFT = 16;
    static constexpr int LFO_SHIFT = 8;           // 16-bit phase to wave index
    static constexpr int LFO_FRACTION_BITS = 16;  // below the 16-bit phase
    // Reverb send per voice; the board has no effect processor, so nothing reads it.
    static constexpr uint8_t DSP_SEND_LEVEL[16] = {0, 3, 4, 6, 8, 12, 16, 24, 32, 32, 32, 32, 32, 32, 32, 32};

    gew_pcm_device(uint32_t clock, uint32_t slot_count, uint32_t clock_divider);
    virtual ~gew_pcm_device() = default;
    gew_pcm_device(const gew_pcm_device&) = delete;
    gew_pcm_device& operator=(const gew_pcm_device&) = delete;

    // Builds every table and the silent voices; once, after sample_reader is set.
    void start();
    // Silences every voice; positions, registers, levels and LFO phases stay.
    void reset();
    // Writes n samples to each channel; nothing when n < 1.
    void generate(int16_t* left, int16_t* right, int n);

    std::function<uint8_t(uint32_t)> sample_reader;
    std::vector<slot_t> slots;
    float rate = 0;
    uint32_t slot_count;
    uint32_t clock_divider;
    std::vector<uint32_t> attack_rates, decay_rates; // [64]
    std::vector<uint32_t> step_table;                // [1024]
    std::vector<int32_t> left_levels, right_levels;  // [16 * 128], pan * 128 + level
    std::vector<int32_t> volume_table;               // [1024]
    std::vector<int32_t> tl_steps;                   // {falling, rising}
    std::vector<int32_t> pitch_waveform;             // [256]
    std::vector<uint32_t> pitch_scales[8];           // [256] each
    std::vector<int32_t> amplitude_waveform;         // [256]
    std::vector<int32_t> amplitude_scales[8];        // [256] each
    uint32_t clock;

protected:
    // Shared by the register interfaces built on this engine.
    void compute_step(slot_t& slot);
    void compute_envelope_rates(slot_t& slot);
    void setup_lfos(slot_t& slot);
    void key_on(slot_t& slot);

private:
    int32_t envelope_step(slot_t& slot);
    // Moves the LFO on by one output sample; returns its wave's entry there.
    static int32_t lfo_step(lfo_t& lfo);
    int16_t fetch_sample(const slot_t& slot, uint32_t index) const;
};
